// The looks on the shared photograph with the real face mesh: the touch-ups' parameters, what
// each touch-up changes and leaves, the box blur; the model looks with stand-in models that
// add a constant: the mask, the strength, loading once, failures, and the steadying.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/program_runner.h"
#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using namespace visiontest;

namespace {

// The photograph at twice its size near the top of a 1280 × 720 frame, and its face as the
// program tracks it.
struct TrackedPhoto {
  Frame frame;
  Face face;
  FaceMesh mesh;
  FaceModels models;
};

TrackedPhoto* Photo() {
  static TrackedPhoto* photo = [] {
    if (RealModelsFolder().empty()) return static_cast<TrackedPhoto*>(nullptr);
    const fs::path clip = MakeFaceClip("looks-photo.mp4", "[0]scale=1024:1024[p];[1][p]overlay=128:-100", 0.5);
    if (clip.empty()) return static_cast<TrackedPhoto*>(nullptr);
    std::vector<Frame> frames = ReadFrames(clip);
    if (frames.empty()) return static_cast<TrackedPhoto*>(nullptr);
    auto* made = new TrackedPhoto;
    made->frame = std::move(frames[0]);
    made->models.LoadFaceModels(TestModelOptions(), RealModelsFolder());
    FaceDetector detector(made->models);
    FaceMeshRunner runner(made->models);
    WearerTracker tracker(detector, runner, NowMilliseconds, false);
    bool found = false;
    for (int i = 0; i < 6; ++i) found = tracker.TrackWearer(made->frame.Picture(), made->face);
    if (!found) ADD_FAILURE() << "the photograph's face was not tracked";
    made->mesh = tracker.WearerMesh();
    return made;
  }();
  return photo;
}

// Colours of a frame.
struct Rgb {
  float r = 0, g = 0, b = 0;
  float Luma() const { return 0.3f * r + 0.59f * g + 0.11f * b; }
};
Rgb At(const Frame& frame, int x, int y) {
  if (x < 0 || y < 0 || x >= frame.width || y >= frame.height) {
    ADD_FAILURE() << "(" << x << ", " << y << ") is outside the frame";
    return {};
  }
  const uint8_t* p = &frame.pixels[(static_cast<size_t>(y) * frame.width + x) * 4];
  return {static_cast<float>(p[2]), static_cast<float>(p[1]), static_cast<float>(p[0])};
}
Rgb At(const Frame& frame, gfx::Point p) { return At(frame, static_cast<int>(p.x), static_cast<int>(p.y)); }
// The mean colour of the (2 r + 1)² square around p, and the mean size of its pixel-to-pixel
// steps in luma (how rough it is).
Rgb Mean(const Frame& frame, gfx::Point p, int r, float* roughness = nullptr) {
  Rgb sum;
  float steps = 0;
  int n = 0;
  for (int y = static_cast<int>(p.y) - r; y <= static_cast<int>(p.y) + r; ++y)
    for (int x = static_cast<int>(p.x) - r; x <= static_cast<int>(p.x) + r; ++x, ++n) {
      const Rgb c = At(frame, x, y);
      sum.r += c.r, sum.g += c.g, sum.b += c.b;
      steps += std::abs(c.Luma() - At(frame, x + 1, y).Luma()) + std::abs(c.Luma() - At(frame, x, y + 1).Luma());
    }
  if (roughness) *roughness = steps / n;
  return {sum.r / n, sum.g / n, sum.b / n};
}
gfx::Point Between(gfx::Point a, gfx::Point b, float t = 0.5f) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

// Pixels that differ between two frames outside the box [left, right) × [top, bottom).
int ChangedOutside(const Frame& a, const Frame& b, float left, float top, float right, float bottom) {
  int changed = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      if (x >= left && x < right && y >= top && y < bottom) continue;
      const size_t i = (static_cast<size_t>(y) * a.width + x) * 4;
      changed += a.pixels[i] != b.pixels[i] || a.pixels[i + 1] != b.pixels[i + 1] || a.pixels[i + 2] != b.pixels[i + 2];
    }
  return changed;
}

class TouchUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photo_ = Photo();
    if (!photo_) GTEST_SKIP() << "no real models or photograph";
  }
  Frame Retouched(int32_t look, bool masculine, float strength, const FaceMesh* mesh = nullptr, const Face* face = nullptr) {
    Frame frame = photo_->frame;
    TouchUp touchUp;
    touchUp.ApplyTouchUp(frame.pixels.data(), frame.width, frame.height, face ? *face : photo_->face,
                         mesh ? *mesh : photo_->mesh, look, masculine, strength);
    return frame;
  }
  // The crop the touch-up works in: the oval's box grown to 1.35 times its larger side.
  void CropBox(float& left, float& top, float& right, float& bottom) const {
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (int i : MeshFaceOval) {
      const gfx::Point p = photo_->mesh.points[i];
      x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    }
    const float side = 1.35f * std::max(x1 - x0, y1 - y0);
    left = (x0 + x1 - side) / 2 - 1, right = (x0 + x1 + side) / 2 + 1, top = (y0 + y1 - side) / 2 - 1, bottom = (y0 + y1 + side) / 2 + 1;
  }
  gfx::Point Point(int index) const { return photo_->mesh.points[index]; }

  TrackedPhoto* photo_ = nullptr;
};

}  // namespace

TEST(LookParameters, StrengthScalesAndCapsAndTheMasculineRulesApply) {
  const TouchUpParameters none = LookParameters(Bold, false, 0);
  EXPECT_EQ(none.smooth + none.brighten + none.liner + none.sculpt + none.lips + none.jaw, 0.0f);
  EXPECT_EQ(LookParameters(Bold, false, -1).smooth, 0.0f);
  EXPECT_EQ(LookParameters(BoldGlamour, false, 1).smooth, 0.0f);
  EXPECT_EQ(LookParameters(NoLook, false, 1).brighten, 0.0f);

  const TouchUpParameters strong = LookParameters(Bold, false, 2);
  EXPECT_FLOAT_EQ(strong.liner, 1.5f);
  EXPECT_FLOAT_EQ(strong.sculpt, 1.5f);
  EXPECT_FLOAT_EQ(strong.slimNose, 1.3f);

  const TouchUpParameters natural = LookParameters(Natural, false, 1);
  EXPECT_EQ(natural.liner + natural.sculpt + natural.shadow, 0.0f);
  EXPECT_FLOAT_EQ(natural.underEye, 0.5f);
  const TouchUpParameters glam = LookParameters(Glam, false, 1);
  EXPECT_FLOAT_EQ(glam.plumpLips, 0.6f);
  EXPECT_FLOAT_EQ(glam.shadow, 0.35f);

  const TouchUpParameters masculine = LookParameters(Natural, true, 1);
  EXPECT_FLOAT_EQ(masculine.smooth, 0.39f);
  EXPECT_FLOAT_EQ(masculine.brows, 0.09f);
  EXPECT_FLOAT_EQ(masculine.slimFace, 0.105f);
  EXPECT_FLOAT_EQ(masculine.jaw, 0.4025f);
  EXPECT_EQ(masculine.lips + masculine.blush + masculine.liner + masculine.shadow + masculine.enlargeEyes + masculine.plumpLips, 0.0f);
  EXPECT_FLOAT_EQ(LookParameters(Bold, true, 1).jaw, 0.9775f);
  EXPECT_FLOAT_EQ(LookParameters(Bold, true, 2).jaw, 1.0f);
}

