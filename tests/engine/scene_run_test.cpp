// The real program with the built-in props, the visitor and the torso on a video of the
// portrait standing small in a plain room: the items stand where their placements put them, a
// prop that cannot be read is logged once in a 300-frame run, and the torso's arm reaches for
// the presenter's pointer, over a mirrored background in each picture where it shows it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "tests/support/program_runner.h"
#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using namespace visiontest;

namespace {

constexpr int W = 1280, H = 720;

using Rgb = FrameRgb;

// The room's colour where nothing stands.
bool Room(Rgb c) { return std::abs(c.r - 0x60) + std::abs(c.g - 0x80) + std::abs(c.b - 0xa0) < 30; }

// The portrait 420 pixels high, standing at the bottom middle of a blue-grey room.
fs::path SmallPortrait() { return MakeRoomClip("small_portrait.mp4", 420, 300, 11); }

// The portrait 600 pixels high in the same room, its face big enough for the mesh to follow
// from the first frame, with room below it for the torso.
fs::path StandingPortrait() { return MakeRoomClip("standing_portrait.mp4", 600, 120, 4); }

// The stick's wood in a 100-pixel square band from `left` at the pointer's height.
int WoodNearThePointer(const Frame& frame, int left) {
  int count = 0;
  for (int y = 150; y < 250; y += 2)
    for (int x = left; x < left + 100; x += 2) {
      const Rgb c = RgbAt(frame, x, y);
      count += c.r > c.g + 20 && c.g > c.b + 10 && !Room(c);
    }
  return count;
}

// The torso's red tank top under the face.
int RedTopUnderTheFace(const Frame& frame) {
  int red = 0;
  for (int y = 500; y < 700; y += 4)
    for (int x = 560; x < 720; x += 4) {
      const Rgb c = RgbAt(frame, x, y);
      red += c.r > 150 && c.g < 80 && c.b < 80;
    }
  return red;
}

int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace

TEST(SceneRun, PropsAndTheVisitorStandInTheRoomAndABrokenPropIsLoggedOnce) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = SmallPortrait();
  if (clip.empty()) return;
  ProgramRun run("scene-props");
  // A downloaded prop whose picture never arrived.
  const fs::path props = run.Folder() / "data" / "Quillvane" / "Packs" / "props";
  fs::create_directories(props);
  std::ofstream(props / "prop_broken.json") << R"({"frameW": 100, "frameH": 100, "count": 4})";
  run.SetEnvironment("XDG_DATA_HOME", (run.Folder() / "data").string());
  const fs::path dump = run.Folder() / "dump.bmp";
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "300", "--props",
                               "robot:0.25,0.02;plant:-0.4,0.02;broken;dog:0.4,0.3,0.8", "--visitor", "bird", "--dump",
                               dump.string(), "--dump-at", "60"});
  ASSERT_EQ(ProgramRun::WaitFor(pid, 150), 0) << run.LogText();
  const std::string log = run.LogText();
  EXPECT_EQ(CountOf(log, "prop broken: cannot read it"), 1) << log;
  EXPECT_EQ(CountOf(log, "prop robot: 24 frames, 240 x 320, video (software decoding)"), 1) << log;
  EXPECT_EQ(CountOf(log, "prop plant: 12 frames, 200 x 320"), 1) << log;
  EXPECT_EQ(CountOf(log, "visitor bird: 45 frames, 640 x 360, video"), 1) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("stats: props [0-9.]+ ms a frame \\(4 props, [1-3] decoders\\)"))) << log;
  EXPECT_EQ(log.find("not available yet"), std::string::npos) << log;

  const Frame frame = ReadPictureFile(dump, W, H);
  ASSERT_FALSE(frame.pixels.empty());
  // The plant's pot stands on the floor at 0.1 of the width; the robot's body at 0.75.
  const Rgb pot = RgbAt(frame, 128, 690);
  EXPECT_TRUE(pot.r > 150 && pot.b < 120) << pot.r << " " << pot.g << " " << pot.b;
  EXPECT_FALSE(Room(RgbAt(frame, 960, 600)));
  // The dog sits a third of the height up at 0.9 of the width; the room is bare far from all.
  EXPECT_FALSE(Room(RgbAt(frame, 1150, 470)));
  EXPECT_TRUE(Room(RgbAt(frame, 60, 60)));
  EXPECT_TRUE(Room(RgbAt(frame, 1240, 300)));
}

TEST(SceneRun, TheTorsoStandsUnderTheFaceAndItsArmReachesForThePointer) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = StandingPortrait();
  if (clip.empty()) return;
  ProgramRun run("scene-torso");
  const fs::path dump = run.Folder() / "dump.bmp";
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "100", "--torso",
                               "body_builder", "--presenter", "--point", "20:0.3,0.25", "--dump", dump.string(),
                               "--dump-at", "95"});
  ASSERT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
  const std::string log = run.LogText();
  EXPECT_NE(log.find("torso body_builder: 4 clips, 400 x 440"), std::string::npos) << log;
  EXPECT_NE(log.find("stats: Presenter arms"), std::string::npos) << log;
  EXPECT_EQ(log.find("NOT FINITE"), std::string::npos) << log;
  EXPECT_EQ(log.find("not available yet"), std::string::npos) << log;
  // Aiming lines: the right arm (side 1) rising toward the pointer. How far it has risen by
  // the last logged line depends on the frames' times, so only the start of the rise is read
  // here; the picture shows where it ends.
  const std::regex aiming("aim 1 side 1 lift [0-9.]+,(0\\.[0-9]*[1-9]|1\\.00)");
  EXPECT_TRUE(std::regex_search(log, aiming)) << log;

  const Frame frame = ReadPictureFile(dump, W, H);
  ASSERT_FALSE(frame.pixels.empty());
  // The pointer at 0.3 of the mirrored picture is at 0.7 of the camera's: the stick's tip
  // reaches it, and the red top of the torso lies under the face.
  EXPECT_GT(WoodNearThePointer(frame, 840), 5) << "the stick near the pointer";
  EXPECT_GT(RedTopUnderTheFace(frame), 50) << "the tank top under the face";
}

