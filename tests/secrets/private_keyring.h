// A private secret service for tests: a session D-Bus of its own and gnome-keyring-daemon
// on it with an unlocked login keyring in a temporary home, both ended by their process ids.
// The test process is pointed at that bus, so it must start before any D-Bus use.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/helper_process.h"

namespace secretstest {

class PrivateKeyring {
 public:
  PrivateKeyring();
  ~PrivateKeyring();
  // Why it could not start; empty when it runs.
  const std::string& Problem() const { return problem_; }

 private:
  std::filesystem::path folder_;
  qvtest::HelperProcess bus_;
  qvtest::HelperProcess keyring_;
  std::string problem_;
};

}  // namespace secretstest
