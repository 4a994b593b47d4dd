// Live backgrounds from outside the program: another program's window (winbg) and a
// YouTube video played muted in a headless browser (webbg). Both hand their pictures to a
// frame callback, which the program points at EngineSetBackgroundFrame.
//
// Pictures given to a frame callback are 8-bit BGRA rows without gaps (width × 4 bytes),
// owned by the source and valid only during the call. A callback runs on the source's own
// thread; it must not call back into the source that called it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/core.h"
#include "platform/desktop/desktop.h"

using FrameCallback = std::function<void(const uint8_t* pixels, int32_t width, int32_t height)>;

namespace winbg {

// ---------------------------------------------------------------------------------------
// Which windows may be shown. Every function here may be called from any thread.

// One window that may be shown.
struct WindowInfo {
  desktop::WindowId window = 0;
  std::string exe;    // the file name of the owning process's executable, without folder
  std::string app;    // the application's display name
  std::string title;  // at most 511 UTF-16 units
  int32_t width = 0;  // the window's picture size in pixels
  int32_t height = 0;
};

// Which window to show and how to crop it: the content of a ".window" file.
struct WindowTarget {
  std::string exe;  // the key for finding the window again
  std::string app;  // for the user's texts
  std::string title;
  bool crop = false;
  float cropX = 0, cropY = 0, cropW = 1, cropH = 1;  // fractions of the picture's width and height
  uint64_t window = 0;                               // the window id when last seen; 0 when none was
};

// The windows that may be shown, sorted with CompareWindows: visible, not minimised, titled,
// of another process than this one, not a helper window, the desktop or a panel, at least
// 240 × 160 at 96 DPI. Empty when there is no X server to ask.
std::vector<WindowInfo> ListWindows();
// By app name, then by title (both compared without regard to case; the same app by title).
bool CompareWindows(const WindowInfo& a, const WindowInfo& b);
// The listed window that the target names: by its id when it still belongs to the same
// executable, else by exact title among that executable's windows, else its largest one.
std::optional<WindowInfo> FindTargetWindow(const WindowTarget& target, const std::vector<WindowInfo>& windows);
// "app: title", or the app alone when the title is empty.
std::string WindowLabel(const WindowTarget& target);
// A web browser's tab strip and address bar height at 96 DPI (to crop them away), or -1
// when the executable is not a browser.
float IsBrowserProcess(std::string_view exe);
// ".window" files: one JSON object on one line. Writing is false only when the file cannot
// be opened; reading is false when the file cannot be read, is no JSON object (the target is
// then left as it was) or names no executable.
bool WriteWindowFile(const std::filesystem::path& path, const WindowTarget& target);
bool ReadWindowFile(const std::filesystem::path& path, WindowTarget& target);
// A still picture of the window, at most maxWidth wide (never enlarged), each pixel the
// average of a few samples of its box. False when the window cannot be read.
bool SnapshotWindow(desktop::WindowId window, int32_t maxWidth, std::vector<uint8_t>& pixels, int32_t& width,
                    int32_t& height);

// ---------------------------------------------------------------------------------------
// A live window background. Start and Stop belong to one thread (the UI thread, or the
// window test's main thread), never the capture's own. Its thread finds the window, hands
// each new picture (cropped, at most 2560 wide, set on a dark 16:9 frame) to the callback at
// most every 30 ms, and when the window closes tries to find it again every 3000 ms. When
// the window closes or vanishes the callback gets a null picture of 0 × 0, so its last
// picture is not shown on as if it were live.

class CaptureState;

class Capture {
 public:
  Capture();
  ~Capture();  // stops
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Stops a running capture, then captures the target's window. The callback may be empty.
  void Start(const WindowTarget& target, FrameCallback onPicture);
  void Stop();
  // Turns on the log lines "[window] <status>" and the frame rate every 2 s.
  void EnableLog();
  // Pictures delivered since the last start. Any thread.
  int32_t PictureCount() const;
  // The user's status text and its generation, which grows with every change and start.
  // Any thread.
  void ReadStatus(std::string& text, uint32_t& generation) const;
  // The target with the window id and title found by the last connection, once, when they
  // differed from what it had (to be written back into its ".window" file). Any thread.
  std::optional<WindowTarget> TakeUpdatedTarget();
  // Changes the crop; the last picture is delivered again with it. Any thread but the
  // callback's.
  void SetCrop(bool on, float x, float y, float w, float h);

 private:
  std::unique_ptr<CaptureState> state_;
  std::thread thread_;
};

std::unique_ptr<Capture> NewCapture();

// The program's one window background: its pictures go to EngineSetBackgroundFrame.
Capture& WindowBackground();
void StartWindowBackground(const WindowTarget& target);
void StopWindowBackground();

}  // namespace winbg

namespace webbg {

// The 11-character video id of a pasted YouTube link, or an empty string when the text is
// no link to a YouTube video. No network access; any thread.
std::string VideoIdFromLink(std::string_view link);
// The id at the start of a candidate, cut at "?", "&", "/" or "#"; empty unless it is 11
// letters, digits, "-" or "_".
std::string CutVideoId(std::string_view candidate);

// ---------------------------------------------------------------------------------------
// A YouTube video as a live background: played muted and looping in a headless browser on
// a thread of the player's own, its 1280 × 720 pictures handed to the callback from 6 s after
// the video last started playing. Start and Stop belong to one thread, never the player's.

class PlayerState;

class Player {
 public:
  Player();
  ~Player();  // stops
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Stops a running player, then plays the video (an id from VideoIdFromLink; anything else
  // fails at once) with the browser's data in dataFolder. A video that has not started
  // playing within playLimitSeconds of the start fails with the error of a video that
  // cannot play (and the log says why).
  static constexpr double PlayLimitSeconds = 60;
  void Start(const std::string& videoId, const std::filesystem::path& dataFolder, FrameCallback onPicture,
             double playLimitSeconds = PlayLimitSeconds);
  void Stop();
  // 0 starting (or waiting for the video to settle), 1 playing and giving pictures, 2 failed
  // (Error says why). Stopping keeps the last state and error until the next start. Any thread.
  int32_t State() const;
  int32_t PictureCount() const;  // since the last start
  std::string Error() const;

 private:
  std::unique_ptr<PlayerState> state_;
  std::thread thread_;
};

// The program's one web background, its pictures to EngineSetBackgroundFrame. The first
// picture of a start is also kept as the background's thumbnail (a quarter-size BMP) when
// the file is not there yet; TakeWebBackgroundThumbReady then says so once.
Player& WebBackground();
void StartWebBackground(const std::string& videoId, const std::filesystem::path& thumbnailPath);
void StopWebBackground();
// "Playing the video as your background (muted)." while it plays, its error once it failed,
// else empty. Any thread.
std::string WebBackgroundStatus();
bool TakeWebBackgroundThumbReady();

}  // namespace webbg
