#include "tests/media/live_session_fixtures.h"

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "tests/support/wait_scale.h"

namespace livetest {

std::shared_ptr<LiveSession> MakeSession(int port, bool sound, uint32_t width, uint32_t height) {
  auto session = std::make_shared<LiveSession>();
  session->address.host = "127.0.0.1";
  session->address.port = static_cast<uint32_t>(port);
  session->address.app = "live";
  session->address.tcUrl = "rtmp://127.0.0.1:" + std::to_string(port) + "/live";
  session->address.streamKey = TestKey;
  session->width = width;
  session->height = height;
  session->sound = sound;
  session->timings.answerMilliseconds = 4000;
  session->timings.transport.connectMilliseconds = 2000;
  session->timings.transport.sendMilliseconds = 700;
  session->timings.transport.handshakeMilliseconds = 3000;
  session->timings.transport.handshakeWaitMilliseconds = 500;
  session->timings.goodbyeMilliseconds = 50;
  return session;
}

bool WaitForState(const LiveSession& session, LiveSession::State state, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * qvtest::WaitScale);
  while (session.CurrentState() != state && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return session.CurrentState() == state;
}

Feeder::Feeder(LiveSession& session, bool noise) {
  thread_ = std::thread([this, &session, noise] {
    const uint32_t width = session.width, height = session.height;
    std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4);
    std::mt19937 random(7);
    std::vector<int16_t> tone(1600);  // 1/30 s at 48 kHz
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; !stop_; ++frame) {
      for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = noise ? static_cast<uint8_t>(random()) : static_cast<uint8_t>((i / 4 + frame * 8) % 256);
      const double seconds = frame / 30.0;
      session.PushPicture(picture.data(), width, height, width * 4, seconds);
      for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * (frame * 1600.0 + i) / 48000));
      session.PushSound(tone.data(), tone.size(), seconds);
      ++pictures_;
      std::this_thread::sleep_until(start + std::chrono::microseconds((frame + 1) * 33333));
    }
  });
}

Feeder::~Feeder() {
  stop_ = true;
  thread_.join();
}

}  // namespace livetest
