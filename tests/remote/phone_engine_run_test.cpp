// A phone drives a headless run: the engine plays a clip in this process, the remote runs on
// the test's thread as on the window's, and a phone emulator speaks through the loopback
// relay. What the phone asks for must reach the engine where the engine reads it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "base/base.h"
#include "base/debug_switches.h"
#include "engine/engine.h"
#include "platform/audio/audio.h"
#include "platform/net/net.h"
#include "remote/remote.h"
#include "tests/engine/captured_log.h"
#include "tests/media/movie_fixtures.h"
#include "tests/remote/test_relay.h"
#include "tests/support/engine_on_clip.h"
#include "tests/support/fake_audio.h"
#include "tests/support/wait_scale.h"
#include "ui/choices.h"
#include "ui/ui.h"

namespace remotetest {
namespace {

constexpr double Patience = 20 * qvtest::WaitScale;
constexpr const char* TestKey = "00112233445566778899aabbccddeeff";

class PhoneEngineRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!movietest::HaveFfmpegTools()) return;
    // No secret service here: the remote keeps its keys for the run only.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillvane-test-bus", 1);
    engine_ = new qvtest::EngineOnClip("phone-run-home");
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }

  void SetUp() override {
    if (!movietest::HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
    if (!relay_.Problem().empty()) {
      if (InCi()) FAIL() << relay_.Problem();
      GTEST_SKIP() << relay_.Problem();
    }
    ASSERT_TRUE(engine_->WaitUntilRunning()) << "the engine did not start on the file";
    audio::UseSystem(&sound_);
    net::UseTestCaFileForTests(relay_.CaFile().string());
    net::HonourTestCaFile(true);
    SetDebugSwitchForTests(DebugSwitch::TestRun, "1");
    UiChoices = UiChoicesRecord{};
    UiChoices.faceKind = MyFace;
    ApplyChoices();
    PhoneRemote = PhoneRemoteRecord{};
    link_ = std::make_unique<RelayLink>();
    UseRemoteRelay(link_.get());
    WriteSetting(SettingsFilePath(), "remote", "relay", "127.0.0.1:" + std::to_string(relay_.Port()));
  }
  void TearDown() override {
    if (link_) link_->Shutdown();
    UseRemoteRelay(nullptr);
    audio::UseSystem(nullptr);
    net::UseTestCaFileForTests("");
    net::HonourTestCaFile(false);
    SetDebugSwitchForTests(DebugSwitch::TestRun, std::nullopt);
  }

  // The window's part: each posted event to the remote.
  void Pump() {
    ui::AppMessage message;
    while (window_->Take(message)) {
      if (RunKeyringAnswer(message)) continue;
      if (message.wParam == 1) HandleRelayStateChange();
      else if (auto* text = dynamic_cast<RelayText*>(message.block.get())) HandleRelayMessage(text->text);
    }
  }
  template <typename Condition>
  bool PumpUntil(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Patience);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // The phone's command, handled once the log says so.
  void Command(const std::string& data) {
    const int before = log_.Count("remote: phone: ");
    relay_.FromPhone("p1", data);
    ASSERT_TRUE(PumpUntil([&] { return log_.Count("remote: phone: ") > before; })) << data;
  }

  static qvtest::EngineOnClip* engine_;
  audiotest::FakeAudioSystem sound_;
  TestRelay relay_;
  std::unique_ptr<RelayLink> link_;
  ui::WindowHandle window_ = std::make_shared<ui::MessagePort>();
  qvtest::CapturedLog log_{"phone-engine-run"};
};

qvtest::EngineOnClip* PhoneEngineRun::engine_ = nullptr;

TEST_F(PhoneEngineRun, APhonesCommandsReachTheRunningEngine) {
  StartRemote({TestKey}, window_);
  ASSERT_TRUE(PumpUntil([&] { return link_->State() == RelayLink::Connected; }));
  ASSERT_TRUE(relay_.WaitForOpen(true, Patience));  // the relay takes the connection as open a moment later
  EXPECT_NE(log_.Text().find("remote: test key set; room " + PhoneRemote.room), std::string::npos);

  relay_.FromPhone("p1", std::string(R"({"t":"hello","key":")") + TestKey + R"(","name":"Emulator"})");
  ASSERT_TRUE(PumpUntil([&] { return PhoneRemote.connections.count("p1") == 1; }));
  std::string text;
  ASSERT_TRUE(relay_.WaitForText(text, Patience));
  EXPECT_EQ(text.rfind(R"({"t":"msg","to":"p1","data":{"t":"state",)", 0), 0u) << text.substr(0, 80);

  Command(R"({"t":"filter","id":"orange"})");
  EXPECT_EQ(EngineReadChoices().faceKind, Orange);
  Command(R"({"t":"toggle","name":"bodyless","on":true})");
  EXPECT_TRUE(EngineReadChoices().bodyless);
  Command(R"({"t":"set","id":"size","value":1.3})");
  {
    EXPECT_FLOAT_EQ(EngineReadChoices().faceFit.scale, 1.3f);
  }
  // A number too large for any double is no message at all; the next command still works.
  relay_.FromPhone("p1", R"({"t":"set","id":"size","value":1e999})");
  Command(R"({"t":"noop"})");
  {
    EXPECT_FLOAT_EQ(EngineReadChoices().faceFit.scale, 1.3f);
  }
  Command(R"({"t":"clear"})");
  EXPECT_EQ(EngineReadChoices().faceKind, MyFace);
  EXPECT_FALSE(EngineReadChoices().bodyless);

  // The engine kept running through all of it.
  EXPECT_EQ(EngineSourceState(), SourceRunning);
  EXPECT_FALSE(engine_->Ended());
}

}  // namespace
}  // namespace remotetest
