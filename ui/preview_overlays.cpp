// Over the preview picture: the chips of the objects with Reset, undo and redo, the frame,
// corners and turning knob of the selected object, and in Assign mode the outlines of the
// people with the banner that says what to do. The shapes are the ones the press tests.
#include <algorithm>
#include <string>
#include <vector>

#include "base/base.h"
#include "ui/choices.h"
#include "ui/preview_area.h"
#include "ui/preview_objects.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

constexpr gfx::Colour ChipFill{0, 0, 0, 0.55f};
constexpr gfx::Colour ChipHoverFill{0, 0, 0, 0.75f};
constexpr gfx::Colour SelectedChipText = HexColour(0x1A1206);
constexpr gfx::Colour WearerOutline = HexColour(0x34C759);
constexpr gfx::Colour OtherOutline = HexColour(0xB8B8B8);

constexpr float ChipHeight = 24;
constexpr float ChipRadius = 12;
constexpr int32_t MostPropChips = 8;

// Knob and corners as the press finds them (within 14 DIPs of each).
constexpr float KnobLine = 24;
constexpr float KnobRadius = 7;
constexpr float CornerHalf = 5;

gfx::Colour HoverFill(ActionId kind, int32_t index) { return IsHovered(kind, index) ? ChipHoverFill : ChipFill; }

float DrawPill(std::string_view text, float x, float top, gfx::Colour fill, gfx::Colour colour) {
  const float width = MeasureText(text, SmallFormat, false, 200).width + 20;
  const gfx::Rect pill = MakeRect(x, top, width, ChipHeight);
  FillRoundedRect(pill, fill, ChipRadius);
  DrawTextInRect(text, SmallFormat, pill, colour, 1, false);
  return width;
}

void DrawHistoryButton(const gfx::Rect& button, ActionId kind, bool available, std::string_view glyph) {
  FillRoundedRect(button, available ? HoverFill(kind, 0) : ChipFill, ChipRadius);
  DrawTextInRect(glyph, BodySemiboldFormat, button, available ? White(1) : DimTextColour, 1, false);
  if (available) PushHitRegion(button, kind, 0);
}

}  // namespace

void DrawObjectChips(float left, float top, float width, float height) {
  const float chipTop = top + height - 10 - ChipHeight;
  const int32_t selected = UiChoices.selectedPreviewObject;
  // You and the visitor first (the figure parts have no chip), then the props, at most eight
  // of them and the selected one.
  std::vector<int32_t> candidates{YouObjectId, 6};
  int32_t propChips = 0, hidden = 0;
  for (size_t n = 0; n < UiChoices.placedProps.size(); ++n) {
    const int32_t id = FirstPropObjectId + static_cast<int32_t>(n);
    if (!IsPreviewObjectPresent(id)) continue;
    if (propChips < MostPropChips || id == selected) {
      candidates.push_back(id);
      ++propChips;
    } else {
      ++hidden;
    }
  }
  // Reset (and undo and redo) keep their place at the right; the chips take what is left of
  // the row, and those that do not fit before Reset count with the hidden props.
  const bool undo = UndoAvailable(), redo = !RedoSteps().empty();
  const float r = left + width - 10;
  const float resetEnd = undo || redo ? r - 82 : r;
  const float resetWidth = MeasureText("Reset", SmallFormat, false, 200).width + 20;
  const gfx::Rect reset{resetEnd - resetWidth, chipTop, resetEnd, chipTop + ChipHeight};
  const float rowEnd = reset.left - 6;
  const auto pillWidth = [](int32_t count) {
    return MeasureText("+" + std::to_string(count) + " more", SmallFormat, false, 200).width + 20;
  };
  struct Chip {
    int32_t id;
    std::string label;
    float width;
  };
  std::vector<Chip> chips;
  for (const int32_t id : candidates) {
    if (!IsPreviewObjectPresent(id)) continue;
    std::string label = PreviewObjectName(id);
    const float chipWidth = MeasureText(label, SmallFormat, false, 200).width + 20;
    chips.push_back({id, std::move(label), chipWidth});
  }
  // The chips that fit, leaving room for the pill when any are left out.
  size_t shown = chips.size();
  const auto fits = [&](size_t count) {
    float x = left + 10;
    for (size_t i = 0; i < count; ++i) x += chips[i].width + 6;
    const int32_t leftOut = hidden + static_cast<int32_t>(chips.size() - count);
    return (leftOut > 0 ? x + pillWidth(leftOut) : x - 6) <= rowEnd;
  };
  while (shown > 0 && !fits(shown)) --shown;
  hidden += static_cast<int32_t>(chips.size() - shown);
  float x = left + 10;
  for (size_t i = 0; i < shown; ++i) {
    const Chip& c = chips[i];
    const bool isSelected = c.id == selected;
    const gfx::Rect chip = MakeRect(x, chipTop, c.width, ChipHeight);
    FillRoundedRect(chip, isSelected ? AccentColour : HoverFill(ActionId::SelectPreviewObject, c.id), ChipRadius);
    DrawTextInRect(c.label, SmallFormat, chip, isSelected ? SelectedChipText : White(1), 1, false);
    PushHitRegion(chip, ActionId::SelectPreviewObject, c.id);
    x = chip.right + 6;
  }
  if (hidden > 0 && x + pillWidth(hidden) <= rowEnd)
    DrawPill("+" + std::to_string(hidden) + " more", x, chipTop, ChipFill, DimTextColour);

  FillRoundedRect(reset, HoverFill(ActionId::ResetPositions, 0), ChipRadius);
  DrawTextInRect("Reset", SmallFormat, reset, White(1), 1, false);
  PushHitRegion(reset, ActionId::ResetPositions, 0);
  if (!undo && !redo) return;
  DrawHistoryButton({r - 66, chipTop, r - 36, chipTop + ChipHeight}, ActionId::Undo, undo, "\u21B6");
  DrawHistoryButton({r - 30, chipTop, r, chipTop + ChipHeight}, ActionId::Redo, redo, "\u21B7");
}

