// The model fit, the hard-surface test and the hinged jaw of a hard model.
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "heads3d/internal.h"

// Places a head model and, where its mouth calls for it, cuts a hinged jaw into the mesh.
// ApplyModelFit recomputes the working points and normals from the base arrays, so fits never
// accumulate, and may then hand over to BuildJawRig. That sorts triangles into head and jaw by a
// cut through the mouth line, doubles the points on the seam and lines the opening with strips.
// The rig grows the model's own arrays and rewrites its indices, so rigPointCount and
// rigSavedIndices keep what the next fit needs to go back. The cut is measured in fitted space, so
// the fit's rotation, scale and centre must be set first.
const std::array<std::array<uint16_t, 2>, 11> InnerLipPairs = {{
    {78, 78}, {191, 95}, {80, 88}, {81, 178}, {82, 87}, {13, 14}, {312, 317}, {311, 402}, {310, 318}, {415, 324}, {308, 308},
}};

namespace {

// Row-major matrix times a column vector. There is no translation, so it serves normals as well as
// points.
V3 Rotate(const std::array<float, 9>& r, V3 p) {
  return {r[0] * p.x + r[1] * p.y + r[2] * p.z, r[3] * p.x + r[4] * p.y + r[5] * p.z, r[6] * p.x + r[7] * p.y + r[8] * p.z};
}

// Row-major product: rotating by the result applies b first, then a.
std::array<float, 9> Multiply(const std::array<float, 9>& a, const std::array<float, 9>& b) {
  std::array<float, 9> out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
  return out;
}

template <typename T>
void ShrinkTo(std::vector<T>& values, size_t count) {
  // Only ever cuts; an array already shorter than the count is left as it is, not padded.
  if (values.size() > count) values.resize(count);
}

// Each coordinate × 4000 rounded, its low 21 bits packed: x | y << 21 | z << 42.
uint64_t QuantisedPosition(V3 p) {
  // The mask wraps negatives: 0.5 becomes 2000 and -0.5 becomes 2097152 - 2000 = 2095152. One step
  // is 0.00025, and values about 524.288 apart share a key.
  const auto part = [](float v) { return static_cast<uint64_t>(std::llround(static_cast<double>(v) * 4000)) & 0x1FFFFF; };
  return part(p.x) | part(p.y) << 21 | part(p.z) << 42;
}

// The mouth line, the sides of the face and the jaw pivot of one rig, in current model space.
struct MouthGeometry {
  std::array<V3, 11> line;  // sorted by x
  V3 sideLeft, sideRight, pivot;

  // The height of the cut at (x, z), −1e30 where nothing belongs to the jaw.
  float Height(float x, float z) const {
    // Between the mouth corners z plays no part: the height is interpolated along the line. From
    // (0, 1.0) to (0.2, 1.2), x = 0.05 gives 1.05.
    if (line[0].x <= x && x <= line[10].x) {
      for (int j = 1; j < 11; ++j) {
        if (x <= line[j].x) {
          // The floor keeps two line points with the same x from dividing zero by zero.
          const float step = std::max(line[j].x - line[j - 1].x, 1e-6f);
          return line[j - 1].y + (line[j].y - line[j - 1].y) * (x - line[j - 1].x) / step;
        }
      }
      return line[10].y;
    }
    // Outside the mouth, (x, z) is projected onto the ground line from the nearer corner to that
    // side of the face at the pivot's depth. t = 0 at the corner gives the corner's height, t =
    // 0.5 the mean of corner and pivot height, and from t = 1 on there is no jaw.
    const V3 e = x < line[0].x ? line[0] : line[10];
    const V3 s = x < line[0].x ? sideLeft : sideRight;
    const float dx = s.x - e.x, dz = pivot.z - e.z;
    const float t = ((x - e.x) * dx + (z - e.z) * dz) / std::max(dx * dx + dz * dz, 1e-6f);
    if (t >= 1) return -1e30f;
    return e.y + (pivot.y - e.y) * std::max(t, 0.0f);
  }
};

// The rig's appends to the per-point and per-triangle arrays.
class RigBuilder {
 public:
  RigBuilder(HeadModel3D& model, bool tied) : m_(model), tied_(tied) {}

