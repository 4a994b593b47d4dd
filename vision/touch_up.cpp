// The touch-up looks, worked on a float copy of a square around the face: smoothing at half
// size, brightening, contour, make-up painted into a multiply and a soft-light layer along
// the mesh's outlines, then small warps; the crop is written back last.
#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "platform/pool/pool.h"
#include "vision/internal.h"
#include "vision/polygon_fill.h"

namespace {

// The cap holds after the caller's strength is multiplied in: a table value of 1.0 at strength 2
// becomes 1.5, not 2. Values above 1 are therefore legal in the steps below, which is why many of
// them clamp their own amounts again.
constexpr float MaxParameter = 1.5f;
constexpr int RowGrain = 16;

using Colour = std::array<float, 3>;

// Point lists of the mesh, the first side then the second.
struct SideLists {
  // The order matters to PaintLayers: front and back are taken as the eye's corners, index 4 as
  // the middle of the lid, and the liner's wing starts at the back.
  std::array<int, 9> upperLid;    // inner to outer corner
  // Runs the same way as the upper lid, so it has to be reversed to close a ring with it; index 3
  // is its middle.
  std::array<int, 7> crease;
  // Runs against the upper lid, so that the under-eye points can follow it without being reversed.
  std::array<int, 9> lowerLid;    // outer to inner corner
  std::array<int, 6> underEye;
  // A closed ring, filled as it stands: along one edge of the brow and back along the other.
  std::array<int, 10> brow;
  int cheek;
};
constexpr SideLists Sides[2] = {
    {{133, 173, 157, 158, 159, 160, 161, 246, 33},
     {189, 221, 222, 223, 224, 225, 113},
     {33, 7, 163, 144, 145, 153, 154, 155, 133},
     {121, 120, 119, 118, 117, 111},
     {70, 63, 105, 66, 107, 55, 65, 52, 53, 46},
     50},
    {{362, 398, 384, 385, 386, 387, 388, 466, 263},
     {413, 441, 442, 443, 444, 445, 342},
     {263, 249, 390, 373, 374, 380, 381, 382, 362},
     {350, 349, 348, 347, 346, 340},
     {300, 293, 334, 296, 336, 285, 295, 282, 283, 276},
     280},
};
constexpr std::array<int, 20> OuterLips = {61, 185, 40, 39, 37, 0, 267, 269, 270, 409,
                                           291, 375, 321, 405, 314, 17, 84, 181, 91, 146};
constexpr std::array<int, 20> InnerLips = {78, 191, 80, 81, 82, 13, 312, 311, 310, 415,
                                           308, 324, 318, 402, 317, 14, 87, 178, 88, 95};
// Both lines touch the chin point, the first at its end and the second at its start. The direction
// is free, since the code uses their end-to-end length and their segments alone.
constexpr std::array<std::array<int, 7>, 2> JawLines = {{{397, 365, 379, 378, 400, 377, 152},
                                                         {152, 148, 176, 149, 150, 136, 172}}};
constexpr int ChinPoint = 152, CheekEdgeA = 234, CheekEdgeB = 454;

// A row is picked by look − Natural, so the rows must keep the order of the look values. The jaw
// has no column: LookParameters derives it from slimFace for masculine faces.
const TouchUpParameters LookTable[3] = {
    // smooth, brighten, slimFace, slimNose, enlargeEyes, plumpLips, brows, liner, sculpt, lips, underEye, blush, shadow
    {0.65f, 0.45f, 0.35f, 0.2f, 0.15f, 0.15f, 0.15f, 0.0f, 0.0f, 0.22f, 0.5f, 0.2f, 0.0f},
    {0.8f, 0.6f, 0.7f, 0.5f, 0.35f, 0.6f, 0.45f, 0.5f, 0.45f, 0.55f, 0.7f, 0.5f, 0.35f},
    {0.9f, 0.7f, 0.85f, 0.65f, 0.5f, 0.85f, 0.8f, 1.0f, 0.75f, 1.0f, 0.8f, 0.7f, 0.8f},
};

gfx::Point operator+(gfx::Point a, gfx::Point b) { return {a.x + b.x, a.y + b.y}; }
gfx::Point operator-(gfx::Point a, gfx::Point b) { return {a.x - b.x, a.y - b.y}; }
gfx::Point operator*(gfx::Point a, float k) { return {a.x * k, a.y * k}; }
float Dot(gfx::Point a, gfx::Point b) { return a.x * b.x + a.y * b.y; }
float Length(gfx::Point a) { return std::hypot(a.x, a.y); }

// The common soft-light blend of image editors, base c and blend j, both 0..1.
inline float SoftLight(float c, float j) {
  // At j = 0.5 both branches return c, so 0.5 is the neutral layer value. With c = 0.5, j = 0.25
  // darkens to 0.375 and j = 0.75 lightens to about 0.604.
  if (j <= 0.5f) return c - (1 - 2 * j) * c * (1 - c);
  // The polynomial and the square root meet at c = 0.25, where both give 0.5, so there is no step
  // in the tones. c must not be negative, or the blend leaves its range.
  const float d = c <= 0.25f ? ((16 * c - 12) * c + 4) * c : std::sqrt(c);
  return c + (2 * j - 1) * (d - c);
}

// The distance from p to the segment a..b.
float SegmentDistance(gfx::Point p, gfx::Point a, gfx::Point b) {
  const gfx::Point ab = b - a;
  // The projection is clamped so that points past an end measure to that end. When a and b
  // coincide, the small floor avoids a division by zero and t is 0, which gives the distance to a.
  const float t = std::clamp(Dot(p - a, ab) / std::max(Dot(ab, ab), 1e-12f), 0.0f, 1.0f);
  return Length(p - (a + ab * t));
}

// Bilinear sample of a cw × ch picture of `channels` floats at a position in cell units
// (cell centres at integers), clamped inside.
inline void Sample(const float* picture, int cw, int ch, int channels, float x, float y, float* out) {
  // Stopping just short of the last cell leaves a right-hand neighbour to blend with: for cw = 10
  // the largest x is 8.999, between cells 8 and 9. Both sizes must be at least 2, or the upper
  // bound would fall below the lower one.
  x = std::clamp(x, 0.0f, cw - 1.001f);
  y = std::clamp(y, 0.0f, ch - 1.001f);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, cw - 1), y1 = std::min(y0 + 1, ch - 1);
  const float fx = x - x0, fy = y - y0;
  const float* a = picture + (static_cast<size_t>(y0) * cw + x0) * channels;
  const float* b = picture + (static_cast<size_t>(y0) * cw + x1) * channels;
  const float* c = picture + (static_cast<size_t>(y1) * cw + x0) * channels;
  const float* d = picture + (static_cast<size_t>(y1) * cw + x1) * channels;
  for (int k = 0; k < channels; ++k) {
    const float top = a[k] + (b[k] - a[k]) * fx, bottom = c[k] + (d[k] - c[k]) * fx;
    out[k] = top + (bottom - top) * fy;
  }
}

}  // namespace

