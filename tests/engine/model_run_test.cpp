// The real program wearing a built-in 3D head on the person video: the model is read, its face
// found and the head cut and tied, in the frame that chose it in a test run with a frame count,
// or on a thread of its own while the frames go on.
#include <gtest/gtest.h>

#include "tests/support/program_runner.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using qvtest::RunQuiet;

namespace {

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// The astronaut photograph over a grey room, 2 s.
fs::path MakePersonClip(const ProgramRun& run) {
  const fs::path media = qvtest::SharedMediaFolder();
  if (media.empty()) return {};
  const fs::path file = run.Folder() / "person.mp4";
  EXPECT_TRUE(RunQuiet("ffmpeg -nostdin -y -loglevel error -loop 1 -framerate 30 -i '" + (media / "astronaut.png").string() +
                       "' -vf \"scale=720:720,pad=1280:720:280:0:gray,format=yuv420p\" -t 2 -r 30 -c:v libx264 "
                       "-preset ultrafast '" + file.string() + "'"))
      << "ffmpeg could not make the person clip";
  return file;
}

bool HeadsBuilt() { return fs::exists(fs::path(QV_BIN_DIR) / "model_human.glb"); }

}  // namespace

TEST(ModelRun, TheBuiltInHeadLoadsAndIsWornInATestRun) {
  if (!HeadsBuilt()) {
    if (InCi()) FAIL() << "the built-in heads were not made";
    GTEST_SKIP() << "the built-in heads were not made";
  }
  ProgramRun run(TestName());
  const fs::path clip = MakePersonClip(run);
  if (clip.empty()) return;
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "20", "--model", "human"});
  ASSERT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
  const std::string log = run.LogText();
  for (const char* line : {"3D model: face found by the finder\n", "3D model: a face was found, worn as a head\n",
                           "3D model mouth: soft material, rig none\n", "/model_human.glb: ",
                           "3D model: drawing the worn head is not available yet\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("3D model not loaded"), std::string::npos) << log;
}

TEST(ModelRun, AModelLoadsOnItsOwnThreadWhileTheFramesGoOn) {
  if (!HeadsBuilt()) {
    if (InCi()) FAIL() << "the built-in heads were not made";
    GTEST_SKIP() << "the built-in heads were not made";
  }
  ProgramRun run(TestName());
  const fs::path clip = MakePersonClip(run);
  if (clip.empty()) return;
  run.SetEnvironment("QV_MODEL_ASYNC", "1");
  // The load waits 8 s before it opens the file: long enough for 90 frames and their
  // statistics line, however slowly this machine makes them.
  run.SetEnvironment("QV_MODEL_SLOW", "8");
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--model", "bearded"});
  EXPECT_TRUE(run.WaitForLog("/model_bearded.glb: ", 120)) << run.LogText();
  ASSERT_TRUE(run.Stop());
  ASSERT_EQ(ProgramRun::WaitFor(pid, 60), 0) << run.LogText();
  const std::string log = run.LogText();
  const size_t worn = log.find("3D model: a face was found, worn as a head");
  ASSERT_NE(worn, std::string::npos) << log;
  EXPECT_LT(log.find("stats: "), worn) << "the frames went on while the model loaded\n" << log;
  EXPECT_EQ(log.find("engine: error"), std::string::npos) << log;
}
