/*
 * Collects formatted log lines in one process-wide list, which keeps growing across tests until
 * cleared.
 */
#include "tests/engine/fake_camera.h"

#include <cstdarg>
#include <cstdio>

namespace videotest {

std::vector<std::string>& LoggedLines() {
  static std::vector<std::string> lines;
  return lines;
}

void CaptureLog(const char* format, ...) {
  char text[2048];
  va_list args;
  va_start(args, format);
  // Cuts text at 2047 characters, so Logged can't match a longer line.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  LoggedLines().push_back(text);
}

bool Logged(const std::string& line) {
  for (const std::string& logged : LoggedLines())
    if (logged == line) return true;
  return false;
}

}  // namespace videotest
