// The worn 3D head kept in step with the choice by the engine, its loads on threads of their
// own: a model chosen loads while the frames go on, a second choice while the first still
// opens cancels it, an empty choice drops the model and a raised change counter reloads it;
// the fit chosen for it reaches the worn head.
// The program is built beside the built-in heads and the face models, as an installed one is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/debug_switches.h"
#include "engine/engine_object.h"
#include "tests/engine/captured_log.h"

namespace {

namespace fs = std::filesystem;
using qvtest::CapturedLog;

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

class ModelUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(ExeFolder() / "model_human.glb") || !fs::exists(ExeFolder() / "face_mesh.onnx")) {
      if (InCi()) FAIL() << "the built-in heads or the face models are not beside the test";
      GTEST_SKIP() << "the built-in heads or the face models are not beside the test";
    }
  }
  void TearDown() override { EngineSetModel(""); }

  // Frames of the engine's model step until `done`, with a generous deadline.
  template <typename Done>
  bool StepUntil(Engine& engine, Done done, double seconds = 120) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (int frame = 0; std::chrono::steady_clock::now() < deadline; ++frame) {
      engine.StepChoicesAndBackground(frame, MyFace, NowMilliseconds());
      engine.UpdateModel();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(ModelUpdate, ASecondChoiceWhileTheFirstOpensCancelsIt) {
  CapturedLog log(TestName());
  Engine engine(EngineOptions{}, video::SystemCameras());
  const int32_t loadsBefore = EngineModelLoadCount();
  SetDebugSwitchForTests(DebugSwitch::ModelSlow, "120");
  EngineSetModel("human");
  ASSERT_TRUE(StepUntil(engine, [] { return ReadModelStatus().text == "Opening the file (test pause)"; }));
  SetDebugSwitchForTests(DebugSwitch::ModelSlow, std::nullopt);
  EXPECT_EQ(engine.WornModel(), nullptr);

  EngineSetModel("bearded");
  ASSERT_TRUE(StepUntil(engine, [&] { return engine.WornModel() != nullptr; })) << log.Text();
  EXPECT_EQ(EngineModelLoadCount(), loadsBefore + 1) << "only the second choice is swapped in";
  std::string name;
  ModelFit seat;
  EXPECT_FALSE(EngineLoadedModel(name, seat));
  EXPECT_EQ(name, "bearded");
  EXPECT_TRUE(engine.WornModel()->faceTied);
  EXPECT_EQ(log.Count("3D model: a face was found, worn as a head"), 1) << log.Text();
  EXPECT_EQ(log.Count("3D model not loaded"), 0) << log.Text();
  EXPECT_EQ(log.Count("/model_bearded.glb: "), 1) << log.Text();
  EXPECT_GT(Atomics().modelDrawnTriangles.load(), 0);
  EXPECT_FALSE(ReadModelStatus().active);
  engine.EndModelLoads();  // the cancelled load's thread ends at once: its pause wakes on the cancel
}

TEST_F(ModelUpdate, TheFaceShownBeforeIsHeldUntilTheWantedModelIsLoaded) {
  CapturedLog log(TestName());
  GetHeadTestValues().noFaceFind = true;  // the hold is the point here, not the search
  Engine engine(EngineOptions{}, video::SystemCameras());
  // The frames that show the kitten, then the wearer's own face with a 3D head chosen; the
  // load pauses a second before it opens the file.
  int frame = 0;
  for (; frame < 3; ++frame) EXPECT_EQ(engine.HoldEffectForModel(frame, Kitten), Kitten);
  SetDebugSwitchForTests(DebugSwitch::ModelSlow, "1");
  EngineSetModel("human");
  std::vector<Effect> shown;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (; std::chrono::steady_clock::now() < deadline; ++frame) {
    engine.StepChoicesAndBackground(frame, MyFace, NowMilliseconds());
    const Effect effect = engine.HoldEffectForModel(frame, MyFace);
    engine.UpdateModel();
    shown.push_back(effect);
    if (effect == MyFace) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  SetDebugSwitchForTests(DebugSwitch::ModelSlow, std::nullopt);
  ASSERT_NE(engine.WornModel(), nullptr) << log.Text();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), Kitten), static_cast<long>(shown.size() - 1))
      << "the kitten stays until the model is there";
  EXPECT_EQ(log.Count("model hold: on (frame 3)"), 1) << log.Text();
  EXPECT_EQ(log.Count("model hold: off (frame " + std::to_string(frame) + ")"), 1) << log.Text();

  // No hold once the head is worn, nor for the bare face, nor where nothing was shown before.
  EXPECT_EQ(engine.HoldEffectForModel(++frame, MyFace), MyFace);
  EngineSetModel("bearded");
  engine.StepChoicesAndBackground(++frame, MyFace, NowMilliseconds());
  EXPECT_EQ(engine.HoldEffectForModel(frame, MyFace), MyFace) << "the previous frame showed the own face";
  EXPECT_EQ(log.Count("model hold: on"), 1) << log.Text();
  engine.EndModelLoads();
  GetHeadTestValues().noFaceFind = false;
}

