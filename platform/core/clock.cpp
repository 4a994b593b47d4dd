/*
 * Gives monotonic time as fractional milliseconds, unmoved by changes to the wall clock, and fires
 * the log's trace probe.
 */
#include "platform/core/core.h"

#include <sys/sdt.h>
#include <time.h>

double NowMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void FireLogProbe(const char* text) { DTRACE_PROBE1(quillvane, log, text); }
