// Private to media: the advisory lock a recording's file is held with while it is written.
// It goes with the process however the process ends, so a later start tells a file that a
// crashed run left behind (free) from one that another run still writes (held).
#pragma once

#include <filesystem>

namespace recorder {

class RecordingLock {
 public:
  RecordingLock() = default;
  ~RecordingLock() { Release(); }
  RecordingLock(const RecordingLock&) = delete;
  RecordingLock& operator=(const RecordingLock&) = delete;

  // Takes the lock on the file at path, made empty when missing, without waiting: false when
  // another holder has it or the file cannot be opened. Whoever holds it may replace the file.
  bool TryHold(const std::filesystem::path& path);
  void Release();

 private:
  int file_ = -1;
};

}  // namespace recorder
