// The action dispatcher against the real engine running on a video file in this process:
// what each action leaves in the engine's choices (read where the engine reads them), the
// order of ApplyChoices' steps as far as one step decides what a later one hands over, ids
// and arguments from outside that name nothing, the choices saved and read back, and the
// video files played as the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/engine.h"
#include "platform/audio/audio.h"
#include "platform/ini/ini.h"
#include "platform/picture/picture.h"
#include "library/library.h"
#include "tests/media/movie_fixtures.h"
#include "tests/support/engine_on_clip.h"
#include "tests/support/fake_audio.h"
#include "tests/video/media_fixtures.h"
#include "ui/choices.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

namespace fs = std::filesystem;

// The parent folders come first, because an output stream does not create them. Pictures and
// models get the same two characters as the json files, so the tests can count on names and paths
// but not on readable content. An existing file is cut and written again, so repeated calls leave
// the same result.
void Touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "{}";
}

// Returned by value, so a result kept in a variable stays as it was while later actions change the
// engine's choices.
ChosenItems EngineCopy() { return EngineReadChoices(); }

// The first hat of the worn items' catalogue.
int32_t HatRow() {
  // The row counts from 0, while the wear action's argument is 1000 + row + 1: a hat in row 4 is
  // asked for with 1005, and 1000 itself means no hat.
  for (size_t i = 0; i < AccessoryCatalog.size(); ++i)
    if (AccessoryCatalog[i].slot == 1) return static_cast<int32_t>(i);
  return -1;
}

// The 1-based place of an item in a list (built-in items beside the program come first or
// between the test's own).
int32_t PlaceIn(const std::vector<std::string>& list, const std::string& name) {
  // In a list of "a" and "suit", "suit" gives 2. A name that is missing gives the size plus one,
  // here 3, which is an argument past the list's end.
  return static_cast<int32_t>(std::find(list.begin(), list.end(), name) - list.begin()) + 1;
}

// The region's rectangle is empty, because the action is run directly and not found by a click at
// a point. Actions without an argument, such as Undo, leave the index at 0.
void Act(ActionId kind, int32_t index = 0) { RunAction(HitRegion{0, 0, 0, 0, kind, index}); }

// One engine for the whole program, on a clip, as a headless run with a file has it.
class ActionTable : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the tools there is no clip to run on, so the pointer stays null and SetUp skips the
    // test before it touches the engine.
    if (movietest::HaveFfmpegTools()) engine_ = new qvtest::EngineOnClip("actions-home");
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also holds for a run in which the engine was
    // not started.
    delete engine_;
    engine_ = nullptr;
  }
  void SetUp() override {
    if (!movietest::HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
    // A failed assertion in SetUp keeps the test's body from running, so no test works on an
    // engine that is not up yet.
    ASSERT_TRUE(engine_->WaitUntilRunning()) << "the engine did not start on the file";
    // The fake sound system goes in before settings are loaded and actions run. It belongs to this
    // one test object, so TearDown has to take it out again.
    audio::UseSystem(&sound_);
    // The window's choices and state are globals that outlive a test. They start fresh here, or
    // one test's face or torso would still be on in the next.
    UiChoices = UiChoicesRecord{};
    UiState = UiStateRecord{};
    // Saving has to be on, since several tests read the settings file right after an action.
    SaveSuppressed = false;
    ClearUndoHistory();
    // The file saved by the test before must go before the load below, or its choices would come
    // back into the fresh record.
    fs::remove(SettingsFilePath());
    // The checks show how names are made from these files: "face_tiger.png" is the face "tiger",
    // "torso_suit.json" the torso "suit" and "mine1.glb" the model "mine1", while "beach.jpg" and
    // "me.png" keep their endings.
    const fs::path user = UserFolder();
    Touch(user / "Packs" / "faces" / "face_tiger.png");
    Touch(user / "Packs" / "faces" / "face_tiger.json");
    Touch(user / "Packs" / "visitors" / "visitor_bird.json");
    Touch(user / "Packs" / "torsos" / "torso_suit.json");
    Touch(user / "backgrounds" / "beach.jpg");
    Touch(user / "models" / "mine1.glb");
    Touch(user / "faces" / "me.png");
    EngineOptions options;
    LoadSettingsWith(options, "");
  }
  // The engine outlives this test and the fake sound system does not, so the pointer to it is
  // cleared before the member is destroyed.
  void TearDown() override { audio::UseSystem(nullptr); }

  // Static because the test framework makes a new fixture object for each test, while the engine
  // has to last for the whole suite.
  static qvtest::EngineOnClip* engine_;
  audiotest::FakeAudioSystem sound_;
};
qvtest::EngineOnClip* ActionTable::engine_ = nullptr;

