/*
 * Checks how scenes live as sections of scenes.ini: written, applied, listed, deleted, given new
 * ids and pictured. The tests of applying fill a section with WriteSceneSection or with single
 * keys through Set, then run ApplyScene on a SceneChoices and compare the fields. ApplyScene also
 * gets lists of what exists, and returns words for the faces, torsos and backgrounds it had to
 * drop. Keys stay in the file until they are overwritten or the file is removed, so the loops that
 * reuse one section depend on what earlier rounds left there.
 */
#include <chrono>
#include <fstream>

#include "library/library.h"
#include "platform/ini/ini.h"
#include "tests/library/user_folder.h"

namespace fs = std::filesystem;

namespace {

// What counts as existing in these tests. A name that is not here, such as "wolf" among the
// animals, is treated as gone.
struct Lists {
  std::vector<std::string> animals{"evilmurrel", "fox"};
  std::vector<std::string> ownFaces{"me.jpg"};
  std::vector<std::string> torsos{"body_male_suit", "kitten"};
  std::vector<std::string> backgrounds{"beach.jpg", "office.mp4"};
  std::vector<std::string> props{"balloon", "dog", "robot"};
  // Filled by position. The five lists share one type, so the compiler may not notice two of them
  // swapped.
  SceneLookups Lookups() const { return {animals, ownFaces, torsos, backgrounds, props}; }
};

class ScenesStoreTest : public UserFolderTest {
 protected:
  void SetUp() override {
    // The base goes first, because User() is a path below its home_. The folder must exist before
    // the first ini write.
    UserFolderTest::SetUp();
    fs::create_directories(User());
  }
  fs::path File() const { return User() / "scenes.ini"; }
  void Set(std::string_view key, std::string_view value, std::string_view section = "s1") {
    // A failed ASSERT leaves only Set, not the test that called it, which then runs on without the
    // key.
    ASSERT_TRUE(Succeeded(ini::WriteString(File(), section, key, value)));
  }
  std::vector<std::string> Apply(SceneChoices& choices, std::string_view section = "s1") {
    return ApplyScene(File(), section, choices, lists_.Lookups());
  }
  Lists lists_;
};

SceneChoices FullScene() {
  SceneChoices c;
  c.faceKind = Photo;
  c.ownFaceId = "me.jpg";
  c.faceFit = ItemFit{1.2f, 0.1f, -0.05f, 0.2f};
  // The slots are hair, hat, glasses and beard, in that order. The glasses stay empty to see that
  // an empty slot survives the round trip, and the fit at index 1 belongs to the hat.
  c.wornItems = {"afro", "tophat", "", "goatee"};
  c.wornFits[1] = ItemFit{0.8f, 0.02f, -0.1f, 0.1f};
  c.torso = "body_male_suit";
  c.torsoFit = ItemFit{1.1f, 0, 0.2f, 0};
  c.floatingHead = true;
  c.headSize = 1.25f;
  c.backgroundId = "office.mp4";
  c.props = {PlacedProp{"robot", -0.4f, 0.03f, 0.8f, 12, 0.5f, 3}, PlacedProp{"dog", 0.3f, 0.1f, 1, 0, 0, 0}};
  c.subjectFit = ItemFit{0.45f, -0.245f, -0.6f, 0.3f};  // a height the slider gives, below -0.2
  c.look = 4;  // Bold Glamour
  c.masculine = true;
  c.lookStrength = 1.3f;
  return c;
}

void ExpectSameScene(const SceneChoices& a, const SceneChoices& b) {
  EXPECT_EQ(a.faceKind, b.faceKind);
  EXPECT_EQ(a.ownFaceId, b.ownFaceId);
  EXPECT_EQ(a.faceFit, b.faceFit);
  EXPECT_EQ(a.wornItems, b.wornItems);
  EXPECT_EQ(a.wornFits, b.wornFits);
  EXPECT_EQ(a.torso, b.torso);
  EXPECT_EQ(a.torsoFit, b.torsoFit);
  EXPECT_EQ(a.floatingHead, b.floatingHead);
  EXPECT_FLOAT_EQ(a.headSize, b.headSize);
  EXPECT_EQ(a.backgroundId, b.backgroundId);
  EXPECT_EQ(a.props, b.props);
  // The subject's fit is written with three decimals, so a value may come back up to 0.0005 off.
  // The other fits are compared with ==.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(a.subjectFit.Values()[i], b.subjectFit.Values()[i], 5e-4) << i;
  EXPECT_EQ(a.look, b.look);
  EXPECT_EQ(a.masculine, b.masculine);
  EXPECT_FLOAT_EQ(a.lookStrength, b.lookStrength);
}

}  // namespace

