// A torso's pair of presenter arms at 1280 × 720, one reaching with the stick for a pointer
// that moves a little every frame, as the engine draws them once a frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include "figures/presenter_arms.h"

namespace {

void PresenterArmsDraw(benchmark::State& state) {
  gfx::Bitmap target = gfx::Bitmap::Create(1280, 720);
  gfx::Canvas canvas;
  canvas.SetTarget(target);
  canvas.BeginDraw();
  figures::PresenterArms arms;
  figures::ArmPassState pass;
  figures::ArmsRequest request;
  request.leftShoulder = {560, 500};
  request.rightShoulder = {700, 500};
  request.colour = {0.93f, 0.7f, 0.52f};
  request.torsoSkin = figures::Colour3{0.96f, 0.76f, 0.6f};
  request.size = 130;
  request.presenterPointing = true;
  int frame = 0;
  for (auto _ : state) {
    request.nowSeconds = frame / 30.0;
    request.pointer = gfx::Point{900 + 20 * std::sin(frame * 0.1f), -200};
    arms.Draw(canvas, pass, request);
    ++frame;
  }
  benchmark::DoNotOptimize(canvas.EndDraw());
}

}  // namespace

BENCHMARK(PresenterArmsDraw)->Unit(benchmark::kMillisecond);
