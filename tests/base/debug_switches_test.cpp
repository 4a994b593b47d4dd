/*
 * Exercises a table of switches that is filled from environment variables at the first question
 * and answers from memory afterwards. A change made with setenv therefore shows only after
 * ReloadDebugSwitchesForTests, while SetDebugSwitchForTests alters an entry and leaves the
 * environment as it is. The table is shared by the whole process, so the tests that change it
 * clear their entries before they end.
 */
#include "base/debug_switches.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(DebugSwitches, EveryEntryHasItsOwnVariableName) {
  std::set<std::string> seen;
  for (int32_t i = 0; i < static_cast<int32_t>(DebugSwitch::Count); ++i) {
    const std::string name = DebugSwitchName(static_cast<DebugSwitch>(i));
    SCOPED_TRACE(i);
    EXPECT_TRUE(name.starts_with("QV_") || name.starts_with("KX_")) << name;
    // insert gives false in second when the name is already in the set, which is how a repeat is
    // found.
    EXPECT_TRUE(seen.insert(name).second) << name << " twice";
  }
}

// Each test runs in a process of its own, and none starts a thread before it sets the
// environment here.
TEST(DebugSwitches, TheEnvironmentIsReadAtTheFirstQuestionAndOnlyThen) {
  setenv("QV_EDGE", "", 1);  // set, though empty
  setenv("KX_GOV", "0", 1);
  unsetenv("QV_CUT_TOOL");
  // This is the first question in the process and triggers the read, so the environment calls
  // above must come before it.
  EXPECT_TRUE(DebugSwitchSet(DebugSwitch::Edge));
  EXPECT_EQ(DebugSwitchValue(DebugSwitch::Edge), std::optional<std::string>(""));
  EXPECT_EQ(DebugSwitchText(DebugSwitch::Governor), "0");
  EXPECT_FALSE(DebugSwitchSet(DebugSwitch::CutTool));
  EXPECT_EQ(DebugSwitchValue(DebugSwitch::CutTool), std::nullopt);

  // A later change of the environment reaches no reader until the table is read again.
  setenv("QV_CUT_TOOL", "2", 1);
  EXPECT_FALSE(DebugSwitchSet(DebugSwitch::CutTool));
  ReloadDebugSwitchesForTests();
  EXPECT_EQ(DebugSwitchText(DebugSwitch::CutTool), "2");
  // The variables go first and the reload follows, since a reload takes whatever the environment
  // holds at that moment.
  unsetenv("QV_CUT_TOOL");
  unsetenv("QV_EDGE");
  unsetenv("KX_GOV");
  ReloadDebugSwitchesForTests();
}

TEST(DebugSwitches, ATestsValueHoldsUntilChangedOrReloaded) {
  unsetenv("QV_MODEL_SLOW");
  ReloadDebugSwitchesForTests();
  SetDebugSwitchForTests(DebugSwitch::ModelSlow, "120");
  EXPECT_EQ(DebugSwitchText(DebugSwitch::ModelSlow), "120");
  EXPECT_EQ(std::getenv("QV_MODEL_SLOW"), nullptr) << "the environment is left alone";
  // nullopt stores "not set", which differs from an empty string: that would still count as set.
  SetDebugSwitchForTests(DebugSwitch::ModelSlow, std::nullopt);
  EXPECT_FALSE(DebugSwitchSet(DebugSwitch::ModelSlow));
  SetDebugSwitchForTests(DebugSwitch::ModelSlow, "1");
  ReloadDebugSwitchesForTests();
  EXPECT_FALSE(DebugSwitchSet(DebugSwitch::ModelSlow));
  EXPECT_FALSE(DebugSwitchSet(DebugSwitch::Count)) << "no entry past the table";
}

// The crash this table stands against: readers on other threads while a test changes a switch.
TEST(DebugSwitches, ReadersOnOtherThreadsSeeWholeValuesWhileATestChangesThem) {
  // 300 characters do not fit inside the string object and live on the heap, while "a" usually
  // fits inside. Switching between the two changes the storage as well as the text.
  const std::string longValue(300, 'x');
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        const std::optional<std::string> value = DebugSwitchValue(DebugSwitch::WindowDump);
        if (value && *value != "a" && *value != longValue) ++torn;
      }
    });
  // The remainder picks the value: i = 0 clears the switch, 1 stores "a", 2 stores the long text,
  // and 3 clears it again.
  for (int i = 0; i < 20000; ++i)
    SetDebugSwitchForTests(DebugSwitch::WindowDump, i % 3 == 0 ? std::nullopt
                                                   : std::optional<std::string>(i % 3 == 1 ? "a" : longValue));
  // The readers loop until they see this, so it must come before the joins.
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  SetDebugSwitchForTests(DebugSwitch::WindowDump, std::nullopt);
}

}  // namespace
