// The person cut-out: the edge snap, the edge blend, the green-screen keyer and the learned
// room on made pictures, and the reuse rules and the mask on the real person-mask model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using namespace visiontest;

namespace {

std::vector<float> Grid(float value) { return std::vector<float>(MaskGridWidth * MaskGridHeight, value); }

uint8_t MaskAt(const std::vector<uint8_t>& pixels, int width, int x, int y) {
  return pixels[(static_cast<size_t>(y) * width + x) * 4 + 3];
}

void Paint(Frame& frame, int x0, int y0, int x1, int y1, uint8_t b, uint8_t g, uint8_t r) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      uint8_t* p = frame.pixels.data() + (static_cast<size_t>(y) * frame.width + x) * 4;
      p[0] = b, p[1] = g, p[2] = r;
    }
}

}  // namespace

TEST(EdgeSnap, AFlatPictureGivesNoColourTermAndTheSmoothedModelMask) {
  const Frame flat = SolidFrame(320, 180, 90, 120, 150);
  std::vector<float> grid = Grid(0);
  for (int y = 0; y < MaskGridHeight; ++y)
    for (int x = MaskGridWidth / 2; x < MaskGridWidth; ++x) grid[y * MaskGridWidth + x] = 1;
  SnapBuffers buffers;
  std::vector<uint8_t> mask(160 * 90 * 4);
  SnapMask(flat.Picture(), grid.data(), 160, 90, ThresholdsForEdge(0), mask.data(), buffers);
  // 80 × 45 grid: every cell's a is 0 and b the boxed probability (then the bounds of p).
  const size_t cells = 80 * 45;
  ASSERT_EQ(buffers.coefficients.size(), cells * 6);
  for (size_t i = 0; i < cells; ++i) {
    EXPECT_NEAR(buffers.coefficients[i], 0, 1e-3);
    EXPECT_NEAR(buffers.coefficients[cells + i], 0, 1e-3);
    EXPECT_NEAR(buffers.coefficients[2 * cells + i], 0, 1e-3);
    ASSERT_GE(buffers.coefficients[3 * cells + i], -1e-4);
    ASSERT_LE(buffers.coefficients[3 * cells + i], 1 + 1e-4);
  }
  EXPECT_EQ(MaskAt(mask, 160, 10, 45), 0);
  EXPECT_EQ(MaskAt(mask, 160, 150, 45), 255);
  EXPECT_GT(MaskAt(mask, 160, 80, 45), 0);  // a soft border at the model's edge
  EXPECT_LT(MaskAt(mask, 160, 80, 45), 255);
}

