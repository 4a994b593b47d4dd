// Making a model light enough to draw live: its points merged on a grid sized for the triangle
// budget, each piece of the model kept apart, then the points no triangle uses dropped.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "base/debug_switches.h"
#include "heads3d/internal.h"

namespace {

V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
void AddTo(V3& sum, V3 v) { sum.x += v.x, sum.y += v.y, sum.z += v.z; }
V3 Scaled(V3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }
float Length(V3 v) { return std::sqrt(Dot(v, v)); }

// Follows the parents up to the point that stands for the whole piece. Each point passed is linked
// to its grandparent on the way, which keeps later walks short.
uint32_t Root(std::vector<uint32_t>& parent, uint32_t i) {
  while (parent[i] != i) i = parent[i] = parent[parent[i]];
  return i;
}

// The grid cell of every point at resolution r over the box from `low` with extent E:
// (min(trunc((x − xmin)·r / E), r − 1), likewise y and z) as cx + r·(cy + r·cz).
void Cells(const std::vector<V3>& points, V3 low, float extent, int r, std::vector<uint32_t>& cells) {
  const float resolution = static_cast<float>(r);
  const auto at = [&](float v, float from) {
    const float c = (v - from) * resolution / extent;
    if (!(c > 0)) return 0u;  // also NaN
    // A point on the far side of the box would land in cell r, so it is held to r - 1. With r = 4
    // and an extent of 2, an offset of 1.2 gives 2.4 and cell 2, and an offset of 2 gives 4 and
    // cell 3.
    return c >= resolution - 1 ? static_cast<uint32_t>(r - 1) : static_cast<uint32_t>(c);
  };
  cells.resize(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const V3 p = points[i];
    // At the finest grid, r = 400, there are 64 million cells, which fits in 32 bits.
    cells[i] = at(p.x, low.x) + static_cast<uint32_t>(r) * (at(p.y, low.y) + static_cast<uint32_t>(r) * at(p.z, low.z));
  }
}

// A position cluster: the points of one cell.
struct Cluster {
  // These are sums while points are gathered and become averages only when divided by count. The
  // last, faceNormal, is filled after the reduced triangles are known.
  V3 position, normal, mouth, blink, faceNormal;
  uint32_t count = 0;
};
// An output point: the points of one piece of the model in one cell.
struct OutputPoint {
  // Several output points can share one cluster. They then share its position, so pieces that meet
  // stay together, while colour and texture coordinates are kept per piece and do not bleed across
  // a seam.
  uint32_t cluster = 0;
  V3 colour;
  double u = 0, v = 0;
  uint32_t count = 0;
};

}  // namespace

