// The Adjust panel: its slide out of the side panel's edge, the figure card with the
// selection's box and handles, the rows of sliders below it, and the tabs' Adjust button.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "base/base.h"
#include "ui/choices.h"
#include "ui/panels/adjust_editor.h"
#include "ui/toolkit.h"

namespace {

// Paints the Adjust panel and leaves behind the geometry that pointer handling works from.
// DrawAdjustPanel asks SlideEase how far out the panel stands, measures the hint, then places card
// and rows below it and hands the same measurements to DrawFigure and DrawRows. DrawFigure paints
// the parts through their item matrices and ends with DrawSelection, which stores knob, corners
// and centre in the shared editor state. The card's box has to be stored before the figure is
// drawn, because the handles are clamped to it. The rows bind their sliders straight to the fits
// in UiChoices.
constexpr float PanelTop = 92, PanelWidth300 = 300;
// The height is the width times 1.12. That factor is written out again wherever a picture or a
// part's box is scaled, so the ratio has to change in all those places together.
constexpr float CardWidth = 254.57143f, CardHeight = 285.12f;
constexpr float OpenMs = 220, CloseMs = 180;
constexpr float Radians = 0.017453292f;

gfx::Canvas& Canvas() { return *UiGraphics.canvas; }

// How far out the panel stands, 0..1; negative when nothing is drawn.
float SlideEase(AdjustEditorState& s) {
  s.animating = false;
  if (s.stamp == 0) return -1;
  const float e = static_cast<float>(AdjustClock() - s.stamp);
  float f = 0;
  if (UiAdjustOpen()) {
    // f is the distance still to go and is squared below, so opening starts fast and settles:
    // after 110 ms t is 0.5 and the result 0.75. At the first moment the result is 0, not
    // negative, so the panel already counts as drawn.
    const float t = std::min(1.0f, e / OpenMs);
    f = 1 - t;
    s.animating = t < 1;
  } else {
    // Closing runs f from 0 to 1 on the same curve, so it starts slowly: after 90 ms the panel
    // still stands 0.75 out. From 180 ms on the result is negative and drawing stops.
    f = e / CloseMs;
    if (f >= 1) return -1;
    s.animating = true;
  }
  return 1 - f * f;
}

void DrawWithMatrix(const gfx::Matrix& matrix, const gfx::Bitmap& bitmap, float opacity) {
  if (bitmap.Empty()) return;
  const gfx::Matrix base = Canvas().GetTransform();
  Canvas().SetTransform(matrix * base);
  Canvas().DrawBitmap(bitmap, {0, 0, CardWidth, CardWidth * 1.12f}, opacity, gfx::Interpolation::Linear);
  Canvas().SetTransform(base);
}

// Handles may leave the card by 4 at the sides, 20 above and 2 below. A corner square reaches 4
// further, so the highest one ends 24 above the card, where the card's press region begins; change
// the two together.
gfx::Point ClampToCardBand(gfx::Point p, const gfx::Rect& box) {
  return {std::clamp(p.x, box.left - 4, box.right + 4), std::clamp(p.y, box.top - 20, box.bottom + 2)};
}

// The box, knob and corners of the selected part; stores where they were drawn.
void DrawSelection(AdjustEditorState& s, int32_t d, const AdjustFigurePiece& piece) {
  const float L = CardWidth;
  const gfx::Matrix m = AdjustItemMatrix(d);
  const float cx = (piece.box[0] + piece.box[2]) / 2 * L, cy = (piece.box[1] + piece.box[3]) / 2 * L * 1.12f;
  // Adds 8 of padding, with a floor of 46 by 26 that keeps a small part's corners apart. A part
  // 0.1 wide measures 25.5 + 8 = 33.5 and gets 46; one 0.5 wide gets about 135.
  const float hw = std::max(46.0f, (piece.box[2] - piece.box[0]) * L + 8) / 2;
  const float hh = std::max(26.0f, (piece.box[3] - piece.box[1]) * L * 1.12f + 8) / 2;
  const gfx::Rect box{cx - hw, cy - hh, cx + hw, cy + hh};
  const gfx::Brush accent = gfx::Brush::Solid(AccentColour);
  const gfx::Matrix base = Canvas().GetTransform();
  Canvas().SetTransform(m * base);
  Canvas().DrawRectangle(box, accent, 1.5f);
  Canvas().SetTransform(base);

  const bool body = d == 5;
  const gfx::Point anchor = body ? gfx::Point{box.right + 18, cy} : gfx::Point{cx, box.top - 18};
  s.knobAnchor = m.TransformPoint(anchor);
  s.knob = ClampToCardBand(s.knobAnchor, s.cardBox);
  const auto drawKnob = [&](gfx::Point at) {
    FillCircle(at, 5.5f, HexColour(0x141414));
    Canvas().DrawEllipse({at, 5.5f, 5.5f}, accent, 2);
  };
  // A knob the clamp left alone is drawn under the item matrix, with a stem to the box. A clamped
  // one no longer lines up with the box, so it is drawn at its clamped place without a stem.
  if (std::fabs(s.knob.x - s.knobAnchor.x) <= 0.01f && std::fabs(s.knob.y - s.knobAnchor.y) <= 0.01f) {
    Canvas().SetTransform(m * base);
    if (body) Canvas().FillRectangle({box.right, cy - 0.75f, box.right + 13, cy + 0.75f}, accent);
    else Canvas().FillRectangle({cx - 0.75f, box.top - 13, cx + 0.75f, box.top}, accent);
    drawKnob(anchor);
    Canvas().SetTransform(base);
  } else {
    drawKnob(s.knob);
  }
  const std::array<gfx::Point, 4> corners{{{box.left, box.top}, {box.right, box.top}, {box.right, box.bottom}, {box.left, box.bottom}}};
  const gfx::Brush outline = gfx::Brush::Solid({0, 0, 0, 0.6f});
  for (size_t i = 0; i < 4; ++i) {
    const gfx::Point mapped = m.TransformPoint(corners[i]);
    s.corners[i] = ClampToCardBand(mapped, s.cardBox);
    // Each corner is judged alone. A clamped point is already in panel coordinates, so drawing it
    // under the matrix would transform it twice.
    const bool unclamped = std::fabs(s.corners[i].x - mapped.x) <= 0.01f && std::fabs(s.corners[i].y - mapped.y) <= 0.01f;
    const gfx::Point at = unclamped ? corners[i] : s.corners[i];
    if (unclamped) Canvas().SetTransform(m * base);
    Canvas().FillRectangle({at.x - 4, at.y - 4, at.x + 4, at.y + 4}, accent);
    Canvas().DrawRectangle({at.x - 4, at.y - 4, at.x + 4, at.y + 4}, outline, 1);
    Canvas().SetTransform(base);
  }
  // For the body the stored centre is the middle of its picture's top edge, without the padding,
  // not the middle of the box.
  s.centre = m.TransformPoint({cx, body ? piece.box[1] * L * 1.12f : cy});
  s.handlesShown = true;
}

void DrawFigure(AdjustEditorState& s, bool selectable) {
  const int32_t selected = UiChoices.selectedPreviewObject;
  const AdjustFigurePiece* chosen = nullptr;
  for (const AdjustFigurePiece& piece : s.pieces)
    if (piece.item == selected) chosen = &piece;
  // The neck piece carries item -1, so a selection of -1 would find it as chosen; the selectable
  // flag keeps that out. With d at -1 no piece in the loop below matches, because negative items
  // are skipped there.
  const int32_t d = selectable && chosen && !chosen->picture.Empty() && IsPreviewObjectPresent(selected) ? selected : -1;
  // Found by its place in the array, so piece 1 must stay the neck. The array's order is also the
  // paint order.
  const AdjustFigurePiece& neck = s.pieces[1];
  if (d >= 0) DrawWithMatrix(AdjustItemMatrix(d), chosen->accentGlow, 1);
  for (const AdjustFigurePiece& piece : s.pieces) {
    if (piece.item < 0 || piece.picture.Empty() || !IsPreviewObjectPresent(piece.item)) continue;
    const gfx::Matrix m = AdjustItemMatrix(piece.item);
    // The neck goes in just before the head but with the body's matrix, so it follows the body
    // while the head overlaps it.
    if (piece.item == 0 && IsPreviewObjectPresent(5) && !neck.picture.Empty())
      DrawWithMatrix(AdjustItemMatrix(5), neck.picture, 1);
    if (piece.item == d && !piece.accentMask.Empty())
      for (int k = 0; k < 8; ++k) {
        // Eight copies of the mask, 45 degrees apart and 1.6 off, leave a rim once the picture
        // covers their middle. The offset comes before the item matrix, so it scales with the
        // part; for k = 1 it is about 1.13 both ways.
        const float a = k * 45 * Radians;
        DrawWithMatrix(gfx::Matrix::Translation(1.6f * std::cos(a), 1.6f * std::sin(a)) * m, piece.accentMask, 1);
      }
    DrawWithMatrix(m, piece.picture, 1);
    if (piece.item == d) DrawWithMatrix(m, piece.accentMask, 0.14f);
    else if (piece.item == s.hoveredPart && s.dragKind == 0) DrawWithMatrix(m, piece.whiteMask, 0.1f);
  }
  if (d >= 0) DrawSelection(s, d, *chosen);
}

void DrawAdjustSlider(std::string_view label, float* value, bool negated, float x, float y, float w, float min,
                      float max, float defaultValue) {
  DrawTextInRect(label, BodyFormat, {x, y, x + 40, y + 22}, value ? TextColour : DimTextColour, 0, false);
  // A negated value is stored with the opposite sign to the one shown: a stored 0.2 is placed at
  // -0.2.
  const float v = value ? (negated ? -*value : *value) : defaultValue;
  const float t = std::clamp((v - min) / (max - min), 0.0f, 1.0f);
  const float left = x + 50, right = x + w - 12, middle = y + 11;
  FillRoundedRect({left, middle - 2, right, middle + 2}, White(0.14f), 2);
  const float knob = left + t * (right - left);
  // Without a value the row is only a picture: a grey knob at the default, no binding and no press
  // region.
  if (!value) {
    const float dt = std::clamp((defaultValue - min) / (max - min), 0.0f, 1.0f);
    FillCircle({left + dt * (right - left), middle}, 9, HexColour(0x6E6E72));
    return;
  }
  FillRoundedRect({left, middle - 2, knob, middle + 2}, AccentColour, 2);
  // Read before the binding is pushed, because it is the number that binding will take.
  const int32_t number = SliderCount();
  const bool active = DraggedSlider == number || IsHovered(ActionId::Slider, number);
  FillCircle({knob, middle}, 9, active ? White(1) : HexColour(0xDADADA));
  PushSliderBinding({left, y, right, y + 22, value, min, max, defaultValue, negated});
  PushHitRegion({x + 40, y - 4, x + w - 2, y + 26}, ActionId::Slider, number);
}

void DrawAdjustSection(float& y, std::string_view label, bool open, int32_t index) {
  const float cx = PanelX, cw = PanelWidth;
  if (IsHovered(ActionId::AdjustSection, index)) FillRoundedRect({cx, y, cx + cw, y + 26}, White(0.06f), 6);
  DrawTextInRect(open ? "\uE70D" : "\uE76C", IconFormat, {cx, y, cx + 18, y + 26}, DimTextColour, 1, false);
  DrawTextInRect(label, BodySemiboldFormat, {cx + 22, y, cx + cw, y + 26}, TextColour, 0, false);
  PushHitRegion({cx, y, cx + cw, y + 26}, ActionId::AdjustSection, index);
  y += 30;
}

// The rows under the card; returns the content height.
void DrawRows(AdjustEditorState& s, float u, float l, float rt, float K, bool b, bool head3d, bool photo) {
  UiChoicesRecord& c = UiChoices;
  const int32_t selected = c.selectedPreviewObject;
  // 88 is the title row (38), Size (28) and Tilt (22). Sections add a gap of 10, 30 per heading
  // and 60 per slider, so a 3D head with both open comes to 88 + 70 + 420 = 578. DrawAdjustPanel
  // sizes the panel with the same sum, and the two must agree.
  float content = 88;
  if (head3d) content += 40 + 30 + (UiAdjustSectionsOpen()[0] ? 180 : 0) + (UiAdjustSectionsOpen()[1] ? 240 : 0);
  else if (photo) content += 40 + (UiAdjustSectionsOpen()[1] ? 180 : 0);
  s.contentHeight = content;
  s.viewHeight = K - 12 - rt;
  s.scroll = std::clamp(s.scroll, 0.0f, std::max(0.0f, content - s.viewHeight));
  const gfx::Rect view{u, rt, u + PanelWidth300, K - 12};
  Canvas().PushAxisAlignedClip(view, gfx::Antialias::Aliased);
  float Y = rt - s.scroll;
  const size_t firstRegion = HitRegions.size();

  const float g = MeasureText("Reset", BodyFormat, false, 300).width + 24;
  DrawTextInRect(b ? AdjustItemName(selected) : "Nothing picked", HeadingFormat, {l, Y, l + 276 - g - 8, Y + 28},
                 TextColour, 0, false);
  DrawButton("", "Reset", ActionId::ResetAdjust, 0, l + 276 - g, Y, 28, g);
  Y += 38;

  float* size = nullptr;
  float* tilt = nullptr;
  bool negated = false;
  float sizeMin = 0.5f, sizeMax = 1.5f, tiltMost = 45;
  if (b && selected == 0 && head3d) {
    ModelFit& fit = c.modelFits.try_emplace(c.model).first->second;
    size = &fit.scale;
    tilt = &fit.tilt;
    sizeMin = 0.3f, sizeMax = 3, tiltMost = 180;
  } else if (b && selected == 0 && c.faceKind == Photo) {
    size = &c.faceFit.scale;
    tilt = &c.photoFaceFit.tilt;
    sizeMin = 0.6f, sizeMax = 1.6f, tiltMost = 25;
  } else if (b) {
    // Items 1 to 4 sit one place lower in the array: item 3 uses wearFits[2]. The tests for 0 and
    // 5 come first and keep the index within 0 to 3.
    ItemFit& fit = selected == 0 ? c.faceFit : selected == 5 ? c.torsoFit : c.wearFits[static_cast<size_t>(selected - 1)];
    size = &fit.scale;
    tilt = &fit.turn;
    negated = true;
    sizeMin = selected == 0 || selected == 5 ? 0.6f : 0.5f;
    sizeMax = selected == 5 ? 1.5f : 1.6f;
    // These fits hold the turn in radians, so the limit is converted too: 30 degrees becomes about
    // 0.524.
    tiltMost = (selected == 0 ? 45 : 30) * Radians;
  }
  if (!b) tiltMost = 45;
  DrawAdjustSlider("Size", size, false, l, Y, 276, sizeMin, sizeMax, 1);
  Y += 28;
  DrawAdjustSlider("Tilt", tilt, negated, l, Y, 276, -tiltMost, tiltMost, 0);

  if (head3d || photo) {
    const float savedX = PanelX, savedWidth = PanelWidth;
    // The section and slider helpers take their column from these globals. They are restored
    // below; a return in between would leave later rows misplaced.
    PanelX = l;
    PanelWidth = 276;
    float y = Y + 22 + 10;
    if (head3d) {
      ModelFit& fit = c.modelFits.try_emplace(c.model).first->second;
      DrawAdjustSection(y, "3D", UiAdjustSectionsOpen()[0], 0);
      if (UiAdjustSectionsOpen()[0]) {
        DrawSliderWithReset(y, "", "Forward / back", &fit.move.z, "Back", "Forward", 0, -1.5f, 1.5f, 0);
        DrawSliderWithReset(y, "", "Turn", &fit.turn, "\u21BA", "\u21BB", 0, -180, 180, 0);
        DrawSliderWithReset(y, "", "Tip", &fit.tip, "Back", "Forward", 0, -180, 180, 0);
      }
      DrawAdjustSection(y, "Colour", UiAdjustSectionsOpen()[1], 1);
      if (UiAdjustSectionsOpen()[1]) {
        DrawSliderWithReset(y, "", "Brightness", &fit.brightness, "Darker", "Brighter", 0, -1, 1, 0);
        DrawSliderWithReset(y, "", "Warmth", &fit.warmth, "Cooler", "Warmer", 0, -1, 1, 0);
        DrawSliderWithReset(y, "", "Tan", &fit.tan, "None", "Deep", 0, 0, 1, 0);
        DrawSliderWithReset(y, "", "Colour", &fit.saturation, "Greyer", "Richer", 0, -1, 1, 0);
      }
    } else {
      PhotoFaceFitRecord& photoFit = c.photoFaceFit;
      DrawAdjustSection(y, "Colour", UiAdjustSectionsOpen()[1], 1);
      if (UiAdjustSectionsOpen()[1]) {
        DrawSliderWithReset(y, "\uE706", "Brightness", &photoFit.brightness, "Darker", "Brighter", 0, -1, 1, 0);
        DrawSliderWithReset(y, "\uE9CA", "Warmth", &photoFit.warmth, "Cooler", "Warmer", 0, -1, 1, 0);
        DrawSliderWithReset(y, "\uE9CA", "Tan", &photoFit.tan, "None", "Deep", 0, 0, 1, 0);
      }
    }
    PanelX = savedX;
    PanelWidth = savedWidth;
  }
  Canvas().PopAxisAlignedClip();
  // Rows scrolled out of the view cannot be clicked.
  for (size_t i = firstRegion; i < HitRegions.size(); ++i) {
    HitRegion& r = HitRegions[i];
    // The clip hides pixels but leaves press regions whole, so they are cut to the view here. One
    // entirely above it, say 100 to 126 with the view starting at 200, collapses to zero height at
    // 200 and stays in the list.
    r.top = std::max(r.top, view.top);
    r.bottom = std::min(r.bottom, view.bottom);
    if (r.bottom < r.top) r.bottom = r.top;
  }
  // Half a unit of slack absorbs rounding, because an uncapped panel has a view exactly as tall as
  // its content.
  if (content > s.viewHeight + 0.5f) {
    const float bar = std::max(24.0f, s.viewHeight * s.viewHeight / content);
    const float top = rt + (s.viewHeight - bar) * s.scroll / (content - s.viewHeight);
    FillRoundedRect({u + 294, top, u + 298, top + bar}, White(0.22f), 2);
  }
}

std::string Lowered(std::string text) {
  // The cast is required: tolower is undefined for negative values, which a plain char can hold.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

}  // namespace

void DrawAdjustPanel(float /*width*/, float H, float x) {
  AdjustEditorState& s = AdjustEditor();
  s.handlesShown = false;
  const float ease = SlideEase(s);
  if (ease < 0 || !UiGraphics.canvas) {
    s.panel = {};
    s.cardWidth = 0;
    return;
  }
  const float u = x - PanelWidth300 * ease;
  LoadAdjustFigure();
  RefreshPreviewObjects();

  const UiChoicesRecord& c = UiChoices;
  const int32_t selected = c.selectedPreviewObject;
  const bool b = selected >= 0 && selected <= 5;
  const bool head3d = selected == 0 && IsModelHeadActive();
  const bool photo = selected == 0 && !head3d && c.faceKind == Photo && !c.ownFaceId.empty();
  bool worn = c.faceKind != MyFace || !c.model.empty() || !c.torso.empty();
  for (int32_t slot = 0; slot < 4; ++slot) worn = worn || !WornItemName(slot).empty();
  const std::string hint = !worn ? "Put on a face, something to wear or a body, then move it here."
                           : !b  ? "Click a part, then drag it. Watch the picture."
                                 : "Drag to move the " + Lowered(AdjustItemName(selected)) +
                                      ". Corners size it, the knob tilts it.";
  const float hh = MeasureText(hint, BodyFormat, true, 276).height;
  float content = 88;
  if (head3d) content += 40 + 30 + (UiAdjustSectionsOpen()[0] ? 180 : 0) + (UiAdjustSectionsOpen()[1] ? 240 : 0);
  else if (photo) content += 40 + (UiAdjustSectionsOpen()[1] ? 180 : 0);
  // Uncapped, the terms add up so that the rows' view equals their content and nothing scrolls. A
  // window 600 high caps the panel at 496, and taller content then scrolls.
  const float h = std::max(360.0f, std::min(hh + 44 + 10 + CardHeight + 10 + content + 12, H - PanelTop - 12));
  const float K = PanelTop + h;
  s.panel = {u, PanelTop, u + PanelWidth300, K};

  // The panel's fill is 314 wide, 14 more than the panel. This clip at the side panel's edge hides
  // the extra and with it the rounded corners on the right.
  Canvas().PushAxisAlignedClip({0, 0, x, H}, gfx::Antialias::Aliased);
  for (int n = 4; n >= 1; --n)
    FillRoundedRect({u - 2.5f * n - 3, 94 - 2.0f * n, u + 314, K + 2.0f * n + 2}, {0, 0, 0, 0.08f}, 12 + 2.5f * n);
  FillRoundedRect({u, PanelTop, u + 314, K}, HexColour(0x2A2A2C), 12);
  Canvas().DrawRoundedRectangle({{u + 0.5f, 92.5f, u + 313.5f, K - 0.5f}, 12, 12}, gfx::Brush::Solid(White(0.12f)), 1);
  PushHitRegion({u, PanelTop, u + PanelWidth300, K}, ActionId::AdjustPanel, 0);
  DrawTextInRect("Adjust", HeadingFormat, {u + 12, 102, u + 192, 124}, TextColour, 0, false);
  DrawTextInRect("\uE711", IconFormat, {u + 266, 102, u + 288, 124},
                 IsHovered(ActionId::CloseAdjust, 0) ? TextColour : DimTextColour, 1, false);
  PushHitRegion({u + 266, 102, u + 288, 124}, ActionId::CloseAdjust, 0);
  DrawTextInRect(hint, BodyFormat, {u + 12, 136, u + 288, 136 + hh + 2}, TextColour, 0, true);

  const float l = u + 12, ct = 136 + hh + 10;
  FillRoundedRect({l, ct, u + 288, ct + CardHeight}, HexColour(0x141414), 8);
  PushHitRegion({l - 12, ct - 24, u + PanelWidth300, ct + CardHeight + 8}, ActionId::AdjustCard, 0);
  s.cardBox = {l, ct, u + 288, ct + CardHeight};
  s.cardWidth = CardWidth;
  s.cardOrigin = {l + 10.714287f, ct};

  Canvas().PushAxisAlignedClip({u, 126, u + PanelWidth300, K}, gfx::Antialias::Aliased);
  DrawFigure(s, b);
  Canvas().PopAxisAlignedClip();
  DrawRows(s, u, l, ct + CardHeight + 10, K, b, head3d, photo);
  Canvas().PopAxisAlignedClip();
  // The slide moves on at the next paint.
  if (s.animating) RepaintAfterThisPaint();
}

void DrawAdjustButton(float& y, int32_t item) {
  DrawButton("\uE7C2", "Adjust", ActionId::OpenAdjust, item, PanelX, y, 30, 0);
  y += 36;
}
