// What the window shell reaches of the panels, on the offscreen main window with the panels
// plugged in: the step-out card over the running preview, a saved scene's right-click menu,
// an own face's tile taking its thumbnail once the engine wrote it, the mini window's slide
// chips numbered over the slides that exist, and what "Reset all" puts back.
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "base/base.h"
#include "tests/engine/engine_stand_in.h"
#include "library/library.h"
#include "platform/ui/ui.h"
#include "tests/library/user_folder.h"
#include "tests/panels/main_window_fixture.h"
#include "tests/support/solid_picture.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/unattended_switch.h"
#include "ui/window_state.h"

namespace fs = std::filesystem;

namespace {

class ShellPanels : public UserFolderTest, public MainWindowFixture {
 protected:
  void SetUp() override {
    UserFolderTest::SetUp();
    Open();
    // Tall enough for the whole tab, wide enough a preview for the card.
    window_->Resize(1400, 1500);
    UiState.welcomeShowing = false;  // the first start's page would take every press
  }
  void TearDown() override {
    ShowMiniWindow(false);
    qvtest::PublishSourceState(SourceUnknown);
    UiState.previewHasPicture = false;
    UiPresenterMode = false;
    PresenterSlides = PresenterSlidesRecord{};
    Close();
    UserFolderTest::TearDown();
  }

  static std::vector<HitRegion> Regions(ActionId kind) {
    std::vector<HitRegion> found;
    for (const HitRegion& r : HitRegions)
      if (r.kind == kind) found.push_back(r);
    return found;
  }
  static gfx::Point Centre(const HitRegion& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // The straight colour (red, green, blue) of a painted picture at a point in DIPs (scale 1).
  static std::array<int, 3> PixelAt(const gfx::Bitmap& picture, float x, float y) {
    std::vector<uint8_t> pixels(static_cast<size_t>(picture.Width()) * picture.Height() * 4);
    EXPECT_TRUE(Succeeded(picture.CopyToMemory(pixels.data(), picture.Width() * 4)));
    const size_t at = (static_cast<size_t>(y) * picture.Width() + static_cast<size_t>(x)) * 4;
    return {pixels[at + 2], pixels[at + 1], pixels[at]};
  }
  static void ShowTab(int32_t tab) {
    UiState.currentTab = tab;
    UiChoices.currentTab = tab;
  }
};

bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  for (size_t i = 0; i < 3; ++i)
    if (std::abs(a[i] - b[i]) > 24) return false;
  return true;
}

}  // namespace

TEST_F(ShellPanels, TheStepOutCardLiesOverTheRunningPreviewUntilNotNow) {
  qvtest::PublishSourceState(SourceRunning);
  UiState.previewHasPicture = true;
  UiChoices.floatingHead = true;
  window_->PaintNow();
  // The card's two buttons, apart from the Faces tab's own "Capture empty room".
  const gfx::Rect preview = UiState.previewRect;
  const auto inPreview = [&](ActionId kind) {
    std::vector<HitRegion> found;
    for (const HitRegion& r : Regions(kind))
      if (r.left >= preview.left && r.right <= preview.right && r.top >= preview.top && r.bottom <= preview.bottom)
        found.push_back(r);
    return found;
  };
  ASSERT_EQ(inPreview(ActionId::CaptureEmptyRoom).size(), 1u) << "Capture empty room";
  ASSERT_EQ(inPreview(ActionId::StepOutNotNow).size(), 1u) << "Not now";
  const HitRegion notNow = inPreview(ActionId::StepOutNotNow)[0];
  EXPECT_GT(notNow.top, (preview.top + preview.bottom) / 2) << "near the preview's bottom edge";
  EXPECT_LE(notNow.bottom, preview.bottom - 46);

  window_->Click(Centre(notNow));
  EXPECT_TRUE(UiState.stepOutCardDismissed);
  window_->PaintNow();
  EXPECT_TRUE(inPreview(ActionId::StepOutNotNow).empty());
  EXPECT_TRUE(inPreview(ActionId::CaptureEmptyRoom).empty());
  EXPECT_FALSE(Regions(ActionId::PreviewClick).empty()) << "the preview itself still takes clicks";
}

