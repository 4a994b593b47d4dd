// The real program wearing the kitten and the test pack's fox on the shared photograph: the
// dump shows the sprite's fur over the forehead and its eyes below the tracked eyes, the fox's
// eyes go wide with "--loud 1" and its arms flex with "--flex 1", and the beast is mirrored in
// the window's own picture.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using namespace visiontest;

namespace {

constexpr int W = 1280, H = 720;

gfx::Point InFrame(gfx::Point photo) { return {photo.x * 2 - 100, photo.y * 2 - 100}; }

using Rgb = FrameRgb;

bool Ginger(Rgb c) { return c.r > 200 && c.r > c.b + 90 && c.g > c.b + 20; }

fs::path StillClip() { return MakeFaceClip("still.mp4", "[0]scale=1024:1024[p];[1][p]overlay=x=-100:y=-100", 3); }

// Frame 60 of a run's output: the call's picture, and the window's own when it has one.
struct Dumps {
  Frame call, preview;
  bool previewWritten = false;
};

// Runs the program on the clip with the options, the test pack's faces in the user's packs
// when given and the environment's extra variables.
Dumps RunAndDumpBoth(const std::string& name, const fs::path& clip, std::vector<std::string> options,
                     const fs::path& packs = {}, const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  ProgramRun run("sprite-" + name);
  if (!packs.empty()) {
    // The user's data folder with the test pack's faces in its Packs folder.
    const fs::path faces = run.Folder() / "data" / "Quillvane" / "Packs" / "faces";
    fs::create_directories(faces);
    for (const auto& entry : fs::directory_iterator(packs)) fs::copy_file(entry.path(), faces / entry.path().filename());
    run.SetEnvironment("XDG_DATA_HOME", (run.Folder() / "data").string());
  }
  for (const auto& [variable, value] : environment) run.SetEnvironment(variable, value);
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
  Dumps dumps;
  dumps.call = ReadPictureFile(dump, W, H);
  const fs::path preview = dump.string() + ".preview.bmp";
  dumps.previewWritten = fs::exists(preview);
  if (dumps.previewWritten) dumps.preview = ReadPictureFile(preview, W, H);
  return dumps;
}

Frame RunAndDump(const std::string& name, const fs::path& clip, std::vector<std::string> options,
                 const fs::path& packs = {}) {
  return RunAndDumpBoth(name, clip, std::move(options), packs).call;
}

// How many pixels of a square differ clearly between two frames.
int Changed(const Frame& a, const Frame& b, gfx::Point centre, float half) {
  int count = 0;
  for (float y = centre.y - half; y <= centre.y + half; y += 2)
    for (float x = centre.x - half; x <= centre.x + half; x += 2) {
      const Rgb p = RgbAt(a, x, y), q = RgbAt(b, x, y);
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
  EXPECT_TRUE(Ginger(RgbAt(drawn, mid.x, mid.y - 0.6f * eyeDistance)));
  int green = 0;
  for (float dx = -1.2f; dx <= 1.2f; dx += 0.05f) {
    const Rgb c = RgbAt(drawn, mid.x + dx * eyeDistance, mid.y + 0.34f * eyeDistance);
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
    const Rgb c = RgbAt(*frame, mid.x, mid.y - 0.5f * eyeDistance);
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

// The window and the recordings show the picture mirrored: the beast's picture is drawn
// mirrored there, so that its broken horn and scar stay on the side the call sees them.
TEST(SpriteRun, TheBeastReadsTheRightWayRoundInTheMirroredWindow) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = StillClip();
  if (clip.empty()) return;
  const Dumps flipped = RunAndDumpBoth("beast", clip, {"--animal", "beastmurrel"}, QV_TEST_FACES_DIR);
  ASSERT_FALSE(flipped.call.pixels.empty());
  ASSERT_TRUE(flipped.previewWritten) << "the window has a picture of its own";
  ASSERT_FALSE(flipped.preview.pixels.empty());
  const gfx::Point left = InFrame(PhotoLeftEye), right = InFrame(PhotoRightEye);
  const float eyeDistance = std::hypot(right.x - left.x, right.y - left.y);
  const gfx::Point mid{(left.x + right.x) / 2, (left.y + right.y) / 2};
  // The scar's glowing green, 1.5 eye distances beside the picture's eye midpoint (which
  // lies 0.3 eye distances below the wearer's).
  const auto scar = [&](const Frame& frame, float side) {
    int count = 0;
    for (float dy = -0.5f; dy <= 0.7f; dy += 0.04f)
      for (float dx = -0.4f; dx <= 0.4f; dx += 0.04f) {
        const Rgb c = RgbAt(frame, mid.x + (side * 1.5f + dx) * eyeDistance, mid.y + dy * eyeDistance);
        count += c.g > 180 && c.g > c.r + 60 && c.g > c.b + 90;
      }
    return count;
  };
  EXPECT_GT(scar(flipped.call, -1), 10);
  EXPECT_EQ(scar(flipped.call, 1), 0);
  EXPECT_GT(scar(flipped.preview, 1), 10);
  EXPECT_EQ(scar(flipped.preview, -1), 0);
  // Away from the face both pictures are the same.
  EXPECT_EQ(Changed(flipped.call, flipped.preview, {60, 60}, 40), 0);

  // "QV_NO_ART_FLIP" keeps one picture for both.
  const Dumps kept = RunAndDumpBoth("beast-kept", clip, {"--animal", "beastmurrel"}, QV_TEST_FACES_DIR,
                                    {{"QV_NO_ART_FLIP", "1"}});
  ASSERT_FALSE(kept.call.pixels.empty());
  EXPECT_FALSE(kept.previewWritten);
  EXPECT_GT(scar(kept.call, -1), 10);
}
