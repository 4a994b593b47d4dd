// The canvas's frame-loop costs at the output size (1280 × 720, 30 frames a second: 33 ms
// for everything). Run with --threads=N to size the worker pool as on the target machine.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/gfx.h"

namespace {

// Times the drawing steps a video frame is built from: scaling, masking, blurring, tinting,
// recorded shapes with a shadow, and copying the result out. Each benchmark makes its synthetic
// pictures before the timed loop, so that only the drawing is measured. Most draw on a canvas
// between BeginDraw and EndDraw, while Blur, ColourMatrix and ReadBack work on bitmaps directly.
// The program's entry takes out its own thread option and keeps that limit alive while the
// benchmark library runs the rest.
constexpr int FrameWidth = 1280, FrameHeight = 720;

// A camera-like picture: smooth shades with some detail.
gfx::Bitmap Picture(int width, int height, gfx::AlphaMode alpha) {
  gfx::Bitmap bitmap = gfx::Bitmap::Create(width, height, alpha);
  uint8_t* data = bitmap.Data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows are stepped by Stride and not by width * 4, since a bitmap's rows may be padded.
      uint8_t* p = data + y * bitmap.Stride() + x * 4;
      // The sine shades run from 28 to 228, so the cast to a byte cannot wrap. Alpha is 255
      // throughout, which makes the same bytes valid for both the ignored and the premultiplied
      // alpha mode.
      p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.01));
      p[1] = static_cast<uint8_t>(128 + 100 * std::sin(y * 0.013));
      p[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
      p[3] = 255;
    }
  // The pixels were written directly through Data, so the bitmap has to be told before it is drawn
  // from.
  bitmap.MarkDirty();
  return bitmap;
}

// A person-mask-like picture: opaque in an oval, soft at its border.
gfx::Bitmap Mask(int width, int height) {
  gfx::Bitmap bitmap = gfx::Bitmap::Create(width, height);
  uint8_t* data = bitmap.Data();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Distances are measured in radii of an oval centred at half the width and 0.7 of the
      // height, so its edge is at distance 1. At 640 × 360 the centre is (320, 252) and the radii
      // are 192 and 180, so the oval runs off the bottom as a person's body does.
      const double dx = (x - width / 2.0) / (width * 0.3), dy = (y - height * 0.7) / (height * 0.5);
      // The factor 8 makes the border soft over the outer eighth of the radius: full up to 0.875,
      // half at 0.9375, nothing from 1 on. Sideways at 640 × 360 that is a band of 24 pixels.
      const double v = std::clamp((1.0 - std::sqrt(dx * dx + dy * dy)) * 8, 0.0, 1.0);
      // All four bytes get the same value, which is white at that opacity in premultiplied form,
      // so the mask reads the same whichever channel is used.
      std::memset(data + y * bitmap.Stride() + x * 4, static_cast<int>(v * 255), 4);
    }
  bitmap.MarkDirty();
  return bitmap;
}

