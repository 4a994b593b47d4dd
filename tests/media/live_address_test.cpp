#include <gtest/gtest.h>

#include "media/live.h"

namespace {

struct AddressCase {
  const char* server;
  const char* key;
  const char* error;  // null: accepted
  const char* host;
  uint32_t port;
  bool secure;
  const char* app;
  const char* streamKey;
  const char* tcUrl;
};

constexpr const char* BadScheme = "That server address doesn't look right. It starts with rtmp:// or rtmps://.";
constexpr const char* NoKey = "Paste your stream key first.";
constexpr const char* NoApp = "The server address is missing its last part (like /live2 or /app).";
constexpr const char* BadPort = "That server address doesn't look right. Its port must be a number from 1 to 65535.";

TEST(LiveAddress, TheAddressAndKeyRules) {
  const AddressCase cases[] = {
      {"example.com/live", "k", nullptr, "example.com", 1935, false, "live", "k", "rtmp://example.com:1935/live"},
      {"RTMPS://Ingest.example/app", "k", nullptr, "Ingest.example", 443, true, "app", "k",
       "rtmps://Ingest.example:443/app"},
      {"rtmp://h:1940/live", "k", nullptr, "h", 1940, false, "live", "k", "rtmp://h:1940/live"},
      {"rtmp://h:0/live", "k", nullptr, "h", 1935, false, "live", "k", "rtmp://h:1935/live"},
      {"rtmps://h:/live", "k", nullptr, "h", 443, true, "live", "k", "rtmps://h:443/live"},
      {"rtmp://h/a/b/secret", "", nullptr, "h", 1935, false, "a/b", "secret", "rtmp://h:1935/a/b"},
      {"rtmp://h/a/secret?auth=1", "", nullptr, "h", 1935, false, "a", "secret?auth=1", "rtmp://h:1935/a"},
      {"rtmp://h/a/b?auth=1", "typed", nullptr, "h", 1935, false, "a/b", "typed", "rtmp://h:1935/a/b"},
      {" \t rtmp://h//live// \n", "  k  ", nullptr, "h", 1935, false, "live", "k", "rtmp://h:1935/live"},
      {"http://h/live", "k", BadScheme},
      {"rtmp:///live", "k", BadScheme},
      {"rtmp://:1935/live", "k", BadScheme},
      {"rtmp://h/live", "", NoKey},
      {"rtmp://h/", "k", NoApp},
      {"rtmp://h", "k", NoApp},
      {"rtmp://h:65536/live", "k", BadPort},
      {"rtmp://h:99999999999999999999/live", "k", BadPort},
      {"rtmp://h:65535/live", "k", nullptr, "h", 65535, false, "live", "k", "rtmp://h:65535/live"},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " | " + c.key);
    LiveAddress address;
    const Outcome parsed = ParseLiveAddress(c.server, c.key, address);
    if (c.error) {
      EXPECT_FALSE(parsed.Ok());
      EXPECT_EQ(parsed.Why(), c.error);
      continue;
    }
    ASSERT_TRUE(parsed.Ok()) << parsed.Why();
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.secure, c.secure);
    EXPECT_EQ(address.app, c.app);
    EXPECT_EQ(address.streamKey, c.streamKey);
    EXPECT_EQ(address.tcUrl, c.tcUrl);
  }
}

TEST(LiveAddress, SecretsAreMaskedEverywhereInAText) {
  EXPECT_EQ(MaskSecret("key abc and abcabc", "abc"), "key **** and ********");
  EXPECT_EQ(MaskSecret("nothing", ""), "nothing");
  EXPECT_EQ(MaskSecret("a**a", "*"), "a********a");
}

TEST(LivePacing, ThirtyPassAndSixtyAreThinned) {
  PicturePacing steady;
  int passed = 0;
  for (int i = 0; i < 90; ++i) passed += steady.Admit(i / 30.0);
  EXPECT_EQ(passed, 90);
  PicturePacing fast;
  passed = 0;
  for (int i = 0; i < 120; ++i) passed += fast.Admit(i / 60.0);
  EXPECT_EQ(passed, 60);
}

TEST(LivePacing, EarlyPicturesAndPauses) {
  PicturePacing pacing;
  EXPECT_TRUE(pacing.Admit(1.0));                 // the slot after it starts at 1.0333
  EXPECT_TRUE(pacing.Admit(1.0 + 1 / 30.0 - 0.01));   // 10 ms early is taken
  EXPECT_FALSE(pacing.Admit(1.0 + 2 / 30.0 - 0.02));  // 20 ms early is skipped
  // After a pause of more than 0.2 s the slots restart: no burst of catch-up pictures.
  EXPECT_TRUE(pacing.Admit(5.0));
  EXPECT_FALSE(pacing.Admit(5.001));
  EXPECT_TRUE(pacing.Admit(5.0 + 1 / 30.0));
}

TEST(LiveSoundQueue, ThreeSecondsAreKeptAndMoreIsDroppedWhole) {
  const std::vector<int16_t> block(48000, 1);
  SoundQueue atLimit;
  for (int i = 0; i < 3; ++i) atLimit.Push(block.data(), block.size(), i);
  ASSERT_EQ(atLimit.QueuedSamples(), 144000u);
  atLimit.Push(block.data(), 10, 3);  // exactly 144000 queued: appended
  EXPECT_EQ(atLimit.QueuedSamples(), 144010u);
  atLimit.Push(block.data(), 10, 4);  // more than that: emptied first
  std::deque<SoundChunk> taken;
  atLimit.TakeAll(taken);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].seconds, 4);
  EXPECT_EQ(atLimit.QueuedSamples(), 0u);
}

}  // namespace
