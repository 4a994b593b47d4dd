// Painted faces: the picture is cut into the face mesh's triangles and each is laid onto
// the same triangle of the wearer's mesh, nearest surface winning, turned-away parts fading,
// then shaded by the real face's light.
#include <algorithm>
#include <cmath>

#include "platform/pool/pool.h"
#include "vision/internal.h"
#include "vision/smooth_step.h"

namespace fs = std::filesystem;

namespace {

// Draws a square picture over a face in a BGRA frame, bending it along the face mesh. Choose loads
// the triangle list once and the picture at falling sizes; until that has worked, Apply leaves the
// frame alone. Apply then steadies the mesh, works out how far each point faces the camera, picks
// a picture size, lets Rasterise fill a paint buffer and a depth buffer in bands, and blends the
// paint into the frame by the light FaceLight measures. The steadied points in meshPoints_ live on
// between calls, with y pointing up while frame rows grow downwards, so signs flip wherever the
// two meet.
constexpr double SteadyForMs = 300;       // the steadied mesh is dropped after this long without a run
// The depth buffer's starting value, far above a mesh depth, so the first triangle to cover a
// pixel passes the nearer-than test.
constexpr float EmptyDepth = 1e30f;
// Largest first: Apply takes the last level that is big enough and falls back on the front one, so
// the order matters.
constexpr int LevelLimits[] = {1024, 512, 256, 128};

}  // namespace

// Fills `out` only after the whole file has passed the checks; a failure on the way leaves it
// empty, not half filled.
Outcome LoadMeshTopology(const fs::path& path, MeshTopology& out) {
  out = MeshTopology();
  std::vector<uint8_t> bytes;
  if (Failed(ReadWholeFile(path, bytes))) {
    return Outcome::Failure("cannot read " + path.string());
  }
  // The parser gets a bare pointer and no length, so a zero byte has to mark the end of the text.
  bytes.push_back(0);
  const char* cursor = reinterpret_cast<const char*>(bytes.data());
  JsonValue root;
  if (!ParseJson(cursor, root)) {
    return Outcome::Failure("not JSON: " + path.string());
  }
  const JsonValue* triangles = JsonFindMember(root, "triangles");
  const JsonValue* uv = JsonFindMember(root, "uv");
  if (!triangles || triangles->kind != JsonValue::Array || !uv || uv->kind != JsonValue::Array ||
      uv->items.size() != MeshSurfacePoints) {
    return Outcome::Failure("no triangles or not 468 texture positions in " + path.string());
  }
  MeshTopology topology;
  for (const JsonValue& t : triangles->items) {
    if (t.kind != JsonValue::Array || t.items.size() != 3) {
      return Outcome::Failure("a triangle without three corners in " + path.string());
    }
    std::array<uint16_t, 3> corners{};
    for (int i = 0; i < 3; ++i) {
      const JsonValue& v = t.items[i];
      // The negated range test also turns away a value that is not a number, and the floor test
      // turns away 12.5. A corner that passes can index uv, meshPoints_ and facing_ without
      // another check.
      if (v.kind != JsonValue::Number || !(v.number >= 0 && v.number < MeshSurfacePoints) || v.number != std::floor(v.number)) {
        return Outcome::Failure("a triangle corner that is no surface point in " + path.string());
      }
      corners[i] = static_cast<uint16_t>(v.number);
    }
    topology.triangles.push_back(corners);
  }
  for (const JsonValue& p : uv->items) {
    // The length is tested before the items are read. Positions outside 0 to 1 pass here;
    // Rasterise clamps them to the picture's edge.
    if (p.kind != JsonValue::Array || p.items.size() != 2 || p.items[0].kind != JsonValue::Number ||
        p.items[1].kind != JsonValue::Number || !std::isfinite(p.items[0].number) || !std::isfinite(p.items[1].number)) {
      return Outcome::Failure("a texture position that is not two numbers in " + path.string());
    }
    topology.uv.push_back({static_cast<float>(p.items[0].number), static_cast<float>(p.items[1].number)});
  }
  if (topology.triangles.empty()) {
    return Outcome::Failure("no triangles in " + path.string());
  }
  out = std::move(topology);
  return {};
}

