// One whole frame with a face: the wearer's tracking on the shared photograph, then the
// composition and the sending of the engine; the counters give the tracking's share.
#include <benchmark/benchmark.h>

#include "bench/support/face_photo.h"
#include "engine/engine_object.h"

namespace {

// Loads the models and sets up the engine once, outside the timed loop, so an iteration holds only
// tracking, composition and sending. The benchmark's argument becomes the models' thread count.
void WholeFrameWithTracking(benchmark::State& state) {
  ModelOptions modelOptions;
  modelOptions.cpuOnly = true;
  modelOptions.threads = static_cast<int>(state.range(0));
  FaceModels models;
  try {
    models.LoadFaceModels(modelOptions, QV_BIN_DIR);
  } catch (const OnnxError& error) {
    return state.SkipWithError(error.what());
  }
  if (FacePicture().empty()) return state.SkipWithError("the photograph could not be read");
  FaceDetector detector{models};
  FaceMeshRunner mesh{models};
  WearerTracker tracker{detector, mesh, NowMilliseconds, false};
  EngineOptions options;
  Engine engine(options, video::SystemCameras());
  // The engine gets the photograph once, here; the loop hands it only a rising frame number.
  if (Failed(engine.PrepareForBenchmark(FacePhotoWidth, FacePhotoHeight, FacePicture().data())))
    return state.SkipWithError("the drawing set-up failed");
  double trackMs = 0, frameMs = 0;
  int frame = 1;
  Face face;
  for (auto _ : state) {
    const double start = NowMilliseconds();
    if (!tracker.TrackWearer(Picture(), face)) return state.SkipWithError("the face was lost");
    const double tracked = NowMilliseconds();
    if (Failed(engine.ComposeAndSend(frame++))) return state.SkipWithError("a frame failed");
    trackMs += tracked - start;
    frameMs += NowMilliseconds() - start;
  }
  // The sum is divided by the iterations, giving ms a frame. The share below is already a ratio,
  // so it stays a plain number: 6 ms of tracking in 8 ms frames gives 75.
  state.counters["track_ms"] = benchmark::Counter(trackMs, benchmark::Counter::kAvgIterations);
  state.counters["track_share_%"] = frameMs > 0 ? 100 * trackMs / frameMs : 0;
}

}  // namespace

// Real time is used because processor time would by default count the main thread alone and miss
// work done on other threads.
BENCHMARK(WholeFrameWithTracking)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
