// Cartoon arms from two shoulder points: resting, swaying under a torso, or reaching with a
// wooden stick for the presenter's pointer. The arms are solved as two-bone chains in a y-up
// space, drawn as shaded tubes into a recording and laid over the frame with a soft shadow.
//
// Threads: engine thread only. The caller reads the pointer and the presenter switches and
// passes them in. Ownership: a PresenterArms owns its drawing resources; the pass state
// belongs to the caller and persists between frames.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "platform/gfx/gfx.h"

namespace figures {

using Colour3 = std::array<float, 3>;

// What persists between frames for one drawing pass.
struct ArmPassState {
  float raise[2] = {0, 0};  // left, right: 0 rest … 1 aiming
  int side = 1;             // the aiming arm: 0 left, 1 right
  bool targetValid = false;
  gfx::Point target;         // the smoothed hand target, y-up
  double lastTime = -1;      // seconds; -1 before the first call
};

struct ArmsRequest {
  gfx::Point leftShoulder, rightShoulder;  // camera pixels, y down
  Colour3 colour{0.86f, 0.66f, 0.52f};
  float size = 1;  // the face size, or the body's scale
  float roll = 0;  // radians
  gfx::Matrix transform;  // camera pixels to output
  std::optional<Colour3> torsoSkin;  // only a torso's arms give it
  bool presenterPointing = false;    // presenter mode with pointing arms
  std::optional<gfx::Point> pointer;  // the pointer in y-up camera space, while it shows
  double nowSeconds = 0;
};

struct SolvedArm {
  gfx::Point shoulder, elbow, hand, tip;  // y-up
  bool hasStick = false;
  float sign = -1;  // -1 left, +1 right
};

struct SolvedArms {
  std::array<SolvedArm, 2> arms;
  float thickness = 0;  // C
  bool aiming = false;
  bool finite = true;
};

// Steps the pass state to the request's time and solves both arms.
SolvedArms SolveArms(ArmPassState& state, const ArmsRequest& request);

// The 25 points of the quadratic curve from shoulder to hand that passes through the elbow
// halfway.
std::vector<gfx::Point> ArmCurve(gfx::Point shoulder, gfx::Point elbow, gfx::Point hand);
// A tube's colour at a depth 0 (its dark outside) … 1 (its lit ridge).
Colour3 ArmShadeColour(const Colour3& base, float depth, bool torso, bool torsoSleeve);

// "KX_ARM_SKIP": parts switched off, read once: 1 stick, 2 arm tubes, 4 shoulder shadow,
// 8 hands, 16 drop shadow.
int ArmSkipBits();

class PresenterArms {
 public:
  PresenterArms();
  // Solves and draws the arms onto the canvas's target (which must have no clips or layers
  // pushed by this call's caller beyond what it restores itself). Logs the first solutions.
  void Draw(gfx::Canvas& canvas, ArmPassState& state, const ArmsRequest& request);
  // The time spent drawing and the number of draws since the last take.
  void TakeStats(double& milliseconds, int& draws);

 private:
  void DrawTubes(gfx::Canvas& canvas, const std::vector<gfx::Point>& points, float (*width)(float t, float c),
                 float c, const Colour3& base, bool torsoSleeve);
  void DrawHandBlob(gfx::Canvas& canvas, gfx::Point centre, gfx::Point direction, float radius, const Colour3& colour,
                    float stretch);

  gfx::Canvas recorder_;  // draws into the recording
  gfx::Brush solid_;
  bool torso_ = false;  // the call being drawn is a torso's
  int logged_ = 0;
  double milliseconds_ = 0;
  int draws_ = 0;
};

}  // namespace figures
