/*
 * Draws a head model into a picture with the software rasteriser, and refines a model's mesh by
 * splitting its triangles. The drawing turns and lights the points on its own copies, fits the
 * view to the turned shape and hands the rasteriser pointers into those copies and the model, so
 * the model is not changed. The refining replaces the model's points, triangles and per-triangle
 * data in place, sharing new points between neighbouring triangles through a map of blended
 * corners.
 */
#include "tools/tools.h"

#include <algorithm>
#include <cmath>
#include <map>

RenderedPicture RenderModel(const HeadModel3D& model, int width, int height, float yaw, bool textured) {
  const size_t pixelCount = static_cast<size_t>(width) * height;
  // Depth starts at 1e30, farther than a model point should ever lie, so the first surface drawn
  // at a pixel wins.
  RenderedPicture out{width, height, std::vector<uint8_t>(pixelCount * 4), std::vector<float>(pixelCount, 1e30f)};
  for (size_t i = 0; i < out.pixels.size(); i += 4) out.pixels[i] = out.pixels[i + 1] = out.pixels[i + 2] = 120, out.pixels[i + 3] = 255;
  const float c = std::cos(yaw * 3.14159265f / 180), s = std::sin(yaw * 3.14159265f / 180);
  std::vector<V3> turned, lit;
  V3 low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
  for (size_t i = 0; i < model.points.size(); ++i) {
    const V3 p = model.points[i], n = model.normals[i];
    // The rasteriser's depth grows away from the camera.
    const V3 q{c * (p.x - model.centre.x) + s * (p.z - model.centre.z), p.y,
               -(-s * (p.x - model.centre.x) + c * (p.z - model.centre.z))};
    turned.push_back(q);
    const V3 m{c * n.x + s * n.z, n.y, -s * n.x + c * n.z};
    // Dividing by the length lets normals of any length light alike. The factor 1.044 is the
    // length of (0, 0.3, 1), the light's direction, so the brightest normal gets about 1; one
    // facing straight forward gets 0.35 + 0.65 / 1.044, about 0.97.
    const float length = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    // Both sides lit alike: imported models are drawn from both sides.
    const float light = 0.35f + 0.65f * (length > 0 ? std::abs(m.z + 0.3f * m.y) / length / 1.044f : 1);
    const V3 colour = i < model.colours.size() ? model.colours[i] : V3{1, 1, 1};
    lit.push_back(V3{colour.x * light, colour.y * light, colour.z * light});
    low = V3{std::min(low.x, q.x), std::min(low.y, q.y), std::min(low.z, q.z)};
    high = V3{std::max(high.x, q.x), std::max(high.y, q.y), std::max(high.z, q.z)};
  }
  // Without points the box is still inside out, and a scale taken from it would be negative.
  if (turned.empty()) return out;
  RasterView view;
  // The tighter side sets one scale for both axes, and 0.9 leaves a margin. A box 1 wide and 2
  // high in 200 × 200 pixels gets 0.9 × min(200, 100) = 90 pixels a unit.
  view.scale = 0.9f * std::min(width / (high.x - low.x), height / (high.y - low.y));
  view.originX = (low.x + high.x) / 2 - width / 2.0f / view.scale;
  view.originY = (low.y + high.y) / 2 - height / 2.0f / view.scale;
  std::vector<const ModelTexture*> textures;
  // A material without a picture still takes a slot, so material numbers stay valid as indices
  // into this list.
  for (const ModelMaterial& m : model.materials) textures.push_back(m.levels.empty() ? nullptr : &m.levels[0]);
  const std::vector<uint8_t> twoSided(model.indices.size() / 3, 1);
  RasterMesh mesh;
  mesh.triangles = model.indices.data();
  mesh.triangleCount = static_cast<int>(model.indices.size() / 3);
  mesh.positions = turned.data();
  mesh.lit = lit.data();
  // Texture coordinates and materials are passed on only when their counts fit the mesh; otherwise
  // the rasteriser would read past their ends.
  mesh.uv = model.texCoords.size() == model.points.size() * 2 ? model.texCoords.data() : nullptr;
  mesh.triangleMaterial = model.triangleMaterial.size() * 3 == model.indices.size() ? model.triangleMaterial.data() : nullptr;
  mesh.twoSided = twoSided.data();
  if (textured) {
    mesh.textures = textures.data();
    mesh.textureCount = static_cast<int>(textures.size());
  }
  RasterizeInBands(RasterTarget{width, height, out.pixels.data(), out.depth.data()}, mesh, view);
  out.view = view;
  return out;
}

