// The model fit and the hinged jaw, the eyelid drops and the mouth mode, on small models made
// here and on the built-in heads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "heads3d/internal.h"

namespace {

namespace fs = std::filesystem;

// A flat plate of points facing +z at depth z, a (cols + 1) × (rows + 1) grid over
// [x0, x1] × [y0, y1], two triangles a cell, anticlockwise seen from the front.
std::unique_ptr<HeadModel3D> Plate(float x0, float x1, float y0, float y1, float z, int cols, int rows) {
  auto m = std::make_unique<HeadModel3D>();
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= cols; ++i) {
      m->basePoints.push_back(V3{x0 + (x1 - x0) * i / cols, y0 + (y1 - y0) * j / rows, z});
      m->baseNormals.push_back(V3{0, 0, 1});
      m->colours.push_back(V3{0.8f, 0.6f, 0.5f});
      m->texCoords.insert(m->texCoords.end(), {static_cast<float>(i) / cols, static_cast<float>(j) / rows});
    }
  const auto at = [&](int i, int j) { return static_cast<uint32_t>(j * (cols + 1) + i); };
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < cols; ++i) {
      m->indices.insert(m->indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      m->triangleMaterial.insert(m->triangleMaterial.end(), {-1, -1});
      m->triangleTwoSided.insert(m->triangleTwoSided.end(), {0, 0});
    }
  m->points = m->basePoints;
  m->normals = m->baseNormals;
  m->foreign = true;
  return m;
}


TEST(ModelFit, ScalesTurnsAndMovesAboutTheCentre) {
  auto m = Plate(-0.5f, 0.5f, -0.5f, 0.5f, 0.2f, 2, 2);
  m->centre = V3{0, 0, 0.2f};
  m->foreign = false;
  ApplyModelFit(*m, ModelFit{.scale = 2, .move = {0.1f, -0.2f, 0.3f}, .turn = 90});
  // Point (0.5, 0.5, 0.2): from the centre (0.5, 0.5, 0) × 2 = (1, 1, 0); a quarter turn about y
  // carries x toward −z: (0, 1, −1); plus the centre and the move.
  const V3 p = m->points[8];
  EXPECT_NEAR(p.x, 0.1f, 1e-5f);
  EXPECT_NEAR(p.y, 0.8f, 1e-5f);
  EXPECT_NEAR(p.z, 0.2f - 1 + 0.3f, 1e-5f);
  EXPECT_NEAR(m->normals[8].x, 1, 1e-5f);  // the normal (0, 0, 1) turned toward +x
  EXPECT_FLOAT_EQ(m->fitScale, 2);
  EXPECT_NEAR(m->fitCentre.z, 0.5f, 1e-6f);
  EXPECT_NEAR(m->fitAnchor.x, 0, 1e-6f);
  EXPECT_NEAR(m->fitAnchor.z, 0.5f, 1e-6f);
  // The turns compose as Rz · Rx · Ry, and the scale never drops below 0.05.
  ApplyModelFit(*m, ModelFit{.scale = 0.01f, .turn = 30, .tip = 20, .tilt = 10, .mouthStyle = 2.6f});
  EXPECT_FLOAT_EQ(m->fitScale, 0.05f);
  EXPECT_EQ(m->mouthStyle, 3);
  const float c4 = std::cos(30 * 0.017453292f), s4 = std::sin(30 * 0.017453292f);
  const float c5 = std::cos(20 * 0.017453292f), s5 = std::sin(20 * 0.017453292f);
  const float c6 = std::cos(10 * 0.017453292f), s6 = std::sin(10 * 0.017453292f);
  // First row of Rz · Rx · Ry.
  EXPECT_NEAR(m->fitRotation[0], c6 * c4 - s6 * s5 * s4, 1e-6f);
  EXPECT_NEAR(m->fitRotation[1], -s6 * c5, 1e-6f);
  EXPECT_NEAR(m->fitRotation[2], c6 * s4 + s6 * s5 * c4, 1e-6f);
}

