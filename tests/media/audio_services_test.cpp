// The microphone meter, the voice test and the output list: against the in-process fake of
// the sound server, and the meter against a private pulseaudio.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "media/media.h"
#include "tests/support/fake_audio.h"
#include "tests/support/private_pulse.h"

using audio::Direction;
using audio::Format;
using audio::SampleType;
using audiotest::FakeAudioSystem;
using audiotest::FakeDevice;

namespace {

void Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Looks every 10 ms, so 2 seconds means 200 looks; slow sleeps stretch the wait, never shorten it.
template <typename Done>
bool WaitFor(Done done, double seconds) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (done()) return true;
    Sleep(10);
  }
  // One more look, for a condition that came true during the last sleep.
  return done();
}

// The services are free functions with state that outlives a test, so each test installs its own
// fake system and TearDown puts everything back.
class AudioServices : public ::testing::Test {
 protected:
  void SetUp() override { audio::UseSystem(&fake_); }
  void TearDown() override {
    // Both services stop before the system is taken away, because fake_ dies with the fixture and
    // nothing may still be running on it.
    StopMicMeter();
    StopVoiceTest();
    SetVoiceParams({});
    audio::UseSystem(nullptr);
  }
  void AddMicrophone(FakeDevice device) { fake_.AddDevice(Direction::Capture, std::move(device)); }
  void AddSpeakers(FakeDevice device) { fake_.AddDevice(Direction::Render, std::move(device)); }
  FakeAudioSystem fake_;
};

// The samples are interleaved, so their count is frames times channels. A packet holds 10 ms: 480
// frames at 48000 Hz, 441 at 44100.
FakeDevice Microphone(const Format& format, std::vector<float> samples, bool loop = true) {
  FakeDevice d;
  d.device = {"mic", "Test Microphone"};
  d.format = format;
  d.samples = std::move(samples);
  d.loop = loop;
  d.packetFrames = format.rate / 100;
  return d;
}

FakeDevice Speakers(const Format& format) {
  FakeDevice d;
  d.device = {"speakers", "Test Speakers"};
  d.format = format;
  return d;
}

// Counts steps from below zero to zero or above, and divides the whole periods between the first
// and last by their distance. Crossings at samples 100, 200 and 300 at 48000 Hz give 2 * 48000 /
// 200 = 480 Hz. Partial periods at either end don't count, and fewer than two crossings give 0.
double UpwardCrossingFrequency(const std::vector<float>& s, int rate) {
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  return crossings > 1 ? (crossings - 1) * double(rate) / double(last - first) : 0.0;
}

}  // namespace

TEST_F(AudioServices, OutputsAreListedInTheSystemsOrder) {
  AddSpeakers(Speakers({SampleType::Float, 32, 2, 48000}));
  FakeDevice second = Speakers({SampleType::Float, 32, 2, 48000});
  second.device = {"hdmi", "Monitor Speakers"};
  AddSpeakers(second);
  const std::vector<AudioOutput> outputs = ListAudioOutputs();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(outputs[0].id, "speakers");
  EXPECT_EQ(outputs[1].name, "Monitor Speakers");
}

TEST_F(AudioServices, MeterLevelsFollowTheDecibelScale) {
  // The scale runs from -60 dBFS (0) to full scale (1): level = (20 * log10(|sample|) + 60) / 60.
  // A sample of 0.1 is -20 dB, so 40 / 60 = 2/3. The silent row would read about 0.98 if its
  // samples were used despite the mark.
  struct Case {
    Format format;
    float sample;  // every sample of the microphone
    bool silent;
    float level;
  } cases[] = {
      {{SampleType::Integer, 16, 1, 48000}, -1.0f, false, 1.0f},  // full scale
      {{SampleType::Float, 32, 2, 44100}, 0.001f, false, 0.0f},   // -60 dBFS
      {{SampleType::Float, 32, 1, 48000}, 0.1f, false, 2.0f / 3.0f},
      {{SampleType::Float, 32, 1, 48000}, 0.9f, true, 0.0f},  // packets marked silent
  };
  for (const Case& c : cases) {
    // A fresh fake for each case keeps its microphone the only one, so the empty id can pick no
    // other. The meter must stop before the loop body ends and destroys the fake.
    FakeAudioSystem fake;
    audio::UseSystem(&fake);
    FakeDevice mic = Microphone(c.format, std::vector<float>(4800 * c.format.channels, c.sample));
    mic.silentPackets = c.silent;
    fake.AddDevice(Direction::Capture, mic);
    StartMicMeter("");
    ASSERT_TRUE(WaitFor([] { return MicMeterState(); }, 2));
    Sleep(200);
    EXPECT_NEAR(MicMeterLevel(), c.level, 0.01) << c.sample;
    StopMicMeter();
    EXPECT_FALSE(MicMeterState());
    EXPECT_EQ(MicMeterLevel(), 0.0f);
  }
  // The last case's fake is already destroyed here, so the fixture's own must be put back.
  audio::UseSystem(&fake_);
}

