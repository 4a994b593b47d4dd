// The objects in the preview through synthetic pointer input on the offscreen main window:
// the boxes stand where the engine publishes them (its slot for the last frame's boxes), and
// what the press, drag, wheel and keys leave is read in the choices and in what the engine is
// handed (its choices and atomics).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/engine.h"
#include "tests/engine/engine_stand_in.h"
#include "platform/ui/ui.h"
#include "ui/choices.h"
#include "ui/pointer_input.h"
#include "ui/preview_objects.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

ObjectBox Box(int32_t id, float left, float top, float right, float bottom) {
  ObjectBox box;
  box.id = id;
  box.left = left, box.top = top, box.right = right, box.bottom = bottom;
  // Axis-aligned: one unit of offset moves the item by its own width, and up for a positive y.
  box.ax = 0.2f, box.ay = 0;
  box.bx = 0, box.by = -0.2f;
  return box;
}

void PublishBoxes(std::vector<ObjectBox> boxes) {
  qvtest::PublishObjectBoxes(std::move(boxes));
}

PropPlacement Prop(const std::string& name, float x = 0, float scale = 1) {
  PropPlacement prop;
  prop.name = name;
  prop.x = x;
  prop.scale = scale;
  return prop;
}

std::vector<PropPlacement> EngineProps() {
  return EngineReadChoices().props;
}

class PreviewObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UiChoices = UiChoicesRecord{};
    UiState = UiStateRecord{};
    UiPresenterMode = false;
    SaveSuppressed = true;
    ClearUndoHistory();
    RememberedObjectBoxes.clear();
    PreviewDrag = {};
    SlideView = {};
    now_ = 1000;
    PreviewClock = [this] { return now_; };
    UndoClock = [this] { return now_; };
    PublishBoxes({});
    EngineSetPresenter(false);
    toolkit_ = ui::Toolkit::CreateOffscreen(1);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    window_ = toolkit_->Windows().at(0);
    UiState.welcomeShowing = false;  // a first start's set-up page would cover the preview
    // The preview shows a picture: its click region is there and the overlays are drawn.
    qvtest::PublishSourceState(SourceRunning);
    UiState.previewHasPicture = true;
    window_->PaintNow();
  }
  void TearDown() override {
    CloseMainWindow();
    qvtest::PublishSourceState(SourceUnknown);
    PreviewClock = [] { return static_cast<uint64_t>(NowMilliseconds()); };
    UndoClock = [] { return static_cast<uint64_t>(NowMilliseconds()); };
    SaveSuppressed = false;
  }

  // A picture point (u, v) as the window shows it (mirrored by default).
  gfx::Point At(float u, float v) const {
    const gfx::Rect& r = UiState.previewRect;
    const float seen = UiChoices.mirrorPreview ? 1 - u : u;
    return {r.left + seen * r.Width(), r.top + v * r.Height()};
  }
  void Click(float u, float v) {
    window_->Click(At(u, v));
    window_->PaintNow();
  }
  void Drag(gfx::Point from, gfx::Point to, int steps = 4) {
    window_->Press(from);
    for (int i = 1; i <= steps; ++i)
      window_->MovePointer({from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
    window_->Release(to);
    window_->PaintNow();
  }

  uint64_t now_ = 1000;
  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  ui::OffscreenWindow* window_ = nullptr;
};

}  // namespace

TEST_F(PreviewObjectsTest, APileIsSteppedThroughSmallestFirstAndWraps) {
  UiChoices.placedProps = {Prop("robot"), Prop("dog")};
  ApplyChoices();
  // The dog's box lies inside the robot's; You covers the whole picture.
  PublishBoxes({Box(7, 0, 0, 1, 1), Box(100, 0.3f, 0.3f, 0.6f, 0.9f), Box(101, 0.4f, 0.5f, 0.5f, 0.8f)});
  const int32_t expected[] = {101, 100, 7, 101};
  for (const int32_t id : expected) {
    Click(0.45f, 0.6f);
    EXPECT_EQ(UiChoices.selectedPreviewObject, id);
  }
  // A press beside everything but You selects You; the figure parts are never picked.
  PublishBoxes({Box(0, 0.4f, 0.1f, 0.6f, 0.4f), Box(100, 0.6f, 0.3f, 0.9f, 0.9f)});
  UiChoices.selectedPreviewObject = 3;  // the glasses, from the Adjust panel
  Click(0.5f, 0.2f);
  EXPECT_EQ(UiChoices.selectedPreviewObject, -1) << "a press in the preview lets go of a figure part";
}

