// Finding the face on a model: renders of the model from a fixed set of directions, each shown
// to the face detector and the face mesh as if it were a camera picture of a grey room. The
// first try on which a face is accepted places it on the model and cuts the head.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "base/debug_switches.h"
#include "heads3d/internal.h"

namespace {

constexpr float NoDepth = 1e30f;
constexpr float HitDepth = 1e29f;
// A search gives up after this long: a model that is costly to draw (many large triangles on
// top of each other) could otherwise hold its load, and a stop, for hours.
constexpr double SearchMilliseconds = 120000;
// A try's drawing asks whether the search is to end after each run of this many triangles, or
// sooner, once the run's triangles cover this many render pixels with their boxes: a run then
// takes some milliseconds whether its triangles are dots or each fills the picture.
constexpr int TrianglesBetweenChecks = 8192;
constexpr float PixelsBetweenChecks = 1 << 24;

// A switch's value cut to a file name's length, or empty.
std::string SwitchText(DebugSwitch id) { return DebugSwitchText(id).substr(0, 259); }

V3 Subtract(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(V3 a) { return std::sqrt(Dot(a, a)); }
V3 Scaled(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// The canvas as a BMP file, top row first, as the diagnostics write it.
void WriteCanvasBmp(const std::string& path, const std::vector<uint8_t>& canvas) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return;
  const auto put32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, file); };
  const auto put16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, file); };
  std::fwrite("BM", 1, 2, file);
  put32(static_cast<uint32_t>(HeadCanvasWidth) * HeadRenderSide * 4 + 54);
  put32(0);
  put32(54);
  put32(40);
  put32(static_cast<uint32_t>(HeadCanvasWidth));
  put32(static_cast<uint32_t>(-HeadRenderSide));
  put16(1);
  put16(32);
  for (int i = 0; i < 6; ++i) put32(0);
  std::fwrite(canvas.data(), 1, canvas.size(), file);
  std::fclose(file);
}

// The label of a try as the found line and the status name it.
std::string TryLabel(const HeadFindTry& t) {
  if (t.useDots) return "dots you placed";
  std::string label = t.tracker ? "tracker" : "finder";
  if (t.up != 0) return label + ", side " + std::to_string(t.up) + " up";
  if (t.clay) label += ", clay";
  if (t.soft > 0) label += ", smoothed";
  return label;
}

}  // namespace

V3 SwapAxes(V3 p, int side) {
  switch (side) {
    case 1: return {p.x, -p.z, p.y};
    case 2: return {p.x, p.z, -p.y};
    case 3: return {p.x, -p.y, -p.z};
    case 4: return {-p.y, p.x, p.z};
    case 5: return {p.y, -p.x, p.z};
    default: return p;
  }
}

V3 TurnForView(const HeadFindTry& t, V3 p) {
  V3 q;
  if (t.dotsFrame) {
    const std::array<float, 9>& f = *t.dotsFrame;
    q = {f[0] * p.x + f[1] * p.y + f[2] * p.z, f[3] * p.x + f[4] * p.y + f[5] * p.z, f[6] * p.x + f[7] * p.y + f[8] * p.z};
  } else {
    q = SwapAxes(p, t.up);
  }
  // Exact quarter turns: cos and sin of quarter × 90°.
  static constexpr float Cos[4] = {1, 0, -1, 0}, Sin[4] = {0, 1, 0, -1};
  const int k = ((t.quarter % 4) + 4) % 4;
  return {Cos[k] * q.x + Sin[k] * q.z, q.y, Cos[k] * q.z - Sin[k] * q.x};
}

float RenderDepthAt(const HeadView& view, int column, int rowFromBottom) {
  if (column < 0 || column >= HeadRenderSide || rowFromBottom < 0 || rowFromBottom >= HeadRenderSide) return NoDepth;
  return view.depth[static_cast<size_t>(HeadRenderSide - 1 - rowFromBottom) * HeadRenderSide + column];
}

