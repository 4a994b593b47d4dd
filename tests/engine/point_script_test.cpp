// The "--point" script: what each kind of token adds, and what its actions do at their frame.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/point_script.h"

TEST(PointScript, EachTokenAddsItsAction) {
  struct Case {
    const char* script;
    std::vector<ScriptedAction> expected;
  };
  const Case cases[] = {
      {"30:0.5,0.4", {{30, 0.5f, 0.4f}}},
      {"120:up", {{120, -1, -1}}},
      {"7:wave", {{7, -1, -1}}},                      // any word without a comma lets go
      {"8:up,0.5", {{8, 0, 0.5f}}},                   // only the whole action "up" lets go
      {"0:restart", {{0, -2, -2}}},
      {"0:flex", {{0, -3, -3}}},
      {"60:wear0.5,0.5", {{60, -10.5f, 0.5f}}},
      {"61:wear", {{61, -1, -1}}},                    // "wear" without a comma is a word
      {"5:restarts", {{5, -1, -1}}},                  // only the exact word restarts
      {"12x:0.1,0.2", {{12, 0.1f, 0.2f}}},            // the frame is its leading digits
      {":0.1,0.2", {{0, 0.1f, 0.2f}}},                // no digits: frame 0
      {"9:a,b", {{9, 0, 0}}},                         // text that is no number reads as 0
      {"4:0.7,0.2:5", {{4, 0.7f, 0.2f}}},             // trailing text after a number is ignored
      {"  1:up \t 2:flex\n3:0.1,0.9 ", {{1, -1, -1}, {2, -3, -3}, {3, 0.1f, 0.9f}}},
      {"10:up 10:flex", {{10, -1, -1}, {10, -3, -3}}},  // kept in script order, same frame twice
      {"99999999999:up", {{INT32_MAX, -1, -1}}},
      // Nothing is added for these.
      {"", {}},
      {"0.5,0.4", {}},                  // no colon
      {"3:nan,0.5", {}},                // numbers that are not finite
      {"3:0.5,inf", {}},
      {"3:wearinf,0.5", {}},
      {"3:1e40,0.5", {}},               // too large for the float it is kept in
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParsePointScript(c.script), c.expected) << '"' << c.script << '"';
  }
}

TEST(PointScript, ActionsRunAtTheirFrameThroughTheControlFunctions) {
  EngineAtomics& a = Atomics();
  a.background.restartRequest = false;
  a.flexRequest = false;
  a.assign.clickPending = false;
  EngineSetPointScript("1000:restart 1000:flex 1001:0.25,0.75 1002:wear0.5,0.4 1003:up");

  RunScriptedActions(999);
  EXPECT_FALSE(a.flexRequest);
  RunScriptedActions(1000);
  EXPECT_TRUE(a.background.restartRequest.exchange(false));
  EXPECT_TRUE(a.flexRequest.exchange(false));

  RunScriptedActions(1001);
  EXPECT_FLOAT_EQ(a.pointX, 0.25f);
  EXPECT_FLOAT_EQ(a.pointY, 0.75f);
  EXPECT_TRUE(a.pointing);

  RunScriptedActions(1002);
  EXPECT_TRUE(a.assign.clickPending.exchange(false));
  EXPECT_FLOAT_EQ(a.assign.clickX, 0.5f);
  EXPECT_FLOAT_EQ(a.assign.clickY, 0.4f);

  RunScriptedActions(1003);
  EXPECT_FALSE(a.pointing);
  EXPECT_GE(a.pointReleasedAt, 0);
}
