// The face detector's decoding on fixture models with known outputs, and its input picture.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using namespace visiontest;

namespace {

// A detector on the fixture models of one folder.
struct FixtureDetector {
  explicit FixtureDetector(const fs::path& folder) { models.LoadFaceModels(TestModelOptions(), folder); }
  std::vector<FaceDetection> Run(const Frame& frame) {
    std::vector<FaceDetection> finds;
    detector.RunFaceDetector(frame.Picture(), finds);
    return finds;
  }

  double now = 1000;
  FaceModels models;
  FaceDetector detector{models, [this] { return now; }};
};

}  // namespace

TEST(FaceDetector, AnchorsFollowTheTwoGridsInOrder) {
  struct Anchor {
    int index;
    float x, y;  // in 0..1
  };
  // 16 × 16 with 2 per cell, then 8 × 8 with 6 per cell; rows outer, columns inner.
  const Anchor anchors[] = {
      {0, 0.5f / 16, 0.5f / 16},    {2, 1.5f / 16, 0.5f / 16},    {31, 15.5f / 16, 0.5f / 16},
      {32, 0.5f / 16, 1.5f / 16},   {100, 2.5f / 16, 3.5f / 16},  {511, 15.5f / 16, 15.5f / 16},
      {512, 0.5f / 8, 0.5f / 8},    {518, 1.5f / 8, 0.5f / 8},    {565, 0.5f / 8, 1.5f / 8},
      {895, 7.5f / 8, 7.5f / 8},
  };
  FixtureOutputs outputs;
  float logit = 10;
  for (const Anchor& a : anchors) outputs.AddFind(a.index, logit -= 0.5f, 0, 0, 0.5f);
  FixtureDetector fixture(MakeFixtureModels({outputs})[0]);
  // A 1280 × 720 frame sits in a square of 1280: one input pixel is 10 frame pixels, with
  // 280 rows of black above.
  const std::vector<FaceDetection> finds = fixture.Run(SolidFrame(1280, 720, 30, 30, 30));
  ASSERT_EQ(finds.size(), std::size(anchors));
  for (size_t i = 0; i < finds.size(); ++i) {
    SCOPED_TRACE(anchors[i].index);
    EXPECT_NEAR(finds[i].centre.x, anchors[i].x * 1280, 1e-3);
    EXPECT_NEAR(finds[i].centre.y, anchors[i].y * 1280 - 280, 1e-3);
    EXPECT_NEAR(finds[i].width, 5.0f, 1e-4);
  }
}

TEST(FaceDetector, ScoresMustBeAboveOneHalfAndComeStrongestFirst) {
  FixtureOutputs outputs;
  outputs.AddFind(40, 0.0f, 0, 0, 1);    // exactly 0.5: dropped
  outputs.AddFind(80, -0.01f, 0, 0, 1);  // just below
  outputs.AddFind(120, 0.01f, 0, 0, 1);  // just above
  outputs.AddFind(160, 1e6f, 0, 0, 1);   // clamped, still the strongest
  outputs.AddFind(200, 3.0f, 0, 0, 1);
  FixtureDetector fixture(MakeFixtureModels({outputs})[0]);
  const std::vector<FaceDetection> finds = fixture.Run(SolidFrame(1280, 720, 0, 0, 0));
  ASSERT_EQ(finds.size(), 3u);
  // Anchors 160, 200 and 120: cells (0, 5), (4, 6) and (12, 3) of the 16 × 16 grid.
  const float anchorX[] = {0.5f / 16 * 1280, 4.5f / 16 * 1280, 12.5f / 16 * 1280};
  const float anchorY[] = {5.5f / 16 * 1280 - 280, 6.5f / 16 * 1280 - 280, 3.5f / 16 * 1280 - 280};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(finds[i].centre.x, anchorX[i], 1e-3) << i;
    EXPECT_NEAR(finds[i].centre.y, anchorY[i], 1e-3) << i;
  }
}