// Finds the pieces, picks a grid, gathers points into clusters and output points, rebuilds the
// triangles and then the normals. The model is written only at the very end, so every early return
// leaves it as it was. The base arrays are not touched; PrepareModel copies them afterwards.
void ReduceModel(HeadModel3D& model, int budget) {
  const size_t n = model.points.size();
  // The per-point arrays must run in parallel, with one material per triangle.
  if (n == 0 || model.normals.size() != n || model.colours.size() != n || model.texCoords.size() != n * 2 ||
      model.triangleMaterial.size() * 3 != model.indices.size()) {
    return;
  }
  // The morphs are optional and are carried only when they hold one entry per point.
  const bool carryMouth = model.mouthMorph.size() == n, carryBlink = model.blinkMorph.size() == n;
  const size_t triangles = model.indices.size() / 3;
  // Checked once here, so the steps below can use the indices directly.
  for (uint32_t i : model.indices) {
    if (i >= n) return;
  }

  // The model's pieces: points joined through shared triangles.
  std::vector<uint32_t> root(n);
  std::iota(root.begin(), root.end(), 0u);
  for (size_t t = 0; t < triangles; ++t) {
    const uint32_t a = Root(root, model.indices[t * 3]);
    for (int k = 1; k < 3; ++k) {
      const uint32_t b = Root(root, model.indices[t * 3 + k]);
      // Joining two roots joins their whole pieces.
      if (a != b) root[b] = a;
    }
  }
  // Flattened, so root[k] can be used directly as the piece's number.
  for (uint32_t i = 0; i < n; ++i) root[i] = Root(root, i);

  V3 low = model.points[0], high = model.points[0];
  for (const V3& p : model.points) {
    low = V3{std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = V3{std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  // The longest side is used for all three axes, which makes the cells cubes. The small floor
  // avoids a division by zero when all points coincide.
  const float extent = std::max({high.x - low.x, high.y - low.y, std::max(high.z - low.z, 1e-6f)});

  // The finest grid that keeps no more than the budget.
  std::vector<uint32_t> cell;
  // Counts the triangles whose corners fall in three different cells; the others collapse.
  // Duplicates are still counted, so the final number can be lower.
  const auto kept = [&](int r) {
    Cells(model.points, low, extent, r, cell);
    int count = 0;
    for (size_t t = 0; t < triangles; ++t) {
      const uint32_t a = cell[model.indices[t * 3]], b = cell[model.indices[t * 3 + 1]], c = cell[model.indices[t * 3 + 2]];
      count += a != b && b != c && a != c;
    }
    return count;
  };
  int lo = 4, hi = 400;
  while (lo < hi) {
    // The middle is rounded up so that the search always moves: with lo = 4 and hi = 5 it tries 5,
    // where rounding down would try 4 and could repeat forever. The search takes the count to grow
    // with r. The lowest grid, 4, is used untested when nothing finer fits.
    const int r = (lo + hi + 1) / 2;
    if (kept(r) <= budget) {
      lo = r;
    } else {
      hi = r - 1;
    }
  }
  // The search may have ended on a grid that was too fine, so the cells are computed again for the
  // chosen one.
  Cells(model.points, low, extent, lo, cell);

  std::vector<Cluster> clusters;
  std::vector<OutputPoint> outputs;
  std::unordered_map<uint32_t, uint32_t> clusterOf;
  std::unordered_map<uint64_t, uint32_t> outputOf;
  std::vector<uint32_t> outputOfPoint(n);
  clusterOf.reserve(n);
  outputOf.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    // The value offered is the index the next new cluster would get. For a known cell, emplace
    // ignores it and returns the existing entry.
    const auto [c, newCluster] = clusterOf.emplace(cell[k], static_cast<uint32_t>(clusters.size()));
    if (newCluster) clusters.emplace_back();
    Cluster& cluster = clusters[c->second];
    AddTo(cluster.position, model.points[k]);
    AddTo(cluster.normal, model.normals[k]);
    if (carryMouth) AddTo(cluster.mouth, model.mouthMorph[k]);
    if (carryBlink) AddTo(cluster.blink, model.blinkMorph[k]);
    ++cluster.count;
    // The cell goes in the upper half and the piece in the lower, so two pieces in one cell get
    // separate output points.
    const uint64_t key = static_cast<uint64_t>(cell[k]) << 32 | root[k];
    const auto [o, newOutput] = outputOf.emplace(key, static_cast<uint32_t>(outputs.size()));
    if (newOutput) {
      outputs.emplace_back();
      outputs.back().cluster = c->second;
    }
    OutputPoint& out = outputs[o->second];
    AddTo(out.colour, model.colours[k]);
    out.u += model.texCoords[k * 2];
    out.v += model.texCoords[k * 2 + 1];
    ++out.count;
    outputOfPoint[k] = o->second;
  }
  // Output point indices share one 64-bit key, 21 bits each; beyond that the model cannot be
  // reduced this way and stays as it is.
  if (outputs.size() >= (1u << 21)) return;

  const auto average = [](V3 sum, uint32_t count) { return Scaled(sum, 1.0f / static_cast<float>(count)); };
  std::vector<uint32_t> indices;
  std::vector<int32_t> materials;
  std::unordered_set<uint64_t> seen;
  seen.reserve(static_cast<size_t>(std::max(budget, 1)) * 2);
  for (size_t t = 0; t < triangles; ++t) {
    const uint32_t* corner = &model.indices[t * 3];
    const uint32_t o0 = outputOfPoint[corner[0]], o1 = outputOfPoint[corner[1]], o2 = outputOfPoint[corner[2]];
    const uint32_t c0 = outputs[o0].cluster, c1 = outputs[o1].cluster, c2 = outputs[o2].cluster;
    // Clusters are compared, not output points: two output points of one cluster share a position,
    // and the triangle would have no area.
    if (c0 == c1 || c1 == c2 || c0 == c2) continue;
    uint64_t sorted[3] = {o0, o1, o2};
    // Sorting makes the key independent of corner order, so the same three points are kept once,
    // whichever way round they run. The first triangle wins, and with it its material.
    std::sort(sorted, sorted + 3);
    if (!seen.insert(sorted[0] << 42 | sorted[1] << 21 | sorted[2]).second) continue;
    const V3 p0 = model.points[corner[0]];
    const V3 before = Cross(Sub(model.points[corner[1]], p0), Sub(model.points[corner[2]], p0));
    const V3 m0 = average(clusters[c0].position, clusters[c0].count);
    const V3 after = Cross(Sub(average(clusters[c1].position, clusters[c1].count), m0),
                           Sub(average(clusters[c2].position, clusters[c2].count), m0));
    // Moving the corners to their averages can turn a triangle over. A negative product means it
    // now faces the other way, so two corners are swapped back.
    if (Dot(before, after) < 0) {
      indices.insert(indices.end(), {o0, o2, o1});
    } else {
      indices.insert(indices.end(), {o0, o1, o2});
    }
    materials.push_back(model.triangleMaterial[t]);
  }

  const size_t m = outputs.size();
  std::vector<V3> points(m), colours(m), mouth, blink;
  std::vector<float> texCoords(m * 2);
  if (carryMouth) mouth.resize(m);
  if (carryBlink) blink.resize(m);
  for (size_t i = 0; i < m; ++i) {
    const OutputPoint& out = outputs[i];
    const Cluster& cluster = clusters[out.cluster];
    // Position and morphs come from the cluster and colour and texture from the piece, so touching
    // pieces also move together when a morph is applied.
    points[i] = average(cluster.position, cluster.count);
    if (carryMouth) mouth[i] = average(cluster.mouth, cluster.count);
    if (carryBlink) blink[i] = average(cluster.blink, cluster.count);
    colours[i] = average(out.colour, out.count);
    texCoords[i * 2] = static_cast<float>(out.u / out.count);
    texCoords[i * 2 + 1] = static_cast<float>(out.v / out.count);
  }
  // Face normals summed per cluster, each turned to agree with the sum so far: a reduced
  // surface may have lost a consistent winding.
  for (size_t t = 0; t * 3 < indices.size(); ++t) {
    const uint32_t* c = &indices[t * 3];
    // Left at its full length, which is twice the triangle's area, so large triangles count for
    // more in the sum.
    const V3 normal = Cross(Sub(points[c[1]], points[c[0]]), Sub(points[c[2]], points[c[0]]));
    for (int k = 0; k < 3; ++k) {
      V3& sum = clusters[outputs[c[k]].cluster].faceNormal;
      AddTo(sum, Dot(normal, sum) < 0 ? Scaled(normal, -1) : normal);
    }
  }
  std::vector<V3> normals(m);
  for (size_t i = 0; i < m; ++i) {
    const Cluster& cluster = clusters[outputs[i].cluster];
    const float length = Length(cluster.normal);
    // Unit normals that agree add up to about the point count, while opposing ones cancel. For 4
    // points the sum must be longer than 1.2: four alike give 4 and are used, two against two give
    // 0 and fall back to the face normals.
    if (model.consistentWinding && length > 0.3f * static_cast<float>(cluster.count)) {
      normals[i] = Scaled(cluster.normal, 1 / length);
    } else {
      const float faceLength = Length(cluster.faceNormal);
      // A cluster that no remaining triangle uses has no face normal and gets a fixed direction
      // instead of a division by zero.
      normals[i] = faceLength > 0 ? Scaled(cluster.faceNormal, 1 / faceLength) : V3{0, 0, 1};
    }
  }

  model.points = std::move(points);
  model.normals = std::move(normals);
  model.colours = std::move(colours);
  model.texCoords = std::move(texCoords);
  if (carryMouth) model.mouthMorph = std::move(mouth);
  if (carryBlink) model.blinkMorph = std::move(blink);
  // The winding can no longer be relied on, so each triangle is drawn from both sides.
  model.triangleTwoSided.assign(materials.size(), 1);
  model.indices = std::move(indices);
  model.triangleMaterial = std::move(materials);
}

// Moves the kept values forward in place. New numbers rise with the old ones and are never larger,
// so no value is overwritten before it is read. With a remap of 0, -1, 1, value 2 moves to slot 1
// and the array is cut to 2.
void CompactPointArray(std::span<const int32_t> remap, size_t kept, std::vector<V3>& values) {
  // An optional array that is empty, such as a missing morph, is left alone.
  if (values.size() != remap.size()) return;
  for (size_t i = 0; i < remap.size(); ++i) {
    if (remap[i] != -1) values[static_cast<size_t>(remap[i])] = values[i];
  }
  values.resize(kept);
}

void CompactPoints(HeadModel3D& model) {
  if (DebugSwitchSet(DebugSwitch::KeepPoints)) return;
  const size_t n = model.points.size();
  // -1 marks a point no triangle uses. The first pass sets used points to 0 and the second numbers
  // them in order, so the kept points stay in their old sequence.
  std::vector<int32_t> remap(n, -1);
  for (uint32_t i : model.indices) {
    if (i < n) remap[i] = 0;
  }
  int32_t next = 0;
  for (int32_t& r : remap) {
    if (r != -1) r = next++;
  }
  const size_t kept = static_cast<size_t>(next);
  // All points are in use, so the arrays are already right.
  if (kept == n) return;
  for (std::vector<V3>* values : {&model.points, &model.normals, &model.colours, &model.mouthMorph, &model.blinkMorph}) {
    CompactPointArray(remap, kept, *values);
  }
  // Texture coordinates come in pairs per point, so they are moved here rather than by
  // CompactPointArray.
  if (model.texCoords.size() == n * 2) {
    for (size_t i = 0; i < n; ++i) {
      if (remap[i] == -1) continue;
      model.texCoords[static_cast<size_t>(remap[i]) * 2] = model.texCoords[i * 2];
      model.texCoords[static_cast<size_t>(remap[i]) * 2 + 1] = model.texCoords[i * 2 + 1];
    }
    model.texCoords.resize(kept * 2);
  }
  for (uint32_t& i : model.indices) {
    // Any index in range was marked as used above, so its new number is never -1.
    if (i < n) i = static_cast<uint32_t>(remap[i]);
  }
  Log("3D model: %zu points no triangle uses dropped, %u kept", n - kept, static_cast<unsigned>(kept));
}
