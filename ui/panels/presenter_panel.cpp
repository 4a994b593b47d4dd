// The Presenter sub-tab of the Video card: the presenter switch, the mini window, pointing
// arms and the flex move, the strip of numbered slides with the Add tile, and a line about
// the slide showing (a video's player controls, a window's Crop button, or a picture).
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "base/base.h"
#include "library/library.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/controls_column.h"
#include "ui/panels/faces_tab.h"
#include "ui/panels/presenter_slides.h"
#include "ui/panels/side_tabs.h"
#include "ui/panels/window_picker.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

constexpr gfx::Colour OnAccentText = HexColour(0x1A1206);
constexpr gfx::Colour CheckMarkColour = HexColour(0x101010);

float Width(std::string_view text, ui::TextFormat& format, float most) {
  return MeasureText(text, format, false, most).width;
}

// The hover test and the hit region share the kind and the index 0; if they differed, the button
// would not light up under the pointer.
void DrawSmallButton(const gfx::Rect& rect, std::string_view text, ActionId kind) {
  FillRoundedRect(rect, White(IsHovered(kind, 0) ? 0.16f : 0.09f), 6);
  DrawTextInRect(text, SmallFormat, rect, TextColour, 1, false);
  PushHitRegion(rect, kind, 0);
}

// The short stroke ends at (7, 11) within the box, where the long one begins, so the two join into
// one mark.
void StrokeCheckMark(float bx, float by) {
  StrokeLine({bx + 4, by + 8}, {bx + 7, by + 11}, CheckMarkColour, 2);
  StrokeLine({bx + 7, by + 11}, {bx + 12, by + 5}, CheckMarkColour, 2);
}

// A 16 × 16 check box at its top-left corner.
void DrawCheckBox(float bx, float by, bool on, bool hovered) {
  const gfx::Rect box{bx, by, bx + 16, by + 16};
  if (on) {
    FillRoundedRect(box, AccentColour, 4);
    StrokeCheckMark(bx, by);
  } else {
    FillRoundedRect(box, White(hovered ? 0.24f : 0.14f), 4);
  }
}

// A background that plays as a video, told by its ending as the engine tells it.
bool IsVideoFile(std::string_view name) {
  // The last dot decides: "talk.v2.MP4" gives "MP4", compared as "mp4". A name without a dot is no
  // video.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ending(name.substr(dot + 1));
  // The cast to unsigned char matters for names beyond ASCII, as tolower is undefined for negative
  // values.
  for (char& ch : ending) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* video : {"mp4", "mov", "m4v", "avi", "wmv", "mkv", "webm"})
    if (ending == video) return true;
  return false;
}

bool IsBeastMurrel() { return UiChoices.faceKind == Animal && UiChoices.animalFace == "beastmurrel"; }

// The order of the cases matters. Presenter being off comes before everything else, arms that are
// switched on come before the murrel's own text, and the advice to pick another face is reached
// only when no arms are available.
const char* PresenterHint(bool arms) {
  if (!UiPresenterMode)
    return "Presenter is off. Turn on the switch to point at the preview and change backgrounds with a click or 1-9.";
  if (arms && PresenterSlides.arms)
    return "Your character gets arms and a pointer: click the preview to point. Click a number (or press 1-9) to "
           "change the background.";
  if (IsBeastMurrel())
    return "Click a number (or press 1-9) to change the background. Beast Mode murrel has arms of his own.";
  if (arms) return "Click a number (or press 1-9) to change the background.";
  return "Click a number (or press 1-9) to change the background. For arms, pick a face or turn on Floating head.";
}

// The picture a slide tile shows: a window's or a link's thumbnail, a video's first frame,
// or the picture itself.
const gfx::Bitmap& SlidePicture(const std::string& name) {
  const fs::path folder = BackgroundsFolder();
  // The function returns a reference, so "no picture" needs an empty bitmap that outlives the
  // call; DrawSlideTiles tests for it with Empty().
  static const gfx::Bitmap none;
  // The name is checked before it is joined to the folder, as it may come from the settings file.
  if (folder.empty() || !IsPlainFileName(name)) return none;
  // Windows and links are sorted out before the video test, since their picture is a bitmap stored
  // under the full name plus ".bmp" in the thumbs folder.
  if (IsWindowBackground(name) || IsLinkBackground(name)) return GalleryPicture(folder / "thumbs" / (name + ".bmp"));
  if (IsVideoFile(name)) return GalleryVideoFrame(folder / name);
  return GalleryPicture(folder / name);
}

