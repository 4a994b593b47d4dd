// The shared worker pool: one process-wide set of threads (oneTBB) for per-row image work.
// Any thread may call ParallelRows; it returns when every band has run. The body may run on
// the calling thread and on pool threads at once, so it must only touch its own rows.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace pool {

// A non-owning reference to a callable, so a lambda crosses into the pool without a copy
// or an allocation.
class RowsBody {
 public:
  template <typename F>
  RowsBody(F& body)  // NOLINT: implicit on purpose, the call site passes a lambda.
      : object_(static_cast<void*>(&body)), call_([](void* o, int begin, int end) {
          (*static_cast<F*>(o))(begin, end);
        }) {}
  void operator()(int begin, int end) const { call_(object_, begin, end); }

 private:
  void* object_;
  void (*call_)(void*, int, int);
};

// Runs body(begin, end) over bands of [first, last) of at least `grain` rows each.
void ParallelRows(int first, int last, int grain, RowsBody body);

// Convenience: the body is any callable taking (int begin, int end).
template <typename F>
void ForRows(int first, int last, int grain, F&& body) {
  auto& ref = body;
  ParallelRows(first, last, grain, RowsBody(ref));
}

// The number of threads that the pool runs work on (the calling thread included).
int ThreadCount();

}  // namespace pool
