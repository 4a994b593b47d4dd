// Own props: a picture or a video of an object before a plain background, cut out by the
// prop import on a worker thread and put into the props and the room.
#include <thread>

#include "base/base.h"
#include "figures/pack_items.h"
#include "platform/core/jobs.h"
#include "sources/prop_import.h"
#include "ui/choices.h"
#include "ui/panels/faces_tab.h"
#include "ui/panels/gallery_pictures.h"
#include "ui/panels/own_props.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t MsgPropImport = 0x8000 + 21;

// Touched on the UI thread alone: StartOwnProp fills it in and OnOwnPropMade ends the run. The
// worker gets its own copies of what it needs.
struct PropImportState {
  bool running = false;
  std::string fileName;
};
PropImportState ImportState;

// Carries the result inside the posted message; HandleOwnPropMessage tells it from other blocks by
// its type.
struct ResultBlock : ui::PostedBlock {
  propimport::Result result;
};

void OwnPropThread(ui::WindowHandle window, fs::path source, fs::path propsFolder, fs::path thumbsFolder) {
  // Starts at -1 so that 0 % is reported too.
  int lastPercent = -1;
  auto block = std::make_unique<ResultBlock>();
  block->result = propimport::Make(source, propsFolder, thumbsFolder, [&](double fraction) {
    const int percent = PropImportPercent(fraction);
    // Fractions of 0.421 and 0.428 both give 42 and post one message, which keeps a busy import
    // from flooding the window's queue.
    if (percent == lastPercent) return;
    lastPercent = percent;
    PostAppMessage(window, MsgPropImport, 1, percent);
  });
  std::unique_ptr<ui::PostedBlock> posted = std::move(block);
  PostAppMessage(window, MsgPropImport, 0, 0, posted);
}

}  // namespace

// Binary fractions can fall just short: 0.29 * 100 is slightly under 29 and gives 28.
int PropImportPercent(double fraction) { return static_cast<int>(fraction * 100); }

bool PropImportRunning() { return ImportState.running; }

void PickPropFile() {
  // The check sits here, ahead of the dialog; StartOwnProp starts an import whenever it is called.
  if (ImportState.running) return;
  ui::Window* window = PanelWindow();
  if (!window) return;
  const std::vector<fs::path> chosen = window->ChooseFiles(
      "",
      {{"Pictures and videos", {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.gif", "*.tif", "*.tiff", "*.webp", "*.heic",
                                "*.mp4", "*.mov", "*.m4v", "*.avi", "*.wmv", "*.mkv", "*.webm"}},
       {"All files", {"*"}}},
      false);
  if (!chosen.empty()) StartOwnProp(chosen.front());
}

void StartOwnProp(const fs::path& file) {
  ImportState.running = true;
  ImportState.fileName = file.filename().string();
  UiStatusText = "Cutting out " + ImportState.fileName + "\u2026";
  if (ui::Window* window = PanelWindow()) window->Invalidate();
  const fs::path packs = PacksFolder();
  // Without a packs folder the props path stays empty as well, instead of becoming a relative
  // "props".
  StartJob("own prop", OwnPropThread, MainWindowHandle(), file, packs.empty() ? fs::path() : packs / "props", packs);
}

void OnOwnPropProgress(int percent) {
  // A percentage arriving after the result must not write over the final status text.
  if (!ImportState.running) return;
  UiStatusText = "Cutting out " + ImportState.fileName + "\u2026 " + std::to_string(percent) + " %";
  if (ui::Window* window = PanelWindow()) window->Invalidate();
}

void OnOwnPropMade(const propimport::Result& result) {
  // Cleared for success and failure alike, or the button would stay dead after a failed import.
  ImportState.running = false;
  if (!result.error.empty()) {
    UiStatusText = "Couldn't make a prop from " + ImportState.fileName + ": " + result.error;
  } else {
    ContentLists.props = figures::ListProps();
    // Titles are rebuilt in the order of the props, so the same index fits both lists.
    ContentLists.propTitles.clear();
    for (const std::string& name : ContentLists.props) ContentLists.propTitles.push_back(figures::PropTitle(name));
    ForgetPackThumbnail("prop_" + result.name);
    AddProp(result.name);
    // Selects the last placed prop, counted from 100: with three placed, 100 + 3 - 1 = 102.
    UiChoices.selectedPreviewObject = 100 + static_cast<int32_t>(UiChoices.placedProps.size()) - 1;
    ApplyChoices();
    SaveSettings();
    UiStatusText = "Added " + result.title + " to your props and your room.";
    if (!result.note.empty()) UiStatusText += " " + result.note;
  }
  if (ui::Window* window = PanelWindow()) window->Invalidate();
}

bool HandleOwnPropMessage(ui::AppMessage& message) {
  if (message.id != MsgPropImport) return false;
  if (message.wParam == 1) {
    OnOwnPropProgress(static_cast<int>(message.lParam));
  } else if (auto* block = dynamic_cast<ResultBlock*>(message.block.get())) {
    OnOwnPropMade(block->result);
  }
  // The message counts as handled even if its block is not a result, since the id belongs to this
  // import.
  return true;
}
