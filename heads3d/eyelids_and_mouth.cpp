// The procedural blink of a tied model and how its mouth follows the wearer's.
#include <algorithm>
#include <cmath>

#include "heads3d/internal.h"

namespace {

// The two eye outlines in the face mesh; entries 0 and 8 are the eye's corners.
constexpr uint16_t EyeRings[2][16] = {
    {33, 246, 161, 160, 159, 158, 157, 173, 133, 155, 154, 153, 145, 144, 163, 7},
    {263, 466, 388, 387, 386, 385, 384, 398, 362, 382, 381, 380, 374, 373, 390, 249},
};

}  // namespace

// Stores for each point how far in y it lies from the line between the eye's corners, weighted by
// nearness to the eye, and which eye it belongs to. The arrays are sized before the first return,
// so an untied model gets zeros for all its points.
void MakeLidDrop(HeadModel3D& model) {
  const size_t m = model.basePoints.size();
  model.lidPointCount = static_cast<int32_t>(m);
  model.lidDrop.assign(m, 0.0f);
  model.lidSide.assign(m, 0);
  if (!model.faceTied || model.facePoints.size() < FacePointCount) return;
  for (int e = 0; e < 2; ++e) {
    std::array<V3, 16> q;
    for (int i = 0; i < 16; ++i) q[i] = model.facePoints[EyeRings[e][i]];
    const V3 a = q[0], b = q[8];
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float d = std::sqrt(dx * dx + dy * dy);
    if (d <= 0.00001f) continue;
    float sumX = 0, sumY = 0, sumZ = 0;
    for (const V3& p : q) sumX += p.x, sumY += p.y, sumZ += p.z;
    const float f = sumX * 0.0625f, centreY = sumY * 0.0625f, z = sumZ * 0.0625f;
    std::array<V3, 16> widened;
    // The vertical radius is at least 0.2 of the eye's width, so a nearly closed eye still has a
    // usable one.
    float xMin = 1e30f, xMax = -1e30f, yMin = 1e30f, yMax = -1e30f, k = 0.2f * d;
    for (int i = 0; i < 16; ++i) {
      widened[i] = V3{(q[i].x - f) * 1.12f + f, (q[i].y - centreY) * 1.25f + centreY, 0};
      xMin = std::min(xMin, widened[i].x), xMax = std::max(xMax, widened[i].x);
      yMin = std::min(yMin, widened[i].y), yMax = std::max(yMax, widened[i].y);
      k = std::max(k, std::abs(q[i].y - centreY));
    }
    for (size_t j = 0; j < m; ++j) {
      const V3 p = model.basePoints[j];
      // Keeps points far in front of or behind the eye, such as the back of the head, from moving
      // with it.
      if (std::abs(p.z - z) >= 0.6f * d) continue;
      const float ry = (p.y - centreY) / k, rx = (p.x - f) / (0.5f * d);
      const float r = std::sqrt(ry * ry + rx * rx);
      if (r >= 1.8f) continue;
      const bool inside = xMin < p.x && p.x < xMax && yMin < p.y && p.y < yMax && InsideOutline(widened, p);
      float w = 1;
      if (!inside) {
        // Outside the widened outline the weight falls linearly: 1 up to r = 1, 0.5 at 1.4, 0 at
        // 1.8.
        w = std::min(1.0f, (1.8f - r) / 0.79999995f);
        if (w <= 0) continue;
      }
      const float s = std::clamp((p.x - a.x) / dx, 0.0f, 1.0f);
      // Negative above the corner line and positive below, so both lids meet on it. A point within
      // reach of both eyes keeps the second eye's values.
      model.lidDrop[j] = (a.y + dy * s - p.y) * w;
      model.lidSide[j] = static_cast<uint8_t>(e);
    }
  }
  const size_t moving = static_cast<size_t>(std::count_if(model.lidDrop.begin(), model.lidDrop.end(), [](float v) { return v != 0; }));
  Log("3D model: %zu points in its eyes (of %zu)", moving, m);
}

// The order decides: a mouthStyle above 1 overrides the model's own morphs, while 1 or less falls
// through to the morph and material tests.
int MouthMode(const HeadModel3D& model) {
  if (!model.foreign) return 3;
  if (model.mouthStyle > 1) return model.mouthStyle;
  if (!model.morphNames.empty()) return 1;
  return model.hardMaterial ? 2 : 3;
}