// The cases run one after another on the same engine. Only the window's record is reset between
// them, so what a check reads is what the case's action handed over from that fresh record.
TEST_F(ActionTable, EachActionReachesTheEngineAndTheFile) {
  struct Case {
    const char* name;
    ActionId kind;
    int32_t index;
    // May be null, for a case that needs nothing beyond the fresh record; the loop tests it before
    // the call, since calling an empty function object throws.
    std::function<void()> before;
    std::function<void()> check;
  };
  // Looked up at run time, because built-in items can stand before the test's own and shift their
  // places. The lookup needs the lists that SetUp's files feed.
  const int32_t suit = PlaceIn(TorsoList(), "suit"), bird = PlaceIn(VisitorList(), "bird");
  const Case cases[] = {
      {"Filters off", ActionId::ToggleFilters, 0, nullptr, [] { EXPECT_FALSE(EngineReadChoices().filtersOn); }},
      {"built-in face row 2 (Orange)", ActionId::BuiltInFace, 2, nullptr,
       [] {
         // The argument is a row of the table and the engine gets that row's effect, so the two
         // numbers need not be equal.
         EXPECT_EQ(EngineReadChoices().faceKind, BuiltInFaces[2].effect);
         // The default of -1 makes a key that was not written fail the check instead of passing by
         // chance.
         EXPECT_EQ(ini::ReadInt(SettingsFilePath(), "quillvane", "face", -1), BuiltInFaces[2].effect);
       }},
      {"animal face 0", ActionId::AnimalFace, 0, nullptr,
       [] {
         EXPECT_EQ(EngineReadChoices().faceKind, Animal);
         EXPECT_EQ(EngineCopy().animalFaceName, "tiger");
       }},
      {"own photo face 0", ActionId::OwnPhotoFace, 0, [] { UiChoices.photoFaceFit.tilt = 90; },
       [] {
         EXPECT_EQ(EngineReadChoices().faceKind, Photo);
         EXPECT_EQ(EngineCopy().customFacePath, (FacesFolder() / "me.png").string());
       }},
      {"Old age on", ActionId::OldAge, 1, nullptr,
       [] {
         EXPECT_EQ(EngineReadChoices().look, OldAge);
         EXPECT_EQ(ini::ReadInt(SettingsFilePath(), "look", "look", -1), OldAge);
       }},
      {"a hat of the catalogue", ActionId::WearItem, 1000 + HatRow() + 1, nullptr,
       [] { EXPECT_EQ(EngineCopy().wearNames[1], AccessoryCatalog[HatRow()].id); }},
      {"no hat", ActionId::WearItem, 1000, [] { UiChoices.wearItems[1] = "cap"; },
       [] { EXPECT_EQ(EngineCopy().wearNames[1], ""); }},
      {"a torso", ActionId::ChooseTorso, suit, nullptr, [] { EXPECT_EQ(EngineCopy().torsoName, "suit"); }},
      {"floating head", ActionId::ToggleFloatingHead, 0, nullptr, [] { EXPECT_TRUE(EngineReadChoices().bodyless); }},
      {"You on the left", ActionId::PlaceSubject, 0, nullptr,
       [] {
         // Left and right are mirror images: argument 0 gives -0.245 and argument 2 gives +0.245,
         // with the same first value of 0.45.
         EXPECT_EQ(EngineCopy().subjectFit, (ItemFit{0.45f, -0.245f, 0, 0}));
         // The loop clears the undo history before the action, so one placement must leave exactly
         // one step.
         EXPECT_EQ(UndoSteps().size(), 1u);
       }},
      {"You on the right", ActionId::PlaceSubject, 2, nullptr,
       [] {
         EXPECT_EQ(EngineCopy().subjectFit, (ItemFit{0.45f, 0.245f, 0, 0}));
       }},
      {"a visitor", ActionId::ChooseVisitor, bird,
       [] {
         // A fit other than the default is set first; otherwise the check that a newly chosen
         // visitor starts with the default fit would prove nothing.
         UiChoices.visitorFit = ItemFit{2, 0, 0, 0};
       },
       [] {
         EXPECT_EQ(EngineCopy().visitorName, "bird");
         EXPECT_EQ(EngineCopy().visitorFit, ItemFit{});
       }},
      {"blur from the background choices", ActionId::ChooseBackground, 1, nullptr,
       [] {
         // Blur is a flag and not a file, so the engine's background name stays empty while the
         // window remembers "blur" as the last background.
         EXPECT_TRUE(EngineReadChoices().blurBackground);
         EXPECT_EQ(EngineCopy().backgroundName, "");
         EXPECT_EQ(UiChoices.lastBackground, "blur");
       }},
      {"the first background file", ActionId::ChooseBackground, 5, nullptr,
       [] {
         EXPECT_FALSE(EngineReadChoices().blurBackground);
         // The engine gets the full path, whereas the window's own choice holds just the file
         // name, as the test of the next start shows.
         EXPECT_EQ(EngineCopy().backgroundName, (BackgroundsFolder() / "beach.jpg").string());
       }},
      {"the quick switch back to a deleted background gives blur", ActionId::QuickSwitchBackground, 0,
       [] { UiChoices.lastBackground = "gone.jpg"; }, [] { EXPECT_EQ(UiChoices.backgroundId, "blur"); }},
      {"none keeps the last background", ActionId::StopWindowBackground, 0,
       [] {
         // Both fields hold the same file beforehand, so the check can tell that stopping the
         // background leaves the remembered one alone.
         UiChoices.backgroundId = "beach.jpg";
         UiChoices.lastBackground = "beach.jpg";
       },
       [] { EXPECT_EQ(UiChoices.lastBackground, "beach.jpg"); }},
      {"green screen in blue", ActionId::ScreenColour, 7, [] { UiChoices.greenScreen = true; },
       [] { EXPECT_EQ(EngineReadChoices().screenColour, 2); }},
      {"a prop selected twice is deselected", ActionId::SelectRoomProp, 0,
       [] {
         UiChoices.placedProps = {PropPlacement{"robot"}};
         // A placed prop is selected as 100 plus its place in the list, so 100 is the robot at
         // place 0. Selecting it again ends at -1, which means nothing is selected.
         UiChoices.selectedPreviewObject = 100;
       },
       [] { EXPECT_EQ(UiChoices.selectedPreviewObject, -1); }},
      {"a prop taken out", ActionId::RemoveRoomProp, 0,
       [] {
         UiChoices.placedProps = {PropPlacement{"robot"}, PropPlacement{"dog"}};
         // 101 is the dog at place 1. When the robot at place 0 is taken out, the dog moves to
         // place 0 and 101 would name no prop, so the selection must end at -1.
         UiChoices.selectedPreviewObject = 101;
       },
       [] {
         // Asserted rather than expected, because the next line reads the first element and an
         // empty list has none.
         ASSERT_EQ(EngineCopy().props.size(), 1u);
         EXPECT_EQ(EngineCopy().props[0].name, "dog");
         EXPECT_EQ(UiChoices.selectedPreviewObject, -1);
       }},
      {"Remove all filters", ActionId::RemoveAllFilters, 0,
       [] {
         UiChoices.faceKind = Banana;
         UiChoices.torso = "suit";
         UiChoices.faceFit = ItemFit{2, 0, 0, 0};
       },
       [] {
         EXPECT_EQ(EngineReadChoices().faceKind, MyFace);
         EXPECT_EQ(EngineCopy().torsoName, "");
         // Only the choices are taken off. The size and place set for a face are kept for the next
         // one, so the 2 must still be there.
         EXPECT_EQ(EngineCopy().faceFit, (ItemFit{2, 0, 0, 0})) << "fits stay";
         EXPECT_EQ(UiChoices.currentSceneId, "builtin.none");
       }},
      {"scene builtin.none acts as Remove all filters", ActionId::ApplyScene, 0, [] { UiChoices.faceKind = Banana; },
       [] { EXPECT_EQ(UiStatusText, "All filters off. Your saved faces and backgrounds are still here."); }},
      {"a filterless click on the preview asks for a filter", ActionId::PreviewClick, 0,
       [] { UiChoices.filtersOn = false; },
       [] { EXPECT_EQ(UiStatusText, "Pick a filter first, then click someone's face to give it to them too."); }},
      {"Detail Sharp for an imported model", ActionId::ModelDetail, 2,
       [] {
         UiChoices.model = "mine1";
         // Set to the user's own face, because a built-in face and a model exclude each other and
         // the model has to be the one worn here.
         UiChoices.faceKind = MyFace;
       },
       [] {
         // Argument 2 gives 300000 here and argument 0 gives 80000 in the test of ApplyChoices
         // further down.
         EXPECT_EQ(EngineCopy().modelBudget, 300000);
         EXPECT_EQ(EngineCopy().modelName, ModelFileOfChoice("mine1").string());
       }},
      {"a Mouth cell for a model without a fit makes its fit first", ActionId::ModelMouth, 1,
       [] {
         UiChoices.model = "mine1";
         UiChoices.faceKind = MyFace;
       },
       [] {
         // The fresh record has no entry for this model, so the action has to add one. Cell 1
         // stores mouth style 3, and the comparison of the whole fit shows that the other fields
         // kept their defaults.
         const ModelFit expected{.mouthStyle = 3};
         EXPECT_EQ(UiChoices.modelFits.at("mine1"), expected);
         EXPECT_EQ(EngineCopy().modelFit, expected);
       }},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, which would otherwise give only the line inside the
    // lambda.
    SCOPED_TRACE(c.name);
    UiChoices = UiChoicesRecord{};
    // Cleared so that a case checking the status text cannot pass on the text left by the case
    // before it.
    UiStatusText.clear();
    ClearUndoHistory();
    // The lists are read again for each case, since the arguments are places in them.
    RefreshBackgroundList();
    RefreshAnimalFaceList();
    RefreshOwnFaceList();
    RefreshTorsoList();
    RefreshVisitorList();
    RefreshOwnModelList();
    if (c.before) c.before();
    Act(c.kind, c.index);
    c.check();
  }
  // Checked once at the end: the cases only read choices, which would still look right if the
  // engine's run had stopped in between.
  ASSERT_FALSE(engine_->Ended()) << "the engine ran through every change";
}

