// The face mesh run on fixture models (the crop's mapping both ways, the presence), the next
// crop, and the face measurement on drawn faces.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using namespace visiontest;

namespace {

// Crop angles and face rolls are in radians, so a figure in degrees is multiplied by this.
constexpr float Degree = std::numbers::pi_v<float> / 180;

// A failure is reported at the lines in here, whichever check called, so the name in what tells
// the points apart.
void ExpectNear(gfx::Point actual, gfx::Point expected, float tolerance, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
  EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
}

}  // namespace

// Every case stores the same points and differs only in the logit. A stored point is an offset
// from the input's middle at (128, 128), which is scaled by 2, turned by 30° and added to the
// crop's centre.
TEST(FaceMesh, PointsMapBackThroughTheTurnedCropAndPresenceIsTheSigmoid) {
  struct Case {
    float logit;
    float presence;
  };
  // The sigmoid is 1 / (1 + e^-logit): 0 gives 0.5 and -3 gives 1 / 21.0855 = 0.0474259. The far
  // values check that it settles at 1 and 0.
  const Case cases[] = {{20, 1.0f}, {0, 0.5f}, {-3, 0.0474259f}, {-200, 0.0f}};
  std::vector<FixtureOutputs> sets;
  for (const Case& c : cases) {
    FixtureOutputs& outputs = sets.emplace_back();
    outputs.SetMeshPoint(0, 228, 128, 10);
    outputs.SetMeshPoint(1, 128, 0, -5);
    outputs.presence = c.logit;
  }
  const std::vector<fs::path> folders = MakeFixtureModels(sets);
  const Frame frame = SolidFrame(800, 600, 90, 90, 90);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].logit);
    FaceModels models;
    models.LoadFaceModels(TestModelOptions(), folders[i]);
    FaceMeshRunner runner(models);
    // Side 512 on a 256 input: each input pixel is two frame pixels.
    const float presence = runner.RunFaceMesh(frame.Picture(), {400, 300, 512, 30 * Degree});
    EXPECT_NEAR(presence, cases[i].presence, 1e-5);
    // A logit of 0 must still count as a face, so the threshold may not exceed 0.5. The points
    // below are checked for the rejected cases too: the mesh is filled in whatever the presence.
    EXPECT_EQ(presence >= MeshAcceptPresence, cases[i].logit >= 0);
    const FaceMesh& mesh = runner.Mesh();
    // Input (228, 128) is 100 right of the middle, so 200 frame pixels along the turned x axis.
    // Depth takes the same scale but no turn: 10 becomes 20.
    ExpectNear(mesh.points[0], {400 + 200 * std::cos(30 * Degree), 300 + 200 * std::sin(30 * Degree)}, 1e-3f, "0");
    EXPECT_NEAR(mesh.depths[0], 20, 1e-4);
    // Input (128, 0) is 128 above the middle, so 256 frame pixels along the turned upward
    // direction, (sin, -cos).
    ExpectNear(mesh.points[1], {400 + 256 * std::sin(30 * Degree), 300 - 256 * std::cos(30 * Degree)}, 1e-3f, "1");
    EXPECT_NEAR(mesh.depths[1], -10, 1e-4);
    ExpectNear(mesh.points[477], {400, 300}, 1e-3f, "the crop's middle");
  }
}

