// The top bar with the window's global switches, the status strip under it that says what
// the call receives now, and the recording and live texts that the top bar keeps up to date
// once per paint (the Record and Live labels, the sound, stream-end and slow-connection
// messages of the status line).
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "base/base.h"
#include "media/media.h"
#include "ui/choices.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

// Draws the window's top row and the status strip below it, and derives the Record and Live
// captions from the engine's state. The drawing functions take the y cursor, move it past what
// they drew and record hit regions as they go. UpdateButtonLabels passes one clock reading to the
// two text functions, which also change the shared live state and the status line. Bands carries
// captions, widths and button rectangles between these functions and the rest of the window, so a
// caption is as fresh as the last UpdateButtonLabels call.
BandsRecord Bands;

namespace {

constexpr gfx::Colour SwitchGreen = HexColour(0x34C759);
constexpr gfx::Colour OrangeColour = HexColour(0xFF9F0A);
constexpr gfx::Colour RedColour = HexColour(0xFF453A);
constexpr gfx::Colour UnattendedRed = HexColour(0xD63321);
constexpr gfx::Colour StreamingRed = HexColour(0xDB2E29);
constexpr gfx::Colour Black{0, 0, 0, 1};
constexpr gfx::Colour AssignContent{0.023529f, 0.125490f, 0.054902f, 1};

// The slow-connection warning stays this long after the last picture left out.
constexpr double SlowWarningMilliseconds = 5001;

// "%llu:%02llu" of the milliseconds (negative counts as 0).
std::string MinutesSeconds(double milliseconds) {
  // The clamp comes before the cast, since converting a negative double to an unsigned integer is
  // undefined. 125,900 ms gives 2:05; minutes run on past an hour, so 3,725,000 ms gives 62:05.
  const uint64_t ms = static_cast<uint64_t>(std::max(0.0, milliseconds));
  char text[48];
  std::snprintf(text, sizeof text, "%" PRIu64 ":%02" PRIu64, ms / 60000, (ms / 1000) % 60);
  return text;
}

// Text that may be wider than 300 DIPs needs its own maxWidth, as the unattended lines pass 4000.
float Width(std::string_view text, ui::TextFormat& format, float maxWidth = 300) {
  return MeasureText(text, format, false, maxWidth).width;
}

// An unset hook counts as no phones.
int32_t ConnectedPhones() { return PhoneRemoteHook.connectedPhones ? PhoneRemoteHook.connectedPhones() : 0; }

std::string PhoneLabel(bool connected) { return connected ? "Phone connected" : "Phone remote"; }

// The widths of the top bar's pieces.
struct TopBarWidths {
  float phone, assign, settings, toggles, compact;
  float toggleLabel[3];
};

constexpr const char* ToggleLabels[3] = {"Filters", "Teleprompter", "Follow voice"};

// These sums mirror the offsets the drawing functions use, such as text starting 34 after an icon
// button's left edge and 36 in Settings. Change an offset there and the matching number here
// together, or the fit test and the drawing disagree.
TopBarWidths MeasureTopBar(bool phoneConnected) {
  TopBarWidths w{};
  // The last 14 make room for the green dot of a connected phone.
  w.phone = Width(PhoneLabel(phoneConnected), BodyFormat) + 34 + 12 + (phoneConnected ? 14 : 0);
  w.assign = Width("Assign faces", BodyFormat) + 34 + 14;
  w.settings = Width("Settings", BodyFormat) + 36 + 14;
  // 8 of padding at both ends, 48 per switch (a gap of 8 and a track of 40) and 16 between
  // switches. Labels of 40, 80 and 80 make the group 392 wide.
  w.toggles = 16 + 3 * 48 + 2 * 16;
  for (int i = 0; i < 3; ++i) {
    w.toggleLabel[i] = Width(ToggleLabels[i], BodyFormat);
    w.toggles += w.toggleLabel[i];
  }
  // Used for the fit test alone; DrawTopBar places the next button by what DrawButton returns.
  w.compact = Width("Compact", BodyFormat) + 48;
  return w;
}

// One of the three switches of the toggle group; returns the next one's x.
float DrawTopToggle(float x, float y0, float labelWidth, std::string_view label, bool on, ActionId kind,
                    int32_t index) {
  DrawTextInRect(label, BodyFormat, MakeRect(x, y0, labelWidth + 4, 40), TextColour, 0, false);
  const gfx::Rect track = MakeRect(x + labelWidth + 8, y0 + 9, 40, 22);
  FillRoundedRect(track, on ? SwitchGreen : White(0.18f), 11);
  FillCircle({on ? track.right - 11 : track.left + 11, track.top + 11}, 9, White(1));
  // The region covers the label as well as the track, over the full height of the row, so a click
  // on the word flips the switch too. With x 100 and a label of 50, the track runs from 158 to 198
  // and the next switch starts at 214.
  PushHitRegion({x, y0, track.right, y0 + 40}, kind, index);
  return track.right + 16;
}

// The unattended card's lines: a text and its style (0 plain, 1 semibold, 2 the white pill,
// 3 small).
struct StripLine {
  std::string text;
  int style;
};

std::vector<StripLine> UnattendedLines() {
  std::vector<StripLine> lines{{"The call sees your loop, not you.", 0}};
  if (!Bands.liveMics.empty())
    lines.push_back({"MIC STILL LIVE: " + JoinTexts(Bands.liveMics) + ". Mute yourself in the call.", 2});
  // With nothing muted, the line saying so appears only when no microphone is live, as the live
  // warning already asks the user to mute. There are therefore at least two lines in the card.
  if (!Bands.mutedMics.empty()) lines.push_back({"Muted: " + JoinTexts(Bands.mutedMics), 1});
  else if (Bands.liveMics.empty()) lines.push_back({"No microphone was muted. Mute yourself in the call.", 1});
  if (!Bands.unmutableMics.empty())
    lines.push_back({"Can't be muted from here (not in use now): " + JoinTexts(Bands.unmutableMics), 3});
  return lines;
}

void DrawUnattendedStrip(float& y, float L) {
  // The lines are gathered before anything is drawn, because the background's height depends on
  // their count: they start 50 below the top and leave 10 under the last. Three lines make 138.
  const std::vector<StripLine> lines = UnattendedLines();
  const float height = 60 + 26 * static_cast<float>(lines.size());
  FillRoundedRect(MakeRect(BandMargin, y, L - 32, height), UnattendedRed, 10);
  const float title = Width("UNATTENDED", TitleFormat, 400);
  DrawTextInRect("UNATTENDED", TitleFormat, MakeRect(30, y + 12, title + 4, 34), White(1), 0, false);
  DrawTextInRect(MinutesSeconds(NowMilliseconds() - static_cast<double>(UiState.unattendedSince)), LargeFormat,
                 MakeRect(30 + title + 12, y + 12, 120, 34), White(1), 0, false);
  const gfx::Rect back = MakeRect(L - 140, y + 12, 110, 34);
  FillRoundedRect(back, White(IsHovered(ActionId::ImBack, 0) ? 0.86f : 1), 8);
  DrawTextInRect("I'm back", HeadingFormat, back, UnattendedRed, 1, false);
  PushHitRegion(back, ActionId::ImBack, 0);
  float top = y + 50;
  for (const StripLine& line : lines) {
    if (line.style == 2) {
      // The pill follows its text but stops at the card's inner width, so a long list of
      // microphones cannot push it past the edge.
      const float pill = std::min(L - 60, Width(line.text, BodySemiboldFormat, 4000) + 24);
      FillRoundedRect(MakeRect(30, top + 1, pill, 24), White(1), 8);
      DrawTextInRect(line.text, BodySemiboldFormat, MakeRect(40, top + 1, pill - 20, 24), UnattendedRed, 0, false);
    } else {
      ui::TextFormat& format = line.style == 1 ? BodySemiboldFormat : line.style == 3 ? SmallFormat : BodyFormat;
      DrawTextInRect(line.text, format, MakeRect(30, top, L - 60, 26), White(1), 0, false);
    }
    top += 26;
  }
  y += height;
}

// Covers two phases: the countdown, whose seconds are in UiState, and the recording itself, timed
// against Bands.loopRecordingEnds. Cancel runs the same action in both.
void DrawLoopRecordingStrip(float& y, float L) {
  std::string title = "RECORDING YOUR LOOP";
  const bool countdown = UiState.loopCountdown >= 1;
  if (countdown) {
    title += " IN " + std::to_string(UiState.loopCountdown);
  } else {
    // With 4,200 ms left, 5,199 / 1000 floors to 5 and the strip shows 0:05; 1 ms left still shows
    // 0:01.
    const double left = Bands.loopRecordingEnds - NowMilliseconds();
    // Whole seconds, rounded up while the end is ahead; never below zero after it.
    title += "   " + MinutesSeconds(left > 0 ? std::floor((left + 999) / 1000) * 1000 : 0);
  }
  const char* hint = countdown ? "Sit the way you sit when you're listening."
                               : "Look at the screen. Small natural movements. Don't talk.";
  FillRoundedRect(MakeRect(BandMargin, y, L - 32, 36), AccentColour, 10);
  const float titleWidth = Width(title, HeavyFormat, 600);
  DrawTextInRect(title, HeavyFormat, MakeRect(30, y, titleWidth + 4, 36), Black, 0, false);
  const gfx::Rect cancel = MakeRect(L - 100, y + 5, 76, 26);
  FillRoundedRect(cancel, {0, 0, 0, IsHovered(ActionId::CancelLoop, 0) ? 0.30f : 0.18f}, 7);
  DrawTextInRect("Cancel", BodyFormat, cancel, Black, 1, false);
  PushHitRegion(cancel, ActionId::CancelLoop, 0);
  DrawTextInRect(hint, BodyFormat, {30 + titleWidth + 14, y, cancel.left - 8, y + 36}, Black, 0, false);
  y += 36;
}

void DrawNormalStrip(float& y, float L, bool running) {
  // A source that is not running reads CAMERA OFF even when a file is chosen.
  const char* label = !running ? "CAMERA OFF" : FileIsTheSource() ? "VIDEO" : "LIVE";
  const float width = Width(label, HeavyFormat);
  const gfx::Rect chip = MakeRect(BandMargin, y, std::min(L - 32, width + 52), 36);
  FillRoundedRect(chip, White(0.06f), 10);
  FillCircle({chip.left + 19, y + 18}, 5, running ? SwitchGreen : HexColour(0x8E8E93));
  DrawTextInRect(label, HeavyFormat, MakeRect(chip.left + 34, y, width + 4, 36), TextColour, 0, false);
  float x = chip.right + 8;
  if (UiLiveSince != 0) {
    const float word = Width("STREAMING", HeavyFormat);
    const gfx::Rect streaming = MakeRect(x, y, word + 32, 36);
    // A chip that does not fit is left out and x stays put, so the voice card may use the room.
    if (streaming.right < L - 16) {
      FillRoundedRect(streaming, StreamingRed, 10);
      DrawTextInRect("STREAMING", HeavyFormat, MakeRect(x + 14, y, word + 4, 36), White(1), 0, false);
      x = streaming.right + 8;
    }
  }
  if (VoiceOn()) {
    const std::string voice = VoiceLabel();
    const float word = Width("VOICE", HeavyFormat);
    const float room = L - 16 - x;
    // The card needs space for its heading and margins, and then shrinks to the room there is.
    // With L 700 and x 400 the room is 284: a heading of 50 and a voice name of 300 would want
    // 388, so the card is 284 wide.
    if (room > word + 38) {
      const gfx::Rect card = MakeRect(x, y, std::min(room, word + Width(voice, BodyFormat, 600) + 38), 36);
      FillRoundedRect(card, {RedColour.r, RedColour.g, RedColour.b, 0.22f}, 10);
      DrawTextInRect("VOICE", HeavyFormat, MakeRect(x + 14, y, word + 4, 36), RedColour, 0, false);
      DrawTextInRect(voice, BodyFormat, {x + 24 + word, y, card.right - 10, y + 36}, RedColour, 0, false);
    }
  }
  y += 36;
}

}  // namespace

