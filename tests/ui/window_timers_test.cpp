// The main window's clock and mailbox on the offscreen toolkit, whose clock the test moves:
// each timer's work at its interval, every private message handled once with its block freed,
// the tray menu and the unattended display; then the unattended switch against a private
// pulseaudio with two microphones, a failure half-way included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "base/base.h"
#include "engine/engine.h"
#include "tests/engine/engine_stand_in.h"
#include "media/unattended.h"
#include "platform/audio/audio.h"
#include "platform/ui/ui.h"
#include "tests/support/private_pulse.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/ui.h"
#include "ui/unattended_switch.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"
#include "tests/support/scoped_variables.h"

namespace fs = std::filesystem;

namespace {

struct Counts {
  int everySecond = 0, presenterTick = 0, webStatus = 0, updateChecks = 0, userUpdateChecks = 0;
  int panelMessages = 0, relayEvents = 0, installs = 0;
};
Counts Seen;

// A block whose end is counted, to see that each posted block is freed exactly once.
struct CountedBlock : ui::PostedBlock {
  explicit CountedBlock(int& freed) : freed(freed) {}
  ~CountedBlock() override { ++freed; }
  int& freed;
};

class WindowClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qv-clock-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    variables_.Set("XDG_STATE_HOME", (folder_ / "state").c_str());
    variables_.Set("XDG_DATA_HOME", (folder_ / "data").c_str());
    fs::create_directories(folder_ / "state" / "Quillvane");
    unattended::ForgetMicStatesInMemory();
    Seen = {};
    PanelServices services;
    services.everySecond = [] { ++Seen.everySecond; };
    services.presenterTick = [] { ++Seen.presenterTick; };
    services.updateWebBackgroundStatus = [] { ++Seen.webStatus; };
    services.updateWindowBackgroundStatus = [] {};
    services.startUpdateCheck = [](bool user) { user ? ++Seen.userUpdateChecks : ++Seen.updateChecks; };
    services.runInstaller = [] { ++Seen.installs; };
    services.handleMessage = [](ui::AppMessage& message) {
      if (message.id != MsgPacksResult && message.id != MsgUpdateResult) return false;
      ++Seen.panelMessages;
      return true;
    };
    SetPanelServices(std::move(services));
    PhoneRemoteHooks hooks;
    hooks.relayEvent = [](ui::AppMessage&) { ++Seen.relayEvents; };
    SetPhoneRemoteHooks(std::move(hooks));
    qvtest::PublishSourceState(SourceRunning);
    toolkit_ = ui::Toolkit::CreateOffscreen(1);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    window_ = toolkit_->Windows().at(0);
    UiState.welcomeShowing = false;
    toolkit_->RunPending();
  }
  void TearDown() override {
    if (toolkit_) CloseMainWindow();
    SetPanelServices({});
    SetPhoneRemoteHooks({});
    UiState = {};
    Bands = {};
    UiStatusText.clear();
    PrompterShowing = false;
    EngineSetUnattended(false);
    qvtest::PublishSourceState(SourceUnknown);
    qvtest::PublishLoopRecordingState(LoopIdle);
    audio::UseSystem(nullptr);
    sound_.reset();
    unattended::ForgetMicStatesInMemory();
    variables_.Restore();
    fs::remove_all(folder_);
  }
  // Moves the clock on in steps of 1 ms, running what falls due at each.
  void Advance(double milliseconds) {
    for (double t = 0; t < milliseconds; ++t) {
      toolkit_->AdvanceClock(1);
      toolkit_->RunPending();
    }
  }
  // A saved loop as the loop recorder leaves it.
  void SaveLoop() {
    const fs::path state = folder_ / "state" / "Quillvane";
    std::ofstream(state / "loop.txt") << "size 1280 720\nstart 0.5\ncut 9.5 0.1\n";
    std::ofstream(state / "loop.mp4") << "x";
  }
  ui::OffscreenWindow* Mini() {
    for (ui::OffscreenWindow* window : toolkit_->Windows())
      if (window->Options().className == "QuillvaneMini") return window;
    return nullptr;
  }
  fs::path folder_;
  qvtest::ScopedVariables variables_;
  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  ui::OffscreenWindow* window_ = nullptr;
  // A sound system a test puts in place: it lives until the window has closed, because the
  // window's microphone meter opens its streams on its own thread until then.
  std::unique_ptr<audio::System> sound_;
};

}  // namespace