TEST_F(ScenesStoreTest, ASavedSceneComesBackWholeWithEveryLookAndTheSubjectsHeight) {
  const SceneChoices saved = FullScene();
  WriteSceneSection(File(), "s1", saved);
  EXPECT_EQ(ini::ReadString(File(), "s1", "name", "(none)"), "(none)");  // the tab writes the name
  // The exact text is checked too, as files already saved depend on this format.
  EXPECT_EQ(ini::ReadString(File(), "s1", "subject_fit", ""), "0.450 -0.245 -0.600 0.300");
  EXPECT_EQ(ini::ReadString(File(), "s1", "head", ""), "1.250000");

  // Each round writes over the same section, so the new look must replace the old one, and each is
  // read into fresh choices.
  for (int32_t look = 0; look <= 5; ++look) {
    SceneChoices want = saved;
    want.look = look;
    WriteSceneSection(File(), "s1", want);
    SceneChoices back;
    EXPECT_TRUE(Apply(back).empty());
    ExpectSameScene(back, want);
  }
}

TEST_F(ScenesStoreTest, NumbersAreClampedAndMalformedOnesLeaveTheirDefaults) {
  // The member pointer lets one table serve both fields. Head size is held to 0.6..1.6 and
  // strength to 0..1.5. A nan or inf leaves the default of 1, but "abc" ends at the lowest head
  // size, just as a 0 would.
  struct Case {
    const char* key;
    const char* value;
    float SceneChoices::*field;
    float want;
  } cases[] = {
      {"head", "3", &SceneChoices::headSize, 1.6f},       {"head", "0.1", &SceneChoices::headSize, 0.6f},
      {"head", "nan", &SceneChoices::headSize, 1},        {"head", "abc", &SceneChoices::headSize, 0.6f},
      {"strength", "-1", &SceneChoices::lookStrength, 0}, {"strength", "9", &SceneChoices::lookStrength, 1.5f},
      {"strength", "inf", &SceneChoices::lookStrength, 1},
  };
  for (const Case& c : cases) {
    Set(c.key, c.value);
    SceneChoices back;
    Apply(back);
    EXPECT_FLOAT_EQ(back.*c.field, c.want) << c.key << "=" << c.value;
  }
  // The face kind is held to 0..8, and digits before other text still count: "2x" gives 2.
  for (const auto& [text, kind] : std::vector<std::pair<const char*, int32_t>>{{"12", 8}, {"-3", 0}, {"2x", 2}}) {
    Set("face", text);
    SceneChoices back;
    Apply(back);
    EXPECT_EQ(back.faceKind, kind) << text;
  }
  // The look is held to 0..5, so 9 becomes 5 and -2 becomes 0.
  for (const auto& [text, look] : std::vector<std::pair<const char*, int32_t>>{{"4", 4}, {"5", 5}, {"9", 5}, {"-2", 0}}) {
    Set("look", text);
    SceneChoices back;
    Apply(back);
    EXPECT_EQ(back.look, look) << text;
  }
  // A fit is taken only whole: four numbers, a scale of 0.2..3.
  for (const char* text : {"5 0 0 0", "1 2 3", "1 2 3 4 5", "1 nan 0 0", "x"}) {
    Set("hat_fit", text);
    SceneChoices back;
    // Starts away from the default, so that the check can tell a fit that was reset from one that
    // was left alone.
    back.wornFits[1] = ItemFit{2, 2, 2, 2};
    Apply(back);
    EXPECT_EQ(back.wornFits[1], ItemFit{}) << text;
  }
}

TEST_F(ScenesStoreTest, SubjectFitNeedsThreeNumbersAndStaysInTheSlidersRanges) {
  // Unlike the hat's fit, an unusable subject fit leaves the value the caller had. A usable one is
  // clamped number by number, so "2 -1 -1 1" still counts, with 2 cut to 1 and the first -1 raised
  // to -0.7.
  const ItemFit before{0.5f, 0.1f, 0.2f, 0.3f};
  struct Case {
    const char* text;
    ItemFit want;
  } cases[] = {
      {"0.9 0.2", before},                                      // two numbers: unchanged
      {"0.9 0.2 0.1", ItemFit{0.9f, 0.2f, 0.1f, 0}},          // three: the tilt becomes 0
      {"2 -1 -1 1", ItemFit{1, -0.7f, -0.8f, 0.7854f}},       // clamped
      {"0.1 1 0.95 -1", ItemFit{0.2f, 0.7f, 0.8f, -0.7854f}},  // clamped the other way
      {"0.9 nan 0.1 0", before},                                // not finite: unchanged
  };
  for (const Case& c : cases) {
    Set("subject_fit", c.text);
    SceneChoices back;
    back.subjectFit = before;
    Apply(back);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(back.subjectFit.Values()[i], c.want.Values()[i]) << c.text << " " << i;
  }
}

