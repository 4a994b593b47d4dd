// Frame composition: what is drawn where, under which transform, in one frame.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/cutout_stage.h"
#include "engine/engine_object.h"
#include "engine/output_stage.h"
#include "engine/scene_stage.h"
#include "engine/tracking_stage.h"

namespace {

constexpr float OutWidth = 1280.0f;
constexpr float OutHeight = 720.0f;
constexpr float SubjectScaleLow = 0.1f, SubjectScaleHigh = 1.5f;
// Beyond a few frame widths the person is off the picture whatever the offset; the bound
// keeps the offsets times the frame width finite.
constexpr float SubjectOffsetLimit = 8.0f;

}  // namespace

gfx::Rect SourceCropRect(float sourceWidth, float sourceHeight, float zoom, float centreX, float centreY,
                         float targetWidth, float targetHeight) {
  // The source's aspect fitted inside the target, centred, then narrowed by the zoom around
  // its centre.
  const float scale = std::max(sourceWidth / targetWidth, sourceHeight / targetHeight);
  const float fittedWidth = sourceWidth / scale;
  const float fittedHeight = sourceHeight / scale;
  const float offsetX = (targetWidth - fittedWidth) / 2;
  const float offsetY = (targetHeight - fittedHeight) / 2;
  const float half = 0.5f / std::max(zoom, 1.0f);
  const float x = std::clamp(centreX, half, 1 - half);
  const float y = std::clamp(centreY, half, 1 - half);
  return {(x - half) * fittedWidth + offsetX, (y - half) * fittedHeight + offsetY, (x + half) * fittedWidth + offsetX,
          (y + half) * fittedHeight + offsetY};
}

gfx::Matrix SubjectTransform(const ItemFit& fit, float frameWidth, float frameHeight) {
  const float k = std::clamp(fit.scale, SubjectScaleLow, SubjectScaleHigh);
  const float x = std::clamp(fit.x, -SubjectOffsetLimit, SubjectOffsetLimit);
  const float y = std::clamp(fit.y, -SubjectOffsetLimit, SubjectOffsetLimit);
  // A whole number of turns changes nothing; taken off first, so a huge turn stays finite.
  const float degrees = static_cast<float>(std::remainder(static_cast<double>(fit.turn), 2 * std::numbers::pi) * 180 / std::numbers::pi);
  const float w = frameWidth, h = frameHeight;
  // The feet to the origin, scaled; the turn about the middle of the scaled picture; the
  // feet then to their place, x frame widths to the right and y up.
  return gfx::Matrix::Translation(-w / 2, -h) * gfx::Matrix::Scale(k, k) * gfx::Matrix::Translation(0, h * k / 2) *
         gfx::Matrix::Rotation(degrees) * gfx::Matrix::Translation(0, -h * k / 2) *
         gfx::Matrix::Translation(w / 2 + x * w, h - y * w);
}

gfx::Rect Engine::SourceCropRect(float width, float height) const {
  return ::SourceCropRect(static_cast<float>(frameWidth_), static_cast<float>(frameHeight_), slideZoom_, slideCentreX_,
                          slideCentreY_, width, height);
}

void Engine::DrawRoom(const gfx::Bitmap& room, bool blurred) {
  const float width = static_cast<float>(frameWidth_);
  const float height = static_cast<float>(frameHeight_);
  if (blurred) {
    // The room may be kept at another size than the camera frame; the deviation is in the
    // room's own pixels, so the blur looks the same whatever its size.
    const float f = width / static_cast<float>(room.Width());
    canvas_.SetTransform(gfx::Matrix::Scale(f, f) * frameTransform_);
    canvas_.PushAxisAlignedClip({0, 0, static_cast<float>(room.Width()), static_cast<float>(room.Height())},
                                gfx::Antialias::Aliased);
    canvas_.DrawBlurred(room, width * 0.012f / f, gfx::BorderMode::Hard);
    canvas_.PopAxisAlignedClip();
    canvas_.SetTransform(frameTransform_);
  } else {
    canvas_.DrawBitmap(room, {0, 0, width, height}, 1, gfx::Interpolation::Linear);
  }
}

