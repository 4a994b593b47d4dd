// Making a model light enough to draw live: grids sized for the budget, pieces kept apart,
// orientation kept, unused points dropped; and the built-in textured head made fine and reduced
// again, drawn to look at (tests/heads3d/pictures of the build).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "base/debug_switches.h"
#include "heads3d/internal.h"
#include "platform/picture/picture.h"
#include "tools/tools.h"

namespace {

namespace fs = std::filesystem;

// A closed model of loose pieces: every array filled per point.
struct Builder {
  HeadModel3D model;
  uint32_t Point(V3 p, V3 colour = {1, 1, 1}, float u = 0, float v = 0) {
    model.points.push_back(p);
    model.normals.push_back(V3{0, 0, 1});
    model.colours.push_back(colour);
    model.texCoords.insert(model.texCoords.end(), {u, v});
    return static_cast<uint32_t>(model.points.size() - 1);
  }
  void Triangle(uint32_t a, uint32_t b, uint32_t c, int32_t material = -1) {
    model.indices.insert(model.indices.end(), {a, b, c});
    model.triangleMaterial.push_back(material);
    model.triangleTwoSided.push_back(0);
  }
};

size_t Triangles(const HeadModel3D& m) { return m.indices.size() / 3; }

// A sphere of latitude and longitude rings, facing out: anticlockwise seen from outside.
HeadModel3D Sphere(int rings, int segments, V3 centre = {}, float radius = 0.5f) {
  Builder b;
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const float theta = 3.14159265f * r / rings, phi = 6.2831853f * s / segments;
      const bool pole = r == 0 || r == rings;  // exactly one position at each pole
      const V3 n = pole ? V3{0, r == 0 ? 1.0f : -1.0f, 0}
                        : V3{std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)};
      b.Point(V3{centre.x + radius * n.x, centre.y + radius * n.y, centre.z + radius * n.z});
      b.model.normals.back() = n;
    }
  const auto at = [&](int r, int s) { return static_cast<uint32_t>(r * segments + (s % segments)); };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      b.Triangle(at(r, s), at(r, s + 1), at(r + 1, s + 1));
      b.Triangle(at(r, s), at(r + 1, s + 1), at(r + 1, s));
    }
  return b.model;
}

