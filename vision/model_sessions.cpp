// The runtime environment and the sessions of the engine's models, made once before the
// first frame.
#include <algorithm>
#include <future>
#include <string>
#include <thread>

#include "vision/onnx_session.h"

namespace {

constexpr const char* NoSpinningKey = "session.intra_op.allow_spinning";
constexpr const char* DenormalAsZeroKey = "session.set_denormal_as_zero";

// There is no graphics-card provider here, so every model runs on the processor, with the
// processor's choices where a card's would differ.
constexpr bool OnGraphicsCard = false;

// Graph optimisation at its highest level; with `threads` set, that many intra-op threads,
// one inter-op thread and no spinning between runs. Denormal floats count as zero in the
// runtime's threads: the face mesh meets them and runs a quarter slower with them.
ort::OptionsPtr ProcessorOptions(int threads) {
  ort::OptionsPtr options = ort::MakeOptions();
  const OrtApi& api = ort::Api();
  ort::Check(api.SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL));
  ort::Check(api.AddSessionConfigEntry(options.get(), DenormalAsZeroKey, "1"));
  if (threads >= 1) {
    ort::Check(api.SetIntraOpNumThreads(options.get(), threads));
    ort::Check(api.SetInterOpNumThreads(options.get(), 1));
    ort::Check(api.AddSessionConfigEntry(options.get(), NoSpinningKey, "0"));
  }
  return options;
}

// The models' thread count held to the machine's processors: more threads than it has only
// wait on each other, and a huge count ("--threads 100000") has the runtime start them all.
int ThreadsWithin(int asked) {
  const int machine = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return std::clamp(asked, 0, machine);
}

std::unique_ptr<ModelSession> MakeSession(OrtEnv& env, const std::filesystem::path& folder, const char* file,
                                          const OrtSessionOptions& options) {
  return std::make_unique<ModelSession>(env, folder / file, options);
}

// A session made on a thread of its own: making one is mostly the runtime's own work on its
// graph, on one processor. The environment and the options must outlive the thread.
std::future<std::unique_ptr<ModelSession>> MakeSessionApart(OrtEnv& env, const std::filesystem::path& folder,
                                                            const char* file, const OrtSessionOptions& options) {
  return std::async(std::launch::async, [&env, folder, file, &options] {
    const ort::FloatModeScope keep(false);
    return MakeSession(env, folder, file, options);
  });
}

}  // namespace

struct FaceModels::Sessions {
  // Sessions first in release order: they go before the environment they were made in.
  ort::EnvPtr env;
  std::unique_ptr<ModelSession> detector;
  std::unique_ptr<ModelSession> mesh;
  // The small-face detector and the cat tracker run their models on threads of their own.
  std::unique_ptr<SmallFaceDetector> smallFaces;
  std::unique_ptr<CatTracker> cats;
  std::unique_ptr<ModelSession> personMask;
  std::unique_ptr<ModelSession> personMaskAlone;
  std::unique_ptr<ModelSession> personMatte;
  bool fineCutOut = false;
  // The options of the face models, for the models made later (the looks).
  ort::OptionsPtr mainOptions;
  ort::OptionsPtr twoThreads;
  // The optional models while they are made on threads of their own.
  using Late = std::future<std::unique_ptr<ModelSession>>;
  Late lateSmallFaces, lateCatFinder, lateCatLandmarks, latePersonMaskAlone;
  // What StartLateModels needs: where the models lie and how the frame's lanes run.
  std::filesystem::path folder;
  int laneThreads = 1;
  bool lateStarted = false;

  ~Sessions() {
    // They use the environment and the options: done before either goes.
    for (Late* late : {&lateSmallFaces, &lateCatFinder, &lateCatLandmarks, &latePersonMaskAlone})
      if (late->valid()) late->wait();
    personMatte.reset();
    personMaskAlone.reset();
    personMask.reset();
    cats.reset();
    smallFaces.reset();
    mesh.reset();
    detector.reset();
    env.reset();
  }
};

FaceModels::FaceModels() = default;
FaceModels::~FaceModels() = default;

