// The engine's side of the person cut-out: the mask and edge-blend bitmaps, the learned
// room's plate, and the blurred background laid over the person's border.
#include <algorithm>
#include <utility>

#include "engine/cutout_compose.h"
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

CutOutSettings Engine::CurrentCutOutSettings() const {
  CutOutSettings settings;
  settings.edge = frame_.edge;
  settings.edgeBlend = frame_.edgeBlend;
  settings.greenScreen = frame_.greenScreen;
  settings.screenColour = frame_.screenColour;
  settings.keyStrength = frame_.keyStrength;
  settings.halfRate = governor_.halfRate();
  settings.frameIndex = cutOutFrame_;
  settings.matteChoice = options_.matte;
  // The faces of the last tracking: the cut-out runs beside this frame's.
  if (frameFaceUsed_) settings.people.push_back({frameFace_.centre, frameFace_.faceWidth});
  for (const TaggedPerson& person : people_.Tagged())
    if (!person.cat) settings.people.push_back({person.position, person.size});
  return settings;
}

void Engine::RunCutOut(CutOutRun& run) {
  const double start = NowMilliseconds();
  std::vector<uint8_t>& frame = source_->MutableFrame();
  const CameraPicture picture{frame.data(), frameWidth_, frameHeight_, frame.size()};
  run.keyed = false;
  run.step = cutOut_.MakeCutOut(picture, frame.data(), true, run.settings, run.keyed);
  run.blendBuilt = run.step == PersonCutOut::Step::Made && cutOut_.BuildEdgeBlend(run.settings.edgeBlend);
  run.milliseconds = NowMilliseconds() - start;
}

bool Engine::FinishCutOut(const CutOutRun& run) {
  const double start = NowMilliseconds();
  if (run.keyed) cameraBitmap_.MarkDirty();
  lastFrameTimes_.cutOut = run.milliseconds;
  if (run.step == PersonCutOut::Step::Reused) return true;  // blendReady_ keeps the last made mask's value
  if (run.step != PersonCutOut::Step::Made) return false;
  const int w = cutOut_.MaskWidth(), h = cutOut_.MaskHeight();
  const bool uploaded =
      EnsureMaskBitmap(w, h) && Succeeded(maskBitmap_.CopyFromMemory(cutOut_.MaskPixels().data(), w * 4));
  blendReady_ = uploaded && run.blendBuilt && EnsureBitmap(blendBitmap_, blendBrush_, w, h) &&
                Succeeded(blendBitmap_.CopyFromMemory(cutOut_.BlendPixels().data(), w * 4));
  cutOut_.EndCall(uploaded, NowMilliseconds() - start);
  lastFrameTimes_.cutOut += NowMilliseconds() - start;
  return uploaded;
}

bool Engine::MakeCutOut(bool live) {
  CutOutRun run;
  run.settings = CurrentCutOutSettings();
  if (!live) {
    // A still picture: the model stage alone, the camera frame left as it is.
    std::vector<uint8_t>& frame = source_->MutableFrame();
    const CameraPicture picture{frame.data(), frameWidth_, frameHeight_, frame.size()};
    return cutOut_.MakeCutOut(picture, nullptr, false, run.settings, run.keyed) == PersonCutOut::Step::ModelOnly;
  }
  RunCutOut(run);
  return FinishCutOut(run);
}

void Engine::BeginCutOut() {
  preparedCutOut_.reset();
  pendingCutOut_ = CutOutRun{};
  pendingCutOut_.settings = CurrentCutOutSettings();
  // Keying changes the camera picture in place, which the tracking must not see: it runs
  // after the tracking, on this thread, as the composition would run it.
  if (pendingCutOut_.settings.greenScreen) return;
  cutOutWorker_.Start([this] { RunCutOut(pendingCutOut_); });
  cutOutRunning_ = true;
}

void Engine::EndCutOut() {
  if (!cutOutRunning_) return;
  cutOutRunning_ = false;
  cutOutWorker_.Wait();
  preparedCutOut_ = FinishCutOut(pendingCutOut_);
}

