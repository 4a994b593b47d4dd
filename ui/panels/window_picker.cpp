// The window picker page: the choose step's grid of open windows, the crop step's box over
// one window's picture, the ".window" files and thumbnails they write, and the once-a-second
// upkeep of the running window capture's status.
#include "ui/panels/window_picker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "base/base.h"
#include "library/library.h"
#include "platform/core/core.h"
#include "platform/core/jobs.h"
#include "platform/picture/picture.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/presenter_slides.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// Runs a modal page that turns an open window into a background. Opening either step starts a
// worker that takes pictures into a shared PickerResults block and asks for repaints; painting
// turns those pixels into bitmaps on the UI thread. Choosing a tile writes the ".window" file and
// selects it, and a browser goes straight on to the crop step, which rewrites the file with the
// box. CloseWindowPicker is the common way out and detaches the worker. Apart from the page,
// windowTargets caches the files' contents and the status upkeep follows the running capture.
constexpr gfx::Colour SheetFill = HexColour(0x2C2C2E);
// TileStep is the narrowest tile of 180 plus its gap of 12, and RowStep is the tile's height of
// 150 plus the same gap. A change to the layout in DrawTile has to be carried over here.
constexpr float TileStep = 192, TileGap = 12, RowStep = 162;
constexpr int32_t TileWidthPixels = 360, SnapshotWidthPixels = 1400, ThumbnailMostWidth = 240;

// An empty Picture stands for a window that could not be pictured.
struct Picture {
  std::vector<uint8_t> pixels;  // BGRA rows of width × 4 bytes
  int32_t width = 0, height = 0;
};

// What one opening's worker hands back. The worker keeps the block alive while it runs; the
// page lets go of it when it closes, so a late picture lands in a block nobody reads.
struct PickerResults {
  Mutex mutex;
  std::atomic<bool> stop{false};  // the page closed: take no further picture
  // Runs parallel to the page's window list and gets its size before the worker starts.
  std::vector<Picture> thumbnails GUARDED_BY(mutex);
  Picture snapshot GUARDED_BY(mutex);
  // Becomes true when the attempt is over, with or without a picture.
  bool snapshotReady GUARDED_BY(mutex) = false;
  // Stays 0 when the window was not found, which HideBrowserBar takes as a reason to do nothing.
  int32_t windowHeight GUARDED_BY(mutex) = 0;
  int32_t windowDpi GUARDED_BY(mutex) = 96;
  size_t thumbnailsTaken GUARDED_BY(mutex) = 0;  // windows tried so far, pictures or not
};

// The page's state; UI thread only.
struct PickerPage {
  int32_t step = 0;  // 0 closed, 1 choose, 2 crop
  // With 1 the chosen window also becomes a presenter slide; other values are stored as 0.
  int32_t purpose = 0;
  std::vector<winbg::WindowInfo> windows;
  // tileBitmaps and tileTried are indexed like windows, so the three must be resized and cleared
  // together.
  std::vector<gfx::Bitmap> tileBitmaps;
  std::vector<bool> tileTried;
  // The render target generation the bitmaps were made for; a different one makes the next paint
  // drop them.
  int32_t bitmapsGeneration = -1;
  float scroll = 0, maxScroll = 0;
  // Where the last paint put the list; hit regions are cut to it.
  gfx::Rect listArea;
  std::string editedName;
  winbg::WindowTarget editedTarget;
  // In fractions of the window's picture, 0 to 1, so it holds at whatever size the picture is
  // drawn.
  CropRect box;
  // -1 means no drag, 0 moves the whole box, and other values are a sum of edge flags.
  int32_t dragMode = -1;
  CropRect boxAtPress;
  float pressFx = 0, pressFy = 0;
  gfx::Bitmap snapshotBitmap;
  bool snapshotTried = false;
  // Set by the crop step's paint; the drag functions use it to turn pointer positions into
  // fractions.
  gfx::Rect pictureRect;
  // Null while the page is closed.
  std::shared_ptr<PickerResults> results;
};
PickerPage page;

// The status upkeep's last seen change counter and the problem line of the Background tab.
uint32_t lastStatusGeneration = 0;
// Makes the first status count as news even if its generation equals the initial 0.
bool statusSeen = false;
std::string windowBackgroundProblem;

// One cached ".window" file. A readAt of 0 means it has not been read yet, and target is
// meaningful just while readable is true.
struct KnownTarget {
  winbg::WindowTarget target;
  bool readable = false;
  double readAt = 0;
};
// Keyed by file name. A std::map keeps its entries in place when others are added, which
// WindowTargetOf relies on when it returns a pointer into one.
std::map<std::string, KnownTarget> windowTargets;

void Repaint() {
  if (ui::Window* window = PanelWindow()) window->Invalidate();
}

float Width(std::string_view text, ui::TextFormat& format, float most) {
  return MeasureText(text, format, false, most).width;
}