TEST_F(WindowClockTest, TimersRunTheirWorkAtTheirIntervals) {
  EXPECT_TRUE(window_->TimerRunning(TimerHousekeeping));
  EXPECT_TRUE(window_->TimerRunning(TimerAnimation));
  EXPECT_FALSE(window_->TimerRunning(TimerPrompterScroll));
  Advance(999);
  EXPECT_EQ(Seen.everySecond, 0);
  EXPECT_EQ(Seen.presenterTick, 15) << "66 ms apart";
  Advance(1);
  EXPECT_EQ(Seen.everySecond, 1);
  EXPECT_EQ(Seen.webStatus, 1);
  Advance(2000);
  EXPECT_EQ(Seen.everySecond, 3);
  EXPECT_EQ(Seen.presenterTick, 45);

  // The teleprompter's scroll stops by itself once the teleprompter is gone; the script's
  // save and the installer run once.
  PrompterShowing = true;
  window_->SetTimer(TimerPrompterScroll, 15);
  window_->SetTimer(TimerScriptSave, 600);
  window_->SetTimer(TimerRunInstaller, 2500);
  Advance(45);
  EXPECT_TRUE(window_->TimerRunning(TimerPrompterScroll));
  PrompterShowing = false;
  Advance(15);
  EXPECT_FALSE(window_->TimerRunning(TimerPrompterScroll));
  Advance(600);
  EXPECT_FALSE(window_->TimerRunning(TimerScriptSave));
  EXPECT_TRUE(window_->TimerRunning(TimerRunInstaller));
  Advance(1900);
  EXPECT_FALSE(window_->TimerRunning(TimerRunInstaller));
  EXPECT_EQ(Seen.installs, 1);
}

TEST_F(WindowClockTest, AFinishedRecordingIsSaidOnceAndShownSelectedInItsFolder) {
  const auto finish = [](RecordingOutcome result, const std::string& path) {
    qvtest::PublishRecordingResult(result, path);
  };
  const fs::path file = folder_ / "Videos" / "Quillvane" / "Quillvane 2026-12-17 at 10.00.00.mp4";
  finish(RecordingSaved, file.string());
  Advance(1000);
  EXPECT_EQ(UiStatusText, "Saved Quillvane 2026-12-17 at 10.00.00.mp4 in Videos/Quillvane.");
  EXPECT_EQ(toolkit_->ShownFiles(), std::vector<fs::path>{file});
  EXPECT_TRUE(toolkit_->OpenedLinks().empty()) << "the file is shown, not its folder opened";
  Advance(1000);
  EXPECT_EQ(toolkit_->ShownFiles().size(), 1u) << "taken once";

  finish(RecordingNothing, "");
  Advance(1000);
  EXPECT_EQ(UiStatusText, "Nothing was recorded (no picture came through).");
  EXPECT_EQ(toolkit_->ShownFiles().size(), 1u);
}

TEST_F(WindowClockTest, TheStartTestOptionsShowTheirStateAndTheAssignClickComesAfterFourSeconds) {
  std::vector<fs::path> props;
  PanelServices services;
  services.everySecond = [] {};
  services.updateWebBackgroundStatus = [] {};
  services.updateWindowBackgroundStatus = [] {};
  services.startOwnProp = [&](const fs::path& file) { props.push_back(file); };
  bool voiceSliders = false;
  services.drawAudioPanel = [&](const gfx::Rect&, bool, bool, bool sliders) { voiceSliders = sliders; };
  SetPanelServices(std::move(services));
  WindowStartTests tests;
  tests.videoFile = (folder_ / "clip.mp4").string();
  tests.livePanel = tests.voicePanel = tests.assignOn = tests.sourceOff = true;
  tests.ownProp = (folder_ / "cup.png").string();
  tests.assignClick = true;
  tests.assignClickX = 0.25f;
  tests.assignClickY = 0.75f;
  SetWindowStartTests(tests);
  qvtest::TakeAssignClick();
  ApplyWindowStartTests();
  window_->PaintNow();
  EXPECT_TRUE(voiceSliders) << "--voice-panel shows the custom voice's sliders with no voice chosen";
  SetWindowStartTests({});
  window_->PaintNow();
  EXPECT_FALSE(voiceSliders);

  EXPECT_EQ(RecentSourceFiles(), std::vector<std::string>{tests.videoFile}) << "--file is among the sources";
  EXPECT_EQ(PlayingSourceFile(), tests.videoFile);
  EXPECT_TRUE(UiState.livePanelOpen);
  EXPECT_TRUE(UiState.assignMode);
  EXPECT_TRUE(UiState.sourceTurnedOff);
  EXPECT_FALSE(UiState.previewHasPicture);
  EXPECT_TRUE(EngineReadChoices().sourceOff);
  EXPECT_EQ(props, std::vector<fs::path>{tests.ownProp});

  Advance(3999);
  EXPECT_FALSE(EngineReadChoices().assignClick.has_value());
  Advance(1);
  const std::optional<AssignClick> click = qvtest::TakeAssignClick();
  ASSERT_TRUE(click.has_value()) << "the click, once";
  EXPECT_FLOAT_EQ(click->x, 0.25f);
  EXPECT_FLOAT_EQ(click->y, 0.75f);
  EXPECT_TRUE(click->onOffMode) << "in Assign mode";
  EXPECT_FALSE(window_->TimerRunning(TimerAssignClickTest));
  EngineSetSourceOff(false);
  EngineSetAssignMode(false);
}

