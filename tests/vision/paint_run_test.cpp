// The real program wearing a painted face on a video of the shared photograph: the marks of
// the picture show in the dump on the mesh points they were drawn for, the built-in paints
// change the face and leave the room.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/program_runner.h"
#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using namespace visiontest;

namespace {

// The centre of the pixels within 60 pixels of `near` that pass `test` (the photograph has
// blue and green of its own elsewhere); count 0 when none.
template <typename Test>
gfx::Point Centre(const Frame& frame, gfx::Point near, int& count, Test test) {
  double sx = 0, sy = 0;
  count = 0;
  for (int y = std::max(0, static_cast<int>(near.y) - 60); y < std::min(frame.height, static_cast<int>(near.y) + 60); ++y)
    for (int x = std::max(0, static_cast<int>(near.x) - 60); x < std::min(frame.width, static_cast<int>(near.x) + 60); ++x) {
      const uint8_t* p = &frame.pixels[(static_cast<size_t>(y) * frame.width + x) * 4];
      if (test(p[2], p[1], p[0])) sx += x + 0.5, sy += y + 0.5, ++count;
    }
  return count ? gfx::Point{static_cast<float>(sx / count), static_cast<float>(sy / count)} : gfx::Point{};
}

}  // namespace

TEST(PaintRun, MarksOfThePaintLandOnTheirMeshPointsInTheDump) {
  const fs::path models = RealModelsFolder();
  if (models.empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = MakeFaceClip("paint-run.mp4", "[0]scale=1024:1024[p];[1][p]overlay=128:-100", 3);
  if (clip.empty()) return;
  const std::vector<Frame> frames = ReadFrames(clip);
  ASSERT_GT(frames.size(), 60u);
  MeshTopology topology;
  const Outcome loaded = LoadMeshTopology(models / "face_mesh_topology.json", topology);
  ASSERT_TRUE(loaded.Ok()) << loaded.Why();

  // Where the mesh lies on the clip's picture, by the same models.
  FaceModels sessions;
  sessions.LoadFaceModels(TestModelOptions(), models);
  FaceDetector detector(sessions);
  FaceMeshRunner runner(sessions);
  WearerTracker tracker(detector, runner, NowMilliseconds, false);
  // Followed over frames as the program follows it, so the mesh runs on the same crop.
  Face face;
  for (int i = 50; i <= 60; ++i) ASSERT_TRUE(tracker.TrackWearer(frames[i].Picture(), face)) << i;
  const FaceMesh mesh = tracker.WearerMesh();

  // A green mark on the nose tip and a blue one on the forehead, the rest clear.
  constexpr int Side = 1024;
  std::vector<uint8_t> marks(static_cast<size_t>(Side) * Side * 4, 0);
  const auto dot = [&](int point, uint8_t b, uint8_t g, uint8_t r) {
    const float cx = topology.uv[point].x * (Side - 1), cy = (1 - topology.uv[point].y) * (Side - 1);
    for (int y = 0; y < Side; ++y)
      for (int x = 0; x < Side; ++x)
        if (std::hypot(x - cx, y - cy) <= 14) {
          uint8_t* p = &marks[(static_cast<size_t>(y) * Side + x) * 4];
          p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
  };
  dot(1, 0, 255, 0);
  dot(151, 255, 0, 0);

  ProgramRun run("paint-marks");
  ASSERT_TRUE(WritePngFile(run.Folder() / "paint_marks.png", marks.data(), Side, Side));
  const fs::path dump = run.Folder() / "dump.bmp";
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "92", "--face", "none", "--paint",
                               "marks", "--dump", dump.string(), "--dump-at", "60"});
  ASSERT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
  const std::string log = run.LogText();
  EXPECT_NE(log.find("stats: painted face "), std::string::npos) << log;
  EXPECT_EQ(log.find("painted face not loaded"), std::string::npos) << log;
  const Frame drawn = ReadPictureFile(dump, 1280, 720);
  ASSERT_FALSE(drawn.pixels.empty());

  int green = 0, blue = 0;
  const gfx::Point nose = Centre(drawn, mesh.points[1], green, [](int r, int g, int b) { return g > r + 60 && g > b + 60; });
  const gfx::Point forehead = Centre(drawn, mesh.points[151], blue, [](int r, int g, int b) { return b > r + 60 && b > g + 60; });
  ASSERT_GT(green, 10);
  ASSERT_GT(blue, 10);
  EXPECT_LT(Distance(nose, mesh.points[1]), 5.0f) << nose.x << ", " << nose.y;
  EXPECT_LT(Distance(forehead, mesh.points[151]), 5.0f) << forehead.x << ", " << forehead.y;
}

TEST(PaintRun, TheBuiltInPaintsChangeTheFaceAndLeaveTheRoom) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = MakeFaceClip("paint-built-in.mp4", "[0]scale=1024:1024[p];[1][p]overlay=128:-100", 3);
  if (clip.empty()) return;
  const std::vector<Frame> frames = ReadFrames(clip);
  ASSERT_GT(frames.size(), 60u);
  const Frame& camera = frames[60];
  // The face's middle, between the eyes and the nose (the photograph at twice its size, moved
  // by the overlay).
  const gfx::Point nose{(PhotoLeftEye.x + PhotoRightEye.x + 2 * PhotoNose.x) / 2 + 128,
                        (PhotoLeftEye.y + PhotoRightEye.y + 2 * PhotoNose.y) / 2 - 100};
  for (const char* name : {"tiger", "butterfly"}) {
    SCOPED_TRACE(name);
    ProgramRun run(std::string("paint-") + name);
    const fs::path dump = run.Folder() / "dump.bmp";
    const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "62", "--face", "none", "--paint",
                                 name, "--dump", dump.string(), "--dump-at", "60"});
    ASSERT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
    const Frame drawn = ReadPictureFile(dump, 1280, 720);
    ASSERT_FALSE(drawn.pixels.empty());
    long face = 0, room = 0;
    int faceCount = 0, roomCount = 0;
    for (int y = 0; y < 720; y += 3)
      for (int x = 0; x < 1280; x += 3) {
        const size_t i = (static_cast<size_t>(y) * 1280 + x) * 4;
        const int change = std::abs(drawn.pixels[i] - camera.pixels[i]) + std::abs(drawn.pixels[i + 1] - camera.pixels[i + 1]) +
                           std::abs(drawn.pixels[i + 2] - camera.pixels[i + 2]);
        const float d = std::hypot(x - nose.x, y - nose.y);
        if (d < 50) face += change, ++faceCount;
        if (d > 400) room += change, ++roomCount;
      }
    EXPECT_GT(face / faceCount, 60) << "the paint shows round the nose";
    EXPECT_LT(room / roomCount, 6) << "the room stays as it was";
  }
}
