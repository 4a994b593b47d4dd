// The rows of the left area under the preview: the buttons row (I'm back, Record, Live,
// Unattended, the camera and microphone pickers with the microphone meter), the position row
// of a video file that is the source, the Video and Audio panels, the Sources row of recent
// video files, and the bottom line with the frame time, the window shown as background and
// the status line.
#include <algorithm>
#include <cstdio>

#include "base/base.h"
#include "library/library.h"
#include "media/media.h"
#include "sources/sources.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/source_menus.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

// Paints the left column anew each time: DrawControlsUnderPreview moves a y position down the
// rows, and a row that can be clicked pushes hit regions for what it has just drawn. Nothing here
// acts on a click; a region only carries an ActionId and an index. Rectangles that other code may
// need, such as the device chips and the menu anchors, are left in Bands and MenuAnchors. The
// height functions test the same conditions as the drawing, so the measured layout and the painted
// one agree. Bands must already hold the Record and Live labels and widths, which are only read
// here.
constexpr gfx::Colour RedColour = HexColour(0xFF453A);
constexpr gfx::Colour OrangeColour = HexColour(0xFF9F0A);
constexpr gfx::Colour KnobIdle = HexColour(0xDADADA);

// The pickers' names are cut to this many characters, and further while the row is too narrow.
constexpr int LongestDeviceName = 26, ShortestDeviceName = 8;

// Measures the text as one unwrapped line; callers with longer texts, such as device names, pass a
// larger limit than 300.
float Width(std::string_view text, ui::TextFormat& format, float maxWidth = 300) {
  return MeasureText(text, format, false, maxWidth).width;
}

// A coloured button of the row: 34 high, its label white and centred.
gfx::Rect DrawRowButton(float x, float y, float width, std::string_view label, uint32_t fill, uint32_t hoverFill,
                        bool lit, ActionId kind) {
  const gfx::Rect rect = MakeRect(x, y, width, 34);
  // A lit button wears its hover colour all the time, which is how Live stays bright while its
  // panel is open.
  FillRoundedRect(rect, HexColour(IsHovered(kind, 0) || lit ? hoverFill : fill), 7);
  DrawTextInRect(label, BodySemiboldFormat, rect, White(1), 1, false);
  PushHitRegion(rect, kind, 0);
  return rect;
}

std::string CameraLabel(SourceState state, const std::string& cameraName) {
  // The order of the tests matters: a source that is turned off hides a known name, and "No
  // camera" appears only when there is no name to show.
  if (state == SourceTurnedOff) return "Camera off";
  if (!cameraName.empty()) return cameraName;
  return state == SourceNoCamera ? "No camera" : "Camera";
}

// One device chip of the pickers' group.
gfx::Rect DrawDeviceChip(float x, float y, float width, std::string_view glyph, const std::string& text,
                         ActionId kind) {
  // The chip is 30 high and starts 2 below the row's top, while its texts use the full 34, so both
  // are centred on y + 17.
  const gfx::Rect chip = MakeRect(x, y + 2, width, 30);
  if (IsHovered(kind, 0)) FillRoundedRect(chip, White(0.10f), 6);
  DrawTextInRect(glyph, IconFormat, MakeRect(x + 8, y, 20, 34), TextColour, 1, false);
  DrawTextInRect(text, BodyFormat, MakeRect(x + 34, y, width - 36, 34), TextColour, 0, false);
  PushHitRegion(chip, kind, 0);
  return chip;
}

