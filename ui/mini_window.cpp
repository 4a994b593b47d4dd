// The mini window: a small panel that floats over the call and stands in for the main
// window. It draws with the window's toolkit, on its own canvas and with its own hit regions,
// hovered pair and panel geometry swapped in for the paint; clicks run the same actions as
// the main window's. UI thread only.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <optional>
#include <cstdio>
#include <string>

#include "base/base.h"
#include "library/library.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/preview_objects.h"
#include "ui/ui.h"
#include "ui/unattended_switch.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

// Follows the last show or hide that ShowMiniWindow carried out; DestroyMiniWindow clears it.
bool MiniShown = false;
bool MiniShownForUnattended = false;

namespace {

// DIPs. ResizeMiniWindow applies these when the layout changes; StripHeight is also the least
// height while the strip is chosen.
constexpr float FullWidth = 300, FullHeight = 470, StripWidth = 640, StripHeight = 170;
constexpr float PresenterHeight = 560;
// The smallest panel the user can drag it to; the strip is lower than that and may stay so.
constexpr float MinimumWidth = 236, MinimumHeight = 200;
constexpr float MostFittedHeight = 1000;  // the window grows to its layout up to this
constexpr gfx::Colour Background = HexColour(0x1E1E1E);
constexpr gfx::Colour Switch = HexColour(0x34C759);
constexpr gfx::Colour UnattendedRed = HexColour(0xD63321);
constexpr char NoScenesText[] = "No scenes yet. Save one in the Scenes tab of the main window.";

class MiniWindowEvents;

// Everything the panel keeps between paints. The window is null until the first show and again
// after DestroyMiniWindow; hiding it leaves all of this in place.
struct MiniState {
  std::unique_ptr<ui::Window> window;
  gfx::Bitmap preview;  // 1280 × 720, made on the first paint that shows a picture
  // While a ToolkitSwap lives, this holds the main window's hovered pair and HoveredRegion holds
  // the mini window's.
  RegionKey hovered;
  std::vector<std::string> sceneIds;  // the ids the thumbnails were made for
  // Runs parallel to sceneIds. An empty bitmap stands for a scene whose picture could not be
  // loaded.
  std::vector<gfx::Bitmap> sceneThumbs;
  // Set by PaintFull only. The strip leaves the old rectangle behind, so the pointer and wheel
  // handlers rule the strip out before they use it.
  gfx::Rect previewRect;
  bool pointerDrag = false;
  float width = 0, height = 0;  // the client size of the last paint (DIPs)
  // The full layout's height as its last paint measured it, and whether the window still
  // grows to it: once after it opens or goes back to the full layout, so nothing is cut off
  // at its bottom; a size the user gives it afterwards stays.
  float contentHeight = 0;
  bool fitPending = false;
};
MiniState Mini;

// "%llu:%02llu" of the minutes and seconds since a NowMilliseconds time.
std::string Elapsed(uint64_t since) {
  const double now = NowMilliseconds();
  // A start time later than now gives 0:00, because a negative double must not be converted to an
  // unsigned number. Minutes do not roll over into hours: 125 seconds read 2:05 and 3700 seconds
  // read 61:40.
  const uint64_t seconds = now > static_cast<double>(since) ? static_cast<uint64_t>((now - since) / 1000) : 0;
  char text[48];
  std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, seconds / 60, seconds % 60);
  return text;
}

// Clearing the ids along with the bitmaps is what makes the next RefreshSceneThumbs load the
// pictures again.
void DropResources() {
  Mini.preview = {};
  Mini.sceneIds.clear();
  Mini.sceneThumbs.clear();
}

// The toolkit works on the mini window while it paints or is hit-tested: its regions, its
// hovered pair and its panel geometry, given back afterwards.
class ToolkitSwap {
 public:
  // The old panel geometry is saved in the initialiser list, before the body overwrites the
  // globals. The hit regions and hovered pair are exchanged, not copied, so the same two swaps in
  // the destructor put both windows' values back.
  ToolkitSwap(float panelX, float panelWidth) : panelX_(PanelX), panelWidth_(PanelWidth) {
    SwapHitRegionLists();
    std::swap(HoveredRegion, Mini.hovered);
    PanelX = panelX;
    PanelWidth = panelWidth;
  }
  ~ToolkitSwap() {
    PanelX = panelX_;
    PanelWidth = panelWidth_;
    std::swap(HoveredRegion, Mini.hovered);
    SwapHitRegionLists();
  }

