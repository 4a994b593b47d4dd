// The graphics-card head renderer (OpenGL ES 3 on surfaceless EGL, llvmpipe without a card)
// against the processor rasteriser: the same mesh drawn both ways, for every colour rule; the
// targets' sizes, the draw groups of a closed jaw and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "heads3d/internal.h"

namespace {

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// A renderer ready to draw, or the test ends: failed in CI (the drivers are installed there),
// skipped elsewhere.
#define QV_READY_RENDERER(renderer)                                                                  \
  GpuHeadRenderer renderer;                                                                          \
  if (!renderer.Init()) {                                                                            \
    if (InCi()) FAIL() << "no OpenGL ES 3 context (" << renderer.Error() << "): ./qv installs Mesa"; \
    GTEST_SKIP() << "no OpenGL ES 3 context: " << renderer.Error();                                  \
  }

// A picture of the size whose every pixel (BGRA bytes) the function sets from its x and y.
template <typename SetPixel>
ModelTexture Painted(int width, int height, const SetPixel& setPixel) {
  ModelTexture t{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) setPixel(x, y, &t.pixels[(static_cast<size_t>(y) * width + x) * 4]);
  return t;
}

// A smooth picture: red across, green down, blue in a slow wave.
ModelTexture Gradient(int width, int height) {
  return Painted(width, height, [&](int x, int y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.2f + y * 0.1f));
    p[1] = static_cast<uint8_t>(40 + 180 * y / (height - 1));
    p[2] = static_cast<uint8_t>(30 + 200 * x / (width - 1));
    p[3] = 255;
  });
}

// A relief picture that tilts the normal gently; a metal-rough picture of varied roughness.
ModelTexture Relief(int side) {
  return Painted(side, side, [](int x, int y, uint8_t* p) {
    p[2] = static_cast<uint8_t>(128 + 40 * std::sin(x * 0.15f));  // x
    p[1] = static_cast<uint8_t>(128 + 40 * std::cos(y * 0.15f));  // y
    p[0] = 230;                                                   // z
    p[3] = 255;
  });
}
ModelTexture MetalRough(int side) {
  return Painted(side, side, [&](int x, int y, uint8_t* p) {
    p[1] = static_cast<uint8_t>(90 + 120 * x / (side - 1));  // roughness
    p[0] = static_cast<uint8_t>(60 + 100 * y / (side - 1));  // metal
    p[2] = 0;
    p[3] = 255;
  });
}

// A grid of n × n squares over the picture but for a border, each split in two, facing the
// viewer; depth, lit colour, normal and texture coordinates all vary smoothly across it.
struct Grid {
  std::vector<V3> positions, lit, normals, colours;
  std::vector<float> uv;
  std::vector<uint32_t> indices;
  std::vector<int32_t> materials;
  std::vector<uint8_t> twoSided;

  Grid(int width, int height, int n, int32_t material, float border = 6) {
    for (int j = 0; j <= n; ++j) {
      for (int i = 0; i <= n; ++i) {
        const float s = static_cast<float>(i) / n, t = static_cast<float>(j) / n;
        positions.push_back({border + s * (width - 2 * border), border + t * (height - 2 * border), 5 + 3 * s + 2 * t});
        lit.push_back({0.3f + 0.6f * s, 0.8f - 0.5f * t, 0.5f + 0.3f * s * t});
        const float nx = 0.3f * (s - 0.5f), ny = 0.3f * (t - 0.5f), nz = std::sqrt(1 - nx * nx - ny * ny);
        normals.push_back({nx, ny, nz});
        colours.push_back({0.9f, 0.85f - 0.2f * s, 0.8f});
        // Across the mouth u runs −1..1, v from one lip to the other; elsewhere 0..1.
        uv.push_back(material == -2 ? 2 * s - 1 : 0.05f + 0.9f * s);
        uv.push_back(material == -2 ? 1 - t : 0.05f + 0.9f * (1 - t));
      }
    }
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i < n; ++i) {
        const uint32_t a = static_cast<uint32_t>(j * (n + 1) + i), b = a + 1, c = a + n + 1, d = c + 1;
        indices.insert(indices.end(), {a, b, d, a, d, c});
        materials.insert(materials.end(), {material, material});
        twoSided.insert(twoSided.end(), {0, 0});
      }
    }
  }
  int Triangles() const { return static_cast<int>(materials.size()); }
};

