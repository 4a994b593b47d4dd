// The Faces tab's operations on the offscreen main window over a private user folder: own
// photo faces added and removed, downloaded props and animal faces deleted, models imported,
// chosen from the catalogue, downloaded from the loopback server, and cancelled.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "library/library.h"
#include "library/own_items.h"
#include "platform/ini/ini.h"
#include "platform/ui/ui.h"
#include "tests/library/download_fixture.h"
#include "tests/panels/main_window_fixture.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/faces_tab.h"
#include "ui/panels/panels.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// Joins a private user folder with the offscreen main window. The folder is set up before the
// window opens and torn down after it closes, so the window never outlives the files it works on.
class FacesOperations : public UserFolderTest, public MainWindowFixture {
 protected:
  void SetUp() override {
    UserFolderTest::SetUp();
    Open();
  }
  void TearDown() override {
    Close();
    UseDownloadTestHooks("", "");
    UserFolderTest::TearDown();
  }
};

// The same pairing over the download fixture, for tests in which a model really travels from the
// loopback server. A test must register its answer before it calls WearDownload.
class ModelDownloads : public DownloadTest, public MainWindowFixture {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // The base set-up can skip or fail. The window then stays unopened, which is why TearDown
    // tests toolkit_ before it waits for a download.
    if (IsSkipped() || HasFatalFailure()) return;
    Open(true);
  }
  void TearDown() override {
    // A download still running reports to the window before it goes.
    if (toolkit_) RunUntil([] { return ModelDownloadRow() < 0; });
    Close();
    DownloadTest::TearDown();
  }
};

}  // namespace

TEST_F(FacesOperations, AddingAPhotoThreeTimesGivesThreeFacesAndWearsTheLast) {
  const fs::path picked = home_ / "photo.jpg";
  Write(picked, "jpeg");
  for (int i = 0; i < 3; ++i) {
    // One queued choice serves one AddOwnFace call. The later call with nothing queued therefore
    // acts as a cancelled dialog.
    window_->QueueFileChoice({picked});
    AddOwnFace();
  }
  // The list is sorted by file name and a space sorts before a dot, so the numbered copies precede
  // "photo.jpg". The indexes below follow this order: 0 is "photo 2.jpg", 1 is "photo 3.jpg", 2 is
  // "photo.jpg".
  EXPECT_EQ(OwnFaceList(), (std::vector<std::string>{"photo 2.jpg", "photo 3.jpg", "photo.jpg"}));
  EXPECT_EQ(UiChoices.ownFaceId, "photo 3.jpg");
  EXPECT_EQ(UiChoices.faceKind, Photo);
  // Cancelled: nothing changes; an unreadable file says so and keeps the choice.
  AddOwnFace();
  EXPECT_EQ(OwnFaceList().size(), 3u);
  window_->QueueFileChoice({home_ / "gone.jpg"});
  AddOwnFace();
  EXPECT_EQ(UiStatusText, "Couldn't read that picture.");
  EXPECT_EQ(UiChoices.ownFaceId, "photo 3.jpg");

  // Removing another face leaves the worn one alone; removing the worn one goes back to My face.
  RemoveOwnFace(2);
  EXPECT_EQ(UiChoices.faceKind, Photo);
  EXPECT_FALSE(fs::exists(FacesFolder() / "photo.jpg"));
  // Two faces are left, so 7 and -1 both lie outside the list and must be ignored.
  RemoveOwnFace(7);
  RemoveOwnFace(-1);
  EXPECT_EQ(OwnFaceList().size(), 2u);
  RemoveOwnFace(1);
  EXPECT_EQ(UiChoices.faceKind, MyFace);
  EXPECT_EQ(UiChoices.ownFaceId, "");
  EXPECT_EQ(OwnFaceList(), (std::vector<std::string>{"photo 2.jpg"}));
}

