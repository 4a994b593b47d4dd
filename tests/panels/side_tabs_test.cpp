// The Wear, Background and Scenes tabs painted offscreen from fixture choices (their hit
// regions, sliders and marks checked as numbers, their pictures written beside the tests),
// the room props reordered through the window's pointer, saved scenes recalled into the
// engine's choices, the galleries' pictures coming and mended on disk, and the props' and
// visitors' tiles showing their own pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/engine.h"
#include "library/library.h"
#include "platform/ini/ini.h"
#include "tests/support/private_home.h"
#include "tests/video/media_fixtures.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/gallery_pictures.h"
#include "ui/panels/panels.h"
#include "ui/panels/side_tabs.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace fs = std::filesystem;

namespace {

// A DIP equals one pixel in these paints, so the target bitmap is 20 + 388 + 20 = 428 pixels wide.
// TabTop is also what the Wear tab's section tops are measured from.
constexpr float TabX = 20, TabWidth = 388, TabTop = 16;

// Tests reach the panels by two routes: window_ is the real offscreen main window and takes
// pointer and keys, while PaintTab draws a single tab into target_. Both work on the same global
// HitRegions, so after PaintTab the regions found, and the places a press on window_ meets, are
// those of that tab.
class SideTabsTest : public PrivateHomeTest {
 protected:
  void SetUp() override {
    PrivateHomeTest::SetUp();
    // An output stream does not create folders, so this one must exist before AddBackground writes
    // into it.
    fs::create_directories(User() / "backgrounds");
    // The choices and slides are globals that outlive a test. They go back to their defaults
    // before the lists are read and the window opens, so that neither starts from an earlier
    // test's state.
    UiChoices = UiChoicesRecord{};
    PresenterSlides = PresenterSlidesRecord{};
    RefreshBackgroundList();
    RefreshSceneList();
    InstallPanels();
    toolkit_ = ui::Toolkit::CreateOffscreen(1);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    window_ = toolkit_->Windows().at(0);
    window_->PaintNow();
  }
  void TearDown() override {
    CloseMainWindow();
    // UiGraphics outlives the fixture, whose canvas_ goes away with it, so no pointer to it may
    // stay behind.
    UiGraphics.canvas = nullptr;
    PrivateHomeTest::TearDown();
  }
  fs::path User() const { return home_ / ".local/share/Quillvane"; }
  // Lists a background by its file name alone: the one byte inside is no picture, so this suits
  // tests of the grid and the choices but not of what a cell shows.
  void AddBackground(const std::string& name) {
    std::ofstream(User() / "backgrounds" / name, std::ios::binary) << "x";
    RefreshBackgroundList();
  }

  // Paints one tab the way the window's side panel does, from a fresh list of regions; the
  // picture goes beside the test programs for a person to look at. Returns where y ended.
  template <typename Draw>
  float PaintTab(const char* name, Draw draw) {
    if (BodyFormat.Empty()) MakeTextFormats();
    (void)EnsureRenderTarget();
    target_ = gfx::Bitmap::Create(static_cast<int>(TabX + TabWidth + 20), 2600);
    canvas_.SetTarget(target_);
    canvas_.BeginDraw();
    canvas_.Clear(HexColour(0x1C1C1E));
    UiGraphics.canvas = &canvas_;
    // Drawing adds to both lists. Without the clearing, counts such as "exactly one Adjust button"
    // would include what the window or an earlier paint left there.
    HitRegions.clear();
    SliderBindings.clear();
    PanelX = TabX;
    PanelWidth = TabWidth;
    // The draw function moves y down as it lays out, so the returned value tells how far the tab
    // reached.
    float y = TabTop;
    draw(y);
    (void)canvas_.EndDraw();
    UiGraphics.canvas = nullptr;
    // Four bytes a pixel and rows without padding; PixelAt counts on exactly this layout.
    std::vector<uint8_t> pixels(static_cast<size_t>(target_.Width()) * target_.Height() * 4);
    target_.CopyToMemory(pixels.data(), target_.Width() * 4);
    // The name becomes part of the file name, so painting again under the same name overwrites the
    // earlier picture.
    WritePngFile(fs::path(QV_BIN_DIR).parent_path() / "tests" / (std::string("panels_") + name + ".png"), pixels.data(),
                 target_.Width(), target_.Height());
    pixels_ = std::move(pixels);
    return y;
  }
  // The straight colour of a pixel of the last paint, 0..255 red, green, blue.
  std::array<int, 3> PixelAt(float x, float y) const {
    // The bytes run blue, green, red, alpha, and fractions of a DIP are cut off. At (21, 16) in a
    // picture 428 wide, the pixel starts at (16 × 428 + 21) × 4 = 27476 and its red is byte 27478.
    // The point must lie inside the last painted picture.
    const size_t at = (static_cast<size_t>(y) * target_.Width() + static_cast<size_t>(x)) * 4;
    return {pixels_[at + 2], pixels_[at + 1], pixels_[at]};
  }
  // The accent is 240, 168, 59. The tolerance of under 24 a channel lets blended edge pixels of an
  // outline pass, while greys and the dark ground fail.
  static bool IsAccent(const std::array<int, 3>& p) {
    return std::abs(p[0] - 240) < 24 && std::abs(p[1] - 168) < 24 && std::abs(p[2] - 59) < 24;
  }
  // Returns copies in drawing order, so they stay usable after another paint and their order can
  // be checked too.
  static std::vector<HitRegion> Regions(ActionId kind) {
    std::vector<HitRegion> found;
    for (const HitRegion& r : HitRegions)
      if (r.kind == kind) found.push_back(r);
    return found;
  }
  // Returns the first match as a pointer into HitRegions. The next paint refills that list, so
  // look the region up again after each PaintTab. Null means the tab did not offer it.
  static const HitRegion* Region(ActionId kind, int32_t index) {
    for (const HitRegion& r : HitRegions)
      if (r.kind == kind && r.index == index) return &r;
    return nullptr;
  }

  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  ui::OffscreenWindow* window_ = nullptr;
  gfx::Bitmap target_;
  gfx::Canvas canvas_;
  std::vector<uint8_t> pixels_;
};

}  // namespace

