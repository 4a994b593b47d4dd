// A private secret service for tests: a session D-Bus of its own and gnome-keyring-daemon
// on it with an unlocked login keyring in a temporary home, both ended by their process ids.
// The test process is pointed at that bus, so it must start before any D-Bus use.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace secretstest {

class PrivateKeyring {
 public:
  PrivateKeyring();
  ~PrivateKeyring();
  // Why it could not start; empty when it runs.
  const std::string& Problem() const { return problem_; }

 private:
  std::filesystem::path folder_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  std::string problem_;
};

}  // namespace secretstest
