// The clip decoder's thread: decodes ahead of the wanted frame, seeks on jumps, rewinds at the
// end so a loop's first frames are ready, and keeps only the frames near the wanted one.
#include "engine/clip_decoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "base/base.h"
#include "base/debug_switches.h"

namespace {

// These counts are shared by the clip decoders of the whole process: GetFrame adds to them and
// TakeClipCounters reads and clears them. They are atomic because each decoder has only its own
// mutex.
std::atomic<int32_t> g_asked{0};
std::atomic<int32_t> g_earlier{0};
std::atomic<int32_t> g_notAnswered{0};

// A waiting construction gives up after this long.
constexpr auto StartWait = std::chrono::seconds(3);
// The decode thread never sleeps longer than this at a time.
constexpr auto LongestSleep = std::chrono::milliseconds(50);

// Adding 127 rounds to the nearest value, and an alpha of 255 leaves the colour as it is. Colour
// 200 at alpha 128 gives (25600 + 127) / 255 = 100.
uint8_t Premultiply(int colour, int alpha) { return static_cast<uint8_t>((colour * alpha + 127) / 255); }

uint8_t ClampByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// The buffer sizes and the seek's division by fps rely on these limits. The finite test also turns
// away a NaN rate.
bool Reasonable(int32_t width, int32_t height, int32_t frameCount, double fps) {
  return width >= 1 && height >= 1 && width <= MaxClipSide && height <= MaxClipSide && frameCount >= 1 &&
         frameCount <= MaxClipFrames && std::isfinite(fps) && fps > 0 && fps <= MaxClipFps;
}

}  // namespace

// The opacity of a row lies half the visible height below it: with 1440 visible rows, row 10 takes
// its alpha from row 730. Source rows are pitch bytes apart, while the output is packed at width *
// 4.
void ConvertRgb32Clip(const uint8_t* pixels, const ClipLayout& layout, int32_t width, int32_t height, uint8_t* out) {
  const int32_t opacityOffset = layout.visibleHeight / 2;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* colour = pixels + static_cast<size_t>(layout.topRow + y) * layout.pitch;
    const uint8_t* opacity = pixels + static_cast<size_t>(layout.topRow + y + opacityOffset) * layout.pitch;
    uint8_t* o = out + static_cast<size_t>(y) * width * 4;
    for (int32_t x = 0; x < width; ++x, o += 4) {
      const int a = opacity[x * 4 + 1];  // the grey picture's green
      o[0] = Premultiply(colour[x * 4 + 0], a);
      o[1] = Premultiply(colour[x * 4 + 1], a);
      o[2] = Premultiply(colour[x * 4 + 2], a);
      o[3] = static_cast<uint8_t>(a);
    }
  }
}

// Chroma has half the resolution both ways, so two rows share one line of U, V pairs and two
// neighbouring pixels share one pair. Both planes use the same pitch.
void ConvertNv12Clip(const uint8_t* luma, const uint8_t* chroma, const ClipLayout& layout, int32_t width,
                     int32_t height, uint8_t* out) {
  const int32_t opacityOffset = layout.visibleHeight / 2;
  for (int32_t y = 0; y < height; ++y) {
    const int32_t row = layout.topRow + y;
    const uint8_t* colourY = luma + static_cast<size_t>(row) * layout.pitch;
    const uint8_t* opacityY = luma + static_cast<size_t>(row + opacityOffset) * layout.pitch;
    const uint8_t* uv = chroma + static_cast<size_t>(row / 2) * layout.pitch;
    uint8_t* o = out + static_cast<size_t>(y) * width * 4;
    for (int32_t x = 0; x < width; ++x, o += 4) {
      // BT.709 video range: luma 16 is black and no opacity, 235 white and opaque.
      const int a = std::clamp((298 * opacityY[x] - 4640) >> 8, 0, 255);
      if (a == 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
        continue;
      }
      // Fixed-point arithmetic in 256ths, with the chroma offset of 128 and half a step of
      // rounding folded into the constants. White (Y 235, U and V 128) gives c = 65262, and each
      // channel becomes 65390 >> 8 = 255.
      const int c = (colourY[x] - 16) * 298;
      const int u = uv[(x / 2) * 2];
      const int v = uv[(x / 2) * 2 + 1];
      o[2] = Premultiply(ClampByte((c + 459 * v - 58624) >> 8), a);
      o[1] = Premultiply(ClampByte((c - 136 * v - 55 * u + 24576) >> 8), a);
      o[0] = Premultiply(ClampByte((c + 541 * u - 69120) >> 8), a);
      o[3] = static_cast<uint8_t>(a);
    }
  }
}