TEST(EdgeSnap, TheBorderFollowsTheColourEdgeAndTinyPicturesStayInside) {
  // The model's edge lies 7.5 pixels left of the colour edge: on the dark side the snapped
  // mask lies below what a flat picture gives, and it is whole from the colour edge on.
  Frame edged = SolidFrame(640, 360, 40, 40, 40);
  Paint(edged, 320, 0, 640, 360, 40, 200, 230);
  const Frame flat = SolidFrame(640, 360, 40, 40, 40);
  std::vector<float> grid = Grid(0);
  for (int y = 0; y < MaskGridHeight; ++y)
    for (int x = 125; x < MaskGridWidth; ++x) grid[y * MaskGridWidth + x] = 1;
  SnapBuffers buffers;
  std::vector<uint8_t> snapped(640 * 360 * 4), plain(640 * 360 * 4);
  SnapMask(edged.Picture(), grid.data(), 640, 360, ThresholdsForEdge(0), snapped.data(), buffers);
  SnapMask(flat.Picture(), grid.data(), 640, 360, ThresholdsForEdge(0), plain.data(), buffers);
  int pulled = 0;
  for (int x = 306; x < 320; ++x) {
    EXPECT_LE(MaskAt(snapped, 640, x, 180), MaskAt(plain, 640, x, 180)) << x;
    pulled += MaskAt(plain, 640, x, 180) - MaskAt(snapped, 640, x, 180);
  }
  EXPECT_GT(pulled, 150);
  EXPECT_EQ(MaskAt(snapped, 640, 320, 180), 255);
  EXPECT_EQ(MaskAt(snapped, 640, 300, 180), 0);

  // A stripe of the person's colour in the room, 16 to 24 pixels from the model's edge:
  // within the filter's windows, but beyond the 12 pixels the snap may move the edge, so no
  // ghost of it shows.
  Frame striped = SolidFrame(640, 360, 120, 120, 120);
  Paint(striped, 320, 0, 640, 360, 40, 200, 230);
  Paint(striped, 296, 0, 304, 360, 40, 200, 230);
  std::vector<uint8_t> ghost(640 * 360 * 4);
  for (int y = 0; y < MaskGridHeight; ++y)
    for (int x = 0; x < MaskGridWidth; ++x) grid[y * MaskGridWidth + x] = x >= 128 ? 1.0f : 0.0f;
  SnapMask(striped.Picture(), grid.data(), 640, 360, ThresholdsForEdge(0), ghost.data(), buffers);
  for (int x = 296; x < 304; ++x) EXPECT_EQ(MaskAt(ghost, 640, x, 180), 0) << x;
  EXPECT_EQ(MaskAt(ghost, 640, 330, 180), 255);

  // A model mask of zeros gives zeros, on a 3 × 2 picture with its grid of 8 × 8 cells.
  const Frame tiny = SolidFrame(3, 2, 10, 200, 30);
  std::vector<uint8_t> small(16 * 16 * 4, 7);
  const std::vector<float> zeros = Grid(0);
  SnapMask(tiny.Picture(), zeros.data(), 16, 16, ThresholdsForEdge(0), small.data(), buffers);
  for (uint8_t byte : small) ASSERT_EQ(byte, 0);
}

// Pieces of the room the model takes for a person: only the piece that holds a tracked face
// stays, or with no face the largest; a face outside every piece keeps the largest too.
TEST(TrackedPeople, OnlyThePiecesThatHoldAFaceStay) {
  std::vector<float> grid = Grid(0);
  auto fill = [&](int x0, int y0, int x1, int y1, float v) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) grid[y * MaskGridWidth + x] = v;
  };
  struct Case {
    const char* name;
    std::vector<PersonPlace> people;  // camera pixels of a 1280 × 720 frame (5 a cell)
    bool bodyKept, blobKept, sliverKept;
  };
  const Case cases[] = {
      {"a face on the body", {{{600, 200}, 100}}, true, false, false},
      {"a face on the small blob", {{{1100, 100}, 60}}, false, true, false},
      {"two faces", {{{600, 200}, 100}, {{1100, 100}, 60}}, true, true, false},
      {"no face: the largest piece", {}, true, false, false},
      {"a face in the room: the largest piece", {{{50, 650}, 80}}, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid = Grid(0);
    fill(100, 20, 140, 144, 0.9f);  // the body (x 500..700 pixels)
    fill(210, 10, 230, 30, 0.8f);   // a blob of the room (x 1050..1150, y 50..150)
    fill(150, 60, 152, 90, 0.6f);   // a sliver beside the shoulder, not joined
    fill(140, 40, 150, 41, 0.2f);   // below PersonLevel: no bridge
    std::vector<uint8_t> dropped;
    KeepTrackedPeople(grid.data(), c.people, 1280, 720, dropped);
    EXPECT_EQ(grid[80 * MaskGridWidth + 120] > 0, c.bodyKept);
    EXPECT_EQ(grid[20 * MaskGridWidth + 220] > 0, c.blobKept);
    EXPECT_EQ(grid[70 * MaskGridWidth + 151] > 0, c.sliverKept);
    EXPECT_EQ(dropped[20 * MaskGridWidth + 220] != 0, !c.blobKept);
    EXPECT_FLOAT_EQ(grid[40 * MaskGridWidth + 145], 0.2f);  // cells below the level stay as they are
  }
}

