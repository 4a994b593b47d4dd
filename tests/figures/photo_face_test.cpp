// The photo face's own steps on made-up photos: the finder's canvas, where derived files go,
// the mask with its neck, long hair and hair gate, the drawing's numbers, and whole frames
// drawn with every switch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/debug_switches.h"
#include "figures/photo_face.h"

namespace fs = std::filesystem;
using namespace figures;

namespace {

// A fresh folder for one test, removed with it.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name)
      : path_(fs::temp_directory_path() / ("qv-photo-" + name + "-" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The log goes to a file of the test while the object lives.
class LogFile {
 public:
  explicit LogFile(const fs::path& path) : path_(path), old_(LogFilePath()) { SetLogFilePath(path_); }
  ~LogFile() { SetLogFilePath(old_); }
  int Count(const std::string& text) const {
    std::ifstream in(path_);
    const std::string all((std::istreambuf_iterator<char>(in)), {});
    int count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }

 private:
  fs::path path_, old_;
};

constexpr float FaceWidth = 160;

// A photo of 400 × 500 with a face of width 160 whose eyes lie on row 200: skin everywhere,
// or with hair of another colour above and beside the face.
FacePicture MadePhoto(bool hair, int width = 400, int height = 500) {
  FacePicture p;
  p.width = width, p.height = height;
  p.pixels.resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p.pixels[(static_cast<size_t>(y) * width + x) * 4];
      const bool hairHere = hair && (y < 120 || ((x < 110 || x > 290) && y < 260));
      // B, G, R: dark brown hair, warm skin.
      px[0] = hairHere ? 30 : 120, px[1] = hairHere ? 40 : 150, px[2] = hairHere ? 60 : 200, px[3] = 255;
    }
  p.faceFound = true;
  Face& f = p.face;
  f.leftEye = {160, 200}, f.rightEye = {240, 200};
  f.leftBrow = {160, 180}, f.rightBrow = {240, 180};
  f.mouth = {200, 300}, f.innerMouth = f.mouth, f.chin = {200, 360}, f.nose = {200, 260}, f.centre = {200, 240};
  f.eyeWidth = 30, f.mouthWidth = 60, f.mouthHeight = 20, f.faceWidth = FaceWidth, f.eyeOpen = 0.3f;
  // Round the face from its right side under the chin to its left side.
  for (int k = 0; k < 21; ++k) {
    const float t = 3.14159265f * k / 20;
    p.outline.push_back({200 + 100 * std::cos(t), 200 + 160 * std::sin(t)});
  }
  p.mouthLeft = {170, 300}, p.mouthRight = {230, 300};
  FaceLayout& layout = p.character.layout;
  layout.anchor = {0.5f, 240.0f / height};
  layout.leftEye = {160.0f / width, 200.0f / height};
  layout.rightEye = {240.0f / width, 200.0f / height};
  layout.mouth = {0.5f, 300.0f / height};
  layout.faceWidth = FaceWidth / width / 1.25f;
  layout.featureScale = 1.1f;
  layout.lowerLine = 275.0f / height;
  p.character.width = static_cast<float>(width), p.character.height = static_cast<float>(height);
  p.photoSkin = {200 / 255.0f, 150 / 255.0f, 120 / 255.0f};
  p.photoSkinFound = true;
  return p;
}

// The mask's alpha at a point given in face widths across and down from the eye midpoint.
int AlphaAt(const FacePicture& p, float across, float down) {
  const int x = static_cast<int>(200 + across * FaceWidth), y = static_cast<int>(200 + down * FaceWidth);
  return p.maskedPixels[(static_cast<size_t>(y) * p.width + x) * 4 + 3];
}

// A grey camera picture of width × height.
gfx::Bitmap GreyCamera(int width, int height) {
  gfx::Bitmap camera = gfx::Bitmap::Create(width, height, gfx::AlphaMode::Ignore);
  const std::vector<uint8_t> grey(static_cast<size_t>(width) * height * 4, 120);
  EXPECT_EQ(camera.CopyFromMemory(grey.data(), width * 4), S_OK);
  return camera;
}

// One frame of the photo face over `camera`, drawn into `target` as the engine draws it.
void DrawPhotoFrame(Figures& figures, gfx::Bitmap& target, gfx::Bitmap& camera, Face face, int frame) {
  gfx::Canvas canvas;
  PersonScene scene;
  scene.canvas = &canvas, scene.camera = &camera, scene.frameWidth = target.Width(), scene.frameHeight = target.Height();
  scene.frameNumber = frame;
  canvas.SetTarget(target);
  canvas.BeginDraw();
  canvas.DrawBitmap(camera);
  figures.TrackWinks(&face, Photo, 1000 + 33.0 * frame, false);
  figures.DrawPerson(scene, &face, Photo, 1000 + 33.0 * frame, false, gfx::Matrix::Identity(), false, false, false);
  ASSERT_EQ(canvas.EndDraw(), S_OK);
}

}  // namespace

TEST(PhotoFace, TheFinderSeesThePhotoOnA16By9Canvas) {
  const struct {
    int width, height, canvasWidth, canvasHeight, offsetX, offsetY;
  } cases[] = {
      {768, 1024, 1821, 1024, 526, 0},  // a portrait photo, padded at the sides
      {1024, 576, 1024, 576, 0, 0},     // already 16:9
      {1024, 300, 1024, 576, 0, 138},   // wide, padded above and below
      {512, 512, 911, 512, 199, 0},
  };
  for (const auto& c : cases) {
    const PhotoCanvas canvas = PhotoCanvasFor(c.width, c.height);
    EXPECT_EQ(canvas.width, c.canvasWidth) << c.width << "x" << c.height;
    EXPECT_EQ(canvas.height, c.canvasHeight) << c.width << "x" << c.height;
    EXPECT_EQ(canvas.offsetX, c.offsetX);
    EXPECT_EQ(canvas.offsetY, c.offsetY);
  }
}

TEST(PhotoFace, DerivedFilesStayInsideTheUsersFolder) {
  TempFolder temp("files");
  const fs::path user = temp.Path() / "user", faces = user / "faces", elsewhere = temp.Path() / "pictures";
  fs::create_directories(faces);
  fs::create_directories(elsewhere);
  std::ofstream(faces / "me.jpg") << "a";
  std::ofstream(elsewhere / "me.jpg") << "b";

  const PhotoFaceFiles own = PhotoFaceFilesFor(faces / "me.jpg", user);
  EXPECT_EQ(own.cut, fs::absolute(faces / "me.jpg.cut.png"));
  EXPECT_EQ(own.thumb, user / "FaceThumbs" / "me.jpg.png");

  const PhotoFaceFiles other = PhotoFaceFilesFor(elsewhere / "me.jpg", user);
  for (const fs::path& file : {other.cut, other.thumb}) {
    EXPECT_EQ(file.parent_path(), user / "FaceCache") << file;
    EXPECT_EQ(file.filename().string().rfind("me.jpg-", 0), 0u) << file;
  }
  EXPECT_NE(other.cut, own.cut);
  // Another photo of the same name, or the same photo changed, gets a key of its own.
  std::ofstream(elsewhere / "me.jpg", std::ios::app) << "changed";
  EXPECT_NE(PhotoFaceFilesFor(elsewhere / "me.jpg", user).cut, other.cut);
  // Without a user folder nothing is kept anywhere.
  const PhotoFaceFiles none = PhotoFaceFilesFor(elsewhere / "me.jpg", {});
  EXPECT_TRUE(none.cut.empty() && none.thumb.empty());
}

TEST(PhotoFace, PolygonsFillThePixelsWhoseCentresLieInside) {
  std::vector<float> mask(10 * 10, 0);
  // A square from 2 to 6 holds the centres 2.5 .. 5.5; the inner square is a hole (even-odd).
  FillPolygonRows({{{2, 2}, {6, 2}, {6, 6}, {2, 6}}, {{3, 3}, {5, 3}, {5, 5}, {3, 5}}}, 10, 10, mask.data());
  int filled = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x <= 5 && y >= 2 && y <= 5 && !(x >= 3 && x <= 4 && y >= 3 && y <= 4);
      EXPECT_EQ(mask[y * 10 + x], inside ? 1.0f : 0.0f) << x << ", " << y;
      filled += mask[y * 10 + x] > 0;
    }
  EXPECT_EQ(filled, 12);
  // A polygon reaching beyond the grid is cut at its edges.
  std::vector<float> wide(4 * 4, 0);
  FillPolygonRows({{{-50, -50}, {50, -50}, {50, 50}, {-50, 50}}}, 4, 4, wide.data());
  EXPECT_EQ(std::count(wide.begin(), wide.end(), 1.0f), 16);
}

