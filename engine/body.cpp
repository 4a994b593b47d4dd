// The wearer's torso in the frame: its loading, its place under the face (or the face on a
// full-length body), its arms reaching for the presenter's pointer, and its clips.
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/engine_object.h"
#include "figures/pack_items.h"

namespace {

constexpr float Degrees = 57.29577951308232f;
constexpr float OutWidth = 1280.0f, OutHeight = 720.0f;
// A full-length body's follow state is made anew after this long without a frame.
constexpr double FollowKeptMs = 1000;

gfx::Point Clamped(gfx::Point p, gfx::Point centre, float rx, float ry) {
  return {std::clamp(p.x, centre.x - rx, centre.x + rx), std::clamp(p.y, centre.y - ry, centre.y + ry)};
}

}  // namespace

std::optional<gfx::Point> Engine::PresenterPointerAt(const gfx::Matrix& transform, bool artPass) const {
  if (!frame_.pointer.ShownAt(NowMilliseconds())) return std::nullopt;
  float x = frame_.pointer.x;
  const float y = frame_.pointer.y;
  if (frame_.mirror && !artPass) x = 1 - x;
  gfx::Matrix back = transform;
  if (!back.Invert()) return std::nullopt;
  const gfx::Point p = back.TransformPoint({x * OutWidth, y * OutHeight});
  return gfx::Point{p.x, -p.y};
}

void Engine::LoadTorso(const std::string& name) {
  torso_.reset();
  Atomics().torsoHasFlex = false;
  body_ = BodyState{};
  follow_.valid = false;
  if (name.empty()) return;
  const std::filesystem::path folder = figures::FindTorsoFolder(name, ExeFolder());
  const std::string text = figures::ReadItemText(folder, "torso_", name, ".json");
  // The clips lie beside the description, "torso_<name>_<clip>" as a video or a sheet.
  int32_t width = 0, height = 0;
  double fps = 15;
  const TorsoClipLoader loadClip = [&](const std::string& clip, int32_t frames, TorsoClip& out) {
    const std::string file = name + "_" + clip;
    const std::filesystem::path video = figures::ItemFileIn(folder, "torso_", file, ".mp4");
    if (!video.empty() && width > 0 && height > 0) {
      out.decoder = std::make_shared<ClipDecoder>(video, width, height, 3, true, frames, 0, fps, false);
      return true;
    }
    const std::filesystem::path sheet = figures::ItemFileIn(folder, "torso_", file, ".png");
    int w = 0, h = 0;
    return !sheet.empty() && Succeeded(LoadPicture(sheet, out.sheet, nullptr, w, h));
  };
  // The frame size and rate are read first so the clips can be made with them.
  width = static_cast<int32_t>(std::clamp(figures::JsonNumber(text, "frameW", 0), 0.0, double(MaxTorsoFrameSide)));
  height = static_cast<int32_t>(std::clamp(figures::JsonNumber(text, "frameH", 0), 0.0, double(MaxTorsoFrameSide)));
  const double readFps = figures::JsonNumber(text, "fps", 15);
  fps = std::isfinite(readFps) ? std::clamp(readFps, 0.1, MaxClipFps) : 15;
  torso_ = ReadTorso(name, text, loadClip);
  if (torso_) Atomics().torsoHasFlex = torso_->hasSignature;
}

gfx::Matrix BodyTransform(const Torso& t, const figures::BodyStep& step, const ItemFit& fit) {
  const float anchorX = step.centreX, anchorY = step.centreY;
  const float size = step.size, roll = step.roll;
  gfx::Matrix body;
  if (step.spriteEyes && t.hasEyes) {
    // The torso's own eye points under the sprite's eyes, at 0.7 of their distance.
    const gfx::Point a = (*step.spriteEyes)[0], b = (*step.spriteEyes)[1];
    const float scale = std::hypot(b.x - a.x, b.y - a.y) /
                        std::max(1.0f, std::hypot(t.eyeB.x - t.eyeA.x, t.eyeB.y - t.eyeA.y)) * 0.7f;
    body = gfx::Matrix::Translation(-(t.eyeA.x + t.eyeB.x) / 2, -(t.eyeA.y + t.eyeB.y) / 2) *
           gfx::Matrix::Scale(scale, scale) * gfx::Matrix::Rotation(roll * Degrees) *
           gfx::Matrix::Translation((a.x + b.x) / 2, (a.y + b.y) / 2);
  } else {
    // The torso's head point under the face centre, its head width the face's size.
    const bool sprite = step.spriteEyes.has_value();
    const float scale = size * (sprite ? 1.5f : 0.95f) / t.headW;
    // A sprite face sits lower on the neck: 0.6 eye distances down the turned face.
    const float drop = sprite ? 0.6f * step.eyeDistance : 0;
    const gfx::Point offset{-drop * std::sin(roll), drop * std::cos(roll)};
    body = gfx::Matrix::Translation(-t.headX, -t.headY) * gfx::Matrix::Scale(scale, scale) *
           gfx::Matrix::Rotation(t.fullLength ? 0 : 0.3f * roll * Degrees) *
           gfx::Matrix::Translation(anchorX + offset.x, anchorY + offset.y);
  }
  // The body's fit: scaled and turned about the face's centre, then moved by face sizes.
  return body * gfx::Matrix::Translation(-anchorX, -anchorY) * gfx::Matrix::Scale(fit.scale, fit.scale) *
         gfx::Matrix::Rotation(fit.turn * Degrees) *
         gfx::Matrix::Translation(anchorX + size * fit.x, anchorY - size * fit.y);
}