bool FaceReliefOk(const FaceMesh& mesh, const HeadView& view) {
  // Mesh points are canvas pixels, rows from the top.
  const auto depthAt = [&](int point, float& depth) {
    const int column = PixelOf(mesh.points[point].x - HeadCanvasOffset);
    const int row = PixelOf(mesh.points[point].y);
    if (column < 0 || column >= HeadRenderSide || row < 0 || row >= HeadRenderSide) return false;
    depth = view.depth[static_cast<size_t>(row) * HeadRenderSide + column];
    return depth < HitDepth;
  };
  const auto meanDepth = [&](std::initializer_list<int> points, int& hits) {
    double sum = 0;
    hits = 0;
    for (int p : points) {
      float d;
      if (depthAt(p, d)) sum += d, ++hits;
    }
    return hits > 0 ? static_cast<float>(sum / hits) : 0.0f;
  };
  const float g = std::hypot(mesh.points[263].x - mesh.points[33].x, mesh.points[263].y - mesh.points[33].y);
  if (!(g > 0.1f * HeadModelSize && g < 0.66f * HeadModelSize)) return false;
  int cheekHits = 0;
  const float cheeks = meanDepth({50, 280, 205, 425}, cheekHits);
  float nose = 0;
  if (!depthAt(4, nose) && !depthAt(1, nose)) return false;
  if (cheekHits < 3) return false;
  const float relief = (cheeks - nose) / g;
  int lidHits = 0, browHits = 0;
  const float lids = meanDepth({159, 145, 386, 374}, lidHits);
  const float brows = meanDepth({105, 334, 50, 280}, browHits);
  const float socket = lidHits >= 3 && browHits >= 3 ? (lids - brows) / g : 0.0f;
  if (view.log) {
    Log("HEADFIND q%d up%d %s%s soft %.0f: relief %.2f socket %.2f", view.turn.quarter, view.turn.up,
        view.turn.tracker ? "tracker" : "finder", view.turn.clay ? " clay" : "", view.turn.soft, relief, socket);
  }
  return relief > -0.8f && (std::abs(relief) > 0.2f || socket > 0.2f);
}

void SoftenPicture(std::vector<uint8_t>& pixels, int width, int height, float sigma) {
  const int r = std::max(1, static_cast<int>(0.5 * std::sqrt(4.0 * sigma * sigma + 1)));
  const int span = 2 * r + 1;
  std::vector<uint8_t> line(static_cast<size_t>(std::max(width, height)) * 4);
  // One running box mean along a line of `count` pixels `step` bytes apart.
  const auto boxLine = [&](uint8_t* start, int count, size_t step) {
    for (int i = 0; i < count; ++i) std::memcpy(&line[static_cast<size_t>(i) * 4], start + i * step, 4);
    for (int c = 0; c < 3; ++c) {
      const auto at = [&](int i) { return static_cast<int>(line[static_cast<size_t>(std::clamp(i, 0, count - 1)) * 4 + c]); };
      int sum = 0;
      for (int i = -r; i <= r; ++i) sum += at(i);
      for (int i = 0; i < count; ++i) {
        start[i * step + c] = static_cast<uint8_t>(sum / span);
        sum += at(i + r + 1) - at(i - r);
      }
    }
  };
  for (int pass = 0; pass < 3; ++pass) {
    for (int y = 0; y < height; ++y) boxLine(pixels.data() + static_cast<size_t>(y) * width * 4, width, 4);
    for (int x = 0; x < width; ++x) boxLine(pixels.data() + static_cast<size_t>(x) * 4, height, static_cast<size_t>(width) * 4);
  }
}

// What one FindHead run shares between its tries; made once per run.
struct HeadFinder::Search {
  HeadModel3D& model;
  HeadFinder& finder;
  int tries = 0;
  std::vector<V3> viewPoints, renderPoints, shades;
  std::vector<uint8_t> render;
  std::vector<float> depth;
  std::vector<uint8_t> canvas;
  std::vector<int32_t> clayMaterials;
  std::vector<const ModelTexture*> pictures;
  std::vector<FaceDetection> finds;
  bool log = false;
  std::string dumpFolder;
  std::function<bool()> stopped;  // the search is cancelled or out of time

  // One try; true when it tied the model; false also when the search was stopped during it.
  bool TryHeadView(const HeadFindTry& t);
  // The detector's find, then the mesh twice on its crop; the presence of the second run, or
  // a negative value when either run falls short.
  float FindWithDetector();
  // The face mesh on a grid of crops; true with the best mesh in the runner.
  bool FindWithTracker(const HeadView& view, float& best);
};

HeadFinder::HeadFinder(const std::filesystem::path& folder)
    : ownModels_(std::make_unique<FaceModels>()), models_(*ownModels_), detector_(models_), mesh_(models_) {
  ownModels_->LoadFaceFindingModels(folder);
}

HeadFinder::HeadFinder(FaceModels& models) : models_(models), detector_(models_), mesh_(models_) {}

HeadFinder::~HeadFinder() = default;