// The row of the title, the switch, the state word and the presenter's buttons; the y of
// the hint below it.
float DrawTitleRow(float x0, float y0, float w) {
  const float t = Width("Presenter", HeadingFormat, 200);
  DrawTextInRect("Presenter", HeadingFormat, {x0, y0, x0 + t + 4, y0 + 26}, TextColour, 0, false);
  DrawToggle(UiPresenterMode, ActionId::TogglePresenter, true, x0 + t + 12, y0 + 13);
  const float sx = x0 + t + 66;
  const char* state = UiPresenterMode ? "On" : "Off";
  const float s = Width(state, BodyFormat, 300);
  DrawTextInRect(state, BodyFormat, {sx, y0, sx + s + 4, y0 + 26}, UiPresenterMode ? GreenColour : HexColour(0xFF9F0A),
                 0, false);
  // From here x is the left edge of the next button and moves right with each one drawn.
  float x = sx + s + 14;
  if (UiPresenterMode) {
    const float m = Width("Mini window", SmallFormat, 300);
    const gfx::Rect mini{x, y0 + 1, x + m + 18, y0 + 25};
    FillRoundedRect(mini, White(IsHovered(ActionId::MiniWindow, 1) ? 0.16f : 0.09f), 6);
    DrawTextInRect("Mini window", SmallFormat, mini, TextColour, 1, false);
    PushHitRegion(mini, ActionId::MiniWindow, 1);
    x = mini.right + 12;
  }
  const bool arms = PresenterArmsAvailable();
  const bool flex = UiPresenterMode && EngineTorsoHasFlex();
  // Arms and flex get a second row. Moving y0 itself takes the hint and the returned y along: from
  // y0 = 100 the hint is at 130 with one row and at 158 with two.
  if (UiPresenterMode && (arms || flex)) {
    y0 += 28;
    x = x0;
  }
  if (UiPresenterMode && arms) {
    DrawCheckBox(x, y0 + 5, PresenterSlides.arms, IsHovered(ActionId::TogglePointingArms, 0));
    const float p = Width("Pointing arms", BodyFormat, 200);
    DrawTextInRect("Pointing arms", BodyFormat, {x + 22, y0, x + p + 28, y0 + 26}, TextColour, 0, false);
    PushHitRegion({x, y0 + 1, x + p + 28, y0 + 25}, ActionId::TogglePointingArms, 0);
    // The label's hit area ends at p + 28, which leaves a gap of 12 before the Flex button.
    x += p + 40;
  }
  if (flex) {
    const float f = Width("Flex", SmallFormat, 200);
    DrawSmallButton({x, y0 + 1, x + f + 18, y0 + 25}, "Flex", ActionId::Flex);
  }
  const float y = y0 + 30;
  DrawTextInRect(PresenterHint(arms), SmallFormat, {x0, y, x0 + w, y + 34}, DimTextColour, 0, true);
  return y;
}

void DrawAddTile(float x0, float y) {
  // The Add tile takes the first place of the strip; 84 wide with a gap of 10, it puts the first
  // numbered tile at x0 + 94.
  const gfx::Rect tile{x0, y, x0 + 84, y + 58};
  FillRoundedRect(tile, White(IsHovered(ActionId::AddSlidesMenu, 0) ? 0.1f : 0.03f), 8);
  StrokeRoundedRect(tile, White(0.3f), 8, 1);
  DrawTextInRect("+", HeadingFormat, {x0, y + 8, x0 + 84, y + 32}, TextColour, 1, false);
  DrawTextInRect("Add", SmallFormat, {x0, y + 32, x0 + 84, y + 50}, TextColour, 1, false);
  PushHitRegion(tile, ActionId::AddSlidesMenu, 0);
}