TEST_F(ShellPanels, ASavedSceneTileOpensItsMenuOnTheRightButtonAndABuiltInOneDoesNot) {
  ShowTab(4);
  RunAction(HitRegion{0, 0, 0, 0, ActionId::SaveScene, 0});  // Save scene
  ASSERT_EQ(ContentLists.scenes.size(), 3u);
  const std::string saved = ContentLists.scenes[2].id;
  window_->PaintNow();
  const std::vector<HitRegion> tiles = Regions(ActionId::ApplyScene);
  ASSERT_EQ(tiles.size(), 3u);

  window_->Click(Centre(tiles[0]), ui::MouseButton::Right);
  EXPECT_TRUE(window_->ShownMenus().empty()) << "the built-in scenes have no menu";

  window_->Click(Centre(tiles[2]), ui::MouseButton::Right);  // dismissed: nothing changes
  ASSERT_EQ(window_->ShownMenus().size(), 1u);
  const std::vector<ui::MenuEntry>& menu = window_->ShownMenus()[0];
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].label, "Update with what's on now");
  EXPECT_EQ(menu[1].label, "Rename\u2026");
  EXPECT_EQ(menu[2].label, "Delete");
  EXPECT_EQ(ContentLists.scenes.size(), 3u);

  window_->QueueMenuChoice(3);
  window_->Click(Centre(tiles[2]), ui::MouseButton::Right);
  EXPECT_EQ(ContentLists.scenes.size(), 2u);
  EXPECT_EQ(UiChoices.currentSceneId, "") << "the deleted scene was the current one";
  EXPECT_FALSE(fs::exists(ScenesFolder() / (saved + ".bmp")));
}

TEST_F(ShellPanels, AnOwnFaceTileTakesItsThumbnailOnceWrittenAndPassesOverOneThatDoesNotRead) {
  ShowTab(0);
  ASSERT_TRUE(qvtest::WriteSolidPng(FacesFolder() / "me.png", 64, 64, 0, 0, 0xFF));  // red
  RefreshOwnFaceList();
  UiChoices.faceKind = Photo;
  UiChoices.ownFaceId = "me.png";
  const auto tileColour = [&] {
    const gfx::Bitmap& picture = window_->PaintNow();
    const std::vector<HitRegion> tiles = Regions(ActionId::OwnPhotoFace);
    EXPECT_EQ(tiles.size(), 1u);
    if (tiles.empty()) return std::array<int, 3>{};
    const gfx::Point at = Centre(tiles[0]);
    return PixelAt(picture, at.x, at.y);
  };
  EXPECT_TRUE(Near(tileColour(), {255, 0, 0})) << "the photo itself";

  // A cut-out still being written does not read: the photo stays.
  std::ofstream(FacesFolder() / "me.png.cut.png", std::ios::binary) << "\x89PNG half";
  EXPECT_TRUE(Near(tileColour(), {255, 0, 0}));

  // The engine wrote the thumbnail: the next second's repaint shows it.
  ASSERT_TRUE(qvtest::WriteSolidPng(FaceThumbPath("me.png"), 64, 64, 0xFF, 0, 0));  // blue
  const int paints = window_->PaintCount();
  toolkit_->AdvanceClock(1000);
  toolkit_->RunPending();
  EXPECT_GT(window_->PaintCount(), paints);
  EXPECT_TRUE(Near(tileColour(), {0, 0, 255}));
}