TEST_F(WindowClockTest, OnceASecondTheCountdownsTagAnswersAndLoopDeadlineMove) {
  // The loop's countdown starts the recording at zero; a recording that never ends is
  // cancelled 5 s after its expected end (10 s + 1.5 s).
  UiChoices.loopSeconds = 10;
  UiState.loopCountdown = 2;
  Advance(1000);
  EXPECT_EQ(UiState.loopCountdown, 1);
  EXPECT_EQ(UiStatusText, "");
  const double started = NowMilliseconds();
  Advance(1000);
  EXPECT_EQ(UiState.loopCountdown, 0);
  EXPECT_EQ(UiStatusText, "Recording your loop: look at the screen, small natural movements, don't talk.");
  EXPECT_NEAR(Bands.loopRecordingEnds - started, 11500, 1000);
  qvtest::PublishLoopRecordingState(LoopRecording);
  Bands.loopRecordingEnds = NowMilliseconds() - 4000;
  Advance(1000);
  EXPECT_NE(UiStatusText, "No loop was recorded: no picture came from the camera.") << "not yet 5 s past";
  Bands.loopRecordingEnds = NowMilliseconds() - 5100;
  Advance(1000);
  EXPECT_EQ(UiStatusText, "No loop was recorded: no picture came from the camera.");
  qvtest::PublishLoopRecordingState(LoopIdle);  // as the engine's cancel leaves it

  // The tag answers, worded for Assign mode or for tagging; other values change nothing.
  struct Case {
    int32_t result;
    bool assign;
    const char* text;
  };
  const Case cases[] = {
      {4, true, "8 people can wear it at once. Take it off someone first."},
      {4, false, "Up to 7 people can be tagged. Click one of them to untag them first."},
      {1, false, "Tagged: they wear your filter too. Click their face again to undo."},
      {5, true, "No face there. Click inside a box."},
      {7, true, "No face there. Click inside a box."},
  };
  for (const Case& c : cases) {
    qvtest::PublishTagResult(c.result);
    UiState.assignClickWording = c.assign;
    Advance(1000);
    EXPECT_EQ(UiStatusText, c.text) << c.result << (c.assign ? " in Assign mode" : "");
  }
}

