// Chromium off the screen: started with its DevTools protocol on file descriptors 3 (what
// it reads) and 4 (what it writes), messages ended by a NUL byte.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/browser/browser.h"

extern char** environ;

namespace browser {

namespace {

constexpr int BrowserReads = 3, BrowserWrites = 4;
// A message is at most a screenshot in base64; anything larger is a broken stream.
constexpr size_t MaxMessageBytes = 64u << 20;

// Moves a descriptor above those the browser gets, so that putting its ends in place never
// meets one already there.
int AboveStandard(int descriptor) {
  if (descriptor > BrowserWrites) return descriptor;
  const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, BrowserWrites + 1);
  close(descriptor);
  return moved;
}

bool ProcessEnded(pid_t pid, int waitMilliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    int status = 0;
    const pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::filesystem::path FindChromium() {
  // Debian's wrapper script only adds flags of its own before it runs this program.
  for (const char* path : {"/usr/lib/chromium/chromium", "/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(path, X_OK) == 0) return path;
  return {};
}

std::unique_ptr<HeadlessBrowser> HeadlessBrowser::Launch(const LaunchOptions& options, std::string& error) {
  const std::filesystem::path program = options.program.empty() ? FindChromium() : options.program;
  if (program.empty() || access(program.c_str(), X_OK) != 0) {
    error = "Chromium is not installed";
    return nullptr;
  }
  std::error_code folderError;
  std::filesystem::create_directories(options.profileFolder, folderError);

  int toBrowser[2], fromBrowser[2];
  if (pipe2(toBrowser, O_CLOEXEC) != 0) {
    error = std::string("no pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (pipe2(fromBrowser, O_CLOEXEC) != 0) {
    error = std::string("no pipe: ") + std::strerror(errno);
    close(toBrowser[0]);
    close(toBrowser[1]);
    return nullptr;
  }
  for (int* end : {&toBrowser[0], &toBrowser[1], &fromBrowser[0], &fromBrowser[1]}) *end = AboveStandard(*end);
  std::vector<std::string> arguments = {
      program.string(),
      "--headless",
      "--remote-debugging-pipe",
      "--user-data-dir=" + options.profileFolder.string(),
      "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-extensions",
      "--disable-sync",
      // Its saved passwords and cookies' key stay in its own profile: never the desktop's
      // keyring, whose unlock prompt would pop up over the user's work.
      "--password-store=basic",
      "--hide-scrollbars",
  };
  // Chromium refuses to start as root with its sandbox; an ordinary user keeps it.
  if (geteuid() == 0) arguments.push_back("--no-sandbox");
  arguments.insert(arguments.end(), options.extraArguments.begin(), options.extraArguments.end());
  arguments.push_back("about:blank");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, toBrowser[0], BrowserReads);
  posix_spawn_file_actions_adddup2(&actions, fromBrowser[1], BrowserWrites);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: its helper processes end with it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(toBrowser[0]);
  close(fromBrowser[1]);
  if (failed != 0) {
    close(toBrowser[1]);
    close(fromBrowser[0]);
    error = std::string("Chromium could not be started: ") + std::strerror(failed);
    return nullptr;
  }
  std::unique_ptr<HeadlessBrowser> browser(new HeadlessBrowser());
  browser->pid_ = pid;
  browser->toBrowser_ = toBrowser[1];
  browser->fromBrowser_ = fromBrowser[0];
  fcntl(browser->fromBrowser_, F_SETFL, fcntl(browser->fromBrowser_, F_GETFL) | O_NONBLOCK);
  return browser;
}

HeadlessBrowser::~HeadlessBrowser() {
  if (pid_ > 0) {
    // Closing its pipe asks the browser to end; a browser that does not is ended.
    Send(R"({"id":2147483000,"method":"Browser.close"})");
    close(toBrowser_);
    toBrowser_ = -1;
    if (!ProcessEnded(pid_, 3000)) {
      kill(-pid_, SIGTERM);
      if (!ProcessEnded(pid_, 2000)) {
        kill(-pid_, SIGKILL);
        ProcessEnded(pid_, 2000);
      }
    }
    // Helpers of the browser that outlived it.
    kill(-pid_, SIGKILL);
  }
  if (toBrowser_ >= 0) close(toBrowser_);
  if (fromBrowser_ >= 0) close(fromBrowser_);
}

bool HeadlessBrowser::Send(std::string_view message) {
  if (toBrowser_ < 0) return false;
  std::string bytes(message);
  bytes.push_back('\0');
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(toBrowser_, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool HeadlessBrowser::Receive(std::vector<std::string>& messages) {
  char block[65536];
  for (;;) {
    const ssize_t n = read(fromBrowser_, block, sizeof block);
    if (n > 0) {
      const char* at = block;
      const char* end = block + n;
      while (const char* nul = static_cast<const char*>(std::memchr(at, '\0', static_cast<size_t>(end - at)))) {
        partial_.append(at, nul);
        messages.push_back(std::move(partial_));
        partial_.clear();
        at = nul + 1;
      }
      partial_.append(at, end);
      if (partial_.size() > MaxMessageBytes) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;  // the browser closed its end
  }
}

}  // namespace browser