// Returns an empty bitmap unless the buffer really holds width × height × 4 bytes, so a failed
// picture is never read past its end.
gfx::Bitmap PixelsToBitmap(const Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.pixels.size() < static_cast<size_t>(picture.width) * picture.height * 4)
    return {};
  return gfx::Bitmap::FromMemory(picture.pixels.data(), picture.width * 4, picture.width, picture.height,
                                 gfx::AlphaMode::Ignore);
}

// Runs on a worker with its own copy of the window list and its own hold on the results, so the
// page can close or reopen meanwhile.
void WindowThumbnailsThread(std::shared_ptr<PickerResults> results, std::vector<winbg::WindowInfo> windows,
                            ui::WindowHandle window) {
  for (size_t i = 0; i < windows.size(); ++i) {
    // Checked between windows; a picture already being taken is allowed to finish.
    if (results->stop.load()) break;
    Picture picture;
    if (!winbg::SnapshotWindow(windows[i].window, TileWidthPixels, picture.pixels, picture.width, picture.height))
      picture = {};
    {
      // The lock covers just the hand-over. Holding it during the slow picture taking would block
      // the UI thread's painting.
      MutexLock lock(results->mutex);
      if (i < results->thumbnails.size()) results->thumbnails[i] = std::move(picture);
      // Failed windows count too, or WindowPickerWorkDone would wait for ever on a list with one
      // of them.
      results->thumbnailsTaken = i + 1;
    }
    // Asks for a repaint after each window, so tiles fill in one by one.
    if (!results->stop.load()) RequestRepaint(window);
  }
}

void WindowSnapshotThread(std::shared_ptr<PickerResults> results, winbg::WindowTarget target, ui::WindowHandle window) {
  Picture picture;
  int32_t windowHeight = 0;
  // Looks the window up again among the windows open now, since the saved target may come from an
  // earlier time.
  if (const std::optional<winbg::WindowInfo> found = winbg::FindTargetWindow(target, winbg::ListWindows())) {
    if (!winbg::SnapshotWindow(found->window, SnapshotWidthPixels, picture.pixels, picture.width, picture.height))
      picture = {};
    // Recorded even if the picture failed, so the browser bar can still be worked out.
    windowHeight = found->height;
  }
  {
    MutexLock lock(results->mutex);
    results->snapshot = std::move(picture);
    results->windowHeight = windowHeight;
    results->windowDpi = 96;  // X11 windows have no DPI of their own
    // Set in the failing cases as well; the page then changes from its waiting text to the request
    // to open the window.
    results->snapshotReady = true;
  }
  if (!results->stop.load()) RequestRepaint(window);
}

// Draws one button of the page and pushes its region; its width.
float DrawPickerButton(std::string_view text, ActionId kind, bool primary, float x, float y) {
  // DrawChooseStep and DrawCropStep repeat this width formula to right-align buttons before
  // drawing them, so the three places must change together.
  const float width = std::max(64.0f, Width(text, SmallFormat, 300) + 24);
  const gfx::Rect button{x, y, x + width, y + 30};
  const bool hovered = IsHovered(kind, 0);
  if (primary) FillRoundedRect(button, hovered ? HexColour(0xF7BC5E) : AccentColour, 7);
  else FillRoundedRect(button, White(hovered ? 0.11f : 0.09f), 7);
  DrawTextInRect(text, SmallFormat, button, primary ? gfx::Colour{0, 0, 0, 1} : TextColour, 1, false);
  PushHitRegion(button, kind, 0);
  return width;
}

void DrawSheet(const gfx::Rect& sheet) {
  FillRoundedRect(sheet, SheetFill, 14);
  StrokeRoundedRect({sheet.left + 0.5f, sheet.top + 0.5f, sheet.right - 0.5f, sheet.bottom - 0.5f}, White(0.14f), 14, 1);
}

// A picture fitted into a box, keeping its aspect, centred.
gfx::Rect FitPicture(const gfx::Rect& box, float aspect) {
  // The tighter side decides. A 640 × 380 box with aspect 16:9 could be 675 wide by height, so
  // width 640 wins, the height becomes 360 and the picture sits 10 below the box's top.
  const float width = std::min(box.Width(), box.Height() * aspect);
  const float height = width / std::max(aspect, 0.01f);
  const float left = box.left + (box.Width() - width) / 2, top = box.top + (box.Height() - height) / 2;
  return {left, top, left + width, top + height};
}

