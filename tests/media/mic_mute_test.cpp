// Muting every microphone while unattended and restoring each one's own state: against a
// private pulseaudio with two null microphones, and the fake sound server for the failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/base.h"
#include "media/unattended.h"
#include "platform/audio/audio.h"
#include "tests/support/fake_audio.h"
#include "tests/support/private_pulse.h"
#include "tests/support/scoped_variables.h"

namespace fs = std::filesystem;
using namespace unattended;

namespace {

// Each test works in its own state folder, named by process id and test name, so runs side by side
// do not meet. The microphone states held in memory are dropped before and after each test,
// because they outlive a test within one process.
class MicMute : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qv-mics-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    variables_.Set("XDG_STATE_HOME", folder_.c_str());
    ForgetMicStatesInMemory();
  }
  void TearDown() override {
    // A fake sound system is a local of the test body and is already destroyed here, so the
    // pointer to it is dropped before anything can use it again.
    audio::UseSystem(nullptr);
    ForgetMicStatesInMemory();
    variables_.Restore();
    fs::remove_all(folder_);
  }
  fs::path folder_;
  qvtest::ScopedVariables variables_;
};

// A missing file reads as an empty string. The bytes come unchanged, so the byte order mark and
// the line ends can be compared.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Asks whichever sound system is current, the real one or a fake. A failed query fails the test
// but does not stop it, and the value returned then means nothing.
bool Muted(const std::string& id) {
  bool muted = false;
  EXPECT_EQ(audio::CurrentSystem().GetMute(id, muted), S_OK) << id;
  return muted;
}

TEST(MicStatesFile, KeepsLinesOfAFlagASpaceAndAnId) {
  // Of the seven lines three stay: an id may hold spaces, and the last line needs no line end.
  // Dropped are "x1 no" and "1x b" (the flag is not a single digit followed by a space), "1 " (no
  // id) and "0" (no space). The literal is split after the mark because a hex escape would swallow
  // the "1" that follows.
  const std::vector<MicMuteState> states =
      ParseMicStates("\xEF\xBB\xBF" "1 alsa_input.usb\r\n0 mic two\r\nx1 no\r\n1 \r\n0\r\n1x b\r\n0 last");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].endpointId, "alsa_input.usb");
  EXPECT_TRUE(states[0].wasMuted);
  EXPECT_EQ(states[1].endpointId, "mic two");
  EXPECT_FALSE(states[1].wasMuted);
  EXPECT_EQ(states[2].endpointId, "last");
  EXPECT_EQ(JoinNames({}), "");
  EXPECT_EQ(JoinNames({"A", "B", "C"}), "A, B, C");
  EXPECT_EQ(MicFriendlyName(""), "Microphone");
}

TEST_F(MicMute, EveryMicrophoneIsMutedAndGetsItsOwnStateBackAfterARestart) {
  audiotest::PrivatePulse server;
  if (!server.Running()) GTEST_SKIP() << server.SkipReason();
  ASSERT_TRUE(server.Pactl("load-module module-null-source source_name=micA description=Desk"));
  ASSERT_TRUE(server.Pactl("load-module module-null-source source_name=micB description=Headset"));
  // One microphone starts muted and the other does not, so a restore that treats both alike fails
  // the test.
  ASSERT_TRUE(server.Pactl("set-source-mute micB 1"));
  ASSERT_FALSE(Muted("micA"));

  const MuteReport report = MuteMicrophones();
  // Headset was muted beforehand and is still listed: the report names what is muted now, not what
  // changed.
  EXPECT_EQ(report.muted, (std::vector<std::string>{"Desk", "Headset"}));
  EXPECT_TRUE(report.inUse.empty());
  EXPECT_TRUE(report.notMuted.empty());
  EXPECT_EQ(report.saveError, "");
  EXPECT_TRUE(Muted("micA"));
  EXPECT_TRUE(Muted("micB"));
  EXPECT_EQ(ReadFile(MicStatesPath()), "\xEF\xBB\xBF" "0 micA\r\n1 micB\r\n");

  // Switched on again: the first saved states stay.
  MuteMicrophones();
  // By the second call both are muted, so saving afresh would write "1 micA" and the restore would
  // leave micA muted for good.
  EXPECT_EQ(ReadFile(MicStatesPath()), "\xEF\xBB\xBF" "0 micA\r\n1 micB\r\n");

  // A new run knows only the file.
  ForgetMicStatesInMemory();
  EXPECT_TRUE(RestoreMicrophones());
  EXPECT_FALSE(Muted("micA"));
  EXPECT_TRUE(Muted("micB"));
  EXPECT_FALSE(fs::exists(MicStatesPath()));
}