TEST(RepeatedBoxBlur, KeepsAFlatPictureAndSpreadsAPointByItsRadius) {
  constexpr int W = 31, H = 21;
  std::vector<float> scratch(W * H * 3);
  // Flat stays flat, borders and all, on every channel.
  std::vector<float> flat(W * H * 3);
  for (size_t i = 0; i < flat.size(); ++i) flat[i] = 0.25f + 0.25f * (i % 3);
  RepeatedBoxBlur(flat.data(), scratch, W, H, 3, 2, 3.0f);
  for (size_t i = 0; i < flat.size(); ++i) ASSERT_NEAR(flat[i], 0.25f + 0.25f * (i % 3), 1e-5f) << i;

  // One pass of σ 2: radius trunc(1.7 × 2 + 0.5) = 3, so a point becomes a 7 × 7 square.
  std::vector<float> point(W * H, 0.0f);
  point[10 * W + 15] = 49;
  RepeatedBoxBlur(point.data(), scratch, W, H, 1, 1, 2.0f);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      ASSERT_NEAR(point[y * W + x], std::abs(x - 15) <= 3 && std::abs(y - 10) <= 3 ? 1.0f : 0.0f, 1e-5f) << x << "," << y;

  // Two passes of σ 2 use radius trunc(1.2 × 2 + 0.5) = 2: a point spreads 4 cells.
  std::fill(point.begin(), point.end(), 0.0f);
  point[10 * W + 15] = 1;
  RepeatedBoxBlur(point.data(), scratch, W, H, 1, 2, 2.0f);
  EXPECT_GT(point[10 * W + 19], 0.0f);
  EXPECT_NEAR(point[10 * W + 20], 0.0f, 1e-6f);
  EXPECT_NEAR(point[10 * W + 15], 25.0f / 625.0f, 1e-6f);
}

TEST_F(TouchUpTest, StrengthZeroGivesThePictureBack) {
  const Frame frame = Retouched(Bold, false, 0);
  EXPECT_EQ(frame.pixels, photo_->frame.pixels);
}

TEST_F(TouchUpTest, EachLookChangesTheFaceAndLeavesTheRoom) {
  float left, top, right, bottom;
  CropBox(left, top, right, bottom);
  // The cheek between the cheek point and the nose, and the upper lip's middle.
  const gfx::Point cheek = Between(Point(50), Point(1), 0.3f);
  const gfx::Point chin = Between(Point(17), Point(152), 0.4f);
  const gfx::Point upperLip = Between(Point(0), Point(13));
  const gfx::Point lid = Between(Point(159), Point(158));
  const gfx::Point iris = Point(468);
  float roughBefore = 0;
  Mean(photo_->frame, cheek, 5, &roughBefore);
  const Rgb chinBefore = Mean(photo_->frame, chin, 3);
  const Rgb lipBefore = At(photo_->frame, upperLip);
  for (int32_t look : {Natural, Glam, Bold}) {
    SCOPED_TRACE(look);
    const Frame frame = Retouched(look, false, 1);
    EXPECT_EQ(ChangedOutside(frame, photo_->frame, left, top, right, bottom), 0) << "the room stays as it was";
    float rough = 0;
    Mean(frame, cheek, 5, &rough);
    EXPECT_GT(Mean(frame, chin, 3).Luma(), chinBefore.Luma() + 3) << "brighter skin";
    EXPECT_LT(rough, roughBefore * 0.8f) << "smoother skin";
    const Rgb lip = At(frame, upperLip);
    EXPECT_GT(lip.r - lip.g, lipBefore.r - lipBefore.g + 3) << "lip colour";
    const Rgb eye = At(frame, iris), eyeBefore = At(photo_->frame, iris);
    EXPECT_LT(std::abs(eye.Luma() - eyeBefore.Luma()), 12) << "the iris keeps its own look";
    const float lidChange = At(frame, lid).Luma() - At(photo_->frame, lid).Luma();
    if (look == Natural)
      EXPECT_GT(lidChange, -8) << "no eyeliner";
    else
      EXPECT_LT(lidChange, -10) << "eyeliner";
  }
}