TEST(PhotoFace, MaximumAndMinimumFiltersWorkOnSquaresCutAtTheEdges) {
  std::vector<float> grid(7 * 5, 0);
  grid[2 * 7 + 0] = 1;  // on the left edge
  MaxMinFilter(grid, 7, 5, 1, true);
  EXPECT_EQ(std::count(grid.begin(), grid.end(), 1.0f), 6);  // a 3 × 3 square cut to 2 × 3
  EXPECT_EQ(grid[1 * 7 + 1], 1.0f);
  EXPECT_EQ(grid[2 * 7 + 2], 0.0f);
  MaxMinFilter(grid, 7, 5, 1, false);  // closing again leaves the edge column
  EXPECT_EQ(grid[2 * 7 + 0], 1.0f);
  EXPECT_EQ(grid[2 * 7 + 1], 0.0f);
  const std::vector<float> before = grid;
  MaxMinFilter(grid, 7, 5, 0, true);
  EXPECT_EQ(grid, before);
}

TEST(PhotoFace, TheMaskShowsTheHeadAndAsMuchNeckAndLongHairAsAsked) {
  TempFolder temp("mask");
  LogFile log(temp.Path() / "log.txt");
  FacePicture p = MadePhoto(false);
  MaskFacePicture(p, 0, 0);
  EXPECT_EQ(p.neckValue, 0.0f);
  EXPECT_EQ(p.longHairValue, 0.0f);
  EXPECT_GT(AlphaAt(p, 0, -1.0f), 250);   // above the face: the head
  EXPECT_GT(AlphaAt(p, 0, 0.5f), 250);    // the face
  EXPECT_LT(AlphaAt(p, 0, 1.3f), 5);      // below the chin
  EXPECT_LT(AlphaAt(p, 0.5f, 0.75f), 5);  // beside the jaw, outside the outline
  // Skin-coloured hair is told apart from nothing: no hair mask, and one log line that says so.
  EXPECT_TRUE(p.hairGateDone);
  EXPECT_TRUE(p.hairMask.empty());
  EXPECT_EQ(log.Count("hair gate: hair 200 150 120, skin 200 150 120 (r g b), apart 0"), 1);

  const std::vector<uint8_t> plain = p.maskedPixels;
  MaskFacePicture(p, 0, 0.01f);  // no bands
  EXPECT_EQ(p.maskedPixels, plain);
  // Bands beside the neck that end 0.022 face widths below the lowest outline point (1.0).
  MaskFacePicture(p, 0, 0.02f);
  EXPECT_GT(AlphaAt(p, 0.5f, 0.75f), 100);
  EXPECT_LT(AlphaAt(p, 0.5f, 1.1f), 5);
  EXPECT_LT(AlphaAt(p, 0.1f, 0.75f + 0.4f), 5);  // not over the middle of the neck
  // The neck stretches the chin down.
  MaskFacePicture(p, 1, 0);
  EXPECT_GT(AlphaAt(p, 0, 1.15f), 250);
  EXPECT_LT(AlphaAt(p, 0, 1.45f), 5);
  // Moving the sliders never runs the hair gate again.
  EXPECT_EQ(log.Count("hair gate:"), 1);
}