// The same rule on the mask's own pixels, after the snap: a piece of the room left apart
// from the person goes however large, a faint bridge still joins, a face on no piece keeps
// the largest, and the body below a face stays though parted from the head.
TEST(TrackedPeople, TheMasksOwnDetachedPiecesGo) {
  constexpr int w = 160, h = 90;  // a 1280 × 720 frame, 8 pixels a mask pixel
  struct Case {
    const char* name;
    std::vector<PersonPlace> people;
    bool bodyKept, blobKept;
  };
  const Case cases[] = {
      {"a face on the body", {{{600, 200}, 100}}, true, false},
      {"a face on the blob", {{{268, 508}, 40}}, false, true},
      {"two faces", {{{600, 200}, 100}, {{268, 508}, 40}}, true, true},
      {"no face: the largest piece", {}, true, false},
      {"a face in the room: the largest piece", {{{50, 650}, 80}}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> mask(w * h * 4, 0);
    auto fill = [&](int x0, int y0, int x1, int y1, uint8_t v) {
      for (int y = y0; y < y1; ++y) std::fill_n(mask.data() + (y * w + x0) * 4, (x1 - x0) * 4, v);
    };
    fill(60, 10, 90, 90, 255);    // the body, its face at (75, 25)
    fill(90, 30, 130, 31, 1);     // a faint bridge to a piece beside it: joined
    fill(130, 20, 140, 40, 200);
    fill(136, 6, 140, 20, 255);   // a blob of the room, touching the piece only corner to corner
    fill(140, 2, 150, 6, 255);
    fill(30, 60, 37, 67, 128);    // a detached blob beside the shoulder (frame 240..296, 480..536)
    const std::vector<uint8_t> before = mask;
    KeepTrackedPieces(mask.data(), w, h, c.people, 1280, 720);
    EXPECT_EQ(MaskAt(mask, w, 75, 50) == 255, c.bodyKept);
    EXPECT_EQ(MaskAt(mask, w, 110, 30) == 1, c.bodyKept);   // the bridge goes with its piece
    EXPECT_EQ(MaskAt(mask, w, 135, 30) == 200, c.bodyKept);
    EXPECT_EQ(MaskAt(mask, w, 145, 4) == 255, c.bodyKept);  // corner to corner is joined
    EXPECT_EQ(MaskAt(mask, w, 33, 63) == 128, c.blobKept);
    // A piece goes whole, all four bytes of its pixels; nothing else changes.
    for (size_t i = 0; i < mask.size(); ++i) ASSERT_TRUE(mask[i] == before[i] || mask[i] == 0) << i;
  }
  // A body parted from its head (along a dark collar) is below the face, or with no face a
  // fifth the body's size, so both stay; a blob beside the head, a face's width and more from
  // the face's centre and under a 25th the body's size, goes.
  for (const std::vector<PersonPlace>& people : {std::vector<PersonPlace>{{{600, 180}, 100}}, std::vector<PersonPlace>{}}) {
    SCOPED_TRACE(people.size());
    std::vector<uint8_t> parted(w * h * 4, 0);
    auto fillParted = [&](int x0, int y0, int x1, int y1) {
      for (int y = y0; y < y1; ++y) std::fill_n(parted.data() + (y * w + x0) * 4, (x1 - x0) * 4, 255);
    };
    fillParted(65, 10, 85, 35);   // the head, its face at (75, 22)
    fillParted(50, 40, 100, 90);  // the body
    fillParted(35, 30, 44, 36);   // a blob of the room beside the head
    KeepTrackedPieces(parted.data(), w, h, people, 1280, 720);
    EXPECT_EQ(MaskAt(parted, w, 75, 20), 255);
    EXPECT_EQ(MaskAt(parted, w, 55, 80), 255);
    EXPECT_EQ(MaskAt(parted, w, 40, 33), 0);
  }
  // A single piece stays whatever the faces; an empty mask is left as it is.
  std::vector<uint8_t> one(w * h * 4, 0), none(w * h * 4, 0);
  std::fill_n(one.data() + (40 * w + 10) * 4, 20 * 4, 255);
  EXPECT_EQ(KeepTrackedPieces(one.data(), w, h, std::vector<PersonPlace>{{{1200, 700}, 50}}, 1280, 720), 0);
  EXPECT_EQ(KeepTrackedPieces(none.data(), w, h, {}, 1280, 720), 0);
}

TEST(CutOutThresholds, EdgeValuesGiveTheCutAndGainAndShrink) {
  EXPECT_FLOAT_EQ(ThresholdsForEdge(0).cut, 0);
  EXPECT_FLOAT_EQ(ThresholdsForEdge(0).gain, 1);
  EXPECT_FLOAT_EQ(ThresholdsForEdge(1).cut, 0.35f);
  EXPECT_FLOAT_EQ(ThresholdsForEdge(1).gain, 1 / 0.65f);
  EXPECT_FLOAT_EQ(ThresholdsForEdge(NAN).cut, 0);  // not a number counts as 0
  // Edge 1 on a 1080-line picture shrinks 8 pixels: a 512-cell mask for 1920 pixels shrinks
  // about 2.1 cells, so a one-cell-wide line vanishes and the middle of a wide block stays.
  std::vector<float> mask(64 * 8, 0.0f), scratch;
  for (int y = 0; y < 8; ++y) {
    mask[y * 64 + 10] = 1;
    for (int x = 30; x < 50; ++x) mask[y * 64 + x] = 1;
  }
  ShrinkMask(mask, scratch, 64, 8, 1.0f, 240, 1080);  // 64 cells for 240 pixels: 2.13 cells
  EXPECT_FLOAT_EQ(mask[3 * 64 + 10], 0);
  EXPECT_FLOAT_EQ(mask[3 * 64 + 40], 1);
  EXPECT_FLOAT_EQ(mask[3 * 64 + 30], 0);
}

TEST(EdgeBlend, TheBandLiesOnTheMasksOwnEdgeAndFollowsTheBlendValue) {
  const int w = 200, h = 100;
  std::vector<uint8_t> mask(w * h * 4, 0);
  // A person with a soft border of 3 pixels and a notch, touching the bottom.
  for (int y = 20; y < h; ++y)
    for (int x = 47; x < 153; ++x) {
      const int inside = std::min({x - 47, 152 - x, y - 17});
      const bool notch = x >= 90 && x < 96 && y < 40;
      std::fill_n(mask.data() + (y * w + x) * 4, 4, notch ? 0 : static_cast<uint8_t>(std::min(255, inside * 85)));
    }
  std::vector<uint8_t> blend;
  EXPECT_FALSE(MakeEdgeBlendMask(mask.data(), w, h, 0.005f, blend));
  EXPECT_FALSE(MakeEdgeBlendMask(mask.data(), w, h, NAN, blend));
  for (const float value : {0.5f, 1.0f}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(MakeEdgeBlendMask(mask.data(), w, h, value, blend));
    EXPECT_EQ(MaskAt(blend, w, 5, 5), 0);     // no band where the person is not
    EXPECT_EQ(MaskAt(blend, w, 100, 70), 0);  // nor where the person is whole
    EXPECT_EQ(MaskAt(blend, w, 51, 70), 0);   // just inside the soft border
    // On the border, min(1, 1.4 b) × 4 m (1 − m): 8 / 9 of the strength at m = 1/3 and 2/3.
    const double k = std::min(1.0, 1.4 * value);
    int most = 0;
    for (int i = 0; i < w * h; ++i) {
      const double m = mask[i * 4 + 3] / 255.0, formula = k * 4 * m * (1 - m) * 255;
      most = std::max(most, static_cast<int>(std::fabs(blend[i * 4] - formula) + 0.999));
    }
    EXPECT_LE(most, 1);
    EXPECT_NEAR(MaskAt(blend, w, 48, 70), k * 8 / 9 * 255, 1);
  }
  EXPECT_NEAR(EdgeBlendDeviation(1.0f), 21.0f, 1e-4);
}

TEST(GreenScreenKeyer, KeysTheScreenRemovesItsCastAndNeedsEnoughSamples) {
  struct Case {
    const char* name;
    uint8_t b, g, r;
    int32_t choice;
  };
  for (const Case c : {Case{"green", 40, 200, 30, 0}, Case{"blue", 210, 60, 30, 0}, Case{"blue chosen", 210, 60, 30, 2}}) {
    SCOPED_TRACE(c.name);
    Frame frame = SolidFrame(640, 360, c.b, c.g, c.r);
    Paint(frame, 240, 60, 400, 360, 128, 128, 128);  // a grey figure
    std::vector<float> fine(FineMaskWidth * FineMaskHeight), grid = Grid(0);
    GreenScreenKeyer keyer;
    ASSERT_TRUE(keyer.Key(frame.pixels.data(), 640, 360, 0, c.choice, 0.5f, fine.data(), grid.data()));
    EXPECT_LT(fine[144 * FineMaskWidth + 20], 0.01f);   // the screen
    EXPECT_GT(fine[200 * FineMaskWidth + 256], 0.99f);  // the figure
    EXPECT_GT(grid[100 * MaskGridWidth + 128], 0.99f);
    const uint8_t* grey = frame.pixels.data() + (200 * 640 + 320) * 4;
    EXPECT_EQ(grey[0], 128);  // no chroma, no change
    EXPECT_EQ(grey[1], 128);
    EXPECT_EQ(grey[2], 128);
    const uint8_t* screen = frame.pixels.data() + (10 * 640 + 10) * 4;
    EXPECT_LT(std::abs(screen[0] - screen[1]) + std::abs(screen[1] - screen[2]), 12);  // the cast is gone
  }
  // Choosing green on a blue screen finds no screen; so does a picture with too few samples.
  Frame blue = SolidFrame(640, 360, 210, 60, 30);
  std::vector<float> fine(FineMaskWidth * FineMaskHeight), grid = Grid(0);
  GreenScreenKeyer keyer;
  EXPECT_FALSE(keyer.Key(blue.pixels.data(), 640, 360, 0, 1, 0.5f, fine.data(), grid.data()));
  Frame sparse = SolidFrame(640, 360, 128, 128, 128);
  Paint(sparse, 0, 0, 640, 18, 40, 200, 30);  // the first 2 of 36 sample rows: 128 samples
  GreenScreenKeyer second;
  EXPECT_TRUE(second.Key(sparse.pixels.data(), 640, 360, 0, 0, 0.5f, fine.data(), grid.data()));
  Frame fewer = SolidFrame(640, 360, 128, 128, 128);
  Paint(fewer, 0, 0, 566, 18, 40, 200, 30);  // 2 rows of 57 samples
  Paint(fewer, 0, 20, 10, 30, 40, 200, 30);  // and one more: 115, not enough
  GreenScreenKeyer third;
  EXPECT_FALSE(third.Key(fewer.pixels.data(), 640, 360, 0, 0, 0.5f, fine.data(), grid.data()));
}

TEST(LearnedRoom, LearnsTheClearRoomAndFillsWhereThePersonStands) {
  Frame frame = SolidFrame(640, 360, 150, 100, 50);
  Paint(frame, 240, 0, 400, 360, 0, 0, 220);  // the person, in red
  Paint(frame, 0, 300, 40, 360, 10, 10, 10);  // a dark corner far from the person
  Paint(frame, 150, 300, 200, 360, 10, 10, 10);  // a dark spot near the person
  std::vector<float> grid = Grid(0);
  for (int y = 0; y < MaskGridHeight; ++y)
    for (int x = 96; x < 160; ++x) grid[y * MaskGridWidth + x] = 1;
  LearnedRoom room;
  EXPECT_TRUE(room.Update(frame.Picture(), grid.data(), false));
  ASSERT_EQ(room.Width(), 320);
  ASSERT_EQ(room.Height(), 180);
  auto plate = [&](int x, int y) { return room.Pixels().data() + (static_cast<size_t>(y) * 320 + x) * 4; };
  EXPECT_EQ(plate(10, 10)[0], 150);  // learned room, the first frame alone
  EXPECT_EQ(plate(10, 10)[2], 50);
  EXPECT_EQ(plate(5, 170)[0], 10);   // a dark pixel far away is learned
  EXPECT_EQ(plate(10, 10)[3], 255);
  const uint8_t* person = plate(160, 90);
  EXPECT_LT(person[2], 120);  // where the person stands: the room's colour, not the person's
  EXPECT_GT(person[0], 100);
  EXPECT_FALSE(room.Update(frame.Picture(), grid.data(), false));
  EXPECT_EQ(room.Frames(), 2);
  EXPECT_TRUE(room.Update(frame.Picture(), grid.data(), true));  // forgotten
  EXPECT_EQ(room.Frames(), 1);

  const Frame one = SolidFrame(1, 1, 1, 2, 3);
  LearnedRoom tiny;
  tiny.Update(one.Picture(), Grid(0).data(), false);
  EXPECT_EQ(tiny.Width(), 1);
  EXPECT_EQ(tiny.Height(), 1);
}

TEST(LearnedRoom, DilateGridReachesTheGivenCellsOnly) {
  std::vector<uint8_t> in(MaskGridWidth * MaskGridHeight, 0), out(in.size()), scratch(in.size());
  in[70 * MaskGridWidth + 100] = 1;
  DilateGrid(in.data(), out.data(), scratch.data(), 7, 3);
  EXPECT_EQ(out[70 * MaskGridWidth + 107], 1);
  EXPECT_EQ(out[70 * MaskGridWidth + 108], 0);
  EXPECT_EQ(out[73 * MaskGridWidth + 93], 1);
  EXPECT_EQ(out[74 * MaskGridWidth + 100], 0);
}

class RealCutOut : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder = RealModelsFolder();
    if (folder.empty() || !fs::exists(folder / "person_mask.onnx")) GTEST_SKIP() << "no person_mask.onnx";
    models.LoadFaceModels(TestModelOptions(), folder);
    ASSERT_TRUE(models.PersonMaskLoaded());
  }
  FaceModels models;
};

