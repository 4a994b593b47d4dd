// The person cut-out on a 1280 × 720 camera frame of the shared photograph, each stage on
// its own: the small model's run (with its input picture), the edge snap, the edge blend and
// the green-screen keying, and the whole cut-out per frame. The worker pool is held to the
// thread count in the argument (the goal: under 6 ms for model and snap, under 3 ms for the
// keying, on 2 threads).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "vision/internal.h"

namespace {

constexpr int Width = 1280, Height = 720;

// One frame made by ffmpeg: the photograph over `background` (a lavfi colour); empty when
// ffmpeg or the photograph is missing.
std::vector<uint8_t> MakeFrame(const std::string& background) {
  std::vector<uint8_t> frame;
  const std::filesystem::path raw =
      std::filesystem::temp_directory_path() / ("qv-bench-cutout-" + std::to_string(getpid()) + ".raw");
  const std::string command = std::string("ffmpeg -nostdin -y -loglevel error -i '") + QV_MEDIA_DIR + "/astronaut.png' -f lavfi -i "
                              "color=" + background + ":size=1280x720 -filter_complex "
                              "'[0]scale=717:717,colorkey=0x000000:0.01[p];[1][p]overlay=281:3' -frames:v 1 -f rawvideo "
                              "-pix_fmt bgra '" + raw.string() + "'";
  if (std::system(command.c_str()) == 0) {
    frame.resize(static_cast<size_t>(Width) * Height * 4);
    std::ifstream(raw, std::ios::binary).read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  }
  std::filesystem::remove(raw);
  return frame;
}

const std::vector<uint8_t>& PersonFrame() {
  static const std::vector<uint8_t> frame = MakeFrame("0x606870");
  return frame;
}

struct Models {
  Models() {
    ModelOptions options;
    options.cpuOnly = true;
    options.threads = 1;
    try {
      models.LoadFaceModels(options, QV_BIN_DIR);
    } catch (const OnnxError& error) {
      problem = error.what();
    }
    if (!models.PersonMaskLoaded()) problem = "person_mask.onnx is not loaded";
    if (PersonFrame().empty()) problem = "the photograph could not be read";
  }
  FaceModels models;
  std::string problem;
};

Models& SharedModels() {
  static Models models;
  return models;
}

CameraPicture Picture(const std::vector<uint8_t>& pixels) { return {pixels.data(), Width, Height, pixels.size()}; }

tbb::global_control Threads(const benchmark::State& state) {
  return tbb::global_control(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(state.range(0)));
}

// The small model with its input picture (the model stage of a still picture's call).
void ModelRun(benchmark::State& state) {
  const auto threads = Threads(state);
  Models& m = SharedModels();
  if (!m.problem.empty()) return state.SkipWithError(m.problem.c_str());
  PersonCutOut cutOut(m.models, false);
  bool keyed = false;
  for (auto _ : state) cutOut.MakeCutOut(Picture(PersonFrame()), nullptr, false, CutOutSettings{}, keyed);
}

// The edge snap of the model's grid to a 640 × 360 mask.
void Snap(benchmark::State& state) {
  const auto threads = Threads(state);
  Models& m = SharedModels();
  if (!m.problem.empty()) return state.SkipWithError(m.problem.c_str());
  PersonCutOut cutOut(m.models, false);
  bool keyed = false;
  cutOut.MakeCutOut(Picture(PersonFrame()), nullptr, false, CutOutSettings{}, keyed);
  const std::vector<float> grid = cutOut.Grid();
  std::vector<uint8_t> mask(640 * 360 * 4);
  SnapBuffers buffers;
  CutOutStats stats;
  for (auto _ : state)
    SnapMask(Picture(PersonFrame()), grid.data(), 640, 360, ThresholdsForEdge(0.35f), mask.data(), buffers, &stats);
  const double runs = static_cast<double>(state.iterations());
  state.counters["planes_ms"] = stats.planes / runs;
  state.counters["solve_ms"] = stats.solve / runs;
  state.counters["full_size_ms"] = stats.fullSize / runs;
}

// The whole small-model cut-out of a moving picture: model, shrink and edge snap.
void CutOutPerFrame(benchmark::State& state) {
  const auto threads = Threads(state);
  Models& m = SharedModels();
  if (!m.problem.empty()) return state.SkipWithError(m.problem.c_str());
  PersonCutOut cutOut(m.models, false);
  bool keyed = false;
  for (auto _ : state) {
    if (cutOut.MakeCutOut(Picture(PersonFrame()), nullptr, true, CutOutSettings{}, keyed) == PersonCutOut::Step::Made)
      cutOut.EndCall(true, 0);
  }
  const CutOutStats stats = cutOut.TakeStats();
  const double made = std::max(1, stats.made);
  state.counters["model_ms"] = stats.model / made;
  state.counters["shrink_ms"] = stats.shrink / made;
  state.counters["snap_ms"] = (stats.planes + stats.solve + stats.fullSize) / made;
}

// The edge-blend mask of a 640 × 360 mask at the default 0.5.
void EdgeBlend(benchmark::State& state) {
  const auto threads = Threads(state);
  Models& m = SharedModels();
  if (!m.problem.empty()) return state.SkipWithError(m.problem.c_str());
  PersonCutOut cutOut(m.models, false);
  bool keyed = false;
  cutOut.MakeCutOut(Picture(PersonFrame()), nullptr, true, CutOutSettings{}, keyed);
  for (auto _ : state) cutOut.BuildEdgeBlend(0.5f);
}

// The pieces of a 640 × 360 mask made by the cut-out, a detached piece of the room added
// beside the head each time: labelled and the piece cleared.
void DetachedPieces(benchmark::State& state) {
  Models& m = SharedModels();
  if (!m.problem.empty()) return state.SkipWithError(m.problem.c_str());
  PersonCutOut cutOut(m.models, false);
  bool keyed = false;
  cutOut.MakeCutOut(Picture(PersonFrame()), nullptr, true, CutOutSettings{}, keyed);
  std::vector<uint8_t> made = cutOut.MaskPixels();
  const int w = cutOut.MaskWidth(), h = cutOut.MaskHeight();
  for (int y = 20; y < 50; ++y) std::fill_n(made.data() + (static_cast<size_t>(y) * w + 20) * 4, 30 * 4, 255);
  std::vector<uint8_t> mask = made;
  for (auto _ : state) {
    state.PauseTiming();
    mask = made;
    state.ResumeTiming();
    benchmark::DoNotOptimize(KeepTrackedPieces(mask.data(), w, h, {}, Width, Height));
  }
}

// The pieces of the model's 256 × 144 grid of the photograph, a piece of the room added
// beside the head each time: labelled and the piece dropped.
void DetachedGridPieces(benchmark::State& state) {
  Models& m = SharedModels();
  if (!m.problem.empty()) return state.SkipWithError(m.problem.c_str());
  PersonCutOut cutOut(m.models, false);
  bool keyed = false;
  cutOut.MakeCutOut(Picture(PersonFrame()), nullptr, false, CutOutSettings{}, keyed);
  std::vector<float> made = cutOut.Grid();
  for (int y = 8; y < 20; ++y) std::fill_n(made.data() + y * MaskGridWidth + 8, 12, 1.0f);
  std::vector<float> grid = made;
  std::vector<uint8_t> dropped;
  for (auto _ : state) {
    state.PauseTiming();
    grid = made;
    state.ResumeTiming();
    benchmark::DoNotOptimize(KeepTrackedPeople(grid.data(), {}, Width, Height, dropped));
  }
}

// The green-screen keying: mask and spill pass (the colour statistics every 15th frame).
void Keying(benchmark::State& state) {
  const auto threads = Threads(state);
  static const std::vector<uint8_t> green = MakeFrame("0x00FF00");
  if (green.empty()) return state.SkipWithError("the photograph could not be read");
  std::vector<uint8_t> frame = green;
  std::vector<float> fine(FineMaskWidth * FineMaskHeight), grid(MaskGridWidth * MaskGridHeight);
  GreenScreenKeyer keyer;
  int index = 0;
  for (auto _ : state) {
    state.PauseTiming();
    frame = green;  // the spill pass changes the picture
    state.ResumeTiming();
    keyer.Key(frame.data(), Width, Height, index++, 0, 0.5f, fine.data(), grid.data());
  }
}

}  // namespace

BENCHMARK(ModelRun)->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Snap)->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CutOutPerFrame)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(EdgeBlend)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DetachedPieces)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DetachedGridPieces)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Keying)->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
