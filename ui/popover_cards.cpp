// The four cards that open over the main window next to the button that opened them: the
// settings card under Settings, the Live card under the Live button, the phone remote's card
// under its button and the Unattended card standing on the Unattended button. Each lies over
// everything drawn before it and absorbs the clicks on its empty parts.
#include <algorithm>
#include <ctime>
#include <string_view>

#include "base/base.h"
#include "library/downloads.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

// The update check compares the feed with ProgramVersion: it must be the version shown here.
static_assert(std::string_view(ProgramVersion) == QV_BUILD_VERSION, "ProgramVersion is not the build's version");

constexpr gfx::Colour CardFill = HexColour(0x2C2C2E);
constexpr gfx::Colour OrangeColour = HexColour(0xFF9F0A);
// The disabled "Go unattended now" button draws this at 35% alpha. The enabled one repeats the
// same number as a literal in DrawUnattendedCard, so the two have to change together.
constexpr gfx::Colour UnattendedRed = HexColour(0xD63321);

// Width of the text on one line. Callers add their own side padding, 24 or 30 DIPs, to get a
// button's width.
float Width(std::string_view text, ui::TextFormat& format, float maxWidth = 300) {
  return MeasureText(text, format, false, maxWidth).width;
}

// Frames are drawn before their text, so a card needs its text heights first. The width given here
// must match the one the label is later drawn with, or the text breaks into a different number of
// lines than the frame has room for.
float WrappedHeight(std::string_view text, float width) { return MeasureText(text, BodyFormat, true, width).height; }

// The cards' shared look, and the region under their controls that absorbs clicks.
void DrawCardFrame(const gfx::Rect& card) {
  FillRoundedRect(card, CardFill, 12);
  StrokeRoundedRect(card, White(0.14f), 12, 1);
  // Regions pushed later win over earlier ones, so the frame has to come before the card's
  // controls. Pushed after them, it would swallow their clicks.
  PushHitRegion(card, ActionId::AbsorbClick, 0);
}

// L is the x the card keeps 16 DIPs clear of on its right: 320 wide, it starts at L - 336.
void DrawSettingsCard(float L) {
  static constexpr char Note[] =
      "Enable Quillvane for use in other video conferencing apps and streaming tools. Choose \u201CQuillvane\u201D as "
      "the camera in Zoom, Teams, Meet, OBS or Chrome. Quillvane has to stay running while you use it.";
  static constexpr char Folders[] = "Faces, scenes, backgrounds", Recordings[] = "Recordings";
  const float h = WrappedHeight(Note, 288);
  // Where the two folder buttons do not fit side by side, the second goes under the first.
  const float foldersWidth = Width(Folders, BodyFormat, 600) + 24, recordingsWidth = Width(Recordings, BodyFormat, 600) + 24;
  // With buttons 180 and 90 wide, 180 + 8 + 90 = 278 fits in the 288 between the margins. With 200
  // and 90 it is 298, and the second row adds 38 to the card: a 30 button and an 8 gap.
  const bool twoRows = foldersWidth + 8 + recordingsWidth > 288;
  const float x = L - 336, y = Bands.settingsButton.bottom + 8;
  // Must stay ahead of both the measuring and the drawing of the camera status below, which have
  // to agree on the same state.
  if (!CameraSetup.read) RefreshCameraState();
  // "Enabled" only for a camera other programs can pick; otherwise the state and the way
  // to the set-up page, which pushes what follows down. Drawn after the frame, measured first.
  const float status = CameraCardStatusExtra();
  // The 212 follows from the offsets below: the version row starts at 92 + h + status, the folder
  // buttons 74 lower and 30 high, then a 16 margin. Moving a row means changing this sum too.
  DrawCardFrame(MakeRect(x, y, 320, h + 212 + (twoRows ? 38 : 0) + status));
  DrawTextInRect("Video Conferencing and Streaming", HeadingFormat, MakeRect(x + 16, y + 16, 288, 22), TextColour, 0,
                 false);
  DrawCameraCardStatus(x + 16, y + 46);
  DrawLabel(Note, DimTextColour, x + 16, y + 78 + status, 288);
  const float v = y + 78 + status + h + 14;
  DrawTextInRect(std::string("Version ") + QV_BUILD_VERSION, BodyFormat, MakeRect(x + 16, v, 120, 30), DimTextColour, 0,
                 false);
  static constexpr char Check[] = "Check for updates";
  // Measured so that the button can end at x + 304, the card's inner right edge, whatever the
  // text's width.
  const float checkWidth = Width(Check, BodyFormat) + 24;
  DrawButton("", Check, ActionId::CheckForUpdates, 0, x + 304 - checkWidth, v, 30, checkWidth);
  FillRect(MakeRect(x + 16, v + 37, 288, 1), White(0.12f));
  DrawTextInRect("Open folder", HeadingFormat, MakeRect(x + 16, v + 44, 288, 22), TextColour, 0, false);
  const float right = DrawButton("", Folders, ActionId::OpenDataFolder, 0, x + 16, v + 74, 30, foldersWidth);
  DrawButton("", Recordings, ActionId::OpenRecordingsFolder, 0, twoRows ? x + 16 : right + 8,
             twoRows ? v + 112 : v + 74, 30, recordingsWidth);
}

