/*
 * Converts between UTF-8 and UTF-16 and measures or cuts UTF-8 text by UTF-16 units; malformed
 * input becomes U+FFFD instead of an error. The functions that read UTF-8 all step through it with
 * DecodeOne, which moves the index on by at least one byte, so their loops end. Sharing it also
 * keeps Utf16Length equal to the size of what FromUtf8 returns.
 */
#include "platform/core/core.h"

namespace {

constexpr char32_t Replacement = 0xFFFD;

// Decodes one code point at text[i], moving i past it; invalid or overlong sequences give
// U+FFFD and consume one byte, the way the system's converter does.
char32_t DecodeOne(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int length;
  char32_t cp;
  // The smallest value that needs this many bytes; a lower one is overlong, as C0 80 is for zero.
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    ++i;
    return Replacement;
  }
  // Checked before any continuation byte is read. A text ending in E2 82 gives two replacements:
  // E2 lacks its third byte, then 82 cannot lead.
  if (i + length > text.size()) {
    ++i;
    return Replacement;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char next = byte(i + k);
    if ((next & 0xC0) != 0x80) {
      ++i;
      return Replacement;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return Replacement;
  }
  i += length;
  return cp;
}

}  // namespace

// Checks nothing: callers must keep out surrogates and values above 0x10FFFF, as ToUtf8 does.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = Replacement;
    }
    AppendUtf8(out, unit);
  }
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char32_t cp = DecodeOne(text, i);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (size_t i = 0; i < text.size();) units += DecodeOne(text, i) >= 0x10000 ? 2 : 1;
  return units;
}

// Cuts only between code points, so a surrogate pair that would cross the limit is left out whole:
// "a" followed by U+1F600 with maxUnits 2 gives "a". The result points into the caller's bytes and
// keeps malformed ones as they are.
std::string_view Utf16Prefix(std::string_view text, size_t maxUnits) {
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    const size_t width = DecodeOne(text, next) >= 0x10000 ? 2 : 1;
    if (units + width > maxUnits) break;
    units += width;
    i = next;
  }
  return text.substr(0, i);
}