// Untextured one-sided triangles in full light, and the picture they are drawn into: the
// request that draws them, pointing into this object.
struct PlainTriangles {
  std::vector<V3> positions, lit;
  std::vector<uint32_t> indices;
  std::vector<int32_t> materials;
  std::vector<uint8_t> twoSided, out;
  int width, height;

  PlainTriangles(std::vector<V3> points, std::vector<uint32_t> corners, int w, int h)
      : positions(std::move(points)), lit(positions.size(), V3{1, 1, 1}), indices(std::move(corners)),
        materials(indices.size() / 3, -1), twoSided(indices.size() / 3, 0),
        out(static_cast<size_t>(w) * h * 4), width(w), height(h) {}

  GpuHeadRequest Request() {
    GpuHeadRequest r;
    r.pointCount = static_cast<int32_t>(positions.size());
    r.positions = positions.data();
    r.lit = lit.data();
    r.indices = indices.data();
    r.triangleCount = static_cast<int32_t>(materials.size());
    r.triangleMaterial = materials.data();
    r.triangleTwoSided = twoSided.data();
    r.width = width;
    r.height = height;
    r.out = out.data();
    r.outStride = width * 4;
    return r;
  }
};

// One picture of the grid from each path; the processor's is what the card's is held to.
struct BothPictures {
  std::vector<uint8_t> card, processor;
};

struct Materials {
  std::vector<ModelTexture> pictures;  // one per material
  std::vector<ModelMaterial> table;
};

BothPictures DrawBoth(GpuHeadRenderer& renderer, const Grid& g, const Materials& m, int width, int height, bool shaded,
                      float teethUp = -1, float teethLow = -1) {
  BothPictures out;
  std::vector<GpuMaterial> gpu;
  std::vector<const ModelTexture*> levels;
  for (size_t k = 0; k < m.table.size(); ++k) {
    const ModelTexture& p = m.pictures[k];
    GpuMaterial g{p.pixels.data(), p.width, p.height, m.table[k].reliefTexture, m.table[k].metalRoughTexture,
                  m.table[k].metallic, m.table[k].roughness, m.table[k].reliefScale};
    gpu.push_back(g);
    levels.push_back(&p);
  }
  // Every grid is a new model with new pictures, as a model swap makes them.
  static int32_t generation = 0;
  GpuHeadRequest r;
  r.modelGeneration = ++generation;
  r.materialGeneration = generation;
  r.pointCount = static_cast<int32_t>(g.positions.size());
  r.positions = g.positions.data();
  r.lit = g.lit.data();
  if (shaded) r.normals = g.normals.data(), r.vertexColours = g.colours.data();
  r.texCoords = g.uv.data();
  r.indices = g.indices.data();
  r.triangleCount = g.Triangles();
  r.triangleMaterial = g.materials.data();
  r.triangleTwoSided = g.twoSided.data();
  r.materials = gpu.data();
  r.materialCount = static_cast<int32_t>(gpu.size());
  r.width = width;
  r.height = height;
  r.teethUp = teethUp;
  r.teethLow = teethLow;
  out.card.assign(static_cast<size_t>(width) * height * 4, 0);
  r.out = out.card.data();
  r.outStride = width * 4;
  EXPECT_TRUE(renderer.Draw(r));

  out.processor.assign(static_cast<size_t>(width) * height * 4, 0);
  std::vector<float> depth(static_cast<size_t>(width) * height, 1e30f);
  RasterMesh mesh;
  mesh.triangles = g.indices.data();
  mesh.triangleCount = g.Triangles();
  mesh.positions = g.positions.data();
  mesh.lit = g.lit.data();
  mesh.uv = g.uv.data();
  mesh.triangleMaterial = g.materials.data();
  mesh.twoSided = g.twoSided.data();
  mesh.textures = levels.data();
  mesh.textureCount = static_cast<int>(levels.size());
  if (shaded) mesh.normals = g.normals.data(), mesh.vcol = g.colours.data(), mesh.materials = m.table.data();
  RasterView view;
  view.amb = 0.62f;
  view.dif = 0.46f;
  view.up = teethUp;
  view.low = teethLow;
  RasterizeTriangles(0, height, {width, height, out.processor.data(), depth.data()}, mesh, view);
  return out;
}