// The numbered tiles; the number of the one showing, or -1.
int32_t DrawSlideTiles(const std::vector<int32_t>& slides, float x0, float y, float w) {
  const std::vector<std::string>& backgrounds = BackgroundList();
  const auto [held, target] = HeldSlide();
  int32_t showing = -1;
  for (size_t i = 0; i < slides.size(); ++i) {
    // Slides are indexes into BackgroundList, so the list must not be refreshed between
    // ListAvailableSlides and this loop.
    const std::string& name = backgrounds[static_cast<size_t>(slides[i])];
    // The first match is kept, so a later slide cannot take over the number.
    if (name == UiChoices.backgroundId && showing < 0) showing = static_cast<int32_t>(i);
    // Tile i ends at 178 + 94 * i from x0. With w = 400, tile 2 ends at 366 and fits, while tile 3
    // would end at 460 and stops the loop.
    const float tx = x0 + 94 + 94 * static_cast<float>(i);
    if (tx + 84 > x0 + w) break;  // the slides that do not fit get no tile
    const gfx::Rect tile{tx, y, tx + 84, y + 58};
    FillRoundedRect(tile, {0, 0, 0, 1}, 8);
    if (const gfx::Bitmap& picture = SlidePicture(name); !picture.Empty()) DrawRoundedPicture(picture, tile, 8);
    if (name == UiChoices.backgroundId) StrokeRoundedRect(tile, AccentColour, 8, 3);
    else StrokeRoundedRect(tile, White(0.15f), 8, 1);
    const int32_t n = static_cast<int32_t>(i);
    if (held >= 0 && n == target && n != held) {
      // The line marks where MoveSlide will put the slide: before the target when moving left,
      // after it when moving right. Slide 0 held over tile 2 shows it to the right of tile 2.
      const float lineX = target < held ? tx - 5 : tile.right + 5;
      FillRect({lineX - 1.5f, y, lineX + 1.5f, y + 58}, White(1));
    }
    // Darkened before the badge is drawn, so the number of the held slide stays readable.
    if (n == held) FillRoundedRect(tile, {0, 0, 0, 0.45f}, 8);
    const gfx::Rect badge{tx + 5, y + 5, tx + 25, y + 25};
    FillRoundedRect(badge, {0, 0, 0, 0.7f}, 10);
    DrawTextInRect(std::to_string(i + 1), SmallFormat, badge, White(1), 1, false);
    if (IsVideoFile(name)) {
      const gfx::Rect videoBadge{tx + 62, y + 38, tx + 80, y + 54};
      FillRoundedRect(videoBadge, {0, 0, 0, 0.6f}, 4);
      DrawTextInRect("\uE8B2", IconFormat, videoBadge, White(1), 1, false);
    }
    // The hit region carries the number from 0 that ShowSlide expects, while the badge counts from
    // 1.
    PushHitRegion(tile, ActionId::ShowSlide, n);
  }
  // A showing slide beyond the strip's end still counts.
  for (size_t i = 0; showing < 0 && i < slides.size(); ++i)
    if (backgrounds[static_cast<size_t>(slides[i])] == UiChoices.backgroundId) showing = static_cast<int32_t>(i);
  return showing;
}

void DrawCheckWithLabel(float x, float y2, std::string_view label, float labelWidth, bool on, ActionId kind) {
  DrawCheckBox(x, y2 + 7, on, IsHovered(kind, 0));
  DrawTextInRect(label, BodyFormat, {x + 22, y2, x + labelWidth + 30, y2 + 30}, TextColour, 0, false);
  // The region covers the box and its label, so a click on the word switches it too.
  PushHitRegion({x, y2 + 1, x + labelWidth + 30, y2 + 29}, kind, 0);
}

