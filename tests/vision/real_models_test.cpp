// The real models on clips of the shared photograph: moved, scaled, turned and partly out of
// the frame, the detector finds the face where it is, the mesh lands on the features, and the
// tracking follows the face and lets it go after the hold.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using namespace visiontest;

namespace {

constexpr float Degree = std::numbers::pi_v<float> / 180;

// Where the photograph lies in a clip's 1280 × 720 frame: scaled, moved, then turned about
// the frame's middle (clockwise on the screen for a positive angle, as ffmpeg's rotate).
struct Placement {
  const char* name;
  const char* filter;
  float scale;
  gfx::Point offset;
  float degrees;

  gfx::Point Map(gfx::Point photo) const {
    const float x = offset.x + scale * photo.x - 640, y = offset.y + scale * photo.y - 360;
    const float c = std::cos(degrees * Degree), s = std::sin(degrees * Degree);
    return {640 + c * x - s * y, 360 + s * x + c * y};
  }
  float EyeDistance() const { return scale * Distance(PhotoLeftEye, PhotoRightEye); }
  float Roll() const {
    return std::atan2(PhotoRightEye.y - PhotoLeftEye.y, PhotoRightEye.x - PhotoLeftEye.x) + degrees * Degree;
  }
};

// The face must be some 30 pixels of the detector's 128 (a 1280 × 720 frame shrinks ten times),
// so the 512-pixel photograph is shown at twice its size or more.
const Placement Placements[] = {
    {"near the top", "[0]scale=1024:1024[p];[1][p]overlay=128:-100", 2.0f, {128, -100}, 0},
    {"larger", "[0]scale=1332:1332[p];[1][p]overlay=-20:-120", 2.6f, {-20, -120}, 0},
    {"moved right and down, cut by the frame", "[0]scale=1024:1024[p];[1][p]overlay=400:80", 2.0f, {400, 80}, 0},
    {"at the left edge", "[0]scale=1024:1024[p];[1][p]overlay=-350:-100", 2.0f, {-350, -100}, 0},
    {"turned clockwise", "[0]scale=1024:1024[p];[1][p]overlay=128:-100,rotate=25*PI/180", 2.0f, {128, -100}, 25},
    {"turned the other way", "[0]scale=1024:1024[p];[1][p]overlay=128:-100,rotate=-30*PI/180", 2.0f, {128, -100}, -30},
};

// One picture from the middle of a short still clip of the placement.
Frame StillPicture(const Placement& placement, int index) {
  const fs::path clip = MakeFaceClip("still-" + std::to_string(index) + ".mp4", placement.filter, 0.2);
  if (clip.empty()) return {};
  std::vector<Frame> frames = ReadFrames(clip);
  if (frames.size() < 3) {
    ADD_FAILURE() << "the clip holds " << frames.size() << " pictures";
    return {};
  }
  return std::move(frames[2]);
}

// The real models on the processor with two threads.
class RealModels : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path folder = RealModelsFolder();
    if (folder.empty()) GTEST_SKIP() << "no real models";
    ModelOptions options;
    options.cpuOnly = true;
    options.threads = 2;
    sessions.LoadFaceModels(options, folder);
  }

  // Runs check(placement, picture) on a picture of every placement.
  template <typename Check>
  void ForEachPlacement(Check check) {
    for (size_t i = 0; i < std::size(Placements); ++i) {
      SCOPED_TRACE(Placements[i].name);
      const Frame frame = StillPicture(Placements[i], static_cast<int>(i));
      if (!frame.pixels.empty()) check(Placements[i], frame.Picture());
    }
  }

  FaceModels sessions;
  FaceDetector detector{sessions};
  FaceMeshRunner mesh{sessions};
};

}  // namespace

TEST_F(RealModels, DetectorFindsTheOneFaceWhereItIs) {
  ForEachPlacement([&](const Placement& p, const CameraPicture& picture) {
    std::vector<FaceDetection> finds;
    ASSERT_TRUE(detector.RunFaceDetector(picture, finds));
    ASSERT_EQ(finds.size(), 1u);
    const float eyes = p.EyeDistance();
    const gfx::Point eyeMiddle = p.Map({(PhotoLeftEye.x + PhotoRightEye.x) / 2, (PhotoLeftEye.y + PhotoRightEye.y) / 2});
    const gfx::Point mouth = p.Map(PhotoMouth);
    const gfx::Point faceMiddle{(eyeMiddle.x + mouth.x) / 2, (eyeMiddle.y + mouth.y) / 2};
    EXPECT_LT(Distance(finds[0].centre, faceMiddle), 0.5f * eyes);
    EXPECT_GT(finds[0].width, 1.5f * eyes);
    EXPECT_LT(finds[0].width, 4.0f * eyes);
    // The detector's eye points are coarse: the crop's angle is only near the eye line.
    EXPECT_NEAR(finds[0].crop.angle, p.Roll(), 15 * Degree);
  });
}