// A plate over the reference face's mouth: its lower rows lie below the line between the lips.
std::unique_ptr<HeadModel3D> MouthPlate() {
  auto m = Plate(-0.4f, 0.4f, -0.7f, 0.3f, 0.5f, 16, 20);
  m->centre = V3{0, -0.2f, 0.5f};
  return m;
}

TEST(JawRig, AHardModelGetsAHingedJawAndTheInsideOfAMouth) {
  auto m = MouthPlate();
  m->hardMaterial = true;
  const size_t points = m->basePoints.size(), triangles = m->indices.size() / 3;
  ApplyModelFit(*m, ModelFit{});
  ASSERT_TRUE(m->rigBuilt);
  EXPECT_EQ(m->rigPointCount, static_cast<int32_t>(points));
  EXPECT_EQ(m->rigBaseTriangles, static_cast<int32_t>(triangles));
  EXPECT_GT(m->points.size(), points);
  EXPECT_EQ(m->rigWeights.size(), m->points.size());
  EXPECT_EQ(m->basePoints.size(), m->points.size());
  EXPECT_EQ(m->texCoords.size(), m->points.size() * 2);
  // Without face points the reference face gives the pivot: between its sides, 0.05 behind.
  EXPECT_NEAR(m->jawPivot.x, 0, 1e-6f);
  EXPECT_NEAR(m->jawPivot.y, 0, 1e-6f);
  EXPECT_NEAR(m->jawPivot.z, -0.05f, 1e-6f);
  // Points below the cut turn with the jaw, points above stay.
  EXPECT_EQ(m->rigWeights[0], 1);                 // the bottom left corner
  EXPECT_EQ(m->rigWeights[points - 1], 0);        // the top right corner
  // The cut is clean: a triangle turns with the jaw whole (its seam corners are copies) or
  // stays whole, and both kinds exist.
  size_t jawTriangles = 0;
  for (size_t t = 0; t < triangles; ++t) {
    const uint32_t* c = &m->indices[t * 3];
    const int moving = (m->rigWeights[c[0]] != 0) + (m->rigWeights[c[1]] != 0) + (m->rigWeights[c[2]] != 0);
    EXPECT_TRUE(moving == 0 || moving == 3) << "triangle " << t;
    jawTriangles += moving == 3;
  }
  EXPECT_GT(jawTriangles, triangles / 5);
  EXPECT_LT(jawTriangles, triangles * 4 / 5);
  // The inside of the mouth: dark two-sided strips of rings (0, 2, 1) after the base triangles.
  ASSERT_GT(m->indices.size() / 3, triangles);
  for (size_t t = triangles; t < m->indices.size() / 3; ++t) {
    EXPECT_EQ(m->triangleMaterial[t], -1);
    EXPECT_EQ(m->triangleTwoSided[t], 1);
  }
  const uint32_t ring = m->indices[triangles * 3];
  EXPECT_EQ(m->rigWeights[ring], 0);
  EXPECT_EQ(m->rigWeights[ring + 1], 2);
  EXPECT_EQ(m->rigWeights[ring + 2], 1);
  EXPECT_NEAR(m->colours[ring + 1].x, 0.035f, 1e-6f);
  EXPECT_NEAR(m->colours[ring].x, 0.15f, 1e-6f);  // no picture: 0.3 × 0.5

  // A second fit undoes the rig and schedules its rebuild instead of rebuilding at once.
  ApplyModelFit(*m, ModelFit{.scale = 1.1f});
  EXPECT_EQ(m->points.size(), points);
  EXPECT_EQ(m->indices.size() / 3, triangles);
  EXPECT_EQ(m->rigBaseTriangles, 0);
  EXPECT_TRUE(m->rigWeights.empty());
  EXPECT_GT(m->rigRebuildAt, NowMilliseconds());
  BuildJawRig(*m);  // what the drawing does when the time has come
  EXPECT_EQ(m->rigBaseTriangles, static_cast<int32_t>(triangles));
}

