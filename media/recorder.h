// The recorder: one Movie per recording and one inside every live session. It takes the
// finished output pictures, captures the microphone on a sound thread of its own, and either
// writes an MP4 file (H.264 and AAC) or hands every picture and sound block to a live
// session through two callbacks. A vertical movie cuts a 9:16 strip around a horizontal
// centre out of each wide picture and scales it up on a writer thread of its own.
//
// Pictures and sound share one clock: seconds since the first picture reached the movie
// (NowSeconds). No sound is produced before the first picture was written or handed on.
//
// A file is written as a fragmented MP4, so it plays up to its last second whatever ends the
// process; the stop turns it into an ordinary MP4. A file left fragmented by a run that never
// stopped it is finished by FinishLeftRecordings at a later start.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "platform/core/core.h"

namespace video {
class Mp4Writer;
}

// How strongly the microphone's auto level works, 0..1 (1 at start). Written by the window from
// its settings, read by the recorders' sound threads once a block.
extern std::atomic<float> AutoLevelStrength;

namespace recorder {

class RecordingLock;

// The recorder's clock in seconds (monotonic). Any thread.
double NowSeconds();

// Live mode: receives every picture: BGRA bytes, width, height, row stride in bytes and its
// time in seconds. The bytes belong to the movie and are valid only during the call. Called
// on the movie's writer thread.
using LiveFrameCallback =
    std::function<void(const uint8_t* picture, uint32_t width, uint32_t height, uint32_t stride, double time)>;
// Live mode: receives every sound block: mono 48 000 Hz 16-bit samples, their count and the
// time of the first one in seconds. Valid only during the call; called on the sound thread.
using LiveAudioCallback = std::function<void(const int16_t* samples, size_t count, double time)>;

// A finished output picture shared read-only by the movies that take it: BGRA, rows packed
// (width × 4 bytes). Once shared nobody writes it; each movie keeps its reference until its
// own thread has read the picture, and the last reference frees or returns it.
struct Picture {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};
using SharedPicture = std::shared_ptr<const Picture>;

// The engine thread's pictures for the movies: buffers that no movie reads any more, so no
// picture is allocated per frame. One thread only.
class PictureShelf {
 public:
  // The picture (width × height, rows `stride` bytes apart) copied into a shared picture.
  SharedPicture Share(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height);
  // A buffer of width × height that nobody else holds, its pixels as they were left: the
  // caller draws into it, then shares it. Its memory stays in place while the caller holds
  // it (Free resizes only buffers nobody holds).
  std::shared_ptr<Picture> Free(uint32_t width, uint32_t height);

 private:
  std::vector<std::shared_ptr<Picture>> pictures_;
};

// The output sizes of the modes.
constexpr uint32_t WideWidth = 1280;
constexpr uint32_t WideHeight = 720;
constexpr uint32_t TallRecordingWidth = 1080;
constexpr uint32_t TallRecordingHeight = 1920;
constexpr uint32_t TallLiveWidth = 720;
constexpr uint32_t TallLiveHeight = 1280;

// How a file movie ended.
enum class Ending {
  Running,          // not stopped yet (and every live movie)
  Saved,            // an ordinary MP4
  NothingRecorded,  // no picture was written: the file is gone
  KeptAsWritten,    // stopped normally, but the ordinary MP4 could not be made: the fragmented one stays
  CutShort,         // a write failed (a full disk): the movie stopped there and what was written stays
};

// Calling order: construct; SetLiveCallbacks (live only); Start or StartLive once; AddFrame
// or AddVerticalFrame any number of times from one thread (the engine thread); Stop (any
// thread, also while a picture is being added: that picture is then dropped); destroy.
// Movies are shared: the engine keeps its own reference while it hands a picture on. The
// pictures go to a writer thread of the movie's own, which mirrors, cuts and scales them and
// hands them to the MP4 writer or the live callback, so the engine thread copies nothing.
class Movie {
 public:
  // The clock the movie stamps pictures and sound with; tests give one of their own.
  using ClockFunction = double (*)();
  explicit Movie(ClockFunction clock = &NowSeconds);
  ~Movie();  // Stop, then releases everything
  Movie(const Movie&) = delete;
  Movie& operator=(const Movie&) = delete;

