// The device and source menus: each is a popup under its button, built from what the system
// and the engine list now, and the choice goes to the engine and into settings.ini.
#include "ui/source_menus.h"

#include <algorithm>

#include "base/base.h"
#include "media/media.h"
#include "platform/audio/audio.h"
#include "platform/ini/ini.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/ui.h"
#include "ui/window_state.h"

SourceMenuAnchors MenuAnchors;
std::vector<std::string> RecentVideoFiles;
std::string CurrentVideoFile;

namespace {

constexpr int32_t ActionVertical = 58;

// A menu opens 4 DIPs under its anchor; 0 when dismissed or when there is no window.
int OpenMenu(const std::vector<ui::MenuEntry>& entries, gfx::Point anchor) {
  if (!MainWindow) return 0;
  return MainWindow->PopupMenu(entries, {anchor.x, anchor.y + 4});
}

void Repaint() {
  if (MainWindow) MainWindow->Invalidate();
}

std::string QualityLabel(int32_t width) {
  if (width >= 3840) return "4K";
  if (width >= 1920) return "1080p";
  return "720p (lighter)";
}

// The camera whose quality is remembered: the one chosen, else the one in use.
std::string QualityKey() { return UiChoices.cameraName.empty() ? EngineCameraName() : UiChoices.cameraName; }

void SaveCameraQuality() {
  const std::filesystem::path file = SettingsFilePath();
  const std::string key = QualityKey();
  if (!file.empty() && !key.empty())
    WriteSetting(file, "camera_quality", key, std::to_string(UiChoices.cameraQuality));
  EngineApplyCameraQuality(UiChoices.cameraQuality);
}

void TurnSourceOff() {
  UiState.sourceTurnedOff = true;
  UiState.previewHasPicture = false;
  EngineSetSourceOff(true);
}

void UseCamera(const std::string& name) {
  UiChoices.cameraName = name;
  UiState.sourceTurnedOff = false;
  UiState.fileSourceActive = false;
  LoadCameraQuality();
  EngineUseCamera(UiChoices.cameraName);
}

const std::vector<ui::FileFilter> VideoFilters = {{"Videos", {"*.mp4", "*.mov", "*.m4v", "*.avi", "*.wmv", "*.mkv", "*.webm"}},
                                                  {"All files", {"*"}}};
const std::vector<ui::FileFilter> SoundFilters = {
    {"Sound files", {"*.mp3", "*.wav", "*.m4a", "*.aac", "*.wma", "*.flac", "*.mp4", "*.mov"}}, {"All files", {"*"}}};

}  // namespace

std::vector<AudioOutput> ListMicrophones() {
  std::vector<AudioOutput> microphones;
  for (const audio::Device& device : audio::CurrentSystem().ListDevices(audio::Direction::Capture))
    if (!device.id.empty()) microphones.push_back({device.id, device.name.empty() ? "Microphone" : device.name});
  return microphones;
}

void ShowMicrophoneMenu() {
  const std::vector<AudioOutput> microphones = ListMicrophones();
  UiChoicesRecord& c = UiChoices;
  std::vector<ui::MenuEntry> entries{{"System default", 1, c.micId.empty()}};
  for (size_t i = 0; i < microphones.size(); ++i)
    entries.push_back({microphones[i].name, 100 + static_cast<int>(i), microphones[i].id == c.micId});
  const int chosen = OpenMenu(entries, MenuAnchors.microphone);
  if (chosen == 1) {
    c.micId.clear();
    c.micName.clear();
  } else if (chosen >= 100 && static_cast<size_t>(chosen - 100) < microphones.size()) {
    c.micId = microphones[static_cast<size_t>(chosen - 100)].id;
    c.micName = microphones[static_cast<size_t>(chosen - 100)].name;
  }
  if (chosen != 0) {
    ChosenMicrophone = c.micId;
    StartMicMeter(c.micId);
  }
  SaveSettings();
  Repaint();
}

void ShowHearOnMenu() {
  UiChoicesRecord& c = UiChoices;
  c.audioOutputs = ListAudioOutputs();
  const std::string current = soundmix::GetOutputDevice();
  const bool listed = std::any_of(c.audioOutputs.begin(), c.audioOutputs.end(),
                                  [&](const AudioOutput& output) { return output.id == current; });
  std::vector<ui::MenuEntry> entries{{"System default", 1, !listed}};
  for (size_t i = 0; i < c.audioOutputs.size(); ++i)
    entries.push_back({c.audioOutputs[i].name, 10 + static_cast<int>(i), c.audioOutputs[i].id == current});
  const int chosen = OpenMenu(entries, MenuAnchors.hearOn);
  if (chosen == 0) return;
  std::string id;
  if (chosen >= 10 && static_cast<size_t>(chosen - 10) < c.audioOutputs.size())
    id = c.audioOutputs[static_cast<size_t>(chosen - 10)].id;
  soundmix::SetOutputDevice(id);
  if (const std::filesystem::path file = SettingsFilePath(); !file.empty()) WriteSetting(file, "quillvane", "hearOn", id);
  Repaint();
}

void PickSoundFile() {
  if (!MainWindow) return;
  const std::vector<std::filesystem::path> files = MainWindow->ChooseFiles("Play an audio file", SoundFilters, false);
  if (files.empty()) return;
  UiChoicesRecord& c = UiChoices;
  videosound::GetPlayer().Open(files.front().string(), c.clipVolume);
  if (!c.mixerOpen) {
    c.mixerOpen = true;
    c.audioOutputs = ListAudioOutputs();
    if (const std::filesystem::path file = SettingsFilePath(); !file.empty())
      WriteSetting(file, "quillvane", "mixerOpen", "1");
  }
}