// Gives the brightness of the skin as a share of 1, smoothed over time. When the picture or the
// box cannot be measured it returns the value it already had, so the caller must be ready for
// zero.
float FaceLight::Measure(const CameraPicture& picture, const FaceMesh& mesh) {
  ++calls_;
  // After a measurement on call 1, calls 2 to 6 return the kept value and call 7 measures again. A
  // call that fails to measure leaves lastMeasuredCall_ alone, so the next one tries again.
  if (light_ > 0 && calls_ - lastMeasuredCall_ < 6) return light_;
  if (!picture.Complete()) return light_;
  // Between the cheek edges (points 234 and 454), from the eye's inner corner (133) down to
  // the upper lip (13): skin, mostly, whatever the face wears.
  const gfx::Point a = mesh.points[234], b = mesh.points[454];
  const float x0 = std::min(a.x, b.x), span = std::abs(b.x - a.x);
  // The middle 60 % between the cheek edges: with x0 = 100 and a span of 200 the box runs from 140
  // to 260.
  const int left = std::max(0, static_cast<int>(x0 + 0.2f * span));
  const int right = std::min(picture.width, static_cast<int>(x0 + 0.8f * span));
  const float y0 = std::min(mesh.points[133].y, mesh.points[13].y), y1 = std::max(mesh.points[133].y, mesh.points[13].y);
  const int top = std::clamp(static_cast<int>(y0), 0, picture.height);
  const int bottom = std::clamp(static_cast<int>(y1), 0, picture.height);
  // Also catches a face beside the frame, where right falls below left, and so keeps the division
  // below from a zero count.
  if (right - left <= 1 || bottom - top <= 1) return light_;
  double sum = 0;
  for (int y = top; y < bottom; ++y) {
    const uint8_t* p = picture.pixels + (static_cast<size_t>(y) * picture.width + left) * 4;
    for (int x = left; x < right; ++x, p += 4) sum += 0.1 * p[0] + 0.6 * p[1] + 0.3 * p[2];
  }
  // The floor of 0.05 keeps light_ above zero, which marks it as measured, and bounds the gain
  // that Apply gets by dividing by it.
  const float o = std::max(0.05f, static_cast<float>(sum / (static_cast<double>(right - left) * (bottom - top)) / 255));
  // The first measurement counts whole, later ones for 30 %: a kept 0.5 and a fresh 0.8 give 0.59.
  light_ = light_ > 0 ? 0.3f * o + 0.7f * light_ : o;
  lastMeasuredCall_ = calls_;
  return light_;
}

// Replaces the loaded picture. The name is noted before loading, so a picture that failed is not
// read again until another name has been chosen in between.
void PaintedFace::Choose(const std::string& name, const fs::path& folder) {
  if (name == loaded_) return;
  loaded_ = name;
  levels_.clear();
  // Without old points, Steady starts afresh from the next mesh.
  meshPoints_.clear();
  light_.Reset();
  if (name.empty()) return;
  // The topology is tried once per object, even when that fails; a different folder in a later
  // call does not change it.
  if (!topologyTried_) {
    topologyTried_ = true;
    if (const Outcome loaded = LoadMeshTopology(folder / "face_mesh_topology.json", topology_); !loaded.Ok())
      Log("painted face: the face mesh's triangles are missing: %s", loaded.Why().c_str());
  }
  const fs::path path = folder / ("paint_" + name + ".png");
  for (int limit : LevelLimits) {
    Level level;
    int32_t width = 0, height = 0;
    // One bad level drops them all. Rasterise uses a single size for both directions, hence the
    // square, and reads a pixel and its right and lower neighbours, hence at least 2.
    if (!DecodePicture(path, limit, level.pixels, width, height) || width != height || width < 2) {
      Log("painted face not loaded: paint_%s.png", name.c_str());
      levels_.clear();
      return;
    }
    level.size = width;
    levels_.push_back(std::move(level));
  }
}

std::vector<int32_t> PaintedFace::LevelSizes() const {
  std::vector<int32_t> sizes;
  for (const Level& level : levels_) sizes.push_back(level.size);
  return sizes;
}

PaintStats PaintedFace::TakeStats() {
  const PaintStats taken = stats_;
  stats_ = PaintStats();
  return taken;
}

