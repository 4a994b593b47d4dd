/*
 * A flag under a mutex, with a condition variable that wakes all waiters; once set it stays set,
 * so later waits return at once, until Reset clears it.
 */
#include "platform/core/core.h"

#include <chrono>

void ManualEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void ManualEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool ManualEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

bool ManualEvent::Wait(double timeoutMilliseconds) const {
  std::unique_lock lock(mutex_);
  // Negative waits without limit; zero just tests the flag.
  if (timeoutMilliseconds < 0) {
    changed_.wait(lock, [&] { return set_; });
    return true;
  }
  return changed_.wait_for(lock, std::chrono::duration<double, std::milli>(timeoutMilliseconds),
                           [&] { return set_; });
}
