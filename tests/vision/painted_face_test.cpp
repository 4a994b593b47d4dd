// Painted faces: the mesh's triangle table, the picture's levels and the one a face uses,
// the facing test, and marks of the picture landing on their mesh points of a real face.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <fstream>

#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using namespace visiontest;

namespace {

// Gives an empty path when the file is not there, and SetUp then skips the test. With CI set the
// same case also records a failure, so a missing file cannot pass there as a quiet skip.
fs::path TopologyFile() {
  const fs::path file = fs::path(QV_MODELS_DIR) / "face_mesh_topology.json";
  if (!fs::exists(file) && std::getenv("CI")) ADD_FAILURE() << "face_mesh_topology.json is missing in " << QV_MODELS_DIR;
  return fs::exists(file) ? file : fs::path();
}

// A premultiplied square picture of `side`, transparent, with `draw` setting pixels.
struct Texture {
  int side = 0;
  std::vector<uint8_t> pixels;
  // All bytes zero is a transparent picture in premultiplied form, so only what Fill or Dot sets
  // can show.
  explicit Texture(int s) : side(s), pixels(static_cast<size_t>(s) * s * 4, 0) {}
  void Fill(uint8_t b, uint8_t g, uint8_t r) {
    for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = b, pixels[i + 1] = g, pixels[i + 2] = r, pixels[i + 3] = 255;
  }
  // An opaque round dot centred on a texture position.
  void Dot(gfx::Point uv, float radius, uint8_t b, uint8_t g, uint8_t r) {
    // v grows upwards while rows grow downwards, hence 1 - v. Scaling by side - 1 puts 0 and 1 on
    // the first and last pixel: with side 1024, uv (0.50003, 0.45251) gives about (511.5, 560.1).
    const float cx = uv.x * (side - 1), cy = (1 - uv.y) * (side - 1);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x)
        if (std::hypot(x - cx, y - cy) <= radius) {
          uint8_t* p = &pixels[(static_cast<size_t>(y) * side + x) * 4];
          p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
  }
};

// Each test gets a folder of its own that holds the topology and the pictures it writes, so one
// path given to Choose serves for both.
class PaintedFaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    topologyFile_ = TopologyFile();
    // GTEST_SKIP returns from SetUp and the test body does not run, so the tests may take
    // topology_ and folder_ as ready.
    if (topologyFile_.empty()) GTEST_SKIP() << "no face mesh topology";
    const Outcome loaded = LoadMeshTopology(topologyFile_, topology_);
    ASSERT_TRUE(loaded.Ok()) << loaded.Why();
    // gtest builds a new fixture object for each test, so the counter is static; a plain member
    // would give every test the same folder, and create_symlink throws when the link already
    // exists.
    folder_ = TempFolder() / ("paint-" + std::to_string(counter_++));
    fs::create_directories(folder_);
    fs::create_symlink(topologyFile_, folder_ / "face_mesh_topology.json");
  }

  // `name` goes without the "paint_" prefix and the ending, just as Choose takes it. A failed
  // assertion here leaves only this helper, and the calling test runs on.
  void WritePaint(const std::string& name, int width, int height, const std::vector<uint8_t>& pixels) {
    ASSERT_TRUE(WritePngFile(folder_ / ("paint_" + name + ".png"), pixels.data(), width, height));
  }

  // A face lying flat towards the camera, its mesh points where the texture has them:
  // `scale` pixels a texture unit, from `origin`; `mirrored` turns every triangle away.
  FaceMesh FlatFace(float scale, gfx::Point origin, bool mirrored = false) const {
    FaceMesh mesh;
    for (int i = 0; i < MeshSurfacePoints; ++i) {
      const gfx::Point uv = topology_.uv[i];
      // Mirroring flips x alone, which reverses the winding of every triangle. With scale 400 and
      // origin (100, 100), point 1 at uv (0.50003, 0.45251) lands at about (300, 319).
      mesh.points[i] = {origin.x + (mirrored ? 1 - uv.x : uv.x) * scale, origin.y + (1 - uv.y) * scale};
    }
    return mesh;
  }
  // The flat face's larger side in texture units.
  float FlatExtent() const {
    // The limits start at the wrong ends of 0..1, so the first point already replaces them.
    float minU = 1, maxU = 0, minV = 1, maxV = 0;
    for (const gfx::Point& p : topology_.uv)
      minU = std::min(minU, p.x), maxU = std::max(maxU, p.x), minV = std::min(minV, p.y), maxV = std::max(maxV, p.y);
    return std::max(maxU - minU, maxV - minV);
  }

  static inline int counter_ = 0;
  fs::path topologyFile_, folder_;
  MeshTopology topology_;
};

