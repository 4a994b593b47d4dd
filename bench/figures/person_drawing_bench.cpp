// The person drawing with a character at 1280 × 720: one wearer's face per frame, in each
// face shape. Figures are per frame; the goal is under 4 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "figures/internal.h"

namespace {

constexpr int W = 1280, H = 720;

Face WearerFace(float drift) {
  // A face some 210 px wide, as a person sitting at a laptop's camera shows.
  Face f;
  const float x = 640 + drift, y = 330;
  f.leftEye = {x - 42, y - 30};
  f.rightEye = {x + 42, y - 28};
  f.leftBrow = {x - 42, y - 58};
  f.rightBrow = {x + 42, y - 56};
  f.mouth = {x, y + 50};
  f.innerMouth = f.mouth;
  f.centre = {x, y};
  f.eyeWidth = 34;
  f.mouthWidth = 70;
  f.mouthHeight = 22;
  f.mouthOpen = 0.15f;
  f.faceWidth = 210;
  f.roll = 0.03f;
  f.eyeOpen = f.leftEyeOpen = f.rightEyeOpen = 0.3f;
  f.browRaise = 0.4f;
  f.chin = {x, y + 110};
  return f;
}

void PersonWithCharacter(benchmark::State& state, Effect effect, int shape) {
  std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * W + x) * 4];
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x ^ y), p[3] = 255;
    }
  gfx::Bitmap camera = gfx::Bitmap::FromMemory(pixels.data(), W * 4, W, H, gfx::AlphaMode::Ignore);
  gfx::Bitmap target = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
  gfx::Canvas canvas;
  figures::Figures figures;
  figures.LoadCharacters(QV_BIN_DIR);
  if (!figures.Character(effect)->Loaded()) {
    state.SkipWithError("character picture missing");
    return;
  }
  figures::PersonScene scene;
  scene.canvas = &canvas;
  scene.camera = &camera;
  scene.frameWidth = W;
  scene.frameHeight = H;
  scene.shapeFaces = static_cast<ShapeMode>(shape);
  canvas.SetTarget(target);
  int frame = 0;
  double timeMs = 1000;
  for (auto _ : state) {
    // The tracking's own unrest: the size and roll wander by a pixel and a fraction of a degree.
    Face face = WearerFace(20 * std::sin(frame * 0.1f));
    face.faceWidth += 1.5f * std::sin(frame * 1.7f);
    face.roll += 0.004f * std::sin(frame * 2.3f);
    scene.frameNumber = frame++;
    timeMs += 33.3;
    canvas.BeginDraw();
    figures.TrackWinks(&face, effect, timeMs, false);
    figures.DrawPerson(scene, &face, effect, timeMs, false, gfx::Matrix::Identity(), false, false, false);
    if (Failed(canvas.EndDraw())) state.SkipWithError("drawing failed");
    canvas.Flush();
  }
  state.SetLabel("per frame");
}

BENCHMARK_CAPTURE(PersonWithCharacter, MurrelFeatures, Murrel, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PersonWithCharacter, OrangeFeatures, Orange, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PersonWithCharacter, BroccoliFeatures, Broccoli, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PersonWithCharacter, GooglyMurrel, GooglyMurrel, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PersonWithCharacter, MurrelWhole, Murrel, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