void DrawSelectionBox(float left, float top, float width, float height) {
  RefreshPreviewObjects();
  DrawObjectChips(left, top, width, height);
  const int32_t selected = UiChoices.selectedPreviewObject;
  const ObjectBox* box = FindPreviewObject(selected);
  // A selected object that is only remembered has no frame: nobody knows where it is now.
  if (!box || selected <= 5) return;
  const bool mirrored = UiChoices.mirrorPreview;
  const float x0 = (mirrored ? 1 - box->right : box->left) * width + left;
  const float x1 = (mirrored ? 1 - box->left : box->right) * width + left;
  const float y0 = box->top * height + top, y1 = box->bottom * height + top;
  // The frame's 2-DIP stroke is centred on the box's edges.
  StrokeRoundedRect({x0 - 1, y0 - 1, x1 + 1, y1 + 1}, AccentColour, 0, 2);
  for (const float x : {x0, x1})
    for (const float y : {y0, y1})
      FillRect({x - CornerHalf, y - CornerHalf, x + CornerHalf, y + CornerHalf}, AccentColour);
  const float middle = (x0 + x1) / 2;
  FillRect({middle - 1, y0 - KnobLine, middle + 1, y0}, AccentColour);
  FillCircle({middle, y0 - KnobLine}, KnobRadius, AccentColour);
}

void DrawAssignBanner(float left, float top, float width, float height) {
  std::array<PersonBox, MaxPersonBoxes> people{};
  const int32_t count = std::clamp(EnginePeople(people.data()), 0, MaxPersonBoxes);
  const bool mirrored = UiChoices.mirrorPreview;
  for (int32_t i = 0; i < count; ++i) {
    const PersonBox& person = people[static_cast<size_t>(i)];
    const float x0 = (mirrored ? 1 - person.right : person.left) * width + left;
    const float x1 = (mirrored ? 1 - person.left : person.right) * width + left;
    const gfx::Rect outline{x0, person.top * height + top, x1, person.bottom * height + top};
    // Both strokes centred on the outline: the dark one under the coloured one.
    StrokeRoundedRect({outline.left - 3.5f, outline.top - 3.5f, outline.right + 3.5f, outline.bottom + 3.5f},
                      {0, 0, 0, 0.55f}, 10, 7);
    StrokeRoundedRect({outline.left - 2, outline.top - 2, outline.right + 2, outline.bottom + 2},
                      person.wearsFilter ? WearerOutline : OtherOutline, 10, 4);
  }
  static constexpr char Banner[] =
      "Assign mode: click a face to put the filter on or take it off. Works on cats too. Green box = on. Click Assign "
      "again when you're done.";
  const ui::TextSize text = MeasureText(Banner, BodySemiboldFormat, true, std::min(width - 20, 760.0f) - 28);
  const float x = left + (width - (text.width + 28)) / 2, y = top + 10;
  FillRoundedRect({x, y, x + text.width + 28, y + text.height + 16}, {0, 0, 0, 0.65f}, 8);
  DrawTextInRect(Banner, BodySemiboldFormat, {x + 14, y + 8, x + 14 + text.width + 2, y + 8 + text.height + 2},
                 White(1), 1, true);
}
