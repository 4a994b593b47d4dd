// The Faces tab painted offscreen over fixture folders: the face grid's order, geometry and
// regions, which sections and rows show for which face, the touch-up row's cells, the
// step-out card, and clicks run through the regions the paint pushed.
#include "ui/panels/faces_tab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "base/base.h"
#include "engine/engine.h"
#include "library/downloads.h"
#include "library/library.h"
#include "tests/engine/engine_stand_in.h"
#include "tests/library/user_folder.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/toolkit.h"

namespace fs = std::filesystem;

namespace {

constexpr float Left = 20, Width = 388;
const float Cell = (Width - 20) / 3;

class FacesTab : public UserFolderTest {
 protected:
  void SetUp() override {
    UserFolderTest::SetUp();
    if (BodyFormat.Empty()) MakeTextFormats();
    UiChoices = UiChoicesRecord{};
    UiChoices.faceKind = MyFace;
    SaveSuppressed = true;
    target_ = gfx::Bitmap::Create(440, 2400);
    canvas_.SetTarget(target_);
    UiGraphics.canvas = &canvas_;
    PanelX = Left;
    PanelWidth = Width;
    HoveredRegion = {};
    qvtest::PublishModelReport(0, 0, false);
    Refresh();
  }
  void TearDown() override {
    UiGraphics.canvas = nullptr;
    SaveSuppressed = false;
    UserFolderTest::TearDown();
  }

  static void Refresh() {
    RefreshOwnFaceList();
    RefreshAnimalFaceList();
    RefreshOwnModelList();
    LoadPackCatalog();
  }

  // One paint of the tab from y 16; the y it ended at.
  float Paint() {
    HitRegions.clear();
    SliderBindings.clear();
    canvas_.BeginDraw();
    canvas_.Clear(HexColour(0x232325));
    float y = 16;
    DrawFacesTab(y);
    canvas_.EndDraw();
    return y;
  }

  static std::vector<HitRegion> Regions(ActionId kind) {
    std::vector<HitRegion> found;
    for (const HitRegion& r : HitRegions)
      if (r.kind == kind) found.push_back(r);
    return found;
  }

  // The grid's tiles in drawing order as (kind, index), from the regions of a paint.
  static std::vector<std::pair<ActionId, int32_t>> GridTiles() {
    constexpr ActionId TileKinds[] = {ActionId::BuiltInFace, ActionId::AnimalFace, ActionId::DownloadPack,
                                      ActionId::OwnPhotoFace, ActionId::AddOwnFace};
    std::vector<std::pair<ActionId, int32_t>> tiles;
    for (const HitRegion& r : HitRegions)
      if (std::find(std::begin(TileKinds), std::end(TileKinds), r.kind) != std::end(TileKinds))
        tiles.emplace_back(r.kind, r.index);
    return tiles;
  }

  void AnimalFace(const std::string& id) {
    Write(PacksFolder() / "faces" / ("face_" + id + ".json"), "{\"title\":\"The " + id + "\"}");
    Write(PacksFolder() / "faces" / ("face_" + id + ".png"), "png");
  }

  void Catalog(const std::vector<std::string>& facePackIds) {
    std::string text = "{\"packs\":[";
    for (size_t i = 0; i < facePackIds.size(); ++i)
      text += std::string(i ? "," : "") + "{\"id\":\"" + facePackIds[i] + "\",\"kind\":\"face\",\"title\":\"Pack " +
              facePackIds[i] + "\",\"files\":[{\"path\":\"faces/" + facePackIds[i] + ".json\",\"size\":1500000," +
              "\"sha256\":\"" + std::string(64, 'a') + "\"}]}";
    Write(PacksFolder() / "catalog.json", text + "]}");
  }

  // The paint as a picture in the build folder, to look at.
  void SaveReference(const char* name) const {
    WritePngFile(ExeFolder() / name, target_.Data(), target_.Width(), target_.Height());
  }

  gfx::Colour PixelAt(float x, float y) const {
    const uint8_t* p = target_.Data() + static_cast<size_t>(y) * target_.Stride() + static_cast<size_t>(x) * 4;
    return {p[2] / 255.0f, p[1] / 255.0f, p[0] / 255.0f, p[3] / 255.0f};
  }

  gfx::Bitmap target_;
  gfx::Canvas canvas_;
};

bool IsAccent(gfx::Colour c) {
  return std::abs(c.r - AccentColour.r) < 0.05f && std::abs(c.g - AccentColour.g) < 0.05f &&
         std::abs(c.b - AccentColour.b) < 0.05f;
}

}  // namespace

