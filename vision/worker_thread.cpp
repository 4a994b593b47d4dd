/*
 * Starts worker threads, turning a failed start into a raised failure, and stops them by flag,
 * wake-up and join.
 */
#include <system_error>

#include "platform/core/core.h"
#include "vision/internal.h"

std::thread StartWorkerThread(std::function<void()> body, const char* what) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& error) {
    RaiseFailure(HresultFromErrno(error.code().value()), __FILE__, __LINE__, std::string("cannot start ") + what);
  }
}

void StopWorkerThread(std::mutex& mutex, bool& stop, std::condition_variable& wake, std::thread& thread) {
  {
    std::lock_guard lock(mutex);
    // Set under the mutex so a worker between checking the flag and waiting cannot miss the
    // wake-up.
    stop = true;
  }
  wake.notify_all();
  if (thread.joinable()) thread.join();
}