constexpr const char* LiveHints[4] = {
    "Copy the Server URL and the Stream key from TikTok's Go LIVE screen. TikTok offers a stream key only to some "
    "accounts. TikTok is vertical: turn Vertical on.",
    "Copy the Stream key from YouTube Studio (Go live, then Stream).",
    "Copy the Primary Stream key from your Twitch dashboard (Settings, then Stream).",
    "Any service that gives you a server address (rtmp:// or rtmps://) and a stream key."};

// Only the box behind a text field. The edit controls themselves are child windows, which
// DrawPopoverCards places over it.
void DrawLiveField(const gfx::Rect& field) {
  FillRoundedRect(field, CardFill, 7);
  StrokeRoundedRect(field, White(0.30f), 7, 1);
}

void DrawLiveCard(float L, bool running) {
  // Keeps the index inside the four hints and cells: 7 becomes 3 and -1 becomes 0. UiLiveService
  // itself is left as it is.
  const int service = std::clamp(UiLiveService, 0, 3);
  const float h = WrappedHeight(LiveHints[service], 368);
  // Lines up with the Live button, but keeps the 400 wide card 16 DIPs short of L, and the left
  // limit of 16 wins over both. With L = 1000 and the button at 700, x is 584 and the card ends at
  // 984.
  const float x = std::max(16.0f, std::min(L - 416, Bands.liveButton.left)), y = Bands.liveButton.bottom + 10;
  DrawCardFrame(MakeRect(x, y, 400, h + 208));

  FillRoundedRect(MakeRect(x + 16, y + 16, 368, 30), White(0.08f), 7);
  // Four cells of 92 fill the 368 wide strip. The whole cell takes the click, while the highlight
  // is inset by 2 on each side.
  for (int cell = 0; cell < 4; ++cell) {
    const gfx::Rect rect = MakeRect(x + 16 + cell * 92.0f, y + 16, 92, 30);
    const gfx::Rect inner = MakeRect(rect.left + 2, rect.top + 2, 88, 26);
    if (cell == service) FillRoundedRect(inner, White(0.24f), 6);
    else if (IsHovered(ActionId::LiveService, cell)) FillRoundedRect(inner, White(0.10f), 6);
    DrawTextInRect(LiveServiceName(cell), BodyFormat, rect, TextColour, 1, false);
    PushHitRegion(rect, ActionId::LiveService, cell);
  }
  DrawLabel(LiveHints[service], DimTextColour, x + 16, y + 58, 368);

  // Stored in Bands rather than kept local because DrawPopoverCards places the edit controls from
  // these rectangles once this card is drawn.
  Bands.serverField = MakeRect(x + 16, y + 58 + h + 12, 368, 34);
  Bands.streamKeyField = MakeRect(x + 16, Bands.serverField.top + 44, 368, 34);
  DrawLiveField(Bands.serverField);
  DrawLiveField(Bands.streamKeyField);
  // The key's edit control is hidden during the wait, so this text shows in its place.
  if (UiLiveKeyWaiting) {
    const gfx::Rect& field = Bands.streamKeyField;
    DrawTextInRect("Waiting for the keyring\u2026", BodyFormat, MakeRect(field.left + 10, field.top, field.right - field.left - 20, 34),
                   DimTextColour, 0, false);
  }

  const float r = Bands.streamKeyField.top + 48;
  const bool recording = UiRecordingSince != 0;
  const bool vertical = UiChoices.verticalVideo;
  const gfx::Rect verticalButton = MakeRect(x + 16, r, Width("Vertical", BodyFormat) + 24, 30);
  // An active Vertical keeps its accent colour during a recording. An inactive one loses its hover
  // shade and dims its text, to match the missing click region.
  FillRoundedRect(verticalButton,
                  vertical ? AccentColour : White(IsHovered(ActionId::ToggleVertical, 0) && !recording ? 0.16f : 0.09f),
                  7);
  DrawTextInRect("Vertical", BodyFormat, verticalButton,
                 vertical ? HexColour(0x1A1206) : recording ? DimTextColour : TextColour, 1, false);
  // The recording's shape is fixed while it runs.
  if (!recording) PushHitRegion(verticalButton, ActionId::ToggleVertical, 0);

  const float goWidth = Width("Go Live", BodySemiboldFormat) + 30;
  const gfx::Rect go = MakeRect(x + 384 - goWidth, r, goWidth, 30);
  // The hover test and the region below must use the same index, 1 while running and 0 otherwise,
  // or the button would not light up under the pointer.
  FillRoundedRect(go, HexColour(IsHovered(ActionId::GoLive, running ? 1 : 0) ? 0x8560E6 : 0x734DD9), 7);
  DrawTextInRect("Go Live", BodySemiboldFormat, go, White(1), 1, false);
  PushHitRegion(go, ActionId::GoLive, running ? 1 : 0);
  const float cancelWidth = Width("Cancel", BodyFormat) + 24;
  DrawButton("", "Cancel", ActionId::CloseLivePanel, 0, go.left - 8 - cancelWidth, r, 30, cancelWidth);
}

