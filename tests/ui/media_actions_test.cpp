// The source, live, unattended, sound and page actions on the offscreen main window, with the
// real engine running on a video file in this process: what each leaves in the window's
// state, the engine and settings.ini, arguments out of range, and going live from the Live
// card to a real RTMP server on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "engine/engine.h"
#include "media/media.h"
#include "platform/audio/audio.h"
#include "platform/ini/ini.h"
#include "tests/media/movie_fixtures.h"
#include "tests/media/nginx_rtmp.h"
#include "tests/support/engine_on_clip.h"
#include "tests/support/fake_audio.h"
#include "ui/choices.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

namespace fs = std::filesystem;

// The region has an empty rectangle, so a test reaches an action by its kind and index without
// painting the window or finding where the button lies.
void Act(ActionId kind, int32_t index = 0) { RunAction(HitRegion{0, 0, 0, 0, kind, index}); }

// The fallback "?" equals none of the values the tests expect, so a key that was never written
// fails the check instead of passing as "0" or as empty.
std::string Setting(const char* section, const char* key) {
  return ini::ReadString(SettingsFilePath(), section, key, "?", 64);
}

// Searching backwards from position 0 can match only at the very start, so this is a prefix test
// that does not scan the rest of the text.
bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// One engine for the whole program, on a clip, and the main window over it for each test.
class MediaActions : public testing::Test {
 protected:
  // Without the ffmpeg tools engine_ stays null. SetUp therefore has to make the same check before
  // it touches the engine.
  static void SetUpTestSuite() {
    if (movietest::HaveFfmpegTools()) engine_ = new qvtest::EngineOnClip("media-actions-home");
  }
  static void TearDownTestSuite() {
    delete engine_;
    engine_ = nullptr;
  }
  // The engine and its clip carry on from test to test, while the choices, the window state, the
  // settings file and the window start afresh here. The resets come before OpenMainWindow, so the
  // window opens on default records and no settings file.
  void SetUp() override {
    if (!movietest::HaveFfmpegTools()) {
      // On CI missing tools are a failure, since a skip there would quietly drop the whole suite;
      // on a developer's machine they only skip it.
      if (getenv("CI")) FAIL() << "no ffmpeg tools";
      GTEST_SKIP() << "no ffmpeg tools";
    }
    ASSERT_TRUE(engine_->WaitUntilRunning()) << "the engine did not start on the file";
    audio::UseSystem(&sound_);
    fs::remove(SettingsFilePath());
    UiChoices = UiChoicesRecord{};
    UiState = UiStateRecord{};
    UiStatusText.clear();
    UiLiveSince = 0;
    UiLiveConnecting = false;
    UiLiveService = 0;
    toolkit_ = ui::Toolkit::CreateOffscreen(1);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    window_ = toolkit_->Windows().at(0);
    UiState.welcomeShowing = false;
  }
  // gtest runs this even when SetUp skipped or failed early, and toolkit_ is still null then, so
  // there is no window to close.
  void TearDown() override {
    if (toolkit_) CloseMainWindow();
    // sound_ dies with the fixture right after this, so the global pointer to it must be taken
    // back first.
    audio::UseSystem(nullptr);
  }
  // The Live card's key box shows once the keyring worker has read the key: until then the
  // card says it waits, and there is no box to type into.
  void WaitForTheLiveKey() {
    // Nothing else turns the toolkit's queue in a test, so the loop does it by hand between short
    // sleeps. The steady clock keeps the 30 s limit unaffected by changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (UiLiveKeyWaiting && std::chrono::steady_clock::now() < until) {
      toolkit_->RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A fatal assertion leaves only this helper, not the test that called it, which is why the
    // callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_FALSE(UiLiveKeyWaiting) << "the keyring worker never answered";
  }

  static qvtest::EngineOnClip* engine_;
  audiotest::FakeAudioSystem sound_;
  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  // Borrowed from toolkit_, which must outlive any use of it.
  ui::OffscreenWindow* window_ = nullptr;
};
qvtest::EngineOnClip* MediaActions::engine_ = nullptr;

}  // namespace

