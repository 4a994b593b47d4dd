// The reference face and its pose fit: the table is the real face mesh of the portrait made
// frontal and symmetric, the fit recovers known poses exactly, and the quaternion round trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/base.h"
#include "heads3d/internal.h"
#include "platform/picture/picture.h"
#include "vision/vision.h"

namespace {

namespace fs = std::filesystem;

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// The rows the reference face must have exactly.
struct GivenRow {
  uint16_t index;
  V3 point;
};
constexpr GivenRow GivenRows[] = {
    {234, {-0.5f, 0, 0}},
    {454, {0.5f, 0, 0}},
    {1, {0, -0.11743f, 0.64661f}},
    {4, {0, -0.07413f, 0.65385f}},
    {13, {0, -0.30451f, 0.49942f}},
    {14, {0, -0.34025f, 0.51151f}},
    {17, {0, -0.39393f, 0.52004f}},
    {33, {-0.29004f, 0.12988f, 0.36594f}},
    {263, {0.29004f, 0.12988f, 0.36594f}},
    {61, {-0.16024f, -0.32722f, 0.43839f}},
    {291, {0.16024f, -0.32722f, 0.43839f}},
    {0, {0, -0.26614f, 0.54901f}},
    {152, {0, -0.65738f, 0.43712f}},
};

float Distance(V3 a, V3 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

// Each point's mirror image across the face's middle: the canonical mesh's texture layout is
// symmetric about u = 0.5, so the mirror of a point is the one at (1 − u, v).
std::vector<int> MirrorPoints() {
  std::vector<uint8_t> bytes;
  if (Failed(ReadWholeFile(fs::path(QV_MODELS_DIR) / "face_mesh_topology.json", bytes))) return {};
  bytes.push_back(0);
  const char* cursor = reinterpret_cast<const char*>(bytes.data());
  JsonValue json;
  if (!ParseJson(cursor, json)) return {};
  const JsonValue* uv = JsonFindMember(json, "uv");
  if (!uv || uv->items.size() != FacePointCount) return {};
  std::vector<int> mirror(FacePointCount);
  for (int i = 0; i < FacePointCount; ++i) {
    const float u = 1 - static_cast<float>(uv->items[i].items[0].number), v = static_cast<float>(uv->items[i].items[1].number);
    float best = 1e9f;
    for (int j = 0; j < FacePointCount; ++j) {
      const float du = static_cast<float>(uv->items[j].items[0].number) - u, dv = static_cast<float>(uv->items[j].items[1].number) - v;
      if (du * du + dv * dv < best) best = du * du + dv * dv, mirror[i] = j;
    }
  }
  return mirror;
}

// The reference face measured afresh: the real face mesh on the portrait (y up, z toward the
// viewer), fitted onto the given rows, made symmetric with the mirror points, then placed and
// scaled so that points 234 and 454 sit at (∓0.5, 0, 0), the depth so that the nose tip is at
// z = 0.65385. Empty without the models.
std::vector<V3> MeasuredReferenceFace() {
  const fs::path photoPath = fs::path(QV_SOURCE_DIR) / ".." / "shared" / "media" / "astronaut.png";
  if (!fs::exists(fs::path(QV_MODELS_DIR) / "face_mesh.onnx") || !fs::exists(photoPath)) return {};
  std::vector<uint8_t> bytes;
  std::unique_ptr<picture::Decoder> decoder;
  picture::BgraPicture photo;
  if (Failed(ReadWholeFile(photoPath, bytes)) || Failed(picture::Decoder::Open(std::move(bytes), decoder)) ||
      Failed(decoder->DecodeFrame(0, photo))) {
    return {};
  }
  FaceModels models;
  models.LoadFaceModels(ModelOptions{.cpuOnly = true, .threads = 1, .matte = -1}, QV_MODELS_DIR);
  FaceDetector detector(models);
  FaceMeshRunner mesh(models);
  const CameraPicture picture{photo.pixels.data(), photo.width, photo.height, photo.pixels.size()};
  std::vector<FaceDetection> found;
  if (!detector.RunFaceDetector(picture, found) || mesh.RunFaceMesh(picture, found.front().crop) < MeshAcceptPresence) {
    return {};
  }
  std::vector<V3> raw;
  for (int i = 0; i < FacePointCount; ++i) {
    raw.push_back(V3{mesh.Mesh().points[i].x, -mesh.Mesh().points[i].y, -mesh.Mesh().depths[i]});
  }
  // Onto the given rows: the photograph's own turn, size and place taken out.
  std::vector<V3> target(FacePointCount);
  std::vector<uint16_t> rows;
  for (const GivenRow& g : GivenRows) target[g.index] = g.point, rows.push_back(g.index);
  const auto pose = FitSimilarity(raw.data(), target.data(), rows);
  if (!pose) return {};
  std::vector<V3> placed;
  for (const V3& p : raw) {
    const auto& r = pose->rotation;
    placed.push_back(V3{pose->scale * (r[0] * p.x + r[1] * p.y + r[2] * p.z) + pose->offset.x,
                        pose->scale * (r[3] * p.x + r[4] * p.y + r[5] * p.z) + pose->offset.y,
                        pose->scale * (r[6] * p.x + r[7] * p.y + r[8] * p.z) + pose->offset.z});
  }
  const std::vector<int> mirror = MirrorPoints();
  if (mirror.empty()) return {};
  std::vector<V3> symmetric;
  for (int i = 0; i < FacePointCount; ++i) {
    const V3 a = placed[i], b = placed[mirror[i]];
    symmetric.push_back(V3{(a.x - b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2});
  }
  // Unit width between the sides, and the depth scaled so that the nose tip (point 4) comes
  // out where the neutral face has it: the mesh's depth unit is only roughly its width unit.
  const V3 side = symmetric[454];
  const float scale = 0.5f / side.x;
  const float depthScale = 0.65385f / ((symmetric[4].z - side.z) * scale);
  for (V3& p : symmetric) p = V3{p.x * scale, (p.y - side.y) * scale, (p.z - side.z) * scale * depthScale};
  return symmetric;
}

// The measured face as the source table of heads3d/reference_face.cpp, the given rows exact.
void WriteTable(const std::vector<V3>& measured, const fs::path& path) {
  std::vector<V3> table = measured;
  for (const GivenRow& g : GivenRows) table[g.index] = g.point;
  for (const GivenRow& g : GivenRows) {
    const V3 m = measured[g.index];
    std::printf("point %3d measured %.5f %.5f %.5f, given %.5f %.5f %.5f, %.4f apart\n", g.index, m.x, m.y, m.z, g.point.x,
                g.point.y, g.point.z, Distance(m, g.point));
  }
  std::ofstream out(path);
  for (int i = 0; i < FacePointCount; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "    {%.5ff, %.5ff, %.5ff},  // %d\n", table[i].x, table[i].y, table[i].z, i);
    out << line;
  }
}

// How far the measured portrait may lie from the given rows, in face widths: a real face is
// not the neutral one, but every given row must be recognisably the same feature. Measured: at
// most 0.054 (the outer eye corners), and 0.124 for the mouth corners, because she smiles.
constexpr float GivenRowTolerance = 0.06f;
constexpr float SmilingMouthCornerTolerance = 0.13f;

TEST(ReferenceFace, IsThePortraitsFaceMeshWithTheGivenRows) {
  const std::vector<V3> measured = MeasuredReferenceFace();
  if (measured.empty()) {
    if (InCi()) FAIL() << "the face models or the portrait are missing";
    GTEST_SKIP() << "the face models or the portrait are missing";
  }
  if (const char* path = std::getenv("QV_WRITE_REFERENCE_FACE")) WriteTable(measured, path);
  for (const GivenRow& g : GivenRows) {
    const bool corner = g.index == 61 || g.index == 291;
    EXPECT_LT(Distance(measured[g.index], g.point), corner ? SmilingMouthCornerTolerance : GivenRowTolerance)
        << "point " << g.index;
    EXPECT_EQ(ReferenceFace[g.index].x, g.point.x) << "point " << g.index;
    EXPECT_EQ(ReferenceFace[g.index].y, g.point.y) << "point " << g.index;
    EXPECT_EQ(ReferenceFace[g.index].z, g.point.z) << "point " << g.index;
  }
  float worst = 0;
  for (int i = 0; i < FacePointCount; ++i) {
    bool given = false;
    for (const GivenRow& g : GivenRows) given |= g.index == i;
    if (!given) worst = std::max(worst, Distance(measured[i], ReferenceFace[i]));
  }
  EXPECT_LT(worst, 2e-4f) << "the table no longer matches the measured face";
}

TEST(ReferenceFace, IsFrontalSymmetricAndOfUnitWidth) {
  const std::vector<int> mirror = MirrorPoints();
  if (mirror.empty()) {
    if (InCi()) FAIL() << "face_mesh_topology.json is missing";
    GTEST_SKIP() << "face_mesh_topology.json is missing";
  }
  V3 low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
  for (int i = 0; i < FacePointCount; ++i) {
    const V3 p = ReferenceFace[i], m = ReferenceFace[mirror[i]];
    bool given = false;
    for (const GivenRow& g : GivenRows) given |= g.index == i || g.index == mirror[i];
    if (!given) {
      EXPECT_NEAR(p.x, -m.x, 2e-5f) << i;
      EXPECT_NEAR(p.y, m.y, 2e-5f) << i;
      EXPECT_NEAR(p.z, m.z, 2e-5f) << i;
    }
    low = V3{std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = V3{std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  EXPECT_NEAR(low.x, -0.505f, 0.03f);
  EXPECT_NEAR(high.x, 0.505f, 0.03f);
  EXPECT_EQ(low.y, ReferenceFace[152].y);  // the chin is the lowest point
  EXPECT_NEAR(high.y, 0.495f, 0.05f);
  EXPECT_EQ(high.z, ReferenceFace[4].z);  // the nose tip is the nearest
  EXPECT_GT(low.z, -0.05f);
}

// The reference face scaled, turned and moved.
std::array<V3, FacePointCount> Posed(float scale, const std::array<float, 9>& r, V3 t) {
  std::array<V3, FacePointCount> out;
  for (int i = 0; i < FacePointCount; ++i) {
    const V3 c = ReferenceFace[i];
    out[i] = V3{scale * (r[0] * c.x + r[1] * c.y + r[2] * c.z) + t.x, scale * (r[3] * c.x + r[4] * c.y + r[5] * c.z) + t.y,
                scale * (r[6] * c.x + r[7] * c.y + r[8] * c.z) + t.z};
  }
  return out;
}

TEST(FitFacePose, RecoversAKnownScaleTurnAndMove) {
  const auto identity = FitFacePose(ReferenceFace);
  ASSERT_TRUE(identity);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(identity->rotation[k], k % 4 == 0 ? 1 : 0, 1e-6f);
  EXPECT_NEAR(identity->scale, 1, 1e-6f);
  EXPECT_NEAR(identity->offset.x, 0, 1e-6f);

  const std::array<float, 4> turns[] = {{0.9f, 0.1f, -0.3f, 0.2f}, {0.2f, 0.7f, 0.1f, -0.6f}, {0, 0, 1, 0}, {0.3f, 0, 0, -1}};
  for (const auto& q : turns) {
    const std::array<float, 9> r = QuaternionToMatrix(q);
    const V3 move{12.5f, -3.25f, 40};
    const auto points = Posed(2.0f, r, move);
    const auto pose = FitFacePose(points);
    ASSERT_TRUE(pose);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(pose->rotation[k], r[k], 1e-6f) << k;
    EXPECT_NEAR(pose->scale, 2.0f, 1e-6f);
    EXPECT_NEAR(pose->offset.x, move.x, 1e-5f);
    EXPECT_NEAR(pose->offset.y, move.y, 1e-5f);
    EXPECT_NEAR(pose->offset.z, move.z, 1e-5f);
  }
}

TEST(FitFacePose, IgnoresTheLipsAndEyelidsAndRefusesCoincidentPoints) {
  const std::array<float, 9> r = QuaternionToMatrix({0.8f, 0.2f, 0.4f, -0.1f});
  auto points = Posed(3.0f, r, V3{1, 2, 3});
  const auto before = FitFacePose(points);
  for (int i : {0, 13, 14, 17, 33, 61, 263, 291, 159, 145}) points[i] = V3{1000, -500, 7};  // a wild mouth and eye
  const auto after = FitFacePose(points);
  ASSERT_TRUE(before && after);
  EXPECT_EQ(before->rotation, after->rotation);
  EXPECT_EQ(before->scale, after->scale);
  EXPECT_EQ(before->offset.x, after->offset.x);

  std::array<V3, FacePointCount> same;
  same.fill(V3{4, 5, 6});
  EXPECT_FALSE(FitFacePose(same));  // no spread to fit: scale 0
}

TEST(FacePose, QuaternionsAndMatricesRoundTrip) {
  const std::array<float, 4> cases[] = {
      {1, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 0.5f}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0.1f, 0.9f, 0.3f, 0.2f}, {0.1f, 0.2f, 0.95f, 0.1f}};
  for (const auto& given : cases) {
    const std::array<float, 9> m = QuaternionToMatrix(given);
    const std::array<float, 4> q = MatrixToQuaternion(m);
    const std::array<float, 9> back = QuaternionToMatrix(q);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(back[k], m[k], 1e-5f);
    EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1, 1e-5f);
  }
  // The length does not matter.
  const auto m = QuaternionToMatrix({2, 0, 0, 2});
  EXPECT_NEAR(m[1], -1, 1e-6f);  // a quarter turn about z
}

}  // namespace
