// The real program in presenter mode on a video of the portrait standing in a plain room: the
// character, the kitten, a photo face and the floating head each get arms from their own
// shoulders, whose stick reaches for the pointer; without presenter mode they get none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using namespace visiontest;

namespace {

constexpr int W = 1280, H = 720;

using Rgb = FrameRgb;

// The photograph itself as a photo face.
fs::path Photo() {
  const fs::path media = qvtest::SharedMediaFolder();
  return media.empty() ? fs::path() : media / "astronaut.png";
}

// The stick's wood around a point, where the photograph shows its grey wall.
int WoodAround(const Frame& frame, int cx, int cy) {
  int count = 0;
  for (int y = cy - 24; y <= cy + 24; ++y)
    for (int x = cx - 24; x <= cx + 24; ++x) {
      const Rgb c = RgbAt(frame, x, y);
      count += c.r > c.g + 20 && c.g > c.b + 10;
    }
  return count;
}

}  // namespace

TEST(FaceArmsRun, EachFaceGetsArmsThatPointOnlyInPresenterMode) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = MakeRoomClip("arms_portrait.mp4", 600, 120, 4);
  if (clip.empty()) return;
  struct Case {
    const char* name;
    std::vector<std::string> face;
    bool presenter;
  };
  const Case cases[] = {
      {"murrel", {"--face", "murrel"}, true},
      {"kitten", {"--face", "kitten"}, true},
      {"photo", {"--face", "custom", "--custom", Photo().string()}, true},
      {"floating-head", {"--face", "none", "--bodyless"}, true},
      {"murrel-unpointed", {"--face", "murrel"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramRun run(std::string("arms-") + c.name);
    fs::create_symlink(fs::path(QV_BIN_DIR) / "murrel.png", run.Folder() / "murrel.png");
    const fs::path dump = run.Folder() / "dump.bmp";
    // The pointer within the arms' reach, down to the face's left in the mirrored picture: at
    // (760, 290) in the call's picture, on the wall between the face and the shuttle.
    std::vector<std::string> arguments = {"--headless", "--no-camera", "--file", clip.string(), "--frames", "100",
                                          "--point", "20:0.40625,0.4028", "--dump", dump.string(), "--dump-at", "95"};
    arguments.insert(arguments.end(), c.face.begin(), c.face.end());
    if (c.presenter) arguments.push_back("--presenter");
    const pid_t pid = run.Start(arguments);
    ASSERT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
    const std::string log = run.LogText();
    EXPECT_EQ(log.find("NOT FINITE"), std::string::npos) << log;
    EXPECT_EQ(log.find("not available yet"), std::string::npos) << log;
    const Frame frame = ReadPictureFile(dump, W, H);
    ASSERT_FALSE(frame.pixels.empty());
    // The stick's tip at the pointer.
    if (c.presenter) {
      EXPECT_NE(log.find("presenter arms: shoulders"), std::string::npos) << log;
      EXPECT_GT(WoodAround(frame, 760, 290), 20);
    } else {
      EXPECT_EQ(log.find("presenter arms: shoulders"), std::string::npos) << log;
      EXPECT_EQ(WoodAround(frame, 760, 290), 0);
    }
  }
}
