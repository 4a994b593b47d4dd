// The wearer's face for one frame: whether the frame needs it, the tracking, the hold of a
// lost face, and the test overrides of "--open" and "--blink".
#include "engine/engine_object.h"
#include "engine/tracking_stage.h"

namespace {

// The test overrides apply from this frame on, once the tracking has settled.
constexpr int OverrideFromFrame = 46;

}  // namespace

CameraPicture Engine::CurrentPicture() const {
  const std::vector<uint8_t>& frame = source_->Frame();
  return {frame.data(), frameWidth_, frameHeight_, frame.size()};
}

bool Engine::FaceNeeded(Effect effect) const {
  if (effect != MyFace || ItemsWorn()) return true;
  if (options_.plain || !frame_.filtersOn) return false;
  // The cut-out of a floating head or of a torso follows the face, and so do the looks, a painted face and
  // a 3D head on the own face.
  return ((frame_.bodyless || torso_) && faceModels_.PersonMaskLoaded()) || frame_.look != NoLook || !frame_.paintName.empty() ||
         !frame_.modelName.empty();
}

void Engine::TrackWearerForFrame(Effect effect, int frameIndex, double frameStart) {
  const bool needed = FaceNeeded(effect);
  // The tall cut needs the face too, until its smoother has placed it, and all along when it
  // follows the person.
  const bool track = needed || (frame_.vertical && (!cutCentre_.started || frame_.verticalFollow));
  const WearerTrack wearer = tracking_->TrackWearer(CurrentPicture(), track, needed, frameStart);
  tallCutFace_ = {wearer.found, wearer.foundCentre, wearer.foundWidth};
  frameFace_ = wearer.face;
  frameFaceUsed_ = wearer.used;
  if (!frameFaceUsed_) return;
  if (frameIndex >= OverrideFromFrame) {
    if (options_.mouthOpen >= 0) frameFace_.mouthOpen = options_.mouthOpen;
    if (options_.blink) frameFace_.eyeOpen = 0.04f;
  }
}

void Engine::ApplyLook(Effect effect) {
  // Looks go on the own face only, and never under a 3D head.
  if (effect != MyFace || options_.plain || !frame_.filtersOn || !frame_.modelName.empty() || !frameFaceUsed_) return;
  const int32_t look = frame_.look;
  const bool masculine = frame_.masculine;
  const float strength = frame_.lookStrength;
  uint8_t* pixels = source_->MutableFrame().data();
  if (look == BoldGlamour || look == OldAge)
    modelLooks_.ApplyModelLook(pixels, frameWidth_, frameHeight_, tracking_->Wearer().WearerMesh(), masculine, look,
                               strength);
  else
    touchUp_.ApplyTouchUp(pixels, frameWidth_, frameHeight_, frameFace_, tracking_->Wearer().WearerMesh(), look, masculine,
                          strength);
}

void Engine::ApplyPaint(Effect effect, double nowMs) {
  if (painted_.Name() != frame_.paintName) painted_.Choose(frame_.paintName, ExeFolder());
  // Paint goes on the own face only, and never under a 3D head.
  if (effect != MyFace || !frame_.modelName.empty() || !frameFaceUsed_ || !painted_.Ready()) return;
  painted_.Apply(source_->MutableFrame().data(), frameWidth_, frameHeight_, tracking_->Wearer().WearerMesh(), nowMs);
}
