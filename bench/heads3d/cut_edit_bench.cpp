// The cut editor on the built-in textured head (its face searched, every triangle of the
// uncut model drawn): one view at the editor's picture size of 700 × 700 and at 1280 × 720,
// the kept and the cut-away parts both, composed; and one dab with its keep flags. The window
// draws a view on every paint while the user turns or paints, so a view should stay well
// under a paint interval of 66 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "heads3d/cut_edit.h"

namespace {

namespace fs = std::filesystem;

// The editor, ready, on a copy of the built-in head; null when the head or the models are missing.
CutEdit* Editor() {
  static std::unique_ptr<CutEdit> editor = []() -> std::unique_ptr<CutEdit> {
    const fs::path builtIn = fs::path(QV_BIN_DIR) / "model_human.glb";
    const fs::path copy = fs::temp_directory_path() / "qv-bench-mine-human.glb";
    std::error_code error;
    fs::copy_file(builtIn, copy, fs::copy_options::overwrite_existing, error);
    if (error) return nullptr;
    std::unique_ptr<HeadFinder> finder;
    try {
      finder = std::make_unique<HeadFinder>(fs::path(QV_BIN_DIR));
    } catch (const std::exception&) {
      return nullptr;
    }
    std::unique_ptr<CutEdit> opened = OpenCutEdit(copy);
    int state = 0;
    for (int i = 0; i < 60000 && (state = opened->Poll()) == 0; ++i) {
      ServeHeadFind([&](HeadModel3D& model, const std::function<bool()>& cancelled) { finder->FindHead(model, cancelled); });
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    fs::remove(copy, error);
    return state == 1 ? std::move(opened) : nullptr;
  }();
  return editor.get();
}

void View(benchmark::State& state, int width, int height) {
  CutEdit* editor = Editor();
  if (!editor) {
    state.SkipWithError("the face models or model_human.glb missing");
    return;
  }
  std::vector<uint8_t> pixels;
  editor->Render(width, height, pixels);  // the buffers are sized once, as repeated paints find them
  for (auto _ : state) {
    editor->Turn(3, 0);
    editor->Render(width, height, pixels);
    benchmark::DoNotOptimize(pixels.data());
  }
}

void OneDab(benchmark::State& state) {
  CutEdit* editor = Editor();
  if (!editor) {
    state.SkipWithError("the face models or model_human.glb missing");
    return;
  }
  V3 low, high, centre;
  editor->GetBounds(low, high, centre);
  bool keep = false;
  for (auto _ : state) {
    editor->BeginStroke();
    benchmark::DoNotOptimize(editor->AddDab(centre, keep, 0.08f * editor->ModelSize()));
    keep = !keep;
  }
}

}  // namespace

BENCHMARK_CAPTURE(View, Picture700, 700, 700)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK_CAPTURE(View, Frame1280x720, 1280, 720)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);
BENCHMARK(OneDab)->Unit(benchmark::kMicrosecond)->Iterations(200);

BENCHMARK_MAIN();