// Draws one window's tile 150 high: a picture box of 110, then the app's name and the title.
void DrawTile(size_t i, float x, float y, float tw) {
  const gfx::Rect pictureBox{x, y, x + tw, y + 110};
  FillRoundedRect(pictureBox, {0, 0, 0, 0.3f}, 8);
  // The worker's pixels become a bitmap once, here on the UI thread; until they arrive the tile
  // shows an ellipsis.
  if (!page.tileTried[i] && page.results) {
    MutexLock lock(page.results->mutex);
    if (i < page.results->thumbnails.size() && !page.results->thumbnails[i].pixels.empty()) {
      page.tileBitmaps[i] = PixelsToBitmap(page.results->thumbnails[i]);
      page.tileTried[i] = true;
    }
  }
  if (const gfx::Bitmap& bitmap = page.tileBitmaps[i]; !bitmap.Empty()) {
    const float aspect = static_cast<float>(bitmap.Width()) / static_cast<float>(std::max(bitmap.Height(), 1));
    DrawPictureFitted(bitmap, FitPicture({x + 4, y + 4, x + tw - 4, y + 106}, aspect), 1);
  } else {
    DrawTextInRect("\u2026", HeadingFormat, pictureBox, DimTextColour, 1, false);
  }
  if (IsHovered(ActionId::PickerTile, static_cast<int32_t>(i)))
    StrokeRoundedRect({x + 1, y + 1, x + tw - 1, y + 109}, AccentColour, 8, 2);
  const winbg::WindowInfo& info = page.windows[i];
  DrawTextInRect(info.app, BodySemiboldFormat, {x, y + 114, x + tw, y + 134}, TextColour, 1, false);
  DrawTextInRect(info.title, SmallFormat, {x, y + 134, x + tw, y + 150}, DimTextColour, 1, false);
  // The canvas clip limits drawing but not clicks, so the region is cut to the list by hand.
  // Otherwise a tile scrolled partly out of view would take clicks meant for the text or the
  // button next to the list.
  PushHitRegion({x, std::max(y, page.listArea.top), x + tw, std::min(y + 150, page.listArea.bottom)},
                ActionId::PickerTile, static_cast<int32_t>(i));
}

// Stacks the sheet from the top using measured text heights, and the list takes what is left above
// the button row.
void DrawChooseStep(float W, float H) {
  const float o = std::min(W - 40, 680.0f), s = std::min(H - 40, 600.0f);
  const float l = (W - o) / 2, t = (H - s) / 2;
  DrawSheet({l, t, l + o, t + s});
  DrawTextInRect("Show a window as your background", HeadingFormat, {l + 20, t + 20, l + o - 20, t + 46}, TextColour, 0,
                 false);
  float y = t + 54;
  static constexpr char First[] =
      "Pick any window, like a browser, slides or your phone mirrored onto this computer. It can sit behind other "
      "windows while you present, but not minimised.";
  static constexpr char Second[] =
      "This list shows small pictures of your open windows so you can choose. After that, Quillvane looks only at the "
      "one window you pick, and only while it is your background. It stops the moment you pick another background or "
      "quit, and never starts again by itself. The window goes only into your camera picture; a small tile of it is "
      "kept on this computer.";
  const float h1 = MeasureText(First, BodyFormat, true, o - 40).height;
  DrawTextInRect(First, BodyFormat, {l + 20, y, l + o - 20, y + h1 + 2}, DimTextColour, 0, true);
  y += h1 + 8;
  const float h2 = MeasureText(Second, BodyFormat, true, o - 40).height;
  DrawTextInRect(Second, BodyFormat, {l + 20, y, l + o - 20, y + h2 + 2}, DimTextColour, 0, true);
  y += h2 + 12;
  // Leaves 62 at the bottom: the button starts 50 above the sheet's end, with 12 of air over it.
  page.listArea = {l + 20, y, l + o - 20, t + s - 62};
  if (page.windows.empty()) {
    DrawTextInRect("No windows to show. Open the window you want to present, then try again.", BodyFormat,
                   {l + 20, y, l + o - 20, y + 26}, DimTextColour, 0, false);
  } else {
    const PickerGrid grid = PickerGridFor(o - 40);
    const int32_t count = static_cast<int32_t>(page.windows.size());
    const int32_t rows = (count + grid.columns - 1) / grid.columns;
    // The last row needs no gap below it. Ten windows in 3 columns make 4 rows, 4 × 162 - 12 = 636
    // high, so a list 300 high can scroll by 336.
    page.maxScroll = std::max(0.0f, static_cast<float>(rows) * RowStep - 12 - page.listArea.Height());
    // Clamped on each paint because a larger window or more columns can shrink the range under the
    // current scroll.
    page.scroll = std::clamp(page.scroll, 0.0f, page.maxScroll);
    gfx::Canvas* canvas = UiGraphics.canvas;
    if (canvas) canvas->PushAxisAlignedClip(page.listArea, gfx::Antialias::Aliased);
    for (int32_t i = 0; i < count; ++i) {
      const float x = l + 20 + static_cast<float>(i % grid.columns) * (grid.tileWidth + TileGap);
      const float ty = page.listArea.top + static_cast<float>(i / grid.columns) * RowStep - page.scroll;
      // Tiles wholly outside the list are skipped, so they also push no region and make no bitmap
      // until they scroll into view.
      if (ty + 150 < page.listArea.top || ty > page.listArea.bottom) continue;
      DrawTile(static_cast<size_t>(i), x, ty, grid.tileWidth);
    }
    if (canvas) canvas->PopAxisAlignedClip();
  }
  const float b = std::max(64.0f, Width("Cancel", SmallFormat, 300) + 24);
  DrawPickerButton("Cancel", ActionId::PickerCancel, false, l + o - 20 - b, t + s - 50);
}