TEST_F(ActionTable, VideoFilesPlayedStayInTheSourcesRowOnceAndRemovingThePlayingOneTurnsTheSourceOff) {
  const std::string first = videotest::Hd720Clip().string();
  const fs::path secondFile = engine_->Home() / "second clip.mp4";
  // Overwriting is allowed because a copy may already lie in the engine's home folder, and the
  // plain copy would then throw.
  fs::copy_file(first, secondFile, fs::copy_options::overwrite_existing);
  const std::string second = secondFile.string();
  const auto engineFile = [] {
    return EngineReadChoices().filePath;
  };
  // What an earlier test played is not this test's.
  while (!RecentSourceFiles().empty()) RemoveRecentVideoFile(0);

  PlayVideoFile(first);
  PlayVideoFile(second);
  // Playing the first file again makes it the source but neither adds a second row nor moves the
  // old one: three plays leave two rows in their first order.
  PlayVideoFile(first);
  EXPECT_EQ(RecentSourceFiles(), (std::vector<std::string>{first, second})) << "oldest first, each once";
  EXPECT_EQ(PlayingSourceFile(), first);
  EXPECT_TRUE(UiState.fileSourceActive);
  EXPECT_EQ(engineFile(), first);

  Act(ActionId::SourceRow, 1);
  EXPECT_EQ(engineFile(), second);
  EXPECT_EQ(PlayingSourceFile(), second);
  Act(ActionId::SourceRow, 2);  // no such row
  // The row past the end leaves the source as it was instead of turning it off.
  EXPECT_EQ(engineFile(), second);

  // The camera again: the file leaves the engine, the row stays.
  Act(ActionId::SourceRow, -1);
  EXPECT_FALSE(UiState.fileSourceActive);
  EXPECT_EQ(engineFile(), "");
  // Both rows are still there, so row 1 can be chosen again below without playing the file anew.
  EXPECT_EQ(RecentSourceFiles().size(), 2u);
  Act(ActionId::SourceRow, 1);
  EXPECT_EQ(engineFile(), second);

  // A row that does not play goes alone; the row that plays takes the source with it.
  Act(ActionId::RemoveSourceRow, 0);
  // With the first row gone the second file moves to row 0, so the same argument 0 below now
  // removes the playing one.
  EXPECT_EQ(RecentSourceFiles(), (std::vector<std::string>{second}));
  EXPECT_TRUE(UiState.fileSourceActive);
  EXPECT_FALSE(EngineReadChoices().sourceOff);
  Act(ActionId::RemoveSourceRow, 0);
  EXPECT_TRUE(RecentSourceFiles().empty());
  EXPECT_FALSE(UiState.fileSourceActive);
  EXPECT_TRUE(UiState.sourceTurnedOff);
  // The source is turned off and does not fall back to the camera, both in the window's state and
  // in what the engine reads.
  EXPECT_TRUE(EngineReadChoices().sourceOff);
  Act(ActionId::RemoveSourceRow, 0);  // nothing left to remove
  EXPECT_TRUE(UiState.sourceTurnedOff);

  // Back on the clip the other tests run on.
  PlayVideoFile(first);
  // Playing a file also clears the turned-off state, which has to happen here because the engine
  // is shared with the other tests.
  EXPECT_FALSE(EngineReadChoices().sourceOff);
  EXPECT_FALSE(UiState.sourceTurnedOff);
  EXPECT_EQ(engineFile(), first);
}