// Runs on every label update, but writes the status line only when sound turns to silence or back,
// so other messages are not overwritten each time. When nothing is recording, neither the status
// nor lastSilence is touched.
std::string UpdateRecordingTexts(bool silent, const std::string& microphone, double now) {
  if (UiRecordingSince == 0) return "\u25CF  Record";
  if (silent != UiState.lastSilence) {
    UiState.lastSilence = silent;
    UiStatusText = silent ? "No sound from " + microphone +
                                "! It sends only silence (earbuds in their case do this). Pick another microphone "
                                "under the preview, or in the desktop's sound settings."
                          : RecordingWithSoundText(UiChoices.verticalVideo, microphone);
  }
  return "\u25A0  Stop  " + MinutesSeconds(now - static_cast<double>(UiRecordingSince));
}

// Follows the stream from the engine's reading and returns the button's caption. UiLiveSince is 0
// until the stream is first seen on air, which makes the announcement happen once per stream.
std::string UpdateLiveTexts(const LiveReading& reading, double now) {
  if (reading.state == LiveStoppedByItself) {
    UiLiveSince = 0;
    UiLiveConnecting = false;
    UiStatusText = reading.error.empty() ? "Stream ended." : "The stream stopped. " + reading.error;
  }
  if (reading.state == LiveNone || reading.state == LiveStoppedByItself) {
    UiLiveSince = 0;
    UiLiveConnecting = false;
    return "Go Live";
  }
  if (reading.state == LiveOnAir && UiLiveSince == 0) {
    // At least 1, because 0 means not live.
    UiLiveSince = std::max<uint64_t>(1, static_cast<uint64_t>(now));
    UiLiveConnecting = false;
    // The counters restart with each stream; a count kept from the last one would hide the first
    // pictures left out of this one.
    Bands.picturesLeftOutSeen = 0;
    Bands.slowWarningSince = 0;
    std::string text = UiChoices.verticalVideo ? "You're live, vertical (your call still gets the wide picture)."
                                        : "You're live.";
    text += reading.sound ? " Sound from " + reading.microphone + "."
                          : " No sound: no microphone could be opened (see the desktop's sound settings).";
    if (VoiceOn()) text += " " + VoiceStatusText() + ".";
    // Kept so that the line can return to it when a slow-connection warning expires.
    Bands.liveStatusText = text;
    UiStatusText = text;
  }
  if (UiLiveSince != 0) {
    // The reading is a running count, so only a rise is news. From 5 to 7 the warning is shown and
    // its time restarted; while the count stays at 7 the time runs on, and the live text comes
    // back once the limit has passed.
    if (reading.picturesLeftOut > Bands.picturesLeftOutSeen) {
      Bands.picturesLeftOutSeen = reading.picturesLeftOut;
      // At least 1, since 0 stands for no warning showing.
      Bands.slowWarningSince = std::max(1.0, now);
      UiStatusText =
          "Your internet can't keep up with the stream: some pictures are being left out. Calls and recordings are "
          "not affected.";
    } else if (Bands.slowWarningSince != 0 && now - Bands.slowWarningSince >= SlowWarningMilliseconds) {
      Bands.slowWarningSince = 0;
      UiStatusText = Bands.liveStatusText;
    }
    return "\u25A0  End  " + MinutesSeconds(now - static_cast<double>(UiLiveSince));
  }
  // Reached only when the state is neither none, stopped nor on air; the flag then decides the
  // caption.
  return UiLiveConnecting ? "Connecting\u2026" : "Go Live";
}