void DrawCropStep(float W, float H) {
  const float o = std::min(W - 40, 720.0f);
  // The picture frame takes up to 380 and gives way first in a low window, down to nothing.
  const float E = std::max(0.0f, std::min(380.0f, H - 230));
  // 88 above the frame for heading and hint, and 62 below it for the buttons.
  const float s = E + 150;
  const float l = (W - o) / 2, t = (H - s) / 2;
  const float x0 = l + 20, x1 = l + o - 20;
  DrawSheet({l, t, l + o, t + s});
  const std::string& app = page.editedTarget.app;
  DrawTextInRect("Crop " + app, HeadingFormat, {x0, t + 20, x1, t + 46}, TextColour, 0, false);
  DrawTextInRect("Drag the box or its edges. Only what is inside shows in your background.", BodyFormat,
                 {x0, t + 54, x1, t + 76}, DimTextColour, 0, false);
  const gfx::Rect frame{x0, t + 88, x1, t + 88 + E};
  FillRoundedRect(frame, {0, 0, 0, 0.4f}, 6);

  bool ready = false;
  float aspect = 16.0f / 9.0f;
  if (page.results) {
    PickerResults& results = *page.results;
    MutexLock lock(results.mutex);
    ready = results.snapshotReady;
    // One attempt is enough: a failed snapshot leaves the bitmap empty, and the text below then
    // says so.
    if (ready && !page.snapshotTried) {
      page.snapshotBitmap = PixelsToBitmap(results.snapshot);
      page.snapshotTried = true;
    }
    // Until a snapshot arrives the frame is laid out as 16:9.
    if (results.snapshot.width > 0 && results.snapshot.height > 0)
      aspect = static_cast<float>(results.snapshot.width) / static_cast<float>(results.snapshot.height);
  }
  // Stored before the box is drawn, so that a press is measured against the same rectangle the
  // user sees.
  page.pictureRect = FitPicture(frame, aspect);
  const gfx::Rect& p = page.pictureRect;
  if (!page.snapshotBitmap.Empty()) {
    DrawPictureFitted(page.snapshotBitmap, p, 1);
  } else {
    DrawTextInRect(ready ? "Open " + app + " (not minimised) to see it here." : std::string("Getting a picture of the window\u2026"),
                   BodyFormat, frame, DimTextColour, 1, false);
  }
  const CropRect& b = page.box;
  const float pw = p.Width(), ph = p.Height();
  // Turns fractions into positions: with a picture 640 wide starting at 100, x 0.25 and w 0.5 run
  // from 260 to 580.
  const gfx::Rect boxRect{b.x * pw + p.left, b.y * ph + p.top, (b.x + b.w) * pw + p.left, (b.y + b.h) * ph + p.top};
  const gfx::Colour veil{0, 0, 0, 0.55f};
  // Four strips that do not overlap darken the outside of the box. The top and bottom ones span
  // the full width, the side ones just the box's height, so no part is darkened twice.
  FillRect({p.left, p.top, p.right, boxRect.top}, veil);
  FillRect({p.left, boxRect.bottom, p.right, p.bottom}, veil);
  FillRect({p.left, boxRect.top, boxRect.left, boxRect.bottom}, veil);
  FillRect({boxRect.right, boxRect.top, p.right, boxRect.bottom}, veil);
  StrokeRoundedRect(boxRect, {0.94f, 0.66f, 0.23f, 1}, 0, 2);
  // The region is the whole frame and not just the picture, so an edge lying on the picture's
  // border can also be grabbed from slightly outside.
  PushHitRegion(frame, ActionId::PickerFrame, 0);

  const float y = t + s - 50;
  float x = x0;
  // IsBrowserProcess gives the height of the browser's bar, which HideBrowserBar uses; zero or
  // less means there is no bar to hide.
  if (winbg::IsBrowserProcess(page.editedTarget.exe) > 0)
    x += DrawPickerButton("Hide browser bar", ActionId::PickerHideBar, false, x, y) + 8;
  DrawPickerButton("Whole window", ActionId::PickerWholeWindow, false, x, y);
  const float d = std::max(64.0f, Width("Done", SmallFormat, 300) + 24);
  const float c = std::max(64.0f, Width("Cancel", SmallFormat, 300) + 24);
  DrawPickerButton("Done", ActionId::PickerDone, true, x1 - d, y);
  DrawPickerButton("Cancel", ActionId::PickerCancel, false, x1 - d - 8 - c, y);
}

void DrawWindowPicker(float W, float H) {
  if (page.step == 0) return;
  FillRect({0, 0, W, H}, {0, 0, 0, 0.55f});
  // Pushed before the sheet's own regions and covering the whole window, to absorb clicks that
  // miss them.
  PushHitRegion({0, 0, W, H}, ActionId::AbsorbClick, 0);
  // Bitmaps belong to the render target they were made for. After a change they are dropped and
  // made again from the pixels, which stay in the results block for this purpose.
  if (page.bitmapsGeneration != UiGraphics.renderTargetGeneration) {
    for (size_t i = 0; i < page.tileBitmaps.size(); ++i) {
      page.tileBitmaps[i] = {};
      page.tileTried[i] = false;
    }
    page.snapshotBitmap = {};
    page.snapshotTried = false;
    page.bitmapsGeneration = UiGraphics.renderTargetGeneration;
  }
  if (page.step == 1) DrawChooseStep(W, H);
  else DrawCropStep(W, H);
}

