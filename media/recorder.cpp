// The recorder's pictures: the MP4 writer or the live callbacks, the mirror, the vertical
// strip and its scaling thread, and the end of a movie.
#include "media/recorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include "base/base.h"
#include "media/recording_lock.h"
#include "platform/video/video.h"

namespace recorder {

namespace {

constexpr int64_t HundredNsPerSecond = 10'000'000;
constexpr int64_t PictureDuration100ns = 333'333;  // one picture at 30 a second

// Reverses a row of whole pixels. The two rows never overlap, which lets the compiler reverse
// many pixels a register at a time.
[[gnu::target_clones("avx2", "default")]] void MirrorRow(uint32_t* __restrict out, const uint32_t* __restrict in,
                                                          size_t pixels) {
  for (size_t x = 0; x < pixels; ++x) out[x] = in[pixels - 1 - x];
}

// Copies one row of `pixels` BGRA pixels, reversed when mirrored (output x = input count−1−x).
void CopyRow(uint8_t* destination, const uint8_t* source, uint32_t pixels, bool mirror) {
  if (!mirror) {
    std::memcpy(destination, source, size_t(pixels) * 4);
    return;
  }
  MirrorRow(reinterpret_cast<uint32_t*>(destination), reinterpret_cast<const uint32_t*>(source), pixels);
}

void CopyPicture(uint8_t* destination, const uint8_t* source, size_t stride, uint32_t width, uint32_t height,
                 bool mirror) {
  for (uint32_t y = 0; y < height; ++y)
    CopyRow(destination + size_t(y) * width * 4, source + y * stride, width, mirror);
}

// Pictures that wait for the writer thread. A wide file's picture waits for room, as the MP4
// writer's own queue does (a slower frame loop costs less than holes in the file), but only
// so long; a live or vertical movie lets its oldest waiting picture go instead.
constexpr size_t QueueLimit = 4;
constexpr auto QueueWait = std::chrono::milliseconds(500);

void CopyPictureInto(Picture& into, const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height) {
  into.width = width;
  into.height = height;
  into.pixels.resize(size_t(width) * height * 4);
  if (stride == size_t(width) * 4) std::memcpy(into.pixels.data(), pixels, into.pixels.size());
  else CopyPicture(into.pixels.data(), pixels, stride, width, height, false);
}

SharedPicture CopiedPicture(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height) {
  auto picture = std::make_shared<Picture>();
  CopyPictureInto(*picture, pixels, stride, width, height);
  return picture;
}

}  // namespace

double NowSeconds() { return NowMilliseconds() / 1000.0; }

SharedPicture PictureShelf::Share(const uint8_t* pixels, size_t stride, uint32_t width, uint32_t height) {
  // A buffer only the shelf holds is read by nobody, and nobody can take it meanwhile.
  constexpr size_t MostKept = 12;  // the movies' queues and the ones being turned out
  std::shared_ptr<Picture> free;
  for (const std::shared_ptr<Picture>& kept : pictures_)
    if (kept.use_count() == 1) {
      free = kept;
      break;
    }
  if (!free) {
    free = std::make_shared<Picture>();
    if (pictures_.size() < MostKept) pictures_.push_back(free);
  }
  CopyPictureInto(*free, pixels, stride, width, height);
  return free;
}

Movie::Movie(ClockFunction clock) : clock_(clock), lock_(std::make_unique<RecordingLock>()) {}

Movie::~Movie() { Stop(); }

void Movie::SetLiveCallbacks(LiveFrameCallback frameCallback, LiveAudioCallback soundCallback) {
  frameCallback_ = std::move(frameCallback);
  soundCallback_ = std::move(soundCallback);
}

bool Movie::Start(const std::filesystem::path& path, uint32_t width, uint32_t height,
                  const std::string& microphoneId, uint32_t sourceWidth, uint32_t sourceHeight) {
  path_ = path;
  width_ = width;
  height_ = height;
  sourceWidth_ = sourceWidth;
  sourceHeight_ = sourceHeight;
  // Held before the file has its first byte: a start of another run never finishes it.
  lock_->TryHold(path_);

  microphoneResult_ = OpenMicrophone(microphoneId);
  hasSound_ = Succeeded(microphoneResult_);
  if (!hasSound_ && MixHasTrack()) hasSound_ = mixOnly_ = true;

  if (Failed(OpenWriter(path_, hasSound_))) {
    writer_.reset();
    DeleteFile();
    if (!hasSound_) {
      lock_->Release();
      return false;
    }
    lock_->TryHold(path_);
    // Without sound the file may still open: the sound encoder was what failed.
    hasSound_ = mixOnly_ = false;
    CloseMicrophone();
    if (Failed(OpenWriter(path_, false))) {
      writer_.reset();
      DeleteFile();
      lock_->Release();
      return false;
    }
  }
  StartThreads();
  return true;
}

void Movie::StartLive(uint32_t width, uint32_t height, const std::string& microphoneId, bool withSound,
                      uint32_t sourceWidth, uint32_t sourceHeight) {
  width_ = width;
  height_ = height;
  sourceWidth_ = sourceWidth;
  sourceHeight_ = sourceHeight;
  if (withSound) {
    microphoneResult_ = OpenMicrophone(microphoneId);
    hasSound_ = Succeeded(microphoneResult_);
    if (!hasSound_ && MixHasTrack()) hasSound_ = mixOnly_ = true;
  } else {
    hasSound_ = false;
    microphoneResult_ = E_ABORT;
  }
  StartThreads();
}

void Movie::StartThreads() {
  if (hasSound_) soundThread_ = std::thread(mixOnly_ ? &Movie::MixOnlyLoop : &Movie::SoundLoop, this);
  writerThread_ = std::thread(&Movie::WriterLoop, this);
}

HRESULT Movie::OpenWriter(const std::filesystem::path& path, bool withSound) {
  video::Mp4Settings settings;
  settings.width = static_cast<int32_t>(width_);
  settings.height = static_cast<int32_t>(height_);
  settings.withSound = withSound;
  settings.fragmented = true;
  std::string errorText;
  std::unique_ptr<video::Mp4Writer> writer;
  const HRESULT hr = video::Mp4Writer::Create(path, settings, writer, errorText);
  if (Failed(hr)) return ReportFailure(hr, __FILE__, __LINE__, "recording: " + errorText);
  std::lock_guard lock(writerMutex_);
  writer_ = std::move(writer);
  return S_OK;
}

void Movie::DeleteFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

void Movie::NoteWriteResult(HRESULT hr) {
  if (Succeeded(hr) || hr == video::E_PENDING || stop_) return;
  if (writeFailed_.exchange(true)) return;
  if (writeFailureCallback_) writeFailureCallback_();
}

double Movie::PictureTime() {
  const double now = clock_();
  std::lock_guard lock(timeMutex_);
  if (startClock_ < 0) startClock_ = now;
  return now - startClock_;
}

bool Movie::IsLaterThanLast(double time) {
  std::lock_guard lock(timeMutex_);
  return time > lastFrameTime_;
}

void Movie::SetLastFrameTime(double time) {
  std::lock_guard lock(timeMutex_);
  lastFrameTime_ = time;
}

void Movie::AddFrame(const uint8_t* picture, size_t stride, bool mirror) {
  if (stop_ || !picture || sourceWidth_ != 0) return;
  AddFrame(CopiedPicture(picture, stride, width_, height_), mirror);
}

void Movie::AddVerticalFrame(const uint8_t* picture, size_t stride, bool mirror, float centre) {
  if (stop_ || !picture || sourceWidth_ == 0) return;
  AddVerticalFrame(CopiedPicture(picture, stride, sourceWidth_, sourceHeight_), mirror, centre);
}

void Movie::AddFrame(SharedPicture picture, bool mirror) {
  if (stop_ || !picture || sourceWidth_ != 0 || picture->width != width_ || picture->height != height_) return;
  Enqueue({std::move(picture), mirror, 0.5f, 0});
}

void Movie::AddVerticalFrame(SharedPicture picture, bool mirror, float centre) {
  if (stop_ || !picture || sourceWidth_ == 0 || picture->width != sourceWidth_ || picture->height != sourceHeight_)
    return;
  if (!std::isfinite(centre)) centre = 0.5f;  // the centre picks the columns to copy
  Enqueue({std::move(picture), mirror, centre, 0});
}

void Movie::Enqueue(QueuedPicture queued) {
  const bool waitForRoom = !frameCallback_ && sourceWidth_ == 0;
  if (!frameCallback_ && writeFailed_) return;  // the recording has stopped taking pictures
  {
    std::unique_lock lock(queueMutex_);
    if (stop_) return;  // checked under the lock: the writer thread takes every picture queued before the stop
    queued.time = PictureTime();
    if (!queue_.empty() && !(queued.time > queue_.back().time)) return;
    if (queue_.size() >= QueueLimit) {
      if (waitForRoom) {
        const bool room = queueChanged_.wait_for(lock, QueueWait, [this] { return stop_ || queue_.size() < QueueLimit; });
        if (!room || stop_) return;
      } else {
        queue_.pop_front();
      }
    }
    queue_.push_back(std::move(queued));
  }
  queueChanged_.notify_all();
}

void Movie::WriterLoop() {
  for (;;) {
    QueuedPicture queued;
    {
      std::unique_lock lock(queueMutex_);
      queueChanged_.wait(lock, [this] { return !queue_.empty() || stop_; });
      // A picture handed in before the stop request is still written.
      if (queue_.empty()) break;
      queued = std::move(queue_.front());
      queue_.pop_front();
    }
    queueChanged_.notify_all();  // the engine thread may wait for room
    if (!IsLaterThanLast(queued.time)) continue;
    if (sourceWidth_ != 0) TurnOutVertical(queued);
    else TurnOutWide(queued);
  }
}

// The writer lives until the writer thread has been joined, so no lock is needed to use it.
void Movie::TurnOutWide(const QueuedPicture& queued) {
  const Picture& picture = *queued.picture;
  const uint32_t rowBytes = width_ * 4;
  if (frameCallback_) {
    if (queued.mirror) {
      liveBuffer_.resize(size_t(rowBytes) * height_);
      CopyPicture(liveBuffer_.data(), picture.pixels.data(), rowBytes, width_, height_, true);
      frameCallback_(liveBuffer_.data(), width_, height_, rowBytes, queued.time);
    } else {
      frameCallback_(picture.pixels.data(), width_, height_, rowBytes, queued.time);
    }
    SetLastFrameTime(queued.time);
    return;
  }
  if (writeFailed_) return;
  std::vector<uint8_t> packed = writer_->TakePictureBuffer();
  CopyPicture(packed.data(), picture.pixels.data(), rowBytes, width_, height_, queued.mirror);
  const auto time100ns = static_cast<int64_t>(queued.time * HundredNsPerSecond);
  const HRESULT written = writer_->WritePicture(std::move(packed), time100ns, PictureDuration100ns);
  if (Succeeded(written)) SetLastFrameTime(queued.time);
  NoteWriteResult(written);
}

void Movie::TurnOutVertical(const QueuedPicture& queued) {
  const Picture& picture = *queued.picture;
  if (!frameCallback_ && writeFailed_) return;
  const float cropWidth =
      std::min(float(width_) * float(sourceHeight_) / float(height_), float(sourceWidth_));  // 405 for both
  const float left =
      std::clamp(float(sourceWidth_) * queued.centre - cropWidth / 2, 0.0f, float(sourceWidth_) - cropWidth);
  const auto first = static_cast<uint32_t>(left);
  const uint32_t stripWidth = std::min(static_cast<uint32_t>(cropWidth) + 2, sourceWidth_ - first);
  if (stripWidth < 2) return;
  const float stripOffset =
      queued.mirror ? float(first) + float(stripWidth) - left - cropWidth : left - float(first);
  const size_t stripRowBytes = size_t(stripWidth) * 4;
  strip_.resize(stripRowBytes * sourceHeight_);
  for (uint32_t y = 0; y < sourceHeight_; ++y)
    CopyRow(strip_.data() + y * stripRowBytes, picture.pixels.data() + (size_t(y) * sourceWidth_ + first) * 4,
            stripWidth, queued.mirror);

  std::vector<uint8_t> out = frameCallback_ ? std::move(liveBuffer_) : writer_->TakePictureBuffer();
  out.resize(size_t(width_) * height_ * 4);
  columnOffset_.resize(width_);
  columnWeight_.resize(width_);
  const float scaledCrop = float(sourceHeight_) * float(width_) / float(height_);
  for (uint32_t x = 0; x < width_; ++x) {
    const float sx = std::clamp((float(x) + 0.5f) * scaledCrop / float(width_) + stripOffset - 0.5f, 0.0f,
                                float(stripWidth - 1));
    const uint32_t ix = std::min(static_cast<uint32_t>(sx), stripWidth - 2);
    columnOffset_[x] = ix * 4;
    columnWeight_[x] = static_cast<uint32_t>((sx - float(ix)) * 256);
  }
  row_.resize(stripRowBytes);
  for (uint32_t y = 0; y < height_; ++y) {
    const float sy = std::clamp((float(y) + 0.5f) * float(sourceHeight_) / float(height_) - 0.5f, 0.0f,
                                float(sourceHeight_ - 1));
    const auto upper = static_cast<uint32_t>(sy);
    const uint32_t lower = std::min(upper + 1, sourceHeight_ - 1);
    const auto wy = static_cast<uint32_t>((sy - float(upper)) * 256);
    const uint8_t* a = strip_.data() + upper * stripRowBytes;
    const uint8_t* b = strip_.data() + lower * stripRowBytes;
    for (size_t i = 0; i < stripRowBytes; ++i) row_[i] = uint8_t((a[i] * (256 - wy) + b[i] * wy) >> 8);
    uint8_t* target = out.data() + size_t(y) * width_ * 4;
    for (uint32_t x = 0; x < width_; ++x) {
      const uint8_t* p = row_.data() + columnOffset_[x];
      const uint32_t w = columnWeight_[x];
      target[x * 4 + 0] = uint8_t((p[0] * (256 - w) + p[4] * w) >> 8);
      target[x * 4 + 1] = uint8_t((p[1] * (256 - w) + p[5] * w) >> 8);
      target[x * 4 + 2] = uint8_t((p[2] * (256 - w) + p[6] * w) >> 8);
      target[x * 4 + 3] = 255;
    }
  }
  if (frameCallback_) {
    frameCallback_(out.data(), width_, height_, width_ * 4, queued.time);
    liveBuffer_ = std::move(out);  // the callback only borrowed it
    SetLastFrameTime(queued.time);
  } else {
    const HRESULT written = writer_->WritePicture(std::move(out), static_cast<int64_t>(queued.time * HundredNsPerSecond),
                                                  PictureDuration100ns);
    if (Succeeded(written)) SetLastFrameTime(queued.time);
    NoteWriteResult(written);
  }
}

bool Movie::Stop() {
  {
    // Under the queue's lock, so a writer thread about to wait still sees the request.
    std::lock_guard lock(queueMutex_);
    stop_ = true;
  }
  if (soundThread_.joinable()) soundThread_.join();
  queueChanged_.notify_all();
  if (writerThread_.joinable()) writerThread_.join();
  CloseMicrophone();

  std::unique_ptr<video::Mp4Writer> writer;
  {
    std::lock_guard lock(writerMutex_);
    writer = std::move(writer_);
  }
  if (!writer) return false;  // live mode, or stopped before

  double lastFrameTime = 0;
  {
    std::lock_guard lock(timeMutex_);
    lastFrameTime = lastFrameTime_;
  }
  ending_ = Ending::NothingRecorded;
  if (lastFrameTime >= 0) {
    std::string errorText;
    const HRESULT hr = writer->Finalize(errorText);
    if (Failed(hr)) ReportFailure(hr, __FILE__, __LINE__, "recording: " + errorText);
    writer.reset();
    FinishFile(hr, errorText);
  }
  writer.reset();
  if (ending_ == Ending::NothingRecorded) DeleteFile();
  lock_->Release();
  return ending_ != Ending::NothingRecorded;
}

void Movie::FinishFile(HRESULT finalized, const std::string& finalizeText) {
  // After a failed write the file ends on its last whole fragment; it is still made ordinary
  // when the disk has room for the copy.
  std::string errorText;
  const HRESULT hr = FinishInPlace(path_, errorText);
  if (hr == S_FALSE) return;  // not one picture reached the disk
  if (Failed(finalized)) {
    ending_ = Ending::CutShort;
    endFailure_ = finalized;
    endFailureText_ = finalizeText;
  } else if (Failed(hr)) {
    ending_ = Ending::KeptAsWritten;
    endFailure_ = hr;
    endFailureText_ = errorText;
  } else {
    ending_ = Ending::Saved;
  }
  if (Failed(hr)) ReportFailure(hr, __FILE__, __LINE__, "recording: kept as written: " + errorText);
}

}  // namespace recorder
