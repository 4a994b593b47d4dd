// Sprite and animal faces: the reading of an animal face's JSON with its checks, the loading
// of the built-in kitten and of the test pack's fox, and what their drawing shows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <optional>

#include "figures/internal.h"
#include "figures/pack_items.h"
#include "figures/sprite_faces.h"
#include "platform/picture/picture.h"
#include "tests/engine/captured_log.h"
#include "tests/support/scoped_variables.h"

namespace fs = std::filesystem;
using namespace figures;

namespace {

// Size of the grey camera picture and of the drawing target. The points of StraightFace and the
// 320 and 170 in Placed are pixels of this frame.
constexpr int W = 640, H = 360;

// Each entry here is wrong in its own way, yet the file as a whole is accepted: three numbers for
// two eyes leave both eyes at their defaults, while a lone lid number sets the shift and leaves
// the shade.
TEST(AnimalFaceFile, ArraysOfTheWrongLengthKeepTheDefaults) {
  AnimalFaceFile file;
  std::string refusal;
  ASSERT_TRUE(ReadAnimalFaceFile(R"({"eyes": [0.3, 0.5, 0.7], "loud": [0.5, 0.4], "lid": [3],
                                    "brows": [0.3, 0.4, 0.7, 0.4], "mouthFrames": [1, 1, 0, 0, 0.2, 0.2]})",
                                 file, refusal));
  // A default AnimalFace is the kitten's layout, so it supplies the values expected wherever an
  // entry was not taken.
  const AnimalFace kitten;
  EXPECT_EQ(file.layout.leftEye.x, kitten.leftEye.x);
  EXPECT_EQ(file.layout.rightEye.y, kitten.rightEye.y);
  EXPECT_FLOAT_EQ(file.layout.loudLow, 0.5f);
  // The file gives 0.4, which lies below the low end of 0.5; the high end then comes out 0.01
  // above the low one, so the range never turns round or becomes empty.
  EXPECT_FLOAT_EQ(file.layout.loudHigh, 0.51f);
  EXPECT_FLOAT_EQ(file.layout.lidShift, 3);
  EXPECT_FLOAT_EQ(file.layout.lidShade, kitten.lidShade);
  EXPECT_EQ(file.layout.browRadiusX, 0) << "brows without browR are not taken";
  EXPECT_TRUE(file.mouthFrames.given);
  EXPECT_EQ(file.mouthFrames.count, 1);  // too few for a sheet: the loader leaves it
}

// Unlike a wrong length, a number that is not finite or lies outside its range refuses the whole
// file. 1e999 is too large for a double, and a count of 1e12 does not fit a 32-bit int.
TEST(AnimalFaceFile, NumbersOutOfRangeRefuseTheFaceBeforeAnythingIsMade) {
  const struct {
    const char* json;
    const char* key;
  } cases[] = {
      {R"({"mouthFrames": [1000000000000, 2, 0.3, 0.7, 0.2, 0.1]})", "mouthFrames"},
      {R"({"flexFrames": [4, 1e12, 0.7, 0.3, 0.2, 0.2]})", "flexFrames"},
      {R"({"flexFrames": [4, 2, 0.7, 1e999, 0.2, 0.2]})", "flexFrames"},
      {R"({"spacing": nan})", "spacing"},
      {R"({"eyes": [0.3, 0.5, -1e999, 0.5]})", "eyes"},
      {R"({"eyeR": [-0.1, 0.05]})", "eyeR"},
      {R"({"jaw": 1e30})", "jaw"},
  };
  for (const auto& c : cases) {
    AnimalFaceFile file;
    std::string refusal;
    EXPECT_FALSE(ReadAnimalFaceFile(c.json, file, refusal)) << c.json;
    // The key is looked for with its quotes, so the message must name the exact entry at fault.
    EXPECT_NE(refusal.find(std::string("\"") + c.key + "\""), std::string::npos) << refusal;
  }
}