// The camera and microphone pickers and the meter, at the row's right end; `x` is the first
// free x after the buttons.
void DrawDevicePickers(float x, float y, float L, SourceState state, const std::string& cameraName) {
  const std::string camera = CameraLabel(state, cameraName);
  const std::string microphone = UiChoices.micName.empty() ? "Microphone" : UiChoices.micName;
  const std::string arrow = "  \u25BE";
  // The box ends at L - 16 and may be as wide as L - 26 - x, so a group that fits leaves at least
  // 10 after the last button.
  const float room = L - 26 - x;
  std::string cameraText, micText;
  float cameraWidth = 0, micWidth = 0, group = 0;
  // Tries 26, 24 and so on down to 8 characters for both names at once and stops at the first
  // group that fits. At 8 it stops whether or not it fits, so the loop ends. The arrow is added
  // after the cut and is therefore never cut off.
  for (int n = LongestDeviceName;; n -= 2) {
    cameraText = ShortenText(camera, n) + arrow;
    micText = ShortenText(microphone, n) + arrow;
    cameraWidth = Width(cameraText, BodyFormat, 600) + 44;
    micWidth = Width(micText, BodyFormat, 600) + 44;
    // The parts drawn below take 4 + cameraWidth + 5 + micWidth + 8 + 56, that is the two widths
    // plus 73. The group is the two widths plus 85, which leaves 12 to the right of the meter.
    // Change both together.
    group = cameraWidth + 8 + 1 + micWidth + 8 + 56 + 12;
    if (group <= room || n <= ShortestDeviceName) break;
  }
  const gfx::Rect box = MakeRect(L - 16 - group, y, group, 34);
  FillRoundedRect(box, White(0.06f), 8);
  StrokeRoundedRect(box, White(0.10f), 8, 1);
  Bands.cameraChip = DrawDeviceChip(box.left + 4, y, cameraWidth, "\uE714", cameraText, ActionId::CameraMenu);
  FillRect(MakeRect(Bands.cameraChip.right + 2, y + 8, 1, 18), White(0.14f));
  Bands.micChip = DrawDeviceChip(Bands.cameraChip.right + 5, y, micWidth, "\uE720", micText, ActionId::MicrophoneMenu);
  // The anchors are the chips' lower left corners, written again at each paint because the chips
  // move with the window's width and the names' lengths.
  MenuAnchors.camera = {Bands.cameraChip.left, Bands.cameraChip.bottom};
  MenuAnchors.microphone = {Bands.micChip.left, Bands.micChip.bottom};
  const bool metering = MicMeterState();
  const gfx::Rect track = MakeRect(Bands.micChip.right + 8, y + 14, 56, 6);
  FillRoundedRect(track, White(metering ? 0.14f : 0.06f), 3);
  const float level = metering ? std::clamp(MicMeterLevel(), 0.0f, 1.0f) : 0;
  // The whole bar changes colour, not just its end: level 0.5 is a green bar 28 wide, and above
  // 0.92 all of it is red. At 0.01 or less the bar would be about half a unit wide, so it is left
  // out.
  if (level > 0.01f) FillRoundedRect(MakeRect(track.left, track.top, level * 56, 6), level > 0.92f ? RedColour : GreenColour, 3);
}

void DrawButtonsRow(float y, float L, SourceState state, const std::string& cameraName) {
  float x = BandMargin;
  // A nonzero start time doubles as the flag that unattended mode is on.
  const bool unattended = UiState.unattendedSince != 0;
  if (unattended) {
    const float width = Width("I'm back", BodySemiboldFormat) + 28;
    Bands.unattendedButton = DrawRowButton(x, y, width, "I'm back", 0xD63321, 0xD63321, false, ActionId::ImBack);
    x = Bands.unattendedButton.right + 10;
  }
  const gfx::Rect record =
      DrawRowButton(x, y, Bands.recordWidth, Bands.recordLabel, 0xDB2E29, 0xE5483F, false, ActionId::ToggleRecording);
  const bool live = UiLiveSince != 0;
  // While live, the button has the same reds as Record and ignores the open panel; otherwise an
  // open panel keeps it lit.
  Bands.liveButton = live ? DrawRowButton(record.right + 10, y, Bands.liveWidth, Bands.liveLabel, 0xDB2E29, 0xE5483F,
                                          false, ActionId::ToggleLive)
                          : DrawRowButton(record.right + 10, y, Bands.liveWidth, Bands.liveLabel, 0x734DD9, 0x8560E6,
                                          UiState.livePanelOpen, ActionId::ToggleLive);
  x = Bands.liveButton.right + 10;
  if (!unattended) {
    const float width = Width("Unattended", BodySemiboldFormat) + 30;
    Bands.unattendedButton =
        DrawRowButton(x, y, width, "Unattended", 0x5856D6, 0x6E6CE6, false, ActionId::ToggleUnattendedPage);
    x = Bands.unattendedButton.right + 10;
  }
  DrawDevicePickers(x, y, L, state, cameraName);
}

