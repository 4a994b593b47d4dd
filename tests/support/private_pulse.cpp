/*
 * Runs a pulseaudio server for the life of the object and points PULSE_SERVER at its socket. The
 * constructor writes the server's start script, starts it, sets the variable and only then polls
 * with Pactl, which takes its address from that variable. When no server starts, started_ stays
 * false and the variable is left as it was.
 */
#include "tests/support/private_pulse.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace audiotest {

namespace {

bool HavePulseaudio() { return std::system("command -v pulseaudio >/dev/null 2>&1") == 0; }

}  // namespace

PrivatePulse::PrivatePulse(int rate, int channels, const std::string& sampleFormat) {
  if (!HavePulseaudio()) {
    skipReason_ = "pulseaudio is not installed";
    // Any value of CI counts here, even an empty one.
    if (std::getenv("CI")) ADD_FAILURE() << skipReason_;
    return;
  }
  // A folder per process and object, so parallel tests (and other users' servers) never meet.
  static int serial = 0;
  folder_ = fs::temp_directory_path() / ("qv-pulse-" + std::to_string(getpid()) + "-" + std::to_string(serial++));
  fs::remove_all(folder_);
  fs::create_directories(folder_ / "runtime");
  // auth-anonymous=1 below accepts whoever reaches the socket, so the folder's mode is what keeps
  // it to this user.
  fs::permissions(folder_, fs::perms::owner_all);
  const fs::path socket = folder_ / "native";
  {
    // The block closes the stream, so the script is complete on disk before the server reads it.
    std::ofstream config(folder_ / "test.pa");
    // ".fail": a line that fails ends the server, so a broken set-up shows at once.
    config << ".fail\n"
           << "load-module module-native-protocol-unix socket=" << socket.string() << " auth-anonymous=1\n"
           << "load-module module-null-sink sink_name=" << SinkId << " sink_properties='device.description=\""
           << SinkName << "\"' format=" << sampleFormat << " rate=" << rate << " channels=" << channels << "\n"
           << "set-default-sink " << SinkId << "\n"
           << "set-default-source " << SinkId << ".monitor\n";
  }
  const std::string home = folder_.string();
  std::vector<std::string> environment = {"HOME=" + home, "PULSE_RUNTIME_PATH=" + home + "/runtime",
                                          "PULSE_STATE_PATH=" + home + "/runtime", "PATH=/usr/bin:/bin"};
  // -n skips the default script, leaving only the one given with -F. --daemonize=no keeps the
  // server in the process that server_ started, where Stop can end it.
  std::vector<std::string> arguments = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                        "--use-pid-file=no", "--disable-shm=yes", "--log-target=file:" + home + "/log",
                                        "-F", (folder_ / "test.pa").string()};
  if (!server_.Start(arguments, {}, &environment)) {
    skipReason_ = "pulseaudio could not be started";
    ADD_FAILURE() << skipReason_;
    return;
  }
  // Set before the wait, so Running() is true even for a server that never answers; the failure
  // below reports that.
  started_ = true;
  if (const char* previous = std::getenv("PULSE_SERVER")) {
    hadServer_ = true;
    // Copied before setenv, which may invalidate the pointer from getenv.
    previousServer_ = previous;
  }
  setenv("PULSE_SERVER", ("unix:" + socket.string()).c_str(), 1);
  // The socket is checked first, so pactl is not run before there is something to connect to.
  if (!server_.WaitUntil([&] { return fs::exists(socket) && Pactl("info"); }, 5)) {
    ADD_FAILURE() << "the private pulseaudio did not answer";
  }
}

PrivatePulse::~PrivatePulse() {
  server_.Stop();
  // hadServer_ is set only after a start, so a constructor that returned early changes nothing
  // here.
  if (hadServer_) setenv("PULSE_SERVER", previousServer_.c_str(), 1);
  else if (started_) unsetenv("PULSE_SERVER");
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

// The arguments go into a shell command as they are, so the caller quotes values with spaces.
bool PrivatePulse::Pactl(const std::string& arguments) const {
  const char* server = std::getenv("PULSE_SERVER");
  if (!server) return false;
  const std::string command = "PULSE_SERVER='" + std::string(server) + "' pactl " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

}  // namespace audiotest
