// A named pipe that nothing writes to, put where a file is expected: a reader that opens it
// without looking at its kind waits for ever. Header only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

namespace qvtest {

// Makes the pipe at `path` (replacing what is there); false when it cannot be made.
inline bool MakeWaitingPipe(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return mkfifo(path.c_str(), 0600) == 0;
}

// Runs `read` on a thread of its own; true when it returned within 20 s. A read still waiting
// then is let go by a writer that opens the pipe and closes it at once, so the test ends.
inline bool ReturnsWithoutWaiting(const std::filesystem::path& pipe, const std::function<void()>& read) {
  std::future<void> done = std::async(std::launch::async, read);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int writer = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
  }
  return false;
}

}  // namespace qvtest
