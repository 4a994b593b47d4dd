/*
 * Checks the lists of models, faces, backgrounds, torsos and visitors that the library builds from
 * folders, and the texts shown for them. The list tests lay out files, call the matching refresh
 * and compare the result. A list is a snapshot, so a changed folder shows after the next refresh.
 * Entries left out matter as much as those kept: folders, companion files, names no reader would
 * open and faces lacking a picture.
 */
#include <sys/stat.h>
#include <fcntl.h>

#include "heads3d/heads3d.h"
#include "library/internal.h"
#include "library/library.h"
#include "platform/ini/ini.h"
#include "tests/library/user_folder.h"

namespace fs = std::filesystem;

using ItemLists = UserFolderTest;

namespace {

// Gives a file's creation time in nanoseconds, or its modification time where no creation time is
// reported. For a missing file statx fails and the zeroed struct yields 0, so the loop that waits
// for a later probe can start before the probe exists.
int64_t Born(const fs::path& path) {
  struct statx info {};
  statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info);
  const statx_timestamp& t = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

}  // namespace

// Both kinds of slash end a folder, just the last ending is cut, and the "Meshy_AI_" prefix and a
// final "_" with digits go. When nothing is left the name is "Model". Trimming comes before the
// cut to 28 characters: "trailing_ " loses its space, while 26 letters, "1" and the space made
// from "_" fill the 28 exactly and keep theirs.
TEST(ModelNames, MadeFromTheFileName) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Downloads\\Meshy_AI_Red_Fox_0612034517.glb", "Red Fox"},
      {"/home/me/old-head_take2.glb", "old head take2"},  // "_take2" is no time stamp
      {"_123.glb", "Model"},
      {"Meshy_AI_.glb", "Model"},
      {"no_extension", "no extension"},
      {"trailing_ .glb", "trailing"},
      {"a.b.c.glb", "a.b.c"},
      {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN.glb", "abcdefghijklmnopqrstuvwxyzAB"},  // 40 cut to 28
      {"abcdefghijklmnopqrstuvwxyz1_BC.glb", "abcdefghijklmnopqrstuvwxyz1 "},        // the cut keeps its space
  };
  for (const Case& c : cases) EXPECT_EQ(ModelNameFromFileName(c.path), c.name) << c.path;
}

TEST_F(ItemLists, OwnModelsOldestFirstWithTheirNames) {
  const fs::path models = ModelsFolder();
  Write(models / "mine-zz.glb");
  // The next model must be born later than the first: file times move in ticks.
  for (int i = 0; Born(models / "probe") <= Born(models / "mine-zz.glb"); ++i) {
    ASSERT_LT(i, 1'000'000) << "the file clock does not move";
    fs::remove(models / "probe");
    Write(models / "probe");
  }
  fs::remove(models / "probe");
  // Younger than mine-zz, since it is made after the probe passed it. Sorting by name would put
  // "mine" first, so the order expected below has to come from the times.
  Write(models / "mine.glb");
  Write(models / "other.glb");
  Write(models / "mine-dir.glb" / "inside");
  ASSERT_EQ(ini::WriteString(SettingsFilePath(), "modelname", "mine-zz", "Grandad"), S_OK);

  RefreshOwnModelList();
  EXPECT_EQ(OwnModelList(), (std::vector<std::string>{"mine-zz", "mine"}));
  EXPECT_EQ(ModelDisplayName("mine-zz"), "Grandad");
  EXPECT_EQ(ModelDisplayName("mine"), "Yours");
  EXPECT_EQ(ModelDisplayName("mine-0a1b2c3d"), "Model");

  fs::remove(models / "mine-zz.glb");  // gone from the list, its name kept
  RefreshOwnModelList();
  EXPECT_EQ(OwnModelList(), (std::vector<std::string>{"mine"}));
  EXPECT_EQ(ModelDisplayName("mine-zz"), "Grandad");
}

TEST_F(ItemLists, FacesAndBackgroundsAreTheFilesSortedByCase) {
  Write(FacesFolder() / "me.jpg");
  Write(FacesFolder() / "me.jpg.cut.png");
  Write(FacesFolder() / ".cut.png");  // not longer than the ending: a face of its own
  Write(FacesFolder() / "Zoe.png");
  fs::create_directories(FacesFolder() / "folder");
  RefreshOwnFaceList();
  // Plain byte order: "." is 46, "Z" 90 and "m" 109, so capitals come before small letters. The
  // cut-out beside me.jpg is no face of its own.
  EXPECT_EQ(OwnFaceList(), (std::vector<std::string>{".cut.png", "Zoe.png", "me.jpg"}));

  for (const char* name : {"apple.png", "Zebra.png", "youtube_1.link", "beach.mp4"}) Write(BackgroundsFolder() / name);
  Write(BackgroundsFolder() / "thumbs" / "beach.mp4.bmp");
  RefreshBackgroundList();
  EXPECT_EQ(BackgroundList(), (std::vector<std::string>{"Zebra.png", "apple.png", "beach.mp4", "youtube_1.link"}));
  // Files start at index 5, so the four of them take 5 to 8 and 9 lies past the end.
  EXPECT_EQ(BackgroundIdAt(5), "Zebra.png");
  EXPECT_EQ(BackgroundIdAt(8), "youtube_1.link");
  EXPECT_EQ(BackgroundIdAt(9), "none");

  fs::remove_all(BackgroundsFolder());  // a refresh replaces the list whole
  RefreshBackgroundList();
  EXPECT_TRUE(BackgroundList().empty());
}