// How far the card's picture is from the processor's inside the grid, away from its outline
// (where only the card smooths the edge): the mean and the largest difference of a channel.
struct Difference {
  double mean = 0;
  int largest = 0;
  int uncovered = 0;  // inside pixels the card left empty
};

Difference Compare(const BothPictures& p, int width, int height, int inset) {
  Difference d;
  double sum = 0;
  int count = 0;
  for (int y = inset; y < height - inset; ++y) {
    for (int x = inset; x < width - inset; ++x) {
      const uint8_t* a = &p.card[(static_cast<size_t>(y) * width + x) * 4];
      const uint8_t* b = &p.processor[(static_cast<size_t>(y) * width + x) * 4];
      if (a[3] != 255) ++d.uncovered;
      for (int c = 0; c < 3; ++c) {
        const int delta = std::abs(a[c] - b[c]);
        sum += delta;
        d.largest = std::max(d.largest, delta);
        ++count;
      }
    }
  }
  d.mean = count ? sum / count : 0;
  return d;
}

}  // namespace

// The tolerance of the card against the processor, inside a drawn surface: a mean difference
// of at most 1 level a channel and no channel more than 12 levels apart (the card filters the
// pictures through their mip levels, and its relief comes from screen derivatives instead of
// each triangle's tangents). Measured on llvmpipe: at most 0.3 and 7.
constexpr double MeanTolerance = 1.0;
constexpr int LargestTolerance = 12;

TEST(GpuHeadRenderer, EveryColourRuleDrawsThePictureTheProcessorDraws) {
  QV_READY_RENDERER(renderer);
  constexpr int width = 160, height = 120;
  struct Case {
    const char* name;
    int32_t material;
    bool shaded;
    bool relief, metalRough;
    float teethUp, teethLow;
  };
  const Case cases[] = {
      {"plain lit colour", -1, false, false, false, -1, -1},
      {"lit times the picture", 0, false, false, false, -1, -1},
      {"a picture material without relief or metal-rough stays lit times picture", 0, true, false, false, -1, -1},
      {"material with a metal-rough picture alone", 0, true, false, true, -1, -1},
      {"material with relief and metal-rough", 0, true, true, true, -1, -1},
      {"inside of the mouth with teeth", -2, false, false, false, 0.3f, 0.25f},
      {"inside of the mouth without teeth", -2, false, false, false, 0, 0},
      {"mouth colour off", -2, false, false, false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Materials m;
    m.pictures = {Gradient(96, 64), Relief(64), MetalRough(64)};
    m.table.resize(3);
    m.table[0].reliefTexture = c.relief ? 1 : -1;
    m.table[0].metalRoughTexture = c.metalRough ? 2 : -1;
    m.table[0].metallic = 0.6f;
    m.table[0].roughness = 0.7f;
    m.table[0].reliefScale = 0.8f;
    const Grid grid(width, height, 12, c.material);
    const BothPictures p = DrawBoth(renderer, grid, m, width, height, c.shaded, c.teethUp, c.teethLow);
    const Difference d = Compare(p, width, height, 8);
    EXPECT_EQ(d.uncovered, 0);
    EXPECT_LE(d.mean, MeanTolerance);
    EXPECT_LE(d.largest, LargestTolerance);
  }
}

TEST(GpuHeadRenderer, TheSoftEdgeFadesTheColourWithTheAlpha) {
  QV_READY_RENDERER(renderer);
  constexpr int width = 64, height = 64;
  const Grid g(width, height, 4, -1, 0);
  std::vector<float> fade(g.positions.size(), 1.0f);
  for (size_t i = 0; i < 5; ++i) fade[i] = 0;  // the bottom row of points
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * 4, 9);
  GpuHeadRequest r;
  r.pointCount = static_cast<int32_t>(g.positions.size());
  r.positions = g.positions.data();
  r.lit = g.lit.data();
  r.fade = fade.data();
  r.indices = g.indices.data();
  r.triangleCount = g.Triangles();
  r.triangleMaterial = g.materials.data();
  r.triangleTwoSided = g.twoSided.data();
  r.width = width;
  r.height = height;
  r.out = out.data();
  r.outStride = width * 4;
  ASSERT_TRUE(renderer.Draw(r));
  const auto alphaAt = [&](int x, int rowFromTop) { return out[(static_cast<size_t>(rowFromTop) * width + x) * 4 + 3]; };
  EXPECT_EQ(alphaAt(32, 2), 255) << "the top is opaque";
  EXPECT_LT(alphaAt(32, height - 1), 16) << "the bottom row has faded out";
  const int middle = alphaAt(32, height - 8);  // half way up the lowest band of squares
  EXPECT_GT(middle, 80);
  EXPECT_LT(middle, 180);
  for (int y = 0; y < height; ++y) {
    const uint8_t* p = &out[(static_cast<size_t>(y) * width + 32) * 4];
    EXPECT_LE(std::max({p[0], p[1], p[2]}), p[3] + 1) << "premultiplied at row " << y;
  }
}

