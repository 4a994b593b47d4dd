// The cut tool page: its paint, its pointer and key handling, and its editor's life.
#include "ui/panels/cut_tool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "engine/engine.h"
#include "library/library.h"
#include "ui/choices.h"
#include "ui/panels/model_thumbnails.h"
#include "ui/toolkit.h"

// Runs the cut tool page from one shared record, page, which counts as open exactly while it holds
// an editor. DrawCutTool polls the editor, and the first poll that returns 1 makes the page ready
// for pointer and wheel work on the model. Input that changes the model's picture sets
// needsRender, and the next paint renders it again into a bitmap. Picks and face dots are
// converted through page.view and page.pixelsPerDip, so those two must always describe the last
// render. CloseCutTool saves if asked, then drops the editor and the picture.
double (*CutToolClock)() = [] { return NowMilliseconds(); };

namespace {

CutToolPage page;
// A fraction of the model's size, held outside page so that ResetPageState leaves it alone and the
// next model opens with the same brush.
float brushSize = 0.06f;

// Region kinds of the page.
constexpr float BrushMin = 0.02f, BrushMax = 0.25f, BrushDefault = 0.06f;
// A press nearer than this to a face dot grabs it.
constexpr float DotGrabDistance = 24;
// Hover picks are depth lookups: at most one per this many milliseconds.
constexpr double HoverPickMs = 50;

struct FaceDotLook {
  const char* label;
  gfx::Colour colour;
};
constexpr std::array<FaceDotLook, 3> FaceDotLooks{{{"Left eye", HexColour(0x0A84FF)},
                                                   {"Right eye", HexColour(0x30D158)},
                                                   {"Mouth", HexColour(0xFF453A)}}};
constexpr gfx::Colour KeepColour = HexColour(0x30D158), EraseColour = HexColour(0xFF453A);

void Repaint() {
  if (ui::Window* window = PanelWindow()) window->Invalidate();
}

bool IsOpen() { return page.editor != nullptr; }

// Call this only while the page is open. CloseCutTool leaves ready as it was, so ready alone does
// not prove that there is an editor to ask. Painting also waits until the model has a face.
bool CanPaint() { return page.ready && page.editor->HasFace() && (page.mode == CutKeep || page.mode == CutErase); }

// The model point under a page point, through the last render.
bool PickAt(float x, float y, V3& point) {
  // Page positions are DIPs and the editor wants render pixels. With view.left at 100 and 1.5
  // pixels per DIP, x = 300 becomes pixel 300.
  return page.editor->PickPoint(point, (x - page.view.left) * page.pixelsPerDip, (y - page.view.top) * page.pixelsPerDip);
}

// Where a model point shows on the page; false when it does not project.
bool DotOnPage(V3 point, gfx::Point& at) {
  float px = 0, py = 0;
  if (!page.editor->ProjectPoint(point, px, py)) return false;
  at = {page.view.left + px / page.pixelsPerDip, page.view.top + py / page.pixelsPerDip};
  return true;
}

// Puts one dab under the pointer and moves the brush ring there. Off the model the pick fails,
// which hides the ring and adds nothing, but the stroke goes on and paints again once the pointer
// is back on the model.
void PaintAt(float x, float y) {
  V3 point;
  const bool picked = PickAt(x, y, point);
  page.hover = {x, y};
  page.hoverValid = picked;
  // The dab's radius is in model units: a model of size 2 with a brush of 0.06 gets 0.12. A new
  // render is asked for only when AddDab returns true.
  if (picked && page.editor->AddDab(point, page.mode == CutKeep, page.editor->ModelSize() * brushSize))
    page.needsRender = true;
  Repaint();
}

// Takes the page back to how it stands before an editor's first poll. The editor and modelId are
// left to StartEditor. Clearing ready matters most, since it lets DrawCutTool choose the starting
// mode for the new model.
void ResetPageState() {
  page.mode = CutErase;
  page.lastPoll = 0;
  page.ready = false;
  page.needsRender = true;
  page.dotsProposed = false;
  page.drag = CutNoDrag;
  page.grabbedDot = -1;
  page.hoverValid = false;
  page.bitmap = {};
  page.bitmapGeneration = -1;
  page.renderWidth = page.renderHeight = 0;
  page.renderCount = 0;
  page.pixelsPerDip = 1;
}

void StartEditor(const std::filesystem::path& file, const std::string& id) {
  std::unique_ptr<CutEdit> editor;
  try {
    // The new editor is opened before page is touched, so when this throws, a page that was
    // already open stays as it was.
    editor = EngineOpenCutEdit(file.string());
  } catch (const std::exception& error) {
    Log("cut tool: the model could not be opened: %s", error.what());
    return;
  }
  page.editor = std::move(editor);  // the editor held before goes, cancelling its load
  page.modelId = id;
  ResetPageState();
  Repaint();
}

// The mode QV_CUT_TOOL asks for when the model becomes ready; -1 when unset.
int32_t ModeFromEnvironment() {
  const char* value = std::getenv("QV_CUT_TOOL");
  if (!value || !*value) return -1;
  const std::string text(Utf16Prefix(value, 7));
  // Text that is no number reads as 0 and gives Turn; a number outside the range is clamped, so 9
  // gives Face.
  return std::clamp(static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10)), 0, 3);
}

