#include "base/debug_switches.h"

#include <array>
#include <cstdlib>

#include "platform/core/core.h"

namespace {

constexpr size_t SwitchCount = static_cast<size_t>(DebugSwitch::Count);

// The table, filled from the environment at the first question. Any thread asks; the lock is
// held only to read the environment once or to copy one value in or out.
class SwitchTable {
 public:
  std::optional<std::string> Value(size_t index) EXCLUDES(lock_) {
    MutexLock hold(lock_);
    LoadOnce();
    return values_[index];
  }
  bool Set(size_t index) EXCLUDES(lock_) {
    MutexLock hold(lock_);
    LoadOnce();
    return values_[index].has_value();
  }
  void Change(size_t index, std::optional<std::string> value) EXCLUDES(lock_) {
    MutexLock hold(lock_);
    LoadOnce();
    values_[index] = std::move(value);
  }
  void Reload() EXCLUDES(lock_) {
    MutexLock hold(lock_);
    Load();
  }

 private:
  void LoadOnce() REQUIRES(lock_) {
    if (!loaded_) Load();
  }
  void Load() REQUIRES(lock_) {
    for (size_t i = 0; i < SwitchCount; ++i) {
      const char* value = std::getenv(DebugSwitchName(static_cast<DebugSwitch>(i)));
      values_[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    loaded_ = true;
  }

  Mutex lock_;
  bool loaded_ GUARDED_BY(lock_) = false;
  std::array<std::optional<std::string>, SwitchCount> values_ GUARDED_BY(lock_);
};

SwitchTable& Table() {
  static SwitchTable table;
  return table;
}

// The entry's place in the table; SwitchCount (no entry) for a value outside the enum.
size_t Index(DebugSwitch id) {
  const size_t index = static_cast<size_t>(id);
  return index < SwitchCount ? index : SwitchCount;
}

}  // namespace

std::optional<std::string> DebugSwitchValue(DebugSwitch id) {
  const size_t index = Index(id);
  return index == SwitchCount ? std::nullopt : Table().Value(index);
}

bool DebugSwitchSet(DebugSwitch id) {
  const size_t index = Index(id);
  return index != SwitchCount && Table().Set(index);
}

std::string DebugSwitchText(DebugSwitch id) { return DebugSwitchValue(id).value_or(std::string()); }

void SetDebugSwitchForTests(DebugSwitch id, std::optional<std::string> value) {
  const size_t index = Index(id);
  if (index != SwitchCount) Table().Change(index, std::move(value));
}

void ReloadDebugSwitchesForTests() { Table().Reload(); }
