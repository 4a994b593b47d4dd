// The One-Euro filter and the wink and gaze tracking of one person.
#include <algorithm>
#include <cmath>

#include "figures/internal.h"

namespace figures {

namespace {

// Smooths one person's gaze, eye, brow and mouth readings and decides when a lopsided pair of eyes
// is a wink. Each TrackWinks call counts as one frame and updates one WinkState, so calls must
// come in time order. Gaze passes through the One-Euro filters and then a dead band. Eye openness
// is compared with the person's own learned norm; a closed eye becomes a candidate, and one that
// lasts long enough becomes the wink, whose level fades in and out.
constexpr double TwoPi = 6.283185307179586;

// Smoothing factor of a first-order low-pass at `cutoff` Hz over `dt` seconds.
double Alpha(double cutoff, double dt) {
  const double r = TwoPi * cutoff * dt;
  return r / (r + 1);
}

}  // namespace

void OneEuroFilter::Init() {
  beta_ = 0;
  minCutoff_ = 1;
  derivativeCutoff_ = 1;
  last_ = derivative_ = 0;
  initialised_ = false;
}

void OneEuroFilter::SetParameters(double beta, double minCutoff, double derivativeCutoff) {
  beta_ = beta;
  minCutoff_ = minCutoff;
  derivativeCutoff_ = derivativeCutoff;
}

double OneEuroFilter::Filter(double value, double dt) {
  if (!initialised_) {
    last_ = value;
    derivative_ = 0;
    initialised_ = true;
    return value;
  }
  // The speed is taken against the last filtered value, and dt must not be 0. Faster change raises
  // the cutoff, so a still gaze is smoothed hard and a quick one lags little.
  const double dx = (value - last_) / dt;
  derivative_ += (dx - derivative_) * Alpha(derivativeCutoff_, dt);
  const double cutoff = minCutoff_ + beta_ * std::fabs(derivative_);
  last_ += (value - last_) * Alpha(cutoff, dt);
  return last_;
}

WinkState::WinkState() {
  gazeX.Init();
  gazeY.Init();
  gazeX.SetParameters(10.0, 0.3, 1.0);
  gazeY.SetParameters(10.0, 0.3, 1.0);
}

void TrackWinks(WinkState& s, const Face* face, double now, bool eyeLog) {
  // Without a face the state stays as it was, lastTime included; the next face's time step is then
  // capped at 0.2 s.
  if (!face) return;
  const Face& f = *face;

  const float meanOpen = f.eyeOpen;
  s.eyeOpenness += (meanOpen - s.eyeOpenness) * (meanOpen > s.eyeOpenness ? 0.2f : 0.005f);
  s.slowGaze.x += (f.gaze.x - s.slowGaze.x) * 0.03f;
  s.slowGaze.y += (f.gaze.y - s.slowGaze.y) * 0.03f;
  s.quickGaze.x += (f.gaze.x - s.quickGaze.x) * 0.45f;
  s.quickGaze.y += (f.gaze.y - s.quickGaze.y) * 0.45f;

  const double dt = s.lastTime > 0 ? std::clamp((now - s.lastTime) / 1000.0, 0.001, 0.2) : 1.0 / 30;
  s.lastTime = now;
  const gfx::Point filtered{static_cast<float>(s.gazeX.Filter(f.gaze.x, dt)), static_cast<float>(s.gazeY.Filter(f.gaze.y, dt))};

  // The held gaze trails the filtered one by a dead band, so small tremors do not move it.
  auto hold = [](float value, float& held) {
    if (std::fabs(value - held) > 0.015f) held = value > held ? value - 0.015f : value + 0.015f;
  };
  hold(filtered.x, s.heldGaze.x);
  hold(filtered.y, s.heldGaze.y);
  s.steadyGaze.x += (s.heldGaze.x - s.steadyGaze.x) * 0.35f;
  s.steadyGaze.y += (s.heldGaze.y - s.steadyGaze.y) * 0.35f;

  const float left = f.leftEyeOpen, right = f.rightEyeOpen;
  if (!s.learned) {
    s.usualLeft = left;
    s.usualRight = right;
    // The first face replaces the pull from the initial values above, so the steady gaze starts on
    // the reading.
    s.steadyGaze = s.heldGaze = filtered;
    s.learned = true;
  } else {
    const float leftRel = left / std::max(s.usualLeft, 0.02f);
    const float rightRel = right / std::max(s.usualRight, 0.02f);
    // The usual openness climbs quickly when the eyes open wider and sinks slowly.
    auto follow = [](float open, float& usual) {
      if (open > usual) usual *= open > 1.5f * usual ? 1.08f : 1.016f;
      else usual *= 0.996f;
    };
    follow(left, s.usualLeft);
    follow(right, s.usualRight);
    const float ratioNow = left / std::max(right, 0.01f);
    // The ratio is learned only while both eyes are open, or a held wink would soon count as
    // normal.
    if (leftRel > 0.75f && rightRel > 0.75f) s.usualRatio += 0.02f * (ratioNow - s.usualRatio);
    const float r = ratioNow / std::max(s.usualRatio, 0.1f);

    int side = 0;
    // Left 0.10 of a usual 0.30, with right at 0.30 and a usual ratio of 1, gives leftRel and r of
    // 0.33: a left wink, -1. The right side's limit is 1/0.55, the mirrored test.
    if (leftRel < 0.75f && r < 0.55f) side = -1;
    else if (rightRel < 0.75f && r > 1.8181818f) side = 1;

    s.frameCounter += 1;
    if (s.wink == 0 && leftRel < 0.5f && rightRel < 0.5f) s.lastBlinkFrame = s.frameCounter;

    bool confirmed = false;
    if (side != s.candidate) {
      s.candidate = side;
      s.candidateStart = now;
      s.candidateFrames = 1;
    } else {
      // The running count cancels out of nearBlink, which asks whether the candidate began within
      // five frames of the last blink.
      const int before = s.candidateFrames++;
      // Right after a blink an eye that opens late must not read as a wink.
      const bool nearBlink = s.frameCounter - s.lastBlinkFrame <= s.candidateFrames + 4;
      confirmed = before >= 2 && now - s.candidateStart >= (nearBlink ? 130.0 : 60.0);
    }

    if (s.wink == 0 && side != 0 && confirmed) {
      s.wink = s.lastWink = side;
      s.winkStart = now;
      s.offFrames = 0;
      Log("wink %s on (eye %.2f, other %.2f, ratio %.2f)", side < 0 ? "left" : "right",
          side < 0 ? leftRel : rightRel, side < 0 ? rightRel : leftRel, r);
    } else if (s.wink != 0) {
      // Starting needs r below 0.55 but ending only needs it above 0.75, for two frames in a row,
      // so a wink does not flicker at its limit.
      const bool open = s.wink > 0 ? (rightRel > 0.75f || r < 1.3333334f) : (leftRel > 0.75f || r > 0.75f);
      if (open) {
        if (s.offFrames >= 1) {
          s.wink = 0;
          Log("wink off");
        }
        s.offFrames += 1;
      } else {
        s.offFrames = 0;
        // A wink this long is really a changed ratio (a squint, a turned head).
        if (now - s.winkStart > 4000) {
          // With the present ratio as the usual one r returns to about 1, so the same pose does
          // not start another wink.
          s.usualRatio = ratioNow;
          s.wink = 0;
          Log("wink held 4 s: dropped, ratio re-learned");
        }
      }
    }

    s.level += ((s.wink != 0 ? 1.0f : 0.0f) - s.level) * 0.55f;
    // lastWink keeps the side while the level fades; from 1 that takes five frames.
    if (s.level < 0.02f && s.wink == 0) {
      s.level = 0;
      s.lastWink = 0;
    }
    if (eyeLog)
      Log("eyes: %.3f %.3f usual %.3f %.3f wink %d %.2f gaze %.3f steady %.3f", left, right, s.usualLeft,
          s.usualRight, s.wink, s.level, f.gaze.x, s.steadyGaze.x);
  }

  // A brow raised 8 % or more above usual is not learned, so a long raise still stands out.
  if (s.usualBrow <= 0) s.usualBrow = f.browRaise;
  else if (f.browRaise < 1.08f * s.usualBrow) s.usualBrow += (f.browRaise - s.usualBrow) * 0.03f;

  if (f.mouthOpen < 0.06f) {
    if (s.usualMouthWidth <= 0) s.usualMouthWidth = f.mouthWidth;
    else s.usualMouthWidth += (f.mouthWidth - s.usualMouthWidth) * 0.05f;
  }
}

}  // namespace figures