// A slider of the video-file row: its track, fill, knob, binding and region.
void DrawFileSlider(float x0, float x1, float y, float* value, float fraction, float knobRadius, float defaultValue,
                    float regionMargin) {
  // Read before the binding is pushed, so it is the position that binding is about to take. Hover,
  // drag and the hit region all refer to the slider by this number.
  const int32_t index = SliderCount();
  FillRoundedRect({x0, y + 12, x1, y + 16}, White(0.14f), 2);
  const float fillEnd = x0 + (x1 - x0) * fraction;
  FillRoundedRect({x0, y + 12, fillEnd, y + 16}, AccentColour, 2);
  const bool lit = DraggedSlider == index || IsHovered(ActionId::Slider, index);
  FillCircle({fillEnd, y + 14}, knobRadius, lit ? White(1) : KnobIdle);
  // The binding keeps the pointer and a drag writes through it after this paint, so `value` must
  // point to lasting state, never to a local.
  PushSliderBinding({x0, y, x1, y + 28, value, 0, 1, defaultValue, false});
  // The region reaches past both ends of the track, by more than the knob's radius, so that a knob
  // standing at either end can be grabbed as a whole.
  PushHitRegion({x0 - regionMargin, y, x1 + regionMargin, y + 28}, ActionId::Slider, index);
}

void DrawVideoFileRow(float& y, float L) {
  double position = 0, duration = 0;
  EngineFilePosition(position, duration);
  const bool paused = EngineFilePaused();
  const gfx::Rect play = MakeRect(BandMargin, y, 34, 28);
  FillRoundedRect(play, White(IsHovered(ActionId::PlayPauseFile, 0) ? 0.16f : 0.09f), 7);
  DrawTextInRect(paused ? "\uE768" : "\uE769", IconFormat, play, TextColour, 1, false);
  PushHitRegion(play, ActionId::PlayPauseFile, 0);

  // The position slider has not been pushed yet, so the count is the index it will get. A slider
  // added between this line and its DrawFileSlider call would break the match.
  const bool dragging = DraggedSlider == SliderCount();
  // During a drag the fraction belongs to the pointer; writing the playing position here would
  // pull the knob back at each paint. An unknown duration of 0 gives 0 instead of a division by
  // zero.
  if (!dragging)
    Bands.filePositionFraction = duration > 0 ? static_cast<float>(std::clamp(position / duration, 0.0, 1.0)) : 0;
  // The time follows the knob while it is dragged: fraction 0.25 of a 200 second file shows 3:20
  // as the duration and 0:50 as the position.
  const double shown = dragging ? Bands.filePositionFraction * duration : position;
  // The room comes from a fixed sample, so the slider's start does not shift as the digits change.
  const float t = Width("00:00 / 00:00", BodyFormat);
  DrawTextInRect(FormatMinutesSeconds(shown) + " / " + FormatMinutesSeconds(duration), BodyFormat,
                 MakeRect(60, y, t + 4, 28), DimTextColour, 0, false);

  const float volumeWidth = L - 32 > 560 ? 110 : 0;
  const float x0 = 76 + t;
  // The volume part takes 164 when shown: the icon starts 22 after the position track, and the
  // volume track runs from 52 to 162 after it, ending at L - 28.
  const float x1 = L - 26 - (volumeWidth > 0 ? volumeWidth + 54 : 0);
  if (x1 - x0 > 40) DrawFileSlider(x0, x1, y, &Bands.filePositionFraction, Bands.filePositionFraction, 8, 0, 10);
  if (volumeWidth > 0) {
    float& volume = UiChoices.videoVolume;
    DrawTextInRect(volume > 0 ? "\uE767" : "\uE74F", IconFormat, MakeRect(x1 + 22, y, 22, 28), DimTextColour, 1,
                   false);
    const float vx = x1 + 52;
    // The clamp is for drawing only; the bound volume keeps its own value until the slider is
    // moved.
    DrawFileSlider(vx, vx + 110, y, &volume, std::clamp(volume, 0.0f, 1.0f), 7, 0.5f, 8);
  }
  y += 36;
}

