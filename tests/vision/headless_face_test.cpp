// The real program tracking the face of a video file headless: the model lines, the found
// line and the statistics' face count; and a missing face model ending the engine.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/program_runner.h"
#include "tests/support/wait_scale.h"
#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using namespace visiontest;

namespace {

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// One statistics line: the frames a second it measured and in how many of its 90 frames the
// face was used.
struct StatsLine {
  double fps = 0;
  int faceFrames = 0;
};

std::vector<StatsLine> StatsLines(const std::string& log) {
  std::vector<StatsLine> lines;
  const std::regex line(R"(stats: ([0-9.]+) fps \|.*\| face in ([0-9]+)/90 \|.*\| detector runs ([0-9]+) \|)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    lines.push_back({std::stod((*it)[1]), std::stoi((*it)[2])});
  return lines;
}

}  // namespace

TEST(HeadlessFace, FaceIsFoundInEveryFrameWhereItIsVisible) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  // The counts hold for an engine that keeps up with the clip's 30 frames a second; a
  // sanitized build cannot, so the search gets fewer frames in time.
  if (qvtest::Sanitized) GTEST_SKIP() << "counts frames at full speed, which a sanitized build does not reach";
  // The photograph slides for 4 s, then leaves the picture for the rest of the 8 s.
  const fs::path clip =
      MakeFaceClip("slide.mp4", "[0]scale=1024:1024[p];[1][p]overlay=x='if(lt(t,4),-100+100*t,3000)':y=-100:eval=frame", 8);
  if (clip.empty()) return;
  ProgramRun run(TestName());
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "180"});
  ASSERT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
  const std::string log = run.LogText();
  EXPECT_NE(log.find("face models loaded, running on the CPU (threads 0)"), std::string::npos) << log;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(log, found,
                                std::regex(R"(wearer: found at ([0-9]+), ([0-9]+) \(width ([0-9]+)\); 1 faces in the )"
                                           R"(picture, 0 bystanders, 0 tagged)")))
      << log;
  // At the start the face is near (350, 147) of the frame and some 200 px wide.
  EXPECT_NEAR(std::stoi(found[1]), 360, 60);
  EXPECT_NEAR(std::stoi(found[2]), 147, 40);
  EXPECT_NEAR(std::stoi(found[3]), 200, 80);
  // The clip plays in real time, so on a machine that makes fewer frames a second the 90
  // frames of a line reach further into it: what each line should count follows from the
  // frame rate it measured. At 30 frames a second the first line is 0 to 3 s of the clip, all
  // with the face, and the second 3 to 6 s, a second of it with the face.
  const std::vector<StatsLine> lines = StatsLines(log);
  ASSERT_EQ(lines.size(), 2u) << log;
  constexpr double FaceLeaves = 4;  // seconds into the clip
  const double firstEnd = 90 / lines[0].fps;
  const int firstWithFace = firstEnd <= FaceLeaves ? 90 : static_cast<int>(FaceLeaves * lines[0].fps);
  const int secondWithFace = static_cast<int>(std::max(0.0, (FaceLeaves - firstEnd) * lines[1].fps));
  EXPECT_GE(lines[0].faceFrames, firstWithFace) << "every frame that shows the face finds it, at " << lines[0].fps
                                                << " frames a second";
  EXPECT_LT(lines[1].faceFrames, 90) << "the face leaves after four seconds";
  EXPECT_GE(lines[1].faceFrames, secondWithFace) << "at " << lines[1].fps << " frames a second";
  EXPECT_EQ(log.find("engine: face model error"), std::string::npos) << log;
  EXPECT_NE(log.find("exiting, code 0"), std::string::npos) << log;
}

TEST(HeadlessFace, MissingFaceModelEndsTheEngine) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  for (const char* model : {"face_mesh.onnx", "face_detector.onnx"}) {
    SCOPED_TRACE(model);
    ProgramRun run(TestName());
    fs::remove(run.Folder() / model);
    const fs::path clip = run.Folder() / "grey.mp4";
    ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -nostdin -y -f lavfi -i color=c=gray:size=320x240:rate=30 -t 1 -pix_fmt yuv420p '" +
                                 clip.string() + "'"));
    const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "100"});
    EXPECT_EQ(ProgramRun::WaitFor(pid, 60), 0) << run.LogText();
    const std::string log = run.LogText();
    EXPECT_NE(log.find("engine: face model error: "), std::string::npos) << log;
    EXPECT_NE(log.find(model), std::string::npos) << "the runtime's message names the file";
    EXPECT_NE(log.find("engine stopped"), std::string::npos) << log;
    EXPECT_EQ(log.find("stats: "), std::string::npos) << "no frame was made";
  }
}
