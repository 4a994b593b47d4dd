// The One-Euro filter and the wink state machine, on tables of input sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "figures/internal.h"

using namespace figures;

TEST(OneEuroFilter, StepsFromKnownInputs) {
  struct Case {
    const char* name;
    double beta;
    std::vector<double> values;
    double dt;
    double expected;  // the last output
  } cases[] = {
      {"first value passes unchanged", 0.0, {7}, 1 / 30.0, 7},
      {"resting value stays", 0.05, {3, 3, 3, 3}, 1 / 30.0, 3},
      // a = r / (r + 1), r = 2π / 30: 10 × 0.1731707.
      {"step without beta", 0.0, {0, 10}, 1 / 30.0, 1.731707},
      // The derivative 0.173167 × 300 raises the cutoff to 1 + 0.05 × 51.95 = 3.598 Hz.
      {"step with beta follows faster", 0.05, {0, 10}, 1 / 30.0, 4.297027},
      {"a long step moves further", 0.0, {0, 10}, 0.2, 5.568627},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OneEuroFilter filter;
    filter.Init();
    filter.SetParameters(c.beta, 1.0, 1.0);
    double out = 0;
    for (double v : c.values) out = filter.Filter(v, c.dt);
    EXPECT_NEAR(out, c.expected, 1e-5);
  }
}

TEST(OneEuroFilter, ResetTakesTheNextValueUnchanged) {
  OneEuroFilter filter;
  filter.Init();
  filter.Filter(0, 1 / 30.0);
  filter.Filter(100, 1 / 30.0);
  filter.Reset();
  EXPECT_FALSE(filter.Initialised());
  EXPECT_DOUBLE_EQ(filter.Filter(500, 1 / 30.0), 500);
}

namespace {

constexpr float Open = 0.3f;
constexpr float Shut = 0.05f;

// One segment of a sequence: the eye openness of both eyes for a number of frames.
struct Segment {
  float left, right;
  int frames;
};

// Feeds a sequence at 30 frames a second after 200 frames of open eyes (enough for the
// usual ratio to settle); returns the wink side after each frame of the sequence.
std::vector<int> Feed(WinkState& state, const std::vector<Segment>& sequence, double& now) {
  Face face;
  face.eyeOpen = Open;
  auto step = [&](float left, float right) {
    face.leftEyeOpen = left;
    face.rightEyeOpen = right;
    now += 1000.0 / 30;
    TrackWinks(state, &face, now, false);
  };
  for (int i = 0; i < 200; ++i) step(Open, Open);
  std::vector<int> sides;
  for (const Segment& s : sequence)
    for (int i = 0; i < s.frames; ++i) {
      step(s.left, s.right);
      sides.push_back(state.wink);
    }
  return sides;
}

std::string Sides(const std::vector<int>& sides) {
  std::string text;
  for (int s : sides) text += s < 0 ? 'L' : s > 0 ? 'R' : '.';
  return text;
}

}  // namespace

TEST(Winks, StateMachineOnSequences) {
  struct Case {
    const char* name;
    std::vector<Segment> sequence;
    const char* expected;  // per frame: '.' none, 'L' left wink, 'R' right wink
  } cases[] = {
      {"a one-frame closed eye starts nothing", {{Shut, Open, 1}, {Open, Open, 4}}, "....."},
      {"two frames are not enough", {{Shut, Open, 2}, {Open, Open, 3}}, "....."},
      // Seen on the third frame in a row, 66 ms after it began.
      {"left wink confirmed on the third frame", {{Shut, Open, 5}}, "..LLL"},
      {"right wink", {{Open, Shut, 4}}, "..RR"},
      {"a blink never starts a wink", {{Shut, Shut, 8}, {Open, Open, 2}}, ".........."},
      // Right after a blink the candidate must hold for 130 ms: the fifth frame.
      {"a wink right after a blink needs 130 ms", {{Shut, Shut, 2}, {Shut, Open, 6}}, "......LL"},
      {"a wink ends after two frames with the eye open", {{Shut, Open, 4}, {Open, Open, 3}}, "..LLL.."},
      {"one open frame does not end it", {{Shut, Open, 4}, {Open, Open, 1}, {Shut, Open, 2}}, "..LLLLL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WinkState state;
    double now = 1000;
    EXPECT_EQ(Sides(Feed(state, c.sequence, now)), c.expected);
  }
}

TEST(Winks, WinkHeldFourSecondsIsDroppedAndBecomesTheNormal) {
  WinkState state;
  double now = 1000;
  const std::vector<int> sides = Feed(state, {{Shut, Open, 125}}, now);
  ASSERT_EQ(sides[2], -1);
  // Held while under 4000 ms from its start (the third frame), dropped soon after.
  EXPECT_EQ(sides[2 + 118], -1);
  EXPECT_EQ(sides[2 + 122], 0);
  // The re-learned ratio makes the same eyes normal: no new wink while they stay so.
  Face face;
  face.eyeOpen = Open;
  face.leftEyeOpen = Shut;
  face.rightEyeOpen = Open;
  for (int i = 0; i < 10; ++i) {
    now += 1000.0 / 30;
    TrackWinks(state, &face, now, false);
    EXPECT_EQ(state.wink, 0) << "frame " << i;
  }
}

TEST(Winks, UsualOpennessAndGaze) {
  WinkState state;
  Face face;
  face.leftEyeOpen = face.rightEyeOpen = 0.2f;
  double now = 1000;
  TrackWinks(state, &face, now, false);
  EXPECT_FLOAT_EQ(state.usualLeft, 0.2f);
  struct Step {
    float open;
    float factor;
  } steps[] = {{0.25f, 1.016f}, {0.5f, 1.08f}, {0.1f, 0.996f}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.open);
    const float before = state.usualLeft;
    face.leftEyeOpen = face.rightEyeOpen = s.open;
    now += 33;
    TrackWinks(state, &face, now, false);
    EXPECT_FLOAT_EQ(state.usualLeft, before * s.factor);
  }
  // A gaze change under 0.015 leaves the held gaze where it is.
  const float held = state.heldGaze.x;
  face.gaze.x = held + 0.01f;
  for (int i = 0; i < 30; ++i) {
    now += 33;
    TrackWinks(state, &face, now, false);
  }
  EXPECT_FLOAT_EQ(state.heldGaze.x, held);
  face.gaze.x = held + 0.2f;
  for (int i = 0; i < 60; ++i) {
    now += 33;
    TrackWinks(state, &face, now, false);
  }
  EXPECT_NEAR(state.heldGaze.x, held + 0.2f - 0.015f, 0.002f);
}

TEST(Winks, NoFaceChangesNothing) {
  WinkState state;
  TrackWinks(state, nullptr, 1000, false);
  EXPECT_FALSE(state.learned);
  EXPECT_EQ(state.frameCounter, 0);
}