TEST(FaceMesh, InputIsTheTurnedCropWithBlackOutsideTheFrame) {
  // The right half of the frame is red.
  Frame frame = SolidFrame(640, 480, 0, 0, 0);
  for (int y = 0; y < 480; ++y)
    for (int x = 320; x < 640; ++x) frame.pixels[(static_cast<size_t>(y) * 640 + x) * 4 + 2] = 255;
  std::vector<float> planes(3 * 256 * 256);
  // Reads the first plane, which is red. Values here run from 0 to 1, not from -1 as in the
  // detector's input.
  const auto red = [&](int row, int column) { return planes[static_cast<size_t>(row) * 256 + column]; };

  SampleMeshInput(frame.Picture(), {320, 240, 256, 0}, planes.data());
  // One input pixel is one frame pixel and the crop starts at x 192, so column 250 falls near x
  // 442, in the red, and column 5 near x 197, in the black.
  EXPECT_NEAR(red(128, 250), 1.0f, 1e-5);
  EXPECT_NEAR(red(128, 5), 0.0f, 1e-5);
  // Turned by 90°, the crop's top looks at the frame's right.
  SampleMeshInput(frame.Picture(), {320, 240, 256, 90 * Degree}, planes.data());
  EXPECT_NEAR(red(5, 128), 1.0f, 1e-5);
  EXPECT_NEAR(red(250, 128), 0.0f, 1e-5);
  // A crop over the top-right corner: what lies beyond the frame is black, not the edge.
  SampleMeshInput(frame.Picture(), {640, 0, 256, 0}, planes.data());
  // This crop covers x 512 to 768 and y -128 to 128. Row 200, column 50 lies in the red at about
  // (562, 72); the next two lie right of the frame and above it.
  EXPECT_NEAR(red(200, 50), 1.0f, 1e-5);
  EXPECT_NEAR(red(200, 200), 0.0f, 1e-5);
  EXPECT_NEAR(red(50, 50), 0.0f, 1e-5);
}

TEST(FaceMesh, NextCropFollowsTheEyeLineAndEnclosesTheMesh) {
  for (float rollDegrees : {0.0f, 30.0f, -75.0f}) {
    SCOPED_TRACE(rollDegrees);
    FaceShape shape;
    shape.roll = rollDegrees * Degree;
    FaceMesh mesh;
    const std::vector<gfx::Point> points = FacePoints(shape);
    std::copy(points.begin(), points.end(), mesh.points.begin());
    const FaceCrop crop = NextFaceCrop(mesh);
    // The side and centre below hold at every roll, so the extent has to be taken along the turned
    // axes; a box along the frame's axes would change with the roll.
    EXPECT_NEAR(crop.angle, shape.roll, 1e-5);
    // The oval spans 170 across the eye line: the larger extent.
    EXPECT_NEAR(crop.side, 1.5f * 170, 1e-2);
    const gfx::Point middle = shape.At(0, shape.ovalDrop);
    EXPECT_NEAR(crop.centreX, middle.x, 1e-3);
    EXPECT_NEAR(crop.centreY, middle.y, 1e-3);
  }
}

