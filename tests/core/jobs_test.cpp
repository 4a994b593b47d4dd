// The job runner: the end waits for what jobs are still doing, names the ones that outlive
// its deadline, and what a job holds is gone before it counts as ended.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/core/core.h"
#include "platform/core/jobs.h"

namespace {

using namespace std::chrono_literals;

// Counts its own destruction, so a test can see when what a job holds goes.
struct Held {
  explicit Held(std::atomic<int>* gone) : gone(gone) {}
  ~Held() { ++*gone; }
  std::atomic<int>* gone;
};

TEST(Jobs, TheEndWaitsForRunningJobsAndWhatTheyHold) {
  std::atomic<int> done = 0, gone = 0;
  ManualEvent go;
  for (int i = 0; i < 4; ++i)
    StartJob("test work", [&done, &go](std::unique_ptr<Held>) {
      go.Wait();
      ++done;
    }, std::make_unique<Held>(&gone));
  EXPECT_EQ(RunningJobs(), 4);
  go.Set();
  EXPECT_TRUE(FinishJobs(10s).empty());
  EXPECT_EQ(done, 4);
  EXPECT_EQ(gone, 4) << "what a job holds is destroyed before it counts as ended";
  EXPECT_EQ(RunningJobs(), 0);
}

TEST(Jobs, AJobPastTheDeadlineIsNamedAndEndsLater) {
  ManualEvent go;
  std::atomic<bool> done = false;
  StartJob("slow work", [&] {
    go.Wait();
    done = true;
  });
  const double start = NowMilliseconds();
  const std::vector<std::string> running = FinishJobs(50ms);
  EXPECT_GE(NowMilliseconds() - start, 45);
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0], "slow work");
  go.Set();
  EXPECT_TRUE(FinishJobs(10s).empty());
  EXPECT_TRUE(done);
}

TEST(Jobs, JobsStartedFromJobsAreCountedToo) {
  std::atomic<int> done = 0;
  StartJob("outer", [&done] { StartJob("inner", [&done] { ++done; }); ++done; });
  EXPECT_TRUE(FinishJobs(10s).empty());
  EXPECT_EQ(done, 2);
}

}  // namespace