// Blends the fresh mesh into meshPoints_. Movement is measured against the distance between points
// 33 and 263, so a near face and a far one are steadied alike; the floor of 1 prevents a division
// by zero.
void PaintedFace::Steady(const FaceMesh& mesh, double nowMs) {
  const float eyes = std::max(1.0f, std::hypot(mesh.points[263].x - mesh.points[33].x, mesh.points[263].y - mesh.points[33].y));
  const auto moved = [&](int i) {
    // Stored points have y pointing up, so the fresh y is negated before the two are compared.
    return std::hypot(mesh.points[i].x - meshPoints_[i].x, -mesh.points[i].y - meshPoints_[i].y);
  };
  // The size test must come first, because moved(1) reads meshPoints_. A jump of half the eye
  // distance or more starts afresh, so the paint does not glide across the picture to the new
  // place.
  const bool keep = meshPoints_.size() == MeshSurfacePoints && nowMs - meshTime_ < SteadyForMs && moved(1) < eyes / 2;
  if (!keep) meshPoints_.assign(MeshSurfacePoints, Point3());
  for (int i = 0; i < MeshSurfacePoints; ++i) {
    const Point3 fresh{mesh.points[i].x, -mesh.points[i].y, mesh.depths[i]};
    if (!keep) {
      meshPoints_[i] = fresh;
      continue;
    }
    // A point that moves far follows at once; one that trembles moves 40 % of the way.
    const float c = std::clamp(60 * moved(i) / eyes, 0.4f, 1.0f);
    // With eyes 90 pixels apart, a move of 0.3 gives c = 0.4 and one of 1.5 or more gives 1. c has
    // to be taken before p changes, since moved(i) reads the same point.
    Point3& p = meshPoints_[i];
    p.x += (fresh.x - p.x) * c;
    p.y += (fresh.y - p.y) * c;
    p.depth += (fresh.depth - p.depth) * c;
  }
  meshTime_ = nowMs;
}