TEST_F(WindowClockTest, EveryPrivateMessageIsHandledOnceAndItsBlockFreed) {
  const uint32_t ids[] = {MsgUpdateResult, MsgPacksResult, MsgRelayEvent, MsgScriptImported, MsgSpeechEvent,
                          MsgTrayIcon,     MsgPropImport,  MsgCheckModelLimits, MsgModelDownloaded, 0x8000 + 77};
  int freed = 0;
  for (uint32_t id : ids) {
    std::unique_ptr<ui::PostedBlock> block = std::make_unique<CountedBlock>(freed);
    ASSERT_TRUE(ui::PostAppMessage(window_->Handle(), id, 0, 0, block));
    EXPECT_EQ(block, nullptr) << "the window owns a block once posted";
  }
  toolkit_->RunPending();
  EXPECT_EQ(freed, static_cast<int>(std::size(ids)));
  EXPECT_EQ(Seen.panelMessages, 2);
  EXPECT_EQ(Seen.relayEvents, 1);

  // A worker's repaint request repaints; it does not bring a hidden window back.
  window_->Hide();
  ASSERT_TRUE(ui::PostAppMessage(window_->Handle(), MsgRepaint));
  toolkit_->RunPending();
  EXPECT_FALSE(window_->Visible());

  // A post to a window that has gone fails and leaves the block with the sender.
  const ui::WindowHandle handle = window_->Handle();
  window_->Destroy();
  std::unique_ptr<ui::PostedBlock> late = std::make_unique<CountedBlock>(freed);
  EXPECT_FALSE(ui::PostAppMessage(handle, MsgPacksResult, 2, 0, late));
  EXPECT_NE(late, nullptr);
}

TEST_F(WindowClockTest, TrayMenuFollowsTheStateAndItsChoicesAct) {
  ui::OffscreenTrayIcon* tray = toolkit_->Tray();
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->Tooltip(), "Quillvane");
  const auto entry = [&](const std::string& label) {
    for (const ui::MenuEntry& e : tray->Menu())
      if (e.label == label) return e;
    ADD_FAILURE() << "no entry " << label;
    return ui::MenuEntry{};
  };
  // No loop saved: "Go unattended" cannot be chosen.
  EXPECT_TRUE(entry("Go unattended").greyed);
  EXPECT_EQ(entry("Go unattended").id, 0);
  EXPECT_EQ(entry("LIVE: the call sees your camera").id, 0);
  SaveLoop();
  ui::PostAppMessage(window_->Handle(), MsgTrayIcon, 0, 0);  // a click asks for a current menu
  toolkit_->RunPending();
  EXPECT_EQ(entry("Go unattended").id, 2);

  // "Mini panel" opens the mini window without a mark for unattended mode.
  tray->Choose(7);
  ASSERT_NE(Mini(), nullptr);
  EXPECT_TRUE(Mini()->Visible());
  EXPECT_TRUE(entry("Mini panel").checked);
  EXPECT_FALSE(MiniShownForUnattended);
  // "Check for Updates…" checks and brings the main window to the front.
  window_->Hide();
  tray->Choose(9);
  EXPECT_EQ(Seen.userUpdateChecks, 1);
  EXPECT_TRUE(window_->Visible());
  // "Filters on" runs the same action as the switch.
  const bool filters = UiChoices.filtersOn;
  tray->Choose(3);
  EXPECT_EQ(UiChoices.filtersOn, !filters);
  EXPECT_EQ(entry("Filters on").checked, !filters);
  tray->Choose(10);
  toolkit_->RunPending();
  EXPECT_TRUE(window_->Destroyed());
  EXPECT_EQ(toolkit_->Tray(), nullptr) << "the tray goes with the window";
}

TEST_F(WindowClockTest, UnattendedShowsInTheTrayTitleIconAndMiniWindow) {
  const auto show = [&](bool on) {
    UiState.unattendedSince = on ? 1000 : 0;
    ShowUnattendedState();
  };
  // Shown for the mode, hidden again after it.
  show(true);
  EXPECT_EQ(window_->Title(), "Quillvane: UNATTENDED");
  EXPECT_TRUE(window_->HasOwnIcon());
  EXPECT_EQ(toolkit_->Tray()->Tooltip(), "Quillvane: UNATTENDED. The call sees your loop.");
  EXPECT_LE(Utf16Length(toolkit_->Tray()->Tooltip()), 127u);
  EXPECT_TRUE(toolkit_->Tray()->HasOwnPicture());
  ASSERT_NE(Mini(), nullptr);
  EXPECT_TRUE(Mini()->Visible());
  EXPECT_TRUE(Mini()->Options().floatingPanel) << "kept on top, never taking the focus";
  EXPECT_TRUE(MiniShownForUnattended);
  show(false);
  EXPECT_EQ(window_->Title(), "Quillvane");
  EXPECT_FALSE(window_->HasOwnIcon());
  EXPECT_FALSE(toolkit_->Tray()->HasOwnPicture());
  EXPECT_FALSE(Mini()->Visible());
  EXPECT_FALSE(MiniShown);

  // One the user opened stays open.
  ShowMiniWindow(true);
  show(true);
  EXPECT_FALSE(MiniShownForUnattended);
  show(false);
  EXPECT_TRUE(Mini()->Visible());

  // The engine left the mode by itself: the next tick switches the window back.
  UiState.unattendedSince = 1000;
  EngineSetUnattended(false);
  Advance(1000);
  EXPECT_EQ(UiState.unattendedSince, 0u);
  EXPECT_EQ(UiStatusText, "LIVE: the call sees your camera and your microphones are back as they were.");
}

