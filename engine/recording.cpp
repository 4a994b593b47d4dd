// MP4 recording: starting, watching and finishing the one recording of the process.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <utility>

#include "engine/engine_state.h"
#include "media/unattended.h"
#include "platform/core/jobs.h"

namespace {

// "Quillvane 2026-12-16 at 00.40.12.mp4" for the local time; a name already taken gets
// " (2)", " (3)" … before ".mp4". The file is made here, so two recordings started in the same
// second never share one.
std::filesystem::path ClaimRecordingPath(const std::filesystem::path& folder) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stem[64];
  std::snprintf(stem, sizeof stem, "Quillvane %04d-%02d-%02d at %02d.%02d.%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  for (int copy = 1;; ++copy) {
    const std::string name = copy == 1 ? std::string(stem) + ".mp4"
                                       : std::string(stem) + " (" + std::to_string(copy) + ").mp4";
    const std::filesystem::path path = folder / name;
    const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file >= 0) {
      close(file);
      return path;
    }
    // Any other failure is the writer's to report when it cannot open the file either.
    if (errno != EEXIST || copy >= 1000) return path;
  }
}

constexpr char FolderText[] = "Videos/Quillvane";

bool IsDiskFull(HRESULT hr) {
  return hr == HresultFromErrno(ENOSPC) || hr == HresultFromErrno(EDQUOT) || hr == HresultFromErrno(EFBIG);
}

// The window's text for a recording kept otherwise than asked; empty for a plain save.
std::string EndingNote(const recorder::Movie& movie) {
  const std::string name = movie.Path().filename().string();
  switch (movie.EndOf()) {
    case recorder::Ending::CutShort:
      return (IsDiskFull(movie.EndFailure()) ? std::string("Recording stopped: the disk is full.")
                                             : "Recording stopped: the file could not be written (" +
                                                   movie.EndFailureText() + ").") +
             " What was recorded until then is kept: " + name + " in " + FolderText + ".";
    case recorder::Ending::KeptAsWritten:
      return "Saved " + name + " in " + FolderText + " as it was recorded: it could not be finished (" +
             movie.EndFailureText() + "). It plays; the next start finishes it.";
    default:
      return {};
  }
}

// The movie was counted in `finishing` when it was moved out of the current recording.
void FinishRecording(const std::shared_ptr<recorder::Movie>& movie) {
  const bool saved = movie->Stop();
  Log("recording: %s %s", saved ? "saved" : "nothing recorded", saved ? movie->Path().c_str() : "");
  const std::string note = EndingNote(*movie);
  if (!note.empty()) Log("recording: %s", note.c_str());
  RecordingResultState& state = RecordingResult();
  {
    std::lock_guard lock(state.mutex);
    state.result = saved ? RecordingSaved : RecordingNothing;
    state.path = movie->Path().string();
    state.note = note;
    --state.finishing;
  }
  state.finished.notify_all();
}

// Moves the movie out when it is still the current recording and finishes it on an end
// thread; true when it was.
bool EndCurrentRecording(const std::shared_ptr<recorder::Movie>& movie) {
  RecordingResultState& state = RecordingResult();
  {
    std::lock_guard lock(state.mutex);
    if (!movie || state.currentRecording != movie) return false;
    state.currentRecording.reset();
    ++state.finishing;
  }
  StartJob("recording end", [movie] { FinishRecording(movie); });
  return true;
}

// What a start found left behind, in the log and on the status line.
void ReportLeftRecordings(const std::vector<recorder::LeftRecording>& left) {
  std::string finished;
  for (const recorder::LeftRecording& file : left) {
    if (file.finished) {
      Log("recording: finished %s, which an earlier run left unfinished", file.path.c_str());
      finished += (finished.empty() ? "" : ", ") + file.path.filename().string();
    } else {
      Log("recording: could not finish %s, which an earlier run left unfinished: %s", file.path.c_str(),
          file.errorText.c_str());
    }
  }
  if (!finished.empty())
    EngineSetStatusText("Recovered " + finished + " in " + FolderText +
                        ": the recording had been cut short, and is finished now.");
}

}  // namespace

