// The person cut-out's stage: the frame's cut-out beside the tracking, its masks uploaded
// into bitmaps, and the learned room's plate.
#include "engine/cutout_stage.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/core/core.h"

namespace {

// Replaces the bitmap (and the brush on it) when it is missing or of another size.
bool EnsureBitmap(gfx::Bitmap& bitmap, gfx::Brush& brush, int width, int height) {
  if (bitmap && bitmap.Width() == width && bitmap.Height() == height) return true;
  gfx::Bitmap made = gfx::Bitmap::Create(width, height, gfx::AlphaMode::Premultiplied);
  if (!made) return false;
  bitmap = std::move(made);
  brush = gfx::Brush::FromBitmap(bitmap);
  return true;
}

}  // namespace

CutOutStage::CutOutStage(FaceModels& models) : cutOut_(models) {}

gfx::Matrix CutOutStage::MaskToCamera(int frameWidth, int frameHeight) const {
  // Mask pixels land on camera pixels.
  return gfx::Matrix::Scale(static_cast<float>(frameWidth) / std::max(1, maskBitmap_.Width()),
                            static_cast<float>(frameHeight) / std::max(1, maskBitmap_.Height()));
}

bool CutOutStage::EnsureMaskBitmap(int width, int height) {
  return EnsureBitmap(maskBitmap_, maskBrush_, width, height);
}

void CutOutStage::RunCutOut(CutOutRun& run) {
  const double start = NowMilliseconds();
  std::vector<uint8_t>& frame = *run.frame;
  const CameraPicture picture{frame.data(), run.width, run.height, frame.size()};
  run.keyed = false;
  run.step = cutOut_.MakeCutOut(picture, frame.data(), true, run.settings, run.keyed);
  run.blendBuilt = run.step == PersonCutOut::Step::Made && cutOut_.BuildEdgeBlend(run.settings.edgeBlend);
  run.milliseconds = NowMilliseconds() - start;
}

CutOutDone CutOutStage::FinishCutOut(const CutOutRun& run) {
  const double start = NowMilliseconds();
  CutOutDone done;
  done.keyed = run.keyed;
  done.milliseconds = run.milliseconds;
  if (run.step == PersonCutOut::Step::Reused) {
    done.maskMade = true;  // blendReady_ keeps the last made mask's value
    return done;
  }
  if (run.step != PersonCutOut::Step::Made) return done;
  const int w = cutOut_.MaskWidth(), h = cutOut_.MaskHeight();
  const bool uploaded =
      EnsureMaskBitmap(w, h) && Succeeded(maskBitmap_.CopyFromMemory(cutOut_.MaskPixels().data(), w * 4));
  blendReady_ = uploaded && run.blendBuilt && EnsureBitmap(blendBitmap_, blendBrush_, w, h) &&
                Succeeded(blendBitmap_.CopyFromMemory(cutOut_.BlendPixels().data(), w * 4));
  cutOut_.EndCall(uploaded, NowMilliseconds() - start);
  done.milliseconds += NowMilliseconds() - start;
  done.maskMade = uploaded;
  return done;
}

CutOutDone CutOutStage::Make(std::vector<uint8_t>& frame, int width, int height, const CutOutSettings& settings) {
  CutOutRun run;
  run.settings = settings;
  run.frame = &frame;
  run.width = width;
  run.height = height;
  RunCutOut(run);
  return FinishCutOut(run);
}

void CutOutStage::Begin(std::vector<uint8_t>& frame, int width, int height, const CutOutSettings& settings) {
  pendingCutOut_ = CutOutRun{};
  pendingCutOut_.settings = settings;
  pendingCutOut_.frame = &frame;
  pendingCutOut_.width = width;
  pendingCutOut_.height = height;
  if (pendingCutOut_.settings.greenScreen) return;
  cutOutWorker_.Start([this] { RunCutOut(pendingCutOut_); });
  cutOutRunning_ = true;
}

std::optional<CutOutDone> CutOutStage::End() {
  if (!cutOutRunning_) return std::nullopt;
  cutOutRunning_ = false;
  cutOutWorker_.Wait();
  return FinishCutOut(pendingCutOut_);
}

void CutOutStage::Abandon() {
  if (!cutOutRunning_) return;
  cutOutRunning_ = false;
  try {
    cutOutWorker_.Wait();
  } catch (const std::exception&) {
  }
}

void CutOutStage::UpdateCleanPlate(const std::vector<uint8_t>& frame, int width, int height) {
  const bool forget = std::exchange(forgetRoomAsked_, false);
  const int pw = std::max(1, width / 2), ph = std::max(1, height / 2);
  const bool reset = forget || pw != learnedRoom_.Width() || ph != learnedRoom_.Height();
  // A plate bitmap that could not be made stops the learning until the next reset.
  if (!reset && !plateBitmap_) return;
  if (reset) {
    plateBitmap_ = gfx::Bitmap::Create(pw, ph, gfx::AlphaMode::Ignore);
    if (!plateBitmap_) return;
  }
  learnedRoom_.Update({frame.data(), width, height, frame.size()}, cutOut_.Grid().data(), forget);
  if (Failed(plateBitmap_.CopyFromMemory(learnedRoom_.Pixels().data(), learnedRoom_.Width() * 4)))
    plateBitmap_ = gfx::Bitmap();
}
