// The one-pass composition of the cut-out person on its own, 1280 × 720 on one thread: a
// person-shaped mask of 640 × 360 with its edge band, over a background of the output's
// size and over a blurred room kept at a quarter of it; and the person moved over the
// background, scaled to 0.6, turned or not; and both pictures of a mirrored preview.
#include <algorithm>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include "engine/cutout_compose.h"

namespace {

constexpr int W = 1280, H = 720, MaskW = 640, MaskH = 360;

std::vector<uint8_t> Pattern(int width, int height, int seed) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* q = p.data() + (static_cast<size_t>(y) * width + x) * 4;
      q[0] = static_cast<uint8_t>(x * 3 + seed), q[1] = static_cast<uint8_t>(y * 5 + seed);
      q[2] = static_cast<uint8_t>((x ^ y) + seed), q[3] = 255;
    }
  return p;
}

// A head and shoulders: opaque inside, a ramp of a few pixels at the border; the band is
// strongest on the border and zero a little away from it.
void PersonMasks(std::vector<uint8_t>& mask, std::vector<uint8_t>& band) {
  mask.assign(static_cast<size_t>(MaskW) * MaskH * 4, 0);
  band = mask;
  for (int y = 0; y < MaskH; ++y)
    for (int x = 0; x < MaskW; ++x) {
      const float head = std::hypot((x - 320.0f) / 90, (y - 130.0f) / 110) - 1;
      const float body = y > 220 ? std::fabs(x - 320.0f) / (150 + (y - 220)) - 1 : 1;
      const float d = std::min(head * 90, body * 150);
      const uint8_t m = static_cast<uint8_t>(std::clamp(0.5f - d / 4, 0.0f, 1.0f) * 255);
      const uint8_t b = static_cast<uint8_t>(std::clamp(1 - std::fabs(d) / 8, 0.0f, 1.0f) * 255);
      const size_t i = (static_cast<size_t>(y) * MaskW + x) * 4;
      std::fill_n(mask.data() + i, 4, m);
      std::fill_n(band.data() + i, 4, b);
    }
}

void OnePassComposition(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 1);
  const bool blurredRoom = state.range(0) != 0;
  const std::vector<uint8_t> camera = Pattern(W, H, 0);
  const std::vector<uint8_t> room = blurredRoom ? Pattern(W / 4, H / 4, 40) : Pattern(W, H, 40);
  const std::vector<uint8_t> blurred = Pattern(W / 4, H / 4, 80);
  std::vector<uint8_t> mask, band;
  PersonMasks(mask, band);
  CutOutLayers layers;
  layers.camera = {camera.data(), W, H, W * 4};
  layers.room = blurredRoom ? ComposePlane{room.data(), W / 4, H / 4, W} : ComposePlane{room.data(), W, H, W * 4};
  layers.mask = {mask.data(), MaskW, MaskH, MaskW * 4};
  layers.blend = {band.data(), MaskW, MaskH, MaskW * 4};
  layers.blurredRoom = {blurred.data(), W / 4, H / 4, W};
  std::vector<uint8_t> out(static_cast<size_t>(W) * H * 4);
  for (auto _ : state) {
    ComposeCutOut(layers, out.data(), W * 4, W, H);
    benchmark::DoNotOptimize(out.data());
  }
}

// The person at 0.6 of their size, a fifth of the width to the right, turned by 0.3 radians
// (or not) about the middle of the scaled picture.
void PlacedOnePassComposition(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 1);
  const bool turned = state.range(0) != 0;
  const std::vector<uint8_t> camera = Pattern(W, H, 0);
  const std::vector<uint8_t> room = Pattern(W, H, 40);
  const std::vector<uint8_t> blurred = Pattern(W / 4, H / 4, 80);
  std::vector<uint8_t> mask, band;
  PersonMasks(mask, band);
  CutOutLayers layers;
  layers.camera = {camera.data(), W, H, W * 4};
  layers.room = {room.data(), W, H, W * 4};
  layers.mask = {mask.data(), MaskW, MaskH, MaskW * 4};
  layers.blend = {band.data(), MaskW, MaskH, MaskW * 4};
  layers.blurredRoom = {blurred.data(), W / 4, H / 4, W};
  constexpr float K = 0.6f;
  layers.placed = true;
  layers.placement = gfx::Matrix::Translation(-W / 2.0f, -H) * gfx::Matrix::Scale(K, K) *
                     gfx::Matrix::Translation(0, H * K / 2) * gfx::Matrix::Rotation(turned ? 17.19f : 0) *
                     gfx::Matrix::Translation(0, -H * K / 2) * gfx::Matrix::Translation(W / 2.0f + 0.2f * W, H);
  layers.frameWidth = W, layers.frameHeight = H;
  std::vector<uint8_t> out(static_cast<size_t>(W) * H * 4);
  for (auto _ : state) {
    ComposeCutOut(layers, out.data(), W * 4, W, H);
    benchmark::DoNotOptimize(out.data());
  }
}

// With the mirror on over a background picture: the call picture as in OnePassComposition,
// the preview picture the same over the mirrored background, and the layer of what lies over
// the background (here empty, as with no face drawing) cleared and laid over both.
void SplitPreviewComposition(benchmark::State& state) {
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 1);
  const std::vector<uint8_t> camera = Pattern(W, H, 0);
  const std::vector<uint8_t> room = Pattern(W, H, 40);
  std::vector<uint8_t> mirrored(room.size());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      std::copy_n(room.data() + (static_cast<size_t>(y) * W + x) * 4, 4,
                  mirrored.data() + (static_cast<size_t>(y) * W + (W - 1 - x)) * 4);
  const std::vector<uint8_t> blurred = Pattern(W / 4, H / 4, 80);
  std::vector<uint8_t> mask, band;
  PersonMasks(mask, band);
  CutOutLayers layers;
  layers.camera = {camera.data(), W, H, W * 4};
  layers.mask = {mask.data(), MaskW, MaskH, MaskW * 4};
  layers.blend = {band.data(), MaskW, MaskH, MaskW * 4};
  layers.blurredRoom = {blurred.data(), W / 4, H / 4, W};
  gfx::Bitmap call = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
  gfx::Bitmap preview = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
  gfx::Bitmap over = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Premultiplied);
  gfx::Canvas canvas;
  for (auto _ : state) {
    layers.room = {room.data(), W, H, W * 4};
    ComposeCutOut(layers, call.Data(), call.Stride(), W, H);
    call.MarkDirty();
    layers.room = {mirrored.data(), W, H, W * 4};
    ComposeCutOut(layers, preview.Data(), preview.Stride(), W, H);
    preview.MarkDirty();
    canvas.SetTarget(over);
    canvas.BeginDraw();
    canvas.Clear({0, 0, 0, 0});
    canvas.Flush();
    canvas.SetTarget(call);
    canvas.DrawBitmap(over);
    canvas.Flush();
    canvas.SetTarget(preview);
    canvas.DrawBitmap(over);
    canvas.Flush();
    if (Failed(canvas.EndDraw())) {
      state.SkipWithError("the canvas could not draw");
      break;
    }
    benchmark::DoNotOptimize(call.Data());
    benchmark::DoNotOptimize(preview.Data());
  }
}

}  // namespace

BENCHMARK(SplitPreviewComposition)->Unit(benchmark::kMillisecond);
BENCHMARK(OnePassComposition)->Arg(0)->Arg(1)->ArgName("blurred_room")->Unit(benchmark::kMillisecond);
BENCHMARK(PlacedOnePassComposition)->Arg(0)->Arg(1)->ArgName("turned")->Unit(benchmark::kMillisecond);
