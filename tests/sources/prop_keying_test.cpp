// The passes of a prop import on pictures made in memory: the key of one pixel, the analysis of
// the border, the soft edge of the mask, the colour bleed and the frame difference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sources/prop_import_internal.h"

using namespace propimport;

namespace {

Frame Solid(int width, int height, uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
  Frame frame;
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(size_t(width) * height * 4);
  for (size_t i = 0; i < frame.pixels.size(); i += 4) {
    frame.pixels[i] = b;
    frame.pixels[i + 1] = g;
    frame.pixels[i + 2] = r;
    frame.pixels[i + 3] = a;
  }
  return frame;
}

uint8_t* At(Frame& frame, int x, int y) { return &frame.pixels[(size_t(y) * frame.width + x) * 4]; }

}  // namespace

TEST(PropKeying, ThePixelsOpacityFallsInAStraightLineBetweenThirtyAndSeventyPercentOfTheDominance) {
  KeySettings green;
  green.dominance = 200;
  struct Case {
    uint8_t pixel[4];
    float alpha;
  } cases[] = {
      {{10, 70, 0, 255}, 1.0f},    // excess 60 = 0.3 D: still opaque
      {{10, 110, 0, 255}, 0.5f},   // halfway
      {{10, 150, 0, 255}, 0.0f},   // 0.7 D: gone
      {{0, 255, 0, 255}, 0.0f},    // the background itself
      {{200, 40, 30, 255}, 1.0f},  // another colour: no excess at all
  };
  for (const Case& c : cases) EXPECT_NEAR(KeyAlpha(c.pixel, green), c.alpha, 1e-5) << int(c.pixel[1]);

  KeySettings own;
  own.transparent = true;
  const uint8_t faint[4] = {0, 255, 0, 51};
  EXPECT_NEAR(KeyAlpha(faint, own), 0.2f, 1e-5) << "a transparent picture's own alpha is the mask";
}

TEST(PropKeying, TheBorderChoosesTheKeyColourAndRefusesWeakOrUnevenBackgrounds) {
  struct Case {
    const char* what;
    Frame frame;
    const char* error;
    int key, other1, other2;
    float dominance;
  };
  Frame gradient = Solid(80, 60, 0, 220, 0);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) At(gradient, x, y)[2] = uint8_t(x * 2);  // red rises across: a lit floor
  std::vector<Case> cases;
  cases.push_back({"green", Solid(80, 60, 10, 200, 20), "", 1, 0, 2, 180});
  cases.push_back({"blue", Solid(80, 60, 230, 30, 20), "", 0, 1, 2, 200});
  cases.push_back({"red passes like green and blue", Solid(80, 60, 30, 20, 240), "", 2, 0, 1, 210});
  cases.push_back({"dominance exactly 40", Solid(80, 60, 40, 80, 40), "", 1, 0, 2, 40});
  cases.push_back({"dominance 39", Solid(80, 60, 40, 79, 40), BackgroundWeak, 0, 0, 0, 0});
  cases.push_back({"grey", Solid(80, 60, 128, 128, 128), BackgroundWeak, 0, 0, 0, 0});
  cases.push_back({"gradient", gradient, BackgroundUneven, 0, 0, 0, 0});
  cases.push_back({"seven wide", Solid(7, 60, 0, 255, 0), PictureTooSmall, 0, 0, 0, 0});
  for (const Case& c : cases) {
    KeySettings key;
    EXPECT_EQ(AnalyseBackground(c.frame, key), c.error) << c.what;
    if (*c.error) continue;
    EXPECT_EQ(key.key, c.key) << c.what;
    EXPECT_EQ(key.other1, c.other1) << c.what;
    EXPECT_EQ(key.other2, c.other2) << c.what;
    EXPECT_FLOAT_EQ(key.dominance, c.dominance) << c.what;
  }
}

TEST(PropKeying, EightPercentOfTheBorderMayDifferButNotOneSampleMore) {
  // 80 × 80: a border of 10; the samples are the even columns and rows inside it.
  const int side = 80, border = 10;
  std::vector<std::pair<int, int>> samples;
  for (int y = 0; y < side; y += 2)
    for (int x = 0; x < side; x += 2)
      if (x < border || x >= side - border || y < border || y >= side - border) samples.push_back({x, y});
  const int allowed = int(0.08 * samples.size());
  for (const int differing : {allowed, allowed + 1}) {
    Frame frame = Solid(side, side, 0, 200, 0);
    for (int i = 0; i < differing; ++i) At(frame, samples[i].first, samples[i].second)[2] = 100;  // 100 away
    KeySettings key;
    EXPECT_EQ(AnalyseBackground(frame, key), differing == allowed ? "" : BackgroundUneven) << differing;
  }
}