  // Live mode only, before StartLive; the movie keeps the callbacks until it is destroyed.
  void SetLiveCallbacks(LiveFrameCallback frameCallback, LiveAudioCallback soundCallback);
  // File mode, before Start: called once, on the movie's writer thread or the sound thread,
  // when a write to the file fails; from then on nothing more is written, and the owner
  // should Stop the movie (not on that thread: Stop joins both).
  void SetWriteFailureCallback(std::function<void()> callback) { writeFailureCallback_ = std::move(callback); }

  // File mode: opens the MP4 writer at path for width × height pictures, with the microphone
  // of that id (empty: the default microphone). sourceWidth × sourceHeight is the wide picture
  // that a vertical strip is cut from (0 × 0 for a wide movie). True when the file is open and
  // the threads run; on false no file is left behind.
  bool Start(const std::filesystem::path& path, uint32_t width, uint32_t height, const std::string& microphoneId,
             uint32_t sourceWidth, uint32_t sourceHeight);
  // Live mode: no file; pictures and sound go to the callbacks.
  void StartLive(uint32_t width, uint32_t height, const std::string& microphoneId, bool withSound,
                 uint32_t sourceWidth, uint32_t sourceHeight);

  // A wide picture of width × height, mirrored on the way when `mirror` is set. Engine thread;
  // the movie keeps its reference until the writer thread has taken the picture.
  void AddFrame(SharedPicture picture, bool mirror);
  // A picture of sourceWidth × sourceHeight from which the strip around `centre` (0..1 of the
  // width) is cut. Engine thread; kept as AddFrame keeps it.
  void AddVerticalFrame(SharedPicture picture, bool mirror, float centre);
  // The same from BGRA bytes, rows `stride` bytes apart, copied before the call returns.
  void AddFrame(const uint8_t* picture, size_t stride, bool mirror);
  void AddVerticalFrame(const uint8_t* picture, size_t stride, bool mirror, float centre);

  // Ends the threads and, in file mode, finishes the file: true when a file is left (an
  // ordinary MP4, or the fragmented one when a write or the finish failed; see EndOf). With
  // no picture written the file is deleted and the result is false. May run more than once;
  // any thread.
  bool Stop();
  // After Stop: how the file ended, and for KeptAsWritten and CutShort the failure and its
  // text ("cannot write the file: No space left on device").
  Ending EndOf() const { return ending_; }
  [[nodiscard]] HRESULT EndFailure() const { return endFailure_; }
  const std::string& EndFailureText() const { return endFailureText_; }

  // What the recording control reads; any thread.
  const std::filesystem::path& Path() const { return path_; }
  bool HasSound() const { return hasSound_; }
  [[nodiscard]] HRESULT MicrophoneResult() const { return microphoneResult_; }  // E_ABORT: sound not asked for
  const std::string& MicrophoneName() const { return microphoneName_; }
  // The microphone has sent only digital silence for at least one second.
  bool MicrophoneSilent() const { return microphoneSilent_; }

