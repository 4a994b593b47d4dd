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

}  // namespace

double NowSeconds() { return NowMilliseconds() / 1000.0; }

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
  if (sourceWidth_ != 0) verticalThread_ = std::thread(&Movie::VerticalLoop, this);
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
  if (stop_ || !picture) return;
  if (frameCallback_) {
    const double time = PictureTime();
    if (!IsLaterThanLast(time)) return;
    if (mirror) {
      mirrorBuffer_.resize(size_t(width_) * height_ * 4);
      CopyPicture(mirrorBuffer_.data(), picture, stride, width_, height_, true);
      frameCallback_(mirrorBuffer_.data(), width_, height_, width_ * 4, time);
    } else {
      frameCallback_(picture, width_, height_, static_cast<uint32_t>(stride), time);
    }
    SetLastFrameTime(time);
    return;
  }
  // Stop takes the writer away under this lock, so a picture is either written before the
  // file is finished or not at all.
  std::lock_guard lock(writerMutex_);
  if (!writer_ || writeFailed_) return;
  const double time = PictureTime();
  if (!IsLaterThanLast(time)) return;
  std::vector<uint8_t> packed = writer_->TakePictureBuffer();
  CopyPicture(packed.data(), picture, stride, width_, height_, mirror);
  const auto time100ns = static_cast<int64_t>(time * HundredNsPerSecond);
  const HRESULT written = writer_->WritePicture(std::move(packed), time100ns, PictureDuration100ns);
  if (Succeeded(written)) SetLastFrameTime(time);
  NoteWriteResult(written);  // its callback never waits for this lock
}

void Movie::AddVerticalFrame(const uint8_t* picture, size_t stride, bool mirror, float centre) {
  if (stop_ || !picture || sourceWidth_ == 0) return;
  if (!frameCallback_) {
    std::lock_guard lock(writerMutex_);
    if (!writer_) return;
  }
  if (!std::isfinite(centre)) centre = 0.5f;  // the centre picks the columns to copy
  const double time = PictureTime();

  const float cropWidth =
      std::min(float(width_) * float(sourceHeight_) / float(height_), float(sourceWidth_));  // 405 for both
  const float left = std::clamp(float(sourceWidth_) * centre - cropWidth / 2, 0.0f, float(sourceWidth_) - cropWidth);
  const auto first = static_cast<uint32_t>(left);
  const uint32_t columns = std::min(static_cast<uint32_t>(cropWidth) + 2, sourceWidth_ - first);

  {
    std::lock_guard lock(stripMutex_);
    strip_.resize(size_t(columns) * sourceHeight_ * 4);
    for (uint32_t y = 0; y < sourceHeight_; ++y)
      CopyRow(strip_.data() + size_t(y) * columns * 4, picture + y * stride + size_t(first) * 4, columns, mirror);
    stripTime_ = time;
    stripWidth_ = columns;
    stripPending_ = true;
    stripOffset_ = mirror ? float(first) + float(columns) - left - cropWidth : left - float(first);
  }
  stripReady_.notify_one();
}

void Movie::VerticalLoop() {
  const float cropWidth = float(sourceHeight_) * float(width_) / float(height_);
  std::vector<uint8_t> strip;
  std::vector<uint32_t> columnOffset(width_);
  std::vector<uint32_t> columnWeight(width_);
  std::vector<uint8_t> row;
  std::vector<uint8_t> liveBuffer;
  for (;;) {
    uint32_t stripWidth = 0;
    float stripOffset = 0;
    double stripTime = 0;
    {
      std::unique_lock lock(stripMutex_);
      stripReady_.wait(lock, [this] { return stripPending_ || stop_; });
      // A strip handed in before the stop request is still written.
      if (!stripPending_) break;
      strip.swap(strip_);
      stripWidth = stripWidth_;
      stripOffset = stripOffset_;
      stripTime = stripTime_;
      stripPending_ = false;
    }
    if (!IsLaterThanLast(stripTime) || stripWidth < 2) continue;

    // The writer lives until this thread has been joined, so no lock is needed to use it.
    std::vector<uint8_t> out = frameCallback_ ? std::move(liveBuffer) : writer_->TakePictureBuffer();
    out.resize(size_t(width_) * height_ * 4);

    for (uint32_t x = 0; x < width_; ++x) {
      const float sx = std::clamp((float(x) + 0.5f) * cropWidth / float(width_) + stripOffset - 0.5f, 0.0f,
                                  float(stripWidth - 1));
      const uint32_t ix = std::min(static_cast<uint32_t>(sx), stripWidth - 2);
      columnOffset[x] = ix * 4;
      columnWeight[x] = static_cast<uint32_t>((sx - float(ix)) * 256);
    }
    const size_t stripRowBytes = size_t(stripWidth) * 4;
    row.resize(stripRowBytes);
    for (uint32_t y = 0; y < height_; ++y) {
      const float sy = std::clamp((float(y) + 0.5f) * float(sourceHeight_) / float(height_) - 0.5f, 0.0f,
                                  float(sourceHeight_ - 1));
      const auto upper = static_cast<uint32_t>(sy);
      const uint32_t lower = std::min(upper + 1, sourceHeight_ - 1);
      const auto wy = static_cast<uint32_t>((sy - float(upper)) * 256);
      const uint8_t* a = strip.data() + upper * stripRowBytes;
      const uint8_t* b = strip.data() + lower * stripRowBytes;
      for (size_t i = 0; i < stripRowBytes; ++i) row[i] = uint8_t((a[i] * (256 - wy) + b[i] * wy) >> 8);
      uint8_t* target = out.data() + size_t(y) * width_ * 4;
      for (uint32_t x = 0; x < width_; ++x) {
        const uint8_t* p = row.data() + columnOffset[x];
        const uint32_t w = columnWeight[x];
        target[x * 4 + 0] = uint8_t((p[0] * (256 - w) + p[4] * w) >> 8);
        target[x * 4 + 1] = uint8_t((p[1] * (256 - w) + p[5] * w) >> 8);
        target[x * 4 + 2] = uint8_t((p[2] * (256 - w) + p[6] * w) >> 8);
        target[x * 4 + 3] = 255;
      }
    }
    if (frameCallback_) {
      frameCallback_(out.data(), width_, height_, width_ * 4, stripTime);
      liveBuffer = std::move(out);  // the callback only borrowed it
      SetLastFrameTime(stripTime);
    } else if (!writeFailed_) {
      const HRESULT written =
          writer_->WritePicture(std::move(out), static_cast<int64_t>(stripTime * HundredNsPerSecond), PictureDuration100ns);
      if (Succeeded(written)) SetLastFrameTime(stripTime);
      NoteWriteResult(written);
    }
  }
}

bool Movie::Stop() {
  {
    // Under the strip lock, so a vertical writer about to wait still sees the request.
    std::lock_guard lock(stripMutex_);
    stop_ = true;
  }
  if (soundThread_.joinable()) soundThread_.join();
  stripReady_.notify_all();
  if (verticalThread_.joinable()) verticalThread_.join();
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