TEST_F(RealModels, MeshLandsOnTheEyesNoseAndMouth) {
  ForEachPlacement([&](const Placement& p, const CameraPicture& picture) {
    std::vector<FaceDetection> finds;
    ASSERT_TRUE(detector.RunFaceDetector(picture, finds));
    // As the tracking does: the detector's crop, then the crop around the first mesh.
    ASSERT_GE(mesh.RunFaceMesh(picture, finds[0].crop), MeshAcceptPresence);
    ASSERT_GE(mesh.RunFaceMesh(picture, NextFaceCrop(mesh.Mesh())), MeshAcceptPresence);
    const Face face = MeasureFace(mesh.Mesh().points);
    const float eyes = p.EyeDistance();
    EXPECT_LT(Distance(face.leftEye, p.Map(PhotoLeftEye)), 0.1f * eyes);
    EXPECT_LT(Distance(face.rightEye, p.Map(PhotoRightEye)), 0.1f * eyes);
    EXPECT_LT(Distance(face.nose, p.Map(PhotoNose)), 0.15f * eyes);
    EXPECT_LT(Distance(face.mouth, p.Map(PhotoMouth)), 0.1f * eyes);
    EXPECT_NEAR(face.roll, p.Roll(), 3 * Degree);
    EXPECT_GT(face.faceWidth, 1.5f * eyes);
    EXPECT_LT(face.faceWidth, 3.5f * eyes);
    EXPECT_GT(face.eyeWidth, 0.25f * eyes);
    EXPECT_LT(face.eyeWidth, 0.7f * eyes);
    // A smiling mouth, open eyes.
    EXPECT_GT(face.mouthWidth, 0.7f * eyes);
    EXPECT_GT(face.eyeOpen, 0.15f);
    EXPECT_GT(face.leftEyeOpen, 0.1f);
    EXPECT_GT(face.rightEyeOpen, 0.1f);
  });
}

TEST_F(RealModels, NoFaceInAnEmptyPicture) {
  const Frame grey = SolidFrame(1280, 720, 128, 128, 128);
  std::vector<FaceDetection> finds;
  EXPECT_FALSE(detector.RunFaceDetector(grey.Picture(), finds));
  EXPECT_LT(mesh.RunFaceMesh(grey.Picture(), {640, 360, 300, 0}), MeshAcceptPresence);
}

TEST_F(RealModels, TrackingFollowsTheFaceAndLetsItGoAfterTheHold) {
  // The photograph slides to the right for 2.5 s (frames 0 to 74), then is gone.
  const fs::path clip = MakeFaceClip(
      "moving.mp4", "[0]scale=1024:1024[p];[1][p]overlay=x='if(lt(t,2.5),-100+160*t,3000)':y=-100:eval=frame", 4.5);
  if (clip.empty()) return;
  const std::vector<Frame> frames = ReadFrames(clip);
  ASSERT_GE(frames.size(), 130u);
  constexpr int LastVisible = 74;

  double now = 0;
  FaceDetector timedDetector(sessions, [&] { return now; });
  WearerTracker tracker(timedDetector, mesh, [&] { return now; });
  LastGoodTrack hold;
  LogCapture log;
  int lastFound = -1;
  for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
    SCOPED_TRACE(i);
    now = i * 1000.0 / 30;
    Face face;
    const bool found = tracker.TrackWearer(frames[i].Picture(), face);
    const bool used = hold.Step(found, true, now, face);
    if (i <= LastVisible) {
      ASSERT_TRUE(found);
      const Placement moved{"", "", 2.0f, {-100 + 160 * static_cast<float>(i) / 30, -100}, 0};
      const gfx::Point eyes = moved.Map({(PhotoLeftEye.x + PhotoRightEye.x) / 2, (PhotoLeftEye.y + PhotoRightEye.y) / 2});
      EXPECT_LT(Distance({(face.leftEye.x + face.rightEye.x) / 2, (face.leftEye.y + face.rightEye.y) / 2}, eyes),
                0.2f * moved.EyeDistance());
      lastFound = i;
      if (i == LastVisible) {
        // Found once, then followed by the mesh, with a look around every tenth frame.
        EXPECT_EQ(log.Count("wearer: found at"), 1) << log.Text();
        EXPECT_LE(timedDetector.Runs(), 1 + (LastVisible + 1) / 10);
      }
    } else {
      EXPECT_FALSE(found);
      // The held face stays in use for 1500 ms (45 frames) after it was last found.
      if (i <= lastFound + 44) {
        EXPECT_TRUE(used);
      } else if (i >= lastFound + 46) {
        EXPECT_FALSE(used);
      }
    }
  }
  EXPECT_EQ(lastFound, LastVisible);
  EXPECT_FALSE(tracker.TrackState().tracking);
  EXPECT_TRUE(tracker.Place().known);
}