// The drawing resources are made again, so every gallery reloads its pictures.
void DropWindowGraphics() { DiscardDeviceResources(); }

// Saves the chosen window as a new background and selects it. The file comes first: if it cannot
// be written, the current background stays and the status line says why.
void ChooseWindow(int32_t i) {
  if (i < 0 || static_cast<size_t>(i) >= page.windows.size()) return;
  // A copy, because CloseWindowPicker clears the list before the details are used. The thumbnail
  // is copied out for the same reason.
  const winbg::WindowInfo info = page.windows[static_cast<size_t>(i)];
  Picture picture;
  if (page.results) {
    MutexLock lock(page.results->mutex);
    if (static_cast<size_t>(i) < page.results->thumbnails.size()) picture = page.results->thumbnails[static_cast<size_t>(i)];
  }
  const int32_t purpose = page.purpose;
  CloseWindowPicker();

  winbg::WindowTarget target;
  target.exe = info.exe;
  target.app = info.app;
  target.title = info.title;
  target.window = info.window;
  const fs::path folder = BackgroundsFolder();
  const std::string name = folder.empty() ? std::string() : NewWindowFileName(folder);
  if (name.empty() || !winbg::WriteWindowFile(folder / name, target)) {
    UiStatusText = "Couldn't save that window.";
    Repaint();
    return;
  }
  // Fills the cache at once, so the new background need not be read back from disk.
  windowTargets[name] = {target, true, NowMilliseconds()};
  // The thumbnail is a bonus: a window chosen before its picture arrived is still saved, just
  // without a tile.
  if (!picture.pixels.empty()) {
    std::error_code ignored;
    fs::create_directories(folder / "thumbs", ignored);
    (void)WriteWindowThumbnail(folder / "thumbs" / (name + ".bmp"), picture.pixels, picture.width, picture.height);
  }
  // Comes after both files are written, so the refreshed list and the reloaded gallery pictures
  // can include the new window.
  RefreshBackgroundList();
  DropWindowGraphics();
  // Recorded before the background changes, so that undo has the earlier choice to return to.
  PushUndo(false, false);
  UiChoices.backgroundId = name;
  // Opened for the presenter, the window also joins the slides, unless its name is already among
  // them.
  if (purpose == 1 && std::find(PresenterSlides.slides.begin(), PresenterSlides.slides.end(), name) == PresenterSlides.slides.end()) {
    PresenterSlides.slides.push_back(name);
    auto& only = PresenterSlides.slideOnly;
    // Inserted at its sorted place, since lower_bound needs the list to stay in order.
    only.insert(std::lower_bound(only.begin(), only.end(), name), name);
    SavePresenterSettings();
  }
  CommitChoices(true);
  // A browser's address bar is rarely wanted in the picture, so the crop step opens straight away
  // with its button for hiding it.
  if (winbg::IsBrowserProcess(target.exe) > 0) EditWindowBackground(name);
}

void StartCropDrag(float px, float py) {
  const gfx::Rect& p = page.pictureRect;
  // Before the first paint, or in a very small window, the picture has no usable size and the
  // divisions below would fail.
  if (p.Width() < 2 || p.Height() < 2) return;
  const float fx = (px - p.left) / p.Width(), fy = (py - p.top) / p.Height();
  // Edges can be grabbed within 12 units, turned into fractions separately for width and height
  // because the picture is seldom square.
  page.dragMode = CropDragModeAt(page.box, fx, fy, 12 / p.Width(), 12 / p.Height());
  // Moves are worked out from the box and pointer at the press, not from the last move, so a box
  // pushed against a border follows the pointer back correctly.
  page.boxAtPress = page.box;
  page.pressFx = fx;
  page.pressFy = fy;
  // With the pointer captured, the drag goes on when it leaves the window.
  if (ui::Window* window = PanelWindow()) window->CapturePointer();
}

// Returns true while a drag is on, even if the picture is too small to move anything, which marks
// the move as used.
bool MoveCropDrag(float px, float py) {
  if (page.step != 2 || page.dragMode < 0) return false;
  const gfx::Rect& p = page.pictureRect;
  if (p.Width() < 2 || p.Height() < 2) return true;
  const float fx = (px - p.left) / p.Width(), fy = (py - p.top) / p.Height();
  page.box = DragCropBox(page.boxAtPress, page.dragMode, fx - page.pressFx, fy - page.pressFy);
  Repaint();
  return true;
}

// Does nothing without a drag, so it can also be called from CloseWindowPicker and releases just
// the pointer it captured.
bool EndCropDrag() {
  if (page.dragMode < 0) return false;
  page.dragMode = -1;
  if (ui::Window* window = PanelWindow()) window->ReleasePointer();
  return true;
}