// Walks a table of actions over one window. Nothing is reset between rows, so a row starts from
// what the earlier ones left unless its `before` sets the state it needs; adding or moving a row
// can change what a later toggle does.
TEST_F(MediaActions, EachActionLeavesItsStateAndItsKey) {
  struct Case {
    const char* name;
    ActionId kind;
    int32_t index;
    std::function<void()> before;
    std::function<void()> check;
  };
  // An index out of range lands on the nearest end: loop length 7 gives 60 s and -2 gives 10 s.
  // The second row first sets 30, so that 10 can only come from the action.
  const Case cases[] = {
      {"a loop length past the last is 60 s", ActionId::LoopLength, 7, nullptr,
       [] { EXPECT_EQ(UiChoices.loopSeconds, 60); }},
      {"a negative loop length is 10 s", ActionId::LoopLength, -2, [] { UiChoices.loopSeconds = 30; },
       [] { EXPECT_EQ(UiChoices.loopSeconds, 10); }},
      {"hear row -3 is the video file's", ActionId::HearTrack, -3, nullptr,
       [] {
         // Index -3 acts on slot 0, which goes from on to off; slot 1 is checked to show that its
         // neighbour was left alone.
         EXPECT_FALSE(soundmix::GetMixState().hear[0].load());
         EXPECT_TRUE(soundmix::GetMixState().hear[1].load());
         EXPECT_EQ(Setting("quillvane", "videoHear"), "0");
       }},
      {"send row 9 is the background video's", ActionId::SendTrack, 9, nullptr,
       [] {
         EXPECT_FALSE(soundmix::GetMixState().send[2].load());
         EXPECT_EQ(Setting("quillvane", "bgSend"), "0");
       }},
      {"Presenter sub-tab", ActionId::ControlsTab, 1, nullptr,
       [] {
         EXPECT_EQ(UiState.controlsTab, 1);
         EXPECT_EQ(Setting("quillvane", "controlsTab"), "1");
       }},
      {"Video sub-tab", ActionId::ControlsTab, 0, [] { UiState.controlsTab = 1; },
       [] { EXPECT_EQ(Setting("quillvane", "controlsTab"), "0"); }},
      {"vertical on", ActionId::ToggleVertical, 0, nullptr,
       [] {
         EXPECT_TRUE(UiChoices.verticalVideo);
         EXPECT_TRUE(StartsWith(UiStatusText, "Vertical: recordings and streams are a tall video."));
       }},
      {"vertical off", ActionId::ToggleVertical, 0, [] { UiChoices.verticalVideo = true; },
       [] {
         EXPECT_FALSE(UiChoices.verticalVideo);
         EXPECT_EQ(UiStatusText, "Recordings are the wide picture again.");
       }},
      {"a voice past the last is Custom", ActionId::VoiceMode, 9, nullptr,
       [] {
         // Voices run from 0 to 4, so 9 becomes 4 here, and -1 becomes 0 in the next row, which
         // starts from 2 to make the change visible.
         EXPECT_EQ(VoiceMode(), 4);
         EXPECT_EQ(Setting("quillvane", "voiceMode"), "4");
       }},
      {"a negative voice is Off", ActionId::VoiceMode, -1, [] { VoiceMode() = 2; }, [] { EXPECT_EQ(VoiceMode(), 0); }},
      {"the microphone is no longer muted for clips", ActionId::MuteMicForClip, 0, nullptr,
       [] {
         EXPECT_FALSE(UiChoices.muteMicForClip);
         EXPECT_EQ(Setting("quillvane", "muteMicForClip"), "0");
       }},
      {"the mixer opens", ActionId::ToggleMixer, 0, nullptr,
       [] {
         EXPECT_TRUE(UiChoices.mixerOpen);
         EXPECT_EQ(Setting("quillvane", "mixerOpen"), "1");
       }},
      {"Settings page, closing the unattended page", ActionId::ToggleSettingsPage, 0,
       [] { UiState.unattendedPageOpen = true; },
       [] {
         // The two pages exclude each other: opening one closes the other. The unattended row
         // further down checks the opposite direction.
         EXPECT_TRUE(UiState.settingsPageOpen);
         EXPECT_FALSE(UiState.unattendedPageOpen);
       }},
      {"Check for updates closes the Settings page", ActionId::CheckForUpdates, 0,
       [] { UiState.settingsPageOpen = true; }, [] { EXPECT_FALSE(UiState.settingsPageOpen); }},
      {"the Script tab", ActionId::ChooseTab, 5, nullptr, [] { EXPECT_EQ(UiState.currentTab, 5); }},
      {"no tab 6", ActionId::ChooseTab, 6, [] { UiState.currentTab = 2; }, [] { EXPECT_EQ(UiState.currentTab, 2); }},
      {"the unattended page, closing Settings", ActionId::ToggleUnattendedPage, 0,
       [] { UiState.settingsPageOpen = true; },
       [] {
         EXPECT_TRUE(UiState.unattendedPageOpen);
         EXPECT_FALSE(UiState.settingsPageOpen);
       }},
      {"record the loop in 3 s", ActionId::RecordLoop, 0, [] { UiState.unattendedPageOpen = true; },
       [] {
         EXPECT_EQ(UiState.loopCountdown, 3);
         EXPECT_FALSE(UiState.unattendedPageOpen);
         EXPECT_EQ(UiStatusText, "Get ready: sit the way you sit when you're listening.");
       }},
      {"cancel during the countdown", ActionId::CancelLoop, 0, [] { UiState.loopCountdown = 2; },
       [] {
         EXPECT_EQ(UiState.loopCountdown, 0);
         EXPECT_EQ(UiStatusText, "Loop recording cancelled.");
       }},
      {"mirror off", ActionId::ToggleMirror, 0, nullptr,
       [] {
         EXPECT_FALSE(UiChoices.mirrorPreview);
         EXPECT_EQ(Setting("quillvane", "mirror"), "0");
       }},
      {"ending while connecting ends the stream, no card", ActionId::ToggleLive, 0, [] { UiLiveConnecting = true; },
       [] {
         // Only the connecting flag was set, with no stream behind it. That is enough for the
         // toggle to take its ending branch rather than open the card.
         EXPECT_FALSE(UiState.livePanelOpen);
         EXPECT_FALSE(UiLiveConnecting);
         EXPECT_EQ(UiStatusText, "Stream ended.");
       }},
      {"the strip look of the mini window is kept", ActionId::ToggleMiniStrip, 0, nullptr,
       [] { EXPECT_EQ(Setting("mini", "strip"), "1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `before` may be null, and calling an empty std::function throws.
    if (c.before) c.before();
    Act(c.kind, c.index);
    c.check();
  }
  // The mix state is global and SetUp does not reset it, so the two switches the rows above turned
  // off are put back for the tests that follow.
  soundmix::GetMixState().hear[0] = true;
  soundmix::GetMixState().send[2] = true;

  // The video file pauses and plays again.
  const bool paused = EngineFilePaused();
  // Compared with the state found rather than a fixed one, and toggled twice, so the shared engine
  // is left as it was.
  Act(ActionId::PlayPauseFile);
  EXPECT_EQ(EngineFilePaused(), !paused);
  Act(ActionId::PlayPauseFile);
  EXPECT_EQ(EngineFilePaused(), paused);
}

TEST_F(MediaActions, TheDataAndRecordingsFoldersOpenInTheFileManager) {
  const fs::path recordings = VideosFolder() / "Quillvane";
  // Removed first, so that finding the folder at the end proves the action made it.
  fs::remove_all(recordings);
  Act(ActionId::OpenDataFolder);
  Act(ActionId::OpenRecordingsFolder);
  const std::vector<std::string>& links = toolkit_->OpenedLinks();
  // Fatal, because the lines below index both entries; their order is the order of the two
  // actions.
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], ui::FileUri(UserFolder()));
  EXPECT_EQ(links[1], ui::FileUri(recordings));
  EXPECT_TRUE(fs::is_directory(recordings)) << "made when missing";
}

// Types an address and key for Custom, switches to YouTube and back to see them kept, then tries
// to go live three times: without a picture, with an address of the wrong kind, and at last to the
// local server, whose recording is probed.
TEST_F(MediaActions, TheLiveCardKeepsEachServicesAddressAndGoesLiveToARealServer) {
  livetest::NginxRtmp server;
  if (!server.Problem().empty()) {
    if (livetest::InCi()) FAIL() << server.Problem();
    GTEST_SKIP() << server.Problem();
  }
  const std::string address = "rtmp://127.0.0.1:" + std::to_string(server.RtmpPort()) + "/live";
  Act(ActionId::LiveService, 3);  // Custom
  Act(ActionId::ToggleLive);
  ASSERT_TRUE(UiState.livePanelOpen);
  // The key box does not exist until the key has been read, so this wait must come before any use
  // of StreamKeyEdit. It is repeated after each change of service and each reopening of the card.
  ASSERT_NO_FATAL_FAILURE(WaitForTheLiveKey());
  ServerEdit->SetText(address);
  StreamKeyEdit->SetText("window-stream");
  Act(ActionId::LiveService, 1);  // YouTube: its own address, the typed one kept for Custom
  EXPECT_EQ(Setting("live", "service"), "1");
  EXPECT_EQ(ServerEdit->Text(), LiveDefaultServer(1));
  ASSERT_NO_FATAL_FAILURE(WaitForTheLiveKey());
  EXPECT_EQ(StreamKeyEdit->Text(), "") << "YouTube has no key yet";
  Act(ActionId::LiveService, 3);
  EXPECT_EQ(ServerEdit->Text(), address);
  ASSERT_NO_FATAL_FAILURE(WaitForTheLiveKey());
  EXPECT_EQ(StreamKeyEdit->Text(), "window-stream");

  // The index tells whether there was a picture when the button was drawn: 0 is refused with a
  // message, 1 goes ahead. A refusal closes the card too, so it is opened again below.
  Act(ActionId::GoLive, 0);  // the card had no picture to stream when it was drawn
  EXPECT_FALSE(UiState.livePanelOpen);
  EXPECT_EQ(UiStatusText, "Turn your camera on first: there is no picture to stream.");
  EXPECT_FALSE(UiLiveConnecting);

  Act(ActionId::ToggleLive);
  ASSERT_NO_FATAL_FAILURE(WaitForTheLiveKey());
  ServerEdit->SetText("ftp://127.0.0.1/live");
  Act(ActionId::GoLive, 1);
  EXPECT_TRUE(StartsWith(UiStatusText, "Couldn't go live: ")) << UiStatusText;
  // The ftp address is turned down at once, so no connection attempt is left pending for the next
  // try.
  EXPECT_FALSE(UiLiveConnecting);

  Act(ActionId::ToggleLive);
  ASSERT_NO_FATAL_FAILURE(WaitForTheLiveKey());
  // The key outlives the failed attempt; the address has to be set again because the ftp one
  // replaced it.
  EXPECT_EQ(StreamKeyEdit->Text(), "window-stream");
  ServerEdit->SetText(address);
  Act(ActionId::GoLive, 1);
  EXPECT_TRUE(StartsWith(UiStatusText, "Connecting to the stream server")) << UiStatusText;
  ASSERT_TRUE(UiLiveConnecting);
  // The paint sees the stream go live.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // UiLiveSince stays 0 until the stream is live, so the loop paints until it changes or 30 s have
  // gone by.
  while (UiLiveSince == 0 && std::chrono::steady_clock::now() < until) {
    window_->PaintNow();
    toolkit_->RunPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(UiLiveSince, 0u) << UiStatusText;
  // The status line may already warn of a slow network on a loaded machine; the live text stays.
  EXPECT_TRUE(StartsWith(Bands.liveStatusText, "You're live.")) << Bands.liveStatusText;
  // Lets the stream run long enough for the recording to hold more than the ten frames asked for
  // at the end.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  Act(ActionId::ToggleLive);  // the same button ends it
  EXPECT_EQ(UiStatusText, "Stream ended.");
  EXPECT_FALSE(UiState.livePanelOpen) << "ending opens no card";
  std::vector<livetest::ProbedStream> streams;
  double duration = 0;
  // The recording may not be complete the moment the stream ends, so probing is retried up to 100
  // times, 100 ms apart, or about 10 s in all.
  for (int i = 0; i < 100 && !livetest::ProbeFile(server.Recording("window-stream"), streams, duration); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const livetest::ProbedStream* video = livetest::FindStream(streams, "h264");
  ASSERT_NE(video, nullptr) << "nginx recorded the stream";
  // The wide size, as SetUp put verticalVideo back to its default, which is off.
  EXPECT_EQ(video->width, 1280);
  EXPECT_EQ(video->height, 720);
  EXPECT_GT(video->frames, 10);
}
