// Helpers for tests that need a second process: a forked child running a function, and a
// pipe for "I am ready" signals between parent and child.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace ipctest {

// Forks; the child runs body and ends with its return value through _exit, so no test
// state of the parent is torn down twice.
pid_t StartChild(const std::function<int()>& body);
// The child's exit code; -1 when it did not end within timeoutMs (it is killed then), 128 +
// signal number when a signal ended it.
int WaitChild(pid_t pid, int timeoutMs = 10000);
// Kills the child with SIGKILL and reaps it.
void KillChild(pid_t pid);

// One-way signals between two processes. Make it before fork; each side uses one end.
class Signal {
 public:
  Signal();
  ~Signal();
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void Send();
  // True when a signal arrived within timeoutMs.
  bool Await(int timeoutMs = 10000);

 private:
  int read_ = -1;
  int write_ = -1;
};

// A name no other test process uses: "/QvTest-<pid>-<n>-<tag>".
std::string UniqueObjectName(const std::string& tag);

}  // namespace ipctest