// First guesses for the face dots of a model without any: on the model's centre line, eyes
// at 22 % of its projected height from the top and 9 % to either side, the mouth at 36 %.
void ProposeFaceDots() {
  // Set before the early returns below, so the guess is tried once and not on every paint.
  // CutResetFace clears it to allow another try.
  page.dotsProposed = true;
  CutEdit& e = *page.editor;
  std::array<float, 9> dots{};
  if (e.GetFaceDots(dots) > 0) return;
  V3 low, high, centre;
  e.GetBounds(low, high, centre);
  float topX = 0, topY = 0, bottomX = 0, bottomY = 0;
  // The top and bottom of the bounds are projected on the centre line to get the model's height in
  // render pixels.
  if (!e.ProjectPoint({centre.x, high.y, centre.z}, topX, topY) ||
      !e.ProjectPoint({centre.x, low.y, centre.z}, bottomX, bottomY))
    return;
  const float d = bottomY - topY;
  // Written this way round so that a height that is not a number is turned away along with zero
  // and negative ones.
  if (!(d > 0)) return;
  // With the top at 100 and the bottom at 600, d is 500: the eyes go to 210, the mouth to 280, and
  // the eyes sit 45 pixels either side of the middle.
  const float eyes = topY + 0.22f * d, mouth = topY + 0.36f * d, dx = 0.09f * d;
  const float xc = static_cast<float>(page.renderWidth) / 2;
  V3 fallback;
  // A point between eyes and mouth stands in for any dot whose own pick misses the model, and the
  // centre of the bounds stands in if that misses too. So three dots are always handed over.
  if (!e.PickPoint(fallback, xc, (eyes + mouth) / 2)) fallback = centre;
  std::array<V3, 3> placed;
  const std::array<std::pair<float, float>, 3> at{{{xc - dx, eyes}, {xc + dx, eyes}, {xc, mouth}}};
  for (size_t i = 0; i < 3; ++i)
    if (!e.PickPoint(placed[i], at[i].first, at[i].second)) placed[i] = fallback;
  e.SetFaceDots(placed);
}

