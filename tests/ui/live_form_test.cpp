#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/secrets/secrets.h"
#include "tests/secrets/private_keyring.h"
#include "ui/ui.h"

namespace {

TEST(LiveForm, AKeyTypedIntoTheAddressMovesIntoTheKey) {
  struct Case {
    const char* server;
    const char* key;
    const char* serverAfter;
    const char* keyAfter;
  };
  const Case cases[] = {
      {"rtmp://h/live/sk-1", "", "rtmp://h/live", "sk-1"},
      {" rtmps://h:443/app/live_9?bw=1 ", "", "rtmps://h:443/app", "live_9?bw=1"},
      {"rtmp://h/live/sk-1", "typed", "rtmp://h/live/sk-1", "typed"},  // a typed key wins; the address stays
      {"rtmp://h/live", "", "rtmp://h/live", ""},                      // nothing to split off
      {"ftp://h/live/k", "", "ftp://h/live/k", ""},                    // not an address we take
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    std::string server = c.server, key = c.key;
    SplitKeyFromServer(server, key);
    EXPECT_EQ(server, c.serverAfter);
    EXPECT_EQ(key, c.keyAfter);
  }
  EXPECT_EQ(LiveServiceName(-4), "TikTok");
  EXPECT_EQ(LiveServiceName(9), "Custom");
  EXPECT_EQ(LiveDefaultServer(1), "rtmps://a.rtmps.youtube.com/live2");
  EXPECT_EQ(LiveDefaultServer(2), "rtmps://live.twitch.tv/app");
}

TEST(LiveForm, WithoutASecretServiceTheKeyIsKeptForThisRunOnlyAndTheUserIsTold) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillvane-test-bus", 1);
  EXPECT_EQ(LoadLiveKey(2), "");
  const std::string notice = SaveLiveKey(2, "live_abc");
  EXPECT_NE(notice.find("kept only until Quillvane closes"), std::string::npos);
  EXPECT_EQ(notice.find("live_abc"), std::string::npos);
  EXPECT_EQ(LoadLiveKey(2), "live_abc");
  EXPECT_EQ(LoadLiveKey(1), "");
  EXPECT_EQ(SaveLiveKey(2, ""), "");
  EXPECT_EQ(LoadLiveKey(2), "");
}

TEST(LiveForm, KeysGoToTheKeyringPerService) {
  secretstest::PrivateKeyring keyring;
  if (!keyring.Problem().empty()) {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") FAIL() << keyring.Problem();
    GTEST_SKIP() << keyring.Problem();
  }
  EXPECT_EQ(SaveLiveKey(1, "yt-key"), "");
  EXPECT_EQ(SaveLiveKey(2, "tw-key"), "");
  EXPECT_EQ(LoadLiveKey(1), "yt-key");
  EXPECT_EQ(LoadLiveKey(2), "tw-key");
  std::string stored;
  ASSERT_EQ(secrets::Load("Quillvane live key Twitch", stored).status, secrets::Status::Ok);
  EXPECT_EQ(stored, "tw-key");
  EXPECT_EQ(SaveLiveKey(2, ""), "");
  EXPECT_EQ(LoadLiveKey(2), "");
}

}  // namespace
