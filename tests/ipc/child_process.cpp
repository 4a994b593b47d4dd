/*
 * Runs test code in forked children, collects their exit codes under a time limit, and passes
 * one-byte signals through a pipe. A child started here has to be reaped once, by WaitChild or
 * KillChild.
 */
#include "tests/ipc/child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace ipctest {

pid_t StartChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) _exit(body());
  return pid;
}

int WaitChild(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // WNOHANG returns at once while the child runs, so the deadline below gets checked.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A child ended by SIGKILL (9) gives 137.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      KillChild(pid);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void KillChild(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

Signal::Signal() {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  read_ = ends[0];
  write_ = ends[1];
}

Signal::~Signal() {
  close(read_);
  close(write_);
}

void Signal::Send() {
  const char byte = 1;
  if (write(write_, &byte, 1) != 1) throw std::runtime_error("signal write failed");
}

bool Signal::Await(int timeoutMs) {
  pollfd wait = {read_, POLLIN, 0};
  char byte = 0;
  // Polling first keeps read from blocking past the timeout. One byte is taken per call, so two
  // sends satisfy two waits.
  return poll(&wait, 1, timeoutMs) == 1 && read(read_, &byte, 1) == 1;
}

std::string UniqueObjectName(const std::string& tag) {
  // A forked child inherits the count, but its process id differs.
  static std::atomic<int> counter{0};
  return "/QvTest-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + tag;
}

}  // namespace ipctest