TEST_F(PreviewObjectsTest, ClickBesideLetsGoWhileADragBesideMovesAndFourDipsIsTheThreshold) {
  UiChoices.placedProps = {Prop("robot")};
  ApplyChoices();
  PublishBoxes({Box(100, 0.4f, 0.4f, 0.6f, 0.9f)});
  Click(0.5f, 0.6f);
  ASSERT_EQ(UiChoices.selectedPreviewObject, 100);

  // Beside it, pressed and let go after 3 DIPs: a click, which lets the prop go.
  const gfx::Point beside = At(0.2f, 0.2f);
  Drag(beside, {beside.x + 3, beside.y});
  EXPECT_EQ(UiChoices.selectedPreviewObject, -1);
  UiChoices.placedProps[0].x = 0;

  // Selected again, then dragged from beside by a tenth of the picture to the right on the
  // screen: the mirrored picture moves it left, by half its width (its axis is 0.2 wide).
  Click(0.5f, 0.6f);
  const float w = UiState.previewRect.Width();
  Drag(beside, {beside.x + 0.1f * w, beside.y});
  EXPECT_EQ(UiChoices.selectedPreviewObject, 100) << "a drag beside keeps the selection";
  EXPECT_NEAR(UiChoices.placedProps[0].x, -0.5f, 1e-3);
  EXPECT_NEAR(EngineProps().at(0).x, -0.5f, 1e-3) << "the engine has the new place";
  // One undo step for the drag.
  Undo();
  EXPECT_FLOAT_EQ(UiChoices.placedProps[0].x, 0);
}

