#include "platform/pool/pool.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace pool {

void ParallelRows(int first, int last, int grain, RowsBody body) {
  if (last <= first) return;
  if (grain < 1) grain = 1;
  // Small jobs stay on the caller: waking pool threads costs more than the work.
  if (last - first <= grain) {
    body(first, last);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<int>(first, last, static_cast<size_t>(grain)),
                    [&](const tbb::blocked_range<int>& range) { body(range.begin(), range.end()); });
}

int ThreadCount() { return tbb::this_task_arena::max_concurrency(); }

}  // namespace pool