TEST_F(PaintedFaceTest, TheTopologyHoldsTheMeshTrianglesInTheirOrder) {
  ASSERT_EQ(topology_.triangles.size(), 852u);
  ASSERT_EQ(topology_.uv.size(), 468u);
  using T = std::array<uint16_t, 3>;
  // Whole triples are compared, so a table with the same corners in another order or winding fails
  // as well.
  EXPECT_EQ(topology_.triangles[0], (T{356, 389, 264}));
  EXPECT_EQ(topology_.triangles[1], (T{127, 34, 162}));
  EXPECT_EQ(topology_.triangles[3], (T{139, 162, 34}));
  EXPECT_EQ(topology_.triangles[850], (T{339, 448, 255}));
  EXPECT_EQ(topology_.triangles[851], (T{110, 25, 228}));
  // Points 33 and 263 mirror each other (0.2801 + 0.7199 = 1), and 10 lies high while 152 lies
  // low, so a table with u or v flipped would not match.
  const struct {
    int point;
    float u, v;
  } samples[] = {{0, 0.49998f, 0.34747f}, {1, 0.50003f, 0.45251f}, {33, 0.2801f, 0.6244f},
                 {263, 0.7199f, 0.6244f}, {152, 0.49998f, 0.04555f}, {10, 0.50002f, 0.89295f}};
  for (const auto& s : samples) {
    EXPECT_NEAR(topology_.uv[s.point].x, s.u, 1e-5f) << s.point;
    EXPECT_NEAR(topology_.uv[s.point].y, s.v, 1e-5f) << s.point;
  }

  const fs::path bad = folder_ / "bad.json";
  // The texts are an index beyond the single uv entry, an index one past the last mesh point 467,
  // and JSON that breaks off.
  for (const char* text : {"{\"triangles\": [[1, 2, 3]], \"uv\": [[0, 0]]}", "{\"triangles\": [[1, 2, 468]]}", "[1"}) {
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // load; opening it again drops the text of the turn before.
    std::ofstream(bad) << text;
    MeshTopology out;
    const Outcome loaded = LoadMeshTopology(bad, out);
    EXPECT_FALSE(loaded.Ok()) << text;
    EXPECT_FALSE(loaded.Why().empty());
  }
}

TEST_F(PaintedFaceTest, APictureIsHeldAtFourSizesAndAPictureNotSquareIsRefused) {
  Texture square(1000);
  square.Fill(40, 80, 200);
  WritePaint("square", 1000, 1000, square.pixels);
  WritePaint("wide", 800, 600, std::vector<uint8_t>(800 * 600 * 4, 255));
  // One pixel is a square too, yet it is refused: being square is not enough.
  WritePaint("dot", 1, 1, {1, 2, 3, 255});
  LogCapture log;
  PaintedFace paint;
  paint.Choose("square", folder_);
  EXPECT_EQ(paint.LevelSizes(), (std::vector<int32_t>{1000, 512, 256, 128}));
  EXPECT_TRUE(paint.Ready());
  // A good picture was chosen just before, so each failed choice must also let go of what was
  // loaded.
  for (const char* name : {"wide", "dot", "missing"}) {
    paint.Choose(name, folder_);
    EXPECT_FALSE(paint.Ready()) << name;
    EXPECT_EQ(log.Count(std::string("painted face not loaded: paint_") + name + ".png"), 1) << log.Text();
  }
  // The same name again loads nothing and logs nothing more.
  paint.Choose("missing", folder_);
  EXPECT_EQ(log.Count("painted face not loaded: paint_missing.png"), 1);
  paint.Choose("", folder_);
  EXPECT_FALSE(paint.Ready());
}

TEST_F(PaintedFaceTest, TheBuiltInPaintsLoad) {
  for (const char* name : {"tiger", "butterfly"}) {
    PaintedFace paint;
    paint.Choose(name, QV_BIN_DIR);
    EXPECT_EQ(paint.LevelSizes(), (std::vector<int32_t>{1024, 512, 256, 128})) << name;
  }
}