V3 FaceNormal(const HeadModel3D& m, size_t t) {
  const V3 a = m.points[m.indices[t * 3]], b = m.points[m.indices[t * 3 + 1]], c = m.points[m.indices[t * 3 + 2]];
  const V3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
  return {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
}

TEST(ReduceModel, KeepsAboutTheBudgetAndEachTrianglesFacing) {
  for (int budget : {500, 2000, 8000}) {
    HeadModel3D sphere = Sphere(100, 200);  // 40 000 triangles
    ReduceModel(sphere, budget);
    EXPECT_LE(Triangles(sphere), static_cast<size_t>(budget)) << budget;
    EXPECT_GT(Triangles(sphere), static_cast<size_t>(budget) / 3) << budget;
    EXPECT_EQ(sphere.triangleTwoSided, std::vector<uint8_t>(Triangles(sphere), 1));
    EXPECT_EQ(sphere.normals.size(), sphere.points.size());
    // The kept triangles still face out of the sphere, and so do the new normals.
    size_t inward = 0, inwardNormals = 0;
    for (size_t t = 0; t < Triangles(sphere); ++t) {
      const V3 n = FaceNormal(sphere, t);
      const V3 a = sphere.points[sphere.indices[t * 3]];
      inward += n.x * a.x + n.y * a.y + n.z * a.z <= 0;
    }
    for (size_t i = 0; i < sphere.points.size(); ++i) {
      const V3 p = sphere.points[i], n = sphere.normals[i];
      inwardNormals += n.x * p.x + n.y * p.y + n.z * p.z <= 0;
    }
    EXPECT_LE(inward, Triangles(sphere) / 200) << budget;
    EXPECT_EQ(inwardNormals, 0u) << budget;
  }
}

TEST(ReduceModel, TheGridStaysWithinFourAndFourHundredCells) {
  // A budget larger than even 400 cells keep: the finest grid; a sphere this coarse keeps all.
  HeadModel3D coarse = Sphere(10, 20);
  const size_t before = Triangles(coarse);
  ReduceModel(coarse, 1000000);
  EXPECT_EQ(Triangles(coarse), before - 2 * 20);  // only the slivers at the poles collapse
  // A budget below what five cells keep: four cells, and more triangles than the budget.
  HeadModel3D fine = Sphere(40, 80);
  ReduceModel(fine, 1);
  EXPECT_GT(Triangles(fine), 1u);
  EXPECT_LT(Triangles(fine), 200u);
}

TEST(ReduceModel, SameTrianglesOnceCollapsedOnesGonePiecesApart) {
  Builder b;
  // Piece one: red, a big triangle and its exact copy; piece two: blue, touching piece one's
  // corner cell, with texture coordinates of its own; a tiny triangle that falls in one cell.
  const uint32_t r0 = b.Point({0, 0, 0}, {1, 0, 0}, 0.1f, 0.1f), r1 = b.Point({1, 0, 0}, {1, 0, 0}), r2 = b.Point({0, 1, 0}, {1, 0, 0});
  b.Triangle(r0, r1, r2, 3);
  b.Triangle(r0, r1, r2, 4);
  const uint32_t c0 = b.Point({0.001f, 0.001f, 0}, {0, 0, 1}, 0.9f, 0.9f), c1 = b.Point({1, 1, 1}, {0, 0, 1}),
                 c2 = b.Point({0, 1, 1}, {0, 0, 1});
  b.Triangle(c0, c1, c2, 5);
  const uint32_t t0 = b.Point({0.5f, 0.5f, 0.5f}), t1 = b.Point({0.501f, 0.5f, 0.5f}), t2 = b.Point({0.5f, 0.501f, 0.5f});
  b.Triangle(t0, t1, t2, 6);
  const uint32_t lonely = b.Point({0.9f, 0.1f, 0.9f}, {0, 1, 0});  // no triangle uses it
  (void)lonely;
  HeadModel3D m = std::move(b.model);
  ReduceModel(m, 100);
  ASSERT_EQ(Triangles(m), 2u);  // the copy and the tiny one are gone
  EXPECT_EQ(m.triangleMaterial, (std::vector<int32_t>{3, 5}));
  // The corners at the origin share one position but keep their own colour and texture.
  const uint32_t red = m.indices[0], blue = m.indices[3];
  EXPECT_NE(red, blue);
  EXPECT_EQ(m.points[red].x, m.points[blue].x);
  EXPECT_EQ(m.colours[red].x, 1);
  EXPECT_EQ(m.colours[blue].z, 1);
  EXPECT_FLOAT_EQ(m.texCoords[red * 2], 0.1f);
  EXPECT_FLOAT_EQ(m.texCoords[blue * 2], 0.9f);
  // Unused points survive the reduction and go with the compaction, unless QV_KEEP_POINTS.
  const size_t reduced = m.points.size();
  EXPECT_GT(reduced, 6u);
  HeadModel3D kept = m;
  SetDebugSwitchForTests(DebugSwitch::KeepPoints, "");
  CompactPoints(kept);
  SetDebugSwitchForTests(DebugSwitch::KeepPoints, std::nullopt);
  EXPECT_EQ(kept.points.size(), reduced);
  CompactPoints(m);
  EXPECT_EQ(m.points.size(), 6u);
  EXPECT_EQ(m.colours.size(), 6u);
  EXPECT_EQ(m.texCoords.size(), 12u);
  for (uint32_t i : m.indices) EXPECT_LT(i, 6u);
  EXPECT_EQ(m.colours[m.indices[3]].z, 1);  // the blue corner moved with its point
  // With every point used nothing changes.
  const HeadModel3D before = m;
  CompactPoints(m);
  EXPECT_EQ(m.indices, before.indices);
  EXPECT_EQ(m.points.size(), before.points.size());
}

TEST(CompactPoints, LeavesTextureCoordinatesOfTheWrongLengthAlone) {
  Builder b;
  b.Triangle(b.Point({0, 0, 0}), b.Point({1, 0, 0}), b.Point({0, 1, 0}));
  b.Point({5, 5, 5});
  b.model.texCoords = {1, 2, 3};
  b.model.mouthMorph.assign(4, V3{0.5f, 0, 0});
  CompactPoints(b.model);
  EXPECT_EQ(b.model.points.size(), 3u);
  EXPECT_EQ(b.model.mouthMorph.size(), 3u);
  EXPECT_EQ(b.model.texCoords, (std::vector<float>{1, 2, 3}));
}

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

void SavePng(const RenderedPicture& p, const std::string& name) {
  const fs::path folder = fs::path(QV_BUILD_DIR) / "tests" / "heads3d" / "pictures";
  fs::create_directories(folder);
  std::vector<uint8_t> png;
  ASSERT_TRUE(Succeeded(picture::EncodePng(p.pixels.data(), p.width, p.height, p.width * 4, picture::Layout::Bgra, png)));
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
}

double MeanDifference(const RenderedPicture& a, const RenderedPicture& b) {
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
  return sum / a.pixels.size();
}

TEST(ReducedHead, TheFineBuiltInHeadReducedTo30kAnd50kLooksTheSame) {
  auto head = LoadModel(fs::path(QV_BIN_DIR) / "model_human.glb");
  if (!head) {
    if (InCi()) FAIL() << "model_human.glb was not made";
    GTEST_SKIP() << "model_human.glb was not made";
  }
  SubdivideModel(*head, 9);
  ASSERT_GT(Triangles(*head), 250000u);
  const RenderedPicture fine = RenderModel(*head, 512, 512);
  SavePng(fine, "human_fine.png");
  for (int budget : {30000, 50000}) {
    HeadModel3D reduced = *head;
    ReduceModel(reduced, budget);
    CompactPoints(reduced);
    EXPECT_LE(Triangles(reduced), static_cast<size_t>(budget));
    EXPECT_GT(Triangles(reduced), static_cast<size_t>(budget) * 6 / 10);
    const RenderedPicture picture = RenderModel(reduced, 512, 512);
    SavePng(picture, "human_reduced_" + std::to_string(budget / 1000) + "k.png");
    // The same head: only the finest detail and a few edge pixels differ.
    EXPECT_LT(MeanDifference(picture, fine), 4.0) << budget;
  }
}

}  // namespace
