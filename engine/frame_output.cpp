// Frame output: the shared frame section, the BMP files of the dump, and the snapshot that a
// cross-fade starts from.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/engine_object.h"
#include "engine/output_stage.h"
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

HRESULT Engine::SendFrame(int frameIndex, float tallCutCentre) {
  canvas_.Flush();
  OutputFrame frame;
  frame.frameIndex = frameIndex;
  frame.call = &callTarget_;
  frame.preview = previewSeparate_ ? &previewTarget_ : nullptr;
  frame.mirror = frame_.mirror;
  frame.windowTakesFrames = frame_.windowTakesFrames;
  frame.tallCutCentre = tallCutCentre;
  OutputTimes times;
  const HRESULT hr = output_->Send(frame, boxes_.Boxes(), times);
  lastFrameTimes_.recording = times.recording;
  lastFrameTimes_.recordingProcessor = times.recordingProcessor;
  if (runFault_.empty()) runFault_ = output_->DumpFault();
  return hr;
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