TEST_F(ModelUpdate, WithTheAutomaticFitAModelsOwnSeatReplacesTheChosenFitButNotItsMouth) {
  if (!fs::exists(ExeFolder() / "model_mask.glb")) {
    if (InCi()) FAIL() << "the mask head is not beside the test";
    GTEST_SKIP() << "the mask head is not beside the test";
  }
  CapturedLog log(TestName());
  GetHeadTestValues().noFaceFind = true;  // the mask is worn by its eye openings
  struct Case {
    bool autoFit;
    const char* what;
  };
  for (const Case& c : {Case{true, "--model-fit auto"}, Case{false, "the chosen fit"}}) {
    SCOPED_TRACE(c.what);
    GetHeadTestValues().autoFit = c.autoFit;
    Engine engine(EngineOptions{}, video::SystemCameras());
    const ModelFit chosen{.scale = 1.25f, .mouthStyle = 3};  // Stretch
    EngineSetModelFit(chosen);
    EngineSetModel("mask");
    ASSERT_TRUE(StepUntil(engine, [&] { return engine.WornModel() != nullptr; })) << log.Text();
    std::string name;
    ModelFit seat;
    ASSERT_TRUE(EngineLoadedModel(name, seat)) << "the mask has a seat of its own\n" << log.Text();
    EXPECT_EQ(name, "mask");
    ModelFit expected = chosen;
    if (c.autoFit) {
      expected = seat;
      expected.mouthStyle = 3;
    }
    ModelFit now;
    {
      MutexLock lock(EngineStateMutex);
      now = Choices().modelFit;
    }
    EXPECT_EQ(now, expected);
    EXPECT_NE(seat.scale, 1.25f);
    // The next frame draws the worn model with it.
    engine.StepChoicesAndBackground(0, MyFace, NowMilliseconds());
    engine.DrawModelNow(gfx::Matrix(), false);
    EXPECT_FLOAT_EQ(engine.WornModel()->fitScale, expected.scale);
    EngineSetModel("");
    StepUntil(engine, [&] { return engine.WornModel() == nullptr; });
  }
  GetHeadTestValues().autoFit = false;
  EngineSetModelFit(ModelFit{});
  GetHeadTestValues().noFaceFind = false;
}

TEST_F(ModelUpdate, AnEmptyChoiceDropsTheModelAndARaisedCounterReloadsIt) {
  CapturedLog log(TestName());
  GetHeadTestValues().noFaceFind = true;  // the swaps are the point here, not the search
  Engine engine(EngineOptions{}, video::SystemCameras());
  const int32_t loadsBefore = EngineModelLoadCount();
  EngineSetModel("human");
  ASSERT_TRUE(StepUntil(engine, [&] { return engine.WornModel() != nullptr; })) << log.Text();
  EXPECT_FALSE(engine.WornModel()->faceTied) << "no search: worn like a hat";
  EngineReloadModel();
  ASSERT_TRUE(StepUntil(engine, [&] { return EngineModelLoadCount() == loadsBefore + 2; })) << log.Text();
  EngineSetModel("");
  ASSERT_TRUE(StepUntil(engine, [&] { return engine.WornModel() == nullptr; }));
  EngineSetModel("no-such-model");
  ASSERT_TRUE(StepUntil(engine, [&] { return Atomics().modelFileTriangles.load() == -1; }));
  EXPECT_EQ(log.Count("3D model not loaded: "), 1) << log.Text();
  EXPECT_EQ(engine.WornModel(), nullptr);
  GetHeadTestValues().noFaceFind = false;
}

TEST_F(ModelUpdate, TheChosenFitReachesTheWornHeadAndAValueThatIsNoNumberIsIgnored) {
  CapturedLog log(TestName());
  GetHeadTestValues().noFaceFind = true;  // the fit is the point here, not the search
  Engine engine(EngineOptions{}, video::SystemCameras());
  EngineSetModel("human");
  ASSERT_TRUE(StepUntil(engine, [&] { return engine.WornModel() != nullptr; })) << log.Text();
  EXPECT_FLOAT_EQ(engine.WornModel()->fitScale, 1);

  const ModelFit bigger{.scale = 1.4f, .move = {0.1f, 0, 0}};
  EngineSetModelFit(bigger);
  ModelFit broken = bigger;
  broken.scale = std::nanf("");
  EngineSetModelFit(broken);  // from outside, it must not reach the head's points
  // The next frame takes the choice and the head's drawing puts it on the model (the face
  // is not needed for that).
  engine.StepChoicesAndBackground(0, MyFace, NowMilliseconds());
  engine.DrawModelNow(gfx::Matrix(), false);
  EXPECT_FLOAT_EQ(engine.WornModel()->fitScale, 1.4f);
  EXPECT_EQ(log.Count("not available yet"), 0) << log.Text();
  EngineSetModelFit(ModelFit{});
  GetHeadTestValues().noFaceFind = false;
}

}  // namespace
