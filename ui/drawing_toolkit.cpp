// The drawing toolkit: shapes, text and widgets on the paint's canvas, each recording where
// it can be clicked.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "base/base.h"
#include "ui/toolkit.h"
#include "ui/window_state.h"

// Draws the widgets and, in the same pass, records where they respond. A slider pushes a
// SliderBinding as well as a HitRegion, and the region's index is the binding's position in
// SliderBindings, so the two pushes must stay in step. Input then goes the other way:
// FindHitRegion turns a point into a region, and DragSliderTo or ResetSlider writes through the
// binding's pointer. A paint must begin with both lists empty, as the widgets only append. Without
// a canvas nothing is painted, but regions are still recorded.
std::vector<HitRegion> HitRegions;
// Each binding points at the value it controls, and that value must outlive the paint because
// drags and resets write to it later.
std::vector<SliderBinding> SliderBindings;
// Held as kind and index, not as a rectangle, so it still matches when the control is drawn
// elsewhere in the next paint.
RegionKey HoveredRegion;
// An index into SliderBindings; -1 matches no slider, as indexes start at 0.
int32_t DraggedSlider = -1;
// The column for widgets that take no x of their own: toggle rows, choice rows, sliders with a
// reset and separators. Set both before drawing those.
float PanelX = 0, PanelWidth = 388;

