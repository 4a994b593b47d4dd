// Worn items: the catalogue and its files, the measured opening of the hair pictures, the
// loading with a missing picture, the beard's jaw stretch, and the items drawn on the own
// face and on a character.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <map>

#include "platform/picture/picture.h"

#include "figures/worn_items.h"
#include "tests/engine/captured_log.h"

namespace fs = std::filesystem;
using namespace figures;

namespace {

constexpr int W = 640, H = 360;

TEST(WornItemCatalogue, RowsFilesAndLifts) {
  EXPECT_EQ(AccessoryCatalogue.size(), 32u);
  const struct {
    int32_t kind;
    const char* name;
    const char* file;
  } cases[] = {{HairKind, "swept", "wig_swept.png"},          {HairKind, "bald", ""},
               {HatKind, "santa", "acc_hat_santa.png"},        {BeardKind, "santa", "acc_beard_santa.png"},
               {GlassesKind, "aviator", "acc_glasses_aviator.png"}};
  for (const auto& c : cases) {
    const int32_t row = FindAccessory(c.kind, c.name);
    ASSERT_GE(row, 0) << c.name;
    EXPECT_EQ(AccessoryFile(AccessoryCatalogue[row]), c.file);
  }
  EXPECT_EQ(FindAccessory(HatKind, "full"), -1) << "a beard's name in the hat slot";
  EXPECT_EQ(FindAccessory(HairKind, ""), -1);
  for (const auto& [name, lift] : std::vector<std::pair<const char*, float>>{
           {"swept", 2}, {"spiky", 2}, {"pixie", 2}, {"elvis", 1.8f}, {"wavy", 1.6f}, {"afro", 1.5f}, {"bob", 1}})
    EXPECT_FLOAT_EQ(HairLift(name), lift) << name;
}

// A 120 × 120 hair picture: clear above row 10, hair below, and a face opening from row 50
// down between columns 30 and 89.
std::vector<uint8_t> HairPicture(bool opening) {
  std::vector<uint8_t> pixels(120 * 120 * 4, 0);
  for (int y = 10; y < 120; ++y)
    for (int x = 0; x < 120; ++x)
      if (!(opening && y >= 50 && x >= 30 && x < 90)) pixels[(y * 120 + x) * 4 + 3] = 255;
  return pixels;
}

TEST(WornItemCatalogue, TheHairOpeningIsMeasuredFromTheMiddleColumns) {
  const WigOpening found = MeasureWigOpening(HairPicture(true).data(), 120, 120);
  EXPECT_FLOAT_EQ(found.top, 50 / 120.0f);
  EXPECT_FLOAT_EQ(found.width, (90 - 29) / 120.0f);
  EXPECT_FLOAT_EQ(found.centre, (29 + 90) / 2.0f / 120.0f);
  // Without an opening: a third of the height, no width, centred.
  const WigOpening none = MeasureWigOpening(HairPicture(false).data(), 120, 120);
  EXPECT_FLOAT_EQ(none.top, 40 / 120.0f);
  EXPECT_EQ(none.width, 0);
  EXPECT_EQ(none.centre, 0.5f);
}

TEST(WornItemCatalogue, TheBuiltInHairHasItsOpeningWhereItsCatalogueWidthPlacesIt) {
  for (const Accessory& row : AccessoryCatalogue) {
    if (row.kind != HairKind || row.width <= 0) continue;
    picture::BgraPicture art;
    ASSERT_EQ(DecodePictureFile(fs::path(QV_BIN_DIR) / AccessoryFile(row), art), S_OK) << row.name;
    std::vector<uint8_t> tight(static_cast<size_t>(art.width) * art.height * 4);
    for (int y = 0; y < art.height; ++y)
      std::copy_n(&art.pixels[static_cast<size_t>(y) * art.stride], art.width * 4, &tight[static_cast<size_t>(y) * art.width * 4]);
    const WigOpening opening = MeasureWigOpening(tight.data(), art.width, art.height);
    // The opening and the catalogue numbers make the hair equally wide on a character.
    EXPECT_NEAR(opening.width, 0.92f / (row.width * 1.28f), 0.03f) << row.name;
    EXPECT_NEAR(opening.centre, 0.5f, 0.02f) << row.name;
    EXPECT_GT(opening.top, 0.3f) << row.name;
  }
}

// A fresh folder of links to the built worn-item pictures, all but `leftOut`.
fs::path LinkedWornPictures(const std::string& name, const std::string& leftOut) {
  const fs::path folder = fs::temp_directory_path() / ("qv-" + name + "-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const Accessory& row : AccessoryCatalogue) {
    const std::string file = AccessoryFile(row);
    if (!file.empty() && file != leftOut) fs::create_symlink(fs::path(QV_BIN_DIR) / file, folder / file);
  }
  return folder;
}

TEST(WornItemCatalogue, AMissingPictureLeavesTheOthersLoaded) {
  const fs::path folder = LinkedWornPictures("worn", "acc_hat_tophat.png");
  qvtest::CapturedLog log("worn-items");
  Figures figures;
  EXPECT_EQ(figures.LoadWornItems(folder), 30);
  EXPECT_EQ(log.Count("missing picture acc_hat_tophat.png"), 1);
  EXPECT_EQ(log.Count("worn items: 30 pictures"), 1);
  EXPECT_EQ(figures.LoadWornItems(QV_BIN_DIR), 31);
  fs::remove_all(folder);
}

TEST(WornItemCatalogue, TheBeardStretchPullsTheMiddleDownBelowTheMouth) {
  // A 40 × 40 beard whose rows carry their own number in the red channel.
  WornItemPicture beard;
  beard.width = beard.height = 40;
  beard.pixels.resize(40 * 40 * 4);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      uint8_t* p = &beard.pixels[(y * 40 + x) * 4];
      p[0] = p[1] = 0, p[2] = static_cast<uint8_t>(y * 5), p[3] = 255;
    }
  gfx::Bitmap out;
  const int used = StretchBeard(beard, 10, 8, 12, out);
  EXPECT_EQ(used, 40 + 8 + 1);
  ASSERT_EQ(out.Height(), 40 + 32 + 2);
  const auto red = [&](int x, int y) { return out.Data()[y * out.Stride() + x * 4 + 2]; };
  const auto alpha = [&](int x, int y) { return out.Data()[y * out.Stride() + x * 4 + 3]; };
  for (int y = 0; y < 10; ++y) EXPECT_EQ(red(20, y), y * 5) << "above the mouth row nothing moves";
  // Past the ramp the middle column is pulled down by the whole drop, the edge not at all.
  EXPECT_NEAR(red(20, 30), (30 - 8) * 5, 3);
  EXPECT_NEAR(red(0, 30), 30 * 5, 2);
  EXPECT_GT(alpha(20, 46), 240) << "the middle reaches below the picture";
  EXPECT_EQ(alpha(0, 45), 0) << "the edge ends with the picture";
}