 private:
  float panelX_, panelWidth_;
};

// Runs on each paint, so it returns early while the ids and their order are unchanged. A different
// list, a new order or an earlier DropResources reloads the whole set.
void RefreshSceneThumbs() {
  const std::vector<SceneEntry>& scenes = ContentLists.scenes;
  bool same = scenes.size() == Mini.sceneIds.size();
  for (size_t i = 0; same && i < scenes.size(); ++i) same = scenes[i].id == Mini.sceneIds[i];
  if (same) return;
  Mini.sceneIds.clear();
  Mini.sceneThumbs.clear();
  for (const SceneEntry& scene : scenes) {
    Mini.sceneIds.push_back(scene.id);
    gfx::Bitmap thumb;
    const std::filesystem::path path = ScenePicturePath(scene.id);
    // A failed load still adds an empty entry. That keeps the indexes in step with the scenes and
    // stops the load from being tried again on each paint.
    if (path.empty() || Failed(LoadPictureBitmap(path, thumb))) thumb = {};
    Mini.sceneThumbs.push_back(std::move(thumb));
  }
}

// The name takes 20 DIPs below the given height, so callers must leave more than h between rows;
// they use h + 28, which leaves a gap of 8.
void DrawSceneTile(size_t i, float x, float y, float w, float h) {
  const gfx::Rect tile{x, y, x + w, y + h};
  FillRoundedRect(tile, White(0.06f), 8);
  if (i < Mini.sceneThumbs.size() && !Mini.sceneThumbs[i].Empty()) DrawRoundedPicture(Mini.sceneThumbs[i], tile, 8);
  const SceneEntry& scene = ContentLists.scenes[i];
  const bool current = scene.id == UiChoices.currentSceneId;
  if (current) StrokeRoundedRect(tile, AccentColour, 8, 3);
  else if (IsHovered(ActionId::ApplyScene, static_cast<int32_t>(i))) StrokeRoundedRect(tile, White(0.3f), 8, 1);
  DrawTextInRect(scene.name, SmallFormat, {x, y + h + 2, x + w, y + h + 20}, current ? TextColour : DimTextColour, 1,
                 false);
  // The region takes in the name, so a click on the text applies the scene too. The index is the
  // scene's place in ContentLists.scenes at this paint.
  PushHitRegion({x, y, x + w, y + h + 20}, ActionId::ApplyScene, static_cast<int32_t>(i));
}

void DrawPreviewPicture(const gfx::Rect& rect) {
  FillRoundedRect(rect, HexColour(0x0B0B0D), 8);
  if (!UiState.previewHasPicture || EngineSourceState() != SourceRunning) return;
  // The copy below reads 1280 × 720 pixels of 4 bytes, 3,686,400 bytes in all; a shorter buffer
  // would be read past its end. The dark rectangle then stands alone.
  if (PreviewBuffer.size() < 1280u * 720 * 4) return;
  if (Mini.preview.Empty()) Mini.preview = gfx::Bitmap::Create(1280, 720, gfx::AlphaMode::Ignore);
  if (Mini.preview.Empty()) return;
  (void)Mini.preview.CopyFromMemory(PreviewBuffer.data(), 1280 * 4);
  gfx::Canvas& canvas = *UiGraphics.canvas;
  const gfx::Matrix screen = canvas.GetTransform();
  // Flips around the rectangle's middle, so the picture stays in its place: with edges at 12 and
  // 288 the centre is 150, and x = 12 lands on 288. The old transform comes back afterwards, or
  // all later drawing would be mirrored.
  if (UiChoices.mirrorPreview)
    canvas.SetTransform(gfx::Matrix::Scale(-1, 1, {(rect.left + rect.right) / 2, 0}) * screen);
  canvas.DrawBitmap(Mini.preview, rect, 1, gfx::Interpolation::Linear);
  canvas.SetTransform(screen);
}

