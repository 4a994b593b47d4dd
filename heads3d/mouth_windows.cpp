// What happens to the worn head's picture after it is drawn: the see-through mouth of the Hole
// style, the colour grade of the fit, and the wearer's own mouth in the Stretch style's lips.
#include <algorithm>
#include <cmath>

#include "heads3d/internal.h"

namespace {

// Three separate passes that change the drawn head's premultiplied B, G, R, A pixels in place.
// CutMouthHole fades an ellipse to transparent around four mouth points in the order MouthCorners
// gives them: two corners, upper lip, lower lip. GradeHeadColours recolours each covered pixel.
// DrawStretchMouth turns the bent lip outline into a soft mask and blends the camera picture
// through it; like the grade it leaves alpha alone. The hole is worked out in screen coordinates
// with y up, the stretched mouth in box pixels with y down.
V3 Rotate(const std::array<float, 9>& r, V3 p) {
  return {r[0] * p.x + r[1] * p.y + r[2] * p.z, r[3] * p.x + r[4] * p.y + r[5] * p.z,
          r[6] * p.x + r[7] * p.y + r[8] * p.z};
}
// The order matters: turned and scaled about the origin first, moved to the pose's centre last.
V3 Posed(const HeadPose& pose, V3 p) {
  const V3 q = Rotate(pose.rotation, p);
  return {q.x * pose.scale + pose.centre.x, q.y * pose.scale + pose.centre.y, q.z * pose.scale + pose.centre.z};
}
float Distance(float ax, float ay, float bx, float by) { return std::hypot(bx - ax, by - ay); }

// The reference face's mouth corners and lips, for a head whose own mouth points are unknown.
constexpr std::array<V3, 4> ReferenceMouth = {{{-0.16024f, -0.32722f, 0.43839f},
                                               {0.16024f, -0.32722f, 0.43839f},
                                               {0, -0.26614f, 0.54901f},
                                               {0, -0.39393f, 0.52004f}}};

}  // namespace

// The four points come from one source: a single index outside screen sends all of them to the
// reference mouth, so own and reference points never mix. The order is that of MouthPointsAsked,
// which CutMouthHole relies on.
std::array<V3, 4> MouthCorners(const HeadModel3D& model, const HeadPose& pose, std::span<const V3> screen, bool tied) {
  std::array<V3, 4> mouth;
  const bool own = tied && model.mouthPoints.size() == 4 &&
                   std::all_of(model.mouthPoints.begin(), model.mouthPoints.end(),
                               [&](int32_t i) { return i >= 0 && static_cast<size_t>(i) < screen.size(); });
  for (int k = 0; k < 4; ++k) mouth[k] = own ? screen[model.mouthPoints[k]] : Posed(pose, ReferenceMouth[k]);
  return mouth;
}