// FlexFrame only has to return a frame number here and nothing is drawn, so a 4 × 4 bitmap serves
// as the sheet.
TEST(SpriteFlex, TheFlexOptionPicksItsFrameAndTheScheduleSwings) {
  SpriteFace sprite;
  sprite.layout.flexFrameCount = 5;
  sprite.flexSheet = gfx::Bitmap::Create(4, 4);
  // With the option set the time plays no part: 0.5 of the way through frames 0 to 4 is frame 2,
  // and 1.0 is frame 4.
  for (double t : {0.0, 3.0, 100.0}) EXPECT_EQ(FlexFrame(sprite, t, 0.5f), 2);
  EXPECT_EQ(FlexFrame(sprite, 10, 1.0f), 4);
  // Without the option: still for 4 s, then two 0.9 s swings up to the last frame and back.
  SpriteFace timed;
  timed.layout.flexFrameCount = 5;
  timed.flexSheet = gfx::Bitmap::Create(4, 4);
  // This first call, at 10 s, starts the waiting time, which puts the first swing at 14 s. The
  // schedule is kept in the sprite, so these calls have to stay in rising order of time.
  EXPECT_EQ(FlexFrame(timed, 10, -1), 0);
  EXPECT_EQ(FlexFrame(timed, 13.9, -1), 0);
  EXPECT_EQ(FlexFrame(timed, 14.0, -1), 0);    // starts: p = 0
  // p counts swings since 14 s: 0.45 / 0.9 = 0.5 here, 1.35 / 0.9 = 1.5 on the next line, and 1.85
  // / 0.9 = 2.06 after that, which is past both swings.
  EXPECT_EQ(FlexFrame(timed, 14.45, -1), 4);   // p = 0.5, the top of the swing
  EXPECT_EQ(FlexFrame(timed, 15.35, -1), 4);   // the second swing's top
  EXPECT_EQ(FlexFrame(timed, 15.85, -1), 0);   // p >= 2: over, the next one 8 to 14 s later
  EXPECT_GE(timed.nextFlex, 15.85 + 8);
  EXPECT_LE(timed.nextFlex, 15.85 + 14);
}

