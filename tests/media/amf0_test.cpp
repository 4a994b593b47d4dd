/*
 * Feeds hand-written AMF0 bytes to the reader, compares the writers' output byte for byte, and
 * looks up object members by name. Each read starts from a position the test sets to 0 and the
 * reader moves forward, so calls on the same buffer walk from value to value. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include "media/amf0.h"

namespace {

using Bytes = std::vector<uint8_t>;

// For a row with ok false, the kind, number and members columns are never compared, so a failed
// read may leave anything in the value.
struct ReadCase {
  const char* name;
  Bytes bytes;
  bool ok;
  int32_t kind;
  double number;
  size_t members;
};

TEST(Amf0, ReadsEachKindAndRefusesWhatIsBrokenOrTooDeep) {
  // The number row is a marker byte and an eight-byte double, highest byte first. The ECMA array
  // row announces 5 members but carries two, and two must come out. An object may end at an empty
  // key with no 0x09 after it, while the marker alone is refused.
  const ReadCase cases[] = {
      {"number", {0x00, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}, true, Amf0Value::Number, 3.141592653589793, 0},
      {"true", {0x01, 0x01}, true, Amf0Value::Number, 1, 0},
      {"false", {0x01, 0x00}, true, Amf0Value::Number, 0, 0},
      {"null", {0x05}, true, Amf0Value::None, 0, 0},
      {"undefined", {0x06}, true, Amf0Value::None, 0, 0},
      {"empty object", {0x03, 0x00, 0x00, 0x09}, true, Amf0Value::Object, 0, 0},
      {"object ended by the data", {0x03, 0x00, 0x00}, true, Amf0Value::Object, 0, 0},
      {"lone object marker", {0x03}, false, Amf0Value::Object, 0, 0},
      {"ECMA array, count unused",
       {0x08, 0, 0, 0, 5, 0, 1, 'a', 0x05, 0, 1, 'b', 0x01, 0x01, 0x00, 0x00, 0x09}, true, Amf0Value::Object, 0, 2},
      {"short string", {0x02, 0x00, 0x05, 0x41, 0x42}, false, Amf0Value::None, 0, 0},
      {"short number", {0x00, 0x40, 0x09}, false, Amf0Value::None, 0, 0},
      {"boolean without its byte", {0x01}, false, Amf0Value::None, 0, 0},
      {"reference marker", {0x07, 0x00, 0x01}, false, Amf0Value::None, 0, 0},
      {"movie clip marker", {0x04}, false, Amf0Value::None, 0, 0},
      {"nothing", {}, false, Amf0Value::None, 0, 0},
      {"member value broken", {0x03, 0x00, 0x01, 'a', 0x02, 0x00, 0x09}, false, Amf0Value::Object, 0, 0},
      // Five objects deep: the innermost (depth 4) may only be empty.
      {"five deep, innermost empty",
       {0x03, 0, 1, 'a', 0x03, 0, 1, 'a', 0x03, 0, 1, 'a', 0x03, 0, 1, 'a', 0x03, 0, 0, 9, 0, 0, 9, 0, 0, 9, 0, 0, 9, 0, 0, 9},
       true, Amf0Value::Object, 0, 1},
      {"five deep with a member inside",
       {0x03, 0, 1, 'a', 0x03, 0, 1, 'a', 0x03, 0, 1, 'a', 0x03, 0, 1, 'a', 0x03, 0, 1, 'b', 0x05, 0, 0, 9, 0, 0, 9, 0, 0, 9,
        0, 0, 9, 0, 0, 9},
       false, Amf0Value::Object, 0, 0},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    Amf0Value value;
    size_t position = 0;
    EXPECT_EQ(Amf0ReadValue(c.bytes.data(), c.bytes.size(), position, value, 0), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(value.kind, c.kind);
    EXPECT_DOUBLE_EQ(value.number, c.number);
    EXPECT_EQ(value.members.size(), c.members);
    // The position must land exactly behind the value. A reader that left the closing 0x09 unread
    // would still get the members right, but would start the next value on the wrong byte.
    EXPECT_EQ(position, c.bytes.size());
  }
}

TEST(Amf0, WritersGiveTheStandardBytes) {
  Bytes out;
  Amf0WriteNumber(out, 1.0);
  // 1.0 as an IEEE 754 double is 3FF0000000000000, sent highest byte first after the 0x00 marker.
  EXPECT_EQ(out, (Bytes{0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  out.clear();
  Amf0WriteString(out, "ab");
  Amf0WriteFalse(out);
  Amf0WriteNamedNumber(out, "w", 0);
  Amf0WriteObjectEnd(out);
  // The named number is a bare key (0, 1, 'w') without a string marker, then 0x00 and eight zero
  // bytes. The last 0, 0, 9 is the empty key and end marker.
  EXPECT_EQ(out, (Bytes{0x02, 0, 2, 'a', 'b', 0x01, 0x00, 0, 1, 'w', 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}));
  // A text too long for the 16-bit length is cut, so the values after it stay readable.
  out.clear();
  // A length that merely wrapped would say 4464 (70000 - 65536), and the next read would start
  // among the x's.
  Amf0WriteString(out, std::string(70000, 'x'));
  Amf0WriteNumber(out, 2);
  Amf0Value text, number;
  size_t position = 0;
  ASSERT_TRUE(Amf0ReadValue(out.data(), out.size(), position, text, 0));
  ASSERT_TRUE(Amf0ReadValue(out.data(), out.size(), position, number, 0));
  EXPECT_EQ(text.text.size(), 65535u);
  EXPECT_EQ(number.number, 2);
}

TEST(Amf0, FindStringTakesTheFirstMemberAndGivesNothingForNumbers) {
  // "code" exists but holds a number, and "level" appears twice with different texts, so one
  // object covers both rules.
  Bytes object = {0x03};
  Amf0WriteKey(object, "code");
  Amf0WriteNumber(object, 5);
  Amf0WriteKey(object, "level");
  Amf0WriteString(object, "error");
  Amf0WriteKey(object, "level");
  Amf0WriteString(object, "status");
  Amf0WriteObjectEnd(object);
  Amf0Value value;
  size_t position = 0;
  ASSERT_TRUE(Amf0ReadValue(object.data(), object.size(), position, value, 0));
  EXPECT_EQ(Amf0FindString(value, "code"), "");
  EXPECT_EQ(Amf0FindString(value, "level"), "error");
  EXPECT_EQ(Amf0FindString(value, "Level"), "");
  // Copies own their members.
  const Amf0Value copy = value;
  // If the copy shared its members with the original, this would empty both and the lookup below
  // would give "".
  value.members.clear();
  EXPECT_EQ(Amf0FindString(copy, "level"), "error");
}

}  // namespace
