// The face models on a 1280 × 720 camera frame showing the shared photograph: the detector
// and the mesh per run with 1 and 2 intra-op threads, their input pictures and the wearer's
// tracking per frame (its share of a whole frame is in bench_engine).
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/support/face_photo.h"
#include "vision/internal.h"

namespace {

// The models with the given intra-op thread count (0: the runtime's own choice).
struct Vision {
  explicit Vision(int threads) {
    ModelOptions options;
    options.cpuOnly = threads > 0;
    options.threads = threads;
    try {
      models.LoadFaceModels(options, QV_BIN_DIR);
    } catch (const OnnxError& error) {
      problem = error.what();
    }
    if (FacePicture().empty()) problem = "the photograph could not be read";
  }

  // The crop the tracking follows: the detector's, refined once by the mesh.
  FaceCrop FaceCropOfPicture() {
    std::vector<FaceDetection> finds;
    if (!detector.RunFaceDetector(Picture(), finds)) return {};
    mesh.RunFaceMesh(Picture(), finds[0].crop);
    return NextFaceCrop(mesh.Mesh());
  }

  std::string problem;
  FaceModels models;
  FaceDetector detector{models};
  FaceMeshRunner mesh{models};
  WearerTracker tracker{detector, mesh, NowMilliseconds, false};
};

void Detector(benchmark::State& state) {
  Vision vision(static_cast<int>(state.range(0)));
  if (!vision.problem.empty()) return state.SkipWithError(vision.problem.c_str());
  std::vector<FaceDetection> finds;
  for (auto _ : state) benchmark::DoNotOptimize(vision.detector.RunFaceDetector(Picture(), finds));
  if (finds.size() != 1) state.SkipWithError("the face was not found");
}

void Mesh(benchmark::State& state) {
  Vision vision(static_cast<int>(state.range(0)));
  if (!vision.problem.empty()) return state.SkipWithError(vision.problem.c_str());
  const FaceCrop crop = vision.FaceCropOfPicture();
  float presence = 0;
  for (auto _ : state) benchmark::DoNotOptimize(presence = vision.mesh.RunFaceMesh(Picture(), crop));
  if (presence < MeshAcceptPresence) state.SkipWithError("the mesh refused the face");
}

void DetectorAndMesh(benchmark::State& state) {
  Vision vision(static_cast<int>(state.range(0)));
  if (!vision.problem.empty()) return state.SkipWithError(vision.problem.c_str());
  const FaceCrop crop = vision.FaceCropOfPicture();
  std::vector<FaceDetection> finds;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vision.detector.RunFaceDetector(Picture(), finds));
    benchmark::DoNotOptimize(vision.mesh.RunFaceMesh(Picture(), crop));
  }
}

void DetectorInput(benchmark::State& state) {
  if (FacePicture().empty()) return state.SkipWithError("the photograph could not be read");
  std::vector<float> planes(3 * 128 * 128);
  for (auto _ : state) SampleDetectorInput(Picture(), planes.data());
}

void MeshInput(benchmark::State& state) {
  if (FacePicture().empty()) return state.SkipWithError("the photograph could not be read");
  std::vector<float> planes(3 * 256 * 256);
  const FaceCrop crop{577, 150, 300, 0.05f};
  for (auto _ : state) SampleMeshInput(Picture(), crop, planes.data());
}

// A tracked face, frame after frame, without the still check: mesh, measurement, next crop,
// and the detector's look around every tenth frame.
void TrackWearer(benchmark::State& state) {
  Vision vision(static_cast<int>(state.range(0)));
  if (!vision.problem.empty()) return state.SkipWithError(vision.problem.c_str());
  Face face;
  for (auto _ : state)
    if (!vision.tracker.TrackWearer(Picture(), face)) return state.SkipWithError("the face was lost");
}

}  // namespace

BENCHMARK(Detector)->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Mesh)->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DetectorAndMesh)->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DetectorInput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MeshInput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TrackWearer)->Arg(1)->Arg(2)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