TEST_F(PreviewObjectsTest, MovesFollowTheItemsOwnAxesAndStopAtTheirLimits) {
  UiChoices.placedProps = {Prop("robot")};
  UiChoices.selectedPreviewObject = 100;
  // Turned a quarter: its x axis points down the picture, its y axis to the right.
  ObjectBox turned = Box(100, 0.4f, 0.4f, 0.6f, 0.9f);
  turned.ax = 0, turned.ay = 0.1f, turned.bx = 0.1f, turned.by = 0;
  PublishBoxes({turned});
  RefreshPreviewObjects();
  MoveSelectedObject(0.01f, 0.02f);
  EXPECT_NEAR(UiChoices.placedProps[0].x, 0.2f, 1e-5);
  EXPECT_NEAR(UiChoices.placedProps[0].y, 0.2f + 0.1f, 1e-5);
  MoveSelectedObject(1, 1);
  EXPECT_FLOAT_EQ(UiChoices.placedProps[0].x, 0.6f) << "clamped";
  EXPECT_FLOAT_EQ(UiChoices.placedProps[0].y, 0.9f);
  // Parallel axes say nothing about a direction: nothing moves.
  ObjectBox flat = turned;
  flat.bx = 0, flat.by = 0.1f;
  PublishBoxes({flat});
  RefreshPreviewObjects();
  MoveSelectedObject(-0.05f, -0.05f);
  EXPECT_FLOAT_EQ(UiChoices.placedProps[0].x, 0.6f);

  // Each kind's limits, with a remembered box after the object left the picture.
  struct Case {
    int32_t id;
    std::function<float()> x, y;
    float xLimit, yLow, yHigh;
  };
  UiChoices.visitor = "bird";
  UiChoices.backgroundId = "beach.jpg";
  const Case cases[] = {
      {6, [] { return UiChoices.visitorFit.x; }, [] { return UiChoices.visitorFit.y; }, 0.6f, -0.5f, 0.5f},
      {7, [] { return UiChoices.subjectFit.x; }, [] { return UiChoices.subjectFit.y; }, 0.7f, -0.8f, 0.8f},
      {100, [] { return UiChoices.placedProps[0].x; }, [] { return UiChoices.placedProps[0].y; }, 0.6f, -1.5f, 0.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    PublishBoxes({Box(c.id, 0.4f, 0.4f, 0.6f, 0.6f)});
    RefreshPreviewObjects();
    PublishBoxes({});
    RefreshPreviewObjects();
    UiChoices.selectedPreviewObject = c.id;
    MoveSelectedObject(-5, 5);  // far left and far down
    EXPECT_FLOAT_EQ(c.x(), -c.xLimit);
    EXPECT_FLOAT_EQ(c.y(), c.yLow);
    MoveSelectedObject(10, -10);
    EXPECT_FLOAT_EQ(c.x(), c.xLimit);
    EXPECT_FLOAT_EQ(c.y(), c.yHigh);
  }
  // A selection nobody has seen a box of moves nothing.
  UiChoices.selectedPreviewObject = 5;
  MoveSelectedObject(0.1f, 0.1f);
  EXPECT_EQ(UiChoices.torsoFit, ItemFit{});
}

TEST_F(PreviewObjectsTest, TheKnobTurnsAboutTheMiddleAndTheCornerScalesByDistance) {
  UiChoices.mirrorPreview = false;
  UiChoices.placedProps = {Prop("robot")};
  ApplyChoices();
  PublishBoxes({Box(100, 0.4f, 0.4f, 0.6f, 0.8f)});
  Click(0.5f, 0.6f);
  ASSERT_EQ(UiChoices.selectedPreviewObject, 100);
  const gfx::Rect& r = UiState.previewRect;
  const float h = r.Height(), w = r.Width();
  const gfx::Point middle = At(0.5f, 0.6f);
  // The knob stands 24 DIPs above the top edge's middle; a quarter circle counter-clockwise
  // on the screen turns the prop +90 degrees, clamped to 45.
  const gfx::Point knob{middle.x, r.top + 0.4f * h - 24};
  const float radius = middle.y - knob.y;
  window_->Press(knob);
  for (int i = 1; i <= 9; ++i) {
    const float angle = 3.1415927f / 2 + i * 3.1415927f / 18;  // from straight up towards the left
    window_->MovePointer({middle.x + radius * std::cos(angle), middle.y - radius * std::sin(angle)});
  }
  window_->Release({middle.x - radius, middle.y});
  EXPECT_FLOAT_EQ(UiChoices.placedProps[0].turn, 45);
  EXPECT_FLOAT_EQ(EngineProps().at(0).turn, 45);

  // The corner at the box's screen top left (its right edge, mirrored), pulled out to twice
  // its distance from the middle: twice the size.
  window_->PaintNow();
  const gfx::Point corner = At(0.6f, 0.4f);
  const gfx::Point outward{2 * corner.x - middle.x, 2 * corner.y - middle.y};
  Drag(corner, outward, 8);
  EXPECT_NEAR(UiChoices.placedProps[0].scale, 2, 1e-3);
  // Pulled through the middle: the steps that start within 4 DIPs of it are left out, so the
  // size never jumps; it is clamped at 0.2.
  window_->PaintNow();
  const gfx::Point corner2 = At(0.6f, 0.4f);
  window_->Press(corner2);
  window_->MovePointer({middle.x + 1, middle.y + 1});
  const float before = UiChoices.placedProps[0].scale;
  EXPECT_FLOAT_EQ(before, 0.2f);
  window_->MovePointer({middle.x + 30, middle.y + 30});
  EXPECT_FLOAT_EQ(UiChoices.placedProps[0].scale, before) << "a step from within 4 DIPs of the middle does not scale";
  window_->Release({middle.x + 30, middle.y + 30});
  (void)w;
}

TEST_F(PreviewObjectsTest, TheVerticalBandIsDraggedWithinItsRangeAndPresenterPressesWait) {
  UiChoices.verticalVideo = true;
  EnginePlaceVerticalCut(0.5f);
  const float w = UiState.previewRect.Width();
  // Outside the band (its half width is 0.158 of the picture), nothing selected.
  const gfx::Point outside = At(0.1f, 0.5f);
  Drag(outside, {outside.x - 0.2f * w, outside.y});  // screen left: picture right, mirrored
  EXPECT_NEAR(EngineVerticalCentre(), 0.7f, 1e-3);
  Drag(At(0.1f, 0.5f), {outside.x - 0.9f * w, outside.y});
  EXPECT_FLOAT_EQ(EngineVerticalCentre(), 0.841796875f) << "the band stays inside the picture";

  // Presenter mode: a quick click outside the band points there; a long one does nothing; a
  // travel of more than 12 DIPs drags the band.
  UiPresenterMode = true;
  EngineSetPresenter(true);
  EnginePlaceVerticalCut(0.5f);
  window_->Press(At(0.1f, 0.3f));
  now_ += 200;
  window_->Release(At(0.1f, 0.3f));
  EXPECT_FLOAT_EQ(EngineReadChoices().pointer.x, 0.9f) << "where it is seen in the mirrored output";
  EXPECT_FLOAT_EQ(EngineReadChoices().pointer.y, 0.3f);
  EXPECT_FALSE(EngineReadChoices().pointer.held) << "released";
  EngineSetPresenter(false);
  EngineSetPresenter(true);
  window_->Press(At(0.1f, 0.3f));
  now_ += 400;
  window_->Release(At(0.1f, 0.3f));
  EXPECT_LT(EngineReadChoices().pointer.x, 0) << "a slow click outside the band does not point";
  const gfx::Point start = At(0.1f, 0.3f);
  window_->Press(start);
  window_->MovePointer({start.x - 10, start.y});
  EXPECT_FLOAT_EQ(EngineVerticalCentre(), 0.5f) << "10 DIPs are not yet a drag";
  window_->MovePointer({start.x - 13, start.y});
  window_->MovePointer({start.x - 13 - 0.1f * w, start.y});
  window_->Release({start.x - 13 - 0.1f * w, start.y});
  EXPECT_NEAR(EngineVerticalCentre(), 0.6f, 1e-3);
}

TEST_F(PreviewObjectsTest, ThePresenterPointerIsWhereThePressWasSeenWithTheMirrorOnAndOff) {
  UiPresenterMode = true;
  EngineSetPresenter(true);
  const gfx::Rect& r = UiState.previewRect;
  for (const bool mirrored : {true, false}) {
    SCOPED_TRACE(mirrored ? "mirrored" : "not mirrored");
    UiChoices.mirrorPreview = mirrored;
    EngineApplyMirror(mirrored);
    // A press on the right of the preview, as the user sees it. The engine takes the point
    // in the output picture and flips it into the drawing itself (once).
    const gfx::Point press{r.left + 0.8f * r.Width(), r.top + 0.4f * r.Height()};
    window_->Press(press);
    EXPECT_NEAR(EngineReadChoices().pointer.x, 0.8f, 1e-4) << "the point as seen in the output";
    EXPECT_NEAR(EngineReadChoices().pointer.y, 0.4f, 1e-4);
    EXPECT_NEAR(SlideView.pointerX, 0.8f, 1e-4);
    window_->Release(press);
  }
  EngineSetPresenter(false);
}

TEST_F(PreviewObjectsTest, SlideZoomKeepsThePointAndTheViewInsideTheSlide) {
  UiPresenterMode = true;
  EngineSetPresenter(true);
  UiChoices.backgroundId = "beach.jpg";
  // Zooming at the slide's left edge keeps the view inside it.
  EXPECT_TRUE(ZoomSlideAt(2, 0, 0.5f));
  EXPECT_FLOAT_EQ(SlideView.zoom, 2);
  EXPECT_FLOAT_EQ(SlideView.centreX, 0.25f);
  EXPECT_FLOAT_EQ(EngineReadChoices().slidePage, 2);
  EXPECT_FLOAT_EQ(EngineReadChoices().slideA, 0.25f);
  // The '+' key zooms about the last pointer, or the middle without one.
  EXPECT_TRUE(window_->PressKey(ui::KeyPlus));
  EXPECT_FLOAT_EQ(SlideView.zoom, 2.5f);
  EXPECT_FLOAT_EQ(SlideView.centreX, 0.25f) << "about the middle, which stays under it";
  // Four is the most; zooming out to 1.001 or less snaps back whole.
  ZoomSlideAt(10, -1, -1);
  EXPECT_FLOAT_EQ(SlideView.zoom, 4);
  ZoomSlideAt(0.2502f, -1, -1);
  EXPECT_FLOAT_EQ(SlideView.zoom, 1);
  EXPECT_FLOAT_EQ(SlideView.centreX, 0.5f);
  EXPECT_FLOAT_EQ(EngineReadChoices().slidePage, 1);

  // Alt held over empty space pans a zoomed slide with the pointer.
  ZoomSlideAt(2, 0.5f, 0.5f);
  const float w = UiState.previewRect.Width();
  const gfx::Point from = At(0.5f, 0.5f);
  window_->Press(from, ui::MouseButton::Left, ui::Modifiers{false, false, true});
  window_->MovePointer({from.x + 0.1f * w, from.y});
  window_->Release({from.x + 0.1f * w, from.y});
  EXPECT_NEAR(SlideView.centreX, 0.45f, 1e-4) << "the slide follows the pointer to the right";
  // The wheel over the preview zooms about the pointer as seen.
  window_->TurnWheel(At(0.5f, 0.5f), 1);
  EXPECT_NEAR(SlideView.zoom, 2.2f, 1e-4);
  // Another background, or Presenter off, starts the view afresh.
  UiChoices.backgroundId = "other.jpg";
  EXPECT_FALSE(IsSlideZoomed());
  EXPECT_FLOAT_EQ(SlideView.zoom, 1);
  EXPECT_TRUE(window_->PressKey('0'));
  UiPresenterMode = false;
  EXPECT_FALSE(window_->PressKey(ui::KeyPlus));
  EXPECT_FALSE(ZoomSlideAt(2, 0.5f, 0.5f));
}

TEST_F(PreviewObjectsTest, TheWheelResizesTheSelectedObjectInOneUndoStep) {
  UiChoices.placedProps = {Prop("robot")};
  ApplyChoices();
  PublishBoxes({Box(100, 0.4f, 0.4f, 0.6f, 0.9f)});
  Click(0.5f, 0.6f);
  ClearUndoHistory();
  for (int i = 0; i < 6; ++i) {
    window_->TurnWheel(At(0.5f, 0.6f), 1);
    now_ += 500;
  }
  EXPECT_NEAR(UiChoices.placedProps[0].scale, std::pow(1.05f, 6), 1e-4);
  EXPECT_EQ(UndoSteps().size(), 1u) << "six notches, each within 700 ms of the one before";
  // Outside the preview the side panel scrolls instead, by 60 DIPs a notch, within its room.
  UiState.tabContentHeight = 1000;
  UiState.tabVisibleHeight = 400;
  window_->TurnWheel({1000, 300}, -3);
  EXPECT_FLOAT_EQ(UiState.tabScroll[0], 180);
  window_->TurnWheel({1000, 300}, -30);
  EXPECT_FLOAT_EQ(UiState.tabScroll[0], 600);
}

TEST_F(PreviewObjectsTest, TwoFingersPinchAndTurnTheObjectUnderThemInOneUndoStep) {
  UiChoices.placedProps = {Prop("robot")};
  ApplyChoices();
  PublishBoxes({Box(100, 0.4f, 0.4f, 0.6f, 0.9f)});
  const auto send = [&](ui::GestureKind kind, ui::GesturePhase phase, gfx::Point at, float value) {
    window_->SendGesture({kind, phase, at, value});
  };
  using ui::GestureKind, ui::GesturePhase;
  // Outside the preview a gesture is not the preview's, from its start to its end.
  send(GestureKind::Pinch, GesturePhase::Begin, {1000, 300}, 1);
  send(GestureKind::Pinch, GesturePhase::Update, At(0.5f, 0.6f), 2);
  send(GestureKind::Pinch, GesturePhase::End, At(0.5f, 0.6f), 2);
  EXPECT_EQ(UiChoices.selectedPreviewObject, -1);
  EXPECT_FLOAT_EQ(UiChoices.placedProps[0].scale, 1);

  // Over the prop, with nothing selected: it is taken, pinched and turned at once.
  ClearUndoHistory();
  const gfx::Point on = At(0.5f, 0.6f);
  send(GestureKind::Pinch, GesturePhase::Begin, on, 1);
  send(GestureKind::Turn, GesturePhase::Begin, on, 0);
  EXPECT_EQ(UiChoices.selectedPreviewObject, 100);
  send(GestureKind::Pinch, GesturePhase::Update, on, 1.2f);
  send(GestureKind::Turn, GesturePhase::Update, on, 0.1f);
  send(GestureKind::Pinch, GesturePhase::Update, on, 1.5f);
  send(GestureKind::Turn, GesturePhase::End, on, 0.2f);
  send(GestureKind::Pinch, GesturePhase::End, on, 1.5f);
  EXPECT_NEAR(UiChoices.placedProps[0].scale, 1.5f, 1e-5) << "the factor since the start, not the sum of steps";
  // The picture is mirrored: a clockwise turn on the screen is the other way in the picture.
  EXPECT_NEAR(UiChoices.placedProps[0].turn, -0.2f * 180 / 3.14159265f, 1e-3);
  EXPECT_EQ(UndoSteps().size(), 1u);
  EXPECT_NEAR(EngineProps()[0].scale, 1.5f, 1e-5);
  // The limits hold: a wide pinch stops at the prop's largest size.
  send(GestureKind::Pinch, GesturePhase::Begin, on, 1);
  send(GestureKind::Pinch, GesturePhase::Update, on, 10);
  send(GestureKind::Pinch, GesturePhase::End, on, 10);
  EXPECT_FLOAT_EQ(UiChoices.placedProps[0].scale, 3);
}

TEST_F(PreviewObjectsTest, ResetPutsPlacementsBackByWhatIsSelected) {
  UiChoices.mirrorPreview = false;
  for (int i = 0; i < 12; ++i) UiChoices.placedProps.push_back(Prop(i == 1 ? "elf_boxer" : "robot", 0.33f, 2));
  UiChoices.placedProps[2].name = "elf_squats";
  UiChoices.subjectFit = ItemFit{0.5f, 0.2f, 0.1f, 0.3f};
  UiChoices.visitorFit = ItemFit{2, 0.1f, 0.1f, 0.1f};
  UiChoices.currentSceneId = "builtin.none";
  ResetPositions(false);
  EXPECT_EQ(UiStatusText, "Everything is back in its starting place.");
  EXPECT_FLOAT_EQ(UiChoices.placedProps[11].x, -0.2f) << "0.4 - 2 × 0.1, negated without the mirror";
  EXPECT_FLOAT_EQ(UiChoices.placedProps[0].x, -0.4f);
  EXPECT_FLOAT_EQ(UiChoices.placedProps[0].y, 0.03f);
  EXPECT_FLOAT_EQ(UiChoices.placedProps[1].scale, 0.75f);
  EXPECT_FLOAT_EQ(UiChoices.placedProps[2].scale, 0.7f);
  EXPECT_FLOAT_EQ(UiChoices.placedProps[3].scale, 0.8f);
  EXPECT_EQ(UiChoices.subjectFit, ItemFit{});
  EXPECT_EQ(UiChoices.visitorFit, ItemFit{});

  // The Adjust panel's Reset with the hat selected puts back only the hat.
  UiChoices.wearItems[1] = "cap";
  UiChoices.wearItems[2] = "round";
  UiChoices.wearFits[1] = UiChoices.wearFits[2] = ItemFit{1.2f, 0.1f, 0, 0};
  UiChoices.selectedPreviewObject = 2;
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ResetAdjust, 0});
  EXPECT_EQ(UiChoices.wearFits[1], ItemFit{});
  EXPECT_NE(UiChoices.wearFits[2], ItemFit{});
  EXPECT_EQ(UiStatusText, "Back in its starting place.");
  // With nothing selected only the present figure parts go back.
  UiChoices.selectedPreviewObject = -1;
  UiChoices.wearFits[1] = ItemFit{1.2f, 0.1f, 0, 0};
  PublishBoxes({Box(3, 0.4f, 0.2f, 0.6f, 0.3f)});
  RefreshPreviewObjects();
  UiChoices.subjectFit = ItemFit{0.5f, 0, 0, 0};
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ResetAdjust, 0});
  EXPECT_EQ(UiChoices.wearFits[2], ItemFit{}) << "the glasses were drawn";
  EXPECT_NE(UiChoices.wearFits[1], ItemFit{}) << "the hat was not";
  EXPECT_NE(UiChoices.subjectFit, ItemFit{}) << "You is no figure part";
}