// Scales the look's row by strength, caps it, and then reshapes it for masculine faces. An unknown
// look gives default parameters.
TouchUpParameters LookParameters(int32_t look, bool masculine, float strength) {
  if (look < Natural || look > Bold) return {};
  // A strength that is negative, infinite or not a number counts as 0, so it cannot spread into
  // the pixel arithmetic.
  const float k = std::isfinite(strength) ? std::max(strength, 0.0f) : 0.0f;
  TouchUpParameters p = LookTable[look - Natural];
  for (float* v : {&p.smooth, &p.brighten, &p.slimFace, &p.slimNose, &p.enlargeEyes, &p.plumpLips, &p.brows, &p.liner,
                   &p.sculpt, &p.lips, &p.underEye, &p.blush, &p.shadow})
    *v = std::min(*v * k, MaxParameter);
  if (masculine) {
    p.liner = p.lips = p.blush = p.shadow = p.enlargeEyes = p.plumpLips = 0;
    // Must come before slimFace is cut below, since the jaw takes its strength from the full
    // value. Natural at strength 1 has slimFace 0.35, which gives jaw 0.4025 and leaves slimFace
    // at 0.105.
    p.jaw = std::min(1.0f, 1.15f * p.slimFace);
    p.smooth *= 0.6f;
    p.brows *= 0.6f;
    p.slimFace *= 0.3f;
  }
  return p;
}

// The crop of one call and the face's frame in it: positions in crop pixels (the crop's
// left, top corner at 0, 0; pixel centres at + 0.5).
struct TouchUp::Crop {
  int left = 0, top = 0, width = 0, height = 0;
  const Face* face = nullptr;
  const FaceMesh* mesh = nullptr;
  float eyeDistance = 0;  // K
  gfx::Point middle;      // M, between the eyes
  gfx::Point along, down; // the eye line and across it towards the chin
  float roll = 0;
  float chinDepth = 0;    // c: minus the chin's distance below M, in K, at most −1.2
  // Distance between the two cheek edges, in pixels; the blush radius and the width of the jaw
  // shading scale with it.
  float faceSpan = 0;     // F
  // Longer side of the box around the face oval, in pixels; it sets the size of the crop and the
  // blur of the make-up layers.
  float ovalSide = 0;     // S

  // Face and mesh positions are in pixels of the whole picture, and the drawing helpers work in
  // the crop. Mixing the two shifts the effect by left, top.
  gfx::Point Local(gfx::Point frame) const { return {frame.x - left, frame.y - top}; }
  gfx::Point Point(int index) const { return Local(mesh->points[index]); }
  // M moved `across` eye distances along the eye line and `downward` towards the chin.
  gfx::Point At(float across, float downward) const {
    return middle + along * (across * eyeDistance) + down * (downward * eyeDistance);
  }
  // Keeps the order of the indices, on which the rings and the lines built from them depend.
  template <size_t N>
  std::array<gfx::Point, N> Polygon(const std::array<int, N>& indices) const {
    std::array<gfx::Point, N> out;
    for (size_t i = 0; i < N; ++i) out[i] = Point(indices[i]);
    return out;
  }
};

namespace {

using Crop = TouchUp::Crop;

// A soft ellipse: its weight at every pixel of its box, turned by roll − angleOffset.
// w = clamp((1 − d) / max(1 − core, 0.01), 0, 1) with d the ellipse distance.
template <typename Visit>
void ForEllipse(const Crop& crop, gfx::Point centre, float halfWidth, float halfHeight, float core, float angleOffset,
                Visit&& visit) {
  // Written as a negated test so that sizes that are not numbers are refused too.
  if (!(halfWidth > 0 && halfHeight > 0)) return;
  const float angle = crop.roll - angleOffset;
  const float cosA = std::cos(angle), sinA = std::sin(angle);
  // The longer half-axis is used both ways, so the box holds the ellipse at any angle.
  const float reach = std::max(halfWidth, halfHeight);
  // The box is cut to the crop, with x1 and y1 exclusive, so visit gets valid indices; an ellipse
  // wholly outside gives an empty range and no visits.
  const int x0 = std::max(0, static_cast<int>(std::floor(centre.x - reach))),
            x1 = std::min(crop.width, static_cast<int>(std::ceil(centre.x + reach)) + 1);
  const int y0 = std::max(0, static_cast<int>(std::floor(centre.y - reach))),
            y1 = std::min(crop.height, static_cast<int>(std::ceil(centre.y + reach)) + 1);
  // With core 0.72 the weight is 1 out to d = 0.72, 0.5 at d = 0.86 and 0 at the rim. The floor
  // keeps a core of 1 from dividing by zero and leaves a very steep edge.
  const float softness = 1.0f / std::max(1 - core, 0.01f);
  const float inverseWidth = 1 / halfWidth, inverseHeight = 1 / halfHeight;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const float dx = x + 0.5f - centre.x, dy = y + 0.5f - centre.y;
      // Turns the offset into the ellipse's own axes and divides by the half-axes, so the rim lies
      // at length 1.
      const float u = (dx * cosA + dy * sinA) * inverseWidth, v = (-dx * sinA + dy * cosA) * inverseHeight;
      const float w = std::clamp((1 - std::sqrt(u * u + v * v)) * softness, 0.0f, 1.0f);
      if (w > 0) visit(static_cast<size_t>(y) * crop.width + x, w);
    }
}