void Engine::EaseSlideView() {
  // The slide view eases towards its target over frames.
  const float target = frame_.presenter ? std::clamp(frame_.slidePage, 1.0f, 4.0f) : 1.0f;
  slideZoom_ += (target - slideZoom_) * 0.3f;
  if (std::fabs(target - slideZoom_) < 0.001f) slideZoom_ = target;
  slideCentreX_ += (frame_.slideA - slideCentreX_) * 0.3f;
  slideCentreY_ += (frame_.slideB - slideCentreY_) * 0.3f;
  if (slideZoom_ <= 1.0005f) slideCentreX_ = slideCentreY_ = 0.5f;
}

void Engine::DrawBackgroundPicture() {
  EaseSlideView();
  const gfx::Rect source = SourceCropRect(static_cast<float>(backgroundBitmap_.Width()),
                                          static_cast<float>(backgroundBitmap_.Height()));
  // The still picture is scaled once and copied while neither it nor the view changes.
  if (onePassComposition_) {
    const gfx::Bitmap& scaled = ScaledBackground(source);
    canvas_.Flush();
    if (scaled && Succeeded(callTarget_.CopyFromBitmap(0, 0, scaled, scaled.Bounds()))) return;
  }
  canvas_.DrawBitmap(backgroundBitmap_, {0, 0, static_cast<float>(frameWidth_), static_cast<float>(frameHeight_)}, 1,
                     gfx::Interpolation::Linear, &source);
}

bool Engine::EnsureLayerTargets() {
  const int width = static_cast<int>(OutWidth), height = static_cast<int>(OutHeight);
  if (!previewTarget_) previewTarget_ = output_->NewTarget(OutputPicture::Preview);
  if (previewTarget_ && !personLayer_) personLayer_ = gfx::Bitmap::Create(width, height, gfx::AlphaMode::Premultiplied);
  if (personLayer_ && !personArtLayer_)
    personArtLayer_ = gfx::Bitmap::Create(width, height, gfx::AlphaMode::Premultiplied);
  return previewTarget_ && personLayer_ && personArtLayer_;
}

bool Engine::PreviewShown() const {
  if (frame_.windowTakesFrames || frame_.recordingRuns) return true;
  // Up to the dumped frame, so that what the window's picture carries from frame to frame
  // (the art layer's arms rising) is there in the dump as in the window.
  return !options_.dumpPath.empty() && cutOutFrame_ <= options_.dumpFrame;
}

bool Engine::ArmsWantArtLayer(const FramePlan& plan) const {
  if (!frame_.presenter || !frame_.pointingArms || !plan.splitPreview) return false;
  const bool shown = frame_.pointer.ShownAt(NowMilliseconds());
  const bool torsoArms = plan.bodyCut && torso_ && torso_->hasArms;
  const bool spriteArms = plan.effect == Kitten || (plan.effect == Animal && !figures_.AnimalFaceHasFlexSheet());
  if ((torsoArms || spriteArms) && (shown || armPass_.raise[0] > 0.01f || armPass_.raise[1] > 0.01f)) return true;
  // A posing torso turns its pose to the pointer on the art layer too.
  return plan.bodyCut && torso_ && torso_->hasPoses && (shown || body_.signatureStart >= 0);
}

void Engine::FinishArtLayer(const FramePlan& plan, figures::ArtLayer& artLayer) {
  if (!artLayer.on || artLayer.started) return;
  const gfx::Bitmap* target = canvas_.TargetBitmap();
  canvas_.Flush();
  // The layer drawn so far, or the whole call picture when the preview is no split one.
  if (plan.splitPreview && target == &personLayer_)
    artLayer.started = Succeeded(personArtLayer_.CopyFromBitmap(0, 0, personLayer_, personLayer_.Bounds()));
  else if (!plan.splitPreview && target == &callTarget_)
    artLayer.started = Succeeded(previewTarget_.CopyFromBitmap(0, 0, callTarget_, callTarget_.Bounds()));
  if (!artLayer.started) artLayer.on = false;
}

void Engine::DrawMirroredBackground() {
  const gfx::Rect source = SourceCropRect(static_cast<float>(backgroundBitmap_.Width()),
                                          static_cast<float>(backgroundBitmap_.Height()));
  if (onePassComposition_) {
    const gfx::Bitmap& mirrored = MirroredBackground(source);
    canvas_.Flush();
    if (mirrored && Succeeded(previewTarget_.CopyFromBitmap(0, 0, mirrored, mirrored.Bounds()))) return;
  }
  canvas_.SetTransform(frameTransform_ * gfx::Matrix::Scale(-1, 1) * gfx::Matrix::Translation(OutWidth, 0));
  canvas_.DrawBitmap(backgroundBitmap_, {0, 0, static_cast<float>(frameWidth_), static_cast<float>(frameHeight_)}, 1,
                     gfx::Interpolation::Linear, &source);
}