float HeadFinder::Search::FindWithDetector() {
  const CameraPicture picture{canvas.data(), HeadCanvasWidth, HeadRenderSide, canvas.size()};
  // The wearer's choice on a canvas with no wearer's place, tags or bystanders: the widest find.
  if (!finder.detector_.RunFaceDetector(picture, finds)) return -1;
  const auto widest = std::max_element(finds.begin(), finds.end(),
                                       [](const FaceDetection& a, const FaceDetection& b) { return a.width < b.width; });
  if (finder.mesh_.RunFaceMesh(picture, widest->crop) < MeshAcceptPresence) return -1;
  const float presence = finder.mesh_.RunFaceMesh(picture, NextFaceCrop(finder.mesh_.Mesh()));
  return presence >= MeshAcceptPresence ? presence : -1;
}

bool HeadFinder::Search::FindWithTracker(const HeadView& view, float& best) {
  const CameraPicture picture{canvas.data(), HeadCanvasWidth, HeadRenderSide, canvas.size()};
  FaceMesh bestMesh;
  bool found = false;
  best = 0;
  for (const float k : {1.0f, 0.72f, 0.5f, 0.36f}) {
    for (const float o : {0.0f, 0.16f, -0.16f, 0.3f, -0.3f}) {
      const FaceCrop crop{0.5f * HeadRenderSide + HeadCanvasOffset, HeadRenderSide / 2 - o * HeadModelSize,
                          1.1f * k * HeadModelSize, 0};
      if (finder.mesh_.RunFaceMesh(picture, crop) <= 0.2f) continue;
      const float p = finder.mesh_.RunFaceMesh(picture, NextFaceCrop(finder.mesh_.Mesh()));
      if (p <= std::max(0.6f, best) || !FaceReliefOk(finder.mesh_.Mesh(), view)) continue;
      best = p;
      bestMesh = finder.mesh_.Mesh();
      found = true;
    }
  }
  if (found) finder.mesh_.Mesh() = bestMesh;
  return found;
}