// A private faces pack folder holding a copy of the test pack's fox.
class SpriteFaces : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests that run at the same time out of each other's
    // folders.
    root_ = fs::temp_directory_path() / ("qv-sprites-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // Has to come before the first FacesPackFolder(), which is looked up under this variable;
    // otherwise the copies would land in the real user's data folder.
    variables_.Set("XDG_DATA_HOME", root_.c_str());
    fs::create_directories(FacesPackFolder());
    for (const auto& entry : fs::directory_iterator(QV_TEST_FACES_DIR))
      fs::copy_file(entry.path(), FacesPackFolder() / entry.path().filename());
    camera = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
    // One flat grey of 120, so a pixel of any other colour in the target was put there by the
    // face.
    std::vector<uint8_t> grey(static_cast<size_t>(W) * H * 4, 120);
    ASSERT_EQ(camera.CopyFromMemory(grey.data(), W * 4), S_OK);
    target = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
    ASSERT_TRUE(figures.LoadKitten(QV_BIN_DIR));
  }
  void TearDown() override {
    variables_.Restore();
    fs::remove_all(root_);
  }

  // Level eyes 60 px apart with their middle at (320, 170). Placed repeats these numbers, so the
  // two must be changed together. The default mouth opening counts as closed.
  static Face StraightFace(float mouthOpen = 0.05f) {
    Face f;
    f.leftEye = {290, 170};
    f.rightEye = {350, 170};
    f.leftBrow = {290, 150};
    f.rightBrow = {350, 150};
    f.mouth = {320, 220};
    f.innerMouth = f.mouth;
    f.centre = {320, 185};
    f.eyeWidth = 22;
    f.mouthWidth = 44;
    f.mouthHeight = 14;
    f.mouthOpen = mouthOpen;
    f.faceWidth = 130;
    f.eyeOpen = f.leftEyeOpen = f.rightEyeOpen = 0.3f;
    f.browRaise = 0.4f;
    f.chin = {320, 260};
    return f;
  }

  // Draws one complete frame. The camera picture covers what the last call left in the target, but
  // smoothing and fades live on in `figures`, so a test that draws several frames passes a rising
  // timeMs, mostly 33 ms apart.
  HRESULT Draw(const Face& face, Effect effect, float level = 0, double timeMs = 1000) {
    PersonScene scene;
    scene.canvas = &canvas;
    scene.camera = &camera;
    scene.frameWidth = W;
    scene.frameHeight = H;
    scene.microphoneLevel = [level] { return level; };
    canvas.SetTarget(target);
    canvas.BeginDraw();
    canvas.SetTransform(gfx::Matrix::Identity());
    canvas.DrawBitmap(camera);
    figures.DrawPerson(scene, &face, effect, timeMs, false, gfx::Matrix::Identity(), false, false, false);
    return canvas.EndDraw();
  }

  // The target stores blue, green, red, alpha; the result is red, green, blue. The point is cut to
  // whole pixels and not checked, so it must lie inside the frame.
  std::array<int, 3> At(gfx::Point p) const {
    const uint8_t* q = target.Data() + static_cast<int>(p.y) * target.Stride() + static_cast<int>(p.x) * 4;
    return {q[2], q[1], q[0]};
  }

  // Where a fraction of a sprite picture lands for the straight face (no roll, the smoothing
  // takes the first frame as it is).
  static gfx::Point Placed(const AnimalFace& layout, float width, float height, gfx::Point fraction) {
    const float eyeDistance = 60;
    // Frame pixels per picture pixel, chosen so that the picture's eyes end up `spacing` times the
    // wearer's eye distance apart. With eyes 0.4 apart in a 512 px picture and a spacing of 1,
    // that is 60 / 204.8 = 0.293.
    const float scale = layout.spacing * eyeDistance / (width * (layout.rightEye.x - layout.leftEye.x));
    const gfx::Point mid{(layout.leftEye.x + layout.rightEye.x) / 2 * width, (layout.leftEye.y + layout.rightEye.y) / 2 * height};
    // The middle between the picture's eyes lands on the middle between the wearer's, moved down
    // by `down` eye distances; other points keep their scaled offset from it.
    return {320 + (fraction.x * width - mid.x) * scale, 170 + layout.down * eyeDistance + (fraction.y * height - mid.y) * scale};
  }

  fs::path root_;
  qvtest::ScopedVariables variables_;
  gfx::Bitmap camera, target;
  gfx::Canvas canvas;
  // GoogleTest builds a new fixture for each test, so smoothing starts afresh and the first frame
  // drawn is taken as it is, as Placed expects.
  Figures figures;
};

picture::BgraPicture Decode(const fs::path& path) {
  picture::BgraPicture decoded;
  // An ASSERT cannot be used in a function that returns a value, so after a failure the test goes
  // on with whatever `decoded` holds; the caller checks the width before reading pixels.
  EXPECT_EQ(DecodePictureFile(path, decoded), S_OK) << path;
  return decoded;
}

std::array<int, 3> PixelOf(const picture::BgraPicture& p, gfx::Point at) {
  const uint8_t* q = p.pixels.data() + static_cast<size_t>(at.y) * p.stride + static_cast<size_t>(at.x) * 4;
  return {q[2], q[1], q[0]};
}

// Sum of the three channel differences, from 0 to 765: (120, 120, 120) against (100, 130, 120)
// gives 30.
int Distance(std::array<int, 3> a, std::array<int, 3> b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

}  // namespace

