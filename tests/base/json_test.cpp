#include <gtest/gtest.h>

#include <string>

#include "base/base.h"

namespace {

bool Parses(const std::string& text, JsonValue* out = nullptr, size_t* consumed = nullptr) {
  JsonValue value;
  const char* cursor = text.c_str();
  const bool ok = ParseJson(cursor, value, 0);
  if (out) *out = std::move(value);
  if (consumed) *consumed = static_cast<size_t>(cursor - text.c_str());
  return ok;
}

std::string Nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace

TEST(Json, ValidAndInvalidTexts) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"{}", true},
      {"{ \t\r\n }", true},
      {"[ ]", true},
      {"[1,2,3]", true},
      {"{\"a\":1,\"b\":[true,false,null],\"c\":{\"d\":\"e\"}}", true},
      {"[1,]", false},          // trailing comma
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},     // no colon
      {"{1:2}", false},         // key is not a string
      {"\"open", false},        // no closing quote
      {"\"ends in backslash\\", false},
      {"nul", false},
      {"", false},
      {"-", false},
      {"[1 2]", false},
      {"{\"a\":1]", false},     // closing bracket of the other kind
      {"1e5", true},
      {"-0.5", true},
      {"+3", true},             // the runtime's conversion takes a plus sign
      {"nan", false},           // non-finite numbers are rejected
      {"inf", false},
      {"-Infinity", false},
      {"1e999", false},         // overflows to infinity
  };
  for (const Case& c : cases) EXPECT_EQ(Parses(c.text), c.ok) << c.text;
}

TEST(Json, TreeKeepsOrderAndRepeatedNames) {
  JsonValue root;
  ASSERT_TRUE(Parses("{\"n\":1.25,\"s\":\"x\",\"n\":2,\"list\":[3,\"y\"],\"t\":true}", &root));
  ASSERT_EQ(root.kind, JsonValue::Object);
  ASSERT_EQ(root.members.size(), 5u);
  const JsonValue* n = JsonFindMember(root, "n");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->number, 1.25);  // the first of two members of the same name
  EXPECT_EQ(JsonString(root, "s"), "x");
  EXPECT_EQ(JsonString(root, "n"), "");  // not a string: no conversion
  EXPECT_EQ(JsonString(root, "missing"), "");
  EXPECT_EQ(JsonFindMember(root, "lis"), nullptr);  // whole names only
  const JsonValue* list = JsonFindMember(root, "list");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->items.size(), 2u);
  EXPECT_EQ(list->items[1].text, "y");
  EXPECT_EQ(JsonFindMember(*list, "y"), nullptr);  // an array has no members
  EXPECT_TRUE(JsonFindMember(root, "t")->flag);
}

TEST(Json, Escapes) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {R"("a\nb\tc\rd")", "a\nb\tc\rd"},
      {R"("\b\f")", "\b\f"},
      {R"("\"\\\/")", "\"\\/"},
      {R"("\q")", "q"},
      {R"("\u00e9")", "\xC3\xA9"},
      {R"("\u20AC")", "\xE2\x82\xAC"},
      {R"("\u0041")", "A"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // one four-byte sequence
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},           // a lone surrogate has no UTF-8 form
      {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},          // UTF-8 passes unchanged
  };
  for (const Case& c : cases) {
    JsonValue value;
    ASSERT_TRUE(Parses(c.text, &value)) << c.text;
    EXPECT_EQ(value.kind, JsonValue::String);
    EXPECT_EQ(value.text, c.expected) << c.text;
  }
  EXPECT_FALSE(Parses(R"("\u00g9")"));  // not a hex digit
  EXPECT_FALSE(Parses(R"("\u12")"));
}

TEST(Json, CursorStopsAfterTheValue) {
  size_t consumed = 0;
  JsonValue value;
  ASSERT_TRUE(Parses("truex", &value, &consumed));
  EXPECT_TRUE(value.flag);
  EXPECT_EQ(consumed, 4u);
  ASSERT_TRUE(Parses("  12 , 3", &value, &consumed));
  EXPECT_EQ(value.number, 12);
  EXPECT_EQ(consumed, 4u);
  ASSERT_TRUE(Parses("null", &value, &consumed));
  EXPECT_EQ(value.kind, JsonValue::Null);
}

TEST(Json, DepthLimit) {
  EXPECT_TRUE(Parses(Nested(64, "1")));   // the number sits at depth 64
  EXPECT_FALSE(Parses(Nested(65, "1")));  // depth 65
  EXPECT_TRUE(Parses(Nested(65, "")));    // the innermost array is empty
  EXPECT_FALSE(Parses(Nested(100000, "")));  // deep input fails without exhausting the stack
}

TEST(Json, QuoteEscapesQuotesBackslashesAndControlBytesOnly) {
  EXPECT_EQ(JsonQuote(""), "\"\"");
  EXPECT_EQ(JsonQuote("\t"), "\"\\u0009\"");
  EXPECT_EQ(JsonQuote("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(JsonQuote("a\\b"), "\"a\\\\b\"");
  EXPECT_EQ(JsonQuote("\x1f\x7f"), "\"\\u001f\x7f\"");
  EXPECT_EQ(JsonQuote("\xc3\xa9"), "\"\xc3\xa9\"");  // é passes through as its two bytes
}
