// What the phones are shown: the controls for the choices, the state message and the
// pictures made from the files on disk.
#include <gtest/gtest.h>

#include "base/base.h"
#include "engine/engine.h"
#include "platform/picture/picture.h"
#include "remote/remote.h"
#include "tests/support/private_home.h"
#include "ui/choices.h"

namespace {

std::vector<std::string> ControlIds() {
  std::vector<std::string> ids;
  for (const RemoteControl& control : BuildRemoteControls()) ids.push_back(control.id);
  return ids;
}

// The picture a thumbnail text holds, decoded.
picture::BgraPicture Decode(const std::string& base64) {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(Base64Decode(base64, 10'000'000, bytes));
  std::unique_ptr<picture::Decoder> decoder;
  picture::BgraPicture out;
  if (Succeeded(picture::Decoder::Open(bytes, decoder))) {
    EXPECT_TRUE(Succeeded(decoder->DecodeFrame(0, out)));
  }
  EXPECT_EQ(decoder ? decoder->format() : picture::Format::Png, picture::Format::Jpeg);
  return out;
}

std::filesystem::path WritePicture(const std::filesystem::path& file, int width, int height, uint8_t blue,
                                   uint8_t alpha = 255) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = static_cast<uint8_t>(blue * alpha / 255);
    pixels[i + 1] = pixels[i + 2] = 0;
    pixels[i + 3] = alpha;
  }
  std::vector<uint8_t> encoded;
  if (file.extension() == ".bmp") {
    EXPECT_TRUE(Succeeded(picture::WriteBmp(file, pixels.data(), width, height, width * 4, picture::BmpKind::BottomUp24)));
  } else {
    EXPECT_TRUE(WritePngFile(file, pixels.data(), width, height));
  }
  return file;
}

class PhoneStateTest : public PrivateHomeTest {
 protected:
  void SetUp() override {
    PrivateHomeTest::SetUp();
    UiChoices = UiChoicesRecord{};
    PhoneRemote = PhoneRemoteRecord{};
  }
};

TEST_F(PhoneStateTest, ControlsFollowTheChosenFaceAndLook) {
  UiChoices.faceKind = MyFace;
  UiChoices.look = NoLook;
  const std::vector<RemoteControl> plain = BuildRemoteControls();
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].id, "look");
  EXPECT_EQ(plain[0].current, "none");

  UiChoices.faceKind = Photo;
  UiChoices.ownFaceId = "me.jpg";
  UiChoices.look = Glam;
  UiChoices.mirrorPreview = false;
  UiChoices.photoFaceFit.tilt = 12;
  EXPECT_EQ(ControlIds(), (std::vector<std::string>{"size", "onMe", "x", "y", "tilt", "eyes", "mouth", "look",
                                                    "lookStyle", "lookStrength"}));
  for (const RemoteControl& control : BuildRemoteControls()) {
    if (control.id == "tilt") {
      EXPECT_DOUBLE_EQ(control.value, -12);
    }
  }

  UiChoices.faceKind = Banana;
  UiChoices.look = NoLook;
  EXPECT_EQ(ControlIds(), (std::vector<std::string>{"size", "onMe", "x", "y", "tilt", "shapeFace", "look"}));

  // "On me" shows the engine's flag for the face on the others.
  const auto onMe = [] {
    for (const RemoteControl& control : BuildRemoteControls())
      if (control.id == "onMe") return control.current;
    return std::string();
  };
  EXPECT_EQ(onMe(), "on");
  EngineSetWearerFaceOff(true);
  EXPECT_EQ(onMe(), "off");
  EngineSetWearerFaceOff(false);
}

TEST_F(PhoneStateTest, TheStateIsOneJsonObjectInItsOrder) {
  UiChoices.faceKind = Banana;
  UiChoices.currentSceneId.clear();
  UiChoices.faceFit.turn = std::numeric_limits<float>::quiet_NaN();  // never reaches the text as "nan"
  const std::string state = BuildRemoteState();
  const char* cursor = state.c_str();
  JsonValue value;
  ASSERT_TRUE(ParseJson(cursor, value)) << state;
  EXPECT_EQ(*cursor, '\0');
  std::vector<std::string> names;
  for (const JsonMember& member : value.members) names.push_back(member.name);
  EXPECT_EQ(names, (std::vector<std::string>{"t", "computer", "effect", "face", "scene", "toggles", "filters",
                                             "controls", "scenes", "faces"}));
  EXPECT_EQ(JsonString(value, "effect"), "banana");
  EXPECT_EQ(JsonFindMember(value, "face")->kind, JsonValue::Null);
  EXPECT_EQ(JsonFindMember(value, "scene")->kind, JsonValue::Null);
  const JsonValue* filters = JsonFindMember(value, "filters");
  ASSERT_EQ(filters->items.size(), 7u);
  EXPECT_EQ(JsonString(filters->items[6], "id"), "lostKitten");
  EXPECT_EQ(state.find(":nan"), std::string::npos);
  EXPECT_EQ(state.find(":-nan"), std::string::npos);
}

