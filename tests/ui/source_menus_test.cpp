// The device menus on the offscreen main window, with scripted choices: the microphone menu
// against a private sound server with two microphones, and the camera menu's items as the
// source state changes them.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/engine.h"
#include "media/media.h"
#include "platform/audio/audio.h"
#include "platform/ini/ini.h"
#include "platform/ui/ui.h"
#include "tests/support/private_home.h"
#include "tests/support/private_pulse.h"
#include "ui/choices.h"
#include "ui/source_menus.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

void Act(ActionId kind, int32_t index = 0) { RunAction(HitRegion{0, 0, 0, 0, kind, index}); }

std::vector<std::string> Labels(const std::vector<ui::MenuEntry>& menu) {
  std::vector<std::string> labels;
  for (const ui::MenuEntry& entry : menu) labels.push_back(entry.label);
  return labels;
}

const ui::MenuEntry* Entry(const std::vector<ui::MenuEntry>& menu, const std::string& label) {
  const auto found = std::find_if(menu.begin(), menu.end(), [&](const ui::MenuEntry& e) { return e.label == label; });
  return found == menu.end() ? nullptr : &*found;
}

std::string EngineFile() {
  return EngineReadChoices().filePath;
}

class SourceMenusTest : public PrivateHomeTest {
 protected:
  void SetUp() override {
    PrivateHomeTest::SetUp();
    UiChoices = UiChoicesRecord{};
    UiState = UiStateRecord{};
    while (!RecentSourceFiles().empty()) RemoveRecentVideoFile(0);
    SaveSuppressed = false;
    toolkit_ = ui::Toolkit::CreateOffscreen(1);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    window_ = toolkit_->Windows().at(0);
  }
  void TearDown() override {
    CloseMainWindow();
    EngineSetSourceOff(false);
    PrivateHomeTest::TearDown();
  }
  const std::vector<ui::MenuEntry>& LastMenu() const { return window_->ShownMenus().back(); }

  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  ui::OffscreenWindow* window_ = nullptr;
};

}  // namespace

TEST_F(SourceMenusTest, TheMicrophoneMenuListsTheSoundServersMicrophones) {
  audiotest::PrivatePulse server;
  if (!server.Running()) GTEST_SKIP() << server.SkipReason();
  ASSERT_TRUE(server.Pactl("load-module module-null-source source_name=micA description=Desk"));
  ASSERT_TRUE(server.Pactl("load-module module-null-source source_name=micB description=Headset"));
  const std::vector<AudioOutput> microphones = ListMicrophones();
  const auto headset = std::find_if(microphones.begin(), microphones.end(),
                                    [](const AudioOutput& m) { return m.id == "micB"; });
  ASSERT_NE(headset, microphones.end()) << "the second microphone is listed";
  const int headsetCommand = 100 + static_cast<int>(headset - microphones.begin());

  // System default is checked while no microphone is chosen; a choice is kept and saved.
  window_->QueueMenuChoice(headsetCommand);
  Act(ActionId::MicrophoneMenu);
  const std::vector<std::string> labels = Labels(LastMenu());
  EXPECT_EQ(labels.front(), "System default");
  EXPECT_TRUE(LastMenu().front().checked);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "Desk"), labels.end());
  EXPECT_EQ(UiChoices.micId, "micB");
  EXPECT_EQ(UiChoices.micName, "Headset");
  EXPECT_EQ(ini::ReadString(SettingsFilePath(), "record", "mic", "", 100), "micB");
  // Reopened, the chosen one carries the check; dismissing changes nothing, "System default" clears it.
  Act(ActionId::MicrophoneMenu);
  EXPECT_FALSE(LastMenu().front().checked);
  EXPECT_TRUE(LastMenu()[static_cast<size_t>(headsetCommand - 100 + 1)].checked);
  EXPECT_EQ(UiChoices.micId, "micB");
  window_->QueueMenuChoice(1);
  Act(ActionId::MicrophoneMenu);
  EXPECT_TRUE(UiChoices.micId.empty());
  EXPECT_TRUE(UiChoices.micName.empty());
  StopMicMeter();
}

TEST_F(SourceMenusTest, TheCameraMenuFollowsTheSourceState) {
  // No camera here: the menu says so, greyed, and still offers the files and the mirror.
  Act(ActionId::CameraMenu);
  std::vector<ui::MenuEntry> menu = LastMenu();
  if (EngineListCameras().empty()) {
    ASSERT_FALSE(menu.empty());
    EXPECT_EQ(menu.front().label, "No cameras found");
    EXPECT_TRUE(menu.front().greyed);
  }
  for (const char* label : {"Play a video file\u2026", "Play an audio file\u2026", "Turn off", "Mirror preview"})
    EXPECT_NE(Entry(menu, label), nullptr) << label;
  EXPECT_TRUE(Entry(menu, "Mirror preview")->checked);

  // Turn off: the source is off for the window and the engine, and the menu no longer offers it.
  window_->QueueMenuChoice(3);
  Act(ActionId::CameraMenu);
  EXPECT_TRUE(UiState.sourceTurnedOff);
  EXPECT_TRUE(EngineReadChoices().sourceOff);
  Act(ActionId::CameraMenu);
  menu = LastMenu();
  EXPECT_EQ(Entry(menu, "Turn off"), nullptr);
  EXPECT_EQ(Entry(menu, "Camera quality"), nullptr) << "no quality items with the source off";
  // The mirror toggles and is saved with the choices.
  window_->QueueMenuChoice(4);
  Act(ActionId::CameraMenu);
  EXPECT_FALSE(UiChoices.mirrorPreview);
  EXPECT_EQ(ini::ReadString(SettingsFilePath(), "quillvane", "mirror", "", 8), "0");
  // "Play a video file…" takes the picked file as the source.
  window_->QueueMenuChoice(2);
  window_->QueueFileChoice({"/videos/talk.mp4"});
  Act(ActionId::CameraMenu);
  EXPECT_TRUE(UiState.fileSourceActive);
  EXPECT_FALSE(UiState.sourceTurnedOff);
  EXPECT_EQ(EngineFile(), "/videos/talk.mp4");
  EXPECT_EQ(RecentSourceFiles(), std::vector<std::string>{"/videos/talk.mp4"});
}