float BodyShiftUnderHead(const HeadDrawnAt& at, double nowMs) {
  constexpr double HeadRecordKeptMs = 300;
  if (!at.valid || nowMs - at.timeMs >= HeadRecordKeptMs) return 0;
  return at.headX - at.faceX;
}

void Engine::DrawPersonBody(figures::BodyStep& step, const FramePlan& plan, FrameDrawn& drawn) {
  if (!torso_ || !step.face) return;
  Torso& t = *torso_;
  const double now = step.timeMs / 1000;
  const float size = step.size, roll = step.roll;
  UpdateExpressionTimers(body_, *step.face, now, frame_.voiceLevel, step.eyeDistance, roll);

  // A full-length body stands under the 3D head where it was drawn last (the head is drawn
  // after the body).
  figures::BodyStep placed = step;
  if (t.fullLength && step.effect == MyFace && FrameWantsHead(plan.effect))
    placed.centreX += BodyShiftUnderHead(headDrawnAt_, step.timeMs);
  const gfx::Matrix body = BodyTransform(t, placed, frame_.bodyFit);

  if (t.fullLength) {
    float bottom = -1e9f;
    for (gfx::Point corner : {gfx::Point{0, t.frameH}, gfx::Point{t.frameW, t.frameH}})
      bottom = std::max(bottom, body.TransformPoint(corner).y);
    const float neckY = step.centreY - 0.9f * size;
    const double nowMs = step.timeMs;
    if (!follow_.valid || nowMs - follow_.timeMs >= FollowKeptMs || follow_.torso != t.name) {
      follow_ = {true, t.name, nowMs, step.centreX, neckY, size};
    }
    // Moved only as far as needed to keep the face inside its bands.
    const gfx::Point kept = Clamped({follow_.x, follow_.y}, {step.centreX, neckY}, 0.6f * size, 0.3f * size);
    follow_.x = kept.x, follow_.y = kept.y;
    follow_.size = std::clamp(follow_.size, size / 1.15f, size * 1.15f);
    follow_.timeMs = nowMs;
    const float k = follow_.size / size;
    const float span = k * std::max(1.0f, bottom - neckY);
    const float fitScale = std::clamp((frameHeight_ * 0.97f - follow_.y) / span, 0.2f, 1.0f);
    const float lean = std::clamp(k * (step.centreX - follow_.x) * 0.7f / span + roll * 0.12f, -0.08f, 0.08f);
    step.personTransform =
        gfx::Matrix::Scale(k * fitScale, k * fitScale, {step.centreX, neckY}) *
        gfx::Matrix::Translation(follow_.x - step.centreX, follow_.y - neckY) *
        gfx::Matrix::Rotation(lean * Degrees, {follow_.x, follow_.y + span * fitScale}) * frameTransform_;
  }

  // Arms reaching for the pointer, or a pose turning to it, are drawn again on the art layer;
  // what is drawn so far is merged into it first.
  const float armRoll = t.fullLength ? 0 : 0.3f * roll;
  if ((t.hasArms || t.hasPoses) && drawn.artLayer.armsOn) {
    FinishArtLayer(plan, drawn.artLayer);
    step.artLayer = drawn.artLayer.started;
  }
  DrawTorsoArms(body, step.personTransform, size, armRoll, false);
  const std::optional<gfx::Matrix> head = DrawBody(body, step.personTransform, now, false);
  std::optional<gfx::Matrix> artHead;
  if (step.artLayer) {
    canvas_.Flush();
    gfx::Bitmap* target = canvas_.TargetBitmap();
    canvas_.SetTarget(*drawn.artLayer.target);
    DrawTorsoArms(body, step.personTransform, size, armRoll, true);
    artHead = DrawBody(body, step.personTransform, now, true);
    canvas_.Flush();
    canvas_.SetTarget(*target);
    canvas_.SetTransform(step.personTransform);
  }
  // The face moves with the neck of a posing or flexing body.
  if (t.hasPoses) {
    step.head = head;
    step.artHead = step.artLayer ? artHead : head;
  }

  const gfx::Rect grab{t.grabFrom, 0, t.grabTo, t.frameH};
  if (t.fullLength) {
    const gfx::Rect you{t.grabFrom, std::min(0.0f, t.headY - 1.2f * t.headW), t.grabTo, t.frameH};
    boxes_.Record(PreviewYou, you, body * step.personTransform, {static_cast<float>(frameWidth_), 0},
                    {0, -static_cast<float>(frameWidth_)}, frameTransform_);
  }
  boxes_.Record(PreviewBody, grab, body * step.personTransform, {size, 0}, {0, -size}, step.personTransform);
}