  // A copy of every per-point value of `source`; with a colour only its position, and the
  // flat values of the inside of the mouth.
  uint32_t AddRigPoint(uint32_t source, const V3* colour) {
    // One index serves all the arrays, which holds only while they have equal lengths;
    // RiggableArrays checks that before a builder is made.
    const uint32_t index = static_cast<uint32_t>(m_.points.size());
    const bool copy = colour == nullptr;
    // Values are read before the arrays grow.
    const V3 point = m_.points[source], base = m_.basePoints[source];
    const V3 normal = copy ? m_.normals[source] : V3{0, 0, 1}, baseNormal = copy ? m_.baseNormals[source] : V3{0, 0, 1};
    const V3 shade = copy ? m_.colours[source] : *colour;
    const float u = copy ? m_.texCoords[source * 2] : 0, v = copy ? m_.texCoords[source * 2 + 1] : 0;
    m_.points.push_back(point);
    m_.basePoints.push_back(base);
    m_.normals.push_back(normal);
    m_.baseNormals.push_back(baseNormal);
    m_.colours.push_back(shade);
    m_.texCoords.insert(m_.texCoords.end(), {u, v});
    if (tied_) {
      // A point with a colour keeps four zero ties and weights; they are still appended so that
      // the tie arrays stay at four entries per point.
      uint16_t ties[4] = {0, 0, 0, 0};
      float weights[4] = {0, 0, 0, 0};
      for (int k = 0; k < 4 && copy; ++k) ties[k] = m_.tieIndices[source * 4 + k], weights[k] = m_.tieWeights[source * 4 + k];
      m_.tieIndices.insert(m_.tieIndices.end(), ties, ties + 4);
      m_.tieWeights.insert(m_.tieWeights.end(), weights, weights + 4);
    }
    // rigWeights is not touched here: BuildJawRig assigns it for the seam copies, and CavityRing
    // appends its own three.
    return index;
  }

  // Three points at the lip point that line the inside of the mouth there: the rim stays, the
  // deep one turns half as far as the jaw, the last turns with it. Made on first use.
  uint32_t CavityRing(uint32_t lip) {
    // Strips that meet at a lip point share its ring, so neighbours join without a gap.
    const auto found = rings_.find(lip);
    if (found != rings_.end()) return found->second;
    const uint32_t k = AddRigPoint(lip, &rim);
    AddRigPoint(lip, &deep);
    AddRigPoint(lip, &rim);
    // 0 stays with the head, 1 turns with the jaw, 2 turns half as far. This lines up with the new
    // points only if rigWeights already covers every earlier point.
    m_.rigWeights.insert(m_.rigWeights.end(), {0, 2, 1});
    rings_.emplace(lip, k);
    return k;
  }

  // Two bands of two triangles, from the head's rim to the deep points and on to the jaw's rim.
  // Each ring's three points coincide at first, so the strip has no area until the jaw turns.
  void AddCavityStrip(uint32_t a, uint32_t b) {
    const uint32_t ka = CavityRing(a), kb = CavityRing(b);
    m_.indices.insert(m_.indices.end(), {ka, kb, kb + 1, ka, kb + 1, ka + 1, ka + 1, kb + 1, kb + 2, ka + 1, kb + 2, ka + 2});
    for (int t = 0; t < 4; ++t) {
      m_.triangleMaterial.push_back(-1);
      m_.triangleTwoSided.push_back(1);
    }
  }

  V3 rim{0.5f, 0.5f, 0.5f};
  V3 deep{0.035f, 0.03f, 0.03f};