// Takes its centre in picture pixels, unlike TintEllipse. Overlapping ellipses join without
// passing 1 and in whatever order they come: 0.5 over 0.5 gives 0.75.
void AddSoftEllipse(const Crop& crop, float* mask, gfx::Point centre, float halfWidth, float halfHeight, float core) {
  ForEllipse(crop, crop.Local(centre), halfWidth, halfHeight, core, 0,
             [&](size_t i, float w) { mask[i] = 1 - (1 - w) * (1 - mask[i]); });
}

enum class Tint { Multiply, SoftLight };

// Takes its centre in crop pixels, as Crop::At returns it, and changes the picture directly, so a
// later ellipse works on the result of an earlier one.
void TintEllipse(const Crop& crop, float* picture, gfx::Point centre, Tint mode, Colour colour, float halfWidth,
                 float halfHeight, float core, float angleOffset, float amount) {
  if (amount <= 0.005f) return;
  const float strength = std::min(amount, 1.0f);
  ForEllipse(crop, centre, halfWidth, halfHeight, core, angleOffset, [&](size_t i, float w) {
    w *= strength;
    float* p = picture + i * 3;
    // The weight fades the colour towards the mode's neutral value, 1 for multiply and 0.5 for
    // soft light. A multiply colour of 0.86 at w = 0.32 scales the channel by about 0.955.
    for (int k = 0; k < 3; ++k)
      p[k] = mode == Tint::Multiply ? p[k] * ((colour[k] - 1) * w + 1) : SoftLight(p[k], (colour[k] - 0.5f) * w + 0.5f);
  });
}

// Moves a layer pixel towards a colour by t.
inline void Towards(float* p, const Colour& colour, float t) {
  // With t in 0..1 repeated calls come closer to the colour but cannot overshoot it; the callers
  // clamp t for that reason.
  for (int k = 0; k < 3; ++k) p[k] += (colour[k] - p[k]) * t;
}

// Every pixel near a polyline of points: k = clamp(h − d + 0.5, 0, 1) > 0 with d the distance
// to the nearest segment.
template <typename Visit>
void ForLine(const Crop& crop, std::span<const gfx::Point> line, float halfWidth, Visit&& visit) {
  if (line.size() < 2) return;
  float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
  for (const gfx::Point& p : line) minX = std::min(minX, p.x), maxX = std::max(maxX, p.x), minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  // The coverage reaches half a pixel past halfWidth, so one more pixel on each side is enough for
  // the box.
  const float reach = halfWidth + 1;
  const int x0 = std::max(0, static_cast<int>(std::floor(minX - reach))), x1 = std::min(crop.width, static_cast<int>(std::ceil(maxX + reach)));
  const int y0 = std::max(0, static_cast<int>(std::floor(minY - reach))), y1 = std::min(crop.height, static_cast<int>(std::ceil(maxY + reach)));
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const gfx::Point p{x + 0.5f, y + 0.5f};
      float d = 1e30f;
      // Taking the nearest of all segments visits a pixel once per call, so the joints of a
      // polyline are not painted twice.
      for (size_t i = 1; i < line.size(); ++i) d = std::min(d, SegmentDistance(p, line[i - 1], line[i]));
      // Gives an edge one pixel wide: with halfWidth 2, a distance of 1.5 covers fully, 2 by half
      // and 2.5 not at all.
      const float k = std::clamp(halfWidth - d + 0.5f, 0.0f, 1.0f);
      if (k > 0) visit(static_cast<size_t>(y) * crop.width + x, k);
    }
}

}  // namespace

