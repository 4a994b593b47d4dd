// The head cut below the chin on a model just moved into face space, keeping a beard that hangs
// from the head and looks like one: by its colour against the cheeks, or by its shape (a front
// that narrows below the chin) when the colour cannot tell.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "base/debug_switches.h"
#include "heads3d/internal.h"

namespace {

// Marks the triangles that lie below the cut, wins back those that belong to a beard, and rebuilds
// the model's triangle lists from what is kept. CutHeadKeepBeard drives it all: it measures a zone
// under the chin, chooses colour or shape as the beard test, and grows the beard from the kept
// head across welded points. Painted dabs then change the result, and the low corners that remain
// are lifted to the cut line. Triangles are dropped but points are not, so point indices stay
// valid throughout.
constexpr int BandCount = 30;
constexpr float BandHeight = 0.05f;
// Two median colours closer than this count as the same. The wider reach below is for single
// triangles, which stray further from the beard's median.
constexpr float SameColour = 0.12f;
constexpr float BeardColourReach = 0.22f;

float Distance(V3 a, V3 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

// The median of each component apart; none for an empty list.
std::optional<V3> MedianColour(std::vector<V3> colours) {
  if (colours.empty()) return std::nullopt;
  const size_t middle = colours.size() / 2;
  V3 median;
  for (float V3::*component : {&V3::x, &V3::y, &V3::z}) {
    // Sorting one component reorders the samples, which is why the list is taken by value. With an
    // even count the upper middle is used: of four samples, the third smallest. The result can be
    // a mix that no single sample has.
    std::nth_element(colours.begin(), colours.begin() + middle, colours.end(),
                     [&](const V3& a, const V3& b) { return a.*component < b.*component; });
    median.*component = colours[middle].*component;
  }
  return median;
}

// One weld id per point: points at the same place (to 1/2000 of a unit) share one.
std::vector<uint32_t> WeldIds(const std::vector<V3>& points, uint32_t& idCount) {
  // Each coordinate becomes a 21-bit field, so three fit in one 64-bit key. Negative values wrap:
  // -0.0005 rounds to -1 and becomes 0x1FFFFF. The fields stay distinct while coordinates lie
  // within about 524 units of zero, as 2^21 / 2000 is about 1048.
  const auto field = [](float v) { return static_cast<uint64_t>(static_cast<int64_t>(std::lround(v * 2000.0f))) & 0x1FFFFF; };
  std::unordered_map<uint64_t, uint32_t> ids;
  std::vector<uint32_t> weld(points.size());
  for (size_t i = 0; i < points.size(); ++i) {
    const uint64_t key = field(points[i].x) | field(points[i].y) << 21 | field(points[i].z) << 42;
    // A known key keeps its first id and a new one takes the current map size, so ids run from 0
    // without gaps and can index plain arrays of idCount entries.
    weld[i] = ids.emplace(key, static_cast<uint32_t>(ids.size())).first->second;
  }
  idCount = static_cast<uint32_t>(ids.size());
  return weld;
}

// Where a beard may be: under the chin, within the jaw's width, not behind the jaw, and (by
// shape) within the narrowing front of each band below the chin.
struct BeardZone {
  V3 chin;
  float halfWidth = 0;
  float frontLimit = 0;
  float bottom = 0;
  // When true, Contains ignores the per-band extents, and a triangle's colour decides instead.
  bool colourMode = true;
  std::array<float, BandCount> least{}, greatest{};

  // Valid only at or below the chin: 0.12 below it gives 2.4, so band 2. The cast truncates
  // towards zero, so a point just above the chin would also land in band 0; Contains returns
  // before that can happen.
  int Band(V3 p) const { return static_cast<int>((chin.y - p.y) / BandHeight); }
  bool Contains(V3 p) const {
    if (!(std::abs(p.x - chin.x) < halfWidth && p.z > frontLimit && p.y > bottom)) return false;
    if (colourMode || p.y > chin.y) return true;
    const int b = Band(p);
    if (b >= BandCount) return true;
    return least[b] - 0.04f < p.x && p.x < greatest[b] + 0.04f;
  }
};

}  // namespace

// Gives a colour made for comparing: half the brightness, then two differences between components
// that are zero for any grey. Halving makes light and shadow count for less than hue. For {0.8,
// 0.6, 0.4} the result is {0.3, 0.2, 0.3}.
V3 TriangleColour(const HeadModel3D& model, size_t triangle) {
  const uint32_t* corner = &model.indices[triangle * 3];
  V3 c;
  for (int k = 0; k < 3; ++k) {
    const V3 colour = corner[k] < model.colours.size() ? model.colours[corner[k]] : V3{1, 1, 1};
    c.x += colour.x / 3, c.y += colour.y / 3, c.z += colour.z / 3;
  }
  const int32_t material = triangle < model.triangleMaterial.size() ? model.triangleMaterial[triangle] : -1;
  const size_t pointCount = model.points.size();
  // Without a usable picture or a full set of texture coordinates, the corner colours alone
  // decide. Negative material numbers take this path too.
  if (material >= 0 && static_cast<size_t>(material) < model.materials.size() &&
      !model.materials[material].levels.empty() && !model.materials[material].levels[0].pixels.empty() &&
      model.texCoords.size() >= 2 * pointCount) {
    const ModelTexture& picture = model.materials[material].levels[0];
    float u = 0, v = 0;
    for (int k = 0; k < 3; ++k) u += model.texCoords[corner[k] * 2] / 3, v += model.texCoords[corner[k] * 2 + 1] / 3;
    // Repeating coordinates wrap into one picture: 1.25 becomes 0.25 and -0.25 becomes 0.75. A
    // tiny negative value can round to exactly 1, which is why the column and row are limited
    // below.
    u -= std::floor(u), v -= std::floor(v);
    const int column = std::min(static_cast<int>(u * picture.width), picture.width - 1);
    const int row = std::min(static_cast<int>(v * picture.height), picture.height - 1);
    const uint8_t* texel = &picture.pixels[(static_cast<size_t>(row) * picture.width + column) * 4];
    // The picture's bytes run in the opposite order to the V3 components, so byte 0 scales z and
    // byte 2 scales x.
    c.z *= texel[0] / 255.0f, c.y *= texel[1] / 255.0f, c.x *= texel[2] / 255.0f;
  }
  return {(c.x + c.y + c.z) / 3 * 0.5f, c.x - c.y, (c.x + c.y) / 2 - c.z};
}

float ColourDistance(V3 a, V3 b) { return Distance(a, b); }

// Needs the face points filled, since indices up to 425 are read, and view.viewPoints must be
// indexed like model.points.
void CutHeadKeepBeard(HeadModel3D& model, const HeadView& view, float cutHeight) {
  const std::vector<V3>& points = model.points;
  const std::vector<V3>& f = model.facePoints;
  const size_t triangles = model.indices.size() / 3;
  const CutHeight cut = CutLine(f);
  const auto belowCut = [&](V3 p) { return p.y < cut(p); };

  std::vector<uint8_t> below(triangles, 0), beard(triangles, 0), keep(triangles, 0);
  for (size_t t = 0; t < triangles; ++t) {
    const uint32_t* c = &model.indices[t * 3];
    const bool underChin = view.viewPoints[c[0]].y < cutHeight && view.viewPoints[c[1]].y < cutHeight &&
                           view.viewPoints[c[2]].y < cutHeight;
    // All three corners must pass the same test, either the flat height in view space or the cut
    // line in face space. A triangle that straddles the cut is therefore kept, and its low corners
    // are lifted at the end.
    below[t] = underChin || (belowCut(points[c[0]]) && belowCut(points[c[1]]) && belowCut(points[c[2]]));
  }

  if (DebugSwitchText(DebugSwitch::Beard) != "0") {
    uint32_t idCount = 0;
    const std::vector<uint32_t> weld = WeldIds(points, idCount);
    BeardZone zone;
    zone.chin = f[152];
    zone.halfWidth = 0.9f * std::abs(f[288].x - f[58].x);
    // The limit lies 35% of the way back from the chin to the mean depth of points 58 and 288.
    // With the chin at z 1.0 and that mean at 0.2, it is 0.72.
    zone.frontLimit = zone.chin.z - 0.35f * (zone.chin.z - (f[58].z + f[288].z) / 2);
    zone.colourMode = DebugSwitchText(DebugSwitch::BeardShape).empty();
    const V3 chin = zone.chin;

    // The band scan: per band below the chin, the front surface's extent across.
    std::vector<uint8_t> used(points.size(), 0);
    // Points that no triangle uses must not stretch the bands.
    for (uint32_t index : model.indices) used[index] = 1;
    std::array<float, BandCount> frontZ, midlineZ;
    frontZ.fill(-1e30f), midlineZ.fill(-1e30f);
    zone.least.fill(1e30f), zone.greatest.fill(-1e30f);
    // Points above the chin get -1 explicitly, because truncation would put those less than one
    // band above it into band 0.
    const auto bandOf = [&](const V3& p) { return p.y <= chin.y ? static_cast<int>((chin.y - p.y) / BandHeight) : -1; };
    for (size_t i = 0; i < points.size(); ++i) {
      const int b = used[i] ? bandOf(points[i]) : -1;
      if (b < 0 || b >= BandCount) continue;
      frontZ[b] = std::max(frontZ[b], points[i].z);
      if (std::abs(points[i].x - chin.x) < 0.08f) midlineZ[b] = std::max(midlineZ[b], points[i].z);
    }
    // This needs the finished frontZ of the first pass. Only points within 0.12 of a band's front
    // count, so surfaces further back do not widen it.
    for (size_t i = 0; i < points.size(); ++i) {
      const int b = used[i] ? bandOf(points[i]) : -1;
      if (b < 0 || b >= BandCount || !(points[i].z > frontZ[b] - 0.12f)) continue;
      zone.least[b] = std::min(zone.least[b], points[i].x);
      zone.greatest[b] = std::max(zone.greatest[b], points[i].x);
    }
    float colourBottom = chin.y, shapeBottom = chin.y, narrowest = 1e30f;
    bool widened = false;
    for (int b = 0; b < BandCount; ++b) {
      const float width = zone.greatest[b] - zone.least[b];
      // The scan ends at the first band whose middle falls back from the chin or that has no
      // width. A band without midline points still holds -1e30 and ends it as well.
      if (midlineZ[b] < chin.z - 0.05f || !(width > 0)) break;
      const float level = chin.y - BandHeight * (b + 1);
      colourBottom = level;
      // Widening ends the shape zone for good, while the colour zone goes on down. Widths 0.6,
      // 0.4, 0.3, 0.5 widen at the fourth band (0.5 > 0.45), so the shape bottom is 0.15 below the
      // chin and the colour bottom 0.20.
      if (width > 1.5f * narrowest) widened = true;
      narrowest = std::min(narrowest, width);
      if (!widened) shapeBottom = level;
    }
    // Set before sampling, because inZone reads it; the shape bottom replaces it later if shape
    // decides.
    zone.bottom = colourBottom;

    // Colour samples: what hangs under the chin, the cheeks and the front of the chin.
    const auto centroid = [&](size_t t) {
      const uint32_t* c = &model.indices[t * 3];
      return V3{(points[c[0]].x + points[c[1]].x + points[c[2]].x) / 3, (points[c[0]].y + points[c[1]].y + points[c[2]].y) / 3,
                (points[c[0]].z + points[c[1]].z + points[c[2]].z) / 3};
    };
    const auto inZone = [&](size_t t) {
      const uint32_t* c = &model.indices[t * 3];
      return zone.Contains(points[c[0]]) && zone.Contains(points[c[1]]) && zone.Contains(points[c[2]]);
    };
    std::vector<V3> beardSamples, cheekSamples, chinSamples;
    for (size_t t = 0; t < triangles; ++t) {
      const V3 c = centroid(t);
      if (below[t]) {
        // Only the first 0.12 under the chin is sampled, where a beard would be attached.
        if (inZone(t) && c.y > chin.y - 0.12f) beardSamples.push_back(TriangleColour(model, t));
        continue;
      }
      if (Distance(c, f[205]) < 0.06f || Distance(c, f[425]) < 0.06f) cheekSamples.push_back(TriangleColour(model, t));
      if (Distance(c, f[200]) < 0.04f) chinSamples.push_back(TriangleColour(model, t));
    }
    const std::optional<V3> beardColour = MedianColour(beardSamples);
    bool noBeard = false;
    if (!zone.colourMode || !beardColour) {
      // Colour mode never goes on without a beard colour, which the growth step relies on when it
      // dereferences beardColour. If only the cheek samples are missing, colour mode stays on
      // without a comparison.
      zone.colourMode = false;
    } else if (const std::optional<V3> cheekColour = MedianColour(cheekSamples)) {
      const float apart = ColourDistance(*beardColour, *cheekColour);
      if (view.log)
        Log("HEADFIND beard colour: apart %.3f (%d, %d triangles)", apart, static_cast<int>(beardSamples.size()),
            static_cast<int>(cheekSamples.size()));
      if (apart < SameColour) {
        zone.colourMode = false;  // below the chin looks like skin: the shape decides
      } else if (!DebugSwitchSet(DebugSwitch::BareOld)) {
        const std::optional<V3> chinColour = MedianColour(chinSamples);
        // When the chin itself matches the cheeks, whatever hangs below in another colour is not
        // taken for a beard.
        if (chinColour && ColourDistance(*chinColour, *cheekColour) < SameColour) {
          noBeard = true;
          if (view.log)
            Log("HEADFIND beard none: the chin is the cheeks' colour (apart %.3f)", ColourDistance(*chinColour, *cheekColour));
        }
      }
    }
    if (!zone.colourMode) zone.bottom = shapeBottom;

    // Beard triangles grow from the kept head through welded points.
    std::vector<uint8_t> marked(idCount, 0);
    std::vector<std::vector<uint32_t>> candidates(idCount);
    for (size_t t = 0; t < triangles; ++t) {
      const uint32_t* c = &model.indices[t * 3];
      if (!below[t]) {
        // Marks go on weld ids rather than points, so growth crosses seams where one place has
        // several points.
        for (int k = 0; k < 3; ++k) marked[weld[c[k]]] = 1;
      } else if (!noBeard && inZone(t) &&
                 (!zone.colourMode || ColourDistance(TriangleColour(model, t), *beardColour) < BeardColourReach)) {
        for (int k = 0; k < 3; ++k) candidates[weld[c[k]]].push_back(static_cast<uint32_t>(t));
      }
    }
    std::vector<uint32_t> stack;
    for (uint32_t id = 0; id < idCount; ++id)
      if (marked[id] && !candidates[id].empty()) stack.push_back(id);
    int beardCount = 0;
    while (!stack.empty()) {
      const uint32_t id = stack.back();
      stack.pop_back();
      for (const uint32_t t : candidates[id]) {
        if (beard[t]) continue;
        beard[t] = 1;
        ++beardCount;
        for (int k = 0; k < 3; ++k) {
          const uint32_t other = weld[model.indices[t * 3 + k]];
          // Marking before pushing puts each id on the stack at most once, so the loop ends even
          // where triangles form rings.
          if (!marked[other]) marked[other] = 1, stack.push_back(other);
        }
      }
    }
    if (view.log) Log("HEADFIND beard: kept %d triangles below the cut", beardCount);
  }

  for (size_t t = 0; t < triangles; ++t) keep[t] = !below[t] || beard[t];

  // The user's painted dabs, and the uncut copy for the cut editor.
  if (!model.dabs.empty() || model.keepUncut) {
    auto uncut = std::make_shared<HeadModel3D::Uncut>();
    uncut->centroids = TriangleCentroids(model);
    // Copied before the dabs are applied, so the uncut copy holds the automatic cut alone.
    uncut->keep = keep;
    PointGrid grid;
    grid.Build(uncut->centroids);
    const auto keptCount = [&] { return static_cast<int>(std::count(keep.begin(), keep.end(), 1)); };
    const int keptBefore = keptCount();
    for (const Dab& dab : model.dabs) grid.ApplyDab(model.dabsRaw ? DabToModelSpace(model, dab) : dab, keep);
    if (!model.dabs.empty())
      Log("3D model: painted: %d dabs, kept %d -> %d triangles", static_cast<int>(model.dabs.size()), keptBefore, keptCount());
    if (model.keepUncut) {
      // Must run before the triangle lists are replaced and points lifted, or the copy would
      // already be cut. Its triangle order also has to match the centroids and keep flags above.
      CopyUncutArrays(model, *uncut);
      model.uncut = std::move(uncut);
    }
  }

  // The kept triangles; the points of a kept beard hang below the cut as they are.
  std::vector<uint32_t> indices;
  std::vector<int32_t> materials;
  std::vector<uint8_t> twoSided;
  std::unordered_set<uint32_t> beardPoints;
  for (size_t t = 0; t < triangles; ++t) {
    if (!keep[t]) continue;
    indices.insert(indices.end(), model.indices.begin() + t * 3, model.indices.begin() + t * 3 + 3);
    // Missing entries get defaults, so both lists end with exactly one entry per kept triangle.
    materials.push_back(t < model.triangleMaterial.size() ? model.triangleMaterial[t] : -1);
    twoSided.push_back(t < model.triangleTwoSided.size() ? model.triangleTwoSided[t] : 0);
    // This covers every kept triangle below the cut, including one that a dab brought back. Its
    // points are not lifted, even where a triangle above the cut shares them.
    if (below[t])
      for (int k = 0; k < 3; ++k) beardPoints.insert(model.indices[t * 3 + k]);
  }
  model.indices = std::move(indices);
  model.triangleMaterial = std::move(materials);
  model.triangleTwoSided = std::move(twoSided);

  // The base points follow the lift only when they match the points one to one.
  const bool liftBase = model.basePoints.size() == model.points.size();
  for (const uint32_t index : model.indices) {
    if (beardPoints.count(index)) continue;
    V3& p = model.points[index];
    const float height = cut(p);
    if (p.y < height) {
      p.y = height;
      if (liftBase) model.basePoints[index].y = height;
    }
  }
  model.faceTied = true;
}

// One centroid per triangle in index order, so an entry here and a keep flag with the same number
// mean the same triangle.
std::vector<V3> TriangleCentroids(const HeadModel3D& model) {
  const size_t triangles = model.indices.size() / 3;
  std::vector<V3> centroids(triangles);
  for (size_t t = 0; t < triangles; ++t) {
    const uint32_t* c = &model.indices[t * 3];
    const V3 a = model.points[c[0]], b = model.points[c[1]], d = model.points[c[2]];
    centroids[t] = {(a.x + b.x + d.x) / 3, (a.y + b.y + d.y) / 3, (a.z + b.z + d.z) / 3};
  }
  return centroids;
}

// Fills only the mesh arrays; the caller sets the centroids and keep flags itself.
void CopyUncutArrays(const HeadModel3D& model, HeadModel3D::Uncut& uncut) {
  uncut.points = model.points;
  uncut.normals = model.normals;
  uncut.colours = model.colours;
  uncut.texCoords = model.texCoords;
  uncut.indices = model.indices;
  uncut.triangleMaterial = model.triangleMaterial;
}
