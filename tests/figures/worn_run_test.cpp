// The real program with worn items on the shared photograph: every kind on the own face
// (with its head pose from the face mesh), on Murrel, on an animal face that takes them, and
// none on the kitten. The dumps show each item where the tracked face puts it.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <regex>

#include "tests/support/program_runner.h"
#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using namespace visiontest;

namespace {

constexpr int W = 1280, H = 720;

// The photograph at 640 × 640 with its corner at (320, 140), so there is room above the head.
gfx::Point InFrame(gfx::Point photo) { return {photo.x * 1.25f + 320, photo.y * 1.25f + 140}; }
fs::path LowClip() { return MakeFaceClip("low.mp4", "[0]scale=640:640[p];[1][p]overlay=x=320:y=140", 3); }

using Rgb = FrameRgb;
using ColourTest = std::function<bool(Rgb)>;

struct Dump {
  Frame frame;
  std::string log;
  Rgb At(float x, float y) const { return RgbAt(frame, x, y); }
  // How many pixels of the box pass the test.
  int Count(gfx::Point centre, float halfWidth, float halfHeight, const ColourTest& test) const {
    int count = 0;
    for (float y = centre.y - halfHeight; y <= centre.y + halfHeight; y += 2)
      for (float x = centre.x - halfWidth; x <= centre.x + halfWidth; x += 2) count += test(At(x, y));
    return count;
  }
};

Dump RunWith(const std::string& name, const fs::path& clip, const std::vector<std::string>& options, bool pack = false) {
  ProgramRun run("worn-" + name);
  fs::create_symlink(fs::path(QV_BIN_DIR) / "murrel.png", run.Folder() / "murrel.png");
  if (pack) {
    // The fox of the test pack, under the name of an animal face that takes worn items.
    const fs::path faces = run.Folder() / "data" / "Quillvane" / "Packs" / "faces";
    fs::create_directories(faces);
    for (const auto& entry : fs::directory_iterator(QV_TEST_FACES_DIR)) {
      std::string file = entry.path().filename().string();
      file.replace(0, std::string("face_fox").size(), "face_evilmurrel");
      fs::copy_file(entry.path(), faces / file);
    }
    run.SetEnvironment("XDG_DATA_HOME", (run.Folder() / "data").string());
  }
  const fs::path dump = run.Folder() / "dump.bmp";
  std::vector<std::string> arguments = {"--headless", "--no-camera", "--file", clip.string(), "--frames", "70",
                                        "--dump", dump.string(), "--dump-at", "60"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const pid_t pid = run.Start(arguments);
  EXPECT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
  Dump result{ReadPictureFile(dump, W, H), run.LogText()};
  EXPECT_NE(result.log.find("worn items: 31 pictures"), std::string::npos) << result.log;
  EXPECT_EQ(result.log.find("not available yet"), std::string::npos) << result.log;
  return result;
}

bool DarkBrown(Rgb c) { return c.r < 140 && c.r > c.b + 15 && c.r + c.g + c.b < 330; }
bool NearBlack(Rgb c) { return c.r + c.g + c.b < 90; }
bool FrameBrown(Rgb c) { return c.r > c.b + 40 && c.r < 170 && c.g < 120; }

class WornRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
    clip_ = LowClip();
    if (clip_.empty()) GTEST_SKIP() << "no photograph";
    left_ = InFrame(PhotoLeftEye);
    right_ = InFrame(PhotoRightEye);
    mouth_ = InFrame(PhotoMouth);
    eyeDistance_ = std::hypot(right_.x - left_.x, right_.y - left_.y);
    mid_ = {(left_.x + right_.x) / 2, (left_.y + right_.y) / 2};
  }
  fs::path clip_;
  gfx::Point left_, right_, mouth_, mid_;
  float eyeDistance_ = 0;
};

}  // namespace

TEST_F(WornRun, HairAndGlassesOnTheOwnFace) {
  const Dump d = RunWith("afro-round", clip_, {"--face", "none", "--hair", "afro", "--glasses", "round"});
  ASSERT_FALSE(d.frame.pixels.empty());
  // The afro's dark mass rises above the forehead, where the room was light.
  EXPECT_GT(d.Count({mid_.x, mid_.y - 2.2f * eyeDistance_}, eyeDistance_, 0.4f * eyeDistance_, DarkBrown), 40);
  // The round frames ring both eyes.
  for (gfx::Point eye : {left_, right_})
    EXPECT_GT(d.Count(eye, 0.6f * eyeDistance_, 0.6f * eyeDistance_, FrameBrown), 8) << eye.x << ", " << eye.y;
  // The face itself shows through the opening: the mouth keeps its own colours.
  EXPECT_FALSE(DarkBrown(d.At(mouth_.x, mouth_.y + 0.15f * eyeDistance_)));
}