TEST_F(WindowClockTest, UnattendedRefusesWithoutALoopOrACamera) {
  SetUnattended(true);
  EXPECT_EQ(UiStatusText, "Record your loop first (Unattended → Record your loop).");
  EXPECT_EQ(UiState.unattendedSince, 0u);
  SaveLoop();
  RefreshLoopInfo();
  EXPECT_TRUE(Bands.loopSaved);
  EXPECT_DOUBLE_EQ(Bands.loopSecondsRecorded, 9);
  qvtest::PublishSourceState(SourceNoCamera);
  SetUnattended(true);
  EXPECT_EQ(UiStatusText, "Turn your camera on first: the loop plays in its place.");
  UiStatusText.clear();
  qvtest::PublishSourceState(SourceRunning);
  UiState.loopCountdown = 3;
  SetUnattended(true);
  EXPECT_EQ(UiStatusText, "") << "nothing during the countdown";
  EXPECT_EQ(UiState.unattendedSince, 0u);
  EXPECT_FALSE(EngineUnattendedActive());
}

// ---------------------------------------------------------------------------------------
// Against a private sound server with two microphones.

namespace {

// The sound server, with a failure that throws at the second microphone's mute.
class FailingHalfWay final : public audio::System {
 public:
  std::vector<audio::Device> ListDevices(audio::Direction d) override { return real().ListDevices(d); }
  HRESULT DefaultDevice(audio::Direction d, std::string& id) override { return real().DefaultDevice(d, id); }
  HRESULT OpenCapture(const std::string& id, int32_t ms, std::unique_ptr<audio::CaptureStream>& out,
                      std::string& error) override {
    return real().OpenCapture(id, ms, out, error);
  }
  HRESULT OpenRender(const std::string& id, int32_t ms, std::unique_ptr<audio::RenderStream>& out,
                     std::string& error) override {
    return real().OpenRender(id, ms, out, error);
  }
  uint32_t DeviceChangeCount() override { return real().DeviceChangeCount(); }
  HRESULT GetMute(const std::string& id, bool& muted) override { return real().GetMute(id, muted); }
  HRESULT SetMute(const std::string& id, bool muted) override {
    if (muted && ++mutes_ == 2) throw std::runtime_error("the sound server went away");
    return real().SetMute(id, muted);
  }
  HRESULT IsCapturing(const std::string& id, bool& capturing) override { return real().IsCapturing(id, capturing); }

 private:
  static audio::System& real() { return audio::SoundServer(); }
  int mutes_ = 0;
};

bool Muted(const std::string& id) {
  bool muted = false;
  EXPECT_EQ(audio::SoundServer().GetMute(id, muted), S_OK) << id;
  return muted;
}

}  // namespace

