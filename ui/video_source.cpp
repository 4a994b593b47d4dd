// The video-file source as the window sees it: the files played as the source this run
// (oldest first, each once), the one chosen now, and the switches between a file, the camera
// and no source at all. UI thread only.
#include <algorithm>
#include <filesystem>

#include "engine/engine.h"
#include "platform/ini/ini.h"
#include "ui/choices.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

std::string currentVideoFile;
std::vector<std::string> recentVideoFiles;

}  // namespace

// The quality kept for the camera in use ([camera_quality], keyed by its name), handed to the
// engine.
void LoadCameraQuality() {
  UiChoicesRecord& c = UiChoices;
  const std::string key = c.cameraName.empty() ? EngineCameraName() : c.cameraName;
  const std::filesystem::path settings = SettingsFilePath();
  c.cameraQuality = key.empty() || settings.empty() ? 0 : std::max(0, ini::ReadInt(settings, "camera_quality", key, 0));
  EngineApplyCameraQuality(c.cameraQuality);
}


const std::vector<std::string>& RecentSourceFiles() { return recentVideoFiles; }

const std::string& PlayingSourceFile() { return currentVideoFile; }

void ListPlayingVideoFile(const std::string& path) {
  if (std::find(recentVideoFiles.begin(), recentVideoFiles.end(), path) == recentVideoFiles.end())
    recentVideoFiles.push_back(path);
  currentVideoFile = path;
  UiState.sourceTurnedOff = false;
  UiState.fileSourceActive = true;
}

void PlayVideoFile(const std::string& path) {
  ListPlayingVideoFile(path);
  EngineUseFile(path);
}

void PickVideoFile() {
  if (!MainWindow) return;
  const std::vector<std::filesystem::path> chosen = MainWindow->ChooseFiles(
      "Play a video file",
      {{"Videos", {"*.mp4", "*.mov", "*.m4v", "*.avi", "*.wmv", "*.mkv", "*.webm"}}, {"All files", {"*"}}}, false);
  if (!chosen.empty()) PlayVideoFile(chosen.front().string());
}

void UseCameraAgain() {
  UiState.sourceTurnedOff = false;
  UiState.fileSourceActive = false;
  LoadCameraQuality();
  EngineUseCamera(UiChoices.cameraName);
}

void ChooseSourceRow(int32_t row) {
  if (row < 0) return UseCameraAgain();
  if (static_cast<size_t>(row) >= recentVideoFiles.size()) return;
  const std::string& path = recentVideoFiles[static_cast<size_t>(row)];
  // The file that plays already goes on as it is.
  if (UiState.fileSourceActive && !UiState.sourceTurnedOff && path == currentVideoFile) return;
  PlayVideoFile(path);
}

void RemoveRecentVideoFile(int32_t row) {
  if (row < 0 || static_cast<size_t>(row) >= recentVideoFiles.size()) return;
  const auto entry = recentVideoFiles.begin() + row;
  // Taking away the file that plays leaves no source rather than a stale one.
  if (UiState.fileSourceActive && *entry == currentVideoFile) {
    UiState.fileSourceActive = false;
    UiState.sourceTurnedOff = true;
    UiState.previewHasPicture = false;
    EngineSetSourceOff(true);
  }
  recentVideoFiles.erase(entry);
}
