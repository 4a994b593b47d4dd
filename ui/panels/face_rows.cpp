// The rows around the wearer's face that the Faces and Body tabs share (touch up, floating
// head, head cut-out and the empty room) and the card over the preview that asks the user to
// step out so the room can be captured.
#include <algorithm>

#include "base/base.h"
#include "engine/engine.h"
#include "ui/choices.h"
#include "ui/panels/faces_tab.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace {

// The one look row's state the action reads: the look of each cell.
std::vector<int32_t>& LookCells() { return UiLookCells(); }

// Moves y past the wrapped text and the gap after it, but returns the text's height alone, without
// the gap.
float DrawHint(float& y, std::string_view text, float after) {
  const float h = DrawLabel(text, DimTextColour, PanelX, y, PanelWidth);
  y += h + after;
  return h;
}

}  // namespace

// Rebuilds LookCells at every paint so that a clicked cell number leads back to its look; the
// cells and the labels must be filled in step. None and Bold Glamour are in the row at all times,
// the others only while they are the chosen look. With look 2 the cells hold NoLook, 2 and 4 under
// the labels None, Glam and Bold Glamour, and selected is 1.
void DrawTouchUpRow(float& y) {
  const UiChoicesRecord& c = UiChoices;
  const float L = PanelX, W = PanelWidth;
  DrawTextInRect("Touch up", HeadingFormat, {L, y, L + W, y + 22}, TextColour, 0, false);
  y += 30;

  struct Cell {
    int32_t look;
    const char* label;
    bool always;
  };
  static constexpr Cell Cells[] = {{NoLook, "None", true},         {1, "Natural", false},  {2, "Glam", false},
                                   {3, "Bold", false},              {4, "Bold Glamour", true}, {OldAge, "Old age", false}};
  std::vector<int32_t>& cells = LookCells();
  cells.clear();
  std::vector<std::string> labels;
  int32_t selected = 0;
  for (const Cell& cell : Cells) {
    if (!cell.always && c.look != cell.look) continue;
    if (cell.look == c.look) selected = static_cast<int32_t>(cells.size());
    cells.push_back(cell.look);
    labels.emplace_back(cell.label);
  }
  // Taken before the row is drawn: with a face on, HitRegions is cut back to this count, which
  // drops what the row pushed and keeps its picture.
  const int32_t regions = HitRegionCount();
  const float top = y;
  DrawChoiceRow(y, labels, static_cast<int32_t>(labels.size()), selected, ActionId::TouchUpLook);
  // A 3D model is worn while faceKind is MyFace, so the model has to be asked for as well.
  const bool faceOn = c.faceKind != MyFace || !c.model.empty();
  if (faceOn) {
    // Shown, but it cannot be clicked while a face is on.
    HitRegions.resize(static_cast<size_t>(regions));
    // The row has moved y on by now, so this veil reaches from the saved top to just above the
    // hint. It has to come after the row to dim it.
    FillRoundedRect({L - 2, top - 2, L + W + 2, y - 2}, gfx::Colour{30 / 255.0f, 30 / 255.0f, 30 / 255.0f, 0.6f}, 8);
    DrawHint(y, "Off while a face is on. Pick None (2D or 3D) to use it.", 6);
    return;
  }
  if (c.look == NoLook) return;
  // Old age has no feminine or masculine variant, but it keeps the strength slider.
  if (c.look != OldAge) DrawChoiceRow(y, {"Feminine", "Masculine"}, 2, c.masculine ? 1 : 0, ActionId::Masculine);
  DrawSliderWithReset(y, "\uE706", "Strength", &UiChoices.lookStrength, "Light", "Strong", 0, 0, 1.5f, 1);
}

void DrawFloatingHeadRow(float& y) {
  DrawToggleRow(y, "Floating head", UiChoices.floatingHead, ActionId::ToggleFloatingHead, AccentColour);
  DrawHint(y,
           "Removes the body and keeps the head, for everyone who wears the face. Other people stay as they are.",
           14);
}

