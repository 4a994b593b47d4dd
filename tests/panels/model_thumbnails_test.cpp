// The model thumbnail cache with the real renderer on the built-in head model copied into a
// private models folder: one render per generation, resets and erasures while a render runs,
// and a file that is no model.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/base.h"
#include "library/library.h"
#include "tests/library/user_folder.h"
#include "ui/panel_services.h"
#include "ui/panels/model_thumbnails.h"

namespace fs = std::filesystem;

namespace {

// Holds every worker between its render and its hand-in until the test lets it go.
class WorkerGate {
 public:
  WorkerGate() {
    // The step runs on the worker's own thread and captures this, so the gate has to outlive the
    // workers it holds. That is why the tests open it and wait for WorkersDone before its scope
    // ends.
    SetModelThumbnailWorkerStep([this](const std::string&) {
      std::unique_lock<std::mutex> hold(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(hold, [this] { return open_; });
    });
  }
  ~WorkerGate() {
    Open();
    SetModelThumbnailWorkerStep(nullptr);
  }
  // Waits until n workers have rendered and stand at the gate.
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> hold(mutex_);
    // waiting_ counts arrivals and never goes down, so a worker that has already passed still
    // counts towards n.
    return changed_.wait_for(hold, std::chrono::seconds(120), [&] { return waiting_ >= n; });
  }
  void Open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  // Stays true once set: a worker that arrives after Open passes without waiting.
  bool open_ = false;
};

// Polls the count of running workers every 5 ms and gives up with false after two minutes, so a
// stuck render fails the test instead of hanging it.
bool WorkersDone() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (ModelThumbnailWorkersRunning() > 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class ModelThumbnails : public UserFolderTest {
 protected:
  void SetUp() override {
    UserFolderTest::SetUp();
    const fs::path builtIn = ExeFolder() / "model_human.glb";
    if (!fs::exists(builtIn)) {
      const std::string why = "the built-in head model " + builtIn.string() + " was not made";
      if (getenv("CI")) FAIL() << why;
      GTEST_SKIP() << why;
    }
    fs::copy_file(builtIn, ModelsFolder() / "mine-00000001.glb");
    Write(ModelsFolder() / "mine-00000002.glb", "not a model");
  }
  void TearDown() override {
    // The workers end before the entries are erased and the folder goes. The cache outlives a
    // test, and the next one uses the same two ids and expects its first ask to find no picture.
    EXPECT_TRUE(WorkersDone());
    for (const char* id : {"mine-00000001", "mine-00000002"}) EraseModelThumbnail(id);
    UserFolderTest::TearDown();
  }
};

}  // namespace

TEST_F(ModelThumbnails, TwoAsksBeforeTheRenderEndsStartOneRender) {
  const std::string id = "mine-00000001";
  // The counter runs on from test to test, so the checks compare it with its value here.
  const int32_t before = ModelThumbnailRendersStarted();
  EXPECT_EQ(ModelThumbnail(id), nullptr);
  EXPECT_EQ(ModelThumbnail(id), nullptr);
  EXPECT_EQ(ModelThumbnailRendersStarted(), before + 1);
  ASSERT_TRUE(WorkersDone());
  const ModelThumbnailView done = InspectModelThumbnail(id);
  EXPECT_TRUE(done.ready);
  EXPECT_TRUE(done.hasPixels);

  // The worker leaves pixels behind, and it is this ask that turns them into the bitmap: hasPixels
  // is true before it and false after it.
  const gfx::Bitmap* picture = ModelThumbnail(id);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Width(), ModelThumbnailSide);
  EXPECT_EQ(picture->Height(), ModelThumbnailSide);
  EXPECT_FALSE(InspectModelThumbnail(id).hasPixels) << "the pixels go once the bitmap is made";
  // The head covers the middle of the picture and leaves its corner clear.
  const uint8_t* pixels = picture->Data();
  const int stride = picture->Stride();
  // A pixel takes four bytes with its alpha last, so row 80, column 80 has its alpha at 80 *
  // stride + 323, and pixels[3] is the alpha of the top left corner.
  EXPECT_GT(pixels[80 * stride + 80 * 4 + 3], 200);
  EXPECT_EQ(pixels[3], 0);
  EXPECT_EQ(ModelThumbnail(id), picture);
  EXPECT_EQ(ModelThumbnailRendersStarted(), before + 1);
}

