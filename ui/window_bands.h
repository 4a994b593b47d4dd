// The bands of the main window's paint around the preview: the top bar and the status strip,
// the controls under the preview and the bottom line, the side panel with its tabs, the
// popover cards and the full-window pages. Private to the ui folder; UI thread only, inside
// the paint (between BeginDraw and EndDraw) unless a function says otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.h"
#include "platform/gfx/gfx.h"

inline constexpr float SidePanelWidth = 420;
inline constexpr float BandMargin = 16;
// The bottom line (frame time, status text) keeps this band at the bottom of the left area.
inline constexpr float BottomLineHeight = 40;

// What one paint keeps for the next, and the rectangles the cards and menus open from.
struct BandsRecord {
  // Remembered by this paint: the buttons the cards stand on, and the Live card's fields.
  gfx::Rect settingsButton, liveButton, unattendedButton, phoneButton;
  gfx::Rect serverField, streamKeyField;
  // The camera and microphone pickers, under which their menus open.
  gfx::Rect cameraChip, micChip;
  // The Record and Live buttons' labels, worked out by the top bar for the buttons row.
  std::string recordLabel = "\u25CF  Record", liveLabel = "Go Live";
  float recordWidth = 0, liveWidth = 0;
  // The live stream as last shown: its status text, the count of pictures left out, and
  // when the slow-connection warning went up (NowMilliseconds; 0 none).
  std::string liveStatusText;
  uint32_t picturesLeftOutSeen = 0;
  double slowWarningSince = 0;
  // Each side-panel tab's content height as its last paint measured it; -1 never measured.
  std::array<float, 6> tabContentHeights{-1, -1, -1, -1, -1, -1};
  // The video-file slider's place (0..1), from the engine unless the user drags it.
  float filePositionFraction = 0;
  // Unattended mode's microphones, filled by the switch when the mode starts: still live
  // (muting failed), muted, and left alone because they were not in use.
  std::vector<std::string> liveMics, mutedMics, unmutableMics;
  // The loop recording: when the running one ends (NowMilliseconds), and the saved loop.
  double loopRecordingEnds = 0;
  bool loopSaved = false;
  double loopSecondsRecorded = 0;
  int64_t loopFileTime = 0;  // seconds since 1970
};
extern BandsRecord Bands;

// ---------------------------------------------------------------------------------------
// Recording and live texts, once per paint before the top bar. Each returns its button's
// label and puts what changed into the status line.

std::string UpdateRecordingTexts(bool silent, const std::string& microphone, double now);
// The status line of a recording with sound: "Recording…" (or the vertical text), the
// microphone, and the voice's status when a voice is on.
std::string RecordingWithSoundText(bool vertical, const std::string& microphone);

struct LiveReading {
  LiveState state = LiveNone;
  std::string error;
  uint32_t picturesLeftOut = 0;
  bool sound = false;
  std::string microphone;
};
std::string UpdateLiveTexts(const LiveReading& reading, double now);

// Reads the engine and works out both labels and their widths into Bands.
void UpdateButtonLabels();

// ---------------------------------------------------------------------------------------
// The bands, in paint order. L is the left area's width; y the left area's cursor.

// The top bar's pieces: the phone remote's button and "Assign faces".
void DrawPhoneButton(const std::string& label, const gfx::Rect& rect, bool wide, bool phoneConnected);
void DrawAssignButton(const gfx::Rect& rect, bool wide);
// Whether the top bar's labels fit in the left area.
bool TopBarIsWide(float L);
void DrawTopBar(float& y, float L);
void DrawStatusStrip(float& y, float L, bool running);

// One chip of the Sources row; x advances past a chip that fits.
struct SourceRowLayout {
  float x = 0, right = 0, y = 0;
};
void DrawSourceChip(SourceRowLayout& row, std::string_view icon, std::string label, bool selected, ActionId kind,
                    int32_t index, bool removable);
// The heights of the two panels under the preview; the row takes the larger.
float VideoPanelHeight(bool cutOutActive, float columnWidth);
float AudioPanelHeight(bool clipPlaying, bool customVoiceShown);
float ControlsRowHeight(float L);
// The video files played as the source this run, oldest first, and the one that plays.
const std::vector<std::string>& RecentSourceFiles();
const std::string& PlayingSourceFile();
// The video-file source: a file becomes the source (and joins the recent files once), one is
// picked in the open-file dialog, the camera comes back, a Sources row is chosen (below 0:
// the camera) or removed (the file that plays with it, which leaves no source).
void PlayVideoFile(const std::string& path);
// The file the engine already plays (from the command line) listed as the source that plays.
void ListPlayingVideoFile(const std::string& path);
void PickVideoFile();
void UseCameraAgain();
void ChooseSourceRow(int32_t row);
// The quality kept for the camera in use ([camera_quality], keyed by its name), handed to the
// engine.
void LoadCameraQuality();
void RemoveRecentVideoFile(int32_t row);
bool SourcesRowShows();
bool VideoFileRowShows();
// The buttons row, the video file's row, the two panels and the Sources row.
void DrawControlsUnderPreview(float y, float L, SourceState state, const std::string& cameraName);
void DrawBottomLine(float H, float L, bool running);

// The side panel from L + 1 to W.
void DrawSidePanel(float W, float H, float L);
// A tab without a panel: its title and a note.
void DrawNoteRow(float& y, const std::string& title);

// The popover cards, each while its flag is set; the Live card's boxes are placed or hidden.
void DrawPopoverCards(float L, bool running);
// "today at " + the time, or the month and day and the time, of a loop recorded then
// (seconds since 1970); today is set to false when that was another day (else left alone).
std::string LoopDateText(int64_t recorded, bool& today);

// The set-up page, the tool pages and the update page.
void DrawFullWindowPages(float W, float H);
