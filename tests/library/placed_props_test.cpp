/*
 * Checks the text form of a room's props and the places new props get. The text tests run
 * FormatPropsList and ParsePropsList against a list of names passed in, so they need no prop
 * files. The placing tests call AddProp on plain vectors and look at the prop it appends. The last
 * test first writes prop files to a private user folder and refreshes the catalog, then takes a
 * room through adding, writing and reading.
 */
#include "library/library.h"
#include "tests/library/user_folder.h"

namespace fs = std::filesystem;

namespace {

// One name holds a blank, another a quote, a semicolon and a backslash. A writer that left them
// bare would break the round trip, as blanks part the numbers and semicolons part the props.
const std::vector<std::string> Catalog = {"balloon", "dog", "my lamp", "odd\"name;\\", "robot"};

PlacedProp Prop(std::string name, float x, float y, float size = 1, float tilt = 0, float walk = 0, float phase = 0) {
  return PlacedProp{std::move(name), x, y, size, tilt, walk, phase};
}

}  // namespace

TEST(PropsText, WrittenAtItsPrecisionAndReadBack) {
  const std::vector<PlacedProp> props = {Prop("robot", -0.4f, 0.03f, 0.8f, 12.345f, 0.5f, 31.257f),
                                         Prop("dog", 0.123456f, -0.2f, 1.5f, -45, 0, 0)};
  const std::string text = FormatPropsList(props);
  // Place and size get four decimals, tilt and phase two, walk three: 0.123456 becomes 0.1235 and
  // 31.257 becomes 31.26.
  EXPECT_EQ(text, "robot -0.4000 0.0300 0.8000 12.35 0.500 31.26;dog 0.1235 -0.2000 1.5000 -45.00 0.000 0.00");
  const std::vector<PlacedProp> back = ParsePropsList(text, Catalog);
  ASSERT_EQ(back.size(), 2u);
  // Compared with the rounded numbers, since the text no longer holds 12.345.
  EXPECT_EQ(back[0], Prop("robot", -0.4f, 0.03f, 0.8f, 12.35f, 0.5f, 31.26f));
  EXPECT_EQ(back[1], Prop("dog", 0.1235f, -0.2f, 1.5f, -45, 0, 0));
  EXPECT_EQ(FormatPropsList({}), "");
}

TEST(PropsText, NamesWithWhiteSpaceKeepTheirName) {
  const std::vector<PlacedProp> props = {Prop("my lamp", 0.1f, 0.2f, 0.5f), Prop("odd\"name;\\", 0, 0),
                                         Prop("robot", 0.3f, 0.1f)};
  const std::string text = FormatPropsList(props);
  EXPECT_EQ(text.substr(0, 10), "\"my lamp\" ");
  EXPECT_EQ(ParsePropsList(text, Catalog), props);
}

TEST(PropsText, PiecesThatDoNotReadAreDropped) {
  // A piece needs a catalog name and three finite numbers. What follows them may be absent or
  // unreadable: "dog 0 0 1 x 3" still gives the dog.
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {";", {}},
      {"robot 0.1 0.2", {}},                             // a name and two numbers
      {"robot 0.1 0.2 0.3", {"robot"}},                  // three: tilt, walk and phase 0
      {"ghost 0 0 1;dog 0 0 1", {"dog"}},                // no longer on disk
      {"Robot 0 0 1", {}},                               // the catalog's case
      {"dog 0 0 1;dog 0.5 0 1", {"dog", "dog"}},         // twice in the room
      {"  balloon\t1 2 3 4 5 6 7;", {"balloon"}},        // blanks before, a seventh number ignored
      {"dog nan 0 1;robot 0 inf 1", {}},                 // not finite
      {"dog 0,5 0 1", {}},                               // a comma is no decimal point
      {"\"my lamp 0 0 1;dog 0 0 1", {"dog"}},            // an unclosed quote spoils its piece only
      {"dog 0 0 1 x 3;robot +0.5 -1e-1 2", {"dog", "robot"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const PlacedProp& p : ParsePropsList(c.text, Catalog)) names.push_back(p.name);
    EXPECT_EQ(names, c.names) << c.text;
  }
  const std::vector<PlacedProp> three = ParsePropsList("robot 0.1 0.2 0.3", Catalog);
  EXPECT_EQ(three[0], Prop("robot", 0.1f, 0.2f, 0.3f, 0, 0, 0));
  // The name is in the list passed in, so its length of 96 is what gets it dropped.
  const std::string longName(96, 'a');
  EXPECT_TRUE(ParsePropsList(longName + " 0 0 1", {longName}).empty());
}