TEST_F(TouchUpTest, AMasculineFaceGetsNoMakeUpButItsJawShaded) {
  const Frame feminine = Retouched(Bold, false, 1), masculine = Retouched(Bold, true, 1);
  const gfx::Point upperLip = Between(Point(0), Point(13));
  const gfx::Point lid = Between(Point(159), Point(158));
  const Rgb lip = At(masculine, upperLip), lipBefore = At(photo_->frame, upperLip);
  EXPECT_LT(std::abs((lip.r - lip.g) - (lipBefore.r - lipBefore.g)), 4) << "no lip colour";
  EXPECT_GT(At(masculine, lid).Luma() - At(photo_->frame, lid).Luma(), -8) << "no eyeliner";
  EXPECT_LT(At(feminine, lid).Luma(), At(masculine, lid).Luma() - 10);
  // Just outside the jaw, below the chin's side, the shade of the jaw.
  const gfx::Point jawSide = Point(148), centre = Point(1);
  const gfx::Point below{jawSide.x + (jawSide.x - centre.x) * 0.06f, jawSide.y + (jawSide.y - centre.y) * 0.06f};
  EXPECT_LT(Mean(masculine, below, 2).Luma(), Mean(feminine, below, 2).Luma() - 1) << "jaw shading";
}

TEST_F(TouchUpTest, TinyFacesAndCropsAtTheEdgeLeaveThePictureAndAFaceHalfOutIsClipped) {
  // The mesh shrunk about its eyes' midpoint until the eyes are 10 pixels apart.
  const gfx::Point middle = Between(photo_->face.leftEye, photo_->face.rightEye);
  const float eyes = Distance(photo_->face.leftEye, photo_->face.rightEye);
  FaceMesh tiny = photo_->mesh;
  for (gfx::Point& p : tiny.points) p = Between(middle, p, 10 / eyes);
  const Face tinyFace = MeasureFace(tiny.points);
  EXPECT_EQ(Retouched(Bold, false, 1, &tiny, &tinyFace).pixels, photo_->frame.pixels);

  // The face moved almost out at the right: less than 32 pixels of crop are left.
  const auto moved = [&](float dx) {
    FaceMesh mesh = photo_->mesh;
    for (gfx::Point& p : mesh.points) p.x += dx;
    return mesh;
  };
  float left, top, right, bottom;
  CropBox(left, top, right, bottom);
  const FaceMesh out = moved(1280 - left - 20);
  const Face outFace = MeasureFace(out.points);
  EXPECT_EQ(Retouched(Bold, false, 1, &out, &outFace).pixels, photo_->frame.pixels);

  // Half out on the left, the picture moved with the face: what is in the picture changes,
  // and nothing breaks.
  const int dx = static_cast<int>(photo_->face.centre.x);
  Frame shifted = photo_->frame;
  for (int y = 0; y < shifted.height; ++y)
    std::copy_n(&photo_->frame.pixels[(static_cast<size_t>(y) * shifted.width + dx) * 4], (shifted.width - dx) * 4,
                &shifted.pixels[static_cast<size_t>(y) * shifted.width * 4]);
  const FaceMesh half = moved(static_cast<float>(-dx));
  const Face halfFace = MeasureFace(half.points);
  Frame frame = shifted;
  TouchUp touchUp;
  touchUp.ApplyTouchUp(frame.pixels.data(), frame.width, frame.height, halfFace, half, Bold, false, 1);
  EXPECT_NE(frame.pixels, shifted.pixels);
  const gfx::Point lip = Between(half.points[0], half.points[13]);
  EXPECT_GT(At(frame, lip).r - At(frame, lip).g, At(shifted, lip).r - At(shifted, lip).g + 3);
}

// ---------------------------------------------------------------------------------------
// Model looks.

