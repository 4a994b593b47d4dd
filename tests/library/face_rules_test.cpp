/*
 * Checks the rules that tie a chosen face to what can go with it: worn items, shape modes, photo
 * fits and the matching torso. Settings and pack files are laid out in a test folder, then the
 * library's answers are compared. Two things are remembered between calls and make the order of
 * steps matter: the shape mode of a key once it has been read, and the person's own torso while a
 * face torso replaces it. The torso and face lists change when they are refreshed, so files are
 * put in place first.
 */
#include "library/library.h"
#include "platform/ini/ini.h"
#include "tests/library/user_folder.h"

namespace fs = std::filesystem;

using FaceRules = UserFolderTest;

namespace {

// The default "bald" in slot 0 is there to show which faces count it as an item and which turn it
// into an empty name.
FaceChoice Choice(int32_t kind, std::string animal = "", std::array<std::string, 4> worn = {"bald", "cap", "round", "full"}) {
  return FaceChoice{kind, std::move(animal), std::move(worn)};
}

}  // namespace

TEST(WornItems, FollowTheFace) {
  struct Case {
    int32_t kind;
    const char* animal;
    std::array<const char*, 4> worn;
  } cases[] = {
      {MyFace, "", {"bald", "cap", "round", "full"}},  // on the user's own face "bald" is an item
      {Murrel, "", {"", "cap", "round", "full"}},      // on a drawn face it is no hair
      {Kitten, "", {"", "", "", ""}},
      {Animal, "beastmurrel", {"", "cap", "round", "full"}},
      {Animal, "evilmurrel", {"", "cap", "round", "full"}},
      {Animal, "fox", {"", "", "", ""}},
      {Photo, "", {"", "cap", "round", "full"}},
  };
  for (const Case& c : cases) {
    const FaceChoice choice = Choice(c.kind, c.animal);
    for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(WornItemName(choice, slot), c.worn[slot]) << c.kind << c.animal << slot;
    EXPECT_EQ(WornItemName(choice, 4), "");
  }
  EXPECT_EQ(WornItemName(Choice(Murrel, "", {"swept", "", "", ""}), 0), "swept");
}

TEST_F(FaceRules, ShapesAreReducedToWhatTheFaceOffers) {
  // The settings are written before the first mode is asked for, because a key is read once and
  // later changes of the file go unseen.
  const fs::path settings = SettingsFilePath();
  ASSERT_EQ(ini::WriteString(settings, "shapeFaces", "1", "1"), S_OK);  // googly eyes on the limited Murrel face
  ASSERT_EQ(ini::WriteString(settings, "shapeFaces", "2", "1"), S_OK);
  ASSERT_EQ(ini::WriteString(settings, "shapeFaces", "3", "3"), S_OK);  // "My mouth" needs an animal's plain picture
  ASSERT_EQ(ini::WriteString(settings, "shapeFaces", "5", "2"), S_OK);  // googly Murrel offers no shapes
  ASSERT_EQ(ini::WriteString(settings, "shapeFaces", "animal-fox", "3"), S_OK);
  ASSERT_EQ(ini::WriteString(settings, "shapeFaces", "animal-owl", "2"), S_OK);
  EXPECT_EQ(ShapeFacesKey(Choice(Animal, "fox")), "animal-fox");
  EXPECT_EQ(ShapeFacesKey(Choice(Broccoli)), "8");
  // Murrel and Orange both have mode 1 stored; the limited Murrel face gives 0 and Orange keeps
  // its 1.
  EXPECT_EQ(ShapeFacesMode(Choice(Murrel)), 0);
  EXPECT_EQ(ShapeFacesMode(Choice(Orange)), 1);
  EXPECT_EQ(ShapeFacesMode(Choice(Banana)), 0);
  EXPECT_EQ(ShapeFacesMode(Choice(GooglyMurrel)), 0);
  EXPECT_EQ(ShapeFacesMode(Choice(MyFace)), 0);

  const fs::path plain = PacksFolder() / "faces" / "face_fox_plain.png";
  Write(plain);
  EXPECT_TRUE(AnimalFaceHasPlainPicture(Choice(Animal, "fox")));
  EXPECT_FALSE(ShapeFacesLimited(Choice(Animal, "fox")));
  EXPECT_EQ(ShapeFacesMode(Choice(Animal, "fox")), 3);
  fs::remove(plain);
  EXPECT_TRUE(ShapeFacesLimited(Choice(Animal, "fox")));
  // The setting still holds 3 as before: the reduction is worked out at each call from the files
  // present, so removing the picture alone changes the answer from 3 to 0.
  EXPECT_EQ(ShapeFacesMode(Choice(Animal, "fox")), 0);
  EXPECT_EQ(ShapeFacesMode(Choice(Animal, "owl")), 2);
  EXPECT_FALSE(AnimalFaceHasPlainPicture(Choice(Kitten, "fox")));
  EXPECT_FALSE(AnimalFaceHasPlainPicture(Choice(Animal, "../faces/fox")));
}