TEST(PropsPlace, NewPropsTakeTheFirstFreeSlot) {
  std::vector<PlacedProp> room;
  // The result is 100 plus the new prop's index: 101 for the second, 109 for the tenth further
  // down.
  EXPECT_EQ(AddProp(room, "robot", false), 100);
  EXPECT_FLOAT_EQ(room[0].x, -0.4f);
  EXPECT_FLOAT_EQ(room[0].y, 0.03f);
  EXPECT_FLOAT_EQ(room[0].scale, 0.8f);
  EXPECT_EQ(room[0].turn, 0);
  EXPECT_GE(room[0].start, 0);
  EXPECT_LT(room[0].start, 60);
  EXPECT_EQ(AddProp(room, "elf_boxer", false), 101);
  EXPECT_FLOAT_EQ(room[1].x, -0.3f);
  EXPECT_FLOAT_EQ(room[1].scale, 0.75f);

  // Slots lie 0.1 apart, from -0.4 rightwards, or from 0.4 leftwards when mirrored.
  struct Case {
    std::vector<PlacedProp> room;
    bool mirror;
    float x;
  } cases[] = {
      {{}, true, 0.4f},
      {{Prop("a", 0.35f, 0.1f)}, true, 0.2f},  // 0.35 takes both 0.4 and 0.3
      {{Prop("a", 0.4f, 0.5f)}, true, 0.4f},   // too high to block the slot
      {{Prop("a", 0.46f, 0.03f)}, true, 0.4f}, // 0.06 away is not within
      {{Prop("a", -0.4f, 0.03f), Prop("b", -0.3f, 0.03f), Prop("c", -0.2f, 0.03f)}, false, -0.1f},
  };
  for (Case& c : cases) {
    AddProp(c.room, "dog", c.mirror);
    EXPECT_NEAR(c.room.back().x, c.x, 1e-6) << c.room.size();
  }
  std::vector<PlacedProp> full;
  // Nine props from 0.4 down to -0.4 fill the whole row.
  for (int i = 0; i < 9; ++i) full.push_back(Prop("a", (0.4f - 0.1f * i), 0.03f));
  EXPECT_EQ(AddProp(full, "elf_squats", true), 109);  // every slot taken: the first
  EXPECT_FLOAT_EQ(full.back().x, 0.4f);
  EXPECT_FLOAT_EQ(full.back().scale, 0.7f);
}

using PropsOnDisk = UserFolderTest;

TEST_F(PropsOnDisk, TheCatalogAndTheWalkComeFromThePropFiles) {
  const fs::path props = PacksFolder() / "props";
  Write(props / "prop_walker.json", "{\"title\": \"Walker\", \"walk\": 0.35, \"frames\": 8}");
  Write(props / "prop_still.json", "{\"frames\": 8}");
  Write(props / "prop_bad name.json", "{}");
  RefreshPropCatalog();
  // Sorted by name, not in the order written; the file with a blank in its name is left out.
  EXPECT_EQ(PropCatalog(), (std::vector<std::string>{"still", "walker"}));

  std::vector<PlacedProp> room;
  AddProp(room, "walker", false);
  AddProp(room, "still", false);
  AddProp(room, "missing", false);  // added all the same
  ASSERT_EQ(room.size(), 3u);
  // The walk is stored in the prop when it is added. A file without the key and a prop without a
  // file both give 0.
  EXPECT_FLOAT_EQ(room[0].walk, 0.35f);
  EXPECT_EQ(room[1].walk, 0);
  EXPECT_EQ(room[2].walk, 0);
  // A settings text written before a prop was deleted loads without it.
  const std::vector<PlacedProp> back = ParsePropsList(FormatPropsList(room), PropCatalog());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "walker");
  EXPECT_EQ(back[1].name, "still");
}
