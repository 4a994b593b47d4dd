// The 3D models of the Faces tab: own models imported from ".glb" files, the head-model
// catalogue downloaded on demand with its pictures, the model tiles, Cancel, and the card of
// a model being downloaded or loaded.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/base.h"
#include "heads3d/heads3d.h"
#include "library/own_items.h"
#include "platform/core/jobs.h"
#include "ui/choices.h"
#include "ui/panels/faces_tab.h"
#include "ui/panels/gallery_pictures.h"
#include "ui/panels/model_thumbnails.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// Posted by WearDownloadThread with the catalogue row and 1 for success or 0 for failure;
// OnModelDownloaded takes both.
constexpr uint32_t MsgModelDownloaded = 0x8000 + 32;
constexpr gfx::Colour TileColour = White(0.06f), TileHoverColour = White(0.11f);

// One catalogue download at a time; the worker writes only the progress.
struct DownloadState {
  // Stays set until OnModelDownloaded runs, even after Cancel, so it marks a busy worker and not
  // just a visible download.
  int32_t row = -1;
  // Atomic because the worker stores it while the UI thread reads it for painting.
  std::atomic<float> progress{0};
  // The worker does not look at this flag: the transfer runs to its end and OnModelDownloaded then
  // throws the file away.
  bool cancelled = false;
  // One flag per catalogue row. It has to grow with HeadModelCatalogue, because InCatalogue checks
  // a row against the catalogue and not against this array.
  std::array<bool, 2> pictureRequested{};
};
DownloadState& Download() {
  // Workers may still report while the process ends, so the state is never destroyed.
  static DownloadState* state = new DownloadState;
  return *state;
}

struct WearDownloadJob {
  ui::WindowHandle window;
  int32_t row = -1;
  fs::path destination;
};

void WearDownloadThread(WearDownloadJob job) {
  const ui::WindowHandle window = job.window;
  const bool ok = DownloadCatalogueModel(static_cast<size_t>(job.row), job.destination, [window](int64_t done, int64_t total) {
    // Without a known total there is no fraction to show, so the progress keeps its last value.
    // Otherwise 30 of 120 bytes gives 0.25.
    if (total <= 0) return;
    Download().progress.store(std::clamp(static_cast<float>(done) / static_cast<float>(total), 0.0f, 1.0f));
    RequestRepaint(window);
  });
  // Sent on failure as well, since the message is what leads to the row being freed for the next
  // download.
  PostAppMessage(window, MsgModelDownloaded, static_cast<uintptr_t>(job.row), ok ? 1 : 0);
}

void DownloadFileThread(ui::WindowHandle window, std::string contentPath, fs::path destination) {
  // A picture that does not come is not asked for again in this run.
  if (DownloadPicture(contentPath, destination)) RequestRepaint(window);
}

bool InCatalogue(int32_t row) { return row >= 0 && static_cast<size_t>(row) < HeadModelCatalogue.size(); }

// Returns null until the picture's file can be read, and starts its download at the first paint
// that misses it. Once the file has arrived it shows at a paint at least a second after the last
// failed read, because GalleryPicture waits that long between tries.
const gfx::Bitmap* CatalogueModelPicture(int32_t row) {
  if (!InCatalogue(row)) return nullptr;
  const fs::path file = CatalogueModelPictureFile(static_cast<size_t>(row));
  if (file.empty()) return nullptr;
  if (const gfx::Bitmap& picture = GalleryPicture(file)) return &picture;
  bool& requested = Download().pictureRequested[static_cast<size_t>(row)];
  std::error_code error;
  // The picture is fetched for the window that shows it; a paint without one fetches nothing.
  const ui::WindowHandle window = MainWindowHandle();
  // A file that exists but does not decode is not fetched again. The flag is set before the job
  // starts, so the paints that follow do not start a second one.
  if (!requested && window && !fs::exists(file, error)) {
    requested = true;
    StartJob("model picture", DownloadFileThread, window, CatalogueModelPicturePath(static_cast<size_t>(row)), file);
  }
  return nullptr;
}

