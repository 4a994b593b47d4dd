/*
 * Exercises the live-stream form through plain function calls: splitting a key off an address,
 * saving and loading server and key, going live and ending. Servers are checked in the settings
 * file's text. Keys are read back through LoadLiveKey, which still answers within the run when no
 * secret service can be reached. Such keys outlive a test's folder, so the tests without a keyring
 * finish by saving an empty key.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/secrets/secrets.h"
#include "tests/secrets/private_keyring.h"
#include "ui/ui.h"
#include "tests/support/scoped_variables.h"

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
    // Copies, because SplitKeyFromServer rewrites both strings in place.
    std::string server = c.server, key = c.key;
    SplitKeyFromServer(server, key);
    EXPECT_EQ(server, c.serverAfter);
    EXPECT_EQ(key, c.keyAfter);
  }
  // Numbers outside the list still give a name: too low gives TikTok, too high gives Custom.
  EXPECT_EQ(LiveServiceName(-4), "TikTok");
  EXPECT_EQ(LiveServiceName(9), "Custom");
  EXPECT_EQ(LiveDefaultServer(1), "rtmps://a.rtmps.youtube.com/live2");
  EXPECT_EQ(LiveDefaultServer(2), "rtmps://live.twitch.tv/app");
}

TEST(LiveForm, WithoutASecretServiceTheKeyIsKeptForThisRunOnlyAndTheUserIsTold) {
  // A socket path that doesn't exist keeps the test off a real desktop's secret service.
  const qvtest::ScopedVariables noBus{{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillvane-test-bus"}};
  EXPECT_EQ(LoadLiveKey(2), "");
  const std::string notice = SaveLiveKey(2, "live_abc");
  EXPECT_NE(notice.find("kept only until Quillvane closes"), std::string::npos);
  // The notice is text for the user, so it must not repeat the key.
  EXPECT_EQ(notice.find("live_abc"), std::string::npos);
  EXPECT_EQ(LoadLiveKey(2), "live_abc");
  EXPECT_EQ(LoadLiveKey(1), "");
  // An empty key erases the stored one, and there is nothing to tell the user.
  EXPECT_EQ(SaveLiveKey(2, ""), "");
  EXPECT_EQ(LoadLiveKey(2), "");
}

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The settings file and the keys of a test go to a folder of its own, with no secret service.
class PrivateSettings {
 public:
  PrivateSettings() {
    std::filesystem::remove_all(home_);
    variables_.Set("XDG_DATA_HOME", home_.c_str());
    variables_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillvane-test-bus");
  }
  ~PrivateSettings() { std::filesystem::remove_all(home_); }
  std::filesystem::path File() const { return home_ / "Quillvane" / "settings.ini"; }

 private:
  // The process id keeps test processes running side by side apart. Two of these objects in one
  // process would share the folder, and the second would wipe the first's files.
  const std::filesystem::path home_ =
      std::filesystem::temp_directory_path() / ("qv-live-form-" + std::to_string(getpid()));
  qvtest::ScopedVariables variables_;
};

TEST(LiveForm, TheServerIsKeptInTheSettingsAndTheKeyNeverIs) {
  PrivateSettings folder;
  const std::filesystem::path settings = folder.File();

  // Nothing saved yet: the services' defaults.
  EXPECT_EQ(LoadLiveForm(0).server, "");
  EXPECT_EQ(LoadLiveForm(1).server, "rtmps://a.rtmps.youtube.com/live2");

  // The key sits in the address here; SaveLiveForm splits it off and writes both parts back into
  // the struct.
  LiveFormTexts youtube{" rtmps://a.rtmps.youtube.com/live2/yt-secret-1 ", ""};
  EXPECT_NE(SaveLiveForm(1, youtube).find("kept only until Quillvane closes"), std::string::npos);
  EXPECT_EQ(youtube.server, "rtmps://a.rtmps.youtube.com/live2");
  EXPECT_EQ(youtube.key, "yt-secret-1");
  LiveFormTexts custom{"rtmp://127.0.0.1:1935/live", "typed-key"};
  SaveLiveForm(3, custom);

  const std::string file = ReadText(settings);
  EXPECT_NE(file.find("[live]"), std::string::npos) << file;
  EXPECT_NE(file.find("server_YouTube=rtmps://a.rtmps.youtube.com/live2"), std::string::npos) << file;
  EXPECT_NE(file.find("server_Custom=rtmp://127.0.0.1:1935/live"), std::string::npos) << file;
  // Searching the raw text for part of "yt-secret-1" finds a leak under whatever name it was
  // written.
  EXPECT_EQ(file.find("secret"), std::string::npos) << "a key in the file: " << file;
  EXPECT_EQ(file.find("typed-key"), std::string::npos) << file;

  const LiveFormTexts loaded = LoadLiveForm(1);
  EXPECT_EQ(loaded.server, "rtmps://a.rtmps.youtube.com/live2");
  EXPECT_EQ(loaded.key, "yt-secret-1");
  EXPECT_EQ(LoadLiveForm(3).server, "rtmp://127.0.0.1:1935/live");
  // An address cleared in the form comes back as the service's default.
  LiveFormTexts cleared{"", ""};
  SaveLiveForm(2, cleared);
  EXPECT_EQ(LoadLiveForm(2).server, "rtmps://live.twitch.tv/app");

  SaveLiveKey(1, "");
  SaveLiveKey(3, "");
}

TEST(LiveForm, GoLiveSaysWhatHappenedAndEndingClearsTheState) {
  PrivateSettings folder;
  UiLiveService = 3;
  LiveFormTexts form{"rtmp://127.0.0.1:9/live", "k-1"};
  // The second argument tells whether there is a picture; without one the call stops before
  // connecting.
  GoLive(form, false);
  EXPECT_EQ(UiStatusText, "Turn your camera on first: there is no picture to stream.");
  EXPECT_FALSE(UiLiveConnecting);

  form = {"ftp://127.0.0.1/live", "k-1"};
  GoLive(form, true);
  EXPECT_EQ(UiStatusText, "Couldn't go live: That server address doesn't look right. It starts with rtmp:// or rtmps://.");
  EXPECT_FALSE(UiLiveConnecting);

  form = {"rtmp://127.0.0.1:9/live", "k-1"};
  GoLive(form, true);
  EXPECT_TRUE(UiLiveConnecting);
  // rfind from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(UiStatusText.rfind("Connecting to the stream server…", 0), 0u) << UiStatusText;
  EXPECT_EQ(UiStatusText.find("k-1"), std::string::npos);
  std::string error;
  // Ruling out only LiveNone keeps the check independent of how far the attempt has got.
  EXPECT_NE(EngineGetLiveState(error), LiveNone);
  EndLiveStream();
  EXPECT_EQ(UiStatusText, "Stream ended.");
  EXPECT_FALSE(UiLiveConnecting);
  EXPECT_EQ(UiLiveSince, 0u);
  EXPECT_EQ(EngineGetLiveState(error), LiveNone);
  SaveLiveKey(3, "");
}

TEST(LiveForm, KeysGoToTheKeyringPerService) {
  secretstest::PrivateKeyring keyring;
  if (!keyring.Problem().empty()) {
    const char* ci = std::getenv("CI");
    // A missing keyring skips the test on a developer's machine but fails it where CI is "true",
    // so it can't drop out there unnoticed.
    if (ci && std::string(ci) == "true") FAIL() << keyring.Problem();
    GTEST_SKIP() << keyring.Problem();
  }
  EXPECT_EQ(SaveLiveKey(1, "yt-key"), "");
  EXPECT_EQ(SaveLiveKey(2, "tw-key"), "");
  EXPECT_EQ(LoadLiveKey(1), "yt-key");
  EXPECT_EQ(LoadLiveKey(2), "tw-key");
  std::string stored;
  // Read straight from the keyring, since LoadLiveKey could also answer from a key kept for the
  // run.
  ASSERT_EQ(secrets::Load("Quillvane live key Twitch", stored).status, secrets::Status::Ok);
  EXPECT_EQ(stored, "tw-key");
  EXPECT_EQ(SaveLiveKey(2, ""), "");
  EXPECT_EQ(LoadLiveKey(2), "");
}

}  // namespace