// Each count is taken and cleared in one step, so no addition is lost, but a GetFrame running
// meanwhile may fall between the three.
ClipCounters TakeClipCounters() {
  return {g_asked.exchange(0), g_earlier.exchange(0), g_notAnswered.exchange(0)};
}

// A loop of one frame is treated as a clip played once, and a clip that does not loop starts at
// frame 0 whatever startFrame says. A refused clip or a thread that cannot start leaves an object
// that can still be called: it holds no frames, so GetFrame answers -1.
ClipDecoder::ClipDecoder(const std::filesystem::path& path, int32_t width, int32_t height, int32_t lookAhead,
                         bool loop, int32_t frameCount, int32_t startFrame, double fps, bool wait)
    : path_(path),
      width_(width),
      height_(height),
      lookAhead_(std::max(lookAhead, 2)),
      looping_(loop && frameCount > 1),
      frameCount_(frameCount),
      startFrame_(looping_ ? std::clamp(startFrame, 0, frameCount - 1) : 0),
      fps_(fps),
      wanted_(startFrame_) {
  if (!Reasonable(width, height, frameCount, fps)) {
    Log("clip video: %s refused: %d x %d pictures, %d frames at %g fps", path.c_str(), width, height, frameCount, fps);
    failed_ = true;
    return;
  }
  try {
    thread_ = std::thread([this] { DecodeThread(); });
  } catch (const std::system_error& error) {
    Log("clip video: cannot start a decoder for %s: %s", path.c_str(), error.what());
    failed_ = true;
    return;
  }
  // The wait also ends on failure, so a broken file does not hold the caller for the whole
  // StartWait. Running out of time is no failure: the thread goes on decoding.
  if (wait) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, StartWait, [this] { return failed_ || HoldsLocked(startFrame_); });
  }
}

