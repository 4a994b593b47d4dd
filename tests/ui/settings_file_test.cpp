// settings.ini: every key saved and read back in a home folder of the test's own, the checks
// made on reading, the merge with the start options, and damaged files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "platform/audio/audio.h"
#include "platform/ini/ini.h"
#include "tests/support/fake_audio.h"
#include "ui/choices.h"
#include "ui/ui.h"
#include "tests/support/scoped_variables.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps each byte as stored, so two reads can be compared exactly. A file that can't
// be opened gives an empty string, not an error.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An output stream doesn't create folders, so the parents are made first. An existing file is
// replaced whole, and the temporary stream closes at the end of its statement, so the text can be
// read back as soon as this returns.
void WriteText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A home of the test's own with a few items on disk, no sound server and fresh choices.
class SettingsFile : public ::testing::Test {
 protected:
  // The order matters: both variables point into the test's own home before a load or save asks
  // for a path, so the user's own settings stay out of it. The choices, the save switch and the
  // sound output are process-wide, so they are reset here and not inherited from the test before.
  void SetUp() override {
    fs::remove_all(home_);
    variables_.Set("HOME", home_.c_str());
    variables_.Set("XDG_DATA_HOME", (home_ / "data").c_str());
    const fs::path user = home_ / "data" / "Quillvane";
    // The names on disk decide which stored names survive a load. The tests choose these (tiger,
    // mine1, bird, suit) and use others, such as lion or mine9, as items that are gone.
    WriteText(user / "faces" / "me.png", "x");
    WriteText(user / "Packs" / "faces" / "face_tiger.png", "x");
    WriteText(user / "Packs" / "faces" / "face_tiger.json", "{}");
    WriteText(user / "models" / "mine1.glb", "x");
    WriteText(user / "backgrounds" / "beach.jpg", "x");
    // This file exists on purpose: when a load turns desk.window into "none", the reason can't be
    // that it is missing.
    WriteText(user / "backgrounds" / "desk.window", "{}");
    WriteText(user / "Packs" / "visitors" / "visitor_bird.json", "{}");
    WriteText(user / "Packs" / "torsos" / "torso_suit.json", "{}");
    audiotest::FakeDevice speakers;
    speakers.device = {"speakers-1", "Speakers"};
    sound_.AddDevice(audio::Direction::Render, speakers);
    // The sound code is handed a pointer to a member of this fixture, so TearDown has to take it
    // back before the fixture is destroyed.
    audio::UseSystem(&sound_);
    UiChoices = UiChoicesRecord{};
    SaveSuppressed = false;
    soundmix::SetOutputDevice("");
  }
  void TearDown() override {
    audio::UseSystem(nullptr);
    variables_.Restore();
    fs::remove_all(home_);
    // The painted face lies beside the program, outside the test's home, so removing the home
    // doesn't reach it. The path is empty unless MakePaint ran.
    if (!paint_.empty()) fs::remove(paint_);
  }

  fs::path File() const { return SettingsFilePath(); }
  // Starts over as a new run would, from the file alone.
  EngineOptions Reload(EngineOptions options = {}, std::string_view commandLine = "") {
    // The reset assigns into the same global object, so a reference to UiChoices taken earlier
    // stays valid and shows the newly loaded values. Only the choices start afresh: the sound mix
    // and SaveSuppressed keep their state. The load changes the local copy of the options, which
    // is returned as the merged result.
    UiChoices = UiChoicesRecord{};
    LoadSettingsWith(options, commandLine);
    return options;
  }
  // A painted face beside the program, as the build puts them.
  std::string MakePaint() {
    // The process id in the name keeps test programs running side by side from sharing one file.
    const std::string name = "qvtest" + std::to_string(getpid());
    paint_ = ExeFolder() / ("paint_" + name + ".png");
    WriteText(paint_, "x");
    return name;
  }

  // The process id gives each running test program its own folder. SetUp still clears it first, as
  // an aborted run with the same id may have left files there.
  const fs::path home_ = fs::temp_directory_path() / ("qv-settings-" + std::to_string(getpid()));
  qvtest::ScopedVariables variables_;
  audiotest::FakeAudioSystem sound_;
  fs::path paint_;
};

