#include "tests/support/program_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/ipc/ipc.h"
#include "platform/vcam/vcam.h"
#include "tests/support/helper_process.h"
#include "tests/support/wait_scale.h"

namespace fs = std::filesystem;

namespace qvtest {

namespace {

// Every named object a run of the program can leave behind.
const char* const RunObjectNames[] = {vcam::SectionName, ipc::StopEventName};
const char* const SanitizerVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};
// What the sanitizers write at the start of a report.
const char* const SanitizerReports[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"};

}  // namespace

ProgramRun::ProgramRun(const std::string& name) {
  // A scope of this run's own: no other test, no other worktree's tests and no user's running
  // Quillvane share its frame section or stop event.
  static int runs = 0;
  scope_ = "t" + std::to_string(getpid()) + "-" + std::to_string(++runs);
  folder_ = fs::temp_directory_path() / ("qv-run-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(folder_);
  fs::create_directories(folder_ / "runtime");
  fs::permissions(folder_ / "runtime", fs::perms::owner_all);
  fs::copy_file(fs::path(QV_BIN_DIR) / "quillvane", folder_ / "quillvane");
  // The program loads its models, the kitten, the worn items, the paints, the props, the
  // visitor, the torso and the built-in heads from its own folder; a test gives it the
  // character pictures it wants.
  for (const fs::directory_entry& entry : fs::directory_iterator(QV_BIN_DIR)) {
    const fs::path extension = entry.path().extension();
    const std::string file = entry.path().filename().string();
    // Pack items are read only from inside their folder, links followed, so they are copied.
    if (file.starts_with("prop_") || file.starts_with("visitor_") || file.starts_with("torso_")) {
      fs::copy_file(entry.path(), folder_ / entry.path().filename());
      continue;
    }
    if (extension == ".onnx" || extension == ".json" || file == "kitten_face.png" ||
        (extension == ".glb" && file.starts_with("model_")) ||
        (extension == ".png" && (file.starts_with("wig_") || file.starts_with("acc_") || file.starts_with("paint_"))))
      fs::create_symlink(entry.path(), folder_ / entry.path().filename());
  }
  environment_ = {"HOME=" + folder_.string(), "XDG_RUNTIME_DIR=" + (folder_ / "runtime").string(),
                  "PATH=/usr/bin:/bin", std::string(ipc::ObjectScopeVariable) + "=" + scope_,
                  // The frame governor trades the cut-out's rate for time when frames come slow,
                  // as they do while other runs share the processor: the picture of a run would
                  // then follow the machine's load, not the run. Its own tests drive it by frame times.
                  "KX_GOV=0"};
  // A sanitized build's settings reach the program too, so a fault in a child is reported.
  for (const char* name : SanitizerVariables)
    if (const char* value = std::getenv(name)) environment_.push_back(std::string(name) + "=" + value);
  for (const char* object : RunObjectNames) (void)ipc::SharedMemory::Unlink(ObjectName(object));
}

std::string ProgramRun::ObjectName(const std::string& name) const { return ipc::ScopedObjectName(name, scope_); }

bool ProgramRun::LeftObjects() const {
  for (const char* object : RunObjectNames)
    if (fs::exists(fs::path("/dev/shm") / ObjectName(object).substr(1))) return true;
  return false;
}

ProgramRun::~ProgramRun() {
  // Also after a failed check: a session bus's daemon and the program inside it end with the
  // dbus-run-session that started them.
  for (pid_t pid : started_)
    if (StillRunning(pid)) EndProgram(pid, SIGKILL, 0);
  // Any sanitizer report of a program started here fails the test.
  for (const auto& [pid, file] : errorFiles_) {
    const std::string errors = ErrorText(pid);
    for (const char* report : SanitizerReports)
      if (errors.find(report) != std::string::npos) ADD_FAILURE() << "a sanitizer report from " << pid << ":\n" << errors;
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  for (const char* object : RunObjectNames) (void)ipc::SharedMemory::Unlink(ObjectName(object));
}

void ProgramRun::SetEnvironment(const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  std::erase_if(environment_, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
  environment_.push_back(prefix + value);
}

pid_t ProgramRun::Start(const std::vector<std::string>& arguments) { return StartProgram(folder_ / "quillvane", arguments); }

pid_t ProgramRun::StartProgram(const fs::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> all = arguments;
  all.insert(all.begin(), program.string());
  // Each start's standard error goes to a file of its own, for ErrorText; input and output
  // stay the test's.
  const fs::path errors = folder_ / ("stderr-" + std::to_string(started_.size()) + ".txt");
  const pid_t pid = SpawnProgram(all, {.input = 0, .output = 1, .errorFile = errors}, &environment_);
  EXPECT_GT(pid, 0) << program;
  started_.push_back(pid);
  errorFiles_[pid] = errors;
  return pid;
}

int ProgramRun::WaitFor(pid_t pid, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * WaitScale);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EndProgram(pid, SIGKILL, 0);
  return -1;
}

bool ProgramRun::StillRunning(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

namespace {

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string ProgramRun::LogText() const { return ReadText(folder_ / "Quillvane.log"); }

std::string ProgramRun::ErrorText(pid_t pid) const {
  const auto file = errorFiles_.find(pid);
  return file == errorFiles_.end() ? std::string() : ReadText(file->second);
}

bool ProgramRun::WaitForLog(const std::string& text, double seconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * WaitScale);
  while (std::chrono::steady_clock::now() < deadline) {
    if (LogText().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool ProgramRun::Stop() {
  for (int attempt = 0; attempt < 250; ++attempt) {
    if (WaitFor(StartProgram(fs::path(QV_BIN_DIR) / "quillvane-stop", {}), 10) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

double LoggedAt(const std::string& log, size_t position) {
  if (position >= log.size()) return -1;
  const size_t start = log.rfind('\n', position);
  const size_t line = start == std::string::npos ? 0 : start + 1;
  unsigned hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
  if (std::sscanf(log.c_str() + line, "%2u:%2u:%2u.%3u ", &hours, &minutes, &seconds, &milliseconds) != 4) return -1;
  return hours * 3600.0 + minutes * 60.0 + seconds + milliseconds / 1000.0;
}

double LoggedSecondsBetween(const std::string& log, size_t from, size_t to) {
  const double seconds = LoggedAt(log, to) - LoggedAt(log, from);
  return seconds < -12 * 3600 ? seconds + 24 * 3600 : seconds;
}

fs::path SharedMediaFolder() {
  const fs::path folder = fs::path(QV_SOURCE_DIR) / "../shared/media";
  if (fs::exists(folder / "astronaut.png")) return folder;
  if (std::getenv("CI")) ADD_FAILURE() << "the shared media folder is missing: " << folder;
  return {};
}

bool RunQuiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

fs::path MadeOnce(const std::string& arguments, const std::string& extension) {
  // FNV-1a: the same name in every process and every run, unlike std::hash.
  uint64_t key = 14695981039346656037ull;
  const auto mix = [&key](const std::string& text) {
    for (const unsigned char c : text) key = (key ^ c) * 1099511628211ull;
  };
  mix(arguments);
  for (size_t open = arguments.find('\''); open != std::string::npos;) {
    const size_t close = arguments.find('\'', open + 1);
    if (close == std::string::npos) break;
    const fs::path input = arguments.substr(open + 1, close - open - 1);
    std::error_code error;
    if (fs::is_regular_file(input, error)) {
      mix(std::to_string(fs::file_size(input, error)));
      mix(std::to_string(fs::last_write_time(input, error).time_since_epoch().count()));
    }
    open = arguments.find('\'', close + 1);
  }
  const char* chosen = std::getenv("QV_TEST_MEDIA_CACHE");
  const fs::path folder = chosen && *chosen ? fs::path(chosen) : fs::path(QV_BUILD_DIR) / "test-media";
  char name[32];
  std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(key));
  const fs::path file = folder / (name + extension);
  if (fs::exists(file)) return file;
  std::error_code error;
  fs::create_directories(folder, error);
  // Made under a name of this process's own and renamed whole: a test beside this one that
  // asks for the same file meanwhile makes its own or finds this one complete.
  const fs::path made = folder / (std::string(name) + ".making-" + std::to_string(getpid()) + extension);
  if (!RunQuiet("ffmpeg -nostdin -y -loglevel error " + arguments + " '" + made.string() + "'")) {
    fs::remove(made, error);
    return {};
  }
  fs::rename(made, file, error);
  if (error) {
    fs::remove(made, error);
    return {};
  }
  return file;
}

}  // namespace qvtest