TEST_F(SpriteFaces, TheKittensEyesAndMouthLieOnItsLayout) {
  const AnimalFace kitten;
  const picture::BgraPicture art = Decode(fs::path(QV_BIN_DIR) / "kitten_face.png");
  ASSERT_EQ(art.width, 512);
  ASSERT_EQ(Draw(StraightFace(), Kitten), S_OK);
  // The eye's highlight-free lower part: the iris's green, on the frame and in the picture.
  for (gfx::Point eye : {kitten.leftEye, kitten.rightEye}) {
    // 0.033 of 512 is about 17 picture pixels to the side of the eye's centre.
    const gfx::Point inEye{eye.x + 0.033f, eye.y};
    const std::array<int, 3> drawn = At(Placed(kitten, 512, 512, inEye));
    EXPECT_LT(Distance(drawn, PixelOf(art, {inEye.x * 512, inEye.y * 512})), 40);
    EXPECT_GT(drawn[1], drawn[0] + 40) << "green iris";
  }
  // An open mouth shows the dark mouth hole just below the mouth point.
  const gfx::Point belowMouth = Placed(kitten, 512, 512, {kitten.mouth.x, kitten.mouth.y + 0.03f});
  // Read before the next Draw, which overwrites the target.
  const std::array<int, 3> closed = At(belowMouth);
  ASSERT_EQ(Draw(StraightFace(0.4f), Kitten, 0, 1033), S_OK);
  const std::array<int, 3> open = At(belowMouth);
  EXPECT_GT(closed[0] + closed[1] + closed[2], 400);
  EXPECT_LT(open[0] + open[1] + open[2], 250) << open[0] << " " << open[1] << " " << open[2];
}