TEST_F(ActionTable, ApplyChoicesDecidesBetweenAFaceAndAModelByWhichCameLast) {
  // A model chosen while a built-in face is on takes the face off.
  UiChoices.faceKind = Banana;
  UiChoices.startModel = "";
  // Places in the model list count from 1 here, so 1 is the test's own "mine1".
  Act(ActionId::ChooseModel, 1);
  EXPECT_EQ(UiChoices.model, "mine1");
  EXPECT_EQ(EngineReadChoices().faceKind, MyFace) << "the face kind goes to the engine after the choice between them";
  EXPECT_EQ(EffectBeforeModel, Banana) << "the face is remembered before the model takes its place";
  // A built-in face chosen while the model is worn takes the model off at the next apply.
  Act(ActionId::BuiltInFace, 3);
  // The opposite direction of the step above: now the model is worn and the face is the newer
  // choice, so the model's name is emptied in the record and in the engine.
  EXPECT_EQ(UiChoices.model, "");
  EXPECT_EQ(EngineCopy().modelName, "");
  EXPECT_NE(EngineReadChoices().faceKind, MyFace);

  // A photo face hands over its own placement and its turn in radians, sign turned.
  UiChoices.ownFaceId = "me.png";
  UiChoices.faceKind = Photo;
  // The three nines must not reach the engine. Only 1.5 is taken from this fit; the two values
  // after it come from the photo face's x and y, and the last becomes 0.
  UiChoices.faceFit = ItemFit{1.5f, 9, 9, 9};
  UiChoices.photoFaceFit = {.x = 0.1f, .y = 0.2f, .tilt = 90, .brightness = 0.4f, .warmth = 0.5f, .neck = 0.6f,
                           .longHair = 0.7f, .tan = 0.8f};
  // The fields above were set directly and not by an action, so nothing is handed to the engine
  // until this call.
  ApplyChoices();
  const ChosenItems engine = EngineCopy();
  EXPECT_EQ(engine.faceFit, (ItemFit{1.5f, 0.1f, 0.2f, 0}));
  // 90 degrees times pi / 180 is 1.5707963, and the sign is turned.
  EXPECT_NEAR(engine.photoFaceTuning.turn, -1.5707963f, 1e-5);
  EXPECT_EQ(engine.photoFaceTuning.tan, 0.8f);
  EXPECT_EQ(engine.photoFaceTuning.neck, 0.6f);

  // A figure part no longer in use is deselected first.
  UiChoices.selectedPreviewObject = 5;
  UiChoices.torso.clear();
  ApplyChoices();
  EXPECT_EQ(UiChoices.selectedPreviewObject, -1);

  // Changing Detail from Sharp to Fast bumps the model's reload counter once.
  UiChoices.faceKind = MyFace;
  UiChoices.model = "mine1";
  UiChoices.modelFits["mine1"].detail = 3;
  // This first apply settles the change to the model and its detail, so that the counter read next
  // differs from the later one only by the change of detail.
  ApplyChoices();
  const int32_t generation = EngineCopy().modelChange;
  Act(ActionId::ModelDetail, 0);
  EXPECT_EQ(EngineCopy().modelBudget, 80000);
  EXPECT_EQ(EngineCopy().modelChange, generation + 1);
  ApplyChoices();
  // A second apply with the same detail leaves the counter alone; otherwise each commit would load
  // the model again.
  EXPECT_EQ(EngineCopy().modelChange, generation + 1);
}