void HideBrowserBar() {
  int32_t height = 0, dpi = 96;
  if (page.results) {
    MutexLock lock(page.results->mutex);
    height = page.results->windowHeight;
    dpi = page.results->windowDpi;
  }
  if (height <= 0) return;  // the window was not found
  const float top = BrowserBarCrop(winbg::IsBrowserProcess(page.editedTarget.exe), dpi, height);
  // Keeps the full width and cuts from the top: a crop of 0.1 leaves a box 0.9 high reaching the
  // bottom.
  page.box = {0, top, 1, 1 - top};
  Repaint();
}

void FinishCrop() {
  const CropRect box = page.box;
  // A box over 99.5% in both directions counts as the whole window, so tiny slips at the edges do
  // not switch cropping on. 0.997 × 1 is uncropped, 0.99 × 1 is cropped.
  const bool cropped = !(box.w > 0.995f && box.h > 0.995f);
  const std::string name = page.editedName;
  CloseWindowPicker();
  const fs::path folder = BackgroundsFolder();
  winbg::WindowTarget target;
  // The file is read again rather than taken from editedTarget, because the status upkeep may have
  // rewritten it while the page was open. Just the crop fields are replaced.
  if (folder.empty() || !winbg::ReadWindowFile(folder / name, target)) return;
  target.crop = cropped;
  target.cropX = box.x;
  target.cropY = box.y;
  target.cropW = box.w;
  target.cropH = box.h;
  (void)winbg::WriteWindowFile(folder / name, target);
  windowTargets[name] = {target, true, NowMilliseconds()};
  // A capture already showing this window takes the new crop at once.
  if (CapturedWindowBackground() == name) winbg::WindowBackground().SetCrop(cropped, box.x, box.y, box.w, box.h);
}

// Actions that belong to one step check it again here, so a click on a region of the other step
// has no effect.
void WindowPickerClick(ActionId kind, int32_t index, float x, float y) {
  switch (kind) {
    case ActionId::PickerTile:
      if (page.step == 1) ChooseWindow(index);
      break;
    case ActionId::PickerCancel: CloseWindowPicker(); break;
    case ActionId::PickerDone:
      if (page.step == 2) FinishCrop();
      break;
    case ActionId::PickerHideBar:
      if (page.step == 2) HideBrowserBar();
      break;
    case ActionId::PickerWholeWindow:
      // A default CropRect is the whole window, as EditWindowBackground also assumes.
      page.box = {};
      Repaint();
      break;
    case ActionId::PickerFrame:
      if (page.step == 2) StartCropDrag(x, y);
      break;
    default: break;
  }
}

// Returns false just when the page is closed, which leaves the key to the rest of the window.
// Return finishes the crop step but chooses nothing in the grid.
bool WindowPickerKey(int32_t key) {
  if (page.step == 0) return false;
  if (key == ui::KeyEscape) CloseWindowPicker();
  else if (key == ui::KeyReturn && page.step == 2) FinishCrop();
  return true;  // every other key is swallowed while the page is open
}

// Positive notches scroll towards the top, 60 units each, within the range the last paint worked
// out.
void WindowPickerWheel(float notches) {
  if (page.step != 1) return;
  page.scroll = std::clamp(page.scroll - notches * 60, 0.0f, page.maxScroll);
  Repaint();
}

// Copies the capture's messages into the status line and the Background tab, and saves changes the
// capture made to its target.
void UpdateWindowBackgroundStatus() {
  const std::string& captured = CapturedWindowBackground();
  // If the running capture is not the chosen background, an old problem no longer concerns the
  // user and is cleared; the repaint happens just when there was one.
  if (captured.empty() || captured != UiChoices.backgroundId) {
    if (!windowBackgroundProblem.empty()) {
      windowBackgroundProblem.clear();
      Repaint();
    }
    return;
  }
  winbg::Capture& capture = winbg::WindowBackground();
  std::string text;
  uint32_t generation = 0;
  capture.ReadStatus(text, generation);
  // The text is taken over when its generation changes, so a status line written by something else
  // is not overwritten on each call.
  if (!statusSeen || generation != lastStatusGeneration) {
    statusSeen = true;
    lastStatusGeneration = generation;
    if (!text.empty()) {
      UiStatusText = text;
      Repaint();
    }
    // A text starting with "Showing " reports success; other texts count as the problem, and an
    // empty one clears it.
    windowBackgroundProblem = text.starts_with("Showing ") ? std::string() : text;
  }
  // The capture can hand back a changed target. It goes to the file and to the cache together, so
  // both agree.
  if (const std::optional<winbg::WindowTarget> updated = capture.TakeUpdatedTarget()) {
    if (const fs::path folder = BackgroundsFolder(); !folder.empty())
      (void)winbg::WriteWindowFile(folder / captured, *updated);
    windowTargets[captured] = {*updated, true, NowMilliseconds()};
  }
}

}  // namespace