TEST_F(SideTabsTest, WearTabOffersEachSlotsItemsByTheirCatalogueRows) {
  // Beside the test program no item has its picture: on the user's own face every item is
  // offered, marked missing; the tile index counts rows across the whole catalogue.
  UiChoices.faceKind = MyFace;
  UiChoices.wearItems[1] = "tophat";
  PaintTab("wear_own_face", [](float& y) { DrawWearTab(y, TabTop); });
  // One first tile for each of the four slots, plus 32 items. A tile's index is 1000 × slot plus
  // its catalogue number, with 0 for the slot's first tile: 1011 is number 11 in slot 1, and 1000
  // is that slot's "none".
  EXPECT_EQ(Regions(ActionId::WearItem).size(), 4u + 32u);
  const HitRegion* topHat = Region(ActionId::WearItem, 1000 + 11);
  ASSERT_NE(topHat, nullptr);
  // One DIP inside the left edge at half height lies on the outline, away from the corners and
  // from the tile's picture. The other outline checks sample the same spot.
  EXPECT_TRUE(IsAccent(PixelAt(topHat->left + 1, (topHat->top + topHat->bottom) / 2))) << "the worn hat is outlined";
  EXPECT_FALSE(
      IsAccent(PixelAt(Region(ActionId::WearItem, 1000)->left + 1,
                       (Region(ActionId::WearItem, 1000)->top + Region(ActionId::WearItem, 1000)->bottom) / 2)));
  // Only the slot that holds an item has its Adjust button.
  ASSERT_EQ(Regions(ActionId::OpenAdjust).size(), 1u);
  // The hat is in slot 1 but its button carries 2, so this index is not the slot number itself;
  // the torso's button on the Body tab carries 5.
  EXPECT_EQ(Regions(ActionId::OpenAdjust)[0].index, 2);
  // The tops are distances from the TabTop handed to DrawWearTab, not positions in the picture.
  // That is why the first is 0 and why the tile check below adds TabTop back, plus 34 for what
  // stands above the tiles.
  const std::array<float, 4>& tops = WearSectionTops();
  EXPECT_FLOAT_EQ(tops[0], 0);
  EXPECT_LT(tops[0], tops[1]);
  EXPECT_LT(tops[2], tops[3]);
  EXPECT_FLOAT_EQ(Region(ActionId::WearItem, 1000)->top, TabTop + tops[1] + 34);

  // Another face gets only the items whose pictures loaded: here none but the first tiles.
  // With "Bald" on a character, the hair counts as none and "My hair" carries the outline.
  UiChoices.faceKind = Murrel;
  UiChoices.wearItems = {"bald", "", "", ""};
  PaintTab("wear_character", [](float& y) { DrawWearTab(y, TabTop); });
  EXPECT_EQ(Regions(ActionId::WearItem).size(), 4u);
  const HitRegion* myHair = Region(ActionId::WearItem, 0);
  ASSERT_NE(myHair, nullptr);
  EXPECT_TRUE(IsAccent(PixelAt(myHair->left + 1, (myHair->top + myHair->bottom) / 2)));
  // The first slot does hold "bald", yet it gets no Adjust button, because on this face it counts
  // as an empty slot.
  EXPECT_TRUE(Regions(ActionId::OpenAdjust).empty());
}