TEST_F(ActionTable, IdsAndArgumentsThatNameNothingOnlyCommit) {
  UiChoices.faceKind = Banana;
  UiChoices.wearItems[1] = "cap";
  for (int32_t kind : {0, 157, -1, 999999}) {
    SCOPED_TRACE(kind);
    // The file is removed in each round, so a value found afterwards can only have been written by
    // this round's action.
    fs::remove(SettingsFilePath());
    Act(ActionFromNumber(kind), 5);
    EXPECT_EQ(ini::ReadInt(SettingsFilePath(), "quillvane", "face", -1), Banana) << "committed and saved";
  }
  // Arguments from the phone or a scene that point past every list.
  const std::pair<ActionId, int32_t> outside[] = {
      {ActionId::BuiltInFace, 7},         {ActionId::BuiltInFace, -1},   {ActionId::WearItem, 4001},
      {ActionId::WearItem, -5},           {ActionId::WearItem, 1033},    {ActionId::WearItem, 3001},
      {ActionId::ChooseTorso, 99},        {ActionId::ChooseTorso, -1},   {ActionId::ChooseVisitor, 9},
      {ActionId::ChooseVisitor, -2},      {ActionId::OwnPhotoFace, 5},   {ActionId::OwnPhotoFace, -1},
      {ActionId::AnimalFace, 3},          {ActionId::AnimalFace, -9},    {ActionId::RemoveRoomProp, 0},
      {ActionId::RemoveRoomProp, -1},     {ActionId::SelectRoomProp, 3}, {ActionId::SelectPreviewObject, 55},
      {ActionId::WearSection, 9},         {ActionId::ResetSlider, 3},    {ActionId::ChooseModel, -4},
      {ActionId::ChooseBackground, 9999}, {ActionId::TouchUpLook, 40},   {ActionId::AdjustSection, 7},
      {ActionId::OpenAdjust, 77},         {ActionId::ApplyScene, 50},    {ActionId::ApplyScene, -3},
      {ActionId::AddProp, 10000}};
  // The record is not reset between the pairs, so the face and the hat set at the top must survive
  // the whole row of them. The trace names the pair that broke them.
  for (const auto& [kind, index] : outside) {
    SCOPED_TRACE(std::to_string(ActionNumber(kind)) + " with " + std::to_string(index));
    Act(kind, index);
    EXPECT_EQ(UiChoices.faceKind, Banana);
    EXPECT_EQ(UiChoices.wearItems[1], "cap");
    EXPECT_TRUE(UiChoices.placedProps.empty());
  }
  // Covers the pairs that try to select something, such as prop 3 with no props placed.
  EXPECT_EQ(UiChoices.selectedPreviewObject, -1);
}