TEST_F(ShellPanels, TheMiniWindowNumbersTheSlidesThatExist) {
  for (const char* name : {"a.jpg", "b.jpg"}) {
    fs::create_directories(BackgroundsFolder());
    std::ofstream(BackgroundsFolder() / name, std::ios::binary) << "x";
  }
  RefreshBackgroundList();
  PresenterSlides.slides = {"gone.jpg", "a.jpg", "b.jpg"};
  UiPresenterMode = true;
  UiChoices.backgroundId = "a.jpg";
  ShowMiniWindow(true);
  ui::OffscreenWindow* mini = nullptr;
  for (ui::OffscreenWindow* window : toolkit_->Windows())
    if (window->Options().className == "QuillvaneMini" && !window->Destroyed()) mini = window;
  ASSERT_NE(mini, nullptr);

  // The row of buttons under the preview (W × 9 / 16 high), then the chips' row.
  const float W = mini->WidthDips() - 24;
  const float buttons = 12 + W * 9 / 16 + 10, row = buttons + 32 + 10;
  const auto chipAt = [](int i) { return 12 + 28.0f * static_cast<float>(i) + 12; };
  const gfx::Bitmap& picture = mini->PaintNow();
  const std::array<int, 3> accent{0xF0, 0xA8, 0x3B};
  EXPECT_TRUE(Near(PixelAt(picture, chipAt(0) + 8, row), accent)) << "a.jpg is the first slide that exists";
  EXPECT_FALSE(Near(PixelAt(picture, chipAt(1) + 8, row), accent));
  const std::array<int, 3> background = PixelAt(picture, chipAt(3) + 8, row);
  EXPECT_EQ(PixelAt(picture, chipAt(2) + 8, row), background) << "two slides, two chips";

  mini->Click({chipAt(1), row});
  EXPECT_EQ(UiChoices.backgroundId, "b.jpg");
  mini->PaintNow();
  mini->Click({12 + 13, buttons + 13});  // previous
  EXPECT_EQ(UiChoices.backgroundId, "a.jpg");
}

TEST_F(ShellPanels, ResetAllPutsBackWhatItListsAndKeepsPresenterModeTheCameraAndTheSound) {
  const auto choose = [] {
    UiChoicesRecord& c = UiChoices;
    c.faceKind = Orange;
    c.faceFit.scale = 1.4f;
    c.wearItems[1] = "tophat";
    c.wearFits[1].x = 0.2f;
    c.torso = "body_builder";
    c.floatingHead = true;
    c.headSize = 1.3f;
    c.look = OldAge;
    c.backgroundId = "blur";
    c.visitorEvery = 30;
    c.cutEdge = 0.6f;
    c.greenScreen = true;
    c.placedProps = {PropPlacement{.name = "plant"}};
    c.subjectFit.scale = 1.2f;
    c.mirrorPreview = false;
    c.micVolume = 0.4f;
  };
  choose();
  UiPresenterMode = true;
  PresenterSlides.arms = true;
  const UiChoicesRecord chosen = UiChoices;

  // Cancel (the default button) changes nothing.
  window_->QueueYesNo(false);
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ResetEverything, 0});
  EXPECT_EQ(UiChoices.faceKind, Orange);
  EXPECT_EQ(UiChoices.placedProps, chosen.placedProps);
  EXPECT_NE(UiStatusText, "Everything is back to default.");

  window_->QueueYesNo(true);
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ResetEverything, 0});
  const UiChoicesRecord& c = UiChoices;
  EXPECT_EQ(UiStatusText, "Everything is back to default.");
  EXPECT_EQ(c.faceKind, MyFace);
  EXPECT_EQ(c.faceFit, ItemFit{});
  EXPECT_EQ(c.wearItems[1], "");
  EXPECT_EQ(c.wearFits[1], ItemFit{});
  EXPECT_EQ(c.torso, "");
  EXPECT_FALSE(c.floatingHead);
  EXPECT_EQ(c.headSize, 1.0f);
  EXPECT_EQ(c.look, NoLook);
  EXPECT_EQ(c.backgroundId, "none");
  EXPECT_EQ(c.visitorEvery, 15.0f);
  EXPECT_EQ(c.cutEdge, 0.35f);
  EXPECT_FALSE(c.greenScreen);
  EXPECT_TRUE(c.placedProps.empty());
  // What the reset does not list stays: the person's own fit, the camera, the sound and the
  // Video panel's presenter mode with its arms (turned off where it is turned on).
  EXPECT_EQ(c.subjectFit, chosen.subjectFit);
  EXPECT_FALSE(c.mirrorPreview);
  EXPECT_EQ(c.micVolume, 0.4f);
  EXPECT_TRUE(UiPresenterMode);
  EXPECT_TRUE(PresenterSlides.arms);
}

