// The engine's frame worker: jobs run beside the caller one at a time, and a job's error
// comes back to the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/frame_worker.h"

TEST(FrameWorker, RunsEachJobOnItsOwnThreadAndHandsBackItsError) {
  FrameWorker worker;
  std::atomic<int> runs{0};
  std::thread::id ran;
  for (int i = 0; i < 3; ++i) {
    worker.Start([&] {
      ran = std::this_thread::get_id();
      ++runs;
    });
    worker.Wait();
    EXPECT_EQ(runs.load(), i + 1);
    EXPECT_NE(ran, std::this_thread::get_id());
  }
  worker.Start([] { throw std::runtime_error("the model failed"); });
  EXPECT_THROW(worker.Wait(), std::runtime_error);
  // The error is handed back once; the worker goes on with the next job.
  worker.Start([&] { ++runs; });
  EXPECT_NO_THROW(worker.Wait());
  EXPECT_EQ(runs.load(), 4);
}

TEST(FrameWorker, EndsWhileAJobRunsWithoutLosingIt) {
  std::atomic<bool> finished{false};
  {
    FrameWorker worker;
    worker.Start([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
  }
  EXPECT_TRUE(finished.load());
}