TEST_F(SpriteFaces, TheFoxLoadsWithItsSheetsAndStatesAndALoudWearerWidensItsEyes) {
  figures.LoadAnimalFace("fox");
  ASSERT_TRUE(figures.AnimalFaceLoaded());
  EXPECT_FALSE(figures.AnimalFaceTakesWornItems());
  AnimalFaceFile file;
  std::string refusal;
  std::ifstream json(FacesPackFolder() / "face_fox.json");
  const std::string text((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(ReadAnimalFaceFile(text, file, refusal)) << refusal;
  const AnimalFace& fox = file.layout;
  // Around the eyes the frame changes when the wearer is loud, and changes back over the
  // frames after: the wide picture fades by 0.06 a frame.
  const gfx::Point eye = Placed(fox, 512, 512, fox.leftEye);
  const float reach = fox.wideEyeW * 512 * 0.8f;
  const auto eyeArea = [&] {
    std::vector<std::array<int, 3>> area;
    for (float y = eye.y - reach; y <= eye.y + reach; ++y)
      for (float x = eye.x - reach; x <= eye.x + reach; ++x) area.push_back(At({x, y}));
    return area;
  };
  const auto changed = [](const std::vector<std::array<int, 3>>& a, const std::vector<std::array<int, 3>>& b) {
    int count = 0;
    for (size_t i = 0; i < a.size(); ++i) count += Distance(a[i], b[i]) > 60;
    return count;
  };
  ASSERT_EQ(Draw(StraightFace(), Animal, 0), S_OK);
  const auto quiet = eyeArea();
  ASSERT_EQ(Draw(StraightFace(), Animal, 1, 1033), S_OK);
  EXPECT_GT(changed(quiet, eyeArea()), static_cast<int>(quiet.size() / 10));
  // 17 frames at 0.06 each make 1.02, just enough for a fully shown wide picture to fade out.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(Draw(StraightFace(), Animal, 0, 1066 + i * 33), S_OK);
  EXPECT_LT(changed(quiet, eyeArea()), 5);

  // A wide-open mouth shows the sheet's last cell: the laugh's dark inside at the mouth.
  const gfx::Point mouth = Placed(fox, 512, 512, {fox.mouthBox.x, fox.mouthBox.y + 0.01f});
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Draw(StraightFace(0.6f), Animal, 0, 2000 + i * 33), S_OK);
  const std::array<int, 3> open = At(mouth);
  // Red is left out of the sum, so a dark red inside passes too.
  EXPECT_LT(open[1] + open[2], 120) << open[0] << " " << open[1] << " " << open[2];
}

TEST_F(SpriteFaces, BrokenFacesAreLoggedOnceAndNotLoaded) {
  qvtest::CapturedLog log("sprite-faces");
  const fs::path faces = FacesPackFolder();
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // loaded. The pictures copied next are the fox's own, which leaves the number as the reason for
  // the refusal.
  std::ofstream(faces / "face_huge.json") << R"({"mouthFrames": [1000000000000, 2, 0.37, 0.72, 0.26, 0.17]})";
  fs::copy_file(faces / "face_fox.png", faces / "face_huge.png");
  fs::copy_file(faces / "face_fox_mouth.png", faces / "face_huge_mouth.png");
  figures.LoadAnimalFace("huge");
  EXPECT_FALSE(figures.AnimalFaceLoaded());
  EXPECT_EQ(log.Count("animal face huge: refused: \"mouthFrames\" holds 1e+12, out of range"), 1) << log.Text();

  figures.LoadAnimalFace("../faces/face_fox");
  EXPECT_FALSE(figures.AnimalFaceLoaded());
  EXPECT_EQ(log.Count("animal face: a name that is not a plain name is refused"), 1);

  // The json is looked for before the picture: without a file the first message appears, and with
  // an empty but valid object the loading gets as far as the missing picture.
  figures.LoadAnimalFace("owl");
  EXPECT_EQ(log.Count("animal face owl: no json"), 1);
  std::ofstream(faces / "face_owl.json") << "{}";
  figures.LoadAnimalFace("owl");
  EXPECT_EQ(log.Count("animal face owl: cannot read its picture"), 1);
  EXPECT_FALSE(figures.AnimalFaceLoaded());
  // Drawing an animal face that did not load draws nothing.
  ASSERT_EQ(Draw(StraightFace(), Animal), S_OK);
  EXPECT_EQ(At({320, 190}), (std::array<int, 3>{120, 120, 120}));
}

TEST_F(SpriteFaces, OptionalPicturesOfAnotherSizeAreDropped) {
  const fs::path faces = FacesPackFolder();
  // The fox with a brows picture half its size and a one-cell mouth sheet: both left out,
  // the face itself loads.
  std::ifstream json(faces / "face_fox.json");
  std::string text((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
  // 17 is the length of the text searched for, up to and including the 4. If the fox's file were
  // written differently, find would return npos and replace would throw.
  text.replace(text.find("\"mouthFrames\": [4"), 17, "\"mouthFrames\": [1");
  // Inserted before the last closing brace with a leading comma, so the text stays valid JSON.
  text.insert(text.rfind('}'), ",\n  \"fries\": [0.3, 0.4, 0.7, 0.4]\n");
  std::ofstream(faces / "face_odd.json") << text;
  fs::copy_file(faces / "face_fox.png", faces / "face_odd.png");
  fs::copy_file(faces / "face_fox_mouth.png", faces / "face_odd_mouth.png");
  fs::copy_file(faces / "face_fox_shut.png", faces / "face_odd_shut.png");
  fs::copy_file(faces / "face_fox_mouth.png", faces / "face_odd_brows.png");  // another size
  figures.LoadAnimalFace("odd");
  ASSERT_TRUE(figures.AnimalFaceLoaded());
  const SpriteFace& loaded = figures.LoadedAnimalFace();
  EXPECT_EQ(loaded.layout.mouthFrameCount, 0);
  EXPECT_TRUE(loaded.mouthSheet.Empty());
  EXPECT_FALSE(loaded.layout.browsPicture);
  EXPECT_TRUE(loaded.brows.Empty());
  // Dropping the two unfit pictures leaves the fitting shut-eyes picture in use.
  EXPECT_TRUE(loaded.Has(StateShut));
  EXPECT_EQ(ListAnimalFacesIn(faces), (std::vector<std::string>{"beastmurrel", "fox", "odd"}));
}