TEST_F(FacesTab, WithNothingAddedTheGridIsTheSevenFacesAndAddYoursInThreeRows) {
  Paint();
  const auto tiles = GridTiles();
  const std::vector<std::pair<ActionId, int32_t>> expected = {
      {ActionId::BuiltInFace, 0}, {ActionId::BuiltInFace, 1}, {ActionId::BuiltInFace, 2}, {ActionId::BuiltInFace, 3},
      {ActionId::BuiltInFace, 4}, {ActionId::BuiltInFace, 5}, {ActionId::BuiltInFace, 6}, {ActionId::AddOwnFace, 0}};
  EXPECT_EQ(tiles, expected);
  // Tile j sits at column j mod 3, row j div 3; the labelled ones reach 22 below the square.
  const std::vector<HitRegion> faces = Regions(ActionId::BuiltInFace);
  ASSERT_EQ(faces.size(), 7u);
  const float top = faces[0].top;
  for (size_t j = 0; j < faces.size(); ++j) {
    EXPECT_FLOAT_EQ(faces[j].left, Left + static_cast<float>(j % 3) * (Cell + 10)) << j;
    EXPECT_FLOAT_EQ(faces[j].top, top + static_cast<float>(j / 3) * (Cell + 32)) << j;
    EXPECT_FLOAT_EQ(faces[j].right - faces[j].left, Cell);
    EXPECT_FLOAT_EQ(faces[j].bottom - faces[j].top, Cell + 22);
  }
  const HitRegion add = Regions(ActionId::AddOwnFace).at(0);
  EXPECT_FLOAT_EQ(add.left, Left + Cell + 10);
  EXPECT_FLOAT_EQ(add.top, top + 2 * (Cell + 32));
  // "My face" and the "None" model are chosen together: both carry the ring.
  EXPECT_TRUE(IsAccent(PixelAt(faces[0].left + 3, faces[0].top + Cell / 2)));
  EXPECT_FALSE(IsAccent(PixelAt(faces[1].left + 3, faces[1].top + Cell / 2)));
  const HitRegion none = Regions(ActionId::ChooseModel).at(0);
  EXPECT_TRUE(IsAccent(PixelAt(none.left + 3, (none.top + none.bottom - 22) / 2)));
  SaveReference("faces_tab_empty.png");
}

TEST_F(FacesTab, MurrelLikeFacesSitAfterGooglyMurrelAndTheRestAfterTheKitten) {
  AnimalFace("zebra");
  AnimalFace("coffeebean");
  AnimalFace("evilmurrel");
  Catalog({"face_goldmurrel", "face_evilmurrel", "face_owl", "bg_other"});
  Write(FacesFolder() / "me.jpg");
  Refresh();
  ASSERT_EQ(ContentLists.animalFaces, (std::vector<std::string>{"coffeebean", "evilmurrel", "zebra"}));
  ASSERT_EQ(PackCatalog().size(), 4u);
  Paint();
  // The catalogue's murrels first (the installed evil murrel as its animal tile, the gold one
  // to download), then the other murrel-like animals, then the built-ins' rest, the other
  // animals, the packs still to download (a face pack not named "face_…" among them), the
  // photos and "Add yours".
  const std::vector<std::pair<ActionId, int32_t>> expected = {
      {ActionId::BuiltInFace, 0},  {ActionId::BuiltInFace, 1},  {ActionId::BuiltInFace, 2}, {ActionId::DownloadPack, 0},
      {ActionId::AnimalFace, 1},   {ActionId::AnimalFace, 0},   {ActionId::BuiltInFace, 3}, {ActionId::BuiltInFace, 4},
      {ActionId::BuiltInFace, 5},  {ActionId::BuiltInFace, 6},  {ActionId::AnimalFace, 2},  {ActionId::DownloadPack, 2},
      {ActionId::DownloadPack, 3}, {ActionId::OwnPhotoFace, 0}, {ActionId::AddOwnFace, 0}};
  EXPECT_EQ(GridTiles(), expected);
  EXPECT_TRUE(IsMurrelLikeFace("murrel"));
  EXPECT_FALSE(IsMurrelLikeFace("urrel"));
  EXPECT_FALSE(IsMurrelLikeFace("coffeebeans"));
  // Own photo faces push the square only; everything else has its label under it.
  SaveReference("faces_tab_packs.png");
  const HitRegion photo = Regions(ActionId::OwnPhotoFace).at(0);
  EXPECT_FLOAT_EQ(photo.bottom - photo.top, Cell);
}