// Adds up the edges near the point, so a corner gives two flags. With x 0.2, w 0.5 and a tolerance
// of 0.02, a press at 0.21 takes the left edge and one at 0.69 the right. In a box so narrow that
// both are near, left and top win. A press near no edge gives 0, which moves the box, even from
// outside it.
int32_t CropDragModeAt(const CropRect& box, float fx, float fy, float tx, float ty) {
  int32_t mode = 0;
  if (std::fabs(fx - box.x) < tx) mode += CropLeftEdge;
  else if (std::fabs(fx - (box.x + box.w)) < tx) mode += CropRightEdge;
  if (std::fabs(fy - box.y) < ty) mode += CropTopEdge;
  else if (std::fabs(fy - (box.y + box.h)) < ty) mode += CropBottomEdge;
  return mode;
}

// Moving keeps the size and stops at the borders: x 0.2, w 0.5 moved by 0.6 would reach 0.8 but
// stops at 0.5, with the right edge at 1. Dragging an edge keeps the opposite one still and leaves
// at least 0.05: the left edge of the same box dragged by 0.6 stops at 0.65.
CropRect DragCropBox(const CropRect& atPress, int32_t mode, float dx, float dy) {
  // hi wins over lo, so a box wider than the room still has a place.
  auto clamp = [](float v, float lo, float hi) { return v > hi ? hi : v < lo ? lo : v; };
  const float bx = atPress.x, by = atPress.y, bw = atPress.w, bh = atPress.h;
  const float br = bx + bw, bb = by + bh;
  float left = bx, top = by, right = br, bottom = bb;
  if (mode == 0) {
    left = clamp(bx + dx, 0, 1 - bw);
    top = clamp(by + dy, 0, 1 - bh);
    right = left + bw;
    bottom = top + bh;
  } else {
    if (mode & CropLeftEdge) left = clamp(bx + dx, 0, br - 0.05f);
    if (mode & CropRightEdge) right = clamp(br + dx, left + 0.05f, 1);
    if (mode & CropTopEdge) top = clamp(by + dy, 0, bb - 0.05f);
    if (mode & CropBottomEdge) bottom = clamp(bb + dy, top + 0.05f, 1);
  }
  return {left, top, right - left, bottom - top};
}

// Converts the bar's height to pixels and then to a share of the window. A bar of 100 in a window
// 1000 high gives 0.1 at 96 DPI and 0.2 at 192. The cap of a half keeps a low window from being
// cropped away.
float BrowserBarCrop(float barDips, int32_t dpi, int32_t windowHeight) {
  if (windowHeight <= 0) return 0;
  return std::min(0.5f, barDips * static_cast<float>(dpi) / 96.0f / static_cast<float>(windowHeight));
}

// Adding one gap to the width counts the last column, which has none after it. For 640, 652 / 192
// gives 3 columns, and (640 - 24) / 3 makes tiles about 205 wide. A list too narrow for one full
// tile still gets one column.
PickerGrid PickerGridFor(float listWidth) {
  PickerGrid grid;
  grid.columns = std::max(1, static_cast<int32_t>(std::floor((listWidth + TileGap) / TileStep)));
  grid.tileWidth = (listWidth - TileGap * static_cast<float>(grid.columns - 1)) / static_cast<float>(grid.columns);
  return grid;
}

// Scales down by picking the nearest earlier pixel and never enlarges. 360 × 225 becomes 240 ×
// 150, and row 100 of the result is taken from source row 150. Returns false for a buffer smaller
// than its stated size.
bool WriteWindowThumbnail(const fs::path& path, const std::vector<uint8_t>& pixels, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || pixels.size() < static_cast<size_t>(width) * height * 4) return false;
  const int32_t w = std::min(width, ThumbnailMostWidth);
  // Multiplied in 64 bits so a large picture cannot overflow; a very flat one still gets one row.
  const int32_t h = std::max(1, static_cast<int32_t>(static_cast<int64_t>(height) * w / std::max(width, 1)));
  std::vector<uint32_t> scaled(static_cast<size_t>(w) * h);
  // Reads four bytes as one value, so a pixel is copied whole and its channel order does not
  // matter.
  const uint32_t* source = reinterpret_cast<const uint32_t*>(pixels.data());
  for (int32_t r = 0; r < h; ++r) {
    const int64_t sourceRow = static_cast<int64_t>(r) * height / h;
    for (int32_t c = 0; c < w; ++c)
      scaled[static_cast<size_t>(r) * w + c] = source[sourceRow * width + static_cast<int64_t>(c) * width / w];
  }
  return Succeeded(picture::WriteBmp(path, reinterpret_cast<const uint8_t*>(scaled.data()), w, h, w * 4,
                                     picture::BmpKind::TopDown32));
}

std::string NewWindowFileName(const fs::path& folder) {
  using namespace std::chrono;
  // The number is the time in seconds followed by three digits from the steady clock. Those digits
  // just spread names out and are not the wall clock's milliseconds.
  const uint64_t seconds = static_cast<uint64_t>(duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count());
  const uint64_t tick = static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  // Two windows chosen within the same millisecond must not share a file.
  for (uint64_t number = seconds * 1000 + tick % 1000;; ++number) {
    const std::string name = "window_" + std::to_string(number) + ".window";
    std::error_code error;
    // On an error exists returns false instead of throwing, so the loop ends and the later write
    // reports the failure.
    if (!fs::exists(folder / name, error)) return name;
  }
}

