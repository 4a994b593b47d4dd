// The small-face detector: its input picture and the decoding of its outputs checked on
// made-up numbers, then the real model on the photograph at two sizes, on its own thread,
// with the hand-over rules and the merge into the face detector's finds.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using namespace visiontest;

namespace {

constexpr int InW = SmallFaceDetector::InputWidth, InH = SmallFaceDetector::InputHeight;
constexpr size_t Plane = static_cast<size_t>(InW) * InH;

// Every pixel different: blue = x mod 251, green = y mod 241, red = (x + y) mod 239.
Frame PatternFrame(int width, int height) {
  Frame f{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &f.pixels[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x % 251), p[1] = static_cast<uint8_t>(y % 241);
      p[2] = static_cast<uint8_t>((x + y) % 239), p[3] = 255;
    }
  return f;
}

// The twelve outputs of the model, all zero, with a way to set one cell of a stride.
struct Outputs {
  std::array<std::vector<float>, 12> data;
  Outputs() {
    for (int level = 0; level < 3; ++level) {
      const size_t cells = static_cast<size_t>(InW >> (3 + level)) * (InH >> (3 + level));
      data[level * 4].assign(cells, 0.0f);
      data[level * 4 + 1].assign(cells, 0.0f);
      data[level * 4 + 2].assign(cells * 4, 0.0f);
      data[level * 4 + 3].assign(cells * 10, 0.0f);
    }
  }
  // A find at cell (column, row) of stride 8: scores, box centre offset and log sizes, and
  // the first two key points.
  void Set(int column, int row, float cls, float obj, float logWidth, float logHeight, float dx = 0.5f,
           float dy = 0.5f) {
    const size_t k = static_cast<size_t>(row) * (InW / 8) + column;
    data[0][k] = cls, data[1][k] = obj;
    float* b = &data[2][k * 4];
    b[0] = dx, b[1] = dy, b[2] = logWidth, b[3] = logHeight;
    float* p = &data[3][k * 10];
    p[0] = -1, p[1] = 0, p[2] = 1, p[3] = 1;  // eyes on a line turned by 26.6°
  }
  std::vector<SmallFace> Decode(float scale) const {
    std::array<const float*, 12> pointers;
    for (size_t i = 0; i < 12; ++i) pointers[i] = data[i].data();
    return DecodeSmallFaces(pointers, scale);
  }
};

// Hands the picture over and waits for the search's results (at most 20 s).
bool SearchOnce(SmallFaceDetector& detector, const CameraPicture& picture, std::vector<SmallFace>& found) {
  if (!detector.HandOver(picture)) return false;
  for (int i = 0; i < 2000; ++i) {
    if (detector.TakeResults(found)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(SmallFaces, TheInputPictureIsTheFrameScaledIntoTheTopLeftCorner) {
  std::vector<float> planes(3 * Plane, -1.0f);
  std::vector<int32_t> left, right;
  {
    SCOPED_TRACE("1920 × 1080: scale 2, every input pixel the mean of 2 × 2, the last 4 rows 0");
    const Frame f = PatternFrame(1920, 1080);
    EXPECT_FLOAT_EQ(SampleSmallFaceInput(f.Picture(), planes.data(), left, right), 2.0f);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{959, 539}, std::pair{300, 200}}) {
      const int sx0 = static_cast<int>(2 * (x + 0.25f)), sx1 = static_cast<int>(2 * (x + 0.75f));
      const int sy0 = static_cast<int>(2 * (y + 0.25f)), sy1 = static_cast<int>(2 * (y + 0.75f));
      float blue = 0, green = 0;
      for (int sy : {sy0, sy1})
        for (int sx : {sx0, sx1}) {
          blue += f.pixels[(static_cast<size_t>(sy) * 1920 + sx) * 4] * 0.25f;
          green += f.pixels[(static_cast<size_t>(sy) * 1920 + sx) * 4 + 1] * 0.25f;
        }
      EXPECT_FLOAT_EQ(planes[static_cast<size_t>(y) * InW + x], blue) << x << ", " << y;
      EXPECT_FLOAT_EQ(planes[Plane + static_cast<size_t>(y) * InW + x], green) << x << ", " << y;
    }
    EXPECT_EQ(left[10], 20);
    EXPECT_EQ(right[10], 21);
    for (int y = 540; y < InH; ++y)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(planes[c * Plane + static_cast<size_t>(y) * InW + 17], 0.0f) << y;
  }
  {
    SCOPED_TRACE("640 × 480: scale 480/544, 725 columns filled, single samples");
    const Frame f = PatternFrame(640, 480);
    const float scale = SampleSmallFaceInput(f.Picture(), planes.data(), left, right);
    EXPECT_NEAR(scale, 0.8824f, 1e-4);
    const auto source = [&](int x, int y, int channel) {
      const int sx = std::min(static_cast<int>(scale * (x + 0.5f)), 639);
      const int sy = std::min(static_cast<int>(scale * (y + 0.5f)), 479);
      return static_cast<float>(f.pixels[(static_cast<size_t>(sy) * 640 + sx) * 4 + channel]);
    };
    EXPECT_EQ(planes[2 * Plane + 100 * InW + 724], source(724, 100, 2)) << "red is the third plane";
    EXPECT_EQ(planes[100 * InW + 724], source(724, 100, 0));
    EXPECT_EQ(planes[543 * InW + 3], source(3, 543, 0));
    EXPECT_EQ(planes[100 * InW + 725], 0.0f);
    EXPECT_EQ(planes[Plane + 543 * InW + 959], 0.0f);
  }
}

TEST(SmallFaces, DecodingKeepsStrongFindsOfTwentyPixelsOrMoreAndNothingInfinite) {
  Outputs o;
  // Cell size at stride 8 and scale 1 is 8 px: a log size of ln(3) gives 24 px.
  const float threePixels = std::log(3.0f);
  o.Set(10, 10, 1.0f, 0.49f, threePixels, 0);                  // score 0.7: kept
  o.Set(20, 10, 1.0f, 0.4761f, threePixels, threePixels);      // 0.69: dropped
  o.Set(30, 10, 0.9f, 0.9f, std::log(19.0f / 8), 0);           // 19 px: dropped
  o.Set(50, 10, 0.95f, 0.95f, std::numeric_limits<float>::quiet_NaN(), 1);  // not a number: dropped
  o.Set(60, 10, std::numeric_limits<float>::quiet_NaN(), 0.9f, 1, 1);       // no score: dropped
  o.Set(11, 10, 0.8f, 0.8f, threePixels, 0, 0.2f);  // 6.4 px from the first, under half its size
  const std::vector<SmallFace> found = o.Decode(1.0f);
  // The 0.8 find hides the 0.7 one beside it.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FLOAT_EQ(found[0].centreX, 8 * (11 + 0.2f));
  EXPECT_FLOAT_EQ(found[0].centreY, 8 * 10.5f);
  EXPECT_NEAR(found[0].size, 24.0f, 1e-4);
  EXPECT_NEAR(found[0].angle, std::atan2(1.0f, 2.0f), 1e-6);

  Outputs huge;
  huge.Set(40, 10, 0.95f, 0.95f, 200.0f, 200.0f);  // a logit that would make an infinite size
  const std::vector<SmallFace> capped = huge.Decode(1.0f);
  ASSERT_EQ(capped.size(), 1u);
  EXPECT_FLOAT_EQ(capped[0].size, 960.0f) << "capped at the picture's width";

  Outputs scaled;
  scaled.Set(10, 10, 1.0f, 0.49f, threePixels, 0);
  const std::vector<SmallFace> big = scaled.Decode(2.0f);
  ASSERT_EQ(big.size(), 1u);
  EXPECT_FLOAT_EQ(big[0].centreX, 16 * 10.5f) << "frame pixels of the handed-over picture";
  EXPECT_NEAR(big[0].size, 48.0f, 1e-4);
}

// The photograph at 720 px high on the left (its face some 125 px wide, too small for the
// face detector's 128 × 128 picture), and at 230 px on the right (a face of some 40 px).
class RealSmallFaces : public ::testing::Test {
 protected:
  void SetUp() override {
    models_ = RealModelsFolder();
    if (models_.empty()) GTEST_SKIP() << "no real models";
    const fs::path clip =
        MakeFaceClip("small.mp4", "[0]split[a][b];[a]scale=720:720[big];[b]scale=230:230[small];"
                                  "[1][big]overlay=x=0:y=0[t];[t][small]overlay=x=900:y=300", 1);
    if (clip.empty()) return;
    std::vector<Frame> frames = ReadFrames(clip);
    ASSERT_FALSE(frames.empty());
    frame_ = std::move(frames.front());
  }
  static constexpr gfx::Point BigFaceAt{224 * 720.0f / 512, 125 * 720.0f / 512};
  static constexpr gfx::Point FarFaceAt{900 + 224 * 230.0f / 512, 300 + 125 * 230.0f / 512};
  fs::path models_;
  Frame frame_;
};

TEST_F(RealSmallFaces, TheThreadFindsTheFarFaceAndTakesOnePictureAtATime) {
  FaceModels models;
  models.LoadFaceModels(TestModelOptions(), models_);
  SmallFaceDetector* detector = models.SmallFaces();
  ASSERT_NE(detector, nullptr);
  std::vector<SmallFace> found;
  EXPECT_FALSE(detector->TakeResults(found)) << "nothing searched yet";

  ASSERT_TRUE(detector->HandOver(frame_.Picture()));
  EXPECT_FALSE(detector->HandOver(frame_.Picture())) << "a picture waits or a search runs: no second one";
  bool ready = false;
  for (int i = 0; i < 2000 && !ready; ++i) {
    ready = detector->TakeResults(found);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(ready);
  EXPECT_FALSE(detector->TakeResults(found)) << "results are taken once";
  ASSERT_EQ(found.size(), 2u);
  const SmallFace* far = found[0].size < found[1].size ? &found[0] : &found[1];
  const SmallFace* near = far == &found[0] ? &found[1] : &found[0];
  EXPECT_NEAR(far->centreX, FarFaceAt.x, 15);
  EXPECT_NEAR(far->centreY, FarFaceAt.y, 15);
  EXPECT_NEAR(far->size, 40, 15);
  EXPECT_NEAR(near->centreX, BigFaceAt.x, 30);
  EXPECT_NEAR(near->centreY, BigFaceAt.y, 40);
  EXPECT_NEAR(std::abs(near->angle), 0.05, 0.15) << "the eyes lie nearly level";

  const SmallFaceStats stats = detector->TakeStats();
  EXPECT_EQ(stats.searches, 1);
  EXPECT_GT(stats.searchMs, stats.pictureMs);
  EXPECT_GT(stats.pictureMs, 0);
  EXPECT_TRUE(SearchOnce(*detector, frame_.Picture(), found)) << "idle again after the results were made";
}

TEST_F(RealSmallFaces, TheFaceDetectorFindsTheFarFacesOnlyWithSmallFacesOn) {
  FaceModels models;
  models.LoadFaceModels(TestModelOptions(), models_);
  FaceDetector detector(models);
  std::vector<FaceDetection> list;
  detector.SetSmallFaceFrame(false, 0);
  detector.RunFaceDetector(frame_.Picture(), list);
  EXPECT_TRUE(std::none_of(list.begin(), list.end(), [&](const FaceDetection& d) {
    return Distance(d.centre, BigFaceAt) < 60 || Distance(d.centre, FarFaceAt) < 30;
  })) << "the face detector alone finds neither";

  // Frame after frame, as the engine runs it: the first run hands the picture over, a later
  // one takes the results.
  bool both = false;
  for (int frame = 1; frame < 400 && !both; ++frame) {
    detector.SetSmallFaceFrame(true, frame);
    detector.RunFaceDetector(frame_.Picture(), list);
    const auto has = [&](gfx::Point at, float size) {
      return std::any_of(list.begin(), list.end(), [&](const FaceDetection& d) {
        return Distance(d.centre, at) < 0.3f * size && std::abs(d.crop.side - 1.5f * d.width) < 0.01f;
      });
    };
    both = has(BigFaceAt, 125) && has(FarFaceAt, 40);
    if (!both) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(both);
  int32_t copies = 0;
  double copyMs = 0;
  detector.TakeSmallFaceCopies(copies, copyMs);
  EXPECT_GE(copies, 1);

  // Switched off, the tracks go at once.
  detector.SetSmallFaceFrame(false, 500);
  detector.RunFaceDetector(frame_.Picture(), list);
  EXPECT_TRUE(std::none_of(list.begin(), list.end(), [&](const FaceDetection& d) {
    return Distance(d.centre, FarFaceAt) < 30;
  }));
}