TEST_F(SideTabsTest, WearTabExplainsAFaceThatTakesNoItems) {
  UiChoices.faceKind = Kitten;
  const float end = PaintTab("wear_kitten", [](float& y) { DrawWearTab(y, TabTop); });
  EXPECT_TRUE(Regions(ActionId::WearItem).empty());
  // Together the two bounds put the end between 74 and 156: something was drawn under the top, but
  // far less than four sections of tiles would take.
  EXPECT_GT(end, TabTop + 44 + 14);
  EXPECT_LT(end, TabTop + 140);
}

TEST_F(SideTabsTest, BackgroundGridKeepsListPositionsAndHidesSlideOnlyBackgrounds) {
  for (const char* name : {"a.jpg", "b.jpg", "c.mp4", "w.window"}) AddBackground(name);
  PresenterSlides.slideOnly = {"b.jpg"};
  UiChoices.backgroundId = "none";
  PaintTab("background_none", [](float& y) { DrawBackgroundTab(y); });
  // Five fixed cells come first, indexed 0 to 4, and a file's cell is 5 plus its place in the
  // list. Hiding b.jpg therefore leaves a gap at 6 instead of renumbering the files behind it, and
  // a click still finds the right one.
  std::vector<int32_t> cells;
  for (const HitRegion& r : Regions(ActionId::ChooseBackground)) cells.push_back(r.index);
  EXPECT_EQ(cells, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 7, 8})) << "b.jpg, list index 1, is a slide only";
  EXPECT_TRUE(SliderBindings.empty()) << "no \"You in the picture\" without a background";
  EXPECT_TRUE(IsAccent(
      PixelAt(Region(ActionId::ChooseBackground, 0)->left + 1,
              (Region(ActionId::ChooseBackground, 0)->top + Region(ActionId::ChooseBackground, 0)->bottom) / 2)));
  ASSERT_NE(Region(ActionId::AddOwnProp, 0), nullptr) << "General always offers Add yours";
  EXPECT_TRUE(Regions(ActionId::ChooseVisitor).size() == 1 && Regions(ActionId::SendVisitorNow).empty())
      << "nobody visits: no visitor options";

  // With another group chosen, the "Add yours" tile that the first paint had must go.
  UiChoices.propGroup = 1;
  PaintTab("background_seasonal", [](float& y) { DrawBackgroundTab(y); });
  EXPECT_TRUE(Regions(ActionId::AddProp).empty());
  EXPECT_EQ(Region(ActionId::AddOwnProp, 0), nullptr);
}

TEST_F(SideTabsTest, YouInThePictureRunsMirroredWithTheMirroredPreview) {
  AddBackground("a.jpg");
  UiChoices.backgroundId = "a.jpg";
  // In a mirrored preview the frame's left is on the screen's right, so the two sliders that have
  // a sideways sense, left / right and tilt, must run backwards to follow the eye. Size and up /
  // down are the same either way.
  for (const bool mirror : {false, true}) {
    UiChoices.mirrorPreview = mirror;
    PaintTab(mirror ? "background_mirrored" : "background_plain", [](float& y) { DrawBackgroundTab(y); });
    ASSERT_GE(SliderBindings.size(), 4u);
    // A slider is bound to the address of the choice it changes, so comparing addresses proves
    // which slider stands first.
    EXPECT_EQ(SliderBindings[0].value, &UiChoices.subjectFit.scale);
    EXPECT_FALSE(SliderBindings[0].negated);
    EXPECT_EQ(SliderBindings[1].negated, mirror) << "left / right";
    EXPECT_FALSE(SliderBindings[2].negated);
    EXPECT_EQ(SliderBindings[3].negated, mirror) << "tilt";
    EXPECT_FLOAT_EQ(SliderBindings[2].min, -0.8f);
    // The corner buttons: the first one drawn always sets x = -0.245 (index 0).
    std::vector<HitRegion> presets = Regions(ActionId::PlaceSubject);
    ASSERT_EQ(presets.size(), 3u);
    // The index names the placement, not the button's position: the row is drawn as 0, 2, 1, and
    // mirroring does not reorder it.
    EXPECT_EQ(presets[0].index, 0);
    EXPECT_EQ(presets[1].index, 2);
    EXPECT_EQ(presets[2].index, 1);
    EXPECT_LT(presets[0].left, presets[1].left);
  }
}

