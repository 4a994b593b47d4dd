// The Adjust editor and panel on the offscreen main window over a small fixture figure: the
// figure file's reading, the items' transforms and the hit test, the card's drags through the
// window's own pointer events, the rows, the wheel and the slide on an injected clock.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "engine/engine.h"
#include "tests/panels/figure_boxes.h"
#include "platform/picture/picture.h"
#include "tests/library/user_folder.h"
#include "tests/panels/main_window_fixture.h"
#include "tests/panels/window_snapshot.h"
#include "ui/panels/adjust_editor.h"
#include "ui/preview_objects.h"
#include "ui/toolkit.h"
#include "ui/window_state.h"

namespace fs = std::filesystem;

namespace {

double clockNow = 1000;

// A 10 × 10 grid: the hat's lowest row overlaps the head's top row.
constexpr const char* FixtureFigure = R"({"grid": [10, 10], "pieces": {
  "hat":  ["0000000000", "0001111000", "0001111000"],
  "head": ["0000000000", "0000000000", "0001111000", "0001111000", "0001111000", "0001111000"],
  "body": ["", "", "", "", "", "", "", "0011111100", "0011111100", "0011111100"],
  "hair": ["0000000000"]}})";

void WritePicture(const fs::path& path) {
  std::vector<uint8_t> pixels(16 * 16 * 4, 200);
  std::vector<uint8_t> png;
  ASSERT_TRUE(Succeeded(picture::EncodePng(pixels.data(), 16, 16, 64, picture::Layout::Bgra, png)));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
}

class AdjustEditorTest : public UserFolderTest, public MainWindowFixture {
 protected:
  void SetUp() override {
    UserFolderTest::SetUp();
    Open();
    folder_ = home_ / "figure";
    fs::create_directories(folder_);
    std::ofstream(folder_ / "adjust_figure.json") << FixtureFigure;
    for (const char* part : {"hat", "head", "body", "hair"}) WritePicture(folder_ / ("adjust_" + std::string(part) + ".png"));
    AdjustFigureFolder = folder_;
    AdjustClock = [] { return clockNow; };
    AdjustEditorState& s = AdjustEditor();
    s.loaded = false;
    s.picturesGeneration = -1;
    s.stamp = 0;
    s.scroll = 0;
    for (AdjustFigurePiece& piece : s.pieces) {
      piece.rows.clear();
      std::fill(std::begin(piece.box), std::end(piece.box), 0.0f);
    }
    UiState.adjustOpen = false;
    UiState.welcomeShowing = false;  // the first start's page would take every press
    RememberedObjectBoxes.clear();
    PublishBoxes({Box(0), Box(2), Box(5)});
    UiChoices.faceKind = Murrel;
    UiChoices.mirrorPreview = false;
    UiChoices.torso = "body_builder";
    UiChoices.wearItems[1] = "tophat";
    window_->Resize(1100, 760);
  }
  void TearDown() override {
    PublishBoxes({});
    AdjustFigureFolder.clear();
    Close();
    UserFolderTest::TearDown();
  }
  // Opens the panel and lets its slide finish.
  void OpenFully() {
    RunAction(HitRegion{0, 0, 0, 0, ActionId::ToggleAdjust, 0});
    clockNow += 1000;
    window_->PaintNow();
  }
  // A window point on the card for a card-space fraction of the item's unturned picture.
  static gfx::Point OnCard(int32_t item, float u, float v) {
    const AdjustEditorState& s = AdjustEditor();
    return AdjustItemMatrix(item).TransformPoint({u * s.cardWidth, v * s.cardWidth * 1.12f});
  }
  fs::path folder_;
};

}  // namespace

