// The real program wearing each look on a video of the shared photograph: the face changes
// the way the look says, the room does not, and the model looks report their time.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/program_runner.h"
#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using namespace visiontest;

namespace {

struct Measures {
  double change = 0;      // mean change of R, G and B
  double saturation = 0;  // mean of max − min of R, G and B
  double luma = 0;
};

// Over the pixels within `radius` of `centre` (or beyond it, when `outside`), every third.
Measures Measure(const Frame& drawn, const Frame& camera, gfx::Point centre, float radius, bool outside) {
  Measures m;
  int count = 0;
  for (int y = 0; y < drawn.height; y += 3)
    for (int x = 0; x < drawn.width; x += 3) {
      if ((std::hypot(x - centre.x, y - centre.y) < radius) == outside) continue;
      const size_t i = (static_cast<size_t>(y) * drawn.width + x) * 4;
      const uint8_t* p = &drawn.pixels[i];
      const uint8_t* q = &camera.pixels[i];
      m.change += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
      m.saturation += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
      m.luma += 0.3 * p[2] + 0.59 * p[1] + 0.11 * p[0];
      ++count;
    }
  if (count) m.change /= 3.0 * count, m.saturation /= count, m.luma /= count;
  return m;
}

struct LookCase {
  const char* look;
  const char* loaded;  // the model's log line, for the model looks
};

// Runs the program with each look on a clip of the photograph and checks the dump at frame 30.
void RunLooks(std::initializer_list<LookCase> cases) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  for (const char* model : {"glam.onnx", "old.onnx"})
    if (!fs::exists(fs::path(QV_BIN_DIR) / model)) {
      if (std::getenv("CI")) ADD_FAILURE() << model << " is missing beside the program";
      GTEST_SKIP() << "no " << model;
    }
  static const fs::path clip = MakeFaceClip("look-run.mp4", "[0]scale=1024:1024[p];[1][p]overlay=128:-100", 3.2);
  if (clip.empty()) return;
  static const std::vector<Frame> frames = ReadFrames(clip);
  ASSERT_GT(frames.size(), 60u);
  // The face's middle, between the eyes and the mouth (the photograph at twice its size,
  // moved by the overlay).
  const gfx::Point face{(PhotoLeftEye.x + PhotoRightEye.x + 2 * PhotoMouth.x) / 2 + 128,
                        (PhotoLeftEye.y + PhotoRightEye.y + 2 * PhotoMouth.y) / 2 - 100};
  const Measures before = Measure(frames[30], frames[30], face, 55, false);

  for (const LookCase& c : cases) {
    SCOPED_TRACE(c.look);
    ProgramRun run(std::string("look-") + c.look);
    const fs::path dump = run.Folder() / "dump.bmp";
    // Old age runs on to the first statistics lines, after 90 frames.
    const bool statistics = c.look[0] == 'o';
    const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", statistics ? "92" : "32",
                                 "--face", "none", "--look", c.look, "--dump", dump.string(), "--dump-at", "30"});
    ASSERT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
    const std::string log = run.LogText();
    EXPECT_EQ(log.find("not available yet"), std::string::npos) << log;
    if (c.loaded) {
      EXPECT_NE(log.find(c.loaded), std::string::npos) << log;
    }
    if (statistics) {
      EXPECT_NE(log.find("stats: Old age "), std::string::npos) << log;
    }
    const Frame drawn = ReadPictureFile(dump, 1280, 720);
    ASSERT_FALSE(drawn.pixels.empty());
    // The clip plays in real time, so on a loaded machine the engine's frame 30 may show
    // another of its pictures: the drawing is measured against the one whose room it shows.
    size_t shown = 30;
    for (size_t i = 0; i < frames.size(); ++i)
      if (Measure(drawn, frames[i], face, 300, true).change < Measure(drawn, frames[shown], face, 300, true).change)
        shown = i;
    const Frame& camera = frames[shown];
    const Measures inside = Measure(drawn, camera, face, 55, false);
    EXPECT_GT(inside.change, 3) << "the face changes";
    EXPECT_LT(Measure(drawn, camera, face, 300, true).change, 0.5) << "the room stays as it was";
    if (c.look[0] == 'o') {
      EXPECT_LT(inside.saturation, before.saturation * 0.8) << "older skin has less colour";
    } else {
      EXPECT_GT(inside.luma, before.luma + 2) << "the looks brighten the skin";
    }
  }
}

}  // namespace

TEST(LookRun, TheTouchUpsChangeTheFaceAndLeaveTheRoom) {
  RunLooks({{"natural", nullptr}, {"glam", nullptr}, {"bold", nullptr}});
}

TEST(LookRun, TheModelLooksChangeTheFaceAndReportTheirTime) {
  RunLooks({{"boldglamour", "Bold Glamour model loaded (follows Feminine / Masculine)"}, {"old", "Old age model loaded"}});
}
