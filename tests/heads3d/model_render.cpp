/*
 * Draws a model in orthographic projection, without a graphics device. One pass turns the points
 * and normals and measures their extent, which then sets the scale and the middle of the picture.
 * The triangles are filled in index order against a depth buffer where the larger z, nearer the
 * viewer, wins. Normals, colours and texture coordinates are indexed by point and materials by
 * triangle without a check, so the caller must pass those arrays filled.
 */
#include "tests/heads3d/model_render.h"

#include <algorithm>
#include <cmath>

RenderedPicture RenderModel(const HeadModel3D& model, int width, int height, float yaw) {
  RenderedPicture out{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  // The alpha set here is final: the fill below writes only the three colour bytes.
  for (size_t i = 0; i < out.pixels.size(); i += 4) out.pixels[i] = out.pixels[i + 1] = out.pixels[i + 2] = 120, out.pixels[i + 3] = 255;
  const float c = std::cos(yaw * 3.14159265f / 180), s = std::sin(yaw * 3.14159265f / 180);
  std::vector<V3> turned, normals;
  V3 low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
  for (size_t i = 0; i < model.points.size(); ++i) {
    const V3 p = model.points[i] , n = model.normals[i];
    // The turn is about the vertical axis through the model's centre; at 90 degrees a point in
    // front (+z) goes to +x.
    const V3 q{c * (p.x - model.centre.x) + s * (p.z - model.centre.z), p.y, -s * (p.x - model.centre.x) + c * (p.z - model.centre.z)};
    turned.push_back(q);
    normals.push_back(V3{c * n.x + s * n.z, n.y, -s * n.x + c * n.z});
    low = V3{std::min(low.x, q.x), std::min(low.y, q.y), std::min(low.z, q.z)};
    high = V3{std::max(high.x, q.x), std::max(high.y, q.y), std::max(high.z, q.z)};
  }
  // The tighter axis decides, and 0.9 leaves 5% free at both its ends: an extent of 1 × 2 in 512 ×
  // 512 gives 0.9 × 256 = 230.4 pixels a unit.
  const float scale = 0.9f * std::min(width / (high.x - low.x), height / (high.y - low.y));
  const float midX = (low.x + high.x) / 2, midY = (low.y + high.y) / 2;
  std::vector<float> depth(static_cast<size_t>(width) * height, -1e30f);
  for (size_t t = 0; t + 2 < model.indices.size(); t += 3) {
    const uint32_t idx[3] = {model.indices[t], model.indices[t + 1], model.indices[t + 2]};
    float sx[3], sy[3];
    for (int k = 0; k < 3; ++k) {
      sx[k] = width / 2.0f + (turned[idx[k]].x - midX) * scale;
      sy[k] = height / 2.0f - (turned[idx[k]].y - midY) * scale;
    }
    // Twice the signed area. Dividing the weights by it makes them positive inside for either
    // winding, so triangles facing away are drawn too.
    const float area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    if (std::abs(area) < 1e-9f) continue;
    const int material = model.triangleMaterial[t / 3];
    const ModelTexture* picture =
        material >= 0 && !model.materials[static_cast<size_t>(material)].levels.empty() ? &model.materials[static_cast<size_t>(material)].levels[0] : nullptr;
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({sx[0], sx[1], sx[2]}))));
    const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max({sx[0], sx[1], sx[2]}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({sy[0], sy[1], sy[2]}))));
    const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max({sy[0], sy[1], sy[2]}))));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const float px = x + 0.5f, py = y + 0.5f;
        const float w0 = ((sx[1] - px) * (sy[2] - py) - (sx[2] - px) * (sy[1] - py)) / area;
        const float w1 = ((sx[2] - px) * (sy[0] - py) - (sx[0] - px) * (sy[2] - py)) / area;
        const float w2 = 1 - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        const float z = w0 * turned[idx[0]].z + w1 * turned[idx[1]].z + w2 * turned[idx[2]].z;
        float& d = depth[static_cast<size_t>(y) * width + x];
        // At equal depth the triangle earlier in the index list stays.
        if (z <= d) continue;
        d = z;
        const float w[3] = {w0, w1, w2};
        V3 n{0, 0, 0}, colour{0, 0, 0};
        float u = 0, v = 0;
        for (int k = 0; k < 3; ++k) {
          n = V3{n.x + normals[idx[k]].x * w[k], n.y + normals[idx[k]].y * w[k], n.z + normals[idx[k]].z * w[k]};
          colour = V3{colour.x + model.colours[idx[k]].x * w[k], colour.y + model.colours[idx[k]].y * w[k],
                      colour.z + model.colours[idx[k]].z * w[k]};
          u += model.texCoords[idx[k] * 2] * w[k];
          v += model.texCoords[idx[k] * 2 + 1] * w[k];
        }
        if (picture && !picture->pixels.empty()) {
          // The fraction repeats the picture: u = −0.25 reads at 0.75. For a tiny negative u it
          // rounds to exactly 1, one texel past the end, hence the clamp.
          const int tx = std::clamp(static_cast<int>((u - std::floor(u)) * picture->width), 0, picture->width - 1);
          const int ty = std::clamp(static_cast<int>((v - std::floor(v)) * picture->height), 0, picture->height - 1);
          const uint8_t* texel = &picture->pixels[(static_cast<size_t>(ty) * picture->width + tx) * 4];
          // Texels are BGRA, so byte 2 is red. The picture multiplies the point colour; white
          // points leave it unchanged.
          colour = V3{colour.x * texel[2] / 255.0f, colour.y * texel[1] / 255.0f, colour.z * texel[0] / 255.0f};
        }
        const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // Both sides lit alike: imported models are drawn from both sides.
        const float light = 0.35f + 0.65f * (length > 0 ? std::abs(n.z + 0.3f * n.y) / length / 1.044f : 1);
        uint8_t* out8 = &out.pixels[(static_cast<size_t>(y) * width + x) * 4];
        out8[0] = static_cast<uint8_t>(std::clamp(colour.z * light, 0.0f, 1.0f) * 255);
        out8[1] = static_cast<uint8_t>(std::clamp(colour.y * light, 0.0f, 1.0f) * 255);
        out8[2] = static_cast<uint8_t>(std::clamp(colour.x * light, 0.0f, 1.0f) * 255);
      }
    }
  }
  return out;
}
