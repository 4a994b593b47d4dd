// The head cut's height, the fade of its lower edge, the cut editor's point grid and the moves
// between file space and model space.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "base/debug_switches.h"
#include "heads3d/internal.h"

namespace {

// Three cell numbers as 21-bit two's-complement fields of one key.
uint64_t CellKey(int64_t i, int64_t j, int64_t k) {
  // Masking keeps the low 21 bits, so cell −1 becomes 0x1FFFFF and stays apart from cell 1. Two
  // keys coincide only when cell numbers differ by a multiple of 2^21.
  constexpr uint64_t mask = 0x1FFFFF;
  return (static_cast<uint64_t>(i) & mask) | (static_cast<uint64_t>(j) & mask) << 21 | (static_cast<uint64_t>(k) & mask) << 42;
}

// floor(v / size) as an integer, held to the range a 21-bit field can tell apart.
int64_t CellOf(float v, float size) {
  const float cell = std::floor(v / size);
  // The limits are tested before the cast, because casting a float outside the integer's range is
  // undefined. NaN fails both limits and the self-comparison and lands in cell 0. The limit of
  // 1000000 is below 2^20, which leaves room for neighbour offsets of ±1.
  return cell > 1e6f ? 1000000 : cell < -1e6f ? -1000000 : cell == cell ? static_cast<int64_t>(cell) : 0;
}

// Both the side of a cell and the reach of the fade: the 27 cells around a point therefore hold
// every edge point within reach.
constexpr float FadeCell = 0.08f;

float Determinant(const std::array<float, 12>& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

}  // namespace

// Reads indexes up to 454, so the span must hold at least 455 points. The needed heights and
// depths are worked out here, once, for the many calls that follow.
CutHeight::CutHeight(std::span<const V3> f) {
  const auto mean = [&](int a, int b) { return V3{(f[a].x + f[b].x) / 2, (f[a].y + f[b].y) / 2, (f[a].z + f[b].z) / 2}; };
  chin_ = f[152];
  jawZ_ = mean(58, 288).z;
  halfJaw_ = std::abs(f[288].x - f[58].x) / 2;
  newEars_ = !DebugSwitchSet(DebugSwitch::EarOld);
  earZ_ = mean(234, 454).z;
  jawY_ = mean(58, 288).y;
  earY_ = mean(234, 454).y - 0.12f;
  // With the newer rule the side height may drop 0.1 below the ear height, but not below the jaw.
  // For jawY_ −0.5 and earY_ −0.2 it gives −0.3, the older rule −0.2.
  sideY_ = newEars_ ? std::max(jawY_, earY_ - 0.1f) : std::max(earY_, jawY_);
}

// The cut is the lower of a level height f and a line g running from the chin back through the
// jaw, less 0.06. At the chin's depth or in front of it t is 0; behind the jaw t passes 1 and the
// line runs on. With chin −0.8, jaw −0.4, f −0.4 and a point halfway between, g is −0.6 and the
// cut lies at −0.66.
float CutHeight::operator()(V3 p) const {
  const float t = std::max(0.0f, (chin_.z - p.z) / std::max(chin_.z - jawZ_, 0.0001f));
  const float g = chin_.y + (jawY_ - chin_.y) * t;
  float f = std::max(earY_, jawY_);
  if (std::abs(p.x - chin_.x) > halfJaw_) f = newEars_ && p.z > earZ_ - 0.3f ? jawY_ : sideY_;
  return std::min(f, g) - 0.06f;
}

CutHeight CutLine(std::span<const V3> facePoints) { return CutHeight(facePoints); }

// Returns a factor for each of `count` points: 0 on a bare cut edge, rising to 1 at FadeCell away.
// Points beyond basePoints keep 1, as does everything when no face is tied.
std::vector<float> EdgeFade(const HeadModel3D& model, size_t count) {
  std::vector<float> fade(count, 1.0f);
  if (!model.faceTied || model.facePoints.size() < FacePointCount || DebugSwitchSet(DebugSwitch::Edge)) return fade;
  const size_t n = std::min(count, model.basePoints.size());
  const CutHeight h(model.facePoints);
  // A point that no triangle uses shows no surface, so it may neither form an edge nor count as
  // something hanging below one.
  std::vector<uint8_t> used(n, 0);
  for (uint32_t i : model.indices) {
    if (i < n) used[i] = 1;
  }
  const auto cellOf = [](V3 p) { return std::array<int64_t, 3>{CellOf(p.x, FadeCell), CellOf(p.y, FadeCell), CellOf(p.z, FadeCell)}; };
  // Cells holding points that hang below the cut (a kept beard).
  std::unordered_set<uint64_t> below;
  for (size_t i = 0; i < n; ++i) {
    const V3 p = model.basePoints[i];
    // The 0.002 margin is wider than the 0.0001 tolerance for lying on the cut, so rounding cannot
    // make an edge point count as hanging below itself.
    if (used[i] && p.y < h(p) - 0.002f) {
      const auto c = cellOf(p);
      below.insert(CellKey(c[0], c[1], c[2]));
    }
  }
  // Points on the cut where nothing continues below them.
  std::unordered_map<uint64_t, std::vector<V3>> edges;
  bool anyEdge = false;
  for (size_t i = 0; i < n; ++i) {
    const V3 p = model.basePoints[i];
    if (!used[i] || !(std::abs(p.y - h(p)) < 0.0001f)) continue;
    const auto c = cellOf(p);
    bool alone = true;
    for (int dx = -1; dx <= 1 && alone; ++dx)
      for (int dy = -1; dy <= 1 && alone; ++dy)
        for (int dz = -1; dz <= 1 && alone; ++dz) alone = !below.count(CellKey(c[0] + dx, c[1] + dy, c[2] + dz));
    if (!alone) continue;
    edges[CellKey(c[0], c[1], c[2])].push_back(p);
    anyEdge = true;
  }
  if (!anyEdge) return fade;
  for (size_t k = 0; k < n; ++k) {
    const V3 p = model.basePoints[k];
    const auto c = cellOf(p);
    // Starting at the full reach gives a point without a nearby edge c01 = 1, hence a fade of 1.
    float d2 = FadeCell * FadeCell;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dz = -1; dz <= 1; ++dz) {
          const auto found = edges.find(CellKey(c[0] + dx, c[1] + dy, c[2] + dz));
          if (found == edges.end()) continue;
          for (const V3& e : found->second) {
            d2 = std::min(d2, (p.x - e.x) * (p.x - e.x) + (p.y - e.y) * (p.y - e.y) + (p.z - e.z) * (p.z - e.z));
          }
        }
    const float c01 = std::sqrt(d2) / FadeCell;
    // Smoothstep, level at both ends so the fade shows no crease: a distance of 0.04 gives 0.5,
    // and 0.02 gives about 0.16.
    fade[k] = (3 - 2 * c01) * c01 * c01;
  }
  return fade;
}