void UpdateButtonLabels() {
  const double now = NowMilliseconds();
  std::string microphone;
  // The engine is asked only during a recording. Otherwise silent is false and the name stays
  // empty, and UpdateRecordingTexts uses neither.
  const bool silent = UiRecordingSince != 0 && EngineGetRecordingSound(microphone);
  Bands.recordLabel = UpdateRecordingTexts(silent, microphone, now);
  LiveReading live;
  live.state = EngineGetLiveState(live.error);
  // Off air these fields keep their defaults, which UpdateLiveTexts does not read in those states.
  if (live.state == LiveOnAir) {
    live.picturesLeftOut = EngineGetLivePicturesLeftOut();
    live.sound = EngineGetLiveSound(live.microphone);
  }
  Bands.liveLabel = UpdateLiveTexts(live, now);
  // Measured after the captions are set, because the running time changes their width. The 26 is
  // padding around the text.
  Bands.recordWidth = Width(Bands.recordLabel, BodySemiboldFormat) + 26;
  Bands.liveWidth = Width(Bands.liveLabel, BodySemiboldFormat) + 26;
}

void DrawPhoneButton(const std::string& label, const gfx::Rect& rect, bool wide, bool phoneConnected) {
  const bool lit = IsHovered(ActionId::TogglePhonePage, 0) || UiState.phonePageOpen;
  FillRoundedRect(rect, White(lit ? 0.16f : 0.09f), 7);
  DrawTextInRect("\uE8EA", IconFormat, {rect.left + 9, rect.top, rect.left + 29, rect.top + 30}, TextColour, 1,
                 false);
  if (wide)
    DrawTextInRect(label, BodyFormat, {rect.left + 34, rect.top, rect.right, rect.top + 30}, TextColour, 0, false);
  // In the wide layout the dot sits in the extra 14 that MeasureTopBar adds; in the narrow one it
  // moves to the icon's upper right corner.
  if (phoneConnected)
    FillCircle(wide ? gfx::Point{rect.right - 13, rect.top + 15} : gfx::Point{rect.right - 7, rect.top + 7}, 4,
               GreenColour);
  PushHitRegion(rect, ActionId::TogglePhonePage, 0);
  Bands.phoneButton = rect;
}