// Brings page.bitmap up to date for this view and does nothing when the picture still fits.
// Rendering happens only when something asked for it, the pixel size changed, or the bitmap is
// empty or was made for another render target generation.
void RenderView(const gfx::Rect& view) {
  float s = PanelWindow() ? PanelWindow()->Scale() : 1;
  if (page.drag == CutTurning) s /= 2;  // turning stays smooth at half the pixels
  const float viewWidth = view.right - view.left, viewHeight = view.bottom - view.top;
  // A very small window could give a zero or negative size, so the render never goes below 8 by 8
  // pixels.
  const int rw = std::max(8, static_cast<int>(viewWidth * s)), rh = std::max(8, static_cast<int>(viewHeight * s));
  const int32_t generation = UiGraphics.renderTargetGeneration;
  if (!page.needsRender && rw == page.renderWidth && rh == page.renderHeight && !page.bitmap.Empty() &&
      page.bitmapGeneration == generation)
    return;
  page.editor->Render(rw, rh, page.pixels);
  ++page.renderCount;
  // Four bytes a pixel are expected. With fewer, the old bitmap and its recorded size stay, so the
  // same test asks for a render again on the next paint.
  if (page.pixels.size() < static_cast<size_t>(rw) * rh * 4) return;
  // The bitmap is overwritten in place while its size and generation match; otherwise a new one is
  // made.
  if (!page.bitmap.Empty() && page.bitmap.Width() == rw && page.bitmap.Height() == rh &&
      page.bitmapGeneration == generation) {
    (void)page.bitmap.CopyFromMemory(page.pixels.data(), rw * 4);
  } else {
    page.bitmap = gfx::Bitmap::FromMemory(page.pixels.data(), rw * 4, rw, rh, gfx::AlphaMode::Ignore);
  }
  page.renderWidth = rw;
  page.renderHeight = rh;
  page.bitmapGeneration = generation;
  // Taken from the size really rendered, so it also follows the halving during a turn: a view of
  // 800 DIPs drawn 400 pixels wide gives 0.5, and picks still land under the pointer.
  page.pixelsPerDip = viewWidth > 0 ? static_cast<float>(rw) / viewWidth : 1;
  page.needsRender = false;
}

void DrawFaceDots() {
  std::array<float, 9> dots{};
  const int count = page.editor->GetFaceDots(dots);
  for (int i = 0; i < count && i < 3; ++i) {
    gfx::Point at;
    // A dot that does not project is skipped, while the others keep their own colour and label
    // because i still counts it.
    if (!DotOnPage({dots[i * 3], dots[i * 3 + 1], dots[i * 3 + 2]}, at)) continue;
    const FaceDotLook& look = FaceDotLooks[static_cast<size_t>(i)];
    FillCircle(at, 6, look.colour);
    UiGraphics.canvas->DrawEllipse({at, 6, 6}, gfx::Brush::Solid(White(1)), 1.5f);
    const float w = MeasureText(look.label, SmallFormat, false, 200).width + 4;
    // The labels go left of the left eye, right of the right eye and under the mouth, which keeps
    // them apart when the dots are close together.
    gfx::Rect box = i == 0   ? MakeRect(at.x - 12 - w, at.y - 10, w, 20)
                    : i == 1 ? MakeRect(at.x + 12, at.y - 10, w, 20)
                             : MakeRect(at.x - w / 2, at.y + 9, w, 20);
    FillRoundedRect(box, gfx::Colour{0, 0, 0, 0.45f}, 4);
    DrawTextInRect(look.label, SmallFormat, box, White(1), 1, false);
  }
}