void Engine::BeginLayerOverBackground() {
  // Everything over the background is drawn once onto a clear layer, then laid over both
  // pictures.
  canvas_.Flush();
  canvas_.SetTarget(personLayer_);
  canvas_.SetTransform(gfx::Matrix::Identity());
  canvas_.Clear({0, 0, 0, 0});
  canvas_.SetTransform(frameTransform_);
}

void Engine::FinishPreviewPicture(const FrameDrawn& drawn, bool drawBackground) {
  canvas_.Flush();
  canvas_.SetTarget(callTarget_);
  canvas_.SetTransform(gfx::Matrix::Identity());
  canvas_.DrawBitmap(personLayer_);
  if (drawn.bandPending) DrawBackgroundBlur(drawn.bandTransform, nullptr);  // the call picture is done
  canvas_.Flush();
  canvas_.SetTarget(previewTarget_);
  if (drawBackground) DrawMirroredBackground();
  if (drawn.bandPending) {
    canvas_.Flush();
    blurReady_ = Succeeded(blurSource_.CopyFromBitmap(0, 0, previewTarget_, previewTarget_.Bounds()));
  }
  canvas_.SetTransform(gfx::Matrix::Identity());
  canvas_.DrawBitmap(drawn.artLayer.started ? personArtLayer_ : personLayer_);
  if (drawn.bandPending) DrawBackgroundBlur(drawn.bandTransform, nullptr);
  canvas_.Flush();
  canvas_.SetTarget(callTarget_);
  canvas_.SetTransform(frameTransform_);
}

void Engine::DrawFadeOnPreview(float weight) {
  // The window fades from its own last picture, or from the call's when it had none.
  canvas_.Flush();
  canvas_.SetTarget(previewTarget_);
  canvas_.DrawBitmap(fadePreviewTaken_ ? fadePreviewSnapshot_ : fadeSnapshot_, {0, 0, OutWidth, OutHeight}, weight,
                     gfx::Interpolation::Nearest);
  canvas_.Flush();
  canvas_.SetTarget(callTarget_);
}

void Engine::TakeEmptyRoomRequests() {
  if (frame_.clearEmptyRoom) emptyRoomBitmap_ = gfx::Bitmap();
  if (frame_.captureEmptyRoom) {
    const std::vector<uint8_t>& frame = source_->Frame();
    emptyRoomBitmap_ = gfx::Bitmap::FromMemory(frame.data(), frameWidth_ * 4, frameWidth_, frameHeight_,
                                               gfx::AlphaMode::Ignore);
  }
  if (emptyRoomBitmap_ && (emptyRoomBitmap_.Width() != frameWidth_ || emptyRoomBitmap_.Height() != frameHeight_))
    emptyRoomBitmap_ = gfx::Bitmap();
  Atomics().emptyRoomHeld = !emptyRoomBitmap_.Empty();
}

FramePlan Engine::PlanComposition(Effect effect, bool withBody, bool withScene, bool maskMade) {
  FramePlan plan;
  plan.effect = effect;
  plan.maskMade = maskMade;
  // The benchmarks may force the masked road without a model.
  plan.masked = (withBody || withScene) && (maskMade || forceMasked_);
  plan.bodyCut = plan.masked && withBody;
  plan.blurred = frame_.blurBackground || forceBlurred_;
  // With the mask of this frame, the cut-out person goes onto the room in one pass over the
  // frame's pixels. Props and the visitor stand between the room and the person, so they
  // need the layers.
  plan.onePass = onePassComposition_ && maskMade && plan.masked && !plan.bodyCut && !scene_->Shown(frame_.props) &&
                 (backgroundBitmap_ || plan.blurred);
  // The window and the recordings mirror their picture when the mirror is on; over a
  // background picture they get a picture of their own whose background is mirrored
  // beforehand, so that it reads the right way round there. Nobody else sees it, so it is
  // made only while one of them shows it.
  plan.splitPreview = plan.masked && backgroundBitmap_ && frame_.mirror && PreviewShown() && EnsureLayerTargets();
  // The person moves only over a background picture: over the camera's own room they would
  // take their copy of the room with them.
  plan.subjectMoved = plan.masked && backgroundBitmap_ && frame_.subjectFit != ItemFit{};
  plan.subjectTransform = plan.subjectMoved ? SubjectTransform(frame_.subjectFit, static_cast<float>(frameWidth_),
                                                               static_cast<float>(frameHeight_))
                                            : gfx::Matrix::Identity();
  plan.personTransform = plan.subjectTransform * frameTransform_;
  // The art layer, when the window's picture must show some art its own way.
  plan.artArms = ArmsWantArtLayer(plan);
  plan.artFlip = !artFlipOff_;
  const bool flips = plan.artFlip && effect == Animal && figures_.AnimalFaceFlips();
  plan.artLayer = frame_.mirror && (flips || plan.artArms) && EnsureLayerTargets();
  return plan;
}