TEST_F(ItemLists, TorsosAreListedOnceWithTheFirstFolder) {
  const fs::path program = home_ / "program", packs = PacksFolder() / "torsos";
  Write(program / "torso_hoodie.json", "{}");
  Write(program / "torso_suit.json", "{}");
  Write(packs / "torso_hoodie.json", "{}");
  Write(packs / "torso_Kitten.json", "{}");
  Write(packs / "torso_bad name.json", "{}");  // no reader would open it
  // The order of the folders decides: the hoodie found in both keeps the program folder. The empty
  // path in the middle adds nothing.
  library::RefreshTorsoListFrom({program, fs::path(), packs});
  EXPECT_EQ(TorsoList(), (std::vector<std::string>{"Kitten", "hoodie", "suit"}));
  EXPECT_EQ(TorsoFolderMap().at("hoodie"), program);
  EXPECT_EQ(TorsoFolderMap().at("Kitten"), packs);

  // The built-in torso beside the program comes before a downloaded one of the same name.
  const fs::path bin = QV_BIN_DIR;
  ASSERT_TRUE(fs::exists(bin / "torso_body_builder.json")) << "the build makes the built-in torso";
  Write(packs / "torso_body_builder.json", "{}");
  library::RefreshTorsoListFrom({bin, packs});
  EXPECT_EQ(std::count(TorsoList().begin(), TorsoList().end(), "body_builder"), 1);
  EXPECT_EQ(TorsoFolderMap().at("body_builder"), bin);
  fs::remove(packs / "torso_body_builder.json");

  RefreshTorsoList();  // the tests' own folder holds no torso
  EXPECT_EQ(TorsoList(), (std::vector<std::string>{"Kitten", "hoodie"}));
  EXPECT_EQ(TorsoFolderMap().at("hoodie"), packs);
}

TEST_F(ItemLists, TitlesOrNamesMadeReadable) {
  const fs::path faces = PacksFolder() / "faces", visitors = PacksFolder() / "visitors";
  Write(faces / "face_red_panda.json", "{\"frames\": 4}");
  Write(faces / "face_red_panda.png");
  Write(faces / "face_fox.json", "{\"title\" : \"Mr Fox\"}");
  Write(faces / "face_fox.png");
  Write(faces / "face_nopicture.json", "{\"title\": \"Lost\"}");
  Write(visitors / "visitor_space_cat.json", "{\"title\": \"\"}");
  Write(visitors / "visitor_owl.json", "{\"title\": \"Night owl\"}");

  // Passed in and out: the refresh clears a choice that is not in the new list, here because the
  // face has no picture.
  std::string chosen = "nopicture";
  RefreshAnimalFaceList(chosen);
  EXPECT_EQ(AnimalFaceList(), (std::vector<std::string>{"fox", "red_panda"}));
  // Without a title an animal face gets a capital first letter and keeps its underscore. The
  // visitors below get a space and a capital for each word, and an empty title counts as none.
  EXPECT_EQ(AnimalFaceTitles(), (std::vector<std::string>{"Mr Fox", "Red_panda"}));
  EXPECT_EQ(chosen, "");  // no longer listed
  chosen = "fox";
  RefreshAnimalFaceList(chosen);
  EXPECT_EQ(chosen, "fox");

  RefreshVisitorList();
  EXPECT_EQ(VisitorList(), (std::vector<std::string>{"owl", "space_cat"}));
  EXPECT_EQ(VisitorTitles(), (std::vector<std::string>{"Night owl", "Space Cat"}));
}

TEST_F(ItemLists, ModelErrorTextNamesTheModelAndTheLimit) {
  Write(ModelsFolder() / "mine-7.glb");
  ASSERT_EQ(ini::WriteString(SettingsFilePath(), "modelname", "mine-7", "Big head"), S_OK);
  RefreshOwnModelList();
  // Set by hand in place of a refused import. The text shows both in millions with one decimal, so
  // 2'500'000 reads 2.5.
  RefusedModelTriangles.store(2'500'000);
  RefusedModelLimit.store(1'000'000);
  EXPECT_EQ(ModelImportErrorText("mine-7"),
            "Big head has 2.5 million triangles. This computer can import models up to 1.0 million.\n\nIn Meshy, use "
            "Remesh to bring it under 1.0 million (1 million is plenty for a head on a call), then download it and "
            "import it again.");
  // With a count of 0 the text falls back to the general reason, and a model without a known name
  // is called "That model".
  RefusedModelTriangles.store(0);
  EXPECT_EQ(ModelImportErrorText("mine-unknown"),
            "Quillvane could not read That model. It needs to be a 3D model saved as .glb, with triangles.");
}