void Engine::DrawTorsoArms(const gfx::Matrix& body, const gfx::Matrix& person, float size, float roll,
                           bool artPass) {
  const Torso& t = *torso_;
  if (!t.hasArms) return;
  figures::ArmsRequest request;
  request.leftShoulder = body.TransformPoint(t.shoulderA);
  request.rightShoulder = body.TransformPoint(t.shoulderB);
  request.colour = t.sleeve;
  request.torsoSkin = t.skin;
  request.size = size;
  request.roll = roll;
  request.transform = person;
  request.presenterPointing = frame_.presenter && frame_.pointingArms;
  if (request.presenterPointing) request.pointer = PresenterPointerAt(person, artPass);
  request.nowSeconds = NowMilliseconds() / 1000;
  arms_.Draw(canvas_, artPass ? artArmPass_ : armPass_, request);
}

void Engine::DrawFaceArms(const figures::FaceArms& arms, bool artPass) {
  // A torso with arms or poses has arms of its own; other arms show only to point.
  if (torso_ && (torso_->hasArms || torso_->hasPoses)) return;
  if (!frame_.presenter || !frame_.pointingArms) return;
  figures::ArmsRequest request;
  request.leftShoulder = arms.leftShoulder;
  request.rightShoulder = arms.rightShoulder;
  request.colour = arms.colour;
  request.size = arms.size;
  request.roll = arms.roll;
  request.transform = arms.transform;
  request.presenterPointing = true;
  request.pointer = PresenterPointerAt(arms.transform, artPass);
  request.nowSeconds = NowMilliseconds() / 1000;
  arms_.Draw(canvas_, artPass ? artArmPass_ : armPass_, request);
}

std::optional<gfx::Matrix> Engine::DrawBody(const gfx::Matrix& body, const gfx::Matrix& person, double now,
                                            bool artPass) {
  Torso& t = *torso_;
  BodyInputs in;
  in.now = now;
  in.body = body;
  if (const std::optional<gfx::Point> p = PresenterPointerAt(person, artPass)) in.pointer = gfx::Point{p->x, -p->y};
  BodyFrame shown;
  if (artPass) {
    shown = StepBodyOnArtLayer(body_, t, in, bodyShown_);
  } else {
    in.pointing = frame_.presenter && frame_.pointingArms && frame_.pointer.ShownAt(NowMilliseconds());
    in.pointerHeld = frame_.pointer.held;
    in.pointerPressed = std::exchange(pointerPressAsked_, false);
    in.flexRequested = flexAsked_;
    shown = StepBody(body_, t, in);
    if (shown.flexTaken) flexAsked_ = false;
    bodyShown_ = shown;
  }
  const auto found = t.clips.find(shown.clip);
  if (found == t.clips.end()) return std::nullopt;
  TorsoClip& clip = found->second;
  const int32_t frame = std::clamp(shown.frame, 0, std::max(clip.frames - 1, 0));
  if (!shown.substituted) t.shownClip = shown.clip;

  gfx::Matrix place = body * person;
  if (shown.mirrored && !t.poses.empty() && !t.poses[0].neckPoints.empty())
    place = gfx::Matrix::Scale(-1, 1, {t.poses[0].neckPoints[0].x, 0}) * place;
  canvas_.SetTransform(place);
  const gfx::Rect whole{0, 0, t.frameW, t.frameH};
  if (clip.decoder) {
    // The art layer's other pose has its frame in a picture of its own.
    Torso::Picture& shownPicture = shown.substituted ? t.artPicture : t.picture;
    if (!shownPicture.frame) shownPicture.frame = gfx::Bitmap::Create(static_cast<int>(t.frameW), static_cast<int>(t.frameH));
    ClipFrame picture;
    const int32_t given = clip.decoder->GetFrame(frame, picture);
    // Until the new clip has its frame, the last one shown stays, so the body never blinks.
    const int64_t key = (static_cast<int64_t>(std::hash<std::string>{}(shown.clip) & 0x7fffffff) << 32) | given;
    if (given >= 0 && key != shownPicture.shown && shownPicture.frame &&
        Succeeded(shownPicture.frame.CopyFromMemory(picture->data(), clip.decoder->Width() * 4))) {
      shownPicture.shown = key;
      shownPicture.hold = std::move(picture);
    }
    if (shownPicture.shown >= 0) canvas_.DrawBitmap(shownPicture.frame, whole, 1, gfx::Interpolation::Linear);
  } else {
    const float x = static_cast<float>(frame % t.cols) * t.frameW, y = static_cast<float>(frame / t.cols) * t.frameH;
    const gfx::Rect cell{x, y, x + t.frameW, y + t.frameH};
    canvas_.DrawBitmap(clip.sheet, whole, 1, gfx::Interpolation::Linear, &cell);
  }
  canvas_.SetTransform(person);
  return shown.head;
}