// A person's own face with items, on a canvas.
class WornItemsDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
    std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t* p = &pixels[(static_cast<size_t>(y) * W + x) * 4];
        // Skin on the face, grey room elsewhere.
        const bool face = std::hypot(x - 320.0, (y - 190.0) * 0.8) < 70;
        p[0] = face ? 110 : 120, p[1] = face ? 140 : 120, p[2] = face ? 190 : 120, p[3] = 255;
      }
    ASSERT_EQ(camera.CopyFromMemory(pixels.data(), W * 4), S_OK);
    target = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
    figures.LoadCharacters(QV_BIN_DIR);
    ASSERT_EQ(figures.LoadWornItems(QV_BIN_DIR), 31);
  }

  static Face StraightFace(float roll = 0) {
    Face f;
    const gfx::Point c{320, 185};
    const auto at = [&](float x, float y) {
      const gfx::Point r = RotateVector({x, y}, roll);
      return gfx::Point{c.x + r.x, c.y + r.y};
    };
    f.leftEye = at(-30, -15);
    f.rightEye = at(30, -15);
    f.leftBrow = at(-30, -35);
    f.rightBrow = at(30, -35);
    f.mouth = at(0, 35);
    f.innerMouth = f.mouth;
    f.centre = c;
    f.eyeWidth = 22;
    f.mouthWidth = 44;
    f.mouthHeight = 14;
    f.mouthOpen = 0.05f;
    f.faceWidth = 130;
    f.roll = roll;
    f.eyeOpen = f.leftEyeOpen = f.rightEyeOpen = 0.3f;
    f.browRaise = 0.4f;
    f.nose = at(0, 10);
    f.chin = at(0, 75);
    return f;
  }

  HRESULT Draw(const Face& face, Effect effect, std::array<const char*, 4> names) {
    PersonScene scene;
    scene.canvas = &canvas;
    scene.camera = &camera;
    scene.frameWidth = W;
    scene.frameHeight = H;
    for (int slot = 0; slot < 4; ++slot) scene.wornRows[slot] = names[slot] ? Figures::WornItemRow(slot, names[slot]) : -1;
    scene.recordBox = [this](int32_t id, const gfx::Rect& rect, const gfx::Matrix& transform, gfx::Point, gfx::Point,
                             const gfx::Matrix&) { boxes[id] = transform.TransformBounds(rect); };
    boxes.clear();
    canvas.SetTarget(target);
    canvas.BeginDraw();
    canvas.SetTransform(gfx::Matrix::Identity());
    canvas.DrawBitmap(camera);
    figures.DrawPerson(scene, &face, effect, time += 33, false, gfx::Matrix::Identity(), false, false, false);
    return canvas.EndDraw();
  }

  std::array<int, 3> At(float x, float y) const {
    const uint8_t* p = target.Data() + static_cast<int>(y) * target.Stride() + static_cast<int>(x) * 4;
    return {p[2], p[1], p[0]};
  }
  bool Unchanged() const {
    std::vector<uint8_t> drawn(static_cast<size_t>(W) * H * 4), source(drawn.size());
    EXPECT_EQ(target.CopyToMemory(drawn.data(), W * 4), S_OK);
    EXPECT_EQ(camera.CopyToMemory(source.data(), W * 4), S_OK);
    return drawn == source;
  }

  gfx::Bitmap camera, target;
  gfx::Canvas canvas;
  Figures figures;
  std::map<int32_t, gfx::Rect> boxes;
  double time = 1000;
};

}  // namespace