TEST_F(PhoneStateTest, NothingIsBuiltOrSentWithoutAPhone) {
  PushRemoteState();
  EXPECT_EQ(PhoneRemote.lastState, "");
  EXPECT_TRUE(PhoneRemote.sentThumbnails.empty());
}

TEST_F(PhoneStateTest, PicturesAreScaledOntoTheirCanvas) {
  const std::filesystem::path folder = home_;
  // A scene's 320 × 180 picture: 240 × 135, never enlarged for what is not a filter.
  picture::BgraPicture scene = Decode(EncodePhoneThumbnail(WritePicture(folder / "s1.bmp", 320, 180, 200), false, false));
  EXPECT_EQ(scene.width, 240);
  EXPECT_EQ(scene.height, 135);
  picture::BgraPicture face = Decode(EncodePhoneThumbnail(WritePicture(folder / "f.cut.png", 100, 80, 200), false, false));
  EXPECT_EQ(face.width, 100);
  EXPECT_EQ(face.height, 80);
  // A see-through cut-out lies over the dark grey of 33.
  picture::BgraPicture clear = Decode(EncodePhoneThumbnail(WritePicture(folder / "c.png", 40, 40, 0, 0), false, false));
  EXPECT_NEAR(clear.pixels[(20 * 40 + 20) * 4], 33, 3);
  // An animal's 512 × 512: 192 × 192 at (24, 14) on 240 × 240.
  picture::BgraPicture animal = Decode(EncodePhoneThumbnail(WritePicture(folder / "a.png", 512, 512, 250), true, false));
  ASSERT_EQ(animal.width, 240);
  ASSERT_EQ(animal.height, 240);
  const auto blueAt = [&](int x, int y) { return animal.pixels[(static_cast<size_t>(y) * 240 + x) * 4]; };
  EXPECT_NEAR(blueAt(10, 120), 33, 4);   // left of the picture
  EXPECT_NEAR(blueAt(120, 8), 33, 4);    // above it
  EXPECT_NEAR(blueAt(120, 230), 33, 4);  // below it (lifted: 34 rows below, 14 above)
  EXPECT_GT(blueAt(30, 20), 200);
  EXPECT_GT(blueAt(120, 200), 200);
  EXPECT_EQ(EncodePhoneThumbnail(folder / "missing.png", false, false), "");
}

TEST_F(PhoneStateTest, TheCacheKeepsGooglyApartAndRedoesARewrittenFile) {
  const std::filesystem::path file = WritePicture(home_ / "murrel.png", 200, 200, 180);
  const std::string plain = CachedPhoneThumbnail(file, true, false);
  const std::string googly = CachedPhoneThumbnail(file, true, true);
  ASSERT_FALSE(plain.empty());
  EXPECT_NE(plain, googly);
  EXPECT_EQ(CachedPhoneThumbnail(file, true, false), plain);
  WritePicture(file, 200, 200, 60);
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + std::chrono::seconds(5));
  EXPECT_NE(CachedPhoneThumbnail(file, true, false), plain);
  EXPECT_EQ(CachedPhoneThumbnail(home_ / "none.png", true, false), "");
}

}  // namespace

namespace {

TEST(PhonePageTexts, AgesOfTheLastGreeting) {
  const std::pair<int64_t, const char*> cases[] = {
      {-5, "just now"},          {89, "just now"},       {90, "1 minutes ago"}, {3599, "59 minutes ago"},
      {3600, "1 hour ago"},      {7199, "1 hour ago"},   {7200, "2 hours ago"}, {86399, "23 hours ago"},
      {86400, "yesterday"},      {172799, "yesterday"},  {172800, "2 days ago"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(PhoneAgeText(seconds), text) << seconds;
}

TEST(PhonePageTexts, TheStatusLineFollowsTheLinkAndTheConnections) {
  RelayLink offline;
  UseRemoteRelay(&offline);
  PhoneRemote = PhoneRemoteRecord{};
  EXPECT_EQ(PhoneStatusText(RemoteRelay().State()), "Off");
  UseRemoteRelay(nullptr);
}

}  // namespace