void DrawPhoneCard() {
  static constexpr char Text[] =
      "Switch faces and scenes from your phone. Scan this with your phone's camera. You only do it once per phone.";
  // Both hooks are needed, one for the height and one for the content. With either missing, the
  // plain card below is drawn instead.
  const bool drawn = PhoneRemoteHook.phonePageHeight && PhoneRemoteHook.drawPhonePage;
  const float h = WrappedHeight(Text, 288);
  const float height = drawn ? PhoneRemoteHook.phonePageHeight() : h + 96;
  // Right edges of card and button line up, unless that would put the card's left edge under 16.
  const gfx::Rect card =
      MakeRect(std::max(16.0f, Bands.phoneButton.right - 320), Bands.phoneButton.bottom + 8, 320, height);
  DrawCardFrame(card);
  if (drawn) return PhoneRemoteHook.drawPhonePage(card);
  PanelNotAvailable("the phone page");
  DrawTextInRect("Phone remote", HeadingFormat, MakeRect(card.left + 16, card.top + 16, 288, 22), TextColour, 0,
                 false);
  DrawLabel(Text, TextColour, card.left + 16, card.top + 46, 288);
  const float c = card.top + 46 + h + 12;
  FillCircle({card.left + 21, c + 11}, 4.5f, DimTextColour);
  DrawTextInRect("Not plugged in.", BodyFormat, MakeRect(card.left + 32, c, 272, 22), TextColour, 0, false);
}

// Cells follow the order of the labels in DrawUnattendedCard. Only exact values match, so 10 and
// anything unlisted, such as 45, show as the first cell.
int LoopLengthCell(float seconds) {
  if (seconds == 60) return 3;
  if (seconds == 30) return 2;
  if (seconds == 20) return 1;
  return 0;
}

