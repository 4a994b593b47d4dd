#include "tests/secrets/private_keyring.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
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
  variables_.Set("HOME", folder_.c_str());
  variables_.Set("XDG_DATA_HOME", (folder_ / "data").c_str());
  variables_.Set("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str());

  if (StartPrivateBus(bus_).empty()) {
    problem_ = "dbus-daemon did not start";
    return;
  }

  // A plain-text login keyring written before the daemon starts is open from its first
  // answer on; one made from a password on stdin appears some time after the daemon is on
  // the bus, and under load that was later than any wait here.
  const fs::path keyrings = folder_ / "data" / "keyrings";
  fs::create_directories(keyrings);
  std::ofstream(keyrings / "login.keyring") << "[keyring]\ndisplay-name=Login\nctime=0\nmtime=0\n"
                                               "lock-on-idle=false\nlock-after=false\n";
  std::ofstream(keyrings / "default") << "login";
  const fs::path daemonLog = folder_ / "keyring.log";
  if (!keyring_.Start({"gnome-keyring-daemon", "--foreground", "--components=secrets"}, {.errorFile = daemonLog})) {
    problem_ = "gnome-keyring-daemon did not start";
    return;
  }
  // Storing is what must work; the daemon takes a moment to own its name on the bus.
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
  std::ifstream log(daemonLog);
  const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  problem_ = "gnome-keyring-daemon did not take a secret on the private bus: " + lastError +
             (said.empty() ? "" : "; the daemon said: " + said);
}

std::string StartPrivateBus(qvtest::HelperProcess& bus) {
  int address[2];
  if (pipe2(address, O_CLOEXEC) != 0) return {};
  const bool busStarted =
      bus.Start({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {.output = address[1]});
  close(address[1]);
  std::string line;
  pollfd watch{address[0], POLLIN, 0};
  char c;
  while (busStarted && poll(&watch, 1, 5000) > 0 && read(address[0], &c, 1) == 1 && c != '\n') line += c;
  close(address[0]);
  if (!line.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", line.c_str(), 1);
  return line;
}

LockedKeyring::LockedKeyring(int failAfterMs, const std::string& error) {
  folder_ = fs::temp_directory_path() / ("qv-locked-keyring-" + std::to_string(getpid()));
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  if (StartPrivateBus(bus_).empty()) {
    problem_ = "dbus-daemon did not start";
    return;
  }
  const fs::path helper = fs::path(QV_BUILD_DIR) / "tests" / "silent_secret_service";
  // The helper starts its program only once it owns the service's name. No secret call may
  // come before that: libsecret keeps the first proxy it makes, and one made while the name had
  // no owner never learns of the owner that comes later.
  const fs::path ready = folder_ / "ready";
  if (!service_.Start({helper.string(), "--calls", (folder_ / "calls").string(), "--fail-after-ms",
                       std::to_string(failAfterMs), "--error", error, "--", "sh", "-c",
                       "touch \"$0\" && exec sleep 3600", ready.string()})) {
    problem_ = "silent_secret_service did not start";
    return;
  }
  for (int i = 0; i < 1200 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (!fs::exists(ready)) {
    problem_ = "silent_secret_service did not take the service's name";
    return;
  }
  for (int i = 0; i < 400; ++i) {
    std::string secret;
    (void)secrets::Load("probe", secret);
    if (Calls() > 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  problem_ = "silent_secret_service did not take the service's name";
}

LockedKeyring::~LockedKeyring() {
  service_.Stop();
  bus_.Stop();
  std::error_code error;
  fs::remove_all(folder_, error);
}

int LockedKeyring::Calls() const {
  std::ifstream in(folder_ / "calls");
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

PrivateKeyring::~PrivateKeyring() {
  keyring_.Stop();
  bus_.Stop();
  variables_.Restore();
  // Services the bus started may still be writing their last files into the folder for a
  // moment after the bus has gone; a destructor must not throw over that.
  std::error_code error;
  for (int i = 0; i < 50; ++i) {
    fs::remove_all(folder_, error);
    if (!error) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace secretstest