// Works in place on tightly packed rows of four bytes per pixel, blue first. The fourth byte is
// left as it was. An early return leaves the picture and the statistics unchanged.
void TouchUp::ApplyTouchUp(uint8_t* pixels, int width, int height, const Face& face, const FaceMesh& mesh, int32_t look,
                           bool masculine, float strength) {
  if (look < Natural || look > Bold || !pixels || width <= 0 || height <= 0) return;
  const double start = NowMilliseconds();
  const TouchUpParameters p = LookParameters(look, masculine, strength);

  Crop crop;
  crop.face = &face;
  crop.mesh = &mesh;
  crop.eyeDistance = Length(face.rightEye - face.leftEye);
  // Eyes less than 12 pixels apart are left alone, and the negated test also catches a distance
  // that is not a number. Later code divides by this distance.
  if (!(crop.eyeDistance >= 12)) return;
  crop.roll = face.roll;
  crop.along = {std::cos(face.roll), std::sin(face.roll)};
  // The eye line turned a quarter: with roll 0, along is (1, 0) and down is (0, 1), since y grows
  // downwards.
  crop.down = {-crop.along.y, crop.along.x};

  float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f;
  for (int index : MeshFaceOval) {
    const gfx::Point q = mesh.points[index];
    minX = std::min(minX, q.x), maxX = std::max(maxX, q.x), minY = std::min(minY, q.y), maxY = std::max(maxY, q.y);
  }
  crop.ovalSide = std::max(maxX - minX, maxY - minY);
  if (!std::isfinite(crop.ovalSide)) return;
  // An oval 200 pixels long gets a crop of 270, which leaves room around the face for the jaw
  // shading and the warps. The upper limit keeps the conversions to int in range.
  const float side = std::min(1.35f * crop.ovalSide, 1e6f);
  const float centreX = (minX + maxX) / 2, centreY = (minY + maxY) / 2;
  // The inner clamp makes the value fit an int, the outer one puts it inside the picture. The
  // width is not reduced for a move at the left edge: side 270 around x = 100 would start at −35,
  // starts at 0 and still covers 270 columns.
  crop.left = std::clamp(static_cast<int>(std::clamp(centreX - side / 2, -1e6f, 1e6f)), 0, width - 1);
  crop.top = std::clamp(static_cast<int>(std::clamp(centreY - side / 2, -1e6f, 1e6f)), 0, height - 1);
  crop.width = std::min(static_cast<int>(side), width - crop.left);
  crop.height = std::min(static_cast<int>(side), height - crop.top);
  // A crop of 32 also leaves a half-size picture of at least 16 cells each way, well above the two
  // that Sample needs.
  if (crop.width < 32 || crop.height < 32) return;

  const gfx::Point middleFrame = (face.leftEye + face.rightEye) * 0.5f;
  crop.middle = crop.Local(middleFrame);
  // The sign is negative, so the later code writes −c for a distance downwards. A chin 100 pixels
  // below M with K = 50 gives −2; one only 40 pixels below would give −0.8 and is held at −1.2, so
  // a strongly tilted face keeps a usable height.
  crop.chinDepth = std::min(-1.2f, -Dot(mesh.points[ChinPoint] - middleFrame, crop.down) / crop.eyeDistance);
  crop.faceSpan = Length(mesh.points[CheekEdgeB] - mesh.points[CheekEdgeA]);

  const int cw = crop.width, ch = crop.height;
  const size_t cells = static_cast<size_t>(cw) * ch;
  touchCrop_.resize(cells * 3);
  // Each row reads and writes its own part of the buffers, so the bands do not depend on one
  // another.
  pool::ForRows(0, ch, RowGrain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const uint8_t* __restrict in = pixels + (static_cast<size_t>(crop.top + y) * width + crop.left) * 4;
      float* __restrict out = touchCrop_.data() + static_cast<size_t>(y) * cw * 3;
      for (int x = 0; x < cw; ++x) {
        // The bytes are blue first and the floats red first, which the colour constants and the
        // brightness weights below rely on. The write-back swaps them again.
        out[x * 3] = in[x * 4 + 2] * (1.0f / 255);
        out[x * 3 + 1] = in[x * 4 + 1] * (1.0f / 255);
        out[x * 3 + 2] = in[x * 4] * (1.0f / 255);
      }
    }
  });

  // Where the skin is, and the features the smoothing leaves alone.
  const float K = crop.eyeDistance, c = crop.chinDepth;
  skinMask_.assign(cells, 0.0f);
  // The ellipse runs from 0.75 K above M down to the chin. With c = −2 its centre lies 0.625 K
  // below M and its half height is 1.375 K, so it ends at 2 K.
  ForEllipse(crop, crop.At(0, -(c + 0.75f) / 2), face.faceWidth / 2, (0.75f - c) / 2 * K, 0.72f, 0,
             [&](size_t i, float w) { skinMask_[i] = w; });
  // Has to start at zero, because AddSoftEllipse joins each feature with what is already there.
  featureMask_.assign(cells, 0.0f);
  AddSoftEllipse(crop, featureMask_.data(), face.leftEye, 0.8f * face.eyeWidth, 0.5f * face.eyeWidth, 0.6f);
  AddSoftEllipse(crop, featureMask_.data(), face.rightEye, 0.8f * face.eyeWidth, 0.5f * face.eyeWidth, 0.6f);
  AddSoftEllipse(crop, featureMask_.data(), face.leftBrow, 0.85f * face.eyeWidth, 0.28f * face.eyeWidth, 0.5f);
  AddSoftEllipse(crop, featureMask_.data(), face.rightBrow, 0.85f * face.eyeWidth, 0.28f * face.eyeWidth, 0.5f);
  // The lower limits for the span, and for the height on the next line, keep a narrow or closed
  // mouth covered: its ellipse is at least 0.3 K by 0.15 K in half-axes.
  const float mouthSpan = std::max(face.mouthWidth, K / 2);
  AddSoftEllipse(crop, featureMask_.data(), face.mouth, 0.6f * mouthSpan, 0.75f * std::max(face.mouthHeight, 0.2f * K), 0.6f);

  // The order matters: smoothing comes first so that it does not wash out the paint, and the warps
  // come last because the masks and the mesh outlines describe the face before its pixels move.
  if (p.smooth > 0.01f) Smooth(crop, p);
  if (p.brighten > 0.01f) Brighten(crop, p);
  if (p.sculpt > 0.01f) Sculpt(crop, p);
  PaintLayers(crop, p);
  Warp(crop, p);

  pool::ForRows(0, ch, RowGrain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const float* __restrict in = touchCrop_.data() + static_cast<size_t>(y) * cw * 3;
      uint8_t* __restrict out = pixels + (static_cast<size_t>(crop.top + y) * width + crop.left) * 4;
      for (int x = 0; x < cw; ++x) {
        // Clamping before the conversion keeps the value within a byte, and the added half rounds
        // to the nearest: 0.5 becomes 128.
        out[x * 4 + 2] = static_cast<uint8_t>(std::clamp(in[x * 3], 0.0f, 1.0f) * 255 + 0.5f);
        out[x * 4 + 1] = static_cast<uint8_t>(std::clamp(in[x * 3 + 1], 0.0f, 1.0f) * 255 + 0.5f);
        out[x * 4] = static_cast<uint8_t>(std::clamp(in[x * 3 + 2], 0.0f, 1.0f) * 255 + 0.5f);
      }
    }
  });
  // Adds up over the calls until TakeStats empties it.
  stats_.milliseconds += NowMilliseconds() - start;
  ++stats_.runs;
}

