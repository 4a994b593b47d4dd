/*
 * Checks how the frame governor reads its settings and when it switches half rate on and off. The
 * settings tests pass raw texts, with nullptr for a missing one. The others feed FrameGovernor one
 * frame time after another through Step, then read halfRate() and average(); the outcome depends
 * on the whole sequence, so each case builds its own governor.
 */
#include <gtest/gtest.h>

#include "engine/frame_stats.h"

TEST(GovernorSettings, FromTheEnvironmentTexts) {
  EXPECT_TRUE(GovernorEnabledFrom(nullptr));
  EXPECT_FALSE(GovernorEnabledFrom("0"));
  EXPECT_TRUE(GovernorEnabledFrom("00"));
  EXPECT_TRUE(GovernorEnabledFrom("1"));
  EXPECT_TRUE(GovernorEnabledFrom(""));
  // A missing text, one that is no number, a negative one and zero all fall back to 31, the limit
  // the tests below use too.
  EXPECT_EQ(GovernorSlowMsFrom(nullptr), 31);
  EXPECT_EQ(GovernorSlowMsFrom("abc"), 31);
  EXPECT_EQ(GovernorSlowMsFrom("-5"), 31);
  EXPECT_EQ(GovernorSlowMsFrom("0"), 31);
  EXPECT_EQ(GovernorSlowMsFrom("45.5"), 45.5);
  EXPECT_EQ(GovernorSlowMsFrom("1234567890123456"), 31);  // longer than 15 characters
}

TEST(Governor, HalvesAtThe61stSlowFrameAndComesBackAfter240FastOnes) {
  FrameGovernor governor(true, 31);
  for (int frame = 1; frame <= 60; ++frame) {
    governor.Step(40, true);
    ASSERT_FALSE(governor.halfRate()) << frame;
  }
  governor.Step(40, true);
  EXPECT_TRUE(governor.halfRate());

  // Once the smoothed time is under 0.65 × 31 = 20.15 ms, the 241st such frame in a row
  // brings the cut-out back.
  int fast = 0;
  do {
    governor.Step(5, true);
    // The bound ends the test if the smoothed time never sinks under the line.
    ASSERT_LT(++fast, 1000);
  } while (governor.average() >= 0.65 * 31);
  // The step that ended the loop above was already calm frame 1, so this one counts from 2, and
  // the step after it is the 241st.
  for (int calm = 2; calm <= 240; ++calm) {
    governor.Step(5, true);
    ASSERT_TRUE(governor.halfRate()) << calm;
  }
  governor.Step(5, true);
  EXPECT_FALSE(governor.halfRate());
}

TEST(Governor, OneSlowFrameRestartsTheCalmCount) {
  FrameGovernor governor(true, 31);
  for (int frame = 0; frame < 61; ++frame) governor.Step(40, true);
  ASSERT_TRUE(governor.halfRate());
  for (int frame = 0; frame < 200; ++frame) governor.Step(1, true);
  ASSERT_LT(governor.average(), 0.65 * 31);
  governor.Step(400, true);  // lifts the smoothed time over the line for a while
  // At most 100 calm frames follow the slow one, too few to end half rate. Had the 200 before it
  // still counted, the total could have passed 240.
  for (int frame = 0; frame < 100; ++frame) governor.Step(1, true);
  EXPECT_TRUE(governor.halfRate()) << "the count of calm frames started again";
}

TEST(Governor, NeedsTheCutOutAndCanBeOff) {
  FrameGovernor withoutCutOut(true, 31);
  // 200 slow frames are far beyond the 61 that switch half rate on when the second argument is
  // true.
  for (int frame = 0; frame < 200; ++frame) withoutCutOut.Step(40, false);
  EXPECT_FALSE(withoutCutOut.halfRate());
  FrameGovernor off(false, 31);
  for (int frame = 0; frame < 200; ++frame) off.Step(40, true);
  EXPECT_FALSE(off.halfRate());
}