bool HeadFinder::Search::TryHeadView(const HeadFindTry& t) {
  const int n = ++tries;
  char status[64];
  std::snprintf(status, sizeof status, "Looking for a face (try %d of %d)", n, HeadTryCount);
  SetModelStatus(status, 0.24f + 0.46f * n / HeadTryCount);

  // The view: the model turned, its larger extent over 90% of the layout.
  const size_t count = model.points.size();
  float xMin = 1e30f, xMax = -1e30f, yMin = 1e30f, yMax = -1e30f;
  for (size_t i = 0; i < count; ++i) {
    const V3 v = TurnForView(t, model.points[i]);
    viewPoints[i] = v;
    xMin = std::min(xMin, v.x), xMax = std::max(xMax, v.x);
    yMin = std::min(yMin, v.y), yMax = std::max(yMax, v.y);
  }
  HeadView view;
  view.turn = t;
  view.scale = HeadLayoutSide * 0.9f / std::max({xMax - xMin, yMax - yMin, 1e-6f});
  view.offsetX = HeadLayoutSide / 2 - view.scale * (xMin + xMax) / 2;
  view.offsetY = HeadLayoutSide / 2 - view.scale * (yMin + yMax) / 2;
  view.viewPoints = viewPoints;
  view.depth = depth.data();
  view.log = log;
  const float w = view.scale;
  // One light from above and in front; clay is a plain skin tone.
  const V3 light{0.2494f, 0.5488f, 0.7982f};
  const bool withColours = model.colours.size() >= count;
  for (size_t i = 0; i < count; ++i) {
    const V3 v = viewPoints[i];
    renderPoints[i] = {view.offsetX + w * v.x, view.offsetY + w * v.y, -2 * w * v.z};
    V3 normal = i < model.normals.size() ? TurnForView(t, model.normals[i]) : V3{0, 0, 1};
    if (normal.z < 0) normal = Scaled(normal, -1);
    const float shade = 0.42f + 0.68f * std::max(0.0f, Dot(normal, light));
    const V3 base = t.clay || !withColours ? V3{0.86f, 0.66f, 0.56f} : model.colours[i];
    shades[i] = Scaled(base, shade);
  }

  std::fill(render.begin(), render.end(), 0);
  std::fill(depth.begin(), depth.end(), NoDepth);
  RasterMesh mesh;
  mesh.triangles = model.indices.data();
  mesh.triangleCount = static_cast<int>(model.indices.size() / 3);
  mesh.positions = renderPoints.data();
  mesh.lit = shades.data();
  mesh.uv = model.texCoords.size() >= 2 * count ? model.texCoords.data() : nullptr;
  mesh.triangleMaterial = t.clay || !mesh.uv ? clayMaterials.data() : model.triangleMaterial.data();
  mesh.twoSided = model.triangleTwoSided.size() * 3 >= model.indices.size() ? model.triangleTwoSided.data() : nullptr;
  mesh.textures = pictures.data();
  mesh.textureCount = static_cast<int>(pictures.size());
  RasterView rasterView;
  rasterView.scale = 2;
  // Drawn in runs of triangles in their order (so the picture is the same), with a look at the
  // stop between runs.
  const auto boxPixels = [&](int triangle) {
    const uint32_t* corners = mesh.triangles + static_cast<size_t>(triangle) * 3;
    const V3 a = renderPoints[corners[0]], b = renderPoints[corners[1]], c = renderPoints[corners[2]];
    const auto span = [](float p, float q, float r) {
      const float side = HeadLayoutSide;
      return std::clamp(std::max({p, q, r}), 0.0f, side) - std::clamp(std::min({p, q, r}), 0.0f, side);
    };
    const float pixels = span(a.x, b.x, c.x) * span(a.y, b.y, c.y) * rasterView.scale * rasterView.scale;
    return pixels > 0 ? pixels : 0.0f;  // also NaN
  };
  for (int first = 0; first < mesh.triangleCount;) {
    if (stopped()) return false;
    int end = first;
    for (float pixels = 0; end < mesh.triangleCount && end - first < TrianglesBetweenChecks &&
                           pixels < PixelsBetweenChecks;
         ++end)
      pixels += boxPixels(end);
    RasterMesh run = mesh;
    run.triangles += static_cast<size_t>(first) * 3;
    run.triangleCount = end - first;
    run.triangleMaterial += first;
    if (run.twoSided) run.twoSided += first;
    RasterizeTriangles(0, HeadRenderSide, {HeadRenderSide, HeadRenderSide, render.data(), depth.data()}, run, rasterView);
    first = end;
  }
  if (stopped()) return false;

  // The canvas: a grey room with the render in its middle.
  for (size_t i = 0; i < canvas.size(); i += 4) canvas[i] = canvas[i + 1] = canvas[i + 2] = 128, canvas[i + 3] = 255;
  for (int y = 0; y < HeadRenderSide; ++y) {
    const uint8_t* from = render.data() + static_cast<size_t>(y) * HeadRenderSide * 4;
    uint8_t* to = canvas.data() + (static_cast<size_t>(y) * HeadCanvasWidth + HeadCanvasOffset) * 4;
    for (int x = 0; x < HeadRenderSide; ++x)
      if (from[x * 4 + 3] != 0) std::memcpy(to + x * 4, from + x * 4, 4);
  }
  if (t.soft > 0) SoftenPicture(canvas, HeadCanvasWidth, HeadRenderSide, t.soft);

  bool accepted = t.useDots;
  if (!t.useDots && !t.tracker) {
    const float p = FindWithDetector();
    if (p >= 0) {
      if (log) Log("HEADFIND q%d up%d finder%s: presence %.3f", t.quarter, t.up, t.clay ? " clay" : "", p);
      accepted = t.up == 0 || (p >= 0.8f && FaceReliefOk(finder.mesh_.Mesh(), view));
    }
  } else if (t.tracker) {
    float best = 0;
    accepted = FindWithTracker(view, best);
    if (accepted && log)
      Log("HEADFIND q%d up%d tracker%s soft %.0f: presence %.3f", t.quarter, t.up, t.clay ? " clay" : "", t.soft, best);
  }
  if (!accepted) return false;

  const FaceMesh& found = finder.mesh_.Mesh();
  if (log && !t.useDots) {
    Log("HEADFIND accepted q%d up%d (try %d): eye 33 at %.0f,%.0f, nose at %.0f,%.0f, chin at %.0f,%.0f", t.quarter,
        t.up, n, found.points[33].x, found.points[33].y, found.points[4].x, found.points[4].y, found.points[152].x,
        found.points[152].y);
  }
  if (!dumpFolder.empty()) {
    char name[64];
    std::snprintf(name, sizeof name, "/headfind_q%d_up%d_%d.bmp", t.quarter, t.up, n);
    WriteCanvasBmp(dumpFolder + name, canvas);
  }
  std::vector<V3> facePoints;
  if (!t.useDots) {
    facePoints.resize(FacePointCount);
    for (int i = 0; i < FacePointCount; ++i)
      facePoints[i] = {found.points[i].x - HeadCanvasOffset, HeadRenderSide - found.points[i].y, -found.depths[i]};
  }
  return PlaceFoundFace(model, view, facePoints);
}