// Frequency-split smoothing: the blurred half-size colour plus most of the finest detail,
// so the skin keeps its grain but loses blotches; dark details (lashes, lines of the
// features) are kept.
void TouchUp::Smooth(const Crop& crop, const TouchUpParameters& p) {
  // The halves round down, so an odd last column or row has no half-size cell; the loop limits
  // further down keep clear of it.
  const int cw = crop.width, ch = crop.height, hw = cw / 2, hh = ch / 2;
  const float K = crop.eyeDistance;
  const size_t halfCells = static_cast<size_t>(hw) * hh;
  halfScratch_.resize(halfCells * 3);
  // Two planes in one buffer: the brightness as it is, then a copy that gets blurred.
  halfLuma_.resize(halfCells * 2);
  darkDetail_.resize(halfCells);
  // The scratch is shared with PaintLayers and is only ever grown.
  blurScratch_.resize(std::max(blurScratch_.size(), halfCells * 3));
  float* luma = halfLuma_.data();
  float* lumaBlur = halfLuma_.data() + halfCells;
  pool::ForRows(0, hh, RowGrain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      const float* a = touchCrop_.data() + static_cast<size_t>(2 * y) * cw * 3;
      const float* b = a + static_cast<size_t>(cw) * 3;
      float* out = halfScratch_.data() + static_cast<size_t>(y) * hw * 3;
      for (int x = 0; x < hw; ++x) {
        for (int k = 0; k < 3; ++k)
          out[x * 3 + k] = (a[x * 6 + k] + a[x * 6 + 3 + k] + b[x * 6 + k] + b[x * 6 + 3 + k]) * 0.25f;
        const size_t i = static_cast<size_t>(y) * hw + x;
        luma[i] = lumaBlur[i] = 0.3f * out[x * 3] + 0.59f * out[x * 3 + 1] + 0.11f * out[x * 3 + 2];
      }
    }
  });
  // The blur widths are fractions of the eye distance, so the result looks alike on small and
  // large faces.
  RepeatedBoxBlur(lumaBlur, blurScratch_, hw, hh, 1, 2, 0.03f * K);
  // Marks cells darker than their surroundings: a difference of 0.02 gives 0, 0.04 gives 0.5 and
  // 0.06 or more gives 1. Cells brighter than their surroundings give 0.
  for (size_t i = 0; i < halfCells; ++i) darkDetail_[i] = std::clamp((lumaBlur[i] - luma[i]) * 25 - 0.5f, 0.0f, 1.0f);
  RepeatedBoxBlur(darkDetail_.data(), blurScratch_, hw, hh, 1, 1, 0.0125f * K);
  // The colour is blurred after the brightness was taken from it, since the dark details can be
  // found only in the sharp version.
  RepeatedBoxBlur(halfScratch_.data(), blurScratch_, hw, hh, 3, 2, 0.025f * K);

  // The 3 × 3 mean below needs the unsmoothed neighbours; reading them from the picture being
  // written would mix in finished pixels and depend on the order of the rows.
  untouched_ = touchCrop_;
  const float amount = std::min(1.0f, 0.9f * p.smooth);
  // Together with the start at 1 this keeps the neighbours inside the crop. For cw = 101, hw is 50
  // and x runs from 1 to 97; the pixels outside these limits are not smoothed.
  const int xEnd = std::min(cw, 2 * hw) - 2, yEnd = std::min(ch, 2 * hh) - 2;
  pool::ForRows(1, yEnd, RowGrain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      for (int x = 1; x < xEnd; ++x) {
        const size_t i = static_cast<size_t>(y) * cw + x;
        const float a = (1 - featureMask_[i]) * skinMask_[i] * amount;
        if (a <= 0) continue;
        const float dark = darkDetail_[static_cast<size_t>(y / 2) * hw + x / 2];
        // Full smoothing up to a dark value of about 0.12, none from 0.45 on.
        const float u = (1 - std::clamp(3 * dark - 0.35f, 0.0f, 1.0f)) * a;
        if (u <= 0) continue;
        float base[3];
        // Converts a pixel centre to cell units of the half-size picture: x = 5 has its centre at
        // 5.5, which is 2.75 at half size and 2.25 counted from the cell centres.
        Sample(halfScratch_.data(), hw, hh, 3, (x + 0.5f) / 2 - 0.5f, (y + 0.5f) / 2 - 0.5f, base);
        const float* above = untouched_.data() + (i - cw) * 3;
        const float* here = untouched_.data() + i * 3;
        const float* below = untouched_.data() + (i + cw) * 3;
        float* out = touchCrop_.data() + i * 3;
        for (int k = 0; k < 3; ++k) {
          const float mean = (above[k - 3] + above[k] + above[k + 3] + here[k - 3] + here[k] + here[k + 3] + below[k - 3] +
                              below[k] + below[k + 3]) *
                             (1.0f / 9);
          // Keeps 70 % of the pixel's difference from its neighbourhood and sets it on the blurred
          // colour: 0.60 with a mean of 0.55 over a base of 0.50 gives 0.535.
          const float v = 0.7f * (here[k] - mean) + base[k];
          out[k] += (std::clamp(v, 0.0f, 1.0f) - out[k]) * u;
        }
      }
    }
  });
}

void TouchUp::Brighten(const Crop& crop, const TouchUpParameters& p) {
  // For brighten 0.6 the gain is about 1.105 and the distance from grey shrinks to 94 %.
  const float gain = std::exp2(0.24f * p.brighten), keep = 1 - 0.1f * p.brighten, amount = std::min(1.0f, p.brighten);
  const size_t cells = static_cast<size_t>(crop.width) * crop.height;
  pool::ForRows(0, crop.height, RowGrain, [&](int begin, int end) {
    for (size_t i = static_cast<size_t>(begin) * crop.width; i < static_cast<size_t>(end) * crop.width && i < cells; ++i) {
      // Uses the skin mask without the feature mask, so eyes, brows and mouth inside the ellipse
      // are brightened along with the skin.
      const float w = amount * skinMask_[i];
      if (w <= 0) continue;
      float* c = touchCrop_.data() + i * 3;
      const float r = c[0] * gain, g = c[1] * gain, b = c[2] * gain;
      const float y = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      // Pulls the channels towards their common brightness and caps them at 1, so the soft-light
      // steps that follow get values in range.
      const float out[3] = {std::min(1.0f, y + (r - y) * keep), std::min(1.0f, y + (g - y) * keep),
                            std::min(1.0f, y + (b - y) * keep)};
      for (int k = 0; k < 3; ++k) c[k] += (out[k] - c[k]) * w;
    }
  });
}

void TouchUp::Sculpt(const Crop& crop, const TouchUpParameters& p) {
  const float K = crop.eyeDistance, c = crop.chinDepth;
  float* picture = touchCrop_.data();
  // One pass for each side of the face. The sign mirrors both the position and the tilt, so the
  // outer ends of the ellipses lie higher on both sides.
  for (float s : {-1.0f, 1.0f}) {
    TintEllipse(crop, picture, crop.At(0.95f * s, 0.66f), Tint::Multiply, {0.86f, 0.72f, 0.62f}, 0.5f * K, 0.2f * K, 0,
                0.35f * s, 0.32f * p.sculpt);
    TintEllipse(crop, picture, crop.At(0.7f * s, 0.3f), Tint::SoftLight, {1.0f, 0.98f, 0.95f}, 0.34f * K, 0.14f * K, 0,
                0.25f * s, 0.55f * p.sculpt);
  }
  // Down the middle of the nose, at a height that follows the length of the face: with c = −2 it
  // is centred 0.4 K below M. The two darker ellipses after it lie 0.17 K to either side.
  TintEllipse(crop, picture, crop.At(0, -0.2f * c), Tint::SoftLight, {1.0f, 0.97f, 0.93f}, 0.07f * K, 0.3f * K, 0.2f, 0,
              0.35f * p.sculpt);
  for (float s : {-1.0f, 1.0f})
    TintEllipse(crop, picture, crop.At(0.17f * s, -0.22f * c), Tint::Multiply, {0.86f, 0.74f, 0.65f}, 0.07f * K,
                0.3f * K, 0, 0, 0.3f * p.sculpt);
}

