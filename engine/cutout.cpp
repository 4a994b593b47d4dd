// The engine's side of the person cut-out: the mask and edge-blend bitmaps, the learned
// room's plate, and the blurred background laid over the person's border.
#include <algorithm>

#include "engine/engine_object.h"

namespace {

constexpr int OutWidth = 1280, OutHeight = 720;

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

gfx::Matrix Engine::MaskToCamera() const {
  // Mask pixels land on camera pixels.
  return gfx::Matrix::Scale(static_cast<float>(frameWidth_) / std::max(1, maskBitmap_.Width()),
                            static_cast<float>(frameHeight_) / std::max(1, maskBitmap_.Height()));
}

bool Engine::EnsureMaskBitmap(int width, int height) { return EnsureBitmap(maskBitmap_, maskBrush_, width, height); }

bool Engine::MakeCutOut(bool live) {
  const EngineAtomics& a = Atomics();
  CutOutSettings settings;
  settings.edge = a.edge;
  settings.edgeBlend = a.edgeBlend;
  settings.greenScreen = a.greenScreen;
  settings.screenColour = a.screenColour;
  settings.keyStrength = a.keyStrength;
  settings.halfRate = governor_.halfRate();
  settings.frameIndex = cutOutFrame_;
  settings.matteChoice = options_.matte;
  std::vector<uint8_t>& frame = source_->MutableFrame();
  const CameraPicture picture{frame.data(), frameWidth_, frameHeight_, frame.size()};
  bool keyed = false;
  // Only the live frame may be keyed: a still picture leaves the camera frame alone.
  const PersonCutOut::Step step = cutOut_.MakeCutOut(picture, live ? frame.data() : nullptr, live, settings, keyed);
  if (keyed) cameraBitmap_.MarkDirty();
  if (!live) return step == PersonCutOut::Step::ModelOnly;
  if (step == PersonCutOut::Step::Reused) return true;  // blendReady_ keeps the last made mask's value
  if (step != PersonCutOut::Step::Made) return false;

  const double start = NowMilliseconds();
  const int w = cutOut_.MaskWidth(), h = cutOut_.MaskHeight();
  const bool uploaded =
      EnsureMaskBitmap(w, h) && Succeeded(maskBitmap_.CopyFromMemory(cutOut_.MaskPixels().data(), w * 4));
  blendReady_ = false;
  if (uploaded && cutOut_.BuildEdgeBlend(settings.edgeBlend)) {
    blendReady_ = EnsureBitmap(blendBitmap_, blendBrush_, w, h) &&
                  Succeeded(blendBitmap_.CopyFromMemory(cutOut_.BlendPixels().data(), w * 4));
  }
  cutOut_.EndCall(uploaded, NowMilliseconds() - start);
  return uploaded;
}

void Engine::UpdateCleanPlate() {
  const bool forget = Atomics().forgetLearnedRoomRequest.exchange(false);
  const int pw = std::max(1, frameWidth_ / 2), ph = std::max(1, frameHeight_ / 2);
  const bool reset = forget || pw != learnedRoom_.Width() || ph != learnedRoom_.Height();
  // A plate bitmap that could not be made stops the learning until the next reset.
  if (!reset && !plateBitmap_) return;
  if (reset) {
    plateBitmap_ = gfx::Bitmap::Create(pw, ph, gfx::AlphaMode::Ignore);
    if (!plateBitmap_) return;
  }
  const std::vector<uint8_t>& frame = source_->Frame();
  learnedRoom_.Update({frame.data(), frameWidth_, frameHeight_, frame.size()}, cutOut_.Grid().data(), forget);
  if (Failed(plateBitmap_.CopyFromMemory(learnedRoom_.Pixels().data(), learnedRoom_.Width() * 4)))
    plateBitmap_ = gfx::Bitmap();
}

void Engine::BeginBackgroundBlur() {
  blurReady_ = false;
  if (!blendReady_) return;
  if (!blurSource_) blurSource_ = gfx::Bitmap::Create(OutWidth, OutHeight, gfx::AlphaMode::Ignore);
  if (!blurSource_) return;
  canvas_.Flush();
  blurReady_ = Succeeded(blurSource_.CopyFromBitmap(0, 0, callTarget_, callTarget_.Bounds()));
}

void Engine::DrawBackgroundBlur(const gfx::Matrix& transform, const gfx::Brush* extra) {
  if (!blendReady_ || !blurReady_) return;
  const float sigma = EdgeBlendDeviation(Atomics().edgeBlend);
  canvas_.SetTransform(transform);
  const gfx::Matrix toCamera = MaskToCamera();
  maskBrush_.SetTransform(toCamera);
  blendBrush_.SetTransform(toCamera);
  // The blur shows only where both masks are opaque: the band inside the person's outline.
  gfx::LayerParameters layer;
  int pushed = 0;
  const gfx::Brush* brushes[] = {&maskBrush_, &blendBrush_, extra};
  for (const gfx::Brush* brush : brushes) {
    if (!brush) continue;
    layer.opacityBrush = brush;
    canvas_.PushLayer(layer);
    ++pushed;
  }
  canvas_.SetTransform(gfx::Matrix::Identity());
  canvas_.DrawBlurred(blurSource_, sigma, gfx::BorderMode::Hard);
  canvas_.SetTransform(transform);
  for (; pushed > 0; --pushed) canvas_.PopLayer();
}

void Engine::DrawCameraThroughMask(const gfx::Matrix& personTransform) {
  const float width = static_cast<float>(frameWidth_), height = static_cast<float>(frameHeight_);
  canvas_.SetTransform(personTransform);
  maskBrush_.SetTransform(MaskToCamera());
  BeginBackgroundBlur();
  gfx::LayerParameters layer;
  layer.contentBounds = gfx::Rect{0, 0, width, height};
  layer.opacityBrush = &maskBrush_;
  canvas_.PushLayer(layer);
  canvas_.DrawBitmap(cameraBitmap_, {0, 0, width, height}, 1, gfx::Interpolation::Linear);
  canvas_.PopLayer();
  DrawBackgroundBlur(personTransform, nullptr);
  canvas_.SetTransform(frameTransform_);
}

