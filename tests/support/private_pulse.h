// A private sound server for a test: `pulseaudio` on a socket in a folder of the test's own,
// with a null output (its monitor records what it plays), made the default output and
// microphone. The process's PULSE_SERVER points at it while the object lives, so the real
// audio layer talks to it and never to a desktop's server. Stopped by its process id.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/helper_process.h"

namespace audiotest {

// The null output's id and the name a user reads; its monitor's id is SinkId + ".monitor".
inline constexpr char SinkId[] = "qvtest";
inline constexpr char SinkName[] = "Quillvane Test Output";

class PrivatePulse {
 public:
  // Starts the server and waits until it answers. Without pulseaudio, Running() is false
  // and SkipReason() says why (in CI the constructor fails the test instead).
  PrivatePulse(int rate = 44100, int channels = 2, const std::string& sampleFormat = "s16le");
  ~PrivatePulse();
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  bool Running() const { return started_; }
  const std::string& SkipReason() const { return skipReason_; }
  // Runs pactl against this server; true when it exits 0.
  bool Pactl(const std::string& arguments) const;

 private:
  std::filesystem::path folder_;
  qvtest::HelperProcess server_;
  bool started_ = false;
  std::string skipReason_;
  std::string previousServer_;
  bool hadServer_ = false;
};

}  // namespace audiotest
