// The tall cut's smoother: the first face places the cut, a following cut eases after the
// person without ever leaving the picture, and a cut that does not follow stays put.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/tall_cut.h"

namespace {

constexpr float Half = TallCutHalfWidth;
constexpr double FrameSeconds = 1.0 / 30;

// `frames` frames of a face at `target` (size 0.05) from `start` seconds; the last centre.
float Frames(CutCentreState& state, int frames, float target, double& time, bool found = true) {
  float centre = 0;
  for (int i = 0; i < frames; ++i) {
    time += FrameSeconds;
    centre = SmoothCutCentre(state, found, target, 0.05f, Half, time);
  }
  return centre;
}

TEST(TallCut, TheFirstFacePlacesTheCutInsideThePicture) {
  struct Case {
    float target;
    float placed;
  };
  for (const Case c : {Case{0.3f, 0.3f}, Case{0.9f, 1 - Half}, Case{0.02f, Half}}) {
    CutCentreState state;
    double time = 10;
    EXPECT_EQ(Frames(state, 5, 0, time, false), 0.5f) << "no face yet: the middle";
    EXPECT_FALSE(state.started);
    EXPECT_FLOAT_EQ(Frames(state, 1, c.target, time), c.placed) << c.target;
    EXPECT_TRUE(state.started);
  }
}

TEST(TallCut, ACutThatDoesNotFollowStaysWhereItWasPlaced) {
  CutCentreState state;
  double time = 0;
  Frames(state, 1, 0.4f, time);
  EXPECT_FLOAT_EQ(Frames(state, 200, 0.8f, time), 0.4f);
}

TEST(TallCut, AFollowingCutGoesAfterThePersonAndNeverLeavesThePicture) {
  CutCentreState state;
  state.follow = true;
  double time = 0;
  Frames(state, 1, 0.5f, time);
  // A small move stays within the dead band: the cut does not wander.
  EXPECT_FLOAT_EQ(Frames(state, 60, 0.52f, time), 0.5f);

  // The person walks to the right edge: the cut follows up to its limit and no further.
  float previous = state.centre;
  float highest = 0;
  for (int i = 0; i < 300; ++i) {
    const float centre = Frames(state, 1, 0.9f, time);
    EXPECT_GE(centre, previous) << "frame " << i;
    previous = centre;
    highest = std::fmax(highest, centre);
  }
  EXPECT_LE(highest, 1 - Half);
  EXPECT_NEAR(highest, 1 - Half, 1e-4);

  // Back to the left third: within a few seconds the face is inside the strip again, a dead
  // band's width from its centre at most.
  const float centre = Frames(state, 120, 0.3f, time);
  EXPECT_LT(std::fabs(centre - 0.3f), 0.3f * Half + 1e-4f);
}

TEST(TallCut, AStalledFrameMovesTheCutNoMoreThanAFifthOfASecondWould) {
  CutCentreState stalled, steady;
  stalled.follow = steady.follow = true;
  double t1 = 0, t2 = 0;
  Frames(stalled, 1, 0.5f, t1);
  Frames(steady, 1, 0.5f, t2);
  const float afterStall = SmoothCutCentre(stalled, true, 0.8f, 0.05f, Half, t1 + 10);
  const float afterFifth = SmoothCutCentre(steady, true, 0.8f, 0.05f, Half, t2 + 0.2);
  EXPECT_FLOAT_EQ(afterStall, afterFifth);
  EXPECT_LT(afterStall, 0.8f);
}

}  // namespace