HRESULT Engine::ComposeFrame(Effect effect, bool withBody, bool withScene, double timeMs) {
  // The camera bitmap lies over the camera frame's own memory: telling it the pixels
  // changed is the whole upload.
  if (!cameraBitmap_) return ReportFailure(E_POINTER, __FILE__, __LINE__, "no camera picture to draw");
  cameraBitmap_.MarkDirty();

  boxes_.Begin();
  figures_.TrackWinks(frameFaceUsed_ ? &frameFace_ : nullptr, effect, NowMilliseconds(), options_.eyeLog != 0);

  const float s = std::max(OutWidth / frameWidth_, OutHeight / frameHeight_);
  frameTransform_ = gfx::Matrix::Scale(s, s) *
                    gfx::Matrix::Translation((OutWidth - frameWidth_ * s) / 2, (OutHeight - frameHeight_ * s) / 2);

  TakeEmptyRoomRequests();

  // The person cut-out needs the person-mask model; without it the camera picture is drawn
  // whole. The frame loop makes the cut-out beside the tracking; made here otherwise.
  bool maskMade = false;
  if (withBody || withScene) maskMade = preparedCutOut_ ? *preparedCutOut_ : MakeCutOut();
  preparedCutOut_.reset();
  const FramePlan plan = PlanComposition(effect, withBody, withScene, maskMade);
  cutOutMade_ = plan.masked;
  subjectTransform_ = plan.subjectTransform;
  if (plan.bodyCut && !emptyRoomBitmap_ && !backgroundBitmap_)
    cutOutStage_->UpdateCleanPlate(source_->Frame(), frameWidth_, frameHeight_);

  FrameDrawn drawn;
  drawn.artLayer.on = plan.artLayer;
  drawn.artLayer.armsOn = plan.artArms;
  drawn.artLayer.flip = plan.artFlip;
  drawn.artLayer.target = plan.splitPreview ? &personArtLayer_ : &previewTarget_;
  drawn.artLayer.finish = [this, &plan, &drawn] { FinishArtLayer(plan, drawn.artLayer); };

  if (const HRESULT hr = output_->TakeFreeTargets(canvas_, callTarget_, previewTarget_); Failed(hr)) return hr;
  canvas_.SetTarget(callTarget_);
  canvas_.BeginDraw();
  canvas_.SetTransform(frameTransform_);

  if (plan.onePass) {
    ComposeCutOutInOnePass(plan);
  } else if (!plan.masked || !backgroundBitmap_) {
    // With the person's own body cut out, the room behind is the captured or learned one.
    const gfx::Bitmap& plate = cutOutStage_->Plate();
    const gfx::Bitmap& room = !plan.bodyCut      ? cameraBitmap_
                              : emptyRoomBitmap_ ? emptyRoomBitmap_
                              : plate            ? plate
                                                 : cameraBitmap_;
    DrawRoom(room, plan.masked && plan.blurred);
  } else {
    DrawBackgroundPicture();
  }

  if (plan.splitPreview) BeginLayerOverBackground();

  const SceneStage::Drawing sceneDrawing{canvas_, boxes_, static_cast<float>(frameWidth_),
                                         static_cast<float>(frameHeight_), frameTransform_};
  if (plan.masked && !frame_.props.empty()) {
    const double start = NowMilliseconds();
    Atomics().propsLoading = scene_->DrawProps(sceneDrawing, frame_.props, timeMs);
    lastFrameTimes_.props = NowMilliseconds() - start;
    propsDrawMs_ += lastFrameTimes_.props;
    ++propsDrawCalls_;
  }
  if (plan.masked && scene_->HasVisitor()) {
    const double start = NowMilliseconds();
    scene_->DrawVisitor(sceneDrawing, frame_.visitorFit, frame_.visitorEvery, frame_.visitorGhost, timeMs);
    lastFrameTimes_.visitor = NowMilliseconds() - start;
  }
  canvas_.SetTransform(frameTransform_);

  // The person keeps the real body: the camera picture through the person mask.
  if (plan.masked && !plan.bodyCut && !plan.onePass) DrawCameraThroughMask(plan, drawn);
  if (plan.masked) RecordSubjectBox(plan);

  if (plan.bodyCut) RestoreOtherBodiesForFrame(plan);

  // The wearer, drawn where the person is placed, then the tagged people, whose faces are
  // no items of the preview.
  DrawWearer(timeMs, plan, drawn);
  DrawHeadOverWearer(plan, drawn);
  boxes_.EndWearer();
  if (ShowsFilter(plan.effect)) DrawTaggedPeople(timeMs, plan, drawn);

  if (plan.splitPreview) FinishPreviewPicture(drawn, !plan.onePass);
  // The art layer over the call picture is the preview picture itself.
  previewSeparate_ = plan.splitPreview || drawn.artLayer.started;

  // Cross-fade: the snapshot of the last picture shows from 120 ms after the request and
  // fades out over 250 ms.
  fadeWeight_ = 0;
  if (fadeSnapshot_ && fadeStart_ >= 0) {
    const double t = timeMs / 1000.0;
    if (fadeShown_ < 0 && t - fadeStart_ > 0.12) fadeShown_ = t;
    if (fadeShown_ >= 0) {
      const float w = static_cast<float>(1.0 - (t - fadeShown_) * 4.0);
      if (w <= 0) {
        fadeStart_ = -1;
      } else {
        canvas_.SetTransform(gfx::Matrix::Identity());
        canvas_.DrawBitmap(fadeSnapshot_, {0, 0, OutWidth, OutHeight}, w, gfx::Interpolation::Nearest);
        if (previewSeparate_) DrawFadeOnPreview(w);
        fadeWeight_ = w;
      }
    }
  }
  return canvas_.EndDraw();
}

