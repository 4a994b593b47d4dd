// The headless loop test of the real program: it records a loop of the video file it plays,
// saves it, plays it in place of the file and carries on with it once the source is off.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_runner.h"

namespace {

using qvtest::ProgramRun;

TEST(LoopTest, RecordsSavesAndPlaysTheLoopOnWithoutTheSource) {
  ProgramRun run("loop-test");
  const auto clip = run.Folder() / "clip.mp4";
  // Two seconds that the file source plays round and round: a loop with clean joins.
  ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -y -f lavfi -i testsrc2=size=320x180:rate=30 -t 2 -pix_fmt yuv420p '" +
                               clip.string() + "'"));
  const pid_t pid = run.Start({"--headless", "--no-camera", "--plain", "--file", clip.string(), "--loop-test", "6"});
  ASSERT_TRUE(run.WaitForLog("loop: Loop saved", 60)) << run.LogText();
  ASSERT_TRUE(run.WaitForLog("unattended: on", 20)) << run.LogText();
  ASSERT_TRUE(run.WaitForLog("engine: source turned off", 40)) << run.LogText();
  const size_t off = run.LogText().find("engine: source turned off");
  // The loop goes on by its own clock: another pass ends after the source went.
  bool repeated = false;
  for (int i = 0; i < 300 && !repeated; ++i) {
    repeated = run.LogText().find("unattended: repeat after", off) != std::string::npos;
    if (!repeated) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(repeated) << run.LogText();
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(pid, 30), 0);
  const auto state = run.Folder() / ".local" / "state" / "Quillvane";
  EXPECT_TRUE(std::filesystem::exists(state / "loop.mp4"));
  EXPECT_TRUE(std::filesystem::exists(state / "loop.txt"));
  EXPECT_FALSE(std::filesystem::exists(state / "loop.new.mp4"));
}

}  // namespace