TEST_F(ActionTable, ChoicesMadeByActionsComeBackAtTheNextStart) {
  Act(ActionId::BuiltInFace, 2);
  Act(ActionId::ChooseVisitor, PlaceIn(VisitorList(), "bird"));
  Act(ActionId::PlaceSubject, 0);
  Act(ActionId::ChooseTorso, PlaceIn(TorsoList(), "suit"));
  // Written straight into the record, so it reaches the file with the save of the background
  // action that follows.
  UiChoices.placedProps = {PropPlacement{"robot", 0.25f}};
  Act(ActionId::ChooseBackground, 5);
  // No window has been painted in this test, so the sections' tops are given by hand. Section 2
  // then scrolls to the third value, 200.
  UiState.wearSectionTops = {0, 100, 200, 300};
  Act(ActionId::WearSection, 2);
  EXPECT_EQ(UiState.tabScroll[1], 200);

  EngineOptions options;
  // Emptied before the load, so what is found afterwards can only have come from the file.
  UiChoices = UiChoicesRecord{};
  LoadSettingsWith(options, "");
  EXPECT_EQ(UiChoices.faceKind, BuiltInFaces[2].effect);
  EXPECT_EQ(UiChoices.visitor, "bird");
  EXPECT_EQ(UiChoices.subjectFit, (ItemFit{0.45f, -0.245f, 0, 0}));
  EXPECT_EQ(UiChoices.torso, "suit");
  EXPECT_EQ(UiChoices.backgroundId, "beach.jpg");
  ASSERT_EQ(UiChoices.placedProps.size(), 1u);
  // The load fills the options the engine starts with as well as the window's record, and both
  // must name the same items.
  EXPECT_EQ(options.torsoName, "suit");
  EXPECT_EQ(options.face, BuiltInFaces[2].effect);

  // Undo steps back through the placements, and the step is saved too.
  Act(ActionId::PlaceSubject, 2);
  // The newest placement is the one on the right, so one step back gives the left one again and
  // not the default.
  Act(ActionId::Undo);
  EXPECT_EQ(UiChoices.subjectFit, (ItemFit{0.45f, -0.245f, 0, 0}));
  // The fit is saved as four numbers with three decimals, parted by spaces.
  EXPECT_EQ(ini::ReadString(SettingsFilePath(), "subject", "fit", ""), "0.450 -0.245 0.000 0.000");
  Act(ActionId::Redo);
  EXPECT_EQ(UiChoices.subjectFit, (ItemFit{0.45f, 0.245f, 0, 0}));
}

}  // namespace