TEST_F(FacesTab, TheFaceSectionAndThePhotoOptionsFollowTheChosenFace) {
  Write(FacesFolder() / "me.jpg");
  Refresh();
  struct Case {
    int32_t kind;
    std::string photo;
    size_t shapeCells;  // regions of FaceShape
    bool adjust;        // OpenAdjust
    bool photoOptions;  // PhotoEyes and PhotoMouth
  } cases[] = {
      {MyFace, "", 0, false, false}, {GooglyMurrel, "", 0, true, false}, {Murrel, "", 2, true, false},
      {Orange, "", 3, true, false},  {Kitten, "", 2, true, false},       {Photo, "", 0, true, false},
      {Photo, "me.jpg", 0, true, true},
  };
  for (const Case& c : cases) {
    UiChoices.faceKind = c.kind;
    UiChoices.ownFaceId = c.photo;
    Paint();
    EXPECT_EQ(Regions(ActionId::FaceShape).size(), c.shapeCells) << c.kind;
    EXPECT_EQ(!Regions(ActionId::OpenAdjust).empty(), c.adjust) << c.kind;
    EXPECT_EQ(Regions(ActionId::PhotoEyes).size(), c.photoOptions ? 2u : 0u) << c.kind;
    EXPECT_EQ(Regions(ActionId::PhotoMouth).size(), c.photoOptions ? 2u : 0u) << c.kind;
    // The photo's Neck and Long hair bind the photo fit's own values.
    if (c.photoOptions) {
      ASSERT_GE(SliderBindings.size(), 2u);
      EXPECT_EQ(SliderBindings[SliderBindings.size() - 2].value, &UiChoices.photoFaceFit.neck);
      EXPECT_EQ(SliderBindings.back().value, &UiChoices.photoFaceFit.longHair);
    }
  }
}

TEST_F(FacesTab, TouchUpOffersTheLegacyLookOnlyWhileItIsChosenAndNotUnderAFace) {
  struct Case {
    int32_t look;
    int32_t face;
    std::vector<int32_t> cells;
    bool styleRow;  // Feminine / Masculine
  } cases[] = {
      {NoLook, MyFace, {NoLook, 4}, false},
      {OldAge, MyFace, {NoLook, 4, OldAge}, false},
      {2, MyFace, {NoLook, 2, 4}, true},
      {4, Murrel, {}, false},  // shown dimmed, nothing to click
  };
  for (const Case& c : cases) {
    UiChoices.look = c.look;
    UiChoices.faceKind = c.face;
    Paint();
    if (c.cells.empty()) {
      EXPECT_TRUE(Regions(ActionId::TouchUpLook).empty());
    } else {
      EXPECT_EQ(UiLookCells(), c.cells) << c.look;
      EXPECT_EQ(Regions(ActionId::TouchUpLook).size(), c.cells.size()) << c.look;
    }
    EXPECT_EQ(Regions(ActionId::Masculine).size(), c.styleRow ? 2u : 0u) << c.look;
  }
  // A click on a cell takes its look; "None" then drops the legacy cell from the next paint.
  UiChoices.faceKind = MyFace;
  UiChoices.look = OldAge;
  Paint();
  RunAction(Regions(ActionId::TouchUpLook).at(0));
  EXPECT_EQ(UiChoices.look, NoLook);
  Paint();
  EXPECT_EQ(UiLookCells(), (std::vector<int32_t>{NoLook, 4}));
}

TEST_F(FacesTab, AClickOnATileWearsItsFace) {
  AnimalFace("zebra");
  Refresh();
  Paint();
  const HitRegion orange = Regions(ActionId::BuiltInFace).at(3);
  const std::optional<HitRegion> hit = FindHitRegion({orange.left + Cell / 2, orange.top + Cell / 2});
  ASSERT_TRUE(hit);
  RunAction(*hit);
  EXPECT_EQ(UiChoices.faceKind, Orange);
  Paint();
  RunAction(Regions(ActionId::AnimalFace).at(0));
  EXPECT_EQ(UiChoices.faceKind, Animal);
  EXPECT_EQ(UiChoices.animalFace, "zebra");
  // A list that changed since the paint does no harm.
  RunAction(HitRegion{0, 0, 0, 0, ActionId::AnimalFace, 5});
  EXPECT_EQ(UiChoices.animalFace, "zebra");
}