namespace {

// A point of the finer mesh as the blend of up to three corners of the coarse one: the corner
// indices ascending with their shares (in n-ths), so an edge's points are found again from the
// triangle on its other side.
using BlendKey = std::array<uint32_t, 6>;

// The shares of a key add up to n, so the weights add up to 1. Slots with share 0 are filler whose
// index 0 names no real corner, hence the skip.
template <typename T>
T Blended(const std::vector<T>& values, const BlendKey& key, int n) {
  T out{};
  for (int k = 0; k < 3; ++k) {
    if (key[k * 2 + 1] == 0) continue;
    const float share = static_cast<float>(key[k * 2 + 1]) / n;
    const T& v = values[key[k * 2]];
    out.x += v.x * share, out.y += v.y * share, out.z += v.z * share;
  }
  return out;
}

}  // namespace

// Splits each triangle into n × n smaller ones; n = 2 makes 4 from 6 points. A model with n below
// 2 or without one normal a point is left as it is.
void SubdivideModel(HeadModel3D& model, int n) {
  if (n < 2 || model.normals.size() != model.points.size()) return;
  const bool textured = model.texCoords.size() == model.points.size() * 2;
  std::map<BlendKey, uint32_t> found;
  std::vector<BlendKey> keys;
  std::vector<uint32_t> indices;
  std::vector<int32_t> materials;
  std::vector<uint8_t> twoSided;
  const size_t triangles = model.indices.size() / 3;
  for (size_t t = 0; t < triangles; ++t) {
    const uint32_t* corner = &model.indices[t * 3];
    const auto pointAt = [&](int i, int j) {  // shares: corner 0 n − i − j, corner 1 i, corner 2 j
      std::array<std::pair<uint32_t, uint32_t>, 3> parts{
          {{corner[0], static_cast<uint32_t>(n - i - j)}, {corner[1], static_cast<uint32_t>(i)}, {corner[2], static_cast<uint32_t>(j)}}};
      // Sorting by corner index gives both triangles at an edge the same key. With n = 3, the
      // point a third of the way from corner 4 to corner 9 is {4, 2, 9, 1, 0, 0} from either side.
      std::sort(parts.begin(), parts.end());
      BlendKey key{};
      int used = 0;
      for (const auto& [index, share] : parts) {
        if (share == 0) continue;
        // A triangle that names one corner twice has the equal indices side by side after the
        // sort; their shares are joined.
        if (used > 0 && key[(used - 1) * 2] == index) {
          key[(used - 1) * 2 + 1] += share;
        } else {
          key[used * 2] = index, key[used * 2 + 1] = share, ++used;
        }
      }
      // The number offered is the key's coming place in `keys`, which is also the order in which
      // the finer points are made below.
      const auto [it, added] = found.emplace(key, static_cast<uint32_t>(keys.size()));
      if (added) keys.push_back(key);
      return it->second;
    };
    const auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
      indices.insert(indices.end(), {a, b, c});
      materials.push_back(t < model.triangleMaterial.size() ? model.triangleMaterial[t] : -1);
      twoSided.push_back(t < model.triangleTwoSided.size() ? model.triangleTwoSided[t] : 0);
    };
    for (int j = 0; j < n; ++j) {
      for (int i = 0; i + j < n; ++i) {
        add(pointAt(i, j), pointAt(i + 1, j), pointAt(i, j + 1));
        // The upside-down triangle between two upright ones, wound the same way; the last of a row
        // has none. For n = 3 that makes 6 upright and 3 upside-down triangles.
        if (i + j + 1 < n) add(pointAt(i + 1, j), pointAt(i + 1, j + 1), pointAt(i, j + 1));
      }
    }
  }
  HeadModel3D finer;
  for (const BlendKey& key : keys) {
    finer.points.push_back(Blended(model.points, key, n));
    V3 normal = Blended(model.normals, key, n);
    const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
    finer.normals.push_back(length > 0 ? V3{normal.x / length, normal.y / length, normal.z / length} : V3{0, 0, 1});
    if (model.colours.size() == model.points.size()) finer.colours.push_back(Blended(model.colours, key, n));
    if (textured) {
      float u = 0, v = 0;
      for (int k = 0; k < 3; ++k) {
        const float share = static_cast<float>(key[k * 2 + 1]) / n;
        if (share == 0) continue;
        u += model.texCoords[key[k * 2] * 2] * share, v += model.texCoords[key[k * 2] * 2 + 1] * share;
      }
      finer.texCoords.insert(finer.texCoords.end(), {u, v});
    }
  }
  // These two are copied, since the same lists are moved into the base points and normals below;
  // moving here would leave the base empty.
  model.points = finer.points;
  model.normals = finer.normals;
  model.colours = std::move(finer.colours);
  model.texCoords = std::move(finer.texCoords);
  model.basePoints = std::move(finer.points);
  model.baseNormals = std::move(finer.normals);
  model.indices = std::move(indices);
  model.triangleMaterial = std::move(materials);
  model.triangleTwoSided = std::move(twoSided);
  // The points have new numbers now, so the morphs are dropped, not carried over.
  model.mouthMorph.clear();
  model.blinkMorph.clear();
}