// The render has to come first: ProposeFaceDots picks through it and reads renderWidth.
void DrawModelView(const gfx::Rect& view) {
  RenderView(view);
  if (!page.dotsProposed) ProposeFaceDots();
  gfx::Canvas& canvas = *UiGraphics.canvas;
  // Brush ring, dots and labels can reach past the view's edge, and the clip keeps them off the
  // rest of the panel.
  canvas.PushAxisAlignedClip(view, gfx::Antialias::Aliased);
  canvas.DrawBitmap(page.bitmap, view, 1, gfx::Interpolation::Linear);
  if (page.hoverValid && CanPaint() && page.drag != CutTurning) {
    // Model units become pixels and then DIPs. Size 2, brush 0.06, 300 pixels per unit and 1.5
    // pixels per DIP give a ring of 24 DIPs, the same radius that PaintAt paints with.
    const float r = page.editor->ModelSize() * brushSize * page.editor->PixelsPerUnit() / page.pixelsPerDip;
    const gfx::Colour c = page.mode == CutKeep ? KeepColour : EraseColour;
    FillCircle(page.hover, r, {c.r, c.g, c.b, 0.3f});
    canvas.DrawEllipse({page.hover, r, r}, gfx::Brush::Solid({c.r, c.g, c.b, 0.9f}), 1.5f);
  }
  DrawFaceDots();
  // Kept in page because the pointer handlers test against it between paints.
  page.turnHandle = {view.right - 56, view.bottom - 56, view.right - 12, view.bottom - 12};
  const gfx::Point middle{view.right - 34, view.bottom - 34};
  const float grey = page.drag == CutTurning ? 107 / 255.0f : 61 / 255.0f;
  FillCircle(middle, 21, {grey, grey, grey, 0.92f});
  DrawTextInRect("\uE7AD", IconFormat, page.turnHandle, White(1), 1, false);
  canvas.PopAxisAlignedClip();
  PushHitRegion(view, ActionId::CutView, 0);
}

void DrawReading(const gfx::Rect& view, float cx, float cy) {
  const ModelLoadStatus status = ReadModelStatus();
  const std::string text = status.active ? status.text : "Reading the model";
  FillRoundedRect({cx - 130, cy - 10, cx + 130, cy - 4}, White(0.14f), 3);
  // The filled part is at least 2 % of the 260 DIPs, about 5, so that the bar shows something
  // before any progress is known.
  FillRoundedRect({cx - 130, cy - 10, cx - 130 + 260 * std::clamp(status.active ? status.progress : 0.0f, 0.02f, 1.0f), cy - 4},
                  AccentColour, 3);
  DrawTextInRect(text + "\u2026", SmallFormat, {view.left, cy + 4, view.right, cy + 24}, White(0.8f), 1, false);
}

const char* HintText() {
  // HasFace is asked only once the page is ready.
  const bool face = page.ready && page.editor->HasFace();
  if (!page.ready) return "Red parts are cut away.";
  if (page.mode == CutFace)
    return face ? "Drag each dot onto the model: Left eye, Right eye, Mouth (as you look at it). The face is placed by "
                  "them when you press Done."
                : "No face was found. Drag each dot onto the model: Left eye, Right eye, Mouth (as you look at it), "
                  "then press Done.";
  return face ? "Red parts are cut away. Paint with Keep or Erase. To turn it: drag from the round arrow in the corner, "
                "or drag with the right mouse button (or Alt held). Scroll to zoom."
              : "Place the face first (Face), press Done, then open this again to paint.";
}

// DrawBottomRow uses this to place Done and Cancel from the right edge, so it must give the same
// width as DrawCutToolButton draws.
float ButtonWidth(std::string_view label) {
  return std::max(64.0f, MeasureText(label, SmallFormat, false, 300).width + 24);
}

// Returns the width so that the caller can place the next button after it. A disabled button
// pushes no hit region and so cannot be clicked.
float DrawCutToolButton(float top, float height, std::string_view label, ActionId kind, bool enabled, bool primary,
                        float x) {
  const float w = ButtonWidth(label);
  const gfx::Rect rect = MakeRect(x, top, w, height);
  const bool hovered = IsHovered(kind, 0);
  gfx::Colour fill, text;
  if (primary) {
    fill = !enabled ? gfx::Colour{AccentColour.r, AccentColour.g, AccentColour.b, 0.45f}
           : hovered ? HexColour(0xF7BC5E)
                     : AccentColour;
    text = {0, 0, 0, 1};
  } else {
    fill = White(!enabled ? 0.06f : hovered ? 0.11f : 0.09f);
    text = enabled ? TextColour : DimTextColour;
  }
  FillRoundedRect(rect, fill, 7);
  DrawTextInRect(label, SmallFormat, rect, text, 1, false);
  if (enabled) PushHitRegion(rect, kind, 0);
  return w;
}