TEST_F(FacesOperations, DeletingAPropTakesItFromTheRoomAsOneStep) {
  const fs::path props = PacksFolder() / "props";
  Write(props / "prop_cup.json", "{\"title\":\"Tea cup\"}");
  Write(props / "prop_cup.png");
  // Its name begins with "prop_cup" too, so deleting by prefix instead of by whole id would take
  // this file as well.
  Write(props / "prop_cupboard.json");
  ContentLists.props = {"cup", "cupboard"};
  ContentLists.propTitles = {"Tea cup", "Cupboard"};
  UiChoices.placedProps = {PropPlacement{}, PropPlacement{}, PropPlacement{}};
  UiChoices.placedProps[0].name = "cup";
  UiChoices.placedProps[1].name = "cupboard";
  UiChoices.placedProps[2].name = "cup";
  UiChoices.selectedPreviewObject = 101;
  // Both placed cups go in a single undo step and the cupboard between them stays. The selection
  // is cleared to -1.
  DeleteProp("cup");
  ASSERT_EQ(UiChoices.placedProps.size(), 1u);
  EXPECT_EQ(UiChoices.placedProps[0].name, "cupboard");
  EXPECT_EQ(UiChoices.selectedPreviewObject, -1);
  EXPECT_EQ(UndoSteps().size(), 1u);
  EXPECT_EQ(UiStatusText, "Deleted Tea cup from this computer.");
  EXPECT_TRUE(fs::exists(props / "prop_cupboard.json"));
  EXPECT_FALSE(fs::exists(props / "prop_cup.png"));

  // A prop that is not in the room makes no undo step.
  Write(props / "prop_vase.json");
  // No title was listed for this prop, so the message falls back to its id.
  DeleteProp("vase");
  EXPECT_EQ(UndoSteps().size(), 1u);
  EXPECT_EQ(UiStatusText, "Deleted vase from this computer.");
  EXPECT_FALSE(fs::exists(props / "prop_vase.json"));
}

TEST_F(FacesOperations, DeletingTheWornAnimalFaceTakesTheFaceOff) {
  const fs::path faces = PacksFolder() / "faces";
  Write(faces / "face_fox.json", "{\"title\":\"Red fox\"}");
  Write(faces / "face_fox.png");
  // Reads the title from the JSON into the lists, so the message can say "Red fox" rather than
  // "fox".
  RefreshAnimalFaceList();
  UiChoices.faceKind = Animal;
  UiChoices.animalFace = "fox";
  DeleteAnimalFace("fox");
  EXPECT_EQ(UiChoices.faceKind, MyFace);
  EXPECT_EQ(UiChoices.animalFace, "");
  EXPECT_EQ(UndoSteps().size(), 1u);
  EXPECT_EQ(UiStatusText, "Deleted Red fox from this computer.");
  EXPECT_TRUE(ContentLists.animalFaces.empty());
  // One with no files here reports the same and changes nothing.
  DeleteAnimalFace("owl");
  EXPECT_EQ(UiStatusText, "Deleted owl from this computer.");
  EXPECT_EQ(UndoSteps().size(), 1u);
}

TEST_F(FacesOperations, ImportingTheSameFileTwiceMakesTwoModelsOfOneName) {
  const fs::path source = home_ / "Sunlit_Seaside.glb";
  Write(source, "glTF");
  window_->QueueFileChoice({source});
  // Takes the queued file through the picker, while the second import below calls ImportModel
  // directly. Both must end with the new model chosen.
  PickModelFile();
  const std::string first = UiChoices.model;
  ImportModel(source);
  const std::string second = UiChoices.model;
  ASSERT_EQ(OwnModelList().size(), 2u);
  // The id tells two imports apart; the display name does not, so it can't serve as a key.
  EXPECT_NE(first, second);
  EXPECT_EQ(ModelDisplayName(first), ModelDisplayName(second));
  EXPECT_EQ(UiStatusText, "Model imported. Use Size, Position and the turns to seat it.");
  // Importing must already have made the entry, at its default values, because at() throws when
  // the key is absent.
  EXPECT_EQ(UiChoices.modelFits.at(second), ModelFit{});
  // The catalogue's tile refers to the first in list order and chooses it without a download.
  EXPECT_EQ(OwnModelForCatalogueModel(0), OwnModelList()[0]);
  EXPECT_EQ(OwnModelForCatalogueModel(1), "");
  UiChoices.model.clear();
  // With an own copy present the call only chooses it, so the download row stays at -1.
  WearDownload(0);
  EXPECT_EQ(UiChoices.model, OwnModelList()[0]);
  EXPECT_EQ(ModelDownloadRow(), -1);

  ImportModel(home_ / "missing.glb");
  EXPECT_EQ(UiStatusText, "Couldn't read that model.");
}