// The label of a recent video file: its name without the folder and without what follows its
// last dot, unless that dot is the name's first character.
std::string SourceFileLabel(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // "party.final.mp4" becomes "party.final", while ".mp4" is kept whole, as cutting at its first
  // character would leave an empty label.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

void DrawSourcesRow(float& y, float L) {
  const float width = Width("Sources", BodySemiboldFormat, 200);
  DrawTextInRect("Sources", BodySemiboldFormat, MakeRect(BandMargin, y, width + 4, 28), DimTextColour, 0, false);
  SourceRowLayout row{BandMargin + width + 14, L - 16, y};
  const bool fileSource = UiState.fileSourceActive && !UiState.sourceTurnedOff;
  // Index -1 tells the camera from the files, whose indexes are their positions in
  // RecentSourceFiles. With the source turned off, neither the camera nor a file is marked as
  // selected.
  DrawSourceChip(row, "\uE714", UiChoices.cameraName.empty() ? "Camera" : UiChoices.cameraName,
                 !UiState.fileSourceActive && !UiState.sourceTurnedOff, ActionId::SourceRow, -1, false);
  const std::vector<std::string>& files = RecentSourceFiles();
  for (size_t i = 0; i < files.size(); ++i)
    DrawSourceChip(row, "\uE8B2", SourceFileLabel(files[i]), fileSource && files[i] == PlayingSourceFile(),
                   ActionId::SourceRow, static_cast<int32_t>(i), true);
  DrawSourceChip(row, "\uE710", "Add video", false, ActionId::AddVideoFile, 0, false);
  y += 36;
}

// The title of the window a ".window" background shows, read again when the choice changes
// and every few seconds (the capture rewrites the file when it finds the window again).
std::string WindowBackgroundTitle(const std::string& id) {
  constexpr double RereadMilliseconds = 3000;
  // Kept between paints so that the file is not read at each one.
  static std::string readId, title;
  static double readAt = 0;
  if (id != readId || NowMilliseconds() - readAt > RereadMilliseconds) {
    readId = id;
    // Set even when the read fails, so a file that cannot be read is tried again after three
    // seconds and not at every paint. The title is then empty, and DrawBottomLine says "a window".
    readAt = NowMilliseconds();
    winbg::WindowTarget target;
    title = winbg::ReadWindowFile(BackgroundsFolder() / id, target) ? target.title : std::string();
  }
  return title;
}

// A panel that is not plugged in says so in its place.
void DrawMissingPanel(const gfx::Rect& panel, const char* entry, const std::string& title) {
  PanelNotAvailable(entry);
  FillRoundedRect(panel, White(0.04f), 12);
  DrawTextInRect(title + ": not plugged in.", BodyFormat, {panel.left + 16, panel.top, panel.right - 16, panel.top + 44},
                 DimTextColour, 0, false);
}

// Used for the panel's height and also passed to its drawing, so the two cannot disagree.
bool CutOutActive() { return UiChoices.backgroundId != "none" || UiChoices.floatingHead; }

bool TallVoicePanel() { return VoiceMode() == 4 || VoiceSlidersShownForTest(); }

// The clip card shows while the clip player has a file, playing or not.
bool ClipPlaying() { return videosound::GetPlayer().opened.load(); }

}  // namespace

void DrawSourceChip(SourceRowLayout& row, std::string_view icon, std::string label, bool selected, ActionId kind,
                    int32_t index, bool removable) {
  label = ShortenText(label, 24);  // 23 characters and "…" when longer
  // Text starts 32 in and ends 8 before the edge, so 46 leaves it 6 to spare. A removable chip is
  // 22 wider, and its text stops 26 before the edge, where the close button begins.
  const float c = Width(label, BodyFormat, 400) + 46 + (removable ? 22 : 0);
  // A chip that does not fit is skipped without a region and without moving row.x, so a narrower
  // one after it can still use the space.
  if (row.x + c > row.right) return;
  const float x = row.x, y = row.y;
  const gfx::Rect chip = MakeRect(x, y, c, 28);
  FillRoundedRect(chip,
                  selected                  ? gfx::Colour{AccentColour.r, AccentColour.g, AccentColour.b, 0.3f}
                  : IsHovered(kind, index) ? White(0.12f)
                                           : White(0.06f),
                  14);
  DrawTextInRect(icon, IconFormat, {x + 10, y, x + 28, y + 28}, TextColour, 1, false);
  DrawTextInRect(label, BodyFormat, {x + 32, y, x + c - (removable ? 26 : 8), y + 28}, TextColour, 0, false);
  PushHitRegion(chip, kind, index);
  if (removable) {
    const gfx::Rect close{x + c - 26, y + 3, x + c - 4, y + 25};
    DrawTextInRect("\uE711", IconFormat, close,
                   IsHovered(ActionId::RemoveSourceRow, index) ? TextColour : DimTextColour, 1, false);
    PushHitRegion(close, ActionId::RemoveSourceRow, index);  // after the chip's, so it wins
  }
  row.x += c + 8;
}

float VideoPanelHeight(bool cutOutActive, float columnWidth) {
  const float base = !cutOutActive ? 74 : UiChoices.greenScreen ? 196 : 128;
  float h;
  // With the cut-out on and no green screen, a column 600 wide leaves 262 beside the 310, so the
  // height is max(128, 136) + 64 = 200. At 500 only 162 is left, and the stacked form needs 128 +
  // 144 + 64 = 336. Tab 1 is 238 at any width.
  if (UiState.controlsTab == 1) h = 174;
  else if (columnWidth - 28 - 310 >= 220) h = std::max(base, 136.0f);  // the two columns side by side
  else h = base + 144;
  return h + 64;
}

