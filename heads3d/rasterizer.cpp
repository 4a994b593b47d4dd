// The processor rasteriser. It draws the worn head in the frame loop when no graphics device is
// used, so the work per pixel is kept small: per triangle the bounds, the weight increments and
// the tangent frame once; per row the span where all three weights are non-negative (found
// analytically for a wide triangle, the whole width for a narrow one); four pixels at a time
// the weights, the inside test and the depth test, then the colour of each pixel that passed.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "heads3d/internal.h"
#include "platform/pool/pool.h"

// Paths of eight lanes for processors with AVX2, chosen at run time: the build itself targets
// plain x86-64.
#if defined(__x86_64__)
#define QV_AVX2_PATHS 1
#else
#define QV_AVX2_PATHS 0
#endif

namespace {

float Ease(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// floor without a library call (the build targets plain x86-64, which has no rounding
// instruction); a value beyond ±2^23 has no fraction, and NaN gives 0.
inline float Floor(float x) {
  if (!(std::abs(x) < 8388608.0f)) return x == x ? x : 0.0f;
  const float t = static_cast<float>(static_cast<int32_t>(x));
  return t > x ? t - 1 : t;
}
inline float Frac(float x) { return x - Floor(x); }

V3 Add(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 Sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 Mul(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V3 Mul(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Normalised(V3 a) {
  const float length = std::sqrt(Dot(a, a));
  return length > 0 ? Mul(a, 1 / length) : a;
}
V3 Blend(const V3* values, const uint32_t* corners, float w0, float w1, float w2) {
  const V3 a = values[corners[0]], b = values[corners[1]], c = values[corners[2]];
  return {w0 * a.x + w1 * b.x + w2 * c.x, w0 * a.y + w1 * b.y + w2 * c.y, w0 * a.z + w1 * b.z + w2 * c.z};
}

// floor or ceil of a screen coordinate held to [low, high] before it becomes an int, so a
// point far off the picture cannot overflow the conversion.
int HeldFloor(float v, int low, int high) {
  if (!(v >= static_cast<float>(low))) return low;
  return v >= static_cast<float>(high) ? high : static_cast<int>(std::floor(v));
}
int HeldCeil(float v, int low, int high) {
  if (!(v >= static_cast<float>(low))) return low;
  return v >= static_cast<float>(high) ? high : static_cast<int>(std::ceil(v));
}

inline float Min3(float a, float b, float c) { return std::min(a, std::min(b, c)); }
inline float Max3(float a, float b, float c) { return std::max(a, std::max(b, c)); }

uint8_t ToByte(float c) { return static_cast<uint8_t>(std::clamp(c * 255 + 0.5f, 0.0f, 255.0f)); }

// A texel's four bytes as floats.
inline __m128 TexelChannels(const uint8_t* p) {
  int32_t bytes;
  std::memcpy(&bytes, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero);
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
}

inline V3 Sample(const ModelTexture& picture, float u, float v) {
  const int w = picture.width, h = picture.height;
  const float x = Frac(u) * w - 0.5f, y = Frac(v) * h - 0.5f;
  const float fx0 = Floor(x), fy0 = Floor(y);
  const float fx = x - fx0, fy = y - fy0;
  int x0 = static_cast<int>(fx0);
  if (x0 < 0) x0 += w;
  if (x0 >= w) x0 = w - 1;  // u just below a whole number rounds up to it in float
  const int x1 = x0 + 1 >= w ? 0 : x0 + 1;
  const int y0 = std::clamp(static_cast<int>(fy0), 0, h - 1);
  const int y1 = std::clamp(static_cast<int>(fy0) + 1, 0, h - 1);
  const uint8_t* row0 = picture.pixels.data() + static_cast<size_t>(y0) * w * 4;
  const uint8_t* row1 = picture.pixels.data() + static_cast<size_t>(y1) * w * 4;
  const uint8_t *a = row0 + x0 * 4, *b = row0 + x1 * 4, *c = row1 + x0 * 4, *d = row1 + x1 * 4;
  // The weights carry the 1/255, so no channel needs a division.
  constexpr float unit = 1.0f / 255;
  const float gx = 1 - fx, gy = 1 - fy;
  const float wa = gx * gy * unit, wb = fx * gy * unit, wc = gx * fy * unit, wd = fx * fy * unit;
  // All four channels at once; the sums keep the order a, b, c, d of one channel at a time.
  const __m128 sum = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(TexelChannels(a), _mm_set1_ps(wa)),
                                                      _mm_mul_ps(TexelChannels(b), _mm_set1_ps(wb))),
                                           _mm_mul_ps(TexelChannels(c), _mm_set1_ps(wc))),
                                _mm_mul_ps(TexelChannels(d), _mm_set1_ps(wd)));
  alignas(16) float channel[4];
  _mm_store_ps(channel, sum);
  return {channel[2], channel[1], channel[0]};
}

// How a triangle is coloured; the pixel loop is made once per kind.
enum class Shading { DepthOnly, Mouth, Material, Picture, Plain, Deferred };

// What one triangle's pixels need, worked out once.
struct TriangleSetUp {
  int index = -1;
  const uint32_t* corners = nullptr;
  float z0 = 0, z1 = 0, z2 = 0;
  const ModelTexture* base = nullptr;
  const ModelTexture* relief = nullptr;
  const ModelTexture* metalRough = nullptr;
  const ModelMaterial* material = nullptr;
  V3 tangent, bitangent;  // scaled to the relief scale; used with `relief` only
  // The corners' lit colours and texture coordinates, read once instead of per pixel.
  V3 lit0, lit1, lit2;
  float u0 = 0, v0 = 0, u1 = 0, v1 = 0, u2 = 0, v2 = 0;
  // Screen corners, the weight increments per column and the bounds.
  float sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0, sx2 = 0, sy2 = 0;
  float q = 0, d0 = 0, d1 = 0, d2 = 0;
  int firstColumn = 0, lastColumn = 0, firstRow = 0, lastRow = 0;
};

// A picture entry of the table, null when the index names none.
const ModelTexture* PictureAt(const RasterMesh& mesh, int32_t index) {
  if (!mesh.textures || index < 0 || index >= mesh.textureCount) return nullptr;
  const ModelTexture* picture = mesh.textures[index];
  return picture && picture->width > 0 && picture->height > 0 &&
                 picture->pixels.size() >= static_cast<size_t>(picture->width) * picture->height * 4
             ? picture
             : nullptr;
}

// The lit material shading, the same formula as the graphics card's material mode.
V3 ShadeMaterial(const TriangleSetUp& t, const RasterMesh& mesh, const RasterView& view, float w0, float w1, float w2,
                 float u, float v) {
  constexpr V3 light{0.2494f, 0.5488f, 0.7982f};
  constexpr V3 halfway{0.1315f, 0.2894f, 0.9481f};
  const V3 base = Mul(Blend(mesh.vcol, t.corners, w0, w1, w2), Sample(*t.base, u, v));
  V3 n = Normalised(Blend(mesh.normals, t.corners, w0, w1, w2));
  if (t.relief) {
    const V3 c = Sub(Mul(Sample(*t.relief, u, v), 2), V3{1, 1, 1});
    n = Normalised(Add(Sub(Mul(t.tangent, c.x), Mul(t.bitangent, c.y)), Mul(n, c.z)));
  }
  float metal = t.material->metallic, rough = t.material->roughness;
  if (t.metalRough) {
    const V3 s = Sample(*t.metalRough, u, v);
    rough *= s.y;
    metal *= s.z;
  }
  rough = std::clamp(rough, 0.12f, 1.0f);
  const float ndl = std::max(0.0f, Dot(n, light)), ndh = std::max(0.0f, Dot(n, halfway));
  const float a2 = rough * rough * rough * rough;
  const float d = ndh * ndh * (a2 - 1) + 1;
  const float shine = std::min(4.0f, a2 / (d * d) * 0.25f) * ndl * view.dif;
  const float up = std::clamp(0.5f + n.z * n.y, 0.0f, 1.0f);
  const float room = (0.45f + 0.55f * up) * (1 - rough) + 0.72f * rough;
  const V3 refl = Add(V3{0.04f * (1 - metal), 0.04f * (1 - metal), 0.04f * (1 - metal)}, Mul(base, metal));
  return Add(Mul(base, (1 - metal) * (view.amb + view.dif * ndl)), Mul(refl, shine + room));
}

inline V3 BlendCorners(const V3& a, const V3& b, const V3& c, float w0, float w1, float w2) {
  return {w0 * a.x + w1 * b.x + w2 * c.x, w0 * a.y + w1 * b.y + w2 * c.y, w0 * a.z + w1 * b.z + w2 * c.z};
}

// The colour of a point of a triangle with weights (a, b, g), by the triangle's kind.
template <Shading kind>
V3 Shade(const TriangleSetUp& t, const RasterMesh& mesh, const RasterView& view, float a, float b, float g) {
  if constexpr (kind == Shading::Plain) {
    return BlendCorners(t.lit0, t.lit1, t.lit2, a, b, g);
  } else {
    const float u = a * t.u0 + b * t.u1 + g * t.u2;
    const float v = a * t.v0 + b * t.v1 + g * t.v2;
    if constexpr (kind == Shading::Mouth) {
      return Mul(BlendCorners(t.lit0, t.lit1, t.lit2, a, b, g), MouthColour(u, v, view.up, view.low));
    } else if constexpr (kind == Shading::Picture) {
      return Mul(BlendCorners(t.lit0, t.lit1, t.lit2, a, b, g), Sample(*t.base, u, v));
    } else {
      return ShadeMaterial(t, mesh, view, a, b, g, u, v);
    }
  }
}

void StorePixel(uint8_t* out, V3 rgb) {
  out[0] = ToByte(rgb.z);
  out[1] = ToByte(rgb.y);
  out[2] = ToByte(rgb.x);
  out[3] = 255;
}

// Floor, four at a time, as Floor does it.
inline __m128 FloorFour(__m128 x) {
  const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), x), _mm_set1_ps(8388608.0f));
  const __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(x));
  const __m128 floored = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, x), _mm_set1_ps(1.0f)));
  const __m128 large = _mm_and_ps(_mm_cmpeq_ps(x, x), x);  // NaN gives 0
  return _mm_or_ps(_mm_and_ps(small, floored), _mm_andnot_ps(small, large));
}

// One byte channel of four texels as floats.
inline __m128 ChannelOf(__m128i texels, int shift) {
  return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(texels, shift), _mm_set1_epi32(0xFF)));
}