TEST_F(SideTabsTest, RoomPropsListTheFrontPropFirstAndReorderByDragging) {
  // Set by hand instead of read from disk. The two lists run in parallel: a title belongs to the
  // prop at the same position.
  ContentLists.props = {"balloon", "dog", "robot"};
  ContentLists.propTitles = {"Balloon", "Dog", "Robot"};
  UiChoices.placedProps = {PlacedProp{"balloon", 0, 0, 1, 0, 0, 0}, PlacedProp{"dog", 0.1f, 0, 1, 0, 0, 0},
                           PlacedProp{"robot", 0.2f, 0, 1, 0, 0, 0}};
  // A room prop is selected as 100 plus its position in placedProps, so the number has to change
  // whenever the prop moves in that list.
  UiChoices.selectedPreviewObject = 100;  // the balloon
  PaintTab("background_props", [](float& y) { DrawBackgroundTab(y); });
  std::vector<int32_t> rows;
  for (const HitRegion& r : Regions(ActionId::SelectRoomProp)) rows.push_back(r.index);
  // placedProps runs from back to front while the list shows the front prop on top, so the rows
  // come out reversed. Row 2 is placedProps[0], the balloon.
  EXPECT_EQ(rows, (std::vector<int32_t>{2, 1, 0}));
  ASSERT_EQ(PropListRows().size(), 3u);
  // The selected prop's five sliders follow the list.
  ASSERT_EQ(SliderBindings.size(), 5u);
  EXPECT_EQ(SliderBindings[0].value, &UiChoices.placedProps[0].scale);

  // The balloon (bottom row) dragged above the robot: it goes to the front, and the
  // selection follows it.
  const gfx::Rect bottom = PropListRows()[2], top = PropListRows()[0];
  window_->Press({bottom.left + 20, (bottom.top + bottom.bottom) / 2});
  window_->MovePointer({bottom.left + 20, (bottom.top + bottom.bottom) / 2 - 2});  // under 4 DIPs: no drag yet
  // Now the pointer is past the threshold, and 3 DIPs into the top row means dropping above it
  // rather than below.
  window_->MovePointer({top.left + 20, top.top + 3});
  window_->Release({top.left + 20, top.top + 3});
  ASSERT_EQ(UiChoices.placedProps.size(), 3u);
  // balloon, dog, robot has become dog, robot, balloon. The balloon's position went from 0 to 2,
  // so its selection went from 100 to 102.
  EXPECT_EQ(UiChoices.placedProps[2].name, "balloon");
  EXPECT_EQ(UiChoices.placedProps[0].name, "dog");
  EXPECT_EQ(UiChoices.selectedPreviewObject, 102);

  // A press and release without moving toggles the selection; dropping onto its own slot
  // moves nothing.
  PaintTab("background_props_moved", [](float& y) { DrawBackgroundTab(y); });
  // The repaint above laid the rows out for the new order, so row 0 is now the balloon, which is
  // still selected.
  const gfx::Rect front = PropListRows()[0];
  window_->Press({front.left + 20, (front.top + front.bottom) / 2});
  window_->Release({front.left + 20, (front.top + front.bottom) / 2});
  // The balloon was selected, so the click takes the selection away; -1 stands for nothing
  // selected.
  EXPECT_EQ(UiChoices.selectedPreviewObject, -1);
  window_->Press({front.left + 20, (front.top + front.bottom) / 2});
  // Far enough to count as a drag, but still within the lower half of its own row: the slot just
  // below the balloon is where it already is.
  window_->MovePointer({front.left + 20, front.bottom - 2});
  window_->Release({front.left + 20, front.bottom - 2});
  EXPECT_EQ(UiChoices.placedProps[2].name, "balloon");
}

TEST_F(SideTabsTest, AVisitorNoLongerListedCountsAsNobody) {
  // A chosen name can outlast its item. The tab has to fall back to tile 0, "nobody", and leave
  // out the visitor's options.
  UiChoices.visitor = "gone_cat";
  PaintTab("background_visitor_gone", [](float& y) { DrawBackgroundTab(y); });
  const HitRegion* nobody = Region(ActionId::ChooseVisitor, 0);
  ASSERT_NE(nobody, nullptr);
  EXPECT_TRUE(IsAccent(PixelAt(nobody->left + 0.5f, nobody->top + 40)));
  EXPECT_TRUE(Regions(ActionId::SendVisitorNow).empty());
}

TEST_F(SideTabsTest, PackGroupsDefaultToGeneral) {
  // A prop without a catalogue entry must still turn up in some group. The test of the tiles' own
  // pictures relies on this: its lamp is in no catalogue.
  EXPECT_EQ(PackGroupOf("prop_not_in_catalog"), "General");
}

