// The pack folders, catalogs, titles and JSON key readers.
#include "figures/pack_items.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <optional>

#include "base/base.h"
#include "tests/support/scoped_variables.h"

namespace fs = std::filesystem;
using namespace figures;

namespace {

// Makes the missing parent folders first, so a test can write straight into a pack folder that
// doesn't exist yet. The stream is a temporary: it closes, and so flushes, at the end of its
// statement, before a test looks for the file.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A private user folder (XDG_DATA_HOME) and a stand-in for the executable's folder.
class PackFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep test processes running side by side out of each
    // other's folders.
    root_ = fs::temp_directory_path() /
            ("qv-packs-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run with the same process id may have left if it ended before TearDown.
    fs::remove_all(root_);
    // The data folder is left unmade, so a test can tell whether the code under test creates it.
    fs::create_directories(root_ / "exe");
    variables_.Set("XDG_DATA_HOME", (root_ / "data").c_str());
  }
  void TearDown() override {
    variables_.Restore();
    fs::remove_all(root_);
  }
  fs::path Exe() const { return root_ / "exe"; }
  fs::path root_;
  qvtest::ScopedVariables variables_;
};

}  // namespace

TEST_F(PackFolders, KindFoldersLieUnderTheUsersPacksFolder) {
  const fs::path packs = root_ / "data" / "Quillvane" / "Packs";
  EXPECT_EQ(PropsPackFolder(), packs / "props");
  EXPECT_EQ(VisitorsPackFolder(), packs / "visitors");
  EXPECT_EQ(TorsosPackFolder(), packs / "torsos");
  EXPECT_EQ(FacesPackFolder(), packs / "faces");
  EXPECT_FALSE(fs::exists(packs));  // nothing is made here
}

TEST_F(PackFolders, AnItemInBothFoldersIsListedOnceAndTheBuiltInOneWins) {
  // The lamp goes into both folders, the chair beside the executable, Zebra into the user's
  // folder.
  WriteFile(Exe() / "prop_lamp.json", "{}");
  WriteFile(Exe() / "prop_chair.json", "{}");
  WriteFile(PropsPackFolder() / "prop_lamp.json", "{}");
  WriteFile(PropsPackFolder() / "prop_Zebra.json", "{}");
  WriteFile(PropsPackFolder() / "prop_.json", "{}");           // no name
  WriteFile(PropsPackFolder() / "prop_two words.json", "{}");  // not a plain name
  WriteFile(PropsPackFolder() / "visitor_cat.json", "{}");
  // The order is by character code: 'Z' (90) comes before 'c' (99), so sorting without regard to
  // case would fail here.
  EXPECT_EQ(ListItems({Exe(), PropsPackFolder()}, "prop_"), (std::vector<std::string>{"Zebra", "chair", "lamp"}));
  EXPECT_EQ(FindPropFolder("lamp", Exe()), Exe());
  EXPECT_EQ(FindPropFolder("Zebra", Exe()), PropsPackFolder());
  EXPECT_EQ(FindPropFolder("sofa", Exe()), fs::path());
  // At this point visitor_cat.json lies in the props folder, where a visitor lookup must not find
  // it.
  EXPECT_EQ(FindVisitorFolder("cat", Exe()), fs::path());  // the visitors have their own folder
  WriteFile(VisitorsPackFolder() / "visitor_cat.json", "{}");
  EXPECT_EQ(FindVisitorFolder("cat", Exe()), VisitorsPackFolder());
  // An empty path and a folder that doesn't exist add nothing to the list and raise no error.
  EXPECT_EQ(ListItems({fs::path(), root_ / "missing"}, "prop_"), std::vector<std::string>{});
}

TEST_F(PackFolders, NamesThatCouldLeaveTheirFolderFindNothing) {
  WriteFile(root_ / "data" / "Quillvane" / "Packs" / "prop_secret.json", "{}");
  WriteFile(PropsPackFolder() / "prop_ok-1_A.json", "{}");
  // Shows that letters, digits, hyphen and underscore pass; without it, code refusing every name
  // would satisfy the loop below.
  EXPECT_FALSE(FindPropFolder("ok-1_A", Exe()).empty());
  // The explicit length 4 keeps the zero byte inside the name; built from the bare literal, the
  // string would end at "ok".
  for (const std::string& name : std::vector<std::string>{"../prop_secret", "..", "a/b", "a\\b", "", std::string("ok\0x", 4), "a.b",
                                 std::string(200, 'a'), "caf\xc3\xa9"}) {
    EXPECT_FALSE(IsPlainItemName(name)) << name;
    EXPECT_EQ(ItemFileIn(PropsPackFolder(), "prop_", name, ".json"), fs::path()) << name;
  }
  // A link inside the folder that leads out of it is not followed.
  WriteFile(root_ / "outside.json", "{\"title\": \"outside\"}");
  // The link's own name is plain and its target exists, so the empty result must come from where
  // it leads.
  fs::create_symlink(root_ / "outside.json", PropsPackFolder() / "prop_link.json");
  EXPECT_EQ(FindPropFolder("link", Exe()), fs::path());
  EXPECT_EQ(AnimalFaceThumbFile("../x"), fs::path());
}