// Sample for four points of four pictures: the same steps lane by lane; the texels are fetched
// one lane at a time.
inline void SampleFour(const ModelTexture* const pictures[4], __m128 u, __m128 v, __m128& r, __m128& g, __m128& b) {
  const __m128 w = _mm_setr_ps(static_cast<float>(pictures[0]->width), static_cast<float>(pictures[1]->width),
                               static_cast<float>(pictures[2]->width), static_cast<float>(pictures[3]->width));
  const __m128 h = _mm_setr_ps(static_cast<float>(pictures[0]->height), static_cast<float>(pictures[1]->height),
                               static_cast<float>(pictures[2]->height), static_cast<float>(pictures[3]->height));
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 x = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(u, FloorFour(u)), w), half);
  const __m128 y = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(v, FloorFour(v)), h), half);
  const __m128 fx0 = FloorFour(x), fy0 = FloorFour(y);
  const __m128 fx = _mm_sub_ps(x, fx0), fy = _mm_sub_ps(y, fy0);
  alignas(16) int32_t column[4], row[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(column), _mm_cvttps_epi32(fx0));
  _mm_store_si128(reinterpret_cast<__m128i*>(row), _mm_cvttps_epi32(fy0));
  alignas(16) int32_t ta[4], tb[4], tc[4], td[4];
  for (int k = 0; k < 4; ++k) {
    const ModelTexture& picture = *pictures[k];
    const int pw = picture.width, ph = picture.height;
    int x0 = column[k];
    if (x0 < 0) x0 += pw;
    if (x0 >= pw) x0 = pw - 1;
    const int x1 = x0 + 1 >= pw ? 0 : x0 + 1;
    const int y0 = std::clamp(row[k], 0, ph - 1), y1 = std::clamp(row[k] + 1, 0, ph - 1);
    const uint8_t* row0 = picture.pixels.data() + static_cast<size_t>(y0) * pw * 4;
    const uint8_t* row1 = picture.pixels.data() + static_cast<size_t>(y1) * pw * 4;
    std::memcpy(&ta[k], row0 + x0 * 4, 4);
    std::memcpy(&tb[k], row0 + x1 * 4, 4);
    std::memcpy(&tc[k], row1 + x0 * 4, 4);
    std::memcpy(&td[k], row1 + x1 * 4, 4);
  }
  const __m128 unit = _mm_set1_ps(1.0f / 255), one = _mm_set1_ps(1.0f);
  const __m128 gx = _mm_sub_ps(one, fx), gy = _mm_sub_ps(one, fy);
  const __m128 wa = _mm_mul_ps(_mm_mul_ps(gx, gy), unit), wb = _mm_mul_ps(_mm_mul_ps(fx, gy), unit);
  const __m128 wc = _mm_mul_ps(_mm_mul_ps(gx, fy), unit), wd = _mm_mul_ps(_mm_mul_ps(fx, fy), unit);
  const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(ta)),
                bb = _mm_load_si128(reinterpret_cast<const __m128i*>(tb)),
                c = _mm_load_si128(reinterpret_cast<const __m128i*>(tc)),
                d = _mm_load_si128(reinterpret_cast<const __m128i*>(td));
  const auto channel = [&](int shift) {
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(ChannelOf(a, shift), wa), _mm_mul_ps(ChannelOf(bb, shift), wb)),
                                 _mm_mul_ps(ChannelOf(c, shift), wc)),
                      _mm_mul_ps(ChannelOf(d, shift), wd));
  };
  b = channel(0);
  g = channel(8);
  r = channel(16);
}

// ToByte, four at a time.
inline __m128i BytesOf(__m128 c) {
  const __m128 scaled = _mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f));
  return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(scaled, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

// The corners' values of Plain or Picture triangles, one triangle a lane.
struct CornerLanes {
  __m128 l0x, l0y, l0z, l1x, l1y, l1z, l2x, l2y, l2z, u0, v0, u1, v1, u2, v2;
};

// One triangle's corners in all four lanes.
CornerLanes CornersOf(const TriangleSetUp& t) {
  return {_mm_set1_ps(t.lit0.x), _mm_set1_ps(t.lit0.y), _mm_set1_ps(t.lit0.z), _mm_set1_ps(t.lit1.x),
          _mm_set1_ps(t.lit1.y), _mm_set1_ps(t.lit1.z), _mm_set1_ps(t.lit2.x), _mm_set1_ps(t.lit2.y),
          _mm_set1_ps(t.lit2.z), _mm_set1_ps(t.u0),     _mm_set1_ps(t.v0),     _mm_set1_ps(t.u1),
          _mm_set1_ps(t.v1),     _mm_set1_ps(t.u2),     _mm_set1_ps(t.v2)};
}

// The colours of four points of Plain or Picture triangles with weights (a, b, g): each lane
// the same float operations in the same order as Shade and StorePixel, so the colours are the
// same; B, G, R, 255 in memory.
template <bool textured>
__m128i ColoursFour(__m128 a, __m128 b, __m128 g, const CornerLanes& c, const ModelTexture* const pictures[4]) {
  const auto blend = [&](__m128 c0, __m128 c1, __m128 c2) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, c0), _mm_mul_ps(b, c1)), _mm_mul_ps(g, c2));
  };
  __m128 red = blend(c.l0x, c.l1x, c.l2x), green = blend(c.l0y, c.l1y, c.l2y), blue = blend(c.l0z, c.l1z, c.l2z);
  if constexpr (textured) {
    __m128 sr, sg, sb;
    SampleFour(pictures, blend(c.u0, c.u1, c.u2), blend(c.v0, c.v1, c.v2), sr, sg, sb);
    red = _mm_mul_ps(red, sr), green = _mm_mul_ps(green, sg), blue = _mm_mul_ps(blue, sb);
  }
  return _mm_or_si128(_mm_or_si128(BytesOf(blue), _mm_slli_epi32(BytesOf(green), 8)),
                      _mm_or_si128(_mm_slli_epi32(BytesOf(red), 16), _mm_set1_epi32(static_cast<int32_t>(0xFF000000u))));
}

// The pixels [from, to] of a row (offsets from the triangle's first column) where all three
// weights w can be non-negative; false when there are none. The span only bounds the loop: each
// pixel's own weights decide.
inline bool RowSpan(const TriangleSetUp& t, float w0, float w1, float w2, float r0, float r1, float r2, int lastOffset,
                    int& from, int& to) {
  float start = 0, end = static_cast<float>(lastOffset);
  bool empty = false;
  const auto limit = [&](float w, float d, float reciprocal) {
    if (d > 1e-12f) {
      start = std::max(start, -w * reciprocal);
    } else if (d < -1e-12f) {
      end = std::min(end, -w * reciprocal);
    } else if (w < 0) {
      empty = true;
    }
  };
  limit(w0, t.d0, r0);
  limit(w1, t.d1, r1);
  limit(w2, t.d2, r2);
  if (empty || !(start <= end)) return false;
  // The pixels from ceil(start) to floor(end), widened by far more than the rounding of the weights.
  constexpr float margin = 1e-3f;
  const float low = std::max(0.0f, start - margin);
  from = static_cast<int>(low);  // low ≥ 0: truncation is floor
  if (static_cast<float>(from) < low) ++from;
  to = std::min(lastOffset, static_cast<int>(end + margin));
  return from <= to;
}

// One row of a triangle as the drawing visits it: the three weights at the centre of the row's
// first pixel and the offsets [from, to] from the triangle's first column to visit.
struct TriangleRow {
  float w0 = 0, w1 = 0, w2 = 0;
  int from = 0, to = 0;
};

// The rows of one triangle: one at most eight pixels wide is visited whole (its pixels tested
// two groups of four, or eight, at a time), a wider one over the span of each row where all three
// weights can be non-negative. Where a weight meets 0 along the row is −w / Δ; the reciprocals
// are taken once.
class TriangleRows {
 public:
  explicit TriangleRows(const TriangleSetUp& t)
      : t_(t),
        cx_(t.firstColumn + 0.5f),
        lastOffset_(t.lastColumn - t.firstColumn),
        r0_(t.d0 != 0 ? 1 / t.d0 : 0),
        r1_(t.d1 != 0 ? 1 / t.d1 : 0),
        r2_(t.d2 != 0 ? 1 / t.d2 : 0) {}

  // Screen row y; false when none of its pixels can be inside the triangle.
  bool At(int y, TriangleRow& row) const {
    const float cy = y + 0.5f;
    row.w0 = ((t_.sx1 - cx_) * (t_.sy2 - cy) - (t_.sy1 - cy) * (t_.sx2 - cx_)) * t_.q;
    row.w1 = ((t_.sy0 - cy) * (t_.sx2 - cx_) - (t_.sx0 - cx_) * (t_.sy2 - cy)) * t_.q;
    row.w2 = 1 - row.w0 - row.w1;
    row.from = 0;
    row.to = lastOffset_;
    return lastOffset_ < 8 || RowSpan(t_, row.w0, row.w1, row.w2, r0_, r1_, r2_, lastOffset_, row.from, row.to);
  }

 private:
  const TriangleSetUp& t_;
  const float cx_;
  const int lastOffset_;
  const float r0_, r1_, r2_;
};

