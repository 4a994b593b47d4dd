// The real program wearing a photo face made from the shared photograph over the clip of the
// same person: cut out once and kept, its thumbnail written, drawn over the face, with the
// wearer's own eyes and mouth when asked; a photo from elsewhere writes nothing beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <regex>

#include "tests/support/program_runner.h"
#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using namespace visiontest;

namespace {

constexpr int W = 1280, H = 720;

// The photograph at twice its size, 100 px up and left, as the clip shows it.
gfx::Point InFrame(gfx::Point photo) { return {photo.x * 2 - 100, photo.y * 2 - 100}; }

using Rgb = FrameRgb;

// The photograph turned blue, so the photo face shows apart from the wearer's own skin.
fs::path MakeBluePhoto(const fs::path& file) {
  const fs::path media = qvtest::SharedMediaFolder();
  if (media.empty()) return {};
  fs::create_directories(file.parent_path());
  if (!qvtest::RunQuiet("ffmpeg -nostdin -y -loglevel error -i '" + (media / "astronaut.png").string() +
                        "' -vf colorchannelmixer=rr=0.3:gg=0.4:bb=1:br=0.4 '" + file.string() + "'"))
    return {};
  return file;
}

std::vector<std::string> Files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class PhotoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
    clip_ = MakeFaceClip("photo-still.mp4", "[0]scale=1024:1024[p];[1][p]overlay=x=-100:y=-100", 3);
    if (clip_.empty()) GTEST_SKIP() << "no photograph";
  }

  // One run of 70 frames wearing `photo`; the dump of frame 60.
  Frame Run(ProgramRun& run, const fs::path& photo, std::vector<std::string> more, const std::string& dumpName) {
    const fs::path dump = run.Folder() / dumpName;
    std::vector<std::string> arguments = {"--headless", "--no-camera", "--file", clip_.string(), "--frames", "70",
                                          "--face", "custom", "--custom", photo.string(), "--dump", dump.string(),
                                          "--dump-at", "60"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const pid_t pid = run.Start(arguments);
    EXPECT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
    return ReadPictureFile(dump, W, H);
  }

  fs::path clip_;
};

}  // namespace