ClipDecoder::~ClipDecoder() {
  {
    // Wait tests stop_ under this same mutex, so the thread cannot miss the stop between its test
    // and its sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // The thread uses this object's members, so it must end before they are destroyed.
  if (thread_.joinable()) thread_.join();
}

// This can turn false again later: a looping clip drops its start frame once the wanted frame has
// moved far enough on.
bool ClipDecoder::HasStartFrame() const {
  std::lock_guard lock(mutex_);
  return !failed_ && HoldsLocked(startFrame_);
}

bool ClipDecoder::Hardware() const {
  std::lock_guard lock(mutex_);
  return hardware_;
}

// The second remainder brings negative indices into range: in a clip of 30 frames, -1 becomes 29.
int32_t ClipDecoder::Wrap(int32_t index) const {
  const int64_t count = frameCount_;
  return static_cast<int32_t>(((index % count) + count) % count);
}

// Only the last three places of the circle count as behind, the same reach that GetFrame has for
// earlier frames. With 30 frames a delta of 27 becomes -3, while 26 stays 26 ahead.
int32_t ClipDecoder::LoopDistance(int32_t delta) const {
  const int32_t d = Wrap(delta);
  return d > frameCount_ - 4 ? d - frameCount_ : d;
}

// Never decodes itself: it notes the wanted frame, wakes the thread and answers from what is held,
// falling back at most three frames. In a loop of 30, asking for 1 tries 1, 0, 29 and 28. The
// caller must compare the returned index with the one asked for; on -1 `frame` is left untouched.
int32_t ClipDecoder::GetFrame(int32_t n, ClipFrame& frame) {
  std::lock_guard lock(mutex_);
  wanted_ = n;
  wake_.notify_all();
  g_asked.fetch_add(1);
  for (int64_t i = n; i >= int64_t(n) - 3; --i) {
    if (i < INT32_MIN) break;
    const int32_t key = looping_ ? Wrap(static_cast<int32_t>(i)) : static_cast<int32_t>(i);
    if (key < 0) continue;
    const auto found = frames_.find(key);
    if (found == frames_.end()) continue;
    if (key != n) g_earlier.fetch_add(1);
    frame = found->second;
    return key;
  }
  g_notAnswered.fetch_add(1);
  return -1;
}

void ClipDecoder::LogFailureOnce(const std::string& why) {
  if (failureLogged_) return;
  failureLogged_ = true;
  Log("clip video: %s: %s", path_.c_str(), why.c_str());
}

// reader_ is set only after every check has passed, so after a failure it stays empty and SeekTo
// or Rewind would try to open the file again.
bool ClipDecoder::OpenReader() {
  reader_.reset();
  std::unique_ptr<video::VideoFile> file;
  std::string error;
  if (Failed(video::OpenVideoFile(path_, file, error))) {
    LogFailureOnce(error);
    return false;
  }
  const video::FileInfo& info = file->Info();
  if (DebugSwitchSet(DebugSwitch::HardwareDecode) && !info.hardware) {
    static std::once_flag logged;
    std::call_once(logged, [] { Log("clip video: no hardware video decoder, decoding in software"); });
  }
  const int32_t w = info.storedWidth;
  const int32_t h = info.storedHeight;
  const std::string size = std::to_string(w) + " x " + std::to_string(h);
  if (w > MaxClipVideoSide || h > MaxClipVideoSide) {
    LogFailureOnce("refused: its pictures are " + size);
    return false;
  }
  // The colour picture lies over its opacity, so the video is at least twice as high.
  if (w < width_ || h < 2 * height_) {
    LogFailureOnce("its pictures are " + size + ", too small for " + std::to_string(width_) + " x " +
                   std::to_string(height_) + " over their opacity");
    return false;
  }
  // The clip is read as stored: its halves must not be turned.
  if (Failed(file->SetOutput(w, h, 0))) {
    LogFailureOnce(file->ErrorText());
    return false;
  }
  // The reader hands out B, G, R, 255 pictures; the conversion takes the opacity from green.
  // The scaler's vector code may write a little past the last row of a width that is no
  // multiple of its step, so the picture has a spare row.
  picture_.resize(static_cast<size_t>(w) * (h + 1) * 4);
  pictureWidth_ = w;
  pictureHeight_ = h;
  {
    // Hardware() may read this from another thread; the reader and its picture are used by the
    // decode thread alone and need no lock.
    std::lock_guard lock(mutex_);
    hardware_ = info.hardware;
  }
  reader_ = std::move(file);
  return true;
}

bool ClipDecoder::SeekTo(int32_t frame) {
  atEnd_ = false;
  rewound_ = false;
  // DecodeNext passes over indices up to lastIndex_, so pictures the reader delivers before the
  // target are read but not converted.
  lastIndex_ = frame - 1;
  if (!reader_ && !OpenReader()) return false;
  // Frame indices count from the first picture's time, which need not be 0. Learning it costs one
  // read, and the seek below moves the reader away from there again.
  if (!firstTimeKnown_) {
    double seconds = 0;
    if (reader_->ReadFrame(0, seconds) == S_OK) {
      firstTime_ = seconds;
      firstTimeKnown_ = true;
    }
  }
  // Half a frame early, so the picture of the frame itself is not missed.
  const double position = std::max(firstTime_, 0.0) + std::max(frame - 0.5, 0.0) / fps_;
  // Frame 40 at 20 fps with a first time of 0.1 s seeks to 0.1 + 39.5 / 20 = 2.075 s, just before
  // its own 2.1 s.
  return Succeeded(reader_->Seek(position));
}

// Decodes the clip's first frames while its last ones are still being shown. PruneLocked keeps
// both, as the start counts as lying ahead in a loop and is always kept in a clip played once.
bool ClipDecoder::Rewind() {
  atEnd_ = false;
  lastIndex_ = -1;
  if (!reader_ && !OpenReader()) return false;
  if (Failed(reader_->Seek(std::max(firstTime_, 0.0)))) return false;
  DecodeAhead();
  rewound_ = true;
  return true;
}

// False means the end, whether by a read error, the end of the file or a failed copy. True only
// means that reading can go on: a passed-over picture adds no frame.
bool ClipDecoder::DecodeNext() {
  double seconds = 0;
  if (reader_->ReadFrame(0, seconds) != S_OK) {
    atEnd_ = true;
    return false;
  }
  if (!firstTimeKnown_) {
    firstTime_ = seconds;
    firstTimeKnown_ = true;
  }
  // Rounding absorbs small errors in the file's times: 2.099 s with a first time of 0.1 s at 20
  // fps gives 39.98, so frame 40.
  const double position = std::round((seconds - firstTime_) * fps_);
  // A time that no frame index can hold comes from a damaged file: its end.
  if (!(std::fabs(position) < double(INT32_MAX) / 2)) {
    atEnd_ = true;
    return false;
  }
  const auto index = static_cast<int32_t>(position);
  if (index <= lastIndex_) return true;
  lastIndex_ = index;
  if (Failed(reader_->CopyFrame(picture_.data(), static_cast<size_t>(pictureWidth_) * 4))) {
    atEnd_ = true;
    return false;
  }
  // Each frame gets a buffer of its own, because a caller of GetFrame may still hold an earlier
  // one. It is filled before the lock is taken, so GetFrame does not wait for the conversion.
  auto frame = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width_) * height_ * 4);
  const ClipLayout layout{0, pictureHeight_, static_cast<size_t>(pictureWidth_) * 4};
  ConvertRgb32Clip(picture_.data(), layout, width_, height_, frame->data());
  std::lock_guard lock(mutex_);
  frames_[index] = std::move(frame);
  return true;
}