namespace {

fs::path LookFixtures() {
  static const fs::path folder = [] {
    const fs::path root = TempFolder() / "look-models";
    if (!qvtest::RunQuiet("/usr/bin/python3 '" + std::string(QV_SOURCE_DIR) + "/tests/vision/make_look_fixtures.py' '" +
                          root.string() + "'")) {
      ADD_FAILURE() << "the look fixtures could not be made (needs /usr/bin/python3 with python3-onnx)";
      return fs::path();
    }
    return root;
  }();
  return folder;
}

class ModelLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photo_ = Photo();
    if (!photo_) GTEST_SKIP() << "no real models or photograph";
    if (LookFixtures().empty()) GTEST_SKIP();
  }
  std::unique_ptr<ModelLooks> Looks(const char* kind) {
    return std::make_unique<ModelLooks>(photo_->models, LookFixtures() / kind, [this] { return now_; });
  }
  // One frame of the look on a fresh copy of the photograph (or `frame`), 33 ms after the last.
  Frame Apply(ModelLooks& looks, int32_t look, float strength, bool masculine = false, const FaceMesh* mesh = nullptr) {
    Frame frame = photo_->frame;
    now_ += 33;
    looks.ApplyModelLook(frame.pixels.data(), frame.width, frame.height, mesh ? *mesh : photo_->mesh, masculine, look, strength);
    return frame;
  }
  // The change of blue, which the skin has least of, so nothing is clipped at 255.
  float Change(const Frame& frame, gfx::Point p) const { return At(frame, p).b - At(photo_->frame, p).b; }
  gfx::Point Point(int index) const { return photo_->mesh.points[index]; }
  // The blue change at a dark place of the crop (the clothes below the chin, so nothing is
  // clipped), in steps of 1 / 255.
  static float MiddleDelta(const ModelLooks& looks) { return looks.Delta()[2 * 65536 + 245 * 256 + 128] * 255; }

  TrackedPhoto* photo_ = nullptr;
  double now_ = 1000;
};

}  // namespace

TEST_F(ModelLookTest, TheChangeGoesOnThroughTheFaceMaskAtTheStrength) {
  LogCapture log;
  auto looks = Looks("plus");
  const gfx::Point cheek = Between(Point(50), Point(1), 0.3f);
  const gfx::Point nose = Point(4);
  const gfx::Point eye = Point(468);
  const gfx::Point room{40, 680};
  Frame frame = Apply(*looks, BoldGlamour, 1);
  EXPECT_NEAR(Change(frame, cheek), 26, 2) << "the whole change on the cheek";
  EXPECT_NEAR(Change(frame, eye), 13, 4) << "half on the eyes";
  EXPECT_NEAR(Change(frame, nose), 26, 3);
  EXPECT_EQ(Change(frame, room), 0);
  EXPECT_EQ(Change(frame, {Point(454).x + 40, Point(454).y}), 0) << "beside the face";
  // Strength above 1 is held at 1 for Bold Glamour.
  frame = Apply(*looks, BoldGlamour, 1.4f);
  EXPECT_NEAR(Change(frame, cheek), 26, 2);

  frame = Apply(*looks, OldAge, 1.4f);
  EXPECT_NEAR(Change(frame, cheek), -36, 3) << "Old age takes up to 1.5";
  EXPECT_NEAR(Change(frame, nose), -0.3f * 36, 4) << "the nose keeps most of its own";
  EXPECT_NEAR(Change(frame, eye), -36, 4);
  frame = Apply(*looks, OldAge, 0.5f);
  EXPECT_NEAR(Change(frame, cheek), -13, 2);
  EXPECT_EQ(frame.pixels.size(), photo_->frame.pixels.size());
}

TEST_F(ModelLookTest, EachModelLoadsOnceOnItsFirstUseAndAWeakStrengthLoadsNothing) {
  LogCapture log;
  auto looks = Looks("plus");
  EXPECT_EQ(Apply(*looks, BoldGlamour, 0.004f).pixels, photo_->frame.pixels);
  EXPECT_EQ(log.Count("model loaded"), 0);
  for (int32_t look : {BoldGlamour, OldAge, BoldGlamour, OldAge, BoldGlamour}) {
    Apply(*looks, look, 1);
    EXPECT_EQ(looks->LookInUse(), look);
  }
  EXPECT_EQ(log.Count("Bold Glamour model loaded (follows Feminine / Masculine)"), 1) << log.Text();
  EXPECT_EQ(log.Count("Old age model loaded"), 1) << log.Text();
  EXPECT_EQ(log.Count("Old age model loaded ("), 0);
  // The masculine switch reaches the model that takes it.
  const Frame masculine = Apply(*looks, BoldGlamour, 1, true);
  EXPECT_EQ(looks->TakeStats().runs, 6);
  (void)masculine;
}