TEST_F(ModelThumbnails, AResetDuringARenderDropsItsResultAndTheNextAskRendersAgain) {
  const std::string id = "mine-00000001";
  const int32_t before = ModelThumbnailRendersStarted();
  {
    WorkerGate gate;
    EXPECT_EQ(ModelThumbnail(id), nullptr);
    // With the worker held here, the reset surely falls after the render and before its hand-in.
    ASSERT_TRUE(gate.WaitFor(1));
    ResetModelThumbnail(id);
    EXPECT_EQ(InspectModelThumbnail(id).generation, 1u);
    gate.Open();
    ASSERT_TRUE(WorkersDone());
  }
  const ModelThumbnailView dropped = InspectModelThumbnail(id);
  EXPECT_FALSE(dropped.ready);
  // Were loading still set after the dropped result, the next ask would take a render to be under
  // way and start none.
  EXPECT_FALSE(dropped.loading);
  EXPECT_FALSE(dropped.hasPixels);
  EXPECT_EQ(ModelThumbnail(id), nullptr);
  EXPECT_EQ(ModelThumbnailRendersStarted(), before + 2);
  ASSERT_TRUE(WorkersDone());
  EXPECT_NE(ModelThumbnail(id), nullptr);
  // A reset of a finished picture lets its bitmap go too.
  ResetModelThumbnail(id);
  EXPECT_FALSE(InspectModelThumbnail(id).hasBitmap);
}

TEST_F(ModelThumbnails, AModelRemovedDuringItsRenderLeavesNoEntry) {
  const std::string id = "mine-00000001";
  {
    WorkerGate gate;
    EXPECT_EQ(ModelThumbnail(id), nullptr);
    ASSERT_TRUE(gate.WaitFor(1));
    // The worker still holds a finished render for the erased id, and its hand-in must not bring
    // the entry back.
    EraseModelThumbnail(id);
    gate.Open();
    ASSERT_TRUE(WorkersDone());
  }
  EXPECT_FALSE(InspectModelThumbnail(id).present);
}

TEST_F(ModelThumbnails, AFileThatIsNoModelStaysWithoutAPictureUntilAReset) {
  const std::string id = "mine-00000002";
  const int32_t before = ModelThumbnailRendersStarted();
  EXPECT_EQ(ModelThumbnail(id), nullptr);
  ASSERT_TRUE(WorkersDone());
  // Ready means that the render has ended, not that it gave a picture. This is what keeps the
  // three asks below from starting another one.
  EXPECT_TRUE(InspectModelThumbnail(id).ready);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ModelThumbnail(id), nullptr);
  EXPECT_EQ(ModelThumbnailRendersStarted(), before + 1) << "no render is retried";
  ResetModelThumbnail(id);
  EXPECT_EQ(ModelThumbnail(id), nullptr);
  EXPECT_EQ(ModelThumbnailRendersStarted(), before + 2);
}

TEST_F(ModelThumbnails, AFinishedRenderAsksTheWindowToRepaint) {
  const ui::WindowHandle port = std::make_shared<ui::MessagePort>();
  SetModelThumbnailWindow(port);
  EXPECT_EQ(ModelThumbnail("mine-00000001"), nullptr);
  ASSERT_TRUE(WorkersDone());
  // Taken back once the workers are done, so that later renders do not post to this test's port.
  // The message already posted waits in the port until Take.
  SetModelThumbnailWindow(nullptr);
  ui::AppMessage message;
  ASSERT_TRUE(port->Take(message));
  EXPECT_EQ(message.id, MsgRepaint);
}
