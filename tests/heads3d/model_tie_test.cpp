// Tying a model to the face mesh, the head cut's height and edge fade, and the point grid of
// the cut editor, on points placed around the reference face.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "base/debug_switches.h"
#include "heads3d/internal.h"

namespace {

std::unique_ptr<HeadModel3D> Tied(std::vector<V3> points) {
  auto m = std::make_unique<HeadModel3D>();
  m->faceTied = true;
  m->foreign = true;
  m->facePoints.assign(ReferenceFace.begin(), ReferenceFace.end());
  m->basePoints = std::move(points);
  TieModel(*m);
  return m;
}

float WeightSum(const HeadModel3D& m, size_t point) {
  float sum = 0;
  for (int k = 0; k < 4; ++k) sum += m.tieWeights[point * 4 + k];
  return sum;
}

// The lip each face point belongs to, by the pairs of the line between the lips: 1 upper, −1 lower.
int LipOf(uint16_t face) {
  for (int k = 1; k <= 9; ++k) {
    if (InnerLipPairs[k][0] == face) return 1;
    if (InnerLipPairs[k][1] == face) return -1;
  }
  return 0;
}

TEST(TieModel, NearPointsGetTheFullWeightFarOnesNoneAndBetweenTheyFade) {
  const V3 nose = ReferenceFace[4];
  auto m = Tied({
      nose,                                    // on a face point
      V3{nose.x, nose.y, nose.z + 0.06f},      // 0.06 in front: still the full weight
      V3{nose.x, nose.y, nose.z + 0.13f},      // f = 0.5: the weights sum to 0.5
      V3{0, 0.2f, -0.4f},                      // the back of the head: far from every face point
  });
  EXPECT_NEAR(WeightSum(*m, 0), 1, 1e-5f);
  EXPECT_EQ(m->tieIndices[0], 4);  // the nearest first
  EXPECT_NEAR(WeightSum(*m, 1), 1, 1e-5f);
  // Other face points may lie nearer than the nose tip itself; the fade follows the nearest.
  float nearest = 1e9f;
  for (const V3& f : ReferenceFace) nearest = std::min(nearest, std::hypot(f.x - nose.x, f.y - nose.y, f.z - nose.z - 0.13f));
  const float t = std::clamp((0.2f - nearest) / 0.14f, 0.0f, 1.0f);
  EXPECT_NEAR(WeightSum(*m, 2), t * t * (3 - 2 * t), 1e-5f);
  EXPECT_EQ(WeightSum(*m, 3), 0);
  // The weights of one point fall off with the distance of their face points.
  EXPECT_GE(m->tieWeights[4], m->tieWeights[5]);
}

TEST(TieModel, NeverTiesAcrossTheLineBetweenTheLips) {
  // The middle of the line between the lips, and points just above, on and just below it.
  const V3 upper = ReferenceFace[13], lower = ReferenceFace[14];
  const float line = (upper.y + lower.y) / 2, z = (upper.z + lower.z) / 2;
  auto m = Tied({
      V3{0.0f, line + 0.003f, z},   // above
      V3{0.0f, line - 0.003f, z},   // below
      V3{0.0f, line, z},            // on the line's height: counts as above
      V3{0.0f, ReferenceFace[152].y + 0.05f, ReferenceFace[152].z},  // the chin, outside the lip area
  });
  for (size_t p = 0; p < 3; ++p) {
    const int side = p == 1 ? -1 : 1;
    ASSERT_GT(WeightSum(*m, p), 0.99f) << p;
    for (int k = 0; k < 4; ++k) EXPECT_NE(LipOf(m->tieIndices[p * 4 + k]), -side) << "point " << p << " face point " << m->tieIndices[p * 4 + k];
  }
  EXPECT_GT(WeightSum(*m, 3), 0.99f);
}

TEST(TieModel, NeedsTheFacePoints) {
  auto hat = std::make_unique<HeadModel3D>();
  hat->basePoints = {V3{0, 0, 0}};
  TieModel(*hat);
  EXPECT_TRUE(hat->tieWeights.empty());
}

TEST(FindMouthPoints, CountsPointsInsideTheLipsOrOnTeethAndFindsTheMouthsPoints) {
  const V3 upper = ReferenceFace[13], lower = ReferenceFace[14];
  const auto between = [&](int count) {  // points well inside the inner-lip outline
    std::vector<V3> points;
    for (int i = 0; i < count; ++i) {
      points.push_back(V3{-0.05f + 0.1f * (i % 10) / 9, lower.y + (upper.y - lower.y) * (0.3f + 0.4f * (i / 10) / 5), upper.z});
    }
    return points;
  };
  std::vector<V3> mouth = between(60);
  for (int face : {61, 291, 0, 17}) mouth.push_back(ReferenceFace[face]);
  const auto m = Tied(mouth);
  EXPECT_TRUE(m->mouthInside);
  const int32_t n = static_cast<int32_t>(mouth.size());
  EXPECT_EQ(m->mouthPoints, (std::vector<int32_t>{n - 4, n - 3, n - 2, n - 1}));
  EXPECT_FALSE(Tied(between(40))->mouthInside);

  // Points on the upper lip, outside the outline: they count only where the picture shows teeth.
  std::vector<V3> lip;
  for (int i = 0; i < 45; ++i) lip.push_back(V3{-0.08f + 0.16f * i / 44, (upper.y + ReferenceFace[0].y) / 2, upper.z});
  const auto bare = Tied(lip);
  EXPECT_FALSE(bare->mouthInside);
  auto teeth = std::make_unique<HeadModel3D>();
  teeth->faceTied = true;
  teeth->facePoints.assign(ReferenceFace.begin(), ReferenceFace.end());
  teeth->basePoints = lip;
  teeth->texCoords.assign(lip.size() * 2, 0.5f);
  teeth->materials.resize(1);
  teeth->materials[0].levels.push_back(ModelTexture{2, 2, std::vector<uint8_t>(16, 235)});  // off-white
  FindMouthPoints(*teeth);
  EXPECT_TRUE(teeth->mouthInside);
  teeth->materials[0].levels[0].pixels = {40, 60, 200, 255, 40, 60, 200, 255, 40, 60, 200, 255, 40, 60, 200, 255};  // red lips
  FindMouthPoints(*teeth);
  EXPECT_FALSE(teeth->mouthInside);
  EXPECT_EQ(teeth->mouthPoints, std::vector<int32_t>(4, 0));  // nothing tied
}

// Face points with the chin, the jaw corners and the sides where the test puts them.
std::vector<V3> CutFace(V3 chin, V3 jawLeft, V3 jawRight, V3 earLeft, V3 earRight) {
  std::vector<V3> f(ReferenceFace.begin(), ReferenceFace.end());
  f[152] = chin, f[58] = jawLeft, f[288] = jawRight, f[234] = earLeft, f[454] = earRight;
  return f;
}

TEST(CutLine, RisesFromTheChinTowardTheJawAndTheEars) {
  // Chin at y −0.6, z 0.4; jaw corners at y −0.3, z 0; ears at y 0.1 (earY −0.02), z −0.05.
  const auto f = CutFace({0, -0.6f, 0.4f}, {-0.4f, -0.3f, 0}, {0.4f, -0.3f, 0}, {-0.5f, 0.1f, -0.05f}, {0.5f, 0.1f, -0.05f});
  SetDebugSwitchForTests(DebugSwitch::EarOld, std::nullopt);
  const CutHeight h = CutLine(f);
  const float earY = 0.1f - 0.12f, jawY = -0.3f;
  struct Case {
    const char* name;
    V3 p;
    float height;
  } cases[] = {
      {"under the chin", {0, -1, 0.4f}, -0.6f - 0.06f},
      {"at the jaw corners' depth", {0.1f, -1, 0}, std::min(std::max(earY, jawY), jawY) - 0.06f},
      {"halfway back", {0.1f, -1, 0.2f}, -0.45f - 0.06f},
      {"outside the jaw, in front of the ears", {0.45f, -1, 0.0f}, std::min(jawY, jawY + 0.0f) - 0.06f},
      {"outside the jaw, far back", {0.45f, -1, -0.5f}, std::min(std::max(jawY, earY - 0.1f), -0.6f + 0.3f * 2.25f) - 0.06f},
  };
  for (const Case& c : cases) EXPECT_NEAR(h(c.p), c.height, 1e-5f) << c.name;
  // The old ears: outside the jaw always the side height max(earY, jawY).
  SetDebugSwitchForTests(DebugSwitch::EarOld, "");
  const CutHeight old = CutLine(f);
  SetDebugSwitchForTests(DebugSwitch::EarOld, std::nullopt);
  EXPECT_NEAR(old(V3{0.45f, -1, 0}), std::min(std::max(earY, jawY), jawY) - 0.06f, 1e-5f);
  EXPECT_NEAR(old(V3{0.45f, -1, -0.5f}), std::min(std::max(earY, jawY), 0.075f) - 0.06f, 1e-5f);
  // A chin level with the jaw corners divides by 0.0001, not by 0.
  const CutHeight flat = CutLine(CutFace({0, -0.6f, 0}, {-0.4f, -0.3f, 0}, {0.4f, -0.3f, 0}, {-0.5f, 0.1f, 0}, {0.5f, 0.1f, 0}));
  EXPECT_NEAR(flat(V3{0, -1, -0.00001f}), -0.6f + 0.3f * 0.1f - 0.06f, 1e-4f);
}

// A cut head: the face points of the reference face and a strip of points lying on the cut.
std::unique_ptr<HeadModel3D> CutStrip(bool beard) {
  auto m = std::make_unique<HeadModel3D>();
  m->faceTied = true;
  m->facePoints.assign(ReferenceFace.begin(), ReferenceFace.end());
  const CutHeight h = CutLine(m->facePoints);
  for (int i = 0; i <= 10; ++i) {
    V3 p{-0.1f + 0.02f * i, 0, ReferenceFace[152].z};
    p.y = h(p);
    m->basePoints.push_back(p);                                   // on the cut
    m->basePoints.push_back(V3{p.x, p.y + 0.05f, p.z});           // 0.05 above it
    m->basePoints.push_back(V3{p.x, p.y + 0.2f, p.z});            // well above
  }
  if (beard) m->basePoints.push_back(V3{0, m->basePoints[15].y - 0.04f, ReferenceFace[152].z});  // hangs below
  for (uint32_t i = 0; i + 2 < m->basePoints.size(); ++i) m->indices.insert(m->indices.end(), {i, i + 1, i + 2});
  return m;
}

TEST(EdgeFade, FadesTheCutsEdgeUnlessSomethingContinuesBelowIt) {
  SetDebugSwitchForTests(DebugSwitch::Edge, std::nullopt);
  const auto plain = CutStrip(false);
  const std::vector<float> fade = EdgeFade(*plain, plain->basePoints.size() + 2);
  ASSERT_EQ(fade.size(), plain->basePoints.size() + 2);
  EXPECT_NEAR(fade[15], 0, 1e-6f);                   // on the edge
  const float c = 0.05f / 0.08f;
  EXPECT_NEAR(fade[16], (3 - 2 * c) * c * c, 1e-4f);  // 0.05 above it
  EXPECT_EQ(fade[17], 1);                             // beyond 0.08
  EXPECT_EQ(fade.back(), 1);                          // past the model's points
  // A beard hanging on below the middle of the edge keeps that part of the edge shown.
  const auto bearded = CutStrip(true);
  const std::vector<float> kept = EdgeFade(*bearded, bearded->basePoints.size());
  EXPECT_EQ(kept[15], 1);
  EXPECT_LT(kept[0], 0.5f);  // the far end of the edge, more than a cell from the beard, still fades
  // QV_EDGE (even empty) turns the fade off, and so does a model that is not tied.
  SetDebugSwitchForTests(DebugSwitch::Edge, "");
  EXPECT_EQ(EdgeFade(*plain, 3), std::vector<float>(3, 1.0f));
  SetDebugSwitchForTests(DebugSwitch::Edge, std::nullopt);
  plain->faceTied = false;
  EXPECT_EQ(EdgeFade(*plain, 3), std::vector<float>(3, 1.0f));
}

TEST(PointGrid, ADabSwitchesThePointsWithinItsRadiusOnce) {
  const std::vector<V3> points = {{0, 0, 0}, {0.1f, 0, 0}, {-0.01f, 0, 0}, {0.3f, 0.3f, 0.3f}, {-0.049f, 0.02f, 0}};
  PointGrid grid;
  grid.Build(points);
  std::vector<uint8_t> keep(points.size(), 1);
  EXPECT_EQ(grid.ApplyDab(Dab{0, 0, 0, 0, false}, keep), 1);  // radius 0: only the point at the centre
  EXPECT_EQ(keep, (std::vector<uint8_t>{0, 1, 1, 1, 1}));
  EXPECT_EQ(grid.ApplyDab(Dab{0, 0, 0, 0.1f, false}, keep), 3);  // exactly at the radius is inside
  EXPECT_EQ(keep, (std::vector<uint8_t>{0, 0, 0, 1, 0}));
  EXPECT_EQ(grid.ApplyDab(Dab{0, 0, 0, 0.1f, false}, keep), 0);  // the same dab again changes nothing
  // A point just left of 0 is in cell −1 and still found from a dab on that side.
  EXPECT_EQ(grid.ApplyDab(Dab{-0.03f, 0, 0, 0.021f, true}, keep), 1);
  EXPECT_EQ(keep[2], 1);
  // A dab of enormous radius (read from a damaged file) reaches every point without a scan of
  // its whole cube.
  EXPECT_EQ(grid.ApplyDab(Dab{0, 0, 0, 1e9f, true}, keep), 3);
  EXPECT_EQ(keep, std::vector<uint8_t>(points.size(), 1));
}

TEST(FileSpace, PointsAndDabsMoveWithTheFileTransform) {
  HeadModel3D m;
  m.fileTransform = {0, -2, 0, 2, 0, 0, 0, 0, 2, 0.5f, -1, 3};  // a quarter turn, scale 2, a move
  const V3 file{0.3f, -0.7f, 1.1f};
  const Dab dab = DabToModelSpace(m, Dab{file.x, file.y, file.z, 0.1f, true});
  EXPECT_NEAR(dab.x, 0 * 0.3f - 2 * -0.7f + 0.5f, 1e-5f);
  EXPECT_NEAR(dab.y, 2 * 0.3f - 1, 1e-5f);
  EXPECT_NEAR(dab.z, 2 * 1.1f + 3, 1e-5f);
  EXPECT_NEAR(dab.r, 0.2f, 1e-5f);  // × the cube root of |det| = 8
  EXPECT_TRUE(dab.keep);
  const V3 back = PointToFileSpace(m, V3{dab.x, dab.y, dab.z});
  EXPECT_NEAR(back.x, file.x, 1e-5f);
  EXPECT_NEAR(back.y, file.y, 1e-5f);
  EXPECT_NEAR(back.z, file.z, 1e-5f);
  m.fileTransform = {1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};  // flattened: no inverse
  const V3 same = PointToFileSpace(m, V3{1, 2, 3});
  EXPECT_EQ(same.y, 2);
}

}  // namespace
