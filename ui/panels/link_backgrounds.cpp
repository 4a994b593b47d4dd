// YouTube link backgrounds: the prompt that saves a pasted link as a ".link" file of the
// backgrounds folder, the web player kept in step with the chosen background, and the status
// line that follows the player.
#include "ui/panels/link_backgrounds.h"

#include <chrono>
#include <fstream>
#include <system_error>

#include "base/base.h"
#include "library/library.h"
#include "platform/core/core.h"
#include "sources/sources.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// A pasted proposal longer than this is no link worth offering.
constexpr size_t LongestProposal = 189;
constexpr size_t LinkFileBytes = 399;
constexpr char NotALink[] = "That isn't a YouTube video link.";

// The ".link" file the player was last started for (empty: no web background wanted), the
// player state the status line last showed, and whether that file failed its check (the
// status then keeps saying so instead of an old player's state).
std::string servedLink;
int32_t lastStateShown = -1;
bool servedLinkBroken = false;

void Repaint() {
  if (ui::Window* window = PanelWindow()) window->Invalidate();
}

}  // namespace

std::string ReadLinkFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string text(LinkFileBytes, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  return text;
}

std::string SaveLinkFile(const fs::path& folder, const std::string& link, uint64_t seconds) {
  std::error_code error;
  std::string name = "youtube_" + std::to_string(seconds) + ".link";
  // A second link in the same second gets a file (and so a thumbnail) of its own.
  for (int n = 2; fs::exists(folder / name, error); ++n)
    name = "youtube_" + std::to_string(seconds) + "-" + std::to_string(n) + ".link";
  std::ofstream file(folder / name, std::ios::binary | std::ios::trunc);
  if (!file) return {};
  file.write(link.data(), static_cast<std::streamsize>(link.size()));
  file.close();
  if (!file) {
    fs::remove(folder / name, error);
    return {};
  }
  return name;
}

void AddYouTubeLink() {
  std::string text;
  if (const std::string pasted = PanelClipboardText();
      Utf16Length(pasted) <= LongestProposal && !webbg::VideoIdFromLink(pasted).empty())
    text = pasted;
  if (!AskForText("Play a YouTube video as your background: paste its link", "Add", text)) return;
  if (webbg::VideoIdFromLink(text).empty()) {
    UiStatusText = NotALink;
    Repaint();
    return;
  }
  const fs::path folder = BackgroundsFolder();
  const uint64_t seconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                     std::chrono::system_clock::now().time_since_epoch())
                                                     .count());
  const std::string name = folder.empty() ? std::string() : SaveLinkFile(folder, text, seconds);
  if (name.empty()) {
    UiStatusText = "Couldn't save that link.";
    Repaint();
    return;
  }
  RefreshBackgroundList();
  DiscardDeviceResources();
  PushUndo(false, false);
  UiChoices.backgroundId = name;
  CommitChoices(true);
}

void WebBgSync() {
  const std::string& id = UiChoices.backgroundId;
  const std::string wanted = IsLinkBackground(id) && UiChoices.filtersOn ? id : std::string();
  if (wanted == servedLink) return;
  webbg::StopWebBackground();
  EngineSetBackgroundFrame(nullptr, 0, 0);
  servedLink = wanted;
  lastStateShown = -1;
  servedLinkBroken = false;
  if (wanted.empty()) return;
  const fs::path folder = BackgroundsFolder();
  const std::string videoId =
      folder.empty() || !IsPlainFileName(wanted) ? std::string() : webbg::VideoIdFromLink(ReadLinkFile(folder / wanted));
  if (videoId.empty()) {
    servedLinkBroken = true;
    UiStatusText = NotALink;
    Repaint();
    return;
  }
  std::error_code ignored;
  fs::create_directories(folder / "thumbs", ignored);
  UiStatusText = "Loading the video\u2026";
  webbg::StartWebBackground(videoId, folder / "thumbs" / (wanted + ".bmp"));
}

void UpdateWebBackgroundStatus() {
  if (servedLink.empty() || servedLinkBroken) return;
  const webbg::Player& player = webbg::WebBackground();
  if (const int32_t state = player.State(); state != lastStateShown) {
    lastStateShown = state;
    if (state == 1) UiStatusText = "Playing the video as your background (muted).";
    else if (state == 2) UiStatusText = player.Error();
    Repaint();
  }
  if (webbg::TakeWebBackgroundThumbReady()) {
    DiscardDeviceResources();  // the galleries read the new thumbnail
    Repaint();
  }
}

const std::string& ServedLinkBackground() { return servedLink; }

void InstallLinkBackgrounds(PanelServices& services) {
  services.addYouTubeLink = AddYouTubeLink;
  services.webBgSync = WebBgSync;
  services.updateWebBackgroundStatus = UpdateWebBackgroundStatus;
}
