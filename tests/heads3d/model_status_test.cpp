// The model status and the record's initial values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "base/debug_switches.h"
#include "heads3d/internal.h"

namespace {

// Jobs are told apart by address alone, so two local ints serve. Each job runs on a thread of its
// own, which leaves the test's thread without a current job for the write further down, and is
// joined before the status is read.
TEST(ModelStatus, OnlyTheOwnerOrTheEngineThreadWrites) {
  int first = 0, second = 0;
  SetModelStatusOwner(&first);
  std::thread([&] {
    SetCurrentModelJob(&first);
    SetModelStatus("Opening the file (3 MB)", 0.05f);
  }).join();
  EXPECT_EQ(ReadModelStatus().text, "Opening the file (3 MB)");

  SetModelStatusOwner(&second);  // a newer load took the status
  std::thread([&] {
    SetCurrentModelJob(&first);
    SetModelStatus("Read 100 triangles", 0.2f);
  }).join();
  // The late write was dropped, and the change of owner by itself did not clear the old text.
  EXPECT_EQ(ReadModelStatus().text, "Opening the file (3 MB)");

  SetModelStatus("from the engine thread", 0.5f);  // no current job on this thread
  const ModelLoadStatus status = ReadModelStatus();
  EXPECT_EQ(status.text, "from the engine thread");
  EXPECT_FLOAT_EQ(status.progress, 0.5f);
  EXPECT_TRUE(status.active);

  // Taking the owner away, unlike handing it over, empties the status.
  SetModelStatusOwner(nullptr);
  EXPECT_FALSE(ReadModelStatus().active);
  EXPECT_TRUE(ReadModelStatus().text.empty());
}

TEST(ModelStatus, TheClockRestartsOnlyAfterAnEmptyText) {
  // The status outlives a test, so it is emptied first; otherwise "one" might continue a running
  // clock.
  SetModelStatusOwner(nullptr);
  SetModelStatus("one", 0.1f);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  SetModelStatus("two", 0.2f);  // still active: the clock runs on
  EXPECT_GE(ReadModelStatus().seconds, 0.025);
  SetModelStatus("", 1.0f);
  EXPECT_FALSE(ReadModelStatus().active);
  SetModelStatus("three", 0.1f);
  // Had the clock run on from "one", it would show at least the 30 ms slept.
  EXPECT_LT(ReadModelStatus().seconds, 0.025);
  EXPECT_TRUE(ReadModelStatus().active);
  SetModelStatusOwner(nullptr);
}

TEST(HeadModelRecord, FreshValues) {
  const HeadModel3D model;
  EXPECT_EQ(model.lidPointCount, -1);
  EXPECT_FLOAT_EQ(model.jawRadius, 0.6f);
  EXPECT_TRUE(model.consistentWinding);
  EXPECT_EQ(model.fitRotation, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  // Nine factors row by row, then the move: the identity with no move.
  EXPECT_EQ(model.fileTransform, (std::array<float, 12>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(model.seat, ModelFit{});
}

}  // namespace

namespace {

// The child reports through its exit code, 0 when the switch counts as set. The reload must follow
// setenv for the new value to be seen.
TEST(ModelOnProcessorDeathTest, AnEmptyValueStillCounts) {
  // A child process, so that the environment changes while no other thread reads it.
  EXPECT_EXIT(
      {
        setenv("KX_MODEL_CPU", "", 1);
        ReloadDebugSwitchesForTests();
        std::exit(ModelOnProcessor() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