 private:
  HeadModel3D& m_;
  bool tied_;
  std::unordered_map<uint32_t, uint32_t> rings_;
};

// The mean colour (R, G, B 0..1) of a picture level.
V3 MeanColour(const ModelTexture& level) {
  const size_t count = static_cast<size_t>(level.width) * level.height;
  if (count == 0 || level.pixels.size() < count * 4) return {0.5f, 0.5f, 0.5f};
  double sum[3] = {0, 0, 0};
  for (size_t i = 0; i < count; ++i) {
    // Pixels are stored blue first: c = 0 reads byte 2, red, and c = 2 reads byte 0. The fourth
    // byte is ignored.
    for (int c = 0; c < 3; ++c) sum[c] += level.pixels[i * 4 + 2 - c];
  }
  return {static_cast<float>(sum[0] / count / 255), static_cast<float>(sum[1] / count / 255), static_cast<float>(sum[2] / count / 255)};
}

// Whether every per-point array the rig copies holds one entry per point.
bool RiggableArrays(const HeadModel3D& m) {
  // AddRigPoint indexes these arrays without checking, so one short array rules out the whole rig.
  const size_t n = m.basePoints.size();
  const bool tieOk = m.tieWeights.empty() || (m.tieWeights.size() == n * 4 && m.tieIndices.size() == n * 4);
  return m.points.size() == n && m.normals.size() == n && m.baseNormals.size() == n && m.colours.size() == n &&
         m.texCoords.size() == n * 2 && tieOk && m.triangleMaterial.size() * 3 == m.indices.size() &&
         m.triangleTwoSided.size() * 3 == m.indices.size();
}

}  // namespace

std::array<float, ModelFit::Count> ModelFit::Values() const {
  // The order here must match the field table in FromValues, or a round trip swaps settings.
  return {scale, move.x, move.y, move.z, turn, tip, tilt, brightness, warmth, saturation, mouthStyle, tan, detail};
}

ModelFit ModelFit::FromValues(std::span<const float> values) {
  ModelFit fit;
  float* fields[Count] = {&fit.scale,      &fit.move.x, &fit.move.y,     &fit.move.z,     &fit.turn,
                          &fit.tip,        &fit.tilt,   &fit.brightness, &fit.warmth,     &fit.saturation,
                          &fit.mouthStyle, &fit.tan,    &fit.detail};
  // A short list leaves the remaining fields at their defaults; surplus values are ignored.
  for (size_t i = 0; i < std::min(values.size(), Count); ++i) *fields[i] = values[i];
  return fit;
}

