// The sound of a video file heard on this computer: an MP4 with a tone played through a
// private pulseaudio's null output and recorded back from its monitor, with the clock of
// what is heard, seeks, the end and looping; and the files that have no sound to play.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "media/media.h"
#include "platform/audio/audio.h"
#include "platform/core/jobs.h"
#include "tests/support/fake_audio.h"
#include "tests/support/private_pulse.h"
#include "tests/video/media_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
using videosound::Playback;

double Seconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

std::filesystem::path ToneVideo(const std::string& name, double seconds) {
  const std::string length = std::to_string(seconds);
  return videotest::MakeClip(name, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30", "-f", "lavfi", "-i",
                                    "sine=frequency=1000:sample_rate=48000:duration=" + length, "-t", length,
                                    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
}

// Upward zero crossings over the loud part, as a frequency.
double Frequency(const std::vector<float>& mono, int rate) {
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = 1; i < mono.size(); ++i)
    if (mono[i - 1] < 0 && mono[i] >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  return crossings > 1 ? (crossings - 1) * double(rate) / double(last - first) : 0.0;
}

template <typename Done>
bool WaitFor(Done done, double seconds) {
  const double end = Seconds() + seconds;
  while (Seconds() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

TEST(VideoSound, ToneIsHeardOnTheOutputAndTheClockFollowsWhatIsHeard) {
  audiotest::PrivatePulse server(48000, 2, "float32le");
  if (!server.Running()) GTEST_SKIP() << server.SkipReason();
  const auto clip = ToneVideo("tone-3s.mp4", 3);
  std::unique_ptr<audio::CaptureStream> monitor;
  std::string error;
  ASSERT_EQ(audio::SoundServer().OpenCapture(std::string(audiotest::SinkId) + ".monitor", 500, monitor, error), S_OK)
      << error;
  ASSERT_EQ(monitor->Start(), S_OK);

  Playback sound;
  ASSERT_TRUE(sound.Open(clip.string(), false, true, 1.0));
  EXPECT_TRUE(sound.HasAudio());
  EXPECT_NEAR(sound.Duration(), 3.0, 0.1);
  ASSERT_TRUE(WaitFor([&] { return sound.State() == Playback::Ready; }, 2));

  // Record until the tone has sounded for 1.5 s; a null output may take its time to wake up.
  const audio::Format format = monitor->StreamFormat();
  std::vector<float> loud;
  double toneBegan = -1;
  double clockThen = 0, wallThen = 0;
  const double deadline = Seconds() + 8;
  while (Seconds() < deadline && loud.size() < size_t(1.5 * format.rate)) {
    audio::Packet packet;
    while (monitor->ReadPacket(packet) == S_OK)
      for (int32_t f = 0; f < packet.frames; ++f) {
        const float v = audio::PacketMonoFrame(packet, format, f);
        if (toneBegan < 0 && std::fabs(v) > 0.05f) toneBegan = Seconds();
        if (toneBegan >= 0) loud.push_back(v);
      }
    if (toneBegan >= 0 && wallThen == 0 && Seconds() - toneBegan > 0.5) {
      clockThen = sound.CurrentTime();
      wallThen = Seconds();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(toneBegan, 0) << "no sound came back from the output";
  EXPECT_NEAR(Frequency(loud, format.rate), 1000.0, 5.0);
  float peak = 0;
  for (float v : loud) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 0.125, 0.03) << "ffmpeg's sine at its own level";
  // The clock is the time of what is heard: half a second after the tone came back.
  EXPECT_NEAR(clockThen, wallThen - toneBegan, 0.2);

  // A seek moves the clock at once; the sound goes on from there to its end.
  sound.SetCurrentTime(2.5);
  EXPECT_NEAR(sound.CurrentTime(), 2.5, 0.01);
  ASSERT_TRUE(WaitFor([&] { return sound.TakeEnded(); }, 4));
  EXPECT_NEAR(sound.CurrentTime(), 3.0, 0.1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_NEAR(sound.CurrentTime(), 3.0, 0.1) << "it holds at its end";
  // Play again starts from the beginning.
  sound.Play();
  ASSERT_TRUE(WaitFor([&] { return sound.CurrentTime() > 0.05 && sound.CurrentTime() < 1.0; }, 4));
}

TEST(VideoSound, ALoopingSoundComesRoundWithoutAServerToo) {
  const auto clip = ToneVideo("tone-1s.mp4", 1);
  setenv("PULSE_SERVER", "unix:/nonexistent/qv-no-server", 1);
  Playback sound;
  ASSERT_TRUE(sound.Open(clip.string(), true, true, 1.0));
  ASSERT_TRUE(WaitFor([&] { return sound.CurrentTime() > 0.7; }, 4));
  // Without an output it plays to nobody by the wall clock, and comes round to the start.
  EXPECT_TRUE(WaitFor([&] { return sound.CurrentTime() < 0.5; }, 2));
  EXPECT_FALSE(sound.TakeEnded());
  sound.Pause();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const double paused = sound.CurrentTime();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_NEAR(sound.CurrentTime(), paused, 0.02) << "a paused sound keeps its time";
  unsetenv("PULSE_SERVER");
}

TEST(VideoSound, FilesWithoutSoundAreReadyWithoutAudioAndMissingOnesFail) {
  const auto bad = videotest::TempFolder() / "not-a-video.mp4";
  std::ofstream(bad) << "nothing to hear";
  for (const std::filesystem::path& quiet : {videotest::Hd720Clip(), bad}) {
    Playback silent;
    ASSERT_TRUE(silent.Open(quiet.string(), true, true, 0));
    EXPECT_EQ(silent.State(), Playback::Ready) << quiet;
    EXPECT_FALSE(silent.HasAudio()) << quiet;
  }
  Playback broken;
  ASSERT_TRUE(broken.Open((videotest::TempFolder() / "no-such-file.mp4").string(), true, true, 0));
  EXPECT_EQ(broken.State(), Playback::Faulted);
  EXPECT_EQ(broken.ErrorCode(), Playback::ErrorSourceNotSupported);
  broken.Close();
  EXPECT_FALSE(broken.IsOpen());
}

}  // namespace

// A sound whose output is still opening (a sound server that took the connection and does
// not answer) is closed without waiting on the server: the close returns while the opening
// still waits, and a job joins the thread once the server lets it go.
TEST(VideoSound, AClosingSoundDoesNotWaitOnAServerThatDoesNotAnswer) {
  const auto clip = ToneVideo("tone-1s.mp4", 1);
  audiotest::FakeAudioSystem fake;
  audiotest::FakeDevice speakers;
  speakers.device = {"speakers", "Speakers"};
  speakers.format = {audio::SampleType::Float, 32, 2, 48000};
  fake.AddDevice(audio::Direction::Render, speakers);
  audio::UseSystem(&fake);
  for (const bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "closed by the next Open" : "closed");
    fake.HoldRenderOpens(true);
    Playback sound;
    ASSERT_TRUE(sound.Open(clip.string(), true, true, 1.0));
    ASSERT_TRUE(WaitFor([&] { return fake.RenderOpensWaiting() == 1; }, 5));
    EXPECT_EQ(sound.State(), Playback::Loading);
    // Were the close to wait for the opening, only this would end it.
    std::atomic<bool> closed{false};
    std::thread server([&] {
      WaitFor([&] { return closed.load(); }, 20);
      fake.HoldRenderOpens(false);
    });
    if (reopen) ASSERT_TRUE(sound.Open(clip.string(), true, true, 1.0));
    else sound.Close();
    const bool waitingStill = fake.RenderOpensWaiting() >= 1;
    const int jobs = RunningJobs();
    closed = true;
    server.join();
    EXPECT_TRUE(waitingStill) << "the close waited for the server";
    EXPECT_GE(jobs, 1) << "the thread left behind has an owner";
    EXPECT_TRUE(WaitFor([&] { return fake.RenderOpensWaiting() == 0; }, 5));
  }
  // The threads left behind end once their openings do, and their jobs join them.
  EXPECT_TRUE(WaitFor([&] { return fake.RenderOpensWaiting() == 0; }, 5));
  EXPECT_TRUE(FinishJobs(std::chrono::seconds(10)).empty());
  EXPECT_EQ(RunningJobs(), 0);
  audio::UseSystem(nullptr);
}