TEST(FaceDetector, OverlappingFindsKeepTheStrongest) {
  struct Pair {
    float secondDx;     // 128-pixel units; one unit is 10 frame pixels
    float secondSize;
    size_t kept;
  };
  // The first find is 4 units (40 px) wide; finds closer than half the larger width overlap.
  const Pair pairs[] = {
      {1.6f, 4, 1},  // 0.4 × width apart
      {2.4f, 4, 2},  // 0.6 × width apart
      {2.5f, 6, 1},  // 25 px apart, but the second is 60 px wide
  };
  std::vector<FixtureOutputs> sets;
  for (const Pair& pair : pairs) {
    FixtureOutputs& outputs = sets.emplace_back();
    outputs.AddFind(300, 5, 0, 0, 4);
    outputs.AddFind(301, 4, pair.secondDx, 0, pair.secondSize);
  }
  const std::vector<fs::path> folders = MakeFixtureModels(sets);
  for (size_t i = 0; i < std::size(pairs); ++i) {
    SCOPED_TRACE(i);
    FixtureDetector fixture(folders[i]);
    const std::vector<FaceDetection> finds = fixture.Run(SolidFrame(1280, 720, 0, 0, 0));
    ASSERT_EQ(finds.size(), pairs[i].kept);
    EXPECT_NEAR(finds[0].width, 40.0f, 1e-3) << "the stronger find comes first";
  }
}

TEST(FaceDetector, AtMostTwelveFindsRemain) {
  FixtureOutputs outputs;
  // Twenty separate faces, the later the weaker.
  for (int i = 0; i < 20; ++i) outputs.AddFind(i * 24, 10.0f - 0.25f * static_cast<float>(i), 0, 0, 1);
  FixtureDetector fixture(MakeFixtureModels({outputs})[0]);
  const std::vector<FaceDetection> finds = fixture.Run(SolidFrame(1280, 720, 0, 0, 0));
  ASSERT_EQ(finds.size(), FaceDetector::MaxFinds);
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(finds[i].centre.x, ((i * 12) % 16 + 0.5f) / 16 * 1280, 1e-3) << i;
}

TEST(FaceDetector, CropIsOneAndAHalfWidthsTurnedAlongTheEyes) {
  struct Case {
    int width, height;
    gfx::Point firstEye, secondEye;  // 128-pixel units from the box centre
    float angleDegrees;
  };
  const Case cases[] = {
      {320, 240, {-2, -1}, {2, 1}, 26.565f},  // scale 2.5, 40 rows of black above
      {1280, 720, {-2, 0}, {2, 0}, 0.0f},
      {720, 1280, {1, -2}, {-1, 2}, 116.565f},  // a portrait frame: black at the sides
  };
  std::vector<FixtureOutputs> sets;
  for (const Case& c : cases) sets.emplace_back().AddFind(530, 5, 1.5f, -2.0f, 8, c.firstEye, c.secondEye);
  const std::vector<fs::path> folders = MakeFixtureModels(sets);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.width);
    FixtureDetector fixture(folders[i]);
    const std::vector<FaceDetection> finds = fixture.Run(SolidFrame(c.width, c.height, 0, 0, 0));
    ASSERT_EQ(finds.size(), 1u);
    const float side = static_cast<float>(std::max(c.width, c.height));
    const float scale = side / 128;
    // Anchor 530 is cell (3, 0) of the 8 × 8 grid.
    const float x = (3.5f / 8 * 128 + 1.5f) * scale + (static_cast<float>(c.width) - side) / 2;
    const float y = (0.5f / 8 * 128 - 2.0f) * scale + (static_cast<float>(c.height) - side) / 2;
    EXPECT_NEAR(finds[0].centre.x, x, 1e-3);
    EXPECT_NEAR(finds[0].centre.y, y, 1e-3);
    EXPECT_NEAR(finds[0].width, 8 * scale, 1e-3);
    EXPECT_NEAR(finds[0].crop.centreX, x, 1e-3);
    EXPECT_NEAR(finds[0].crop.centreY, y, 1e-3);
    EXPECT_NEAR(finds[0].crop.side, 12 * scale, 1e-3);
    EXPECT_NEAR(finds[0].crop.angle * 180 / std::numbers::pi_v<float>, c.angleDegrees, 1e-3);
    EXPECT_FALSE(finds[0].cat);
  }
}

