// Loading the models: which lines each choice logs, which models are optional, and what a
// missing face model does.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "tests/vision/vision_fixtures.h"
#include "vision/onnx_session.h"

namespace fs = std::filesystem;
using namespace visiontest;

namespace {

struct LoadCase {
  const char* name;
  bool cpuOnly;
  int threads;
  int matte;
  bool withPersonMask;  // the real person mask beside the fixture face models
  std::vector<const char*> present;
  std::vector<const char*> absent;
};

}  // namespace

TEST(ModelSessions, OptionalModelsLogTheirOwnLinesAndStayOut) {
  const fs::path real = RealModelsFolder();
  if (real.empty()) GTEST_SKIP() << "no real models";
  const LoadCase cases[] = {
      {"cpu without threads", true, 0, 0, false,
       {"face models loaded, running on the CPU (threads 0)",
        "small-face model not loaded (small faces are then not found): ",
        "cat models not loaded (faces go on people only): ", "person mask model not loaded: "},
       {"fine cut-out"}},
      {"no cpu choice: the processor stands in", false, 0, 0, false,
       {"face models loaded, running on the CPU (threads 0)"}, {"DirectML", "fine cut-out"}},
      {"cpu with four threads", true, 4, 0, true, {"face models loaded, running on the CPU (threads 4)"},
       {"person mask model not loaded", "fine cut-out"}},
      {"fine cut-out asked for but missing", true, 1, 1, true,
       {"fine cut-out model not loaded, using the small one: "}, {"person mask model not loaded"}},
      {"fine cut-out off", true, 1, -1, true, {}, {"fine cut-out"}},
      {"fine cut-out without the person mask", true, 1, 1, false, {"person mask model not loaded: "},
       {"fine cut-out"}},
  };
  const std::vector<fs::path> folders = MakeFixtureModels(std::vector<FixtureOutputs>(std::size(cases)));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const LoadCase& c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.withPersonMask) fs::copy_file(real / "person_mask.onnx", folders[i] / "person_mask.onnx");
    LogCapture log;
    ModelOptions options;
    options.cpuOnly = c.cpuOnly;
    options.threads = c.threads;
    options.matte = c.matte;
    FaceModels models;
    ASSERT_NO_THROW(models.LoadFaceModels(options, folders[i]));
    EXPECT_TRUE(models.FaceModelsLoaded());
    EXPECT_FALSE(models.SmallFaceModelLoaded());
    EXPECT_FALSE(models.CatModelsLoaded());
    EXPECT_EQ(models.PersonMaskLoaded(), c.withPersonMask);
    EXPECT_FALSE(models.FineCutOutLoaded());
    for (const char* line : c.present) EXPECT_EQ(log.Count(line), 1) << line << "\n" << log.Text();
    for (const char* line : c.absent) EXPECT_EQ(log.Count(line), 0) << line << "\n" << log.Text();
  }
}

TEST(ModelSessions, AThreadCountPastTheMachinesIsHeldToIt) {
  const int machine = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const int asked[] = {100000, 2147483647, machine + 1};
  const std::vector<fs::path> folders = MakeFixtureModels(std::vector<FixtureOutputs>(std::size(asked)));
  for (size_t i = 0; i < std::size(asked); ++i) {
    SCOPED_TRACE(asked[i]);
    LogCapture log;
    ModelOptions options;
    options.cpuOnly = true;
    options.threads = asked[i];
    FaceModels models;
    ASSERT_NO_THROW(models.LoadFaceModels(options, folders[i]));
    EXPECT_TRUE(models.FaceModelsLoaded());
    const std::string line = "face models loaded, running on the CPU (threads " + std::to_string(machine) + ")";
    EXPECT_EQ(log.Count(line), 1) << log.Text();
  }
}

