#include "tests/secrets/private_keyring.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/secrets/secrets.h"

extern char** environ;

namespace fs = std::filesystem;

namespace secretstest {

namespace {

// Starts a program with stdin and stdout on the given descriptors (-1: /dev/null).
pid_t Spawn(const std::vector<std::string>& arguments, int in, int out) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

PrivateKeyring::PrivateKeyring() {
  folder_ = fs::temp_directory_path() / ("qv-keyring-" + std::to_string(getpid()));
  fs::remove_all(folder_);
  fs::create_directories(folder_ / "runtime");
  fs::permissions(folder_ / "runtime", fs::perms::owner_all);
  setenv("HOME", folder_.c_str(), 1);
  setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);

  int address[2];
  if (pipe2(address, O_CLOEXEC) != 0) return;
  bus_ = Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, -1, address[1]);
  close(address[1]);
  std::string line;
  pollfd watch{address[0], POLLIN, 0};
  char c;
  while (bus_ > 0 && poll(&watch, 1, 5000) > 0 && read(address[0], &c, 1) == 1 && c != '\n') line += c;
  close(address[0]);
  if (line.empty()) {
    problem_ = "dbus-daemon did not start";
    return;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);

  // The login keyring is made and unlocked with the password read from stdin.
  int password[2];
  if (pipe2(password, O_CLOEXEC) != 0) return;  // the daemon must see the end of its input
  keyring_ = Spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, password[0], -1);
  close(password[0]);
  (void)!write(password[1], "test", 4);
  close(password[1]);
  if (keyring_ <= 0) {
    problem_ = "gnome-keyring-daemon did not start";
    return;
  }
  // The daemon answers before its login keyring exists; storing is what must work.
  std::string lastError;
  for (int i = 0; i < 100; ++i) {
    const secrets::Result probe = secrets::Store("probe", "probe", "probe");
    lastError = probe.text;
    if (probe.status == secrets::Status::Ok) {
      secrets::Delete("probe");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  problem_ = "gnome-keyring-daemon did not take a secret on the private bus: " + lastError;
}

PrivateKeyring::~PrivateKeyring() {
  End(keyring_);
  End(bus_);
  fs::remove_all(folder_);
}

}  // namespace secretstest