namespace {
constexpr float GridCell = 0.05f;
}  // namespace

void PointGrid::Build(std::span<const V3> points) {
  points_ = points;
  cells_.clear();
  for (size_t i = 0; i < points.size(); ++i) {
    const V3 p = points[i];
    cells_[CellKey(CellOf(p.x, GridCell), CellOf(p.y, GridCell), CellOf(p.z, GridCell))].push_back(static_cast<uint32_t>(i));
  }
}

// Returns how many entries really changed, so repeating a dab gives 0. `keep` is indexed like the
// points given to Build; a point exactly at the radius is included.
int PointGrid::ApplyDab(const Dab& dab, std::span<uint8_t> keep) const {
  int changed = 0;
  const uint8_t value = dab.keep ? 1 : 0;
  // The cells that the dab's bounding cube touches: x = 0.02 with r = 0.1 runs from cell −2 to 2,
  // five per axis and 125 in all.
  const int64_t i0 = CellOf(dab.x - dab.r, GridCell), i1 = CellOf(dab.x + dab.r, GridCell);
  const int64_t j0 = CellOf(dab.y - dab.r, GridCell), j1 = CellOf(dab.y + dab.r, GridCell);
  const int64_t k0 = CellOf(dab.z - dab.r, GridCell), k1 = CellOf(dab.z + dab.r, GridCell);
  // A dab whose cube holds more cells than the map (a huge radius read from a file) is
  // tested point by point instead.
  const double cellsInCube = static_cast<double>(i1 - i0 + 1) * (j1 - j0 + 1) * (k1 - k0 + 1);
  // Cells are only a coarse choice, so the distance is tested again for each point. The size check
  // allows a `keep` shorter than the point list.
  const auto test = [&](uint32_t q) {
    if (q >= keep.size() || q >= points_.size()) return;
    const V3 p = points_[q];
    const float dx = p.x - dab.x, dy = p.y - dab.y, dz = p.z - dab.z;
    if (dx * dx + dy * dy + dz * dz <= dab.r * dab.r && (keep[q] != 0) != dab.keep) {
      keep[q] = value;
      ++changed;
    }
  };
  if (cellsInCube > static_cast<double>(cells_.size())) {
    // Every point changes at most once, to the dab's value, so the order does not matter.
    for (const auto& cell : cells_)
      for (uint32_t q : cell.second) test(q);
    return changed;
  }
  for (int64_t i = i0; i <= i1; ++i)
    for (int64_t j = j0; j <= j1; ++j)
      for (int64_t k = k0; k <= k1; ++k) {
        const auto found = cells_.find(CellKey(i, j, k));
        if (found == cells_.end()) continue;
        for (uint32_t q : found->second) test(q);
      }
  return changed;
}

Dab DabToModelSpace(const HeadModel3D& model, const Dab& dab) {
  const auto& m = model.fileTransform;
  Dab out = dab;
  out.x = m[0] * dab.x + m[1] * dab.y + m[2] * dab.z + m[9];
  out.y = m[3] * dab.x + m[4] * dab.y + m[5] * dab.z + m[10];
  out.z = m[6] * dab.x + m[7] * dab.y + m[8] * dab.z + m[11];
  // The determinant is the volume scale, so its cube root is the mean length scale: doubling every
  // axis gives 8, and the radius doubles. The absolute value keeps the radius positive under a
  // mirroring transform.
  out.r = dab.r * std::cbrt(std::abs(Determinant(m)));
  return out;
}

V3 PointToFileSpace(const HeadModel3D& model, V3 point) {
  const auto& m = model.fileTransform;
  const float det = Determinant(m);
  // A transform this flat has no usable inverse, so the point comes back unchanged. A uniform
  // scale of 1e-6 has determinant 1e-18 and still passes.
  if (std::abs(det) < 1e-20f) return point;
  // DabToModelSpace adds the translation last, so it has to come off before the inverse is
  // applied.
  const V3 p{point.x - m[9], point.y - m[10], point.z - m[11]};
  // The inverse from the adjugate.
  const float inverse[9] = {
      (m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
      (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
      (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det,
  };
  return {inverse[0] * p.x + inverse[1] * p.y + inverse[2] * p.z, inverse[3] * p.x + inverse[4] * p.y + inverse[5] * p.z,
          inverse[6] * p.x + inverse[7] * p.y + inverse[8] * p.z};
}
