// Environment variables set (or unset, for a null value) for one scope and put back as they
// were at its end, so a test's folders never leak into the next test of the program. Only for
// the test's own thread, at a time when no other thread of the program reads the environment.
#pragma once

#include <stdlib.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

class ScopedVariables {
 public:
  ScopedVariables() = default;
  ScopedVariables(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) Set(name, value);
  }
  ~ScopedVariables() { Restore(); }
  ScopedVariables(const ScopedVariables&) = delete;
  ScopedVariables& operator=(const ScopedVariables&) = delete;

  // Sets the variable (unsets it for null); the first value it had in this scope comes back.
  void Set(const char* name, const char* value) {
    bool known = false;
    for (const auto& entry : saved_) known = known || entry.first == name;
    if (!known) {
      const char* old = getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Puts every variable back now; the scope's end then does nothing more.
  void Restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
    saved_.clear();
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace qvtest