// A window too short for the controls (the smallest one, and the usual height with the voice
// sliders shown): the cards run on under the bottom line's band, where the status line reads
// on the window's own ground and no control of theirs can be clicked.
TEST_F(ShellPanels, AShortWindowKeepsTheControlsOutOfTheBottomLine) {
  struct Case {
    float width, height;
    bool voiceSliders;
  };
  for (const Case& c : {Case{1180, 560, false}, Case{1300, 740, true}, Case{1180, 560, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.voiceSliders ? " voice" : ""));
    WindowStartTests tests;
    tests.voicePanel = c.voiceSliders;
    SetWindowStartTests(tests);
    UiStatusText = "Saved.";
    window_->Resize(c.width, c.height);
    const gfx::Bitmap& picture = window_->PaintNow();
    const float L = c.width - 421, band = c.height - 40;
    for (const HitRegion& r : HitRegions) {
      if (r.left >= L) continue;  // the side panel
      EXPECT_LE(r.bottom, band) << "kind " << ActionNumber(r.kind) << " index " << r.index;
    }
    // Right of the short status text, in the Audio card's columns: the window's ground.
    for (const float x : {L - 300, L - 30})
      for (const float y : {band + 2, band + 20, c.height - 2})
        EXPECT_EQ(PixelAt(picture, x, y), (std::array<int, 3>{0x1E, 0x1E, 0x1E})) << x << ", " << y;
  }
  SetWindowStartTests({});
  UiStatusText.clear();
}

// Over a small preview the object chips stop short of Reset (and undo and redo); those that do
// not fit are counted in the "+N more" pill, which fits too.
TEST_F(ShellPanels, TheChipsOfASmallPreviewStopShortOfReset) {
  qvtest::PublishSourceState(SourceRunning);
  UiState.previewHasPicture = true;
  UiChoices.backgroundId = "blur";
  std::vector<ObjectBox> boxes;
  for (const int32_t id : {7, 6, 100, 101, 102, 103, 104}) {
    ObjectBox box;
    box.id = id;
    box.left = 0.4f, box.top = 0.3f, box.right = 0.6f, box.bottom = 0.6f;
    boxes.push_back(box);
  }
  qvtest::PublishObjectBoxes(boxes);
  UiChoices.placedProps.assign(5, PropPlacement{.name = "plant"});
  for (const bool history : {false, true}) {
    SCOPED_TRACE(history ? "with undo" : "without undo");
    if (history) PushUndo(false, false);
    UiChoices.faceFit.scale = 1.2f;  // differs from the undo step
    for (const float width : {1180.0f, 1300.0f}) {
      window_->Resize(width, 560);
      window_->PaintNow();
      const std::vector<HitRegion> reset = Regions(ActionId::ResetPositions),
                                   chips = Regions(ActionId::SelectPreviewObject);
      ASSERT_EQ(reset.size(), 1u);
      ASSERT_FALSE(chips.empty()) << "You fits at least";
      for (const HitRegion& chip : chips) EXPECT_LE(chip.right + 6, reset[0].left + 0.01f) << chip.index;
      EXPECT_LT(chips.size(), 7u) << "a 200-DIP preview has no room for all";
      for (const HitRegion& undo : Regions(ActionId::Undo)) EXPECT_GE(undo.left, reset[0].right);
    }
  }
  ClearUndoHistory();
}

// The mini window opens as tall as its full layout, so "Remove all filters" at its bottom is
// not cut off: its last rows are the window's ground under the button. Once it has grown, a
// size the user gives it stays.
TEST_F(ShellPanels, TheMiniWindowOpensTallEnoughForItsLayout) {
  ShowMiniWindow(true);
  ui::OffscreenWindow* mini = nullptr;
  for (ui::OffscreenWindow* window : toolkit_->Windows())
    if (window->Options().className == "QuillvaneMini" && !window->Destroyed()) mini = window;
  ASSERT_NE(mini, nullptr);
  mini->PaintNow();
  toolkit_->RunPending();
  const gfx::Bitmap& picture = mini->PaintNow();
  const float height = mini->HeightDips(), width = mini->WidthDips();
  EXPECT_GT(height, 380) << "the layout is taller than the window opens";
  const std::array<int, 3> ground{0x1E, 0x1E, 0x1E};
  for (float x = 12; x < width - 12; x += 4) EXPECT_EQ(PixelAt(picture, x, height - 4), ground) << x;
  EXPECT_NE(PixelAt(picture, width / 2 - 40, height - 12 - 16), ground) << "the button just above";
  mini->Resize(260, 300);
  mini->PaintNow();
  EXPECT_FLOAT_EQ(mini->HeightDips(), 300);
}
