// Placing a face found on a render onto the model: the 468 face points from the face mesh (or
// laid through the user's face dots), the reference face fitted to them, and the whole model
// moved into face space. For tries whose mesh may have missed the lips (the tracker, clay,
// smoothed renders) the mouth points first move onto the model's own lips.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "heads3d/internal.h"

namespace {

constexpr float HitDepth = 1e29f;
constexpr int MinimumDotHits = 235;
constexpr size_t MinimumFitHits = 142;

// Rᵀ · d for a rotation stored row by row.
V3 TransposeTimes(const std::array<float, 9>& r, V3 d) {
  return {r[0] * d.x + r[3] * d.y + r[6] * d.z, r[1] * d.x + r[4] * d.y + r[7] * d.z, r[2] * d.x + r[5] * d.y + r[8] * d.z};
}

// The depth at a render column and a picture row (counted from the top).
float DepthAtPictureRow(const HeadView& view, int column, int row) {
  return RenderDepthAt(view, column, HeadRenderSide - 1 - row);
}

// The face-space move of one try: render space through the fitted pose's inverse.
struct FaceSpace {
  const HeadView& view;
  FacePose pose;
  float k = 0;

  V3 operator()(V3 v) const {
    const V3 turned = TurnForView(view.turn, v);
    const float w = view.scale;
    const V3 r{(w * turned.x + view.offsetX) * 2, (w * turned.y + view.offsetY) * 2, 2 * w * turned.z + k};
    return RenderToFace(r);
  }
  V3 RenderToFace(V3 r) const {
    const V3 d = TransposeTimes(pose.rotation, {r.x - pose.offset.x, r.y - pose.offset.y, r.z - pose.offset.z});
    return {d.x / pose.scale, d.y / pose.scale, d.z / pose.scale};
  }
};

// The render-space x, y of a model point for the try.
V3 ProjectToRender(const HeadView& view, V3 v) {
  const V3 t = TurnForView(view.turn, v);
  return {(view.scale * t.x + view.offsetX) * 2, (view.scale * t.y + view.offsetY) * 2, 0};
}

// The face points laid through the three face dots by the affine map that carries the
// reference face's eyes and mouth onto them; false when degenerate or off the model.
bool FacePointsFromDots(const HeadModel3D& model, const HeadView& view, std::vector<V3>& points) {
  const V3 dL = ProjectToRender(view, model.faceDots.leftEye);
  const V3 dR = ProjectToRender(view, model.faceDots.rightEye);
  const V3 dM = ProjectToRender(view, model.faceDots.mouth);
  const auto mean = [](int a, int b) {
    return V3{(ReferenceFace[a].x + ReferenceFace[b].x) / 2, (ReferenceFace[a].y + ReferenceFace[b].y) / 2, 0};
  };
  V3 a = mean(33, 133), b = mean(263, 362);
  const V3 c = mean(13, 14);
  if ((dL.x < dR.x) != (a.x < b.x)) std::swap(a, b);
  const float t00 = b.x - a.x, t01 = c.x - a.x, t10 = b.y - a.y, t11 = c.y - a.y;
  const float d00 = dR.x - dL.x, d01 = dM.x - dL.x, d10 = dR.y - dL.y, d11 = dM.y - dL.y;
  const double detT = static_cast<double>(t00) * t11 - static_cast<double>(t01) * t10;
  const double detD = static_cast<double>(d00) * d11 - static_cast<double>(d01) * d10;
  if (std::abs(detT) <= 1e-12 || std::abs(detD) <= 1) return false;

  points.assign(FacePointCount, V3{});
  std::vector<float> hits;
  std::vector<bool> decided(FacePointCount, false);
  for (int i = 0; i < FacePointCount; ++i) {
    const float qx = ReferenceFace[i].x - a.x, qy = ReferenceFace[i].y - a.y;
    const float ux = static_cast<float>((t11 * qx - t01 * qy) / detT);
    const float uy = static_cast<float>((-t10 * qx + t00 * qy) / detT);
    V3& p = points[i];
    p.x = dL.x + d00 * ux + d01 * uy;
    p.y = dL.y + d10 * ux + d11 * uy;
    const float depth = RenderDepthAt(view, PixelOf(p.x), PixelOf(p.y));
    if (depth < HitDepth) {
      p.z = -depth;
      hits.push_back(p.z);
      decided[i] = true;
    }
  }
  if (hits.size() < MinimumDotHits) return false;
  std::nth_element(hits.begin(), hits.begin() + hits.size() / 2, hits.end());
  const float median = hits[hits.size() / 2];
  for (int i = 0; i < FacePointCount; ++i)
    if (!decided[i]) points[i].z = median;
  const float eyes = std::hypot(dR.x - dL.x, dR.y - dL.y);
  const float drop = std::hypot(dM.x - (dL.x + dR.x) / 2, dM.y - (dL.y + dR.y) / 2);
  Log("3D model: face placed by your dots: eyes %.0f px apart, mouth %.0f px below", eyes, drop);
  return true;
}

// The relief across the rows from the nose base down to the chin, nearer is higher, with the
// straight line between its ends taken away and lightly smoothed. Empty when no row hits.
std::vector<float> MouthProfile(const HeadView& view, float noseY, float middleX, int n, float spread, float inner,
                                float outer) {
  const int m = static_cast<int>(middleX);
  const int reach = std::max(2, static_cast<int>(spread * outer));
  const int gap = static_cast<int>(spread * inner);
  std::vector<float> values(static_cast<size_t>(n) + 1);
  std::vector<bool> decided(values.size(), false);
  bool any = false;
  for (int i = 0; i <= n; ++i) {
    const int row = static_cast<int>(noseY) - i;
    double sum = 0;
    int hits = 0;
    for (int c = std::max(0, m - reach); c <= std::min(HeadRenderSide - 1, m + reach); ++c) {
      if (std::abs(c - m) < gap) continue;
      const float depth = RenderDepthAt(view, c, row);
      if (depth < HitDepth) sum += depth, ++hits;
    }
    if (hits > 0) values[i] = static_cast<float>(-sum / hits), decided[i] = true, any = true;
  }
  if (!any) return {};
  const size_t first = static_cast<size_t>(std::find(decided.begin(), decided.end(), true) - decided.begin());
  for (size_t i = 0; i < values.size(); ++i)
    if (!decided[i]) values[i] = i < first ? values[first] : values[i - 1];
  const float start = values.front(), end = values.back();
  for (int i = 0; i <= n; ++i) values[i] -= start + (end - start) * i / std::max(n, 1);
  const int h = std::max(1, n / 40);
  std::vector<float> smooth(values.size());
  for (int i = 0; i <= n; ++i) {
    const int lo = std::max(0, i - h), hi = std::min(n, i + h);
    double sum = 0;
    for (int j = lo; j <= hi; ++j) sum += values[j];
    smooth[i] = static_cast<float>(sum / (hi - lo + 1));
  }
  return smooth;
}

// Moves the mouth points of a tracker's, clay or smoothed find onto the model's own lips,
// found as a rise of the relief between the nose base and the chin, or a crease beside it.
void PutLipsOnTheModel(const HeadView& view, float k, std::vector<V3>& points) {
  const V3 nose = points[2], chin = points[152];
  const float spread = std::hypot(points[263].x - points[33].x, points[263].y - points[33].y);
  const float span = nose.y - chin.y;
  const float middleX = (nose.x + chin.x) / 2;
  if (span <= 24) return;
  const int n = static_cast<int>(span);
  const std::vector<float> sides = MouthProfile(view, nose.y, middleX, n, spread, 0.12f, 0.3f);
  const std::vector<float> centre = MouthProfile(view, nose.y, middleX, n, spread, 0.0f, 0.12f);
  if (sides.empty() || centre.empty()) return;

  const int k0 = std::max(1, static_cast<int>(0.08f * n)), k1 = std::min(static_cast<int>(0.75f * n), n);
  std::vector<int> rises;
  for (int i = k0; i < k1; ++i) {
    if (centre[i] >= centre[i - 1] && centre[i] > centre[i + 1] && centre[i] > 0.01f * spread &&
        (centre[i] - sides[i]) / spread < 0.04f) {
      rises.push_back(i);
    }
  }
  std::stable_sort(rises.begin(), rises.end(), [&](int a, int b) { return centre[a] > centre[b]; });
  // The lowest centre value over [from, to], the earlier on equal values.
  const auto lowestBetween = [&](int from, int to) {
    int at = from;
    for (int i = from; i <= to; ++i)
      if (centre[i] < centre[at]) at = i;
    return at;
  };
  int s = -1;
  const char* label = nullptr;
  if (rises.size() >= 2 && std::abs(rises[0] - rises[1]) > n / 20 && std::abs(rises[0] - rises[1]) < n / 2) {
    s = lowestBetween(std::min(rises[0], rises[1]), std::max(rises[0], rises[1]));
    label = "two rises";
  } else if (!rises.empty()) {
    s = rises[0];
    label = "one rise";
  } else {
    int crease = -1;
    for (int i = k0; i < k1; ++i) {
      if (sides[i] <= sides[i - 1] && sides[i] < sides[i + 1] && sides[i] < -0.03f * spread &&
          (crease < 0 || sides[i] < sides[crease])) {
        crease = i;
      }
    }
    if (crease < 0) return;
    const int r = std::max(1, 8 * n / 100);
    s = lowestBetween(std::max(static_cast<int>(0.08f * n), crease - r), std::min(static_cast<int>(0.75f * n), crease + r));
    label = "crease";
  }
  const float meshMouth = (points[13].y + points[14].y) / 2;
  const float lips = nose.y - s;
  Log("3D model: lips by %s: the tracker's %.0f%% of the way from nose base to chin, the model's own %.0f%%", label,
      (nose.y - meshMouth) / span * 100, static_cast<float>(s) / n * 100);
  if (!(std::abs(lips - meshMouth) > 0.04f * span && chin.y + 2 < meshMouth && meshMouth < nose.y - 2)) return;
  for (V3& p : points) {
    if (!(p.y > chin.y && p.y < nose.y && std::abs(p.x - middleX) < 0.75f * spread)) continue;
    const float target = p.y >= meshMouth ? nose.y - (nose.y - p.y) * (nose.y - lips) / (nose.y - meshMouth)
                                          : chin.y + (p.y - chin.y) * (lips - chin.y) / (meshMouth - chin.y);
    const float weight = std::clamp((0.75f * spread - std::abs(p.x - middleX)) / (0.25f * spread), 0.0f, 1.0f);
    p.y += (target - p.y) * weight;
    const float depth = RenderDepthAt(view, PixelOf(p.x), PixelOf(p.y));
    if (depth < HitDepth) p.z = k - depth;
  }
}

}  // namespace