TEST_F(FacesOperations, CancelGoesBackToThePreviousModelOrFace) {
  Write(ModelsFolder() / "mine-00000001.glb");
  RefreshOwnModelList();
  // The previous model still exists: it comes back.
  ModelBeforeLoad = "mine-00000001";
  // No file exists for this id: it plays the model still loading when the user cancels.
  UiChoices.model = "mine-00000002";
  CancelModelLoad();
  EXPECT_EQ(UiChoices.model, "mine-00000001");
  // Gone, or none: the face worn before comes back.
  ModelBeforeLoad = "mine-0000000f";
  EffectBeforeModel = Orange;
  CancelModelLoad();
  EXPECT_EQ(UiChoices.model, "");
  EXPECT_EQ(UiChoices.faceKind, Orange);
  // Both remembered values are reset once used, so a later cancel can't bring back a stale model
  // or face.
  EXPECT_EQ(ModelBeforeLoad, "");
  EXPECT_EQ(EffectBeforeModel, MyFace);
}

TEST_F(FacesOperations, TheDetailDefaultsToTheComputersAndTakesAStoredChoice) {
  UiChoices.model = "mine-00000001";
  EXPECT_EQ(ModelDetailLevel(), DefaultModelDetail());
  EXPECT_EQ(UiChoices.modelFits.count("mine-00000001"), 0u) << "looked up without making an entry";
  // All three lie outside the stored range, which runs from 1 up to but not including 4, so the
  // computer's default applies.
  for (const float stored : {0.0f, 4.0f, -1.0f}) {
    UiChoices.modelFits["mine-00000001"].detail = stored;
    EXPECT_EQ(ModelDetailLevel(), DefaultModelDetail()) << stored;
  }
  // The fraction is cut off and the level counts from 0: 3.7 becomes 3, then level 2. Rounding
  // would give 4, which is out of range.
  UiChoices.modelFits["mine-00000001"].detail = 3.7f;
  EXPECT_EQ(ModelDetailLevel(), 2);
}

TEST_F(ModelDownloads, ACatalogueModelIsDownloadedImportedAndWorn) {
  Server().Answer("/models/Elderly_Man_Bust.glb", std::string(50000, 'g'));
  WearDownload(1);
  EXPECT_EQ(ModelDownloadRow(), 1);
  EXPECT_EQ(UiStatusText, "Downloading Elderly Man Bust\u2026");
  WearDownload(0);  // a second one is not queued
  EXPECT_EQ(ModelDownloadRow(), 1);
  // The download finishes in the background; RunUntil keeps the window running until its result
  // has been handled and the row is back at -1.
  ASSERT_TRUE(RunUntil([] { return ModelDownloadRow() < 0; }));
  ASSERT_EQ(OwnModelList().size(), 1u);
  EXPECT_EQ(UiChoices.model, OwnModelList()[0]);
  EXPECT_EQ(ModelDisplayName(UiChoices.model), "Elderly Man Bust");
  EXPECT_EQ(OwnModelForCatalogueModel(1), UiChoices.model);
  EXPECT_FALSE(fs::exists(CatalogueModelDownloadPath(1))) << "the download's own file goes once imported";
  EXPECT_FALSE(fs::exists(CatalogueModelDownloadPath(1).string() + ".part"));
}

TEST_F(ModelDownloads, AFailedDownloadSaysSoAndACancelledOneIsDiscarded) {
  WearDownload(0);  // nothing is served: 404
  ASSERT_TRUE(RunUntil([] { return ModelDownloadRow() < 0; }));
  EXPECT_EQ(UiStatusText, "Couldn't download Sunlit Seaside. Check the internet connection and try again.");
  EXPECT_TRUE(OwnModelList().empty());

  Server().Answer("/models/Sunlit_Seaside.glb", std::string(50000, 'g'));
  WearDownload(0);
  // Cancelling only marks the download. The flag stays set until the running transfer has ended,
  // and its result is then dropped instead of imported.
  CancelModelLoad();
  EXPECT_TRUE(ModelDownloadCancelled());
  EXPECT_EQ(UiStatusText, "");
  // The card returns the y where it ended, so getting 134 back means it took no room.
  EXPECT_EQ(DrawModelLoadingCard(0, 134), 134) << "the card goes at once";
  ASSERT_TRUE(RunUntil([] { return ModelDownloadRow() < 0; }));
  EXPECT_FALSE(ModelDownloadCancelled());
  EXPECT_TRUE(OwnModelList().empty());
  EXPECT_FALSE(fs::exists(CatalogueModelDownloadPath(0)));
}