TEST_F(WornItemsDrawing, GlassesFollowTheEyeLineOfATiltedFace) {
  for (float roll : {0.0f, 0.35f}) {
    SCOPED_TRACE(roll);
    Face face = StraightFace(roll);
    ASSERT_EQ(Draw(face, MyFace, {nullptr, nullptr, "round", nullptr}), S_OK);
    ASSERT_TRUE(boxes.count(3));
    // The round frames' brown ring lies round each eye: pixels at the lens's radius have the
    // frame's colour (0.45, 0.3, 0.18). The lens centres lie on the eyes, 60 px apart.
    const float spread = 30;
    for (gfx::Point eye : {face.leftEye, face.rightEye}) {
      int ring = 0;
      for (float a = 0; a < 6.28f; a += 0.05f)
        for (float r = 0.5f * spread; r < 0.75f * spread; r += 1) {
          const std::array<int, 3> c = At(eye.x + r * std::cos(a), eye.y + r * std::sin(a));
          ring += c[0] > c[2] + 40 && c[0] < 160 && c[1] < 110;
        }
      EXPECT_GT(ring, 20) << "frame round the eye at " << eye.x << ", " << eye.y;
    }
  }
}

TEST_F(WornItemsDrawing, AHatOnHairIsAtLeastAsWideAsMostOfTheHair) {
  ASSERT_EQ(Draw(StraightFace(), MyFace, {"afro", "cap", nullptr, nullptr}), S_OK);
  ASSERT_TRUE(boxes.count(1) && boxes.count(2));
  const float hairWidth = boxes[1].Width();
  const float capWidth = boxes[2].Width();
  EXPECT_GE(capWidth, 1.1f * 0.8f * hairWidth * 0.99f) << "the cap's width is 1.1 of 0.8 of the afro's";
  // Without hair the cap takes the head's width alone, narrower than that.
  ASSERT_EQ(Draw(StraightFace(), MyFace, {nullptr, "cap", nullptr, nullptr}), S_OK);
  EXPECT_LT(boxes[2].Width(), capWidth);
  EXPECT_FALSE(boxes.count(1));
}

