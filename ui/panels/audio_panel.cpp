// The Audio card: the output the mix is heard on, one row per sound with its meter, volume
// and hear/send switches, the clip's small player, and the voice changer with its test.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "base/base.h"
#include "media/media.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/controls_column.h"
#include "ui/panels/side_tabs.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace {

// Paints the Audio card row by row and carries out the three actions that need its own state.
// DrawAudioPanel works downwards with a running y: header, one row per sound, the clip's player
// when a clip is loaded, then the voice changer. Sliders are bound directly to the fields in
// UiChoices and numbered in the order they are drawn, and the code compares those numbers with
// DraggedSlider to leave a value under the pointer alone. AudioPanelAction handles the output
// menu, the file chooser and closing the clip, using the box and file name kept here between
// calls.
constexpr gfx::Colour OnAccentText = HexColour(0x1A1206);
constexpr gfx::Colour VoiceRed = HexColour(0xFF453A);
constexpr gfx::Colour MeterGreen = HexColour(0x34C759);
constexpr gfx::Colour CheckMarkColour = HexColour(0x101010);
constexpr float MeterWidth = 60;

// The clip the Add button opened, for the clip card's name line.
std::string clipFile;
// Set by DrawHeader at each paint and read by OutputDeviceMenu, so the menu opens where the box
// was last drawn.
gfx::Rect outputBox;

float Width(std::string_view text, ui::TextFormat& format, float most) {
  return MeasureText(text, format, false, most).width;
}

// A peak 0..1 on a 60 dB scale, 0..1.
float DecibelLevel(float peak) {
  // Full scale is 0 dB and gives 1, a peak of 0.1 is -20 dB and gives 0.67, and 0.001 or less
  // gives 0. The floor of 0.00001 keeps a silent or negative peak out of the logarithm.
  return std::clamp((20 * std::log10(std::max(peak, 0.00001f)) + 60) / 60, 0.0f, 1.0f);
}

void DrawLevelMeter(bool active, float x, float cy, float level) {
  FillRoundedRect({x, cy - 3, x + MeterWidth, cy + 3}, White(active ? 0.14f : 0.06f), 3);
  // Levels up to 0.01 leave the track bare. For levels from DecibelLevel, red starts at about -4.8
  // dB, since 0.92 * 60 - 60 = -4.8.
  if (active && level > 0.01f)
    FillRoundedRect({x, cy - 3, x + MeterWidth * std::min(level, 1.0f), cy + 3}, level > 0.92f ? VoiceRed : MeterGreen, 3);
}

void DrawMixerRowLabel(float x0, float y, float labelEnd, std::string_view glyph, std::string_view label, bool active) {
  DrawTextInRect(glyph, IconFormat, {x0, y, x0 + 20, y + 28}, active ? DimTextColour : White(0.25f), 1, false);
  DrawTextInRect(label, BodyFormat, {x0 + 24, y, labelEnd, y + 28}, active ? TextColour : White(0.3f), 0, false);
}

void DrawSwitchButton(const gfx::Rect& rect, bool on, bool active, ActionId kind, int32_t track,
                      std::string_view onGlyph, std::string_view offGlyph) {
  // The switched-on tint outranks the hover shade, so a button that is on does not change under
  // the pointer. An inactive one still shows its on or off glyph but gets no press region.
  const gfx::Colour fill = active && on                        ? gfx::Colour{AccentColour.r, AccentColour.g, AccentColour.b, 0.3f}
                           : active && IsHovered(kind, track) ? White(0.16f)
                                                              : White(0.07f);
  FillRoundedRect(rect, fill, 6);
  DrawTextInRect(on ? onGlyph : offGlyph, IconFormat, rect, active ? TextColour : White(0.25f), 1, false);
  if (active) PushHitRegion(rect, kind, track);
}

