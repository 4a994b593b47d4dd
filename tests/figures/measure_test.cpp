// MeasureHead and MeasureNeck on synthetic alpha pictures, and the skin sample.
#include <gtest/gtest.h>

#include <vector>

#include "figures/internal.h"

using namespace figures;

namespace {

// A premultiplied BGRA picture, transparent until painted.
struct Picture {
  int width, height;
  std::vector<uint8_t> pixels;
  Picture(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, 0) {}
  void Fill(int left, int top, int right, int bottom, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = static_cast<uint8_t>(b * a / 255), p[1] = static_cast<uint8_t>(g * a / 255),
        p[2] = static_cast<uint8_t>(r * a / 255), p[3] = a;
      }
  }
};

// Murrel's layout on a 200 × 200 picture: eye line 76, face width d = 114.29.
constexpr float EyeLine = 76.0f;
const float D = MurrelLayout.faceWidth * 200;

}  // namespace

TEST(MeasureHead, HeadTopKeptBetweenNearAndFarLimits) {
  struct Case {
    const char* name;
    int opaqueFromRow;  // the picture is opaque from this row down, full width
    float expectedTop;
  } cases[] = {
      {"transparent above the eyes: 0.3 face widths above", 77, EyeLine - 0.3f * D},
      {"opaque top row: clamped at 1.6 face widths, here the picture top", 0, 0.0f},
      {"opaque from row 20: found there", 20, 20.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture picture(200, 200);
    picture.Fill(0, c.opaqueFromRow, 200, 200, 200, 100, 50);
    const HeadMeasure head = MeasureHead(picture.pixels.data(), 200, 200, MurrelLayout);
    EXPECT_NEAR(head.top, c.expectedTop, 0.01f);
  }
}

TEST(MeasureHead, EyeLineNearTheTopKeepsTheNearLimit) {
  FaceLayout layout = MurrelLayout;
  layout.leftEye.y = layout.rightEye.y = 0.1f;  // eye line 20, nearer the top than 0.3 d
  Picture picture(200, 200);
  picture.Fill(0, 0, 200, 200, 200, 100, 50);
  EXPECT_NEAR(MeasureHead(picture.pixels.data(), 200, 200, layout).top, 20 - 0.3f * D, 0.01f);
}

TEST(MeasureHead, BorrowedHeadHeight) {
  Picture picture(200, 200);
  picture.Fill(0, 0, 200, 200, 200, 100, 50);
  const float heights[][2] = {{0.0f, EyeLine - 0.3f * D}, {0.5f, EyeLine - 0.5f * D}, {5.0f, EyeLine - 1.6f * D}};
  for (const auto& h : heights) {
    SCOPED_TRACE(h[0]);
    EXPECT_NEAR(MeasureHead(picture.pixels.data(), 200, 200, MurrelLayout, &h[0]).top, h[1], 0.01f);
  }
}

TEST(MeasureHead, RunsAtTheEyeLineAndTheHeadMiddle) {
  Picture picture(200, 200);
  // A head 100 wide, off centre (columns 40..139), over a face 120 wide at the eye line.
  picture.Fill(40, 30, 140, 70, 200, 100, 50);
  picture.Fill(40, 70, 160, 200, 200, 100, 50);
  const HeadMeasure head = MeasureHead(picture.pixels.data(), 200, 200, MurrelLayout);
  EXPECT_NEAR(head.top, 30, 0.01f);
  EXPECT_NEAR(head.faceWidth, 120, 0.01f);
  EXPECT_NEAR(head.width, 100, 0.01f);
  EXPECT_NEAR(head.centreX, 90, 0.01f);

  // A head narrower than 0.8 d: centred on the eyes, width clamped.
  Picture narrow(200, 200);
  narrow.Fill(90, 30, 110, 200, 200, 100, 50);
  const HeadMeasure thin = MeasureHead(narrow.pixels.data(), 200, 200, MurrelLayout);
  EXPECT_NEAR(thin.width, 0.8f * D, 0.01f);
  EXPECT_NEAR(thin.faceWidth, 0.8f * D, 0.01f);
  EXPECT_NEAR(thin.centreX, 100, 0.01f);
}

TEST(MeasureNeck, SingleRunGivesInsetPointsAndItsColour) {
  Picture picture(200, 100);
  // Mouth at 0.64: the neck row is 0.7 × 100 = 70.
  picture.Fill(40, 40, 161, 100, 204, 102, 51);
  const NeckMeasure neck = MeasureNeck(picture.pixels.data(), 200, 100, 0.64f, 400, 200);
  ASSERT_TRUE(neck.found);
  const float inset = 120 * 0.06f;
  EXPECT_NEAR(neck.left.x, (40 + inset) * 2, 0.01f);
  EXPECT_NEAR(neck.right.x, (160 - inset) * 2, 0.01f);
  EXPECT_NEAR(neck.left.y, 140, 0.01f);
  EXPECT_NEAR(neck.r, 0.8f, 0.01f);
  EXPECT_NEAR(neck.g, 0.4f, 0.01f);
  EXPECT_NEAR(neck.b, 0.2f, 0.01f);
}

TEST(MeasureNeck, NothingToMeasureGivesTheDefault) {
  Picture picture(200, 100);
  picture.Fill(0, 0, 200, 60, 10, 10, 10);  // opaque above the neck row only
  struct Case {
    const char* name;
    const uint8_t* pixels;
    int width;
  } cases[] = {{"transparent neck row", picture.pixels.data(), 200},
               {"no pixels", nullptr, 200},
               {"one pixel wide", picture.pixels.data(), 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NeckMeasure neck = MeasureNeck(c.pixels, c.width, 100, 0.64f, 200, 100);
    EXPECT_FALSE(neck.found);
    EXPECT_FLOAT_EQ(neck.r, 0.8f);
    EXPECT_FLOAT_EQ(neck.g, 0.65f);
    EXPECT_FLOAT_EQ(neck.b, 0.45f);
  }
}

TEST(SampleSkinColour, MeanOfTheCheeksOrTheBrighterOne) {
  Picture picture(200, 200);
  picture.Fill(0, 0, 100, 200, 50, 50, 50);
  picture.Fill(100, 0, 200, 200, 200, 150, 100);
  std::array<float, 3> colour{};
  ASSERT_TRUE(SampleSkinColour(picture.pixels.data(), 200, 200, true, {80, 80}, {120, 80}, false, colour));
  EXPECT_NEAR(colour[0], (50 + 200) / 2 / 255.0f, 0.01f);
  // One cheek in shadow: the brighter one alone.
  ASSERT_TRUE(SampleSkinColour(picture.pixels.data(), 200, 200, true, {80, 80}, {120, 80}, true, colour));
  EXPECT_NEAR(colour[0], 200 / 255.0f, 0.01f);
  EXPECT_NEAR(colour[2], 100 / 255.0f, 0.01f);
  // Eyes at the picture's edge: no cheek inside.
  EXPECT_FALSE(SampleSkinColour(picture.pixels.data(), 200, 200, true, {180, 190}, {199, 190}, false, colour));
}

TEST(CharacterPicture, BuiltInPicturesMatchTheirLayouts) {
  const std::filesystem::path folder = QV_BIN_DIR;
  CharacterPicture murrel;
  ASSERT_EQ(LoadCharacterPicture(folder / "murrel.png", MurrelLayout, nullptr, murrel), S_OK);
  struct Case {
    const char* file;
    const FaceLayout* layout;
  } cases[] = {{"murrel.png", &MurrelLayout}, {"orange.png", &OrangeLayout}, {"banana.png", &BananaLayout},
               {"broccoli.png", &BroccoliLayout}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CharacterPicture picture;
    ASSERT_EQ(LoadCharacterPicture(folder / c.file, *c.layout, &murrel, picture), S_OK);
    const float d = c.layout->faceWidth * picture.width;
    const float eyeLine = c.layout->leftEye.y * picture.height;
    // The head top lies inside the search limits, not pinned to one of them by an empty search.
    EXPECT_LT(picture.head.top, eyeLine - 0.3f * d);
    EXPECT_GE(picture.head.top, eyeLine - 1.6f * d);
    // The picture's face at the eye line is about as wide as the layout says.
    EXPECT_GT(picture.head.faceWidth, 0.8f * d);
    EXPECT_TRUE(picture.neck.found);
    EXPECT_FALSE(picture.shadowed.Empty());
  }
}