void DrawUnattendedCard(float L) {
  static constexpr char Intro[] =
      "Step away from a call. The call sees a short loop of you listening, and your computer's microphones are muted. "
      "One click brings you back.";
  static constexpr char Warning[] = "That was another day. Record a new one so your clothes and the light match.";
  static constexpr char Advice[] =
      "Longer is harder to spot as a loop. It repeats at a different moment each time, with the small freezes and "
      "soft patches of an ordinary connection.";
  std::string loopLine = "No loop yet. Record one first.";
  // LoopDateText only ever sets this to false, so it must start true. Without a saved loop it
  // stays true and no warning appears.
  bool today = true;
  if (Bands.loopSaved) {
    char text[96];
    std::snprintf(text, sizeof text, "Your loop: about %.0f seconds, recorded ", Bands.loopSecondsRecorded);
    loopLine = text + LoopDateText(Bands.loopFileTime, today);
  }
  const bool warn = Bands.loopSaved && !today;
  const float intro = WrappedHeight(Intro, 308), line = WrappedHeight(loopLine, 308);
  const float warning = warn ? WrappedHeight(Warning, 308) : 0, advice = WrappedHeight(Advice, 308);
  // The card stands on its button, so the full height must be known before y is. The 248 covers
  // the title, gaps, choice row, buttons and bottom margin; a change to the steps of c below needs
  // the same change here.
  const float height = 248 + intro + line + (warn ? warning + 6 : 0) + advice;
  const float x = std::min(L - 356, Bands.unattendedButton.left), y = Bands.unattendedButton.top - height - 8;
  DrawCardFrame(MakeRect(x, y, 340, height));

  // The choice row lays out in the panel's content columns: the card lends its own.
  const float panelX = PanelX, panelWidth = PanelWidth;
  // These are globals shared with the panel, put back at the end of the function. An early return
  // in between would leave the panel laying out its content in the card's columns.
  PanelX = x + 16;
  PanelWidth = 308;
  DrawTextInRect("Unattended", TitleFormat, MakeRect(x + 16, y + 16, 308, 30), TextColour, 0, false);
  float c = y + 54;
  c += DrawLabel(Intro, DimTextColour, x + 16, c, 308) + 12;
  c += DrawLabel(loopLine, TextColour, x + 16, c, 308);
  if (warn) c += DrawLabel(Warning, OrangeColour, x + 16, c + 6, 308) + 6;
  c += 12;
  DrawTextInRect("Loop length", SmallFormat, MakeRect(x + 16, c, 308, 18), DimTextColour, 0, false);
  c += 20;
  DrawChoiceRow(c, {"10 sec", "20 sec", "30 sec", "1 min"}, 4, LoopLengthCell(UiChoices.loopSeconds),
                ActionId::LoopLength);
  c += 4;
  c += DrawLabel(Advice, DimTextColour, x + 16, c, 308) + 14;

  // Neither button works while a loop is being recorded or counted down to. Without a region of
  // its own, a disabled button's click falls to the card, which absorbs it.
  const bool allowed = EngineLoopRecordingState() == LoopIdle && UiState.loopCountdown == 0;
  const gfx::Rect record = MakeRect(x + 16, c, 308, 36);
  FillRoundedRect(record, White(!allowed ? 0.05f : IsHovered(ActionId::RecordLoop, 0) ? 0.16f : 0.09f), 7);
  DrawTextInRect(Bands.loopSaved ? "Record a new loop" : "Record your loop", BodySemiboldFormat, record,
                 allowed ? TextColour : DimTextColour, 1, false);
  if (allowed) PushHitRegion(record, ActionId::RecordLoop, 0);
  c += 44;

  // Going unattended also needs a saved loop, but not one from today: an older loop brings the
  // warning and still leaves the button enabled.
  const bool enabled = allowed && Bands.loopSaved;
  const gfx::Rect go = MakeRect(x + 16, c, 308, 36);
  FillRoundedRect(go,
                  enabled ? HexColour(IsHovered(ActionId::GoUnattended, 0) ? 0xE64A38 : 0xD63321)
                          : gfx::Colour{UnattendedRed.r, UnattendedRed.g, UnattendedRed.b, 0.35f},
                  7);
  DrawTextInRect("Go unattended now", BodySemiboldFormat, go, White(enabled ? 1 : 0.5f), 1, false);
  if (enabled) PushHitRegion(go, ActionId::GoUnattended, 0);
  PanelX = panelX;
  PanelWidth = panelWidth;
}

}  // namespace

void DrawPopoverCards(float L, bool running) {
  if (UiState.settingsPageOpen) DrawSettingsCard(L);
  if (UiState.livePanelOpen) DrawLiveCard(L, running);
  // Placed on every pass, not only with the card open, because the last argument is also what
  // hides the edit control once the card closes.
  PlaceChildWindow(ServerEdit.get(), Bands.serverField, UiState.livePanelOpen);
  // The key box comes once the keyring has given what it holds, so nothing typed is lost.
  PlaceChildWindow(StreamKeyEdit.get(), Bands.streamKeyField, UiState.livePanelOpen && !UiLiveKeyWaiting);
  if (UiState.phonePageOpen) DrawPhoneCard();
  // While unattended mode runs, the card stays away even if its page is still marked open.
  if (UiState.unattendedPageOpen && UiState.unattendedSince == 0) DrawUnattendedCard(L);
}

// Gives "today at 14:05" or "Mar 4, 14:05" in local time. The flag is cleared for another day but
// never set, so the caller has to pass it in as true.
std::string LoopDateText(int64_t recorded, bool& today) {
  const std::time_t when = static_cast<std::time_t>(recorded);
  std::tm local{}, now{};
  const std::time_t current = std::time(nullptr);
  // The reentrant form writes into the caller's struct. Both times are needed at once, and plain
  // localtime may reuse one buffer for them.
  localtime_r(&when, &local);
  localtime_r(&current, &now);
  char time[32], day[32];
  std::strftime(time, sizeof time, "%H:%M", &local);
  // Compares calendar days, not elapsed hours: a loop recorded at 23:50 is no longer from today at
  // 00:10. The year is checked because day numbers repeat.
  if (local.tm_year == now.tm_year && local.tm_yday == now.tm_yday) return std::string("today at ") + time;
  today = false;
  std::strftime(day, sizeof day, "%b %-d", &local);
  return std::string(day) + ", " + time;
}
