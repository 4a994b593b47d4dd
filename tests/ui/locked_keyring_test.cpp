// A keyring that cannot be used (every call fails as a locked keyring's does once its unlock
// was cancelled): the live key and the phone remote's keys are kept for this run only, the
// user is told, and the keyring is not asked again (so no prompt comes back) until the user
// acts on that feature again.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/base.h"
#include "platform/ini/ini.h"
#include "platform/secrets/secrets.h"
#include "platform/ui/ui.h"
#include "remote/remote.h"
#include "tests/engine/captured_log.h"
#include "tests/secrets/private_keyring.h"
#include "tests/support/private_home.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

class LockedKeyringTest : public PrivateHomeTest {
 protected:
  static void SetUpTestSuite() { keyring_ = new secretstest::LockedKeyring(); }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  bool Skip() {
    if (keyring_->Problem().empty()) return false;
    if (InCi()) ADD_FAILURE() << keyring_->Problem();
    return true;
  }
  // The window's part: the keyring worker's answers, run on this thread.
  template <typename Condition>
  bool PumpUntil(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ui::AppMessage message;
      while (window_->Take(message)) (void)RunKeyringAnswer(message);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  static secretstest::LockedKeyring* keyring_;
  ui::WindowHandle window_ = std::make_shared<ui::MessagePort>();
  qvtest::CapturedLog log_{"locked-keyring"};
};
secretstest::LockedKeyring* LockedKeyringTest::keyring_ = nullptr;

}  // namespace

TEST_F(LockedKeyringTest, TheLiveKeyIsKeptForTheRunAndTheKeyringIsAskedAgainOnlyWhenTheCardOpens) {
  if (Skip()) GTEST_SKIP() << keyring_->Problem();
  int calls = keyring_->Calls();
  EXPECT_EQ(LoadLiveKey(2), "");
  EXPECT_GT(keyring_->Calls(), calls);
  EXPECT_EQ(log_.Count("live: the stream key could not be read: "), 1);

  // From now on nothing asks the keyring: the key lives in this run.
  calls = keyring_->Calls();
  const std::string notice = SaveLiveKey(2, "live_abc");
  EXPECT_EQ(notice, "Your keyring couldn't be used, so your stream key is kept only until Quillvane closes.");
  EXPECT_EQ(LoadLiveKey(2), "live_abc");
  EXPECT_EQ(LoadLiveKey(1), "");
  EXPECT_EQ(keyring_->Calls(), calls) << "a refused keyring is not asked again";

  // Opening the Live card is the user acting again: the keyring is asked once more, and
  // refusing again still leaves the key of this run.
  AskKeyringAgainForLive();
  EXPECT_EQ(LoadLiveKey(2), "live_abc");
  EXPECT_GT(keyring_->Calls(), calls);
  EXPECT_EQ(log_.Count("live: the stream key could not be read: "), 2);
  EXPECT_EQ(SaveLiveKey(2, ""), "");
  EXPECT_EQ(LoadLiveKey(2), "");
}

TEST_F(LockedKeyringTest, TheRemoteRunsOnKeysOfThisRunAndKeepsTheRoomOnFile) {
  if (Skip()) GTEST_SKIP() << keyring_->Problem();
  const std::string room = "00112233445566778899aabbccddeeff";
  const std::filesystem::path file = SettingsFilePath();
  ASSERT_TRUE(Succeeded(ini::WriteString(file, "remote", "room", room)));
  ASSERT_TRUE(Succeeded(ini::WriteString(file, "remote", "used", "1")));
  // Nothing listens there; nothing leaves the machine.
  ASSERT_TRUE(Succeeded(ini::WriteString(file, "remote", "relay", "127.0.0.1:9")));
  RelayTiming timing;
  timing.pauseScale = 0.01;
  RelayLink link(timing);
  UseRemoteRelay(&link);
  PhoneRemote = PhoneRemoteRecord{};

  StartRemote({}, window_);
  EXPECT_EQ(PhoneRemote.keys, RemoteKeys::Reading);
  EXPECT_EQ(PhoneStatusText(RelayLink::Idle), "Waiting for the keyring\u2026");
  EXPECT_FALSE(link.Running()) << "the link waits for the keys";
  ASSERT_TRUE(PumpUntil([] { return PhoneRemote.keys != RemoteKeys::Reading; }));
  EXPECT_EQ(PhoneRemote.keys, RemoteKeys::RunOnly);
  EXPECT_EQ(log_.Count("pairings last for this run only"), 1) << log_.Text();
  EXPECT_EQ(log_.Count("remote: start: 0 paired, used 1"), 1) << log_.Text();
  EXPECT_NE(PhoneKeysNotice(), "");
  EXPECT_TRUE(IsHexKey(PhoneRemote.room));
  EXPECT_NE(PhoneRemote.room, room) << "the secret of the room on file is not known";
  EXPECT_TRUE(IsHexKey(PhoneRemote.secret));
  EXPECT_TRUE(link.Running()) << "the remote works for this run";

  // Pairing works on the run's room; saving asks the keyring no more and leaves the file's room.
  const int calls = keyring_->Calls();
  OpenPhonePairing();
  EXPECT_NE(PhoneRemote.pairingLink.find("#r=" + PhoneRemote.room + "&k="), std::string::npos);
  SaveRemoteSettings();
  ASSERT_TRUE(PumpUntil([] { return true; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(keyring_->Calls(), calls);
  EXPECT_EQ(ini::ReadString(file, "remote", "room", ""), room);
  EXPECT_EQ(ini::ReadString(file, "remote", "used", ""), "1");
  link.Shutdown();
  UseRemoteRelay(nullptr);
}

TEST_F(LockedKeyringTest, SavesQueuedBehindOneTheKeyringRefusedAskItNothing) {
  if (Skip()) GTEST_SKIP() << keyring_->Problem();
  // What one save asks of a keyring that refuses it.
  int calls = keyring_->Calls();
  ASSERT_EQ(secrets::Store("probe", "probe", "x").status, secrets::Status::Failed);
  const int oneStore = keyring_->Calls() - calls;
  ASSERT_GT(oneStore, 0);

  // Keys read from a keyring that then refuses to take new ones (its default keyring's
  // creation dismissed), with two saves queued at once.
  PhoneRemote = PhoneRemoteRecord{};
  PhoneRemote.window = window_;
  PhoneRemote.keys = RemoteKeys::Read;
  PhoneRemote.room = "00112233445566778899aabbccddeeff";
  PhoneRemote.secret = "ffeeddccbbaa99887766554433221100";
  calls = keyring_->Calls();
  SaveRemoteSettings();
  SaveRemoteSettings();
  ASSERT_TRUE(PumpUntil([] { return PhoneRemote.keys == RemoteKeys::RunOnly; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(PumpUntil([] { return true; }));
  EXPECT_EQ(keyring_->Calls() - calls, oneStore) << "the second save asked the keyring again";
  EXPECT_EQ(log_.Count("pairings last for this run only"), 1) << log_.Text();
}
