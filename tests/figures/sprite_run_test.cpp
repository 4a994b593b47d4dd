// The real program wearing the kitten and the test pack's fox on the shared photograph: the
// dump shows the sprite's fur over the forehead and its eyes below the tracked eyes, and the
// fox's eyes go wide with "--loud 1" and its arms flex with "--flex 1".
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "tests/support/program_runner.h"
#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using namespace visiontest;

namespace {

constexpr int W = 1280, H = 720;

gfx::Point InFrame(gfx::Point photo) { return {photo.x * 2 - 100, photo.y * 2 - 100}; }

struct Rgb {
  int r, g, b;
};

Rgb At(const Frame& frame, float x, float y) {
  const int cx = std::clamp(static_cast<int>(x), 0, W - 1), cy = std::clamp(static_cast<int>(y), 0, H - 1);
  const uint8_t* p = &frame.pixels[(static_cast<size_t>(cy) * W + cx) * 4];
  return {p[2], p[1], p[0]};
}

bool Ginger(Rgb c) { return c.r > 200 && c.r > c.b + 90 && c.g > c.b + 20; }

fs::path StillClip() { return MakeFaceClip("still.mp4", "[0]scale=1024:1024[p];[1][p]overlay=x=-100:y=-100", 3); }

// Runs the program on the clip with the options and returns frame 60 of its output.
Frame RunAndDump(const std::string& name, const fs::path& clip, std::vector<std::string> options,
                 const fs::path& packs = {}) {
  ProgramRun run("sprite-" + name);
  if (!packs.empty()) {
    // The user's data folder with the test pack's faces in its Packs folder.
    const fs::path faces = run.Folder() / "data" / "Quillvane" / "Packs" / "faces";
    fs::create_directories(faces);
    for (const auto& entry : fs::directory_iterator(packs)) fs::copy_file(entry.path(), faces / entry.path().filename());
    run.SetEnvironment("XDG_DATA_HOME", (run.Folder() / "data").string());
  }
  const fs::path dump = run.Folder() / "dump.bmp";
  std::vector<std::string> arguments = {"--headless", "--no-camera", "--file", clip.string(), "--frames", "70",
                                        "--dump", dump.string(), "--dump-at", "60"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const pid_t pid = run.Start(arguments);
  EXPECT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
  const std::string log = run.LogText();
  EXPECT_EQ(log.find("animal face"), std::string::npos) << log;
  EXPECT_EQ(log.find("not available yet"), std::string::npos) << log;
  EXPECT_NE(log.find("wearer: found at"), std::string::npos) << log;
  return ReadPictureFile(dump, W, H);
}

// How many pixels of a square differ clearly between two frames.
int Changed(const Frame& a, const Frame& b, gfx::Point centre, float half) {
  int count = 0;
  for (float y = centre.y - half; y <= centre.y + half; y += 2)
    for (float x = centre.x - half; x <= centre.x + half; x += 2) {
      const Rgb p = At(a, x, y), q = At(b, x, y);
      count += std::abs(p.r - q.r) + std::abs(p.g - q.g) + std::abs(p.b - q.b) > 60;
    }
  return count;
}

}  // namespace

TEST(SpriteRun, TheKittenSitsOnTheFace) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = StillClip();
  if (clip.empty()) return;
  const Frame drawn = RunAndDump("kitten", clip, {"--face", "kitten"});
  ASSERT_FALSE(drawn.pixels.empty());
  const gfx::Point left = InFrame(PhotoLeftEye), right = InFrame(PhotoRightEye);
  const float eyeDistance = std::hypot(right.x - left.x, right.y - left.y);
  const gfx::Point mid{(left.x + right.x) / 2, (left.y + right.y) / 2};
  // Ginger fur over the forehead; the picture's eyes, 0.34 eye distances lower, are green.
  EXPECT_TRUE(Ginger(At(drawn, mid.x, mid.y - 0.6f * eyeDistance)));
  int green = 0;
  for (float dx = -1.2f; dx <= 1.2f; dx += 0.05f) {
    const Rgb c = At(drawn, mid.x + dx * eyeDistance, mid.y + 0.34f * eyeDistance);
    green += c.g > c.r + 30 && c.g > c.b + 30;
  }
  EXPECT_GT(green, 4) << "the kitten's green eyes on the line below the wearer's";
}

TEST(SpriteRun, TheFoxOfAPackWidensItsEyesWhenLoudAndFlexes) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = StillClip();
  if (clip.empty()) return;
  const Frame quiet = RunAndDump("fox-quiet", clip, {"--animal", "fox", "--loud", "0", "--flex", "0"}, QV_TEST_FACES_DIR);
  const Frame loud = RunAndDump("fox-loud", clip, {"--animal", "fox", "--loud", "1", "--flex", "1"}, QV_TEST_FACES_DIR);
  ASSERT_FALSE(quiet.pixels.empty());
  ASSERT_FALSE(loud.pixels.empty());
  const gfx::Point left = InFrame(PhotoLeftEye), right = InFrame(PhotoRightEye);
  const float eyeDistance = std::hypot(right.x - left.x, right.y - left.y);
  const gfx::Point mid{(left.x + right.x) / 2, (left.y + right.y) / 2};
  // The fox's orange over the forehead in both.
  for (const Frame* frame : {&quiet, &loud}) {
    const Rgb c = At(*frame, mid.x, mid.y - 0.5f * eyeDistance);
    EXPECT_TRUE(c.r > 200 && c.r > c.b + 120) << c.r << " " << c.g << " " << c.b;
  }
  // Its eyes (the picture's eye distance is 1.8 of the wearer's, 0.3 lower) change when loud.
  const gfx::Point foxEye{mid.x - 0.9f * eyeDistance, mid.y + 0.3f * eyeDistance};
  EXPECT_GT(Changed(quiet, loud, foxEye, 0.3f * eyeDistance), 10);
  // The raised paws show in the band's side beside the shoulders; far from the face nothing changes.
  const float scale = 1.8f * eyeDistance / (0.26f * 512);
  const gfx::Point paw{mid.x - (0.5f - 0.1f) * 512 * scale, mid.y + 0.3f * eyeDistance + (0.87f - 0.56f) * 512 * scale};
  EXPECT_GT(Changed(quiet, loud, paw, 0.04f * 512 * scale), 5);
  EXPECT_EQ(Changed(quiet, loud, {60, 60}, 40), 0);
}