void DrawMiniIconButton(const char* glyph, ActionId action, bool enabled, float x, float y) {
  const gfx::Rect button{x, y, x + 26, y + 26};
  FillRoundedRect(button, White(enabled ? (IsHovered(action, 0) ? 0.16f : 0.09f) : 0.04f), 6);
  DrawTextInRect(glyph, IconFormat, button, enabled ? TextColour : DimTextColour, 1, false);
  // A disabled button gets no region, so it can be neither clicked nor hovered.
  if (enabled) PushHitRegion(button, action, 0);
}

// Like the other Draw functions that take y by reference, it moves y past what it drew, including
// the gap to the next band.
void DrawMiniPresenterControls(float& y, float W) {
  // Numbered as ShowSlide takes them: a slide whose background is gone is not offered.
  const std::vector<std::string> slides = CallPanel(Panels().availableSlides, "ListAvailableSlides");
  const auto found = std::find(slides.begin(), slides.end(), UiChoices.backgroundId);
  // With -1, when the background is not one of the slides, Previous is off and Next is on. With
  // three slides, index 0 allows only Next, index 2 only Previous and index 1 both.
  const int32_t current = found == slides.end() ? -1 : static_cast<int32_t>(found - slides.begin());
  const int32_t count = static_cast<int32_t>(slides.size());
  const bool zoom = SlideZoomAvailable();
  DrawMiniIconButton("\uE76B", ActionId::PreviousSlide, count > 0 && current > 0, 12, y);
  DrawMiniIconButton("\uE76C", ActionId::NextSlide, count > 0 && current != count - 1, 44, y);
  // Left edge of the last zoom button, counted back from the right edge to make room for the
  // toggle. With W = 276 the buttons start at 150, 182 and 214; the last ends at 240 and the
  // toggle starts at 248.
  const float r = 12 + W - 74;
  DrawMiniIconButton("\uE71F", ActionId::ZoomSlideOut, zoom && IsSlideZoomed(), r - 64, y);
  DrawMiniIconButton("\uE8A3", ActionId::ZoomSlideIn, zoom, r - 32, y);
  DrawMiniIconButton("\uE9A6", ActionId::ResetSlideZoom, zoom && IsSlideZoomed(), r, y);
  DrawToggle(UiPresenterMode, ActionId::TogglePresenter, true, 12 + W - 40, y + 13);
  y += 32;
  if (count > 0) {
    // Stops at the first chip that would cross the right edge. With W = 276 ten chips fit, since
    // 28 × 9 + 24 is exactly 276; further slides get no chip but still count for the Next button.
    for (int32_t i = 0; i < count && 12 + 28 * i + 24 <= 12 + W; ++i) {
      const float x = 12 + 28.0f * i;
      const gfx::Rect chip{x, y, x + 24, y + 20};
      const bool isCurrent = i == current;
      FillRoundedRect(chip, isCurrent ? AccentColour : White(IsHovered(ActionId::ShowSlide, i) ? 0.2f : 0.12f), 5);
      DrawTextInRect(std::to_string(i + 1), SmallFormat, chip, isCurrent ? gfx::Colour{0, 0, 0, 1} : TextColour, 1,
                     false);
      PushHitRegion(chip, ActionId::ShowSlide, i);
    }
    y += 26;
  }
  SmallFormat.wrap = true;
  const char* hint = "Click the preview to point. Scroll on it to zoom, drag to move.";
  const float height = MeasureText(hint, SmallFormat, true, W).height;
  DrawTextInRect(hint, SmallFormat, {12, y, 12 + W, y + height}, DimTextColour, 0, true);
  y += height + 10;
}

void DrawRecordButton(float x, float y, float w, float h, bool strip) {
  std::string label = "\u25CF  Record";
  // A start time of 0 means that nothing is being recorded. The strip leaves out the word Stop
  // because its button is only 118 wide.
  if (UiRecordingSince != 0) label = (strip ? "\u25A0  " : "\u25A0  Stop  ") + Elapsed(UiRecordingSince);
  DrawButton("", label, ActionId::ToggleRecording, 0, x, y, h, w);
}

