// The engine's video source: opens the chosen camera or a video file, turns each picture into
// the camera frame (BGRA, rows of width × 4 bytes, top-down), paces and loops a file, seeks
// and pauses it, and says what SourceState the engine should show. Private to the engine.
//
// Threads: VideoSource lives on the engine thread and only that thread calls it. The window
// reaches the file through FilePlayState's atomics. The camera frame is never mirrored here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "media/media.h"
#include "platform/video/video.h"

// A video file is shown at one frame every this many milliseconds, frame i at i × this after
// the start.
constexpr double FileFramePeriodMilliseconds = 33.333333333333336;

// What the window and a video file share; any thread.
struct FilePlayState {
  std::atomic<bool> paused{false};        // the window pauses and resumes; cleared at each open
  std::atomic<double> seekRequest{-1.0};  // seconds, −1 none; taken by the source with an exchange
  std::atomic<double> position{0.0};      // seconds, written by the source
  std::atomic<double> duration{0.0};      // seconds, 0 when unknown; written by the source
  std::atomic<float> volume{0.5f};        // the file's sound, 0..1, set by the window
  std::atomic<bool> soundPlaying{false};  // the file's sound is its clock; written by the source
};

// What the source needs from the engine; called on the engine thread during VideoSource calls.
class SourceHost {
 public:
  virtual ~SourceHost() = default;
  // Makes the drawing targets for a camera frame of this size, after each open.
  [[nodiscard]] virtual HRESULT MakeFrameTargets(uint32_t width, uint32_t height) = 0;
  // A source was opened and its targets made: tracking starts again (the last good track and
  // the wearer's tracked flag are cleared).
  virtual void SourceOpened() = 0;
  // Engine::SetSourceState: exchanges SourceState, logs and tells the window when it changed.
  virtual void SetSourceState(int32_t state) = 0;
  virtual int32_t SourceState() const = 0;
  // Under EngineStateMutex: the camera or file name in use (empty: none), and the picture widths
  // the open camera offers (ascending).
  virtual void PublishCameraInUse(const std::string& name) = 0;
  // Under EngineStateMutex: why the video file cannot be read ("Can't open <name>: <reason>"),
  // empty while it reads or no file is the source.
  virtual void PublishFileProblem(const std::string& text) = 0;
  virtual void PublishCameraWidths(const std::vector<int32_t>& widths) = 0;
  virtual bool StopRequested() const = 0;
  // NowMilliseconds and a sleep, so tests can run the source on their own clock.
  virtual double Now() = 0;
  virtual void Sleep(double milliseconds) = 0;
};

// printf-style, one line, UTF-8 (the engine passes Log).
using SourceLog = void (*)(const char* format, ...);

// What the engine reads for the source each pass (its options and the window's atomics).
struct SourceInputs {
  std::string cameraName;     // wanted camera, a part of its name; empty: the first
  std::string filePath;       // a video file instead of the camera; empty: a camera
  int32_t cameraQuality = 0;  // wanted picture width; 0 or less: Auto
  bool vertical = false;      // the tall output: Auto then wants 1920 wide pictures
  bool turnOtherWay = false;  // a file's quarter turn goes the other way
  bool sourceOff = false;     // the user turned the source off
  bool frameLimited = false;  // "--frames" was given: no retries
  bool loopCarriesOn = false; // the unattended loop plays when the camera stops
  bool fileSound = false;     // "--file-sound": a file's sound plays with a frame limit too
};

// What the engine loop does after VideoSource::Step.
enum class SourceStep {
  Picture,         // the camera frame holds this frame's picture
  PauseThenRetry,  // the source is off: sleep 100 ms, next pass
  WaitThenRetry,   // no source: wait up to 2 s (ending early on a stop or a camera pick), next pass
  RetryNow,        // next pass at once (the camera is asked for shared use, or the loop takes over)
  Leave,           // no source while a frame limit is set: the loop ends
};

// The camera type that the source asks for and the 16:9 widths the camera offers.
struct CameraTypeChoice {
  int index = -1;               // into the list; −1 when the list is empty
  std::vector<int32_t> widths;  // 1280, 1920 or 3840 at 16:9, each once, ascending
};
// Wanted width W = cameraQuality when at least 1, else 1920 with vertical on, else 1280; H =
// W × 9 / 16. Score 1000 for W × H, 100 more for 29 frames a second or more, minus |w − W| / 10;
// the first of equal scores wins.
CameraTypeChoice ChooseCameraType(const std::vector<video::MediaType>& types, int32_t cameraQuality, bool vertical);

// How a file's pictures are read and placed in the camera frame. The reader turns the picture
// upright itself; an upright (portrait) picture is read at most 1080 high and placed in the
// middle of a 16:9 frame.
struct FilePicture {
  int32_t readWidth = 0;  // the reader's picture, upright
  int32_t readHeight = 0;
  int32_t frameWidth = 0;  // the camera frame
  int32_t frameHeight = 0;
  int32_t leftMargin = 0;  // columns left of the picture, never written
};
FilePicture PlanFilePicture(int32_t storedWidth, int32_t storedHeight, int32_t rotation);

// The friendly names of the cameras, in order, without our own; for the window's camera menu.
// Any thread (it uses no engine state).
std::vector<std::string> ListCameraNames(video::CameraSystem& cameras);