TEST_F(PreviewObjectsTest, NamesOfObjects) {
  ContentLists.props = {"dog", "robot"};
  ContentLists.propTitles = {"Dog", "Robot"};
  UiChoices.placedProps = {Prop("robot"), Prop("gone")};
  EXPECT_EQ(PreviewObjectName(7), "You");
  EXPECT_EQ(PreviewObjectName(0), "Face");
  EXPECT_EQ(PreviewObjectName(9), "");
  EXPECT_EQ(PreviewObjectName(-3), "");
  EXPECT_EQ(PreviewObjectName(100), "Robot");
  EXPECT_EQ(PreviewObjectName(101), "Prop") << "not on disk";
  EXPECT_EQ(PreviewObjectName(150), "Prop") << "no prop 50";
}

TEST_F(PreviewObjectsTest, ChipsListPresentObjectsAndCountTheHiddenProps) {
  const auto chips = [] {
    std::vector<int32_t> ids;
    for (const HitRegion& region : HitRegions)
      if (region.kind == ActionId::SelectPreviewObject) ids.push_back(region.index);
    return ids;
  };
  // A preview wide enough for every chip before Reset (a small one shows fewer, counted hidden).
  window_->Resize(2400, 1600);
  UiChoices.backgroundId = "beach.jpg";
  std::vector<ObjectBox> boxes{Box(7, 0, 0, 1, 1)};
  for (int i = 0; i < 12; ++i) {
    UiChoices.placedProps.push_back(Prop("robot"));
    boxes.push_back(Box(100 + i, 0.05f * i, 0.5f, 0.05f * i + 0.04f, 0.9f));
  }
  PublishBoxes(boxes);
  window_->PaintNow();
  EXPECT_EQ(chips(), (std::vector<int32_t>{7, 100, 101, 102, 103, 104, 105, 106, 107}));
  // The eleventh selected comes last; a prop that left the picture keeps its chip.
  UiChoices.selectedPreviewObject = 110;
  boxes.erase(boxes.begin() + 1);
  PublishBoxes(boxes);
  window_->PaintNow();
  EXPECT_EQ(chips(), (std::vector<int32_t>{7, 100, 101, 102, 103, 104, 105, 106, 107, 110}));
  // No undo or redo: Reset ends 10 DIPs from the right edge, and only it is there.
  const auto reset = std::find_if(HitRegions.begin(), HitRegions.end(),
                                  [](const HitRegion& r) { return r.kind == ActionId::ResetPositions; });
  ASSERT_NE(reset, HitRegions.end());
  EXPECT_FLOAT_EQ(reset->right, UiState.previewRect.right - 10);
  EXPECT_EQ(std::count_if(HitRegions.begin(), HitRegions.end(),
                          [](const HitRegion& r) { return r.kind == ActionId::Undo || r.kind == ActionId::Redo; }),
            0);
  // Undo available and redo not: Reset moves aside, only undo can be clicked.
  PushUndo(false, false);
  UiChoices.placedProps[0].x = 0.3f;
  window_->PaintNow();
  const auto reset2 = std::find_if(HitRegions.begin(), HitRegions.end(),
                                   [](const HitRegion& r) { return r.kind == ActionId::ResetPositions; });
  EXPECT_FLOAT_EQ(reset2->right, UiState.previewRect.right - 92);
  EXPECT_EQ(
      std::count_if(HitRegions.begin(), HitRegions.end(), [](const HitRegion& r) { return r.kind == ActionId::Undo; }),
      1);
  EXPECT_EQ(
      std::count_if(HitRegions.begin(), HitRegions.end(), [](const HitRegion& r) { return r.kind == ActionId::Redo; }),
      0);
}

TEST_F(PreviewObjectsTest, AssignModeTurnsOnOnceAndAPressElsewhereEndsIt) {
  UiChoices.faceKind = MyFace;
  UiChoices.selectedPreviewObject = 7;
  SetAssignMode(true);
  EXPECT_TRUE(UiState.assignMode);
  EXPECT_EQ(UiChoices.selectedPreviewObject, -1);
  EXPECT_EQ(UiStatusText, "Pick a face first, then click the people who should wear it.");
  UiStatusText.clear();
  SetAssignMode(true);
  EXPECT_EQ(UiStatusText, "") << "already on: nothing happens";
  // A press on the preview is an Assign click and keeps the mode; one on the Record button ends it.
  window_->PaintNow();
  window_->Click(At(0.5f, 0.5f));
  EXPECT_TRUE(UiState.assignMode);
  window_->Click({5, 5});
  EXPECT_FALSE(UiState.assignMode) << "a press outside the preview ends it";
}
