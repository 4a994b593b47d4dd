// The worn head's drawing on faces made from the reference face: the smoothing of its pose,
// the jaw of a hinged mouth, the hat hidden behind the wearer's head, the supersampling of
// small boxes, the mouth hole and the colour grade; and the gallery's thumbnails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>

#include "heads3d/internal.h"

namespace fs = std::filesystem;

namespace {

// The face mesh of the reference face under a pose: `scale` pixels per face unit, turned by
// `roll` radians in the picture and `yaw` about the vertical, centred at frame pixel (x, y).
struct MeshPose {
  float scale = 200;
  float x = 640, y = 360;
  float roll = 0;
  float yaw = 0;
  float lowerLipDrop = 0;  // face units the lower lip (point 14) is pulled down
};

FaceMesh MeshOf(const MeshPose& pose) {
  FaceMesh mesh;
  const float cr = std::cos(pose.roll), sr = std::sin(pose.roll), cy = std::cos(pose.yaw), sy = std::sin(pose.yaw);
  for (int i = 0; i < FacePointCount; ++i) {
    V3 p = ReferenceFace[i];
    if (i == 14) p.y -= pose.lowerLipDrop;
    const V3 turned{p.x * cy + p.z * sy, p.y, -p.x * sy + p.z * cy};
    const V3 rolled{turned.x * cr - turned.y * sr, turned.x * sr + turned.y * cr, turned.z};
    // Screen space is y up and z toward the viewer; the mesh is y down with depth away.
    mesh.points[i] = {pose.x + rolled.x * pose.scale, pose.y - rolled.y * pose.scale};
    mesh.depths[i] = -rolled.z * pose.scale;
  }
  return mesh;
}

// A flat white rectangle in face space at depth z, facing the viewer.
HeadModel3D Rectangle(float x0, float y0, float x1, float y1, float z) {
  HeadModel3D m;
  m.basePoints = {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
  m.points = m.basePoints;
  m.baseNormals.assign(4, V3{0, 0, 1});
  m.normals = m.baseNormals;
  m.colours.assign(4, V3{1, 1, 1});
  m.texCoords.assign(8, 0);
  m.indices = {0, 1, 2, 0, 2, 3};
  m.triangleMaterial = {-1, -1};
  m.triangleTwoSided = {0, 0};
  m.centre = {(x0 + x1) / 2, (y0 + y1) / 2, z};
  m.fileTriangles = 2;
  return m;
}

float RollOf(const HeadPose& pose) { return std::atan2(pose.rotation[3], pose.rotation[0]); }

struct Drawing {
  HeadDrawing drawing;
  double now = 0;
  Drawing() { drawing.UseGraphicsCard(false); }
  const HeadPicture* Frame(HeadModel3D& model, const FaceMesh& mesh, double stepMs = 33, ModelFit fit = {}) {
    now += stepMs;
    HeadFrame frame;
    frame.mesh = &mesh;
    frame.nowMs = now;
    frame.faceLight = 0.62f;
    frame.fit = fit;
    return drawing.Draw(model, frame);
  }
};

// The box picture's pixel under a screen position.
const uint8_t* PixelAt(const HeadPicture& picture, float screenX, float screenY) {
  const int x = static_cast<int>(std::floor(screenX)) - picture.left;
  const int y = static_cast<int>(std::floor(-screenY)) - picture.top;
  if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return nullptr;
  return picture.pixels.data() + static_cast<size_t>(y) * picture.stride + x * 4;
}

}  // namespace

TEST(WornHead, SmallMovesAreDampedAndLargeOnesFollowedAtOnce) {
  HeadModel3D model = Rectangle(-0.5f, -0.5f, 0.5f, 0.5f, 1);
  Drawing d;
  MeshPose at;
  ASSERT_NE(d.Frame(model, MeshOf(at)), nullptr);
  const float eyes = std::hypot(ReferenceFace[263].x - ReferenceFace[33].x, ReferenceFace[263].y - ReferenceFace[33].y) *
                     at.scale;
  EXPECT_NEAR(d.drawing.Pose().centre.x, 640, 0.05f);
  EXPECT_NEAR(d.drawing.Pose().scale, 200, 0.05f);

  // A still face that shifts by 1% of the eye distance: the points take 60% of it, the pose
  // 8% of that.
  at.x += 0.01f * eyes;
  d.Frame(model, MeshOf(at));
  EXPECT_NEAR(d.drawing.Pose().centre.x - 640, 0.08f * 0.6f * 0.01f * eyes, 0.002f * eyes);

  // 5% of the eye distance is more than the 4% that is followed at once.
  at.x += 0.05f * eyes;
  d.Frame(model, MeshOf(at));
  EXPECT_NEAR(d.drawing.Pose().centre.x, at.x, 0.05f);

  // A small turn is blended in slowly; a large one is followed at once.
  at.roll = 0.02f;
  d.Frame(model, MeshOf(at));
  EXPECT_LT(std::abs(RollOf(d.drawing.Pose())), 0.006f);
  at.roll = 0.12f;
  d.Frame(model, MeshOf(at));
  EXPECT_NEAR(RollOf(d.drawing.Pose()), 0.12f, 0.01f);
}

TEST(WornHead, AJumpOrAGapStartsTheFollowingAfresh) {
  HeadModel3D model = Rectangle(-0.5f, -0.5f, 0.5f, 0.5f, 1);
  for (const bool jump : {true, false}) {
    SCOPED_TRACE(jump ? "jump" : "gap");
    Drawing d;
    MeshPose at;
    d.Frame(model, MeshOf(at));
    d.Frame(model, MeshOf(at));
    // Smaller than the jump, larger than still: anything blended would land short of it.
    at.roll = 0.03f;
    at.x += jump ? 0.6f * 0.7f * at.scale : 2;
    d.Frame(model, MeshOf(at), jump ? 33 : 301);
    EXPECT_NEAR(d.drawing.Pose().centre.x, at.x, 0.05f);
    EXPECT_NEAR(RollOf(d.drawing.Pose()), 0.03f, 0.002f);
  }
}

TEST(WornHead, AHingedJawStaysShutOnAClosedMouthAndOpensAtMostThirtyDegrees) {
  HeadModel3D model = Rectangle(-0.5f, -0.6f, 0.5f, 0.6f, 0.2f);
  model.foreign = true;
  const ModelFit hinge{.mouthStyle = 2};
  Drawing d;
  MeshPose at;
  for (int i = 0; i < 12; ++i) d.Frame(model, MeshOf(at), 33, hinge);
  EXPECT_EQ(d.drawing.JawAngle(), 0);
  at.lowerLipDrop = 0.4f;
  float most = 0;
  for (int i = 0; i < 20; ++i) {
    d.Frame(model, MeshOf(at), 33, hinge);
    most = std::max(most, d.drawing.JawAngle());
  }
  EXPECT_NEAR(d.drawing.JawAngle(), 0.5236f, 0.002f);
  EXPECT_LE(most, 0.5236f + 1e-5f);
}

TEST(WornHead, AHatIsHiddenWhereTheWearersHeadIsNearer) {
  MeshPose at;
  for (const float z : {-0.5f, 1.5f}) {
    SCOPED_TRACE(z);
    HeadModel3D hat = Rectangle(-1.2f, -0.6f, 1.2f, 1.4f, z);
    Drawing d;
    const HeadPicture* picture = d.Frame(hat, MeshOf(at));
    ASSERT_NE(picture, nullptr);
    // The skull's middle and the far side of the rectangle, in screen space.
    const uint8_t* middle = PixelAt(*picture, at.x, -at.y + 0.3f * at.scale);
    const uint8_t* side = PixelAt(*picture, at.x + 1.0f * at.scale, -at.y + 0.3f * at.scale);
    ASSERT_NE(middle, nullptr);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side[3], 255);
    EXPECT_EQ(middle[3], z < 0 ? 0 : 255) << "behind the head it is hidden, in front it shows";
  }
}