void DrawHearSendButtons(float r, float y, int32_t track, bool active) {
  // The track number indexes both switch arrays: 0 is the video, 1 the clip, 2 the background. The
  // pair takes up 66 units, and the sliders end 78 from the right to leave a gap of 12.
  soundmix::MixState& mix = soundmix::GetMixState();
  DrawSwitchButton({r - 66, y + 1, r - 36, y + 27}, mix.hear[track].load(), active, ActionId::HearTrack, track,
                   "\uE767", "\uE74F");
  DrawSwitchButton({r - 30, y + 1, r, y + 27}, mix.send[track].load(), active, ActionId::SendTrack, track, "\uE93E",
                   "\uE711");
}

// The thin line that stands in for the slider of a row without its sound.
void DrawEmptySlider(float left, float right, float y) { FillRoundedRect({left, y + 12, right, y + 16}, White(0.06f), 2); }

void DrawCheckBox(float bx, float by, bool on, bool hovered) {
  const gfx::Rect box{bx, by, bx + 16, by + 16};
  if (!on) {
    FillRoundedRect(box, White(hovered ? 0.24f : 0.14f), 4);
    return;
  }
  FillRoundedRect(box, AccentColour, 4);
  StrokeLine({bx + 4, by + 8}, {bx + 7, by + 11}, CheckMarkColour, 2);
  StrokeLine({bx + 7, by + 11}, {bx + 12, by + 5}, CheckMarkColour, 2);
}

std::string OutputDeviceName() {
  // A stored id that is not in the list, such as that of an unplugged device, is shown as the
  // system default; the stored id itself stays as it is.
  const std::string id = soundmix::GetOutputDevice();
  for (const AudioOutput& output : UiChoices.audioOutputs)
    if (!id.empty() && output.id == id) return output.name;
  return "System default";
}

void DrawHeader(float x0, float r, float y) {
  DrawTextInRect("Audio", HeadingFormat, {x0, y, x0 + 80, y + 28}, TextColour, 0, false);
  const std::string text = ShortenText(OutputDeviceName(), 22) + "  \u25BE";
  const float b = std::min(Width(text, BodyFormat, 600) + 24, 200.0f);
  outputBox = {r - b, y + 1, r, y + 27};
  FillRoundedRect(outputBox, White(IsHovered(ActionId::OutputMenu, 0) ? 0.16f : 0.09f), 6);
  DrawTextInRect(text, BodyFormat, outputBox, AccentColour, 1, false);
  PushHitRegion(outputBox, ActionId::OutputMenu, 0);
  const float h = Width("Hear on", BodyFormat, 200);
  DrawTextInRect("Hear on", BodyFormat, {outputBox.left - 10 - h, y, outputBox.left - 6, y + 28}, DimTextColour, 0,
                 false);
}