TEST_F(RealCutOut, ReuseRulesForStillMovingAndChangedSettings) {
  Frame still = SolidFrame(640, 360, 90, 120, 150);
  Frame other = SolidFrame(640, 360, 20, 200, 60);
  using S = PersonCutOut::Step;
  auto run = [&](PersonCutOut& cutOut, const Frame& frame, const CutOutSettings& settings) {
    bool keyed = false;
    const S step = cutOut.MakeCutOut(frame.Picture(), nullptr, true, settings, keyed);
    if (step == S::Made) cutOut.EndCall(true, 0);
    return step;
  };
  CutOutSettings settings;
  {
    PersonCutOut cutOut(models, true);
    std::vector<S> steps;
    for (int i = 0; i < 6; ++i) steps.push_back(run(cutOut, still, settings));
    EXPECT_EQ(steps, (std::vector<S>{S::Made, S::Reused, S::Reused, S::Made, S::Reused, S::Reused}));
    EXPECT_EQ(cutOut.TakeStats().keptStill, 4);
  }
  {
    PersonCutOut cutOut(models, false);  // KX_STILL=0
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run(cutOut, still, settings), S::Made);
  }
  {
    PersonCutOut cutOut(models, true);
    CutOutSettings half = settings;
    half.halfRate = true;
    std::vector<S> steps;
    for (int i = 0; i < 4; ++i) steps.push_back(run(cutOut, SolidFrame(640, 360, 90, static_cast<uint8_t>(40 * i + 20), 150), half));
    EXPECT_EQ(steps, (std::vector<S>{S::Made, S::Reused, S::Made, S::Reused}));
    EXPECT_EQ(cutOut.TakeStats().keptEveryOther, 2);
  }
  {
    // Edge 1 with blend 0 after edge 0 with blend 0.1: a new mask, although 10 × blend + edge
    // is the same.
    PersonCutOut cutOut(models, true);
    CutOutSettings first = settings, second = settings;
    first.edge = 0, first.edgeBlend = 0.1f;
    second.edge = 1, second.edgeBlend = 0;
    EXPECT_EQ(run(cutOut, still, first), S::Made);
    EXPECT_EQ(run(cutOut, still, second), S::Made);
    EXPECT_EQ(run(cutOut, still, second), S::Reused);
  }
  {
    // A still picture's call fills the grid only and never keys or reuses.
    PersonCutOut cutOut(models, true);
    CutOutSettings keyed = settings;
    keyed.greenScreen = true;
    bool wasKeyed = true;
    EXPECT_EQ(cutOut.MakeCutOut(other.Picture(), nullptr, false, keyed, wasKeyed), S::ModelOnly);
    EXPECT_FALSE(wasKeyed);
    EXPECT_EQ(cutOut.MakeCutOut(other.Picture(), nullptr, false, keyed, wasKeyed), S::ModelOnly);
    // The live frame after a still call makes its own mask: the grid holds the still's now.
    EXPECT_EQ(run(cutOut, still, settings), S::Made);
    EXPECT_EQ(cutOut.MakeCutOut(other.Picture(), nullptr, false, settings, wasKeyed), S::ModelOnly);
    EXPECT_EQ(run(cutOut, still, settings), S::Made);
    EXPECT_EQ(run(cutOut, still, settings), S::Reused);
  }
}

