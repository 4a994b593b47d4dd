// The face models on a 1280 × 720 camera frame showing the shared photograph: the detector
// and the mesh per run with 1 and 2 intra-op threads, their input pictures and the wearer's
// tracking per frame (its share of a whole frame is in bench_engine); the small-face
// detector's search at 960 × 544 and the cat finder's at 416 × 416, each on 2 threads as on
// their own threads in the program.
#include <array>
#include <memory>

#include <benchmark/benchmark.h>
#include <tbb/task_arena.h>

#include "bench/support/face_photo.h"
#include "vision/internal.h"
#include "vision/onnx_session.h"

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

// A model of the folder in a session of its own with 2 intra-op threads and no spinning.
struct ThreadModel {
  explicit ThreadModel(const char* file) {
    try {
      options = ort::MakeOptions();
      const OrtApi& api = ort::Api();
      ort::Check(api.SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL));
      ort::Check(api.SetIntraOpNumThreads(options.get(), 2));
      ort::Check(api.SetInterOpNumThreads(options.get(), 1));
      ort::Check(api.AddSessionConfigEntry(options.get(), "session.intra_op.allow_spinning", "0"));
      session = std::make_unique<ModelSession>(*env, std::filesystem::path(QV_BIN_DIR) / file, *options);
    } catch (const OnnxError& error) {
      problem = error.what();
    }
    if (FacePicture().empty()) problem = "the photograph could not be read";
  }
  ort::EnvPtr env = ort::MakeEnv(ORT_LOGGING_LEVEL_WARNING, "bench");
  ort::OptionsPtr options;
  std::unique_ptr<ModelSession> session;
  std::string problem;
};

// One search as the small-face thread runs it: the input picture, the model, the decoding.
void SmallFaceSearch(benchmark::State& state) {
  ThreadModel model("face_detector_small.onnx");
  if (!model.problem.empty()) return state.SkipWithError(model.problem.c_str());
  constexpr int W = SmallFaceDetector::InputWidth, H = SmallFaceDetector::InputHeight;
  ort::FloatTensor input{1, 3, H, W};
  std::vector<ort::FloatTensor> outputs;
  for (const int stride : {8, 16, 32}) {
    const int64_t cells = (W / stride) * (H / stride);
    outputs.emplace_back(std::initializer_list<int64_t>{1, cells, 1});
    outputs.emplace_back(std::initializer_list<int64_t>{1, cells, 1});
    outputs.emplace_back(std::initializer_list<int64_t>{1, cells, 4});
    outputs.emplace_back(std::initializer_list<int64_t>{1, cells, 10});
  }
  std::vector<int32_t> left, right;
  std::vector<SmallFace> found;
  for (auto _ : state) {
    const float scale = SampleSmallFaceInput(Picture(), input.Data(), left, right);
    auto& o = outputs;
    model.session->Run({"input"}, {&input},
                       {"cls_8", "obj_8", "bbox_8", "kps_8", "cls_16", "obj_16", "bbox_16", "kps_16", "cls_32",
                        "obj_32", "bbox_32", "kps_32"},
                       {&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8], &o[9], &o[10], &o[11]});
    std::array<const float*, 12> data;
    for (size_t i = 0; i < 12; ++i) data[i] = o[i].Data();
    found = DecodeSmallFaces(data, scale);
  }
  if (found.empty()) state.SkipWithError("the face was not found");
}

// The cat finder's look at the frame: the input picture, the model, the boxes (the landmark
// runs that follow for each cat are not counted: that model is not there).
void CatFinder(benchmark::State& state) {
  ThreadModel model("cat_finder.onnx");
  if (!model.problem.empty()) return state.SkipWithError(model.problem.c_str());
  constexpr int Side = CatTracker::FinderSide;
  ort::FloatTensor input{1, 3, Side, Side};
  ort::FloatTensor output{1, 52 * 52 + 26 * 26 + 13 * 13, 85};
  for (auto _ : state) {
    const float scale = SampleCatFinderInput(Picture(), input.Data());
    model.session->Run({"images"}, {&input}, {"output"}, {&output});
    benchmark::DoNotOptimize(DecodeCatBoxes(output.Data(), scale));
  }
}