TEST_F(FacesTab, TheModelRowsShowOnceTheModelIsDrawn) {
  Write(ModelsFolder() / "mine-00000001.glb", "glTF");
  Refresh();
  UiChoices.model = "mine-00000001";
  Paint();
  EXPECT_TRUE(Regions(ActionId::ModelMouth).empty());
  EXPECT_TRUE(Regions(ActionId::ModelDetail).empty());
  // The None tile, the two catalogue tiles, the own model and the Import tile.
  EXPECT_EQ(Regions(ActionId::ChooseModel).size(), 2u);
  EXPECT_EQ(Regions(ActionId::DownloadModel).size(), 2u);
  EXPECT_EQ(Regions(ActionId::PickModelFile).size(), 1u);

  qvtest::PublishModelReport(200000, 150000, false);
  Paint();
  EXPECT_EQ(Regions(ActionId::ModelMouth).size(), 3u) << "no rig: Hinge, Stretch, Hole";
  EXPECT_EQ(Regions(ActionId::ModelDetail).size(), 3u);
  EXPECT_EQ(Regions(ActionId::OpenCutTool).size(), 1u);
  // A stored "Built-in" without a rig counts as the default; a click on Hole stores 4.
  UiChoices.modelFits["mine-00000001"].mouthStyle = 1;
  Paint();
  RunAction(Regions(ActionId::ModelMouth).at(2));
  EXPECT_EQ(UiChoices.modelFits["mine-00000001"].mouthStyle, 4.0f);
  qvtest::PublishModelReport(200000, 150000, true);
  Paint();
  EXPECT_EQ(Regions(ActionId::ModelMouth).size(), 4u);
  RunAction(Regions(ActionId::ModelMouth).at(0));
  EXPECT_EQ(UiChoices.modelFits["mine-00000001"].mouthStyle, 1.0f);
  RunAction(Regions(ActionId::ModelDetail).at(2));
  EXPECT_EQ(ModelDetailLevel(), 2);
  qvtest::PublishModelReport(200000, 150000, false);
}

TEST_F(FacesTab, TheStepOutCardShowsOnlyOverNoBackgroundAndAWidePreview) {
  const auto cardRegions = [&](const gfx::Rect& preview) {
    HitRegions.clear();
    canvas_.BeginDraw();
    DrawStepOutCard(preview);
    canvas_.EndDraw();
    return Regions(ActionId::StepOutNotNow).size();
  };
  const gfx::Rect wide{0, 0, 700, 400}, narrow{0, 0, 300, 200};
  EXPECT_EQ(cardRegions(wide), 0u) << "no floating head, no torso";
  UiChoices.floatingHead = true;
  EXPECT_EQ(cardRegions(wide), 1u);
  EXPECT_EQ(cardRegions(narrow), 0u);
  UiChoices.backgroundId = "blur";
  EXPECT_EQ(cardRegions(wide), 0u);
  UiChoices.backgroundId = "none";
  RunAction(HitRegion{0, 0, 0, 0, ActionId::StepOutNotNow, 0});  // Not now
  EXPECT_EQ(cardRegions(wide), 0u);
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ToggleFloatingHead, 0});  // Floating head off …
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ToggleFloatingHead, 0});  // … and on again brings it back
  EXPECT_EQ(cardRegions(wide), 1u);
  RunAction(HitRegion{0, 0, 0, 0, ActionId::CaptureEmptyRoom, 0});
  EXPECT_EQ(UiRoomCaptureCountdown(), 3);
  EXPECT_EQ(cardRegions(narrow), 0u) << "the countdown's pill has no buttons";
}

TEST(PresenterArms, FollowTheFaceTheBodyAndTheTorso) {
  struct Case {
    int32_t face;
    const char* animal;
    bool floating;
    const char* torso;
    bool arms;
  } cases[] = {
      {Animal, "beastmurrel", true, "body_suit", false}, {Animal, "zebra", false, "", true},
      {MyFace, "", true, "", true},                       {MyFace, "", false, "body_suit", true},
      {MyFace, "", false, "robe", false},
  };
  for (const Case& c : cases) {
    UiChoices = UiChoicesRecord{};
    UiChoices.faceKind = c.face;
    UiChoices.animalFace = c.animal;
    UiChoices.floatingHead = c.floating;
    UiChoices.torso = c.torso;
    EXPECT_EQ(PresenterArmsAvailable(), c.arms) << c.animal << c.torso;
  }
}