void DrawClipCard(float x0, float r, float cy) {
  videosound::Player& player = videosound::GetPlayer();
  const gfx::Rect card{x0, cy, r, cy + 96};
  FillRoundedRect(card, White(0.05f), 8);
  StrokeRoundedRect(card, White(0.1f), 8, 1);
  // Takes the part after the last slash of either kind. Without one, find_last_of gives npos and
  // the whole text is used, since adding 1 to npos would only wrap to 0 by overflow.
  const size_t slash = clipFile.find_last_of("/\\");
  const std::string name = clipFile.empty() ? "Clip" : clipFile.substr(slash == std::string::npos ? 0 : slash + 1);
  DrawTextInRect(ShortenText(name, 40), BodyFormat, {x0 + 10, cy + 4, r - 36, cy + 28}, TextColour, 0, false);
  const gfx::Rect close{r - 30, cy + 4, r - 6, cy + 28};
  DrawTextInRect("\uE711", IconFormat, close, IsHovered(ActionId::CloseClip, 0) ? TextColour : DimTextColour, 1, false);
  PushHitRegion(close, ActionId::CloseClip, 0);
  const bool playing = player.playing.load();
  const gfx::Rect play{x0 + 10, cy + 32, x0 + 44, cy + 58};
  FillRoundedRect(play, IsHovered(ActionId::ClipPlayPause, 0) ? HexColour(0xF5B654) : AccentColour, 6);
  DrawTextInRect(playing ? "\uE769" : "\uE768", IconFormat, play, OnAccentText, 1, false);
  PushHitRegion(play, ActionId::ClipPlayPause, 0);

  const double position = player.position.load(), duration = player.duration.load();
  float& fraction = UiClipPosition();
  // SliderCount is the number the next slider will take, so this has to stay ahead of the
  // DrawSlider call with no other slider between. During a drag the fraction belongs to the
  // pointer; otherwise playback overwrites it, and a duration of 0 gives 0.
  const bool dragging = DraggedSlider == SliderCount();
  if (!dragging) fraction = duration > 0 ? static_cast<float>(std::clamp(position / duration, 0.0, 1.0)) : 0;
  // Measured from a sample text, so the slider's length does not shift as the digits change during
  // playback.
  const float d = Width("00:00 / 00:00", BodyFormat, 300);
  DrawSlider({x0 + 54, cy + 31, r - 20 - d, cy + 59}, &fraction, 0, 1, 0, AccentColour);
  // During a drag the time follows the knob: 0.25 of a 120 second clip shows 30 seconds.
  const double shown = dragging ? fraction * duration : position;
  DrawTextInRect(FormatMinutesSeconds(shown) + " / " + FormatMinutesSeconds(duration), BodyFormat,
                 {r - 10 - d, cy + 32, r - 6, cy + 58}, DimTextColour, 0, false);
  DrawCheckBox(x0 + 10, cy + 69, UiChoices.muteMicForClip, IsHovered(ActionId::MuteMicForClip, 0));
  DrawTextInRect("Mute mic while it plays", BodyFormat, {x0 + 34, cy + 64, x0 + 254, cy + 90}, TextColour, 0, false);
  PushHitRegion({x0 + 10, cy + 64, x0 + 260, cy + 90}, ActionId::MuteMicForClip, 0);
}

