// Sessions and picture feeds for the live session tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "media/live.h"

namespace livetest {

inline constexpr const char* TestKey = "sk-live-7f3a";

// A session aimed at 127.0.0.1:port/live with short waits; not started.
std::shared_ptr<LiveSession> MakeSession(int port, bool sound = false, uint32_t width = 320, uint32_t height = 180);
// Waits until the session is in the state (true) or the time passed (longer in a sanitized
// build, tests/support/wait_scale.h).
bool WaitForState(const LiveSession& session, LiveSession::State state, double seconds);

// Feeds a session with moving pictures (noise when asked: hard to compress) at 30 a second
// and, with sound, a 440 Hz tone, on clock times from 0, until destroyed.
class Feeder {
 public:
  Feeder(LiveSession& session, bool noise = false);
  ~Feeder();
  int Pictures() const { return pictures_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> pictures_{0};
  std::thread thread_;
};

}  // namespace livetest