// The pixels of one triangle in screen rows [firstRow, lastRow], row by row: per row the span
// where all three weights are non-negative, per pixel the depth test and the colour of the
// triangle's kind.
template <Shading kind>
void DrawRows(const TriangleSetUp& t, int firstRow, int lastRow, const RasterMesh& mesh, const RasterView& view,
              const RasterTarget& target) {
  const TriangleRows rows(t);
  const __m128 zero = _mm_setzero_ps(), lanes = _mm_setr_ps(0, 1, 2, 3);
  const __m128 d0v = _mm_set1_ps(t.d0), d1v = _mm_set1_ps(t.d1), d2v = _mm_set1_ps(t.d2);
  const __m128 z0v = _mm_set1_ps(t.z0), z1v = _mm_set1_ps(t.z1), z2v = _mm_set1_ps(t.z2);
  // Plain and Picture pixels are coloured four at a time.
  CornerLanes corners{};
  const ModelTexture* const pictures[4] = {t.base, t.base, t.base, t.base};
  if constexpr (kind == Shading::Plain || kind == Shading::Picture) corners = CornersOf(t);
  for (int y = firstRow; y <= lastRow; ++y) {
    TriangleRow row;
    if (!rows.At(y, row)) continue;
    const float w0 = row.w0, w1 = row.w1, w2 = row.w2;
    const int from = row.from, to = row.to;
    const size_t bufferRow = static_cast<size_t>(target.height - 1 - y);
    uint8_t* colourRow = target.colour ? target.colour + bufferRow * target.width * 4 : nullptr;
    int32_t* triangleRow = target.triangles ? target.triangles + bufferRow * target.width : nullptr;
    float* depthRow = target.depth + bufferRow * target.width;
    // Four pixels at a time: their weights, the inside test and the depth test without a
    // branch, then the colour of each pixel that passed. The same float operations as one
    // pixel at a time, in the same order, so the picture is the same.
    const __m128 w0v = _mm_set1_ps(w0), w1v = _mm_set1_ps(w1), w2v = _mm_set1_ps(w2);
    const __m128 toV = _mm_set1_ps(static_cast<float>(to));
    for (int n = from; n <= to; n += 4) {
      const int x = t.firstColumn + n;
      const __m128 nv = _mm_add_ps(_mm_set1_ps(static_cast<float>(n)), lanes);
      const __m128 av = _mm_add_ps(w0v, _mm_mul_ps(nv, d0v)), bv = _mm_add_ps(w1v, _mm_mul_ps(nv, d1v)),
                   gv = _mm_add_ps(w2v, _mm_mul_ps(nv, d2v));
      // "Not below 0" lets a NaN weight through, as the depth test then stops it.
      const __m128 inside = _mm_and_ps(_mm_and_ps(_mm_cmpnlt_ps(av, zero), _mm_cmpnlt_ps(bv, zero)),
                                       _mm_and_ps(_mm_cmpnlt_ps(gv, zero), _mm_cmple_ps(nv, toV)));
      const __m128 zv =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(av, z0v), _mm_mul_ps(bv, z1v)), _mm_mul_ps(gv, z2v));
      __m128 depthV;
      if (x + 4 <= target.width) {
        depthV = _mm_loadu_ps(depthRow + x);
      } else {
        // No depth is below minus infinity: the lanes past the row fail the test.
        alignas(16) float held[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
        for (int k = 0; k < 4 && x + k < target.width; ++k) held[k] = depthRow[x + k];
        depthV = _mm_load_ps(held);
      }
      const __m128 won = _mm_and_ps(inside, _mm_cmplt_ps(zv, depthV));
      int passed = _mm_movemask_ps(won);
      if (!passed) continue;
      if constexpr (kind == Shading::Deferred || kind == Shading::DepthOnly) {
        // Triangle numbers and depths only: the four lanes are written back at once, those that
        // lost with what they held.
        if (triangleRow && x + 4 <= target.width) {
          _mm_storeu_ps(depthRow + x, _mm_or_ps(_mm_and_ps(won, zv), _mm_andnot_ps(won, depthV)));
          const __m128i wonLanes = _mm_castps_si128(won);
          const __m128i held = _mm_loadu_si128(reinterpret_cast<const __m128i*>(triangleRow + x));
          const __m128i number = _mm_set1_epi32(kind == Shading::Deferred ? t.index : -1);
          _mm_storeu_si128(reinterpret_cast<__m128i*>(triangleRow + x),
                           _mm_or_si128(_mm_and_si128(wonLanes, number), _mm_andnot_si128(wonLanes, held)));
          continue;
        }
      }
      if constexpr (kind == Shading::Plain || kind == Shading::Picture) {
        alignas(16) uint32_t colours[4];
        alignas(16) float zs[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(colours),
                        ColoursFour<kind == Shading::Picture>(av, bv, gv, corners, pictures));
        _mm_store_ps(zs, zv);
        for (; passed; passed &= passed - 1) {
          const int k = __builtin_ctz(static_cast<unsigned>(passed));
          depthRow[x + k] = zs[k];
          std::memcpy(colourRow + static_cast<size_t>(x + k) * 4, &colours[k], 4);
        }
        continue;
      }
      alignas(16) float as[4], bs[4], gs[4], zs[4];
      _mm_store_ps(as, av);
      _mm_store_ps(bs, bv);
      _mm_store_ps(gs, gv);
      _mm_store_ps(zs, zv);
      for (; passed; passed &= passed - 1) {
        const int k = __builtin_ctz(static_cast<unsigned>(passed));
        const float a = as[k], b = bs[k], g = gs[k];
        depthRow[x + k] = zs[k];
        if constexpr (kind == Shading::Deferred) {
          triangleRow[x + k] = t.index;
        } else if constexpr (kind == Shading::DepthOnly) {
          if (triangleRow) triangleRow[x + k] = -1;
          else colourRow[static_cast<size_t>(x + k) * 4 + 3] = 0;
        } else {
          StorePixel(colourRow + static_cast<size_t>(x + k) * 4, Shade<kind>(t, mesh, view, a, b, g));
        }
      }
    }
  }
}

// Works out the shading kind of a triangle and what its material needs. A picture or mouth
// triangle without texture coordinates is drawn plain.
Shading SetUpShading(const RasterMesh& mesh, int triangle, TriangleSetUp& t) {
  if (!mesh.lit) return Shading::DepthOnly;
  const int32_t k = mesh.triangleMaterial ? mesh.triangleMaterial[triangle] : -1;
  if (k == -2) return mesh.uv ? Shading::Mouth : Shading::Plain;
  t.base = PictureAt(mesh, k);
  if (!t.base || !mesh.uv) return Shading::Plain;
  if (!mesh.normals || !mesh.vcol || !mesh.materials) return Shading::Picture;
  const ModelMaterial& material = mesh.materials[k];
  if (material.reliefTexture < 0 && material.metalRoughTexture < 0) return Shading::Picture;
  t.material = &material;
  t.metalRough = PictureAt(mesh, material.metalRoughTexture);
  const ModelTexture* relief = PictureAt(mesh, material.reliefTexture);
  if (relief) {
    const uint32_t* c = t.corners;
    const V3 p0 = mesh.positions[c[0]];
    const V3 e1 = Sub(mesh.positions[c[1]], p0), e2 = Sub(mesh.positions[c[2]], p0);
    const float du1 = mesh.uv[c[1] * 2] - mesh.uv[c[0] * 2], dv1 = mesh.uv[c[1] * 2 + 1] - mesh.uv[c[0] * 2 + 1];
    const float du2 = mesh.uv[c[2] * 2] - mesh.uv[c[0] * 2], dv2 = mesh.uv[c[2] * 2 + 1] - mesh.uv[c[0] * 2 + 1];
    const float det = du1 * dv2 - du2 * dv1;
    if (std::abs(det) > 1e-14f) {
      // Positions point z away from the camera, normals toward it.
      V3 tangent = Mul(Sub(Mul(e1, dv2), Mul(e2, dv1)), 1 / det);
      V3 bitangent = Mul(Sub(Mul(e2, du1), Mul(e1, du2)), 1 / det);
      tangent.z = -tangent.z;
      bitangent.z = -bitangent.z;
      const float tl = std::sqrt(Dot(tangent, tangent)), bl = std::sqrt(Dot(bitangent, bitangent));
      if (tl > 0 && bl > 0) {
        t.tangent = Mul(tangent, material.reliefScale / tl);
        t.bitangent = Mul(bitangent, material.reliefScale / bl);
        t.relief = relief;
      }
    }
  }
  return Shading::Material;
}

void DrawTriangle(Shading kind, const TriangleSetUp& t, int firstRow, int lastRow, const RasterMesh& mesh,
                  const RasterView& view, const RasterTarget& target) {
  switch (kind) {
    case Shading::DepthOnly: return DrawRows<Shading::DepthOnly>(t, firstRow, lastRow, mesh, view, target);
    case Shading::Mouth: return DrawRows<Shading::Mouth>(t, firstRow, lastRow, mesh, view, target);
    case Shading::Material: return DrawRows<Shading::Material>(t, firstRow, lastRow, mesh, view, target);
    case Shading::Picture: return DrawRows<Shading::Picture>(t, firstRow, lastRow, mesh, view, target);
    case Shading::Plain: return DrawRows<Shading::Plain>(t, firstRow, lastRow, mesh, view, target);
    case Shading::Deferred: return DrawRows<Shading::Deferred>(t, firstRow, lastRow, mesh, view, target);
  }
}

}  // namespace

V3 SampleTexture(const ModelTexture& picture, float u, float v) { return Sample(picture, u, v); }

V3 MouthColour(float u, float v, float up, float low) {
  if (up < 0) return {1, 1, 1};
  const float deep = Ease(1.0f, 0.3f, std::abs(u)) * Ease(0.75f, 0.15f, std::abs(v - 0.42f));
  V3 c = Add(Mul(V3{0.24f, 0.07f, 0.08f}, 1 - deep), Mul(V3{0.05f, 0.012f, 0.018f}, deep));
  const float td = (u / 0.68f) * (u / 0.68f) + ((v - 1.02f) / 0.5f) * ((v - 1.02f) / 0.5f);
  if (td < 1) {
    const V3 tongue = Mul(V3{0.62f, 0.27f, 0.29f}, 0.5f + 0.5f * (1 - td));
    c = Add(c, Mul(Sub(tongue, c), Ease(1.0f, 0.72f, td)));
  }
  // A row of teeth replaces the colour where it covers the pixel.
  const auto teeth = [&](float width, float span, float along, float brightness) {
    if (std::abs(u) >= span) return;
    const float f = Frac(u / width);
    if (along >= 0.8f + 0.2f * std::sin(3.14159265f * f)) return;  // the rounded tooth edges
    const float between = Ease(0, 0.1f, std::min(f, 1 - f));
    c = Mul(V3{0.90f, 0.88f, 0.80f},
            (0.62f + 0.38f * between) * (1 - 0.55f * std::abs(u) / span) * (0.8f + 0.2f * along) * brightness);
  };
  if (low > 0 && v > 1 - low) teeth(0.19f, 0.6f, (1 - v) / low, 0.86f);
  if (up > 0 && v < up) teeth(0.24f, 0.74f, v / up, 1.0f);  // drawn last: it wins where both cover
  return c;
}

