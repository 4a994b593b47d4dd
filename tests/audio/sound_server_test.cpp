// The real device layer against a real sound server: a private pulseaudio with a null
// output, whose monitor records back what the output plays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/audio/audio.h"
#include "tests/support/fake_audio.h"
#include "tests/support/private_pulse.h"
#include "tests/support/wait_scale.h"

using audiotest::PrivatePulse;

namespace {

#define START_PRIVATE_PULSE(server, ...)                    \
  PrivatePulse server{__VA_ARGS__};                         \
  if (!server.Running()) GTEST_SKIP() << server.SkipReason()

bool HasDevice(const std::vector<audio::Device>& devices, const std::string& id) {
  for (const audio::Device& d : devices)
    if (d.id == id) return true;
  return false;
}

// Zero crossings upward over a mono signal, as a frequency.
// The median period between upward zero crossings, each placed between its two samples: a
// gap in the sound (a writer held up on a loaded machine) changes one period, not the result.
double MeasuredFrequency(const std::vector<float>& mono, int rate) {
  std::vector<double> periods;
  double previous = -1;
  for (size_t i = 1; i < mono.size(); ++i) {
    if (!(mono[i - 1] < 0 && mono[i] >= 0)) continue;
    const double at = static_cast<double>(i - 1) + -mono[i - 1] / (mono[i] - mono[i - 1]);
    if (previous >= 0) periods.push_back(at - previous);
    previous = at;
  }
  if (periods.size() < 3) return 0.0;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return rate / periods[periods.size() / 2];
}

}  // namespace

TEST(SoundServer, ListsTheNullOutputAndItsDefaults) {
  START_PRIVATE_PULSE(server);
  audio::System& system = audio::SoundServer();
  const auto outputs = system.ListDevices(audio::Direction::Render);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].id, audiotest::SinkId);
  EXPECT_EQ(outputs[0].name, audiotest::SinkName);
  EXPECT_FALSE(HasDevice(system.ListDevices(audio::Direction::Capture), std::string(audiotest::SinkId) + ".monitor"))
      << "a monitor is no microphone";
  std::string id;
  ASSERT_EQ(system.DefaultDevice(audio::Direction::Render, id), S_OK);
  EXPECT_EQ(id, audiotest::SinkId);
  ASSERT_EQ(system.DefaultDevice(audio::Direction::Capture, id), S_OK);
  EXPECT_EQ(id, std::string(audiotest::SinkId) + ".monitor");
}

TEST(SoundServer, ToneThroughThePlaybackStreamComesBackFromTheMonitor) {
  START_PRIVATE_PULSE(server, 44100, 2, "s16le");
  audio::System& system = audio::SoundServer();
  std::unique_ptr<audio::CaptureStream> capture;
  std::unique_ptr<audio::RenderStream> render;
  std::string error;
  ASSERT_EQ(system.OpenCapture(std::string(audiotest::SinkId) + ".monitor", 500, capture, error), S_OK) << error;
  ASSERT_EQ(system.OpenRender("", 200, render, error), S_OK) << error;
  // The device's own format: 44.1 kHz stereo 16-bit.
  const audio::Format expected{audio::SampleType::Integer, 16, 2, 44100};
  EXPECT_EQ(render->StreamFormat(), expected);
  EXPECT_EQ(capture->StreamFormat(), expected);
  EXPECT_EQ(render->DeviceName(), audiotest::SinkName);
  EXPECT_GT(render->BufferFrames(), 4000);

  const std::vector<float> tone = audiotest::Sine(1000, 0.5, 1.0, 44100, 2);
  std::vector<int16_t> frames(tone.size());
  for (size_t i = 0; i < tone.size(); ++i) frames[i] = static_cast<int16_t>(tone[i] * 32767);
  ASSERT_EQ(capture->Start(), S_OK);
  // A null output that had nothing to play wakes up only after its long idle block (about
  // 2 s), hence the generous deadline. Keep about 100 ms queued, as the voice test does, until
  // the whole tone is written, and record until the whole tone has come back.
  const int32_t keepQueued = 4410;
  const size_t toneFrames = frames.size() / 2;
  size_t written = 0;
  bool started = false;
  std::vector<float> loud;  // from the tone's first loud sample on
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(5 * qvtest::WaitScale);
  while (std::chrono::steady_clock::now() < deadline && (written < toneFrames || loud.size() < toneFrames)) {
    int32_t queued = 0;
    ASSERT_EQ(render->QueuedFrames(queued), S_OK);
    const int32_t room = std::min<int32_t>(keepQueued - queued, static_cast<int32_t>(toneFrames - written));
    if (room > 0) {
      ASSERT_EQ(render->Write(frames.data() + written * 2, room), S_OK);
      written += room;
      if (!started) started = Succeeded(render->Start());
    }
    audio::Packet packet;
    while (capture->ReadPacket(packet) == S_OK)
      for (int32_t f = 0; f < packet.frames; ++f) {
        const float v = audio::PacketMonoFrame(packet, expected, f);
        if (!loud.empty() || std::fabs(v) > 0.1f) loud.push_back(v);
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(written, toneFrames);
  float peak = 0;
  for (float v : loud) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 0.5f, 0.02f);
  EXPECT_NEAR(MeasuredFrequency(loud, 44100), 1000.0, 5.0);
}

TEST(SoundServer, UnknownIdOpensTheDefaultAndANewOutputIsNoticed) {
  START_PRIVATE_PULSE(server);
  audio::System& system = audio::SoundServer();
  std::unique_ptr<audio::RenderStream> render;
  std::string error;
  ASSERT_EQ(system.OpenRender("no-such-output", 200, render, error), S_OK) << error;
  EXPECT_EQ(render->DeviceName(), audiotest::SinkName);

  const uint32_t before = system.DeviceChangeCount();
  ASSERT_TRUE(server.Pactl("load-module module-null-sink sink_name=second"));
  bool noticed = false;
  for (int i = 0; i < 200 && !noticed; ++i) {
    noticed = system.DeviceChangeCount() != before;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(noticed);
  EXPECT_TRUE(HasDevice(system.ListDevices(audio::Direction::Render), "second"));
}

TEST(SoundServer, WithoutAServerEverythingSaysNoDevice) {
  const std::string socket = "unix:/tmp/qv-no-server-" + std::to_string(getpid());
  setenv("PULSE_SERVER", socket.c_str(), 1);
  audio::System& system = audio::SoundServer();
  EXPECT_TRUE(system.ListDevices(audio::Direction::Render).empty());
  EXPECT_TRUE(system.ListDevices(audio::Direction::Capture).empty());
  std::string id, error;
  EXPECT_EQ(system.DefaultDevice(audio::Direction::Capture, id), audio::E_NO_DEVICE);
  std::unique_ptr<audio::CaptureStream> capture;
  EXPECT_EQ(system.OpenCapture("", 200, capture, error), audio::E_NO_DEVICE);
  EXPECT_FALSE(capture);
  EXPECT_FALSE(error.empty());
  std::unique_ptr<audio::RenderStream> render;
  EXPECT_EQ(system.OpenRender("", 200, render, error), audio::E_NO_DEVICE);
  unsetenv("PULSE_SERVER");
}