TEST(ModelSessions, RealModelFolderLoadsAllButTheMissingCatKeyPoints) {
  const fs::path real = RealModelsFolder();
  if (real.empty()) GTEST_SKIP() << "no real models";
  LogCapture log;
  FaceModels models;
  models.LoadFaceModels(TestModelOptions(), real);
  EXPECT_TRUE(models.FaceModelsLoaded());
  EXPECT_TRUE(models.SmallFaceModelLoaded());
  EXPECT_TRUE(models.PersonMaskLoaded());
  // cat_landmarks.onnx is not provided, so the cat tracker cannot be made.
  EXPECT_FALSE(models.CatModelsLoaded());
  EXPECT_EQ(log.Count("cat models not loaded (faces go on people only): "), 1) << log.Text();
  EXPECT_EQ(log.Count("small-face model not loaded"), 0) << log.Text();
  models.Release();
  EXPECT_FALSE(models.FaceModelsLoaded());
  EXPECT_EQ(models.Detector(), nullptr);
}

// The engine's start: the load returns with the first frame's models, the optional ones start
// loading only when asked (after the first frame) and join later, each logging as a whole
// load does, once, also when the models are released before they were taken.
TEST(ModelSessions, OptionalModelsLoadedLaterJoinOnceWithTheirLines) {
  const fs::path real = RealModelsFolder();
  if (real.empty()) GTEST_SKIP() << "no real models";
  for (const bool releasedFirst : {false, true}) {
    SCOPED_TRACE(releasedFirst ? "released before joining" : "joined");
    LogCapture log;
    ModelOptions options = TestModelOptions();
    options.optionalLater = true;
    FaceModels models;
    models.LoadFaceModels(options, real);
    EXPECT_TRUE(models.FaceModelsLoaded());
    EXPECT_TRUE(models.PersonMaskLoaded());
    models.JoinLateModels(true);
    EXPECT_FALSE(models.SmallFaceModelLoaded()) << "the optional models start only when asked";
    EXPECT_EQ(log.Count("cat models not loaded"), 0) << "the optional models join later";
    models.StartLateModels();
    if (!releasedFirst) {
      for (int i = 0; i < 400 && !models.SmallFaceModelLoaded(); ++i) {
        models.JoinLateModels(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_TRUE(models.SmallFaceModelLoaded());
      models.JoinLateModels(true);
      EXPECT_FALSE(models.CatModelsLoaded());
      models.JoinLateModels(true);
    }
    models.Release();
    EXPECT_EQ(log.Count("cat models not loaded (faces go on people only): "), 1) << log.Text();
    EXPECT_EQ(log.Count("small-face model not loaded"), 0) << log.Text();
  }
}

TEST(ModelSessions, MissingFaceModelThrowsAndLeavesNothingLoaded) {
  const std::vector<fs::path> folders = MakeFixtureModels(std::vector<FixtureOutputs>(3));
  fs::remove(folders[0] / "face_detector.onnx");
  fs::remove(folders[1] / "face_mesh.onnx");
  std::ofstream(folders[2] / "face_mesh.onnx", std::ios::trunc) << "not a model";
  for (const fs::path& folder : folders) {
    SCOPED_TRACE(folder.filename().string());
    LogCapture log;
    FaceModels models;
    try {
      models.LoadFaceModels(TestModelOptions(), folder);
      ADD_FAILURE() << "loading went through";
    } catch (const OnnxError& error) {
      EXPECT_NE(std::string(error.what()), "");
    }
    EXPECT_FALSE(models.FaceModelsLoaded());
    EXPECT_EQ(log.Count("face models loaded"), 0);
    // A detector without its model says so instead of running.
    FaceDetector detector(models);
    std::vector<FaceDetection> finds;
    const Frame frame = SolidFrame(64, 64, 0, 0, 0);
    EXPECT_THROW(detector.RunFaceDetector(frame.Picture(), finds), OnnxError);
  }
}

TEST(ModelSessions, LoadingAgainReplacesTheSessions) {
  FixtureOutputs one, two;
  one.AddFind(300, 5, 0, 0, 4);
  two.AddFind(700, 5, 0, 0, 4);
  const std::vector<fs::path> folders = MakeFixtureModels({one, two});
  FaceModels models;
  FaceDetector detector(models);
  const Frame frame = SolidFrame(1280, 720, 0, 0, 0);
  std::vector<FaceDetection> finds;
  models.LoadFaceModels(TestModelOptions(), folders[0]);
  ASSERT_TRUE(detector.RunFaceDetector(frame.Picture(), finds));
  const gfx::Point first = finds[0].centre;
  models.LoadFaceModels(TestModelOptions(), folders[1]);
  ASSERT_TRUE(detector.RunFaceDetector(frame.Picture(), finds));
  EXPECT_GT(Distance(first, finds[0].centre), 100.0f);
  EXPECT_EQ(detector.Runs(), 2);
  // The models flush denormal floats only inside their own work; this thread keeps its mode.
  volatile float tiny = 1e-39f;
  EXPECT_NE(tiny * 0.5f, 0.0f);
}

namespace {

// The person mask's output for a fixed picture, from a session made in `kept` (or without a
// kept graph when empty).
std::vector<float> PersonMaskOutput(OrtEnv& env, const fs::path& model, const OrtSessionOptions& options,
                                    const fs::path& kept) {
  ModelSession session(env, model, options, kept);
  ort::FloatTensor input{1, MaskGridHeight, MaskGridWidth, 3};
  ort::FloatTensor output{1, MaskGridHeight, MaskGridWidth, 1};
  for (size_t i = 0; i < input.Size(); ++i) input.Data()[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
  session.Run({"input_1"}, {&input}, {"segment_back"}, {&output});
  return {output.Data(), output.Data() + output.Size()};
}

std::vector<fs::path> KeptGraphs(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  return files;
}

}  // namespace

// A session keeps the runtime's optimised graph and the next one is made from it, with the same
// results; a broken kept graph is made again, an older model's is dropped, and a folder that
// cannot be written leaves the session as it is without one.
TEST(ModelSessions, TheOptimisedGraphIsKeptAndReadBack) {
  const fs::path real = RealModelsFolder();
  if (real.empty()) GTEST_SKIP() << "no real models";
  const fs::path folder = TempFolder() / "kept-graphs";
  fs::remove_all(folder);
  const fs::path model = folder / "model" / "person_mask.onnx";
  fs::create_directories(model.parent_path());
  fs::copy_file(real / "person_mask.onnx", model);
  const fs::path kept = folder / "kept";
  ort::EnvPtr env = ort::MakeEnv(ORT_LOGGING_LEVEL_WARNING, "test");
  ort::OptionsPtr options = ort::MakeOptions();
  ort::Check(ort::Api().SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL));
  ort::Check(ort::Api().SetIntraOpNumThreads(options.get(), 1));
  const std::vector<float> plain = PersonMaskOutput(*env, model, *options, {});

  EXPECT_EQ(PersonMaskOutput(*env, model, *options, kept), plain);
  const fs::path graph = ModelSession::PreparedModelPath(model, kept);
  ASSERT_EQ(KeptGraphs(kept), std::vector<fs::path>{graph});
  const auto written = fs::last_write_time(graph);
  EXPECT_EQ(PersonMaskOutput(*env, model, *options, kept), plain);
  EXPECT_EQ(fs::last_write_time(graph), written) << "the second session read the kept graph";

  std::ofstream(graph, std::ios::binary | std::ios::trunc) << "not a graph";
  EXPECT_EQ(PersonMaskOutput(*env, model, *options, kept), plain);
  EXPECT_GT(fs::file_size(graph), 1000u) << "the broken graph was made again";

  // A changed model gets a graph of its own, and the old model's goes.
  std::ofstream(model, std::ios::binary | std::ios::app) << '\0';
  const fs::path changed = ModelSession::PreparedModelPath(model, kept);
  EXPECT_NE(changed, graph);
  fs::copy_file(real / "person_mask.onnx", model, fs::copy_options::overwrite_existing);
  fs::rename(graph, changed);  // stands for the changed model's graph: any kept graph of the stem
  EXPECT_EQ(PersonMaskOutput(*env, model, *options, kept), plain);
  EXPECT_EQ(KeptGraphs(kept), std::vector<fs::path>{graph});

  // A file where the folder should be: no graph is kept, the session is made as usual.
  const fs::path blocked = folder / "blocked";
  std::ofstream(blocked) << "a file";
  EXPECT_EQ(PersonMaskOutput(*env, model, *options, blocked / "kept"), plain);
}