namespace {

// The main window on the offscreen toolkit, driven as the user drives it: an action, then
// the undo and redo keys; what they leave is saved and read back at the next start.
TEST_F(ActionTable, TheWindowUndoesAndRedoesFromTheKeysAndTheNextStartHasIt) {
  std::unique_ptr<ui::OffscreenToolkit> toolkit = ui::Toolkit::CreateOffscreen(1);
  ASSERT_TRUE(OpenMainWindow(*toolkit));
  // The toolkit owns the window, so this pointer must not be used after the toolkit is reset
  // below.
  ui::OffscreenWindow* window = toolkit->Windows().at(0);
  window->PaintNow();
  Act(ActionId::PlaceSubject, 0);
  EXPECT_EQ(EngineCopy().subjectFit, (ItemFit{0.45f, -0.245f, 0, 0}));
  // The first modifier alone makes Z undo; with the second one added it redoes.
  EXPECT_TRUE(window->PressKey('Z', ui::Modifiers{true, false, false}));
  EXPECT_EQ(UiChoices.subjectFit, ItemFit{});
  // Checked in the engine as well as in the record, because a step back has to be handed over like
  // any other change.
  EXPECT_EQ(EngineCopy().subjectFit, ItemFit{});
  EXPECT_EQ(UiStatusText, "Undone.");
  EXPECT_EQ(ini::ReadString(SettingsFilePath(), "subject", "fit", ""), "1.000 0.000 0.000 0.000");
  EXPECT_TRUE(window->PressKey('Z', ui::Modifiers{true, true, false}));
  EXPECT_EQ(UiStatusText, "Redone.");
  EXPECT_EQ(EngineCopy().subjectFit, (ItemFit{0.45f, -0.245f, 0, 0}));
  window->PaintNow();
  // The window is closed while its toolkit still exists, and the toolkit goes afterwards.
  CloseMainWindow();
  toolkit.reset();

  EngineOptions options;
  // Saved by the redo, not by the placement: the undo had written the default fit to the file in
  // between.
  UiChoices = UiChoicesRecord{};
  LoadSettingsWith(options, "");
  EXPECT_EQ(UiChoices.subjectFit, (ItemFit{0.45f, -0.245f, 0, 0}));
}

}  // namespace

// Needs no engine and no clip, so it stands outside the fixture and also runs where the video
// tools are missing.
TEST(BuiltinScenes, ShipTheirPicturesBesideTheProgramAndSavedScenesKeepTheirs) {
  RefreshSceneList();
  int builtins = 0;
  for (const SceneEntry& scene : ContentLists.scenes) {
    if (!IsBuiltinScene(scene.id)) continue;
    ++builtins;
    SCOPED_TRACE(scene.id);
    const fs::path path = ScenePicturePath(scene.id);
    EXPECT_EQ(path.parent_path(), ExeFolder());
    picture::BgraPicture decoded;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Succeeded(ReadWholeFile(path, bytes))) << path;
    std::unique_ptr<picture::Decoder> decoder;
    // The bytes are moved into the decoder, so the local vector must not be used after this.
    ASSERT_TRUE(Succeeded(picture::Decoder::Open(std::move(bytes), decoder)));
    ASSERT_TRUE(Succeeded(decoder->DecodeFrame(0, decoded)));
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 180);
  }
  // Without this count the test would pass on an empty list, where the loop checks nothing.
  EXPECT_EQ(builtins, 2);
  EXPECT_EQ(ScenePicturePath("s123"), ScenesFolder() / "s123.bmp");
  // An id that would lead out of the scenes folder gets an empty path instead of a joined one.
  EXPECT_TRUE(ScenePicturePath("../s").empty());
}
