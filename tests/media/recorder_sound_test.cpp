// The recorder's sound: the resampler and the auto level on their own, then whole recordings
// with a fake microphone (a tone, zeros, a refused format) and with the sound mix alone.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "media/media.h"
#include "media/recorder.h"
#include "media/recorder_sound.h"
#include "tests/media/movie_fixtures.h"
#include "tests/support/fake_audio.h"
#include "tests/support/private_pulse.h"
#include "tests/video/media_fixtures.h"

namespace {

using namespace movietest;

TEST(RecorderSound, ResamplingGivesAbout480SamplesPer10Milliseconds) {
  struct Case {
    uint32_t rate;
    int packetFrames;
  };
  for (const Case& c : {Case{48000, 480}, Case{44100, 441}, Case{16000, 160}, Case{96000, 960}}) {
    SCOPED_TRACE(c.rate);
    recorder::MonoResampler resampler(c.rate);
    std::vector<int16_t> out;
    std::vector<float> packet(size_t(c.packetFrames));
    for (int p = 0; p < 100; ++p) {
      // A slow ramp: its resampled values must rise without a jump at packet edges.
      for (int k = 0; k < c.packetFrames; ++k) packet[size_t(k)] = float(p * c.packetFrames + k) / (100.0f * c.packetFrames);
      resampler.Resample(packet, out);
    }
    EXPECT_NEAR(double(out.size()), 48000.0, 2.0);
    for (size_t i = 1; i < out.size(); ++i) ASSERT_GE(out[i] + 2, out[i - 1]) << i;
  }
}

TEST(RecorderSound, AutoLevelAtHalfStrengthTakesTheSquareRootOfTheGain) {
  std::vector<float> quiet(480);
  for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = 0.001f * std::sin(float(i) * 0.3f);
  std::vector<float> full = quiet, half = quiet;
  recorder::AutoLevel a, b;
  a.Apply(full, 1.0f);
  b.Apply(half, 0.5f);
  for (size_t i = 10; i < quiet.size(); i += 37) {
    if (std::fabs(quiet[i]) < 1e-4f) continue;
    const double factor = full[i] / quiet[i];
    EXPECT_NEAR(half[i] / quiet[i], std::sqrt(factor), 1e-3 * std::sqrt(factor));
  }
  // A loud block never passes the soft limit.
  std::vector<float> loud(480, 0.9f);
  recorder::AutoLevel c;
  c.Apply(loud, 1.0f);
  for (float y : loud) EXPECT_LE(std::fabs(y), 0.89f + 1e-4f);
}

// Records `frames` numbered pictures at 30 a second with the microphone of that id. The
// sound runs on the real clock until Stop has taken it: `seconds` is how long that was, from
// the start to the stop's return, which a loaded machine stretches beyond the pictures' own
// length.
bool Record(const std::filesystem::path& path, int frames, recorder::Movie& movie, const std::string& microphoneId = "",
            double* seconds = nullptr) {
  if (!movie.Start(path, 1280, 720, microphoneId, 0, 0)) return false;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < frames; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / 30));
    const std::vector<uint8_t> picture = NumberedPicture(i);
    movie.AddFrame(picture.data(), 5120, false);
  }
  const bool stopped = movie.Stop();
  if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return stopped;
}

double Rms(const std::vector<float>& sound, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count; ++i) sum += double(sound[i]) * sound[i];
  return std::sqrt(sum / double(count));
}

// The file's sound stream is AAC 48 kHz mono, lasts from the first picture to the stop
// (within a block or two), and its second second is the tone at its frequency and level.
void ExpectToneInFile(const std::filesystem::path& path, double pictures, double recorded, double frequency,
                      double amplitude) {
  const JsonValue probe = Probe(path);
  const JsonValue* sound = StreamOf(probe, "audio");
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(JsonString(*sound, "codec_name"), "aac");
  EXPECT_EQ(NumberOf(*sound, "sample_rate"), 48000);
  EXPECT_EQ(NumberOf(*sound, "channels"), 1);
  const double duration = NumberOf(*sound, "duration");
  // The sound server's stream starts a few hundred milliseconds after Start on a loaded
  // machine, and the sound runs from its first block.
  EXPECT_GE(duration, pictures - 0.4);
  EXPECT_LE(duration, recorded + 0.2);
  const std::vector<float> samples = DecodedSound(path);
  ASSERT_GT(samples.size(), 48000u * 2);
  EXPECT_NEAR(DominantFrequency(samples, 48000, 48000), frequency, 15);
  EXPECT_NEAR(Rms(samples, 48000, 48000), amplitude / std::sqrt(2.0), 0.03);
}

