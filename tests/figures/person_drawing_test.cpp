// The person drawing on a real canvas: where the character lands, what each shape draws,
// the face box, the smoothing reset, and a missing picture.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "figures/internal.h"

using namespace figures;

namespace {

constexpr int W = 640, H = 360;

// A face looking straight at the camera in the middle of the picture.
Face StraightFace() {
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
  f.mouthOpen = 0.1f;
  f.faceWidth = 130;
  f.eyeOpen = f.leftEyeOpen = f.rightEyeOpen = 0.3f;
  f.browRaise = 0.4f;
  f.nose = {320, 195};
  f.chin = {320, 260};
  return f;
}

struct Box {
  int32_t id;
  gfx::Rect rect;
};

class PersonDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
    ASSERT_FALSE(camera.Empty());
    // A warm grey room with a skin-coloured face area, so the skin samples find something.
    std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 4);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        uint8_t* p = &pixels[(static_cast<size_t>(y) * W + x) * 4];
        const bool face = std::hypot(x - 320.0, (y - 190.0) * 0.8) < 70;
        p[0] = face ? 110 : 120, p[1] = face ? 140 : 120, p[2] = face ? 190 : 120, p[3] = 255;
      }
    ASSERT_EQ(camera.CopyFromMemory(pixels.data(), W * 4), S_OK);
    target = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
    figures.LoadCharacters(QV_BIN_DIR);
  }

  PersonScene Scene(int shape = 0) {
    PersonScene scene;
    scene.canvas = &canvas;
    scene.camera = &camera;
    scene.frameWidth = W;
    scene.frameHeight = H;
    scene.shapeFaces = static_cast<ShapeMode>(shape);
    scene.recordBox = [this](int32_t id, const gfx::Rect& rect, const gfx::Matrix& transform, gfx::Point, gfx::Point,
                             const gfx::Matrix&) { boxes.push_back({id, transform.TransformBounds(rect)}); };
    return scene;
  }

  // Draws one frame: the camera picture, then the person; returns EndDraw's result.
  HRESULT Draw(const Face* face, Effect effect, int shape = 0, bool withBody = false, double timeMs = 1000) {
    canvas.SetTarget(target);
    canvas.BeginDraw();
    canvas.SetTransform(gfx::Matrix::Identity());
    canvas.DrawBitmap(camera);
    figures.DrawPerson(Scene(shape), face, effect, timeMs, withBody, gfx::Matrix::Identity(), false, false, false);
    return canvas.EndDraw();
  }

  // Red, green, blue at a point of the drawn frame.
  std::array<int, 3> At(float x, float y) const {
    const uint8_t* p = target.Data() + static_cast<int>(y) * target.Stride() + static_cast<int>(x) * 4;
    return {p[2], p[1], p[0]};
  }

  bool Unchanged() const {
    std::vector<uint8_t> drawn(static_cast<size_t>(W) * H * 4), source(drawn.size());
    target.CopyToMemory(drawn.data(), W * 4);
    camera.CopyToMemory(source.data(), W * 4);
    return drawn == source;
  }

  // Where a point of a character's layout lands on the frame for the face.
  static gfx::Point Placed(const CharacterPicture& picture, gfx::Point fraction, const Face& face) {
    const float u = face.faceWidth / (picture.layout.faceWidth * picture.width);
    const float v = u * picture.layout.heightScale;
    return {face.centre.x + (fraction.x - picture.layout.anchor.x) * picture.width * u,
            face.centre.y + (fraction.y - picture.layout.anchor.y) * picture.height * v};
  }

  gfx::Bitmap camera, target;
  gfx::Canvas canvas;
  Figures figures;
  std::vector<Box> boxes;
};

}  // namespace

TEST_F(PersonDrawing, EveryCharacterAndShapeDrawsInBalancedPasses) {
  const Face face = StraightFace();
  for (Effect effect : {Murrel, Orange, Banana, Broccoli, GooglyMurrel}) {
    for (int shape = 0; shape < 4; ++shape) {
      SCOPED_TRACE(testing::Message() << "effect " << effect << " shape " << shape);
      const CharacterPicture& picture = *figures.Character(effect);
      ASSERT_TRUE(picture.Loaded());
      boxes.clear();
      ASSERT_EQ(Draw(&face, effect, shape), S_OK);
      // The character covers the face: far from the camera's grey at its cheeks.
      const gfx::Point cheek = Placed(picture, {picture.layout.leftEye.x, picture.layout.mouth.y}, face);
      const std::array<int, 3> c = At(cheek.x, cheek.y);
      EXPECT_GT(std::abs(c[0] - c[2]) + std::abs(c[1] - c[2]), 60) << c[0] << " " << c[1] << " " << c[2];
      // The room far away stays.
      EXPECT_EQ(At(20, 20), (std::array<int, 3>{120, 120, 120}));
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].id, 0);
      EXPECT_NEAR(boxes[0].rect.left, 320 - 0.62f * 130, 1);
      EXPECT_NEAR(boxes[0].rect.bottom, 185 + 0.8f * 130, 1);
    }
  }
}

TEST_F(PersonDrawing, GooglyEyesSitOnThePicturesEyes) {
  const Face face = StraightFace();
  ASSERT_EQ(Draw(&face, GooglyMurrel), S_OK);
  const CharacterPicture& murrel = *figures.Character(Murrel);
  for (gfx::Point eye : {murrel.layout.leftEye, murrel.layout.rightEye}) {
    const gfx::Point at = Placed(murrel, eye, face);
    // The eyeball's white shows above the pupil, which rests low in the eye.
    const std::array<int, 3> c = At(at.x, at.y - 0.23f * 130 * 0.7f);
    EXPECT_GT(c[0], 200);
    EXPECT_GT(c[1], 200);
    EXPECT_GT(c[2], 200);
  }
}