// Returns the cached target, or null if the file cannot be read. The pointer leads into the cache,
// and a later read or a new crop changes what it shows.
const winbg::WindowTarget* WindowTargetOf(const std::string& name) {
  constexpr double RereadMilliseconds = 3000;
  KnownTarget& known = windowTargets[name];
  // The file is read at most once in 3 seconds. Failures are remembered for as long, so a missing
  // file is not tried on each call.
  if (known.readAt == 0 || NowMilliseconds() - known.readAt > RereadMilliseconds) {
    known.readAt = NowMilliseconds();
    winbg::WindowTarget target;
    const fs::path folder = BackgroundsFolder();
    known.readable = !folder.empty() && IsPlainFileName(name) && winbg::ReadWindowFile(folder / name, target);
    if (known.readable) known.target = target;
  }
  return known.readable ? &known.target : nullptr;
}

void OpenWindowPicker(int32_t purpose) {
  // Ends an earlier opening first, so its worker stops and cannot write into the new results.
  CloseWindowPicker();
  page.step = 1;
  page.purpose = purpose == 1 ? 1 : 0;
  page.scroll = 0;
  page.windows = winbg::ListWindows();
  page.results = std::make_shared<PickerResults>();
  {
    MutexLock lock(page.results->mutex);
    // The slots must exist before the worker starts, since it stores a picture just where there is
    // already a place for it.
    page.results->thumbnails.assign(page.windows.size(), Picture{});
  }
  page.tileBitmaps.clear();
  page.tileBitmaps.resize(page.windows.size());
  page.tileTried.assign(page.windows.size(), false);
  page.bitmapsGeneration = UiGraphics.renderTargetGeneration;
  StartJob("window tiles", WindowThumbnailsThread, page.results, page.windows, MainWindowHandle());
  Repaint();
}

void EditWindowBackground(const std::string& name) {
  const fs::path folder = BackgroundsFolder();
  winbg::WindowTarget target;
  // Checked before anything is closed, so a bad name or an unreadable file leaves the page as it
  // was.
  if (folder.empty() || !IsPlainFileName(name) || !winbg::ReadWindowFile(folder / name, target)) return;
  CloseWindowPicker();
  page.step = 2;
  page.editedName = name;
  page.editedTarget = target;
  page.dragMode = -1;
  // The stored crop is used just when cropping is on; otherwise the box starts as the whole
  // window.
  page.box = target.crop ? CropRect{target.cropX, target.cropY, target.cropW, target.cropH} : CropRect{};
  page.results = std::make_shared<PickerResults>();
  page.bitmapsGeneration = UiGraphics.renderTargetGeneration;
  StartJob("window snapshot", WindowSnapshotThread, page.results, target, MainWindowHandle());
  Repaint();
}

// Also the first step of opening, editing, choosing and finishing, so it must do no harm when the
// page is already closed.
void CloseWindowPicker() {
  // The worker is left to finish on its own: a window that does not answer must not hang
  // this one. It stops before its next window and its results go nowhere.
  if (page.results) page.results->stop = true;
  page.results.reset();
  // Escape can close the page in the middle of a drag; the pointer must be released then too.
  EndCropDrag();
  page.step = 0;
  page.windows.clear();
  page.tileBitmaps.clear();
  page.tileTried.clear();
  page.snapshotBitmap = {};
  page.snapshotTried = false;
  Repaint();
}

bool WindowPickerOpen() { return page.step != 0; }
int32_t WindowPickerStep() { return page.step; }
CropRect CurrentCropBox() { return page.box; }

// Tells whether the worker has finished its attempts, successful or not. With no windows listed, 0
// equals 0 and the work is done at once.
bool WindowPickerWorkDone() {
  if (!page.results) return true;
  MutexLock lock(page.results->mutex);
  if (page.step == 2) return page.results->snapshotReady;
  return page.results->thumbnailsTaken == page.windows.size();
}

// The rest of the window reaches the page through these hooks; the drag functions serve as its
// pointer move and release handlers.
void InstallWindowPicker(PanelServices& services) {
  services.drawWindowPicker = DrawWindowPicker;
  services.openWindowPicker = OpenWindowPicker;
  services.closeWindowPicker = CloseWindowPicker;
  services.editWindowBackground = EditWindowBackground;
  services.windowPickerClick = WindowPickerClick;
  services.windowPickerOpen = WindowPickerOpen;
  services.windowPickerKey = WindowPickerKey;
  services.windowPickerWheel = WindowPickerWheel;
  services.windowPickerPointerMove = MoveCropDrag;
  services.windowPickerPointerUp = EndCropDrag;
  services.updateWindowBackgroundStatus = UpdateWindowBackgroundStatus;
  services.windowBackgroundProblem = [] { return windowBackgroundProblem; };
}
