// The text helpers of the remote's JSON messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "remote/remote.h"

namespace {

TEST(JsonTextTest, NumbersKeepThreeDecimalsWithoutTrailingZeros) {
  // A null expected text asks only for a non-empty result, as 1e300 has no fixed text here. At
  // three decimals -0.0004 rounds to zero and must come out as "0", not "-0".
  const std::pair<double, const char*> cases[] = {
      {0.6, "0.6"}, {-0.25, "-0.25"}, {1.5, "1.5"}, {30, "30"}, {45, "45"}, {-0.0004, "0"}, {-0.0001, "0"},
      {0, "0"},     {1e300, nullptr},
  };
  for (const auto& [number, expected] : cases) {
    const std::string text = FormatJsonNumber(number);
    if (expected) EXPECT_EQ(text, expected) << number;
    else EXPECT_FALSE(text.empty());
  }
  // Nothing outside JSON's grammar: no nan, no inf.
  EXPECT_EQ(FormatJsonNumber(std::numeric_limits<double>::quiet_NaN()), "0");
  EXPECT_EQ(FormatJsonNumber(std::numeric_limits<double>::infinity()), "0");
  EXPECT_EQ(FormatJsonNumber(-std::numeric_limits<double>::infinity()), "0");
}

TEST(JsonTextTest, Base64RoundTripsAndRefusesWhatIsNotBase64) {
  // Five bytes make one full group, FF D8 00 as "/9gA", and two left over, 10 7F as "EH8=" with
  // one pad.
  const std::vector<uint8_t> bytes{0xFF, 0xD8, 0x00, 0x10, 0x7F};
  const std::string text = Base64Encode(bytes.data(), bytes.size());
  EXPECT_EQ(text, "/9gAEH8=");
  std::vector<uint8_t> back;
  ASSERT_TRUE(Base64Decode(text, 100, back));
  EXPECT_EQ(back, bytes);
  // A line break inside the text is skipped, so wrapped Base64 gives the same bytes.
  ASSERT_TRUE(Base64Decode("/9gA\r\nEH8=", 100, back));
  EXPECT_EQ(back, bytes);
  // In order: empty, a pad missing, a pad in the middle, too many pads, a character outside the
  // alphabet, a length that is no multiple of four.
  for (const char* bad : {"", "/9gAEH8", "/9g=AEH8", "/9gAE===", "/9g*EH8=", "abc"}) EXPECT_FALSE(Base64Decode(bad, 100, back)) << bad;
  EXPECT_FALSE(Base64Decode(text, 4, back));  // over the caller's limit
  EXPECT_TRUE(Base64Decode(text, 5, back));
}

TEST(JsonTextTest, LogSafeTextEscapesControlsAndCaps) {
  EXPECT_EQ(LogSafeText("scene"), "scene");
  EXPECT_EQ(LogSafeText("a\nb\x1b[31m"), "a\\nb\\x1b[31m");
  EXPECT_EQ(LogSafeText(std::string(100, 'x'), 10), std::string(10, 'x') + "\u2026");
  // A cut inside a character drops the whole character.
  EXPECT_EQ(LogSafeText("ab\xc3\xa9z", 3), "ab\u2026");
}

}  // namespace
