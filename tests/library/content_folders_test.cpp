/*
 * Checks where the library keeps the user's files and which names it accepts for them. The folder
 * calls create their directory as a side effect, while the file path calls just build a path.
 * Names that could step out of a folder give an empty path in place of an error.
 */
#include "base/debug_switches.h"
#include "library/library.h"
#include "tests/library/user_folder.h"

namespace fs = std::filesystem;

using ContentFolders = UserFolderTest;

TEST_F(ContentFolders, EachFolderIsMadeOnEveryCall) {
  const std::vector<std::pair<fs::path (*)(), const char*>> folders = {
      {BackgroundsFolder, "backgrounds"}, {ModelsFolder, "models"}, {FacesFolder, "faces"},
      {ScenesFolder, "scenes"}, {PacksFolder, "Packs"}};
  for (const auto& [folder, name] : folders) {
    EXPECT_EQ(folder(), User() / name);
    EXPECT_TRUE(fs::is_directory(User() / name)) << name;
    fs::remove_all(User() / name);  // deleted while the program runs: made again
    folder();
    EXPECT_TRUE(fs::is_directory(User() / name)) << name;
  }
  // The loop ended by deleting Packs whole, so its last PacksFolder call has to bring back these
  // four subfolders as well.
  for (const char* kind : {"props", "visitors", "torsos", "faces"}) EXPECT_TRUE(fs::is_directory(User() / "Packs" / kind));
}

TEST_F(ContentFolders, FilePathsCreateNothing) {
  EXPECT_EQ(FaceThumbPath("me.jpg"), User() / "FaceThumbs" / "me.jpg.png");  // the photo's ending stays
  EXPECT_EQ(ScenesFilePath(), User() / "scenes.ini");
  EXPECT_FALSE(fs::exists(User() / "FaceThumbs"));
  EXPECT_FALSE(fs::exists(User() / "scenes.ini"));
}

TEST_F(ContentFolders, ModelFilesLieInTheModelsFolder) {
  // Comes before the path calls: "adjusttest" is an ordinary id as long as this switch is unset.
  SetDebugSwitchForTests(DebugSwitch::AdjustModel, std::nullopt);
  EXPECT_EQ(ModelFilePath("mine-1"), User() / "models" / "mine-1.glb");
  EXPECT_EQ(ModelFilePath("adjusttest"), User() / "models" / "adjusttest.glb");  // without the variable an ordinary id
  EXPECT_EQ(ModelFilePath(""), fs::path());
}

TEST_F(ContentFolders, NamesFromFilesNeverLeaveTheirFolder) {
  for (const char* name : {"../settings", "..", ".", "a/b", "a\\b", "/etc/passwd"}) {
    EXPECT_FALSE(IsPlainFileName(name)) << name;
    EXPECT_EQ(FaceThumbPath(name), fs::path()) << name;
    EXPECT_EQ(BackgroundFilePath(name), fs::path()) << name;
  }
  EXPECT_EQ(ModelFilePath("../../x"), fs::path());
  // The length 3 keeps the NUL in the string; a check working on C strings would see just "a".
  EXPECT_FALSE(IsPlainFileName(std::string("a\0b", 3)));
  // Two leading dots are fine in a longer name; it is ".." by itself that is refused.
  for (const char* name : {"me.jpg", "Phone photo 2.jpg", "..hidden", "youtube_1700000000.link"})
    EXPECT_TRUE(IsPlainFileName(name)) << name;
}

TEST(BackgroundKinds, EndingsAreExactAndNeedAName) {
  struct Case {
    const char* name;
    bool link, window;
  } cases[] = {
      {".link", false, false},  {"a.link", true, false},    {"youtube_1.link", true, false}, {"a.LINK", false, false},
      {".window", false, false}, {"w.window", false, true}, {"a.Window", false, false},      {"a.png", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLinkBackground(c.name), c.link) << c.name;
    EXPECT_EQ(IsWindowBackground(c.name), c.window) << c.name;
  }
}