// Draws nothing while the body is left alone, that is with neither a floating head nor a chosen
// torso. While the capture counts down, the text takes the buttons' place, so a second capture or
// a clear cannot be clicked in the middle of one.
void DrawHeadCutoutRows(float& y) {
  const UiChoicesRecord& c = UiChoices;
  if (!c.floatingHead && c.torso.empty()) return;
  const float L = PanelX, W = PanelWidth;
  DrawSliderWithReset(y, "\uE77B", "Head cut-out", &UiChoices.headSize, "Tighter", "More hair & neck", 0, 0.6f, 1.6f,
                      1);
  const bool held = EngineEmptyRoomHeld();
  const int32_t countdown = UiRoomCaptureCountdown();
  if (countdown <= 0) {
    if (held) {
      // The returned right edge places Clear beside this button, whatever width its label needs.
      const float right = DrawButton("", "Recapture empty room", ActionId::CaptureEmptyRoom, 0, L, y, 30, 0);
      DrawButton("", "Clear", ActionId::ClearEmptyRoom, 0, right + 8, y, 30, 0);
      y += 38;
    } else {
      DrawButton("", "Capture empty room", ActionId::CaptureEmptyRoom, 0, L, y, 30, 0);
      y += 36;
      DrawButton("", "Forget learned room", ActionId::ForgetLearnedRoom, 0, L, y, 30, 0);
      y += 38;
    }
  } else {
    DrawTextInRect("Step out of the picture\u2026 " + std::to_string(countdown), HeadingFormat, {L, y, L + W, y + 30},
                   TextColour, 0, false);
    y += 36;
  }
  DrawHint(y,
           held ? "Your empty room fills in where your body was. Recapture it if the camera moves or the light changes."
                : "With no background, your room fills in where your body was as you move around. For the cleanest "
                  "look, capture your empty room: you get 3 seconds to step out.",
           14);
}

// Shows one of two things over the preview. A running countdown comes first and needs no other
// condition; otherwise the offer to capture the room appears, and only while it would be of use.
void DrawStepOutCard(const gfx::Rect& preview) {
  const UiChoicesRecord& c = UiChoices;
  const float x = preview.left, y = preview.top, w = preview.Width(), h = preview.Height();
  const int32_t countdown = UiRoomCaptureCountdown();
  if (countdown > 0) {
    const std::string text = "Step out of frame\u2026 " + std::to_string(countdown);
    const ui::TextSize size = MeasureText(text, LargeFormat, false, w - 80);
    const float pw = size.width + 44, ph = size.height + 24;
    const gfx::Rect pill = MakeRect(x + (w - pw) / 2, y + (h - ph) / 2, pw, ph);
    FillRoundedRect(pill, gfx::Colour{0, 0, 0, 0.65f}, 12);
    DrawTextInRect(text, LargeFormat, pill, White(1), 1, false);
    return;
  }
  // The offer needs a removed body, no chosen background and no playing video file; it stays away
  // once dismissed or when an empty room is already held.
  if (!(c.floatingHead || !c.torso.empty()) || c.backgroundId != "none" || UiVideoFilePlaying() ||
      UiStepOutCardDismissed() || EngineEmptyRoomHeld())
    return;
  const float bc = MeasureText("Capture empty room", BodyFormat, false, 400).width + 28;
  const float bn = MeasureText("Not now", BodyFormat, false, 400).width + 28;
  const char* message = "Step out of frame for a moment so your room can fill in behind you.";
  // The width left for the message. The card adds 46 and the two buttons to it, so at its widest
  // it is 22 narrower than the preview. With w 640, bc 160 and bn 80, a is 332 and the card 618
  // wide.
  float a = w - 20 - 28 - bc - bn - 20;
  const float oneLine = MeasureText(message, BodySemiboldFormat, false, 900).width;
  // A message that fits on one line needs no wider column; the 4 spare keep rounding from wrapping
  // it.
  if (a > oneLine + 4) a = oneLine + 4;
  // In a narrow preview the card is left out rather than squeezed: with the same buttons that
  // happens below a width of 428.
  if (a < 120) return;
  const float th = MeasureText(message, BodySemiboldFormat, true, a).height;
  // The card is never lower than its 30 high buttons plus the padding, even when the message takes
  // a single line.
  const float ch = std::max(th, 30.0f) + 16;
  const float cw = a + 14 + 10 + bc + 8 + bn + 14;
  const float top = y + h - ch - 46, left = x + (w - cw) / 2;
  FillRoundedRect(MakeRect(left, top, cw, ch), gfx::Colour{0, 0, 0, 0.65f}, 10);
  DrawTextInRect(message, BodySemiboldFormat, MakeRect(left + 14, top + (ch - th) / 2, a + 2, th + 2), White(1), 0,
                 true);
  const float by = top + (ch - 30) / 2, bx = left + 14 + a + 10;
  DrawButton("", "Capture empty room", ActionId::CaptureEmptyRoom, 0, bx, by, 30, bc);
  DrawButton("", "Not now", ActionId::StepOutNotNow, 0, bx + bc + 8, by, 30, bn);
}

// The order of the tests matters: beastmurrel refuses the arms even with a floating head. After
// that another face or a floating head is enough, and the bare own face needs a torso whose id
// starts with "body_"; an empty torso gives false.
bool PresenterArmsAvailable() {
  const UiChoicesRecord& c = UiChoices;
  if (c.faceKind == Animal && c.animalFace == "beastmurrel") return false;
  if (c.faceKind != MyFace || c.floatingHead) return true;
  return c.torso.rfind("body_", 0) == 0;
}
