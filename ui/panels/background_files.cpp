// Adding a picture or video to the backgrounds folder.
#include <system_error>

#include "base/base.h"
#include "library/library.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/presenter_slides.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

// Copies a picked picture or video into the backgrounds folder and makes it the chosen background.
// The bytes go to a ".part" name first and are renamed once complete, so a half-copied file never
// stands under its final name. Empty text means failure, which becomes a status message and leaves
// the choice as it was.
std::string CopyIntoBackgrounds(const fs::path& source, const fs::path& folder) {
  std::error_code error;
  const std::string fileName = source.filename().string();
  if (folder.empty() || !IsPlainFileName(fileName) || !fs::is_regular_file(source, error)) return {};
  // Picked from the folder itself: nothing to copy, and a copy onto itself would empty it.
  if (fs::equivalent(source, folder / fileName, error)) return fileName;

  const std::string stem = source.stem().string(), extension = source.extension().string();
  std::string name = fileName;
  // A name is free only if its ".part" is free too: with "a.jpg" taken, "a (2).jpg" comes next.
  for (int n = 2; fs::exists(folder / name, error) || fs::exists(folder / (name + ".part"), error); ++n)
    name = stem + " (" + std::to_string(n) + ")" + extension;
  const fs::path part = folder / (name + ".part");
  if (!fs::copy_file(source, part, fs::copy_options::none, error)) {
    fs::remove(part, error);
    return {};
  }
  fs::rename(part, folder / name, error);
  if (error) {
    fs::remove(part, error);
    return {};
  }
  return name;
}

void AddBackgroundFile() {
  ui::Window* window = PanelWindow();
  if (!window) return;
  const std::vector<fs::path> files = window->ChooseFiles(
      "Add a background",
      {{"Pictures and videos",
        {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.gif", "*.tif", "*.tiff", "*.webp", "*.heic", "*.mp4", "*.mov",
         "*.m4v", "*.avi", "*.wmv", "*.mkv", "*.webm"}},
       {"All files", {"*"}}},
      false);
  if (files.empty()) return;
  const std::string name = CopyIntoBackgrounds(files.front(), BackgroundsFolder());
  if (name.empty()) {
    UiStatusText = "Couldn't add that picture or video.";
    return;
  }
  // The list is read again before the choice below names the new file, so the choice refers to a
  // listed background.
  RefreshBackgroundList();
  // The galleries load their pictures again, the new one with them.
  DiscardDeviceResources();
  UiChoices.backgroundId = name;
}