TEST(GpuHeadRenderer, TargetsGrowInStepsOf128AndNeverShrink) {
  QV_READY_RENDERER(renderer);
  EXPECT_EQ(renderer.TargetSize(), (std::array<int32_t, 2>{0, 0}));
  const std::array<std::array<int, 2>, 3> requests = {{{1, 1}, {130, 40}, {20, 20}}};
  const std::array<std::array<int32_t, 2>, 3> targets = {{{128, 128}, {256, 128}, {256, 128}}};
  for (size_t k = 0; k < requests.size(); ++k) {
    const auto [width, height] = requests[k];
    // One triangle over the picture with a slope of depth.
    PlainTriangles triangle({{0, 0, 1}, {static_cast<float>(width), 0, 2}, {0, static_cast<float>(height), 3}},
                            {0, 1, 2}, width, height);
    const GpuHeadRequest r = triangle.Request();
    EXPECT_TRUE(renderer.Draw(r)) << width << " x " << height;
    EXPECT_EQ(renderer.TargetSize(), targets[k]) << width << " x " << height;
  }
}

TEST(GpuHeadRenderer, AClosedJawLeavesOutTheTrianglesPastTheClosedCount) {
  QV_READY_RENDERER(renderer);
  constexpr int width = 64, height = 32;
  // Two squares side by side, one group: the left one's triangles first.
  for (const bool drawAll : {false, true}) {
    SCOPED_TRACE(drawAll ? "jaw turning" : "jaw closed");
    PlainTriangles squares({{2, 2, 1}, {30, 2, 1}, {30, 30, 2}, {2, 30, 2}, {34, 2, 1}, {62, 2, 1}, {62, 30, 2}, {34, 30, 2}},
                           {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}, width, height);
    GpuHeadRequest r = squares.Request();
    r.closedTriangles = 2;
    r.drawAll = drawAll;
    ASSERT_TRUE(renderer.Draw(r));
    EXPECT_EQ(squares.out[(16 * width + 16) * 4 + 3], 255);
    EXPECT_EQ(squares.out[(16 * width + 48) * 4 + 3], drawAll ? 255 : 0);
  }
}

TEST(GpuHeadRenderer, RefusesWhatItCannotDraw) {
  GpuHeadRenderer notReady;
  GpuHeadRequest empty;
  EXPECT_FALSE(notReady.Draw(empty)) << "before Init";
  QV_READY_RENDERER(renderer);
  EXPECT_FALSE(renderer.Draw(empty));
  // All points at one depth: the depth range is empty.
  PlainTriangles flat({{0, 0, 4}, {16, 0, 4}, {0, 16, 4}}, {0, 1, 2}, 16, 16);
  GpuHeadRequest r = flat.Request();
  EXPECT_FALSE(renderer.Draw(r));
  r.outStride = 32;  // shorter than a row
  EXPECT_FALSE(renderer.Draw(r));
}