void DrawUnattendedCard(float& y, float W) {
  std::vector<std::string> lines{"The call sees your loop, not you."};
  if (!Bands.liveMics.empty()) lines.push_back("MIC STILL LIVE: " + JoinTexts(Bands.liveMics) + ". Mute yourself in the call.");
  if (!Bands.mutedMics.empty()) lines.push_back("Muted: " + JoinTexts(Bands.mutedMics));
  if (Bands.liveMics.empty() && Bands.mutedMics.empty())
    lines.push_back("No microphone was muted. Mute yourself in the call.");
  float linesHeight = 0;
  // Measured with the same width and the same gap of 4 as the drawing loop below. The card's
  // background is painted first, so its height must be known before any text is drawn.
  for (const std::string& line : lines) linesHeight += MeasureText(line, BodyFormat, true, W - 20).height + 4;
  // 40 for the heading, then the lines, then 50 for the button: a gap of 6, its height of 34 and
  // 10 below it.
  const float H = 40 + linesHeight + 50;
  FillRoundedRect({12, y, 12 + W, y + H}, UnattendedRed, 10);
  DrawTextInRect("UNATTENDED", HeadingFormat, {22, y + 10, W - 58, y + 36}, White(1), 0, false);
  DrawTextInRect(Elapsed(UiState.unattendedSince), BodyFormat, {W - 58, y + 10, W + 2, y + 36}, White(1), 2, false);
  float ly = y + 40;
  for (const std::string& line : lines) ly += DrawLabel(line, White(1), 22, ly, W - 20) + 4;
  const float b = ly + 6;
  const gfx::Rect back{22, b, 22 + W - 20, b + 34};
  FillRoundedRect(back, White(IsHovered(ActionId::ImBack, 0) ? 0.86f : 1), 8);
  DrawTextInRect("I'm back", HeadingFormat, back, UnattendedRed, 1, false);
  PushHitRegion(back, ActionId::ImBack, 0);
  y += H + 12;
}

void DrawLoopCard(float& y, float W) {
  std::string text = "RECORDING YOUR LOOP";
  // The number shows only during the countdown; once recording has begun the text stands without
  // it.
  if (UiState.loopCountdown >= 1) text += " IN " + std::to_string(UiState.loopCountdown);
  const float t = MeasureText(text, HeavyFormat, true, W - 20).height;
  // The 56 beside the text height is 12 above the text, 6 below it, 26 for the Cancel button and
  // 12 under that.
  FillRoundedRect({12, y, 12 + W, y + t + 56}, AccentColour, 10);
  DrawLabel(text, {0, 0, 0, 1}, 22, y + 12, W - 20);
  const float c = y + 12 + t + 6;
  const gfx::Rect cancel{22, c, 98, c + 26};
  FillRoundedRect(cancel, {0, 0, 0, IsHovered(ActionId::CancelLoop, 0) ? 0.3f : 0.18f}, 7);
  DrawTextInRect("Cancel", BodyFormat, cancel, {0, 0, 0, 1}, 1, false);
  PushHitRegion(cancel, ActionId::CancelLoop, 0);
  y += t + 56 + 12;
}

void DrawSourcePill(float& y, float W) {
  // Saving a loop takes precedence over the source's state, so the camera word is not shown until
  // the saving is over.
  if (EngineLoopRecordingState() == LoopSaving) {
    FillRoundedRect({12, y, 12 + W, y + 36}, White(0.1f), 10);
    DrawTextInRect("Preparing your loop…", BodyFormat, {26, y, 26 + W - 28, y + 36}, TextColour, 0, false);
  } else {
    const bool running = EngineSourceState() == SourceRunning;
    const char* word = !running ? "CAMERA OFF" : FileIsTheSource() ? "VIDEO" : "LIVE";
    const float w = MeasureText(word, HeavyFormat, false, 300).width;
    // The text starts 34 in from the pill's left edge and has 18 after it, so a word 50 wide gives
    // a pill of 102. A narrow window caps it at the content width.
    FillRoundedRect({12, y, 12 + std::min(W, 34 + w + 18), y + 36}, White(0.06f), 10);
    FillCircle({31, y + 18}, 5, running ? Switch : HexColour(0x8E8E93));
    DrawTextInRect(word, HeavyFormat, {46, y, 46 + W - 40, y + 36}, TextColour, 0, false);
  }
  y += 48;
}