TEST(PhotoFace, TheHairGateFindsHairOfAnotherColourAndDumpsIt) {
  TempFolder temp("hair");
  LogFile log(temp.Path() / "log.txt");
  SetDebugSwitchForTests(DebugSwitch::MaskDump, temp.Path().string());
  FacePicture p = MadePhoto(true);
  MaskFacePicture(p, 0, 0);
  SetDebugSwitchForTests(DebugSwitch::MaskDump, std::nullopt);
  ASSERT_EQ(p.hairMask.size(), static_cast<size_t>(p.width) * p.height);
  EXPECT_EQ(log.Count("hair gate: hair 60 40 30, skin 200 150 120 (r g b), apart"), 1);
  // The hair beside the face shows where the outline alone hides it; never below the chin line.
  EXPECT_GT(p.hairMask[static_cast<size_t>(230) * p.width + 60], 0.5f);
  EXPECT_GT(AlphaAt(p, -0.85f, 0.2f), 120);
  EXPECT_LT(p.hairMask[static_cast<size_t>(430) * p.width + 60], 0.01f);
  EXPECT_TRUE(fs::exists(temp.Path() / "sides.png"));

  // A photo whose hair cannot be told from its skin writes no dump.
  TempFolder quiet("quiet");
  SetDebugSwitchForTests(DebugSwitch::MaskDump, quiet.Path().string());
  FacePicture same = MadePhoto(false);
  MaskFacePicture(same, 0, 0);
  SetDebugSwitchForTests(DebugSwitch::MaskDump, std::nullopt);
  EXPECT_FALSE(fs::exists(quiet.Path() / "sides.png"));
}