// The painted face on the tracked face of the photograph, a frame at a time: the steadied
// mesh, the facing weights, the rasterised triangles, the light and the composing.
void PaintedFaceFrame(benchmark::State& state) {
  Vision vision(1);
  if (!vision.problem.empty()) return state.SkipWithError(vision.problem.c_str());
  Face face;
  if (!vision.tracker.TrackWearer(Picture(), face)) return state.SkipWithError("the face was not found");
  PaintedFace paint;
  paint.Choose("tiger", QV_BIN_DIR);
  if (!paint.Ready()) return state.SkipWithError("paint_tiger.png or the mesh topology is missing");
  std::vector<uint8_t> frame = FacePicture();
  double now = 0;
  for (auto _ : state) {
    // Painting over the last frame's paint costs the same as over a fresh picture.
    paint.Apply(frame.data(), FacePhotoWidth, FacePhotoHeight, vision.tracker.WearerMesh(), now += 33.3);
  }
}

// A look on the tracked face of the photograph, a frame at a time, with the worker pool on
// two threads: each touch-up over a fresh copy of the frame, and each model look (its model
// run included) with the engine's session options.
void TouchUpFrame(benchmark::State& state) {
  Vision vision(1);
  if (!vision.problem.empty()) return state.SkipWithError(vision.problem.c_str());
  Face face;
  if (!vision.tracker.TrackWearer(Picture(), face)) return state.SkipWithError("the face was not found");
  tbb::task_arena arena(2);
  TouchUp touchUp;
  std::vector<uint8_t> frame = FacePicture();
  for (auto _ : state) {
    state.PauseTiming();
    frame = FacePicture();
    state.ResumeTiming();
    arena.execute([&] {
      touchUp.ApplyTouchUp(frame.data(), FacePhotoWidth, FacePhotoHeight, face, vision.tracker.WearerMesh(),
                           static_cast<int32_t>(state.range(0)), false, 1);
    });
  }
  if (touchUp.TakeStats().runs == 0) state.SkipWithError("the touch-up did not run");
}

void ModelLookFrame(benchmark::State& state) {
  Vision vision(0);
  if (!vision.problem.empty()) return state.SkipWithError(vision.problem.c_str());
  Face face;
  if (!vision.tracker.TrackWearer(Picture(), face)) return state.SkipWithError("the face was not found");
  tbb::task_arena arena(2);
  double now = 0;
  ModelLooks looks(vision.models, QV_BIN_DIR, [&now] { return now; });
  std::vector<uint8_t> frame = FacePicture();
  for (auto _ : state) {
    now += 33.3;
    arena.execute([&] {
      looks.ApplyModelLook(frame.data(), FacePhotoWidth, FacePhotoHeight, vision.tracker.WearerMesh(), false,
                           static_cast<int32_t>(state.range(0)), 1);
    });
  }
  if (looks.TakeStats().runs == 0) state.SkipWithError("glam.onnx or old.onnx is missing or failed");
}

// The look model alone, as the model look runs it: glam.onnx or old.onnx on a 256 × 256
// input with the engine's session options.
void LookModelRun(benchmark::State& state) {
  Vision vision(0);
  if (!vision.problem.empty()) return state.SkipWithError(vision.problem.c_str());
  const bool old = state.range(0) == OldAge;
  std::unique_ptr<ModelSession> session;
  try {
    session = vision.models.OpenModel(std::filesystem::path(QV_BIN_DIR) / (old ? "old.onnx" : "glam.onnx"));
  } catch (const OnnxError& error) {
    return state.SkipWithError(error.what());
  }
  ort::FloatTensor input{1, 3, 256, 256}, masculine{1}, output{3, 256, 256};
  std::fill(input.Data(), input.Data() + input.Size(), 0.5f);
  for (auto _ : state) {
    if (old)
      session->Run({"image"}, {&input}, {"out"}, {&output});
    else
      session->Run({"image", "masculine"}, {&input, &masculine}, {"out"}, {&output});
  }
}

}  // namespace

BENCHMARK(LookModelRun)->Arg(BoldGlamour)->Arg(OldAge)->ArgName("look")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TouchUpFrame)->Arg(Natural)->Arg(Glam)->Arg(Bold)->ArgName("look")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ModelLookFrame)->Arg(BoldGlamour)->Arg(OldAge)->ArgName("look")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PaintedFaceFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SmallFaceSearch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CatFinder)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Detector)->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Mesh)->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DetectorAndMesh)->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DetectorInput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MeshInput)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TrackWearer)->Arg(1)->Arg(2)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