void DrawAssignButton(const gfx::Rect& rect, bool wide) {
  // Assign mode outranks hovering: the button stays green under the pointer, with dark content to
  // stand out on it.
  const bool on = UiState.assignMode;
  FillRoundedRect(rect, on ? GreenColour : White(IsHovered(ActionId::ToggleAssign, 0) ? 0.16f : 0.09f), 7);
  const gfx::Colour content = on ? AssignContent : TextColour;
  DrawTextInRect("\uE76E", IconFormat, {rect.left + 9, rect.top, rect.left + 29, rect.top + 30}, content, 1, false);
  if (wide)
    DrawTextInRect("Assign faces", BodyFormat, {rect.left + 34, rect.top, rect.right, rect.top + 30}, content, 0,
                   false);
  PushHitRegion(rect, ActionId::ToggleAssign, 0);
}

// Must use the same sum as DrawTopBar, or code that asks here would expect another layout than the
// one drawn. Pieces of 110, 140, 392, 130 and 105 with four gaps of 10 come to 917, so the bar is
// wide from L = 949.
bool TopBarIsWide(float L) {
  const TopBarWidths w = MeasureTopBar(ConnectedPhones() > 0);
  return w.compact + 10 + w.phone + 10 + w.toggles + 10 + w.assign + 10 + w.settings <= L - 32;
}