void Engine::UpdateCleanPlate() {
  const bool forget = std::exchange(forgetRoomAsked_, false);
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
  const float sigma = EdgeBlendDeviation(frame_.edgeBlend);
  canvas_.SetTransform(transform);
  const gfx::Matrix toCamera = MaskToCamera();
  blendBrush_.SetTransform(toCamera);
  // The blur shows only where the band (which holds the person mask already) is opaque: the
  // band inside the person's outline, and only over the camera frame: a moved person's frame
  // leaves part of the output uncovered, where the brushes would repeat their edge values.
  // Content bounds are whole device rectangles, so a turned frame needs its outline as a mask.
  const gfx::Rect frame{0, 0, static_cast<float>(frameWidth_), static_cast<float>(frameHeight_)};
  gfx::LayerParameters layer;
  layer.contentBounds = frame;
  const bool turned = transform.m12 != 0 || transform.m21 != 0;
  const gfx::Geometry outline = turned ? gfx::Geometry::FromRect(frame) : gfx::Geometry();
  if (turned) layer.geometricMask = &outline;
  int pushed = 0;
  const gfx::Brush* brushes[] = {&blendBrush_, extra};
  for (const gfx::Brush* brush : brushes) {
    if (!brush) continue;
    layer.opacityBrush = brush;
    canvas_.PushLayer(layer);
    layer.geometricMask = nullptr;  // the outermost layer holds the outline for all
    ++pushed;
  }
  canvas_.SetTransform(gfx::Matrix::Identity());
  canvas_.DrawBlurred(blurSource_, sigma, gfx::BorderMode::Hard);
  canvas_.SetTransform(transform);
  for (; pushed > 0; --pushed) canvas_.PopLayer();
}

void Engine::DrawCameraThroughMask(const FramePlan& plan, FrameDrawn& drawn) {
  const gfx::Matrix& personTransform = plan.personTransform;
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
  // Over a clear layer the band would show the call's background in the preview picture
  // too: it is drawn on each picture from its own background once the layer is laid.
  if (plan.splitPreview) {
    drawn.bandPending = blurReady_;
    drawn.bandTransform = personTransform;
  } else {
    DrawBackgroundBlur(personTransform, nullptr);
  }
  canvas_.SetTransform(frameTransform_);
}


namespace {

ComposePlane PlaneOf(const gfx::Bitmap& bitmap) { return {bitmap.Data(), bitmap.Width(), bitmap.Height(), bitmap.Stride()}; }

}  // namespace

const gfx::Bitmap& Engine::ScaledBackground(const gfx::Rect& source) {
  const bool current = scaledBackground_ && scaledGeneration_ == backgroundGeneration_ &&
                       scaledSource_.left == source.left && scaledSource_.top == source.top &&
                       scaledSource_.right == source.right && scaledSource_.bottom == source.bottom;
  if (current) return scaledBackground_;
  if (!scaledBackground_) scaledBackground_ = gfx::Bitmap::Create(OutWidth, OutHeight, gfx::AlphaMode::Ignore);
  if (!scaledBackground_) return scaledBackground_;
  backgroundCanvas_.SetTarget(scaledBackground_);
  backgroundCanvas_.BeginDraw();
  backgroundCanvas_.SetTransform(gfx::Matrix::Identity());
  backgroundCanvas_.Clear({0, 0, 0, 1});
  backgroundCanvas_.SetTransform(frameTransform_);
  backgroundCanvas_.DrawBitmap(backgroundBitmap_,
                               {0, 0, static_cast<float>(frameWidth_), static_cast<float>(frameHeight_)}, 1,
                               gfx::Interpolation::Linear, &source);
  if (Failed(backgroundCanvas_.EndDraw())) {
    scaledBackground_ = gfx::Bitmap();
    return scaledBackground_;
  }
  scaledGeneration_ = backgroundGeneration_;
  scaledSource_ = source;
  ++scaledVersion_;
  edgeBlurOfBackground_ = false;
  return scaledBackground_;
}

void Engine::FillPersonLayers(const FramePlan& plan, CutOutLayers& layers, bool edge) const {
  layers.camera = PlaneOf(cameraBitmap_);
  // The camera covers the output under the frame transform (scaled, centred, cropped).
  layers.cameraArea = frameTransform_.TransformBounds(
      {0, 0, static_cast<float>(frameWidth_), static_cast<float>(frameHeight_)});
  if (plan.subjectMoved) {
    layers.placed = true;
    layers.placement = plan.personTransform;
    layers.frameWidth = static_cast<float>(frameWidth_);
    layers.frameHeight = static_cast<float>(frameHeight_);
  }
  const int w = cutOut_.MaskWidth(), h = cutOut_.MaskHeight();
  layers.mask = {cutOut_.MaskPixels().data(), w, h, w * 4};
  if (edge && cutOut_.BlendPixels().size() == static_cast<size_t>(w) * h * 4)
    layers.blend = {cutOut_.BlendPixels().data(), w, h, w * 4};
}