void DrawGoUnattended(float& y, float W) {
  const gfx::Rect button{12, y, 12 + W, y + 34};
  // Needs a saved loop and no countdown, recording or saving under way. Otherwise the button is
  // drawn dim without a region, and takes the same height so that nothing below it moves.
  const bool enabled = Bands.loopSaved && UiState.loopCountdown == 0 && EngineLoopRecordingState() == LoopIdle;
  if (enabled) {
    FillRoundedRect(button, White(IsHovered(ActionId::GoUnattended, 0) ? 0.16f : 0.09f), 7);
    PushHitRegion(button, ActionId::GoUnattended, 0);
  } else {
    FillRoundedRect(button, White(0.05f), 7);
  }
  DrawTextInRect("Go unattended", BodyFormat, button, enabled ? TextColour : DimTextColour, 1, false);
  y += 46;
}

// Returns the height the layout takes.
float PaintFull(float W) {
  float y = 12;
  // Kept for the pointer handlers, which test against the preview as last painted. The height
  // follows 16:9: W = 276 gives 155.25.
  Mini.previewRect = {12, 12, 12 + W, 12 + W * 9 / 16};
  DrawPreviewPicture(Mini.previewRect);
  y = 12 + W * 9 / 16 + 10;
  if (UiPresenterMode) DrawMiniPresenterControls(y, W);
  DrawToggleRow(y, "Filters", UiChoices.filtersOn, ActionId::ToggleFilters, Switch);
  const float w = (W - 16) / 3;
  DrawRecordButton(12, y, w, 32, false);
  DrawButton("", "Strip", ActionId::ToggleMiniStrip, 0, 12 + w + 8, y, 32, w);
  DrawButton("", "Full", ActionId::FullWindow, 0, 12 + 2 * (w + 8), y, 32, w);
  y += 44;
  // Being unattended wins over a loop countdown or recording, which wins over the plain source
  // pill; exactly one of the three is drawn.
  if (UiState.unattendedSince != 0) DrawUnattendedCard(y, W);
  else if (UiState.loopCountdown >= 1 || EngineLoopRecordingState() == LoopRecording) DrawLoopCard(y, W);
  else DrawSourcePill(y, W);
  if (UiState.unattendedSince == 0) DrawGoUnattended(y, W);
  const size_t count = ContentLists.scenes.size();
  if (count > 0) {
    // As many columns as fit with tiles at least 100 wide and gaps of 8, but never fewer than one.
    // W = 276 gives 284 / 108, so 2 columns of 134 each; the lower bound also prevents a division
    // by zero below.
    const int n = std::max(1, static_cast<int>((W + 8) / 108));
    const float tw = (W - 8 * (n - 1)) / n, th = tw * 9 / 16;
    for (size_t i = 0; i < count; ++i)
      DrawSceneTile(i, 12 + (tw + 8) * static_cast<float>(i % n), y + (th + 28) * static_cast<float>(i / n), tw, th);
    // The row count is rounded up: 5 scenes in 2 columns make (5 + 1) / 2 = 3 rows.
    y += (th + 28) * static_cast<float>((count + n - 1) / n) + 4;
  } else {
    y += DrawLabel(NoScenesText, DimTextColour, 12, y, W) + 12;
  }
  DrawToggleRow(y, "Background", UiChoices.backgroundId != "none", ActionId::QuickSwitchBackground, AccentColour);
  DrawToggleRow(y, "Floating head", UiChoices.floatingHead, ActionId::ToggleFloatingHead, AccentColour);
  y += 4;
  DrawButton("", "Remove all filters", ActionId::RemoveAllFilters, 0, 12, y, 32, W);
  // Includes the bottom margin of 12, because PaintMini compares this with the client height to
  // decide whether the window must grow.
  return y + 32 + 12;
}