 private:
  [[nodiscard]] HRESULT OpenWriter(const std::filesystem::path& path, bool withSound);
  void DeleteFile();
  // A write that failed for another reason than a full queue stops the file: said once.
  void NoteWriteResult(HRESULT hr);
  // After a finalised writer: the ordinary MP4 in place of the fragmented one, or the ending that says why not.
  void FinishFile(HRESULT finalized, const std::string& finalizeText);
  void StartThreads();
  // A picture waiting for the writer thread, with its time and how it is to be turned out.
  struct QueuedPicture {
    SharedPicture picture;
    bool mirror = false;
    float centre = 0.5f;  // vertical only
    double time = 0;
  };
  void Enqueue(QueuedPicture queued);
  void WriterLoop();
  // The writer thread's work on one picture: the wide picture as it is or mirrored, or the
  // vertical strip cut and scaled; then written or handed to the live callback.
  void TurnOutWide(const QueuedPicture& queued);
  void TurnOutVertical(const QueuedPicture& queued);
  [[nodiscard]] HRESULT OpenMicrophone(const std::string& microphoneId);
  void CloseMicrophone();
  void SoundLoop();
  void MixOnlyLoop();
  // startClock_ once a picture went out, else -1: no sound is made before the first picture.
  double SoundStart();
  // Hands a block of 48 kHz mono samples beginning at `time` to the callback or the writer.
  void DeliverSound(const std::vector<int16_t>& block, double time);
  // Whether the sound mix holds a track, so a movie without a microphone still needs sound.
  static bool MixHasTrack();
  // The time of a picture arriving now, seconds since the first one.
  double PictureTime();
  bool IsLaterThanLast(double time);
  void SetLastFrameTime(double time);

  const ClockFunction clock_;
  std::unique_ptr<video::Mp4Writer> writer_;  // none in live mode, and none once Stop began
  std::mutex writerMutex_;                    // guards writer_: the engine thread's hand-off against Stop
  uint32_t width_ = 0;
  uint32_t height_ = 0;

  std::mutex timeMutex_;  // guards startClock_ and lastFrameTime_ only
  double startClock_ = -1;
  double lastFrameTime_ = -1;

  uint32_t sourceWidth_ = 0;  // 0 × 0 in wide mode
  uint32_t sourceHeight_ = 0;
  std::thread writerThread_;
  // Guards the hand-off of pictures from the engine thread to the writer thread, and the
  // stop request as the writer thread waits for it; held only to queue or take a picture.
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<QueuedPicture> queue_;
  // The writer thread's own.
  std::vector<uint8_t> liveBuffer_;  // live mode: a mirrored or scaled picture, lent to the callback
  std::vector<uint8_t> row_;
  std::vector<int32_t> columnOffset_, nextColumnOffset_, columnWeight_, groupBase_;
  std::vector<uint8_t> firstShuffle_, nextShuffle_;

  std::unique_ptr<audio::CaptureStream> capture_;  // the microphone; used by the sound thread
  audio::Format microphoneFormat_;  // the stream's own: its rate, channels and sample type
  std::thread soundThread_;
  std::atomic<bool> stop_{false};
  bool mixOnly_ = false;

  std::filesystem::path path_;
  std::unique_ptr<RecordingLock> lock_;  // held on path_ while the file is written
  std::function<void()> writeFailureCallback_;
  std::atomic<bool> writeFailed_{false};
  Ending ending_ = Ending::Running;  // set by Stop
  HRESULT endFailure_ = S_OK;
  std::string endFailureText_;
  bool hasSound_ = false;
  HRESULT microphoneResult_ = S_OK;
  std::string microphoneName_;
  std::atomic<bool> microphoneSilent_{false};

  LiveFrameCallback frameCallback_;
  LiveAudioCallback soundCallback_;
};

// A recording found at a start: finished into an ordinary MP4, or left as it was with why.
struct LeftRecording {
  std::filesystem::path path;
  bool finished = false;
  std::string errorText;
};

// Finishes every recording in `folder` (files "Quillvane *.mp4") that a run left fragmented
// and no running program still writes. Any thread; `stop` ends the work early (what is left
// is finished at a later start).
std::vector<LeftRecording> FinishLeftRecordings(const std::filesystem::path& folder, const std::atomic<bool>& stop);

// Turns the fragmented MP4 at `path` into an ordinary one in place: a copy under
// path + ".part", then moved over it. S_FALSE: the file holds no picture (left as it is).
[[nodiscard]] HRESULT FinishInPlace(const std::filesystem::path& path, std::string& errorText,
                      const std::atomic<bool>* stop = nullptr);

}  // namespace recorder
