// The processor rasteriser on small meshes whose pixels can be counted, and on the built-in
// textured head (pictures written to the build's tests/heads3d/pictures to look at).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "heads3d/internal.h"
#include "platform/picture/picture.h"
#include "tools/tools.h"

namespace {

namespace fs = std::filesystem;

struct Picture {
  int width, height;
  std::vector<uint8_t> colour;
  std::vector<float> depth;
  Picture(int w, int h) : width(w), height(h), colour(static_cast<size_t>(w) * h * 4, 7), depth(static_cast<size_t>(w) * h, 1e30f) {}
  RasterTarget Target() { return {width, height, colour.data(), depth.data()}; }
  // The pixel at screen column x and screen row y (counted from the bottom).
  const uint8_t* At(int x, int y) const { return &colour[(static_cast<size_t>(height - 1 - y) * width + x) * 4]; }
  float DepthAt(int x, int y) const { return depth[static_cast<size_t>(height - 1 - y) * width + x]; }
  int Drawn() const {
    int n = 0;
    for (float d : depth) n += d < 1e29f;
    return n;
  }
};

// A mesh of loose triangles: three points each, every array filled per point.
struct Mesh {
  std::vector<V3> positions, lit, normals, vcol;
  std::vector<float> uv;
  std::vector<uint32_t> triangles;
  std::vector<int32_t> materials;
  std::vector<uint8_t> twoSided;
  std::vector<const ModelTexture*> textures;
  std::vector<ModelMaterial> materialTable;