TEST_F(AudioServices, MeterFallsByAFifthEachTickAfterALoudSound) {
  // Full scale for 0.3 s, then nothing more arrives.
  AddMicrophone(Microphone({SampleType::Float, 32, 1, 48000}, std::vector<float>(14400, 1.0f), false));
  StartMicMeter("mic");
  ASSERT_TRUE(WaitFor([] { return MicMeterLevel() > 0.99f; }, 2));
  // Waits for the fall to begin, so the first value compared below is already on the way down.
  ASSERT_TRUE(WaitFor([] { return MicMeterLevel() < 0.99f; }, 2));
  float last = MicMeterLevel();
  int falls = 0;
  for (int i = 0; i < 40 && falls < 4; ++i) {
    Sleep(5);
    const float now = MicMeterLevel();
    if (now < last) {
      // A tick or two may pass between looks; each tick multiplies by 0.8.
      const double ticks = std::log(now / last) / std::log(0.8);
      // From 0.8 to 0.512 is a factor of 0.64, which gives exactly 2 ticks. A fall by a fixed
      // amount would not keep landing on whole numbers.
      EXPECT_NEAR(ticks, std::round(ticks), 0.01) << last << " -> " << now;
      ++falls;
      last = now;
    }
  }
  EXPECT_EQ(falls, 4);
}

TEST_F(AudioServices, MeterWithoutAUsableMicrophoneCapturesNothing) {
  StartMicMeter("");  // no microphone at all
  // Something that must not happen cannot be waited for, so the meter gets a fixed time in which
  // it could have started.
  Sleep(100);
  EXPECT_FALSE(MicMeterState());
  EXPECT_EQ(MicMeterLevel(), 0.0f);
  AddMicrophone(Microphone({SampleType::Integer, 24, 2, 48000}, std::vector<float>(9600, 0.5f)));
  StartMicMeter("mic");
  Sleep(100);
  EXPECT_FALSE(MicMeterState()) << "24-bit samples are refused";
}

TEST_F(AudioServices, VoiceTestRecordsThreeSecondsThenPlaysThemThroughTheVoice) {
  // A 44.1 kHz stereo microphone and 44.1 kHz 16-bit speakers: both resampled.
  const Format format{SampleType::Integer, 16, 2, 44100};
  // 3.5 seconds of tone, more than the test records, so the recording is filled without looping.
  FakeDevice mic = Microphone(format, audiotest::Sine(441, 0.2, 3.5, 44100, 2), false);
  mic.realTime = false;  // the three seconds arrive at once
  AddMicrophone(mic);
  AddSpeakers(Speakers(format));
  SetVoiceParams(VoicePreset(2));  // Chipmunk: 7 semitones up
  EXPECT_STREQ(VoiceTestButtonText(), "Try it");
  StartVoiceTest("mic");
  // 1 means recording, 2 playing and 0 not running.
  EXPECT_EQ(VoiceTestRunning(), 1);
  ASSERT_TRUE(WaitFor([] { return VoiceTestRunning() == 2; }, 3));
  EXPECT_STREQ(VoiceTestButtonText(), "Stop");
  // The samples are interleaved stereo, so this is one second of sound. Half of it is skipped
  // below, which leaves at least half a second to measure.
  ASSERT_TRUE(WaitFor([&] { return !fake_.Played().empty() && fake_.Played()[0].samples.size() > 2 * 44100; }, 5));
  StopVoiceTest();
  EXPECT_EQ(VoiceTestRunning(), 0);
  EXPECT_FALSE(VoiceTestFailed());

  const audiotest::PlayedSound played = fake_.Played()[0];
  EXPECT_TRUE(played.started);
  std::vector<float> left;
  for (size_t i = 0; i + 1 < played.samples.size(); i += 2) {
    ASSERT_EQ(played.samples[i], played.samples[i + 1]) << "every channel gets the same value";
    left.push_back(played.samples[i]);
  }
  // Past the changer's delay: the normalised tone (0.7), shifted up, at the speakers' rate.
  const std::vector<float> steady(left.begin() + 44100 / 2, left.end());
  // Seven semitones are a factor of 2^(7/12), about 1.498, so 441 Hz becomes about 660.7 Hz.
  EXPECT_NEAR(UpwardCrossingFrequency(steady, 44100), 441 * std::pow(2.0, 7 / 12.0), 6.0);
  float peak = 0;
  for (float v : steady) peak = std::max(peak, std::fabs(v));
  // The range is about 0.52 to 0.66. A tone left at its recorded 0.2 would fall far below it.
  EXPECT_NEAR(peak, 0.7f * 0.84f, 0.07f);
}

