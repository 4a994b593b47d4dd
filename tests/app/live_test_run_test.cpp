// The headless live test of the real program against a loopback nginx: it goes live with the
// test tone, streams the video file it plays for the seconds asked for and stops; nginx's
// recording probes as H.264 with AAC, and the log never shows the stream key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/media/movie_fixtures.h"
#include "tests/media/nginx_rtmp.h"
#include "tests/support/program_runner.h"

namespace {

using qvtest::ProgramRun;

TEST(LiveTest, StreamsThePlayedFileToTheServerAndStops) {
  livetest::NginxRtmp server;
  if (!server.Problem().empty()) {
    if (livetest::InCi()) FAIL() << server.Problem();
    GTEST_SKIP() << server.Problem();
  }
  ProgramRun run("live-test");
  const auto clip = qvtest::MadeOnce(
      "-f lavfi -i testsrc2=size=1280x720:rate=30 -t 10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", ".mp4");
  ASSERT_FALSE(clip.empty());
  const std::string key = "sk-run-5d21";
  const std::string address = "rtmp://127.0.0.1:" + std::to_string(server.RtmpPort()) + "/live/" + key;
  // Stopped once the stream has ended, never by a frame limit that a busy machine could
  // reach while the stream still runs.
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--live-test", address,
                               "--live-secs", "5", "--hear-first"});
  ASSERT_TRUE(run.WaitForLog("live: ended", 60)) << run.LogText();
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(pid, 60), 0);
  const std::string log = run.LogText();
  EXPECT_NE(log.find(" outputs, first picked"), std::string::npos) << log;
  EXPECT_NE(log.find("live: connecting, sound no"), std::string::npos) << log;
  EXPECT_NE(log.find("live test: state 2 "), std::string::npos) << log;
  EXPECT_NE(log.find("live: live"), std::string::npos) << log;
  const size_t stopping = log.find("live test: stopping, ");
  ASSERT_NE(stopping, std::string::npos) << log;
  const int leftOut = std::atoi(log.c_str() + stopping + std::string("live test: stopping, ").size());
  EXPECT_EQ(log.find(key), std::string::npos) << "the stream key must never reach the log";

  std::vector<livetest::ProbedStream> streams;
  double duration = 0;
  ASSERT_TRUE(livetest::ProbeFile(server.Recording(key), streams, duration));
  ASSERT_EQ(streams.size(), 2u);
  const livetest::ProbedStream* video = livetest::FindStream(streams, "h264");
  ASSERT_NE(video, nullptr);
  EXPECT_NE(livetest::FindStream(streams, "aac"), nullptr);
  EXPECT_EQ(video->width, 1280);
  EXPECT_EQ(video->height, 720);
  // Five seconds of 100 ms steps; a loaded machine stretches the steps, never shortens them,
  // so the stream is held to the time this run's log shows between going live and the stop.
  const size_t live = log.find("live test: state 2 ");
  ASSERT_NE(live, std::string::npos) << log;
  const double streamed = qvtest::LoggedSecondsBetween(log, live, stopping);
  EXPECT_GE(streamed, 4.9) << log;
  EXPECT_GT(duration, 4.0);
  EXPECT_LT(duration, streamed + 4.0);
  // Every picture the engine made while live went out, or was counted as left out when the
  // encoder fell behind on a busy machine.
  EXPECT_GT(video->frames, 10);
  EXPECT_LE(video->frames + leftOut, duration * 30 + 15);
}

TEST(LiveTest, TheClipPlayedDuringTheStreamIsItsSound) {
  livetest::NginxRtmp server;
  if (!server.Problem().empty()) {
    if (livetest::InCi()) FAIL() << server.Problem();
    GTEST_SKIP() << server.Problem();
  }
  ProgramRun run("live-clip");
  const auto picture = qvtest::MadeOnce(
      "-f lavfi -i testsrc2=size=1280x720:rate=30 -t 10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", ".mp4");
  const auto clip = qvtest::MadeOnce("-f lavfi -i sine=frequency=800:duration=10", ".wav");
  ASSERT_FALSE(picture.empty() || clip.empty());
  const std::string key = "sk-clip-81";
  const std::string address = "rtmp://127.0.0.1:" + std::to_string(server.RtmpPort()) + "/live/" + key;
  // No microphone in the test's world: the stream's sound is the mix, which holds the clip.
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", picture.string(), "--live-test", address,
                               "--live-secs", "4", "--clip", clip.string()});
  ASSERT_TRUE(run.WaitForLog("live: ended", 60)) << run.LogText();
  ASSERT_TRUE(run.WaitForLog("clip test: at ", 30)) << run.LogText();
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(pid, 60), 0);
  const std::string log = run.LogText();
  EXPECT_NE(log.find("clip test: loaded 1, 10.00 s long"), std::string::npos) << log;
  EXPECT_NE(log.find("live: connecting, sound yes"), std::string::npos) << log;
  EXPECT_NE(log.find("clip test: play"), std::string::npos) << log;
  const size_t at = log.find("clip test: at ");
  ASSERT_NE(at, std::string::npos) << log;
  const double position = std::atof(log.c_str() + at + std::string("clip test: at ").size());
  // Three seconds after the play, by this run's clock, which a loaded machine stretches.
  const double played = qvtest::LoggedSecondsBetween(log, log.find("clip test: play"), at);
  EXPECT_GE(played, 2.99) << log;
  EXPECT_GT(position, 2.5);
  EXPECT_LT(position, played + 3.0);
  EXPECT_NE(log.find(", playing 1"), std::string::npos) << log;
  EXPECT_EQ(log.find("not available yet"), std::string::npos) << log;

  const auto recording = server.Recording(key);
  std::vector<livetest::ProbedStream> streams;
  double duration = 0;
  ASSERT_TRUE(livetest::ProbeFile(recording, streams, duration));
  ASSERT_NE(livetest::FindStream(streams, "aac"), nullptr);
  const std::vector<float> sound = movietest::DecodedSound(recording);
  ASSERT_GT(sound.size(), 48000u * 2);
  // The clip plays from two seconds after the start: the stream's last second is the clip.
  EXPECT_NEAR(movietest::DominantFrequency(sound, sound.size() - 48000, 48000), 800, 20);
}

}  // namespace