void DrawVoiceChanger(float x0, float r, float v, bool voiceSliders) {
  const int mode = std::clamp(VoiceMode(), 0, 4);
  const bool voiceOn = mode != 0;
  const gfx::Colour titleColour = voiceOn ? VoiceRed : TextColour;
  DrawTextInRect("\uE8D6", IconFormat, {x0, v, x0 + 20, v + 30}, titleColour, 1, false);
  DrawTextInRect("Voice changer", HeadingFormat, {x0 + 24, v, x0 + 224, v + 30}, titleColour, 0, false);
  const int test = VoiceTestRunning();
  // Sized for the longest of the three labels, so the button keeps its width when the test changes
  // state.
  const float w = Width("Talk now\u2026", BodyFormat, 300) + 24;
  const gfx::Rect button{r - w, v + 2, r, v + 28};
  FillRoundedRect(button, test == 1 ? HexColour(0xD63321) : White(IsHovered(ActionId::VoiceTest, 0) ? 0.16f : 0.09f),
                  6);
  DrawTextInRect(test == 1 ? "Talk now\u2026" : test == 2 ? "Stop" : "Try it", BodyFormat, button, TextColour, 1, false);
  PushHitRegion(button, ActionId::VoiceTest, 0);
  if (VoiceTestFailed()) {
    // Two lines between the title and the button are taller than the row: they are centred
    // on it, so the second is not cut off.
    const float width = button.left - 8 - (x0 + 150);
    const float height = std::max(30.0f, MeasureText(VoiceTestFailureText, SmallFormat, true, width).height);
    DrawTextInRect(VoiceTestFailureText, SmallFormat, {x0 + 150, v + 15 - height / 2, button.left - 8, v + 15 + height / 2},
                   HexColour(0xFF9F0A), 0, true);
  }

  // The choice row spans the panel's own column.
  const float savedX = PanelX, savedWidth = PanelWidth;
  PanelX = x0;
  PanelWidth = r - x0;
  float rowY = v + 34;
  DrawChoiceRow(rowY, {"Off", "Monster", "Chipmunk", "Alien", "Custom"}, 5, mode, ActionId::VoiceMode,
                voiceOn ? &VoiceRed : nullptr);
  PanelX = savedX;
  PanelWidth = savedWidth;
  if (!voiceSliders) return;

  std::array<float, 5>& values = CustomVoice();
  const int32_t first = SliderCount();
  // The five sliders below take the numbers from first to first + 4. Unless one of them is being
  // dragged, their values are reloaded from the current voice, so a change of mode shows at once;
  // during a drag a reload would overwrite the value in hand. The order must match Labels.
  if (DraggedSlider < first || DraggedSlider >= first + 5) {
    const VoiceParams p = CurrentVoiceParams();
    values = {static_cast<float>(p.pitch), static_cast<float>(p.growl), static_cast<float>(p.warble),
              static_cast<float>(p.reverb), static_cast<float>(p.echo)};
  }
  static constexpr const char* Labels[] = {"Pitch", "Growl", "Warble", "Reverb", "Echo"};
  const float c = (r - x0) / 2;
  for (int i = 0; i < 5; ++i) {
    // Two columns, filled left to right: i = 4 lands in the left column at v + 126. The cell to
    // its right stays free and takes the voice's label at the end.
    const float cx = x0 + c * static_cast<float>(i % 2), ry = v + 66 + 30 * static_cast<float>(i / 2);
    DrawTextInRect(Labels[i], BodyFormat, {cx, ry, cx + 56, ry + 28}, DimTextColour, 0, false);
    char text[16];
    // Only the pitch gets a sign, and a pitch of exactly 0 goes without: 3 reads +3, 0 reads 0.
    std::snprintf(text, sizeof text, i == 0 && values[0] != 0 ? "%+.0f" : "%.0f", values[static_cast<size_t>(i)]);
    DrawTextInRect(text, BodyFormat, {cx + c - 42, ry, cx + c - 12, ry + 28}, DimTextColour, 2, false);
    DrawSlider({cx + 58, ry, cx + c - 48, ry + 28}, &values[static_cast<size_t>(i)], i == 0 ? -24.0f : 0.0f,
               i == 0 ? 24.0f : 100.0f, 0, VoiceRed);
  }
  if (voiceOn)
    DrawTextInRect(VoiceLabel(), SmallFormat, {x0 + c, v + 126, x0 + 2 * c, v + 154}, VoiceRed, 0, false);
}

void OutputDeviceMenu() {
  ui::Window* window = PanelWindow();
  if (!window) return;
  UiChoicesRecord& c = UiChoices;
  // Listed anew each time the menu opens, and kept, because the header looks up its device name in
  // the same list.
  c.audioOutputs = ListAudioOutputs();
  const std::string stored = soundmix::GetOutputDevice();
  const bool listed = std::any_of(c.audioOutputs.begin(), c.audioOutputs.end(),
                                  [&](const AudioOutput& output) { return output.id == stored; });
  // Entry 1 is the system default and device i has number i + 2, so the third device is 4 and
  // comes back as index 2. Numbers of 0 or less are left for a menu closed without a choice. The
  // default is ticked when the stored device is not listed.
  std::vector<ui::MenuEntry> entries{{"System default", 1, !listed}};
  for (size_t i = 0; i < c.audioOutputs.size(); ++i)
    entries.push_back({c.audioOutputs[i].name, static_cast<int>(i) + 2, c.audioOutputs[i].id == stored});
  // The floor keeps the division below away from zero. Dividing the gap by the scale makes it 2
  // units at scale 2.
  const float scale = std::max(window->Scale(), 0.01f);
  const int chosen = window->PopupMenu(entries, {outputBox.left, outputBox.bottom + 4 / scale});
  if (chosen <= 0) return;
  const std::string id = chosen == 1 ? std::string() : c.audioOutputs[static_cast<size_t>(chosen - 2)].id;
  soundmix::SetOutputDevice(id);
  if (const std::filesystem::path file = SettingsFilePath(); !file.empty()) WriteSetting(file, "quillvane", "hearOn", id);
  window->Invalidate();
}