TEST(JawRig, OnlyAForeignHardModelWithoutMorphTargetsIsRigged) {
  struct Case {
    const char* name;
    bool foreign, hard;
    const char* morphs;
    float style;
    bool rigged;
  } cases[] = {
      {"hard, automatic", true, true, "", 0, true},
      {"soft, automatic: the face bends instead", true, false, "", 0, false},
      {"hard with a mouth-open target", true, true, "open", 1, false},
      {"soft, hinged jaw chosen", true, false, "open", 2, true},
      {"face-width units, hinged jaw chosen", false, true, "", 2, false},
      {"hard, mouth hole chosen", true, true, "", 4, false},
  };
  for (const Case& c : cases) {
    auto m = MouthPlate();
    m->foreign = c.foreign;
    m->hardMaterial = c.hard;
    m->morphNames = c.morphs;
    ApplyModelFit(*m, ModelFit{.mouthStyle = c.style});
    EXPECT_EQ(m->rigBaseTriangles > 0, c.rigged) << c.name;
  }
}

TEST(JawRig, TheCutStopsAtTheSidesOfTheFace) {
  auto m = MouthPlate();
  const float middle = MouthLineHeight(*m, 0, 0.5f);
  EXPECT_NEAR(middle, (ReferenceFace[13].y + ReferenceFace[14].y) / 2, 1e-5f);
  // Beyond a mouth corner the cut runs down toward the pivot's height, and past the side of
  // the face nothing belongs to the jaw.
  const float corner = MouthLineHeight(*m, 0.3f, 0.3f);
  EXPECT_GT(corner, ReferenceFace[308].y);
  EXPECT_LT(corner, 0.0f);
  EXPECT_EQ(MouthLineHeight(*m, 0.6f, -0.05f), -1e30f);
  // A plate beyond the sides only: no jaw triangle, nothing added.
  auto side = Plate(1.2f, 1.5f, -0.7f, 0.3f, 0.1f, 4, 4);
  side->hardMaterial = true;
  const size_t points = side->basePoints.size();
  ApplyModelFit(*side, ModelFit{});
  EXPECT_EQ(side->rigBaseTriangles, 0);
  EXPECT_EQ(side->points.size(), points);
}

ModelMaterial Picture(uint8_t r, uint8_t g, uint8_t b) {
  ModelMaterial m;
  m.levels.push_back(ModelTexture{2, 2, {}});
  for (int i = 0; i < 4; ++i) m.levels[0].pixels.insert(m.levels[0].pixels.end(), {b, g, r, 255});
  return m;
}

TEST(HardMaterial, MetalDecidesAloneElseGreyPicturesAreHard) {
  HeadModel3D colourful, grey, greyButNotMetal, metalColourful;
  colourful.materials = {Picture(200, 120, 90)};
  grey.materials = {Picture(120, 122, 125)};
  greyButNotMetal.materials = {Picture(120, 122, 125), Picture(10, 200, 40)};  // metallic channel (B) 10
  greyButNotMetal.materials[0].metalRoughTexture = 1;
  metalColourful.materials = {Picture(200, 120, 90), Picture(250, 100, 240)};
  metalColourful.materials[0].metalRoughTexture = 1;
  EXPECT_FALSE(IsHardMaterial(colourful));
  EXPECT_TRUE(IsHardMaterial(grey));
  EXPECT_FALSE(IsHardMaterial(greyButNotMetal));
  EXPECT_TRUE(IsHardMaterial(metalColourful));
  EXPECT_FALSE(IsHardMaterial(HeadModel3D{}));
}

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

TEST(JawRig, TheBuiltInMaskIsHardAndHinged) {
  const auto mask = LoadModel(fs::path(QV_BIN_DIR) / "model_mask.glb");
  const auto human = LoadModel(fs::path(QV_BIN_DIR) / "model_human.glb");
  if (!mask || !human) {
    if (InCi()) FAIL() << "the built-in heads were not made";
    GTEST_SKIP() << "the built-in heads were not made";
  }
  EXPECT_TRUE(IsHardMaterial(*mask));
  EXPECT_FALSE(IsHardMaterial(*human));
  mask->hardMaterial = true;
  const size_t points = mask->basePoints.size();
  // Moved onto the reference face (the mask is read standing on y = 0.15, its front at z 0.08).
  ApplyModelFit(*mask, ModelFit{.move = {0, -0.75f, 0.4f}});
  EXPECT_GT(mask->rigBaseTriangles, 0);
  EXPECT_GT(mask->points.size(), points);
}