TEST_F(PhotoRun, APhotoInTheFacesFolderIsCutOutOnceAndWornOverTheFace) {
  ProgramRun run("photo-own");
  const fs::path user = run.Folder() / ".local" / "share" / "Quillvane";
  const fs::path photo = MakeBluePhoto(user / "faces" / "me.png");
  ASSERT_FALSE(photo.empty());

  const Frame first = Run(run, photo, {"--glasses", "round"}, "first.bmp");
  ASSERT_FALSE(first.pixels.empty());
  std::string log = run.LogText();
  EXPECT_NE(log.find("face picture: 512x512, face found, cut out here\n"), std::string::npos) << log;
  EXPECT_NE(log.find("hair gate: hair "), std::string::npos) << log;
  // The cut-out beside the photo, its room clear; the gallery's thumbnail, 320 × 320.
  const Frame cut = ReadPictureFile(user / "faces" / "me.png.cut.png", 512, 512);
  ASSERT_FALSE(cut.pixels.empty());
  EXPECT_LT(cut.pixels[(static_cast<size_t>(20) * 512 + 480) * 4 + 3], 20) << "the room's corner is cut away";
  EXPECT_GT(cut.pixels[(static_cast<size_t>(PhotoNose.y) * 512 + static_cast<int>(PhotoNose.x)) * 4 + 3], 240);
  EXPECT_FALSE(ReadPictureFile(user / "FaceThumbs" / "me.png.png", 320, 320).pixels.empty());

  // The photo's blue skin over the wearer's forehead and cheeks; the room far away unchanged.
  const gfx::Point left = InFrame(PhotoLeftEye), right = InFrame(PhotoRightEye);
  const float eyes = right.x - left.x;
  const gfx::Point mid{(left.x + right.x) / 2, (left.y + right.y) / 2};
  for (const gfx::Point p : {gfx::Point{mid.x, mid.y - 0.7f * eyes}, gfx::Point{left.x - 0.1f * eyes, left.y + 0.8f * eyes}}) {
    const Rgb c = RgbAt(first, p);
    EXPECT_GT(c.b, c.r + 60) << p.x << ", " << p.y << ": " << c.r << " " << c.g << " " << c.b;
  }
  const Rgb suit = RgbAt(first, InFrame({100, 375}));
  EXPECT_GT(suit.r, suit.b + 60) << "the orange suit far from the face";

  // A second load reads the kept cut-out; the wearer's own eyes and mouth change the face.
  const Frame own = Run(run, photo, {"--my-eyes", "--my-mouth"}, "own.bmp");
  ASSERT_FALSE(own.pixels.empty());
  log = run.LogText();
  EXPECT_NE(log.find("face picture: 512x512, face found, already cut out\n"), std::string::npos) << log;
  long changed = 0;
  const gfx::Point mouth = InFrame(PhotoMouth);
  for (const gfx::Point centre : {left, right, mouth})
    for (int dy = -8; dy <= 8; ++dy)
      for (int dx = -12; dx <= 12; ++dx) {
        const Rgb a = RgbAt(first, {centre.x + dx, centre.y + dy}), b = RgbAt(own, {centre.x + dx, centre.y + dy});
        changed += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
  EXPECT_GT(changed / (3 * 17 * 25), 15) << "the eyes and mouth are the wearer's";
}

TEST_F(PhotoRun, APhotoFromElsewhereWritesNothingBesideIt) {
  ProgramRun run("photo-elsewhere");
  const fs::path folder = run.Folder() / "pictures";
  const fs::path photo = MakeBluePhoto(folder / "friend.png");
  ASSERT_FALSE(photo.empty());
  const std::vector<std::string> before = Files(folder);
  const Frame frame = Run(run, photo, {"--neck", "0.5", "--long-hair", "0.5", "--exposure", "0.5", "--tilt", "10"},
                          "dump.bmp");
  ASSERT_FALSE(frame.pixels.empty());
  const std::string log = run.LogText();
  EXPECT_NE(log.find("face picture: 512x512, face found, cut out here\n"), std::string::npos) << log;
  EXPECT_EQ(Files(folder), before);
  // Its cut-out and thumbnail are kept in the user's folder instead.
  const std::vector<std::string> cache = Files(run.Folder() / ".local" / "share" / "Quillvane" / "FaceCache");
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_TRUE(std::regex_match(cache[0], std::regex(R"(friend\.png-[0-9a-f]{16}\.cut\.png)"))) << cache[0];
  EXPECT_TRUE(std::regex_match(cache[1], std::regex(R"(friend\.png-[0-9a-f]{16}\.png)"))) << cache[1];
}

TEST_F(PhotoRun, APhotoWithoutAFaceIsWornByItsDefaultPlaceAndOneThatCannotBeReadIsNot) {
  ProgramRun run("photo-none");
  const fs::path faces = run.Folder() / ".local" / "share" / "Quillvane" / "faces";
  fs::create_directories(faces);
  fs::copy_file(qvtest::SharedMediaFolder() / "coffee.png", faces / "coffee.png");
  ASSERT_FALSE(Run(run, faces / "coffee.png", {}, "coffee.bmp").pixels.empty());
  std::string log = run.LogText();
  EXPECT_NE(log.find("face picture: 600x400, face not found, "), std::string::npos) << log;
  EXPECT_EQ(log.find("hair gate:"), std::string::npos) << "no face, no mask" << log;

  ASSERT_FALSE(Run(run, run.Folder() / "nothing.png", {}, "nothing.bmp").pixels.empty());
  log = run.LogText();
  EXPECT_NE(log.find("face picture: cannot read " + (run.Folder() / "nothing.png").string() + "\n"), std::string::npos)
      << log;
}