void ClipDecoder::DecodeAhead() {
  for (int32_t k = 0; k < lookAhead_; ++k)
    if (!DecodeNext()) return;
}

// A wake-up that comes after the loop read wanted_ but before this sleep is missed, which costs at
// most LongestSleep. Waking early does no harm, since the loop works everything out anew.
void ClipDecoder::Wait() {
  std::unique_lock lock(mutex_);
  if (!stop_) wake_.wait_for(lock, LongestSleep);
}

// The caller holds the mutex. In a loop of 30 with a look-ahead of 3 and frame 28 wanted, frames
// 27 to 29 and 0 to 4 stay.
void ClipDecoder::PruneLocked(int32_t wanted) {
  for (auto it = frames_.begin(); it != frames_.end();) {
    bool keep;
    if (looping_) {
      const int32_t d = LoopDistance(static_cast<int32_t>(int64_t(it->first) - wanted));
      keep = d >= -1 && d <= 2 * lookAhead_;
    } else {
      // A clip played once keeps its first frames ready for the next time it plays.
      keep = it->first >= int64_t(wanted) - 1 || it->first < lookAhead_;
    }
    it = keep ? std::next(it) : frames_.erase(it);
  }
}

// Each pass takes one action: seek, rewind, decode a single picture or sleep. A new wanted frame
// or a stop is therefore noticed between pictures.
void ClipDecoder::DecodeThread() {
  const bool started = OpenReader() && SeekTo(startFrame_);
  if (started) DecodeAhead();
  {
    std::lock_guard lock(mutex_);
    if (!started) failed_ = true;
  }
  wake_.notify_all();  // a waiting constructor looks again

  while (started && reader_) {
    int32_t wanted;
    bool servable;
    {
      // The lock covers only this snapshot and the pruning; the slow reading below runs without
      // it.
      std::lock_guard lock(mutex_);
      if (stop_) break;
      wanted = wanted_;
      PruneLocked(wanted);
      servable = false;
      for (int64_t i = wanted; i >= int64_t(wanted) - 3 && !servable; --i) servable = frames_.count(int32_t(i)) != 0;
    }
    int64_t ahead = int64_t(lastIndex_) - wanted;
    // In a loop of 30 with frame 2 decoded last and 28 wanted, -26 becomes 4 ahead across the
    // seam.
    if (looping_ && lastIndex_ >= 0) ahead = LoopDistance(static_cast<int32_t>(ahead % frameCount_));

    if (!servable) {
      // A short gap is cheaper to decode through than to seek over. In a loop one test serves both
      // directions, because falling more than three frames behind wraps to a large distance ahead.
      const bool far = looping_ ? ahead > lookAhead_
                                : (ahead < -(lookAhead_ + 1) || ahead > static_cast<int64_t>(2 * fps_));
      if (far) {
        // A failed seek ends the thread, but the frames already held still answer GetFrame.
        if (!SeekTo(wanted)) break;
        continue;
      }
    }
    if (rewound_) {
      // The start is ready; the user is still near the end.
      if (int64_t(wanted) > int64_t(lookAhead_) + lastIndex_) {
        Wait();
        continue;
      }
      rewound_ = false;
    }
    if (atEnd_) {
      // Close to the start there is nothing to rewind for, so a clip that short or just begun
      // again only waits.
      if (wanted > lookAhead_) {
        if (!Rewind()) break;
      } else {
        Wait();
      }
      continue;
    }
    if (ahead < lookAhead_) {
      DecodeNext();
    } else {
      Wait();
    }
  }
  reader_.reset();
}
