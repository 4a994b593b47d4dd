#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/pool/pool.h"

// Every row of the range runs once, none outside it, for ranges shorter and longer than a
// band and not starting at 0.
TEST(Pool, EveryRowOfTheRangeRunsOnce) {
  constexpr int First = 100;
  for (const int rows : {0, 1, 15, 16, 17, 10007}) {
    SCOPED_TRACE(rows);
    std::vector<std::atomic<int>> hits(static_cast<size_t>(rows));
    std::atomic<int> outside{0};
    pool::ForRows(First, First + rows, 16, [&](int begin, int end) {
      for (int i = begin; i < end; ++i) {
        if (i < First || i >= First + rows) ++outside;
        else ++hits[static_cast<size_t>(i - First)];
      }
    });
    EXPECT_EQ(outside.load(), 0);
    for (const std::atomic<int>& h : hits) ASSERT_EQ(h.load(), 1);
  }
}