// The index is a place among the shapes a face offers, not the mode itself. Orange maps 1 and 2 to
// the same modes, and 7 ends up at 2; Murrel has mode 2 at index 1, and its index 2 gives 0. A fox
// with a plain picture has mode 3 at index 1.
TEST_F(FaceRules, AChosenShapeIsKeptAndSaved) {
  struct Case {
    FaceChoice choice;
    int32_t index, mode;
  } cases[] = {
      {Choice(Orange), 1, 1}, {Choice(Orange), 2, 2}, {Choice(Orange), 7, 2},
      {Choice(Murrel), 1, 2}, {Choice(Murrel), 2, 0}, {Choice(Kitten), 1, 2},
  };
  for (const Case& c : cases) {
    ChooseShapeFace(c.choice, c.index);
    EXPECT_EQ(ShapeFacesMode(c.choice), c.mode) << c.choice.faceKind << " " << c.index;
    // The fallback -1 tells a missing key from a saved 0.
    EXPECT_EQ(ini::ReadInt(SettingsFilePath(), "shapeFaces", ShapeFacesKey(c.choice), -1), c.mode);
  }
  Write(PacksFolder() / "faces" / "face_fox_plain.png");
  const FaceChoice fox = Choice(Animal, "fox");
  for (auto [index, mode] : {std::pair{1, 3}, {2, 2}, {0, 0}}) {
    ChooseShapeFace(fox, index);
    EXPECT_EQ(ShapeFacesMode(fox), mode) << index;
  }
  // Read once a key: a later change of the file is not seen.
  ASSERT_EQ(ini::WriteString(SettingsFilePath(), "shapeFaces", "4", "2"), S_OK);
  EXPECT_EQ(ShapeFacesMode(Choice(Kitten)), 2);
  // The file now says 0 while the value remembered from the choice above is 2, so the answer shows
  // which of them counts.
  ASSERT_EQ(ini::WriteString(SettingsFilePath(), "shapeFaces", "4", "0"), S_OK);
  EXPECT_EQ(ShapeFacesMode(Choice(Kitten)), 2);
}

TEST_F(FaceRules, PhotoFitsNeedEightNumbersAndAreClamped) {
  const fs::path settings = SettingsFilePath();
  // In the text the two flags stand seventh and eighth, with two optional numbers after them; the
  // struct has those numbers before the flags. The third case goes through the clamps: -9 becomes
  // -0.25, -90 becomes -25, the ninth number 2 becomes 1 and the tenth, -1, becomes 0, while a
  // flag of 5 counts as true.
  struct Case {
    const char* text;
    PhotoFaceFit fit;
  } cases[] = {
      {"0.5 0 0 0 0 0 1 0", {.x = 0.25f, .photoMouth = false}},
      {"0.1 -0.2 3 0.5 -0.5 0.3 0 1 0.4 0.6",
       {0.1f, -0.2f, 3, 0.5f, -0.5f, 0.3f, 0.4f, 0.6f, false, true}},
      {"-9 9 -90 -2 2 -1 5 5 2 -1", {-0.25f, 0.25f, -25, -1, 1, 0, 1, 0, true, true}},
      {"0.1 0.1 0 0 0 0 1", {}},  // seven numbers: the default, flags on
      {"", {}},
      {"nonsense", {}},
      {"nan 0 0 0 0 0 1 1", {}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(ini::WriteString(settings, "face.me.jpg", "fit", c.text), S_OK);
    EXPECT_EQ(LoadFaceFit("me.jpg"), c.fit) << c.text;
  }
  EXPECT_EQ(LoadFaceFit(""), PhotoFaceFit());
  EXPECT_EQ(LoadFaceFit("gone.jpg"), PhotoFaceFit());
}

TEST_F(FaceRules, APhotoFitRoundTripsThroughTheSettings) {
  const PhotoFaceFit fit{0.125f, -0.2f, 12.5f, 0.5f, -0.25f, 0.75f, 0.5f, 1, false, true};
  SaveFaceFit("Phone photo 2.jpg", fit);
  EXPECT_EQ(ini::ReadString(SettingsFilePath(), "face.Phone photo 2.jpg", "fit", ""),
            "0.125 -0.200 12.50 0.500 -0.250 0.750 0 1 0.500 1.000");
  EXPECT_EQ(LoadFaceFit("Phone photo 2.jpg"), fit);
  SaveFaceFit("", fit);  // no photo: nothing written
  SaveFaceFit("a]b\n[quillvane].jpg", fit);  // a name that would make lines of its own
  std::vector<uint8_t> bytes;
  ASSERT_EQ(ReadWholeFile(SettingsFilePath(), bytes), S_OK);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()).find("quillvane"), std::string::npos);
  // The float nearest to -0.0125 lies slightly further from zero, so three decimals give -0.013.
  EXPECT_EQ(FormatFit(ItemFit{1.0f, -0.0125f, 0.5f, 0.25f}), "1.000 -0.013 0.500 0.250");
}