TEST_F(SideTabsTest, SavedScenesAreNamedInTurnRenamedAndDeleted) {
  SaveScene();
  // Two built-in scenes come first, so the first saved one is at index 2.
  ASSERT_EQ(ContentLists.scenes.size(), 3u);
  EXPECT_EQ(ContentLists.scenes[2].name, "Scene 1");
  EXPECT_EQ(UiChoices.currentSceneId, ContentLists.scenes[2].id);
  EXPECT_EQ(UiStatusText, "Saved scene \u201CScene 1\u201D.");
  SaveScene();
  SceneNameBox()->SetText("Interview");
  SaveScene();
  SaveScene();
  ASSERT_EQ(ContentLists.scenes.size(), 6u);
  EXPECT_EQ(ContentLists.scenes[4].name, "Interview");
  // The number counts the saved scenes, named ones included: "Interview" was the third, so the
  // next unnamed one is "Scene 4", not "Scene 3".
  EXPECT_EQ(ContentLists.scenes[5].name, "Scene 4");
  EXPECT_EQ(SceneNameBox()->Text(), "");

  // Built-in scenes have no menu.
  ShowSceneMenu(0, {10, 10});
  ShowSceneMenu(1, {10, 10});
  EXPECT_TRUE(window_->ShownMenus().empty());

  // Rename, then an emptied box: the old name stays and the next save makes a new scene.
  window_->QueueMenuChoice(2);
  ShowSceneMenu(4, {10, 10});
  // Rename only puts the old name into the box. The next SaveScene then finishes the renaming
  // instead of adding a scene, which is why the count stays at 6 below.
  EXPECT_EQ(SceneNameBox()->Text(), "Interview");
  SceneNameBox()->SetText("");
  SaveScene();
  EXPECT_EQ(ContentLists.scenes.size(), 6u);
  EXPECT_EQ(ContentLists.scenes[4].name, "Interview");
  window_->QueueMenuChoice(2);
  ShowSceneMenu(4, {10, 10});
  SceneNameBox()->SetText("Podcast");
  SaveScene();
  EXPECT_EQ(ContentLists.scenes[4].name, "Podcast");
  // The renaming is over, so this save adds a scene again, the seventh, and makes it the current
  // one.
  SaveScene();
  EXPECT_EQ(ContentLists.scenes.size(), 7u);

  // Deleting the current scene leaves none current, and no tile outlined.
  const std::string current = UiChoices.currentSceneId;
  ASSERT_EQ(ContentLists.scenes[6].id, current);
  window_->QueueMenuChoice(3);
  ShowSceneMenu(6, {10, 10});
  EXPECT_EQ(UiChoices.currentSceneId, "");
  EXPECT_EQ(ContentLists.scenes.size(), 6u);
  // The scene must also be gone from the file, where each has a section named by its id; otherwise
  // it would return when the list is next read.
  const std::vector<std::string> sections = ini::ReadSectionNames(ScenesFilePath());
  EXPECT_EQ(std::find(sections.begin(), sections.end(), current), sections.end());
  PaintTab("scenes", [](float& y) { DrawScenesTab(y); });
  EXPECT_EQ(Regions(ActionId::ApplyScene).size(), 6u);
  for (const HitRegion& tile : Regions(ActionId::ApplyScene))
    EXPECT_FALSE(IsAccent(PixelAt(tile.left + 1, tile.top + 20)));
}

TEST_F(SideTabsTest, ASavedSceneComesBackIntoTheEngineWithItsPictureAndMessage) {
  AddBackground("office.jpg");
  UiChoicesRecord& c = UiChoices;
  c.faceKind = MyFace;
  c.wearItems = {"afro", "tophat", "", ""};
  c.wearFits[1] = ItemFit{1.2f, 0.05f, -0.1f, 0.1f};
  c.look = BoldGlamour;
  c.lookStrength = 1.25f;
  c.backgroundId = "office.jpg";
  c.subjectFit = ItemFit{0.45f, -0.245f, -0.5f, 0};
  c.floatingHead = true;
  // One full preview frame, 1280 × 720 with four bytes a pixel, for SaveScene to make the scene's
  // picture from.
  PreviewBuffer.assign(1280 * 720 * 4, 128);
  SaveScene();
  PreviewBuffer.clear();
  // A copy, because the list is used again later while the id and name are still needed.
  const SceneEntry saved = ContentLists.scenes.back();
  // A 54-byte BMP header and 320 × 180 pixels of three bytes come to 54 + 172800 = 172854: the
  // frame at a quarter of its width and height.
  EXPECT_EQ(fs::file_size(ScenesFolder() / (saved.id + ".bmp")), 172854u);

  // c refers to UiChoices itself. Handing the emptied choices to the engine first makes sure that
  // what is read back below came from the scene and not from before the save.
  c = UiChoicesRecord{};
  CommitChoices(false);
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ApplyScene, static_cast<int32_t>(ContentLists.scenes.size() - 1)});
  EXPECT_EQ(UiStatusText, "Scene \u201C" + saved.name + "\u201D.");
  EXPECT_EQ(c.currentSceneId, saved.id);
  const EngineChoicesRead engine = EngineReadChoices();
  EXPECT_EQ(engine.look, BoldGlamour);
  // The choice called floatingHead reaches the engine under this name.
  EXPECT_TRUE(engine.bodyless);
  {
    EXPECT_EQ(engine.wearNames[0], "afro");
    EXPECT_EQ(engine.wearNames[1], "tophat");
    EXPECT_EQ(engine.wearFits[1], (ItemFit{1.2f, 0.05f, -0.1f, 0.1f}));
    EXPECT_NEAR(engine.subjectFit.y, -0.5f, 1e-6);
    // Only the file name is looked for, since the engine's value may hold more than that.
    EXPECT_NE(engine.backgroundName.find("office.jpg"), std::string::npos);
  }

  // The background deleted since: the scene comes without it, and says so.
  fs::remove(User() / "backgrounds" / "office.jpg");
  RefreshBackgroundList();
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ApplyScene, static_cast<int32_t>(ContentLists.scenes.size() - 1)});
  // The choice falls back to "none" rather than keeping the name of a file that is gone.
  EXPECT_EQ(c.backgroundId, "none");
  EXPECT_EQ(UiStatusText, "Scene \u201C" + saved.name + "\u201D, without its background (deleted since it was saved).");
}

