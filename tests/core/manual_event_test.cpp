#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/core/core.h"

TEST(ManualEvent, StaysSetUntilReset) {
  ManualEvent event;
  EXPECT_FALSE(event.Wait(1));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_TRUE(event.Wait(0));  // manual reset: waiting does not clear it
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(1));
}

TEST(ManualEvent, SetOnAnotherThreadWakesAWaiter) {
  ManualEvent event;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set();
  });
  // A waiter that missed the wake-up would sleep out the whole minute.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(event.Wait(60'000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  setter.join();
}