TEST_F(FaceRules, TorsosFollowTheKittenAndTheAnimalsAndComeBack) {
  for (const char* torso : {"hoodie", "kitten", "fox", "suit"}) Write(PacksFolder() / "torsos" / ("torso_" + std::string(torso) + ".json"), "{}");
  Write(PacksFolder() / "faces" / "face_fox.json", "{}");
  Write(PacksFolder() / "faces" / "face_fox.png");
  Write(PacksFolder() / "faces" / "face_owl.json", "{}");
  Write(PacksFolder() / "faces" / "face_owl.png");
  RefreshTorsoList();
  std::string animal;
  RefreshAnimalFaceList(animal);

  std::string torso = "suit";
  // This fit belongs to the suit; the change to another torso below must put it back to the
  // default.
  ItemFit fit{1.3f, 0.1f, 0.2f, 0.1f};
  MatchTorsoToFace(Kitten, "", torso, fit);
  EXPECT_EQ(torso, "kitten");
  EXPECT_EQ(fit, ItemFit());
  MatchTorsoToFace(Animal, "fox", torso, fit);  // from one face torso to another: the person's stays remembered
  EXPECT_EQ(torso, "fox");
  MatchTorsoToFace(Animal, "owl", torso, fit);  // no owl torso: the person's own comes back
  EXPECT_EQ(torso, "suit");
  fit = ItemFit{1.2f, 0, 0, 0};
  MatchTorsoToFace(Murrel, "", torso, fit);  // nothing to change
  EXPECT_EQ(torso, "suit");
  EXPECT_EQ(fit.scale, 1.2f);

  torso = "";
  MatchTorsoToFace(Kitten, "", torso, fit);  // no torso worn: none is put on
  EXPECT_EQ(torso, "");

  // A new choice of the person's own takes the place of the remembered suit, so hoodie is what
  // returns below.
  torso = "hoodie";
  MatchTorsoToFace(Kitten, "", torso, fit);
  EXPECT_EQ(torso, "kitten");
  MatchTorsoToFace(Murrel, "", torso, fit);
  EXPECT_EQ(torso, "hoodie");
}

TEST_F(FaceRules, AFaceTorsoWithNoPersonTorsoFallsBackToTheHoodie) {
  for (const char* torso : {"hoodie", "kitten"}) Write(PacksFolder() / "torsos" / ("torso_" + std::string(torso) + ".json"), "{}");
  RefreshTorsoList();
  std::string torso = "kitten";
  ItemFit fit;
  MatchTorsoToFace(MyFace, "", torso, fit);
  EXPECT_EQ(torso, "hoodie");
  fs::remove(PacksFolder() / "torsos" / "torso_hoodie.json");
  RefreshTorsoList();
  torso = "kitten";
  MatchTorsoToFace(MyFace, "", torso, fit);  // neither is installed: nothing changes
  EXPECT_EQ(torso, "kitten");
}