TEST_F(ScenesStoreTest, WhatTheListsNoLongerHoldIsDroppedAndNamedInOrder) {
  // The missing things are named in the order face, torso, background, whatever order the keys
  // were set in: the sixth case sets the background first. A lost face falls back to MyFace.
  // "studio.blue" passes although the list of backgrounds does not hold it.
  struct Case {
    std::vector<std::pair<const char*, const char*>> keys;
    std::vector<std::string> missing;
    int32_t faceKind;
  } cases[] = {
      {{{"face", "7"}, {"face_id", "wolf"}}, {"its animal face"}, MyFace},
      {{{"face", "7"}, {"face_id", "fox"}}, {}, Animal},
      {{{"face", "6"}, {"face_id", "gone.jpg"}}, {"its face picture"}, MyFace},
      {{{"torso", "none"}}, {}, MyFace},
      {{{"torso", "kitten"}}, {}, MyFace},
      {{{"background", "gone.png"}, {"torso", "body_gone"}}, {"its torso", "its background"}, MyFace},
      {{{"background", "studio.blue"}}, {}, MyFace},
      {{{"face", "7"}, {"face_id", "wolf"}, {"background", "x.png"}}, {"its animal face", "its background"}, MyFace},
  };
  for (const Case& c : cases) {
    // Without this, a face or torso set by the case before would still be in the section.
    fs::remove(File());
    for (const auto& [key, value] : c.keys) Set(key, value);
    SceneChoices back;
    // Another animal than the one in the file, so "fox" can only have come from there.
    back.animalFaceId = "evilmurrel";
    EXPECT_EQ(Apply(back), c.missing) << c.keys[0].first << "=" << c.keys[0].second;
    EXPECT_EQ(back.faceKind, c.faceKind);
    if (c.faceKind == Animal) {
      EXPECT_EQ(back.animalFaceId, "fox");
    }
  }
  // The dropped torso and background are nothing, not the missing name.
  SceneChoices back;
  Apply(back);
  EXPECT_EQ(back.torso, "");
  EXPECT_EQ(back.backgroundId, "none");
}

TEST_F(ScenesStoreTest, WornItemsAreTakenOnlyByTheirCatalogueNames) {
  Set("hair", "afro");
  Set("hat", "afro");             // a hair name in the hat slot
  Set("glasses", "../../x/y");    // never a name of the catalogue
  Set("beard", "santa");          // a beard and a hat share this name
  SceneChoices back;
  // All four slots start filled, so the empty hat and glasses show that a refused name clears its
  // slot instead of keeping the old item.
  back.wornItems = {"bob", "cap", "round", "full"};
  Apply(back);
  EXPECT_EQ(back.wornItems, (std::array<std::string, 4>{"afro", "", "", "santa"}));
}

TEST_F(ScenesStoreTest, ARoomOfManyPropsIsReadBackWhole) {
  SceneChoices saved;
  // Steps of 0.0625 are exact as floats and in four decimals (-0.5, -0.4375, -0.375), so the props
  // can be compared with == afterwards.
  for (int i = 0; i < 12; ++i)
    saved.props.push_back(PlacedProp{i % 2 ? "balloon" : "robot", -0.5f + 0.0625f * i, 0.25f, 0.75f, 12.5f, 0.5f, 31.25f});
  saved.props.push_back(PlacedProp{"gone", 0, 0, 1, 0, 0, 0});  // deleted since: drops out silently
  WriteSceneSection(File(), "s1", saved);
  // Twelve props take over 500 characters. The check keeps the text long enough to show a reader
  // that cuts long values.
  ASSERT_GT(ini::ReadString(File(), "s1", "props", "").size(), 259u);
  SceneChoices back;
  EXPECT_TRUE(Apply(back).empty());
  saved.props.pop_back();
  EXPECT_EQ(back.props, saved.props);
}