TEST(MeasureFace, MeasuresDrawnFaces) {
  struct Case {
    const char* name;
    FaceShape shape;
    size_t points = MeshPointCount;
    // An opening is lid height over eye width, and eyeOpen is the mean of the two eyes.
    float leftEyeOpen = 0.375f, rightEyeOpen = 0.375f, eyeOpen = 0.375f;
    float turn = 0;
    gfx::Point gaze;
  };
  std::vector<Case> cases;
  cases.push_back({"upright"});
  cases.push_back({"rolled"});
  cases.back().shape.roll = 20 * Degree;
  // Mirroring puts the mesh's first eye on the picture's right, so its height of 0.5 over a width
  // of 16 is expected in rightEyeOpen.
  cases.push_back({"mirrored, the mesh's first eye closed", {}, MeshPointCount, 0.375f, 0.5f / 16, (0.375f + 0.5f / 16) / 2});
  cases.back().shape.mirrored = true;
  cases.back().shape.firstEyeHeight = 0.5f;
  cases.push_back({"second eye closed", {}, MeshPointCount, 0.375f, 0.0f, 0.375f / 2});
  cases.back().shape.secondEyeHeight = 0;
  cases.push_back({"turned towards the right eye", {}, MeshPointCount, 0.375f, 0.375f, 0.375f, 10});
  cases.back().shape.ovalShift = 10;
  // Gaze is the iris shift in eye widths, 4 / 16 and 2 / 16, and the roll must not alter it.
  cases.push_back({"looking right and down, rolled", {}, MeshPointCount, 0.375f, 0.375f, 0.375f, 0, {0.25f, 0.125f}});
  cases.back().shape.irisShift = {4, 2};
  cases.back().shape.roll = -35 * Degree;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FaceShape& s = c.shape;
    const Face face = MeasureFace(FacePoints(s));
    const float tolerance = 1e-3f;
    // Left and right are the picture's whichever set of the mesh lies there.
    const bool firstOnLeft = !s.mirrored;
    ExpectNear(face.leftEye, s.At(firstOnLeft ? -s.eyeGap / 2 : s.eyeGap / 2, 0), tolerance, "leftEye");
    ExpectNear(face.rightEye, s.At(firstOnLeft ? s.eyeGap / 2 : -s.eyeGap / 2, 0), tolerance, "rightEye");
    // The brow lies straight above its eye as the face sees it, so the lift follows the rolled
    // upward direction.
    ExpectNear(face.leftBrow, {face.leftEye.x + s.browLift * std::sin(s.roll), face.leftEye.y - s.browLift * std::cos(s.roll)},
               tolerance, "leftBrow");
    EXPECT_NEAR(face.roll, s.roll, 1e-5);
    EXPECT_NEAR(face.eyeWidth, s.eyeWidth, tolerance);
    EXPECT_NEAR(face.eyeOpen, c.eyeOpen, tolerance);
    EXPECT_NEAR(face.leftEyeOpen, c.leftEyeOpen, tolerance);
    EXPECT_NEAR(face.rightEyeOpen, c.rightEyeOpen, tolerance);
    EXPECT_NEAR(face.mouthWidth, s.mouthWidth, tolerance);
    EXPECT_NEAR(face.mouthHeight, s.mouthHeight, tolerance);
    EXPECT_NEAR(face.mouthOpen, s.innerHeight / s.mouthWidth, tolerance);
    ExpectNear(face.mouth, s.At(0, s.mouthDrop), tolerance, "mouth");
    ExpectNear(face.innerMouth, s.At(0, s.mouthDrop), tolerance, "innerMouth");
    EXPECT_NEAR(face.faceWidth, s.ovalWidth, tolerance);
    EXPECT_NEAR(face.turn, c.turn, tolerance);
    ExpectNear(face.centre, s.At(s.ovalShift, s.ovalDrop), tolerance, "centre");
    ExpectNear(face.gaze, c.gaze, tolerance, "gaze");
    // Divided by the distance between the eyes, so the raise does not depend on the face's size in
    // the picture.
    EXPECT_NEAR(face.browRaise, s.browLift / s.eyeGap, tolerance);
    ExpectNear(face.nose, s.At(0, 25), tolerance, "nose");
    // The chin moves with the oval's shift while the nose above stays on the eyes' middle line.
    ExpectNear(face.chin, s.At(s.ovalShift, s.ovalDrop + s.ovalHeight / 2), tolerance, "chin");
  }
}

TEST(MeasureFace, ShortListsMeasureWhatTheyHold) {
  const std::vector<gfx::Point> all = FacePoints(FaceShape{});
  // 386 points lack the second eye's upper lid: no lid openings, no irises.
  const Face face = MeasureFace(std::span<const gfx::Point>(all).first(386));
  // The first eye's lids are in the list, yet both openings stay 0: they are measured together or
  // not at all.
  EXPECT_EQ(face.leftEyeOpen, 0.0f);
  EXPECT_EQ(face.rightEyeOpen, 0.0f);
  EXPECT_EQ(face.gaze.x, 0.0f);
  EXPECT_NEAR(face.leftEye.x, 280, 1e-3);
  EXPECT_NEAR(face.faceWidth, 120, 0.5);  // the eye line tilts a little without those points
  // One more point, index 386, completes the lids. The irises come later in the mesh, so the gaze
  // stays 0.
  const Face withLids = MeasureFace(std::span<const gfx::Point>(all).first(387));
  EXPECT_NEAR(withLids.leftEyeOpen, 0.375f, 1e-3);
  EXPECT_EQ(withLids.gaze.x, 0.0f);
  // Nothing at all measures nothing, without dividing by zero.
  const Face empty = MeasureFace({});
  EXPECT_EQ(empty.eyeWidth, 0.0f);
  EXPECT_EQ(empty.browRaise, 0.0f);
  EXPECT_FALSE(std::isnan(empty.eyeOpen));
}