void DrawVideoControls(float x0, float y, float w, double position, double duration) {
  const bool paused = EngineBackgroundVideoPaused();
  // The last 0.05 counts as the end: a video of 10 has ended from 9.95 on. With an unknown
  // duration of 0 it never does.
  const bool atEnd = duration > 0 && position >= duration - 0.05;
  const gfx::Rect restart{x0, y + 1, x0 + 32, y + 29};
  FillRoundedRect(restart, White(IsHovered(ActionId::RestartSlideVideo, 0) ? 0.16f : 0.09f), 6);
  DrawTextInRect("\uE892", IconFormat, restart, TextColour, 1, false);
  PushHitRegion(restart, ActionId::RestartSlideVideo, 0);
  const gfx::Rect play{x0 + 40, y + 1, x0 + 80, y + 29};
  FillRoundedRect(play, IsHovered(ActionId::PlayPauseSlideVideo, 0) ? HexColour(0xF5B654) : AccentColour, 6);
  // An ended video gets the same sign as a paused one, even if the engine does not report it as
  // paused.
  DrawTextInRect(paused || atEnd ? "\uE768" : "\uE769", IconFormat, play, OnAccentText, 1, false);
  PushHitRegion(play, ActionId::PlayPauseSlideVideo, 0);

  // A reference to shared state: the slider below writes the user's drag straight into it.
  float& fraction = UiSlideVideoPosition();
  const float d = Width("00:00 / 00:00", BodyFormat, 300);
  // The slider gives way to the time text. With w = 500 and d = 100 it ends at 384 rather than
  // 412, and the text fills 396 to 500.
  const float right = std::min(x0 + 412, x0 + w - d - 16);
  // Compares the dragged slider's number with the count so far, which is the number the next
  // slider gets. Another slider must not be drawn between this line and DrawSlider.
  const bool dragging = DraggedSlider == SliderCount();
  // The handle follows the playback unless it is being dragged, or each paint would pull it back
  // from the pointer. The duration test also avoids a division by zero.
  if (!dragging) fraction = duration > 0 ? static_cast<float>(std::clamp(position / duration, 0.0, 1.0)) : 0;
  DrawSlider({x0 + 92, y + 1, right, y + 29}, &fraction, 0, 1, 0, AccentColour);
  // During a drag the text shows the time under the handle: a fraction of 0.25 of 80 reads as 20
  // seconds.
  const double shown = dragging ? fraction * duration : position;
  DrawTextInRect(FormatMinutesSeconds(shown) + " / " + FormatMinutesSeconds(duration), BodyFormat,
                 {right + 12, y + 1, right + 16 + d, y + 29}, DimTextColour, 0, false);

  const float y2 = y + 36;
  const float l = Width("Loop", BodyFormat, 200), a = Width("Advance", BodyFormat, 300);
  DrawCheckWithLabel(x0, y2, "Loop", l, PresenterSlides.loop, ActionId::ToggleSlideLoop);
  const float ax = x0 + l + 44;
  DrawCheckWithLabel(ax, y2, "Advance", a, PresenterSlides.advance, ActionId::ToggleSlideAdvance);
  if (!EngineBackgroundSoundPlays()) return;
  const float vx = ax + a + 44;
  UiChoicesRecord& c = UiChoices;
  // Presenting and plain backgrounds keep separate volumes; the slider changes the stored choice
  // through this pointer.
  float* volume = UiPresenterMode ? &c.slideVolume : &c.plainBgVolume;
  DrawTextInRect(*volume <= 0 ? "\uE74F" : "\uE767", IconFormat, {vx, y2 + 1, vx + 22, y2 + 29}, DimTextColour, 1,
                 false);
  DrawSlider({vx + 22, y2 + 1, std::min(vx + 132, x0 + w), y2 + 29}, volume, 0, 1, UiPresenterMode ? 0.8f : 0.0f,
             AccentColour);
}

void DrawShowingLine(const std::string& name, int32_t showing, float x0, float y, float w) {
  const std::string number = "Number " + std::to_string(showing + 1) + ": ";
  // Starts at -1 so that a position left unset fails the test below.
  double position = -1, duration = 0;
  const bool playing = EngineBackgroundVideoPosition(position, duration);
  if (IsVideoFile(name) && playing && position >= 0) {
    DrawVideoControls(x0, y, w, position, duration);
    return;
  }
  if (IsWindowBackground(name)) {
    const winbg::WindowTarget* target = WindowTargetOf(name);
    // The window's target may be missing or have no app name; the line then says "a window".
    const std::string app = target && !target->app.empty() ? target->app : "a window";
    const std::string line = number + app + ", live.";
    const float c = Width("Crop\u2026", SmallFormat, 200) + 24;
    // The text is cut short so the Crop button stays inside the card: with w = 300 and c = 60 it
    // gets at most 230, and the button runs from 240 to 300.
    const float L = std::min(Width(line, BodyFormat, 2000) + 4, w - c - 10);
    DrawTextInRect(line, BodyFormat, {x0, y, x0 + L, y + 28}, DimTextColour, 0, false);
    DrawSmallButton({x0 + L + 10, y + 2, x0 + L + 10 + c, y + 26}, "Crop\u2026", ActionId::EditWindowBackground);
    return;
  }
  DrawTextInRect(number + "a picture. It stays until you pick another number.", BodyFormat, {x0, y, x0 + w, y + 28},
                 DimTextColour, 0, false);
}

}  // namespace

void DrawPresenterPanel(float x0, float y0, float w) {
  // The title row returns the top of the hint; 42 covers its 34 and a gap of 8.
  float y = DrawTitleRow(x0, y0, w) + 42;
  DrawAddTile(x0, y);
  const std::vector<int32_t> slides = ListAvailableSlides();
  const int32_t showing = DrawSlideTiles(slides, x0, y, w);
  y += 70;
  if (slides.empty()) {
    // Wrapped: on a narrow card the hint takes two lines.
    DrawLabel("Add the pictures, videos or windows you'll present, in order.", DimTextColour, x0, y, w);
    return;
  }
  // With no slide showing, the line is left out.
  if (showing >= 0)
    DrawShowingLine(BackgroundList()[static_cast<size_t>(slides[static_cast<size_t>(showing)])], showing, x0, y, w);
}
