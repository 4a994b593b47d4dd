// A photo face of 1024 × 1024 worn over the shared photograph's face at 1280 × 720: the
// working picture redrawn with the live mouth and eyes, then the photo placed with its jaw,
// colours and live features, per frame. The goal is under 4 ms.
#include <benchmark/benchmark.h>

#include "bench/support/face_photo.h"
#include "bench/support/photo_face_load.h"
#include "figures/internal.h"

namespace {

void PhotoFace(benchmark::State& state, bool photoEyes, bool photoMouth, float exposure) {
  BenchPhotoFace& l = LoadBenchPhotoFace(QV_BIN_DIR);
  if (!l.ready) {
    state.SkipWithError("the photograph, ffmpeg or the models are missing");
    return;
  }
  l.figures.SetPhotoFaceTuning({0, exposure, 0, 0, 0.3f, 0.2f, photoEyes, photoMouth});
  BenchPhotoFrames frames(l);
  for (auto _ : state)
    if (Failed(frames.DrawNext())) state.SkipWithError("drawing failed");
  state.SetLabel("per frame, with the camera picture drawn under it");
}

}  // namespace

BENCHMARK_CAPTURE(PhotoFace, PhotoEyesAndMouth, true, true, 0.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PhotoFace, WearersEyesAndMouth, false, false, 0.0f)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PhotoFace, PhotoEyesAndMouthTuned, true, true, 0.5f)->Unit(benchmark::kMillisecond);