TEST(WornHead, BoxesUpTo250000PixelsAreDrawnWithFourSamplesAPixel) {
  // With the pose at 100 pixels a face unit around frame (640, 360), a rectangle whose left
  // edge is at screen x 100.4 makes a box from column 99: 500 wide, and 500 or 501 high.
  MeshPose at;
  at.scale = 100;
  const auto faceX = [&](float x) { return (x - 640) / 100; };
  const auto faceY = [&](float y) { return (y + 360) / 100; };
  for (const float top : {-153.4f, -152.4f}) {
    SCOPED_TRACE(top);
    HeadModel3D model = Rectangle(faceX(100.4f), faceY(-650.4f), faceX(597.4f), faceY(top), 5);
    Drawing d;
    const HeadPicture* picture = d.Frame(model, MeshOf(at));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, 500);
    EXPECT_EQ(picture->height, top < -153 ? 500 : 501);
    // Column 1 is screen x 100..101, covered from 100.4: two of four samples, or the one
    // sample at its centre drawn as an outline pixel.
    const uint8_t* edge = picture->pixels.data() + static_cast<size_t>(250) * picture->stride + 4;
    EXPECT_EQ(edge[3], top < -153 ? 128 : 127);
  }
}

TEST(MouthWindows, TheGradeLeavesThePictureAloneUntilAValueIsAboveAHundredth) {
  const std::vector<uint8_t> original = {40, 80, 160, 255, 0, 0, 0, 0, 20, 40, 60, 128};
  std::vector<uint8_t> pixels = original;
  ModelFit fit;
  fit.brightness = 0.01f, fit.warmth = -0.01f, fit.saturation = 0.01f, fit.tan = 0.01f;
  GradeHeadColours(pixels.data(), 3, 1, 12, fit);
  EXPECT_EQ(pixels, original);

  fit = ModelFit{};
  fit.brightness = 1;  // one stop brighter
  GradeHeadColours(pixels.data(), 3, 1, 12, fit);
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<uint8_t>{80, 160, 255, 255}));
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 4, pixels.begin() + 8), (std::vector<uint8_t>{0, 0, 0, 0}));
  // Premultiplied: no channel grows past its alpha.
  EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + 8, pixels.end()), (std::vector<uint8_t>{40, 80, 120, 128}));

  pixels = original;
  fit = ModelFit{};
  fit.saturation = -1;  // no saturation: grey of the same lightness
  GradeHeadColours(pixels.data(), 3, 1, 12, fit);
  EXPECT_EQ(pixels[0], pixels[1]);
  EXPECT_EQ(pixels[1], pixels[2]);
  EXPECT_NEAR(pixels[0], 0.299 * 160 + 0.587 * 80 + 0.114 * 40, 1);
}

