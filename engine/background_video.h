// The background video: a video file played by the wall clock into the background picture,
// with pause, seek, restart, looping or playing once and then holding its last picture.
// Private to the engine.
//
// Threads: BackgroundVideo lives on the engine thread and only that thread calls it. The
// window reaches it through BackgroundPlayState's atomics only.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/gfx/gfx.h"
#include "platform/video/video.h"

// What the window and the background video share; any thread.
struct BackgroundPlayState {
  std::atomic<bool> paused{false};          // cleared at each open and restart
  std::atomic<bool> restartRequest{false};  // taken by exchange with false
  std::atomic<double> seekRequest{-1.0};    // seconds, -1 none; taken by exchange with -1
  std::atomic<bool> playOnce{false};        // the shown slide video plays once instead of looping
  std::atomic<float> volume{0.0f};          // its sound as a plain background, 0..1
  std::atomic<float> slideVolume{0.8f};     // its sound as a presenter's slide, 0..1

  // Published by the player.
  std::atomic<double> position{-1.0};  // seconds, -1 when no video plays
  std::atomic<double> duration{0.0};   // seconds, 0 when unknown
  std::atomic<bool> ended{false};      // a video played once has ended and holds its last picture
  std::atomic<bool> soundPlays{false};
};

// True when the text after the last "." of the path, lower-cased, is mp4, mov, m4v, avi, wmv,
// mkv or webm.
bool IsVideoFile(const std::string& path);

// The size a video of width × height is read at: a video wider than 1280 is read 1280 wide,
// its height kept in proportion (rounded up, then made even); others at their own size.
struct ReadSize {
  int32_t width = 0;
  int32_t height = 0;
};
ReadSize BackgroundReadSize(int32_t width, int32_t height);

// At most this many pictures are read in one step; the latest one due is shown, so a slow
// source skips pictures instead of drifting.
constexpr int MaxReadsPerStep = 6;

class BackgroundVideo {
 public:
  explicit BackgroundVideo(BackgroundPlayState& play) : play_(play) {}
  BackgroundVideo(const BackgroundVideo&) = delete;
  BackgroundVideo& operator=(const BackgroundVideo&) = delete;

  // Opens the file and makes `picture` (the background bitmap) at the read size. On failure
  // the player stays closed, `picture` is left empty and errorText says why.
  [[nodiscard]] HRESULT Open(const std::filesystem::path& path, gfx::Bitmap& picture, std::string& errorText);
  // Drops the file; the position becomes -1.
  void Close();
  // Open was called and Close was not: a read error may have dropped the file since, which
  // the next Step publishes.
  bool IsOpen() const { return opened_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

  // Plays on to the wall-clock time nowMs (NowMilliseconds): takes the restart and seek
  // requests, follows the pause, and writes the latest picture that is due into `picture`.
  // A read error or failed seek drops the file; the last picture stays.
  void Step(double nowMs, gfx::Bitmap& picture);

 private:
  void Release();
  bool SeekTo(double seconds);  // false (and the file dropped) when it fails
  void StartClock(double videoZeroMs);

  BackgroundPlayState& play_;
  std::unique_ptr<video::VideoFile> file_;
  bool opened_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool pending_ = false;    // the picture last read is not due yet
  double pendingMs_ = 0;    // its time in ms of the video
  bool clockStarted_ = false;
  double clockStart_ = 0;  // NowMilliseconds at which video time 0 plays, once started
  double lastStepMs_ = -1;
  bool heldAtEnd_ = false;  // played once to its end; its last picture shows
};