void DrawBottomRow(float x0, float y0, float pw, float ph) {
  const float top = y0 + ph - 46, bottom = top + 30;
  const gfx::Rect pill = MakeRect(x0 + 16, top, 260, 30);
  FillRoundedRect(pill, White(0.07f), 7);
  static constexpr std::array<const char*, 4> ModeLabels{"Turn", "Keep", "Erase", "Face"};
  for (int32_t i = 0; i < 4; ++i) {
    const gfx::Rect cell = MakeRect(pill.left + 65.0f * i, top, 65, 30);
    if (i == page.mode) FillRoundedRect({cell.left + 2, cell.top + 2, cell.right - 2, cell.bottom - 2}, White(0.22f), 6);
    else if (IsHovered(ActionId::CutMode, i)) FillRoundedRect(cell, White(0.07f), 6);
    DrawTextInRect(ModeLabels[static_cast<size_t>(i)], SmallFormat, cell, TextColour, 1, false);
    PushHitRegion(cell, ActionId::CutMode, i);
  }
  const float x1 = x0 + 16 + 260 + 12;
  float next = x1;
  if (page.mode == CutFace) {
    next = x1 + DrawCutToolButton(top, 30, "Reset face", ActionId::CutResetFace, page.ready, false, x1) + 10;
  } else {
    DrawTextInRect("Brush", BodyFormat, {x1, top, x1 + 44, bottom}, TextColour, 0, false);
    const float trackLeft = x1 + 56, trackRight = x1 + 170, middle = top + 15;
    FillRoundedRect({trackLeft, middle - 2, trackRight, middle + 2}, White(0.14f), 2);
    // The 0.23 is BrushMax minus BrushMin and has to change with them. A brush of 0.06 gives 0.04
    // / 0.23, about 0.17, which puts the knob some 20 DIPs along the 114 DIP track.
    const float knob = trackLeft + (trackRight - trackLeft) * std::clamp((brushSize - BrushMin) / 0.23f, 0.0f, 1.0f);
    FillRoundedRect({trackLeft, middle - 2, knob, middle + 2}, AccentColour, 2);
    // The count before PushSliderBinding serves as this slider's number in the drag test, the
    // hover test and the hit region, so it must be read before the push.
    const int32_t number = SliderCount();
    const bool active = DraggedSlider == number || IsHovered(ActionId::Slider, number);
    FillCircle({knob, middle}, 8, active ? White(1) : gfx::Colour{0.855f, 0.855f, 0.855f, 1});
    PushSliderBinding({trackLeft, top, trackRight, bottom, &brushSize, BrushMin, BrushMax, BrushDefault, false});
    // The region reaches 8 DIPs past both ends of the track, the knob's radius, so the knob can be
    // grabbed whole at either end.
    PushHitRegion({x1 + 48, top, x1 + 178, bottom}, ActionId::Slider, number);
    next = x1 + 188;
  }
  next += DrawCutToolButton(top, 30, "Undo", ActionId::CutUndo, page.ready && page.editor->CanUndo(), false, next) + 10;
  DrawCutToolButton(top, 30, "Reset", ActionId::CutReset, page.ready, false, next);
  const float doneLeft = x0 + pw - 16 - ButtonWidth("Done");
  // Done also works after a failed read. CloseCutTool then has nothing to save and simply closes
  // the page.
  DrawCutToolButton(top, 30, "Done", ActionId::CutDone, page.ready || page.lastPoll < 0, true, doneLeft);
  DrawCutToolButton(top, 30, "Cancel", ActionId::CutCancel, true, false, doneLeft - 10 - ButtonWidth("Cancel"));
}

}  // namespace

