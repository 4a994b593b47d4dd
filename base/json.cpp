/*
 * Reads JSON text by recursive descent and offers helpers to look up members and quote strings.
 * One cursor, passed by reference, runs through the zero-terminated text: ParseJson picks a reader
 * by the first character, and ParseContainer calls back into ParseJson for each name and value. A
 * false result travels straight up, leaving the output possibly half filled.
 */
#include "base/base.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// 64 nested levels below the top-level value parse; one more fails, so deep input cannot
// exhaust the stack.
constexpr int MaxJsonDepth = 64;

void SkipWhitespace(const char*& p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the four hex digits of a \u escape at p; false when one is not a hex digit.
bool ReadHex4(const char*& p, char32_t& unit) {
  unit = 0;
  // The terminating zero is not a hex digit, so a text that ends early stops the loop before
  // anything past it is read; p moves only after all four digits.
  for (int i = 0; i < 4; ++i) {
    const int digit = HexValue(p[i]);
    if (digit < 0) return false;
    unit = unit * 16 + static_cast<char32_t>(digit);
  }
  p += 4;
  return true;
}

bool ParseString(const char*& p, std::string& out) {
  ++p;  // the opening quote
  for (;;) {
    const char c = *p;
    if (c == '\0') return false;
    if (c == '"') {
      ++p;
      return true;
    }
    if (c != '\\') {
      out += c;
      ++p;
      continue;
    }
    const char escaped = p[1];
    if (escaped == '\0') return false;
    p += 2;
    switch (escaped) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u': {
        char32_t unit;
        if (!ReadHex4(p, unit)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF && p[0] == '\\' && p[1] == 'u') {
          const char* low = p + 2;
          char32_t second;
          if (ReadHex4(low, second) && second >= 0xDC00 && second <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (second - 0xDC00));
            p = low;
            break;
          }
        }
        // A lone surrogate has no UTF-8 form; it becomes the replacement character.
        AppendUtf8(out, (unit >= 0xD800 && unit <= 0xDFFF) ? 0xFFFD : unit);
        break;
      }
      default: out += escaped; break;  // \" \\ \/ and any other character stand for themselves
    }
  }
}

// Numbers need the "C" locale: under one with a decimal comma, "1.5" would stop at 1. It is
// created once and kept for the life of the process.
locale_t CLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

bool ParseNumber(const char*& p, double& out) {
  char* end = nullptr;
  const double value = strtod_l(p, &end, CLocale());
  if (end == p) return false;
  if (!std::isfinite(value)) return false;  // inf, nan and overflow have no JSON form
  out = value;
  p = end;
  return true;
}

bool ParseContainer(const char*& p, JsonValue& out, int depth, bool object) {
  const char close = object ? '}' : ']';
  out.kind = object ? JsonValue::Object : JsonValue::Array;
  ++p;
  SkipWhitespace(p);
  if (*p == close) {
    ++p;
    return true;
  }
  for (;;) {
    if (object) {
      JsonMember member;
      if (!ParseJson(p, member.value, depth + 1) || member.value.kind != JsonValue::String) return false;
      member.name = std::move(member.value.text);
      // A null leaves its output untouched, so without this reset a null member would keep the
      // kind String left over from its name.
      member.value = JsonValue();
      SkipWhitespace(p);
      // Tested before the increment below, which would otherwise step past the terminating zero.
      if (*p == '\0') return false;
      if (*p++ != ':') return false;
      if (!ParseJson(p, member.value, depth + 1)) return false;
      out.members.push_back(std::move(member));
    } else {
      JsonValue item;
      if (!ParseJson(p, item, depth + 1)) return false;
      out.items.push_back(std::move(item));
    }
    SkipWhitespace(p);
    if (*p == ',') {
      ++p;
      // Another entry must follow a comma: "[1,]" fails because no value starts at the bracket.
      continue;
    }
    if (*p == close) {
      ++p;
      return true;
    }
    return false;
  }
}

}  // namespace

// On success the cursor stands just after the value; whatever follows is left for the caller to
// judge. Pass a fresh JsonValue, since containers append and null writes nothing.
bool ParseJson(const char*& cursor, JsonValue& out, int depth) {
  if (depth > MaxJsonDepth) return false;
  SkipWhitespace(cursor);
  const char c = *cursor;
  if (c == '"') {
    out.kind = JsonValue::String;
    return ParseString(cursor, out.text);
  }
  if (c == '{' || c == '[') return ParseContainer(cursor, out, depth, c == '{');
  if (std::strncmp(cursor, "true", 4) == 0) {
    out.kind = JsonValue::Bool;
    out.flag = true;
    cursor += 4;
    return true;
  }
  if (std::strncmp(cursor, "false", 5) == 0) {
    out.kind = JsonValue::Bool;
    out.flag = false;
    cursor += 5;
    return true;
  }
  if (std::strncmp(cursor, "null", 4) == 0) {
    cursor += 4;
    return true;
  }
  if (!ParseNumber(cursor, out.number)) return false;
  out.kind = JsonValue::Number;
  return true;
}

// The first of several equal names wins. The pointer refers into value, so it lasts only while
// value lives and its members stay unchanged.
const JsonValue* JsonFindMember(const JsonValue& value, const char* name) {
  const size_t length = std::strlen(name);
  for (const JsonMember& member : value.members) {
    if (member.name.size() == length && std::memcmp(member.name.data(), name, length) == 0) return &member.value;
  }
  return nullptr;
}

// A missing member, one of another kind and an empty string all give the same empty result.
std::string JsonString(const JsonValue& value, const char* name) {
  const JsonValue* member = JsonFindMember(value, name);
  return member && member->kind == JsonValue::String ? member->text : std::string();
}

std::string JsonQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}