TEST(MouthWindows, TheHoleIsClearInTheMiddleAndOpaqueAtItsEdge) {
  const int side = 100;
  std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 4, 200);
  HeadBox box{pixels.data(), side, side, side * 4, 0, static_cast<float>(side)};
  // Corners 30 pixels apart about screen (50, 50), lips 10 apart.
  CutMouthHole(box, {{{35, 50, 0}, {65, 50, 0}, {50, 55, 0}, {50, 45, 0}}});
  const auto alphaAt = [&](int x, int y) { return pixels[(static_cast<size_t>(y) * side + x) * 4 + 3]; };
  EXPECT_EQ(alphaAt(50, 50), 0);
  EXPECT_EQ(alphaAt(50, 10), 200);
  EXPECT_EQ(alphaAt(5, 50), 200);
  EXPECT_GT(alphaAt(69, 50), 0);
  EXPECT_LT(alphaAt(69, 50), 200);

  // Corners 3 pixels apart give a half-width under 2 pixels: no hole.
  std::fill(pixels.begin(), pixels.end(), 200);
  CutMouthHole(box, {{{48.5f, 50, 0}, {51.5f, 50, 0}, {50, 51, 0}, {50, 49, 0}}});
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](uint8_t v) { return v == 200; }));
}

namespace {

class Thumbnail : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qv_thumbnail_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    modelPath_ = folder_ / "mine.glb";
    std::ofstream(modelPath_) << "not a model file";
  }
  void TearDown() override { fs::remove_all(folder_); }
  // The model's cache for the budget, made after the model file so it counts as current.
  void Cache(const HeadModel3D& model, int32_t budget) { ASSERT_TRUE(SaveHeadCache(model, modelPath_, budget)); }

  fs::path folder_;
  fs::path modelPath_;
};

