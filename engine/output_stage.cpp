// The output stage: each frame's pictures to the frame section, the recording and the live
// stream, the window and the dump.
#include "engine/output_stage.h"

#include <time.h>

#include <cstring>
#include <utility>

#include "platform/vcam/vcam.h"

namespace {

constexpr int OutWidth = vcam::FrameWidth;
constexpr int OutHeight = vcam::FrameHeight;
constexpr size_t OutStride = vcam::FrameStride;

// The processor time of the calling thread, in ms: what its own work costs, not the time
// other threads held the processor meanwhile.
double ThreadProcessorMilliseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

}  // namespace

OutputStage::OutputStage(std::string dumpPath, int dumpFrame) : dumpPath_(std::move(dumpPath)), dumpFrame_(dumpFrame) {}

void OutputStage::DumpFrame(const uint8_t* pixels, size_t stride, const std::filesystem::path& path) {
  const std::filesystem::path target = path.empty() ? std::filesystem::path(dumpPath_) : path;
  if (const HRESULT hr = WriteFrameBmp(pixels, stride, target); Succeeded(hr)) {
    Log("saved %s", target.c_str());
    if (path.empty()) dumpWritten_ = true;
  } else {
    const std::string fault = "cannot write " + target.string() + ": " + SystemMessage(hr);
    Log("%s", fault.c_str());
    if (dumpFault_.empty()) dumpFault_ = fault;
    dumpWritten_ = true;  // tried: the fault says why there is no file
  }
}

HRESULT OutputStage::Send(const OutputFrame& frame, const std::vector<ObjectBox>& boxes, OutputTimes& times) {
  // The drawing happens in memory, so the read-back is the call target's own pixels.
  const uint8_t* call = frame.call ? frame.call->Data() : nullptr;
  if (!call) return ReportFailure(E_POINTER, __FILE__, __LINE__, "no call picture to read back");
  const size_t callStride = static_cast<size_t>(frame.call->Stride());

  if (!section_.IsOpen() && frame.frameIndex % 30 == 0) section_.TryOpen();
  section_.Write(call, callStride);

  {
    MutexLock lock(EngineStateMutex);
    Choices().objectBoxes = boxes;
  }

  const bool dumpNow = !dumpPath_.empty() && frame.frameIndex == dumpFrame_;
  if (dumpNow) DumpFrame(call, callStride, {});

  // The window's picture: its own when the composition drew one, else the call picture.
  const uint8_t* shown = call;
  size_t shownStride = callStride;
  const bool shownSeparate = frame.preview && frame.preview->Data();
  if (shownSeparate) {
    shown = frame.preview->Data();
    shownStride = static_cast<size_t>(frame.preview->Stride());
    if (dumpNow) DumpFrame(shown, shownStride, dumpPath_ + ".preview.bmp");
  }

  // A mirrored recording is what the window shows; unmirrored, it is what the call sees.
  const double recordingStart = NowMilliseconds(), recordingProcessorStart = ThreadProcessorMilliseconds();
  if (frame.mirror && shownSeparate) previewHandedOver_ |= FeedRecording(previewPicture_, true, frame.tallCutCentre);
  else callHandedOver_ |= FeedRecording(callPicture_, frame.mirror, frame.tallCutCentre);
  times.recording = NowMilliseconds() - recordingStart;
  times.recordingProcessor = ThreadProcessorMilliseconds() - recordingProcessorStart;

  if (frame.windowTakesFrames) PublishPreview(shown, shownStride);
  return S_OK;
}

gfx::Bitmap OutputStage::NewTarget(OutputPicture which) {
  std::shared_ptr<recorder::Picture>& picture = which == OutputPicture::Call ? callPicture_ : previewPicture_;
  std::shared_ptr<recorder::Picture> free = outputPictures_.Free(OutWidth, OutHeight);
  gfx::Bitmap target =
      gfx::Bitmap::Wrap(free->pixels.data(), static_cast<int>(OutStride), OutWidth, OutHeight, gfx::AlphaMode::Ignore);
  if (target) picture = std::move(free);
  return target;
}

HRESULT OutputStage::TakeFreeTargets(gfx::Canvas& canvas, gfx::Bitmap& callTarget, gfx::Bitmap& previewTarget) {
  const auto takeFree = [this, &canvas](gfx::Bitmap& target, OutputPicture which, bool& handedOver) {
    if (!handedOver) return true;
    // The old buffer stays ours until the canvas has let go of the surface over it.
    const std::shared_ptr<recorder::Picture> old = which == OutputPicture::Call ? callPicture_ : previewPicture_;
    gfx::Bitmap fresh = NewTarget(which);
    if (!fresh) return false;
    target = std::move(fresh);
    if (canvas.TargetBitmap() == &target) canvas.SetTarget(target);
    handedOver = false;
    return true;
  };
  if (!takeFree(callTarget, OutputPicture::Call, callHandedOver_) ||
      !takeFree(previewTarget, OutputPicture::Preview, previewHandedOver_))
    return ReportFailure(E_OUTOFMEMORY, __FILE__, __LINE__, "cannot make an output picture");
  return S_OK;
}

void OutputStage::PublishPreview(const uint8_t* picture, size_t stride) {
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

bool OutputStage::FeedRecording(const std::shared_ptr<recorder::Picture>& picture, bool mirror, float tallCutCentre) {
  if (!picture) return false;
  std::shared_ptr<recorder::Movie> movie;
  bool vertical = false;
  std::shared_ptr<LiveSession> live;
  {
    RecordingResultState& state = RecordingResult();
    std::lock_guard lock(state.mutex);
    movie = state.currentRecording;
    vertical = state.currentRecordingVertical;
    live = state.currentLiveSession;
  }
  if (!movie && !live) return false;
  // The picture itself, shared read-only: each movie mirrors, cuts and scales it on its own
  // writer thread, and the engine draws the next frame elsewhere. Our references keep the
  // movies alive while they take it, even when stopped now.
  const recorder::SharedPicture shared = picture;
  if (movie && vertical) movie->AddVerticalFrame(shared, mirror, tallCutCentre);
  else if (movie) movie->AddFrame(shared, mirror);
  if (live && live->vertical) live->movie.AddVerticalFrame(shared, mirror, tallCutCentre);
  else if (live) live->movie.AddFrame(shared, mirror);
  return true;
}
