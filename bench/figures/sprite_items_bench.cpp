// An animal face of a pack that takes worn items, wearing glasses and a hat, at 1280 × 720:
// the sprite with its animation and the two items, per frame. The goal is under 3 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "figures/internal.h"
#include "figures/pack_items.h"

namespace fs = std::filesystem;

namespace {

// Times one wearer's face drawn as an animal sprite, with and without a hat and glasses, and as
// the kitten. Each run builds a throwaway pack folder, loads the figures and deletes the folder
// before timing starts. The timed loop makes a fresh face from the frame number and hands it to
// TrackWinks, then DrawPerson; the clock advances by a fixed step, so the poses do not depend on
// drawing speed.
constexpr int W = 1280, H = 720;

Face WearerFace(float drift, float open) {
  Face f;
  const float x = 640 + drift, y = 330;
  // The features hang off one centre, so the drift moves the whole face: a drift of 20 puts the
  // eyes at (618, 300) and (702, 302). The right eye and brow sit 2 pixels lower, in keeping with
  // the small roll.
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
  f.mouthOpen = open;
  f.faceWidth = 210;
  f.roll = 0.03f;
  f.eyeOpen = f.leftEyeOpen = f.rightEyeOpen = 0.3f;
  f.browRaise = 0.4f;
  f.chin = {x, y + 110};
  return f;
}

// The test pack's fox under the name of an animal face that takes worn items, in a pack
// folder of the benchmark's own.
fs::path MakePack() {
  const fs::path root = fs::temp_directory_path() / ("qv-bench-sprite-" + std::to_string(getpid()));
  // Set before FacesPackFolder is asked, so that the pack lands under this root and not among the
  // user's own data.
  setenv("XDG_DATA_HOME", root.c_str(), 1);
  const fs::path faces = figures::FacesPackFolder();
  fs::create_directories(faces);
  for (const auto& entry : fs::directory_iterator(QV_TEST_FACES_DIR)) {
    std::string name = entry.path().filename().string();
    // The first eight characters are swapped whatever they are, so the test folder is taken to
    // hold only face_fox files; the rest of the name is kept.
    name.replace(0, std::string("face_fox").size(), "face_evilmurrel");
    fs::copy_file(entry.path(), faces / name, fs::copy_options::overwrite_existing);
  }
  return root;
}

void SpriteWithTwoItems(benchmark::State& state, Effect effect, bool items) {
  const fs::path root = MakePack();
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
  figures.LoadWornItems(QV_BIN_DIR);
  figures.LoadAnimalFace("evilmurrel");
  // Removed only after the face is loaded, and before the check below, so that the early return
  // leaves no folder behind.
  fs::remove_all(root);
  if (!figures.AnimalFaceTakesWornItems()) {
    state.SkipWithError("the pack's animal face did not load");
    return;
  }
  figures::PersonScene scene;
  scene.canvas = &canvas;
  scene.camera = &camera;
  scene.frameWidth = W;
  scene.frameHeight = H;
  // The place in wornRows matches the first argument of WornItemRow: 1 for the hat, 2 for the
  // glasses. The places with -1 carry no item.
  if (items) scene.wornRows = {-1, figures::Figures::WornItemRow(1, "tophat"), figures::Figures::WornItemRow(2, "round"), -1};
  figures.LoadKitten(QV_BIN_DIR);
  scene.microphoneLevel = [] { return 0.5f; };
  canvas.SetTarget(target);
  int frame = 0;
  double timeMs = 1000;
  for (auto _ : state) {
    // The mouth opens and closes, so the mouth sheet's cells change too.
    Face face = WearerFace(20 * std::sin(frame * 0.1f), 0.25f + 0.2f * std::sin(frame * 0.3f));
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

}  // namespace

BENCHMARK_CAPTURE(SpriteWithTwoItems, AnimalFaceWithHatAndGlasses, Animal, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SpriteWithTwoItems, AnimalFaceAlone, Animal, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SpriteWithTwoItems, Kitten, Kitten, false)->Unit(benchmark::kMillisecond);
