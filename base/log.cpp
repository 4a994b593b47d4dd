#include "base/base.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

namespace {

// A line's text is cut at 2047 characters of a wide string, counted here in UTF-16 units.
constexpr size_t MaxLogUnits = 2047;

std::mutex g_logPathMutex;  // guards g_logPath: start-up writes it, every logging thread reads it
std::filesystem::path g_logPath;

bool CanAppend(const std::filesystem::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A logged text may hold names from outside (files, devices, servers): a line break in one
// must not start a line of its own, nor an escape sequence reach a terminal showing the log.
std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    }
  }
  return out;
}

}  // namespace

void SetLogFilePath(const std::filesystem::path& path) {
  std::lock_guard lock(g_logPathMutex);
  g_logPath = path;
}

std::filesystem::path LogFilePath() {
  std::lock_guard lock(g_logPathMutex);
  return g_logPath;
}

void LogNotAvailableYet(std::string_view what) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> said;
  if (LogFilePath().empty()) return;
  {
    std::lock_guard lock(mutex);
    if (!said.emplace(what).second) return;
  }
  Log("not available yet: %.*s", static_cast<int>(what.size()), what.data());
}

std::filesystem::path ChooseLogFile(const std::filesystem::path& exeFolder) {
  const std::filesystem::path beside = exeFolder / "Quillvane.log";
  // The file beside the program keeps growing; it is never deleted.
  if (!exeFolder.empty() && CanAppend(beside)) return beside;
  const std::filesystem::path folder = AppDataFolder();
  if (folder.empty()) return {};
  const std::filesystem::path fallback = folder / "Quillvane.log";
  std::error_code ignored;
  std::filesystem::remove(fallback, ignored);  // each start begins a fresh log there
  return fallback;
}

void Log(const char* format, ...) {
  const int savedErrno = errno;  // callers log right after a failing call and then read errno
  char stack[2048];
  std::string heap;
  const char* text = stack;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(stack, sizeof stack, format, args);
  va_end(args);
  if (length >= static_cast<int>(sizeof stack)) {
    heap.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(heap.data(), heap.size(), format, copy);
    heap.resize(static_cast<size_t>(length));
    text = heap.c_str();
  }
  va_end(copy);
  if (length < 0) {
    errno = savedErrno;
    return;
  }

  const std::string escaped = EscapeControlCharacters(std::string_view(text, static_cast<size_t>(length)));
  std::string_view body = Utf16Prefix(escaped, MaxLogUnits);
  std::string line;
  line.reserve(body.size() + 16);

  timeval now;
  gettimeofday(&now, nullptr);
  tm local;
  localtime_r(&now.tv_sec, &local);
  char stamp[16];
  std::snprintf(stamp, sizeof stamp, "%02u:%02u:%02u.%03u ", static_cast<unsigned>(local.tm_hour),
                static_cast<unsigned>(local.tm_min), static_cast<unsigned>(local.tm_sec),
                static_cast<unsigned>(now.tv_usec / 1000));
  line += stamp;
  line += body;
  FireLogProbe(line.c_str() + 13);
  line += '\n';

  const std::filesystem::path path = LogFilePath();
  if (!path.empty()) {
    // Opened for every line, so no handle stays open; O_APPEND with one write
    // keeps lines from several threads and processes whole.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ssize_t ignored = write(fd, line.data(), line.size());
      (void)ignored;
      close(fd);
    }
  }
  errno = savedErrno;
}

std::string HresultText(HRESULT hr) {
  char head[16];
  std::snprintf(head, sizeof head, "0x%08X ", static_cast<uint32_t>(hr));
  return head + SystemMessage(hr);
}

void InstallFailureLogging() {
  SetFailureCallback([](const char* text) { Log("ERROR %s", text); });
}