void ApplyModelFit(HeadModel3D& model, const ModelFit& fit) {
  constexpr float degrees = 0.017453292f;
  const float y = fit.turn * degrees, x = fit.tip * degrees, z = fit.tilt * degrees;
  const std::array<float, 9> rx{1, 0, 0, 0, std::cos(x), -std::sin(x), 0, std::sin(x), std::cos(x)};
  const std::array<float, 9> ry{std::cos(y), 0, std::sin(y), 0, 1, 0, -std::sin(y), 0, std::cos(y)};
  const std::array<float, 9> rz{std::cos(z), -std::sin(z), 0, std::sin(z), std::cos(z), 0, 0, 0, 1};
  // Turn about y comes first, then tip about x, then tilt about z. A turn of 90 alone takes (0, 0,
  // 1) to (1, 0, 0).
  const std::array<float, 9> r = Multiply(rz, Multiply(rx, ry));
  model.fitRotation = r;
  // The floor keeps a zero or negative scale from flattening or mirroring the head.
  model.fitScale = std::max(fit.scale, 0.05f);
  model.mouthStyle = static_cast<int32_t>(std::lround(fit.mouthStyle));
  model.fitCentre = V3{model.centre.x + fit.move.x, model.centre.y + fit.move.y, model.centre.z + fit.move.z};
  model.fitAnchor = V3{model.centre.x, model.centre.y, model.centre.z + fit.move.z};

  // Undo what an earlier rig added, so a rig never builds on another.
  if (model.rigPointCount >= 1) {
    // This also holds after a rig that gave up early, since BuildJawRig records the count and the
    // indices before its first return.
    const size_t n = static_cast<size_t>(model.rigPointCount);
    ShrinkTo(model.basePoints, n);
    ShrinkTo(model.baseNormals, n);
    ShrinkTo(model.points, n);
    ShrinkTo(model.normals, n);
    ShrinkTo(model.colours, n);
    ShrinkTo(model.texCoords, n * 2);
    if (!model.tieWeights.empty()) {
      ShrinkTo(model.tieIndices, n * 4);
      ShrinkTo(model.tieWeights, n * 4);
    }
    // The indices come back first because the per-triangle arrays are cut to a length taken from
    // them.
    model.indices = std::move(model.rigSavedIndices);
    ShrinkTo(model.triangleMaterial, model.indices.size() / 3);
    ShrinkTo(model.triangleTwoSided, model.indices.size() / 3);
    model.rigPointCount = 0;
    model.rigSavedIndices.clear();
  }
  model.rigWeights.clear();
  model.rigBaseTriangles = 0;

  const size_t n = model.basePoints.size();
  model.points.resize(n);
  model.normals.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const V3 b = model.basePoints[i];
    // Scaled and rotated about the model's centre, then moved. With centre 1, base 3, scale 0.5,
    // no rotation and a move of 0.2, x becomes (3 - 1) * 0.5 + 1.2 = 2.2.
    const V3 p = Rotate(r, V3{(b.x - model.centre.x) * model.fitScale, (b.y - model.centre.y) * model.fitScale,
                              (b.z - model.centre.z) * model.fitScale});
    model.points[i] = V3{p.x + model.fitCentre.x, p.y + model.fitCentre.y, p.z + model.fitCentre.z};
    // An even scale and a move leave directions alone, so normals are only rotated; one that is
    // missing faces +z.
    model.normals[i] = i < model.baseNormals.size() ? Rotate(r, model.baseNormals[i]) : V3{0, 0, 1};
  }

  model.rigRebuildAt = 0;
  if (!model.foreign) return;
  int style = model.mouthStyle;
  // Styles up to 1 choose by the model; the choice stays local, so model.mouthStyle keeps the
  // setting. Only an outcome of 2 gets a jaw rig.
  if (style <= 1) {
    if (!model.morphNames.empty()) return;  // the file's own morph targets move the mouth
    style = model.hardMaterial ? 2 : 3;
  }
  if (style != 2) return;
  if (model.rigBuilt) {
    // The first rig is built at once; later fits only set a time 250 ms ahead, and each further
    // fit pushes it back. Until a rebuild the model has no rig, as the old one was undone above.
    model.rigRebuildAt = NowMilliseconds() + 250;
  } else {
    model.rigBuilt = true;
    BuildJawRig(model);
  }
}

// Metalness decides alone as soon as one material has a readable metal picture; colour saturation
// is the fallback. Without any pictures the model counts as not hard.
bool IsHardMaterial(const HeadModel3D& model) {
  double metalSum = 0, saturationSum = 0;
  int metalCount = 0, saturationCount = 0;
  const auto& materials = model.materials;
  for (const ModelMaterial& m : materials) {
    if (m.levels.empty()) continue;
    // The index points into the materials list, whose entry holds the picture's levels.
    const int mr = m.metalRoughTexture;
    if (mr >= 0 && mr < static_cast<int>(materials.size()) && !materials[mr].levels.empty()) {
      const ModelTexture& level = materials[mr].levels.back();
      const size_t count = std::min(static_cast<size_t>(level.width) * level.height, level.pixels.size() / 4);
      double sum = 0;
      for (size_t i = 0; i < count; ++i) sum += level.pixels[i * 4];  // the metallic channel comes first
      // A mean of 204 with a factor of 0.5 adds 0.8 * 0.5 = 0.4; an empty level adds 0.
      metalSum += sum / 255 / std::max<size_t>(1, count) * m.metallic;
      ++metalCount;
    }
    const ModelTexture& own = m.levels.back();
    const size_t count = std::min(static_cast<size_t>(own.width) * own.height, own.pixels.size() / 4);
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* p = &own.pixels[i * 4];
      const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      // (200, 150, 100) gives 0.5. Near black the ratio means little, (4, 2, 0) would give 1, so
      // such pixels count as colourless.
      sum += hi <= 8 ? 0.0 : static_cast<double>(hi - lo) / hi;
    }
    saturationSum += sum / std::max<size_t>(1, count);
    ++saturationCount;
  }
  if (metalCount > 0) return metalSum / metalCount > 0.5;
  return saturationCount > 0 && saturationSum / saturationCount < 0.12;
}

