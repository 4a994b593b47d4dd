// The cat tracker: the finder's input picture and the decoding of its boxes on made-up
// numbers, then the real cat finder on the cat photograph with a landmark model made here,
// on the tracker's own thread: the cat found, its eyes apart, the hand-over pacing and the
// stale results.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "tests/support/program_runner.h"
#include "tests/vision/vision_fixtures.h"
#include "vision/onnx_session.h"

namespace fs = std::filesystem;
using namespace visiontest;

namespace {

constexpr int Side = CatTracker::FinderSide;
constexpr size_t Plane = static_cast<size_t>(Side) * Side;
constexpr int RowFloats = 85;
constexpr int Rows = 52 * 52 + 26 * 26 + 13 * 13;

// The finder's rows, all zero, with a way to set one cell of stride 8.
struct FinderRows {
  std::vector<float> rows = std::vector<float>(static_cast<size_t>(Rows) * RowFloats, 0.0f);
  void Set(int column, int row, float objectness, float cat, float logWidth, float logHeight) {
    float* r = &rows[(static_cast<size_t>(row) * 52 + column) * RowFloats];
    r[0] = 0.5f, r[1] = 0.5f, r[2] = logWidth, r[3] = logHeight, r[4] = objectness, r[5 + 15] = cat;
  }
};

}  // namespace

TEST(CatTracker, TheFinderSeesThePictureInTheTopLeftCornerOnGrey) {
  // 1280 × 720: scale 0.325; input rows from 234 down lie below the picture.
  Frame f = SolidFrame(1280, 720, 10, 20, 30);
  std::vector<float> planes(3 * Plane, 0.0f);
  EXPECT_FLOAT_EQ(SampleCatFinderInput(f.Picture(), planes.data()), 0.325f);
  EXPECT_FLOAT_EQ(planes[233 * Side + 100], 10.0f) << "blue first";
  EXPECT_FLOAT_EQ(planes[2 * Plane + 233 * Side + 415], 30.0f);
  for (int row : {234, 300, 415}) EXPECT_FLOAT_EQ(planes[Plane + static_cast<size_t>(row) * Side + 5], 114.0f) << row;
}

TEST(CatTracker, BoxesAboveThirtyPercentWithoutOverlapsAtMostThree) {
  FinderRows f;
  const float log4 = std::log(4.0f);  // 32 px at stride 8 and scale 1
  f.Set(5, 5, 0.9f, 0.9f, log4, log4);    // 0.81
  f.Set(6, 5, 0.8f, 0.9f, log4, log4);    // 0.72, 8 px along: overlaps the first by 75 %
  f.Set(20, 5, 0.6f, 0.6f, log4, log4);   // 0.36
  f.Set(30, 5, 0.5f, 0.6f, log4, log4);   // 0.30: not above
  f.Set(40, 30, 0.7f, 0.7f, 300.0f, 1.0f);  // a logit that would make an infinite box: capped
  f.Set(45, 30, 0.7f, 0.7f, std::numeric_limits<float>::quiet_NaN(), 1.0f);  // dropped
  f.Set(30, 40, 0.5f, 0.65f, log4, log4);  // 0.325, a fourth box
  const std::vector<CatBox> boxes = DecodeCatBoxes(f.rows.data(), 1.0f);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_FLOAT_EQ(boxes[0].score, 0.81f);
  EXPECT_FLOAT_EQ(boxes[0].x0, 8 * 5.5f - 16);
  EXPECT_FLOAT_EQ(boxes[0].y1, 8 * 5.5f + 16);
  EXPECT_FLOAT_EQ(boxes[1].score, 0.49f);
  EXPECT_TRUE(std::isfinite(boxes[1].x0) && std::isfinite(boxes[1].x1));
  EXPECT_NEAR(boxes[1].x1 - boxes[1].x0, 416.0f, 0.01f) << "capped at the input's side";
  EXPECT_FLOAT_EQ(boxes[2].score, 0.36f);

  // In a picture scaled by 0.5 the boxes are twice as large in frame pixels.
  FinderRows one;
  one.Set(5, 5, 0.9f, 0.9f, log4, log4);
  const std::vector<CatBox> scaled = DecodeCatBoxes(one.rows.data(), 0.5f);
  ASSERT_EQ(scaled.size(), 1u);
  EXPECT_FLOAT_EQ(scaled[0].x1 - scaled[0].x0, 64.0f);
}

