// The tall cut's smoother and the engine's step that feeds it once a frame.
#include "engine/tall_cut.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/engine_object.h"

namespace {

constexpr float OutWidth = 1280.0f, OutHeight = 720.0f;

}  // namespace

float SmoothCutCentre(CutCentreState& state, bool found, float target, float size, float half, double nowSeconds) {
  const float high = std::max(half, 1 - half);
  const auto clampToPicture = [&](float x) { return x > high ? high : x < half ? half : x; };
  if (!state.started) {
    state.lastTime = nowSeconds;
    if (!found) return 0.5f;
    state.started = true;
    state.centre = clampToPicture(target);
    return state.centre;
  }
  // A long gap between frames (a pause, a stall) must not throw the cut across in one step.
  const double dt = std::clamp(nowSeconds - state.lastTime, 0.0, 0.2);
  state.lastTime = nowSeconds;
  if (state.follow && found) {
    float margin = std::max(half - size, 0.1f * half);
    const float dead = std::min(0.3f * half, 0.5f * margin);
    const float goal = target > state.centre + dead   ? target - dead
                       : target < state.centre - dead ? target + dead
                                                      : state.centre;
    state.centre += static_cast<float>(1 - std::exp(-dt / 0.35)) * (goal - state.centre);
    // Near the cut's edge the face is caught up with quickly, so it never leaves the strip.
    margin = std::min(margin, 0.6f * half);
    const float k = static_cast<float>(1 - std::exp(-dt / 0.08));
    if (target - state.centre > margin) state.centre += (target - state.centre - margin) * k;
    else if (state.centre - target > margin) state.centre -= (state.centre - target - margin) * k;
  }
  state.centre = clampToPicture(state.centre);
  return state.centre;
}

float Engine::StepTallCut() {
  if (!frame_.vertical) {
    if (cutCentre_.started) cutCentre_ = CutCentreState{};
    return frame_.verticalCentre;
  }
  cutCentre_.follow = frame_.verticalFollow;
  float target = 0, size = 0;
  if (tallCutFace_.found) {
    // The face's centre on the output, where the composition last placed the person (moved
    // over a background picture, or where the camera shows them).
    const gfx::Matrix& m = subjectTransform_;
    const gfx::Point face = tallCutFace_.centre;
    const float x = m.m11 * face.x + m.m21 * face.y + m.dx;
    const float scale = std::max(OutWidth / frameWidth_, OutHeight / frameHeight_);
    target = (x * scale + (OutWidth - frameWidth_ * scale) * 0.5f) / OutWidth;
    size = std::hypot(m.m11, m.m12) * tallCutFace_.width * scale / OutWidth * 0.62f;
  }
  const float place = std::exchange(placeAsked_, -1.0f);
  if (place >= 0) {
    cutCentre_.centre = place;
    cutCentre_.started = true;
  }
  const float centre =
      SmoothCutCentre(cutCentre_, tallCutFace_.found, target, size, TallCutHalfWidth, NowMilliseconds() / 1000.0);
  Atomics().verticalCentre = centre;
  return centre;
}