namespace {

// Screen rows [firstRow, lastRow] that triangle i can cover, clipped to [rowStart, rowEnd);
// false for a triangle with no pixel there (outside, too small, facing away).
bool ScreenTriangle(int i, int rowStart, int rowEnd, const RasterTarget& target, const RasterMesh& mesh,
                    const RasterView& view, TriangleSetUp& t) {
  t.corners = mesh.triangles + static_cast<size_t>(i) * 3;
  const V3 p0 = mesh.positions[t.corners[0]], p1 = mesh.positions[t.corners[1]], p2 = mesh.positions[t.corners[2]];
  const float sy0 = (p0.y - view.originY) * view.scale, sy1 = (p1.y - view.originY) * view.scale,
              sy2 = (p2.y - view.originY) * view.scale;
  const float minY = Min3(sy0, sy1, sy2), maxY = Max3(sy0, sy1, sy2);
  // A triangle outside the rows costs only these tests.
  if (maxY < rowStart - 1 || minY > rowEnd) return false;
  const float sx0 = (p0.x - view.originX) * view.scale, sx1 = (p1.x - view.originX) * view.scale,
              sx2 = (p2.x - view.originX) * view.scale;
  const float area = (sx1 - sx0) * (sy2 - sy0) - (sy1 - sy0) * (sx2 - sx0);
  if (!(std::abs(area) > 1e-5f)) return false;  // also a triangle with a NaN corner
  if (area < 0 && !(mesh.twoSided && mesh.twoSided[i])) return false;
  const int firstColumn = HeldFloor(Min3(sx0, sx1, sx2), 0, target.width);
  const int lastColumn = HeldCeil(Max3(sx0, sx1, sx2), -1, target.width - 1);
  // Rows whose centres lie outside the triangle's height have no pixel of it; leaving them
  // out (with a margin far beyond rounding) halves the rows of the small triangles of a
  // head. The row's weights are still those at its own centre, so nothing else changes.
  constexpr float margin = 0.01f;
  const int firstRow = std::max(HeldFloor(minY, rowStart, rowEnd), HeldCeil(minY - 0.5f - margin, rowStart, rowEnd));
  const int lastRow = std::min(HeldCeil(maxY, rowStart - 1, rowEnd - 1), HeldFloor(maxY - 0.5f + margin, rowStart - 1, rowEnd - 1));
  if (firstColumn > lastColumn || firstRow > lastRow) return false;

  t.sx0 = sx0, t.sy0 = sy0, t.sx1 = sx1, t.sy1 = sy1, t.sx2 = sx2, t.sy2 = sy2;
  t.q = 1 / area;
  t.d0 = (sy1 - sy2) * t.q, t.d1 = (sy2 - sy0) * t.q, t.d2 = -t.d0 - t.d1;
  t.z0 = p0.z, t.z1 = p1.z, t.z2 = p2.z;
  t.firstColumn = firstColumn, t.lastColumn = lastColumn, t.firstRow = firstRow, t.lastRow = lastRow;
  return true;
}

// The shading kind of triangle i with what its colours need: the corners' lit colours and
// texture coordinates, read once instead of per pixel.
Shading SetUpColours(const RasterMesh& mesh, int i, TriangleSetUp& t) {
  const Shading kind = SetUpShading(mesh, i, t);
  if (kind != Shading::DepthOnly) {
    const uint32_t* c = t.corners;
    t.lit0 = mesh.lit[c[0]], t.lit1 = mesh.lit[c[1]], t.lit2 = mesh.lit[c[2]];
    if (mesh.uv) {
      t.u0 = mesh.uv[c[0] * 2], t.v0 = mesh.uv[c[0] * 2 + 1];
      t.u1 = mesh.uv[c[1] * 2], t.v1 = mesh.uv[c[1] * 2 + 1];
      t.u2 = mesh.uv[c[2] * 2], t.v2 = mesh.uv[c[2] * 2 + 1];
    }
  }
  return kind;
}

// GCC lets a cloned function take in everything it calls; clang refuses the pair.
#if defined(__clang__)
#define QV_CLONE_FLATTEN
#else
#define QV_CLONE_FLATTEN gnu::flatten
#endif

// Triangle i's pixels in rows [rowStart, rowEnd). Everything it calls is made part of it, so
// with AVX2 the roundings and the four-pixel tests of the whole triangle use it.
[[gnu::target_clones("avx2", "default"), QV_CLONE_FLATTEN]] void DrawTriangleInRows(int i, int rowStart, int rowEnd, const RasterTarget& target, const RasterMesh& mesh,
                        const RasterView& view) {
  TriangleSetUp t;
  if (!ScreenTriangle(i, rowStart, rowEnd, target, mesh, view, t)) return;
  // With triangle numbers kept the shading waits for the resolve.
  if (target.triangles) {
    t.index = i;
    DrawTriangle(mesh.lit ? Shading::Deferred : Shading::DepthOnly, t, t.firstRow, t.lastRow, mesh, view, target);
    return;
  }
  DrawTriangle(SetUpColours(mesh, i, t), t, t.firstRow, t.lastRow, mesh, view, target);
}

bool Drawable(const RasterTarget& target, const RasterMesh& mesh) {
  return target.width > 0 && target.height > 0 && mesh.triangles && mesh.positions;
}

}  // namespace

void RasterizeTriangles(int rowStart, int rowEnd, const RasterTarget& target, const RasterMesh& mesh,
                        const RasterView& view) {
  rowStart = std::max(rowStart, 0);
  rowEnd = std::min(rowEnd, target.height);
  if (rowStart >= rowEnd || !Drawable(target, mesh)) return;
  for (int i = 0; i < mesh.triangleCount; ++i) DrawTriangleInRows(i, rowStart, rowEnd, target, mesh, view);
}

namespace {

// Rows a band of the pool's work covers: short, so threads that finish early take the next one
// and a head denser at the face than at the hair still shares out evenly; and small enough that
// a band's samples stay in the processor's cache from the clearing to the resolve.
constexpr int BandRows = 32;

// What the resolve's wide shading reads of a Plain or Picture triangle, laid out so that four
// triangles' values are loaded and turned into lanes four at a time.
struct alignas(16) ShadeRecord {
  float values[24];  // sx0 sy0 sx1 sy1 | sx2 sy2 q – | lit0 lit1.x | lit1.yz lit2.xy | lit2.z u0 v0 u1 | v1 u2 v2 –
};

ShadeRecord RecordOf(const TriangleSetUp& t) {
  return {{t.sx0, t.sy0, t.sx1, t.sy1, t.sx2, t.sy2, t.q, 0, t.lit0.x, t.lit0.y, t.lit0.z, t.lit1.x, t.lit1.y, t.lit1.z,
           t.lit2.x, t.lit2.y, t.lit2.z, t.u0, t.v0, t.u1, t.v1, t.u2, t.v2, 0}};
}

// A drawing's triangles worked out once: each one's screen set-up over the whole target (rows,
// weights, corners' colours) and its shading kind, and the triangles of each band of rows in
// their order, so that neither a band nor the resolve works a triangle out again.
struct PreparedMesh {
  const RasterMesh* mesh = nullptr;
  std::vector<TriangleSetUp> setUps;  // by triangle number; firstRow > lastRow: not drawn
  std::vector<Shading> kinds;         // DepthOnly for a triangle not drawn
  std::vector<ShadeRecord> records;   // of the Plain and Picture triangles, for the resolve's wide shading
  std::vector<int> bandStart, order;  // band b's triangles: order[bandStart[b]] up to order[bandStart[b + 1]]
};

[[gnu::target_clones("avx2", "default"), QV_CLONE_FLATTEN]] void PrepareTriangles(int begin, int end,
                                                                                const RasterTarget& target,
                                                                                const RasterMesh& mesh,
                                                                                const RasterView& view,
                                                                                PreparedMesh& prepared) {
  for (int i = begin; i < end; ++i) {
    TriangleSetUp& t = prepared.setUps[i];
    t = TriangleSetUp{};
    if (!ScreenTriangle(i, 0, target.height, target, mesh, view, t)) {
      t.firstRow = 1, t.lastRow = 0;
      prepared.kinds[i] = Shading::DepthOnly;
      continue;
    }
    t.index = i;
    prepared.kinds[i] = SetUpColours(mesh, i, t);
    const bool wide = prepared.kinds[i] == Shading::Plain || prepared.kinds[i] == Shading::Picture;
    if (wide && target.triangles) prepared.records[i] = RecordOf(t);
  }
}

// The set-ups in chunks on the pool, then a counting sort into the bands that keeps the
// triangles' order within each band.
void Prepare(PreparedMesh& prepared, const RasterTarget& target, const RasterMesh& mesh, const RasterView& view) {
  prepared.mesh = &mesh;
  const int triangles = std::max(0, mesh.triangleCount);
  prepared.setUps.resize(static_cast<size_t>(triangles));
  prepared.kinds.resize(static_cast<size_t>(triangles));
  if (target.triangles) prepared.records.resize(static_cast<size_t>(triangles));
  pool::ForRows(0, triangles, 512,
                [&](int begin, int end) { PrepareTriangles(begin, end, target, mesh, view, prepared); });
  const int bandCount = (target.height + BandRows - 1) / BandRows;
  std::vector<int>& bandStart = prepared.bandStart;
  bandStart.assign(static_cast<size_t>(bandCount) + 1, 0);
  for (const TriangleSetUp& t : prepared.setUps)
    for (int b = t.firstRow / BandRows; t.firstRow <= t.lastRow && b <= t.lastRow / BandRows; ++b) ++bandStart[b + 1];
  for (int b = 0; b < bandCount; ++b) bandStart[b + 1] += bandStart[b];
  prepared.order.resize(static_cast<size_t>(bandStart[bandCount]));
  std::vector<int> next(bandStart.begin(), bandStart.end() - 1);
  for (int i = 0; i < triangles; ++i) {
    const TriangleSetUp& t = prepared.setUps[i];
    for (int b = t.firstRow / BandRows; t.firstRow <= t.lastRow && b <= t.lastRow / BandRows; ++b)
      prepared.order[next[b]++] = i;
  }
}

#if QV_AVX2_PATHS
// DrawRows of a Deferred or DepthOnly triangle into a target with triangle numbers, eight
// samples at a time: the same row spans and, lane by lane, the same float operations in the
// same order, so the same samples win with the same depths.
[[gnu::target("avx2")]] void DrawNumbersEight(const TriangleSetUp& t, int32_t number, int firstRow, int lastRow,
                                             const RasterTarget& target) {
  const TriangleRows rows(t);
  const __m256 zero = _mm256_setzero_ps(), lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
  const __m256 d0v = _mm256_set1_ps(t.d0), d1v = _mm256_set1_ps(t.d1), d2v = _mm256_set1_ps(t.d2);
  const __m256 z0v = _mm256_set1_ps(t.z0), z1v = _mm256_set1_ps(t.z1), z2v = _mm256_set1_ps(t.z2);
  const __m256i numberV = _mm256_set1_epi32(number);
  for (int y = firstRow; y <= lastRow; ++y) {
    TriangleRow row;
    if (!rows.At(y, row)) continue;
    const float w0 = row.w0, w1 = row.w1, w2 = row.w2;
    const int from = row.from, to = row.to;
    const size_t bufferRow = static_cast<size_t>(target.height - 1 - y);
    int32_t* triangleRow = target.triangles + bufferRow * target.width;
    float* depthRow = target.depth + bufferRow * target.width;
    const __m256 w0v = _mm256_set1_ps(w0), w1v = _mm256_set1_ps(w1), w2v = _mm256_set1_ps(w2);
    const __m256 toV = _mm256_set1_ps(static_cast<float>(to));
    for (int n = from; n <= to; n += 8) {
      const int x = t.firstColumn + n;
      const __m256 nv = _mm256_add_ps(_mm256_set1_ps(static_cast<float>(n)), lanes);
      const __m256 av = _mm256_add_ps(w0v, _mm256_mul_ps(nv, d0v)), bv = _mm256_add_ps(w1v, _mm256_mul_ps(nv, d1v)),
                   gv = _mm256_add_ps(w2v, _mm256_mul_ps(nv, d2v));
      const __m256 inside =
          _mm256_and_ps(_mm256_and_ps(_mm256_cmp_ps(av, zero, _CMP_NLT_US), _mm256_cmp_ps(bv, zero, _CMP_NLT_US)),
                        _mm256_and_ps(_mm256_cmp_ps(gv, zero, _CMP_NLT_US), _mm256_cmp_ps(nv, toV, _CMP_LE_OS)));
      const __m256 zv = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(av, z0v), _mm256_mul_ps(bv, z1v)), _mm256_mul_ps(gv, z2v));
      if (x + 8 <= target.width) {
        const __m256 depthV = _mm256_loadu_ps(depthRow + x);
        const __m256 won = _mm256_and_ps(inside, _mm256_cmp_ps(zv, depthV, _CMP_LT_OS));
        if (_mm256_testz_ps(won, won)) continue;
        _mm256_storeu_ps(depthRow + x, _mm256_blendv_ps(depthV, zv, won));
        const __m256i held = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(triangleRow + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(triangleRow + x),
                            _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(held),
                                                                 _mm256_castsi256_ps(numberV), won)));
        continue;
      }
      // No depth is below minus infinity: the lanes past the row fail the test.
      alignas(32) float heldDepth[8] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY, -INFINITY};
      for (int k = 0; k < 8 && x + k < target.width; ++k) heldDepth[k] = depthRow[x + k];
      const __m256 won = _mm256_and_ps(inside, _mm256_cmp_ps(zv, _mm256_load_ps(heldDepth), _CMP_LT_OS));
      alignas(32) float zs[8];
      _mm256_store_ps(zs, zv);
      for (int passed = _mm256_movemask_ps(won); passed; passed &= passed - 1) {
        const int k = __builtin_ctz(static_cast<unsigned>(passed));
        depthRow[x + k] = zs[k];
        triangleRow[x + k] = number;
      }
    }
  }
}
#endif