TEST_F(ModelLookTest, AMissingModelIsLoggedOnceAndAFailingRunUnderItsOwnName) {
  LogCapture log;
  auto missing = Looks("none");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Apply(*missing, BoldGlamour, 1).pixels, photo_->frame.pixels);
  EXPECT_EQ(log.Count("Bold Glamour model not loaded: "), 1) << log.Text();

  auto broken = Looks("broken");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Apply(*broken, OldAge, 1).pixels, photo_->frame.pixels);
  EXPECT_EQ(log.Count("Old age model loaded"), 1) << log.Text();
  EXPECT_EQ(log.Count("Old age: "), 2) << "each failing frame, under the look's own name: " << log.Text();
  EXPECT_EQ(log.Count("Bold Glamour: "), 0);
  EXPECT_EQ(broken->TakeStats().runs, 0);
}

TEST_F(ModelLookTest, TheChangeIsSteadiedAndHeldThroughABlink) {
  auto looks = Looks("plus");
  Apply(*looks, BoldGlamour, 1);
  const float first = MiddleDelta(*looks);
  EXPECT_NEAR(first, 25.5f, 1) << "a fresh start takes the change whole";
  // The model's change grows by 0.2 (51 steps) with the masculine switch; on a still
  // picture the change follows by 0.12 a frame.
  const float target = first + 51;
  Apply(*looks, BoldGlamour, 1, true);
  float expected = MiddleDelta(*looks);
  EXPECT_NEAR(expected, first + 51 * 0.12f, 0.3f);

  // Closed lids: the change holds on that frame and the next two.
  FaceMesh closed = photo_->mesh;
  for (auto [top, bottom] : {std::pair{159, 145}, std::pair{386, 374}}) {
    const gfx::Point middle = Between(closed.points[top], closed.points[bottom]);
    closed.points[top] = closed.points[bottom] = middle;
  }
  Apply(*looks, BoldGlamour, 1, true, &closed);
  EXPECT_NEAR(MiddleDelta(*looks), expected, 0.01f) << "blinking";
  Apply(*looks, BoldGlamour, 1, true);
  Apply(*looks, BoldGlamour, 1, true);
  EXPECT_NEAR(MiddleDelta(*looks), expected, 0.01f) << "held two frames after";
  Apply(*looks, BoldGlamour, 1, true);
  expected += (target - expected) * 0.12f;
  EXPECT_NEAR(MiddleDelta(*looks), expected, 0.3f) << "following again";

  // After a pause of more than 300 ms the change is taken whole.
  now_ += 400;
  Apply(*looks, BoldGlamour, 1, true);
  EXPECT_NEAR(MiddleDelta(*looks), target, 1);
}

TEST_F(ModelLookTest, TheCropFollowsSmallMovesSlowlyAndLargeOnesAtOnce) {
  auto looks = Looks("plus");
  Apply(*looks, BoldGlamour, 1);
  const gfx::Point start = looks->CropCentre();
  const auto shifted = [&](float dx) {
    FaceMesh mesh = photo_->mesh;
    for (gfx::Point& p : mesh.points) p.x += dx;
    return mesh;
  };
  FaceMesh mesh = shifted(0.5f);
  Apply(*looks, BoldGlamour, 1, false, &mesh);
  EXPECT_NEAR(looks->CropCentre().x - start.x, 0.5f * 0.15f, 0.01f) << "a small move is followed 15 %";
  mesh = shifted(60);
  Apply(*looks, BoldGlamour, 1, false, &mesh);
  EXPECT_NEAR(looks->CropCentre().x - start.x, 60, 0.01f) << "a large move at once";
}