TEST_F(PackFolders, AnimalFacesNeedTheirPictureToBeListed) {
  const fs::path faces = FacesPackFolder();
  WriteFile(faces / "face_fox.json", "{\"title\": \"Fox\"}");
  WriteFile(faces / "face_fox.png", "x");
  WriteFile(faces / "face_owl.json", "{\"title\": \"Night owl\"}");
  WriteFile(Exe() / "face_cat.json", "{}");  // never beside the executable
  WriteFile(Exe() / "face_cat.png", "x");
  EXPECT_EQ(ListAnimalFaces(), std::vector<std::string>{"fox"});
  // The owl has no picture and so isn't listed, yet its title can still be read.
  EXPECT_EQ(AnimalFaceTitle("owl"), "Night owl");
  // No thumbnail was written: the path is returned without the file having to exist.
  EXPECT_EQ(AnimalFaceThumbFile("owl"), faces / "face_owl_thumb.jpg");
  EXPECT_EQ(AnimalFaceTitle("cat"), "cat");
}

TEST(PackTitles, TheTitleIsTheTextBetweenTheQuotesAfterItsKey) {
  const struct {
    const char* text;
    const char* title;
  } cases[] = {
      {R"({"title": "Desk lamp", "fps": 24})", "Desk lamp"},
      {R"({"title": "Say \"hi\""})", "Say \\"},  // escapes are not read: the quote ends it
      {R"({"title": 5})", "lamp"},
      {R"({"name": "x"})", "lamp"},
      {R"({"t")", "lamp"},  // six bytes or fewer
      {R"({"title": "Gr\u00fcn café"})", "Gr\\u00fcn café"},
  };
  // The second argument is the fallback, returned when no quoted title can be read.
  for (const auto& c : cases) EXPECT_EQ(TitleOf(c.text, "lamp"), c.title) << c.text;
}

TEST(PackKeyReaders, NumbersAndFlags) {
  // A key whose value isn't a number gives 0; the default 24 is for a key that isn't found.
  EXPECT_EQ(JsonNumber(R"({"fps": "fast"})", "fps", 24), 0);
  EXPECT_EQ(JsonNumber(R"({"fps": 30})", "fps", 24), 30);
  EXPECT_EQ(JsonNumber(R"({"fps":-2.5e1})", "fps", 24), -25);
  EXPECT_EQ(JsonNumber(R"({"speed": 3})", "fps", 24), 24);
  EXPECT_EQ(JsonNumber(R"({"name": "fps"})", "fps", 24), 24);            // a value at the end: no colon after it
  EXPECT_EQ(JsonNumber(R"({"name": "fps", "rate": 12})", "fps", 24), 12);  // the next member's colon
  // 1e999 is beyond the largest double, about 1.8e308, and becomes infinity, which CheckedCount
  // refuses.
  EXPECT_TRUE(std::isinf(JsonNumber(R"({"count": 1e999})", "count", 1)));  // the callers check

  EXPECT_TRUE(JsonBool(R"({"window": true})", "window"));
  EXPECT_TRUE(JsonBool("{\"window\":\r\n\t true}", "window"));
  EXPECT_FALSE(JsonBool(R"({"window": false})", "window"));
  // The literal true is what counts, so 1 reads as false, as does a missing key.
  EXPECT_FALSE(JsonBool(R"({"window": 1})", "window"));
  EXPECT_FALSE(JsonBool(R"({"door": true})", "window"));
}

TEST(PackKeyReaders, SectionsAndNumberLists) {
  // Brackets are matched by depth: the one closing [2, 3] doesn't end the section, the one after 4
  // does. The outer pair is left out.
  const std::string move = JsonSection(R"({"move": [1, [2, 3], 4], "other": [9]})", "move", '[', ']');
  EXPECT_EQ(move, "1, [2, 3], 4");
  // Inner brackets act as separators, so nested lists come out flat.
  EXPECT_EQ(ParseNumbers(move), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(JsonSection(R"({"box": {"a": {"b": 1}}})", "box", '{', '}'), R"("a": {"b": 1})");
  EXPECT_EQ(JsonSection(R"({"move": [1, 2)", "move", '[', ']'), "");  // no matching close
  EXPECT_EQ(JsonSection(R"({"move": 1})", "move", '[', ']'), "");
  EXPECT_EQ(JsonSection(R"({"other": [1]})", "move", '[', ']'), "");

  // A number starts at a digit or a minus: the leading dot and plus are skipped, so .5 reads as 5.
  EXPECT_EQ(ParseNumbers(".5, +2, 1e3, -7"), (std::vector<double>{5, 2, 1000, -7}));
  EXPECT_EQ(ParseNumbers("- -x -1"), (std::vector<double>{-1}));  // a lone minus moves on
  EXPECT_EQ(ParseNumbers(""), std::vector<double>{});
}

TEST(PackKeyReaders, CountsAndMeasuresAreCheckedBeforeUse) {
  int32_t count = -1;
  // The fraction is cut off, not rounded: 5.9 gives 5.
  EXPECT_TRUE(CheckedCount(5.9, 2, 256, count));
  EXPECT_EQ(count, 5);
  // Converting 1e12 or NaN to int32_t is undefined, so the range must be checked before the cast.
  // Comparisons with NaN are false, so the check has to accept what is in range rather than reject
  // what is outside.
  for (double bad : {1e12, -3.0, 1.5, double(INFINITY), double(NAN), 257.0}) EXPECT_FALSE(CheckedCount(bad, 2, 256, count)) << bad;
  EXPECT_TRUE(CheckedMeasure(0.5, 0, 1));
  for (double bad : {-0.1, 1.1, double(NAN), -double(INFINITY)}) EXPECT_FALSE(CheckedMeasure(bad, 0, 1)) << bad;
}