TEST_F(RealCutOut, TheMaskCoversThePersonAndNotTheRoom) {
  // The 512-pixel photograph at 1.4 times in the middle of a black 1280 × 720 frame.
  const fs::path clip = MakeFaceClip("person.mp4", "[0]scale=717:717[p];[1][p]overlay=281:3", 0.2);
  if (clip.empty()) return;
  const std::vector<Frame> frames = ReadFrames(clip);
  ASSERT_FALSE(frames.empty());
  const Frame& frame = frames.front();
  PersonCutOut cutOut(models, false);
  bool keyed = false;
  ASSERT_EQ(cutOut.MakeCutOut(frame.Picture(), nullptr, true, CutOutSettings{}, keyed), PersonCutOut::Step::Made);
  ASSERT_EQ(cutOut.MaskWidth(), 640);
  ASSERT_EQ(cutOut.MaskHeight(), 360);
  // Photo point (x, y) → mask pixel ((281 + 1.4 x) / 2, (3 + 1.4 y) / 2).
  auto at = [&](float x, float y) {
    return MaskAt(cutOut.MaskPixels(), 640, static_cast<int>((281 + 1.4f * x) / 2), static_cast<int>((3 + 1.4f * y) / 2));
  };
  // The face, the hair and the suit are person; the black room beside the photograph and the
  // wall behind her at its top right are not. The tolerance: a full cut-out pixel is 255, and
  // the soft border of a 640-pixel mask reaches a few pixels, so points well inside each
  // region are held to 80 % either way.
  EXPECT_GT(at(225, 125), 204) << "face";
  EXPECT_GT(at(250, 420), 204) << "suit";
  EXPECT_LT(MaskAt(cutOut.MaskPixels(), 640, 40, 180), 51) << "room beside";
  EXPECT_LT(at(470, 40), 51) << "wall at the top right";
}