std::atomic<bool> wideAllowed{true};

// Whether the paths of eight lanes are taken: the processor has AVX2 and tests have not held them back.
bool WidePaths() {
#if QV_AVX2_PATHS
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && wideAllowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// Band b's triangles in its rows, in the mesh's order.
[[gnu::target_clones("avx2", "default"), QV_CLONE_FLATTEN]] void DrawBand(const PreparedMesh& prepared, int b,
                                                                        const RasterTarget& target,
                                                                        const RasterView& view) {
  const RasterMesh& mesh = *prepared.mesh;
  const int rowStart = b * BandRows, rowEnd = std::min(target.height, rowStart + BandRows);
  // Triangle numbers go eight samples at a time where the processor can (never reached without AVX2).
  const bool wideNumbers = target.triangles && WidePaths();
  for (int k = prepared.bandStart[b]; k < prepared.bandStart[b + 1]; ++k) {
    const int i = prepared.order[k];
    const TriangleSetUp& t = prepared.setUps[i];
    const int firstRow = std::max(t.firstRow, rowStart), lastRow = std::min(t.lastRow, rowEnd - 1);
    if (firstRow > lastRow) continue;
    // With triangle numbers kept the shading waits for the resolve.
    const Shading kind = !target.triangles ? prepared.kinds[i] : mesh.lit ? Shading::Deferred : Shading::DepthOnly;
#if QV_AVX2_PATHS
    if (wideNumbers) {
      DrawNumbersEight(t, kind == Shading::Deferred ? t.index : -1, firstRow, lastRow, target);
      continue;
    }
#endif
    DrawTriangle(kind, t, firstRow, lastRow, mesh, view, target);
  }
}

// The lists are kept per calling thread and reused from picture to picture; the pool's threads
// must see the caller's lists, so they are named through references.
PreparedMesh& CallerMesh() {
  thread_local PreparedMesh prepared;
  return prepared;
}
PreparedMesh& CallerHiddenMesh() {
  thread_local PreparedMesh prepared;
  return prepared;
}

}  // namespace

void RasterizeInBands(const RasterTarget& target, const RasterMesh& mesh, const RasterView& view) {
  if (!Drawable(target, mesh) || mesh.triangleCount <= 0) return;
  PreparedMesh& prepared = CallerMesh();
  Prepare(prepared, target, mesh, view);
  const int bandCount = (target.height + BandRows - 1) / BandRows;
  pool::ForRows(0, bandCount, 1, [&](int firstBand, int endBand) {
    for (int b = firstBand; b < endBand; ++b) DrawBand(prepared, b, target, view);
  });
}

namespace {

// The colour of prepared triangle i at sample-space point (x, y): its weights there from its
// corners, as a row's first weights are found.
V3 ShadeTriangleAt(const PreparedMesh& prepared, int i, float x, float y, const RasterView& view) {
  if (static_cast<size_t>(i) >= prepared.kinds.size()) return {0, 0, 0};
  const TriangleSetUp& t = prepared.setUps[i];
  const RasterMesh& mesh = *prepared.mesh;
  const float a = ((t.sx1 - x) * (t.sy2 - y) - (t.sy1 - y) * (t.sx2 - x)) * t.q;
  const float b = ((t.sy0 - y) * (t.sx2 - x) - (t.sx0 - x) * (t.sy2 - y)) * t.q;
  const float g = 1 - a - b;
  switch (prepared.kinds[i]) {
    case Shading::Mouth: return Shade<Shading::Mouth>(t, mesh, view, a, b, g);
    case Shading::Material: return Shade<Shading::Material>(t, mesh, view, a, b, g);
    case Shading::Picture: return Shade<Shading::Picture>(t, mesh, view, a, b, g);
    case Shading::Plain: return Shade<Shading::Plain>(t, mesh, view, a, b, g);
    case Shading::DepthOnly:
    case Shading::Deferred: break;
  }
  return {0, 0, 0};
}

// One shading a resolve asks for: a triangle at a point of sample space.
struct ShadeJob {
  int32_t triangle;
  float x, y;
};

// The lanes of the wide shading: Plain and Picture triangles four at a time, the rest one by one.
enum ShadeLane { PlainLane, PictureLane, SingleLane, LaneCount };

ShadeLane LaneOf(const PreparedMesh& prepared, int32_t i) {
  if (static_cast<size_t>(i) >= prepared.kinds.size()) return SingleLane;
  const Shading kind = prepared.kinds[i];
  return kind == Shading::Plain ? PlainLane : kind == Shading::Picture ? PictureLane : SingleLane;
}

// Chunk c (four floats) of four records, turned so that each vector holds one value of all four.
inline void LoadLanes(const ShadeRecord* const records[4], int c, __m128& v0, __m128& v1, __m128& v2, __m128& v3) {
  v0 = _mm_load_ps(records[0]->values + 4 * c);
  v1 = _mm_load_ps(records[1]->values + 4 * c);
  v2 = _mm_load_ps(records[2]->values + 4 * c);
  v3 = _mm_load_ps(records[3]->values + 4 * c);
  _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
}

// Four shadings of Plain or Picture triangles at once, each lane as ShadeTriangleAt and StorePixel.
template <bool textured>
void ShadeFour(const PreparedMesh& prepared, const ShadeJob* jobs, uint32_t* colours) {
  const ShadeRecord* const records[4] = {&prepared.records[jobs[0].triangle], &prepared.records[jobs[1].triangle],
                                         &prepared.records[jobs[2].triangle], &prepared.records[jobs[3].triangle]};
  __m128 sx0, sy0, sx1, sy1, sx2, sy2, q, spare;
  CornerLanes c;
  LoadLanes(records, 0, sx0, sy0, sx1, sy1);
  LoadLanes(records, 1, sx2, sy2, q, spare);
  LoadLanes(records, 2, c.l0x, c.l0y, c.l0z, c.l1x);
  LoadLanes(records, 3, c.l1y, c.l1z, c.l2x, c.l2y);
  LoadLanes(records, 4, c.l2z, c.u0, c.v0, c.u1);
  LoadLanes(records, 5, c.v1, c.u2, c.v2, spare);
  const __m128 x = _mm_setr_ps(jobs[0].x, jobs[1].x, jobs[2].x, jobs[3].x);
  const __m128 y = _mm_setr_ps(jobs[0].y, jobs[1].y, jobs[2].y, jobs[3].y);
  const __m128 a = _mm_mul_ps(
      _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(sx1, x), _mm_sub_ps(sy2, y)), _mm_mul_ps(_mm_sub_ps(sy1, y), _mm_sub_ps(sx2, x))), q);
  const __m128 b = _mm_mul_ps(
      _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(sy0, y), _mm_sub_ps(sx2, x)), _mm_mul_ps(_mm_sub_ps(sx0, x), _mm_sub_ps(sy2, y))), q);
  const __m128 g = _mm_sub_ps(_mm_sub_ps(_mm_set1_ps(1.0f), a), b);
  const ModelTexture* pictures[4] = {nullptr, nullptr, nullptr, nullptr};
  if constexpr (textured)
    for (int k = 0; k < 4; ++k) pictures[k] = prepared.setUps[jobs[k].triangle].base;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(colours), ColoursFour<textured>(a, b, g, c, pictures));
}