class RecorderWithMicrophone : public testing::Test {
 protected:
  void SetUp() override { audio::UseSystem(&fake_); }
  void TearDown() override {
    audio::UseSystem(nullptr);
    AutoLevelStrength = 1.0f;
    SetVoiceParams({});
  }
  void AddMicrophone(audiotest::FakeDevice device) { fake_.AddDevice(audio::Direction::Capture, std::move(device)); }

  audiotest::FakeAudioSystem fake_;
};

TEST_F(RecorderWithMicrophone, TheToneOfAStereo44kMicrophoneIsInTheFile) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  audiotest::FakeDevice microphone;
  microphone.device = {"fake-mic", "Fake Microphone"};
  microphone.format = {audio::SampleType::Integer, 16, 2, 44100};
  microphone.samples = audiotest::Sine(440, 0.3, 10, 44100, 2);
  microphone.packetFrames = 441;
  AddMicrophone(microphone);

  AutoLevelStrength = 0.0f;  // the level in the file is then the microphone's own

  TempFolder folder("recorder-tone");
  const auto path = folder.Path() / "tone.mp4";
  recorder::Movie movie;
  double recorded = 0;
  ASSERT_TRUE(Record(path, 90, movie, "", &recorded));
  EXPECT_TRUE(movie.HasSound());
  EXPECT_EQ(movie.MicrophoneResult(), S_OK);
  EXPECT_EQ(movie.MicrophoneName(), "Fake Microphone");
  EXPECT_FALSE(movie.MicrophoneSilent());

  ExpectToneInFile(path, 3.0, recorded, 440, 0.3);
}

TEST_F(RecorderWithMicrophone, SoundLeftUnreadAtTheStopIsStillInTheFile) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  audiotest::FakeDevice microphone;
  microphone.device = {"fake-mic", "Fake Microphone"};
  microphone.samples = audiotest::Sine(440, 0.3, 10, 48000);
  // 10 ms of sound takes 15 ms to read: at the stop a third of the sound is still unread.
  microphone.readDelay = std::chrono::milliseconds(15);
  AddMicrophone(microphone);
  AutoLevelStrength = 0.0f;

  TempFolder folder("recorder-behind");
  const auto path = folder.Path() / "behind.mp4";
  recorder::Movie movie;
  double recorded = 0;
  ASSERT_TRUE(Record(path, 90, movie, "", &recorded));
  ExpectToneInFile(path, 3.0, recorded, 440, 0.3);
}

TEST_F(RecorderWithMicrophone, AVoiceChosenBeforehandChangesTheSoundAndKeepsItInTime) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  audiotest::FakeDevice microphone;
  microphone.device = {"fake-mic", "Fake Microphone"};
  microphone.samples = audiotest::Sine(300, 0.3, 10, 48000);
  AddMicrophone(microphone);
  VoiceParams octaveUp;
  octaveUp.pitch = 12;
  SetVoiceParams(octaveUp);
  AutoLevelStrength = 0.0f;

  TempFolder folder("recorder-voice");
  const auto path = folder.Path() / "voice.mp4";
  recorder::Movie movie;
  ASSERT_TRUE(Record(path, 90, movie));
  const std::vector<float> samples = DecodedSound(path);
  ASSERT_GT(samples.size(), 48000u * 2);
  // An octave up, and the changer's start-up delay is not in the file: the sound starts at once.
  EXPECT_NEAR(DominantFrequency(samples, 48000, 48000), 600, 20);
  EXPECT_GT(Rms(samples, 2400, 4800), 0.05) << "the first 100 ms carry the changed voice, not the delay";
}

TEST_F(RecorderWithMicrophone, ARefusedFormatRecordsWithoutSound) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  audiotest::FakeDevice microphone;
  microphone.device = {"fake-24", "24-bit Microphone"};
  microphone.format = {audio::SampleType::Integer, 24, 1, 48000};
  microphone.samples = audiotest::Sine(440, 0.3, 2, 48000);
  AddMicrophone(microphone);
  TempFolder folder("recorder-24bit");
  const auto path = folder.Path() / "silent.mp4";
  recorder::Movie movie;
  ASSERT_TRUE(Record(path, 10, movie));
  EXPECT_FALSE(movie.HasSound());
  EXPECT_EQ(movie.MicrophoneResult(), E_NOTIMPL);
  const JsonValue probe = Probe(path);
  EXPECT_NE(StreamOf(probe, "video"), nullptr);
  EXPECT_EQ(StreamOf(probe, "audio"), nullptr);
}