// No settings file is written beforehand, so the two mirror keys read at the end come from the
// load itself. The defaults are mostly spelled out as numbers, so changing one in UiChoicesRecord
// fails here.
TEST_F(SettingsFile, AMissingFileGivesTheDefaultsAndLeavesTheMirrorMarker) {
  Reload();
  const UiChoicesRecord defaults;
  const UiChoicesRecord& c = UiChoices;
  EXPECT_EQ(c.faceKind, defaults.faceKind);
  EXPECT_TRUE(c.mirrorPreview);
  EXPECT_TRUE(c.filtersOn);
  EXPECT_EQ(c.backgroundId, "none");
  EXPECT_EQ(c.faceFit, ItemFit{});
  EXPECT_EQ(c.subjectFit, ItemFit{});
  EXPECT_EQ(c.cutEdge, 0.35f);
  EXPECT_EQ(c.cutEdgeBlend, 0.5f);
  EXPECT_EQ(c.keyStrength, 0.5f);
  EXPECT_EQ(c.visitorEvery, 15.0f);
  EXPECT_EQ(c.loopSeconds, 10.0f);
  EXPECT_EQ(c.prompterSize, 34.0f);
  EXPECT_EQ(c.prompterSpacing, 0.35f);
  EXPECT_EQ(c.prompterSpeed, 40.0f);
  EXPECT_EQ(c.videoVolume, 0.5f);
  EXPECT_EQ(c.slideVolume, 0.8f);
  EXPECT_EQ(c.plainBgVolume, 0.0f);
  EXPECT_TRUE(c.muteMicForClip);
  EXPECT_FALSE(c.mixerOpen);
  EXPECT_TRUE(c.placedProps.empty());
  ASSERT_EQ(c.audioOutputs.size(), 1u);
  EXPECT_EQ(ini::ReadString(File(), "quillvane", "mirror", ""), "1");
  EXPECT_EQ(ini::ReadString(File(), "quillvane", "mirror_reset_20261128", ""), "1");
}