void DrawSelectionRing(float x, float y, float side) {
  StrokeRoundedRect({x + 1.5f, y + 1.5f, x + side - 1.5f, y + side - 1.5f}, AccentColour, 10, 3);
}

void DrawTileLabel(std::string_view label, float x, float y, float side, bool selected) {
  DrawTextInRect(label, SmallFormat, {x - 4, y + side + 3, x + side + 4, y + side + 21},
                 selected ? TextColour : DimTextColour, 1, false);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Own models.

void ImportModel(const fs::path& source) {
  // An empty id means the copy failed, and the choices are then left as they were. On success this
  // only changes the choices; OnModelDownloaded, for one, commits them afterwards.
  const std::string id = CopyInOwnModel(source);
  if (id.empty()) {
    UiStatusText = "Couldn't read that model.";
    return;
  }
  RefreshOwnModelList();
  // The new model starts from the default fit, replacing anything stored under that id.
  UiChoices.modelFits[id] = ModelFit{};
  UiChoices.model = id;
  ResetModelThumbnail(id);
  UiStatusText = "Model imported. Use Size, Position and the turns to seat it.";
}

void PickModelFile() {
  ui::Window* window = PanelWindow();
  if (!window) return;
  const std::vector<fs::path> chosen =
      window->ChooseFiles("", {{"3D models (GLB)", {"*.glb"}}, {"All files", {"*"}}}, false);
  if (!chosen.empty()) ImportModel(chosen.front());
}

std::string OwnModelForCatalogueModel(int32_t row) {
  if (!InCatalogue(row)) return {};
  // Matching goes by display name and the first match wins, so a model the user imported under the
  // same title counts as the downloaded one.
  const std::string title = CatalogueModelTitle(static_cast<size_t>(row));
  for (const std::string& id : OwnModelList())
    if (ModelDisplayName(id) == title) return id;
  return {};
}

// ---------------------------------------------------------------------------------------
// Catalogue downloads.

int32_t ModelDownloadRow() { return Download().row; }
float ModelDownloadProgress() { return Download().progress.load(); }
bool ModelDownloadCancelled() { return Download().cancelled; }

void WearDownload(int32_t row) {
  if (!InCatalogue(row)) return;
  if (const std::string id = OwnModelForCatalogueModel(row); !id.empty()) {
    UiChoices.model = id;  // downloaded before
    return;
  }
  DownloadState& state = Download();
  const fs::path destination = CatalogueModelDownloadPath(static_cast<size_t>(row));
  const ui::WindowHandle window = MainWindowHandle();
  // A cancelled download still holds the row, so a new one is refused until its worker has
  // reported.
  if (state.row >= 0 || destination.empty() || !window) return;  // a second download is not queued
  // Row and progress are set before the job starts; resetting the progress later could overwrite
  // what the worker has already stored.
  state.row = row;
  state.progress = 0;
  UiStatusText = "Downloading " + CatalogueModelTitle(static_cast<size_t>(row)) + "\u2026";
  StartJob("model download", WearDownloadThread, WearDownloadJob{window, row, destination});
}

void OnModelDownloaded(int32_t row, bool success) {
  DownloadState& state = Download();
  // Freed before any early return, or no further download could start.
  state.row = -1;
  if (!InCatalogue(row)) return;
  const fs::path path = CatalogueModelDownloadPath(static_cast<size_t>(row));
  std::error_code error;
  // Cancel wins over success: a file that arrived complete is still dropped. The flag is reset
  // here so that it does not discard the next download.
  if (state.cancelled) {
    state.cancelled = false;
    fs::remove(path, error);
  } else if (success) {
    ImportModel(path);
    CommitChoices(true);
  } else {
    UiStatusText = "Couldn't download " + ModelNameFromFileName(path.string()) +
                   ". Check the internet connection and try again.";
  }
  // The imported copy lives on under its own id.
  fs::remove(path, error);
  if (ui::Window* window = PanelWindow()) window->Invalidate();
}

void CancelModelLoad() {
  DownloadState& state = Download();
  UiChoicesRecord& c = UiChoices;
  // A running download has not changed the chosen model yet, so there is nothing to put back. The
  // row stays set until the worker reports.
  if (state.row >= 0) {
    state.cancelled = true;
    UiStatusText.clear();
    return;
  }
  const std::string previous = ModelBeforeLoad;
  // There is no model to return to when none was worn, when it is the very one being loaded, or
  // when it has left the own models. The face kind worn before comes back instead, with the torso
  // matched to it.
  if (previous.empty() || previous == c.model || !IsOwnModelListed(previous)) {
    c.model.clear();
    c.faceKind = EffectBeforeModel;
    MatchTorsoToFace(c.faceKind, c.animalFace, c.torso, c.torsoFit);
  } else {
    c.model = previous;
  }
  // The remembered state is used up: a second Cancel with nothing newly remembered ends at MyFace
  // without a model.
  ModelBeforeLoad.clear();
  EffectBeforeModel = MyFace;
}

// ---------------------------------------------------------------------------------------
// Tiles and the loading card.

void DrawModelTile(int32_t index, std::string_view label, float x, float y, float d) {
  const UiChoicesRecord& c = UiChoices;
  const std::vector<std::string>& models = OwnModelList();
  // Index 0 is the tile for no model and own models count from 1, so index 1 shows models[0]. An
  // index past the list gives an empty id, which draws a tile without a picture that is never
  // selected.
  const std::string id = index >= 1 && static_cast<size_t>(index) <= models.size() ? models[index - 1] : std::string();
  const bool selected = index == 0 ? c.model.empty() && c.faceKind == MyFace : !id.empty() && id == c.model;
  FillRoundedRect({x, y, x + d, y + d}, IsHovered(ActionId::ChooseModel, index) ? TileHoverColour : TileColour, 10);
  if (index >= 1) {
    if (const gfx::Bitmap* picture = id.empty() ? nullptr : ModelThumbnail(id))
      DrawRoundedPicture(*picture, {x + 4, y + 4, x + d - 4, y + d - 4}, 8);
  } else {
    DrawTextInRect("\uE711", IconLargeFormat, {x, y, x + d, y + d}, DimTextColour, 1, false);
  }
  if (selected && index >= 1) {
    const ModelLoadStatus status = ReadModelStatus();
    if (status.active) {
      FillRoundedRect({x, y, x + d, y + d}, gfx::Colour{0, 0, 0, 0.45f}, 10);
      DrawTextInRect("\uE895", IconLargeFormat, {x, y, x + d, y + d}, TextColour, 1, false);
      FillRoundedRect({x + 8, y + d - 12, x + d - 8, y + d - 7}, White(0.25f), 2.5f);
      // At least 3% is filled so that the bar is visible from the start. On a tile 100 wide the
      // track is 84, and a progress of 0.5 fills 42 of it.
      const float p = std::clamp(status.progress, 0.03f, 1.0f);
      FillRoundedRect({x + 8, y + d - 12, x + 8 + (d - 16) * p, y + d - 7}, AccentColour, 2.5f);
    }
  }
  if (selected) DrawSelectionRing(x, y, d);
  DrawTileLabel(label, x, y, d, selected);
  // The clickable area reaches 22 below the tile to take in its label.
  PushHitRegion({x, y, x + d, y + d + 22}, ActionId::ChooseModel, index);
}

// A catalogue model's tile at column row + 1 of the first model row.
void DrawCatalogueTile(int32_t row, float x, float y, float m) {
  // The catalogue row has no selected state of its own: it counts as selected when the own model
  // with its title is the chosen one.
  const std::string id = OwnModelForCatalogueModel(row);
  const bool selected = !id.empty() && id == UiChoices.model;
  FillRoundedRect({x, y, x + m, y + m}, IsHovered(ActionId::DownloadModel, row) ? TileHoverColour : TileColour, 10);
  if (const gfx::Bitmap* picture = CatalogueModelPicture(row)) DrawPictureFitted(*picture, {x + 4, y + 4, x + m - 4, y + m - 4}, 1);
  // The running download shows its progress, a row without an own copy passes -1 instead, and a
  // row already among the own models gets no overlay.
  if (Download().row == row) DrawTileDownloadState({x, y, x + m, y + m}, "", ModelDownloadProgress());
  else if (id.empty()) DrawTileDownloadState({x, y, x + m, y + m}, "", -1);
  if (selected) DrawSelectionRing(x, y, m);
  DrawTileLabel(CatalogueModelTitle(static_cast<size_t>(row)), x, y, m, selected);
  PushHitRegion({x, y, x + m, y + m + 22}, ActionId::DownloadModel, row);
}

float DrawModelLoadingCard(float x, float y) {
  const ModelLoadStatus status = ReadModelStatus();
  const DownloadState& state = Download();
  const bool loading = status.active && !UiChoices.model.empty();
  // Cancel hides the card at once, although the worker may still be running. When a download and a
  // load coincide, the card shows the download.
  const bool downloading = state.row >= 0 && !state.cancelled;
  if (!loading && !downloading) return y;
  const std::string name = downloading ? CatalogueModelTitle(static_cast<size_t>(state.row))
                                       : ModelDisplayName(UiChoices.model);
  const std::string title = (downloading ? "Downloading " : "Loading ") + name;

  const float l = x + 15, width = 392;
  const float bw = MeasureText("Cancel", BodyFormat, false, 300).width + 28;
  // The text column gives up what the button takes, which keeps a gap of 10 between them. With a
  // button 70 wide, t is 220: the text ends at l + 300 and the button starts at l + 310.
  const float o = l + 80, t = 290 - bw;
  const char* hint = "Up to about 15 seconds the first time, then it goes on at once. Pick any other face to stop.";
  const float e = MeasureText(hint, SmallFormat, true, t).height;
  // The height follows the wrapped hint. A hint 30 high gives 92 + 24 = 116; its box ends at y +
  // 106, leaving 10 below it.
  const float h = std::max(e + 62, 56.0f) + 24;

  FillRoundedRect({l, y, l + width, y + h}, gfx::Colour{AccentColour.r, AccentColour.g, AccentColour.b, 0.16f}, 10);
  StrokeRoundedRect({l, y, l + width, y + h}, gfx::Colour{AccentColour.r, AccentColour.g, AccentColour.b, 0.55f}, 10, 1);
  FillRoundedRect({l + 12, y + 12, l + 68, y + 68}, gfx::Colour{0, 0, 0, 0.25f}, 8);
  // While downloading, the chosen model is still the one worn before, so its thumbnail would be
  // the wrong picture and the frame stays empty.
  if (!downloading)
    if (const gfx::Bitmap* picture = ModelThumbnail(UiChoices.model))
      DrawRoundedPicture(*picture, {l + 15, y + 15, l + 65, y + 65}, 6);
  DrawTextInRect(title, BodySemiboldFormat, {o, y + 12, o + t, y + 34}, TextColour, 0, false);
  FillRoundedRect({o, y + 40, o + t, y + 46}, TileColour, 3);
  const float p = std::clamp(downloading ? ModelDownloadProgress() : status.progress, 0.02f, 1.0f);
  FillRoundedRect({o, y + 40, o + t * p, y + 46}, AccentColour, 3);
  if (!downloading) {
    char line[600];
    // A status text too long for the buffer is cut off, and the seconds are rounded to a whole
    // number.
    std::snprintf(line, sizeof line, "%s\u2026 %.0f s", status.text.c_str(), status.seconds);
    DrawTextInRect(line, SmallFormat, {o, y + 52, o + t, y + 70}, TextColour, 0, false);
  }
  DrawTextInRect(hint, SmallFormat, {o, y + 74, o + t, y + 74 + e + 2}, DimTextColour, 0, true);
  DrawButton("", "Cancel", ActionId::CancelModelLoad, 0, l + width - 12 - bw, y + (h - 30) / 2, 30, bw);
  // Includes a gap of 10, so the caller can draw its next row right at the returned y.
  return y + h + 10;
}