TEST(PhotoFace, TheDrawingsNumbers) {
  const struct {
    PhotoFaceTuning tuning;
    std::array<float, 3> gains;
  } tunings[] = {
      {{0, 1, 0, 0}, {2, 2, 2}},          // exposure 1 doubles
      {{0, 0, 1, 0}, {1.1f, 1, 0.86f}},   // warmth 1
      {{0, 0, 0, 1}, {0.96f, 0.68f, 0.5f}},  // tan 1
  };
  for (const auto& t : tunings) {
    EXPECT_TRUE(PhotoTuned(t.tuning));
    const std::array<float, 3> gains = PhotoTuningGains(t.tuning);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(gains[c], t.gains[c], 1e-5f);
  }
  EXPECT_FALSE(PhotoTuned({0, 0.005f, -0.005f, 0.005f}));
  // A photo twice as bright as the wearer's skin gives gains of 2, not more; half gives 0.5.
  EXPECT_EQ(SkinGains({0.8f, 0.6f, 0.4f}, {0.4f, 0.3f, 0.2f}), (std::array<float, 3>{2, 2, 2}));
  EXPECT_EQ(SkinGains({0.9f, 0.1f, 0.4f}, {0.1f, 0.9f, 0}), (std::array<float, 3>{2, 0.5f, 2}));
  // A mouth open 0.35 stretches the photo below the eye line by 3 %.
  EXPECT_NEAR(JawFollow(0.35f), 1.03f, 1e-6f);
  EXPECT_EQ(JawFollow(0.05f), 1.0f);
  // Open and smile: a closed mouth is neither; a wide closed mouth smiles once learned.
  Face live;
  live.mouthOpen = 0.05f, live.mouthWidth = 60;
  EXPECT_EQ(MouthOpenAndSmile(live, 0), std::make_pair(0.0f, 0.0f));
  EXPECT_NEAR(MouthOpenAndSmile(live, 40).second, 1.0f, 1e-6f);
  live.mouthOpen = 0.35f;
  EXPECT_EQ(MouthOpenAndSmile(live, 40), std::make_pair(1.0f, 0.0f));
  // The photo's own mouth, 40 pixels wide, under a closed live mouth: nothing to draw.
  FacePicture p = MadePhoto(false);
  p.mouthLeft = {180, 300}, p.mouthRight = {220, 300};
  const PhotoMouthOpening closed = OpenPhotoMouth(p, 0);
  EXPECT_NEAR(closed.drop, 0.75f, 1e-6f);
  EXPECT_EQ(closed.amount, 0.0f);
  EXPECT_EQ(OpenPhotoMouth(p, 0.5f).amount, 1.0f);
}