namespace {

MouthGeometry MakeMouthGeometry(const HeadModel3D& model) {
  std::array<V3, FacePointCount> f;
  // The model's own face points go through the same transform as the mesh in ApplyModelFit, so
  // line and mesh share one space. The reference face is used as it stands.
  if (model.faceTied && model.facePoints.size() >= FacePointCount) {
    for (int i = 0; i < FacePointCount; ++i) {
      const V3 b = model.facePoints[i];
      const V3 p = Rotate(model.fitRotation, V3{(b.x - model.centre.x) * model.fitScale, (b.y - model.centre.y) * model.fitScale,
                                                (b.z - model.centre.z) * model.fitScale});
      f[i] = V3{p.x + model.fitCentre.x, p.y + model.fitCentre.y, p.z + model.fitCentre.z};
    }
  } else {
    f = ReferenceFace;
  }
  MouthGeometry g;
  for (int k = 0; k < 11; ++k) {
    // Each line point is midway between the two lips; the pairs that name one point twice are the
    // corners and yield that point.
    const V3 a = f[InnerLipPairs[k][0]], b = f[InnerLipPairs[k][1]];
    g.line[k] = V3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
  }
  // Height walks the line by rising x, an order a turned or tilted head can upset.
  std::stable_sort(g.line.begin(), g.line.end(), [](V3 a, V3 b) { return a.x < b.x; });
  const V3 a = f[234], b = f[454];
  g.sideLeft = a.x <= b.x ? a : b;
  g.sideRight = a.x <= b.x ? b : a;
  g.pivot = V3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2 - 0.05f};
  return g;
}

}  // namespace

float MouthLineHeight(const HeadModel3D& model, float x, float z) { return MakeMouthGeometry(model).Height(x, z); }