void ShowCameraMenu() {
  const std::vector<std::string> cameras = EngineListCameras();
  const std::string inUse = EngineCameraName();
  const std::vector<int32_t> widths = UiState.sourceTurnedOff ? std::vector<int32_t>{} : EngineCameraWidths();
  UiChoicesRecord& c = UiChoices;
  std::vector<ui::MenuEntry> entries;
  if (cameras.empty()) entries.push_back({"No cameras found", 1, false, true});
  for (size_t i = 0; i < cameras.size(); ++i) entries.push_back({cameras[i], 100 + static_cast<int>(i), cameras[i] == inUse});
  if (!widths.empty()) {
    entries.push_back({});
    entries.push_back({"Camera quality", 1, false, true});
    entries.push_back({"    Auto", 10, c.cameraQuality == 0});
    for (size_t i = 0; i < widths.size(); ++i) {
      const int32_t w = widths[i];
      const char* label = w < 1920 ? "    720p (lighter)" : w < 3840 ? "    1080p" : "    4K";
      entries.push_back({label, 11 + static_cast<int>(i), w == c.cameraQuality});
    }
  }
  entries.push_back({});
  entries.push_back({"Play a video file\u2026", 2});
  entries.push_back({"Play an audio file\u2026", 5});
  if (!UiState.sourceTurnedOff) entries.push_back({"Turn off", 3});
  entries.push_back({});
  entries.push_back({"Mirror preview", 4, c.mirrorPreview});

  const int chosen = OpenMenu(entries, MenuAnchors.camera);
  if (chosen >= 100 && static_cast<size_t>(chosen - 100) < cameras.size()) {
    UseCamera(cameras[static_cast<size_t>(chosen - 100)]);
  } else if (chosen == 2) {
    PickVideoFile();
  } else if (chosen == 3) {
    TurnSourceOff();
  } else if (chosen == 4) {
    c.mirrorPreview = !c.mirrorPreview;
  } else if (chosen == 5) {
    PickSoundFile();
  } else if (chosen >= 10 && static_cast<size_t>(chosen - 10) <= widths.size()) {
    c.cameraQuality = chosen == 10 ? 0 : widths[static_cast<size_t>(chosen - 11)];
    SaveCameraQuality();
  }
  SaveSettings();
  Repaint();
}

void ShowShapeMenu() {
  const bool vertical = UiChoices.verticalVideo;
  const int chosen = OpenMenu({{"16:9 Wide", 1, !vertical}, {"9:16 Vertical", 2, vertical}}, MenuAnchors.shape);
  // Only the other shape changes anything.
  if ((chosen == 1 && vertical) || (chosen == 2 && !vertical)) RunAction(HitRegion{0, 0, 0, 0, ActionVertical, 0});
}

void ShowCameraQualityMenu() {
  if (UiState.sourceTurnedOff || UiState.fileSourceActive) return;
  const std::vector<int32_t> widths = EngineCameraWidths();
  if (widths.empty()) return;
  UiChoicesRecord& c = UiChoices;
  std::vector<ui::MenuEntry> entries{{"Auto", 10, c.cameraQuality == 0}};
  for (size_t i = 0; i < widths.size(); ++i)
    entries.push_back({QualityLabel(widths[i]), 11 + static_cast<int>(i), widths[i] == c.cameraQuality});
  const int chosen = OpenMenu(entries, MenuAnchors.cameraQuality);
  if (chosen < 10 || static_cast<size_t>(chosen - 10) > widths.size()) return;
  c.cameraQuality = chosen == 10 ? 0 : widths[static_cast<size_t>(chosen - 11)];
  SaveCameraQuality();
}

void LoadCameraQuality() {
  const std::filesystem::path file = SettingsFilePath();
  const std::string key = QualityKey();
  UiChoices.cameraQuality = 0;
  if (!file.empty() && !key.empty())
    UiChoices.cameraQuality = std::max(0, ini::ReadInt(file, "camera_quality", key, 0));
  EngineApplyCameraQuality(UiChoices.cameraQuality);
}

void PickVideoFile() {
  if (!MainWindow) return;
  const std::vector<std::filesystem::path> files = MainWindow->ChooseFiles("Play a video file", VideoFilters, false);
  if (!files.empty()) PlayVideoFile(files.front().string());
}

void PlayVideoFile(const std::string& path) {
  if (std::find(RecentVideoFiles.begin(), RecentVideoFiles.end(), path) == RecentVideoFiles.end())
    RecentVideoFiles.push_back(path);
  CurrentVideoFile = path;
  UiState.sourceTurnedOff = false;
  UiState.fileSourceActive = true;
  EngineUseFile(path);
}

void UseCameraAgain() { UseCamera(UiChoices.cameraName); }

bool UseOnlyCamera() {
  const std::vector<std::string> cameras = EngineListCameras();
  if (cameras.size() != 1) {
    ShowCameraMenu();
    return false;
  }
  UseCamera(cameras.front());
  return true;
}

void RemoveRecentVideoFile(int32_t row) {
  if (row < 0 || static_cast<size_t>(row) >= RecentVideoFiles.size()) return;
  if (UiState.fileSourceActive && RecentVideoFiles[static_cast<size_t>(row)] == CurrentVideoFile) {
    UiState.fileSourceActive = false;
    TurnSourceOff();
  }
  RecentVideoFiles.erase(RecentVideoFiles.begin() + row);
}