const CutToolPage& CutTool() { return page; }
float& CutToolBrushSize() { return brushSize; }

// ready is tested before lastPoll, so a model that was read once stays at 2 whatever a later poll
// returns.
int32_t CutToolPhase() {
  if (!IsOpen()) return 0;
  if (page.ready) return 2;
  return page.lastPoll < 0 ? 3 : 1;
}

// An id that does not begin with "mine", or an empty one, changes nothing; a page that is already
// open stays open.
void OpenCutTool() {
  const std::string id = UiChoices.model;
  if (id.size() < 4 || id.compare(0, 4, "mine") != 0) return;
  StartEditor(ModelFilePath(id), id);
}

void OpenCutToolOnFile(const std::filesystem::path& file) { StartEditor(file, "(test)"); }

void DrawCutTool(float W, float H) {
  if (!IsOpen() || !UiGraphics.canvas) return;
  FillRect({0, 0, W, H}, {0, 0, 0, 0.55f});
  PushHitRegion({0, 0, W, H}, ActionId::AbsorbClick, 0);

  const int32_t poll = page.editor->Poll();
  page.lastPoll = poll;
  // Happens once for an editor. A model without a face starts in Face mode because CanPaint would
  // refuse the brushes, and a mode asked for through the environment overrides that choice.
  if (poll == 1 && !page.ready) {
    page.ready = true;
    if (!page.editor->HasFace()) page.mode = CutFace;
    if (const int32_t asked = ModeFromEnvironment(); asked >= 0) page.mode = asked;
  }

  // A margin of at least 20 DIPs stays on each side. A window of 1920 by 1080 gets the full 1100
  // by 860 panel at (410, 110).
  const float pw = std::min(W - 40, 1100.0f), ph = std::min(H - 40, 860.0f);
  const float x0 = (W - pw) / 2, y0 = (H - ph) / 2;
  const gfx::Rect panel = MakeRect(x0, y0, pw, ph);
  FillRoundedRect(panel, HexColour(0x2C2C2E), 14);
  // The half DIP puts the one-DIP outline on pixel centres at scale 1, so it does not blur over
  // two rows.
  UiGraphics.canvas->DrawRoundedRectangle({{x0 + 0.5f, y0 + 0.5f, x0 + pw - 0.5f, y0 + ph - 0.5f}, 14, 14},
                                          gfx::Brush::Solid(White(0.14f)), 1);

  const auto named = ModelNameMap().find(page.modelId);
  const std::string name = named != ModelNameMap().end() && !named->second.empty() ? named->second : "Model";
  DrawTextInRect("Cut \u2013 " + name, HeadingFormat, MakeRect(x0 + 16, y0 + 16, pw - 32, 26), TextColour, 0, false);
  const char* hint = HintText();
  // The hint wraps, so its height is measured and the view starts below it. A change of hint can
  // therefore resize the view and cause a new render.
  const float h = MeasureText(hint, BodyFormat, true, pw - 32).height;
  DrawTextInRect(hint, BodyFormat, MakeRect(x0 + 16, y0 + 46, pw - 32, h), DimTextColour, 0, true);

  const gfx::Rect view{x0 + 16, y0 + 46 + h + 10, x0 + pw - 16, y0 + ph - 56};
  // Must be stored before DrawModelView, because DotOnPage places the dots relative to it.
  page.view = view;
  FillRoundedRect(view, {0, 0, 0, 1}, 6);
  const float cx = (view.left + view.right) / 2, cy = (view.top + view.bottom) / 2;
  if (poll == 0) DrawReading(view, cx, cy);
  else if (poll < 0)
    DrawTextInRect("Could not read this model.", BodyFormat, {view.left, cy - 10, view.right, cy + 10}, White(1), 1,
                   false);
  if (page.ready) DrawModelView(view);
  DrawBottomRow(x0, y0, pw, ph);
}

