// A photo worn as a face: decoded upright, its face found and measured, the person cut out of
// the room once (the cut-out kept for later loads), and its gallery thumbnail.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "figures/photo_face.h"
#include "vision/cutout.h"

namespace fs = std::filesystem;

namespace figures {

namespace {

// Both decodes use this limit, so measurements taken on the loaded picture carry over to the
// thumbnail with little or no rescaling.
constexpr int32_t PhotoLongestSide = 1024;
constexpr int32_t ThumbSide = 320;

// FNV-1a: a key that stays the same from run to run, unlike std::hash.
uint64_t TextKey(const std::string& text) {
  uint64_t key = 14695981039346656037ull;
  // Reading bytes as unsigned keeps the key the same whether plain char is signed or not; the
  // product wraps at 64 bits.
  for (const unsigned char c : text) key = (key ^ c) * 1099511628211ull;
  return key;
}

bool SameFolder(const fs::path& a, const fs::path& b) {
  // Symbolic links and dot segments are resolved first, and the folders need not exist. A path
  // that can't be resolved counts as a different folder.
  std::error_code error;
  const fs::path ca = fs::weakly_canonical(a, error);
  if (error) return false;
  const fs::path cb = fs::weakly_canonical(b, error);
  return !error && ca == cb;
}

// The picture has no transparency yet, so it has not been cut out.
bool Opaque(const std::vector<uint8_t>& pixels) {
  // Alpha is every fourth byte. Values from 250 up still count as solid, and an empty buffer
  // counts as opaque.
  for (size_t i = 3; i < pixels.size(); i += 4)
    if (pixels[i] < 250) return false;
  return true;
}

// Multiplies the photo by the cut-out's 256 × 144 person grid, made on the canvas the photo
// was centred on; the grid's soft edge is narrowed to a smooth step between 0.3 and 0.7.
void ApplyPersonGrid(std::vector<uint8_t>& pixels, int32_t width, int32_t height, const PhotoCanvas& canvas,
                     const std::vector<float>& grid) {
  constexpr int GridWidth = 256, GridHeight = 144;
  for (int32_t i = 0; i < height; ++i) {
    // Pixel centres are mapped to cell centres: on a canvas 576 high, canvas row 10 gives 10.5 / 4
    // - 0.5 = 2.125, so rows 2 and 3 blend with weight 0.125 on row 3. Stopping at 142.999 keeps
    // y0 + 1 inside the grid.
    const float gy = std::clamp((i + canvas.offsetY + 0.5f) / canvas.height * GridHeight - 0.5f, 0.0f, 142.999f);
    const int y0 = static_cast<int>(gy);
    const float fy = gy - y0;
    uint8_t* row = &pixels[static_cast<size_t>(i) * width * 4];
    for (int32_t j = 0; j < width; ++j) {
      const float gx = std::clamp((j + canvas.offsetX + 0.5f) / canvas.width * GridWidth - 0.5f, 0.0f, 254.999f);
      const int x0 = static_cast<int>(gx);
      const float fx = gx - x0;
      const float* g = &grid[static_cast<size_t>(y0) * GridWidth + x0];
      const float v = (g[0] * (1 - fx) + g[1] * fx) * (1 - fy) + (g[GridWidth] * (1 - fx) + g[GridWidth + 1] * fx) * fy;
      const float factor = SmoothStep01((v - 0.3f) / 0.4f);
      // Colour is scaled together with alpha, so the result is premultiplied and a removed pixel
      // becomes all zero.
      for (int c = 0; c < 4; ++c) row[j * 4 + c] = static_cast<uint8_t>(row[j * 4 + c] * factor + 0.5f);
    }
  }
}

// Positions are fractions of the picture size, like the measured layout that this one replaces
// when no face is found.
FaceLayout DefaultPhotoLayout() {
  return {{0.5f, 0.5f}, {0.3f, 0.38f}, {0.7f, 0.38f}, {0.5f, 0.64f}, 0.571429f, 1.2f, 1.0f, false, -1};
}

}  // namespace

// The outline is filled in this order, ten points on either side of 152, so reordering the entries
// would tangle the line. Each index must stay below MeshPointCount.
const std::array<int, 21> FaceOutlinePoints = {454, 323, 361, 288, 397, 365, 379, 378, 400, 377, 152,
                                               148, 176, 149, 150, 136, 172, 58,  132, 93,  234};

// Gives the smallest 16:9 canvas that holds the photo, rounding the added side up. A 768 × 1024
// photo gets a canvas of 1821 × 1024 with offsets 526 and 0.
PhotoCanvas PhotoCanvasFor(int32_t width, int32_t height) {
  PhotoCanvas canvas;
  canvas.width = std::max(width, (16 * height + 8) / 9);
  canvas.height = std::max(height, (9 * width + 15) / 16);
  canvas.offsetX = (canvas.width - width) / 2;
  canvas.offsetY = (canvas.height - height) / 2;
  return canvas;
}

// Empty paths mean nothing is to be kept; the loader and the thumbnail maker both test for that
// before writing.
PhotoFaceFiles PhotoFaceFilesFor(const fs::path& photo, const fs::path& userFolder) {
  PhotoFaceFiles files;
  if (userFolder.empty() || photo.empty()) return files;
  std::error_code error;
  const fs::path absolute = fs::absolute(photo, error);
  if (error) return files;
  const std::string name = absolute.filename().string();
  // Names are unique within this one folder, so no key is needed. The photo's extension stays in
  // the name, so a.jpg and a.png don't share files.
  if (SameFolder(absolute.parent_path(), userFolder / "faces")) {
    files.cut = absolute.parent_path() / (name + ".cut.png");
    files.thumb = userFolder / "FaceThumbs" / (name + ".png");
    return files;
  }
  // A changed photo at the same place gets a key of its own.
  std::string identity = fs::weakly_canonical(absolute, error).string();
  if (const auto size = fs::file_size(absolute, error); !error) identity += "|" + std::to_string(size);
  if (const auto time = fs::last_write_time(absolute, error); !error)
    identity += "|" + std::to_string(time.time_since_epoch().count());
  // A dash, 16 hex digits and the closing zero take 18 bytes.
  char key[24];
  std::snprintf(key, sizeof key, "-%016llx", static_cast<unsigned long long>(TextKey(identity)));
  const fs::path cache = userFolder / "FaceCache";
  files.cut = cache / (name + key + ".cut.png");
  files.thumb = cache / (name + key + ".png");
  return files;
}

// The face is given in pixels of a picture measuredWidth wide. An existing thumbnail is left as it
// is, so it must be deleted to be made again.
void MakeFaceThumb(const fs::path& photo, const fs::path& thumb, const Face& face, int32_t measuredWidth) {
  std::error_code error;
  if (thumb.empty() || fs::exists(thumb, error)) return;
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  // The photo itself, not its cut-out: the gallery shows the person in their room.
  if (!DecodePicture(photo, PhotoLongestSide, pixels, width, height)) return;
  const float k = static_cast<float>(width) / std::max(1, measuredWidth);
  const float f = face.faceWidth * 1.1f * k;
  // A face 200 wide at k = 1 gives f = 220 and a square of side 506. It never exceeds the photo's
  // shorter side, which keeps the limits for left and top from going negative.
  const float side = std::max(1.0f, std::min(static_cast<float>(std::min(width, height)), 2.3f * f));
  const float left = std::min(std::max(0.0f, face.centre.x * k - side / 2), width - side);
  // The square is centred a little above the face centre to leave room for hair, then pushed back
  // inside the photo.
  const float top = std::min(std::max(0.0f, face.centre.y * k - 0.12f * f - side / 2), height - side);
  std::vector<uint8_t> out(static_cast<size_t>(ThumbSide) * ThumbSide * 4);
  const float step = side / ThumbSide;
  // Nine samples per thumbnail pixel, at the centres of its thirds, are averaged to soften the
  // shrinking.
  const float offsets[3] = {1 / 6.0f, 0.5f, 5 / 6.0f};
  for (int j = 0; j < ThumbSide; ++j) {
    for (int i = 0; i < ThumbSide; ++i) {
      int sum[3] = {0, 0, 0};
      for (const float oy : offsets) {
        const int y = std::clamp(static_cast<int>(top + (j + oy) * step), 0, height - 1);
        for (const float ox : offsets) {
          const int x = std::clamp(static_cast<int>(left + (i + ox) * step), 0, width - 1);
          const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
          // Laid over dark grey.
          for (int c = 0; c < 3; ++c) sum[c] += p[c] + (255 - p[3]) * 33 / 255;
        }
      }
      uint8_t* q = &out[(static_cast<size_t>(j) * ThumbSide + i) * 4];
      for (int c = 0; c < 3; ++c) q[c] = static_cast<uint8_t>(std::min(255.0f, sum[c] / 9.0f + 0.5f));
      q[3] = 255;
    }
  }
  fs::create_directories(thumb.parent_path(), error);
  WritePngFile(thumb, out.data(), ThumbSide, ThumbSide);
}

// Returns null only when decoding fails. Without a face, a model or a cut-out the picture is still
// returned, with the default layout or its background left in.
std::unique_ptr<FacePicture> LoadFacePicture(const fs::path& photo, const PhotoFaceFiles& files, FaceModels& models,
                                             FaceMeshRunner& mesh, PersonCutOut& cutOut, const CutOutSettings& settings) {
  auto picture = std::make_unique<FacePicture>();
  FacePicture& p = *picture;
  std::error_code error;
  const bool cutKept = !files.cut.empty() && fs::exists(files.cut, error);
  if (!DecodePicture(cutKept ? files.cut : photo, PhotoLongestSide, p.pixels, p.width, p.height)) return nullptr;
  const bool opaque = Opaque(p.pixels);

  // The photo centred on a transparent 16:9 canvas stands in for a camera picture.
  const PhotoCanvas canvas = PhotoCanvasFor(p.width, p.height);
  // The vector starts zeroed, which makes the margins transparent. CameraPicture below points into
  // it, so it must outlive both the face search and the cut-out.
  std::vector<uint8_t> canvasPixels(static_cast<size_t>(canvas.width) * canvas.height * 4);
  for (int32_t y = 0; y < p.height; ++y)
    std::copy_n(&p.pixels[static_cast<size_t>(y) * p.width * 4], static_cast<size_t>(p.width) * 4,
                &canvasPixels[(static_cast<size_t>(y + canvas.offsetY) * canvas.width + canvas.offsetX) * 4]);
  const CameraPicture canvasPicture{canvasPixels.data(), canvas.width, canvas.height, canvasPixels.size()};

  FaceMesh found;
  // The mesh comes back in canvas pixels and is read only when faceFound is true.
  p.faceFound = models.FaceModelsLoaded() && FindStillFace(models, mesh, canvasPicture,
                                                               {canvas.offsetX, canvas.offsetY, p.width, p.height}, found);

  // The person is cut out once; later loads read the kept cut-out. The still call never
  // keys a green screen: the photo is not the camera's picture.
  const char* cutNote = "already cut out";
  if (opaque) {
    cutNote = "not cut out: no cut-out model";
    bool keyed = false;
    if (models.PersonMaskLoaded() &&
        cutOut.MakeCutOut(canvasPicture, nullptr, false, settings, keyed) == PersonCutOut::Step::ModelOnly) {
      const std::vector<float>& grid = cutOut.Grid();
      double sum = 0;
      for (const float v : grid) sum += v;
      // The mean covers the margins too: 2% of 36,864 cells is about 737 full ones. Below that the
      // grid would wipe out nearly the whole photo, so the pixels are left alone.
      if (!grid.empty() && sum / static_cast<double>(grid.size()) > 0.02) {
        ApplyPersonGrid(p.pixels, p.width, p.height, canvas, grid);
        cutNote = "cut out here";
        // Only a successful cut-out is stored, so a failed one is tried again at the next load.
        if (!files.cut.empty()) {
          fs::create_directories(files.cut.parent_path(), error);
          WritePngFile(files.cut, p.pixels.data(), p.width, p.height);
        }
      } else {
        cutNote = "not cut out: no person found";
      }
    } else if (models.PersonMaskLoaded()) {
      cutNote = "not cut out: the cut-out failed";
    }
  }

  const float w = static_cast<float>(p.width), h = static_cast<float>(p.height);
  if (p.faceFound) {
    // Taking off the canvas offsets turns the mesh into photo pixels; with an offset of 526, x =
    // 910 becomes 384.
    std::array<gfx::Point, MeshPointCount> points;
    for (int i = 0; i < MeshPointCount; ++i)
      points[i] = {found.points[i].x - canvas.offsetX, found.points[i].y - canvas.offsetY};
    p.face = MeasureFace(points);
    MakeFaceThumb(photo, files.thumb, p.face, p.width);
    for (const int index : FaceOutlinePoints) p.outline.push_back(points[index]);
    p.mouthLeft = points[61], p.mouthRight = points[291];
    // Left and right mean sides of the picture here, so a mirrored face still has mouthLeft at the
    // smaller x.
    if (p.mouthRight.x < p.mouthLeft.x) std::swap(p.mouthLeft, p.mouthRight);
    p.eyeOpenness = std::clamp(p.face.eyeOpen, 0.22f, 0.45f);
    FaceLayout& layout = p.character.layout;
    // Layout positions are divided by the picture size, so they hold at any drawing scale.
    layout.anchor = {p.face.centre.x / w, p.face.centre.y / h};
    layout.leftEye = {p.face.leftEye.x / w, p.face.leftEye.y / h};
    layout.rightEye = {p.face.rightEye.x / w, p.face.rightEye.y / h};
    layout.mouth = {p.face.mouth.x / w, p.face.mouth.y / h};
    layout.faceWidth = p.face.faceWidth / w / 1.25f;
    layout.featureScale = 1.1f;
    layout.heightScale = 1.0f;
    layout.borrowHeadHeight = false;
    const float noseBase = points[2].y;
    // A quarter of the way from point 2 down to the mouth: 500 and 560 give 515, then divided by
    // the height.
    layout.lowerLine = (noseBase + 0.25f * (p.face.mouth.y - noseBase)) / h;
    p.photoSkinFound = SampleSkinColour(p.pixels.data(), p.width, p.height, true, p.face.leftEye, p.face.rightEye,
                                        true, p.photoSkin);
  } else {
    p.character.layout = DefaultPhotoLayout();
  }
  p.character.width = w;
  p.character.height = h;
  // Runs last because it needs the final layout and the pixels after any cut-out.
  p.character.head = MeasureHead(p.pixels.data(), p.width, p.height, p.character.layout);
  Log("face picture: %dx%d, face %s, %s", p.width, p.height, p.faceFound ? "found" : "not found", cutNote);
  return picture;
}

}  // namespace figures