void BuildJawRig(HeadModel3D& model) {
  // Taken before any return so the next fit can undo. The arrays must hold no rig at this point,
  // or its points and indices would be recorded as the original ones.
  model.rigPointCount = static_cast<int32_t>(model.basePoints.size());
  model.rigSavedIndices = model.indices;
  const MouthGeometry g = MakeMouthGeometry(model);
  const V3 pivot = g.pivot;
  model.jawPivot = pivot;
  // The distance ignores x because the middle of the mouth swings about an axis along x; offsets
  // of 0.3 and 0.4 give 0.5.
  model.jawRadius = std::max(0.2f, std::hypot(g.line[5].y - pivot.y, g.line[5].z - pivot.z));
  if (!RiggableArrays(model)) return;

  const size_t pointCount = model.points.size(), triangleCount = model.indices.size() / 3;
  // A point can be flagged by both sides; those points form the seam.
  std::vector<uint8_t> jaw(triangleCount, 0), byHead(pointCount, 0), byJaw(pointCount, 0);
  bool anyJaw = false;
  for (size_t t = 0; t < triangleCount; ++t) {
    const uint32_t* c = &model.indices[t * 3];
    // A triangle with an index out of range stays on the head side and flags no points, so the jaw
    // loops below never read it.
    if (c[0] >= pointCount || c[1] >= pointCount || c[2] >= pointCount) continue;
    const V3 p0 = model.points[c[0]], p1 = model.points[c[1]], p2 = model.points[c[2]];
    const V3 centroid{(p0.x + p1.x + p2.x) / 3, (p0.y + p1.y + p2.y) / 3, (p0.z + p1.z + p2.z) / 3};
    jaw[t] = centroid.z > pivot.z && centroid.y < g.Height(centroid.x, centroid.z);
    anyJaw |= jaw[t] != 0;
    for (int k = 0; k < 3; ++k) (jaw[t] ? byJaw : byHead)[c[k]] = 1;
  }
  if (!anyJaw) return;

  RigBuilder rig(model, !model.tieWeights.empty());
  // Seam points get a copy for the jaw side; the lips meet exactly on the cut.
  std::vector<int64_t> copyOf(pointCount, -1);
  for (size_t i = 0; i < pointCount; ++i) {
    if (!byHead[i] || !byJaw[i]) continue;
    V3& p = model.points[i];
    const float cut = g.Height(p.x, p.z);
    // Only points ahead of the pivot and within 0.08 of the cut snap to it: with the cut at -0.40,
    // -0.35 moves and -0.30 stays. This must precede AddRigPoint, so that the copy gets the same
    // height and because growing the array can invalidate p.
    if (p.z > pivot.z + 0.02f && std::abs(p.y - cut) < 0.08f) p.y = cut;
    copyOf[i] = rig.AddRigPoint(static_cast<uint32_t>(i), nullptr);
  }
  // Assigned once all seam copies exist; the cavity rings append after it.
  model.rigWeights.assign(model.points.size(), 0);
  for (size_t i = 0; i < pointCount; ++i) {
    if (byJaw[i] && !byHead[i]) model.rigWeights[i] = 1;
  }
  for (size_t i = pointCount; i < model.points.size(); ++i) model.rigWeights[i] = 1;

  // Compared by position, not index, since a mesh may hold several points at one place and a jaw
  // triangle can touch the seam through a point no head triangle uses.
  std::unordered_set<uint64_t> headPositions;
  for (size_t i = 0; i < pointCount; ++i) {
    if (byHead[i]) headPositions.insert(QuantisedPosition(model.points[i]));
  }
  std::vector<std::array<uint32_t, 2>> seamEdges;
  for (size_t t = 0; t < triangleCount; ++t) {
    if (!jaw[t]) continue;
    uint32_t* c = &model.indices[t * 3];
    for (int k = 0; k < 3; ++k) {
      const uint32_t a = c[k], b = c[(k + 1) % 3];
      if (headPositions.count(QuantisedPosition(model.points[a])) && headPositions.count(QuantisedPosition(model.points[b]))) {
        seamEdges.push_back({a, b});
      }
    }
    // Done after the edges are collected, so seamEdges keeps the original indices and each lip
    // point has one ring key.
    for (int k = 0; k < 3; ++k) {
      if (copyOf[c[k]] >= 0) c[k] = static_cast<uint32_t>(copyOf[c[k]]);
    }
  }
  // Counted before the strips go in: triangles from here on are mouth lining.
  model.rigBaseTriangles = static_cast<int32_t>(model.indices.size() / 3);

  if (!model.materials.empty() && !model.materials[0].levels.empty()) {
    const V3 mean = MeanColour(model.materials[0].levels.back());
    // The rim is 30% of the first material's mean colour. It must be set before the first strip,
    // as rings copy it when made.
    rig.rim = V3{0.3f * mean.x, 0.3f * mean.y, 0.3f * mean.z};
  } else {
    rig.rim = V3{0.3f * 0.5f, 0.3f * 0.5f, 0.3f * 0.5f};
  }
  for (const auto& [a, b] : seamEdges) rig.AddCavityStrip(a, b);

  // The lips' own points along the cut, one per position, left to right.
  std::vector<uint32_t> lips;
  std::unordered_set<uint64_t> seen;
  for (const auto& edge : seamEdges) {
    for (uint32_t e : edge) {
      const V3 p = model.points[e];
      // The insert comes last, so a position is marked as seen only once it has passed the other
      // tests.
      if (p.z > pivot.z + 0.02f && std::abs(p.y - g.Height(p.x, p.z)) <= 0.004f && seen.insert(QuantisedPosition(p)).second) {
        lips.push_back(e);
      }
    }
  }
  std::stable_sort(lips.begin(), lips.end(), [&](uint32_t a, uint32_t b) { return model.points[a].x < model.points[b].x; });
  // Joins neighbouring lip points from left to right, lining the stretches where no single
  // triangle edge runs between them.
  for (size_t i = 1; i < lips.size(); ++i) rig.AddCavityStrip(lips[i - 1], lips[i]);
}
