// The engine's side of the person cut-out: the frame's cut-out handed to its stage with what
// it reads, the blurred background laid over the person's border, and the one-pass
// composition's pictures.
#include <algorithm>
#include <utility>

#include "engine/cutout_compose.h"
#include "engine/cutout_stage.h"
#include "engine/engine_object.h"
#include "engine/tracking_stage.h"

namespace {

constexpr int OutWidth = 1280, OutHeight = 720;

}  // namespace

gfx::Matrix Engine::MaskToCamera() const { return cutOutStage_->MaskToCamera(frameWidth_, frameHeight_); }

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
  for (const TaggedPerson& person : tracking_->People().Tagged())
    if (!person.cat) settings.people.push_back({person.position, person.size});
  return settings;
}

bool Engine::TakeCutOutDone(const CutOutDone& done) {
  if (done.keyed) cameraBitmap_.MarkDirty();
  lastFrameTimes_.cutOut = done.milliseconds;
  return done.maskMade;
}

bool Engine::MakeCutOut() {
  return TakeCutOutDone(cutOutStage_->Make(source_->MutableFrame(), frameWidth_, frameHeight_, CurrentCutOutSettings()));
}

void Engine::BeginCutOut() {
  preparedCutOut_.reset();
  cutOutStage_->Begin(source_->MutableFrame(), frameWidth_, frameHeight_, CurrentCutOutSettings());
}

void Engine::EndCutOut() {
  if (const std::optional<CutOutDone> done = cutOutStage_->End()) preparedCutOut_ = TakeCutOutDone(*done);
}

void Engine::BeginBackgroundBlur() {
  blurReady_ = false;
  if (!cutOutStage_->BlendReady()) return;
  if (!blurSource_) blurSource_ = gfx::Bitmap::Create(OutWidth, OutHeight, gfx::AlphaMode::Ignore);
  if (!blurSource_) return;
  canvas_.Flush();
  blurReady_ = Succeeded(blurSource_.CopyFromBitmap(0, 0, callTarget_, callTarget_.Bounds()));
}

void Engine::DrawBackgroundBlur(const gfx::Matrix& transform, const gfx::Brush* extra) {
  if (!cutOutStage_->BlendReady() || !blurReady_) return;
  const float sigma = EdgeBlendDeviation(frame_.edgeBlend);
  canvas_.SetTransform(transform);
  const gfx::Matrix toCamera = MaskToCamera();
  gfx::Brush& blendBrush = cutOutStage_->BlendBrush();
  blendBrush.SetTransform(toCamera);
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
  const gfx::Brush* brushes[] = {&blendBrush, extra};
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
  gfx::Brush& maskBrush = cutOutStage_->MaskBrush();
  maskBrush.SetTransform(MaskToCamera());
  BeginBackgroundBlur();
  gfx::LayerParameters layer;
  layer.contentBounds = gfx::Rect{0, 0, width, height};
  layer.opacityBrush = &maskBrush;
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
  const PersonCutOut& cutOut = cutOutStage_->CutOut();
  const int w = cutOut.MaskWidth(), h = cutOut.MaskHeight();
  layers.mask = {cutOut.MaskPixels().data(), w, h, w * 4};
  if (edge && cutOut.BlendPixels().size() == static_cast<size_t>(w) * h * 4)
    layers.blend = {cutOut.BlendPixels().data(), w, h, w * 4};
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
  const bool edge = cutOutStage_->BlendReady();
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
