// The 3D heads on the processor. The built-in textured head is made fine (272k triangles, as
// an imported head may be) and reduced to 50k triangles, as preparing a model does; that head
// is drawn by the rasteriser on two threads into a 512 × 512 picture it fills and into a
// 1280 × 720 frame at the size a worn head has there (figures per picture, clearing the depth
// included; the goal is under 6 ms), and the reduction of the fine head is timed. The head
// search runs on a load thread beside the frames: its time on the built-in head (found on the
// first try) and the whole 44 tries on a ball that has no face, on one thread as the load runs it.
// The worn head per frame at 1280 × 720, on the processor (goal under 8 ms on two threads) and on
// the graphics card.
#include <cstdlib>
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "base/debug_switches.h"
#include "bench/support/swaying_face.h"
#include "heads3d/internal.h"
#include "tools/tools.h"

namespace {

// The head as the worn-head drawing hands it over: placed, with per-point lit colours.
struct PreparedHead {
  std::unique_ptr<HeadModel3D> model;
  std::vector<V3> positions, lit;
  std::vector<const ModelTexture*> textures;
};

// The built-in head with every triangle split into 81: 272k triangles.
const HeadModel3D* FineHead() {
  static std::unique_ptr<HeadModel3D> head = [] {
    auto model = LoadModel(std::filesystem::path(QV_BIN_DIR) / "model_human.glb");
    if (model) SubdivideModel(*model, 9);
    return model;
  }();
  return head.get();
}

const PreparedHead* ReducedHead() {
  static PreparedHead head = [] {
    PreparedHead h;
    if (!FineHead()) return h;
    h.model = std::make_unique<HeadModel3D>(*FineHead());
    ReduceModel(*h.model, 50000);
    CompactPoints(*h.model);
    // As preparing a model does: the fit places the points from these.
    h.model->basePoints = h.model->points;
    h.model->baseNormals = h.model->normals;
    for (size_t i = 0; i < h.model->points.size(); ++i) {
      const V3 p = h.model->points[i], n = h.model->normals[i];
      h.positions.push_back(V3{p.x, p.y, -p.z});
      const float light = 0.4f + 0.6f * std::max(0.0f, n.z);
      const V3 c = h.model->colours[i];
      h.lit.push_back(V3{c.x * light, c.y * light, c.z * light});
    }
    for (const ModelMaterial& m : h.model->materials) h.textures.push_back(m.levels.empty() ? nullptr : &m.levels[0]);
    return h;
  }();
  return head.model ? &head : nullptr;
}

void DrawHead(benchmark::State& state, int width, int height, float headPixels) {
  const PreparedHead* head = ReducedHead();
  if (!head) {
    state.SkipWithError("model_human.glb missing");
    return;
  }
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 2);
  const HeadModel3D& m = *head->model;
  RasterMesh mesh;
  mesh.triangles = m.indices.data();
  mesh.triangleCount = static_cast<int>(m.indices.size() / 3);
  mesh.positions = head->positions.data();
  mesh.lit = head->lit.data();
  mesh.uv = m.texCoords.data();
  mesh.triangleMaterial = m.triangleMaterial.data();
  mesh.twoSided = m.triangleTwoSided.data();
  mesh.textures = head->textures.data();
  mesh.textureCount = static_cast<int>(head->textures.size());
  // The model stands 1.2 units tall about its centre.
  RasterView view;
  view.scale = headPixels / 1.2f;
  view.originX = m.centre.x - width / 2.0f / view.scale;
  view.originY = m.centre.y - height / 2.0f / view.scale;
  std::vector<uint8_t> colour(static_cast<size_t>(width) * height * 4);
  std::vector<float> depth(static_cast<size_t>(width) * height);
  const RasterTarget target{width, height, colour.data(), depth.data()};
  for (auto _ : state) {
    std::fill(depth.begin(), depth.end(), 1e30f);
    RasterizeInBands(target, mesh, view);
    benchmark::DoNotOptimize(colour.data());
  }
  state.SetLabel(std::to_string(mesh.triangleCount) + " triangles, 2 threads");
}

