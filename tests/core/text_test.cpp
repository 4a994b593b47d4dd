#include <gtest/gtest.h>

#include "platform/core/core.h"

TEST(Text, Utf8AndUtf16RoundTrip) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, é, €, 😀
  const std::u16string wide = FromUtf8(text);
  ASSERT_EQ(wide.size(), 5u);  // 😀 is a surrogate pair
  EXPECT_EQ(wide[1], 0xE9);
  EXPECT_EQ(wide[2], 0x20AC);
  EXPECT_EQ(wide[3], 0xD83D);
  EXPECT_EQ(wide[4], 0xDE00);
  EXPECT_EQ(ToUtf8(wide), text);
  EXPECT_EQ(Utf16Length(text), 5u);
}

TEST(Text, EmptyAndInvalidInput) {
  EXPECT_EQ(ToUtf8(u""), "");
  EXPECT_EQ(FromUtf8(""), u"");
  // A stray continuation byte and a truncated sequence are replaced, never rejected.
  EXPECT_EQ(FromUtf8("a\x80" "b"), u"a\uFFFDb");
  EXPECT_EQ(FromUtf8("\xE2\x82"), u"\uFFFD\uFFFD");
  // An overlong encoding of '/' and an encoded surrogate are invalid too.
  EXPECT_EQ(FromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");
  EXPECT_EQ(FromUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");
  // An unpaired surrogate in UTF-16 becomes U+FFFD in UTF-8.
  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(Text, Utf16PrefixNeverSplitsACharacter) {
  const std::string text = "ab\xF0\x9F\x98\x80" "c";  // 2 + 2 + 1 units
  EXPECT_EQ(Utf16Prefix(text, 2), "ab");
  EXPECT_EQ(Utf16Prefix(text, 3), "ab");  // the pair does not fit in one unit
  EXPECT_EQ(Utf16Prefix(text, 4), "ab\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf16Prefix(text, 100), text);
}
