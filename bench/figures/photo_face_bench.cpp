// A photo face of 1024 × 1024 worn over the shared photograph's face at 1280 × 720: the
// working picture redrawn with the live mouth and eyes, then the photo placed with its jaw,
// colours and live features, per frame. The goal is under 4 ms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench/support/face_photo.h"
#include "figures/internal.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 1280, H = 720;

struct Loaded {
  figures::Figures figures;
  Face face;
  bool ready = false;
};

// The photograph at 1024 pixels loaded as the photo face with the real models, and the
// wearer's face measured in the benchmark's camera frame.
Loaded& Load() {
  static const std::unique_ptr<Loaded> loaded = [] {
    auto made = std::make_unique<Loaded>();
    Loaded& l = *made;
    const fs::path folder = fs::temp_directory_path() / ("qv-bench-photo-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path photo = folder / "photo.png";
    const std::string command = std::string("ffmpeg -nostdin -y -loglevel error -i '") + QV_MEDIA_DIR + "/astronaut.png' -vf "
                                "scale=1024:1024 '" + photo.string() + "'";
    FaceModels models;
    if (std::system(command.c_str()) == 0 && Picture().Complete()) {
      models.LoadFaceModels({true, 1, -1}, QV_BIN_DIR);
      FaceMeshRunner mesh(models);
      PersonCutOut cutOut(models);
      std::unique_ptr<figures::FacePicture> picture =
          figures::LoadFacePicture(photo, {folder / "cut.png", folder / "thumb.png"}, models, mesh, cutOut, {});
      FaceDetector detector(models);
      WearerTracker wearer(detector, mesh, NowMilliseconds, false);
      if (picture && picture->faceFound && wearer.TrackWearer(Picture(), l.face)) {
        l.figures.SetFacePicture(std::move(picture));
        l.figures.RemaskFacePicture(0.3f, 0.2f);
        l.ready = l.figures.PhotoFaceReady();
      }
    }
    fs::remove_all(folder);
    return made;
  }();
  return *loaded;
}

void PhotoFace(benchmark::State& state, bool photoEyes, bool photoMouth, float exposure) {
  Loaded& l = Load();
  if (!l.ready) {
    state.SkipWithError("the photograph, ffmpeg or the models are missing");
    return;
  }
  const std::vector<uint8_t>& pixels = FacePicture();
  gfx::Bitmap camera = gfx::Bitmap::FromMemory(pixels.data(), W * 4, W, H, gfx::AlphaMode::Ignore);
  gfx::Bitmap target = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
  gfx::Canvas canvas;
  figures::PersonScene scene;
  scene.canvas = &canvas;
  scene.camera = &camera;
  scene.frameWidth = W;
  scene.frameHeight = H;
  l.figures.SetPhotoFaceTuning({0, exposure, 0, 0, 0.3f, 0.2f, photoEyes, photoMouth});
  canvas.SetTarget(target);
  int frame = 0;
  double timeMs = 1000;
  for (auto _ : state) {
    // The mouth opens and closes and the head sways, so nothing is the same twice.
    Face face = l.face;
    face.mouthOpen = 0.2f + 0.2f * std::sin(frame * 0.3f);
    face.centre.x += 10 * std::sin(frame * 0.1f);
    face.roll += 0.02f * std::sin(frame * 0.2f);
    scene.frameNumber = frame++;
    timeMs += 33.3;
    canvas.BeginDraw();
    canvas.DrawBitmap(camera);
    l.figures.TrackWinks(&face, Photo, timeMs, false);
    l.figures.DrawPerson(scene, &face, Photo, timeMs, false, gfx::Matrix::Identity(), false, false, false);
    if (Failed(canvas.EndDraw())) state.SkipWithError("drawing failed");
    canvas.Flush();
  }
  state.SetLabel("per frame, with the camera picture drawn under it");
}

}  // namespace

BENCHMARK_CAPTURE(PhotoFace, PhotoEyesAndMouth, true, true, 0.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PhotoFace, WearersEyesAndMouth, false, false, 0.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PhotoFace, PhotoEyesAndMouthTuned, true, true, 0.5f)->Unit(benchmark::kMillisecond);