// The worn head of one frame at 1280 × 720: the benchmark head posed on a face mesh 300 pixels
// a face width, deformed, lit, drawn into its box and graded, on two threads.
void WornHeadPerFrame(benchmark::State& state, bool graphicsCard) {
  const PreparedHead* head = ReducedHead();
  if (!head) {
    state.SkipWithError("model_human.glb missing");
    return;
  }
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 2);
  HeadModel3D model = *head->model;
  if (graphicsCard) SetDebugSwitchForTests(DebugSwitch::ModelSoftwareGl, "1");  // llvmpipe counts as a card here
  HeadDrawing drawing;
  drawing.UseGraphicsCard(graphicsCard);
  FaceMesh mesh;
  HeadFrame frame;
  frame.mesh = &mesh;
  frame.faceLight = 0.5f;
  frame.fit.brightness = 0.2f;  // a brightness, so the grade runs too
  int i = 0;
  int boxWidth = 0, boxHeight = 0;
  for (auto _ : state) {
    SwayFace(i, mesh);
    frame.nowMs = 33.0 * ++i;
    if (const HeadPicture* picture = drawing.Draw(model, frame)) boxWidth = picture->width, boxHeight = picture->height;
  }
  if (graphicsCard && !drawing.OnGraphicsCard()) state.SkipWithError("no graphics-card drawing here");
  state.SetLabel(std::to_string(model.indices.size() / 3) + " triangles, box " + std::to_string(boxWidth) + " x " +
                 std::to_string(boxHeight) + ", 2 threads, " +
                 (drawing.OnGraphicsCard() ? "graphics card" : "processor"));
}

// The built-in head as the engine loads the chosen "human" model, worn per frame as above:
// the head that the speed goals hold to 5 ms.
void WornBuiltInHead(benchmark::State& state) {
  ModelJob job;
  job.path = ModelPathForChoice("human", QV_BIN_DIR);
  RunModelJob(job, nullptr, QV_BIN_DIR);
  if (!job.model) {
    state.SkipWithError("model_human.glb missing");
    return;
  }
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 2);
  HeadDrawing drawing;
  drawing.UseGraphicsCard(false);
  FaceMesh mesh;
  HeadFrame frame;
  frame.mesh = &mesh;
  frame.faceLight = 0.5f;
  int i = 0;
  int boxWidth = 0, boxHeight = 0;
  for (auto _ : state) {
    SwayFace(i, mesh);
    frame.nowMs = 33.0 * ++i;
    if (const HeadPicture* picture = drawing.Draw(*job.model, frame)) boxWidth = picture->width, boxHeight = picture->height;
  }
  state.SetLabel(std::to_string(job.model->indices.size() / 3) + " triangles, box " + std::to_string(boxWidth) + " x " +
                 std::to_string(boxHeight) + ", 2 threads");
}

void ReduceFineHead(benchmark::State& state) {
  const HeadModel3D* fine = FineHead();
  if (!fine) {
    state.SkipWithError("model_human.glb missing");
    return;
  }
  size_t triangles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    HeadModel3D model = *fine;
    state.ResumeTiming();
    ReduceModel(model, 50000);
    triangles = model.indices.size() / 3;
  }
  state.SetLabel(std::to_string(fine->indices.size() / 3) + " to " + std::to_string(triangles) + " triangles");
}

// Loading, refining and reducing the benchmark head once. With it alone and with it and a drawing
// row, two whole runs of this program differ by the drawing's fixed 100 pictures.
void PrepareBenchHead(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReducedHead());
}

// The search with sessions of its own, made once; each run on a fresh copy of the model.
void SearchHead(benchmark::State& state, const char* what) {
  static std::unique_ptr<HeadFinder> finder = [] {
    try {
      return std::make_unique<HeadFinder>(std::filesystem::path(QV_BIN_DIR));
    } catch (const std::exception&) {
      return std::unique_ptr<HeadFinder>();
    }
  }();
  std::unique_ptr<HeadModel3D> original = LoadModel(std::filesystem::path(QV_BIN_DIR) / "model_human.glb");
  if (!finder || !original) {
    state.SkipWithError("the face models or model_human.glb missing");
    return;
  }
  if (std::string(what) == "no face") {
    // The head's own points pressed into a plain grey ball: no face on any side.
    std::fill(original->triangleMaterial.begin(), original->triangleMaterial.end(), -1);
    std::fill(original->colours.begin(), original->colours.end(), V3{0.6f, 0.6f, 0.6f});
    for (V3& p : original->points) {
      const float d = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) + 1e-6f;
      p = V3{p.x / d * 0.5f, p.y / d * 0.5f, p.z / d * 0.5f};
    }
  }
  bool tied = false;
  for (auto _ : state) {
    state.PauseTiming();
    HeadModel3D model = *original;
    state.ResumeTiming();
    finder->FindHead(model);
    tied = model.faceTied;
  }
  state.SetLabel(std::string(what) + (tied ? ": tied" : ": not tied") + ", " +
                 std::to_string(original->indices.size() / 3) + " triangles");
}

BENCHMARK_CAPTURE(SearchHead, BuiltInHead, "the built-in head")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(SearchHead, AllTriesNoFace, "no face")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PrepareBenchHead)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(DrawHead, FillsPicture512, 512, 512, 480.0f)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK_CAPTURE(DrawHead, WornInFrame1280x720, 1280, 720, 420.0f)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK_CAPTURE(WornHeadPerFrame, Processor1280x720, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK_CAPTURE(WornHeadPerFrame, GraphicsCard1280x720, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(WornBuiltInHead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(ReduceFineHead)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