// One triangle's part of a mixed pixel: its lane and the number of samples it won.
struct MixedPart {
  uint8_t lane;
  uint8_t count;
};

// A row's shadings of pixels that several triangles share, by lane, their colours in the order
// asked, those pixels and their parts in order. Sized for a whole row once, then filled by count.
struct RowShadings {
  std::vector<ShadeJob> jobs[LaneCount];
  std::vector<uint32_t> colours[LaneCount];
  std::vector<int32_t> mixedPixels;
  std::vector<uint8_t> partCounts;  // per mixed pixel
  std::vector<MixedPart> parts;
  std::vector<int32_t> whole;  // per pixel of the row: its one triangle, or MixedPixel
  void Reserve(int width) {
    const size_t most = static_cast<size_t>(width) * 4 + 8;  // four parts a pixel, and a wide group's spare lanes
    for (int lane = 0; lane < LaneCount; ++lane) {
      if (jobs[lane].size() < most) jobs[lane].resize(most);
      if (colours[lane].size() < most) colours[lane].resize(most);
    }
    if (parts.size() < most) parts.resize(most);
    if (mixedPixels.size() < static_cast<size_t>(width)) mixedPixels.resize(width), partCounts.resize(width);
    if (whole.size() < static_cast<size_t>(width)) whole.resize(width);
  }
};

RowShadings& ThreadRowShadings() {
  thread_local RowShadings shadings;
  return shadings;
}

// The parts of a mixed picture pixel x of a row: f(triangle, count, sample-space x, y) once for
// each triangle that won some of its samples, in the order of the samples, at the middle of them.
// The samples' coordinates are halves well inside a float's whole numbers, so their sums are exact
// in any order.
template <typename F>
inline void MixedPixelParts(const int32_t* upper, const int32_t* lower, int x, float upperY, F&& f) {
  const int32_t won[4] = {upper[2 * x], upper[2 * x + 1], lower[2 * x], lower[2 * x + 1]};
  const float left = 2 * x + 0.5f, lowerY = upperY - 1;
  unsigned pending = 0xF;
  for (int k = 0; k < 4; ++k) {
    if (!(pending >> k & 1)) continue;
    const int32_t i = won[k];
    const unsigned same = static_cast<unsigned>(won[0] == i) | static_cast<unsigned>(won[1] == i) << 1 |
                          static_cast<unsigned>(won[2] == i) << 2 | static_cast<unsigned>(won[3] == i) << 3;
    pending &= ~same;
    if (i < 0) continue;
    const unsigned count = static_cast<unsigned>(__builtin_popcount(same));
    const float mx = static_cast<float>(count) * left + static_cast<float>(__builtin_popcount(same & 0xA));
    const float my = static_cast<float>(__builtin_popcount(same & 0x3)) * upperY +
                     static_cast<float>(__builtin_popcount(same & 0xC)) * lowerY;
    f(i, count, mx / count, my / count);
  }
}

// Whether triangle i won all four samples of picture pixel x.
inline bool WholePixel(const int32_t* upper, const int32_t* lower, int x, int32_t i) {
  return upper[2 * x] == i && upper[2 * x + 1] == i && lower[2 * x] == i && lower[2 * x + 1] == i;
}

// Each picture pixel x of a row: the triangle that won all four of its samples, or MixedPixel.
constexpr int32_t MixedPixel = -2;
void WholePixels(const int32_t* upper, const int32_t* lower, int width, int32_t* whole) {
  int x = 0;
  for (; x + 4 <= width; x += 4) {
    const __m128 u0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 2 * x)));
    const __m128 u1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(upper + 2 * x + 4)));
    const __m128 l0 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + 2 * x)));
    const __m128 l1 = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lower + 2 * x + 4)));
    const __m128i ue = _mm_castps_si128(_mm_shuffle_ps(u0, u1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i uo = _mm_castps_si128(_mm_shuffle_ps(u0, u1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i le = _mm_castps_si128(_mm_shuffle_ps(l0, l1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i lo = _mm_castps_si128(_mm_shuffle_ps(l0, l1, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m128i same =
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi32(ue, uo), _mm_cmpeq_epi32(le, lo)), _mm_cmpeq_epi32(ue, le));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(whole + x),
                     _mm_or_si128(_mm_and_si128(same, ue), _mm_andnot_si128(same, _mm_set1_epi32(MixedPixel))));
  }
  for (; x < width; ++x) whole[x] = WholePixel(upper, lower, x, upper[2 * x]) ? upper[2 * x] : MixedPixel;
}

// The end of the run of equal values that starts at x, four values compared at a time.
inline int RunEnd(const int32_t* values, int x, int width) {
  const __m128i value = _mm_set1_epi32(values[x]);
  int end = x + 1;
  for (; end + 4 <= width; end += 4) {
    const int same = _mm_movemask_ps(
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + end)), value)));
    if (same != 0xF) return end + __builtin_ctz(static_cast<unsigned>(~same));
  }
  while (end < width && values[end] == values[x]) ++end;
  return end;
}

// The colours of pixels [from, to) of a row that Plain or Picture triangle t has whole, four at
// a time with its corners read once: each lane as ShadeFour does it.
template <bool textured>
void ShadeRunFour(const TriangleSetUp& t, int from, int to, float middleY, uint8_t* row) {
  const CornerLanes c = CornersOf(t);
  const ModelTexture* const pictures[4] = {t.base, t.base, t.base, t.base};
  const __m128 sx0 = _mm_set1_ps(t.sx0), sy0 = _mm_set1_ps(t.sy0), sx1 = _mm_set1_ps(t.sx1),
               sy1 = _mm_set1_ps(t.sy1), sx2 = _mm_set1_ps(t.sx2), sy2 = _mm_set1_ps(t.sy2), q = _mm_set1_ps(t.q);
  const __m128 y = _mm_set1_ps(middleY), half = _mm_set1_ps(0.5f);
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
  for (int k = from; k < to; k += 4) {
    // A short last group repeats its last pixel in the lanes past the run.
    __m128i column = _mm_add_epi32(_mm_set1_epi32(k), lanes);
    const __m128i last = _mm_set1_epi32(to - 1);
    column = _mm_or_si128(_mm_and_si128(_mm_cmpgt_epi32(column, last), last),
                          _mm_andnot_si128(_mm_cmpgt_epi32(column, last), column));
    const __m128 x = _mm_add_ps(_mm_add_ps(_mm_cvtepi32_ps(_mm_add_epi32(column, column)), half), half);
    const __m128 a = _mm_mul_ps(
        _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(sx1, x), _mm_sub_ps(sy2, y)), _mm_mul_ps(_mm_sub_ps(sy1, y), _mm_sub_ps(sx2, x))), q);
    const __m128 b = _mm_mul_ps(
        _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(sy0, y), _mm_sub_ps(sx2, x)), _mm_mul_ps(_mm_sub_ps(sx0, x), _mm_sub_ps(sy2, y))), q);
    const __m128 g = _mm_sub_ps(_mm_sub_ps(_mm_set1_ps(1.0f), a), b);
    const __m128i colours = ColoursFour<textured>(a, b, g, c, pictures);
    if (k + 4 <= to) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + static_cast<size_t>(k) * 4), colours);
    } else {
      alignas(16) uint32_t held[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(held), colours);
      std::memcpy(row + static_cast<size_t>(k) * 4, held, static_cast<size_t>(to - k) * 4);
    }
  }
}

// The same eight at a time with AVX2, for a processor that has it: every lane the same float
// operations in the same order (no fused multiply-add).
#if QV_AVX2_PATHS
[[gnu::target("avx2")]] inline __m256 FloorEight(__m256 x) {
  const __m256 small = _mm256_cmp_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), x), _mm256_set1_ps(8388608.0f), _CMP_LT_OQ);
  const __m256 t = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(x));
  const __m256 floored = _mm256_sub_ps(t, _mm256_and_ps(_mm256_cmp_ps(t, x, _CMP_GT_OQ), _mm256_set1_ps(1.0f)));
  const __m256 large = _mm256_and_ps(_mm256_cmp_ps(x, x, _CMP_EQ_OQ), x);
  return _mm256_blendv_ps(large, floored, small);
}

[[gnu::target("avx2")]] inline __m256 ChannelOfEight(__m256i texels, int shift) {
  return _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(texels, shift), _mm256_set1_epi32(0xFF)));
}

[[gnu::target("avx2")]] inline __m256i BytesOfEight(__m256 c) {
  const __m256 scaled = _mm256_add_ps(_mm256_mul_ps(c, _mm256_set1_ps(255.0f)), _mm256_set1_ps(0.5f));
  return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(scaled, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

// One channel of four texels' bilinear blend, lane by lane.
[[gnu::target("avx2")]] inline __m256 BilinearEight(__m256i a, __m256i b, __m256i c, __m256i d, int shift, __m256 wa,
                                                   __m256 wb, __m256 wc, __m256 wd) {
  return _mm256_add_ps(
      _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(ChannelOfEight(a, shift), wa), _mm256_mul_ps(ChannelOfEight(b, shift), wb)),
                    _mm256_mul_ps(ChannelOfEight(c, shift), wc)),
      _mm256_mul_ps(ChannelOfEight(d, shift), wd));
}

// a × c0 + b × c1 + g × c2, lane by lane, in that order.
[[gnu::target("avx2")]] inline __m256 BlendEight(__m256 a, __m256 b, __m256 g, __m256 c0, __m256 c1, __m256 c2) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a, c0), _mm256_mul_ps(b, c1)), _mm256_mul_ps(g, c2));
}

