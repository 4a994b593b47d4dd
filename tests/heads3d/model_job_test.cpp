// The model load: which file a choice reads and whether it uses the cache, the triangle budget,
// the cache that spares the second load its search, a mask seated by its eye holes, and a load
// cancelled while it opens the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/debug_switches.h"
#include "heads3d/internal.h"
#include "tests/engine/captured_log.h"
#include "tests/heads3d/head_fixtures.h"

namespace {

namespace fs = std::filesystem;
using qvtest::CapturedLog;

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// A folder of the test's own, removed afterwards.
struct Folder {
  // Clears what an earlier run with the same process number may have left. The destructor removes
  // the folder again, also when an ASSERT leaves the test early.
  explicit Folder(const std::string& name) : path(fs::temp_directory_path() / ("qv-" + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

int Triangles(const HeadModel3D& model) { return static_cast<int>(model.indices.size() / 3); }

// A bare name becomes "model_<name>.glb" in the program's folder, while a path is kept as given.
// In these cases the cache goes by the start of the file name after the last slash or backslash:
// "mine" there turns it on, "mine" as a folder or after a drive's colon does not, and a built-in
// file starts with "model_".
TEST(ModelLoad, AChoiceNamesItsFileAndOnlyTheUsersOwnModelsUseTheCache) {
  struct Case {
    std::string choice;
    fs::path path;
    bool cache;
  };
  const Case cases[] = {
      {"human", "/bin/model_human.glb", false},
      {"mine-owl", "/bin/model_mine-owl.glb", false},  // a built-in name is never the user's own
      {"/home/a/models/mine-owl.glb", "/home/a/models/mine-owl.glb", true},
      {"/home/a/models/owl.glb", "/home/a/models/owl.glb", false},
      {"/home/a/mine/owl.glb", "/home/a/mine/owl.glb", false},
      {"C:mine.glb", "C:mine.glb", false},
      {"models\\mine2.glb", "models\\mine2.glb", true},
  };
  for (const Case& c : cases) {
    const fs::path path = ModelPathForChoice(c.choice, "/bin");
    EXPECT_EQ(path, c.path) << c.choice;
    EXPECT_EQ(ModelUsesCache(path), c.cache) << c.choice;
  }
}

TEST(ModelLoad, ABudgetReducesOnlyModelsAboveItAndAboveFortyThousand) {
  Folder folder(TestName());
  struct Case {
    int triangles;
    int32_t budget;
    bool useCache;
    // ColouredBall rounds down, to 29,756 for 30000 and 49,952 for 50000, so "kept whole" is a
    // range just below the number asked for. The reduced case gets a wide range around 20,000,
    // because the reduction only comes near its budget.
    int lowest, highest;  // triangles after preparing
  };
  const Case cases[] = {
      {30000, 20000, true, 29000, 30000},   // under 40,000: kept whole
      {50000, 20000, true, 14000, 26000},   // reduced to about the budget
      {50000, 0, true, 49000, 50000},       // the default budget of 80,000
      {50000, 20000, false, 49000, 50000},  // a built-in model's budget is the default
  };
  for (const Case& c : cases) {
    HeadModel3D ball = heads::ColouredBall(c.triangles);
    ModelJob job;
    job.useCache = c.useCache;
    job.budget = c.budget;
    // No such file is written: the model is handed over in memory, and the path serves to name the
    // cache files checked at the end.
    job.path = folder.path / "mine-ball.glb";
    PrepareModel(job, ball);
    EXPECT_GE(Triangles(ball), c.lowest) << c.triangles << " with " << c.budget;
    EXPECT_LE(Triangles(ball), c.highest) << c.triangles << " with " << c.budget;
    EXPECT_EQ(job.cacheSaved, c.useCache);
    // A plain ball has neither a face to tie nor eye openings to seat it by.
    EXPECT_FALSE(ball.faceTied);
    EXPECT_FALSE(ball.hasSeat);
  }
  // A budget of its own goes into the cache's name, 20000 as "20k", and the default adds nothing.
  // Models prepared for different budgets thus don't overwrite each other.
  EXPECT_TRUE(fs::exists(folder.path / "mine-ball.20k.head"));
  EXPECT_TRUE(fs::exists(folder.path / "mine-ball.head"));
}

TEST(ModelLoad, TheSecondLoadReadsTheCacheAndSkipsTheSearch) {
  REQUIRE_HEADS_AND_MODELS();
  Folder folder(TestName());
  // The copy's name has to start with "mine", or ModelUsesCache would say no and nothing would be
  // saved for the second load.
  const fs::path file = folder.path / "mine-human.glb";
  fs::copy_file(fs::path(QV_BIN_DIR) / "model_human.glb", file);
  CapturedLog log(TestName());

  ModelJob first;
  first.path = file;
  first.useCache = ModelUsesCache(file);
  // Called directly and not on a thread, so the job is over when the call returns and its fields
  // can be read without the lock.
  RunModelJob(first, nullptr, QV_MODELS_DIR);
  ASSERT_EQ(first.state, ModelJob::Finished);
  ASSERT_TRUE(first.succeeded) << log.Text();
  EXPECT_TRUE(first.cacheSaved);
  EXPECT_TRUE(first.model->faceTied);
  EXPECT_FALSE(first.model->tieWeights.empty());
  EXPECT_EQ(log.Count("3D model: saved prepared, "), 1) << log.Text();

  ModelJob second;
  second.path = file;
  second.useCache = true;
  RunModelJob(second, nullptr, QV_MODELS_DIR);
  ASSERT_TRUE(second.succeeded) << log.Text();
  EXPECT_FALSE(second.cacheSaved) << "a model from the cache is not prepared again";
  EXPECT_EQ(log.Count("3D model: the saved prepared head, "), 1) << log.Text();
  // The log covers both loads, so a total of one means the first load searched and the second did
  // not.
  EXPECT_EQ(log.Count("3D model: face found by the "), 1) << "no second search";
  EXPECT_TRUE(second.model->faceTied);
  // The same indices in the same order: the cached head is the prepared one, not merely a similar
  // one.
  EXPECT_EQ(second.model->indices, first.model->indices);
}

TEST(ModelLoad, AHardShellWithoutAFaceIsSeatedAsAMask) {
  if (!heads::BuiltInHeadsMade()) {
    if (heads::InCi()) FAIL() << "the built-in heads are missing";
    GTEST_SKIP() << "the built-in heads are missing";
  }
  CapturedLog log(TestName());
  // Without the search the mask goes straight to its eye openings.
  GetHeadTestValues().noFaceFind = true;
  ModelJob job;
  job.path = fs::path(QV_BIN_DIR) / "model_mask.glb";
  // Status texts count only from the current owner, so the job must own the status before it runs
  // for its last text to be readable below.
  SetModelStatusOwner(&job);
  RunModelJob(job, nullptr, QV_MODELS_DIR);
  // The switch is shared by the whole process. It is reset before the ASSERT, which could leave
  // the test and keep the search off for those that follow.
  GetHeadTestValues().noFaceFind = false;
  ASSERT_TRUE(job.succeeded) << log.Text();
  EXPECT_TRUE(job.model->hardMaterial);
  EXPECT_TRUE(job.model->hasSeat);
  EXPECT_FALSE(job.model->faceTied);
  EXPECT_EQ(ReadModelStatus().text, "Found eye openings: this is a mask");
  SetModelStatusOwner(nullptr);
}

TEST(ModelLoad, AFileThatCannotBeReadFinishesWithoutAModel) {
  Folder folder(TestName());
  std::ofstream(folder.path / "broken.glb") << "not a model";
  for (const fs::path& path : {folder.path / "broken.glb", folder.path / "missing.glb"}) {
    ModelJob job;
    job.path = path;
    RunModelJob(job, nullptr, QV_MODELS_DIR);
    // Finished says that the load ran to its end, not that it worked; `succeeded` and the model
    // tell that. A cancelled load, tested below, never gets as far as Finished.
    EXPECT_EQ(job.state, ModelJob::Finished) << path;
    EXPECT_FALSE(job.succeeded) << path;
    EXPECT_EQ(job.model, nullptr) << path;
    EXPECT_TRUE(job.threadEnded);
  }
}

TEST(ModelLoad, ALoadCancelledWhileItOpensTheFileEndsWithoutAResult) {
  if (!heads::BuiltInHeadsMade()) GTEST_SKIP() << "the built-in heads are missing";
  // Set before the thread starts, so the load is sure to meet the pause. The status text then
  // serves as the signal that it has got there.
  SetDebugSwitchForTests(DebugSwitch::ModelSlow, "120");
  ModelJob job;
  job.path = fs::path(QV_BIN_DIR) / "model_human.glb";
  SetModelStatusOwner(&job);
  std::thread load([&] { RunModelJob(job, nullptr, QV_MODELS_DIR); });
  // Generous: the thread only has to reach its pause.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (ReadModelStatus().text != "Opening the file (test pause)" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Taken back as soon as the wait is over, so that later loads in this process don't pause.
  SetDebugSwitchForTests(DebugSwitch::ModelSlow, std::nullopt);
  ASSERT_EQ(ReadModelStatus().text, "Opening the file (test pause)");

  // A newer choice takes the status; the cancel ends the pause at once.
  int newer = 0;
  // The owner is only an address to compare, so a plain int can stand for the newer load.
  SetModelStatusOwner(&newer);
  SetModelStatus("Opening the file (1 MB)", 0.05f);
  {
    // The flag is changed under the job's mutex so that the waiting thread can't miss it between
    // its check and its sleep; the wake-up follows once the lock is free.
    std::lock_guard<std::mutex> hold(job.mutex);
    job.cancelled = true;
  }
  job.wake.notify_all();
  // After the join nothing else touches the job, and the checks below need no lock.
  load.join();
  EXPECT_TRUE(job.threadEnded);
  EXPECT_NE(job.state, ModelJob::Finished);
  EXPECT_FALSE(job.succeeded);
  EXPECT_EQ(job.model, nullptr);
  EXPECT_EQ(ReadModelStatus().text, "Opening the file (1 MB)") << "the cancelled load's status writes fall away";
  SetModelStatusOwner(nullptr);
}

}  // namespace