void FaceModels::Release() {
  JoinLateModels(true);
  sessions_.reset();
}

void FaceModels::JoinLateModels(bool wait) {
  if (!sessions_) return;
  Sessions& s = *sessions_;
  const auto ready = [wait](const Sessions::Late& late) {
    return late.valid() && (wait || late.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
  };
  if (ready(s.lateSmallFaces)) {
    try {
      s.smallFaces = std::make_unique<SmallFaceDetector>(s.lateSmallFaces.get());
    } catch (const std::exception& error) {
      Log("small-face model not loaded (small faces are then not found): %s", error.what());
    }
  }
  if (ready(s.lateCatFinder) && ready(s.lateCatLandmarks)) {
    try {
      // The cat tracker's own options: two threads on the processor, whatever the choice.
      std::unique_ptr<ModelSession> finder = s.lateCatFinder.get();
      s.cats = std::make_unique<CatTracker>(std::move(finder), s.lateCatLandmarks.get());
    } catch (const std::exception& error) {
      Log("cat models not loaded (faces go on people only): %s", error.what());
    }
  }
  if (ready(s.latePersonMaskAlone)) {
    try {
      s.personMaskAlone = s.latePersonMaskAlone.get();
    } catch (const OnnxError& error) {
      if (s.personMask) Log("person mask model not loaded: %s", error.what());  // else the load said so
    }
  }
}

void FaceModels::LoadFaceModels(const ModelOptions& options, const std::filesystem::path& folder) {
  const ort::FloatModeScope keepFloatMode(false);
  Release();
  auto sessions = std::make_unique<Sessions>();
  const OrtApi& api = ort::Api();
  sessions->env = ort::MakeEnv(ORT_LOGGING_LEVEL_WARNING, "quillvane");
  OrtEnv& env = *sessions->env;

  const int threads = ThreadsWithin(options.threads);
  ort::OptionsPtr mainOptions;
  if (options.cpuOnly) {
    mainOptions = ProcessorOptions(threads);
  } else {
    // The graphics-card settings, without the provider, so the processor runs the models. The
    // frame already runs two lanes at once (the tracking and the cut-out): one runtime thread
    // each without spinning keeps them off each other's cores, unless "--threads" asks more.
    mainOptions = ProcessorOptions(std::max(1, threads));
    ort::Check(api.DisableMemPattern(mainOptions.get()));
    ort::Check(api.SetSessionExecutionMode(mainOptions.get(), ORT_SEQUENTIAL));
  }

  // Each model's session is made on a thread of its own. The optional ones go with the
  // others, or after the first frame when they may join later.
  sessions->twoThreads = ProcessorOptions(2);
  sessions->folder = folder;
  sessions->laneThreads = options.cpuOnly ? options.threads : std::max(1, options.threads);
  // The environment and the options live in `sessions`, which outlives every late session.
  auto detector = MakeSessionApart(env, folder, "face_detector.onnx", *mainOptions);
  auto mesh = MakeSessionApart(env, folder, "face_mesh.onnx", *mainOptions);
  auto personMask = MakeSessionApart(env, folder, "person_mask.onnx", *mainOptions);
  sessions->mainOptions = std::move(mainOptions);
  if (!options.optionalLater) StartLateModels(*sessions);

  sessions->detector = detector.get();
  sessions->mesh = mesh.get();
  Log("face models loaded, running on %s (threads %d)", OnGraphicsCard ? "the GPU (DirectML)" : "the CPU", threads);

  try {
    sessions->personMask = personMask.get();
  } catch (const OnnxError& error) {
    Log("person mask model not loaded: %s", error.what());
  }

  if (sessions->personMask && options.matte >= 0 && (OnGraphicsCard || options.matte >= 1)) {
    try {
      const ort::OptionsPtr matteOptions = ort::CloneOptions(*sessions->mainOptions);
      ort::Check(api.AddFreeDimensionOverrideByName(matteOptions.get(), "batch_size", 1));
      ort::Check(api.AddFreeDimensionOverrideByName(matteOptions.get(), "height", 288));
      ort::Check(api.AddFreeDimensionOverrideByName(matteOptions.get(), "width", 512));
      sessions->personMatte = MakeSession(env, folder, "person_matte.onnx", *matteOptions);
      sessions->fineCutOut = true;
      Log("fine cut-out model loaded (%s)", options.matte >= 1 ? "always on" : "kept while it runs under 16 ms");
    } catch (const OnnxError& error) {
      Log("fine cut-out model not loaded, using the small one: %s", error.what());
    }
  }
  sessions_ = std::move(sessions);
  if (!options.optionalLater) JoinLateModels(true);
}

void FaceModels::StartLateModels() {
  if (sessions_) StartLateModels(*sessions_);
}

void FaceModels::StartLateModels(Sessions& s) {
  if (s.lateStarted) return;
  s.lateStarted = true;
  const OrtSessionOptions& smallFaceOptions = OnGraphicsCard ? *s.mainOptions : *s.twoThreads;
  s.lateSmallFaces = MakeSessionApart(*s.env, s.folder, "face_detector_small.onnx", smallFaceOptions);
  s.lateCatFinder = MakeSessionApart(*s.env, s.folder, "cat_finder.onnx", *s.twoThreads);
  s.lateCatLandmarks = MakeSessionApart(*s.env, s.folder, "cat_landmarks.onnx", *s.twoThreads);
  // With no face tracked the tracking lane is idle: the mask takes both its threads.
  if (!OnGraphicsCard && s.laneThreads == 1)
    s.latePersonMaskAlone = MakeSessionApart(*s.env, s.folder, "person_mask.onnx", *s.twoThreads);
}

std::unique_ptr<ModelSession> FaceModels::OpenModel(const std::filesystem::path& file) const {
  if (!sessions_) throw OnnxError("the model environment is not made");
  const ort::FloatModeScope keepFloatMode(false);
  return std::make_unique<ModelSession>(*sessions_->env, file, *sessions_->mainOptions);
}

void FaceModels::LoadFaceFindingModels(const std::filesystem::path& folder) {
  const ort::FloatModeScope keepFloatMode(false);
  Release();
  auto sessions = std::make_unique<Sessions>();
  sessions->env = ort::MakeEnv(ORT_LOGGING_LEVEL_WARNING, "quillvane");
  sessions->mainOptions = ProcessorOptions(1);
  sessions->detector = MakeSession(*sessions->env, folder, "face_detector.onnx", *sessions->mainOptions);
  sessions->mesh = MakeSession(*sessions->env, folder, "face_mesh.onnx", *sessions->mainOptions);
  sessions_ = std::move(sessions);
}

bool FaceModels::FaceModelsLoaded() const { return sessions_ && sessions_->detector && sessions_->mesh; }
bool FaceModels::SmallFaceModelLoaded() const { return sessions_ && sessions_->smallFaces; }
bool FaceModels::CatModelsLoaded() const { return sessions_ && sessions_->cats; }
bool FaceModels::PersonMaskLoaded() const { return sessions_ && sessions_->personMask; }
bool FaceModels::FineCutOutLoaded() const { return sessions_ && sessions_->fineCutOut; }

ModelSession* FaceModels::Detector() const { return sessions_ ? sessions_->detector.get() : nullptr; }
ModelSession* FaceModels::Mesh() const { return sessions_ ? sessions_->mesh.get() : nullptr; }
ModelSession* FaceModels::PersonMask() const { return sessions_ ? sessions_->personMask.get() : nullptr; }
ModelSession* FaceModels::PersonMaskAlone() const {
  return sessions_ ? sessions_->personMaskAlone.get() : nullptr;
}
ModelSession* FaceModels::PersonMatte() const { return sessions_ ? sessions_->personMatte.get() : nullptr; }
SmallFaceDetector* FaceModels::SmallFaces() const { return sessions_ ? sessions_->smallFaces.get() : nullptr; }
CatTracker* FaceModels::Cats() const { return sessions_ ? sessions_->cats.get() : nullptr; }