// Decides what the drag will be, in a fixed order: the turn handle or a requested turn, then a
// nearby dot in Face mode, then a brush stroke, and turning when none of these applied. Later
// moves follow page.drag alone.
void CutToolPointerDown(bool turn, float x, float y) {
  if (!IsOpen() || !page.ready) return;
  page.lastTurn = {x, y};
  if (!turn && PointInRect(page.turnHandle, x, y)) turn = true;
  if (turn) {
    page.drag = CutTurning;
  } else {
    if (page.mode == CutFace) {
      std::array<float, 9> dots{};
      const int count = page.editor->GetFaceDots(dots);
      // Starts at the grab distance and shrinks with each nearer dot: with dots at 10 and 15 DIPs
      // the one at 10 is taken, and at exactly 24 none is.
      float nearest = DotGrabDistance;
      for (int i = 0; i < count && i < 3; ++i) {
        gfx::Point at;
        if (!DotOnPage({dots[i * 3], dots[i * 3 + 1], dots[i * 3 + 2]}, at)) continue;
        const float distance = std::hypot(at.x - x, at.y - y);
        if (distance < nearest) {
          nearest = distance;
          page.grabbedDot = i;
          page.drag = CutMovingDot;
        }
      }
    }
    if (page.drag == CutNoDrag && CanPaint()) {
      // BeginStroke comes once per press, before the first dab. That dab is made by the press
      // itself, so a click without movement also paints.
      page.editor->BeginStroke();
      page.drag = CutPainting;
      PaintAt(x, y);
    }
    // A press in Turn mode, away from the dots, or on a model without a face turns.
    if (page.drag == CutNoDrag) page.drag = CutTurning;
  }
  // With the pointer captured, a drag that leaves the window still sends its moves and its release
  // here.
  if (ui::Window* window = PanelWindow()) window->CapturePointer();
  Repaint();
}

void CutToolPointerMove(float x, float y) {
  if (!IsOpen()) return;
  switch (page.drag) {
    case CutMovingDot: {
      V3 point;
      // Off the model the dot stays at its last good place. No render is needed for a move, since
      // the dots are drawn over the bitmap.
      if (PickAt(x, y, point)) {
        page.editor->MoveFaceDot(page.grabbedDot, point);
        Repaint();
      }
      return;
    }
    case CutPainting: PaintAt(x, y); return;
    case CutTurning:
      page.editor->Turn(x - page.lastTurn.x, y - page.lastTurn.y);
      // The last position moves along, so each event turns the model by its own small step and not
      // by the whole distance from the press.
      page.lastTurn = {x, y};
      page.needsRender = true;
      page.hoverValid = false;
      Repaint();
      return;
    default: break;
  }
  const bool wasValid = page.hoverValid;
  if (CanPaint() && !PointInRect(page.turnHandle, x, y) && PointInRect(page.view, x, y)) {
    const double now = CutToolClock();
    // A move that comes too soon is dropped and the ring stays where it was, which limits hover
    // picks to about 20 a second.
    if (now - page.lastHoverPick < HoverPickMs) return;
    page.lastHoverPick = now;
    V3 point;
    page.hoverValid = PickAt(x, y, point);
    page.hover = {x, y};
    // A repaint is also needed when the ring has just gone, or the old one would stay on screen.
    if (page.hoverValid || wasValid) Repaint();
    return;
  }
  page.hoverValid = false;
  if (wasValid) Repaint();
}

void CutToolPointerUp() {
  if (!IsOpen()) return;
  // A view drawn at half size while turning is drawn again at full size.
  if (page.drag == CutPainting || page.drag == CutTurning) page.needsRender = true;
  page.drag = CutNoDrag;
  page.grabbedDot = -1;
  Repaint();
}