void CutMouthHole(const HeadBox& box, const std::array<V3, 4>& mouth) {
  const V3 a = mouth[0], b = mouth[1], u = mouth[2], l = mouth[3];
  const float across = Distance(a.x, a.y, b.x, b.y);
  const float halfWidth = 0.66f * across;
  // Leaves a mouth about 3 pixels wide or less alone, which also keeps across away from zero in
  // the divisions below.
  if (halfWidth <= 2) return;
  // The second term keeps the hole open when the lips are closed. Corners 100 apart and lips 40
  // apart give a half width of 66 and a half height of max(30, 40.9) = 40.9.
  const float halfHeight = std::max(0.75f * Distance(u.x, u.y, l.x, l.y), 0.62f * halfWidth);
  // The 0.001 gives lips that coincide a direction, straight down, instead of a division by zero.
  // The centre then moves 18% of the half height toward the lower lip.
  const float dx = l.x - u.x, dy = l.y - u.y - 0.001f, dl = std::hypot(dx, dy);
  // Screen coordinates, y up; the ellipse is the same seen with y down.
  const float cx = (a.x + b.x + u.x + l.x) / 4 + dx / dl * halfHeight * 0.18f;
  const float cy = (a.y + b.y + u.y + l.y) / 4 + dy / dl * halfHeight * 0.18f;
  const float ex = (b.x - a.x) / across, ey = (b.y - a.y) / across;
  // The longer half axis bounds the ellipse however it is turned, so the loops visit only this
  // square, clipped to the box.
  const float reach = std::max(halfHeight, halfWidth) + 2;
  const int x0 = std::max(0, static_cast<int>(std::floor(cx - box.left - reach)));
  const int x1 = std::min(box.width - 1, static_cast<int>(std::ceil(cx - box.left + reach)));
  const int y0 = std::max(0, static_cast<int>(std::floor(box.top - cy - reach)));
  const int y1 = std::min(box.height - 1, static_cast<int>(std::ceil(box.top - cy + reach)));
  for (int y = y0; y <= y1; ++y) {
    uint8_t* row = box.pixels + static_cast<size_t>(y) * box.stride;
    const float oy = box.top - (y + 0.5f) - cy;
    for (int x = x0; x <= x1; ++x) {
      const float ox = box.left + x + 0.5f - cx;
      const float across2 = (ex * oy - ey * ox) / halfHeight, along = (ey * oy + ex * ox) / halfWidth;
      const float r2 = across2 * across2 + along * along;
      if (r2 >= 1) continue;
      // Fully clear up to r2 = 0.72, untouched from 1, eased between: r2 = 0.86 keeps half.
      const float t = std::clamp((r2 - 0.72f) / 0.28f, 0.0f, 1.0f);
      const float keep = t * t * (3 - 2 * t);
      uint8_t* p = row + x * 4;
      // Alpha is scaled along with the colours, so the pixel stays premultiplied.
      for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(p[c] * keep);
    }
  }
}

void GradeHeadColours(uint8_t* pixels, int width, int height, int stride, const ModelFit& fit) {
  const float brightness = fit.brightness, warmth = fit.warmth, saturation = fit.saturation, tan = fit.tan;
  // Settings this close to zero leave the picture untouched; tan acts only when positive.
  if (!(std::abs(brightness) > 0.01f || std::abs(warmth) > 0.01f || std::abs(saturation) > 0.01f || tan > 0.01f)) return;
  // Brightness counts in doublings: 1 doubles the colours, −1 halves them.
  const float k = std::exp2(brightness);
  // Warmth 1 alone gives red × 1.1 and blue × 0.86; tan 1 alone gives red × 0.96, green × 0.68 and
  // blue × 0.5.
  const float kr = k * (1 + 0.1f * warmth) * (1 - 0.04f * tan);
  const float kg = k * (1 - 0.32f * tan);
  const float kb = k * (1 - 0.14f * warmth) * (1 - 0.5f * tan);
  const float spread = 1 + saturation;
  for (int y = 0; y < height; ++y) {
    uint8_t* __restrict p = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += 4) {
      const float alpha = p[3];
      if (alpha <= 0) continue;
      const float r = p[2] * kr, g = p[1] * kg, b = p[0] * kb;
      // Saturation moves each channel away from this grey or toward it: 0 changes nothing, −1
      // leaves only the grey.
      const float luma = 0.299f * r + 0.587f * g + 0.114f * b;
      // The ceiling is alpha, not 255, because a premultiplied colour may not exceed its alpha.
      p[2] = static_cast<uint8_t>(std::clamp(luma + (r - luma) * spread, 0.0f, alpha));
      p[1] = static_cast<uint8_t>(std::clamp(luma + (g - luma) * spread, 0.0f, alpha));
      p[0] = static_cast<uint8_t>(std::clamp(luma + (b - luma) * spread, 0.0f, alpha));
    }
  }
}