// Make-up: brows, eyeshadow, eyeliner, lip depth and jaw shading multiply the picture;
// under-eye concealer, blush and lip colour are soft light. Each layer is blurred once, so the
// hard edges of the fills melt into the skin.
void TouchUp::PaintLayers(const Crop& crop, const TouchUpParameters& p) {
  // These tests must cover every later write to the layers. Lip depth starts above 0.6, so the
  // same limit appears here; a fill whose layer was not set up would write into old contents or
  // past an empty buffer.
  const bool multiply = p.brows + p.shadow + p.liner + p.jaw > 0.01f || p.lips > 0.6f;
  const bool softLight = p.underEye + p.blush + p.lips > 0.01f;
  if (!multiply && !softLight) return;
  const int cw = crop.width, ch = crop.height;
  const size_t cells = static_cast<size_t>(cw) * ch;
  // Starts at the neutral value of its blend, as the soft-light layer does with 0.5, so unpainted
  // pixels leave the picture unchanged.
  if (multiply) multiplyLayer_.assign(cells * 3, 1.0f);
  if (softLight) softLightLayer_.assign(cells * 3, 0.5f);
  ovalMask_.assign(cells, 0);
  std::vector<float>& crossings = warpRows_;  // free until the warps
  const std::array<gfx::Point, 36> oval = crop.Polygon(MeshFaceOval);
  ScanFillPolygons({oval}, cw, ch, crossings, [&](int y, int begin, int end) {
    std::fill(ovalMask_.begin() + static_cast<ptrdiff_t>(y) * cw + begin, ovalMask_.begin() + static_cast<ptrdiff_t>(y) * cw + end, 1);
  });
  const auto at = [&](std::vector<float>& layer, size_t i) { return layer.data() + i * 3; };
  // Fills the polygon, each pixel moving towards the colour by (1 − t) × amount, t running
  // 0..1 from p0 to p1.
  const auto gradientFill = [&](std::vector<float>& layer, std::span<const gfx::Point> polygon, gfx::Point p0, gfx::Point p1,
                                const Colour& colour, float amount, bool ovalOnly) {
    const gfx::Point axis = p1 - p0;
    // The floor covers end points that coincide, which would otherwise divide by zero.
    const float inverse = 1 / std::max(Dot(axis, axis), 1e-6f);
    ScanFillPolygons({polygon}, cw, ch, crossings, [&](int y, int begin, int end) {
      for (int x = begin; x < end; ++x) {
        const size_t i = static_cast<size_t>(y) * cw + x;
        if (ovalOnly && !ovalMask_[i]) continue;
        const float t = std::clamp(Dot(gfx::Point{x + 0.5f, y + 0.5f} - p0, axis) * inverse, 0.0f, 1.0f);
        Towards(at(layer, i), colour, std::clamp((1 - t) * amount, 0.0f, 1.0f));
      }
    });
  };

  for (const SideLists& side : Sides) {
    const std::array<gfx::Point, 9> upper = crop.Polygon(side.upperLid);
    const std::array<gfx::Point, 7> crease = crop.Polygon(side.crease);
    const std::array<gfx::Point, 9> lower = crop.Polygon(side.lowerLid);
    const std::array<gfx::Point, 6> under = crop.Polygon(side.underEye);
    // At least one pixel, because the wing's direction is divided by it.
    const float eyeLength = std::max(1.0f, Length(upper.front() - upper.back()));
    if (p.brows > 0.01f) {
      const std::array<gfx::Point, 10> brow = crop.Polygon(side.brow);
      // Brows 0.8 give t = 0.4, which takes the red factor of a brow pixel from 1 to 0.78 before
      // the blur.
      const float t = std::clamp(0.5f * p.brows, 0.0f, 1.0f);
      ScanFillPolygons({brow}, cw, ch, crossings, [&](int y, int begin, int end) {
        for (int x = begin; x < end; ++x) Towards(at(multiplyLayer_, static_cast<size_t>(y) * cw + x), {0.45f, 0.34f, 0.28f}, t);
      });
    }
    if (p.shadow > 0.01f) {
      std::array<gfx::Point, 16> lid;
      std::copy(upper.begin(), upper.end(), lid.begin());
      // The lid ends at the outer corner, so the crease is added from outer to inner; in its own
      // order the outline would cross itself.
      std::reverse_copy(crease.begin(), crease.end(), lid.begin() + 9);
      // The fade ends a fifth of the way beyond the crease, so a sixth of the tint is left at the
      // crease itself and the fill has no hard upper edge there.
      gradientFill(multiplyLayer_, lid, upper[4], crease[3] + (crease[3] - upper[4]) * 0.2f, {0.62f, 0.47f, 0.45f},
                   0.6f * p.shadow, false);
    }
    if (p.liner > 0.01f) {
      const float weight = 0.7f + 0.5f * std::min(1.0f, p.liner);
      const auto paint = [&](size_t i, float k) {
        Towards(at(multiplyLayer_, i), {0.1f, 0.08f, 0.08f}, std::clamp(0.85f * p.liner * k, 0.0f, 1.0f));
      };
      const int n = static_cast<int>(upper.size());
      for (int i = 1; i < n; ++i) {
        // The line thickens towards the outer corner: with an eye 60 pixels long and liner 1, the
        // half width of the last segment is about 2.2 pixels, roughly twice that of the first.
        const float halfWidth = (0.025f + 0.035f * i / (n - 1)) * eyeLength * weight * 0.5f;
        // Each segment has its own width and so its own call, which means pixels around a shared
        // point are painted by both neighbours.
        ForLine(crop, std::span<const gfx::Point>(&upper[i - 1], 2), halfWidth, paint);
      }
      // The wing grows from nothing at 0.75 to its full 0.16 eye lengths at 1, so a rising
      // strength does not make it appear at once.
      if (p.liner > 0.75f) {
        const gfx::Point outward = (upper.back() - upper.front()) * (1 / eyeLength);
        // The way from the lid to the crease serves as the upward direction, so it follows the
        // tilt of the face.
        const gfx::Point rise = crease[3] - upper[4];
        const gfx::Point up = rise * (1 / std::max(Length(rise), 0.001f));
        const float length = std::min(1.0f, 4 * (p.liner - 0.75f)) * 0.16f * eyeLength;
        const gfx::Point wing[2] = {upper.back(), upper.back() + outward * length + up * (0.45f * length)};
        ForLine(crop, wing, 0.0225f * eyeLength, paint);
      }
    }
    if (p.underEye > 0.01f) {
      std::array<gfx::Point, 15> ring;
      std::copy(lower.begin(), lower.end(), ring.begin());
      // These points run from the inner to the outer corner and so continue the lower lid, which
      // ended at the inner one.
      std::copy(under.begin(), under.end(), ring.begin() + 9);
      gradientFill(softLightLayer_, ring, lower[4], under[2] + (under[2] - lower[4]) * 0.35f, {0.86f, 0.8f, 0.74f},
                   0.85f * p.underEye, true);
    }
    if (p.blush > 0.01f) {
      const gfx::Point cheek = crop.Point(side.cheek);
      // Full colour within 3 % of the face span and none from 19 % on: for a span of 200, 6 and 38
      // pixels.
      const float r0 = 0.03f * crop.faceSpan, r1 = 0.19f * crop.faceSpan;
      const int x0 = std::max(0, static_cast<int>(cheek.x - r1)), x1 = std::min(cw, static_cast<int>(cheek.x + r1) + 2);
      const int y0 = std::max(0, static_cast<int>(cheek.y - r1)), y1 = std::min(ch, static_cast<int>(cheek.y + r1) + 2);
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          const size_t i = static_cast<size_t>(y) * cw + x;
          if (!ovalMask_[i]) continue;
          const float t = std::clamp((Length(gfx::Point{x + 0.5f, y + 0.5f} - cheek) - r0) / std::max(r1 - r0, 1e-6f), 0.0f, 1.0f);
          if (t < 1) Towards(at(softLightLayer_, i), {0.93f, 0.42f, 0.5f}, std::clamp(0.55f * p.blush * (1 - t), 0.0f, 1.0f));
        }
    }
  }

  if (p.lips > 0.01f) {
    const std::array<gfx::Point, 20> outer = crop.Polygon(OuterLips), inner = crop.Polygon(InnerLips);
    // Depth rises from 0 at lips 0.6 to 0.45 at lips 1, while the colour there reaches 0.6.
    const float depth = std::clamp((p.lips - 0.6f) * 1.125f, 0.0f, 1.0f), colour = std::clamp(0.6f * p.lips, 0.0f, 1.0f);
    ScanFillPolygons({outer, inner}, cw, ch, crossings, [&](int y, int begin, int end) {
      for (int x = begin; x < end; ++x) {
        const size_t i = static_cast<size_t>(y) * cw + x;
        // The limit must match the one that sets up the multiply layer.
        if (p.lips > 0.6f) Towards(at(multiplyLayer_, i), {0.78f, 0.42f, 0.5f}, depth);
        if (ovalMask_[i]) Towards(at(softLightLayer_, i), {0.88f, 0.32f, 0.44f}, colour);
      }
    });
  }
  if (p.jaw > 0.01f) {
    std::array<std::array<gfx::Point, 7>, 2> lines = {crop.Polygon(JawLines[0]), crop.Polygon(JawLines[1])};
    const float longest = std::max(1.0f, std::max(Length(lines[0].back() - lines[0].front()), Length(lines[1].back() - lines[1].front())));
    for (const std::array<gfx::Point, 7>& line : lines) {
      // Compares each jaw line with the longer one, so the side foreshortened by a turned head
      // fades out: 0.85 of the length or more keeps full shading, 0.7 half, and 0.55 or less none.
      const float v = std::clamp((Length(line.back() - line.front()) / longest - 0.55f) / 0.3f, 0.0f, 1.0f);
      if (v <= 0.01f) continue;
      // Four lines of shrinking width lie on top of one another, so the shade builds up towards
      // the jaw line: at full strength a pixel under all four moves about 28 % towards the colour,
      // one under the widest alone 8 %.
      for (float shadeWidth : {0.2f, 0.14f, 0.09f, 0.05f})
        ForLine(crop, line, 0.5f * crop.faceSpan * shadeWidth, [&](size_t i, float k) {
          // Only outside the face oval, so the shade falls beneath the jaw and not on the cheeks.
          if (!ovalMask_[i]) Towards(at(multiplyLayer_, i), {0.55f, 0.45f, 0.4f}, std::clamp(0.08f * p.jaw * v * k, 0.0f, 1.0f));
        });
    }
  }

  // Scales with the face: 1.82 pixels for an oval of 384, twice that for one of 768.
  const float sigma = 1.82f * crop.ovalSide / 384;
  blurScratch_.resize(std::max(blurScratch_.size(), cells * 3));
  if (multiply) RepeatedBoxBlur(multiplyLayer_.data(), blurScratch_, cw, ch, 3, 1, sigma);
  if (softLight) RepeatedBoxBlur(softLightLayer_.data(), blurScratch_, cw, ch, 3, 1, sigma);
  pool::ForRows(0, ch, RowGrain, [&](int begin, int end) {
    for (size_t i = static_cast<size_t>(begin) * cw * 3; i < static_cast<size_t>(end) * cw * 3; ++i) {
      float v = touchCrop_[i];
      if (multiply && multiplyLayer_[i] < 0.999f) v *= multiplyLayer_[i];
      // Applied after the multiply layer, and clamped because the soft-light formula expects a
      // base in 0..1.
      if (softLight && std::abs(softLightLayer_[i] - 0.5f) > 0.002f) v = SoftLight(std::clamp(v, 0.0f, 1.0f), softLightLayer_[i]);
      touchCrop_[i] = v;
    }
  });
}

