// The pieces every JSON message of the remote is written with, and the base64 of its photos.
#include <openssl/evp.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "remote/remote.h"

// Turns numbers and photo bytes into text that fits a JSON message, reads base64 from the phones
// back into bytes, and makes foreign text fit for one log line. The functions share no state.
// Input that can't be converted gives a harmless value instead of an exception: "0" for a number
// that isn't finite, an empty string from the encoder, false with no bytes from the decoder.
std::string FormatJsonNumber(double number) {
  if (!std::isfinite(number)) return "0";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", number);
  std::string out(text);
  // A number too large for the buffer was cut; JSON never sees more than the integer part.
  if (out.find('.') != std::string::npos) {
    while (!out.empty() && out.back() == '0') out.pop_back();
    // 2.0 is printed as "2.000", loses its zeros to become "2." and then its point; 1.25 stops at
    // "1.25".
    if (!out.empty() && out.back() == '.') out.pop_back();
  }
  // A tiny negative such as -0.0001 prints as "-0.000" and would end as "-0".
  if (out == "-0") out = "0";
  return out;
}

std::string Base64Encode(const uint8_t* bytes, size_t count) {
  if (count == 0) return {};
  if (count > (std::numeric_limits<int>::max() / 4) * 3) return {};
  // Four characters for each started group of three, and one more for the NUL that EVP_EncodeBlock
  // writes: 4 bytes need 9, and the resize below leaves 8.
  std::string out(4 * ((count + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(count));
  if (written < 0) return {};
  out.resize(static_cast<size_t>(written));
  return out;
}

bool Base64Decode(std::string_view text, size_t maxBytes, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::string compact;
  compact.reserve(text.size());
  for (const char c : text) {
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '/' || c == '=';
    if (!valid) return false;
    compact += c;
  }
  if (compact.empty() || compact.size() % 4 != 0) return false;
  // Padding only at the very end, at most two.
  const size_t firstPad = compact.find('=');
  size_t padding = 0;
  if (firstPad != std::string::npos) {
    padding = compact.size() - firstPad;
    if (padding > 2 || compact.find_first_not_of('=', firstPad) != std::string::npos) return false;
  }
  // "QQ==" is one group with two pads, so 3 - 2 = 1 byte. The limit is checked on this figure
  // before memory is taken.
  const size_t decoded = compact.size() / 4 * 3 - padding;
  if (decoded > maxBytes || compact.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  // EVP_DecodeBlock writes whole groups and turns padding into zero bytes, so it needs the full
  // size; the last resize cuts those off.
  bytes.resize(compact.size() / 4 * 3);
  if (EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                      static_cast<int>(compact.size())) < 0) {
    bytes.clear();
    return false;
  }
  bytes.resize(decoded);
  return true;
}

std::string LogSafeText(std::string_view text, size_t maxBytes) {
  std::string out;
  const size_t shown = std::min(text.size(), maxBytes);
  for (size_t i = 0; i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Doubled so that a backslash in the text can't be mistaken for one of the escapes written
    // below.
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += static_cast<char>(byte);
    }
  }
  if (shown < text.size()) {
    // Never leave half a character before the ellipsis.
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    out += "\u2026";
  }
  return out;
}