TEST_F(WornItemsDrawing, BaldPaintsSkinOnTheOwnFaceAndNothingOnACharacter) {
  ASSERT_EQ(Draw(StraightFace(), MyFace, {"bald", nullptr, nullptr, nullptr}), S_OK);
  EXPECT_FALSE(boxes.count(1)) << "no hair picture";
  // Above the forehead the grey room took the skin's warm colour.
  const std::array<int, 3> cap = At(320, 185 - 15 - 70);
  EXPECT_GT(cap[0], cap[2] + 30) << cap[0] << " " << cap[1] << " " << cap[2];
  // On Murrel the bald row draws nothing: the frame is what Murrel alone draws.
  ASSERT_EQ(Draw(StraightFace(), Murrel, {nullptr, nullptr, nullptr, nullptr}), S_OK);
  std::vector<uint8_t> alone(static_cast<size_t>(W) * H * 4), bald(alone.size());
  EXPECT_EQ(target.CopyToMemory(alone.data(), W * 4), S_OK);
  ASSERT_EQ(Draw(StraightFace(), Murrel, {"bald", nullptr, nullptr, nullptr}), S_OK);
  EXPECT_EQ(target.CopyToMemory(bald.data(), W * 4), S_OK);
  EXPECT_EQ(alone, bald);
}

TEST_F(WornItemsDrawing, NothingIsWornOnEyesThatMeet) {
  Face face = StraightFace();
  face.rightEye = {face.leftEye.x + 0.5f, face.leftEye.y};
  ASSERT_EQ(Draw(face, MyFace, {"bald", "tophat", "round", "full"}), S_OK);
  EXPECT_TRUE(Unchanged());
  EXPECT_TRUE(boxes.empty());
}

TEST_F(WornItemsDrawing, EveryKindOnACharacterRecordsItsBox) {
  ASSERT_EQ(Draw(StraightFace(), Murrel, {"bob", "party", "star", "goatee"}), S_OK);
  for (int32_t id : {0, 1, 2, 3, 4}) EXPECT_TRUE(boxes.count(id)) << id;
  // The beard hangs below the hat, the hat above the glasses.
  EXPECT_LT(boxes[2].bottom, boxes[4].bottom);
  EXPECT_LT(boxes[2].top, boxes[3].top);
}

// The set-up only looks for the pictures; each is decoded when it is first worn, so a broken
// one is found then, logged once, and leaves the other items drawn.
TEST_F(WornItemsDrawing, APictureIsDecodedWhenFirstWornAndABrokenOneIsLeftOut) {
  const fs::path folder = LinkedWornPictures("worn-lazy", "acc_hat_cap.png");
  std::ofstream(folder / "acc_hat_cap.png") << "not a picture";
  qvtest::CapturedLog log("worn-lazy");
  ASSERT_EQ(figures.LoadWornItems(folder), 31);
  EXPECT_EQ(log.Count("missing picture"), 0) << "nothing is decoded at the set-up";
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(Draw(StraightFace(), MyFace, {"afro", "cap", nullptr, nullptr}), S_OK);
    EXPECT_TRUE(boxes.count(1)) << "the hair is drawn";
    EXPECT_FALSE(boxes.count(2)) << "the broken hat is not";
  }
  EXPECT_EQ(log.Count("missing picture acc_hat_cap.png"), 1);
  fs::remove_all(folder);
}