  void Add(V3 a, V3 b, V3 c, V3 colour = {1, 1, 1}, int32_t material = -1, bool bothSides = false,
           std::array<float, 6> texture = {0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.9f}) {
    for (const V3& p : {a, b, c}) {
      triangles.push_back(static_cast<uint32_t>(positions.size()));
      positions.push_back(p);
      lit.push_back(colour);
      normals.push_back({0, 0, 1});
      vcol.push_back({1, 1, 1});
    }
    uv.insert(uv.end(), texture.begin(), texture.end());
    materials.push_back(material);
    twoSided.push_back(bothSides);
  }
  RasterMesh Raster(bool withLighting = false) const {
    RasterMesh m;
    m.triangles = triangles.data();
    m.triangleCount = static_cast<int>(materials.size());
    m.positions = positions.data();
    m.lit = lit.data();
    m.uv = uv.data();
    m.triangleMaterial = materials.data();
    m.twoSided = twoSided.data();
    m.textures = textures.data();
    m.textureCount = static_cast<int>(textures.size());
    if (withLighting) {
      m.normals = normals.data();
      m.vcol = vcol.data();
      m.materials = materialTable.data();
    }
    return m;
  }
};

ModelTexture Uniform(uint8_t r, uint8_t g, uint8_t b, int size = 4) {
  ModelTexture t{size, size, {}};
  for (int i = 0; i < size * size; ++i) t.pixels.insert(t.pixels.end(), {b, g, r, 255});
  return t;
}

void Draw(Picture& picture, const RasterMesh& mesh, RasterView view = {}) {
  RasterizeTriangles(0, picture.height, picture.Target(), mesh, view);
}

fs::path PictureFolder() {
  const fs::path folder = fs::path(QV_BUILD_DIR) / "tests" / "heads3d" / "pictures";
  fs::create_directories(folder);
  return folder;
}

void SavePng(const uint8_t* pixels, int width, int height, const std::string& name) {
  std::vector<uint8_t> png;
  ASSERT_TRUE(Succeeded(picture::EncodePng(pixels, width, height, width * 4, picture::Layout::Bgra, png)));
  std::ofstream(PictureFolder() / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
}

TEST(Rasterizer, DrawsPixelCentresOnTheEdgesAndSkipsTinyAndBackFaces) {
  // Corners on pixel centres: the 15 centres with x + y ≤ 4 lie inside or on an edge.
  const V3 a{0.5f, 0.5f, 0}, b{4.5f, 0.5f, 0}, c{0.5f, 4.5f, 0};
  Mesh m;
  m.Add(a, b, c, {1, 0, 0});
  Picture p(8, 8);
  Draw(p, m.Raster());
  EXPECT_EQ(p.Drawn(), 15);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(p.DepthAt(x, y) < 1e29f, x + y <= 4) << x << "," << y;
  EXPECT_EQ(p.At(0, 0)[2], 255);  // screen row 0 is the picture's bottom row
  EXPECT_EQ(p.colour[static_cast<size_t>(7 * 8) * 4 + 2], 255);

  Mesh tiny, back, backBoth;
  tiny.Add({1, 1, 0}, {1.001f, 1, 0}, {1, 1.004f, 0});  // twice the area is 4e-6
  back.Add(a, c, b);
  backBoth.Add(a, c, b, {1, 1, 1}, -1, true);
  for (const auto& [mesh, drawn] : {std::pair{&tiny, 0}, std::pair{&back, 0}, std::pair{&backBoth, 15}}) {
    Picture q(8, 8);
    Draw(q, mesh->Raster());
    EXPECT_EQ(q.Drawn(), drawn);
  }

  // Pixels go four at a time: a triangle past the right edge of a picture whose width is
  // no multiple of four covers every pixel and writes nothing beyond the rows, drawn whole
  // or in bands.
  Mesh over;
  over.Add({-1, -1, 0}, {200, -1, 0}, {-1, 200, 0}, {0, 1, 0});
  for (const bool banded : {false, true}) {
    Picture r(9, 70);
    r.depth.push_back(-5);  // a guard past the last row
    if (banded) {
      RasterizeInBands(r.Target(), over.Raster(), RasterView{});
    } else {
      Draw(r, over.Raster());
    }
    EXPECT_EQ(r.Drawn(), 9 * 70 + 1) << banded;  // the guard counts as drawn
    EXPECT_EQ(r.depth.back(), -5) << banded;
    EXPECT_EQ(r.At(8, 69)[1], 255) << banded;
  }
}

TEST(Rasterizer, OnlyAStrictlyNearerPixelReplacesTheOneThere) {
  Mesh m;
  m.Add({0, 0, 0.5f}, {8, 0, 0.5f}, {0, 8, 0.5f}, {1, 0, 0});
  m.Add({0, 0, 0.5f}, {8, 0, 0.5f}, {0, 8, 0.5f}, {0, 1, 0});  // as near: stays red
  Picture p(8, 8);
  Draw(p, m.Raster());
  EXPECT_EQ(p.At(1, 1)[2], 255);
  EXPECT_EQ(p.At(1, 1)[1], 0);
  m.Add({0, 0, 0.4f}, {8, 0, 0.4f}, {0, 8, 0.4f}, {0, 0, 1});  // nearer: blue
  m.Add({0, 0, 0.9f}, {8, 0, 0.9f}, {0, 8, 0.9f}, {0, 1, 0});  // behind: hidden
  Picture q(8, 8);
  Draw(q, m.Raster());
  EXPECT_EQ(q.At(1, 1)[0], 255);
  EXPECT_EQ(q.At(1, 1)[2], 0);
  EXPECT_FLOAT_EQ(q.DepthAt(1, 1), 0.4f);
}

TEST(Rasterizer, ADepthOnlyPassWritesDepthAndClearsAlphaOnly) {
  Mesh m;
  m.Add({0, 0, 0.25f}, {8, 0, 0.25f}, {0, 8, 0.25f});
  RasterMesh r = m.Raster();
  r.lit = nullptr;
  Picture p(8, 8);
  Draw(p, r);
  EXPECT_FLOAT_EQ(p.DepthAt(1, 1), 0.25f);
  EXPECT_EQ(p.At(1, 1)[0], 7);
  EXPECT_EQ(p.At(1, 1)[2], 7);
  EXPECT_EQ(p.At(1, 1)[3], 0);
  EXPECT_EQ(p.At(7, 7)[3], 7);  // outside the triangle nothing changed
}

TEST(Rasterizer, BandsTogetherGiveThePictureOfOneCall) {
  // Many overlapping triangles of every shading kind, placed off the origin and scaled.
  Mesh m;
  const ModelTexture pattern = [] {
    ModelTexture t{5, 3, {}};
    for (int i = 0; i < 15; ++i) t.pixels.insert(t.pixels.end(), {static_cast<uint8_t>(i * 17), 90, static_cast<uint8_t>(255 - i * 13), 255});
    return t;
  }();
  const ModelTexture metalRough = Uniform(0, 128, 200);
  m.textures = {&pattern, &metalRough};
  m.materialTable.resize(2);
  m.materialTable[0].metalRoughTexture = 1;
  uint32_t seed = 12345;
  const auto next = [&] { return (seed = seed * 1664525u + 1013904223u) / 4294967296.0f; };
  for (int i = 0; i < 400; ++i) {
    const V3 centre{10 + next() * 60, 20 + next() * 40, next()};
    const auto corner = [&] { return V3{centre.x + (next() - 0.5f) * 20, centre.y + (next() - 0.5f) * 20, centre.z + next() * 0.1f}; };
    const int32_t material = static_cast<int32_t>(next() * 4) - 2;  // −2 mouth, −1 plain, 0 material, 1 picture
    m.Add(corner(), corner(), corner(), {next(), next(), next()}, material, next() < 0.5f,
          {next() * 3 - 1, next() * 3 - 1, next() * 3 - 1, next() * 3 - 1, next() * 3 - 1, next() * 3 - 1});
  }
  const RasterView view{.originX = 5, .originY = 12, .scale = 1.7f, .amb = 0.62f, .dif = 0.46f, .up = 0.2f, .low = 0.2f};
  Picture whole(140, 100);
  Draw(whole, m.Raster(true), view);
  EXPECT_GT(whole.Drawn(), 5000);
  for (int band : {1, 7, 64}) {
    Picture bands(140, 100);
    for (int row = 0; row < 100; row += band) RasterizeTriangles(row, row + band, bands.Target(), m.Raster(true), view);
    EXPECT_EQ(bands.colour, whole.colour) << "bands of " << band;
    EXPECT_EQ(bands.depth, whole.depth) << "bands of " << band;
  }
  Picture pooled(140, 100);
  RasterizeInBands(pooled.Target(), m.Raster(true), view);
  EXPECT_EQ(pooled.colour, whole.colour);
  // A band the triangles do not reach stays untouched.
  Picture above(140, 100);
  Mesh low;
  low.Add({0, 0, 0}, {20, 0, 0}, {0, 20, 0});
  RasterizeTriangles(50, 100, above.Target(), low.Raster(), RasterView{});
  EXPECT_EQ(above.Drawn(), 0);
}

TEST(Rasterizer, SamplingWrapsAcrossAndClampsUpAndDown) {
  // Columns: red on the left, blue on the right; rows: bright on top, dark below.
  ModelTexture t{2, 2, {0, 0, 250, 255, 250, 0, 0, 255, 0, 0, 50, 255, 50, 0, 0, 255}};
  struct Case {
    float u, v;
    V3 rgb;
  } cases[] = {
      {0.25f, 0.25f, {250 / 255.f, 0, 0}},                // a texel's centre is the texel
      {0.75f, 0.25f, {0, 0, 250 / 255.f}},
      {1.0f, 0.25f, {125 / 255.f, 0, 125 / 255.f}},       // the seam blends right and left edges
      {0.0f, 0.25f, {125 / 255.f, 0, 125 / 255.f}},
      {-0.75f, 0.25f, {250 / 255.f, 0, 0}},               // only the fractional part counts
      {0.25f, 1.0f, {250 / 255.f, 0, 0}},                 // v = 1 is the top row, not a blend
      {0.25f, 0.0f, {250 / 255.f, 0, 0}},
      {0.25f, 0.9999f, {50 / 255.f, 0, 0}},               // the bottom edge is held, not wrapped
      {0.25f, 0.5f, {150 / 255.f, 0, 0}},
  };
  for (const Case& c : cases) {
    const V3 s = SampleTexture(t, c.u, c.v);
    EXPECT_NEAR(s.x, c.rgb.x, 2e-3f) << c.u << "," << c.v;
    EXPECT_NEAR(s.y, c.rgb.y, 2e-3f) << c.u << "," << c.v;
    EXPECT_NEAR(s.z, c.rgb.z, 2e-3f) << c.u << "," << c.v;
  }
}

TEST(Rasterizer, EachShadingKindGivesItsColour) {
  const ModelTexture orange = Uniform(200, 100, 50), grey = Uniform(128, 128, 128), metalRough = Uniform(0, 255, 0);
  struct Case {
    const char* name;
    int32_t material;
    bool lighting;
    RasterView view;
    std::array<int, 3> rgb;
  };
  const RasterView lightsOn{.amb = 0.62f, .dif = 0.46f, .up = -1, .low = -1};
  const Case cases[] = {
      {"plain", -1, false, {}, {51, 102, 153}},
      {"picture", 0, false, {}, {40, 40, 30}},                // lit × picture
      {"picture without its table entry", 2, false, {}, {51, 102, 153}},
      {"material without relief or metal-rough", 0, true, lightsOn, {40, 40, 30}},
      // Grey, not metal, rough 1: 0.502 × (0.62 + 0.46 × 0.7982) + 0.04 × (0.25 × 0.7982 × 0.46 + 0.72).
      {"material with metal-rough", 1, true, lightsOn, {135, 135, 135}},
      {"mouth turned off", -2, false, lightsOn, {51, 102, 153}},
      // u = 0, v = 0.42: the deepest red, no tongue, no teeth; times the lit colour.
      {"mouth without teeth", -2, false, {.up = 0, .low = 0}, {3, 1, 3}},
  };
  for (const Case& c : cases) {
    Mesh m;
    m.textures = {&orange, &grey, nullptr};
    m.materialTable.resize(3);
    m.materialTable[1].metallic = 0;
    m.materialTable[1].metalRoughTexture = 3;
    m.textures.push_back(&metalRough);
    const std::array<float, 6> uv = c.material == -2 ? std::array<float, 6>{0, 0.42f, 0, 0.42f, 0, 0.42f}
                                                     : std::array<float, 6>{0.3f, 0.3f, 0.6f, 0.3f, 0.3f, 0.6f};
    m.Add({0, 0, 0}, {8, 0, 0}, {0, 8, 0}, {0.2f, 0.4f, 0.6f}, c.material, false, uv);
    Picture p(8, 8);
    Draw(p, m.Raster(c.lighting), c.view);
    const uint8_t* px = p.At(1, 1);
    EXPECT_NEAR(px[2], c.rgb[0], 1) << c.name;
    EXPECT_NEAR(px[1], c.rgb[1], 1) << c.name;
    EXPECT_NEAR(px[0], c.rgb[2], 1) << c.name;
    EXPECT_EQ(px[3], 255) << c.name;
  }
}

TEST(Rasterizer, TheInsideOfAMouthHasTeethTongueAndThroat) {
  const V3 throat = MouthColour(0, 0.42f, 0, 0);
  EXPECT_NEAR(throat.x, 0.05f, 1e-5f);
  EXPECT_NEAR(throat.y, 0.012f, 1e-5f);
  EXPECT_EQ(MouthColour(0.1f, 0.5f, -1, 0.3f).x, 1.0f);  // turned off: white
  const V3 tongue = MouthColour(0, 1.02f, 0, 0);
  EXPECT_NEAR(tongue.x, 0.62f, 1e-5f);
  // Upper teeth, in the middle of a tooth: (0.9, 0.88, 0.8) × (1 − 0.55 × 0.12 / 0.74) × (0.8 + 0.2 / 3).
  const V3 upper = MouthColour(0.12f, 0.1f, 0.3f, 0.3f);
  EXPECT_NEAR(upper.x, 0.9f * (1 - 0.55f * 0.12f / 0.74f) * (0.8f + 0.2f / 3), 1e-5f);
  // Between two teeth the colour is darker, and beyond the span there is no tooth.
  EXPECT_LT(MouthColour(0.0f, 0.1f, 0.3f, 0).x, upper.x * 0.7f);
  EXPECT_LT(MouthColour(0.8f, 0.1f, 0.3f, 0).x, 0.3f);
  // Lower teeth are dimmer; where both rows reach, the upper row wins.
  const V3 lower = MouthColour(0.095f, 0.9f, 0, 0.3f);
  EXPECT_GT(lower.x, 0.5f);
  const V3 both = MouthColour(0.12f, 0.5f, 0.6f, 0.6f);
  EXPECT_NEAR(both.x, 0.9f * (1 - 0.55f * 0.12f / 0.74f) * (0.8f + 0.2f * 0.5f / 0.6f), 1e-5f);
}

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

std::unique_ptr<HeadModel3D> BuiltInHead() {
  auto model = LoadModel(fs::path(QV_BIN_DIR) / "model_human.glb");
  return model;
}

#define REQUIRE_HEAD(model)                                                              \
  do {                                                                                   \
    if (!(model)) {                                                                      \
      if (InCi()) FAIL() << "model_human.glb was not made (models folder missing?)";     \
      GTEST_SKIP() << "model_human.glb was not made";                                    \
    }                                                                                    \
  } while (0)

TEST(RasterizedHead, TheBuiltInHeadIsCoveredInDepthOrderAndTextured) {
  const auto model = BuiltInHead();
  REQUIRE_HEAD(model);
  const RenderedPicture front = RenderModel(*model, 512, 512);
  const RenderedPicture plain = RenderModel(*model, 512, 512, 0, false);
  const RenderedPicture back = RenderModel(*model, 512, 512, 180);
  SavePng(front.pixels.data(), 512, 512, "human_front.png");
  SavePng(plain.pixels.data(), 512, 512, "human_front_untextured.png");
  SavePng(back.pixels.data(), 512, 512, "human_back.png");

  // Coverage: a head fills much of its picture but not all of it, and so from behind.
  const auto covered = [](const RenderedPicture& p) {
    int n = 0;
    for (float d : p.depth) n += d < 1e29f;
    return n / static_cast<double>(p.depth.size());
  };
  EXPECT_GT(covered(front), 0.25);
  EXPECT_LT(covered(front), 0.85);
  EXPECT_NEAR(covered(back), covered(front), 0.08);

  // Depth order: where the nose tip lands, the nose is what is seen, not the back of the head.
  V3 nose = model->points[0];
  for (const V3& p : model->points) {
    if (p.z > nose.z) nose = p;
  }
  const RasterView& v = front.view;
  const int column = static_cast<int>((nose.x - v.originX) * v.scale);
  const int row = 511 - static_cast<int>((nose.y - v.originY) * v.scale);
  const float seen = front.depth[static_cast<size_t>(row) * 512 + column];
  EXPECT_NEAR(seen, -(nose.z - model->centre.z), 0.03f);

  // Texture: the photograph's skin shows on the face (warm, red above blue), unlike the plain
  // point colours, and not on the back of the head.
  const auto meanAround = [&](const RenderedPicture& p, int cx, int cy) {
    V3 sum;
    int n = 0;
    for (int y = cy - 20; y <= cy + 20; ++y)
      for (int x = cx - 20; x <= cx + 20; ++x) {
        const uint8_t* px = &p.pixels[(static_cast<size_t>(y) * 512 + x) * 4];
        sum = V3{sum.x + px[2], sum.y + px[1], sum.z + px[0]}, ++n;
      }
    return V3{sum.x / n, sum.y / n, sum.z / n};
  };
  const V3 face = meanAround(front, column, row - 40);  // the cheeks and eyes above the nose tip
  EXPECT_GT(face.x, face.z + 20);
  double difference = 0;
  for (size_t i = 0; i < front.pixels.size(); ++i) difference += std::abs(front.pixels[i] - plain.pixels[i]);
  EXPECT_GT(difference / front.pixels.size(), 3.0);
  const V3 behind = meanAround(back, 256, row - 40);
  EXPECT_GT(std::abs(behind.x - face.x) + std::abs(behind.y - face.y) + std::abs(behind.z - face.z), 30);
}

}  // namespace

namespace {

// The built-in head at 2 × 2 samples a pixel, shaded at every sample and averaged (the truth),
// against one shading a triangle a pixel: the same outline, the same colours within a little
// (the texture read once at the middle of a triangle's samples rather than at each).
TEST(RasterizedHead, OneShadingATrianglePerPixelLooksAsTheMeanOfShadedSamples) {
  const auto model = BuiltInHead();
  REQUIRE_HEAD(model);
  std::vector<V3> positions, lit;
  for (size_t i = 0; i < model->points.size(); ++i) {
    const V3 p = model->points[i], n = model->normals[i], c = model->colours[i];
    positions.push_back({p.x, p.y, -p.z});
    const float light = 0.4f + 0.6f * std::max(0.0f, n.z);
    lit.push_back({c.x * light, c.y * light, c.z * light});
  }
  std::vector<const ModelTexture*> textures;
  for (const ModelMaterial& m : model->materials) textures.push_back(m.levels.empty() ? nullptr : &m.levels[0]);
  RasterMesh mesh;
  mesh.triangles = model->indices.data();
  mesh.triangleCount = static_cast<int>(model->indices.size() / 3);
  mesh.positions = positions.data();
  mesh.lit = lit.data();
  mesh.uv = model->texCoords.data();
  mesh.triangleMaterial = model->triangleMaterial.data();
  mesh.twoSided = model->triangleTwoSided.data();
  mesh.textures = textures.data();
  mesh.textureCount = static_cast<int>(textures.size());
  constexpr int Width = 300, Height = 360;
  RasterView view;
  view.scale = 2 * Height / 1.3f;
  view.originX = model->centre.x - Width / view.scale;
  view.originY = model->centre.y - Height / view.scale;

  Picture samples(2 * Width, 2 * Height);
  std::fill(samples.colour.begin(), samples.colour.end(), 0);
  RasterizeInBands(samples.Target(), mesh, view);
  std::vector<uint8_t> truth(static_cast<size_t>(Width) * Height * 4);
  for (int y = 0; y < Height; ++y)
    for (int x = 0; x < Width; ++x) {
      unsigned sum[4] = {2, 2, 2, 2};
      for (int k = 0; k < 4; ++k) {
        const uint8_t* s = &samples.colour[(static_cast<size_t>(2 * y + k / 2) * 2 * Width + 2 * x + k % 2) * 4];
        const unsigned covered = s[3] != 0;
        for (int c = 0; c < 3; ++c) sum[c] += s[c] * covered;
        sum[3] += 255 * covered;
      }
      for (int c = 0; c < 4; ++c) truth[(static_cast<size_t>(y) * Width + x) * 4 + c] = static_cast<uint8_t>(sum[c] / 4);
    }

  std::vector<float> depth(static_cast<size_t>(4) * Width * Height, 1e30f);
  std::vector<int32_t> won(depth.size(), -1);
  RasterTarget target{2 * Width, 2 * Height, nullptr, depth.data(), won.data()};
  RasterizeInBands(target, mesh, view);
  std::vector<uint8_t> resolved(truth.size(), 9);
  ResolveSamples(target, mesh, view, resolved.data(), Width * 4);
  EXPECT_EQ(depth, samples.depth) << "the same samples won";

  double sum = 0;
  int worstAlpha = 0, covered = 0;
  for (size_t i = 0; i < truth.size(); i += 4) {
    worstAlpha = std::max(worstAlpha, std::abs(truth[i + 3] - resolved[i + 3]));
    covered += truth[i + 3] != 0;
    for (int c = 0; c < 3; ++c) sum += std::abs(truth[i + c] - resolved[i + c]);
  }
  EXPECT_EQ(worstAlpha, 0);
  EXPECT_GT(covered, Width * Height / 4);
  EXPECT_LT(sum / (3.0 * covered), 0.5) << "mean difference on the head";
  SavePng(resolved.data(), Width, Height, "human_resolved.png");
}

}  // namespace

namespace {

// The built-in head as the resolve's tests draw it: lit by its normals, textured.
struct HeadRaster {
  std::vector<V3> positions, lit;
  std::vector<const ModelTexture*> textures;
  RasterMesh mesh;
  explicit HeadRaster(const HeadModel3D& model) {
    for (size_t i = 0; i < model.points.size(); ++i) {
      const V3 p = model.points[i], n = model.normals[i], c = model.colours[i];
      positions.push_back({p.x, p.y, -p.z});
      const float light = 0.4f + 0.6f * std::max(0.0f, n.z);
      lit.push_back({c.x * light, c.y * light, c.z * light});
    }
    for (const ModelMaterial& m : model.materials) textures.push_back(m.levels.empty() ? nullptr : &m.levels[0]);
    mesh.triangles = model.indices.data();
    mesh.triangleCount = static_cast<int>(model.indices.size() / 3);
    mesh.positions = positions.data();
    mesh.lit = lit.data();
    mesh.uv = model.texCoords.data();
    mesh.triangleMaterial = model.triangleMaterial.data();
    mesh.twoSided = model.triangleTwoSided.data();
    mesh.textures = textures.data();
    mesh.textureCount = static_cast<int>(textures.size());
  }
};

// Drawing and resolving band by band, in buffers left dirty by an earlier picture, gives the
// picture of clearing, drawing each mesh over the whole target and resolving it: also with a
// depth-only mesh in front, and for an odd number of sample rows, whose last row no pixel uses.
TEST(RasterizedHead, DrawingAndResolvingBandByBandGivesThePictureOfTheStepsOneAfterAnother) {
  const auto model = BuiltInHead();
  REQUIRE_HEAD(model);
  const HeadRaster head(*model);
  constexpr int Width = 200, Height = 230;
  RasterView view;
  view.scale = 2 * Height / 1.3f;
  view.originX = model->centre.x - Width / view.scale;
  view.originY = model->centre.y - Height / view.scale;
  // A square in depth only in front of the picture's top left quarter of Width / 2 pixels a side,
  // reaching past the top.
  const float nearest = -1e3f, left = view.originX, right = left + Width / view.scale;
  const float low = view.originY + (2 * Height - Width) / view.scale, high = view.originY + (2 * Height + 4) / view.scale;
  const std::vector<V3> squarePoints = {{left, low, nearest}, {right, low, nearest}, {right, high, nearest}, {left, high, nearest}};
  const std::vector<uint32_t> squareTriangles = {0, 1, 2, 0, 2, 3};
  const std::vector<uint8_t> bothSides = {1, 1};
  RasterMesh square;
  square.triangles = squareTriangles.data();
  square.triangleCount = 2;
  square.positions = squarePoints.data();
  square.twoSided = bothSides.data();

  for (const int sampleRows : {2 * Height, 2 * Height + 1}) {
    for (const bool hidden : {false, true}) {
      SCOPED_TRACE(::testing::Message() << sampleRows << " sample rows, " << (hidden ? "with" : "without")
                                        << " a depth-only square");
      const size_t samples = static_cast<size_t>(2 * Width) * sampleRows;
      std::vector<float> depth(samples, 1e30f);
      std::vector<int32_t> won(samples, -1);
      RasterTarget target{2 * Width, sampleRows, nullptr, depth.data(), won.data()};
      if (hidden) RasterizeInBands(target, square, view);
      RasterizeInBands(target, head.mesh, view);
      std::vector<uint8_t> steps(static_cast<size_t>(Width) * Height * 4, 9);
      ResolveSamples(target, head.mesh, view, steps.data(), Width * 4);

      std::fill(depth.begin(), depth.end(), -5.0f);  // nearer than the head: nothing would be drawn
      std::fill(won.begin(), won.end(), 7);
      std::vector<uint8_t> banded(steps.size(), 9);
      RasterizeAndResolve(target, hidden ? &square : nullptr, head.mesh, view, banded.data(), Width * 4);
      EXPECT_EQ(banded, steps);

      int covered = 0, coveredUnderSquare = 0;
      for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
          const bool drawn = steps[(static_cast<size_t>(y) * Width + x) * 4 + 3] != 0;
          covered += drawn;
          coveredUnderSquare += drawn && x < Width / 2 && y < Width / 2;
        }
      EXPECT_GT(covered, Width * Height / 4);
      if (hidden) EXPECT_EQ(coveredUnderSquare, 0);
      else EXPECT_GT(coveredUnderSquare, 0);
    }
  }
}

// The wide instructions (where the processor has them) draw the same triangle numbers and depths
// and resolve the same picture as the baseline ones, sample for sample and pixel for pixel: at a
// width that is no multiple of four or eight, so rows end in short groups, and at two sizes (long
// runs of one triangle; mostly shared pixels).
TEST(RasterizedHead, TheWideInstructionsGiveTheSamplesAndPictureOfTheBaselineOnes) {
  const auto model = BuiltInHead();
  REQUIRE_HEAD(model);
  const HeadRaster head(*model);
  for (const int width : {203, 61}) {
    SCOPED_TRACE(::testing::Message() << width << " pixels wide");
    const int height = width * 23 / 20;
    RasterView view;
    view.scale = 2 * height / 1.3f;
    view.originX = model->centre.x - width / view.scale;
    view.originY = model->centre.y - height / view.scale;
    const size_t samples = static_cast<size_t>(4) * width * height;
    std::vector<float> depth(samples, 1e30f), baselineDepth(samples, 1e30f);
    std::vector<int32_t> won(samples, -1), baselineWon(samples, -1);
    const RasterTarget target{2 * width, 2 * height, nullptr, depth.data(), won.data()};
    const RasterTarget baselineTarget{2 * width, 2 * height, nullptr, baselineDepth.data(), baselineWon.data()};
    std::vector<uint8_t> wide(static_cast<size_t>(width) * height * 4, 9), baseline(wide.size(), 9);
    RasterizeInBands(target, head.mesh, view);
    ResolveSamples(target, head.mesh, view, wide.data(), width * 4);
    AllowWidePaths(false);
    RasterizeInBands(baselineTarget, head.mesh, view);
    ResolveSamples(baselineTarget, head.mesh, view, baseline.data(), width * 4);
    AllowWidePaths(true);
    EXPECT_EQ(won, baselineWon);
    EXPECT_EQ(depth, baselineDepth);
    EXPECT_EQ(wide, baseline);
    int covered = 0;
    for (size_t i = 3; i < wide.size(); i += 4) covered += wide[i] != 0;
    EXPECT_GT(covered, width * height / 4);
  }
}

}  // namespace