float AudioPanelHeight(bool clipPlaying, bool customVoiceShown) {
  // With both extras the height is 316 + 106 + 112 = 534.
  return 316 + (clipPlaying ? 106 : 0) + (customVoiceShown ? 112 : 0);
}

float ControlsRowHeight(float L) {
  // L - 502 is the video panel's width as DrawControlsUnderPreview places it, from 16 to L - 486.
  // The taller panel decides, so both end on the same line.
  return std::max(VideoPanelHeight(CutOutActive(), L - 502), AudioPanelHeight(ClipPlaying(), TallVoicePanel()));
}

bool SourcesRowShows() { return !RecentSourceFiles().empty(); }

bool VideoFileRowShows() { return UiState.fileSourceActive && !UiState.sourceTurnedOff; }

void DrawControlsUnderPreview(float y, float L, SourceState state, const std::string& cameraName) {
  DrawButtonsRow(y, L, state, cameraName);
  y += 42;
  if (VideoFileRowShows()) DrawVideoFileRow(y, L);
  const float height = ControlsRowHeight(L);
  // The audio panel is always 460 wide and the video panel takes what is left, with 10 between
  // them.
  const gfx::Rect video{16, y, L - 486, y + height}, audio{L - 476, y, L - 16, y + height};
  if (Panels().drawVideoPanel) Panels().drawVideoPanel(video, CutOutActive());
  else DrawMissingPanel(video, "DrawVideoPanel", "Video");
  // A negative level of track 0 is taken as a file without sound.
  const bool fileHasSound = VideoFileRowShows() && soundmix::TrackLevel(0) >= 0;
  if (Panels().drawAudioPanel) Panels().drawAudioPanel(audio, ClipPlaying(), fileHasSound, TallVoicePanel());
  else DrawMissingPanel(audio, "DrawAudioPanel", "Audio");
  y += height + 10;
  if (SourcesRowShows()) DrawSourcesRow(y, L);
}

void DrawBottomLine(float H, float L, bool running) {
  float x = BandMargin;
  const float frameTime = EngineFrameMilliseconds();
  if (running && frameTime > 0) {
    // 25 ms a frame is 40 frames a second and 33 ms is about 30; exactly 25 is already orange and
    // exactly 33 red.
    const gfx::Colour colour = frameTime < 25 ? GreenColour : frameTime < 33 ? OrangeColour : RedColour;
    FillCircle({21, H - 20}, 4, colour);
    // Measured from a sample, so what stands to the right does not move with the number.
    const float t = Width("00.0 ms / frame", BodyFormat);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms / frame", frameTime);
    DrawTextInRect(text, BodyFormat, MakeRect(32, H - 40, t + 6, 40), frameTime < 25 ? DimTextColour : colour, 0,
                   false);
    x = t + 50;
  }
  if (IsWindowBackground(UiChoices.backgroundId)) {
    const std::string title = WindowBackgroundTitle(UiChoices.backgroundId);
    const std::string text = "Showing " + (title.empty() ? std::string("a window") : title);
    FillCircle({x + 4, H - 20}, 3.5f, RedColour);
    // The cap keeps a long title from pushing the Stop button along the line.
    const float width = std::min(Width(text, BodyFormat, 600) + 4, 200.0f);
    DrawTextInRect(text, BodyFormat, MakeRect(x + 14, H - 40, width, 40), TextColour, 0, false);
    const gfx::Rect stop = MakeRect(x + 14 + width + 8, H - 31, Width("Stop", SmallFormat, 100) + 18, 22);
    FillRoundedRect(stop, White(IsHovered(ActionId::StopWindowBackground, 0) ? 0.16f : 0.09f), 6);
    DrawTextInRect("Stop", SmallFormat, stop, TextColour, 1, false);
    PushHitRegion(stop, ActionId::StopWindowBackground, 0);
    UpdateTooltip({x, H - 40, stop.right, H},
                  "Quillvane is showing this window as your background. It looks at no other window, and stops when "
                  "you pick another background or quit.");
    x = stop.right + 14;
  } else {
    // Takes away the tooltip of an earlier window background, whose area would otherwise remain
    // active.
    UpdateTooltip({}, "");
  }
  if (!UiStatusText.empty())
    DrawTextInRect(UiStatusText, BodyFormat, {x, H - 40, L - 16, H}, DimTextColour, 0, true);
}