// With the mirror on over a background picture the window shows its own picture mirrored:
// there the arm reaches for the pointer where the window shows it, and in the call picture
// where the call's picture has it.
TEST(SceneRun, OverAMirroredBackgroundEachPicturesArmReachesForItsOwnPointer) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = StandingPortrait();
  if (clip.empty()) return;
  ProgramRun run("scene-art-layer");
  const fs::path green = qvtest::MadeOnce("-f lavfi -i color=c=0x30A040:size=640x360 -frames:v 1", ".png");
  ASSERT_FALSE(green.empty());
  const fs::path dump = run.Folder() / "dump.bmp";
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "100", "--torso",
                               "body_builder", "--presenter", "--point", "20:0.3,0.25", "--background",
                               green.string(), "--dump", dump.string(), "--dump-at", "95"});
  ASSERT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
  const std::string log = run.LogText();
  EXPECT_EQ(log.find("NOT FINITE"), std::string::npos) << log;
  const Frame call = ReadPictureFile(dump, W, H);
  const Frame preview = ReadPictureFile(run.Folder() / "dump.bmp.preview.bmp", W, H);
  ASSERT_FALSE(call.pixels.empty());
  ASSERT_FALSE(preview.pixels.empty()) << log;
  // The stick's wood near 0.7 of the call picture's width and near 0.3 of the window's own
  // picture, which the window mirrors; neither picture has the other's arm. The torso is in
  // both.
  EXPECT_GT(WoodNearThePointer(call, 840), 5);
  EXPECT_EQ(WoodNearThePointer(call, 340), 0);
  EXPECT_GT(WoodNearThePointer(preview, 340), 5);
  EXPECT_EQ(WoodNearThePointer(preview, 840), 0);
  EXPECT_GT(RedTopUnderTheFace(call), 50);
  EXPECT_GT(RedTopUnderTheFace(preview), 50);
}

// Props are drawn over the background: with the mirror on, the preview picture has the
// background mirrored and the props where the call picture has them.
TEST(SceneRun, OverAMirroredBackgroundThePreviewKeepsThePropsWhereTheCallHasThem) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = SmallPortrait();
  if (clip.empty()) return;
  ProgramRun run("scene-mirrored-background");
  // Red on the left, blue on the right.
  const fs::path halves = qvtest::MadeOnce(
      "-f lavfi -i color=c=0xFF0000:size=320x360 -f lavfi -i color=c=0x0000FF:size=320x360 -filter_complex hstack "
      "-frames:v 1",
      ".png");
  ASSERT_FALSE(halves.empty());
  const fs::path dump = run.Folder() / "dump.bmp";
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "100", "--props",
                               "robot:0.25,0.02;plant:-0.4,0.02", "--background", halves.string(), "--dump",
                               dump.string(), "--dump-at", "60"});
  ASSERT_EQ(ProgramRun::WaitFor(pid, 150), 0) << run.LogText();
  const Frame call = ReadPictureFile(dump, W, H);
  const Frame preview = ReadPictureFile(run.Folder() / "dump.bmp.preview.bmp", W, H);
  ASSERT_FALSE(call.pixels.empty());
  ASSERT_FALSE(preview.pixels.empty()) << run.LogText();

  auto near = [](Rgb a, Rgb b, int within) {
    return std::abs(a.r - b.r) <= within && std::abs(a.g - b.g) <= within && std::abs(a.b - b.b) <= within;
  };
  const Rgb red{255, 0, 0}, blue{0, 0, 255};
  EXPECT_TRUE(near(RgbAt(call, 40, 60), red, 12));
  EXPECT_TRUE(near(RgbAt(call, 1240, 60), blue, 12));
  EXPECT_TRUE(near(RgbAt(preview, 40, 60), blue, 12));
  EXPECT_TRUE(near(RgbAt(preview, 1240, 60), red, 12));
  // The robot's body at 0.75 of the width and the plant's pot at 0.1: over the background in
  // the call picture, and the same in the preview picture.
  for (const auto& [x, y] : {std::pair{960, 600}, std::pair{128, 690}}) {
    const Rgb c = RgbAt(call, x, y), p = RgbAt(preview, x, y);
    EXPECT_FALSE(near(c, red, 40) || near(c, blue, 40)) << x << ", " << y;
    EXPECT_TRUE(near(p, c, 4)) << x << ", " << y << ": " << p.r << " " << p.g << " " << p.b;
  }
}
