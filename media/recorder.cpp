// The recorder's pictures: the MP4 writer or the live callbacks, the mirror, the vertical
// strip and its scaling thread, and the end of a movie.
#include "media/recorder.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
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

// The two steps of the tall picture's scaling. The rows: each byte of two picture rows
// blended as (upper × (256 − weight) + lower × weight) >> 8.
[[gnu::target_clones("avx2", "default")]] void BlendRows(const uint8_t* __restrict upper,
                                                          const uint8_t* __restrict lower, uint32_t weight,
                                                          uint8_t* __restrict row, size_t bytes) {
  const uint32_t keep = 256 - weight;
  for (size_t i = 0; i < bytes; ++i) row[i] = uint8_t((upper[i] * keep + lower[i] * weight) >> 8);
}

// The columns: output pixel x blends blue, green and red of the row's pixels at byte offsets
// first[x] and next[x] as (p × (256 − w) + p′ × w) >> 8, w = weight[x]; alpha is 255.
// A strip narrower than two thirds of the output reads the pixels of four neighbouring outputs
// from 16 bytes of the row: `groupBase` says where they begin and the shuffles pick them
// (`groupBase` −1: the four read more, and are blended one by one).
struct ColumnBlend {
  const int32_t* first;
  const int32_t* next;
  const int32_t* weight;
  const int32_t* groupBase;
  const uint8_t* firstShuffle;  // 16 bytes a group of four
  const uint8_t* nextShuffle;
};

void BlendColumnsFrom(const uint8_t* row, const ColumnBlend& columns, uint8_t* out, uint32_t from, uint32_t to) {
  for (uint32_t x = from; x < to; ++x) {
    const uint8_t* p = row + columns.first[x];
    const uint8_t* q = row + columns.next[x];
    const uint32_t w = uint32_t(columns.weight[x]);
    out[x * 4 + 0] = uint8_t((p[0] * (256 - w) + q[0] * w) >> 8);
    out[x * 4 + 1] = uint8_t((p[1] * (256 - w) + q[1] * w) >> 8);
    out[x * 4 + 2] = uint8_t((p[2] * (256 - w) + q[2] * w) >> 8);
    out[x * 4 + 3] = 255;
  }
}

// Where each group of four outputs reads its 16 bytes, and the shuffles that pick their pixels.
void PlanColumnGroups(const int32_t* first, const int32_t* next, uint32_t width, size_t rowBytes,
                      std::vector<int32_t>& groupBase, std::vector<uint8_t>& firstShuffle,
                      std::vector<uint8_t>& nextShuffle) {
  const uint32_t groups = width / 4;
  groupBase.assign(groups, -1);
  firstShuffle.assign(size_t(groups) * 16, 0);
  nextShuffle.assign(size_t(groups) * 16, 0);
  for (uint32_t g = 0; g < groups; ++g) {
    int32_t low = INT32_MAX, high = 0;
    for (uint32_t k = g * 4; k < g * 4 + 4; ++k) {
      low = std::min({low, first[k], next[k]});
      high = std::max({high, first[k], next[k]});
    }
    if (high + 4 - low > 16 || size_t(low) + 16 > rowBytes) continue;
    groupBase[g] = low;
    for (uint32_t k = 0; k < 4; ++k)
      for (uint32_t c = 0; c < 4; ++c) {
        firstShuffle[g * 16 + k * 4 + c] = uint8_t(first[g * 4 + k] - low + int32_t(c));
        nextShuffle[g * 16 + k * 4 + c] = uint8_t(next[g * 4 + k] - low + int32_t(c));
      }
  }
}

// Eight outputs a step, two groups of four: their bytes shuffled out of the row, the sums in
// 16 bits (at most 255 × 256).
[[gnu::target("avx2")]] void BlendColumnsAvx2(const uint8_t* row, const ColumnBlend& columns, uint8_t* out,
                                              uint32_t width) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i full = _mm256_set1_epi16(256);
  const __m256i opaque = _mm256_set1_epi32(int32_t(0xFF000000u));
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const int32_t lowBase = columns.groupBase[x / 4], highBase = columns.groupBase[x / 4 + 1];
    if (lowBase < 0 || highBase < 0) {
      BlendColumnsFrom(row, columns, out, x, x + 8);
      continue;
    }
    const __m256i bytes = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(row + highBase),
                                              reinterpret_cast<const __m128i*>(row + lowBase));
    const __m256i p =
        _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns.firstShuffle + x * 4)));
    const __m256i q =
        _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns.nextShuffle + x * 4)));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns.weight + x));
    const __m256i w2 = _mm256_or_si256(w, _mm256_slli_epi32(w, 16));  // the weight in both halves
    // unpacklo/hi spread pixels 0, 1 | 4, 5 and 2, 3 | 6, 7 to 16 bits; the weights the same way.
    const __m256i wLow = _mm256_unpacklo_epi32(w2, w2), wHigh = _mm256_unpackhi_epi32(w2, w2);
    const __m256i low = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(p, zero), _mm256_sub_epi16(full, wLow)),
                         _mm256_mullo_epi16(_mm256_unpacklo_epi8(q, zero), wLow)),
        8);
    const __m256i high = _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(p, zero), _mm256_sub_epi16(full, wHigh)),
                         _mm256_mullo_epi16(_mm256_unpackhi_epi8(q, zero), wHigh)),
        8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), _mm256_or_si256(_mm256_packus_epi16(low, high), opaque));
  }
  BlendColumnsFrom(row, columns, out, x, width);
}