int AlphaAt(const std::vector<uint8_t>& picture, int x, int y) { return picture[(static_cast<size_t>(y) * 160 + x) * 4 + 3]; }

}  // namespace

TEST_F(Thumbnail, ATallModelFillsTheHeightAndIsCentredAcross) {
  Cache(Rectangle(0, 0, 1, 2, 0), 0);
  std::vector<uint8_t> out;
  ASSERT_TRUE(RenderModelThumbnail(modelPath_, 160, out));
  ASSERT_EQ(out.size(), 160u * 160 * 4);
  // 144 units tall from 8 to 152 (rows counted from the top), 72 wide from 44 to 116.
  for (int y : {8, 80, 151}) EXPECT_EQ(AlphaAt(out, 80, y), 255) << y;
  for (int y : {7, 152}) EXPECT_EQ(AlphaAt(out, 80, y), 0) << y;
  for (int x : {44, 115}) EXPECT_EQ(AlphaAt(out, x, 80), 255) << x;
  for (int x : {43, 116}) EXPECT_EQ(AlphaAt(out, x, 80), 0) << x;
  // Premultiplied white lit from the front: colour equal to alpha, never above it.
  const uint8_t* middle = out.data() + (static_cast<size_t>(80) * 160 + 80) * 4;
  EXPECT_LE(middle[0], middle[3]);
  EXPECT_GT(middle[0], 200);
}

TEST_F(Thumbnail, HalfCoveredPixelsAreHalfTransparentAndBackFacesAreDrawn) {
  // 2 wide and 1 + 1/72 high: 144 units across and 73 high, so the top and bottom edges lie
  // at 43.5 and 116.5, half way through a row of pixels. Wound away from the viewer.
  HeadModel3D model = Rectangle(0, 0, 2, 1 + 1 / 72.0f, 0);
  model.indices = {0, 2, 1, 0, 3, 2};
  Cache(model, 0);
  std::vector<uint8_t> out;
  ASSERT_TRUE(RenderModelThumbnail(modelPath_, 160, out));
  EXPECT_EQ(AlphaAt(out, 80, 80), 255) << "back faces are drawn";
  for (int y : {43, 116}) {
    EXPECT_EQ(AlphaAt(out, 80, y), 128) << y;
    const uint8_t* edge = out.data() + (static_cast<size_t>(y) * 160 + 80) * 4;
    const uint8_t* inside = out.data() + (static_cast<size_t>(80) * 160 + 80) * 4;
    EXPECT_NEAR(edge[1], inside[1] / 2.0, 1) << y;
  }
  EXPECT_EQ(AlphaAt(out, 80, 42), 0);
  EXPECT_EQ(AlphaAt(out, 4, 80), 0);
}

TEST_F(Thumbnail, TheCutHeadOfACacheIsPreferredAndTheLargerBudgetsAreTried) {
  std::vector<uint8_t> out = {1, 2, 3};
  EXPECT_FALSE(RenderModelThumbnail(modelPath_, 160, out)) << "neither cache nor model can be read";
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  Cache(Rectangle(0, 0, 1, 1, 0), 300000);
  ASSERT_TRUE(RenderModelThumbnail(modelPath_, 160, out));
  EXPECT_EQ(out.size(), 160u * 160 * 4);
  EXPECT_EQ(AlphaAt(out, 80, 80), 255);
}