TEST_F(PaintedFaceTest, AFaceSamplesTheLevelOfItsSizeAndOnlyWhereItFacesTheCamera) {
  Texture texture(1024);
  texture.Fill(200, 40, 40);
  WritePaint("blue", 1024, 1024, texture.pixels);
  PaintedFace paint;
  paint.Choose("blue", folder_);
  // Each expected level is the smallest one that is not below the face's size: for 300 pixels 256
  // is too small, so 512 is used.
  const struct {
    float box;
    int32_t level;
  } cases[] = {{300, 512}, {950, 1024}, {100, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.box);
    Frame frame = SolidFrame(1100, 1100, 90, 90, 90);
    // Dividing by FlatExtent makes the face's larger side exactly c.box pixels, whatever part of
    // the texture the mesh fills.
    paint.Apply(frame.pixels.data(), frame.width, frame.height, FlatFace(c.box / FlatExtent(), {60, 60}), 1000);
    EXPECT_EQ(paint.LastLevelSize(), c.level);
  }

  // Facing the camera the paint covers the face's middle; turned away, nothing at all.
  for (bool mirrored : {false, true}) {
    SCOPED_TRACE(mirrored ? "turned away" : "facing");
    // A new object for each turn, so nothing kept from the facing face can reach the mirrored one.
    PaintedFace fresh;
    fresh.Choose("blue", folder_);
    Frame frame = SolidFrame(600, 600, 90, 90, 90);
    const Frame before = frame;
    fresh.Apply(frame.pixels.data(), frame.width, frame.height, FlatFace(400, {100, 100}, mirrored), 1000);
    const uint8_t* nose = &frame.pixels[(static_cast<size_t>(100 + (1 - topology_.uv[1].y) * 400) * 600 +
                                         static_cast<size_t>(100 + topology_.uv[1].x * 400)) * 4];
    if (mirrored) {
      EXPECT_EQ(frame.pixels, before.pixels);
    } else {
      // On the plain grey frame blue and red are equal, and full paint sets them 160 apart (200
      // against 40), so a margin of 50 leaves room for blended paint.
      EXPECT_GT(nose[0], nose[2] + 50) << "blue paint on the nose";
    }
  }
}

TEST_F(PaintedFaceTest, MarksOfThePictureLandOnTheirPointsOfARealFace) {
  const fs::path models = RealModelsFolder();
  if (models.empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = MakeFaceClip("paint-still.mp4", "[0]scale=1024:1024[p];[1][p]overlay=128:-100", 0.2);
  if (clip.empty()) return;
  const std::vector<Frame> frames = ReadFrames(clip);
  ASSERT_GE(frames.size(), 3u);
  FaceModels sessions;
  sessions.LoadFaceModels(TestModelOptions(), models);
  FaceDetector detector(sessions);
  FaceMeshRunner mesh(sessions);
  WearerTracker tracker(detector, mesh, NowMilliseconds, false);
  Face face;
  ASSERT_TRUE(tracker.TrackWearer(frames[2].Picture(), face));
  const FaceMesh& wearer = tracker.WearerMesh();

  // Nose tip, forehead, chin and the two cheeks.
  for (int point : {1, 151, 199, 50, 280}) {
    SCOPED_TRACE("point " + std::to_string(point));
    Texture texture(1024);
    texture.Dot(topology_.uv[point], 14, 0, 255, 0);
    WritePaint("mark" + std::to_string(point), 1024, 1024, texture.pixels);
    PaintedFace paint;
    paint.Choose("mark" + std::to_string(point), folder_);
    // A fresh copy each time, or the marks of earlier points would be counted too.
    Frame frame = frames[2];
    paint.Apply(frame.pixels.data(), frame.width, frame.height, wearer, 1000);
    double sx = 0, sy = 0;
    int count = 0;
    for (int y = 0; y < frame.height; ++y)
      for (int x = 0; x < frame.width; ++x) {
        const uint8_t* p = &frame.pixels[(static_cast<size_t>(y) * frame.width + x) * 4];
        // Green must lead both other channels by 60, which picks the mark out of the photograph.
        // Adding 0.5 takes the pixel's centre.
        if (p[1] > p[2] + 60 && p[1] > p[0] + 60) sx += x + 0.5, sy += y + 0.5, ++count;
      }
    // Stops before the division by count below, and before a few stray pixels could pass as a
    // mark.
    ASSERT_GT(count, 10);
    EXPECT_LT(Distance({static_cast<float>(sx / count), static_cast<float>(sy / count)}, wearer.points[point]), 3.0f);
  }
}

}  // namespace