TEST(FaceDetector, TurnedDownPlaceIsNotOfferedForThreeSeconds) {
  FixtureOutputs outputs;
  outputs.AddFind(300, 5, 0, 0, 4);  // 40 px wide
  outputs.AddFind(511, 4, 0, 0, 4);  // far from it
  FixtureDetector fixture(MakeFixtureModels({outputs})[0]);
  const Frame frame = SolidFrame(1280, 720, 0, 0, 0);
  std::vector<FaceDetection> finds = fixture.Run(frame);
  ASSERT_EQ(finds.size(), 2u);
  const gfx::Point first = finds[0].centre, second = finds[1].centre;
  // Within max(40, radius) of the place: 30 px away is gone, the other face stays.
  fixture.detector.TurnDown({first.x + 30, first.y}, 20);
  finds = fixture.Run(frame);
  ASSERT_EQ(finds.size(), 1u);
  EXPECT_LT(Distance(finds[0].centre, second), 1e-3f);
  fixture.now += 3000;
  EXPECT_EQ(fixture.Run(frame).size(), 1u);
  fixture.now += 1;
  EXPECT_EQ(fixture.Run(frame).size(), 2u);
  // A larger radius reaches further.
  fixture.detector.TurnDown({first.x, first.y + 100}, 250);
  finds = fixture.Run(frame);
  ASSERT_EQ(finds.size(), 1u);
  EXPECT_LT(Distance(finds[0].centre, second), 1e-3f);
}

TEST(FaceDetector, InputIsTheFrameCentredInABlackSquare) {
  // White 1280 × 720: rows 28..99 of the 128 hold the frame, the rest is black (−1).
  const Frame white = SolidFrame(1280, 720, 255, 255, 255);
  std::vector<float> planes(3 * 128 * 128);
  SampleDetectorInput(white.Picture(), planes.data());
  const auto at = [&](int channel, int row, int column) { return planes[(channel * 128 + row) * 128 + column]; };
  for (int channel = 0; channel < 3; ++channel) {
    EXPECT_FLOAT_EQ(at(channel, 0, 64), -1.0f);
    EXPECT_FLOAT_EQ(at(channel, 27, 64), -1.0f);
    EXPECT_NEAR(at(channel, 28, 0), 1.0f, 1e-5);
    EXPECT_NEAR(at(channel, 99, 127), 1.0f, 1e-5);
    EXPECT_FLOAT_EQ(at(channel, 100, 64), -1.0f);
  }
  // Planes are red, green, blue of the BGRA frame.
  const Frame blue = SolidFrame(64, 64, 255, 0, 0);
  SampleDetectorInput(blue.Picture(), planes.data());
  EXPECT_FLOAT_EQ(at(0, 64, 64), -1.0f);
  EXPECT_NEAR(at(2, 64, 64), 1.0f, 1e-5);
}

TEST(FaceDetector, InputAveragesFourSamplesWhenTheFrameIsModeratelyLarger) {
  struct Case {
    int width, height;
    float firstColumn;  // the value of input column 0 over stripes: red in odd frame columns
  };
  const Case cases[] = {
      // scale 2.5: samples at x 0.125 and 1.375 give 31.9 and 159.4 of 255: −0.25.
      {320, 240, -0.25f},
      // scale 4: one sample at x 1.5, half way between a red and a black column: 0.
      {512, 288, 0.0f},
      // scale 1.5: one sample at x 0.25: a quarter red.
      {192, 108, -0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    Frame stripes = SolidFrame(c.width, c.height, 0, 0, 0);
    for (int y = 0; y < c.height; ++y)
      for (int x = 1; x < c.width; x += 2) stripes.pixels[(static_cast<size_t>(y) * c.width + x) * 4 + 2] = 255;
    std::vector<float> planes(3 * 128 * 128);
    SampleDetectorInput(stripes.Picture(), planes.data());
    EXPECT_NEAR(planes[64 * 128], c.firstColumn, 1e-5);
  }
}
