// Runs the real programs as a user's scripts would: a private copy of quillvane in a
// temporary folder (so its log beside it is the test's own), a private home and runtime
// folder, and helpers to wait for it and read what it wrote.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qvtest {

class ProgramRun {
 public:
  // Makes the folder and copies the program built in QV_BIN_DIR into it, with links to the
  // model files beside it; `name` keeps folders of parallel tests apart.
  explicit ProgramRun(const std::string& name);
  ~ProgramRun();  // kills what still runs and removes the folder

  const std::filesystem::path& Folder() const { return folder_; }
  // The runs of this object live in an object scope of their own (ipc::ObjectScopeVariable);
  // this gives the machine-wide name of a named object in it, and whether the section or
  // the stop event of the scope is still there. The destructor removes both.
  std::string ObjectName(const std::string& name) const;
  bool LeftObjects() const;
  // Starts quillvane (the copy) or another program with the arguments; returns its pid.
  pid_t Start(const std::vector<std::string>& arguments);
  pid_t StartProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments);
  // Adds or replaces an environment variable for the programs started afterwards.
  void SetEnvironment(const std::string& name, const std::string& value);

  // The exit code, -1 when it did not end in time (it is killed then), -2 for a signal. The
  // waits here are WaitScale times longer in a sanitized build.
  static int WaitFor(pid_t pid, double seconds);
  static bool StillRunning(pid_t pid);

  std::string LogText() const;
  // What a program started here wrote to its standard error.
  std::string ErrorText(pid_t pid) const;
  bool WaitForLog(const std::string& text, double seconds) const;
  // Sets the stop event with quillvane-stop, retrying while the program has not made it yet.
  bool Stop();

 private:
  std::string scope_;
  std::filesystem::path folder_;
  std::vector<std::string> environment_;
  std::vector<pid_t> started_;
  std::map<pid_t, std::filesystem::path> errorFiles_;
};

// The time of day, in seconds, at which the program logged the line that holds `position` of
// its log (the line's "HH:MM:SS.mmm " stamp); -1 without one. Lets a test measure by the run's
// own clock, which a loaded machine stretches, instead of a fixed window.
double LoggedAt(const std::string& log, size_t position);
// The seconds from the line holding `from` to the line holding `to` (over a midnight too).
double LoggedSecondsBetween(const std::string& log, size_t from, size_t to);

// The shared media folder (../shared/media); fails the test in CI when it is missing, skips
// it elsewhere (the caller returns when this gives an empty path).
std::filesystem::path SharedMediaFolder();

// Runs a command line through the shell with output hidden; true when it exits 0.
bool RunQuiet(const std::string& command);

// The file `ffmpeg -nostdin -y -loglevel error ARGUMENTS OUTPUT` makes, OUTPUT ending in
// `extension` (".mp4"), made once for every test of the build that asks for the same: most
// clips cost more processor time to encode than the run that plays them. The arguments and
// the size and time of every existing file they name in single quotes are the key, so a
// changed picture makes a new file. The folder is QV_TEST_MEDIA_CACHE, else test-media in the
// build folder. The file is shared with other tests running at the same time: read it, never
// write beside it or change it. Empty when ffmpeg failed.
std::filesystem::path MadeOnce(const std::string& arguments, const std::string& extension);

}  // namespace qvtest