void AddClipFile() {
  ui::Window* window = PanelWindow();
  if (!window) return;
  const std::vector<std::filesystem::path> chosen = window->ChooseFiles(
      "Add audio file", {{"Sound files", {"*.mp3", "*.wav", "*.m4a", "*.aac", "*.ogg", "*.flac", "*.wma"}}}, false);
  if (chosen.empty()) return;
  clipFile = chosen.front().string();
  videosound::GetPlayer().Open(clipFile, UiChoices.clipVolume);
  // Opens the mixer and saves that only if it was closed, so adding another clip does not write
  // the setting again.
  if (!UiChoices.mixerOpen) {
    UiChoices.mixerOpen = true;
    if (const std::filesystem::path file = SettingsFilePath(); !file.empty())
      WriteSetting(file, "quillvane", "mixerOpen", "1");
  }
}

}  // namespace

void DrawAudioPanel(const gfx::Rect& rect, bool clipLoaded, bool videoSound, bool voiceSliders) {
  const float x0 = rect.left + 14, r = rect.right - 14, top = rect.top + 12;
  FillRoundedRect(rect, White(0.05f), 10);
  StrokeRoundedRect(rect, White(0.1f), 10, 1);
  DrawHeader(x0, r, top);
  UiChoicesRecord& c = UiChoices;
  soundmix::MixState& mix = soundmix::GetMixState();
  const bool fresh = soundmix::MetersFresh();
  // The label column fits the wider of two measured labels: 24 for the glyph, the text, and 6 of
  // space, but at least 76. The other labels are not measured, so a longer new one has to be added
  // here.
  const float L = std::max(76.0f, std::max(Width("Background", BodyFormat, 300), Width("Auto level", BodyFormat, 300)) + 30);
  const float meterX = x0 + L, sliderLeft = x0 + L + 72, sliderRight = r - 78;
  auto slider = [&](float y, float* value, float defaultValue) {
    DrawSlider({sliderLeft, y, sliderRight, y + 28}, value, 0, 1, defaultValue, AccentColour);
  };
  float y = top + 34;

  // Mic.
  DrawMixerRowLabel(x0, y, meterX, c.micVolume <= 0 ? "\uF781" : "\uE720", "Mic", true);
  if (fresh) {
    DrawLevelMeter(true, meterX, y + 14, DecibelLevel(mix.micMeter.load()));
  } else {
    const bool clipMutes = c.muteMicForClip && clipLoaded && videosound::GetPlayer().playing.load();
    const bool metering = MicMeterState();
    // Without fresh mixer meters the level is worked out here. The volume is applied in decibels
    // on the same 60 dB scale: half volume is about -6 dB, which takes 0.1 off, so 0.7 becomes
    // 0.6. A volume of 0 counts as 0.001, or -60 dB, and pulls a level of up to 1 down to 0.
    const float level = clipMutes ? 0
                                  : std::max(0.0f, (metering ? MicMeterLevel() : 0) +
                                                       20 * std::log10(std::max(c.micVolume, 0.001f)) / 60);
    DrawLevelMeter(metering, meterX, y + 14, level);
  }
  slider(y, &c.micVolume, 1);
  y += 30;

  // Auto level.
  DrawMixerRowLabel(x0, y, meterX, "\uE9E9", "Auto level", true);
  const std::string autoText = c.autoLevel < 0.01f ? "Off" : std::to_string(static_cast<int>(std::lround(c.autoLevel * 100))) + "%";
  DrawTextInRect(autoText, BodyFormat, {meterX, y, meterX + MeterWidth, y + 28}, DimTextColour, 0, false);
  slider(y, &c.autoLevel, 1);
  y += 30;

  // Video, the source file's sound.
  DrawMixerRowLabel(x0, y, meterX, "\uE714", "Video", videoSound);
  // The track's peak is scaled by the volume slider before the conversion, so a full peak at
  // volume 0.5 reads about 0.9. A negative track level counts as silence.
  DrawLevelMeter(videoSound, meterX, y + 14,
                 videoSound ? DecibelLevel(std::max(soundmix::TrackLevel(0), 0.0f) * c.videoVolume) : 0);
  // A row without sound draws no real slider and uses up no number, so the sliders below it are
  // numbered one lower than when it has sound.
  if (videoSound) slider(y, &c.videoVolume, 0.5f);
  else DrawEmptySlider(sliderLeft, sliderRight, y);
  DrawHearSendButtons(r, y, 0, videoSound);
  y += 30;

  // Background video.
  const bool backgroundSound = EngineBackgroundSoundPlays();
  // Presenter mode has its own background volume. The pointer lets the meter and the slider work
  // on the same field, and the slider's default changes with the mode.
  float* backgroundVolume = UiPresenterMode ? &c.slideVolume : &c.plainBgVolume;
  DrawMixerRowLabel(x0, y, meterX, "\uE91B", "Background", backgroundSound);
  DrawLevelMeter(backgroundSound, meterX, y + 14,
                 backgroundSound ? DecibelLevel(std::max(soundmix::TrackLevel(2), 0.0f) * *backgroundVolume) : 0);
  if (backgroundSound) slider(y, backgroundVolume, UiPresenterMode ? 0.8f : 0.0f);
  else DrawEmptySlider(sliderLeft, sliderRight, y);
  DrawHearSendButtons(r, y, 2, backgroundSound);
  y += 30;

  // Clip.
  DrawMixerRowLabel(x0, y, meterX, "\uE8D6", "Clip", true);
  if (clipLoaded) {
    DrawLevelMeter(true, meterX, y + 14, DecibelLevel(std::max(soundmix::TrackLevel(1), 0.0f) * c.clipVolume));
    slider(y, &c.clipVolume, 1);
    DrawHearSendButtons(r, y, 1, true);
  } else {
    static constexpr char AddText[] = "+  Add audio file\u2026";
    const float t = Width(AddText, BodyFormat, 400);
    const gfx::Rect button{meterX, y + 1, meterX + t + 24, y + 27};
    FillRoundedRect(button, White(IsHovered(ActionId::AddClipFile, 0) ? 0.16f : 0.09f), 6);
    DrawTextInRect(AddText, BodyFormat, button, AccentColour, 1, false);
    PushHitRegion(button, ActionId::AddClipFile, 0);
  }
  y += 30;

  // Out, the mix as it is heard.
  DrawMixerRowLabel(x0, y, meterX, "\uE93E", "Out", true);
  DrawLevelMeter(fresh, meterX, y + 14, DecibelLevel(mix.outMeter.load()));

  // y is still the top of the Out row here. The divider goes 36 below it, or 142 with a clip: 40
  // down to the card, 96 for the card and 6 of space.
  float s = y + 36;
  if (clipLoaded) {
    const float cy = y + 40;
    DrawClipCard(x0, r, cy);
    s = cy + 96 + 6;
  }
  FillRect({x0, s, r, s + 1}, White(0.12f));
  DrawVoiceChanger(x0, r, s + 8, voiceSliders);
}

// The rows whose work needs the card's own state: the output menu under its box, the clip
// file the card names. The window's action table has the card's other rows.
bool AudioPanelAction(ActionId kind, int32_t index) {
  (void)index;
  switch (kind) {
    case ActionId::OutputMenu: OutputDeviceMenu(); break;
    case ActionId::AddClipFile: AddClipFile(); break;
    case ActionId::CloseClip:
      // The name goes together with the clip, or the card would show it for a clip opened some
      // other way.
      videosound::GetPlayer().Close();
      clipFile.clear();
      break;
    default: return false;
  }
  // Reached by all three actions, even when the menu or the file chooser was dismissed. Other
  // actions return false above without committing, which leaves them to the caller.
  CommitChoices(true);
  return true;
}
