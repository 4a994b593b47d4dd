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
#include "ui/window_bands.h"
#include "ui/window_state.h"

// Fills popup menus from the devices present at that moment, waits for the choice and applies it.
// Each Show function keeps its device list in a local, gives entry i the id 100 + i and reads the
// id that OpenMenu returns back into the same list. A choice goes into UiChoices and on to the
// engine or the meter, then the settings are saved and the window repainted. MenuAnchors must hold
// the button's corner before a menu opens.
SourceMenuAnchors MenuAnchors;

namespace {

// A menu opens 4 DIPs under its anchor; 0 when dismissed or when there is no window.
int OpenMenu(const std::vector<ui::MenuEntry>& entries, gfx::Point anchor) {
  if (!MainWindow) return 0;
  return MainWindow->PopupMenu(entries, {anchor.x, anchor.y + 4});
}

void Repaint() {
  if (MainWindow) MainWindow->Invalidate();
}

// The camera whose quality is remembered: the one chosen, else the one in use.
std::string QualityKey() { return UiChoices.cameraName.empty() ? EngineCameraName() : UiChoices.cameraName; }

// The quality is stored per camera name, so each camera keeps its own. Without a settings file or
// a name nothing is written, but the engine still gets the value.
void SaveCameraQuality() {
  const std::filesystem::path file = SettingsFilePath();
  const std::string key = QualityKey();
  if (!file.empty() && !key.empty())
    WriteSetting(file, "camera_quality", key, std::to_string(UiChoices.cameraQuality));
  EngineApplyCameraQuality(UiChoices.cameraQuality);
}

// Picking a camera also ends the turned-off state and a playing file; the name and both flags are
// set before the engine is told.
void UseCamera(const std::string& name) {
  UiChoices.cameraName = name;
  UiState.sourceTurnedOff = false;
  UiState.fileSourceActive = false;
  LoadCameraQuality();
  EngineUseCamera(UiChoices.cameraName);
}

}  // namespace

// The chosen camera's name is kept. While the flag is set, the camera menu leaves out the quality
// entries and "Turn off"; UseCamera clears it.
void TurnSourceOff() {
  UiState.sourceTurnedOff = true;
  UiState.previewHasPicture = false;
  EngineSetSourceOff(true);
}

// A device without an id is skipped, because an empty micId means the system default.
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
  // A dismissed menu leaves the meter alone; choosing the current microphone again restarts it.
  if (chosen != 0) {
    ChosenMicrophone = c.micId;
    StartMicMeter(c.micId);
  }
  SaveSettings();
  Repaint();
}

void ShowCameraMenu() {
  const std::vector<std::string> cameras = EngineListCameras();
  const std::string inUse = EngineCameraName();
  const std::vector<int32_t> widths = UiState.sourceTurnedOff ? std::vector<int32_t>{} : EngineCameraWidths();
  UiChoicesRecord& c = UiChoices;
  std::vector<ui::MenuEntry> entries;
  // Captions carry id 1, which no branch below handles.
  if (cameras.empty()) entries.push_back({"No cameras found", 1, false, true});
  for (size_t i = 0; i < cameras.size(); ++i) entries.push_back({cameras[i], 100 + static_cast<int>(i), cameras[i] == inUse});
  if (!widths.empty()) {
    entries.push_back({});
    entries.push_back({"Camera quality", 1, false, true});
    entries.push_back({"    Auto", 10, c.cameraQuality == 0});
    for (size_t i = 0; i < widths.size(); ++i) {
      const int32_t w = widths[i];
      // A width of 1280 reads 720p, 1920 and 2560 read 1080p, 3840 reads 4K. Two widths may share
      // a label, so the id carries the index and not the label.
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
    // Id 10 is Auto, stored as 0, and 11 + i is widths[i]. With two widths the ids 10 to 12 are
    // valid, hence <= in the test.
    RunAction(HitRegion{0, 0, 0, 0, ActionId::AddClipFile, 0});  // the Audio card's own picker
  } else if (chosen >= 10 && static_cast<size_t>(chosen - 10) <= widths.size()) {
    c.cameraQuality = chosen == 10 ? 0 : widths[static_cast<size_t>(chosen - 11)];
    SaveCameraQuality();
  }
  SaveSettings();
  Repaint();
}

// Taking the camera neither saves nor repaints here, which leaves both to the caller;
// ShowCameraMenu does them itself.
bool UseOnlyCamera() {
  const std::vector<std::string> cameras = EngineListCameras();
  if (cameras.size() != 1) {
    ShowCameraMenu();
    return false;
  }
  UseCamera(cameras.front());
  return true;
}
