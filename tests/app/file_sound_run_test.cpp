// The real program playing a video file with its sound through a private pulseaudio: the
// sound is the file's clock, a seek moves both, and a file without sound keeps its own clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/private_pulse.h"
#include "tests/support/program_runner.h"

namespace {

using qvtest::ProgramRun;

// The number after `prefix` in the log's first line that holds it; -1 without one.
double NumberAfter(const std::string& log, const std::string& prefix) {
  const size_t at = log.find(prefix);
  return at == std::string::npos ? -1 : std::atof(log.c_str() + at + prefix.size());
}

TEST(FileSoundRun, TheSoundIsThePicturesClockAndASeekMovesBoth) {
  audiotest::PrivatePulse server;
  if (!server.Running()) GTEST_SKIP() << server.SkipReason();
  ProgramRun run("file-sound");
  run.SetEnvironment("PULSE_SERVER", std::getenv("PULSE_SERVER"));
  const auto clip = qvtest::MadeOnce(
      "-f lavfi -i testsrc2=size=320x180:rate=30 -f lavfi -i sine=frequency=700:duration=12 -t 12 -pix_fmt yuv420p -c:a aac",
      ".mp4");
  ASSERT_FALSE(clip.empty());
  const pid_t pid = run.Start({"--headless", "--no-camera", "--plain", "--file", clip.string(), "--file-sound",
                               "--file-seek", "6"});
  ASSERT_TRUE(run.WaitForLog("file test: playing again", 60)) << run.LogText();
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(pid, 30), 0);
  const std::string log = run.LogText();
  EXPECT_NE(log.find("video sound: playing\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("video sound: this file has none"), std::string::npos) << log;
  // Three looks 0.7 s apart after the seek, then one a second later: the picture's time is
  // the sound's, from the sought place on.
  const double again = NumberAfter(log, "file test: playing again, at ");
  EXPECT_GT(again, 6.5) << log;
  EXPECT_LT(again, 9.5) << log;
  EXPECT_NE(log.find("s one second later, sound 1\n"), std::string::npos) << log;
}

TEST(FileSoundRun, AFileWithoutSoundRunsOnItsOwnClock) {
  ProgramRun run("file-no-sound");
  const auto clip = run.Folder() / "quiet.mp4";
  ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -y -f lavfi -i testsrc2=size=320x180:rate=30 -t 4 -pix_fmt yuv420p '" +
                               clip.string() + "'"));
  const pid_t pid = run.Start({"--headless", "--no-camera", "--plain", "--file", clip.string(), "--file-sound",
                               "--frames", "45"});
  EXPECT_EQ(ProgramRun::WaitFor(pid, 60), 0);
  const std::string log = run.LogText();
  const size_t first = log.find("video sound: this file has none\n");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("video sound:", first + 1), std::string::npos) << "said once";
}

}  // namespace
