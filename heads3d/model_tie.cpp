// Tying a model's points to the face mesh, never across the line between the lips, and
// measuring its own mouth.
#include <algorithm>
#include <cmath>

#include "heads3d/internal.h"
#include "platform/pool/pool.h"

namespace {

// Ties each model point to up to four nearby face points, with weights that fade out with
// distance, so that the point can follow the face. LipArea describes the line between the lips,
// TieModel labels the face points as above or below it, and TiePoint uses both to keep a point of
// one lip from following the other. FindMouthPoints runs last, because it picks the model's own
// mouth points among the tied ones; it also judges whether the model has geometry or teeth inside
// its mouth.
constexpr uint16_t MouthPointsAsked[4] = {61, 291, 0, 17};  // corners, top of the upper lip, bottom of the lower

float SquaredDistance(V3 a, V3 b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z); }

// The lip line of the model's face points and the area around the lips.
struct LipArea {
  std::array<V3, 11> line;  // x, y of the pair midpoints, sorted by x
  float xMin = 0, xMax = 0, yTop = 0, yBottom = 0, zLips = 0;

  // Needs the full set of face points; TieModel checks the count before it builds one.
  explicit LipArea(const std::vector<V3>& f) {
    for (int k = 0; k < 11; ++k) {
      const V3 a = f[InnerLipPairs[k][0]], b = f[InnerLipPairs[k][1]];
      line[k] = V3{(a.x + b.x) / 2, (a.y + b.y) / 2, 0};
    }
    // Height walks the line from left to right, so the midpoints must rise in x.
    std::stable_sort(line.begin(), line.end(), [](V3 a, V3 b) { return a.x < b.x; });
    xMin = line[0].x, xMax = line[10].x;
    yTop = f[0].y + 0.02f, yBottom = f[17].y - 0.02f, zLips = f[13].z;
  }
  // Interpolates between neighbouring midpoints and stays level beyond the ends. Between (0,
  // −0.30) and (0.1, −0.32), x = 0.05 gives −0.31. The smallest step of 1e-6 covers two midpoints
  // with the same x.
  float Height(float x) const {
    if (x <= line[0].x) return line[0].y;
    for (int j = 1; j < 11; ++j) {
      if (x <= line[j].x) {
        const float step = std::max(line[j].x - line[j - 1].x, 1e-6f);
        return line[j - 1].y + (line[j].y - line[j - 1].y) * (x - line[j - 1].x) / step;
      }
    }
    return line[10].y;
  }
  bool Around(V3 p) const { return xMin < p.x && p.x < xMax && yBottom < p.y && p.y < yTop; }
};

// The four face points nearest p that are not on the other lip, and their weights.
void TiePoint(HeadModel3D& model, const LipArea& lips, const std::array<int8_t, FacePointCount>& label, size_t a) {
  const V3 p = model.basePoints[a];
  int side = 0;
  // Side 0 means away from the lips, in the plane or in depth, and then face points of either lip
  // may be used.
  if (lips.Around(p) && std::abs(p.z - lips.zLips) < 0.25f) side = p.y >= lips.Height(p.x) ? 1 : -1;
  float nearest[4] = {1e30f, 1e30f, 1e30f, 1e30f};
  uint16_t which[4] = {0, 0, 0, 0};
  for (int i = 0; i < FacePointCount; ++i) {
    // Face points labelled 0 lie too close to the line to belong to one lip and serve both sides.
    if (side != 0 && label[i] == -side) continue;
    const float d = SquaredDistance(p, model.facePoints[i]);
    // The four nearest are kept sorted by insertion; written this way the test also turns away a
    // NaN distance.
    if (!(d < nearest[3])) continue;
    int at = 3;  // after the entries of equal distance
    while (at > 0 && nearest[at - 1] > d) {
      nearest[at] = nearest[at - 1], which[at] = which[at - 1];
      --at;
    }
    nearest[at] = d, which[at] = static_cast<uint16_t>(i);
  }
  const float distance = std::sqrt(nearest[0]);
  // Beyond 0.2 the weights stay at the zeros TieModel assigned, which marks the point as untied.
  if (!(distance < 0.2f)) return;
  // Full strength up to a distance of 0.06, none at 0.2, eased between: at 0.13 f is 0.5 and so is
  // fade.
  const float f = std::clamp((0.2f - distance) / 0.14f, 0.0f, 1.0f);
  const float fade = f * f * (3 - 2 * f);
  float w[4], sum = 0;
  for (int k = 0; k < 4; ++k) sum += w[k] = 1 / (nearest[k] + 1e-5f);
  for (int k = 0; k < 4; ++k) {
    model.tieIndices[a * 4 + k] = which[k];
    // The four weights add up to fade, not to 1, so the point follows the face only by that share.
    model.tieWeights[a * 4 + k] = w[k] / sum * fade;
  }
}

}  // namespace

