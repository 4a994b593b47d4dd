// Private to media: the small AMF0 codec of the live client's RTMP commands. Writers append
// big-endian encoded values to a byte vector; the reader turns a message's values into a
// tree of Amf0Value records. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Amf0Member;

struct Amf0Value {
  enum Kind : int32_t { None = 0, Number = 1, String = 2, Object = 3 };
  int32_t kind = None;              // null, undefined and nothing read are None
  double number = 0;                // a boolean reads as 0 or 1
  std::string text;                 // UTF-8 as received
  std::vector<Amf0Member> members;  // of an object or ECMA array, in the order received
};

struct Amf0Member {
  std::string name;
  Amf0Value value;
};

// The single-byte markers the callers write themselves.
inline constexpr uint8_t Amf0NullMarker = 0x05;
inline constexpr uint8_t Amf0ObjectMarker = 0x03;
inline constexpr uint8_t Amf0EcmaArrayMarker = 0x08;  // followed by a 32-bit count

// Objects nest at most this deep; the bound keeps recursion on network data small.
inline constexpr int Amf0MaxDepth = 5;

void Amf0WriteNumber(std::vector<uint8_t>& out, double number);
void Amf0WriteFalse(std::vector<uint8_t>& out);
// An object key: 16-bit length and the bytes, no marker. Texts are cut at 65535 bytes.
void Amf0WriteKey(std::vector<uint8_t>& out, const std::string& text);
void Amf0WriteString(std::vector<uint8_t>& out, const std::string& text);
void Amf0WriteObjectEnd(std::vector<uint8_t>& out);
void Amf0WriteNamedNumber(std::vector<uint8_t>& out, const std::string& name, double number);

// Reads one value at position (advanced past it). False on a truncated value, an unknown
// marker or too deep a nesting; value then holds what was set before the failure.
bool Amf0ReadValue(const uint8_t* bytes, size_t size, size_t& position, Amf0Value& value, int depth);
// The members of an object or ECMA array up to the empty key that ends it.
bool Amf0ReadObject(const uint8_t* bytes, size_t size, size_t& position, Amf0Value& value, int depth);
// The text of the first member named exactly name (empty when none, or not a string).
std::string Amf0FindString(const Amf0Value& value, const std::string& name);