// Narrows the panel geometry to the 118 wide control column for the toggle row. PaintMini's
// ToolkitSwap restores the globals, so this must run inside one.
void PaintStrip(float width, float height) {
  PanelX = 10;
  PanelWidth = 118;
  float y = 10;
  DrawToggleRow(y, "Filters", UiChoices.filtersOn, ActionId::ToggleFilters, Switch);
  DrawRecordButton(10, y, 118, 30, true);
  y += 36;
  DrawButton("", "Preview", ActionId::ToggleMiniStrip, 0, 10, y, 28, 56);
  DrawButton("", "Full", ActionId::FullWindow, 0, 72, y, 28, 56);
  y += 38;
  const size_t count = ContentLists.scenes.size();
  // A wide window puts the scenes in a row to the right of the controls; one taller than it is
  // wide stacks them below the buttons.
  const bool landscape = width >= height;
  float x = landscape ? 140 : 10, ty = landscape ? 10 : y;
  if (count == 0) {
    const float room = std::max(80.0f, width - x - 10);
    BodyFormat.wrap = true;
    const float h = MeasureText(NoScenesText, BodyFormat, true, room).height;
    DrawTextInRect(NoScenesText, BodyFormat, {x, ty, x + room, ty + h}, DimTextColour, 0, true);
    return;
  }
  // The 40 is 10 above the tile, 20 for its name and 10 below. At the strip's height of 170 a tile
  // is 130 high and about 231 wide.
  const float th = landscape ? std::max(40.0f, height - 40) : std::max(40.0f, (width - 20) * 9 / 16);
  const float tw = th * 16 / 9;
  for (size_t i = 0; i < count; ++i) {
    // A tile that begins inside the window is drawn even if it is cut off; the first one beyond
    // the edge ends the loop. At 640 wide the tiles start at 140, 379 and 618, so three are drawn.
    if (landscape ? x > width : ty > height) break;
    DrawSceneTile(i, x, ty, tw, th);
    if (landscape) x += tw + 8;
    else ty += th + 28;
  }
}

void PaintMini(gfx::Canvas& canvas, const ui::PaintInfo& info) {
  const float width = static_cast<float>(info.pixelWidth) / info.scale;
  const float height = static_cast<float>(info.pixelHeight) / info.scale;
  Mini.width = width;
  Mini.height = height;
  // Leaves a margin of 12 on both sides. The lower bound keeps the widths derived from it positive
  // in a very narrow window.
  const float W = std::max(60.0f, width - 24);
  gfx::Canvas* mainCanvas = UiGraphics.canvas;
  UiGraphics.canvas = &canvas;
  {
    ToolkitSwap swap(12, W);
    // Must come after the swap: before it, this would empty the main window's regions.
    HitRegions.clear();
    canvas.BeginDraw();
    canvas.Clear(Background);
    RefreshSceneThumbs();
    // Caught here so that EndDraw still runs and the main window's canvas is put back after a
    // failed drawing. The content height then keeps its previous value.
    try {
      if (UiChoices.miniStrip) PaintStrip(width, height);
      else Mini.contentHeight = PaintFull(W);
    } catch (const std::exception& error) {
      Log("mini window: drawing threw: %s", error.what());
    }
    // Bitmaps may not outlive a failed drawing, so they are dropped and another paint is requested
    // to build them anew.
    if (Failed(canvas.EndDraw())) {
      DropResources();
      if (Mini.window) Mini.window->Invalidate();
    }
  }
  UiGraphics.canvas = mainCanvas;
  if (Mini.fitPending && !UiChoices.miniStrip && Mini.window) {
    // Cleared before the size changes, so the paint that follows does not fit the window again.
    Mini.fitPending = false;
    // Only grows the window; the half DIP keeps rounding from causing a resize. A layout of 612.3
    // in a window 470 high leads to 613.
    if (Mini.contentHeight > height + 0.5f)
      Mini.window->SetSizeDips(width, std::min(std::ceil(Mini.contentHeight), MostFittedHeight));
  }
}