// The values differ from the defaults checked above wherever both tests name a number, such as
// loopSeconds 30 against 10, so a key that is not saved comes back as its default and fails.
TEST_F(SettingsFile, EveryChoiceComesBackAfterASave) {
  const std::string paint = MakePaint();
  Reload();
  // This is a reference to the global, not a copy: after the second Reload it shows what came from
  // the file.
  UiChoicesRecord& c = UiChoices;
  c.faceKind = Photo;
  c.ownFaceId = "me.png";
  c.animalFace = "tiger";
  c.faceFit = ItemFit{1.25f, 0.1f, -0.2f, 0.3f};
  c.photoFaceFit = {.x = 0.1f, .y = 0.2f, .tilt = 12.5f, .brightness = 0.4f, .warmth = -0.5f, .neck = 0.6f,
                    .longHair = 0.7f, .tan = 0.8f, .photoEyes = false};
  c.look = BoldGlamour;
  c.masculine = true;
  c.lookStrength = 1.25f;
  c.paint = paint;
  c.model = "mine1";
  c.modelFits["mine1"] = ModelFit{.scale = 1.5f, .move = {0.1f, 0.2f, 0.3f}, .turn = 4.5f, .tip = 5.5f, .tilt = 6.5f, .brightness = 0.7f,
                                .warmth = 0.8f, .saturation = 0.9f, .mouthStyle = 3, .tan = 0.4f, .detail = 0.125f};
  c.wearItems = {"bob", "cap", "round", "full"};
  c.wearFits[2] = ItemFit{0.5f, 0.1f, 0.1f, 0.1f};
  c.torso = "suit";
  c.torsoFit = ItemFit{2.0f, 0, 0.5f, 0};
  c.floatingHead = true;
  c.headSize = 1.4f;
  c.backgroundId = "beach.jpg";
  c.cutEdge = 0.6f;
  c.cutEdgeBlend = 0.25f;
  c.greenScreen = true;
  c.maskOpen = true;
  c.propGroup = 1;
  c.screenColor = 2;
  c.keyStrength = 0.75f;
  // The second prop is given only a name, so the stored list also shows the default placement: 0,
  // 0.2 and scale 1, with zeros after.
  c.placedProps = {PropPlacement{"robot", 0.25f, 0.125f, 1.5f, 12.25f, 0.5f, 1.75f}, PropPlacement{"dog"}};
  c.visitor = "bird";
  c.visitorFit = ItemFit{0.5f, 0.25f, 0, 0};
  c.visitorEvery = 42;
  c.visitorGhost = true;
  c.subjectFit = ItemFit{0.5f, 0.25f, 0.5f, -0.5f};
  c.cameraName = "Desk Cam";
  c.mirrorPreview = false;
  c.filtersOn = false;
  c.verticalVideo = true;
  c.micId = "mic-7";
  c.micName = "Desk mic";
  c.loopSeconds = 30;
  c.miniStrip = true;
  c.currentTab = 3;
  c.prompterFont = 2;
  c.prompterSize = 50.5f;
  c.prompterSpacing = 0.75f;
  c.prompterSpeed = 99;
  SaveSettings();
  // The quality is written straight to the file, under the camera's name as its key. The load has
  // to look it up through the stored camera name to arrive at 1920.
  EXPECT_EQ(ini::WriteString(File(), "camera_quality", "Desk Cam", "1920"), S_OK);
  // A real copy, needed because Reload overwrites what c refers to.
  const UiChoicesRecord saved = c;

  Reload();
  EXPECT_EQ(c.faceKind, Photo);
  EXPECT_EQ(c.ownFaceId, "me.png");
  EXPECT_EQ(c.animalFace, "tiger");
  // Exact comparison works because the chosen numbers have no more than the three decimals that
  // are stored; 1.25 is written as 1.250 and reads back as the same float.
  EXPECT_EQ(c.faceFit, saved.faceFit);
  // One flag is off and the other left on, so swapping the two in the stored line would show.
  EXPECT_EQ(c.photoFaceFit.photoEyes, 0);
  EXPECT_EQ(c.photoFaceFit.photoMouth, 1);
  const auto photoValues = [](const PhotoFaceFitRecord& f) {
    return std::array{f.x, f.y, f.tilt, f.brightness, f.warmth, f.neck, f.longHair, f.tan};
  };
  // Some of these numbers are stored with two decimals, which can shift a value by up to 0.005, so
  // the tolerance sits just above that.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(photoValues(c.photoFaceFit)[i], photoValues(saved.photoFaceFit)[i], 0.006f) << i;
  EXPECT_EQ(c.look, BoldGlamour);
  EXPECT_TRUE(c.masculine);
  EXPECT_FLOAT_EQ(c.lookStrength, 1.25f);
  EXPECT_EQ(c.paint, paint);
  EXPECT_EQ(c.model, "mine1");
  // The model came from the file and not from the start options, so it is also recorded as the
  // start model.
  EXPECT_EQ(c.startModel, "mine1");
  ASSERT_EQ(c.modelFits.count("mine1"), 1u);
  for (size_t i = 0; i < ModelFit::Count; ++i)
    EXPECT_NEAR(c.modelFits["mine1"].Values()[i], saved.modelFits.at("mine1").Values()[i], 0.006f) << i;
  EXPECT_EQ(c.wearItems, saved.wearItems);
  EXPECT_EQ(c.wearFits, saved.wearFits);
  EXPECT_EQ(c.torso, "suit");
  EXPECT_EQ(c.torsoFit, saved.torsoFit);
  EXPECT_TRUE(c.floatingHead);
  EXPECT_FLOAT_EQ(c.headSize, 1.4f);
  EXPECT_EQ(c.backgroundId, "beach.jpg");
  EXPECT_FLOAT_EQ(c.cutEdge, 0.6f);
  EXPECT_FLOAT_EQ(c.cutEdgeBlend, 0.25f);
  EXPECT_TRUE(c.greenScreen);
  EXPECT_TRUE(c.maskOpen);
  EXPECT_EQ(c.propGroup, 1);
  EXPECT_EQ(c.screenColor, 2);
  EXPECT_FLOAT_EQ(c.keyStrength, 0.75f);
  EXPECT_EQ(c.placedProps, saved.placedProps);
  EXPECT_EQ(c.visitor, "bird");
  EXPECT_EQ(c.visitorFit, saved.visitorFit);
  EXPECT_FLOAT_EQ(c.visitorEvery, 42);
  EXPECT_TRUE(c.visitorGhost);
  EXPECT_EQ(c.subjectFit, saved.subjectFit);
  EXPECT_EQ(c.cameraName, "Desk Cam");
  EXPECT_EQ(c.cameraQuality, 1920);
  EXPECT_FALSE(c.mirrorPreview);
  EXPECT_FALSE(c.filtersOn);
  EXPECT_TRUE(c.verticalVideo);
  EXPECT_EQ(c.micId, "mic-7");
  EXPECT_EQ(c.micName, "Desk mic");
  EXPECT_EQ(c.loopSeconds, 30);
  EXPECT_TRUE(c.miniStrip);
  EXPECT_EQ(c.currentTab, 3);
  EXPECT_EQ(c.prompterFont, 2);
  EXPECT_FLOAT_EQ(c.prompterSize, 50.5f);
  EXPECT_FLOAT_EQ(c.prompterSpacing, 0.75f);
  EXPECT_FLOAT_EQ(c.prompterSpeed, 99);

  // The formats other programs and earlier versions read.
  EXPECT_EQ(ini::ReadString(File(), "background", "edge", ""), "0.600000");
  // Scale comes first, then the three other numbers, each with three decimals and separated by
  // spaces.
  EXPECT_EQ(ini::ReadString(File(), "quillvane", "face_fit", ""), "1.250 0.100 -0.200 0.300");
  // Entries are joined by semicolons. After the name come six numbers with 4, 4, 4, 2, 3 and 2
  // decimals, so a turn of 12.25 keeps both of its decimals.
  EXPECT_EQ(ini::ReadString(File(), "props", "list", ""),
            "robot 0.2500 0.1250 1.5000 12.25 0.500 1.75;dog 0.0000 0.2000 1.0000 0.00 0.000 0.00");
  // Thirteen numbers separated by commas, not spaces: scale and move with four decimals, the three
  // angles with two, the rest with three, except the mouth style, a whole number.
  EXPECT_EQ(ini::ReadString(File(), "modelfit", "mine1", ""),
            "1.5000,0.1000,0.2000,0.3000,4.50,5.50,6.50,0.700,0.800,0.900,3,0.400,0.125");
  // The section name contains the photo's id, so a fit belongs to one photo. The two flags, 0 and
  // 1, stand in the middle of the line, before longHair and tan.
  EXPECT_EQ(ini::ReadString(File(), "face.me.png", "fit", ""), "0.100 0.200 12.50 0.400 -0.500 0.600 0 1 0.700 0.800");
  EXPECT_EQ(ini::ReadString(File(), "prompter", "speed", ""), "99");
}