void Engine::DrawHeadOverWearer(const FramePlan& plan, FrameDrawn& drawn) {
  // The 3D head over the wearer, unless the worn items already had it drawn under them.
  if (drawn.headDrawn || !FrameWantsHead(plan.effect)) return;
  const double start = NowMilliseconds();
  drawn.headLaid = DrawModelNow(plan.personTransform, plan.subjectMoved);
  if (drawn.headLaid && drawn.artLayer.started) {
    // Drawn after the art layer began: laid there too.
    canvas_.Flush();
    gfx::Bitmap* target = canvas_.TargetBitmap();
    canvas_.SetTarget(*drawn.artLayer.target);
    LayHeadDrawn(plan.personTransform);
    canvas_.Flush();
    canvas_.SetTarget(*target);
  }
  lastFrameTimes_.head = NowMilliseconds() - start;
}

void Engine::RecordSubjectBox(const FramePlan& plan) {
  // A full-length torso stands in for the whole person, who is then no object of their own.
  if (!backgroundBitmap_ || !frameFaceUsed_ || (plan.bodyCut && torso_ && torso_->fullLength)) return;
  const float width = static_cast<float>(frameWidth_), height = static_cast<float>(frameHeight_);
  const float cx = frameFace_.centre.x, cy = frameFace_.centre.y, w = frameFace_.faceWidth;
  const gfx::Rect around{std::max(0.0f, cx - 1.6f * w), std::max(0.0f, cy - 0.95f * w), std::min(width, cx + 1.6f * w),
                         height};
  // The axes say how far the person moves in the picture per +1 of their x and y.
  boxes_.Record(PreviewYou, around, plan.personTransform, {width, 0}, {0, -width}, frameTransform_);
}