TEST(PropKeying, TheMaskIsErodedByOneThenBlurredInsideItsOuterRing) {
  // A hole in the middle of a 5 × 5 mask grows to 3 × 3 and gets soft sides.
  std::vector<float> mask(25, 1.0f), scratch;
  mask[12] = 0;
  SoftenMask(mask.data(), 5, 5, scratch);
  const float corner = 7 / 16.0f, side = 4 / 16.0f;
  const float expected[25] = {1, 1,      1,    1,      1,  //
                              1, corner, side, corner, 1,  //
                              1, side,   0,    side,   1,  //
                              1, corner, side, corner, 1,  //
                              1, 1,      1,    1,      1};
  for (int i = 0; i < 25; ++i) EXPECT_NEAR(mask[i], expected[i], 1e-6) << "at " << i % 5 << ", " << i / 5;

  // Two rows: eroded only, too thin to blur.
  std::vector<float> thin = {1, 1, 0, 1, 1, 1, 1, 1, 1, 1};
  SoftenMask(thin.data(), 5, 2, scratch);
  EXPECT_EQ(thin, (std::vector<float>{1, 0, 0, 0, 1, 1, 0, 0, 0, 1}));
}

TEST(PropKeying, TheObjectsColourSpreadsSixPixelsIntoTheTransparentSurroundings) {
  Frame row = Solid(20, 1, 0, 0, 0, 0);
  At(row, 0, 0)[2] = 255, At(row, 0, 0)[3] = 255;  // one opaque red pixel at the left
  BleedColours(row.pixels.data(), 20, 1);
  for (int x = 1; x <= 6; ++x) {
    EXPECT_EQ(At(row, x, 0)[2], 255) << x;
    EXPECT_EQ(At(row, x, 0)[3], 0) << "alpha stays: " << x;
  }
  EXPECT_EQ(At(row, 7, 0)[2], 0) << "no further than six";

  // Between two colours the gap takes their mean, truncated.
  Frame pair = Solid(3, 1, 0, 0, 0, 0);
  At(pair, 0, 0)[0] = 255, At(pair, 0, 0)[3] = 255;
  At(pair, 2, 0)[2] = 255, At(pair, 2, 0)[3] = 10;
  BleedColours(pair.pixels.data(), 3, 1);
  EXPECT_EQ(At(pair, 1, 0)[0], 127);
  EXPECT_EQ(At(pair, 1, 0)[2], 127);
  EXPECT_EQ(At(pair, 1, 0)[3], 0);
}

TEST(PropKeying, FrameDifferenceComparesTheGreenOfEverySeventhPixel) {
  Frame a = Solid(10, 1, 0, 100, 0), b = Solid(10, 1, 0, 100, 0);
  EXPECT_EQ(FrameDifference(a, Solid(9, 1, 0, 100, 0)), 999) << "other sizes";
  EXPECT_EQ(FrameDifference(a, b), 0);
  At(b, 3, 0)[1] = 0;  // pixel 3 is not sampled (0 and 7 are)
  EXPECT_EQ(FrameDifference(a, b), 0);
  At(b, 7, 0)[1] = 40;  // samples at pixels 0 and 7: a mean of 60 / 2
  EXPECT_EQ(FrameDifference(a, b), 30);
  EXPECT_EQ(FrameDifference(Frame(), Frame()), 0) << "no pixels";
}

TEST(PropKeying, PicturesAreKnownByTheirExtension) {
  for (const char* picture : {"a.png", "b.JPG", "c.jpeg", "d.Bmp", "e.gif", "f.tif", "g.tiff", "h.webp", "i.HEIC"})
    EXPECT_TRUE(IsPictureFile(picture)) << picture;
  for (const char* video : {"a.mp4", "b.mov", "c", "d.png.mkv", "png"}) EXPECT_FALSE(IsPictureFile(video)) << video;
}

TEST(PropKeying, TheNameIsPlainAsciiAndTheTitleKeepsEveryLetter) {
  struct Case {
    const char* file;
    const char* name;
    const char* title;
  } cases[] = {
      {"/pictures/Red Cup (2).png", "yours_red_cup_2_", "Red Cup 2"},
      {"(1).png", "yours_1_", "1"},
      {"---.png", "yours_", "My prop"},
      {"Crème brûlée.mp4", "yours_cr_me_br_l_e", "Crème brûlée"},
      {"no extension", "yours_no_extension", "no extension"},
      {"a.b.c.png", "yours_a_b_c", "a b c"},
  };
  for (const Case& c : cases) {
    std::string name, title;
    NameAndTitle(c.file, name, title);
    EXPECT_EQ(name, c.name) << c.file;
    EXPECT_EQ(title, c.title) << c.file;
  }
  // A long file name still gives a name the prop readers take, with room for "_2" and on.
  std::string name, title;
  NameAndTitle(std::string(240, 'x') + ".png", name, title);
  EXPECT_EQ(name, "yours_" + std::string(114, 'x'));
}