ComposePlane Engine::BandBlurOf(const gfx::Bitmap& background, LowResolutionBlur& blur, bool& blurCurrent,
                                float& blurSigma, float sigma) {
  if (!background) return {};
  if (!blurCurrent || blurSigma != sigma) {
    blurCurrent = Succeeded(blur.Make(PlaneOf(background), sigma, LowResolutionBlur::FactorFor(sigma)));
    blurSigma = sigma;
  }
  return blurCurrent ? blur.Plane() : ComposePlane{};
}

void Engine::ComposeCutOutInOnePass(const FramePlan& plan) {
  CutOutLayers layers;
  const float sigma = EdgeBlendDeviation(frame_.edgeBlend);
  const bool edge = blendReady_;
  FillPersonLayers(plan, layers, edge);
  if (backgroundBitmap_) {
    EaseSlideView();
    const gfx::Rect source =
        SourceCropRect(static_cast<float>(backgroundBitmap_.Width()), static_cast<float>(backgroundBitmap_.Height()));
    const gfx::Bitmap& background = ScaledBackground(source);
    layers.room = PlaneOf(background);
    if (edge) layers.blurredRoom = BandBlurOf(background, edgeBlur_, edgeBlurOfBackground_, edgeBlurSigma_, sigma);
    PreviewLayers preview;
    if (plan.splitPreview && layers.room) {
      const gfx::Bitmap& mirrored = MirroredBackground(source);
      preview.room = PlaneOf(mirrored);
      if (edge) preview.blurredRoom = BandBlurOf(mirrored, mirroredEdgeBlur_, edgeBlurOfMirrored_, mirroredBlurSigma_, sigma);
      preview.out = previewTarget_.Data();
      preview.outStride = previewTarget_.Stride();
    }
    if (!layers.room) {
      layers.room = layers.camera;  // no memory for the room: the camera shows
      layers.roomOnCamera = true;
    }
    const bool withPreview = plan.splitPreview && preview.room && preview.out;
    canvas_.Flush();
    ComposeCutOut(layers, callTarget_.Data(), callTarget_.Stride(), OutWidth, OutHeight, withPreview ? &preview : nullptr);
    callTarget_.MarkDirty();
    if (!plan.splitPreview) return;
    if (!withPreview) {
      // No memory for the mirrored room: the preview shows the call's picture.
      canvas_.Flush();
      (void)previewTarget_.CopyFromBitmap(0, 0, callTarget_, callTarget_.Bounds());
    }
    previewTarget_.MarkDirty();
    return;
  }
  // The blurred room stays at low resolution, in the camera's pixels; the band's blur is a
  // blur of that, its deviation (in output pixels) taken to the room's.
  layers.roomOnCamera = true;
  const float roomSigma = static_cast<float>(frameWidth_) * 0.012f;
  if (Succeeded(roomBlur_.Make(layers.camera, roomSigma, LowResolutionBlur::FactorFor(roomSigma))))
    layers.room = roomBlur_.Plane();
  edgeBlurOfBackground_ = false;
  const float roomPixel = frameTransform_.m11 * static_cast<float>(roomBlur_.Factor());  // output pixels
  if (edge && layers.room && Succeeded(edgeBlur_.Make(layers.room, sigma / roomPixel, 1)))
    layers.blurredRoom = edgeBlur_.Plane();
  if (!layers.room) layers.room = layers.camera;  // no memory for the room: the camera shows
  canvas_.Flush();
  ComposeCutOut(layers, callTarget_.Data(), callTarget_.Stride(), OutWidth, OutHeight);
  callTarget_.MarkDirty();
}

const gfx::Bitmap& Engine::MirroredBackground(const gfx::Rect& source) {
  const gfx::Bitmap& scaled = ScaledBackground(source);
  if (!scaled) return scaled;
  if (mirroredBackground_ && mirroredVersion_ == scaledVersion_) return mirroredBackground_;
  if (!mirroredBackground_) mirroredBackground_ = gfx::Bitmap::Create(OutWidth, OutHeight, gfx::AlphaMode::Ignore);
  if (!mirroredBackground_) return mirroredBackground_;
  const uint8_t* from = scaled.Data();
  uint8_t* to = mirroredBackground_.Data();
  const int fromStride = scaled.Stride(), toStride = mirroredBackground_.Stride();
  for (int y = 0; y < OutHeight; ++y) {
    const uint32_t* in = reinterpret_cast<const uint32_t*>(from + static_cast<size_t>(y) * fromStride);
    uint32_t* out = reinterpret_cast<uint32_t*>(to + static_cast<size_t>(y) * toStride);
    std::reverse_copy(in, in + OutWidth, out);
  }
  mirroredBackground_.MarkDirty();
  mirroredVersion_ = scaledVersion_;
  edgeBlurOfMirrored_ = false;
  return mirroredBackground_;
}