// Paints the box rows [rowBegin, rowEnd), counted from `top`. Calls running side by side share
// both buffers without a lock, which holds as long as their row ranges do not overlap.
void PaintedFace::Rasterise(const Level& level, int left, int top, int boxWidth, int rowBegin, int rowEnd) {
  const int s = level.size;
  const float last = static_cast<float>(s - 1);
  const uint8_t* texture = level.pixels.data();
  for (const std::array<uint16_t, 3>& t : topology_.triangles) {
    const Point3 &a = meshPoints_[t[0]], &b = meshPoints_[t[1]], &c = meshPoints_[t[2]];
    // In the (x, up) plane the corners of a triangle that faces the camera run one way.
    const float area = (c.y - a.y) * (b.x - a.x) - (b.y - a.y) * (c.x - a.x);
    // `area` is twice the signed area: negative for a triangle turned away, near zero for one seen
    // edge-on, which would also make the inverse blow up.
    if (area <= 0.0001f) continue;
    // Frame rows grow downwards: row r has its centre at up = −(r + 0.5).
    const float minX = std::min({a.x, b.x, c.x}), maxX = std::max({a.x, b.x, c.x});
    const float minRow = -std::max({a.y, b.y, c.y}), maxRow = -std::min({a.y, b.y, c.y});
    // Limits are taken at pixel centres: corners from 10.2 to 12.4 give columns 10 and 11, whose
    // centres 10.5 and 11.5 lie inside.
    const int x0 = std::max(left, static_cast<int>(std::ceil(minX - 0.5f)));
    const int x1 = std::min(left + boxWidth - 1, static_cast<int>(std::floor(maxX - 0.5f)));
    const int y0 = std::max(top + rowBegin, static_cast<int>(std::ceil(minRow - 0.5f)));
    const int y1 = std::min(top + rowEnd - 1, static_cast<int>(std::floor(maxRow - 0.5f)));
    if (x0 > x1 || y0 > y1) continue;
    const float inverse = 1 / area;
    const gfx::Point ua = topology_.uv[t[0]], ub = topology_.uv[t[1]], uc = topology_.uv[t[2]];
    const float fa = facing_[t[0]], fb = facing_[t[1]], fc = facing_[t[2]];
    for (int y = y0; y <= y1; ++y) {
      const float py = -(y + 0.5f);
      float* depthRow = &paintDepth_[static_cast<size_t>(y - top) * boxWidth];
      uint8_t* paintRow = &paintPixels_[static_cast<size_t>(y - top) * boxWidth * 4];
      for (int x = x0; x <= x1; ++x) {
        const float px = x + 0.5f;
        // Each weight is the share of the triangle opposite its corner, 1 at the corner itself; a
        // negative one means the pixel centre lies outside.
        const float wa = ((py - b.y) * (c.x - b.x) - (c.y - b.y) * (px - b.x)) * inverse;
        const float wb = ((py - c.y) * (a.x - c.x) - (a.y - c.y) * (px - c.x)) * inverse;
        const float wc = 1 - wa - wb;
        if (wa < 0 || wb < 0 || wc < 0) continue;
        const float depth = wa * a.depth + wb * b.depth + wc * c.depth;
        float& kept = depthRow[x - left];
        // Smaller depth is nearer. On an edge shared by two triangles the depths tie, and the one
        // drawn first stays.
        if (!(depth < kept)) continue;
        kept = depth;
        const float u = wa * ua.x + wb * ub.x + wc * uc.x, v = wa * ua.y + wb * ub.y + wc * uc.y;
        // v counts upwards and picture rows downwards, hence 1 − v.
        const float tx = std::clamp(u * last, 0.0f, last), ty = std::clamp((1 - v) * last, 0.0f, last);
        // Stopping at s − 2 keeps the right and lower neighbours inside: for s = 256 and tx = 255,
        // ix is 254 and fx is 1, which still yields the last pixel.
        const int ix = std::min(static_cast<int>(tx), s - 2), iy = std::min(static_cast<int>(ty), s - 2);
        const float fx = tx - ix, fy = ty - iy;
        const uint8_t* p00 = texture + (static_cast<size_t>(iy) * s + ix) * 4;
        const uint8_t* p10 = p00 + static_cast<size_t>(s) * 4;
        const float facing = wa * fa + wb * fb + wc * fc;
        uint8_t* out = paintRow + static_cast<size_t>(x - left) * 4;
        for (int k = 0; k < 4; ++k) {
          const float top2 = p00[k] + (p00[k + 4] - p00[k]) * fx;
          const float bottom2 = p10[k] + (p10[k + 4] - p10[k]) * fx;
          // Alpha fades together with the colours, because Apply adds the paint without
          // multiplying it by alpha again.
          const float value = (top2 + (bottom2 - top2) * fy) * facing + 0.5f;
          out[k] = static_cast<uint8_t>(std::clamp(value, 0.0f, 255.0f));
        }
      }
    }
  }
}

