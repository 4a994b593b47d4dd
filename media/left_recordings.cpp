// Recordings that stay playable through a crash: the lock on a file being written, the
// finish of a fragmented file into an ordinary MP4 in place, and the search for files that a
// run left unfinished.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <system_error>

#include "media/recorder.h"
#include "media/recording_lock.h"
#include "platform/video/video.h"

namespace recorder {

bool RecordingLock::TryHold(const std::filesystem::path& path) {
  Release();
  const int file = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (file < 0) return false;
  if (flock(file, LOCK_EX | LOCK_NB) != 0) {
    close(file);
    return false;
  }
  file_ = file;
  return true;
}

void RecordingLock::Release() {
  if (file_ < 0) return;
  close(file_);  // closing lets the lock go
  file_ = -1;
}

HRESULT FinishInPlace(const std::filesystem::path& path, std::string& errorText, const std::atomic<bool>* stop) {
  const std::filesystem::path part = path.string() + ".part";
  const HRESULT hr = video::FinishFragmentedMp4(path, part, errorText, stop);
  if (hr != S_OK) return hr;
  std::error_code failure;
  std::filesystem::rename(part, path, failure);
  if (failure) {
    errorText = "cannot move the finished file into place: " + failure.message();
    std::filesystem::remove(part, failure);
    return HresultFromErrno(failure.value());
  }
  return S_OK;
}

std::vector<LeftRecording> FinishLeftRecordings(const std::filesystem::path& folder, const std::atomic<bool>& stop) {
  // The names first: finishing a file changes the folder.
  std::vector<std::filesystem::path> candidates;
  std::error_code failure;
  for (std::filesystem::directory_iterator entry(folder, failure), end; !failure && entry != end;
       entry.increment(failure)) {
    const std::filesystem::path& path = entry->path();
    std::error_code kind;
    if (path.filename().string().starts_with("Quillvane ") && path.extension() == ".mp4" && entry->is_regular_file(kind))
      candidates.push_back(path);
  }
  std::vector<LeftRecording> found;
  for (const std::filesystem::path& path : candidates) {
    if (stop) break;
    // A file that a running program holds is being written; only a free fragmented one was left.
    RecordingLock lock;
    if (!lock.TryHold(path) || !video::IsFragmentedMp4(path)) continue;
    LeftRecording left{path, false, {}};
    const HRESULT hr = FinishInPlace(path, left.errorText, &stop);
    if (hr == E_ABORT) break;
    left.finished = hr == S_OK;
    if (hr == S_FALSE) left.errorText = "it holds no picture";
    found.push_back(std::move(left));
  }
  return found;
}

}  // namespace recorder