void DrawCameraOntoFrame(benchmark::State& state) {
  const gfx::Bitmap camera = Picture(1920, 1080, gfx::AlphaMode::Ignore);
  gfx::Bitmap frame = gfx::Bitmap::Create(FrameWidth, FrameHeight, gfx::AlphaMode::Ignore);
  gfx::Canvas canvas;
  canvas.SetTarget(frame);
  const bool throughCairo = state.range(0) != 0;
  for (auto _ : state) {
    canvas.BeginDraw();
    // A clip with a fractional edge sends the draw through Cairo, for comparison.
    if (throughCairo) canvas.PushAxisAlignedClip({-0.5f, -0.5f, 1280.5f, 720.5f}, gfx::Antialias::PerPrimitive);
    // Two thirds takes the 1920 × 1080 camera picture to exactly 1280 × 720.
    canvas.SetTransform(gfx::Matrix::Scale(2.0f / 3, 2.0f / 3));
    canvas.DrawBitmap(camera, {0, 0, 1920, 1080}, 1, gfx::Interpolation::Linear);
    canvas.SetTransform({});
    if (throughCairo) canvas.PopAxisAlignedClip();
    if (Failed(canvas.EndDraw())) state.SkipWithError("drawing failed");
  }
}
BENCHMARK(DrawCameraOntoFrame)->ArgName("cairo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The person over the background: the camera through a layer whose opacity brush is the
// 640 × 360 mask stretched over the frame.
void CameraThroughPersonMask(benchmark::State& state) {
  const gfx::Bitmap camera = Picture(FrameWidth, FrameHeight, gfx::AlphaMode::Ignore);
  const gfx::Bitmap maskBitmap = Mask(640, 360);
  gfx::Brush mask = gfx::Brush::FromBitmap(maskBitmap);
  mask.SetTransform(gfx::Matrix::Scale(2, 2));
  gfx::Bitmap frame = gfx::Bitmap::Create(FrameWidth, FrameHeight, gfx::AlphaMode::Ignore);
  gfx::Canvas canvas;
  canvas.SetTarget(frame);
  for (auto _ : state) {
    canvas.BeginDraw();
    gfx::LayerParameters layer;
    layer.contentBounds = gfx::Rect{0, 0, FrameWidth, FrameHeight};
    // The layer holds only a pointer to the brush, so the brush must outlive the layer.
    layer.opacityBrush = &mask;
    canvas.PushLayer(layer);
    canvas.DrawBitmap(camera);
    canvas.PopLayer();
    if (Failed(canvas.EndDraw())) state.SkipWithError("drawing failed");
  }
}
BENCHMARK(CameraThroughPersonMask)->Unit(benchmark::kMillisecond);

// The edge blend: a blurred copy of the background through three stretched masks.
void EdgeBlendThreeMasks(benchmark::State& state) {
  const gfx::Bitmap background = Picture(FrameWidth, FrameHeight, gfx::AlphaMode::Ignore);
  const gfx::Bitmap maskBitmap = Mask(640, 360), blendBitmap = Mask(640, 360), extraBitmap = Mask(320, 180);
  gfx::Brush brushes[3] = {gfx::Brush::FromBitmap(maskBitmap), gfx::Brush::FromBitmap(blendBitmap),
                           gfx::Brush::FromBitmap(extraBitmap)};
  brushes[0].SetTransform(gfx::Matrix::Scale(2, 2));
  brushes[1].SetTransform(gfx::Matrix::Scale(2, 2));
  brushes[2].SetTransform(gfx::Matrix::Scale(4, 4));
  gfx::Bitmap frame = gfx::Bitmap::Create(FrameWidth, FrameHeight, gfx::AlphaMode::Ignore);
  gfx::Canvas canvas;
  canvas.SetTarget(frame);
  for (auto _ : state) {
    canvas.BeginDraw();
    // The layers nest, so the masks multiply: where each is at half opacity, an eighth of the
    // blurred picture remains. The scales of 2, 2 and 4 bring all three masks to the frame's size.
    for (const gfx::Brush& brush : brushes) {
      gfx::LayerParameters layer;
      layer.opacityBrush = &brush;
      canvas.PushLayer(layer);
    }
    canvas.DrawBlurred(background, 21);
    // One pop for each push above, all before EndDraw.
    for (int i = 0; i < 3; ++i) canvas.PopLayer();
    if (Failed(canvas.EndDraw())) state.SkipWithError("drawing failed");
  }
}
BENCHMARK(EdgeBlendThreeMasks)->Unit(benchmark::kMillisecond);

// Blur alone: the room at frame size (deviation 1280 × 0.012), the edge blend's largest,
// and the half-size clean plate with its deviation halved.
void Blur(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = width * 9 / 16;
  // Benchmark arguments are whole numbers, so the deviation is passed in hundredths: 1536 becomes
  // 15.36, which is 1280 × 0.012.
  const float sigma = static_cast<float>(state.range(1)) / 100;
  const gfx::Bitmap source = Picture(width, height, gfx::AlphaMode::Ignore);
  gfx::Bitmap out = gfx::Bitmap::Create(width, height);
  // Kept outside the loop, so that later iterations can reuse the working memory as a running
  // frame loop would.
  gfx::EffectScratch scratch;
  for (auto _ : state) {
    if (Failed(gfx::GaussianBlur(source, out, sigma, gfx::BorderMode::Hard, scratch))) state.SkipWithError("failed");
  }
}
BENCHMARK(Blur)->ArgNames({"width", "sigma100"})->Args({1280, 1536})->Args({1280, 2100})->Args({640, 768})->Args({320, 384})
    ->Unit(benchmark::kMillisecond);

// The blurred room as the composition draws it: blurred and drawn in one call.
void DrawBlurredRoom(benchmark::State& state) {
  const gfx::Bitmap room = Picture(FrameWidth, FrameHeight, gfx::AlphaMode::Ignore);
  gfx::Bitmap frame = gfx::Bitmap::Create(FrameWidth, FrameHeight, gfx::AlphaMode::Ignore);
  gfx::Canvas canvas;
  canvas.SetTarget(frame);
  for (auto _ : state) {
    canvas.BeginDraw();
    canvas.PushAxisAlignedClip({0, 0, FrameWidth, FrameHeight}, gfx::Antialias::Aliased);
    // The deviation is 15.36, as in Blur's first case, so comparing the two shows what drawing the
    // result adds.
    canvas.DrawBlurred(room, FrameWidth * 0.012f);
    canvas.PopAxisAlignedClip();
    if (Failed(canvas.EndDraw())) state.SkipWithError("drawing failed");
  }
}
BENCHMARK(DrawBlurredRoom)->Unit(benchmark::kMillisecond);

void ColourMatrix(benchmark::State& state) {
  const gfx::Bitmap source = Picture(FrameWidth, FrameHeight, gfx::AlphaMode::Premultiplied);
  gfx::Bitmap out = gfx::Bitmap::Create(FrameWidth, FrameHeight);
  gfx::ColourMatrix tint = gfx::ColourMatrix::Diagonal(1.1f, 0.9f, 0.8f);
  // An entry off the diagonal makes one channel feed another, so the matrix is more than a
  // separate scale for each channel.
  tint.m[1][0] = 0.05f;
  for (auto _ : state) {
    if (Failed(gfx::ApplyColourMatrix(source, out, tint))) state.SkipWithError("failed");
  }
}
BENCHMARK(ColourMatrix)->Unit(benchmark::kMillisecond);

// The arms at their size on a 720-line frame (a face about 160 pixels wide): per arm 12
// shaded tubes about 48 pixels thick, 12 for the stick and 12 for its tip, recorded, then
// their shadow and the recording drawn.
void ArmsWithShadow(benchmark::State& state) {
  gfx::Bitmap frame = gfx::Bitmap::Create(FrameWidth, FrameHeight, gfx::AlphaMode::Ignore);
  gfx::Canvas canvas;
  canvas.SetTarget(frame);
  gfx::Brush brush = gfx::Brush::Solid({0.8f, 0.5f, 0.3f, 1});
  for (auto _ : state) {
    canvas.BeginDraw();
    // The recording is made anew in each iteration, so building the 72 tubes is timed along with
    // drawing them.
    gfx::Recording arms;
    canvas.SetTarget(arms);
    for (int arm = 0; arm < 2; ++arm)
      for (int part = 0; part < 3; ++part)
        for (int k = 0; k < 12; ++k) {
          // Each set of 12 tubes goes from widest to narrowest, each painted over the last in a
          // lighter colour, which gives the rounded shading. The scale falls from 1 to 0.12, so an
          // arm's half width goes from 24 to 2.88.
          const float scale = 1 - 0.88f * k / 11;
          const float halfWidth = (part == 0 ? 24.0f : part == 1 ? 6.0f : 4.0f) * scale;
          const float x = 500.0f + arm * 280 + part * 40, top = 420.0f - part * 60, length = part == 2 ? 20.0f : 130.0f;
          gfx::Geometry tube;
          tube.BeginFigure({x - halfWidth, top});
          tube.CubicTo({x - halfWidth, top + length * 0.4f}, {x + 20 - halfWidth, top + length * 0.7f},
                       {x + 30 - halfWidth, top + length});
          // The ends are 2 * halfWidth apart and the radius is halfWidth, so the arc is a half
          // circle that caps the tube; the second arc closes the top likewise.
          tube.ArcTo({x + 30 + halfWidth, top + length}, halfWidth, halfWidth, 0, false, false);
          tube.CubicTo({x + 20 + halfWidth, top + length * 0.7f}, {x + halfWidth, top + length * 0.4f},
                       {x + halfWidth, top});
          tube.ArcTo({x - halfWidth, top}, halfWidth, halfWidth, 0, false, false);
          tube.EndFigure(true);
          tube.SetFillMode(gfx::FillMode::Winding);
          brush.SetColour({0.5f + 0.04f * k, 0.3f + 0.03f * k, 0.2f + 0.02f * k, 1});
          canvas.FillGeometry(tube, brush);
        }
    // The recording is closed and the frame made the target again before the recording is drawn
    // into it.
    arms.Close();
    canvas.SetTarget(frame);
    // Only the shadow is shifted. It goes first, so that the arms, drawn after the transform is
    // reset, cover it.
    canvas.SetTransform(gfx::Matrix::Translation(3, 6));
    canvas.DrawShadow(arms, 0.22f * 43, {0, 0, 0, 0.4f});
    canvas.SetTransform({});
    canvas.DrawRecording(arms);
    if (Failed(canvas.EndDraw())) state.SkipWithError("drawing failed");
  }
}
BENCHMARK(ArmsWithShadow)->Unit(benchmark::kMillisecond);

void ReadBack(benchmark::State& state) {
  const gfx::Bitmap frame = Picture(FrameWidth, FrameHeight, gfx::AlphaMode::Ignore);
  std::vector<uint8_t> out(FrameWidth * FrameHeight * 4);
  for (auto _ : state) {
    if (Failed(frame.CopyToMemory(out.data(), FrameWidth * 4))) state.SkipWithError("failed");
    // Keeps the compiler from dropping a copy whose result is never read.
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(ReadBack)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The thread limit lasts as long as this object, so it is held here until the benchmarks have
  // run. Without the option it stays empty and TBB chooses its own number.
  std::unique_ptr<tbb::global_control> threads;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--threads=", 0) == 0) {
      // The prefix is 10 characters long, so "--threads=4" leaves "4" to be read.
      threads = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                      static_cast<size_t>(std::atoi(arg.c_str() + 10)));
    } else {
      // The program's name, argument 0, is kept too, since Initialize expects it first.
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