// The warps move pixels a little: the face and nose narrower, the jaw wider, the eyes and
// lips larger. Each reads from a copy of the rows it touches.
void TouchUp::Warp(const Crop& crop, const TouchUpParameters& p) {
  const Face& face = *crop.face;
  const int cw = crop.width, ch = crop.height;
  const size_t rowFloats = static_cast<size_t>(cw) * 3;
  // source(offset, moved) sets the offset from the centre that a pixel at `offset` reads from;
  // false for a pixel that stays where it is.
  const auto warp = [&](gfx::Point centre, float radius, float reach, auto source) {
    if (!(radius > 0)) return;
    // Callers pass centres in picture pixels; from here on everything is in crop pixels.
    centre = crop.Local(centre);
    // The outermost rows and columns of the crop are left out, so they keep their place next to
    // the picture around them.
    const int y0 = std::max(1, static_cast<int>(std::floor(centre.y - radius))),
              y1 = std::min(ch - 1, static_cast<int>(std::ceil(centre.y + radius)) + 1);
    const int x0 = std::max(1, static_cast<int>(std::floor(centre.x - radius))),
              x1 = std::min(cw - 1, static_cast<int>(std::ceil(centre.x + radius)) + 1);
    if (y0 >= y1 || x0 >= x1) return;
    // Must include the farthest row a pixel can read from, plus the neighbour used in blending. A
    // source function that moves pixels farther than reach would read the wrong rows.
    const int copyTop = std::max(0, y0 - static_cast<int>(std::ceil(reach)) - 2);
    const int copyBottom = std::min(ch, y1 + static_cast<int>(std::ceil(reach)) + 2);
    // Copied anew for each warp, so a warp builds on the result of the one before it.
    warpRows_.assign(touchCrop_.begin() + static_cast<ptrdiff_t>(copyTop * rowFloats),
                     touchCrop_.begin() + static_cast<ptrdiff_t>(copyBottom * rowFloats));
    const float* copy = warpRows_.data();
    const int copyRows = copyBottom - copyTop;
    const float radiusSquared = radius * radius;
    pool::ForRows(y0, y1, RowGrain, [&](int begin, int end) {
      for (int y = begin; y < end; ++y)
        for (int x = x0; x < x1; ++x) {
          const gfx::Point offset{x + 0.5f - centre.x, y + 0.5f - centre.y};
          if (Dot(offset, offset) > radiusSquared) continue;
          gfx::Point moved;
          if (!source(offset, moved)) continue;  // a pixel that stays where it is
          const gfx::Point from = centre + moved;
          // Clamped to the crop first and then shifted to the copy's first row. The copy holds
          // whole rows, so x needs no shift.
          const float sy = std::clamp(from.y - 0.5f, 0.0f, ch - 1.001f) - copyTop;
          Sample(copy, cw, copyRows, 3, from.x - 0.5f, sy, touchCrop_.data() + (static_cast<size_t>(y) * cw + x) * 3);
        }
    });
  };
  const gfx::Point along = crop.along, down = crop.down;
  // Moves pixels along the eye line only. A positive amount reads from farther out, which narrows
  // the face: near the centre, amount 0.1 makes offset 10 read from about 11. A negative amount
  // widens.
  const auto squeeze = [&](gfx::Point centre, float a, float b, float amount) {
    if (!(a > 0 && b > 0)) return;
    const float inverseA = 1 / (a * a), inverseB = 1 / (b * b);
    warp(centre, std::max(a, b), std::abs(amount) * std::max(a, b), [&](gfx::Point offset, gfx::Point& moved) {
      const float w = Dot(offset, along), v = Dot(offset, down);
      // Falls from 1 at the centre to 0 at the rim of the ellipse, so the shift dies out there
      // without a seam.
      const float B = 1 - w * w * inverseA - v * v * inverseB;
      if (B <= 0) return false;
      moved = along * (w * (1 + amount * B * B)) + down * v;
      return true;
    });
  };
  // A positive amount reads from nearer the centre, which enlarges: with 0.18 the middle reads at
  // 0.82 of its offset and appears about 1.22 times as large. At the radius the shift is 0.
  const auto bulge = [&](gfx::Point centre, float radius, float amount) {
    const float inverseRadius = 1 / std::max(radius, 1.0f);
    warp(centre, radius, std::abs(amount) * radius, [&](gfx::Point offset, gfx::Point& moved) {
      const float s = std::min(1.0f, Length(offset) * inverseRadius);
      const float t = 1 - s * s;
      moved = offset * (1 - t * t * amount);
      return true;
    });
  };
  const float c = crop.chinDepth, K = crop.eyeDistance;
  // Computed again in picture pixels, because crop.middle is already in crop pixels and warp would
  // subtract the crop's corner a second time.
  const gfx::Point middle = (face.leftEye + face.rightEye) * 0.5f;
  const auto below = [&](float downward) { return middle + down * (downward * K); };
  // With c = −2 the centre lies 1.24 K below the eyes.
  if (p.slimFace > 0.01f) squeeze(below(-0.62f * c), 0.62f * face.faceWidth, 0.62f * face.faceWidth, 0.11f * p.slimFace);
  if (p.slimNose > 0.01f) squeeze(below(-0.3f * c), 0.42f * K, 0.7f * K, 0.16f * p.slimNose);
  // The negative amount widens the jaw, in an ellipse wider than it is high so that the rest of
  // the face hardly moves.
  if (p.jaw > 0.01f) squeeze(below(-0.72f * c), 0.66f * face.faceWidth, 0.3f * face.faceWidth, -0.07f * p.jaw);
  if (p.enlargeEyes > 0.01f) {
    bulge(face.leftEye, face.eyeWidth, 0.18f * p.enlargeEyes);
    bulge(face.rightEye, face.eyeWidth, 0.18f * p.enlargeEyes);
  }
  if (p.plumpLips > 0.01f) bulge(face.mouth, 0.55f * std::max(face.mouthWidth, K / 2), 0.07f * p.plumpLips);
}

// Hands over the totals since the last call and starts again from the defaults, so no run is
// counted twice.
LookStats TouchUp::TakeStats() {
  const LookStats stats = stats_;
  stats_ = {};
  return stats;
}