TEST(CatTracker, ACatFaceIsMeasuredAlongItsEyes) {
  // Eyes 40 px apart turned by 90°, the nose 25 px below their middle in the cat's own frame.
  const Face face = MeasureCatFace({{100, 100}, {100, 140}, {75, 120}, 0.5f});
  EXPECT_NEAR(face.roll, 1.5708f, 1e-4);
  EXPECT_NEAR(face.faceWidth, 88, 1e-3);
  EXPECT_NEAR(face.eyeWidth, 18, 1e-3);
  // Down the face is −x here: the centre lies 0.09 × 1.7 × 18.75 from the eyes' middle.
  EXPECT_NEAR(face.centre.x, 100 - 0.09f * 1.7f * 18.75f, 1e-3);
  EXPECT_NEAR(face.centre.y, 120, 1e-3);
  EXPECT_NEAR(face.chin.x, 100 - 1.7f * 18.75f, 1e-3);
  EXPECT_NEAR(face.leftBrow.x, 100 + 0.28f * 40, 1e-3) << "brows above the eyes, away from the nose";
  EXPECT_EQ(face.mouthOpen, 0);
  EXPECT_FLOAT_EQ(face.eyeOpen, 0.3f);
}

TEST(CatTracker, TheRealFinderFindsTheCatAndTheLandmarksGiveItsEyes) {
  const fs::path models = RealModelsFolder();
  const fs::path media = qvtest::SharedMediaFolder();
  if (models.empty() || media.empty()) GTEST_SKIP() << "no real models or photographs";
  const fs::path folder = TempFolder() / "cats";
  fs::create_directories(folder);
  ASSERT_TRUE(qvtest::RunQuiet("/usr/bin/python3 '" + std::string(QV_SOURCE_DIR) +
                               "/tests/vision/make_cat_landmarks.py' '" + folder.string() + "'"))
      << "the fixture landmark model needs /usr/bin/python3 with python3-onnx";
  const fs::path scene = folder / "scene.png";
  ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -nostdin -y -loglevel error -f lavfi -i color=0x506070:size=1280x720 -i '" +
                               (media / "chelsea.png").string() +
                               "' -filter_complex \"[0][1]overlay=x=420:y=200\" -frames:v 1 '" + scene.string() + "'"));
  const Frame frame = ReadPictureFile(scene, 1280, 720);
  ASSERT_FALSE(frame.pixels.empty());

  const ort::EnvPtr env = ort::MakeEnv(ORT_LOGGING_LEVEL_WARNING, "cat-test");
  const ort::OptionsPtr options = ort::MakeOptions();
  std::atomic<double> now{100'000};
  CatTracker tracker(std::make_unique<ModelSession>(*env, models / "cat_finder.onnx", *options),
                     std::make_unique<ModelSession>(*env, folder / "cat_landmarks.onnx", *options),
                     [&] { return now.load(); });
  EXPECT_TRUE(tracker.LatestCats(now).empty());
  ASSERT_TRUE(tracker.HandOver(frame.Picture()));
  EXPECT_FALSE(tracker.HandOver(frame.Picture())) << "one picture every 150 ms at most";

  int32_t searches = 0;
  double searchMs = 0;
  for (int i = 0; i < 2000 && searches == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tracker.Statistics(searchMs, searches);
  }
  ASSERT_EQ(searches, 1);
  EXPECT_GT(searchMs, 0);
  const std::vector<CatLandmarks> cats = tracker.LatestCats(now);
  ASSERT_EQ(cats.size(), 1u);
  const CatLandmarks& cat = cats[0];
  EXPECT_GT(cat.score, 0.3f);
  EXPECT_LT(cat.firstEye.x, cat.secondEye.x);
  EXPECT_GT(std::hypot(cat.secondEye.x - cat.firstEye.x, cat.secondEye.y - cat.firstEye.y), 6.0f);
  // The points lie on the photograph, the nose below the eyes.
  for (gfx::Point p : {cat.firstEye, cat.secondEye, cat.nose}) {
    EXPECT_GT(p.x, 420);
    EXPECT_LT(p.x, 420 + 451);
    EXPECT_GT(p.y, 200);
    EXPECT_LT(p.y, 200 + 300);
  }
  EXPECT_GT(cat.nose.y, cat.firstEye.y);
  const Face face = MeasureCatFace(cat);
  EXPECT_GT(face.faceWidth, 2.2f * 6);

  // Results go stale 1500 ms after they were made.
  EXPECT_EQ(tracker.LatestCats(now + 1500).size(), 1u);
  EXPECT_TRUE(tracker.LatestCats(now + 1501).empty());
  now = now + 100;
  EXPECT_FALSE(tracker.HandOver(frame.Picture()));
  now = now + 50;
  EXPECT_TRUE(tracker.HandOver(frame.Picture()));
}

TEST(CatTracker, WithoutTheLandmarkModelTheCatsAreNotLoaded) {
  const fs::path models = RealModelsFolder();
  if (models.empty()) GTEST_SKIP() << "no real models";
  LogCapture log;
  FaceModels loaded;
  loaded.LoadFaceModels(TestModelOptions(), models);
  EXPECT_EQ(loaded.Cats(), nullptr);
  EXPECT_EQ(log.Count("cat models not loaded (faces go on people only): "), 1) << log.Text();
  EXPECT_NE(log.Text().find("cat_landmarks.onnx"), std::string::npos) << log.Text();
}