TEST(PhotoFace, FramesDrawWithEverySwitchInBalancedPasses) {
  constexpr int W = 640, H = 360;
  gfx::Bitmap camera = GreyCamera(W, H);
  gfx::Bitmap target = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
  Face live;
  live.leftEye = {290, 170}, live.rightEye = {350, 170}, live.leftBrow = {290, 150}, live.rightBrow = {350, 150};
  live.mouth = {320, 220}, live.innerMouth = live.mouth, live.centre = {320, 185}, live.nose = {320, 195};
  live.chin = {320, 260}, live.eyeWidth = 22, live.mouthWidth = 44, live.mouthHeight = 14, live.faceWidth = 130;
  live.eyeOpen = live.leftEyeOpen = live.rightEyeOpen = 0.3f, live.browRaise = 0.4f;

  for (const bool eyes : {true, false})
    for (const bool mouth : {true, false})
      for (const float open : {0.0f, 0.45f}) {
        SCOPED_TRACE(testing::Message() << "photo eyes " << eyes << ", photo mouth " << mouth << ", open " << open);
        Figures figures;
        figures.SetFacePicture(std::make_unique<FacePicture>(MadePhoto(true)));
        EXPECT_FALSE(figures.PhotoFaceReady());  // nothing drawable before the first remask
        figures.RemaskFacePicture(0.3f, 0.2f);
        ASSERT_TRUE(figures.PhotoFaceReady());
        figures.SetPhotoFaceTuning({0.2f, 0.5f, 0.3f, 0.2f, 0.3f, 0.2f, eyes, mouth});
        gfx::Canvas canvas;
        PersonScene scene;
        scene.canvas = &canvas, scene.camera = &camera, scene.frameWidth = W, scene.frameHeight = H;
        live.mouthOpen = open;
        for (int frame = 0; frame < 3; ++frame) {
          scene.frameNumber = frame;
          canvas.SetTarget(target);
          canvas.BeginDraw();
          canvas.DrawBitmap(camera);
          figures.TrackWinks(&live, Photo, 1000 + 33.0 * frame, false);
          figures.DrawPerson(scene, &live, Photo, 1000 + 33.0 * frame, false, gfx::Matrix::Identity(), false, false,
                             false);
          ASSERT_EQ(canvas.EndDraw(), S_OK);
        }
        // The photo's skin over the live face's middle, the room left grey.
        const uint8_t* cheek = target.Data() + 200 * target.Stride() + 300 * 4;
        EXPECT_GT(cheek[2], cheek[0] + 40);
        const uint8_t* room = target.Data() + 20 * target.Stride() + 20 * 4;
        EXPECT_EQ(room[0], 120);
        EXPECT_EQ(room[2], 120);
      }
}

// The working picture is kept at about twice the size the photo is drawn (not at the
// photo's own size), only its mouth and eye areas are restored each frame, and the jaw's
// stretch is made in its rows so the photo is drawn once. The frames differ from those
// drawn from the photo's own size only by the resampling: measured here a mean of 0.5 to 0.6
// of a level a channel over the face and 99 % of the channels within 2 levels; allowed: a
// mean of 1.5 and 99 % within 8.
TEST(PhotoFace, TheSmallWorkingPictureDrawsWhatThePhotosOwnSizeDraws) {
  constexpr int W = 640, H = 360;
  gfx::Bitmap camera = GreyCamera(W, H);
  // Skin with a soft pattern, so the resampling shows; a face drawn some 30 pixels wide.
  const auto patterned = [] {
    auto photo = std::make_unique<FacePicture>(MadePhoto(true));
    for (int y = 0; y < photo->height; ++y)
      for (int x = 0; x < photo->width; ++x) {
        uint8_t* px = &photo->pixels[(static_cast<size_t>(y) * photo->width + x) * 4];
        const float wave = 25 * std::sin(x * 0.25f) * std::sin(y * 0.2f);
        for (int c = 0; c < 3; ++c) px[c] = static_cast<uint8_t>(std::clamp(px[c] + wave, 0.0f, 255.0f));
      }
    return photo;
  };
  Face live;
  live.leftEye = {313, 170}, live.rightEye = {327, 170}, live.leftBrow = {313, 165}, live.rightBrow = {327, 165};
  live.mouth = {320, 182}, live.innerMouth = live.mouth, live.centre = {320, 174}, live.nose = {320, 177};
  live.chin = {320, 191}, live.eyeWidth = 5, live.mouthWidth = 10, live.mouthHeight = 3, live.faceWidth = 30;
  live.eyeOpen = live.leftEyeOpen = live.rightEyeOpen = 0.3f, live.browRaise = 0.4f;
  for (const bool photoParts : {true, false}) {
    SCOPED_TRACE(testing::Message() << "photo eyes and mouth " << photoParts);
    Figures small, full;
    full.SetPhotoFullSizeForTest(true);
    gfx::Bitmap smallTarget = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
    gfx::Bitmap fullTarget = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
    for (Figures* figures : {&small, &full}) {
      figures->SetFacePicture(patterned());
      figures->RemaskFacePicture(0.3f, 0.2f);
      ASSERT_TRUE(figures->PhotoFaceReady());
      figures->SetPhotoFaceTuning({0, 0, 0, 0, 0.3f, 0.2f, photoParts, photoParts});
    }
    double sum = 0;
    std::vector<int> differences;
    for (int frame = 0; frame < 8; ++frame) {
      // The mouth opens and closes, the eyes close on the last frames.
      Face face = live;
      face.mouthOpen = frame % 4 == 3 ? 0 : 0.15f * (frame % 4);
      if (frame >= 6) face.eyeOpen = face.leftEyeOpen = face.rightEyeOpen = 0.05f;
      for (auto [figures, target] : {std::pair{&small, &smallTarget}, std::pair{&full, &fullTarget}})
        DrawPhotoFrame(*figures, *target, camera, face, frame);
      if (frame < 2) continue;  // the small picture is made once the photo's drawn size is known
      for (int y = 150; y < 200; ++y)
        for (int x = 300; x < 340; ++x)
          for (int c = 0; c < 3; ++c) {
            const int d = std::abs(smallTarget.Data()[y * smallTarget.Stride() + x * 4 + c] -
                                   fullTarget.Data()[y * fullTarget.Stride() + x * 4 + c]);
            sum += d;
            differences.push_back(d);
          }
    }
    std::sort(differences.begin(), differences.end());
    const double mean = sum / differences.size();
    const int nearlyAll = differences[differences.size() * 99 / 100];
    EXPECT_LE(mean, 1.5) << "mean difference of a channel";
    EXPECT_GT(mean, 0.0) << "the frames were drawn from the small working picture";
    EXPECT_LE(nearlyAll, 8) << "the 99th percentile of the differences";
    const uint8_t* cheek = smallTarget.Data() + 174 * smallTarget.Stride() + 316 * 4;
    EXPECT_GT(cheek[2], cheek[0] + 30) << "the photo's skin is drawn";
  }
}

