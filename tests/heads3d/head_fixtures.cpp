/*
 * Makes head models in code for the 3D-head tests, loads the built-in ones, and tells whether the
 * files those tests need are on disk. ReferenceHead, ShellWithHoles and ColouredBall each lay down
 * points, colours and triangle indices, then hand the model to Finish, which derives the normals,
 * the per-triangle arrays, the centre and the base copies. Finish therefore has to come last: a
 * point or triangle added after it would be missing from those arrays.
 */
#include "tests/heads3d/head_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "heads3d/internal.h"
#include "vision/looks.h"

namespace heads {

namespace fs = std::filesystem;

namespace {

V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Point normals from the triangles around each point, the base arrays and the centre.
void Finish(HeadModel3D& m) {
  m.normals.assign(m.points.size(), V3{});
  for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
    // The cross product is left unnormalised: its length is twice the triangle's area, so large
    // triangles pull a shared point's normal harder and a triangle without area adds nothing.
    const V3 n = Cross(Sub(m.points[m.indices[t + 1]], m.points[m.indices[t]]),
                       Sub(m.points[m.indices[t + 2]], m.points[m.indices[t]]));
    for (int k = 0; k < 3; ++k) {
      V3& s = m.normals[m.indices[t + k]];
      s = {s.x + n.x, s.y + n.y, s.z + n.z};
    }
  }
  for (V3& n : m.normals) {
    const float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    // A point that no triangle uses, such as one in the middle of a hole of ShellWithHoles, has a
    // sum of length 0; it gets +z instead of a division by zero.
    n = l > 0 ? V3{n.x / l, n.y / l, n.z / l} : V3{0, 0, 1};
  }
  const size_t triangles = m.indices.size() / 3;
  m.triangleMaterial.assign(triangles, -1);
  m.triangleTwoSided.assign(triangles, 1);
  m.foreign = true;
  m.fileTriangles = static_cast<int32_t>(triangles);
  V3 low{1e30f, 1e30f, 1e30f}, high{-1e30f, -1e30f, -1e30f};
  for (const V3& p : m.points) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  m.centre = {(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
  // Copied after the normals are done, so the base arrays start out equal to the current ones.
  m.basePoints = m.points;
  m.baseNormals = m.normals;
}

}  // namespace

bool InCi() {
  const char* ci = std::getenv("CI");
  // Only the exact text "true" counts; an unset variable gives null and is checked first, since a
  // string can't be made from null.
  return ci && std::string(ci) == "true";
}

bool BuiltInHeadsMade() {
  for (const char* name : {"model_human.glb", "model_mask.glb", "model_bearded.glb"})
    if (!fs::exists(fs::path(QV_BIN_DIR) / name)) return false;
  return true;
}

bool FaceModelsThere() { return fs::exists(fs::path(QV_MODELS_DIR) / "face_mesh.onnx"); }

std::unique_ptr<HeadModel3D> LoadBuiltIn(const std::string& fileName) { return LoadModel(fs::path(QV_BIN_DIR) / fileName); }

HeadModel3D ReferenceHead(const fs::path& modelFolder) {
  HeadModel3D m;
  MeshTopology topology;
  if (!LoadMeshTopology(modelFolder / "face_mesh_topology.json", topology).Ok()) return m;
  // Front point i has its back twin at i + n. The back triangles, the walls and the eye colours
  // below all rely on this, so both loops must add the points in the same order.
  const uint32_t n = FacePointCount;
  for (const V3& p : ReferenceFace) m.points.push_back(p);
  // The lowest z has to be known before the back is made. With zMin -0.2, a front point at z 0.4
  // gets its twin at -0.2 - 0.55 - 0.1 = -0.85, and one at -0.2 gets -0.7: what sticks out in
  // front also sticks out behind.
  float zMin = 1e30f;
  for (const V3& p : ReferenceFace) zMin = std::min(zMin, p.z);
  // The back: the face pushed back and rounded, a little smaller.
  for (const V3& p : ReferenceFace) m.points.push_back({p.x * 0.92f, p.y * 0.92f, zMin - 0.55f - 0.25f * p.z});
  std::map<std::pair<uint32_t, uint32_t>, int> edges;
  for (const auto& t : topology.triangles) {
    // The face mesh's table winds clockwise with y up: turned round to face the viewer.
    m.indices.insert(m.indices.end(), {t[0], t[2], t[1]});
    // The back keeps the table's own order, the reverse of the front's, so it faces away from the
    // viewer.
    m.indices.insert(m.indices.end(), {t[0] + n, t[1] + n, t[2] + n});
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = t[k], b = t[(k + 1) % 3];
      // The smaller index goes first so that neighbours running along an edge in opposite
      // directions count together: 7 to 3 and 3 to 7 both land on {3, 7}. A count of 1 then means
      // an open edge.
      ++edges[{std::min(a, b), std::max(a, b)}];
    }
  }
  // Walls along every open edge (the outline, the eyes and the mouth) close the head.
  for (const auto& [edge, uses] : edges) {
    if (uses != 1) continue;
    const auto [a, b] = edge;
    m.indices.insert(m.indices.end(), {a, b, b + n, a, b + n, a + n});
  }
  const V3 skin{0.87f, 0.68f, 0.58f};
  m.colours.assign(m.points.size(), skin);
  // Set on the front point and its back twin, so a wall between the two is dark through its whole
  // depth. The lists that follow colour the front alone.
  for (int i : {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246, 263, 249, 390, 373, 374,
                380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466})
    m.colours[i] = m.colours[i + n] = {0.22f, 0.16f, 0.13f};
  for (int i : {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185, 78, 95, 88,
                178, 87, 14, 317, 402, 318, 324, 308, 415, 310, 311, 312, 13, 82, 81, 80, 191})
    m.colours[i] = {0.72f, 0.32f, 0.32f};
  for (int i : {70, 63, 105, 66, 107, 336, 296, 334, 293, 300}) m.colours[i] = {0.35f, 0.25f, 0.2f};
  Finish(m);
  return m;
}

HeadModel3D ShellWithHoles(const std::vector<std::array<float, 3>>& holes) {
  HeadModel3D m;
  const int columns = 100, rows = 120;
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= columns; ++c) {
      const float x = -1 + 2.0f * c / columns, y = -1.2f + 2.4f * r / rows;
      m.points.push_back({x, y, 0.3f * (1 - x * x)});
    }
  const auto at = [&](int c, int r) { return static_cast<uint32_t>(r * (columns + 1) + c); };
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) {
      // A cell is left out when its centre lies within a hole, measured in x and y only. Cells are
      // 0.02 wide and high, so a radius of 0.1 opens about 79 of them with a stepped rim. The
      // points stay, which keeps the index arithmetic of `at` valid.
      const float x = -1 + 2.0f * (c + 0.5f) / columns, y = -1.2f + 2.4f * (r + 0.5f) / rows;
      const bool open = std::any_of(holes.begin(), holes.end(), [&](const std::array<float, 3>& h) {
        return std::hypot(x - h[0], y - h[1]) < h[2];
      });
      if (open) continue;
      m.indices.insert(m.indices.end(), {at(c, r), at(c + 1, r), at(c + 1, r + 1), at(c, r), at(c + 1, r + 1), at(c, r + 1)});
    }
  m.colours.assign(m.points.size(), V3{0.7f, 0.7f, 0.72f});
  Finish(m);
  return m;
}

HeadModel3D ColouredBall(int triangles) {
  HeadModel3D m;
  // A latitude-longitude ball: 2 × rings × segments triangles.
  const int segments = std::max(8, static_cast<int>(std::sqrt(triangles)));
  const int rings = std::max(4, triangles / (2 * segments));
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s <= segments; ++s) {
      // The last column repeats the positions of the first, because the seam needs texture u 1 on
      // one side and 0 on the other. That is why a row holds segments + 1 points.
      const float a = 3.14159265f * r / rings, b = 2 * 3.14159265f * s / segments;
      m.points.push_back({0.5f * std::sin(a) * std::cos(b), 0.6f * std::cos(a), 0.5f * std::sin(a) * std::sin(b)});
      m.colours.push_back(r % 2 ? V3{0.9f, 0.2f, 0.1f} : V3{0.1f, 0.3f, 0.9f});
      m.texCoords.insert(m.texCoords.end(), {static_cast<float>(s) / segments, static_cast<float>(r) / rings});
    }
  const auto at = [&](int r, int s) { return static_cast<uint32_t>(r * (segments + 1) + s); };
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s)
      m.indices.insert(m.indices.end(), {at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r, s + 1)});
  Finish(m);
  return m;
}

}  // namespace heads