figures::PersonScene Engine::PersonSceneForFrame(const FramePlan& plan, FrameDrawn& drawn) {
  figures::PersonScene scene;
  scene.canvas = &canvas_;
  scene.camera = &cameraBitmap_;
  scene.frameWidth = frameWidth_;
  scene.frameHeight = frameHeight_;
  if (plan.masked && cutOutStage_->Mask()) {
    scene.personMask = &cutOutStage_->MaskBrush();
    scene.maskWidth = cutOutStage_->Mask().Width();
    scene.maskHeight = cutOutStage_->Mask().Height();
  }
  // Unmasked, the room is the camera picture itself, drawn just before the wearer.
  scene.cameraUnderPerson = !plan.masked;
  scene.frameNumber = figuresFrame_;
  scene.shapeFaces = frame_.shapeFaces;
  scene.faceFit = frame_.faceFit;
  scene.headScale = frame_.headScale;
  scene.browOption = options_.brow;
  scene.wornRows = WornRows();
  scene.wornFits = frame_.wearFits;
  scene.mesh = &tracking_->Mesh().Mesh();
  scene.loudOption = options_.loud;
  scene.flexOption = options_.flex;
  scene.microphoneLevel = [this] { return MicrophoneLevel(); };
  scene.recordBox = [this](int32_t id, const gfx::Rect& rect, const gfx::Matrix& transform, gfx::Point a,
                           gfx::Point b, const gfx::Matrix& vectorTransform) {
    boxes_.Record(id, rect, transform, a, b, vectorTransform);
  };
  scene.drawArms = [this](const figures::FaceArms& arms, bool artPass) { DrawFaceArms(arms, artPass); };
  scene.artLayer = &drawn.artLayer;
  scene.floatingHead = frame_.bodyless;
  return scene;
}

void Engine::DrawWearer(double timeMs, const FramePlan& plan, FrameDrawn& drawn) {
  ++figuresFrame_;
  // With the wearer's filter off while others wear it, the wearer is one of the people kept
  // in the room, unless a torso floats the wearer regardless.
  const bool filterOff = frame_.wearerFilterOff;
  const bool floatWearer = torso_ || !filterOff || !ShowsFilter(plan.effect);
  figures::PersonScene scene = PersonSceneForFrame(plan, drawn);
  if (FrameWantsHead(plan.effect)) {
    scene.drawHead = [this, &plan, &drawn](const gfx::Matrix& transform) {
      // On the art layer the head drawn in the frame's pass is laid again.
      if (drawn.headDrawn) {
        if (drawn.headLaid) LayHeadDrawn(transform);
        return;
      }
      const double start = NowMilliseconds();
      drawn.headLaid = DrawModelNow(transform, plan.subjectMoved);
      lastFrameTimes_.head = NowMilliseconds() - start;
      drawn.headDrawn = true;
    };
  }
  if (torso_) {
    scene.drawBody = [this, &plan, &drawn](figures::BodyStep& step) {
      const double start = NowMilliseconds();
      DrawPersonBody(step, plan, drawn);
      lastFrameTimes_.body = NowMilliseconds() - start;
    };
  }
  figures_.DrawPerson(scene, frameFaceUsed_ ? &frameFace_ : nullptr, plan.effect, timeMs, plan.bodyCut,
                      plan.personTransform, filterOff, false, plan.bodyCut && !floatWearer);
  canvas_.SetTransform(frameTransform_);
}

std::vector<gfx::Rect> OtherBodyClips(std::span<const BodyCircle> kept, std::span<const BodyCircle> floating,
                                      float frameWidth, float frameHeight) {
  std::vector<gfx::Rect> clips;
  if (kept.empty()) return clips;
  std::vector<float> cuts = {0, frameHeight};
  for (const BodyCircle& f : floating) cuts.push_back(std::clamp(f.y + 0.6f * f.r, 0.0f, frameHeight));
  std::sort(cuts.begin(), cuts.end());

  struct Span {
    float a, b;
  };
  std::vector<Span> spans, cutSpans;
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const float y0 = cuts[i], y1 = cuts[i + 1];
    if (y1 - y0 < 0.5f) continue;
    spans.clear();
    for (const BodyCircle& k : kept) spans.push_back({std::max(0.0f, k.x - 3 * k.r), std::min(frameWidth, k.x + 3 * k.r)});
    // Below a floating person's chin their own body is drawn; the camera's stays out there.
    for (const BodyCircle& f : floating) {
      if (f.y + 0.6f * f.r > y0 + 0.25f) continue;
      const float ca = f.x - 2.6f * f.r, cb = f.x + 2.6f * f.r;
      cutSpans.clear();
      for (const Span& s : spans) {
        if (cb <= s.a || ca >= s.b) {
          cutSpans.push_back(s);
          continue;
        }
        if (ca > s.a) cutSpans.push_back({s.a, ca});
        if (cb < s.b) cutSpans.push_back({cb, s.b});
      }
      spans.swap(cutSpans);
    }
    for (const Span& s : spans)
      if (s.b - s.a >= 0.5f) clips.push_back({s.a, y0, s.b, y1});
  }
  return clips;
}

