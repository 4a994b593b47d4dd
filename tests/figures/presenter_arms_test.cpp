// The presenter's arms: the reach stays finite and within the arm's length, the aiming side
// holds near the middle, the raise eases at its rates, and the drawn arms land on the picture.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "figures/presenter_arms.h"

using figures::ArmPassState;
using figures::ArmsRequest;
using figures::SolveArms;

namespace {

ArmsRequest Request(gfx::Point pointer, double now) {
  ArmsRequest r;
  r.leftShoulder = {500, 400};
  r.rightShoulder = {700, 400};
  r.size = 200;
  r.presenterPointing = true;
  r.pointer = pointer;  // y-up
  r.nowSeconds = now;
  return r;
}

float Distance(gfx::Point a, gfx::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

TEST(PresenterArms, TheAimingArmReachesTowardsTheTargetAndStaysFinite) {
  // Upper 80, forearm 68, stick 200: a target far away is reached at full stretch.
  // Far away (full stretch), within reach (the tip on it), too near (pushed out), on the shoulder.
  const gfx::Point targets[] = {{2000, -100}, {850, -150}, {-900, 300}, {600, -350}, {700.5f, -400}};
  for (gfx::Point target : targets) {
    ArmPassState state;
    figures::SolvedArms solved;
    for (int i = 0; i <= 40; ++i) solved = SolveArms(state, Request(target, i * 0.2));
    ASSERT_TRUE(solved.finite);
    const figures::SolvedArm& arm = solved.arms[static_cast<size_t>(state.side)];
    EXPECT_TRUE(arm.hasStick);
    EXPECT_NEAR(state.raise[state.side], 1, 1e-3);
    const float reach = Distance(arm.shoulder, state.target);
    const float tipToShoulder = Distance(arm.shoulder, arm.tip);
    if (reach > 80 + 268) {
      EXPECT_NEAR(tipToShoulder, 80 + 268, 1) << target.x;
    } else if (reach > 268 - 80 + 1) {
      EXPECT_LT(Distance(arm.tip, state.target), 1) << target.x << "," << target.y;
    } else {
      EXPECT_GT(tipToShoulder, 268 - 80) << target.x << "," << target.y;
    }
  }
  // A broken shoulder point gives no drawing, not a crash.
  ArmPassState state;
  ArmsRequest broken = Request({700, -100}, 0);
  broken.leftShoulder.x = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(SolveArms(state, broken).finite);
  // Both shoulders on one point, a torso's arms of length 0: finite all the same.
  ArmPassState still;
  ArmsRequest degenerate = Request({600, -400}, 0);
  degenerate.rightShoulder = degenerate.leftShoulder;
  degenerate.torsoSkin = figures::Colour3{1, 1, 1};
  for (int i = 0; i < 5; ++i) {
    degenerate.nowSeconds = i * 0.1;
    EXPECT_TRUE(SolveArms(still, degenerate).finite);
  }
}

TEST(PresenterArms, TheSideHoldsNearTheMiddleAndTheRaiseEasesAtItsRates) {
  ArmPassState state;
  SolveArms(state, Request({900, -300}, 0));
  EXPECT_EQ(state.side, 1);
  // Straight above the middle, within a quarter of the half shoulder width: no switch.
  SolveArms(state, Request({580, 0}, 0.1));
  EXPECT_EQ(state.side, 1);
  // Rising at 0.11 s: after 0.1 s the raise is 1 − e^(−0.1 / 0.11).
  EXPECT_NEAR(state.raise[1], 1 - std::exp(-0.1 / 0.11), 1e-5);
  SolveArms(state, Request({300, -300}, 0.2));
  EXPECT_EQ(state.side, 0);
  // The right arm now lowers at 0.22 s.
  const float before = state.raise[1];
  ArmsRequest gone = Request({0, 0}, 0.3);
  gone.pointer.reset();
  SolveArms(state, gone);
  EXPECT_NEAR(state.raise[1], before * std::exp(-0.1 / 0.22), 1e-5);
}

TEST(PresenterArms, TheCurveAndTheShadesFollowTheirFormulas) {
  const std::vector<gfx::Point> curve = figures::ArmCurve({0, 0}, {10, 20}, {30, 0});
  ASSERT_EQ(curve.size(), 25u);
  EXPECT_NEAR(curve[12].x, 10, 1e-4);
  EXPECT_NEAR(curve[12].y, 20, 1e-4);
  EXPECT_NEAR(curve[24].x, 30, 1e-4);
  const figures::Colour3 base{0.5f, 0.4f, 0.2f};
  EXPECT_FLOAT_EQ(figures::ArmShadeColour(base, 0, false, false)[0], 0.5f * 0.55f);
  EXPECT_FLOAT_EQ(figures::ArmShadeColour(base, 0, true, true)[0], 0.5f * 0.74f);
  EXPECT_FLOAT_EQ(figures::ArmShadeColour(base, 1, false, false)[0], 0.5f + 0.5f * 0.55f);
  EXPECT_FLOAT_EQ(figures::ArmShadeColour(base, 1, true, true)[2], 0.2f + (0.92f - 0.2f) * 0.08f);
}

TEST(PresenterArms, TheArmsAreDrawnWhereTheyWereSolved) {
  gfx::Bitmap target = gfx::Bitmap::Create(1280, 720);
  gfx::Canvas canvas;
  canvas.SetTarget(target);
  canvas.BeginDraw();
  figures::PresenterArms arms;
  ArmPassState state;
  ArmsRequest request = Request({900, -200}, 0);
  for (int i = 0; i < 10; ++i) {
    request.nowSeconds = i * 0.1;
    arms.Draw(canvas, state, request);
  }
  ASSERT_EQ(canvas.EndDraw(), S_OK);
  const figures::SolvedArms solved = SolveArms(state, request);
  const auto alphaAt = [&](gfx::Point yUp) {
    const int x = static_cast<int>(yUp.x), y = static_cast<int>(-yUp.y);
    return target.Data()[static_cast<size_t>(y) * target.Stride() + x * 4 + 3];
  };
  EXPECT_EQ(alphaAt(solved.arms[0].hand), 255);
  EXPECT_EQ(alphaAt(solved.arms[1].elbow), 255);
  EXPECT_EQ(alphaAt({100, -100}), 0);
  double ms = 0;
  int draws = 0;
  arms.TakeStats(ms, draws);
  EXPECT_EQ(draws, 10);
}