TEST_F(MicMute, AnUnpluggedMicrophoneKeepsItsStateForALaterRestore) {
  audiotest::PrivatePulse server;
  if (!server.Running()) GTEST_SKIP() << server.SkipReason();
  ASSERT_TRUE(server.Pactl("load-module module-null-source source_name=micA"));
  ASSERT_TRUE(server.Pactl("load-module module-null-source source_name=micB"));
  MuteMicrophones();
  ASSERT_TRUE(server.Pactl("unload-module module-null-source"));  // both go
  ASSERT_TRUE(server.Pactl("load-module module-null-source source_name=micA"));
  // The restore succeeds although micB is absent; micA's line leaves the file and micB's stays.
  EXPECT_TRUE(RestoreMicrophones());
  EXPECT_FALSE(Muted("micA"));
  EXPECT_EQ(ReadFile(MicStatesPath()), "\xEF\xBB\xBF" "0 micB\r\n");
}

TEST_F(MicMute, MicrophonesThatCannotBeMutedAreReportedByWhetherTheyRecord) {
  audiotest::FakeAudioSystem fake;
  audiotest::FakeDevice recording{{"busy", "Busy mic"}};
  recording.muteFails = true;
  recording.capturing = true;
  // The empty name makes the report fall back to "Microphone".
  audiotest::FakeDevice stubborn{{"stuck", ""}};
  stubborn.muteFails = true;
  audiotest::FakeDevice fine{{"fine", "Fine mic"}};
  fake.AddDevice(audio::Direction::Capture, recording);
  fake.AddDevice(audio::Direction::Capture, stubborn);
  fake.AddDevice(audio::Direction::Capture, fine);
  audio::UseSystem(&fake);
  const MuteReport report = MuteMicrophones();
  EXPECT_EQ(report.muted, (std::vector<std::string>{"Fine mic"}));
  EXPECT_EQ(report.inUse, (std::vector<std::string>{"Busy mic"}));
  EXPECT_EQ(report.notMuted, (std::vector<std::string>{"Microphone"}));
  // Only a microphone that was really muted is saved, since the others have nothing to get back.
  EXPECT_EQ(ReadFile(MicStatesPath()), "\xEF\xBB\xBF" "0 fine\r\n");
}

TEST_F(MicMute, StatesThatCannotBeSavedAreReportedAndStillRestored) {
  audiotest::FakeAudioSystem fake;
  fake.AddDevice(audio::Direction::Capture, {{"one", "One"}});
  audio::UseSystem(&fake);
  // A folder where the file's temporary copy would go makes every write fail.
  fs::create_directories(MicStatesPath().string() + ".part");
  const MuteReport report = MuteMicrophones();
  EXPECT_EQ(report.muted, (std::vector<std::string>{"One"}));
  EXPECT_NE(report.saveError, "");
  // A failed save does not prevent the muting; the earlier state is still in memory, and the
  // restore below works from there.
  EXPECT_TRUE(Muted("one"));
  EXPECT_TRUE(RestoreMicrophones());  // nothing left, so nothing to save
  EXPECT_FALSE(Muted("one"));
}

}  // namespace
