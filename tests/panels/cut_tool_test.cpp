// The cut tool page on the offscreen main window, driven by the window's own pointer, wheel
// and key events, with the real cut editor on a copy of the built-in textured head. The
// engine's face search is stood in for by a thread that serves the editor's load and says
// whether a face was found, so both kinds of model can be opened.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/debug_switches.h"
#include "engine/engine.h"
#include "heads3d/cut_edit.h"
#include "library/library.h"
#include "platform/picture/picture.h"
#include "tests/library/user_folder.h"
#include "tests/panels/main_window_fixture.h"
#include "tests/panels/window_snapshot.h"
#include "ui/panels/cut_tool.h"
#include "ui/toolkit.h"

namespace fs = std::filesystem;

namespace {

double hoverClock = 0;

int32_t ModelChange() {
  return EngineReadChoices().modelChange;
}

class CutToolPageTest : public UserFolderTest, public MainWindowFixture {
 protected:
  void SetUp() override {
    UserFolderTest::SetUp();
    const fs::path builtIn = fs::path(QV_BIN_DIR) / "model_human.glb";
    if (!fs::exists(builtIn) || !fs::exists(fs::path(QV_MODELS_DIR) / "face_mesh.onnx")) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << "the built-in head or the face models are missing";
      GTEST_SKIP() << "the built-in head or the face models are missing";
    }
    Open();
    fs::copy_file(builtIn, ModelsFolder() / "mine-test.glb");
    window_->Resize(1000, 700);
    // The engine thread's part: the face search with the real face models, or one that finds
    // nothing. The finder lives on the thread that runs it.
    server_ = std::thread([this] {
      std::unique_ptr<HeadFinder> finder;
      while (!stop_) {
        if (serve_)
          ServeHeadFind([&](HeadModel3D& model, const std::function<bool()>& cancelled) {
            if (!withFace_) return;
            if (!finder) finder = std::make_unique<HeadFinder>(fs::path(QV_MODELS_DIR));
            finder->FindHead(model, cancelled);
          });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  void TearDown() override {
    CutToolClock = [] { return NowMilliseconds(); };
    CloseCutTool(false);
    stop_ = true;
    if (server_.joinable()) server_.join();
    Close();
    UserFolderTest::TearDown();
  }

  // Opens the page on the worn model as the Faces tab's action does, and paints until the
  // model is ready (or could not be read).
  void OpenOn(const std::string& id) {
    UiChoices.model = id;
    RunAction(HitRegion{0, 0, 0, 0, ActionId::OpenCutTool, 0});
    ASSERT_TRUE(RunUntil([this] {
      window_->PaintNow();
      return CutToolPhase() >= 2;
    }));
    window_->PaintNow();
    ASSERT_EQ(CutToolPhase(), id == "mine-bad" ? 3 : 2);
    ASSERT_EQ(CutTool().editor->HasFace(), withFace_ && id != "mine-bad");
  }
  // The middle of the region the last paint pushed for (kind, index).
  static std::optional<gfx::Point> RegionMiddle(ActionId kind, int32_t index = 0) {
    for (auto r = HitRegions.rbegin(); r != HitRegions.rend(); ++r)
      if (r->kind == kind && r->index == index) return gfx::Point{(r->left + r->right) / 2, (r->top + r->bottom) / 2};
    return std::nullopt;
  }
  void ClickRegion(ActionId kind, int32_t index = 0) {
    const auto at = RegionMiddle(kind, index);
    ASSERT_TRUE(at) << "no region " << ActionNumber(kind) << "/" << index;
    window_->Click(*at);
    window_->PaintNow();
  }
  gfx::Point ViewMiddle() const {
    const gfx::Rect& v = CutTool().view;
    return {(v.left + v.right) / 2, (v.top + v.bottom) / 2};
  }
  // Where the editor's face dot i shows on the page.
  static gfx::Point DotOnPage(int i) {
    const CutToolPage& p = CutTool();
    std::array<float, 9> dots{};
    EXPECT_EQ(p.editor->GetFaceDots(dots), 3);
    float x = 0, y = 0;
    EXPECT_TRUE(p.editor->ProjectPoint({dots[i * 3], dots[i * 3 + 1], dots[i * 3 + 2]}, x, y));
    return {p.view.left + x / p.pixelsPerDip, p.view.top + y / p.pixelsPerDip};
  }
  void Snapshot(const std::string& name) { SaveWindowSnapshot(*window_, name); }

  std::thread server_;
  std::atomic<bool> stop_{false}, serve_{true}, withFace_{false};
};

}  // namespace

TEST_F(CutToolPageTest, OnlyOwnModelsOpenThePage) {
  for (const char* id : {"", "min", "human", "xmine-test"}) {
    UiChoices.model = id;
    RunAction(HitRegion{0, 0, 0, 0, ActionId::OpenCutTool, 0});
    EXPECT_EQ(CutToolPhase(), 0) << id;
  }
}

TEST_F(CutToolPageTest, AModelWithoutAFaceOpensInFaceModeWithDotsProposedOnItsCentreLine) {
  withFace_ = false;
  OpenOn("mine-test");
  const CutToolPage& p = CutTool();
  ASSERT_EQ(CutToolPhase(), 2);
  EXPECT_EQ(p.mode, CutFace);
  EXPECT_TRUE(p.dotsProposed);
  Snapshot("cut_tool_face_mode.png");

  // The dots sit where the picks at the proposal's fractions landed: eyes at 22 % of the
  // projected height, 9 % to either side of the middle, the mouth at 36 %.
  V3 low, high, centre;
  p.editor->GetBounds(low, high, centre);
  float tx = 0, ty = 0, bx = 0, by = 0;
  ASSERT_TRUE(p.editor->ProjectPoint({centre.x, high.y, centre.z}, tx, ty));
  ASSERT_TRUE(p.editor->ProjectPoint({centre.x, low.y, centre.z}, bx, by));
  const float d = by - ty, xc = p.renderWidth / 2.0f;
  ASSERT_GT(d, 0);
  const std::array<gfx::Point, 3> expected{{{xc - 0.09f * d, ty + 0.22f * d}, {xc + 0.09f * d, ty + 0.22f * d}, {xc, ty + 0.36f * d}}};
  for (int i = 0; i < 3; ++i) {
    const gfx::Point at = DotOnPage(i);
    EXPECT_NEAR((at.x - p.view.left) * p.pixelsPerDip, expected[i].x, 2) << i;
    EXPECT_NEAR((at.y - p.view.top) * p.pixelsPerDip, expected[i].y, 2) << i;
  }

  // A press on a dot grabs it and the drag moves it; a press far from every dot turns.
  const gfx::Point eye = DotOnPage(0);
  window_->Press({eye.x + 3, eye.y});
  EXPECT_EQ(p.drag, CutMovingDot);
  EXPECT_EQ(p.grabbedDot, 0);
  window_->MovePointer({eye.x - 10, eye.y + 6});
  window_->Release({eye.x - 10, eye.y + 6});
  EXPECT_EQ(p.drag, CutNoDrag);
  const gfx::Point moved = DotOnPage(0);
  EXPECT_NEAR(moved.x, eye.x - 10, 1.5);
  EXPECT_NEAR(moved.y, eye.y + 6, 1.5);

  window_->Press({p.view.left + 30, p.view.top + 30});
  EXPECT_EQ(p.drag, CutTurning);
  window_->Release({p.view.left + 30, p.view.top + 30});

  // Keep on a model without a face turns the view, and the hint asks to place the face first.
  ClickRegion(ActionId::CutMode, CutKeep);
  EXPECT_EQ(p.mode, CutKeep);
  const gfx::Point m = ViewMiddle();
  window_->Press(m);
  EXPECT_EQ(p.drag, CutTurning);
  window_->Release(m);
  EXPECT_FALSE(p.editor->CanUndo());
  EXPECT_FALSE(RegionMiddle(ActionId::CutUndo)) << "Undo stays disabled";

  // Reset face forgets the user's dot and lets the next paint propose them again.
  ClickRegion(ActionId::CutMode, CutFace);
  ClickRegion(ActionId::CutResetFace);
  EXPECT_TRUE(p.dotsProposed);
  EXPECT_NEAR(DotOnPage(0).x, eye.x, 1.5);
}

TEST_F(CutToolPageTest, PaintingTurningZoomingAndUndoThroughThePointerAndKeys) {
  withFace_ = true;
  OpenOn("mine-test");
  const CutToolPage& p = CutTool();
  ASSERT_EQ(p.mode, CutErase);
  const int fullWidth = p.renderWidth;
  EXPECT_EQ(fullWidth, static_cast<int>(p.view.right - p.view.left));

  // Hovering over the model shows the brush circle.
  const gfx::Point m = ViewMiddle();
  window_->MovePointer(m);
  EXPECT_TRUE(p.hoverValid);
  Snapshot("cut_tool_erase_brush.png");

  // One stroke of Erase, then Ctrl+Z takes it back.
  window_->Press(m);
  EXPECT_EQ(p.drag, CutPainting);
  window_->MovePointer({m.x + 20, m.y});
  window_->Release({m.x + 20, m.y});
  EXPECT_TRUE(p.editor->CanUndo());
  window_->PaintNow();
  EXPECT_TRUE(RegionMiddle(ActionId::CutUndo));
  Snapshot("cut_tool_erased.png");
  EXPECT_TRUE(window_->PressKey('Z', {true, false, false}));
  EXPECT_FALSE(p.editor->CanUndo());

  // The right button turns: at half resolution while turning, at full size after.
  window_->Press(m, ui::MouseButton::Right);
  EXPECT_EQ(p.drag, CutTurning);
  window_->MovePointer({m.x + 40, m.y + 5});
  window_->PaintNow();
  EXPECT_EQ(p.renderWidth, std::max(8, static_cast<int>((p.view.right - p.view.left) / 2)));
  window_->Release({m.x + 40, m.y + 5}, ui::MouseButton::Right);
  window_->PaintNow();
  EXPECT_EQ(p.renderWidth, fullWidth);
  EXPECT_FALSE(window_->Captured());

  // The round arrow in the corner turns in Erase mode too, and so does Alt.
  const gfx::Rect& handle = p.turnHandle;
  window_->Press({(handle.left + handle.right) / 2, (handle.top + handle.bottom) / 2});
  EXPECT_EQ(p.drag, CutTurning);
  window_->Release({handle.left, handle.top});
  window_->PaintNow();
  window_->Press(m, ui::MouseButton::Left, {false, false, true});
  EXPECT_EQ(p.drag, CutTurning);
  window_->Release(m);
  window_->PaintNow();

  // A wheel notch zooms in by 1.1; a wheel outside the view does nothing.
  const float before = p.editor->PixelsPerUnit();
  window_->TurnWheel(m, 1);
  window_->PaintNow();
  EXPECT_NEAR(p.editor->PixelsPerUnit() / before, 1.1f, 0.01f);
  window_->TurnWheel({5, 5}, 1);
  window_->PaintNow();
  EXPECT_NEAR(p.editor->PixelsPerUnit() / before, 1.1f, 0.01f);

  // The Brush slider is dragged like any slider and keeps its size after the page closes;
  // hover picks wait 50 ms after the last one.
  const auto slider = RegionMiddle(ActionId::Slider, SliderCount() - 1);
  ASSERT_TRUE(slider);
  window_->Press(*slider);
  window_->MovePointer({slider->x + 200, slider->y});
  window_->Release({slider->x + 200, slider->y});
  EXPECT_FLOAT_EQ(CutToolBrushSize(), 0.25f);
  double now = 10000;
  CutToolClock = [] { return hoverClock; };
  hoverClock = now;
  window_->MovePointer({m.x, m.y + 200});
  window_->PaintNow();
  const gfx::Point firstHover = p.hover;
  hoverClock = now + 20;
  window_->MovePointer(m);
  EXPECT_EQ(p.hover.y, firstHover.y) << "no pick within 50 ms";
  hoverClock = now + 60;
  window_->MovePointer(m);
  EXPECT_EQ(p.hover.y, m.y);

  // Escape throws the page away without saving.
  EXPECT_TRUE(window_->PressKey(ui::KeyEscape));
  EXPECT_EQ(CutToolPhase(), 0);
  EXPECT_FALSE(fs::exists(ModelsFolder() / "mine-test.cut"));
  EXPECT_FLOAT_EQ(CutToolBrushSize(), 0.25f);
  CutToolBrushSize() = 0.06f;
}

TEST_F(CutToolPageTest, DoneLoadsTheEditedModelAgainOnlyWhenItIsWorn) {
  withFace_ = true;
  fs::copy_file(ModelsFolder() / "mine-test.glb", ModelsFolder() / "mine-other.glb");
  for (const bool worn : {true, false}) {
    SCOPED_TRACE(worn ? "worn" : "not worn");
    OpenOn("mine-test");
    if (!worn) UiChoices.model = "mine-other";
    ClickRegion(ActionId::CutMode, CutKeep);
    const gfx::Point m = ViewMiddle();
    window_->MovePointer({m.x, m.y + 150});
    window_->Press({m.x, m.y + 150});
    window_->Release({m.x, m.y + 150});
    ASSERT_TRUE(CutTool().editor->CanUndo());
    window_->PaintNow();
    const int32_t change = ModelChange();
    ClickRegion(ActionId::CutDone);
    EXPECT_EQ(CutToolPhase(), 0);
    EXPECT_EQ(ModelChange(), change + (worn ? 1 : 0));
    EXPECT_TRUE(fs::exists(ModelsFolder() / "mine-test.cut"));
    fs::remove(ModelsFolder() / "mine-test.cut");
  }
  // Done with nothing changed closes without touching the engine.
  OpenOn("mine-test");
  const int32_t change = ModelChange();
  ClickRegion(ActionId::CutDone);
  EXPECT_EQ(CutToolPhase(), 0);
  EXPECT_EQ(ModelChange(), change);
}

TEST_F(CutToolPageTest, WhileReadingDoneWaitsAndAnUnreadableModelOnlyCloses) {
  serve_ = false;  // the face search is not served: the model stays in its reading
  UiChoices.model = "mine-test";
  RunAction(HitRegion{0, 0, 0, 0, ActionId::OpenCutTool, 0});
  window_->PaintNow();
  EXPECT_EQ(CutToolPhase(), 1);
  EXPECT_FALSE(RegionMiddle(ActionId::CutDone)) << "Done is disabled while reading";
  EXPECT_TRUE(RegionMiddle(ActionId::CutCancel));
  EXPECT_FALSE(RegionMiddle(ActionId::CutView));
  Snapshot("cut_tool_reading.png");
  EXPECT_TRUE(window_->PressKey(ui::KeyReturn));
  EXPECT_EQ(CutToolPhase(), 1) << "Enter is ignored while reading";
  ClickRegion(ActionId::CutCancel);
  EXPECT_EQ(CutToolPhase(), 0);
  serve_ = true;

  std::ofstream(ModelsFolder() / "mine-bad.glb") << "not a model";
  OpenOn("mine-bad");
  EXPECT_EQ(CutToolPhase(), 3);
  EXPECT_FALSE(RegionMiddle(ActionId::CutView));
  EXPECT_FALSE(RegionMiddle(ActionId::CutReset));
  Snapshot("cut_tool_unreadable.png");
  ClickRegion(ActionId::CutMode, CutTurn);
  EXPECT_EQ(CutTool().mode, CutTurn);
  const int32_t change = ModelChange();
  EXPECT_TRUE(window_->PressKey(ui::KeyReturn));
  EXPECT_EQ(CutToolPhase(), 0);
  EXPECT_EQ(ModelChange(), change);
}

TEST_F(CutToolPageTest, TheStartUpVariableOpensThePageOnAFile) {
  Close();
  SetDebugSwitchForTests(DebugSwitch::CutOpen, (ModelsFolder() / "mine-test.glb").string());
  Open();
  SetDebugSwitchForTests(DebugSwitch::CutOpen, std::nullopt);
  EXPECT_EQ(CutTool().modelId, "(test)");
  ASSERT_TRUE(RunUntil([this] {
    window_->PaintNow();
    return CutToolPhase() == 2;
  }));
}

TEST_F(CutToolPageTest, TheModeVariableChoosesTheModeWhenTheModelIsReady) {
  withFace_ = true;
  for (const auto& [value, mode] : std::vector<std::pair<const char*, int32_t>>{{"1", CutKeep}, {"9", CutFace}, {"-4", CutTurn}}) {
    SetDebugSwitchForTests(DebugSwitch::CutTool, value);
    OpenOn("mine-test");
    EXPECT_EQ(CutTool().mode, mode) << value;
    CloseCutTool(false);
  }
  SetDebugSwitchForTests(DebugSwitch::CutTool, std::nullopt);
}