void Engine::RestoreOtherBodies(std::span<const BodyCircle> kept, std::span<const BodyCircle> floating,
                                const gfx::Matrix& transform) {
  if (kept.empty()) return;
  const float width = static_cast<float>(frameWidth_), height = static_cast<float>(frameHeight_);
  const std::vector<gfx::Rect> clips = OtherBodyClips(kept, floating, width, height);
  if (clips.empty()) return;
  canvas_.SetTransform(transform);
  gfx::Brush& maskBrush = cutOutStage_->MaskBrush();
  maskBrush.SetTransform(MaskToCamera());
  // Nothing is drawn outside the clips, so the layer need not be larger than they are.
  gfx::Rect bounds = clips.front();
  for (const gfx::Rect& clip : clips)
    bounds = {std::min(bounds.left, clip.left), std::min(bounds.top, clip.top), std::max(bounds.right, clip.right),
              std::max(bounds.bottom, clip.bottom)};
  gfx::LayerParameters layer;
  layer.contentBounds = bounds;
  layer.opacityBrush = &maskBrush;
  canvas_.PushLayer(layer);
  for (const gfx::Rect& clip : clips) {
    canvas_.PushAxisAlignedClip(clip, gfx::Antialias::Aliased);
    canvas_.DrawBitmap(cameraBitmap_, {0, 0, width, height}, 1, gfx::Interpolation::Linear);
    canvas_.PopAxisAlignedClip();
  }
  canvas_.PopLayer();
  canvas_.SetTransform(frameTransform_);
}

void Engine::RestoreOtherBodiesForFrame(const FramePlan& plan) {
  const bool peopleOn = ShowsFilter(plan.effect);
  const bool floatWearer = torso_ || !frame_.wearerFilterOff || !peopleOn;
  const bool floatPeople = frame_.bodyless && peopleOn;
  std::vector<BodyCircle> kept, floating;
  if (frameFaceUsed_)
    (floatWearer ? floating : kept).push_back({frameFace_.centre.x, frameFace_.centre.y, frameFace_.faceWidth});
  for (const TaggedPerson& person : tracking_->People().Tagged())
    (floatPeople ? floating : kept).push_back({person.position.x, person.position.y, person.size});
  for (const RecentOtherFace& other : tracking_->Wearer().RecentOtherFaces())
    kept.push_back({other.position.x, other.position.y, other.size});
  RestoreOtherBodies(kept, floating, plan.personTransform);
}

figures::PersonTracking& Engine::TaggedDrawing(uint32_t id) {
  for (auto& [owner, drawing] : taggedDrawing_)
    if (owner == id) return drawing;
  return taggedDrawing_.emplace_back(id, figures::PersonTracking()).second;
}

void Engine::SwapTracking(TaggedPerson& person, figures::PersonTracking& drawing) {
  std::swap(tracking_->Wearer().TrackState(), person.track);
  std::swap(figures_.Tracking(), drawing);
}

void Engine::DrawTaggedPeople(double timeMs, const FramePlan& plan, FrameDrawn& drawn) {
  std::vector<TaggedPerson>& tagged = tracking_->People().Tagged();
  // Drawing state of people no longer tagged goes; a person tagged anew starts afresh.
  std::erase_if(taggedDrawing_, [&](const auto& entry) {
    return std::none_of(tagged.begin(), tagged.end(), [&](const TaggedPerson& p) { return p.id == entry.first; });
  });
  const CameraPicture picture = CurrentPicture();
  const bool floatPeople = frame_.bodyless;
  for (TaggedPerson& person : tagged) {
    figures::PersonTracking& drawing = TaggedDrawing(person.id);
    SwapTracking(person, drawing);
    Face face;
    bool found = false;
    try {
      found = tracking_->People().TrackTagged(picture, person, face);
    } catch (...) {
      SwapTracking(person, drawing);
      throw;
    }
    const Face* shown = found ? &face : nullptr;
    figures_.TrackWinks(shown, plan.effect, NowMilliseconds(), options_.eyeLog != 0);
    figures_.DrawPerson(PersonSceneForFrame(plan, drawn), shown, plan.effect, timeMs, plan.bodyCut && floatPeople,
                        plan.personTransform, false, true, false);
    SwapTracking(person, drawing);
  }
  canvas_.SetTransform(frameTransform_);
}