void DrawTopBar(float& y, float L) {
  const float y0 = y;
  const bool connected = ConnectedPhones() > 0;
  const TopBarWidths w = MeasureTopBar(connected);
  const bool wide = w.compact + 10 + w.phone + 10 + w.toggles + 10 + w.assign + 10 + w.settings <= L - 32;

  // In the narrow layout the Compact, phone and assign buttons shrink to their icons; the switches
  // and Settings keep their labels.
  float x = DrawButton("\uE73F", wide ? "Compact" : "", ActionId::MiniWindow, 0, 16, y0 + 5, 30, 0) + 10;
  const float phoneWidth = wide ? w.phone : 38;
  DrawPhoneButton(PhoneLabel(connected), MakeRect(x, y0 + 5, phoneWidth, 30), wide, connected);
  x += phoneWidth + 10;

  const gfx::Rect group = MakeRect(x, y0, w.toggles, 40);
  FillRoundedRect(group, White(0.06f), 10);
  StrokeRoundedRect(group, White(0.10f), 10, 1);
  float t = group.left + 8;
  t = DrawTopToggle(t, y0, w.toggleLabel[0], ToggleLabels[0], UiChoices.filtersOn, ActionId::ToggleFilters, 0);
  // This switch and the next share one action and are told apart by the index alone.
  t = DrawTopToggle(t, y0, w.toggleLabel[1], ToggleLabels[1], PrompterShowing, ActionId::PrompterCommand, 9);
  DrawTopToggle(t, y0, w.toggleLabel[2], ToggleLabels[2], PrompterFollowing, ActionId::PrompterCommand, 10);

  const float settingsX = L - 16 - w.settings;
  const float assignX = group.right + 10;
  const float assignWidth = wide ? w.assign : 38;
  // Settings is fixed to the right edge while the rest grows from the left. When the two would
  // come closer than 10, the assign button is not drawn and has no hit region in this paint.
  if (assignX + assignWidth <= settingsX - 10) DrawAssignButton(MakeRect(assignX, y0 + 5, assignWidth, 30), wide);

  const gfx::Rect settings = MakeRect(settingsX, y0 + 5, w.settings, 30);
  Bands.settingsButton = settings;
  FillRoundedRect(settings,
                  White(IsHovered(ActionId::ToggleSettingsPage, 0) || UiState.settingsPageOpen ? 0.16f : 0.09f), 7);
  DrawTextInRect("\uE713", IconMediumFormat, MakeRect(settingsX + 8, y0 + 5, 28, 30), TextColour, 1, false);
  DrawTextInRect("Settings", BodyFormat, MakeRect(settingsX + 36, y0 + 5, w.settings - 36, 30), TextColour, 0, false);
  FillCircle({settingsX + 33, y0 + 12}, 4, EngineCameraLinked() ? SwitchGreen : OrangeColour);
  PushHitRegion(settings, ActionId::ToggleSettingsPage, 0);
  // The 40 of the switch group and 8 of space before the strip.
  y += 48;
}

// The order of the tests is the priority: the unattended card hides any loop strip, and a loop
// strip hides the normal one. The countdown is tested beside the engine's state because it lives
// in UiState alone. The unattended card is taller than the others, so whatever is laid out from y
// moves down with it.
void DrawStatusStrip(float& y, float L, bool running) {
  if (UiState.unattendedSince != 0) DrawUnattendedStrip(y, L);
  else if (UiState.loopCountdown >= 1 || EngineLoopRecordingState() == LoopRecording) DrawLoopRecordingStrip(y, L);
  else if (EngineLoopRecordingState() == LoopSaving) {
    FillRoundedRect(MakeRect(BandMargin, y, L - 32, 36), White(0.10f), 10);
    DrawTextInRect("Preparing your loop\u2026", BodyFormat, MakeRect(30, y, L - 60, 36), TextColour, 0, false);
    y += 36;
  } else {
    DrawNormalStrip(y, L, running);
  }
}