TEST_F(AdjustEditorTest, TheFigureFileGivesGridAndBoxesAndABadFileGivesNoParts) {
  struct Case {
    const char* json;
    int32_t columns;
    bool headRead;
  };
  const std::vector<Case> cases{
      {FixtureFigure, 10, true},
      {R"({"grid": [0, 5], "pieces": {"head": ["1"]}})", 1, true},
      {R"({"grid": [3], "pieces": {"head": ["1"]}})", 1, false},
      {"not json", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    AdjustEditorState& s = AdjustEditor();
    s.loaded = false;
    s.columns = s.rows = 1;
    for (AdjustFigurePiece& piece : s.pieces) piece.rows.clear();
    std::ofstream(folder_ / "adjust_figure.json") << c.json;
    LoadAdjustFigure();
    EXPECT_EQ(s.columns, c.columns);
    EXPECT_EQ(!s.pieces[2].rows.empty(), c.headRead);
  }
  // The fixture's boxes; missing pictures leave their parts without one.
  std::ofstream(folder_ / "adjust_figure.json") << FixtureFigure;
  AdjustEditor().loaded = false;
  for (AdjustFigurePiece& piece : AdjustEditor().pieces) piece.rows.clear();
  OpenFully();
  const AdjustEditorState& s = AdjustEditor();
  EXPECT_FLOAT_EQ(s.pieces[2].box[0], 0.3f);
  EXPECT_FLOAT_EQ(s.pieces[2].box[1], 0.2f);
  EXPECT_FLOAT_EQ(s.pieces[2].box[2], 0.7f);
  EXPECT_FLOAT_EQ(s.pieces[2].box[3], 0.6f);
  EXPECT_FLOAT_EQ(s.pieces[0].box[1], 0.7f);
  EXPECT_EQ(s.pieces[3].box[2], 0.0f) << "hair has no covered cell";
  EXPECT_FALSE(s.pieces[2].picture.Empty());
  EXPECT_TRUE(s.pieces[5].picture.Empty()) << "glasses have no picture";
}

TEST_F(AdjustEditorTest, TransformsAndTheHitTestFollowTheFits) {
  OpenFully();
  const AdjustEditorState& s = AdjustEditor();
  ASSERT_GT(s.cardWidth, 1);
  // The default fit puts the card's corner on the card origin.
  const gfx::Point corner = AdjustItemMatrix(2).TransformPoint({0, 0});
  EXPECT_NEAR(corner.x, s.cardOrigin.x, 1e-3);
  EXPECT_NEAR(corner.y, s.cardOrigin.y, 1e-3);

  // Overlapping cells: the hat, drawn later, wins; empty cells give nothing.
  EXPECT_EQ(HitTestAdjustFigure(OnCard(0, 0.5f, 0.45f).x, OnCard(0, 0.5f, 0.45f).y), 0);
  const gfx::Point overlap = OnCard(2, 0.45f, 0.25f);
  EXPECT_EQ(HitTestAdjustFigure(overlap.x, overlap.y), 2);
  EXPECT_EQ(HitTestAdjustFigure(OnCard(5, 0.05f, 0.05f).x, OnCard(5, 0.05f, 0.05f).y), -1);
  EXPECT_EQ(HitTestAdjustFigure(OnCard(5, 0.5f, 0.85f).x, OnCard(5, 0.5f, 0.85f).y), 5);

  // A part that is not worn is not hit: the head shows through where the hat was.
  UiChoices.wearItems[1].clear();
  PublishBoxes({Box(0), Box(5)});
  RememberedObjectBoxes.clear();
  RefreshPreviewObjects();
  EXPECT_EQ(HitTestAdjustFigure(overlap.x, overlap.y), 0);

  // The body sizes and turns about the top centre of its box, the head about its middle.
  const float L = s.cardWidth;
  const gfx::Point bodyTop{0.5f * L, 0.7f * L * 1.12f}, headMiddle{0.5f * L, 0.4f * L * 1.12f};
  const gfx::Point bodyBefore = AdjustItemMatrix(5).TransformPoint(bodyTop);
  const gfx::Point headBefore = AdjustItemMatrix(0).TransformPoint(headMiddle);
  UiChoices.torsoFit = ItemFit{1.4f, 0, 0, 0.3f};
  UiChoices.faceFit = ItemFit{1.4f, 0, 0, 0.3f};
  EXPECT_NEAR(AdjustItemMatrix(5).TransformPoint(bodyTop).x, bodyBefore.x, 1e-3);
  EXPECT_NEAR(AdjustItemMatrix(5).TransformPoint(bodyTop).y, bodyBefore.y, 1e-3);
  EXPECT_NEAR(AdjustItemMatrix(0).TransformPoint(headMiddle).y, headBefore.y, 1e-3);
  EXPECT_NEAR(GetAdjustItemFit(0).tilt, -0.3f * 57.29578f, 1e-3);

  // An offset moves the part right on the card with the mirror off, left with it on; the
  // unit is the head's box width.
  UiChoices.faceFit = ItemFit{1, 0.5f, 0, 0};
  UiChoices.mirrorPreview = false;
  const float plain = AdjustItemMatrix(0).TransformPoint(headMiddle).x - headBefore.x;
  UiChoices.mirrorPreview = true;
  const float mirrored = AdjustItemMatrix(0).TransformPoint(headMiddle).x - headBefore.x;
  EXPECT_NEAR(plain, 0.5f * 0.4f * L, 1e-2);
  EXPECT_NEAR(mirrored, -plain, 1e-3);
}

TEST_F(AdjustEditorTest, TheCardsDragsMoveSizeAndTiltThroughThePointer) {
  for (const bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirrored" : "plain");
    UiChoices.mirrorPreview = mirror;
    UiChoices.faceFit = ItemFit{};
    UiChoices.selectedPreviewObject = -1;
    OpenFully();
    const AdjustEditorState& s = AdjustEditor();

    // A press on the head picks it; the first 3 DIPs of travel change nothing.
    const gfx::Point p = OnCard(0, 0.5f, 0.45f);
    window_->Press(p);
    EXPECT_EQ(UiChoices.selectedPreviewObject, 0);
    EXPECT_EQ(s.dragKind, AdjustDrag::Move);
    EXPECT_TRUE(window_->Captured());
    window_->MovePointer({p.x + 2, p.y + 1});
    EXPECT_EQ(UiChoices.faceFit.x, 0.0f);
    // The first step past the threshold does not jump; the next ones move with the pointer.
    window_->MovePointer({p.x + 12, p.y + 8});
    EXPECT_EQ(UiChoices.faceFit.x, 0.0f);
    window_->MovePointer({p.x + 42, p.y + 8});
    window_->Release({p.x + 42, p.y + 8});
    EXPECT_EQ(s.dragKind, AdjustDrag::None);
    EXPECT_FALSE(window_->Captured());
    window_->PaintNow();
    EXPECT_GT(AdjustItemMatrix(0).TransformPoint({0, 0}).x, s.cardOrigin.x + 1) << "the part follows the pointer";
    UiChoices.faceFit = ItemFit{};
    window_->PaintNow();
    ASSERT_TRUE(s.handlesShown);

    // A corner pulled 20 DIPs outward grows the part in proportion to its distance.
    const gfx::Point c = s.corners[2];
    const float d = std::hypot(c.x - s.centre.x, c.y - s.centre.y);
    const gfx::Point out{(c.x - s.centre.x) / d, (c.y - s.centre.y) / d};
    window_->Press(c);
    EXPECT_EQ(s.dragKind, AdjustDrag::Size);
    window_->MovePointer({c.x + 20 * out.x, c.y + 20 * out.y});
    window_->Release({c.x + 20 * out.x, c.y + 20 * out.y});
    EXPECT_NEAR(UiChoices.faceFit.scale, std::min(1.6f, (d + 20) / d), 0.01f);
    EXPECT_EQ(UiChoices.faceFit.x, 0.0f);
    window_->PaintNow();

    // The knob turned 15 degrees clockwise round the middle tilts the part by 15.
    const gfx::Point k = s.knob, m = s.centre;
    const float r = std::hypot(k.x - m.x, k.y - m.y), a0 = std::atan2(k.y - m.y, k.x - m.x);
    const float tiltBefore = GetAdjustItemFit(0).tilt;
    window_->Press(k);
    EXPECT_EQ(s.dragKind, AdjustDrag::Tilt);
    const float a = a0 + 15 * 3.14159265f / 180;
    window_->MovePointer({m.x + r * std::cos(a), m.y + r * std::sin(a)});
    window_->Release({m.x + r * std::cos(a), m.y + r * std::sin(a)});
    EXPECT_NEAR(GetAdjustItemFit(0).tilt - tiltBefore, mirror ? 15 : -15, 0.5f);

    // A press on an empty place of the card lets go of the part.
    window_->PaintNow();
    const gfx::Rect& box = s.cardBox;
    window_->Click({box.left + 6, box.bottom - 6});
    EXPECT_EQ(UiChoices.selectedPreviewObject, -1);
    RunAction(HitRegion{0, 0, 0, 0, ActionId::CloseAdjust, 0});
    clockNow += 1000;
  }
}

TEST_F(AdjustEditorTest, TheRowsShowTheSelectionAndResetPutsOnlyThePickedPartBack) {
  OpenFully();
  SaveWindowSnapshot(*window_, "adjust_nothing_picked.png");
  // Nothing picked: both sliders are grey and push no region. Only the card's own count, the
  // sliders bound to a worn item's or the body's fit: the controls have sliders too.
  const auto cardSliders = [] {
    const auto bound = [](const float* value, const void* first, size_t bytes) {
      const char* at = reinterpret_cast<const char*>(value);
      return at >= static_cast<const char*>(first) && at < static_cast<const char*>(first) + bytes;
    };
    int32_t n = 0;
    for (const HitRegion& r : HitRegions) {
      if (r.kind != ActionId::Slider || r.index < 0 || static_cast<size_t>(r.index) >= SliderBindings.size()) continue;
      const float* value = SliderBindings[static_cast<size_t>(r.index)].value;
      n += bound(value, &UiChoices.wearFits, sizeof UiChoices.wearFits) ||
           bound(value, &UiChoices.torsoFit, sizeof UiChoices.torsoFit);
    }
    return n;
  };
  int32_t sliders = cardSliders();
  EXPECT_EQ(sliders, 0);

  UiChoices.selectedPreviewObject = 2;
  UiChoices.wearFits[1] = ItemFit{1.3f, 0.2f, 0.1f, 0.2f};
  UiChoices.torsoFit = ItemFit{1.2f, 0.1f, 0, 0};
  SaveWindowSnapshot(*window_, "adjust_hat_picked.png");
  sliders = cardSliders();
  EXPECT_EQ(sliders, 2);
  // The Tilt slider shows the negated angle: the card's sense.
  EXPECT_TRUE(SliderBindings.back().negated);
  EXPECT_EQ(SliderBindings.back().value, &UiChoices.wearFits[1].turn);

  gfx::Point reset{};
  for (const HitRegion& r : HitRegions)
    if (r.kind == ActionId::ResetAdjust) reset = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  window_->Click(reset);
  EXPECT_EQ(UiChoices.wearFits[1], ItemFit{});
  EXPECT_FLOAT_EQ(UiChoices.torsoFit.scale, 1.2f) << "the body stays";

  // With nothing picked, or You picked, Reset puts back the figure parts that are shown and
  // leaves You where you are.
  for (const int32_t selected : {-1, 7}) {
    SCOPED_TRACE(selected);
    UiChoices.selectedPreviewObject = selected;
    UiChoices.subjectFit = ItemFit{1.3f, 0.1f, 0, 0};
    UiChoices.torsoFit = ItemFit{1.2f, 0.1f, 0, 0};
    window_->PaintNow();
    window_->Click(reset);
    EXPECT_EQ(UiChoices.torsoFit, ItemFit{});
    EXPECT_NE(UiChoices.subjectFit, ItemFit{});
  }
}

TEST_F(AdjustEditorTest, TheSlideFollowsTheClockAndTheWheelScrollsLongRows) {
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ToggleAdjust, 0});
  const auto left = [&] {
    window_->PaintNow();
    return AdjustEditor().panel.left;
  };
  const float edge = left();  // the start of the slide: still at the side panel's edge
  ASSERT_GT(edge, 300);
  clockNow += 110;
  EXPECT_NEAR(left(), edge - 300 * 0.75f, 0.01f);
  clockNow += 200;
  EXPECT_NEAR(left(), edge - 300, 0.01f);
  EXPECT_FALSE(AdjustEditor().animating);

  // A 3D head with both sections open has more rows than fit: the wheel scrolls 40 a notch.
  UiChoices.faceKind = MyFace;
  UiChoices.model = "human";
  UiChoices.selectedPreviewObject = 0;
  UiState.adjustSectionOpen = {true, true};
  window_->Resize(1100, 600);
  window_->PaintNow();
  const AdjustEditorState& s = AdjustEditor();
  EXPECT_FLOAT_EQ(s.contentHeight, 88 + 40 + 30 + 180 + 240);
  const gfx::Point inside{(s.panel.left + s.panel.right) / 2, s.panel.bottom - 30};
  window_->TurnWheel(inside, -1);
  EXPECT_FLOAT_EQ(s.scroll, 40);
  window_->TurnWheel(inside, -100);
  EXPECT_FLOAT_EQ(s.scroll, s.contentHeight - s.viewHeight);
  window_->PaintNow();
  // Rows scrolled out of the view cannot be clicked.
  for (const HitRegion& r : HitRegions)
    if (r.kind == ActionId::AdjustSection) {
      EXPECT_GE(r.top, s.cardBox.bottom + 10 - 0.01f);
    }

  // Closing slides out over 180 ms, then nothing is drawn.
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ToggleAdjust, 0});
  EXPECT_EQ(UiChoices.selectedPreviewObject, -1);
  clockNow += 90;
  EXPECT_NEAR(left(), edge - 300 * 0.75f, 0.01f);
  clockNow += 100;
  EXPECT_EQ(left(), 0);
  EXPECT_EQ(AdjustEditor().cardWidth, 0);
}