void BlendColumns(const uint8_t* row, const ColumnBlend& columns, uint8_t* out, uint32_t width) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) BlendColumnsAvx2(row, columns, out, width);
  else BlendColumnsFrom(row, columns, out, 0, width);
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
  const std::shared_ptr<Picture> free = Free(width, height);
  CopyPictureInto(*free, pixels, stride, width, height);
  return free;
}

std::shared_ptr<Picture> PictureShelf::Free(uint32_t width, uint32_t height) {
  // A buffer only the shelf holds is read by nobody, and nobody can take it meanwhile.
  constexpr size_t MostKept = 12;  // the movies' queues, the ones being turned out and the engine's own
  std::shared_ptr<Picture> free;
  for (const std::shared_ptr<Picture>& kept : pictures_)
    if (kept.use_count() == 1) {
      free = kept;
      break;
    }
  if (free) {
    // The count was dropped by a movie's thread after its last read: seen here, that read
    // is over before this thread writes.
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    free = std::make_shared<Picture>();
    if (pictures_.size() < MostKept) pictures_.push_back(free);
  }
  free->width = width;
  free->height = height;
  free->pixels.resize(size_t(width) * height * 4);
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

  std::vector<uint8_t> out = frameCallback_ ? std::move(liveBuffer_) : writer_->TakePictureBuffer();
  out.resize(size_t(width_) * height_ * 4);
  // The strip's columns are read where they lie in the picture: a mirrored strip's column j is
  // the picture's column first + stripWidth − 1 − j, so mirroring only changes the tables.
  columnOffset_.resize(width_);
  nextColumnOffset_.resize(width_);
  columnWeight_.resize(width_);
  const float scaledCrop = float(sourceHeight_) * float(width_) / float(height_);
  for (uint32_t x = 0; x < width_; ++x) {
    const float sx = std::clamp((float(x) + 0.5f) * scaledCrop / float(width_) + stripOffset - 0.5f, 0.0f,
                                float(stripWidth - 1));
    const uint32_t ix = std::min(static_cast<uint32_t>(sx), stripWidth - 2);
    columnOffset_[x] = int32_t(queued.mirror ? stripWidth - 1 - ix : ix) * 4;
    nextColumnOffset_[x] = int32_t(queued.mirror ? stripWidth - 2 - ix : ix + 1) * 4;
    columnWeight_[x] = static_cast<int32_t>((sx - float(ix)) * 256);
  }
  const size_t stripRowBytes = size_t(stripWidth) * 4;
  PlanColumnGroups(columnOffset_.data(), nextColumnOffset_.data(), width_, stripRowBytes, groupBase_, firstShuffle_,
                   nextShuffle_);
  const ColumnBlend columns{columnOffset_.data(), nextColumnOffset_.data(), columnWeight_.data(),
                            groupBase_.data(),    firstShuffle_.data(),      nextShuffle_.data()};
  row_.resize(stripRowBytes);
  for (uint32_t y = 0; y < height_; ++y) {
    const float sy = std::clamp((float(y) + 0.5f) * float(sourceHeight_) / float(height_) - 0.5f, 0.0f,
                                float(sourceHeight_ - 1));
    const auto upper = static_cast<uint32_t>(sy);
    const uint32_t lower = std::min(upper + 1, sourceHeight_ - 1);
    const auto wy = static_cast<uint32_t>((sy - float(upper)) * 256);
    BlendRows(picture.pixels.data() + (size_t(upper) * sourceWidth_ + first) * 4,
              picture.pixels.data() + (size_t(lower) * sourceWidth_ + first) * 4, wy, row_.data(), stripRowBytes);
    BlendColumns(row_.data(), columns, out.data() + size_t(y) * width_ * 4, width_);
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
