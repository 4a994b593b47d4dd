#include "tests/secrets/private_keyring.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/secrets/secrets.h"

namespace fs = std::filesystem;

namespace secretstest {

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
  const bool busStarted =
      bus_.Start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {.output = address[1]});
  close(address[1]);
  std::string line;
  pollfd watch{address[0], POLLIN, 0};
  char c;
  while (busStarted && poll(&watch, 1, 5000) > 0 && read(address[0], &c, 1) == 1 && c != '\n') line += c;
  close(address[0]);
  if (line.empty()) {
    problem_ = "dbus-daemon did not start";
    return;
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);

  // The login keyring is made and unlocked with the password read from stdin.
  int password[2];
  if (pipe2(password, O_CLOEXEC) != 0) return;  // the daemon must see the end of its input
  const bool keyringStarted =
      keyring_.Start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, {.input = password[0]});
  close(password[0]);
  (void)!write(password[1], "test", 4);
  close(password[1]);
  if (!keyringStarted) {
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
  keyring_.Stop();
  bus_.Stop();
  fs::remove_all(folder_);
}

}  // namespace secretstest
