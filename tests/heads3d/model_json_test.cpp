// The ".glb" reader's own JSON reader.
#include <gtest/gtest.h>

#include <string>

#include "heads3d/internal.h"

namespace {

// Parses the whole text; `value` gets the result.
bool Parse(const std::string& text, JsonValue& value) {
  // Success means that one value was read. The cursor is dropped here, so text left over after the
  // value goes unnoticed; the test of trailing bytes calls the reader itself for that reason.
  const char* cursor = text.c_str();
  return ParseModelJson(cursor, text.c_str() + text.size(), value, 0);
}

bool Parses(const std::string& text) {
  JsonValue value;
  return Parse(text, value);
}

TEST(ModelJson, WhiteSpaceOnlyContainersAreEmpty) {
  JsonValue object, array;
  ASSERT_TRUE(Parse("{ \t\r\n }", object));
  EXPECT_EQ(object.kind, JsonValue::Object);
  EXPECT_TRUE(object.members.empty());
  ASSERT_TRUE(Parse("[\n ]", array));
  EXPECT_EQ(array.kind, JsonValue::Array);
  EXPECT_TRUE(array.items.empty());
}

TEST(ModelJson, MalformedTextFails) {
  for (const char* text : {"{\"a\":1,}", "[1,]", "{\"a\" 1}", "{a:1}", "{1:2}", "\"open", "\"ends with\\",
                           "\"cut \\u00", "", "   ", "[1 2]", "{\"a\":1", "-"}) {
    EXPECT_FALSE(Parses(text)) << text;
  }
}

TEST(ModelJson, EscapesFollowTheReadersOwnRules) {
  JsonValue value;
  ASSERT_TRUE(Parse(R"("caf\u00e9 a\rb c\nd \t\"\\\/ \b")", value));
  EXPECT_EQ(value.kind, JsonValue::String);
  EXPECT_EQ(value.text, "caf? arb c\nd \t\"\\/ b");
  // The assignment empties `value` before the call, so nothing of the previous result can pass for
  // this one.
  ASSERT_TRUE(Parse(R"("\ud83d\ude00")", value = JsonValue{}));
  EXPECT_EQ(value.text, "??");
  ASSERT_TRUE(Parse("\"naïve\"", value = JsonValue{}));  // UTF-8 passes through
  EXPECT_EQ(value.text, "naïve");
}

TEST(ModelJson, NestingStopsBelowSixtySixLevels) {
  // Tests both sides of the limit, so moving it by one in either direction fails.
  EXPECT_TRUE(Parses(std::string(65, '[') + std::string(65, ']')));
  EXPECT_FALSE(Parses(std::string(66, '[') + std::string(66, ']')));
}

TEST(ModelJson, Scalars) {
  JsonValue null, no, number, yes;
  ASSERT_TRUE(Parse("null", null));
  EXPECT_EQ(null.kind, JsonValue::Null);
  ASSERT_TRUE(Parse("false", no));
  EXPECT_EQ(no.kind, JsonValue::Bool);
  EXPECT_FALSE(no.flag);
  ASSERT_TRUE(Parse("true", yes));
  EXPECT_TRUE(yes.flag);
  ASSERT_TRUE(Parse("-1.5e3", number));
  EXPECT_EQ(number.kind, JsonValue::Number);
  EXPECT_EQ(number.number, -1500);
}

TEST(ModelJson, TrailingBytesAreTheCallersAffair) {
  const std::string text = "{\"a\":1} garbage [";
  JsonValue value;
  const char* cursor = text.c_str();
  ASSERT_TRUE(ParseModelJson(cursor, text.c_str() + text.size(), value, 0));
  // The object is 7 characters long, and the cursor stops right behind its brace. Keywords aren't
  // checked for a word's end either: "truex" reads as true with the cursor on the x.
  EXPECT_EQ(cursor, text.c_str() + 7);
  const std::string keyword = "truex";
  JsonValue flag;
  cursor = keyword.c_str();
  ASSERT_TRUE(ParseModelJson(cursor, keyword.c_str() + keyword.size(), flag, 0));
  EXPECT_EQ(*cursor, 'x');
}

TEST(ModelJson, NumbersDoNotRunPastTheEnd) {
  const std::string text = "12345";
  JsonValue value;
  const char* cursor = text.c_str();
  // The reader is told the text ends after "12": the digits beyond are not its text.
  EXPECT_FALSE(ParseModelJson(cursor, text.c_str() + 2, value, 0));
}

TEST(ModelJson, LookupsNeverFail) {
  JsonValue value;
  ASSERT_TRUE(Parse(R"({"a":1,"a":2,"b":{"c":"x"},"s":"t","n":3,"l":[1]})", value));
  // Of two members with the same name the first one wins.
  EXPECT_EQ(ModelJsonGet(value, "a").number, 1);
  EXPECT_EQ(ModelJsonGet(ModelJsonGet(value, "b"), "c").text, "x");
  for (const char* holder : {"s", "n", "l", "missing"}) {
    // Addresses are compared: a lookup in something that isn't an object, or for a missing name,
    // returns the one shared null. Lookups can therefore be chained without a check at each step,
    // as the fuzz target does.
    EXPECT_EQ(&ModelJsonGet(ModelJsonGet(value, holder), "c"), &ModelJsonNull()) << holder;
  }
  EXPECT_EQ(&ModelJsonGet(ModelJsonGet(ModelJsonGet(value, "x"), "y"), "z"), &ModelJsonNull());
  EXPECT_EQ(&ModelJsonGet(value, "A"), &ModelJsonNull());  // names are case-sensitive
}

}  // namespace
