// Presenter arms: two-bone chains that rest, sway or reach for the pointer, drawn as tubes
// shaded from a dark outside to a lit ridge, with a stick in the aiming hand.
#include "figures/presenter_arms.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "base/base.h"
#include "base/debug_switches.h"

namespace figures {

namespace {

// Its length is close to 1, so a shift along it can be given directly as a share of a tube's half
// width.
constexpr gfx::Point Light{-0.55f, 0.83f};  // y-up
constexpr int Tubes = 12;
// Both are limits on one shared count: three passes are logged in any case, and aiming passes may
// bring the total to six.
constexpr double ShownLogLines = 3, AimingLogLines = 6;

// The bits add up: a value of 5 leaves out the stick and the shoulder shadow.
enum SkipBit { SkipStick = 1, SkipTubes = 2, SkipShoulderShadow = 4, SkipHands = 8, SkipDropShadow = 16 };

gfx::Point Add(gfx::Point a, gfx::Point b) { return {a.x + b.x, a.y + b.y}; }
gfx::Point Sub(gfx::Point a, gfx::Point b) { return {a.x - b.x, a.y - b.y}; }
gfx::Point Mul(gfx::Point a, float k) { return {a.x * k, a.y * k}; }
float Length(gfx::Point a) { return std::hypot(a.x, a.y); }
gfx::Point Polar(float length, float angle) { return {length * std::cos(angle), length * std::sin(angle)}; }
bool Finite(gfx::Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Brings an angle to within half a turn either way, so that blending toward it takes the shorter
// way round: 350 degrees becomes -10.
float Wrap(float angle) { return std::remainder(angle, 2 * std::numbers::pi_v<float>); }

// Moves value toward target by 1 − e^(−dt / tau).
float Ease(float value, float target, double dt, double tau) {
  // The exponential makes the result independent of the frame rate: two steps of 10 ms land where
  // one of 20 ms does. A step as long as tau covers about 63 per cent of the way.
  return value + (target - value) * static_cast<float>(1 - std::exp(-dt / tau));
}

// This and the two below give half widths, measured from the centre line. The arm goes from 0.56 c
// at the shoulder to 0.4 c at the hand with a slight bulge between: halfway it is 0.48 c + 0.04 c
// = 0.52 c.
float ArmWidth(float t, float c) { return 0.56f * c + (0.4f * c - 0.56f * c) * t + 0.04f * c * std::sin(std::numbers::pi_v<float> * t); }
float StickWidth(float t, float c) { return 0.13f * c + (0.085f * c - 0.13f * c) * t; }
// Five per cent wider than the stick's own end, so the tip covers it. The unused position is there
// to match the width functions' signature.
float StickTipWidth(float, float c) { return 0.085f * c * 1.05f; }

gfx::Colour Brush(const Colour3& c, float alpha = 1) {
  return {std::clamp(c[0], 0.0f, 1.0f), std::clamp(c[1], 0.0f, 1.0f), std::clamp(c[2], 0.0f, 1.0f), alpha};
}

// Needs at least two points, as the step divides by points - 1; both ends are included.
std::vector<gfx::Point> Line(gfx::Point from, gfx::Point to, int points) {
  std::vector<gfx::Point> line(static_cast<size_t>(points));
  for (int i = 0; i < points; ++i) line[static_cast<size_t>(i)] = Add(from, Mul(Sub(to, from), i / float(points - 1)));
  return line;
}

// The closed outline around a polyline, with round caps, its centre moved toward the light.
gfx::Geometry MakeArmTube(const std::vector<gfx::Point>& points, float (*width)(float, float), float c, float scale,
                          float shift) {
  gfx::Geometry tube;
  // The caps overlap the body, and an even-odd fill would cut holes where they do.
  tube.SetFillMode(gfx::FillMode::Winding);
  const size_t n = points.size();
  // A single point has no direction and would divide by zero below; the empty shape is passed over
  // by DrawTubes.
  if (n < 2) return tube;
  std::vector<gfx::Point> centre(n), normal(n);
  std::vector<float> half(n);
  for (size_t i = 0; i < n; ++i) {
    // The direction at a point runs from its neighbour before to its neighbour after, which turns
    // the sides smoothly round a bend; the ends use their one neighbour. The floor on the length
    // keeps coinciding points from dividing by zero.
    const gfx::Point t = Sub(points[std::min(i + 1, n - 1)], points[i == 0 ? 0 : i - 1]);
    const float length = std::max(Length(t), 1e-6f);
    normal[i] = {-t.y / length, t.x / length};
    half[i] = width(static_cast<float>(i) / (n - 1), c);
    // The shift uses the full half width, not the scaled one, so inner tubes move by a share of
    // the arm's real thickness.
    centre[i] = Add(points[i], Mul(Light, half[i] * shift));
  }
  tube.BeginFigure(Add(centre[0], Mul(normal[0], half[0] * scale)));
  for (size_t i = 1; i < n; ++i) tube.LineTo(Add(centre[i], Mul(normal[i], half[i] * scale)));
  // Goes back along the other side to close the outline; the index is unsigned, so it is tested
  // before it is lowered.
  for (size_t i = n; i-- > 0;) tube.LineTo(Sub(centre[i], Mul(normal[i], half[i] * scale)));
  tube.EndFigure(true);
  tube.AddEllipse({centre[0], half[0] * scale, half[0] * scale});
  tube.AddEllipse({centre[n - 1], half[n - 1] * scale, half[n - 1] * scale});
  return tube;
}

}  // namespace

std::vector<gfx::Point> ArmCurve(gfx::Point shoulder, gfx::Point elbow, gfx::Point hand) {
  // Placed so that the curve passes through the elbow at its middle. For shoulder 0,0, elbow 1,1
  // and hand 2,0 the control point is 1,2, and the curve at t = 0.5 is at 1,1. With 25 points,
  // number 12 falls exactly there.
  const gfx::Point control = Sub(Mul(elbow, 2), Mul(Add(shoulder, hand), 0.5f));
  std::vector<gfx::Point> curve(25);
  for (int i = 0; i < 25; ++i) {
    const float t = i / 24.0f, u = 1 - t;
    curve[static_cast<size_t>(i)] = Add(Add(Mul(shoulder, u * u), Mul(control, 2 * u * t)), Mul(hand, t * t));
  }
  return curve;
}

Colour3 ArmShadeColour(const Colour3& base, float depth, bool torso, bool torsoSleeve) {
  const float s = torso && torsoSleeve ? 0.74f : 0.55f;
  const float h = torso ? (torsoSleeve ? 0.08f : 0.3f) : 0.55f;
  constexpr Colour3 Highlight{1, 0.97f, 0.92f};
  Colour3 out;
  for (int i = 0; i < 3; ++i) {
    out[i] = depth < 0.45f ? base[i] * (s + (1 - s) * depth / 0.45f)
                           : base[i] + (Highlight[i] - base[i]) * h * (depth - 0.45f) / 0.55f;
  }
  return out;
}

int ArmSkipBits() {
  const std::optional<std::string> text = DebugSwitchValue(DebugSwitch::ArmSkip);
  // Text that is not a number reads as 0, which leaves everything drawn.
  return text ? std::atoi(text->c_str()) : 0;
}

// Works with y upward, so shoulders and roll change sign here. The pointer is used as it comes and
// must already be in that space. The state carries side, target and raise from one pass to the
// next, so each call moves the motion on.
SolvedArms SolveArms(ArmPassState& state, const ArmsRequest& request) {
  SolvedArms solved;
  const bool torso = request.torsoSkin.has_value();
  const gfx::Point shoulders[2] = {{request.leftShoulder.x, -request.leftShoulder.y},
                                   {request.rightShoulder.x, -request.rightShoulder.y}};
  const float a = -request.roll;
  const bool aiming = request.presenterPointing && request.pointer.has_value();
  solved.aiming = aiming;

  // The first pass and a clock gone backward give no step at all, and a long pause counts as 0.2 s
  // at most, so the arms do not leap after it.
  const double dt = state.lastTime < 0 ? 0 : std::clamp(request.nowSeconds - state.lastTime, 0.0, 0.2);
  state.lastTime = request.nowSeconds;

  if (aiming) {
    // The side changes only when the pointer is clearly past a quarter of the half shoulder
    // width from the middle, so a pointer above the head does not flip the arms.
    const gfx::Point mid = Mul(Add(shoulders[0], shoulders[1]), 0.5f);
    const gfx::Point axis{std::cos(a), std::sin(a)};
    const gfx::Point toTarget = Sub(*request.pointer, mid), toRight = Sub(shoulders[1], mid);
    const float c = toTarget.x * axis.x + toTarget.y * axis.y;
    // Measured along the tilted shoulder line. With shoulders 200 apart d is 25: the side changes
    // only beyond 25 from the middle, and between -25 and 25 the present arm keeps aiming.
    const float d = 0.25f * std::fabs(toRight.x * axis.x + toRight.y * axis.y);
    if (c > d) state.side = 1;
    if (c < -d) state.side = 0;
    // The first target is taken at once, as there is no earlier one to ease from.
    if (state.targetValid && dt > 0) {
      state.target = {Ease(state.target.x, request.pointer->x, dt, 0.06), Ease(state.target.y, request.pointer->y, dt, 0.06)};
    } else {
      state.target = *request.pointer;
    }
    state.targetValid = true;
  }
  for (int i = 0; i < 2; ++i) {
    const float goal = aiming && state.side == i ? 1.0f : 0.0f;
    // An arm rises twice as fast as it sinks. When the side changes, one does each at the same
    // time.
    if (dt > 0) state.raise[i] = Ease(state.raise[i], goal, dt, goal > state.raise[i] ? 0.11 : 0.22);
  }

  float c = 0.27f * request.size, upper = 0.4f * request.size, fore = 0.34f * request.size, stick = request.size;
  // With a torso the measures follow the shoulders' distance instead of the size: at 200 apart c
  // is 60, the upper arm 120, the forearm 112 and the stick 280.
  if (torso) {
    const float d = Length(Sub(shoulders[1], shoulders[0]));
    c = 0.3f * d, upper = 0.6f * d, fore = 0.56f * d, stick = 1.4f * d;
  }
  solved.thickness = c;
  // Kept small because a float loses its fine steps as it grows, and the sway would turn jerky.
  const float p = static_cast<float>(std::fmod(request.nowSeconds, 10000.0));
  for (int i = 0; i < 2; ++i) {
    SolvedArm& arm = solved.arms[static_cast<size_t>(i)];
    const float sign = i == 0 ? -1.0f : 1.0f;
    arm.sign = sign;
    arm.shoulder = shoulders[i];
    // Minus a quarter turn points straight down. The upper arm leans 0.62 outward and the forearm
    // turns back by 0.5, so it hangs only 0.12 outward; sign mirrors this for the two arms.
    float u = a + sign * 0.62f - std::numbers::pi_v<float> / 2, f = u - sign * 0.5f;
    if (torso) {
      // The index shifts the phase of the sines, so the two arms do not sway in step.
      u = a + sign * (0.018f * std::sin(0.9f * p + 1.7f * i) + (i == 0 ? 0.17f : 0.21f)) - std::numbers::pi_v<float> / 2;
      f = u - sign * (0.035f * std::sin(0.5f + 2.3f * i + 0.63f * p) + (i == 0 ? 0.2f : 0.27f));
    }
    const float r = state.raise[i];
    if (aiming && state.side == i && r > 0.001f && state.targetValid) {
      // Forearm and stick count as one straight bone, so it is the stick's tip that meets the
      // target and not the hand.
      const float reach = fore + stick;
      const gfx::Point toTarget = Sub(state.target, arm.shoulder);
      // Keeps the triangle of upper arm, reach and distance possible. At size 100 the upper arm is
      // 40 and the reach 134, so the distance stays from 95 to just under 174; a farther target is
      // pointed at with the arm almost straight.
      const float dist = std::clamp(Length(toTarget), std::fabs(upper - reach) + 1, upper + reach - 0.001f);
      const float phi = std::atan2(toTarget.y, toTarget.x);
      const float cosTheta = std::clamp((dist * dist + upper * upper - reach * reach) / (2 * dist * upper), -1.0f, 1.0f);
      const float theta = std::acos(cosTheta);
      // The law of cosines gives the angle at the shoulder. It is taken off for a target to the
      // right and added for one to the left, which puts the elbow below the line to the target in
      // both cases.
      const float elbowAngle = std::cos(phi) >= 0 ? phi - theta : phi + theta;
      u += r * Wrap(elbowAngle - u);
      const gfx::Point elbow = Add(arm.shoulder, Polar(upper, u));
      // Aims from the elbow as already blended, so this must follow the upper arm's turn; the
      // forearm then heads for the target even while the arm is still rising.
      f += r * Wrap(std::atan2(state.target.y - elbow.y, state.target.x - elbow.x) - f);
    }
    arm.elbow = Add(arm.shoulder, Polar(upper, u));
    arm.hand = Add(arm.elbow, Polar(fore, f));
    arm.hasStick = request.presenterPointing && state.side == i;
    const float rest = sign * 0.55f - std::numbers::pi_v<float> / 2 + a;
    // At full raise the stick continues the forearm, as the reach above assumes; at rest it hangs
    // 0.55 outward from straight down.
    arm.tip = Add(arm.hand, Polar(stick, rest + r * Wrap(f - rest)));
    solved.finite = solved.finite && Finite(arm.shoulder) && Finite(arm.elbow) && Finite(arm.hand) && Finite(arm.tip);
  }
  return solved;
}

PresenterArms::PresenterArms() : solid_(gfx::Brush::Solid({0, 0, 0, 1})) {}

// Hands over the totals since the last call and starts them again from zero.
void PresenterArms::TakeStats(double& milliseconds, int& draws) {
  milliseconds = milliseconds_;
  draws = draws_;
  milliseconds_ = 0;
  draws_ = 0;
}

// Paints twelve tubes from the widest inward, each over the last. The innermost has 0.12 of the
// width and sits 0.42 half widths toward the light, so it stays within the outer one. The power
// lightens the middle steps: x = 0.5 gives a depth of about 0.57.
void PresenterArms::DrawTubes(gfx::Canvas& canvas, const std::vector<gfx::Point>& points,
                              float (*width)(float, float), float c, const Colour3& base, bool torsoSleeve) {
  for (int k = 0; k < Tubes; ++k) {
    const float x = k / float(Tubes - 1);
    const gfx::Geometry tube = MakeArmTube(points, width, c, 1 - 0.88f * x, 0.42f * x);
    if (tube.Empty()) continue;
    solid_.SetColour(Brush(ArmShadeColour(base, std::pow(x, 0.8f), torso_, torsoSleeve)));
    // Only the outer tube's edge meets the picture; the inner ones step the shade by a few
    // per cent over one another, where a smoothed edge shows no more than a plain one.
    canvas.SetAntialias(k == 0 ? gfx::Antialias::PerPrimitive : gfx::Antialias::Aliased);
    canvas.FillGeometry(tube, solid_);
  }
  canvas.SetAntialias(gfx::Antialias::PerPrimitive);
}

// Draws a circle at the origin, stretched along the direction, turned and then moved into place,
// all ahead of the canvas's own transform, which is put back at the end.
void PresenterArms::DrawHandBlob(gfx::Canvas& canvas, gfx::Point centre, gfx::Point direction, float radius,
                                 const Colour3& colour, float stretch) {
  const float degrees = std::atan2(direction.y, direction.x) * 180 / std::numbers::pi_v<float>;
  const gfx::Matrix outer = canvas.GetTransform();
  canvas.SetTransform(gfx::Matrix::Scale(stretch, 1) * gfx::Matrix::Rotation(degrees) *
                      gfx::Matrix::Translation(centre.x, centre.y) * outer);
  const gfx::Ellipse blob{{0, 0}, radius, radius};
  solid_.SetColour(Brush(ArmShadeColour(colour, 0, torso_, false)));
  canvas.FillEllipse(blob, solid_);
  const float positions[] = {0, 0.18f, 0.55f, 0.85f, 1};
  const float depths[] = {1, 0.8f, 0.45f, 0.15f, 0};
  gfx::GradientStop stops[5];
  for (int i = 0; i < 5; ++i) stops[i] = {positions[i], Brush(ArmShadeColour(colour, depths[i], torso_, false))};
  // The light direction in the blob's own turned frame.
  const float turn = -degrees * std::numbers::pi_v<float> / 180;
  // The light is turned back by the blob's angle and its x divided by the stretch, so the bright
  // spot faces the same way on the picture however the hand is turned.
  const gfx::Point light{(Light.x * std::cos(turn) - Light.y * std::sin(turn)) / stretch,
                         Light.x * std::sin(turn) + Light.y * std::cos(turn)};
  const gfx::Brush shade = gfx::Brush::RadialGradient(Mul(light, 0.1f * radius), Mul(light, 0.32f * radius),
                                                      1.08f * radius, 1.08f * radius, stops);
  // The shading ends in the base colour at its rim, over the smoothed edge of the base.
  canvas.SetAntialias(gfx::Antialias::Aliased);
  canvas.FillEllipse(blob, shade);
  canvas.SetAntialias(gfx::Antialias::PerPrimitive);
  canvas.SetTransform(outer);
}

void PresenterArms::Draw(gfx::Canvas& canvas, ArmPassState& state, const ArmsRequest& request) {
  const double start = NowMilliseconds();
  torso_ = request.torsoSkin.has_value();
  const SolvedArms solved = SolveArms(state, request);
  const SolvedArm& L = solved.arms[0];
  const SolvedArm& R = solved.arms[1];
  const double lines = solved.aiming ? AimingLogLines : ShownLogLines;
  // Arms that are not finite are logged whatever the count, and nothing of them is drawn; their
  // pass is left out of the statistics too.
  if (!solved.finite || logged_ < lines) {
    ++logged_;
    Log("presenter arms: shoulders %.0f,%.0f %.0f,%.0f elbow %.0f,%.0f hand %.0f,%.0f R elbow %.0f,%.0f hand %.0f,%.0f "
        "tip %.0f,%.0f target %.0f,%.0f thick %.1f aim %d side %d lift %.2f,%.2f%s",
        L.shoulder.x, L.shoulder.y, R.shoulder.x, R.shoulder.y, L.elbow.x, L.elbow.y, L.hand.x, L.hand.y, R.elbow.x,
        R.elbow.y, R.hand.x, R.hand.y, R.tip.x, R.tip.y, state.target.x, state.target.y, solved.thickness,
        solved.aiming ? 1 : 0, state.side, state.raise[0], state.raise[1], solved.finite ? "" : " NOT FINITE");
  }
  if (!solved.finite) return;

  const int skip = ArmSkipBits();
  const float c = solved.thickness;
  Colour3 sleeve = request.colour, skin = request.colour;
  if (request.torsoSkin) {
    skin = *request.torsoSkin;
  } else {
    // Without a torso, arm and hand share one slightly warmer and darker tint: a grey of 0.8
    // becomes 0.78, 0.72, 0.672.
    sleeve = skin = {std::min(1.0f, 0.95f * request.colour[0] + 0.02f), 0.9f * request.colour[1],
                     0.84f * request.colour[2]};
  }

  // Everything goes into one recording so that the shadow blurs all of it at once.
  gfx::Recording recording;
  recorder_.SetTarget(recording);
  recorder_.BeginDraw();
  // The flip turns the solver's upward y back to the request's downward one before its transform
  // applies.
  recorder_.SetTransform(gfx::Matrix::Scale(1, -1) * request.transform);
  for (const SolvedArm& arm : solved.arms) {
    const std::vector<gfx::Point> path = ArmCurve(arm.shoulder, arm.elbow, arm.hand);
    gfx::Point d = arm.hasStick ? Sub(arm.tip, arm.hand) : Sub(arm.hand, arm.elbow);
    // Lengths under 1 are left short instead of being scaled up, which avoids a division by zero
    // when hand and elbow coincide.
    d = Mul(d, 1 / std::max(Length(d), 1.0f));
    const float handRadius = c * (torso_ ? 0.5f : 0.62f);
    if (arm.hasStick && !(skip & SkipStick)) {
      // The stick starts 0.9 hand radii behind the hand's centre and is drawn before the hand,
      // which then covers its end as if holding it.
      DrawTubes(recorder_, Line(Sub(arm.hand, Mul(d, 0.9f * handRadius)), arm.tip, 13), StickWidth, c, {0.6f, 0.4f, 0.22f},
                false);
      DrawTubes(recorder_, Line(Sub(arm.tip, Mul(d, 0.5f * c)), arm.tip, 5), StickTipWidth, c, {0.3f, 0.18f, 0.1f},
                false);
    }
    if (!(skip & SkipTubes)) DrawTubes(recorder_, path, ArmWidth, c, sleeve, true);
    if (!torso_ && !(skip & SkipShoulderShadow)) {
      const gfx::GradientStop stops[] = {{0, {0, 0, 0, 0.45f}}, {1, {0, 0, 0, 0}}};
      const gfx::Brush shade = gfx::Brush::RadialGradient(arm.shoulder, {0, 0}, 1.6f * c, 1.6f * c, stops);
      // Fills the same outline as the outermost tube, but the gradient is clear from 1.6 c on, so
      // only the part near the shoulder darkens.
      recorder_.FillGeometry(MakeArmTube(path, ArmWidth, c, 1, 0), shade);
    }
    if (!(skip & SkipHands)) {
      DrawHandBlob(recorder_, arm.hand, d, handRadius, skin, 1.12f);
      // The thumb sits ahead of the hand's centre and to one side of it; sign puts it on opposite
      // sides for the two arms.
      const gfx::Point thumb =
          Add(arm.hand, Mul(Add(Mul(d, 0.45f), Mul(gfx::Point{-d.y, d.x}, 0.55f * arm.sign)), handRadius));
      DrawHandBlob(recorder_, thumb, d, 0.42f * handRadius, skin, 1.35f);
    }
  }
  const HRESULT drawn = recorder_.EndDraw();
  recorder_.ClearTarget();
  recording.Close();
  // A failed recording is not drawn, though its time and pass still count below.
  if (Succeeded(drawn)) {
    const gfx::Matrix outer = canvas.GetTransform();
    if (!(skip & SkipDropShadow)) {
      // The root of the determinant is the transform's mean scale, which brings the blur to output
      // pixels: at scale 2 with c at 30 it is 13.2. The offset goes through the transform without
      // its shift, so it turns and grows with the figure.
      const float sigma = std::max(0.5f, std::sqrt(std::fabs(request.transform.Determinant())) * 0.22f * c);
      const gfx::Point offset = request.transform.TransformVector({0.06f * c, 0.14f * c});
      canvas.SetTransform(gfx::Matrix::Translation(offset.x, offset.y));
      canvas.DrawShadow(recording, sigma, {0, 0, 0, 0.4f});
    }
    // The recording already holds output positions; the canvas's transform would move them a
    // second time.
    canvas.SetTransform(gfx::Matrix::Identity());
    canvas.DrawRecording(recording);
    canvas.SetTransform(outer);
  }
  milliseconds_ += NowMilliseconds() - start;
  ++draws_;
}

}  // namespace figures