// The mouth's drop is made only near the photo's own pixels: where the whole block below the
// mouth would be warped, every frame is the same to the level, the chin dropped into the clear
// rows below it and a tilted mouth's slant taking pixels aside, the mouth opening, opening
// wider and closing again.
TEST(PhotoFace, TheMouthsDropNearThePhotosPixelsDrawsWhatTheWholeBlockDraws) {
  constexpr int W = 640, H = 360;
  gfx::Bitmap camera = GreyCamera(W, H);
  const auto tilted = [] {
    auto photo = std::make_unique<FacePicture>(MadePhoto(false));
    photo->mouthLeft = {170, 294}, photo->mouthRight = {230, 306};
    // Rows of their own shades, so a pixel taken from the wrong row shows.
    for (int y = 0; y < photo->height; ++y)
      for (int x = 0; x < photo->width; ++x) photo->pixels[(static_cast<size_t>(y) * photo->width + x) * 4 + 1] = y % 200;
    return photo;
  };
  Face live;
  live.leftEye = {290, 150}, live.rightEye = {350, 150}, live.leftBrow = {290, 130}, live.rightBrow = {350, 130};
  live.mouth = {320, 200}, live.innerMouth = live.mouth, live.centre = {320, 165}, live.nose = {320, 175};
  live.chin = {320, 240}, live.eyeWidth = 22, live.mouthWidth = 44, live.mouthHeight = 14, live.faceWidth = 130;
  live.eyeOpen = live.leftEyeOpen = live.rightEyeOpen = 0.3f, live.browRaise = 0.4f;
  Figures near, whole;
  whole.SetPhotoWholeMouthDropForTest(true);
  for (Figures* figures : {&near, &whole}) {
    figures->SetFacePicture(tilted());
    figures->RemaskFacePicture(0, 0);  // no neck: the rows below the chin are clear
    ASSERT_TRUE(figures->PhotoFaceReady());
    figures->SetPhotoFaceTuning({0, 0, 0, 0, 0, 0, true, true});
  }
  gfx::Bitmap nearTarget = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
  gfx::Bitmap wholeTarget = gfx::Bitmap::Create(W, H, gfx::AlphaMode::Ignore);
  const float opens[] = {0.2f, 0.45f, 0.7f, 0.3f, 0};
  for (int frame = 0; frame < static_cast<int>(std::size(opens)); ++frame) {
    SCOPED_TRACE(testing::Message() << "mouth open " << opens[frame]);
    Face face = live;
    face.mouthOpen = opens[frame];
    for (auto [figures, target] : {std::pair{&near, &nearTarget}, std::pair{&whole, &wholeTarget}})
      DrawPhotoFrame(*figures, *target, camera, face, frame);
    int differing = 0;
    for (int y = 0; y < H; ++y)
      differing += std::memcmp(nearTarget.Data() + y * nearTarget.Stride(), wholeTarget.Data() + y * wholeTarget.Stride(),
                               static_cast<size_t>(W) * 4) != 0;
    EXPECT_EQ(differing, 0) << "rows that differ";
  }
}