// A model tied to the reference face, with base points where the test puts them.
std::unique_ptr<HeadModel3D> OnTheReferenceFace(std::vector<V3> points) {
  auto m = std::make_unique<HeadModel3D>();
  m->faceTied = true;
  m->foreign = true;
  m->facePoints.assign(ReferenceFace.begin(), ReferenceFace.end());
  m->basePoints = std::move(points);
  return m;
}

TEST(LidDrop, ThePointsOfAnEyeDropToTheLineThroughItsCorners) {
  const V3 a = ReferenceFace[33], b = ReferenceFace[133];
  float cx = 0, cy = 0, cz = 0;
  for (int i : {33, 246, 161, 160, 159, 158, 157, 173, 133, 155, 154, 153, 145, 144, 163, 7}) {
    cx += ReferenceFace[i].x / 16, cy += ReferenceFace[i].y / 16, cz += ReferenceFace[i].z / 16;
  }
  const float d = std::hypot(b.x - a.x, b.y - a.y);
  const float lineAtCentre = a.y + (b.y - a.y) * (cx - a.x) / (b.x - a.x);
  auto m = OnTheReferenceFace({
      V3{cx, cy + 0.01f, cz},                        // inside the eye: weight 1
      V3{cx, lineAtCentre, cz},                      // level with the corner line: no drop
      V3{cx - 0.7f * d, cy, cz},                     // outside, r = 1.4, beyond the outer corner
      V3{cx, cy, cz + 0.7f * d},                     // too far in front
      V3{0.4f, -0.5f, 0.3f},                         // the cheek far below
  });
  testing::internal::CaptureStdout();
  MakeLidDrop(*m);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(m->lidPointCount, 5);
  EXPECT_NEAR(m->lidDrop[0], lineAtCentre - (cy + 0.01f), 1e-5f);
  EXPECT_EQ(m->lidSide[0], 0);
  EXPECT_NEAR(m->lidDrop[1], 0, 1e-6f);
  // s is held at the corner nearer to it (A, x smaller) and the weight is (1.8 − 1.4) / 0.8.
  ASSERT_LT(a.x, b.x);
  EXPECT_NEAR(m->lidDrop[2], (a.y - cy) * 0.5f, 1e-4f);
  EXPECT_EQ(m->lidDrop[3], 0);
  EXPECT_EQ(m->lidDrop[4], 0);
  // The other eye's points belong to eye 1.
  auto other = OnTheReferenceFace({V3{-cx, cy + 0.01f, cz}});
  MakeLidDrop(*other);
  EXPECT_EQ(other->lidSide[0], 1);
  EXPECT_NE(other->lidDrop[0], 0);
}

TEST(LidDrop, AHatsEyesNeverClose) {
  auto hat = OnTheReferenceFace({V3{0, 0, 0}, V3{0.1f, 0.1f, 0.4f}});
  hat->faceTied = false;
  MakeLidDrop(*hat);
  EXPECT_EQ(hat->lidPointCount, 2);
  EXPECT_EQ(hat->lidDrop, std::vector<float>(2, 0.0f));
}

TEST(MouthMode, ChosenStyleThenMorphTargetThenSurface) {
  struct Case {
    bool foreign;
    int style;
    const char* morphs;
    bool hard;
    int mode;
  } cases[] = {
      {false, 2, "open", true, 3},  // face-width units always bend
      {true, 4, "open", false, 4},  // a chosen mouth hole wins over a morph target
      {true, 1, "open", true, 1},   // style 1 is automatic
      {true, 0, "", true, 2},
      {true, 0, "", false, 3},
      {true, 7, "", false, 7},
  };
  for (const Case& c : cases) {
    HeadModel3D m;
    m.foreign = c.foreign;
    m.mouthStyle = c.style;
    m.morphNames = c.morphs;
    m.hardMaterial = c.hard;
    EXPECT_EQ(MouthMode(m), c.mode) << c.style << " " << c.morphs;
  }
}

}  // namespace
