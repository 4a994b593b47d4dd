// Frame composition: what is drawn where, under which transform, in one frame.
#include <algorithm>
#include <cmath>

#include "engine/engine_object.h"

namespace {

constexpr float OutWidth = 1280.0f;
constexpr float OutHeight = 720.0f;

}  // namespace

gfx::Rect Engine::SourceCropRect(float width, float height) const {
  // The camera frame's aspect fitted inside the picture, centred, then narrowed by the slide
  // zoom around its centre.
  const float scale = std::max(static_cast<float>(frameWidth_) / width, static_cast<float>(frameHeight_) / height);
  const float fittedWidth = static_cast<float>(frameWidth_) / scale;
  const float fittedHeight = static_cast<float>(frameHeight_) / scale;
  const float offsetX = (width - fittedWidth) / 2;
  const float offsetY = (height - fittedHeight) / 2;
  const float zoom = std::max(slideZoom_, 1.0f);
  const float half = 0.5f / zoom;
  const float centreX = std::clamp(slideCentreX_, half, 1 - half);
  const float centreY = std::clamp(slideCentreY_, half, 1 - half);
  return {(centreX - half) * fittedWidth + offsetX, (centreY - half) * fittedHeight + offsetY,
          (centreX + half) * fittedWidth + offsetX, (centreY + half) * fittedHeight + offsetY};
}

void Engine::RecordObjectBox(int32_t id, const gfx::Rect& rect, const gfx::Matrix& transform, gfx::Point a,
                             gfx::Point b, const gfx::Matrix& vectorTransform) {
  if (!boxesCollecting_ && id != 6 && id < 100) return;
  const gfx::Rect bounds = transform.TransformBounds(rect);
  ObjectBox box;
  box.id = id;
  box.left = std::clamp(bounds.left / OutWidth, 0.0f, 1.0f);
  box.top = std::clamp(bounds.top / OutHeight, 0.0f, 1.0f);
  box.right = std::clamp(bounds.right / OutWidth, 0.0f, 1.0f);
  box.bottom = std::clamp(bounds.bottom / OutHeight, 0.0f, 1.0f);
  const gfx::Point va = vectorTransform.TransformVector(a);
  const gfx::Point vb = vectorTransform.TransformVector(b);
  box.ax = va.x / OutWidth, box.ay = va.y / OutHeight;
  box.bx = vb.x / OutWidth, box.by = vb.y / OutHeight;
  if (box.right - box.left < 0.002f || box.bottom - box.top < 0.002f) return;
  for (ObjectBox& existing : objectBoxes_) {
    if (existing.id == id) {
      existing = box;
      return;
    }
  }
  objectBoxes_.push_back(box);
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

void Engine::DrawBackgroundPicture() {
  // The slide view eases towards its target over frames.
  const EngineAtomics& a = Atomics();
  const float target = a.presenter ? std::clamp(a.slidePage.load(), 1.0f, 4.0f) : 1.0f;
  slideZoom_ += (target - slideZoom_) * 0.3f;
  if (std::fabs(target - slideZoom_) < 0.001f) slideZoom_ = target;
  slideCentreX_ += (a.slideA - slideCentreX_) * 0.3f;
  slideCentreY_ += (a.slideB - slideCentreY_) * 0.3f;
  if (slideZoom_ <= 1.0005f) slideCentreX_ = slideCentreY_ = 0.5f;
  const gfx::Rect source = SourceCropRect(static_cast<float>(backgroundBitmap_.Width()),
                                          static_cast<float>(backgroundBitmap_.Height()));
  canvas_.DrawBitmap(backgroundBitmap_, {0, 0, static_cast<float>(frameWidth_), static_cast<float>(frameHeight_)}, 1,
                     gfx::Interpolation::Linear, &source);
}

HRESULT Engine::ComposeFrame(bool withBody, bool withScene, double timeMs) {
  // The camera bitmap lies over the camera frame's own memory: telling it the pixels
  // changed is the whole upload.
  if (!cameraBitmap_) return ReportFailure(E_POINTER, __FILE__, __LINE__, "no camera picture to draw");
  cameraBitmap_.MarkDirty();

  objectBoxes_.clear();
  boxesCollecting_ = true;

  const float s = std::max(OutWidth / frameWidth_, OutHeight / frameHeight_);
  frameTransform_ = gfx::Matrix::Scale(s, s) *
                    gfx::Matrix::Translation((OutWidth - frameWidth_ * s) / 2, (OutHeight - frameHeight_ * s) / 2);

  // The person cut-out needs the person-mask model; without it the camera picture is drawn
  // whole.
  const bool masked = (withBody || withScene) && forceMasked_;
  cutOutMade_ = masked;

  canvas_.SetTarget(callTarget_);
  canvas_.BeginDraw();
  canvas_.SetTransform(frameTransform_);

  if (!masked || !backgroundBitmap_) {
    DrawRoom(cameraBitmap_, masked && blurBackground_);
  } else {
    DrawBackgroundPicture();
  }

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
        fadeWeight_ = w;
      }
    }
  }
  boxesCollecting_ = false;
  return canvas_.EndDraw();
}