TEST_F(ScenesStoreTest, TheListKeepsFileOrderNamesAndLeavesOutBuiltInSections) {
  Set("name", "Morning call", "s20");
  Set("face", "1", "s10");  // no name: listed under its id
  Set("name", "Hidden", "builtin.test");
  Set("name", "Shown", "Builtin.test2");
  Set("name", std::string(200, 'n'), "s30");
  const std::vector<SavedScene> scenes = ListSavedScenes(File());
  // Five sections were written. "builtin.test" is left out by its prefix, which is matched with
  // its case, so "Builtin.test2" stays.
  ASSERT_EQ(scenes.size(), 4u);
  EXPECT_EQ(scenes[0].id, "s20");
  EXPECT_EQ(scenes[0].name, "Morning call");
  EXPECT_EQ(scenes[1].id, "s10");
  EXPECT_EQ(scenes[1].name, "s10");
  EXPECT_EQ(scenes[2].id, "Builtin.test2");
  // Names are cut to 127 characters.
  EXPECT_EQ(scenes[3].name, std::string(127, 'n'));
  EXPECT_TRUE(ListSavedScenes(User() / "none.ini").empty());

  // The pictures folder was not made in this test; the section has to go even so.
  DeleteScene(File(), User() / "scenes", "s20");
  EXPECT_EQ(ListSavedScenes(File()).size(), 3u);
}

TEST_F(ScenesStoreTest, NewIdsFollowTheWallClockAndNeverTakeOneInUse) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The next two seconds' ids are taken, as a run before a clock change could have left
  // them: sections for most, only a picture for some.
  std::string text;
  // A section or a picture alone is enough to take an id. One id in seven has only its picture, so
  // looking in one place would find a gap within a few milliseconds.
  for (int64_t t = now; t < now + 2000; ++t) {
    if (t % 7 == 3) Write(User() / "scenes" / ("s" + std::to_string(t) + ".bmp"));
    else text += "[s" + std::to_string(t) + "]\nface=0\n";
  }
  Write(File(), text);
  const std::string id = NewSceneId(File(), User() / "scenes");
  ASSERT_EQ(id[0], 's');
  const int64_t stamp = std::stoll(id.substr(1));
  // Holds whether NewSceneId stepped past the taken ids or the clock had already left them behind.
  EXPECT_GE(stamp, now + 2000);
}

TEST_F(ScenesStoreTest, TheThumbnailIsEveryFourthPixelAsABottomUpBmp) {
  std::vector<uint8_t> frame(1280 * 720 * 4);
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) {
      uint8_t* p = &frame[(size_t(y) * 1280 + x) * 4];
      // Blue repeats after 256 columns, but red then differs by 64, so a wrong column shows:
      // columns 4 and 260 both have blue 4, with red 1 + y and 65 + y. The 77 must not reach the
      // file, which has three bytes a pixel.
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x / 4 + y), p[3] = 77;
    }
  const fs::path path = User() / "scenes" / "s1.bmp";
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(WriteSceneThumbnail(path, frame));
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // 320 * 180 * 3 bytes of pixels after 54 bytes of headers. A row is 960 bytes, a multiple of
  // four, so it needs no padding.
  ASSERT_EQ(bmp.size(), 172854u);
  // The top byte is widened before the shift, since 24 places could overflow an int.
  const auto u32 = [&](size_t at) { return bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24; };
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(u32(2), 172854u);
  EXPECT_EQ(u32(10), 54u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 320u);
  EXPECT_EQ(u32(22), 180u);
  EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 24);
  for (size_t at = 30; at < 54; ++at) EXPECT_EQ(bmp[at], 0) << at;
  // File row 0 is frame row 716; column c is frame column 4c.
  for (const auto& [fileRow, col] : std::vector<std::pair<int, int>>{{0, 0}, {0, 319}, {179, 0}, {90, 123}}) {
    // File row 90, column 123 comes from frame row 356, column 492: blue 236, green 100, red 223
    // once cut to a byte.
    const int frameRow = (179 - fileRow) * 4, frameCol = col * 4;
    const uint8_t* p = &bmp[54 + size_t(fileRow) * 960 + size_t(col) * 3];
    EXPECT_EQ(p[0], uint8_t(frameCol));
    EXPECT_EQ(p[1], uint8_t(frameRow));
    EXPECT_EQ(p[2], uint8_t(frameCol / 4 + frameRow));
  }
  // A frame one byte short is refused before a file is made.
  frame.pop_back();
  EXPECT_FALSE(WriteSceneThumbnail(User() / "scenes" / "short.bmp", frame));
  EXPECT_FALSE(fs::exists(User() / "scenes" / "short.bmp"));
}