// Draws the paint into a frame whose rows are packed at width × 4 bytes. lastLevel_ stays 0 when
// nothing was drawn.
void PaintedFace::Apply(uint8_t* pixels, int width, int height, const FaceMesh& mesh, double nowMs) {
  lastLevel_ = 0;
  if (!Ready() || !pixels || width < 1 || height < 1) return;
  const double start = NowMilliseconds();
  Steady(mesh, nowMs);

  float minX = 1e30f, maxX = -1e30f, minUp = 1e30f, maxUp = -1e30f;
  for (const Point3& p : meshPoints_) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minUp = std::min(minUp, p.y), maxUp = std::max(maxUp, p.y);
  }
  const int left = std::max(0, static_cast<int>(std::floor(minX)));
  const int right = std::min(width, static_cast<int>(std::ceil(maxX)));
  const int top = std::max(0, static_cast<int>(std::floor(-maxUp)));
  const int bottom = std::min(height, static_cast<int>(std::ceil(-minUp)));
  const int boxWidth = right - left, boxHeight = bottom - top;
  // A face outside the frame gives a negative width or height and ends here too; the mesh has
  // already been steadied by then.
  if (boxWidth < 8 || boxHeight < 8) return;

  // Each point's facing: the summed normals of its triangles, fading between 0.08 and 0.38
  // of the way towards the camera.
  std::vector<std::array<float, 3>> normals(MeshSurfacePoints, {0, 0, 0});
  for (const std::array<uint16_t, 3>& t : topology_.triangles) {
    const Point3 &a = meshPoints_[t[0]], &b = meshPoints_[t[1]], &c = meshPoints_[t[2]];
    const float ux = b.x - a.x, uy = b.y - a.y, uz = b.depth - a.depth;
    const float vx = c.x - a.x, vy = c.y - a.y, vz = c.depth - a.depth;
    // The normal is left at its full length, so a large triangle counts for more in its corners'
    // sums than a small one.
    const std::array<float, 3> n{uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    for (uint16_t corner : t)
      for (int k = 0; k < 3; ++k) normals[corner][k] += n[k];
  }
  facing_.resize(MeshSurfacePoints);
  for (int i = 0; i < MeshSurfacePoints; ++i) {
    const std::array<float, 3>& n = normals[i];
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A normal pointing 0.23 of the way to the camera gives 0.5 before smoothing; a point with no
    // normal is hidden.
    facing_[i] = length > 0 ? SmoothStep(std::clamp((n[2] / length - 0.08f) / 0.3f, 0.0f, 1.0f)) : 0.0f;
  }

  // The smallest level that still has a texture pixel for every frame pixel of the face.
  const float wanted = 1.15f * std::max(boxWidth, boxHeight);
  // A box of 300 × 400 wants 460 and takes a 512 level. When none is large enough, the front one,
  // the largest, stays chosen.
  const Level* level = &levels_.front();
  for (const Level& l : levels_)
    if (l.size >= wanted) level = &l;
  lastLevel_ = level->size;

  paintPixels_.assign(static_cast<size_t>(boxWidth) * boxHeight * 4, 0);
  paintDepth_.assign(static_cast<size_t>(boxWidth) * boxHeight, EmptyDepth);
  // One band for each full 32 rows, from 1 to 4: 100 rows make 3 bands, split at 33 and 66, with
  // no gap or overlap.
  const int bands = std::clamp(boxHeight / 32, 1, 4);
  if (bands == 1) {
    Rasterise(*level, left, top, boxWidth, 0, boxHeight);
  } else {
    pool::ForRows(0, bands, 1, [&](int begin, int end) {
      for (int band = begin; band < end; ++band)
        Rasterise(*level, left, top, boxWidth, band * boxHeight / bands, (band + 1) * boxHeight / bands);
    });
  }

  // The paint takes the face's light: darker where the skin under it is darker, brighter
  // in its highlights, scaled so that a face of ordinary light keeps the paint's colours.
  float light = light_.Measure({pixels, width, height, static_cast<size_t>(width) * height * 4}, mesh);
  // Nothing has been measured yet, so an ordinary light is assumed. Measuring comes before the
  // blend below, which would otherwise put the paint's own brightness into the result.
  if (light <= 0) light = 0.6f;
  const float t = std::min(1.0f, light / 0.62f);
  // Skin exactly as bright as `light` gets the factor t: 0.8 + 0.2 = 1 at a light of 0.62, and 0.4
  // + 0.1 = 0.5 at 0.31. Brighter or darker skin moves the factor up or down from there.
  const float gain = 0.8f * t / light / 255, lift = t * (1 - 0.8f);
  pool::ForRows(0, boxHeight, 8, [&](int begin, int end) {
    for (int row = begin; row < end; ++row) {
      const uint8_t* paint = &paintPixels_[static_cast<size_t>(row) * boxWidth * 4];
      uint8_t* camera = pixels + (static_cast<size_t>(top + row) * width + left) * 4;
      for (int x = 0; x < boxWidth; ++x, paint += 4, camera += 4) {
        const float alpha = paint[3];
        if (alpha <= 0) continue;
        const float m = std::clamp((0.1f * camera[0] + 0.6f * camera[1] + 0.3f * camera[2]) * gain + lift, 0.3f, 1.25f);
        // The camera shows through by what alpha leaves free; the paint's colours already carry
        // their alpha.
        const float keep = 1 - alpha / 255;
        for (int k = 0; k < 3; ++k)
          camera[k] = static_cast<uint8_t>(std::clamp(paint[k] * m + camera[k] * keep + 0.5f, 0.0f, 255.0f));
      }
    }
  });
  stats_.milliseconds += NowMilliseconds() - start;
  ++stats_.runs;
}