void HeadFinder::FindHead(HeadModel3D& model, const std::function<bool()>& cancelled) {
  if (!model.foreign || model.faceTied || model.points.empty() || !models_.FaceModelsLoaded() ||
      GetHeadTestValues().noFaceFind) {
    return;
  }
  Search s{model, *this};
  s.dumpFolder = SwitchText(DebugSwitch::HeadFindDump);
  s.log = !SwitchText(DebugSwitch::HeadFindLog).empty() || !s.dumpFolder.empty();

  const std::string preRotation = SwitchText(DebugSwitch::ModelPreRotation);
  if (!preRotation.empty()) {
    const int side = std::atoi(preRotation.c_str());
    for (V3& p : model.points) p = SwapAxes(p, side);
    for (V3& p : model.normals) p = SwapAxes(p, side);
    Log("3D model: laid down first (test), side %d", side);
  }

  const size_t count = model.points.size();
  s.viewPoints.resize(count);
  s.renderPoints.resize(count);
  s.shades.resize(count);
  s.render.assign(static_cast<size_t>(HeadRenderSide) * HeadRenderSide * 4, 0);
  s.depth.assign(static_cast<size_t>(HeadRenderSide) * HeadRenderSide, NoDepth);
  s.canvas.resize(static_cast<size_t>(HeadCanvasWidth) * HeadRenderSide * 4);
  s.clayMaterials.assign(model.indices.size() / 3, -1);
  for (const ModelMaterial& material : model.materials)
    s.pictures.push_back(material.levels.empty() || material.levels[0].pixels.empty() ? nullptr : &material.levels[0]);

  const double deadline = NowMilliseconds() + SearchMilliseconds;
  bool outOfTime = false;
  s.stopped = [&] {
    if (cancelled && cancelled()) return true;
    outOfTime = outOfTime || NowMilliseconds() > deadline;
    return outOfTime;
  };
  std::string foundBy;
  const auto attempt = [&](const HeadFindTry& t) {
    if (model.faceTied || s.stopped()) return;
    if (s.TryHeadView(t)) foundBy = TryLabel(t);
  };
  const auto done = [&] { return model.faceTied || s.stopped(); };

  if (model.hasFaceDots) {
    const FaceDots& d = model.faceDots;
    const V3 across = Subtract(d.rightEye, d.leftEye);
    const float acrossLength = Length(across);
    const V3 x = acrossLength > 1e-6f ? Scaled(across, 1 / acrossLength) : V3{};
    const V3 middle = Scaled(V3{d.leftEye.x + d.rightEye.x, d.leftEye.y + d.rightEye.y, d.leftEye.z + d.rightEye.z}, 0.5f);
    const V3 v = Subtract(middle, d.mouth);
    const V3 yRaw = Subtract(v, Scaled(x, Dot(v, x)));
    const float yLength = Length(yRaw);
    if (acrossLength > 1e-6f && yLength > 1e-6f) {
      const V3 y = Scaled(yRaw, 1 / yLength);
      const V3 z = Cross(x, y);
      HeadFindTry t;
      t.dotsFrame = std::array<float, 9>{x.x, x.y, x.z, y.x, y.y, y.z, z.x, z.y, z.z};
      t.useDots = true;
      attempt(t);
    }
  }
  for (const bool clay : {false, true})
    for (int quarter = 0; quarter < 4 && !done(); ++quarter) attempt({.quarter = quarter, .clay = clay});
  if (SwitchText(DebugSwitch::HeadFindNoSide).empty()) {
    for (int up = 1; up <= 5 && !done(); ++up)
      for (int quarter = 0; quarter < 4 && !done(); ++quarter) attempt({.quarter = quarter, .up = up});
  }
  for (const bool clay : {false, true})
    for (int quarter = 0; quarter < 4 && !done(); ++quarter) attempt({.quarter = quarter, .clay = clay, .tracker = true});
  for (const float soft : {8.0f, 16.0f})
    for (const bool tracker : {false, true})
      for (const bool clay : {false, true}) attempt({.clay = clay, .tracker = tracker, .soft = soft});

  if (model.faceTied) Log("3D model: face found by the %s", foundBy.c_str());
  else if (outOfTime) Log("3D model: the face search gave up after %.0f s", SearchMilliseconds / 1000);
}