void TieModel(HeadModel3D& model) {
  if (!model.faceTied || model.facePoints.size() < FacePointCount) return;
  const size_t n = model.basePoints.size();
  model.tieIndices.assign(n * 4, 0);
  model.tieWeights.assign(n * 4, 0.0f);
  const LipArea lips(model.facePoints);
  std::array<int8_t, FacePointCount> label{};
  for (int i = 0; i < FacePointCount; ++i) {
    const V3 q = model.facePoints[i];
    if (!lips.Around(q)) continue;
    const float above = q.y - lips.Height(q.x);
    label[i] = above > 0.004f ? 1 : above < -0.004f ? -1 : 0;
  }
  // Must follow the height test, since it overrides it: the inner lips may lie within 0.004 of the
  // line and would otherwise be labelled 0.
  for (int k = 1; k <= 9; ++k) label[InnerLipPairs[k][0]] = 1, label[InnerLipPairs[k][1]] = -1;
  // Each call writes only the four slots of its own point and shares the rest read-only, so the
  // rows need no lock.
  pool::ForRows(0, static_cast<int>(n), 512, [&](int begin, int end) {
    for (int a = begin; a < end; ++a) TiePoint(model, lips, label, static_cast<size_t>(a));
  });
  FindMouthPoints(model);
}

void FindMouthPoints(HeadModel3D& model) {
  const std::vector<V3>& f = model.facePoints;
  if (f.size() < FacePointCount) return;
  // The corners are ordered by x here, so it does not matter which of the two lies on the left.
  const float xLeft = std::min(f[61].x, f[291].x), xRight = std::max(f[61].x, f[291].x);
  const float margin = 0.2f * (xRight - xLeft);
  const ModelTexture* picture = nullptr;
  if (!model.materials.empty() && !model.materials[0].levels.empty()) {
    const auto& levels = model.materials[0].levels;
    picture = &levels.back();
    for (const ModelTexture& level : levels) {
      if (std::max(level.width, level.height) <= 1024) {
        picture = &level;
        break;
      }
    }
    // A picture with fewer bytes than its size asks for is dropped, as the texel lookup below has
    // no check of its own.
    if (picture->width <= 0 || picture->height <= 0 ||
        picture->pixels.size() < static_cast<size_t>(picture->width) * picture->height * 4) {
      picture = nullptr;
    }
  }
  std::array<V3, 20> outline;
  for (int i = 0; i < 20; ++i) outline[i] = f[InnerLipOutline[i]];
  const bool textured = model.texCoords.size() == model.basePoints.size() * 2;
  int count = 0;
  for (size_t i = 0; i < model.basePoints.size(); ++i) {
    const V3 p = model.basePoints[i];
    if (!(xLeft - margin < p.x && p.x < xRight + margin && f[17].y < p.y && p.y < f[0].y && std::abs(p.z - f[13].z) < 0.25f)) continue;
    if (InsideOutline(outline, p)) {
      ++count;
    } else if (picture && textured) {
      // Teeth: a bright texel with hardly any colour.
      const float u = model.texCoords[i * 2], v = model.texCoords[i * 2 + 1];
      // The fraction wraps repeating coordinates; the min catches one that rounds up to the full
      // width.
      const int column = std::min(picture->width - 1, static_cast<int>((u - std::floor(u)) * picture->width));
      const int row = std::min(picture->height - 1, static_cast<int>((v - std::floor(v)) * picture->height));
      const uint8_t* t = &picture->pixels[(static_cast<size_t>(row) * picture->width + column) * 4];
      const float hi = std::max({t[0], t[1], t[2]}) / 255.0f, lo = std::min({t[0], t[1], t[2]}) / 255.0f;
      // A texel of 230, 220, 200 counts: hi is 0.90 and the spread 0.12 is below 0.25. A lip of
      // 180, 90, 90 does not: its spread 0.35 is above 0.20.
      if (hi > 0.6f && hi - lo < 0.28f * hi) ++count;
    }
  }
  model.mouthInside = count > 40;
  model.mouthPoints.assign(4, 0);
  const bool tied = model.tieWeights.size() == model.basePoints.size() * 4;
  for (int k = 0; k < 4; ++k) {
    float best = 1e30f;
    for (size_t i = 0; tied && i < model.basePoints.size(); ++i) {
      const float* w = &model.tieWeights[i * 4];
      // Only tied points may stand for the mouth; if there are none, the four entries stay 0.
      if (!(w[0] + w[1] + w[2] + w[3] > 0)) continue;
      const float d = SquaredDistance(model.basePoints[i], f[MouthPointsAsked[k]]);
      if (d < best) best = d, model.mouthPoints[k] = static_cast<int32_t>(i);
    }
  }
}
