/*
 * Starts helper programs for tests and makes sure they end. SpawnProgram puts each program in a
 * process group of its own, and EndProgram relies on that to signal the program together with its
 * children; HelperProcess wraps the two around one process id. What has left its group is found by
 * EndLeftoverProcesses, which searches /proc for the owner entry that children inherit in their
 * environment. That sweep kills by this mark alone, whoever started the process.
 */
#include "tests/support/helper_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

extern char** environ;

namespace qvtest {

namespace {

std::string OwnerEntry() { return std::string(OwnerVariable) + "=" + std::to_string(getpid()); }

}  // namespace

// Returns -1 when nothing could be started. Without an environment list the child gets this
// process's own, and the owner entry only if it is set there.
pid_t SpawnProgram(const std::vector<std::string>& arguments, const Streams& streams,
                   const std::vector<std::string>* environment) {
  if (arguments.empty()) return -1;
  std::vector<char*> argv, envp;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Declared outside the block below because envp keeps a pointer into it until the spawn.
  const std::string owner = OwnerEntry();
  if (environment) {
    bool marked = false;
    for (const std::string& entry : *environment) {
      envp.push_back(const_cast<char*>(entry.c_str()));
      marked = marked || entry.starts_with(std::string(OwnerVariable) + "=");
    }
    // A list that already names an owner keeps it, so the variable does not appear twice.
    if (!marked) envp.push_back(const_cast<char*>(owner.c_str()));
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Without a stream of its own the program reads an empty input, not the test's terminal.
  if (streams.input >= 0) posix_spawn_file_actions_adddup2(&actions, streams.input, 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (streams.output >= 0) posix_spawn_file_actions_adddup2(&actions, streams.output, 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string errors = streams.errorFile.empty() ? "/dev/null" : streams.errorFile.string();
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the program's own, which is what lets kill take the
  // negated id.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environment ? envp.data() : environ) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void EndProgram(pid_t pid, int signal, double patience) {
  // With 0 the kill would reach this process's own group, and with -1 it would go to process 1.
  if (pid <= 0) return;
  // The group is named by the program's id, which stays reserved while the program is
  // unreaped: the signals cannot reach another's processes.
  kill(-pid, signal);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience);
  int status = 0;
  // Zero means still running. Anything else ends the wait, be it the reaped program or an error
  // because there is no such child.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Ended: what it started and left in its group goes too. The group keeps the id while any
  // of it lives, and the id was freed only now.
  kill(-pid, SIGKILL);
}

bool HelperProcess::Start(const std::vector<std::string>& arguments, const Streams& streams,
                          const std::vector<std::string>* environment) {
  Stop();
  pid_ = SpawnProgram(arguments, streams, environment);
  return pid_ > 0;
}

bool HelperProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == 0) return true;
  // Once reaped, the id can be given to another process, so it must not be signalled again.
  pid_ = -1;  // ended and reaped
  return false;
}

bool HelperProcess::WaitUntil(const std::function<bool()>& ready, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // Asked before the condition, so that a helper that has died is not taken for ready because,
    // say, another program answers on its port. The condition is tried at least once, even with 0
    // seconds.
    if (!Running()) return false;
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

void HelperProcess::Stop() {
  if (!Running()) return;
  EndProgram(pid_, SIGTERM, 2);
  pid_ = -1;
}

std::vector<std::string> EndLeftoverProcesses() {
  const std::string entry = OwnerEntry();
  std::vector<std::string> ended;
  std::set<long> killed;
  // A second look finds what the first one's processes started meanwhile; one killed in the
  // first may still be there, dying, and is not counted twice.
  for (int look = 0; look < 2; ++look) {
    std::error_code error;
    for (const std::filesystem::directory_entry& process : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = process.path().filename().string();
      char* end = nullptr;
      const long pid = std::strtol(name.c_str(), &end, 10);
      // Names in /proc that are not wholly a number are no processes; this one carries the mark
      // too when it was set in its environment, and must spare itself.
      if (*end != '\0' || pid <= 0 || pid == getpid() || killed.count(pid)) continue;
      std::ifstream file(process.path() / "environ", std::ios::binary);
      const std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      // Entries end with a zero byte; the first has none before it.
      const size_t at = environment.find(entry + '\0');
      // The closing zero byte keeps owner 12 from matching 123, and the byte before keeps out a
      // longer variable name with the same ending. An environment that cannot be read is empty and
      // matches nothing.
      if (at == std::string::npos || (at > 0 && environment[at - 1] != '\0')) continue;
      if (kill(static_cast<pid_t>(pid), SIGKILL) != 0) continue;
      killed.insert(pid);
      // The name is read before the waitpid below, which removes a dead child's entry from /proc.
      std::ifstream command(process.path() / "comm");
      std::string program;
      std::getline(command, program);
      ended.push_back(program + " (" + name + ")");
      waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG);  // reaped here when it was a child of ours
    }
  }
  return ended;
}

bool LoopbackListening(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // This makes a real connection and drops it at once, so the server sees a client that sends
  // nothing.
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

}  // namespace qvtest
