// Frame output: the picture of each frame goes to the shared frame section, the window's
// preview and, in tests, BMP files.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/engine_object.h"
#include "platform/picture/picture.h"
#include "platform/vcam/vcam.h"

namespace {

constexpr int OutWidth = vcam::FrameWidth;
constexpr int OutHeight = vcam::FrameHeight;
constexpr size_t OutStride = vcam::FrameStride;

// Copies one output row; the call picture's alpha byte means nothing, so readers get 255.
// The rows never overlap, which lets the loop run as a vector copy.
[[gnu::target_clones("avx2", "default")]] void CopyOpaqueRow(uint8_t* __restrict destination,
                                                             const uint8_t* __restrict source) {
  uint32_t* __restrict out = reinterpret_cast<uint32_t*>(destination);
  const uint32_t* __restrict in = reinterpret_cast<const uint32_t*>(source);
  for (int x = 0; x < OutWidth; ++x) out[x] = in[x] | 0xFF000000u;
}

// The processor time of the calling thread, in ms: what its own work costs, not the time
// other threads held the processor meanwhile.
double ThreadProcessorMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

void FrameSection::TryOpen(const std::string& name) {
  // Only the section that this process hosts: a leftover of a killed run or another run's
  // section is never written (tried again later).
  (void)vcam::OpenHostedSection(name, memory_);
}

void FrameSection::Write(const uint8_t* pixels, size_t stride) {
  if (!memory_) return;
  uint8_t* view = memory_->Data();
  std::atomic<uint32_t>& sequence = vcam::SectionSequence(view);
  sequence.fetch_add(1, std::memory_order_acq_rel);
  for (int row = 0; row < OutHeight; ++row)
    CopyOpaqueRow(view + vcam::PixelsOffset + row * OutStride, pixels + row * stride);
  const uint64_t tick = static_cast<uint64_t>(NowMilliseconds());  // the monotonic clock, in ms
  std::memcpy(view + vcam::TickOffset, &tick, sizeof tick);
  sequence.fetch_add(1, std::memory_order_release);
}

HRESULT WriteFrameBmp(const uint8_t* pixels, size_t stride, const std::filesystem::path& path) {
  std::vector<uint8_t> opaque(vcam::FrameBytes);
  for (int y = 0; y < OutHeight; ++y) CopyOpaqueRow(opaque.data() + y * OutStride, pixels + y * stride);
  return picture::WriteBmp(path, opaque.data(), OutWidth, OutHeight, static_cast<int>(OutStride),
                           picture::BmpKind::TopDown32);
}

void Engine::DumpFrame(const uint8_t* pixels, size_t stride, const std::filesystem::path& path) {
  const std::filesystem::path target = path.empty() ? std::filesystem::path(options_.dumpPath) : path;
  if (const HRESULT hr = WriteFrameBmp(pixels, stride, target); Succeeded(hr)) {
    Log("saved %s", target.c_str());
    if (path.empty()) dumpWritten_ = true;
  } else {
    const std::string fault = "cannot write " + target.string() + ": " + SystemMessage(hr);
    Log("%s", fault.c_str());
    if (runFault_.empty()) runFault_ = fault;
    dumpWritten_ = true;  // tried: the fault says why there is no file
  }
}

HRESULT Engine::SendFrame(int frameIndex, float tallCutCentre) {
  canvas_.Flush();
  // The drawing happens in memory, so the read-back is the call target's own pixels.
  const uint8_t* call = callTarget_.Data();
  if (!call) return ReportFailure(E_POINTER, __FILE__, __LINE__, "no call picture to read back");
  const size_t callStride = static_cast<size_t>(callTarget_.Stride());

  if (!section_.IsOpen() && frameIndex % 30 == 0) section_.TryOpen();
  section_.Write(call, callStride);

  {
    MutexLock lock(EngineStateMutex);
    Choices().objectBoxes = boxes_.Boxes();
  }

  const bool dumpNow = !options_.dumpPath.empty() && frameIndex == options_.dumpFrame;
  if (dumpNow) DumpFrame(call, callStride, {});

  // The window's picture: its own when the composition drew one, else the call picture.
  const uint8_t* shown = call;
  size_t shownStride = callStride;
  const bool shownSeparate = previewSeparate_ && previewTarget_.Data();
  if (shownSeparate) {
    shown = previewTarget_.Data();
    shownStride = static_cast<size_t>(previewTarget_.Stride());
    if (dumpNow) DumpFrame(shown, shownStride, options_.dumpPath + ".preview.bmp");
  }

  // A mirrored recording is what the window shows; unmirrored, it is what the call sees.
  const double recordingStart = NowMilliseconds(), recordingProcessorStart = ThreadProcessorMilliseconds();
  if (frame_.mirror && shownSeparate) previewHandedOver_ |= FeedRecording(previewPicture_, true, tallCutCentre);
  else callHandedOver_ |= FeedRecording(callPicture_, frame_.mirror, tallCutCentre);
  lastFrameTimes_.recording = NowMilliseconds() - recordingStart;
  lastFrameTimes_.recordingProcessor = ThreadProcessorMilliseconds() - recordingProcessorStart;

  if (frame_.windowTakesFrames) PublishPreview(shown, shownStride);
  return S_OK;
}

gfx::Bitmap Engine::NewOutputTarget(std::shared_ptr<recorder::Picture>& picture) {
  std::shared_ptr<recorder::Picture> free = outputPictures_.Free(OutWidth, OutHeight);
  gfx::Bitmap target =
      gfx::Bitmap::Wrap(free->pixels.data(), static_cast<int>(OutStride), OutWidth, OutHeight, gfx::AlphaMode::Ignore);
  if (target) picture = std::move(free);
  return target;
}

HRESULT Engine::TakeFreeTargets() {
  const auto takeFree = [this](gfx::Bitmap& target, std::shared_ptr<recorder::Picture>& picture, bool& handedOver) {
    if (!handedOver) return true;
    // The old buffer stays ours until the canvas has let go of the surface over it.
    const std::shared_ptr<recorder::Picture> old = picture;
    gfx::Bitmap fresh = NewOutputTarget(picture);
    if (!fresh) return false;
    target = std::move(fresh);
    if (canvas_.TargetBitmap() == &target) canvas_.SetTarget(target);
    handedOver = false;
    return true;
  };
  if (!takeFree(callTarget_, callPicture_, callHandedOver_) ||
      !takeFree(previewTarget_, previewPicture_, previewHandedOver_))
    return ReportFailure(E_OUTOFMEMORY, __FILE__, __LINE__, "cannot make an output picture");
  return S_OK;
}

void Engine::PublishPreview(const uint8_t* picture, size_t stride) {
  previewBuffer_.resize(vcam::FrameBytes);
  for (int row = 0; row < OutHeight; ++row)
    std::memcpy(previewBuffer_.data() + row * OutStride, picture + row * stride, OutStride);
  PreviewFrameState& preview = PreviewFrame();
  {
    MutexLock lock(EngineStateMutex);
    preview.pixels.swap(previewBuffer_);
    preview.isNew = true;
  }
  // One notice at a time: the next goes out once the window has taken this frame.
  if (!preview.previewPending.exchange(true)) NotifyWindow(0);
}

void Engine::StartCrossFade(int frameIndex) {
  if (frameIndex <= 0) return;
  const double t = NowMilliseconds() / 1000.0;
  if (!fadeSnapshot_) fadeSnapshot_ = gfx::Bitmap::Create(OutWidth, OutHeight, gfx::AlphaMode::Ignore);
  if (!fadeSnapshot_) return;
  // The call target still holds the last frame sent.
  if (Failed(fadeSnapshot_.CopyFromBitmap(0, 0, callTarget_, callTarget_.Bounds()))) return;
  // The window fades from what it showed, which was its own picture when one was drawn.
  fadePreviewTaken_ = false;
  if (previewSeparate_ && previewTarget_) {
    if (!fadePreviewSnapshot_)
      fadePreviewSnapshot_ = gfx::Bitmap::Create(OutWidth, OutHeight, gfx::AlphaMode::Ignore);
    fadePreviewTaken_ = fadePreviewSnapshot_ &&
                        Succeeded(fadePreviewSnapshot_.CopyFromBitmap(0, 0, previewTarget_, previewTarget_.Bounds()));
  }
  fadeStart_ = t;
  fadeShown_ = -1;
}
