// Props and visitors: their descriptions, where they stand at a given time (the clock is the
// argument), and the loader that reads them once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "base/base.h"
#include "engine/scene_items.h"
#include "tests/engine/captured_log.h"

namespace fs = std::filesystem;

namespace {

constexpr float W = 1280, H = 720;

PropItem WalkingProp() {
  PropItem item;
  item.frameW = 300;
  item.frameH = 540;
  item.count = 24;
  item.fps = 24;
  item.srcH = 1080;
  item.stride = 0.25f;
  item.anchorX = 150;
  item.anchorY = 540;
  return item;
}

// Where the prop's feet are, in frame widths from the picture's centre.
float FootOffset(const PropItem& item, const PropPlacement& placement, double seconds) {
  return (PlaceProp(item, placement, W, H, seconds * 1000).footX - W / 2) / W;
}

fs::path TempFolder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("qv-scene-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void WriteFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<PropLoader::Finished> WaitFinished(PropLoader& loader) {
  for (int i = 0; i < 2000 && loader.Busy(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return loader.TakeFinished();
}

}  // namespace

TEST(PropPlacement, AWalkingPropCrossesAtItsStrideAndTurnsAtEachEnd) {
  const PropItem item = WalkingProp();
  PropPlacement placement;
  placement.walk = 1;
  const PropPose pose = PlaceProp(item, placement, W, H, 0);
  // 540 × 0.25 × (720 / 1080) / 1280 widths a second; a leg of 0.8 widths.
  EXPECT_NEAR(pose.speed, 0.0703, 0.0001);
  const double leg = 0.8 / pose.speed;
  EXPECT_NEAR(leg, 11.4, 0.05);

  // It starts a quarter into its first leg, a fifth of a width left of its place, walking right.
  EXPECT_NEAR(FootOffset(item, placement, 0), -0.2f, 1e-4);
  EXPECT_FALSE(pose.mirrored);
  for (double t : {0.0, 2.0, 5.0}) EXPECT_NEAR(FootOffset(item, placement, t + 1) - FootOffset(item, placement, t), pose.speed, 1e-4) << t;
  // At three quarters of the leg it reaches the right end and comes back, mirrored.
  EXPECT_NEAR(FootOffset(item, placement, leg * 0.75), 0.4f, 1e-3);
  EXPECT_NEAR(FootOffset(item, placement, leg * 0.75 + 1) - FootOffset(item, placement, leg * 0.75), -pose.speed, 1e-3);
  EXPECT_TRUE(PlaceProp(item, placement, W, H, (leg * 0.75 + 1) * 1000).mirrored);
  // After two legs it is where it started.
  EXPECT_NEAR(FootOffset(item, placement, 2 * leg), FootOffset(item, placement, 0), 1e-3);
}

TEST(PropPlacement, AStandingPropStaysAndIsNeverMirrored) {
  PropItem item = WalkingProp();
  item.faces = -1;
  item.propMove.assign(24, 10.0);
  PropPlacement placement;
  placement.x = 0.25f;
  placement.y = 0.1f;
  for (double t : {0.0, 3.3, 40.0}) {
    const PropPose pose = PlaceProp(item, placement, W, H, t * 1000);
    EXPECT_FALSE(pose.mirrored);
    EXPECT_FLOAT_EQ(pose.footY, H * 0.9f);
    // Not walking, its direction is +1 against its facing, so its move list is turned.
    EXPECT_FLOAT_EQ(pose.footX, 0.25f * W + W / 2 - 10 * pose.scale);
    EXPECT_FLOAT_EQ(pose.left, pose.footX - 150 * pose.scale);
  }
}

TEST(PropPlacement, FramesFollowTheClockAndTheStartOffset) {
  PropItem item = WalkingProp();
  PropPlacement placement;
  EXPECT_EQ(PlaceProp(item, placement, W, H, 0).frame, 0);
  EXPECT_EQ(PlaceProp(item, placement, W, H, 500).frame, 12);
  EXPECT_EQ(PlaceProp(item, placement, W, H, 1010).frame, 0);
  placement.start = 0.25f;
  EXPECT_EQ(PlaceProp(item, placement, W, H, 0).frame, 6);
  // A start before the clock's zero still gives a frame of the clip.
  placement.start = -0.3f;
  const int32_t frame = PlaceProp(item, placement, W, H, 0).frame;
  EXPECT_GE(frame, 0);
  EXPECT_LT(frame, 24);
}

TEST(PropPlacement, AClipStartIsSnappedToAQuarterOfItsClip) {
  PropItem item = WalkingProp();  // 24 frames at 24 a second: a 1 s clip
  item.clipPath = "prop_walker.mp4";
  const struct {
    float start, expected;
  } cases[] = {{0, 0}, {0.24f, 0}, {0.3f, 0.25f}, {0.99f, 0.75f}, {1.6f, 0.5f}, {-0.1f, 0.75f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(QuantisedClipStart(item, c.start), c.expected) << c.start;
  item.clipPath.clear();
  EXPECT_FLOAT_EQ(QuantisedClipStart(item, 0.3f), 0.3f);
}

TEST(VisitorPlacement, AVisitorComesEveryFifteenSecondsForItsThreeSecondAnimation) {
  AnimatedItem bird;
  bird.frameW = 640;
  bird.frameH = 360;
  bird.count = 45;
  bird.fps = 15;
  const ItemFit fit;
  const double start = 1000;  // when it was chosen
  for (double t : {0.0, 1.0, 2.9, 15.0, 16.5, 30.0, 32.9, 45.0}) {
    const VisitorPose pose = PlaceVisitor(bird, fit, 15, start, start + t * 1000, W, H);
    EXPECT_TRUE(pose.shown) << t;
    EXPECT_EQ(pose.frame, static_cast<int32_t>(std::fmod(t, 15.0) * 15 + 1e-6)) << t;
  }
  for (double t : {3.1, 10.0, 14.9, 18.5, 33.5})
    EXPECT_FALSE(PlaceVisitor(bird, fit, 15, start, start + t * 1000, W, H).shown) << t;
  // A whole-picture visitor covers the picture: its frame is scaled to the picture's width.
  const VisitorPose pose = PlaceVisitor(bird, fit, 15, start, start, W, H);
  EXPECT_FLOAT_EQ(pose.scale, 2);
  EXPECT_FLOAT_EQ(pose.x, 0);
  EXPECT_FLOAT_EQ(pose.y, 0);
  // An animation longer than the pause plays whole before the next visit; a pause beyond
  // reason still gives a first visit.
  EXPECT_TRUE(PlaceVisitor(bird, fit, 1, start, start + 2900, W, H).shown);
  EXPECT_TRUE(PlaceVisitor(bird, fit, 1e30f, start, start + 1e9, W, H).frame >= 0);
  EXPECT_TRUE(PlaceVisitor(bird, fit, 1e30f, start, start + 2000, W, H).shown);
}

TEST(VisitorPlacement, AMovingVisitorFadesInAndOutOverFourTenthsOfASecond) {
  AnimatedItem walker;
  walker.frameW = 200;
  walker.frameH = 400;
  walker.count = 30;
  walker.fps = 15;
  walker.move.assign(30, 0.5);
  const ItemFit fit;
  const auto fadeAt = [&](int frame) { return PlaceVisitor(walker, fit, 15, 0, frame * 1000.0 / 15 + 1, W, H).fade; };
  EXPECT_FLOAT_EQ(fadeAt(0), 1.0f / 6);
  EXPECT_FLOAT_EQ(fadeAt(5), 1);
  EXPECT_FLOAT_EQ(fadeAt(15), 1);
  EXPECT_FLOAT_EQ(fadeAt(29), 1.0f / 6);
}

TEST(VisitorPlacement, AGlidingVisitorHoldsItsLastFrameThenPlaysItsWayBack) {
  AnimatedItem glider;
  glider.frameW = 100;
  glider.frameH = 100;
  glider.count = 10;
  glider.fps = 10;
  glider.glide = 0;
  glider.freeze = 9;
  const ItemFit fit;
  const auto at = [&](int b) { return PlaceVisitor(glider, fit, 60, 0, b * 100.0 + 1, W, H); };
  EXPECT_EQ(at(3).frame, 3);
  EXPECT_EQ(at(12).frame, 9);  // the hold of 8 frames
  EXPECT_EQ(at(12).clipFrame, 9);
  EXPECT_EQ(at(20).frame, 7);  // on the way back
  EXPECT_EQ(at(20).clipFrame, 12);
  EXPECT_FALSE(at(28).shown);
  for (int b = 0; b < 28; ++b) EXPECT_TRUE(std::isfinite(at(b).x)) << b;
}

TEST(ItemDescription, KeysTakeTheirDefaultsAndBadSizesAreRefused) {
  PropItem prop;
  ASSERT_TRUE(ReadPropDescription(R"({"frameW": 100, "frameH": 200, "count": 4})", prop));
  EXPECT_EQ(prop.cols, 12);
  EXPECT_EQ(prop.fps, 24);
  EXPECT_FLOAT_EQ(prop.anchorX, 50);
  EXPECT_FLOAT_EQ(prop.anchorY, 200);
  EXPECT_FLOAT_EQ(prop.srcH, 1080);
  AnimatedItem visitor;
  ASSERT_TRUE(ReadVisitorDescription(R"({"frameW": 100, "frameH": 200, "count": 4, "fps": 0.2})", visitor));
  EXPECT_EQ(visitor.cols, 8);
  EXPECT_EQ(visitor.fps, 1);
  EXPECT_EQ(visitor.freeze, 3);

  const struct {
    const char* text;
    bool read;
    int32_t cols;
  } cases[] = {
      {R"({"frameW": 10, "frameH": 10, "count": 2, "cols": 0})", true, 1},
      {R"({"frameW": 10, "frameH": 10, "count": 2, "cols": -7})", true, 1},
      {R"({"frameW": 1e999, "frameH": 10, "count": 2})", false, 0},
      {R"({"frameW": 10, "frameH": 90000, "count": 2})", false, 0},
      {R"({"frameW": 10, "frameH": 10, "count": 4000000000})", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    PropItem item;
    EXPECT_EQ(ReadPropDescription(c.text, item), c.read) << c.text;
    if (c.read) {
      EXPECT_EQ(item.cols, c.cols) << c.text;
    }
  }
}

TEST(ItemDescription, TheFeetListKeepsOneEntryPerFrameAndStaysInItsBounds) {
  const std::vector<FeetEntry> feet = ParseFeet("null, [1, 2, 3], [4, 5], nullnull [7, 8, 9]", 10);
  ASSERT_EQ(feet.size(), 6u);
  EXPECT_FALSE(feet[0].valid);
  EXPECT_TRUE(feet[1].valid);
  EXPECT_FLOAT_EQ(feet[1].w, 3);
  EXPECT_FALSE(feet[2].valid);  // two numbers
  EXPECT_FALSE(feet[3].valid);
  EXPECT_FALSE(feet[4].valid);
  EXPECT_TRUE(feet[5].valid);
  EXPECT_EQ(ParseFeet("[1,2,3],[1,2,3],[1,2,3]", 2).size(), 2u);

  PropItem item;
  ASSERT_TRUE(ReadPropDescription(R"({"frameW": 10, "frameH": 10, "count": 2, "feet": [[1,2,3], null, [4,5,6]]})", item));
  EXPECT_EQ(item.feet.size(), 2u);  // no more entries than frames
  EXPECT_NE(item.FeetAt(0), nullptr);
  EXPECT_EQ(item.FeetAt(1), nullptr);
  EXPECT_EQ(item.FeetAt(2), nullptr);
  EXPECT_EQ(item.FeetAt(-1), nullptr);
}

TEST(PropLoader, AFailedPropIsReadAndLoggedOnceUntilItsFilesChange) {
  qvtest::CapturedLog log("prop-loader");
  const fs::path folder = TempFolder("loader");
  WriteFile(folder / "prop_broken.json", R"({"frameW": 8, "frameH": 8, "count": 2, "cols": 2})");
  std::vector<uint8_t> sheet(16 * 8 * 4, 255);
  ASSERT_TRUE(WritePngFile(folder / "prop_square.png", sheet.data(), 16, 8));
  WriteFile(folder / "prop_square.json", R"({"frameW": 8, "frameH": 8, "count": 2, "cols": 2})");

  PropLoader loader(folder);
  loader.Request(PropLoader::Kind::Prop, "broken");
  loader.Request(PropLoader::Kind::Prop, "square");
  loader.Request(PropLoader::Kind::Prop, "../square");
  std::vector<PropLoader::Finished> done = WaitFinished(loader);
  ASSERT_EQ(done.size(), 3u);
  EXPECT_EQ(done[0].prop, nullptr);
  ASSERT_NE(done[1].prop, nullptr);
  EXPECT_EQ(done[1].prop->sheet.Width(), 16);
  EXPECT_EQ(done[2].prop, nullptr);  // not a plain name: nothing is read outside the folder
  EXPECT_EQ(log.Count("prop broken: cannot read it"), 1);
  EXPECT_EQ(log.Count("prop square: 2 frames, 8 x 8"), 1);

  for (int i = 0; i < 5; ++i) loader.Request(PropLoader::Kind::Prop, "broken", done[0].stamp);
  done = WaitFinished(loader);
  ASSERT_EQ(done.size(), 5u);
  EXPECT_EQ(log.Count("prop broken: cannot read it"), 1);

  // The picture arrives: the next look reads it.
  ASSERT_TRUE(WritePngFile(folder / "prop_broken.png", sheet.data(), 16, 8));
  loader.Request(PropLoader::Kind::Prop, "broken", done[0].stamp);
  done = WaitFinished(loader);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].prop, nullptr);
  fs::remove_all(folder);
}