bool EngineStartRecording(const std::string& microphoneId, bool& withSound) {
  const std::filesystem::path videos = VideosFolder();
  if (videos.empty()) return false;
  const std::filesystem::path folder = videos / "Quillvane";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path path = ClaimRecordingPath(folder);

  auto movie = std::make_shared<recorder::Movie>();
  // A write that fails (a full disk) ends the recording at once; the written part stays.
  movie->SetWriteFailureCallback([weak = std::weak_ptr<recorder::Movie>(movie)] {
    if (EndCurrentRecording(weak.lock())) Log("recording: stopped: a write to the file failed");
  });
  const bool vertical = Atomics().vertical;
  const bool started =
      vertical ? movie->Start(path, recorder::TallRecordingWidth, recorder::TallRecordingHeight, microphoneId,
                              recorder::WideWidth, recorder::WideHeight)
               : movie->Start(path, recorder::WideWidth, recorder::WideHeight, microphoneId, 0, 0);
  if (!started) return false;

  withSound = movie->HasSound();
  if (withSound) Log("recording: started%s", vertical ? " (vertical)" : "");
  else Log("recording: started%s without sound (microphone: %08X)", vertical ? " (vertical)" : "",
           static_cast<unsigned>(movie->MicrophoneResult()));

  std::shared_ptr<recorder::Movie> previous;
  {
    RecordingResultState& state = RecordingResult();
    std::lock_guard lock(state.mutex);
    previous = std::exchange(state.currentRecording, movie);
    state.currentRecordingVertical = vertical;
    if (previous) ++state.finishing;
  }
  // A recording still running is finished here, with its result, rather than cut off.
  if (previous) FinishRecording(previous);
  return true;
}

bool EngineGetRecordingSound(std::string& microphoneName) {
  RecordingResultState& state = RecordingResult();
  std::lock_guard lock(state.mutex);
  const std::shared_ptr<recorder::Movie>& movie = state.currentRecording;
  if (!movie || !movie->HasSound()) return false;
  microphoneName = movie->MicrophoneName().empty() ? "the microphone" : movie->MicrophoneName();
  return movie->MicrophoneSilent();
}

void EngineStopRecording(bool wait) {
  RecordingResultState& state = RecordingResult();
  std::shared_ptr<recorder::Movie> movie;
  {
    std::lock_guard lock(state.mutex);
    movie = std::move(state.currentRecording);
    if (movie) ++state.finishing;
  }
  if (movie) {
    if (wait) FinishRecording(movie);
    else StartJob("recording end", [movie = std::move(movie)] { FinishRecording(movie); });
  }
  if (!wait) return;
  state.stopFinishingLeft = true;
  // Recordings ended earlier may still be finishing on their own threads: a process that
  // went away now would leave their files broken.
  std::unique_lock lock(state.mutex);
  state.finished.wait(lock, [&state] { return state.finishing == 0; });
}

bool EngineRecordingRuns() {
  RecordingResultState& state = RecordingResult();
  std::lock_guard lock(state.mutex);
  return state.currentRecording != nullptr;
}

void EngineFinishLeftRecordings() {
  const std::filesystem::path videos = VideosFolder();
  const std::filesystem::path appData = AppDataFolder();
  RecordingResultState& state = RecordingResult();
  state.stopFinishingLeft = false;
  {
    std::lock_guard lock(state.mutex);
    ++state.finishing;
  }
  // Counted in `finishing`, so the run's end waits for it (and stops it early).
  StartJob("left recordings", [videos, appData] {
    RecordingResultState& state = RecordingResult();
    if (!appData.empty() && unattended::RemoveLeftLoopRecording(appData))
      Log("loop: removed %s, a loop recording that was cut short before its save", unattended::LeftLoopName);
    if (!videos.empty()) ReportLeftRecordings(recorder::FinishLeftRecordings(videos / "Quillvane", state.stopFinishingLeft));
    {
      std::lock_guard lock(state.mutex);
      --state.finishing;
    }
    state.finished.notify_all();
  });
}