// Each early return leaves the head's pixels as they were. The mask is working space: its two
// buffers are refilled for each mouth drawn, and nothing is read from an earlier one.
void DrawStretchMouth(const HeadBox& box, const HeadModel3D& model, const HeadPose& pose, std::span<const V3> bendDeltas,
                      const HeadFrame& frame, std::span<const V3> screen, MouthWindowMask& mask) {
  if (model.mouthPoints.size() != 4 || bendDeltas.size() < FacePointCount || model.facePoints.size() < FacePointCount ||
      !frame.mesh || !frame.camera.Complete())
    return;
  for (int32_t i : model.mouthPoints)
    if (i < 0 || static_cast<size_t>(i) >= screen.size()) return;

  // The lips' inner outline at rest and as bent by the wearer's mouth, in box pixels.
  std::array<float, 20> restX, restY, bentX, bentY;
  const float f = model.fitScale;
  for (int i = 0; i < 20; ++i) {
    const V3 p = model.facePoints[InnerLipOutline[i]], d = bendDeltas[InnerLipOutline[i]];
    // Rest and bent points go through the same fit and pose as the head. The delta is an offset,
    // so it is scaled but not centred.
    const V3 rest{(p.x - model.centre.x) * f, (p.y - model.centre.y) * f, (p.z - model.centre.z) * f};
    const V3 bent{rest.x + d.x * f, rest.y + d.y * f, rest.z + d.z * f};
    const auto place = [&](V3 q) {
      const V3 r = Rotate(model.fitRotation, q);
      return Posed(pose, {r.x + model.fitCentre.x, r.y + model.fitCentre.y, r.z + model.fitCentre.z});
    };
    const V3 rs = place(rest), bs = place(bent);
    restX[i] = box.X(rs), restY[i] = box.Y(rs);
    bentX[i] = box.X(bs), bentY[i] = box.Y(bs);
  }
  const float g = frame.frameHeight / 1080.0f;
  const float dead = 0.012f * pose.scale + 6 * g;
  const float restGap = Distance(restX[15], restY[15], restX[5], restY[5]);
  // The mouth must open past a dead zone before anything shows. With a pose scale of 200 and a
  // frame height of 1080, dead is 2.4 + 6 = 8.4 pixels: a gap grown by 12.6 gives open = 0.5, by
  // 16.8 gives 1.
  const float open = std::clamp(
      (Distance(bentX[15], bentY[15], bentX[5], bentY[5]) - restGap - dead) / std::max(dead, 4 * g), 0.0f, 1.0f);

  // The wearer's mouth in the camera picture.
  const auto& m = frame.mesh->points;
  const float wearerWidth = Distance(m[61].x, m[61].y, m[291].x, m[291].y);
  const float gap = Distance(m[0].x, m[0].y, m[17].x, m[17].y);
  const float mouthX = (m[61].x + m[291].x + m[0].x + m[17].x) / 4, mouthY = (m[61].y + m[291].y + m[0].y + m[17].y) / 4;
  float angle = std::atan2(m[291].y - m[61].y, m[291].x - m[61].x);
  constexpr float pi = 3.14159265f;
  // Folding by half a turn is harmless, as an ellipse turned by 180° is the same ellipse.
  if (angle > pi / 2) angle -= pi;
  if (angle < -pi / 2) angle += pi;
  // Nothing to show through closed lips; the width test also protects the division by wearerWidth
  // below.
  if (!(open > 0) || !(wearerWidth > 4)) return;

  // The window: the bent outline opened a little wider than the lips.
  float ux = bentX[15] - bentX[5], uy = bentY[15] - bentY[5] + 0.001f;
  const float ul = std::hypot(ux, uy);
  ux /= ul, uy /= ul;
  // Points 0 and 10 are the outline's ends, each moved outward by 4% of its width. The two sides
  // between them then move apart by 0.6 of the resting gap each.
  const float cx = 0.04f * (bentX[10] - bentX[0] + 0.001f), cy = 0.04f * (bentY[10] - bentY[0]);
  bentX[0] -= cx, bentY[0] -= cy;
  bentX[10] += cx, bentY[10] += cy;
  const float widen = 0.6f * restGap;
  for (int i = 1; i <= 9; ++i) bentX[i] -= widen * ux, bentY[i] -= widen * uy;
  for (int i = 11; i <= 19; ++i) bentX[i] += widen * ux, bentY[i] += widen * uy;
  const auto [minX, maxX] = std::minmax_element(bentX.begin(), bentX.end());
  const auto [minY, maxY] = std::minmax_element(bentY.begin(), bentY.end());
  // One NaN or infinity among the four spoils the sum, so this single test keeps such values from
  // the int conversions.
  if (!std::isfinite(*minX + *maxX + *minY + *maxY)) return;
  // The 3 extra pixels on each side leave room for the blurred edge.
  const int left = static_cast<int>(std::floor(*minX)) - 3, right = static_cast<int>(std::ceil(*maxX)) + 3;
  const int top = static_cast<int>(std::floor(*minY)) - 3, bottom = static_cast<int>(std::ceil(*maxY)) + 3;
  const int w = right - left, h = bottom - top;
  // Turns away windows too small to show and sizes that would make the mask buffers huge.
  if (h <= 4 || h >= 4096 || w < 9 || w > 4095) return;

  // Coverage of the outline, four sub-rows a row, the non-zero winding rule.
  mask.coverage.assign(static_cast<size_t>(w) * h, 0);
  mask.blurred.assign(static_cast<size_t>(w) * h, 0);
  struct Crossing {
    float x;
    int winding;
  };
  // A line can cross each of the 20 edges once at most, so the array cannot overflow.
  std::array<Crossing, 20> crossings;
  for (int row = 0; row < h; ++row) {
    float* cover = mask.coverage.data() + static_cast<size_t>(row) * w;
    for (float sub : {0.125f, 0.375f, 0.625f, 0.875f}) {
      const float y = top + row + sub;
      int count = 0;
      for (int a = 0, b = 19; a < 20; b = a++) {
        // An edge counts only when its ends fall on different sides, with y itself counted to one
        // side. A shared corner is thus not counted twice, and level edges, which would divide by
        // zero, are skipped.
        if ((bentY[a] <= y) == (bentY[b] <= y)) continue;
        const float t = (y - bentY[b]) / (bentY[a] - bentY[b]);
        crossings[count++] = {bentX[b] + t * (bentX[a] - bentX[b]) - left, bentY[a] > bentY[b] ? 1 : -1};
      }
      std::sort(crossings.begin(), crossings.begin() + count, [](const Crossing& p, const Crossing& q) { return p.x < q.x; });
      int winding = 0;
      for (int c = 0; c + 1 < count; ++c) {
        winding += crossings[c].winding;
        // Any winding but 0 is inside, so parts where the bent outline overlaps itself stay
        // filled.
        if (winding == 0) continue;
        const float x0 = std::max(0.0f, crossings[c].x), x1 = std::min(static_cast<float>(w), crossings[c + 1].x);
        for (int px = static_cast<int>(x0); px < w && px < x1; ++px) {
          // Partly covered pixels get their share: a span from 2.25 to 4.5 gives pixels 2, 3 and 4
          // the parts 0.75, 1 and 0.5, each times a quarter for the sub-row.
          const float covered = std::min(x1, px + 1.0f) - std::max(x0, static_cast<float>(px));
          if (covered > 0) cover[px] += 0.25f * covered;
        }
      }
    }
  }

  // A soft edge: a Gaussian blur across, then down, scaled by how far the mouth is open.
  const float sigma = std::max(0.8f, 0.004f * pose.scale);
  // The cap of 12 matches the 25 weights, 2 × 12 + 1.
  const int radius = std::min(12, static_cast<int>(std::ceil(3 * sigma)));
  std::array<float, 25> weights;
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += weights[i + radius] = std::exp(-0.5f * i * i / (sigma * sigma));
  for (int i = 0; i <= 2 * radius; ++i) weights[i] /= sum;
  for (int row = 0; row < h; ++row) {
    const float* in = mask.coverage.data() + static_cast<size_t>(row) * w;
    float* out = mask.blurred.data() + static_cast<size_t>(row) * w;
    for (int x = 0; x < w; ++x) {
      float v = 0;
      // Pixels beyond the window count as 0 and the weights are not rescaled.
      for (int i = std::max(-radius, -x); i <= radius && x + i < w; ++i) v += in[x + i] * weights[i + radius];
      out[x] = v;
    }
  }
  for (int x = 0; x < w; ++x) {
    for (int row = 0; row < h; ++row) {
      float v = 0;
      for (int i = std::max(-radius, -row); i <= radius && row + i < h; ++i)
        v += mask.blurred[static_cast<size_t>(row + i) * w + x] * weights[i + radius];
      // The second pass reads blurred and writes back to coverage, so coverage holds the finished
      // mask from here on.
      mask.coverage[static_cast<size_t>(row) * w + x] = v * open;
    }
  }

  // The wearer's mouth, unturned, inside an ellipse that follows its angle.
  float mx = 0, my = 0;
  for (int32_t i : model.mouthPoints) mx += box.X(screen[i]) / 4, my += box.Y(screen[i]) / 4;
  const V3 c0 = screen[model.mouthPoints[0]], c1 = screen[model.mouthPoints[1]];
  // Matches the wearer's mouth to the width of the head's, but enlarges or shrinks it by no more
  // than 30%.
  const float scale = std::clamp(std::hypot(c1.x - c0.x, c1.y - c0.y) / wearerWidth, 0.7f, 1.3f);
  const float across = 0.85f * std::max(gap, 0.25f * wearerWidth), along = 0.75f * wearerWidth;
  const float ca = std::cos(angle), sa = std::sin(angle);
  const CameraPicture& camera = frame.camera;
  // Starting at −top and −left skips the part of the window that lies outside the box.
  for (int row = std::max(0, -top); row < h && top + row < box.height; ++row) {
    uint8_t* line = box.pixels + static_cast<size_t>(top + row) * box.stride;
    for (int x = std::max(0, -left); x < w && left + x < box.width; ++x) {
      uint8_t* p = line + (left + x) * 4;
      const float m0 = mask.coverage[static_cast<size_t>(row) * w + x];
      if (p[3] == 0 || m0 <= 0.002f) continue;
      // Dividing by scale turns a distance in the box into one in the camera picture. Only the
      // ellipse test below uses the angle; the sample is taken at dx, dy as they are.
      const float dx = (left + x + 0.5f - mx) / scale, dy = (top + row + 0.5f - my) / scale;
      const float e1 = (dy * ca - dx * sa) / across, e2 = (dy * sa + dx * ca) / along;
      const float r = std::sqrt(e1 * e1 + e2 * e2);
      if (r >= 1) continue;
      // The outer tenth fades out: r = 0.95 gives half.
      const float fade = r <= 0.9f ? 1 : (1 - r) / 0.1f;
      const float weight = std::min(1.0f, m0) * fade;
      // The limit leaves a right-hand and lower neighbour for the blend: with a width of 640, sx
      // ends at 638.999, so ix is 638 and ix + 1 is 639.
      const float sx = std::clamp(mouthX + dx - 0.5f, 0.0f, camera.width - 1.001f);
      const float sy = std::clamp(mouthY + dy - 0.5f, 0.0f, camera.height - 1.001f);
      const int ix = static_cast<int>(sx), iy = static_cast<int>(sy);
      const float fx = sx - ix, fy = sy - iy;
      const uint8_t* s00 = camera.pixels + (static_cast<size_t>(iy) * camera.width + ix) * 4;
      const uint8_t* s10 = s00 + static_cast<size_t>(camera.width) * 4;
      const float alpha = p[3] / 255.0f;
      for (int c = 0; c < 3; ++c) {
        const float sample = (s00[c] * (1 - fx) + s00[c + 4] * fx) * (1 - fy) + (s10[c] * (1 - fx) + s10[c + 4] * fx) * fy;
        // The sample is multiplied by the head's alpha first, so the result still fits under the
        // alpha that is kept.
        p[c] = static_cast<uint8_t>(std::min(255.0f, alpha * sample * weight + p[c] * (1 - weight) + 0.5f));
      }
    }
  }
}
