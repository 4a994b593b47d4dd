// One paint of the main window at its start size (1300 × 740 DIPs) on the offscreen
// toolkit: the window must never take the frame road's time (goal: under 4 ms a paint).
#include <benchmark/benchmark.h>

#include <cstring>

#include "platform/ui/ui.h"
#include "ui/toolkit.h"
#include "ui/window_state.h"

namespace {

void PaintMainWindowAt(benchmark::State& state, float scale) {
  auto toolkit = ui::Toolkit::CreateOffscreen(scale);
  if (!OpenMainWindow(*toolkit)) {
    state.SkipWithError("the main window could not be made");
    return;
  }
  ui::OffscreenWindow* window = toolkit->Windows().at(0);
  window->PaintNow();  // the first paint loads the pictures
  for (auto _ : state) benchmark::DoNotOptimize(window->PaintNow().Data());
  CloseMainWindow();
}

void BM_MainWindowPaint(benchmark::State& state) { PaintMainWindowAt(state, 1); }
void BM_MainWindowPaintScale2(benchmark::State& state) { PaintMainWindowAt(state, 2); }

// The preview's share of a paint with a picture: the 1280 × 720 frame scaled into its
// rounded clip on a 1300 × 740 window.
void BM_PreviewPicture(benchmark::State& state) {
  gfx::Bitmap target = gfx::Bitmap::Create(1300, 740, gfx::AlphaMode::Premultiplied);
  gfx::Bitmap frame = gfx::Bitmap::Create(1280, 720, gfx::AlphaMode::Ignore);
  std::memset(frame.Data(), 0x80, static_cast<size_t>(frame.Stride()) * 720);
  frame.MarkDirty();
  gfx::Canvas canvas;
  canvas.SetTarget(target);
  const gfx::Rect preview{16, 112, 863, 588.4f};
  const gfx::Geometry clip = gfx::Geometry::FromRoundedRect({preview, 10, 10});
  for (auto _ : state) {
    gfx::LayerParameters layer;
    layer.contentBounds = preview;
    layer.geometricMask = &clip;
    canvas.PushLayer(layer);
    canvas.DrawBitmap(frame, preview, 1, gfx::Interpolation::Linear);
    canvas.PopLayer();
    canvas.Flush();
    benchmark::DoNotOptimize(target.Data());
  }
}

}  // namespace

BENCHMARK(BM_MainWindowPaint)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainWindowPaintScale2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreviewPicture)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
