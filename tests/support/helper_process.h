// A helper program a test starts and owns, such as a server on loopback or a private socket:
// started without a shell, waited for until it answers, stopped by its process id.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qvtest {

// Where a started program's standard streams go: a descriptor of the test's for input and
// output (-1: /dev/null; 0 and 1 keep the test's own), a file for standard error (empty:
// /dev/null).
struct Streams {
  int input = -1;
  int output = -1;
  std::filesystem::path errorFile;
};

// Starts a program (looked up in PATH when the name has no slash) with its arguments and the
// environment given, or the test's own when that is null. -1 when it could not be started.
// The program leads a process group of its own, which what it starts joins (a session bus's
// daemon, the program inside it), so EndProgram can end them all by its process id.
pid_t SpawnProgram(const std::vector<std::string>& arguments, const Streams& streams = {},
                   const std::vector<std::string>* environment = nullptr);
// Ends a program that SpawnProgram started and has not been reaped: `signal` to its process
// group, up to `patience` seconds for the program to end, then SIGKILL to what is left of the
// group; the program is reaped. Nothing it started is left holding the test's output.
void EndProgram(pid_t pid, int signal, double patience);

class HelperProcess {
 public:
  HelperProcess() = default;
  ~HelperProcess() { Stop(); }
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // As SpawnProgram; false when it could not be started.
  bool Start(const std::vector<std::string>& arguments, const Streams& streams = {},
             const std::vector<std::string>* environment = nullptr);
  // Polls ready until it holds (true), the process has ended or the seconds have passed.
  bool WaitUntil(const std::function<bool()>& ready, double seconds);
  bool Running();
  // SIGTERM, a short wait for the process to end, then SIGKILL, each to its whole process
  // group (EndProgram); nothing once it has ended.
  void Stop();

 private:
  pid_t pid_ = -1;
};

// True when a TCP connection to 127.0.0.1 at port is accepted.
bool LoopbackListening(int port);

}  // namespace qvtest