TEST_F(AudioServices, VoiceTestStoppedWhileRecordingIsNoFailure) {
  AddMicrophone(Microphone({SampleType::Float, 32, 1, 48000}, audiotest::Sine(300, 0.3, 1.0, 48000)));
  AddSpeakers(Speakers({SampleType::Float, 32, 2, 48000}));
  StartVoiceTest("");
  Sleep(200);
  EXPECT_EQ(VoiceTestRunning(), 1);
  StopVoiceTest();
  EXPECT_EQ(VoiceTestRunning(), 0);
  EXPECT_FALSE(VoiceTestFailed());
  // Stopping drops the unfinished recording instead of playing the part that was captured.
  EXPECT_TRUE(fake_.Played().empty());
}

TEST_F(AudioServices, VoiceTestFailsWithoutMicrophoneOrSpeakers) {
  StartVoiceTest("");
  ASSERT_TRUE(WaitFor([] { return VoiceTestRunning() == 0; }, 2));
  EXPECT_TRUE(VoiceTestFailed());
  EXPECT_STREQ(VoiceTestFailureText, "Couldn't open the microphone or the speakers.");

  // Now the recording can succeed, and at once, so the test gets as far as the missing speakers.
  FakeDevice mic = Microphone({SampleType::Float, 32, 1, 48000}, audiotest::Sine(300, 0.3, 3.5, 48000), false);
  mic.realTime = false;
  AddMicrophone(mic);  // and still no speakers
  StartVoiceTest("gone-microphone");  // an id that is gone falls back to the default
  EXPECT_FALSE(VoiceTestFailed()) << "a new test clears the last failure";
  ASSERT_TRUE(WaitFor([] { return VoiceTestRunning() == 0; }, 5));
  EXPECT_TRUE(VoiceTestFailed());
  EXPECT_EQ(fake_.CaptureOpens(), 2);
}

TEST_F(AudioServices, VoiceTestOfSilencePlaysItAsRecorded) {
  // 160000 samples are 3.3 seconds. Raising this peak to the usual 0.7 would take a gain of 14000,
  // which the limit of 0.0001 below would catch.
  FakeDevice mic = Microphone({SampleType::Float, 32, 1, 48000}, std::vector<float>(160000, 0.00005f), false);
  mic.realTime = false;
  AddMicrophone(mic);
  AddSpeakers(Speakers({SampleType::Float, 32, 1, 48000}));
  StartVoiceTest("");
  ASSERT_TRUE(WaitFor([&] { return !fake_.Played().empty() && fake_.Played()[0].samples.size() > 12000; }, 5));
  StopVoiceTest();
  // Played() gives a copy, which must outlive the loop over its samples.
  const std::vector<audiotest::PlayedSound> played = fake_.Played();
  for (float v : played[0].samples) ASSERT_LE(std::fabs(v), 0.0001f) << "no gain for a silent recording";
}

TEST(AudioServicesOnASoundServer, MeterReadsTheLevelOfAToneOnTheMonitor) {
  audiotest::PrivatePulse server(48000, 1, "float32le");
  if (!server.Running()) GTEST_SKIP() << server.SkipReason();
  std::unique_ptr<audio::RenderStream> render;
  std::string error;
  ASSERT_EQ(audio::SoundServer().OpenRender("", 200, render, error), S_OK) << error;
  // 0.1 s at 1000 Hz is 100 whole periods in 4800 samples, so blocks written one after another
  // join without a jump.
  const std::vector<float> tone = audiotest::Sine(1000, 0.5, 0.1, 48000);  // -6 dBFS
  // A sink's monitor is a source that carries whatever is played to the sink, so the meter hears
  // the tone without a real microphone.
  StartMicMeter(std::string(audiotest::SinkId) + ".monitor");
  ASSERT_TRUE(WaitFor([] { return MicMeterState(); }, 3));
  bool started = false;
  float highest = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  while (std::chrono::steady_clock::now() < deadline && highest < 0.85f) {
    int32_t queued = 0;
    ASSERT_EQ(render->QueuedFrames(queued), S_OK);
    // Tops up when less than 0.1 s is queued, so the tone continues while the loop sleeps.
    if (queued < 4800) {
      ASSERT_EQ(render->Write(tone.data(), static_cast<int32_t>(tone.size())), S_OK);
    }
    // Starts only after the first write, so there is sound to play, and tries again on the next
    // pass if it fails.
    if (!started) started = Succeeded(render->Start());
    highest = std::max(highest, MicMeterLevel());
    Sleep(10);
  }
  StopMicMeter();
  // 20 * log10(0.5) is -6.02 dB, so the expected level is 53.98 / 60, about 0.90.
  EXPECT_NEAR(highest, (20 * std::log10(0.5) + 60) / 60, 0.03);
}