void CutToolCommand(ActionId kind, int32_t index) {
  if (!IsOpen()) return;
  switch (kind) {
    case ActionId::CutMode:
      if (index < 0 || index > 3) break;
      page.mode = index;
      // The ring belongs to Keep and Erase, so it goes at once instead of waiting for the next
      // move.
      if (index == CutTurn || index == CutFace) page.hoverValid = false;
      break;
    case ActionId::CutResetFace:
      if (!page.ready) break;
      page.editor->ResetFace();
      // Lets the next paint guess the dots again if the reset left the model without any.
      page.dotsProposed = false;
      page.needsRender = true;
      break;
    case ActionId::CutUndo:
      // Ctrl+Z arrives here without passing the button's enabled state, so both conditions are
      // tested again.
      if (page.ready && page.editor->CanUndo()) {
        page.editor->Undo();
        page.needsRender = true;
      }
      break;
    case ActionId::CutReset:
      if (!page.ready) break;
      page.editor->Reset();
      page.needsRender = true;
      break;
    case ActionId::CutCancel: CloseCutTool(false); return;
    case ActionId::CutDone: CloseCutTool(true); return;
    default: break;
  }
  Repaint();
}

void CloseCutTool(bool apply) {
  if (!IsOpen()) return;
  // The save must come before the editor is dropped, and the reload after the save, so that the
  // engine reads the new edits.
  if (apply && page.ready && page.editor->Save()) {
    // Only the worn model is loaded again; any edited model's thumbnail is made again.
    if (page.modelId == UiChoices.model) EngineReloadModel();
    EraseModelThumbnail(page.modelId);
  }
  // Escape or Enter can close the page in the middle of a drag, and the capture taken by the press
  // is then given back here.
  if (page.drag != CutNoDrag)
    if (ui::Window* window = PanelWindow()) window->ReleasePointer();
  page.editor.reset();
  page.bitmap = {};
  page.pixels.clear();
  // clear alone would keep the memory of a full-size render while the page is closed.
  page.pixels.shrink_to_fit();
  page.drag = CutNoDrag;
  page.grabbedDot = -1;
  Repaint();
}

bool CutToolWheel(float x, float y, float notches) {
  if (!IsOpen()) return false;
  if (page.ready && PointInRect(page.view, x, y)) {
    // Two notches up zoom by 1.21 and one notch down by about 0.91, so equal turns up and down
    // cancel out.
    page.editor->Zoom(std::pow(1.1f, notches));
    page.needsRender = true;
    Repaint();
  }
  // Taken anywhere while the page is open, even outside the view or before the model is ready, so
  // that nothing behind the page scrolls.
  return true;
}

bool CutToolKey(int32_t key, ui::Modifiers modifiers) {
  if (!IsOpen()) return false;
  if (modifiers.ctrl && key == 'Z') {
    // The key counts as used even when there is nothing to undo.
    CutToolCommand(ActionId::CutUndo, 0);
    return true;
  }
  if (key == ui::KeyEscape) {
    CloseCutTool(false);
    return true;
  }
  if (key == ui::KeyReturn) {
    // Enter is ignored while the model is still being read.
    if (page.ready || page.lastPoll < 0) CloseCutTool(true);
    return true;
  }
  return false;
}

void InstallCutTool(PanelServices& services) {
  services.openCutTool = OpenCutTool;
  services.openCutToolOnFile = OpenCutToolOnFile;
  services.closeCutTool = CloseCutTool;
  services.drawCutTool = DrawCutTool;
  services.cutToolCommand = CutToolCommand;
  services.cutToolPointerDown = CutToolPointerDown;
  services.cutToolPointerMove = CutToolPointerMove;
  services.cutToolPointerUp = CutToolPointerUp;
  services.cutToolWheel = CutToolWheel;
  services.cutToolKey = CutToolKey;
  services.cutToolPhase = CutToolPhase;
  // CloseCutTool resets the drag, so this answers false while the page is closed.
  services.cutToolDragging = [] { return page.drag != CutNoDrag; };
}