// The two builder names have labels of their own. Otherwise the last part is capitalised and
// followed by M or F, where M needs exactly "male": "body_males_suit" gives "Suit F". A name
// lacking one of the parts, such as "body_suit" or "body_male_", only gets a capital first letter.
TEST_F(SideTabsTest, TorsoLabelsReadAsTheirNamesSay) {
  struct Case {
    const char* name;
    const char* label;
  } cases[] = {
      {"", "None"},
      {"body_builder_big", "Bodybuilder XL"},
      {"body_builder", "Bodybuilder"},
      {"body_male_suit", "Suit M"},
      {"body_female_dress", "Dress F"},
      {"body_males_suit", "Suit F"},
      {"body_suit", "Body_suit"},
      {"body_male_", "Body_male_"},
      {"kitten", "Kitten"},
  };
  for (const Case& c : cases) EXPECT_EQ(TorsoLabel(c.name), c.label) << c.name;
}

TEST_F(SideTabsTest, BodyTabOutlinesTheChosenTorsoAndOffersItsAdjustButton) {
  fs::create_directories(User() / "Packs" / "torsos");
  // The list takes a torso's name from the file name without "torso_" and ".json", so this one is
  // chosen as "body_male_suit" below. An empty object is enough to be listed.
  std::ofstream(User() / "Packs" / "torsos" / "torso_body_male_suit.json") << "{}";
  RefreshTorsoList();
  ASSERT_FALSE(TorsoList().empty());
  PaintTab("body_none", [](float& y) { DrawBodyTab(y); });
  const HitRegion* none = Region(ActionId::ChooseTorso, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(IsAccent(PixelAt(none->left + 1, (none->top + none->bottom) / 2)));
  EXPECT_TRUE(Regions(ActionId::OpenAdjust).empty());
  EXPECT_TRUE(Regions(ActionId::Untag).empty()) << "nobody else wears the face";
  EXPECT_EQ(Regions(ActionId::ToggleFloatingHead).size(), 1u) << "the Floating head row, shared with the Faces tab";

  UiChoices.torso = "body_male_suit";
  PaintTab("body_suit", [](float& y) { DrawBodyTab(y); });
  const auto tiles = Regions(ActionId::ChooseTorso);
  ASSERT_GE(tiles.size(), 2u);
  // Tile 0 is "None"; it must lose the outline once a torso is chosen.
  EXPECT_FALSE(IsAccent(PixelAt(tiles[0].left + 1, (tiles[0].top + tiles[0].bottom) / 2)));
  ASSERT_EQ(Regions(ActionId::OpenAdjust).size(), 1u);
  EXPECT_EQ(Regions(ActionId::OpenAdjust)[0].index, 5);
}

TEST_F(SideTabsTest, ScenePicturesAreShownAsTheMirroredPreviewShowsThem) {
  // A frame red on its left half and blue on its right, saved as a scene's picture.
  PreviewBuffer.assign(1280 * 720 * 4, 255);
  for (size_t p = 0; p < 1280 * 720; ++p) {
    const bool left = p % 1280 < 640;
    // Blue, green, red; the alpha keeps the 255 from the filling above.
    PreviewBuffer[p * 4 + 0] = left ? 0 : 255;
    PreviewBuffer[p * 4 + 1] = 0;
    PreviewBuffer[p * 4 + 2] = left ? 255 : 0;
  }
  SaveScene();
  PreviewBuffer.clear();
  const int32_t index = static_cast<int32_t>(ContentLists.scenes.size() - 1);
  for (const bool mirror : {false, true}) {
    UiChoices.mirrorPreview = mirror;
    PaintTab(mirror ? "scenes_mirrored" : "scenes_plain", [](float& y) { DrawScenesTab(y); });
    const HitRegion* tile = Region(ActionId::ApplyScene, index);
    ASSERT_NE(tile, nullptr);
    // A quarter in from the left is the middle of the picture's left half, well away from the seam
    // between red and blue.
    const float quarter = (tile->right - tile->left) / 4;
    const std::array<int, 3> left = PixelAt(tile->left + quarter, tile->top + 30);
    // Both paints show the same saved file, so the mirroring happens while drawing: the left half
    // is red when plain and blue when mirrored.
    EXPECT_EQ(left[0] > 200 && left[2] < 50, !mirror) << left[0] << "," << left[2];
    EXPECT_EQ(left[2] > 200 && left[0] < 50, mirror) << left[0] << "," << left[2];
  }
}

TEST_F(SideTabsTest, TheNameBoxSitsInItsFieldOnlyWhileTheFieldIsInView) {
  const float end = PaintTab("scenes_field", [](float& y) { DrawScenesTab(y); });
  ASSERT_GT(end, TabTop);
  const HitRegion* save = Region(ActionId::SaveScene, 0);
  ASSERT_NE(save, nullptr);
  ui::TextBox* box = SceneNameBox();
  ASSERT_NE(box, nullptr);
  // Drawing the tab settles where the field is; this call then puts the real text box there. The
  // flag says whether the Scenes tab is showing, the number is the top edge of the visible part.
  PlaceSceneNameEdit(true, 0);
  ASSERT_TRUE(box->Visible());
  int x = 0, y = 0, width = 0, height = 0;
  box->Bounds(x, y, width, height);
  EXPECT_EQ(x, static_cast<int>(TabX + 8));
  EXPECT_EQ(y, static_cast<int>(save->top + 6));
  // 8 DIPs of gap between the field and the Save button, and 8 more of inset within the field.
  EXPECT_EQ(x + width, static_cast<int>(save->left - 8 - 8));
  EXPECT_EQ(y + height, static_cast<int>(save->bottom - 6));
  // The edge is only one DIP below the field's top, and that already hides the whole box: it is
  // never shown for a partly scrolled field.
  PlaceSceneNameEdit(true, save->top + 1);  // scrolled above the panel's top
  EXPECT_FALSE(box->Visible());
  // Shown once more, so that the hiding checked next can only come from the flag.
  PlaceSceneNameEdit(true, 0);
  PlaceSceneNameEdit(false, 0);  // another tab
  EXPECT_FALSE(box->Visible());
}

TEST_F(SideTabsTest, AVideoBackgroundShowsItsFirstPicture) {
  fs::copy_file(videotest::SolidClip(), User() / "backgrounds" / "clip.mp4");
  RefreshBackgroundList();
  PaintTab("background_video", [](float& y) { DrawBackgroundTab(y); });
  // Index 5 is the first file, after the five fixed cells.
  const HitRegion* cell = Region(ActionId::ChooseBackground, 5);
  ASSERT_NE(cell, nullptr);
  const std::array<int, 3> middle = PixelAt((cell->left + cell->right) / 2, (cell->top + cell->bottom) / 2);
  // The clip is one flat colour, 0x3366CC; the tolerance leaves room for what video coding and
  // colour conversion shift.
  EXPECT_NEAR(middle[0], 0x33, 12);
  EXPECT_NEAR(middle[1], 0x66, 12);
  EXPECT_NEAR(middle[2], 0xCC, 12);
}

TEST_F(SideTabsTest, AGalleryPictureThatComesLaterOrIsMendedShowsWithoutNewDrawingResources) {
  const auto writePicture = [](const fs::path& file, int width) {
    // Plain white and 4 pixels high; only the width differs, so it tells which version of a file
    // was read.
    const std::vector<uint8_t> pixels(static_cast<size_t>(width) * 4 * 4, 0xFF);
    ASSERT_TRUE(WritePngFile(file, pixels.data(), width, 4));
  };
  // Just over the second for which a failed look is remembered.
  const auto aWhile = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };
  // A file that a worker writes after the first paint asked for it.
  const fs::path later = User() / "backgrounds" / "later.png";
  EXPECT_TRUE(GalleryPicture(later).Empty());
  writePicture(later, 8);
  EXPECT_TRUE(GalleryPicture(later).Empty()) << "a missing file is looked for again at most once a second";
  aWhile();
  EXPECT_EQ(GalleryPicture(later).Width(), 8);

  // A file that does not decode is read again once it changed.
  const fs::path broken = User() / "backgrounds" / "broken.png";
  std::ofstream(broken, std::ios::binary) << "not a picture";
  EXPECT_TRUE(GalleryPicture(broken).Empty());
  aWhile();
  // The wait alone is not enough: as long as the file is unchanged it stays without a picture.
  EXPECT_TRUE(GalleryPicture(broken).Empty());
  writePicture(broken, 6);
  aWhile();
  EXPECT_EQ(GalleryPicture(broken).Width(), 6);

  // A picture forgotten because its file changed is read at the next ask.
  writePicture(later, 16);
  EXPECT_EQ(GalleryPicture(later).Width(), 8) << "kept until forgotten";
  ForgetGalleryPicture(later);
  // No wait is needed here, since forgetting also drops the once-a-second limit for this file.
  EXPECT_EQ(GalleryPicture(later).Width(), 16);
}