// Sample at eight points of one picture, each lane as Sample.
[[gnu::target("avx2")]] inline void SampleEight(const ModelTexture& picture, __m256 u, __m256 v, __m256& r, __m256& g,
                                               __m256& b) {
  const int pw = picture.width, ph = picture.height;
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 x = _mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(u, FloorEight(u)), _mm256_set1_ps(static_cast<float>(pw))), half);
  const __m256 y = _mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(v, FloorEight(v)), _mm256_set1_ps(static_cast<float>(ph))), half);
  const __m256 fx0 = FloorEight(x), fy0 = FloorEight(y);
  const __m256 fx = _mm256_sub_ps(x, fx0), fy = _mm256_sub_ps(y, fy0);
  const __m256i w = _mm256_set1_epi32(pw), zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
  const __m256i lastColumn = _mm256_set1_epi32(pw - 1), lastRow = _mm256_set1_epi32(ph - 1);
  __m256i x0 = _mm256_cvttps_epi32(fx0);
  x0 = _mm256_add_epi32(x0, _mm256_and_si256(_mm256_cmpgt_epi32(zero, x0), w));
  x0 = _mm256_max_epi32(_mm256_min_epi32(x0, lastColumn), zero);
  const __m256i x1 = _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_add_epi32(x0, one), lastColumn), _mm256_add_epi32(x0, one));
  const __m256i row = _mm256_cvttps_epi32(fy0);
  const __m256i y0 = _mm256_max_epi32(_mm256_min_epi32(row, lastRow), zero);
  const __m256i y1 = _mm256_max_epi32(_mm256_min_epi32(_mm256_add_epi32(row, one), lastRow), zero);
  const __m256i row0 = _mm256_mullo_epi32(y0, w), row1 = _mm256_mullo_epi32(y1, w);
  // The texels one by one: a gather instruction is slower than plain loads on many processors.
  alignas(32) int32_t at[4][8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(at[0]), _mm256_add_epi32(row0, x0));
  _mm256_store_si256(reinterpret_cast<__m256i*>(at[1]), _mm256_add_epi32(row0, x1));
  _mm256_store_si256(reinterpret_cast<__m256i*>(at[2]), _mm256_add_epi32(row1, x0));
  _mm256_store_si256(reinterpret_cast<__m256i*>(at[3]), _mm256_add_epi32(row1, x1));
  const uint8_t* const pixels = picture.pixels.data();
  const auto texels = [pixels](const int32_t* at) {
    std::array<int32_t, 8> four;
    for (int k = 0; k < 8; ++k) std::memcpy(&four[k], pixels + static_cast<size_t>(at[k]) * 4, 4);
    return four;
  };
  const std::array<int32_t, 8> ta = texels(at[0]), tb = texels(at[1]), tc = texels(at[2]), td = texels(at[3]);
  const __m256i a = _mm256_setr_epi32(ta[0], ta[1], ta[2], ta[3], ta[4], ta[5], ta[6], ta[7]);
  const __m256i bb = _mm256_setr_epi32(tb[0], tb[1], tb[2], tb[3], tb[4], tb[5], tb[6], tb[7]);
  const __m256i c = _mm256_setr_epi32(tc[0], tc[1], tc[2], tc[3], tc[4], tc[5], tc[6], tc[7]);
  const __m256i d = _mm256_setr_epi32(td[0], td[1], td[2], td[3], td[4], td[5], td[6], td[7]);
  const __m256 unit = _mm256_set1_ps(1.0f / 255), onef = _mm256_set1_ps(1.0f);
  const __m256 gx = _mm256_sub_ps(onef, fx), gy = _mm256_sub_ps(onef, fy);
  const __m256 wa = _mm256_mul_ps(_mm256_mul_ps(gx, gy), unit), wb = _mm256_mul_ps(_mm256_mul_ps(fx, gy), unit);
  const __m256 wc = _mm256_mul_ps(_mm256_mul_ps(gx, fy), unit), wd = _mm256_mul_ps(_mm256_mul_ps(fx, fy), unit);
  b = BilinearEight(a, bb, c, d, 0, wa, wb, wc, wd);
  g = BilinearEight(a, bb, c, d, 8, wa, wb, wc, wd);
  r = BilinearEight(a, bb, c, d, 16, wa, wb, wc, wd);
}

// B, G, R, 255 in memory, eight pixels, each channel as ToByte.
[[gnu::target("avx2")]] inline __m256i ColoursOfEight(__m256 red, __m256 green, __m256 blue) {
  return _mm256_or_si256(_mm256_or_si256(BytesOfEight(blue), _mm256_slli_epi32(BytesOfEight(green), 8)),
                         _mm256_or_si256(_mm256_slli_epi32(BytesOfEight(red), 16),
                                         _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u))));
}

// ShadeRunFour eight at a time.
template <bool textured>
[[gnu::target("avx2")]] void ShadeRunEight(const TriangleSetUp& t, int from, int to, float middleY, uint8_t* row) {
  const __m256 sx0 = _mm256_set1_ps(t.sx0), sy0 = _mm256_set1_ps(t.sy0), sx1 = _mm256_set1_ps(t.sx1), sy1 = _mm256_set1_ps(t.sy1), sx2 = _mm256_set1_ps(t.sx2),
               sy2 = _mm256_set1_ps(t.sy2), q = _mm256_set1_ps(t.q);
  const __m256 l0x = _mm256_set1_ps(t.lit0.x), l0y = _mm256_set1_ps(t.lit0.y), l0z = _mm256_set1_ps(t.lit0.z), l1x = _mm256_set1_ps(t.lit1.x),
               l1y = _mm256_set1_ps(t.lit1.y), l1z = _mm256_set1_ps(t.lit1.z), l2x = _mm256_set1_ps(t.lit2.x), l2y = _mm256_set1_ps(t.lit2.y),
               l2z = _mm256_set1_ps(t.lit2.z);
  const __m256 u0 = _mm256_set1_ps(t.u0), v0 = _mm256_set1_ps(t.v0), u1 = _mm256_set1_ps(t.u1), v1 = _mm256_set1_ps(t.v1), u2 = _mm256_set1_ps(t.u2), v2 = _mm256_set1_ps(t.v2);
  const __m256 y = _mm256_set1_ps(middleY), half = _mm256_set1_ps(0.5f);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), last = _mm256_set1_epi32(to - 1);
  for (int k = from; k < to; k += 8) {
    // A short last group repeats its last pixel in the lanes past the run.
    const __m256i column = _mm256_min_epi32(_mm256_add_epi32(_mm256_set1_epi32(k), lanes), last);
    const __m256 x = _mm256_add_ps(_mm256_add_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(column, column)), half), half);
    const __m256 a = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(sx1, x), _mm256_sub_ps(sy2, y)),
                                                 _mm256_mul_ps(_mm256_sub_ps(sy1, y), _mm256_sub_ps(sx2, x))),
                                   q);
    const __m256 b = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(sy0, y), _mm256_sub_ps(sx2, x)),
                                                 _mm256_mul_ps(_mm256_sub_ps(sx0, x), _mm256_sub_ps(sy2, y))),
                                   q);
    const __m256 g = _mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), a), b);
    __m256 red = BlendEight(a, b, g, l0x, l1x, l2x), green = BlendEight(a, b, g, l0y, l1y, l2y),
           blue = BlendEight(a, b, g, l0z, l1z, l2z);
    if constexpr (textured) {
      __m256 sr, sg, sb;
      SampleEight(*t.base, BlendEight(a, b, g, u0, u1, u2), BlendEight(a, b, g, v0, v1, v2), sr, sg, sb);
      red = _mm256_mul_ps(red, sr), green = _mm256_mul_ps(green, sg), blue = _mm256_mul_ps(blue, sb);
    }
    const __m256i colours = ColoursOfEight(red, green, blue);
    if (k + 8 <= to) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + static_cast<size_t>(k) * 4), colours);
    } else {
      alignas(32) uint32_t held[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(held), colours);
      std::memcpy(row + static_cast<size_t>(k) * 4, held, static_cast<size_t>(to - k) * 4);
    }
  }
}

// Eight shadings of Plain or Picture triangles at once, each lane as ShadeFour: the triangles'
// values gathered from their records. Textured lanes of more than one picture go four by four.
template <bool textured>
[[gnu::target("avx2")]] void ShadeJobsEight(const PreparedMesh& prepared, const ShadeJob* jobs, uint32_t* colours) {
  if constexpr (textured) {
    const ModelTexture* const picture = prepared.setUps[jobs[0].triangle].base;
    for (int k = 1; k < 8; ++k)
      if (prepared.setUps[jobs[k].triangle].base != picture) {
        ShadeFour<true>(prepared, jobs, colours);
        ShadeFour<true>(prepared, jobs + 4, colours + 4);
        return;
      }
  }
  alignas(32) float xs[8], ys[8];
  for (int k = 0; k < 8; ++k) xs[k] = jobs[k].x, ys[k] = jobs[k].y;
  // The records turned into lanes four at a time, the two halves then joined.
  const ShadeRecord* const low[4] = {&prepared.records[jobs[0].triangle], &prepared.records[jobs[1].triangle],
                                     &prepared.records[jobs[2].triangle], &prepared.records[jobs[3].triangle]};
  const ShadeRecord* const high[4] = {&prepared.records[jobs[4].triangle], &prepared.records[jobs[5].triangle],
                                      &prepared.records[jobs[6].triangle], &prepared.records[jobs[7].triangle]};
  __m256 value[24];
  for (int chunk = 0; chunk < 6; ++chunk) {
    __m128 l[4], h[4];
    LoadLanes(low, chunk, l[0], l[1], l[2], l[3]);
    LoadLanes(high, chunk, h[0], h[1], h[2], h[3]);
    for (int m = 0; m < 4; ++m) value[4 * chunk + m] = _mm256_set_m128(h[m], l[m]);
  }
  const __m256 sx0 = value[0], sy0 = value[1], sx1 = value[2], sy1 = value[3], sx2 = value[4], sy2 = value[5],
               q = value[6];
  const __m256 x = _mm256_load_ps(xs), y = _mm256_load_ps(ys);
  const __m256 a = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(sx1, x), _mm256_sub_ps(sy2, y)),
                                               _mm256_mul_ps(_mm256_sub_ps(sy1, y), _mm256_sub_ps(sx2, x))),
                                 q);
  const __m256 b = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(sy0, y), _mm256_sub_ps(sx2, x)),
                                               _mm256_mul_ps(_mm256_sub_ps(sx0, x), _mm256_sub_ps(sy2, y))),
                                 q);
  const __m256 g = _mm256_sub_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), a), b);
  __m256 red = BlendEight(a, b, g, value[8], value[11],
                          value[14]);
  __m256 green = BlendEight(a, b, g, value[9], value[12],
                            value[15]);
  __m256 blue = BlendEight(a, b, g, value[10], value[13],
                           value[16]);
  if constexpr (textured) {
    const __m256 u = BlendEight(a, b, g, value[17], value[19],
                                value[21]);
    const __m256 v = BlendEight(a, b, g, value[18], value[20],
                                value[22]);
    __m256 sr, sg, sb;
    SampleEight(*prepared.setUps[jobs[0].triangle].base, u, v, sr, sg, sb);
    red = _mm256_mul_ps(red, sr), green = _mm256_mul_ps(green, sg), blue = _mm256_mul_ps(blue, sb);
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(colours), ColoursOfEight(red, green, blue));
}
#endif