// Each case is a complete settings file and a check of the choices after loading it. Keys a case
// leaves out are at their defaults, since Reload resets the choices first.
TEST_F(SettingsFile, StoredValuesAreCheckedAsTheyAreRead) {
  struct Case {
    const char* name;
    const char* file;
    std::function<void(const UiChoicesRecord&)> check;
  };
  // Two rules for fits are pinned down here. The subject's needs three numbers and is clamped: 0.1
  // 0.9 -1 becomes 0.2, 0.7, -0.8 and 0. The other fits need four and are dropped whole if the
  // scale is out of range, so 3 is kept and 3.5 is not; a fifth number is ignored.
  const Case cases[] = {
      {"an animal face that is gone leaves the user's own face", "[quillvane]\nface=7\nanimal=lion\n",
       [](const UiChoicesRecord& c) {
         // Kind 7 needs its animal's picture, and only the tiger is on disk. Both the kind and the
         // animal's name are given up, so no half of the choice remains.
         EXPECT_EQ(c.faceKind, MyFace);
         EXPECT_EQ(c.animalFace, "");
       }},
      {"a photo face that is gone does the same", "[quillvane]\nface=6\nface_id=gone.png\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.faceKind, MyFace); }},
      {"a face kind out of range is clamped", "[quillvane]\nface=12\ntab=-3\n",
       [](const UiChoicesRecord& c) {
         // 12 lies past the last kind and is brought down to it, while the tab of -3 is brought up
         // to 0.
         EXPECT_EQ(c.faceKind, Broccoli);
         EXPECT_EQ(c.currentTab, 0);
       }},
      {"blur stays blur", "[background]\nselected=blur\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.backgroundId, "blur"); }},
      {"a window background becomes none even when its file exists", "[background]\nselected=desk.window\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.backgroundId, "none"); }},
      {"a background that is gone becomes none", "[background]\nselected=../../etc/passwd\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.backgroundId, "none"); }},
      {"a studio stays", "[background]\nselected=studio.pink\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.backgroundId, "studio.pink"); }},
      {"a loop of 45 s is no length the loop takes", "[unattended]\nlength=45\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.loopSeconds, 10); }},
      {"a loop of 60 s is", "[unattended]\nlength=60\n", [](const UiChoicesRecord& c) { EXPECT_EQ(c.loopSeconds, 60); }},
      {"two numbers leave the subject as it was", "[subject]\nfit=0.1 0.9\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.subjectFit, ItemFit{}); }},
      {"three numbers are clamped to the sliders, the fourth is 0", "[subject]\nfit=0.1 0.9 -1\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.subjectFit, (ItemFit{0.2f, 0.7f, -0.8f, 0.0f})); }},
      {"a fit with a scale of 3.5 is ignored", "[quillvane]\nface_fit=3.5 0.1 0.1 0.1\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.faceFit, ItemFit{}); }},
      {"a fit of three numbers is ignored", "[quillvane]\nface_fit=2 0.1 0.1\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.faceFit, ItemFit{}); }},
      {"a fit of five numbers is taken", "[quillvane]\nface_fit=2 0.1 0.2 0.3 9\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.faceFit, (ItemFit{2, 0.1f, 0.2f, 0.3f})); }},
      {"a fit scale of 3 is inside", "[body]\ntorso_fit=3 0 0 0\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.torsoFit, (ItemFit{3, 0, 0, 0})); }},
      {"a fit with a number that is not finite is ignored", "[visitor]\nfit=1 nan 0 0\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.visitorFit, ItemFit{}); }},
      {"an empty size is 34, speed 'abc' reads 0 and is clamped", "[prompter]\nsize=\nspeed=abc\nspacing=9\n",
       [](const UiChoicesRecord& c) {
         // An empty value counts as not given and takes the default, whereas text that is no
         // number reads as 0 and is then raised to the lowest value allowed, here 10 for the
         // speed.
         EXPECT_EQ(c.prompterSize, 34);
         EXPECT_EQ(c.prompterSpeed, 10);
         EXPECT_EQ(c.prompterSpacing, 1.5f);
       }},
      {"a size of 'abc' is 16", "[prompter]\nsize=abc\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.prompterSize, 16); }},
      {"a model fit of six numbers is ignored", "[look]\nmodel=mine1\n[modelfit]\nmine1=2,1,1,1,1,1\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.modelFits.count("mine1"), 0u); }},
      {"a model fit of seven numbers gets zeros after", "[look]\nmodel=mine1\n[modelfit]\nmine1=2,1,1,1,1,1,1\n",
       [](const UiChoicesRecord& c) {
         // The count is asserted first because at() throws for a missing key. Seven numbers, the
         // scale, three moves and three angles, are the fewest accepted.
         ASSERT_EQ(c.modelFits.count("mine1"), 1u);
         EXPECT_EQ(c.modelFits.at("mine1"), (ModelFit{.scale = 2, .move = {1, 1, 1}, .turn = 1, .tip = 1, .tilt = 1}));
       }},
      {"every look survives a restart; beyond them they are clamped", "[look]\nlook=9\nstrength=7\n",
       [](const UiChoicesRecord& c) {
         EXPECT_EQ(c.look, OldAge);
         EXPECT_EQ(c.lookStrength, 1.5f);
       }},
      {"volumes and edges are clamped", "[quillvane]\nvideoVolume=4\nmicVolume=-1\n[background]\nedge=abc\n",
       [](const UiChoicesRecord& c) {
         EXPECT_EQ(c.videoVolume, 1);
         EXPECT_EQ(c.micVolume, 0);
         // "abc" reads as 0, which is within the range, so the edge becomes 0 and not its default
         // of 0.35.
         EXPECT_EQ(c.cutEdge, 0);
       }},
      {"a visitor, torso or model that is gone is dropped", "[visitor]\nname=cat\n[body]\ntorso=robe\n[look]\nmodel=mine9\n",
       [](const UiChoicesRecord& c) {
         EXPECT_EQ(c.visitor, "");
         EXPECT_EQ(c.torso, "");
         EXPECT_EQ(c.model, "");
       }},
      {"with no camera chosen the quality is Auto", "[camera_quality]\n=1280\nDesk Cam=1920\n",
       [](const UiChoicesRecord& c) { EXPECT_EQ(c.cameraQuality, 0); }},
      {"a props list keeps entries of a name and three numbers", "[props]\nlist=robot 0.1 0.2 1.5;dog 1 2; ;cat 0.3 0.2 1 45\n",
       [](const UiChoicesRecord& c) {
         // Of the four entries, "dog 1 2" is one number short and the third is blank, so robot and
         // cat move up to places 0 and 1. A failed assertion leaves only this check; the loop goes
         // on with the next case.
         ASSERT_EQ(c.placedProps.size(), 2u);
         // The numbers after the third are optional and become 0; the cat's fourth, 45, is kept.
         EXPECT_EQ(c.placedProps[0], (PropPlacement{"robot", 0.1f, 0.2f, 1.5f, 0, 0, 0}));
         EXPECT_EQ(c.placedProps[1], (PropPlacement{"cat", 0.3f, 0.2f, 1, 45, 0, 0}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole file is replaced each time, so neither the last case's keys nor anything its load
    // wrote carries over.
    WriteText(File(), c.file);
    Reload();
    c.check(UiChoices);
  }
}

// One file is loaded three times with different start options. The last load has none and finds
// the file's values again, which shows that overriding a choice for one run doesn't store it.
TEST_F(SettingsFile, TheStartOptionsMergeWithTheFile) {
  WriteText(File(), "[look]\nlook=2\nmodel=mine1\n[wear]\nhat=cap\nhair=bob\n[quillvane]\ncamera=Desk Cam\nface=4\n");
  // A model named by its file stays in the options and leaves no model id.
  EngineOptions options;
  // A path beats the file's model=mine1. As a path is no id, the model choice is cleared as well.
  options.modelName = "/tmp/head.glb";
  options = Reload(options);
  EXPECT_EQ(UiChoices.model, "");
  EXPECT_EQ(UiChoices.startModel, "");
  EXPECT_EQ(options.modelName, "/tmp/head.glb");
  EXPECT_EQ(UiChoices.look, Glam);
  // The options named no look, so the file's look=2 fills it in.
  EXPECT_EQ(options.look, Glam);

  // A model named by its id is taken even when the user's list lacks it.
  options = {};
  // SetUp puts no such model on disk, yet the id is kept; the load then replaces it in the options
  // with the path of the model's file.
  options.modelName = "builtin7";
  options.look = OldAge;
  // "none" is an order to take the item off and overrides hat=cap. An empty name means nothing was
  // asked, so hair=bob still applies to slot 0.
  options.wearNames[1] = "none";
  options.cameraName = "Other Cam";
  options = Reload(options);
  EXPECT_EQ(UiChoices.model, "builtin7");
  // This model came from the options, so it isn't recorded as the file's start model, unlike mine1
  // in the last load.
  EXPECT_EQ(UiChoices.startModel, "");
  EXPECT_EQ(options.modelName, ModelFileOfChoice("builtin7").string());
  EXPECT_EQ(UiChoices.look, OldAge);
  EXPECT_EQ(UiChoices.wearItems[1], "") << "the command line took the hat off";
  EXPECT_EQ(options.cameraName, "Other Cam");
  // A kitten wears nothing: the options get no worn items though the choices keep them.
  EXPECT_EQ(options.face, Kitten);
  EXPECT_EQ(UiChoices.wearItems[0], "bob");
  EXPECT_EQ(options.wearNames[0], "");

  options = Reload({});
  EXPECT_EQ(options.modelName, ModelFileOfChoice("mine1").string());
  EXPECT_EQ(UiChoices.startModel, "mine1");
  EXPECT_EQ(options.cameraName, "Desk Cam");
}

TEST_F(SettingsFile, SoundKeysReachTheMixAndTheOutputOnlyWhenPresent) {
  // No device of the fake sound system is called gone-device, so the output stays unset. Nothing
  // is said about hear[0], which has to stay on.
  WriteText(File(), "[quillvane]\nhearOn=gone-device\nclipHear=0\nbgSend=0\n");
  Reload({}, "quillvane --file x.mp4");
  EXPECT_EQ(soundmix::GetOutputDevice(), "");
  EXPECT_FALSE(soundmix::GetMixState().hear[1]);
  EXPECT_FALSE(soundmix::GetMixState().send[2]);
  EXPECT_TRUE(soundmix::GetMixState().hear[0]);
  EXPECT_FALSE(UiChoices.mixerOpen);
  // Only this key changes; clipHear and bgSend keep their zeros in the file.
  EXPECT_EQ(ini::WriteString(File(), "quillvane", "hearOn", "speakers-1"), S_OK);
  // The mixer is opened by the command line text passed to the load, not by a key in the file; the
  // first load's text lacked --mixer.
  Reload({}, "quillvane --mixer");
  EXPECT_EQ(soundmix::GetOutputDevice(), "speakers-1");
  EXPECT_TRUE(UiChoices.mixerOpen);
  // The mix outlives the test and Reload doesn't reset it, so both switches are stored as on and
  // loaded once more to leave the mix as later tests expect it.
  EXPECT_EQ(ini::WriteString(File(), "quillvane", "clipHear", "1"), S_OK);
  EXPECT_EQ(ini::WriteString(File(), "quillvane", "bgSend", "1"), S_OK);
  Reload();
}

TEST_F(SettingsFile, ASuppressedSaveWritesNothing) {
  Reload();
  // Taken after the load, because loading a missing file writes the mirror keys; an earlier copy
  // would differ even with no save.
  const std::string before = ReadText(File());
  UiChoices.faceKind = Banana;
  SaveSuppressed = true;
  SaveSettings();
  SaveSuppressed = false;
  EXPECT_EQ(ReadText(File()), before);
}

TEST_F(SettingsFile, ADamagedFileLoadsWithDefaultsAndStaysUntilTheUserChangesSomething) {
  std::string huge = "[quillvane]\nface=3\n[background]\nselected=" + std::string(200000, 'x') + "\n";
  // The literal is split after \x7f because the E that follows is a hex digit and would be read as
  // part of the escape.
  static const char binaryBytes[] = "\x7f" "ELF\0\0\x01[quillvane]\0face=3\n\0\0\xff\xfe";
  // The explicit length keeps the zero bytes inside the text, where a plain conversion would stop
  // at the first; the minus 1 leaves out the literal's own terminator.
  const std::string binary(binaryBytes, sizeof binaryBytes - 1);
  const std::pair<const char*, std::string> files[] = {
      {"cut in the middle of a line", "[quillvane]\nface=3\nmirror=0\nmirror_reset_20261128=1\n[backgr"},
      {"binary", binary},
      {"a huge line", huge},
  };
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    WriteText(File(), text);
    Reload();
    EXPECT_EQ(UiChoices.backgroundId, "none");
    // The cut file stores mirror=0 together with the reset marker, so its 0 may be kept. The other
    // two have to show the default.
    EXPECT_TRUE(UiChoices.mirrorPreview || std::string(name).find("cut") != std::string::npos);
    // Only the cut file passes this test: the binary one contains zero bytes and the huge one is
    // over 100000 characters.
    if (text.find('\0') == std::string::npos && text.size() < 100000) {
      EXPECT_EQ(UiChoices.faceKind, Banana) << "what could be read is kept";
    } else {
      // Not even the mirror keys may be added here, though a load of a missing file does write
      // them.
      EXPECT_EQ(ReadText(File()), text) << "loading leaves a damaged file as it was";
    }
    // The first save after a change is what replaces the damaged file. Reload then resets the
    // choices, so Orange can only have come from the new file.
    UiChoices.faceKind = Orange;
    SaveSettings();
    EXPECT_FALSE(ini::FileIsDamaged(File()));
    Reload();
    EXPECT_EQ(UiChoices.faceKind, Orange);
  }
}

}  // namespace
