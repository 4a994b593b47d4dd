#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/core/core.h"

namespace {

std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written inside a signal handler");

void OnStopSignal(int signal) {
  int none = 0;
  if (!g_stopSignal.compare_exchange_strong(none, signal)) _exit(128 + signal);
}

}  // namespace

void WatchStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Calls under way go on; the waits that care look at StopSignal often enough.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed terminal ends the run as a stop request does, with the recording finished.
  sigaction(SIGHUP, &action, nullptr);
}

int StopSignal() { return g_stopSignal.load(); }