// Picture rows [begin, end) from sample rows 2 × begin up to 2 × end of the buffer. A pixel one
// triangle has whole takes its colour at the pixel's middle; a run of such pixels of a Plain or
// Picture triangle is shaded with the triangle's values read once, eight or four at a time. The
// pixels several triangles share are gathered, their shadings made by lane, then summed into them.
template <bool wide>
[[gnu::always_inline]] inline void ResolveRowsWith(int begin, int end, const RasterTarget& target,
                                                   const PreparedMesh& prepared, const RasterView& view, uint8_t* out,
                                                   int stride) {
  RowShadings& shadings = ThreadRowShadings();
  const int sampleWidth = target.width, width = target.width / 2;
  shadings.Reserve(width);
  int32_t* const whole = shadings.whole.data();
  ShadeJob* const jobs[LaneCount] = {shadings.jobs[0].data(), shadings.jobs[1].data(), shadings.jobs[2].data()};
  uint32_t* const colours[LaneCount] = {shadings.colours[0].data(), shadings.colours[1].data(),
                                        shadings.colours[2].data()};
  MixedPart* const parts = shadings.parts.data();
  for (int y = begin; y < end; ++y) {
    const int32_t* upper = target.triangles + static_cast<size_t>(2 * y) * sampleWidth;
    const int32_t* lower = upper + sampleWidth;
    // The buffer's rows run down the picture, sample space up it.
    const float upperY = static_cast<float>(target.height - 1 - 2 * y) + 0.5f, middleY = upperY - 0.5f;
    uint8_t* const row = out + static_cast<size_t>(y) * stride;
    size_t jobCount[LaneCount] = {0, 0, 0}, partCount = 0, mixedCount = 0;
    WholePixels(upper, lower, width, whole);
    for (int x = 0; x < width;) {
      const int32_t i = whole[x];
      const int runEnd = RunEnd(whole, x, width);
      if (i == MixedPixel) {
        for (int m = x; m < runEnd; ++m) {
          const size_t firstPart = partCount;
          MixedPixelParts(upper, lower, m, upperY, [&](int32_t triangle, unsigned count, float sx, float sy) {
            const ShadeLane lane = LaneOf(prepared, triangle);
            jobs[lane][jobCount[lane]++] = {triangle, sx, sy};
            parts[partCount++] = {static_cast<uint8_t>(lane), static_cast<uint8_t>(count)};
          });
          shadings.mixedPixels[mixedCount] = m;
          shadings.partCounts[mixedCount++] = static_cast<uint8_t>(partCount - firstPart);
        }
      } else if (i < 0) {
        std::memset(row + static_cast<size_t>(x) * 4, 0, static_cast<size_t>(runEnd - x) * 4);
      } else if (const ShadeLane lane = LaneOf(prepared, i); lane == SingleLane) {
        for (int m = x; m < runEnd; ++m)
          StorePixel(row + static_cast<size_t>(m) * 4, ShadeTriangleAt(prepared, i, (2 * m + 0.5f) + 0.5f, middleY, view));
      } else {
        const TriangleSetUp& t = prepared.setUps[i];
#if QV_AVX2_PATHS
        if constexpr (wide) {
          if (runEnd - x > 4) {
            if (lane == PictureLane) ShadeRunEight<true>(t, x, runEnd, middleY, row);
            else ShadeRunEight<false>(t, x, runEnd, middleY, row);
            x = runEnd;
            continue;
          }
        }
#endif
        if (lane == PictureLane) ShadeRunFour<true>(t, x, runEnd, middleY, row);
        else ShadeRunFour<false>(t, x, runEnd, middleY, row);
      }
      x = runEnd;
    }
    if (mixedCount == 0) continue;
    for (int lane = 0; lane < LaneCount; ++lane) {
      const size_t n = jobCount[lane];
      if (n == 0) continue;
      ShadeJob* const laneJobs = jobs[lane];
      uint32_t* const laneColours = colours[lane];
      if (lane == SingleLane) {
        for (size_t k = 0; k < n; ++k) {
          uint8_t c[4];
          StorePixel(c, ShadeTriangleAt(prepared, laneJobs[k].triangle, laneJobs[k].x, laneJobs[k].y, view));
          std::memcpy(&laneColours[k], c, 4);
        }
        continue;
      }
      // A short last group repeats the last shading in the lanes past the end.
      for (size_t k = n; k < n + 8; ++k) laneJobs[k] = laneJobs[n - 1];
      size_t k = 0;
#if QV_AVX2_PATHS
      if constexpr (wide) {
        for (; k + 4 < n; k += 8) {
          if (lane == PictureLane) ShadeJobsEight<true>(prepared, laneJobs + k, laneColours + k);
          else ShadeJobsEight<false>(prepared, laneJobs + k, laneColours + k);
        }
      }
#endif
      for (; k < n; k += 4) {
        if (lane == PictureLane) ShadeFour<true>(prepared, laneJobs + k, laneColours + k);
        else ShadeFour<false>(prepared, laneJobs + k, laneColours + k);
      }
    }
    size_t next[LaneCount] = {0, 0, 0};
    const MixedPart* part = parts;
    for (size_t m = 0; m < mixedCount; ++m) {
      unsigned sum[4] = {2, 2, 2, 2};
      for (const MixedPart* last = part + shadings.partCounts[m]; part < last; ++part) {
        uint8_t c[4];
        std::memcpy(c, &colours[part->lane][next[part->lane]++], 4);
        const unsigned count = part->count;
        sum[0] += c[0] * count, sum[1] += c[1] * count, sum[2] += c[2] * count, sum[3] += 255 * count;
      }
      uint8_t* o = row + static_cast<size_t>(shadings.mixedPixels[m]) * 4;
      o[0] = static_cast<uint8_t>(sum[0] / 4), o[1] = static_cast<uint8_t>(sum[1] / 4);
      o[2] = static_cast<uint8_t>(sum[2] / 4), o[3] = static_cast<uint8_t>(sum[3] / 4);
    }
  }
}

[[gnu::flatten]] void ResolveRowsBaseline(int begin, int end, const RasterTarget& target, const PreparedMesh& prepared,
                                          const RasterView& view, uint8_t* out, int stride) {
  ResolveRowsWith<false>(begin, end, target, prepared, view, out, stride);
}

#if QV_AVX2_PATHS
[[gnu::target("avx2"), gnu::flatten]] void ResolveRowsAvx2(int begin, int end, const RasterTarget& target,
                                                           const PreparedMesh& prepared, const RasterView& view,
                                                           uint8_t* out, int stride) {
  ResolveRowsWith<true>(begin, end, target, prepared, view, out, stride);
}
#endif

// The build targets plain x86-64: the wide resolve is chosen by what the processor has.
void ResolveRows(int begin, int end, const RasterTarget& target, const PreparedMesh& prepared, const RasterView& view,
                 uint8_t* out, int stride) {
#if QV_AVX2_PATHS
  if (WidePaths()) return ResolveRowsAvx2(begin, end, target, prepared, view, out, stride);
#endif
  ResolveRowsBaseline(begin, end, target, prepared, view, out, stride);
}

// Screen rows [rowStart, rowEnd) of a sample target: depth beyond every depth, no triangle.
void ClearRows(const RasterTarget& target, int rowStart, int rowEnd) {
  const size_t from = static_cast<size_t>(target.height - rowEnd) * target.width;
  const size_t to = static_cast<size_t>(target.height - rowStart) * target.width;
  std::fill(target.depth + from, target.depth + to, 1e30f);
  std::fill(target.triangles + from, target.triangles + to, -1);
}

}  // namespace

void AllowWidePaths(bool allow) { wideAllowed.store(allow, std::memory_order_relaxed); }

void ResolveSamples(const RasterTarget& target, const RasterMesh& mesh, const RasterView& view, uint8_t* out,
                    int stride) {
  if (!target.triangles || !Drawable(target, mesh)) return;
  PreparedMesh& prepared = CallerMesh();
  Prepare(prepared, target, mesh, view);
  pool::ForRows(0, target.height / 2, 8,
                [&](int begin, int end) { ResolveRows(begin, end, target, prepared, view, out, stride); });
}

void RasterizeAndResolve(const RasterTarget& target, const RasterMesh* hidden, const RasterMesh& mesh,
                         const RasterView& view, uint8_t* out, int stride) {
  if (!target.triangles || !Drawable(target, mesh)) return;
  const bool withHidden = hidden && Drawable(target, *hidden) && hidden->triangleCount > 0;
  PreparedMesh& prepared = CallerMesh();
  PreparedMesh& hiddenPrepared = CallerHiddenMesh();
  if (withHidden) Prepare(hiddenPrepared, target, *hidden, view);
  Prepare(prepared, target, mesh, view);
  const int bandCount = (target.height + BandRows - 1) / BandRows;
  const auto drawBand = [&](int b) {
    if (withHidden) DrawBand(hiddenPrepared, b, target, view);
    DrawBand(prepared, b, target, view);
  };
  if (target.height % 2 != 0) {
    // A pixel's two sample rows would fall in two bands: clear, draw and resolve one after another.
    ClearRows(target, 0, target.height);
    pool::ForRows(0, bandCount, 1, [&](int firstBand, int endBand) {
      for (int b = firstBand; b < endBand; ++b) drawBand(b);
    });
    pool::ForRows(0, target.height / 2, 8,
                  [&](int begin, int end) { ResolveRows(begin, end, target, prepared, view, out, stride); });
    return;
  }
  // Each band is cleared, drawn and resolved while its samples are in the cache; a band's
  // buffer rows pair into whole pixel rows since the band starts on an even row.
  pool::ForRows(0, bandCount, 1, [&](int firstBand, int endBand) {
    for (int b = firstBand; b < endBand; ++b) {
      const int rowStart = b * BandRows, rowEnd = std::min(target.height, rowStart + BandRows);
      ClearRows(target, rowStart, rowEnd);
      drawBand(b);
      ResolveRows((target.height - rowEnd) / 2, (target.height - rowStart) / 2, target, prepared, view, out, stride);
    }
  });
}