// Carries the mix's output device and the slot's hear switch over to a video's sound: routes
// it when the device changed since lastDeviceChange, and gives it the volume (0 while the slot
// is not heard) when that differs from lastVolume. Engine thread.
void FollowMixOutput(videosound::Playback& sound, int slot, double volume, int32_t& lastDeviceChange,
                     double& lastVolume);

class VideoSource {
 public:
  // host, cameras and play must outlive the source. log may be null (nothing is logged).
  VideoSource(SourceHost& host, video::CameraSystem& cameras, FilePlayState& play, SourceLog log);
  ~VideoSource();
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  // The source part of one pass of the engine loop with frame index i (the frames handed on so
  // far): opens when nothing is open, waits for a file's slot (frame i at the start time +
  // i × FileFramePeriodMilliseconds), reads, and sets SourceState through the host.
  SourceStep Step(int32_t frameIndex, const SourceInputs& inputs);
  // A file's frame i is due now, the later ones at its pace from here: for a first picture
  // read ahead of the loop, while the models loaded.
  void RestartFileClock(int32_t frameIndex) { fileStart_ = host_.Now() - frameIndex * FileFramePeriodMilliseconds; }

  // Opens the file or the camera: S_OK with the frame sized; video::E_NOT_FOUND when no camera
  // matched; another failure's code otherwise.
  [[nodiscard]] HRESULT Open(const SourceInputs& inputs);
  // Reads this frame's picture into the camera frame: true when it holds one (new, or the last
  // one while a file waits, is paused or holds its end); false when the source failed or gave
  // nothing.
  bool Read(const SourceInputs& inputs);
  // Drops the reader; the next Step opens anew.
  void Release();

  bool IsOpen() const { return reader_ != nullptr; }
  bool IsFile() const { return isFile_; }
  // Why the last Step gave SourceStep::Leave: the source could not be opened, or stopped
  // giving pictures (with the reason where there is one).
  const std::string& LeaveReason() const { return leaveReason_; }
  // Open the camera shared with another app: it keeps its format. Set after an opened camera
  // gave no pictures; cleared when the source is opened anew for another reason.
  bool Shared() const { return shared_; }
  void SetShared(bool shared) { shared_ = shared; }

  // The camera frame: Width() × Height() BGRA pixels, rows of Width() × 4 bytes.
  uint32_t Width() const { return frameWidth_; }
  uint32_t Height() const { return frameHeight_; }
  const std::vector<uint8_t>& Frame() const { return frame_; }
  // For the engine, which draws from the frame in place and changes its pixels (looks, keying).
  std::vector<uint8_t>& MutableFrame() { return frame_; }

 private:
  [[nodiscard]] HRESULT OpenFile(const SourceInputs& inputs);
  [[nodiscard]] HRESULT OpenCamera(const SourceInputs& inputs);
  [[nodiscard]] HRESULT OpenOneCamera(const video::CameraDevice& camera, const SourceInputs& inputs);
  // Seek, pause and the file's clock before a read; returns true when the picture shown stays.
  bool PrepareFileRead(const SourceInputs& inputs, bool& failed);
  bool ReadPicture();
  // The file's held picture again as it was read, over whatever changed the frame since.
  void RestoreHeldPicture();
  bool SeekFile(double seconds);
  // The file's time for this frame: its sound's clock while the sound plays, else its own
  // clock (which loops with the file); the change to the own clock is logged once.
  double SourceSoundTime();
  // Moves the sound and the own clock to a time.
  void SeekSourceSound(double seconds);
  void RestartClock(double seconds);
  void OpenFileSound(const std::string& path, const SourceInputs& inputs);
  void CloseFileSound();
  // The mixer's volume, hear switch and output device carried over to the file's sound.
  void FollowMixer();
  void ApplyTurn(bool turnOtherWay);
  bool Quiet() const;  // SourceState is 3: repeated lines are not logged

  SourceHost& host_;
  video::CameraSystem& cameras_;
  FilePlayState& play_;
  SourceLog log_;

  std::unique_ptr<video::Source> reader_;
  video::VideoFile* file_ = nullptr;  // reader_ when it is a file
  bool isFile_ = false;
  bool shared_ = false;
  std::string leaveReason_;
  std::string openError_;  // the text of the last failed open
  uint32_t frameWidth_ = 0;
  uint32_t frameHeight_ = 0;
  std::vector<uint8_t> frame_;
  FilePicture picture_;
  int32_t rotation_ = 0;
  int32_t appliedTurn_ = 0;
  double fileStart_ = 0;  // Now() at which frame 0 was due

  // The file's own clock and its reading state.
  bool pausedSeen_ = false;
  bool sampleSeen_ = false;
  std::vector<uint8_t> readPicture_;  // the file's last picture as read
  bool atEnd_ = false;
  double endTime_ = 0;         // Now() when the end came
  double targetTime_ = -1;     // seconds; pictures more than 20 ms before it are dropped
  double lastSampleTime_ = -1e9;
  double clockTime_ = 0;       // seconds
  double clockBase_ = 0;       // Now() at which clockTime_ held
  double duration_ = 0;

  // The file's sound, heard here and put into the mix's slot 0.
  videosound::Playback sound_;
  bool soundOn_ = false;          // opened and still the file's sound
  bool soundLogged_ = false;      // one "video sound: " line for this opening
  bool seekWhilePaused_ = false;  // the sound moves on resume
  double soundOpenedAt_ = 0;      // Now()
  float lastVolume_ = -1;         // given to the mix
  double lastSoundVolume_ = -1;   // given to the sound
  int32_t lastDeviceChange_ = -1;
};
