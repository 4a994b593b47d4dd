// The ".glb" reader's JSON reader: the glTF JSON chunk into the shared JsonValue tree.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "heads3d/internal.h"

namespace {

// Each object or array adds one to the depth. The limit keeps a deeply nested file from using up
// the stack through recursion.
constexpr int MaxDepth = 64;

void SkipWhiteSpace(const char*& cursor, const char* end) {
  while (cursor < end && (*cursor == '\t' || *cursor == '\n' || *cursor == '\r' || *cursor == ' ')) ++cursor;
}

bool StartsWith(const char* cursor, const char* end, std::string_view word) {
  // The length is compared first, so memcmp does not read past the end.
  return static_cast<size_t>(end - cursor) >= word.size() && std::memcmp(cursor, word.data(), word.size()) == 0;
}

// Expects the cursor on the opening quote and leaves it just past the closing one. False means the
// text ended before the string did.
bool ParseString(const char*& cursor, const char* end, JsonValue& value) {
  value.kind = JsonValue::String;
  ++cursor;  // the opening quote
  while (cursor < end) {
    const char c = *cursor;
    if (c == '"') {
      ++cursor;
      return true;
    }
    // A backslash as the very last character has no partner, so it is copied like any other; the
    // loop then ends and the string is refused.
    if (c == '\\' && end - cursor >= 2) {
      const char letter = cursor[1];
      if (letter == 'u') {
        // One "?" for the code unit; the four digits are skipped unread.
        if (end - cursor < 6) return false;
        value.text.push_back('?');
        cursor += 6;
        continue;
      }
      // Apart from n and t, the escaped character stands for itself, which is right for a quote, a
      // backslash and a slash.
      value.text.push_back(letter == 'n' ? '\n' : letter == 't' ? '\t' : letter);
      cursor += 2;
      continue;
    }
    value.text.push_back(c);
    ++cursor;
  }
  return false;
}

bool ParseNumber(const char*& cursor, const char* end, JsonValue& value) {
  // The classic locale, whatever the program's locale says about the decimal point.
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", nullptr);
  char* stop = nullptr;
  const double number = strtod_l(cursor, &stop, classic);
  // The text is NUL-terminated past `end`, but a number must not run over the end either.
  if (stop == cursor || stop > end) return false;
  value.kind = JsonValue::Number;
  value.number = number;
  // The cursor moves only on success.
  cursor = stop;
  return true;
}

}  // namespace

// Reads one value and leaves the cursor just past it; text that follows is the caller's concern.
// The value must be freshly made, because members, items and text are appended and some branches
// leave fields at their defaults. After false it may be partly filled.
bool ParseModelJson(const char*& cursor, const char* end, JsonValue& value, int depth) {
  SkipWhiteSpace(cursor, end);
  if (depth > MaxDepth || cursor >= end) return false;
  switch (*cursor) {
    case '{': {
      value.kind = JsonValue::Object;
      ++cursor;
      SkipWhiteSpace(cursor, end);
      // The empty object is handled here because the loop insists on a member. For the same reason
      // {"a":1,} is refused: after the comma a quote must follow.
      if (cursor < end && *cursor == '}') {
        ++cursor;
        return true;
      }
      for (;;) {
        SkipWhiteSpace(cursor, end);
        if (cursor >= end || *cursor != '"') return false;
        JsonValue name;
        // The quote was checked above, so this can only read a string, whose text then moves into
        // the member.
        if (!ParseModelJson(cursor, end, name, depth + 1)) return false;
        SkipWhiteSpace(cursor, end);
        if (cursor >= end || *cursor != ':') return false;
        ++cursor;
        JsonMember member;
        if (!ParseModelJson(cursor, end, member.value, depth + 1)) return false;
        member.name = std::move(name.text);
        // Duplicate names are all kept in file order; ModelJsonGet finds the first.
        value.members.push_back(std::move(member));
        SkipWhiteSpace(cursor, end);
        if (cursor >= end) return false;
        if (*cursor == ',') {
          ++cursor;
          continue;
        }
        if (*cursor == '}') {
          ++cursor;
          return true;
        }
        return false;
      }
    }
    case '[': {
      value.kind = JsonValue::Array;
      ++cursor;
      SkipWhiteSpace(cursor, end);
      if (cursor < end && *cursor == ']') {
        ++cursor;
        return true;
      }
      for (;;) {
        JsonValue item;
        // After a comma another value must follow: in [1,] the bracket is tried as a number and
        // refused.
        if (!ParseModelJson(cursor, end, item, depth + 1)) return false;
        value.items.push_back(std::move(item));
        SkipWhiteSpace(cursor, end);
        if (cursor >= end) return false;
        if (*cursor == ',') {
          ++cursor;
          continue;
        }
        if (*cursor == ']') {
          ++cursor;
          return true;
        }
        return false;
      }
    }
    case '"':
      return ParseString(cursor, end, value);
    default:
      if (StartsWith(cursor, end, "true")) {
        value.kind = JsonValue::Bool;
        value.flag = true;
        cursor += 4;
        return true;
      }
      if (StartsWith(cursor, end, "false")) {
        value.kind = JsonValue::Bool;
        // The flag is not written, so false relies on its default.
        cursor += 5;
        return true;
      }
      if (StartsWith(cursor, end, "null")) {
        // Null is the kind a new JsonValue already has, so nothing is set.
        cursor += 4;
        return true;
      }
      // Whatever matched nothing above must be a number, so stray characters fail here.
      return ParseNumber(cursor, end, value);
  }
}

const JsonValue& ModelJsonNull() {
  // One shared object that lives as long as the program, so references to it stay valid.
  static const JsonValue null;
  return null;
}

// A missing name, or a value without members, gives the shared null. Lookups can therefore be
// chained without a test at each step. The reference otherwise points into the tree and lives only
// as long as it.
const JsonValue& ModelJsonGet(const JsonValue& value, const char* name) {
  const size_t length = std::strlen(name);
  for (const JsonMember& member : value.members) {
    if (member.name.size() == length && std::memcmp(member.name.data(), name, length) == 0) return member.value;
  }
  return ModelJsonNull();
}