bool PlaceFoundFace(HeadModel3D& model, const HeadView& view, std::span<const V3> renderFacePoints) {
  std::vector<V3> points;
  if (renderFacePoints.empty()) {
    if (!FacePointsFromDots(model, view, points)) return false;
  } else {
    points.assign(renderFacePoints.begin(), renderFacePoints.begin() + FacePointCount);
  }
  const std::optional<FacePose> pose = FitFacePose(std::span<const V3, FacePointCount>(points.data(), FacePointCount));
  if (!pose) return false;

  // The offset that carries the render's depths onto the face mesh's depth scale.
  std::vector<float> offsets;
  for (const uint16_t index : PoseFitPoints) {
    const V3 p = points[index];
    const float depth = DepthAtPictureRow(view, PixelOf(p.x), PixelOf(HeadRenderSide - p.y));
    if (depth < HitDepth) offsets.push_back(p.z + depth);
  }
  if (offsets.size() < MinimumFitHits) return false;
  std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
  const FaceSpace toFace{view, *pose, offsets[offsets.size() / 2]};

  // The model into face space.
  const float w = view.scale;
  const float cutHeight = (0.5f * points[152].y - view.offsetY) / w - 0.1f * pose->scale / (2 * w);
  for (V3& p : model.points) p = toFace(p);
  for (V3& n : model.normals) {
    const V3 d = TransposeTimes(pose->rotation, TurnForView(view.turn, n));
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    n = length > 0 ? V3{d.x / length, d.y / length, d.z / length} : V3{0, 0, 1};
  }
  const V3 o = toFace({0, 0, 0});
  const V3 ex = toFace({1, 0, 0}), ey = toFace({0, 1, 0}), ez = toFace({0, 0, 1});
  model.fileTransform = {ex.x - o.x, ey.x - o.x, ez.x - o.x, ex.y - o.y, ey.y - o.y, ez.y - o.y,
                         ex.z - o.z, ey.z - o.z, ez.z - o.z, o.x,        o.y,        o.z};
  const float morphScale = 2 * w / pose->scale;
  for (std::vector<V3>* morph : {&model.mouthMorph, &model.blinkMorph}) {
    for (V3& d : *morph) {
      const V3 f = TransposeTimes(pose->rotation, TurnForView(view.turn, d));
      d = {f.x * morphScale, f.y * morphScale, f.z * morphScale};
    }
  }

  const HeadFindTry& t = view.turn;
  if (!renderFacePoints.empty() && (t.tracker || t.clay || t.soft > 0)) PutLipsOnTheModel(view, toFace.k, points);

  model.facePoints.resize(FacePointCount);
  for (int i = 0; i < FacePointCount; ++i) model.facePoints[i] = toFace.RenderToFace(points[i]);
  CutHeadKeepBeard(model, view, cutHeight);
  return true;
}