std::optional<HitRegion> MiniHitTest(gfx::Point at) {
  // Passes the current panel geometry through unchanged, since a lookup needs only the regions of
  // the last paint. The result is held by value and outlives the swap back.
  ToolkitSwap swap(PanelX, PanelWidth);
  return FindHitRegion(at);
}

// The preview calls see the mini window's preview in place of the main window's.
template <typename F>
auto WithMiniPreview(F call) {
  // The call must return a value, because it is held while the rectangle is restored; callers with
  // nothing to report return 0.
  const gfx::Rect main = UiState.previewRect;
  UiState.previewRect = Mini.previewRect;
  auto result = call();
  UiState.previewRect = main;
  return result;
}

void RepaintBoth() {
  if (MainWindow) MainWindow->Invalidate();
  InvalidateMiniWindow();
}

class MiniWindowEvents : public ui::WindowEvents {
 public:
  void Paint(gfx::Canvas& canvas, const ui::PaintInfo& info) override { PaintMini(canvas, info); }
  void Resized(int, int) override { InvalidateMiniWindow(); }
  // The bitmaps are made again by the next paint.
  void ScaleChanged(float) override {
    DropResources();
    InvalidateMiniWindow();
  }
  // Closing only hides the panel. If the main window is hidden too, it is brought back, so the
  // user is not left without either window.
  bool CloseRequested() override {
    ShowMiniWindow(false);
    MiniShownForUnattended = false;
    if (MainWindow && !MainWindow->Visible()) {
      MainWindow->Show();
      MainWindow->Raise();
    }
    return false;  // the window stays for the next show
  }
  bool KeyPressed(int32_t key, ui::Modifiers modifiers) override {
    if (!PresenterKey(key, modifiers)) return false;
    RepaintBoth();
    return true;
  }
  void PointerMoved(gfx::Point at) override {
    // During a drag the moves go to the preview alone, and the hovered pair stays as it was.
    if (Mini.pointerDrag) {
      WithMiniPreview([&] {
        PreviewPointerMove(at.x, at.y);
        return 0;
      });
      return;
    }
    const std::optional<HitRegion> region = MiniHitTest(at);
    const RegionKey key = region ? RegionKey{region->kind, region->index} : RegionKey{};
    // Moves within the same region cost no repaint.
    if (key == Mini.hovered) return;
    Mini.hovered = key;
    InvalidateMiniWindow();
  }
  void PointerLeft() override {
    if (Mini.hovered == RegionKey{}) return;
    Mini.hovered = {};
    InvalidateMiniWindow();
  }
  void PointerPressed(ui::MouseButton button, gfx::Point at, ui::Modifiers) override {
    if (button != ui::MouseButton::Left) return;
    // The preview is tested before the hit regions, and a press on it ends here whether or not a
    // drag begins.
    if (!UiChoices.miniStrip && UiPresenterMode && PointInRect(Mini.previewRect, at.x, at.y)) {
      // The pointer is captured only when the preview accepts the press, so that the drag also
      // gets its release outside the window.
      if (WithMiniPreview([&] { return PreviewPointerDown(at.x, at.y); })) {
        Mini.pointerDrag = true;
        Mini.window->CapturePointer();
      }
      InvalidateMiniWindow();
      return;
    }
    const std::optional<HitRegion> region = MiniHitTest(at);
    if (!region) return;
    // Refreshed first, so the action works with the loop as it is now and not as the last paint
    // found it.
    if (region->kind == ActionId::GoUnattended) RefreshLoopInfo();
    RunAction(*region);
    RepaintBoth();
  }
  void PointerReleased(ui::MouseButton, gfx::Point) override { EndDrag(true); }
  void CaptureLost() override { EndDrag(false); }
  void Wheel(gfx::Point at, float notches) override {
    // The wheel zooms only a slide in presenter mode, and not while a preview object is selected.
    if (UiChoices.miniStrip || !UiPresenterMode || UiChoices.selectedPreviewObject >= 0 || !SlideZoomAvailable()) return;
    float u = 0, v = 0;
    if (!WithMiniPreview([&] { return PreviewPointToFrame(at.x, at.y, u, v); })) return;
    // Each notch multiplies the zoom by 1.1: two give 1.21 and minus one about 0.91. A mirrored
    // preview shows the frame flipped, so u = 0.25 under the pointer is 0.75 in the frame.
    ZoomSlideAt(std::pow(1.1f, notches), UiChoices.mirrorPreview ? 1 - u : u, v);
    if (MainWindow) MainWindow->Invalidate();
  }
  ui::Cursor CursorAt(gfx::Point) override {
    return Mini.hovered.kind != ActionId::NoAction ? ui::Cursor::Hand : ui::Cursor::Arrow;
  }

