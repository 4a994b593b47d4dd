// The voice chosen on the command line in a headless recording: the microphone (a private
// sound server's, fed a steady tone) is recorded through it, and without it as it is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/media/movie_fixtures.h"
#include "tests/support/helper_process.h"
#include "tests/support/private_pulse.h"
#include "tests/support/program_runner.h"

namespace {

using qvtest::ProgramRun;

TEST(VoiceRun, TheRecordedMicrophoneTakesTheVoiceOfTheCommandLine) {
  if (!movietest::HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  audiotest::PrivatePulse server;
  if (!server.Running()) GTEST_SKIP() << server.SkipReason();
  struct VoiceCase {
    const char* voice;  // empty: none chosen
    double frequency;
  };
  // The chipmunk raises the voice by seven semitones.
  for (const VoiceCase c : {VoiceCase{"", 440}, VoiceCase{"chipmunk", 440 * std::pow(2.0, 7 / 12.0)}}) {
    SCOPED_TRACE(c.voice);
    ProgramRun run(std::string("voice-run-") + (*c.voice ? c.voice : "none"));
    run.SetEnvironment("PULSE_SERVER", std::getenv("PULSE_SERVER"));
    const auto clip = qvtest::MadeOnce("-f lavfi -i testsrc2=size=320x180:rate=30 -t 12 -pix_fmt yuv420p", ".mp4");
    // The tone plays into the server's output, whose monitor is its default microphone.
    const auto tone = qvtest::MadeOnce("-f lavfi -i sine=frequency=440:duration=40", ".wav");
    ASSERT_FALSE(clip.empty() || tone.empty());
    qvtest::HelperProcess player;
    ASSERT_TRUE(player.Start({"paplay", tone.string()}));

    std::vector<std::string> arguments = {"--headless", "--no-camera", "--plain", "--file", clip.string(),
                                          "--record-test", "4"};
    if (*c.voice) arguments.insert(arguments.end(), {"--voice", c.voice});
    const pid_t pid = run.Start(arguments);
    ASSERT_TRUE(run.WaitForLog("recording: saved", 90)) << run.LogText();
    EXPECT_TRUE(run.Stop());
    EXPECT_EQ(ProgramRun::WaitFor(pid, 60), 0);
    const std::string log = run.LogText();
    EXPECT_NE(log.find("record test: started, sound yes"), std::string::npos) << log;
    EXPECT_EQ(log.find("not available yet"), std::string::npos) << log;

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(run.Folder() / "Videos" / "Quillvane"))
      files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    const std::vector<float> sound = movietest::DecodedSound(files[0]);
    ASSERT_GT(sound.size(), 48000u * 2);
    EXPECT_NEAR(movietest::DominantFrequency(sound, 48000, 48000), c.frequency, 20);
  }
}

}  // namespace