TEST_F(PersonDrawing, FeaturesShowTheWearersOwnEyesOnTheCharacter) {
  // A dark eye in the camera picture: the features shape carries it onto the picture's eye.
  std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 4);
  camera.CopyToMemory(pixels.data(), W * 4);
  for (gfx::Point eye : {StraightFace().leftEye, StraightFace().rightEye})
    for (int y = -3; y <= 3; ++y)
      for (int x = -3; x <= 3; ++x) {
        uint8_t* p = &pixels[((static_cast<size_t>(eye.y) + y) * W + static_cast<size_t>(eye.x) + x) * 4];
        p[0] = p[1] = p[2] = 10;
      }
  camera.CopyFromMemory(pixels.data(), W * 4);
  const Face face = StraightFace();
  ASSERT_EQ(Draw(&face, Orange, 0), S_OK);
  const CharacterPicture& orange = *figures.Character(Orange);
  for (gfx::Point eye : {orange.layout.leftEye, orange.layout.rightEye}) {
    const gfx::Point at = Placed(orange, eye, face);
    // E = (2 eye + brow) / 3 lies 6.7 px above the eye: the eye lands that far, scaled by
    // the feature scale, below the picture's eye.
    const std::array<int, 3> c = At(at.x, at.y + (20.0f / 3) * orange.layout.featureScale);
    EXPECT_LT(c[0] + c[1] + c[2], 120) << "the wearer's dark eye";
  }
}

TEST_F(PersonDrawing, NothingIsDrawnWithoutAFaceOrForTheOwnFaceAlone) {
  const Face face = StraightFace();
  ASSERT_EQ(Draw(nullptr, Murrel), S_OK);
  EXPECT_TRUE(Unchanged());
  ASSERT_EQ(Draw(&face, MyFace), S_OK);
  EXPECT_TRUE(Unchanged());
  EXPECT_TRUE(boxes.empty());
  // With the body cut the own face shows through its oval, still without a face box.
  ASSERT_EQ(Draw(&face, MyFace, 0, true), S_OK);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(PersonDrawing, NoFaceResetsTheSmoothing) {
  Face face = StraightFace();
  ASSERT_EQ(Draw(&face, Murrel, 0, false, 1000), S_OK);
  ASSERT_EQ(Draw(nullptr, Murrel, 0, false, 1033), S_OK);
  EXPECT_FALSE(figures.Tracking().filters[0].Initialised());
  EXPECT_EQ(figures.Tracking().lastDrawMs, 0);
  // The next face is taken as it is: no glide from the old place.
  face.centre.x += 100;
  boxes.clear();
  ASSERT_EQ(Draw(&face, Murrel, 0, false, 1066), S_OK);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR((boxes[0].rect.left + boxes[0].rect.right) / 2, 420, 0.5f);
}

TEST_F(PersonDrawing, FaceFitMovesScalesAndTurnsTheCharacter) {
  const Face face = StraightFace();
  PersonScene scene = Scene();
  scene.faceFit = ItemFit{1.5f, 0.2f, 0.1f, 0.5f};
  canvas.SetTarget(target);
  canvas.BeginDraw();
  figures.DrawPerson(scene, &face, Orange, 1000, false, gfx::Matrix::Identity(), false, false, false);
  ASSERT_EQ(canvas.EndDraw(), S_OK);
  ASSERT_EQ(boxes.size(), 1u);
  const float size = 130 * 1.5f;
  // The offset (0.2 size right, 0.1 size up) is turned by the face's roll (0); the box turns
  // with the fit angle, so its bounds grow.
  EXPECT_NEAR((boxes[0].rect.left + boxes[0].rect.right) / 2, 320 + 0.2f * size, 0.5f);
  EXPECT_NEAR((boxes[0].rect.top + boxes[0].rect.bottom) / 2, 185 - 0.1f * size, 0.5f);
}

TEST(Figures, MissingPictureMakesOnlyThatCharacterUnavailable) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qv-figures-missing";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const char* name : {"murrel.png", "banana.png", "broccoli.png"})
    std::filesystem::copy_file(std::filesystem::path(QV_BIN_DIR) / name, folder / name);
  std::ofstream(folder / "broccoli.png", std::ios::trunc) << "not a picture";
  Figures figures;
  figures.LoadCharacters(folder);
  EXPECT_TRUE(figures.Character(Murrel)->Loaded());
  EXPECT_TRUE(figures.Character(Banana)->Loaded());
  EXPECT_FALSE(figures.Character(Orange)->Loaded());
  EXPECT_FALSE(figures.Character(Broccoli)->Loaded());

  // An unavailable character draws nothing and the pass stays sound.
  gfx::Bitmap camera = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
  gfx::Bitmap target = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
  gfx::Canvas canvas;
  PersonScene scene;
  scene.canvas = &canvas;
  scene.camera = &camera;
  scene.frameWidth = W;
  scene.frameHeight = H;
  const Face face = StraightFace();
  canvas.SetTarget(target);
  canvas.BeginDraw();
  figures.DrawPerson(scene, &face, Orange, 1000, false, gfx::Matrix::Identity(), false, false, true);
  EXPECT_EQ(canvas.EndDraw(), S_OK);
  std::filesystem::remove_all(folder);
}