 private:
  // The flag goes first, so a capture loss brought about by the release below finds no drag to
  // end. CaptureLost passes false because there is no capture left to give back.
  void EndDrag(bool release) {
    if (!Mini.pointerDrag) return;
    Mini.pointerDrag = false;
    WithMiniPreview([] {
      PreviewPointerUp();
      return 0;
    });
    if (release && Mini.window) Mini.window->ReleasePointer();
    InvalidateMiniWindow();
  }
};
MiniWindowEvents MiniEvents;

}  // namespace

// Makes the window on the first show and reuses it afterwards. Without a toolkit, or if the window
// cannot be made, it returns without touching MiniShown.
void ShowMiniWindow(bool show) {
  if (show && !Mini.window) {
    if (!UiToolkit) return;
    ui::WindowOptions options;
    options.title = "Quillvane";
    options.className = "QuillvaneMini";
    options.widthDips = 260;
    options.heightDips = 380;
    options.minWidthDips = MinimumWidth;
    options.minHeightDips = UiChoices.miniStrip ? StripHeight : MinimumHeight;
    options.floatingPanel = true;
    Mini.window = UiToolkit->CreateWindow(options, MiniEvents);
    if (!Mini.window) return;
    Mini.fitPending = true;
  }
  if (!Mini.window) {
    MiniShown = false;
    return;
  }
  if (show) Mini.window->Show();
  else Mini.window->Hide();
  MiniShown = show;
}

void ResizeMiniWindow() {
  if (!Mini.window) return;
  if (UiChoices.miniStrip) {
    // The minimum goes before the size: the strip's 170 lies below the full layout's minimum of
    // 200.
    Mini.window->SetMinimumSizeDips(MinimumWidth, StripHeight);
    Mini.window->SetSizeDips(StripWidth, StripHeight);
  } else {
    Mini.window->SetMinimumSizeDips(MinimumWidth, MinimumHeight);
    Mini.window->SetSizeDips(FullWidth, FullHeight);
    Mini.fitPending = true;
  }
  Mini.window->Invalidate();
}

// Keeps the width and only ever adds height, so a window the user has made taller stays as it is.
void GrowMiniForPresenter() {
  if (!UiPresenterMode || !Mini.window || UiChoices.miniStrip) return;
  const float scale = Mini.window->Scale();
  const float height = static_cast<float>(Mini.window->PixelHeight()) / scale;
  if (height < PresenterHeight) Mini.window->SetSizeDips(static_cast<float>(Mini.window->PixelWidth()) / scale, PresenterHeight);
}

void InvalidateMiniWindow() {
  if (Mini.window && !Mini.window->Destroyed()) Mini.window->Invalidate();
}

// The caller does not own the pointer, and it dangles once DestroyMiniWindow has run.
ui::Window* MiniWindowObject() { return Mini.window && !Mini.window->Destroyed() ? Mini.window.get() : nullptr; }

// Resets the hover and drag state as well, so a window made later does not start in the middle of
// a drag.
void DestroyMiniWindow() {
  Mini.window.reset();
  DropResources();
  Mini.hovered = {};
  Mini.pointerDrag = false;
  MiniShown = false;
  MiniShownForUnattended = false;
}
