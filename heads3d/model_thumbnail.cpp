// The gallery's picture of a model: drawn from the front on the processor, the prepared head
// of its cache preferred so a model once worn shows as the cut head.
#include <algorithm>
#include <cmath>

#include "heads3d/internal.h"

namespace {

// Makes a 160 × 160 picture of a model file. ReadForThumbnail finds the model, then
// RenderModelThumbnail picks one texture level a material, fits the points to the square, bakes
// light into a colour per point and hands it all to RasterizeTriangles. The drawing is made at 320
// × 320 on the calling thread and each 2 × 2 block is averaged into one pixel.
constexpr int ThumbnailSide = 160;
constexpr int DrawnSide = 2 * ThumbnailSide;  // drawn at twice the size, then averaged down
constexpr int LargestLevel = 640;

// Asks the caches in the order 0, 150000, 300000 and takes the first that loads; the model file
// itself is read only when none does.
std::unique_ptr<HeadModel3D> ReadForThumbnail(const std::filesystem::path& path) {
  for (int32_t budget : {0, 150000, 300000})
    if (std::unique_ptr<HeadModel3D> model = LoadHeadCache(path, budget)) return model;
  return LoadModel(path);
}

}  // namespace

// On false, out keeps what it held: it is replaced only after the whole picture is finished.
bool RenderModelThumbnail(const std::filesystem::path& modelPath, int /*size: always 160*/, std::vector<uint8_t>& out) {
  const std::unique_ptr<HeadModel3D> model = ReadForThumbnail(modelPath);
  if (!model || model->points.empty() || model->indices.size() < 3) return false;
  const HeadModel3D& m = *model;
  const size_t n = m.points.size(), triangles = m.indices.size() / 3;

  std::vector<const ModelTexture*> levels(m.materials.size(), nullptr);
  for (size_t i = 0; i < m.materials.size(); ++i) {
    const std::vector<ModelTexture>& chain = m.materials[i].levels;
    if (chain.empty()) continue;
    // Takes the first level whose longer side is at most 640, or the last one if none fits: of
    // 2048, 1024 and 512 it takes 512. A material without pixels keeps a null entry, which the
    // rasteriser draws plain.
    const auto fits = std::find_if(chain.begin(), chain.end(), [](const ModelTexture& level) {
      return std::max(level.width, level.height) <= LargestLevel;
    });
    const ModelTexture& level = fits != chain.end() ? *fits : chain.back();
    if (!level.pixels.empty()) levels[i] = &level;
  }

  // The box of the used points fills 144 of the 160 units in its larger direction, centred.
  float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
  for (uint32_t index : m.indices) {
    // The rasteriser reads points by these indices without a check, so one bad index refuses the
    // whole model.
    if (index >= n) return false;
    const V3 p = m.points[index];
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  // A model 1.8 wide and 2.4 high gets k = 60 and so covers 108 × 144 units. The 1e-6 keeps a
  // model of no extent from dividing by zero.
  const float k = 144.0f / std::max({maxX - minX, maxY - minY, 1e-6f});
  const float offsetX = ThumbnailSide / 2.0f - k * (minX + maxX) / 2;
  const float offsetY = ThumbnailSide / 2.0f - k * (minY + maxY) / 2;
  const float shadeBase = m.foreign ? 0.8f : 0.42f, shadeLight = m.foreign ? 0.26f : 0.68f;
  std::vector<V3> screen(n), lit(n);
  for (size_t i = 0; i < n; ++i) {
    const V3 p = m.points[i];
    // The rasteriser keeps the smallest depth, so z is negated to let points with larger z win.
    screen[i] = {p.x * k + offsetX, p.y * k + offsetY, -2 * k * p.z};
    V3 normal = i < m.normals.size() ? m.normals[i] : V3{0, 0, 1};
    // Both sides of a triangle are drawn, so a normal facing away is turned round to be lit like a
    // front one.
    if (normal.z < 0) normal = {-normal.x, -normal.y, -normal.z};
    const float l = std::max(0.0f, 0.2494f * normal.x + 0.5488f * normal.y + 0.7982f * normal.z);
    const float shade = shadeBase + shadeLight * l;
    const V3 colour = i < m.colours.size() ? m.colours[i] : V3{1, 1, 1};
    lit[i] = {colour.x * shade, colour.y * shade, colour.z * shade};
  }
  std::vector<float> uv = m.texCoords.size() == n * 2 ? m.texCoords : std::vector<float>(n * 2, 0.0f);
  std::vector<int32_t> materials = m.triangleMaterial.size() == triangles ? m.triangleMaterial
                                                                          : std::vector<int32_t>(triangles, -1);
  // The rasteriser reads −2 as the mouth; raised to −1, such a triangle is drawn plain.
  for (int32_t& material : materials) material = std::max(material, -1);  // no mouth colouring
  const std::vector<uint8_t> twoSided(triangles, 1);

  std::vector<uint8_t> colour(static_cast<size_t>(DrawnSide) * DrawnSide * 4, 0);
  std::vector<float> depth(static_cast<size_t>(DrawnSide) * DrawnSide, 1e30f);
  RasterMesh mesh;
  mesh.triangles = m.indices.data();
  mesh.triangleCount = static_cast<int>(triangles);
  mesh.positions = screen.data();
  mesh.lit = lit.data();
  mesh.uv = uv.data();
  mesh.triangleMaterial = materials.data();
  mesh.twoSided = twoSided.data();
  mesh.textures = levels.data();
  mesh.textureCount = static_cast<int>(levels.size());
  RasterView view;
  view.scale = 2;
  RasterizeTriangles(0, DrawnSide, {DrawnSide, DrawnSide, colour.data(), depth.data()}, mesh, view);

  // Each pixel the mean of its 2 × 2 samples, uncovered ones counting as transparent.
  std::vector<uint8_t> picture(static_cast<size_t>(ThumbnailSide) * ThumbnailSide * 4);
  for (int y = 0; y < ThumbnailSide; ++y) {
    for (int x = 0; x < ThumbnailSide; ++x) {
      // Starting at 2 rounds the division by 4. Three samples of 200 and one uncovered give 602 /
      // 4 = 150 with alpha 767 / 4 = 191, so the colours come out premultiplied.
      unsigned sum[4] = {2, 2, 2, 2};
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const uint8_t* s = colour.data() + (static_cast<size_t>(2 * y + dy) * DrawnSide + 2 * x + dx) * 4;
          if (s[3] == 0) continue;
          sum[0] += s[0], sum[1] += s[1], sum[2] += s[2], sum[3] += 255;
        }
      }
      uint8_t* o = picture.data() + (static_cast<size_t>(y) * ThumbnailSide + x) * 4;
      for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>(sum[c] / 4);
    }
  }
  out = std::move(picture);
  return true;
}