TEST_F(SideTabsTest, DigitKeysShowTheNumberedSlidesWhilePresenting) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) AddBackground(name);
  // "gone.jpg" has no file, so the keys count c.jpg as 1, a.jpg as 2, b.jpg as 3 and d.jpg as 4.
  PresenterSlides.slides = {"c.jpg", "gone.jpg", "a.jpg", "b.jpg", "d.jpg"};
  UiChoices.backgroundId = "none";
  UiPresenterMode = false;
  EXPECT_FALSE(window_->PressKey('1')) << "presenter off: the keys are not for slides";
  EXPECT_EQ(UiChoices.backgroundId, "none");
  UiPresenterMode = true;
  struct Case {
    int32_t key;
    bool used;
    const char* background;
  } cases[] = {
      {'2', true, "a.jpg"},                      // the missing slide gets no number
      {ui::KeyNumpad0 + 1, true, "c.jpg"},       // the keypad's 1
      {'5', false, "c.jpg"},                     // four slides exist
      {'4', true, "d.jpg"},
  };
  // The cases build on each other: an unused key must leave the background of the case before, as
  // '5' leaves c.jpg.
  for (const Case& c : cases) {
    EXPECT_EQ(window_->PressKey(c.key), c.used) << c.key;
    EXPECT_EQ(UiChoices.backgroundId, c.background) << c.key;
  }
  // Without Ctrl this key would show b.jpg; with it the press is left for others and d.jpg stays.
  EXPECT_FALSE(window_->PressKey('3', ui::Modifiers{.ctrl = true}));
  EXPECT_EQ(UiChoices.backgroundId, "d.jpg");
  // SetUp does not reset this global, so the test turns it off itself.
  UiPresenterMode = false;
}