TEST_F(RecorderWithMicrophone, OnlyZerosForASecondMeanASilentMicrophone) {
  audiotest::FakeDevice microphone;
  microphone.device = {"fake-zero", "Quiet Microphone"};
  microphone.samples.assign(48000 * 5, 0.0f);
  AddMicrophone(microphone);
  recorder::Movie movie;
  std::atomic<size_t> delivered{0};
  movie.SetLiveCallbacks([](const uint8_t*, uint32_t, uint32_t, uint32_t, double) {},
                         [&](const int16_t*, size_t count, double) { delivered += count; });
  movie.StartLive(1280, 720, "", true, 0, 0);
  ASSERT_TRUE(movie.HasSound());
  const std::vector<uint8_t> picture = NumberedPicture(0);
  movie.AddFrame(picture.data(), 5120, false);
  bool silent = false;
  for (int i = 0; i < 300 && !silent; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    silent = movie.MicrophoneSilent();
  }
  EXPECT_TRUE(silent);
  movie.Stop();
  EXPECT_GT(delivered.load(), 40000u);
}

TEST_F(RecorderWithMicrophone, WithoutAMicrophoneTheMixAloneIsTheSound) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  const auto clip = videotest::MakeClip("mix-tone.wav", {"-f", "lavfi", "-i", "sine=frequency=1000:duration=10"});
  soundmix::SetTrack(1, clip);
  soundmix::SetPlayState(1, true, 0.0);
  // The track is decoded on its own thread; give it a moment to open the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  TempFolder folder("recorder-mix");
  const auto path = folder.Path() / "mix.mp4";
  recorder::Movie movie;
  const bool saved = Record(path, 60, movie);
  soundmix::SetTrack(1, {});
  ASSERT_TRUE(saved);
  EXPECT_TRUE(movie.HasSound());
  EXPECT_TRUE(Failed(movie.MicrophoneResult()));
  const JsonValue probe = Probe(path);
  ASSERT_NE(StreamOf(probe, "audio"), nullptr);
  const std::vector<float> samples = DecodedSound(path);
  ASSERT_GT(samples.size(), 48000u);
  EXPECT_NEAR(DominantFrequency(samples, 24000, 48000), 1000, 20);
}

// The real audio layer on a private pulseaudio: a tone played into its null output is the
// microphone (the output's monitor).
TEST(RecorderOnASoundServer, TheMonitorsToneIsInTheFileAtItsLevel) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  audiotest::PrivatePulse server;
  if (!server.Running()) GTEST_SKIP() << server.SkipReason();
  std::unique_ptr<audio::RenderStream> render;
  std::string error;
  ASSERT_EQ(audio::SoundServer().OpenRender("", 600, render, error), S_OK) << error;
  const audio::Format format = render->StreamFormat();
  ASSERT_EQ(format.type, audio::SampleType::Integer);
  // 0.1 s of a 700 Hz tone in the output's own format, written again whenever it runs low.
  std::vector<int16_t> tone;
  for (int k = 0; k < format.rate / 10; ++k)
    for (int c = 0; c < format.channels; ++c)
      tone.push_back(static_cast<int16_t>(0.25 * 32767 * std::sin(2 * M_PI * 700 * k / format.rate)));
  std::atomic<bool> playing{true};
  std::thread player([&] {
    bool started = false;
    while (playing) {
      int32_t queued = 0;
      // Well ahead, so a loaded machine leaves no gap in the tone.
      while (Succeeded(render->QueuedFrames(queued)) && queued < format.rate * 4 / 10 &&
             Succeeded(render->Write(tone.data(), format.rate / 10)))
        queued += format.rate / 10;
      if (!started) started = Succeeded(render->Start());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // The null output takes a moment before its monitor carries what is played.
  const auto begun = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - begun < std::chrono::seconds(5)) {
    std::unique_ptr<audio::CaptureStream> probe;
    if (Failed(audio::SoundServer().OpenCapture(std::string(audiotest::SinkId) + ".monitor", 200, probe, error))) break;
    probe->Start();
    audio::Packet packet;
    float peak = 0;
    for (int i = 0; i < 20 && peak < 0.1f; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      while (probe->ReadPacket(packet) == S_OK) peak = std::max(peak, audio::PacketPeak(packet, probe->StreamFormat()));
    }
    if (peak >= 0.1f) break;
  }
  AutoLevelStrength = 0.0f;
  TempFolder folder("recorder-pulse");
  const auto path = folder.Path() / "pulse.mp4";
  recorder::Movie movie;
  double recorded = 0;
  const bool saved = Record(path, 90, movie, std::string(audiotest::SinkId) + ".monitor", &recorded);
  playing = false;
  player.join();
  AutoLevelStrength = 1.0f;
  ASSERT_TRUE(saved);
  EXPECT_TRUE(movie.HasSound());

  ExpectToneInFile(path, 3.0, recorded, 700, 0.25);
}

}  // namespace
