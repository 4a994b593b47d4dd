// The microphone's level that widens an animal face's eyes: the fake sound server's
// microphone speaks loudly, then falls silent, and the level rises and falls with it;
// "--loud" takes the meter's place without opening the microphone.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/engine_object.h"
#include "tests/support/fake_audio.h"

namespace {

struct FakeMicrophone {
  explicit FakeMicrophone(std::vector<float> samples) {
    audiotest::FakeDevice microphone;
    microphone.device = {"mic", "Desk microphone"};
    microphone.samples = std::move(samples);
    system.AddDevice(audio::Direction::Capture, std::move(microphone));
    audio::UseSystem(&system);
  }
  ~FakeMicrophone() { audio::UseSystem(nullptr); }
  audiotest::FakeAudioSystem system;
};

}  // namespace

TEST(MicrophoneLevel, FollowsALoudVoiceAndFallsBackInSilence) {
  // 0.4 s of a loud tone, then silence.
  std::vector<float> samples = audiotest::Sine(440, 0.9, 0.4, 48000);
  samples.resize(samples.size() + 48000 * 3, 0.0f);
  FakeMicrophone microphone(std::move(samples));
  Engine engine(EngineOptions{}, video::SystemCameras());
  float highest = 0, last = 1;
  for (int frame = 0; frame < 60; ++frame) {
    const float level = engine.MicrophoneLevel();
    if (frame < 10) highest = std::max(highest, level);
    last = level;
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  EXPECT_GT(highest, 0.95f) << "0.9 of full scale is -0.9 dBFS";
  EXPECT_LT(last, 0.01f) << "the hold falls by 0.8 a frame once the microphone is silent";
  EXPECT_EQ(microphone.system.CaptureOpens(), 1) << "opened once, at the first call";
}

TEST(MicrophoneLevel, TheLoudOptionStandsInForTheMeter) {
  FakeMicrophone microphone(audiotest::Sine(440, 0.9, 1, 48000));
  EngineOptions options;
  options.loud = 0.25f;
  Engine engine(options, video::SystemCameras());
  EXPECT_EQ(engine.MicrophoneLevel(), 0.25f);
  EXPECT_EQ(microphone.system.CaptureOpens(), 0);
}

TEST(MicrophoneLevel, NoMicrophoneGivesSilence) {
  audiotest::FakeAudioSystem empty;
  audio::UseSystem(&empty);
  Engine engine(EngineOptions{}, video::SystemCameras());
  EXPECT_EQ(engine.MicrophoneLevel(), 0.0f);
  EXPECT_EQ(engine.MicrophoneLevel(), 0.0f);
  audio::UseSystem(nullptr);
}