TEST_F(SideTabsTest, PropAndVisitorTilesShowTheItemsOwnPictures) {
  // A prop and a visitor of a pack, each with its own blue thumbnail; nothing in the catalog.
  const fs::path packs = User() / "Packs";
  const std::array<std::pair<std::string, std::string>, 2> items = {
      {{"props", "prop_lamp"}, {"visitors", "visitor_owl"}}};
  for (const auto& [kind, item] : items) {
    fs::create_directories(packs / kind);
    std::ofstream(packs / kind / (item + ".json")) << "{}";
    // Needs ffmpeg on the search path. It writes a single flat frame, and the quotes keep a path
    // with spaces in one piece.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x3366CC:size=96x96 -frames:v 1 '" +
                           (packs / kind / (item + "_thumb.jpg")).string() + "'").c_str()), 0);
  }
  // The prop list is set by hand while the visitors are read from the pack. Both use the name
  // without its prefix: "prop_lamp" is "lamp", "visitor_owl" is "owl".
  ContentLists.props = {"lamp"};
  ContentLists.propTitles = {"Lamp"};
  RefreshVisitorList();
  ASSERT_EQ(VisitorList(), std::vector<std::string>{"owl"});
  const auto isBlue = [](const std::array<int, 3>& p) {
    return std::abs(p[0] - 0x33) < 16 && std::abs(p[1] - 0x66) < 16 && std::abs(p[2] - 0xCC) < 16;
  };
  // The gallery pictures load on a worker: the tiles show them on a later paint.
  const auto tileShowsItsPicture = [&](ActionId kind, int32_t index) {
    // Up to 200 paints with 10 ms between them, so at least two seconds before giving up. A
    // missing tile ends the loop at once, because waiting is for the picture only.
    for (int attempt = 0; attempt < 200; ++attempt) {
      PaintTab("background_item_pictures", [](float& y) { DrawBackgroundTab(y); });
      const HitRegion* tile = Region(kind, index);
      if (!tile) return false;
      if (isBlue(PixelAt((tile->left + tile->right) / 2, tile->top + 24))) return true;
      // Lets the window's waiting work run between two paints, so that a finished picture can
      // arrive.
      toolkit_->RunPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  EXPECT_TRUE(tileShowsItsPicture(ActionId::AddProp, 0)) << "the lamp's tile";
  // Index 0 is "nobody", so the only visitor is 1.
  EXPECT_TRUE(tileShowsItsPicture(ActionId::ChooseVisitor, 1)) << "the owl's tile";
}

TEST(BuiltinItems, EveryPropAndVisitorBesideTheProgramShipsItsPicture) {
  int items = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(QV_BIN_DIR)) {
    const std::string file = entry.path().filename().string();
    if (entry.path().extension() != ".json" || !(file.starts_with("prop_") || file.starts_with("visitor_"))) continue;
    ++items;
    const fs::path thumb = entry.path().parent_path() / (entry.path().stem().string() + "_thumb.jpg");
    // A missing picture counts as 0 bytes, so it fails this check with its path instead of
    // throwing from file_size.
    EXPECT_GT(fs::exists(thumb) ? fs::file_size(thumb) : 0u, 1000u) << thumb;
  }
  // Without this the test would pass on a folder that holds no items at all.
  EXPECT_GE(items, 5) << "the built-in props and the visitor";
}
