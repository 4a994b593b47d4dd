// The user's own items over a temporary user folder: photo faces and models copied in under
// free names, their files removed, downloaded props and animal faces deleted, and the
// default model detail.
#include <chrono>

#include "library/library.h"
#include "library/own_items.h"
#include "platform/ini/ini.h"
#include "tests/library/user_folder.h"

namespace fs = std::filesystem;

using OwnItems = UserFolderTest;

namespace {

// Passed where the pause between attempts does not matter, so those tests do not sleep.
constexpr std::chrono::milliseconds NoWait{0};

// A directory iterator gives entries in no fixed order, so the names are sorted before they are
// compared with a literal list. The folder must exist, because the iterator throws otherwise.
std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(OwnItems, AddedPhotosTakeTheNextFreeName) {
  const fs::path picked = home_ / "Pictures" / "photo.jpg";
  Write(picked, "jpeg");
  // The same source is copied three times. The first copy keeps its name, and the number then
  // starts at 2 and goes before the extension.
  EXPECT_EQ(CopyInOwnFace(picked), "photo.jpg");
  EXPECT_EQ(CopyInOwnFace(picked), "photo 2.jpg");
  EXPECT_EQ(CopyInOwnFace(picked), "photo 3.jpg");
  // Without an extension the number simply goes at the end, giving "face 2".
  const fs::path bare = home_ / "Pictures" / "face";
  Write(bare, "no extension");
  EXPECT_EQ(CopyInOwnFace(bare), "face");
  EXPECT_EQ(CopyInOwnFace(bare), "face 2");
  // Nothing is ever copied over a file, and past a hundred copies the names go on.
  EXPECT_EQ(FreeOwnFaceName(FacesFolder(), "photo.jpg"), "photo 4.jpg");
  // Fills 4 to 120 next to the three copies, which leaves 121 as the first free number.
  for (int n = 4; n <= 120; ++n) Write(FacesFolder() / ("photo " + std::to_string(n) + ".jpg"));
  EXPECT_EQ(FreeOwnFaceName(FacesFolder(), "photo.jpg"), "photo 121.jpg");
  // An empty result means that no usable name can be made, as with a name that stands for the
  // parent folder.
  EXPECT_EQ(FreeOwnFaceName(FacesFolder(), ".."), "");
  // An unreadable source copies nothing.
  EXPECT_EQ(CopyInOwnFace(home_ / "missing.jpg"), "");
  EXPECT_EQ(CopyInOwnFace(home_ / "Pictures"), "");  // a folder
  EXPECT_FALSE(fs::exists(FacesFolder() / "missing.jpg"));
}

TEST_F(OwnItems, RemovingAPhotoTakesItsCutOutThumbnailAndFit) {
  const fs::path faces = FacesFolder();
  Write(faces / "me.jpg");
  Write(faces / "me.jpg.cut.png");
  Write(FaceThumbPath("me.jpg"));
  // This name also begins with "me", so it shows that removal goes by the exact file name and not
  // by a shared start.
  Write(faces / "me 2.jpg");
  ASSERT_EQ(ini::WriteString(SettingsFilePath(), "face.me.jpg", "fit", "1 2 3"), S_OK);
  ASSERT_EQ(ini::WriteString(SettingsFilePath(), "face.me 2.jpg", "fit", "4 5 6"), S_OK);
  DeleteOwnFaceFiles("me.jpg");
  EXPECT_EQ(FilesIn(faces), (std::vector<std::string>{"me 2.jpg"}));
  EXPECT_FALSE(fs::exists(FaceThumbPath("me.jpg")));
  // Getting the default "none" back shows that the stored fit is gone, while the other photo's
  // section keeps its value.
  EXPECT_EQ(ini::ReadString(SettingsFilePath(), "face.me.jpg", "fit", "none", 64), "none");
  EXPECT_EQ(ini::ReadString(SettingsFilePath(), "face.me 2.jpg", "fit", "none", 64), "4 5 6");
  // Again, and with a name that would leave the folder: nothing happens.
  DeleteOwnFaceFiles("me.jpg");
  DeleteOwnFaceFiles("../faces");
  EXPECT_TRUE(fs::exists(faces));
}

TEST_F(OwnItems, ImportedModelsGetTheirOwnIdsAndNames) {
  // The title is drawn from the file name: the leading words and the trailing digits are dropped
  // and underscores become spaces, leaving "Red Fox".
  const fs::path source = home_ / "Downloads" / "Meshy_AI_Red_Fox_0612034517.glb";
  Write(source, "glTF");
  const std::string first = CopyInOwnModel(source);
  const std::string second = CopyInOwnModel(source);
  // 13 characters are the 5 of "mine-" and 8 hex digits. The search two lines below starts at
  // offset 5 and accepts lower-case digits only.
  ASSERT_EQ(first.size(), 13u);
  EXPECT_EQ(first.rfind("mine-", 0), 0u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef", 5), std::string::npos);
  EXPECT_NE(first, second);
  // The title must be in the map in memory as well as in the settings file, so one id is checked
  // in each place.
  EXPECT_EQ(ModelNameMap()[first], "Red Fox");
  EXPECT_EQ(ini::ReadString(SettingsFilePath(), "modelname", second, "", 64), "Red Fox");
  // The list is refreshed after the copies and before it is asked. Two copies of one source count
  // as two models.
  RefreshOwnModelList();
  EXPECT_EQ(OwnModelList().size(), 2u);
  EXPECT_TRUE(IsOwnModelListed(first));
  // An id of the right form is not enough: no model was stored under this one.
  EXPECT_FALSE(IsOwnModelListed("mine-00000000"));
  EXPECT_FALSE(IsOwnModelListed(""));

  // A seed whose id is taken moves on to the next free one.
  Write(ModelsFolder() / "mine-0000000a.glb");
  // The seed 0xa is padded to eight digits and gives the taken "mine-0000000a", so the next number
  // is used. Finding an id reserves nothing, which is why the call below gets "mine-0000000b"
  // again.
  EXPECT_EQ(FreeOwnModelId(ModelsFolder(), 0xa), "mine-0000000b");
  EXPECT_EQ(FreeOwnModelId(ModelsFolder(), 0xb), "mine-0000000b");
  EXPECT_EQ(CopyInOwnModel(home_ / "nothing.glb"), "");
}

TEST_F(OwnItems, RemovingAModelTakesEverythingKeptForIt) {
  const fs::path models = ModelsFolder();
  // The "mine-12" files begin with "mine-1" too, so a removal that matched by prefix would take
  // them as well.
  for (const char* file : {"mine-1.glb", "mine-1.head", "mine-1.80k.head", "mine-1.150k.head", "mine-1.300k.head",
                           "mine-1.cut", "mine-1.face", "mine-12.glb", "mine-12.head"})
    Write(models / file);
  // The title is put both in memory and in the settings, because the removal has to clear both.
  ModelNameMap()["mine-1"] = "Fox";
  ASSERT_EQ(ini::WriteString(SettingsFilePath(), "modelname", "mine-1", "Fox"), S_OK);
  ASSERT_EQ(ini::WriteString(SettingsFilePath(), "modelfit", "mine-1", "1 0 0"), S_OK);
  DeleteOwnModelFiles("mine-1");
  EXPECT_EQ(FilesIn(models), (std::vector<std::string>{"mine-12.glb", "mine-12.head"}));
  // count is used because reading through [] would itself insert the missing id.
  EXPECT_EQ(ModelNameMap().count("mine-1"), 0u);
  EXPECT_EQ(ini::ReadString(SettingsFilePath(), "modelname", "mine-1", "gone", 64), "gone");
  EXPECT_EQ(ini::ReadString(SettingsFilePath(), "modelfit", "mine-1", "gone", 64), "gone");
}

TEST_F(OwnItems, DeletingAPropLeavesPropsThatOnlyShareItsStart) {
  const fs::path props = PacksFolder() / "props";
  // "prop_cupboard" continues the id with a letter and "prop_cup_2" with an underscore, as the
  // thumbnail's name does. Neither belongs to "cup", so the files must be matched by their full
  // names.
  for (const char* file : {"prop_cup.json", "prop_cup.png", "prop_cup.mp4", "prop_cup_thumb.jpg", "prop_cupboard.json",
                           "prop_cupboard_thumb.jpg", "prop_cup_2.json"})
    Write(props / file);
  EXPECT_TRUE(DeletePropFiles(props, "cup", NoWait));
  // In the sorted list an underscore comes before the letter b, so "prop_cup_2.json" is first.
  EXPECT_EQ(FilesIn(props), (std::vector<std::string>{"prop_cup_2.json", "prop_cupboard.json", "prop_cupboard_thumb.jpg"}));
  EXPECT_TRUE(DeletePropFiles(props, "cup", NoWait));  // nothing left of it: still a success
  // An id that would lead out of the folder is a failure, unlike a valid id with no files left.
  EXPECT_FALSE(DeletePropFiles(props, "../x", NoWait));
}

TEST_F(OwnItems, DeletingAnAnimalFaceTakesItsElevenFiles) {
  const fs::path faces = PacksFolder() / "faces";
  // "face_fox_other.png" has the right start but an ending that is not among the face's own files,
  // so it must stay. Only five files of the fox face exist here, and the missing ones do not make
  // the deletion fail.
  for (const char* file : {"face_fox.png", "face_fox.json", "face_fox_thumb.jpg", "face_fox_plain.png",
                           "face_fox_flex.png", "face_fox_other.png", "face_foxy.json"})
    Write(faces / file);
  EXPECT_TRUE(DeleteAnimalFaceFiles(faces, "fox", NoWait));
  EXPECT_EQ(FilesIn(faces), (std::vector<std::string>{"face_fox_other.png", "face_foxy.json"}));
  EXPECT_TRUE(DeleteAnimalFaceFiles(faces, "wolf", NoWait));  // none of its files: nothing to do
}

TEST_F(OwnItems, AFileThatCannotGoIsTriedTwiceWithAWaitAfterEach) {
  // A folder in a file's place cannot be removed as a file, as a file held by another program.
  const fs::path props = PacksFolder() / "props";
  // The file written inside matters: an empty folder could be removed by the same standard call
  // that removes a file.
  Write(props / "prop_cup.json" / "inside");
  Write(props / "prop_cup.png");
  // A steady clock cannot be set back during the wait, so the measured time is dependable.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(DeletePropFiles(props, "cup", std::chrono::milliseconds(50)));
  // Two attempts with a pause of 50 ms after each take at least 100 ms. A single pause between
  // them would take only about 50.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(props / "prop_cup.png"));  // what could go, went

  const fs::path faces = PacksFolder() / "faces";
  // An animal face follows the same rule: one file that cannot be removed makes the whole call
  // return false.
  Write(faces / "face_fox_open.png" / "inside");
  EXPECT_FALSE(DeleteAnimalFaceFiles(faces, "fox", NoWait));
}

TEST(ModelDetail, DefaultFollowsTheProcessorAndTheMemory) {
  constexpr uint64_t GiB = 1ull << 30;
  // The memory limit is 15.5 GiB, which is 16642998272 bytes: exactly that gives level 1 and one
  // byte less gives 0. An arm64 processor gets 0 even with 64 GiB, and so does a memory size of 0.
  struct Case {
    bool arm64;
    uint64_t memory;
    int32_t level;
  } cases[] = {
      {true, 64 * GiB, 0}, {false, 16642998272ull, 1}, {false, 16642998271ull, 0}, {false, 8 * GiB, 0}, {false, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultModelDetail(c.arm64, c.memory), c.level) << c.memory;
  EXPECT_EQ(ModelDetailBudget(0), 80000);
  EXPECT_EQ(ModelDetailBudget(2), 300000);
  // A level beyond the last one gets the same budget as level 2.
  EXPECT_EQ(ModelDetailBudget(7), 300000);
}
