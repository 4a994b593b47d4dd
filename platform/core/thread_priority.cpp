// Background threads that must not take the processor from the frame thread.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/core/core.h"

void LowerThreadPriority() {
  // On Linux the nice value belongs to the thread, so this leaves the rest of the process alone.
  constexpr int BackgroundNice = 10;
  const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
  setpriority(PRIO_PROCESS, static_cast<id_t>(thread), BackgroundNice);
}
