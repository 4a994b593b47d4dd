/*
 * Encodes and decodes AMF0 values, each a marker byte followed by a big-endian payload. Writers
 * append to the caller's vector, and an object is built by writing its marker, then key and value
 * pairs, then the end mark. Reading is recursive: Amf0ReadValue hands objects and arrays to
 * Amf0ReadObject, which calls back for each member one level deeper. Both share one position that
 * moves forward through the message, and each read is checked against the bytes left.
 */
#include "media/amf0.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

void AppendBigEndian(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  // Highest byte first: 0x0102 in 2 bytes gives 01 02. Bits above the given width are dropped.
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The caller must have checked that count bytes are there; more than 8 would not fit the result.
uint64_t ReadBigEndian(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// A 16-bit length and that many bytes; false when they are not all there.
bool ReadShortText(const uint8_t* bytes, size_t size, size_t& position, std::string& text) {
  // Needs position <= size, or the unsigned subtraction would wrap. On failure position stays
  // where it was.
  if (size - position < 2) return false;
  const size_t length = ReadBigEndian(bytes + position, 2);
  if (size - position - 2 < length) return false;
  text.assign(reinterpret_cast<const char*>(bytes + position + 2), length);
  position += 2 + length;
  return true;
}

}  // namespace

void Amf0WriteNumber(std::vector<uint8_t>& out, double number) {
  out.push_back(0x00);
  // The double's IEEE 754 bits go out unchanged: 1.0 becomes 3F F0 and six zero bytes.
  AppendBigEndian(out, std::bit_cast<uint64_t>(number), 8);
}

void Amf0WriteFalse(std::vector<uint8_t>& out) {
  out.push_back(0x01);
  out.push_back(0x00);
}

void Amf0WriteKey(std::vector<uint8_t>& out, const std::string& text) {
  // The length field has 16 bits; a longer text would corrupt every value after it.
  const size_t length = std::min<size_t>(text.size(), 0xFFFF);
  AppendBigEndian(out, length, 2);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

void Amf0WriteString(std::vector<uint8_t>& out, const std::string& text) {
  // "live" gives 02, the length 00 04 and then its four bytes.
  out.push_back(0x02);
  Amf0WriteKey(out, text);
}

// An empty key, 00 00, followed by the end marker 09.
void Amf0WriteObjectEnd(std::vector<uint8_t>& out) { out.insert(out.end(), {0x00, 0x00, 0x09}); }

void Amf0WriteNamedNumber(std::vector<uint8_t>& out, const std::string& name, double number) {
  Amf0WriteKey(out, name);
  Amf0WriteNumber(out, number);
}

bool Amf0ReadValue(const uint8_t* bytes, size_t size, size_t& position, Amf0Value& value, int depth) {
  // A top-level value read at depth 0 may have members down to depth 4; at 5 even a plain number
  // is refused.
  if (position >= size || depth >= Amf0MaxDepth) return false;
  const uint8_t marker = bytes[position++];
  // Taken after the marker, so it counts payload bytes only.
  const size_t left = size - position;
  switch (marker) {
    case 0x00:  // number
      if (left < 8) return false;
      value.kind = Amf0Value::Number;
      value.number = std::bit_cast<double>(ReadBigEndian(bytes + position, 8));
      position += 8;
      return true;
    case 0x01:  // boolean
      if (left < 1) return false;
      value.kind = Amf0Value::Number;
      value.number = bytes[position++];
      return true;
    case 0x02:  // string
      if (!ReadShortText(bytes, size, position, value.text)) return false;
      value.kind = Amf0Value::String;
      return true;
    case 0x03:  // object
      value.kind = Amf0Value::Object;
      return Amf0ReadObject(bytes, size, position, value, depth);
    case 0x05:  // null
    case 0x06:  // undefined
      value.kind = Amf0Value::None;
      return true;
    case 0x08:  // ECMA array: the count is not needed, the members end like an object's
      if (left < 4) return false;
      position += 4;
      value.kind = Amf0Value::Object;
      return Amf0ReadObject(bytes, size, position, value, depth);
    default:
      return false;
  }
}

// Members are appended to what value already holds, so pass a fresh one. Repeated names are all
// kept, and Amf0FindString returns the first.
bool Amf0ReadObject(const uint8_t* bytes, size_t size, size_t& position, Amf0Value& value, int depth) {
  for (;;) {
    std::string key;
    if (!ReadShortText(bytes, size, position, key)) return false;
    if (key.empty()) {
      // The end marker is skipped if present; an empty key without it still ends the object, and
      // the next byte is left unread.
      if (position < size && bytes[position] == 0x09) ++position;
      return true;
    }
    Amf0Member member{std::move(key), {}};
    // Only the members go one level deeper; the object itself was already checked at depth.
    if (!Amf0ReadValue(bytes, size, position, member.value, depth + 1)) return false;
    value.members.push_back(std::move(member));
  }
}

std::string Amf0FindString(const Amf0Value& value, const std::string& name) {
  for (const Amf0Member& member : value.members)
    if (member.name == name) return member.value.text;
  return {};
}