namespace {

// The one brush of the paint: every shape sets its colour first.
gfx::Brush& SharedBrush(gfx::Colour colour) {
  static gfx::Brush brush = gfx::Brush::Solid(TextColour);
  // All callers share this one object, so the returned brush holds its colour only until the next
  // call. Use it at once and never keep two.
  brush.SetColour(colour);
  return brush;
}

// Can be null, so each drawing function tests it before use.
gfx::Canvas* Paint() { return UiGraphics.canvas; }

// The last tooltip sent to the window.
std::string lastTooltipText;
gfx::Rect lastTooltipRect;

// The mini window's list, exchanged with the main one around its paint.
std::vector<HitRegion> miniHitRegions;

constexpr gfx::Colour KnobIdle{0.854902f, 0.854902f, 0.854902f, 1};  // #DADADA

// The filled part ends at the knob's centre; callers draw the knob afterwards, which covers the
// joint.
void DrawTrack(float left, float right, float centre, float knobX, gfx::Colour fill) {
  FillRoundedRect({left, centre - 2, right, centre + 2}, White(0.14f), 2);
  FillRoundedRect({left, centre - 2, knobX, centre + 2}, fill, 2);
}

// A slider with an empty range computes 0 / 0, which is NaN. NaN fails every comparison, so
// std::clamp alone would hand it on to the drawing coordinates.
float Clamp01(float t) { return std::isnan(t) ? 0 : std::clamp(t, 0.0f, 1.0f); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Geometry and hit regions.

gfx::Rect MakeRect(float x, float y, float width, float height) { return {x, y, x + width, y + height}; }

bool PointInRect(const gfx::Rect& rect, float x, float y) {
  // The left and top edges are inside, the right and bottom ones are not, so of two rectangles
  // that touch at x = 10 only the right one contains that point.
  return rect.left <= x && x < rect.right && rect.top <= y && y < rect.bottom;
}

// The order of the calls is the order of depth: where regions overlap, the one pushed last gets
// the pointer.
void PushHitRegion(const gfx::Rect& rect, ActionId kind, int32_t index) {
  HitRegions.push_back(HitRegion{rect.left, rect.top, rect.right, rect.bottom, kind, index});
}

void PushSliderBinding(const SliderBinding& slider) { SliderBindings.push_back(slider); }

int32_t HitRegionCount() { return static_cast<int32_t>(HitRegions.size()); }
int32_t SliderCount() { return static_cast<int32_t>(SliderBindings.size()); }
// Both parts must match; controls that exist once use index 0.
bool IsHovered(ActionId kind, int32_t index) { return HoveredRegion == RegionKey{kind, index}; }

std::optional<HitRegion> FindHitRegion(gfx::Point at) {
  // Searched from the end, so what was drawn on top is found first. This lets a close button lie
  // inside its chip.
  for (auto region = HitRegions.rbegin(); region != HitRegions.rend(); ++region)
    if (region->left <= at.x && at.x < region->right && region->top <= at.y && at.y < region->bottom) return *region;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Shapes and text.

void FillRect(const gfx::Rect& rect, gfx::Colour colour) {
  if (gfx::Canvas* canvas = Paint()) canvas->FillRectangle(rect, SharedBrush(colour));
}

void FillRoundedRect(const gfx::Rect& rect, gfx::Colour colour, float radius) {
  if (gfx::Canvas* canvas = Paint()) canvas->FillRoundedRectangle({rect, radius, radius}, SharedBrush(colour));
}

void StrokeRoundedRect(const gfx::Rect& rect, gfx::Colour colour, float radius, float strokeWidth) {
  gfx::Canvas* canvas = Paint();
  if (!canvas) return;
  // A stroke is centred on its outline, so moving the outline in by half the width keeps all of it
  // inside the rectangle: a stroke 1 wide runs 0.5 in from each edge.
  const float half = strokeWidth / 2;
  const gfx::Rect inset{rect.left + half, rect.top + half, rect.right - half, rect.bottom - half};
  canvas->DrawRoundedRectangle({inset, radius, radius}, SharedBrush(colour), strokeWidth);
}

void FillCircle(gfx::Point centre, float radius, gfx::Colour colour) {
  if (gfx::Canvas* canvas = Paint()) canvas->FillEllipse({centre, radius, radius}, SharedBrush(colour));
}

void DrawTextInRect(std::string_view text, ui::TextFormat& format, const gfx::Rect& rect, gfx::Colour colour,
                    int alignment, bool wrap) {
  // Formats are shared by all the drawing code, so alignment, wrap and paragraph are set on every
  // call and nothing is left from the previous text. Any alignment other than 0 or 1 means
  // trailing.
  format.alignment = alignment == 0   ? ui::TextAlignment::Leading
                     : alignment == 1 ? ui::TextAlignment::Centre
                                      : ui::TextAlignment::Trailing;
  format.wrap = wrap;
  // Wrapped text starts at the top of the rectangle; a single line is centred in its height.
  format.paragraph = wrap ? ui::ParagraphAlignment::Near : ui::ParagraphAlignment::Centre;
  if (gfx::Canvas* canvas = Paint()) ui::DrawText(*canvas, text, format, rect, colour);
  // While a window dump is requested, each text is also kept with its colour, in drawing order.
  // SaveWindowDump writes the list out and empties it.
  if (UiGraphics.windowDumpRequest != 0) {
    // Room for '#', six digits, a space and the final zero. The clamp below holds each channel to
    // two digits, and adding 0.5 rounds: 0.5 becomes 128, written as 80.
    char hex[9];
    const auto channel = [](float value) { return static_cast<unsigned>(std::clamp(value, 0.0f, 1.0f) * 255 + 0.5f); };
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X ", channel(colour.r), channel(colour.g), channel(colour.b));
    UiGraphics.dumpTexts.push_back(hex + std::string(text));
  }
}

ui::TextSize MeasureText(std::string_view text, ui::TextFormat& format, bool wrap, float maxWidth) {
  format.wrap = wrap;
  return ui::MeasureText(text, format, wrap, maxWidth);
}

float DrawLabel(std::string_view text, gfx::Colour colour, float x, float y, float maxWidth) {
  // Measured with the same width and wrapping as it is drawn. The returned height leaves out the 2
  // units of slack given to the rectangle.
  const float height = MeasureText(text, BodyFormat, true, maxWidth).height;
  DrawTextInRect(text, BodyFormat, {x, y, x + maxWidth, y + height + 2}, colour, 0, true);
  return height;
}

// ---------------------------------------------------------------------------------------
// Widgets.

float DrawButton(std::string_view icon, std::string_view label, ActionId kind, int32_t index, float x, float y,
                 float height, float fixedWidth) {
  const float iconRoom = icon.empty() ? 0 : 24;
  // A label 50 wide with an icon gives 50 + 24 + 24 = 98: the text starts at 36 and leaves 12 on
  // the right. The returned right edge lets the caller place the next button.
  const float width = fixedWidth > 0 ? fixedWidth : MeasureText(label, BodyFormat, false, 600).width + iconRoom + 24;
  const gfx::Rect button{x, y, x + width, y + height};
  FillRoundedRect(button, White(IsHovered(kind, index) ? 0.16f : 0.09f), 7);
  // A fixed width centres the label and leaves the icon out, even when one is passed.
  if (fixedWidth > 0) {
    DrawTextInRect(label, BodyFormat, button, TextColour, 1, false);
  } else {
    if (!icon.empty()) DrawTextInRect(icon, IconFormat, {x + 10, y, x + 30, y + height}, TextColour, 1, false);
    DrawTextInRect(label, BodyFormat, {x + 12 + iconRoom, y, x + width, y + height}, TextColour, 0, false);
  }
  PushHitRegion(button, kind, index);
  return x + width;
}

void DrawToggle(bool on, ActionId kind, bool enabled, float x, float centre) {
  const gfx::Rect track{x, centre - 11, x + 40, centre + 11};
  FillRoundedRect(track, on && enabled ? AccentColour : White(enabled ? 0.18f : 0.08f), 11);
  // The knob's radius of 9 leaves 2 units to the track's edge at both ends: 11 - 9 on the left and
  // 40 - 38 on the right.
  FillCircle({on ? x + 29 : x + 11, centre}, 9, White(enabled ? 1.0f : 0.4f));
  // A disabled toggle pushes no region, so a click there reaches whatever region lies beneath, if
  // any.
  if (enabled) PushHitRegion(track, kind, 0);
}

void DrawToggleRow(float& y, std::string_view label, bool on, ActionId kind, gfx::Colour onColour) {
  const float w = MeasureText(label, BodyFormat, false, 200).width;
  DrawTextInRect(label, BodyFormat, {PanelX, y, PanelX + w + 4, y + 26}, TextColour, 0, false);
  const float s = PanelX + w + 12;
  FillRoundedRect({s, y + 2, s + 40, y + 24}, on ? onColour : White(0.18f), 11);
  FillCircle({on ? s + 29 : s + 11, y + 13}, 9, White(1));
  // The region spans the label and the switch, so a click on the text toggles too.
  PushHitRegion({PanelX, y, s + 40, y + 26}, kind, 0);
  y += 32;
}

// Returns the box so that the caller can place something by it; a disabled pair is drawn dimmed
// and has no region.
gfx::Rect DrawOptionPair(std::string_view label, ActionId kind, bool enabled, float x, float y, float width) {
  const gfx::Rect rect{x, y, x + width, y + 26};
  FillRoundedRect(rect, White(enabled && IsHovered(kind, 0) ? 0.16f : 0.09f), 6);
  DrawTextInRect(label, BodyFormat, {x + 10, y, x + width - 20, y + 26}, enabled ? AccentColour : DimTextColour, 0,
                 false);
  DrawTextInRect("\u25BE", BodyFormat, {x + width - 22, y, x + width - 6, y + 26}, enabled ? TextColour : DimTextColour,
                 1, false);
  if (enabled) PushHitRegion(rect, kind, 0);
  return rect;
}

void DrawChoiceRow(float& y, const std::vector<std::string>& labels, int32_t count, int32_t selected, ActionId kind,
                   const gfx::Colour* selectedColour) {
  FillRoundedRect({PanelX, y, PanelX + PanelWidth, y + 28}, White(0.07f), 7);
  // Guards the division by count; an empty row still draws its background and takes its height.
  if (count > 0) {
    const float cellWidth = PanelWidth / static_cast<float>(count);
    for (int32_t i = 0; i < count; ++i) {
      const float left = PanelX + static_cast<float>(i) * cellWidth;
      const gfx::Rect cell{left, y, left + cellWidth, y + 28};
      const gfx::Rect inner{cell.left + 2, cell.top + 2, cell.right - 2, cell.bottom - 2};
      if (i == selected) FillRoundedRect(inner, selectedColour ? *selectedColour : White(0.22f), 6);
      else if (IsHovered(kind, i)) FillRoundedRect(inner, White(0.07f), 6);
      // The cell count may exceed the number of labels; the extra cells are blank but can still be
      // clicked. The conditional makes a temporary string in both cases, which the reference keeps
      // alive until the end of the loop body.
      const std::string& label = i < static_cast<int32_t>(labels.size()) ? labels[i] : std::string();
      DrawTextInRect(label, SmallFormat, cell, i == selected && selectedColour ? White(1) : TextColour, 1, false);
      // The whole cell responds, not just the inset highlight, so there are no dead strips between
      // choices.
      PushHitRegion(cell, kind, i);
    }
  }
  y += 36;
}

void DrawSlider(const gfx::Rect& rect, float* value, float min, float max, float defaultValue, gfx::Colour fill) {
  // Returns before anything is pushed, so a slider too narrow to use takes no index.
  if (rect.Width() < 30) return;
  const int32_t n = SliderCount();
  // With a range of -1 to 1, value 0 gives t = 0.5, which puts the knob at 150 on a track from 100
  // to 200.
  const float t = Clamp01((*value - min) / (max - min));
  const float cy = (rect.top + rect.bottom) / 2;
  const float k = rect.left + t * rect.Width();
  DrawTrack(rect.left, rect.right, cy, k, fill);
  FillCircle({k, cy}, 7, DraggedSlider == n || IsHovered(ActionId::Slider, n) ? White(1) : KnobIdle);
  // The binding keeps the exact track, since DragSliderTo maps x along it, while the region below
  // is larger to make the knob easy to grab.
  PushSliderBinding({rect.left, rect.top, rect.right, rect.bottom, value, min, max, defaultValue, false});
  PushHitRegion({rect.left - 8, cy - 14, rect.right + 8, cy + 14}, ActionId::Slider, n);
}

void DrawSliderWithReset(float& y, std::string_view icon, std::string_view label, float* value,
                         std::string_view leftText, std::string_view rightText, int32_t flags, float min, float max,
                         float defaultValue) {
  const float r = y + 5;
  const int32_t n = SliderCount();
  // Bit 1 of the flags means that the value is stored with the opposite sign: -0.3 is shown as
  // 0.3. The range and the default are in shown terms, and the binding carries the flag so that
  // writes turn the sign back.
  const bool negated = (flags & 1) != 0;
  const float shown = negated ? -*value : *value;
  DrawTextInRect(icon, IconFormat, {PanelX, r, PanelX + 20, r + 20}, AccentColour, 1, false);
  DrawTextInRect(label, BodySemiboldFormat, {PanelX + 26, r, PanelX + 26 + PanelWidth - 80, r + 20}, TextColour, 0,
                 false);
  // The tolerance keeps float rounding from showing Reset on a value that is at its default.
  if (std::fabs(shown - defaultValue) > 0.0001f) {
    const gfx::Rect reset{PanelX + PanelWidth - 44, r, PanelX + PanelWidth, r + 20};
    DrawTextInRect("Reset", SmallFormat, reset, IsHovered(ActionId::ResetSlider, n) ? TextColour : AccentColour, 2,
                   false);
    // The region is pushed before the binding, but n is already the index the binding will have.
    // It ends at r + 20, exactly where the slider's region begins, so the two do not overlap.
    PushHitRegion(reset, ActionId::ResetSlider, n);
  }
  const float s = r + 24;
  const float a = MeasureText(leftText, SmallFormat, false, 200).width;
  const float b = MeasureText(rightText, SmallFormat, false, 200).width;
  DrawTextInRect(leftText, SmallFormat, {PanelX, s, PanelX + a + 2, s + 22}, DimTextColour, 0, false);
  DrawTextInRect(rightText, SmallFormat, {PanelX + PanelWidth - b - 2, s, PanelX + PanelWidth, s + 22}, DimTextColour,
                 2, false);
  // The track lies between the two end texts, 16 clear of each, so its length depends on their
  // widths.
  const float p = PanelX + a + 16, q = PanelX + PanelWidth - b - 16, cy = s + 11;
  const float t = Clamp01((shown - min) / (max - min));
  const float k = p + t * (q - p);
  DrawTrack(p, q, cy, k, AccentColour);
  FillCircle({k, cy}, 9, DraggedSlider == n || IsHovered(ActionId::Slider, n) ? White(1) : KnobIdle);
  PushSliderBinding({p, s, q, s + 22, value, min, max, defaultValue, negated});
  PushHitRegion({p - 10, s - 4, q + 10, s + 26}, ActionId::Slider, n);
  // The row takes 60 in all: s is y + 29, and 31 more follow.
  y = s + 31;
}

void DrawLabelledSlider(std::string_view label, float* value, std::string_view leftText, std::string_view rightText,
                        float x, float centre, float width, float defaultValue) {
  const int32_t n = SliderCount();
  const float w = MeasureText(label, BodyFormat, false, 200).width;
  const float a = MeasureText(leftText, SmallFormat, false, 200).width;
  const float b = MeasureText(rightText, SmallFormat, false, 200).width;
  DrawTextInRect(label, BodyFormat, {x, centre - 11, x + w + 2, centre + 11}, TextColour, 0, false);
  DrawTextInRect(leftText, SmallFormat, {x + w + 10, centre - 11, x + w + 10 + a + 2, centre + 11}, DimTextColour, 0,
                 false);
  DrawTextInRect(rightText, SmallFormat, {x + width - 26 - b - 2, centre - 11, x + width - 26, centre + 11},
                 DimTextColour, 2, false);
  // The last 26 units are kept for the reset button even when it is hidden, so the track does not
  // change length when the value leaves its default.
  const float p = x + w + 10 + a + 12, q = x + width - 26 - b - 12;
  // Texts already drawn stay, but a track under 30 gets neither a binding nor a reset button.
  if (q - p < 30) return;
  const float t = Clamp01(*value);
  const float k = p + t * (q - p);
  DrawTrack(p, q, centre, k, AccentColour);
  FillCircle({k, centre}, 8, DraggedSlider == n || IsHovered(ActionId::Slider, n) ? White(1) : KnobIdle);
  PushSliderBinding({p, centre - 11, q, centre + 11, value, 0, 1, defaultValue, false});
  PushHitRegion({p - 10, centre - 14, q + 10, centre + 14}, ActionId::Slider, n);
  if (std::fabs(*value - defaultValue) > 0.01f) {
    const gfx::Rect reset{x + width - 22, centre - 11, x + width, centre + 11};
    DrawTextInRect("\uE72C", IconFormat, reset, IsHovered(ActionId::ResetSlider, n) ? TextColour : AccentColour, 1,
                   false);
    PushHitRegion(reset, ActionId::ResetSlider, n);
  }
}

void DrawSeparator(float& y) {
  FillRect({PanelX, y + 6, PanelX + PanelWidth, y + 7}, SeparatorColour);
  // The line lies 6 below y and is 1 high, which leaves 12 under it.
  y += 19;
}

void DrawPictureFitted(const gfx::Bitmap& bitmap, const gfx::Rect& rect, float opacity) {
  gfx::Canvas* canvas = Paint();
  if (!canvas || bitmap.Empty()) return;
  const float bw = static_cast<float>(bitmap.Width()), bh = static_cast<float>(bitmap.Height());
  // The smaller ratio shows the whole picture: 200 x 100 in a square of 100 is scaled by 0.5 to
  // 100 x 50 and centred with 25 above and below.
  const float scale = std::min(rect.Width() / bw, rect.Height() / bh);
  const float w = bw * scale, h = bh * scale;
  const float x = rect.left + (rect.Width() - w) / 2, y = rect.top + (rect.Height() - h) / 2;
  canvas->DrawBitmap(bitmap, {x, y, x + w, y + h}, opacity, gfx::Interpolation::Linear);
}

void DrawRoundedPicture(const gfx::Bitmap& bitmap, const gfx::Rect& rect, float radius) {
  gfx::Canvas* canvas = Paint();
  if (!canvas || bitmap.Empty()) return;
  const float bw = static_cast<float>(bitmap.Width()), bh = static_cast<float>(bitmap.Height());
  // The larger ratio fills the rectangle and the picture is cropped evenly: 200 x 100 in a square
  // of 50 is scaled by 0.5, and the source is the middle 100 x 100, from x = 50 to 150.
  const float scale = std::max(rect.Width() / bw, rect.Height() / bh);
  const float sw = rect.Width() / scale, sh = rect.Height() / scale;
  const gfx::Rect source{(bw - sw) / 2, (bh - sh) / 2, (bw + sw) / 2, (bh + sh) / 2};
  // The layer holds a pointer to this mask, so it must live until PopLayer. The push and the pop
  // enclose just this one bitmap, leaving later drawing unclipped.
  const gfx::Geometry mask = gfx::Geometry::FromRoundedRect({rect, radius, radius});
  gfx::LayerParameters layer;
  layer.contentBounds = rect;
  layer.geometricMask = &mask;
  canvas->PushLayer(layer);
  canvas->DrawBitmap(bitmap, rect, 1, gfx::Interpolation::Linear, &source);
  canvas->PopLayer();
}

void DrawTileDownloadState(const gfx::Rect& tile, std::string_view sizeText, float fraction) {
  const float L = tile.left, T = tile.top, R = tile.right, B = tile.bottom;
  (void)T;
  // Zero or more is a download under way and draws the bar; a negative fraction draws the badge
  // instead. The fraction is not clamped here, so callers keep it at 1 or below.
  if (fraction >= 0) {
    FillRoundedRect({L + 6, B - 10, R - 6, B - 5}, gfx::Colour{0, 0, 0, 0.55f}, 2.5f);
    FillRoundedRect({L + 6, B - 10, L + 6 + (R - L - 12) * fraction, B - 5}, AccentColour, 2.5f);
    return;
  }
  // The room for the size text is estimated from its length, not measured.
  const float w = sizeText.empty() ? 0 : 6 * static_cast<float>(Utf16Length(sizeText)) + 2;
  // The badge hangs from the tile's lower right corner and grows leftwards: "12 MB" is estimated
  // at 6 * 5 + 2 = 32, so the badge is 54 wide.
  const gfx::Rect badge{R - 4 - (w + 22), B - 24, R - 4, B - 4};
  FillRoundedRect(badge, gfx::Colour{0, 0, 0, 0.55f}, 10);
  DrawTextInRect("\uE896", IconFormat, {badge.left + 4, badge.top + 1, badge.left + 20, badge.top + 19}, White(1), 1,
                 false);
  if (!sizeText.empty())
    DrawTextInRect(sizeText, CaptionFormat, {badge.left + 20, badge.top + 2, badge.left + 20 + w, badge.top + 18},
                   White(1), 0, false);
}

void DragSliderTo(const SliderBinding& slider, float x) {
  // The lower bound of 1 prevents a division by zero on an empty track, and an x beyond either end
  // gives that end's value. On a track from 100 to 300 with a range of 0 to 2, x = 250 gives 1.5,
  // stored as -1.5 when negated.
  const float t = Clamp01((x - slider.left) / std::max(slider.right - slider.left, 1.0f));
  const float value = slider.min + (slider.max - slider.min) * t;
  *slider.value = slider.negated ? -value : value;
}

// The default is in shown terms, so it changes sign like a dragged value; otherwise a negated
// slider would jump to the mirrored place.
void ResetSlider(const SliderBinding& slider) {
  *slider.value = slider.negated ? -slider.defaultValue : slider.defaultValue;
}

// ---------------------------------------------------------------------------------------
// The window's own helpers.

void UpdateTooltip(const gfx::Rect& rect, const std::string& text) {
  // Paints call this every time, so the window hears of the tooltip only when its text or area has
  // changed.
  const bool same = text == lastTooltipText && rect.left == lastTooltipRect.left && rect.top == lastTooltipRect.top &&
                    rect.right == lastTooltipRect.right && rect.bottom == lastTooltipRect.bottom;
  if (same) return;
  lastTooltipText = text;
  lastTooltipRect = rect;
  if (ui::Window* window = MainWindow.get()) window->SetTooltip(rect, text);
}

void PlaceChildWindow(ui::TextBox* box, const gfx::Rect& rect, bool show) {
  if (!box) return;
  if (!show) {
    if (box->Visible()) box->Hide();
    return;
  }
  // The rectangle is in drawing units and the box in scaled ones: a left edge of 100 at scale 1.5
  // gives (100 + 8) * 1.5 = 162. The inset leaves room for a frame drawn around the box.
  const float s = MainWindow ? MainWindow->Scale() : 1;
  const int left = static_cast<int>((rect.left + 8) * s), top = static_cast<int>((rect.top + 7) * s);
  const int right = static_cast<int>((rect.right - 8) * s), bottom = static_cast<int>((rect.bottom - 6) * s);
  int x, y, width, height;
  box->Bounds(x, y, width, height);
  // Placed only when its bounds differ or it is hidden, so an unchanged box is not touched at each
  // paint.
  if (x != left || y != top || width != right - left || height != bottom - top || !box->Visible())
    box->Place(left, top, right - left, bottom - top);
}

// ---------------------------------------------------------------------------------------
// Small utilities.

std::string FormatByteSize(int64_t bytes) {
  char text[32];
  // Units are powers of 1000, not 1024. Kilobytes are rounded to the nearest: 1499 bytes is 1 KB
  // and 1500 is 2 KB.
  if (bytes < 1000) std::snprintf(text, sizeof text, "%lld bytes", static_cast<long long>(bytes));
  else if (bytes < 1'000'000) std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>((bytes + 500) / 1000));
  else if (bytes < 1'000'000'000) std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  else std::snprintf(text, sizeof text, "%.2f GB", static_cast<double>(bytes) / 1e9);
  return text;
}

std::string FormatMinutesSeconds(double seconds) {
  // Truncated toward zero; NaN and what lies beyond an int count as nothing.
  int s = std::isfinite(seconds) && seconds > 0 && seconds < 2e9 ? static_cast<int>(seconds) : 0;
  char text[32];
  // Minutes are not carried into hours, so 3725 seconds reads 62:05.
  std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
  return text;
}

std::string ShortenText(std::string_view text, int n) {
  // Without this, n = 0 would make n - 1 a huge size_t below. With n = 1 a longer text becomes the
  // ellipsis alone.
  n = std::max(n, 1);
  if (Utf16Length(text) <= static_cast<size_t>(n)) return std::string(text);
  // The ellipsis counts towards n, which is in UTF-16 units: "Microphone" at 8 becomes "Microph…".
  return std::string(Utf16Prefix(text, static_cast<size_t>(n - 1))) + "\u2026";
}

std::string JoinTexts(const std::vector<std::string>& items) {
  std::string joined;
  for (const std::string& item : items) {
    // Tests the text so far, not the position, so empty items at the front add no comma: "" and
    // "a" give "a".
    if (!joined.empty()) joined += ", ";
    joined += item;
  }
  return joined;
}

std::string YourComputerLabel() { return "Your computer"; }

// Called in pairs around the mini window's paint; a missing second call would leave the main
// window answering to the mini window's regions. Only the hit regions are exchanged, not the
// slider bindings.
void SwapHitRegionLists() { HitRegions.swap(miniHitRegions); }
