// Old Word files (.doc) through catdoc, started with an argument vector (never a shell) and
// read through a pipe, so no file is written on the way.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/base.h"
#include "prompter/internal.h"
#include "prompter/prompter.h"

// Turns an old Word document into UTF-8 text by running catdoc as a child process and collecting
// its standard output from a pipe. The parent reads until end of file, the deadline or the size
// limit, then reaps the child and judges its exit status. The caller gets text only with the
// result Read; with the other results it is empty.
extern char** environ;

namespace prompter {

namespace {

constexpr double CatdocTimeoutMs = 90'000;

// Closes its descriptor on leaving scope, so the early returns leak nothing; -1 marks one already
// closed.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

WordFileResult ConvertWordFile(const std::filesystem::path& path, std::string& text) {
  text.clear();
  // An absolute path can never be taken for an option.
  std::error_code error;
  const std::string file = std::filesystem::absolute(path, error).string();
  if (error) return WordFileResult::Unreadable;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return WordFileResult::Unreadable;
  Descriptor readEnd{pipeFds[0]}, writeEnd{pipeFds[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy on standard output survives the exec, while the pipe's own two descriptors close
  // there through O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, writeEnd.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"catdoc", "-d", "utf-8", "-w", "--", file.c_str(), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawnp(&child, "catdoc", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    Log("prompter: cannot start catdoc: %s", SystemMessage(HresultFromErrno(spawned)).c_str());
    return WordFileResult::NoReader;
  }
  // While the parent holds a write end open, read never reports the end of the output. The -1
  // keeps the destructor from closing the same number twice.
  close(writeEnd.fd);
  writeEnd.fd = -1;

  const double deadline = NowMilliseconds() + CatdocTimeoutMs;
  bool tooLong = false, tooLarge = false;
  char block[65536];
  while (true) {
    const double left = deadline - NowMilliseconds();
    if (left <= 0) {
      tooLong = true;
      break;
    }
    pollfd waiting{readEnd.fd, POLLIN, 0};
    // The added 1 keeps a rest below one millisecond from becoming a wait of 0, which would spin.
    const int ready = poll(&waiting, 1, static_cast<int>(std::min(left, 1000.0)) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t got = read(readEnd.fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (text.size() + static_cast<size_t>(got) > MaxLargeScriptFileBytes) {
      tooLarge = true;
      break;
    }
    text.append(block, static_cast<size_t>(got));
  }
  if (tooLong || tooLarge) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (tooLong) Log("prompter: catdoc took more than 90 s on %s", file.c_str());
  // A failed exit discards even text that did arrive; an exit of 0 without output counts as Read.
  if (tooLong || tooLarge || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    text.clear();
    return WordFileResult::Unreadable;
  }
  return WordFileResult::Read;
}

}  // namespace prompter