TEST_F(WornRun, AHatAndABeardOnTheOwnFace) {
  const Dump d = RunWith("tophat-full", clip_, {"--face", "none", "--hat", "tophat", "--beard", "full"});
  ASSERT_FALSE(d.frame.pixels.empty());
  // The top hat's black crown stands above the head, where the room was light (the clip's
  // black border begins higher up).
  const auto hatGrey = [](Rgb c) { return c.r + c.g + c.b < 240 && std::abs(c.r - c.b) < 30; };
  EXPECT_GT(d.Count({mid_.x, mid_.y - 2.0f * eyeDistance_}, 0.5f * eyeDistance_, 0.3f * eyeDistance_, hatGrey), 20);
  // The beard's brown covers the chin below the mouth, and the mouth shows through it.
  EXPECT_GT(d.Count({mouth_.x, mouth_.y + 0.9f * eyeDistance_}, 0.4f * eyeDistance_, 0.2f * eyeDistance_, DarkBrown), 20);
  EXPECT_FALSE(DarkBrown(d.At(mouth_.x, mouth_.y)));
}

TEST_F(WornRun, BaldPaintsTheHairOver) {
  const Dump plain = RunWith("none", clip_, {"--face", "none", "--glasses", "round"});
  const Dump bald = RunWith("bald", clip_, {"--face", "none", "--hair", "bald", "--glasses", "round"});
  ASSERT_FALSE(bald.frame.pixels.empty());
  // Over the hair above the forehead the cap's skin tone takes the place of the hair's.
  const gfx::Point hair{mid_.x, mid_.y - 1.6f * eyeDistance_};
  const Rgb before = plain.At(hair.x, hair.y), after = bald.At(hair.x, hair.y);
  EXPECT_GT(std::abs(before.r - after.r) + std::abs(before.g - after.g) + std::abs(before.b - after.b), 30);
  EXPECT_GT(after.r, after.b + 20) << after.r << " " << after.g << " " << after.b;
}

TEST_F(WornRun, EveryKindOnMurrelAndNoneOnTheKitten) {
  const Dump murrel = RunWith("murrel", clip_, {"--face", "murrel", "--hair", "bob", "--hat", "party", "--glasses", "star",
                                                "--beard", "goatee"});
  ASSERT_FALSE(murrel.frame.pixels.empty());
  const auto pink = [](Rgb c) { return c.r > 190 && c.b > 110 && c.g < 150; };
  EXPECT_GT(murrel.Count(left_, 0.7f * eyeDistance_, 0.7f * eyeDistance_, pink), 8) << "star glasses";
  EXPECT_GT(murrel.Count({mouth_.x, mouth_.y + 0.8f * eyeDistance_}, 0.5f * eyeDistance_, 0.3f * eyeDistance_, DarkBrown), 10)
      << "the beard";
  EXPECT_GT(murrel.Count({mid_.x - 1.6f * eyeDistance_, mid_.y + 0.5f * eyeDistance_}, 0.4f * eyeDistance_,
                         0.8f * eyeDistance_, NearBlack), 20)
      << "the black bob at the side";

  // The kitten takes no worn items: above its head the room stays as the kitten alone leaves it.
  const Dump kitten = RunWith("kitten", clip_, {"--face", "kitten", "--hat", "tophat", "--glasses", "round"});
  const Dump alone = RunWith("kitten-alone", clip_, {"--face", "kitten"});
  ASSERT_FALSE(kitten.frame.pixels.empty());
  ASSERT_FALSE(alone.frame.pixels.empty());
  // Runs differ by the tracking's timing only: a pixel here and there, not a hat or frames.
  int changed = 0;
  for (float y = mid_.y - 4 * eyeDistance_; y <= mid_.y + eyeDistance_; y += 2)
    for (float x = mid_.x - 2 * eyeDistance_; x <= mid_.x + 2 * eyeDistance_; x += 2) {
      const Rgb a = kitten.At(x, y), b = alone.At(x, y);
      changed += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 90;
    }
  EXPECT_LT(changed, 30);
}

TEST_F(WornRun, GlassesOnAnAnimalFaceThatTakesThem) {
  const Dump d = RunWith("animal", clip_, {"--animal", "evilmurrel", "--glasses", "round", "--loud", "0"}, true);
  ASSERT_FALSE(d.frame.pixels.empty());
  EXPECT_EQ(d.log.find("animal face"), std::string::npos) << d.log;
  // The fox's eyes lie 1.8 wearer's eye distances apart, 0.3 below; the frames ring them.
  for (float side : {-0.9f, 0.9f}) {
    const gfx::Point eye{mid_.x + side * eyeDistance_, mid_.y + 0.3f * eyeDistance_};
    EXPECT_GT(d.Count(eye, 0.8f * eyeDistance_, 0.8f * eyeDistance_, FrameBrown), 8) << side;
  }
}
