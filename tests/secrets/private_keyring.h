// A private secret service for tests: a session D-Bus of its own and gnome-keyring-daemon
// on it with an unlocked login keyring in a temporary home, both ended by their process ids.
// The test process is pointed at that bus, so it must start before any D-Bus use.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/helper_process.h"
#include "tests/support/scoped_variables.h"

namespace secretstest {

class PrivateKeyring {
 public:
  PrivateKeyring();
  ~PrivateKeyring();
  // Why it could not start; empty when it runs.
  const std::string& Problem() const { return problem_; }

 private:
  std::filesystem::path folder_;
  qvtest::ScopedVariables variables_;
  qvtest::HelperProcess bus_;
  qvtest::HelperProcess keyring_;
  std::string problem_;
};

// A private session D-Bus whose secret service answers every call, after failAfterMs, with
// "the keyring is locked" (as a keyring whose unlock was cancelled or failed does) or the
// D-Bus error named: the silent_secret_service helper, which writes down each call it gets.
class LockedKeyring {
 public:
  explicit LockedKeyring(int failAfterMs = 0, const std::string& error = "org.freedesktop.Secret.Error.IsLocked");
  ~LockedKeyring();
  const std::string& Problem() const { return problem_; }
  // The calls the service has had so far.
  int Calls() const;

 private:
  std::filesystem::path folder_;
  qvtest::HelperProcess bus_;
  qvtest::HelperProcess service_;
  std::string problem_;
};

// Starts a session bus of its own (dbus-daemon) and points the process at it; its address,
// or empty when it did not start.
std::string StartPrivateBus(qvtest::HelperProcess& bus);

}  // namespace secretstest