TEST_F(WindowClockTest, UnattendedMutesEveryMicrophoneAndGivesEachItsStateBack) {
  audiotest::PrivatePulse server;
  if (!server.Running()) GTEST_SKIP() << server.SkipReason();
  ASSERT_TRUE(server.Pactl("load-module module-null-source source_name=micA description=Desk"));
  ASSERT_TRUE(server.Pactl("load-module module-null-source source_name=micB description=Headset"));
  ASSERT_TRUE(server.Pactl("set-source-mute micB 1"));
  SaveLoop();
  RefreshLoopInfo();

  SetUnattended(true);
  EXPECT_EQ(UiStatusText, "UNATTENDED: the call sees your loop.");
  EXPECT_NE(UiState.unattendedSince, 0u);
  EXPECT_TRUE(EngineUnattendedActive());
  EXPECT_EQ(Bands.mutedMics, (std::vector<std::string>{"Desk", "Headset"}));
  EXPECT_TRUE(Muted("micA"));
  EXPECT_TRUE(Muted("micB"));
  const uint64_t since = UiState.unattendedSince;
  SetUnattended(true);
  EXPECT_EQ(UiState.unattendedSince, since) << "a second switch-on does nothing";

  SetUnattended(false);
  EXPECT_EQ(UiStatusText, "LIVE: the call sees your camera and your microphones are back as they were.");
  EXPECT_FALSE(EngineUnattendedActive());
  EXPECT_TRUE(Bands.mutedMics.empty());
  EXPECT_FALSE(Muted("micA"));
  EXPECT_TRUE(Muted("micB")) << "muted before, muted after";
  EXPECT_FALSE(fs::exists(unattended::MicStatesPath()));

  // Muting fails after the first microphone: it gets its state back and the mode stays off.
  sound_ = std::make_unique<FailingHalfWay>();
  audio::UseSystem(sound_.get());
  SetUnattended(true);
  EXPECT_EQ(UiState.unattendedSince, 0u);
  EXPECT_FALSE(EngineUnattendedActive());
  EXPECT_NE(UiStatusText.find("Your microphones are back as they were."), std::string::npos) << UiStatusText;
  EXPECT_FALSE(Muted("micA"));
  EXPECT_TRUE(Muted("micB"));
  EXPECT_FALSE(fs::exists(unattended::MicStatesPath()));
}

TEST_F(WindowClockTest, MiniWindowLaysOutItsButtonsScenesAndStrip) {
  ShowMiniWindow(true);
  ui::OffscreenWindow* mini = Mini();
  ASSERT_NE(mini, nullptr);
  EXPECT_EQ(mini->Options().minWidthDips, 236);
  EXPECT_EQ(mini->Options().minHeightDips, 200);
  mini->Resize(100, 100);
  EXPECT_EQ(mini->WidthDips(), 236) << "not smaller than its minimum";
  EXPECT_EQ(mini->HeightDips(), 200);
  const auto clickable = [&](float x, float y) {
    mini->PaintNow();
    mini->MovePointer({x, y});
    return mini->CurrentCursor() == ui::Cursor::Hand;
  };

  // 300 DIPs wide: the panel is 276 wide. Under the preview (to y 167.25) and the Filters row
  // come the buttons row, the source pill and "Go unattended" (y 301.25 to 335.25), which
  // takes a click only once a loop is saved.
  mini->Resize(300, 800);
  EXPECT_FALSE(clickable(150, 318));
  SaveLoop();
  RefreshLoopInfo();
  EXPECT_TRUE(clickable(150, 318));
  UiState.loopCountdown = 3;
  mini->Invalidate();
  EXPECT_FALSE(clickable(40, 400)) << "the loop card's Cancel is elsewhere";
  UiState.loopCountdown = 0;

  // Eight scenes in two columns of 134-DIP tiles from y 347.25, each 75.375 high and 28 apart.
  ContentLists.scenes.clear();
  for (int i = 0; i < 8; ++i) ContentLists.scenes.push_back({"scene" + std::to_string(i), "Scene " + std::to_string(i)});
  const float top = 347.25f, row = 134 * 9.0f / 16 + 28;
  for (int i = 0; i < 8; ++i) {
    const float x = 12 + 142.0f * (i % 2) + 60, y = top + row * (i / 2) + 30;
    EXPECT_TRUE(clickable(x, y)) << "scene " << i;
  }
  EXPECT_FALSE(clickable(12 + 134 + 4, top + 30)) << "the gap between the columns";

  // The strip in landscape: tiles from x 140, 130 high and 231.1 wide, 8 apart; the third
  // starts inside the window and is cut off by it.
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ToggleMiniStrip, 0});
  EXPECT_TRUE(UiChoices.miniStrip);
  EXPECT_EQ(mini->WidthDips(), 640);
  EXPECT_EQ(mini->HeightDips(), 170);
  EXPECT_TRUE(clickable(200, 60));
  EXPECT_TRUE(clickable(635, 60));
  EXPECT_FALSE(clickable(375, 60)) << "between the first two tiles";
  // "Full" brings the main window back and hides the mini window.
  window_->Hide();
  EXPECT_TRUE(clickable(100, 92));
  mini->Click({100, 92});
  EXPECT_TRUE(window_->Visible());
  EXPECT_FALSE(mini->Visible());
  EXPECT_FALSE(MiniShown);
  ContentLists.scenes.clear();
  UiChoices.miniStrip = false;
}
