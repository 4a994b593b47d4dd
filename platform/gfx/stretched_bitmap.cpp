// A bitmap drawn through any affine transform after a vertical stretch of its rows, sampled
// in row bands on the pool. Cairo draws a turned bitmap on one thread through its general
// path (a polygon mask, then a transformed fetch per span); a face turned on the frame
// costs that every frame. Here every device pixel samples the source once, bilinearly, with
// the picture's outline softened over a pixel as Cairo's antialiased rectangle is.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <immintrin.h>

#include "platform/gfx/canvas_impl.h"
#include "platform/pool/pool.h"

namespace gfx {

namespace {

inline float SourceRowOf(const RowStretch& rows, float drawn) {
  if (rows.count == 0) return drawn;
  int i = 0;
  while (i + 1 < rows.count && drawn >= rows.pieces[i + 1].drawnFrom) ++i;
  const RowStretch::Piece& p = rows.pieces[i];
  return p.sourceFrom + (drawn - p.drawnFrom) / p.slope;
}

}  // namespace

float RowStretch::SourceRow(float drawn) const { return SourceRowOf(*this, drawn); }

float RowStretch::DrawnRow(float source) const {
  int i = 0;
  while (i + 1 < count && source >= pieces[i + 1].sourceFrom) ++i;
  if (count == 0) return source;
  const Piece& p = pieces[i];
  return p.drawnFrom + (source - p.sourceFrom) * p.slope;
}

namespace {

// a and b blended by w of 256, two channels at once in each half.
inline uint32_t Lerp(uint32_t a, uint32_t b, uint32_t w) {
  const uint32_t v = 256 - w;
  const uint32_t rb = ((((a & 0x00FF00FFu) * v) + ((b & 0x00FF00FFu) * w)) >> 8) & 0x00FF00FFu;
  const uint32_t ag = ((((a >> 8) & 0x00FF00FFu) * v) + (((b >> 8) & 0x00FF00FFu) * w)) & 0xFF00FF00u;
  return rb | ag;
}

// Every channel times k of 256.
inline uint32_t Scale(uint32_t p, uint32_t k) {
  const uint32_t rb = (((p & 0x00FF00FFu) * k) >> 8) & 0x00FF00FFu;
  const uint32_t ag = (((p >> 8) & 0x00FF00FFu) * k) & 0xFF00FF00u;
  return rb | ag;
}

// Two 8-bit channels in each half times k / 255, rounded.
inline uint32_t TimesOver255(uint32_t halves, uint32_t k) {
  uint32_t t = halves * k + 0x00800080u;
  return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// Premultiplied s over d.
inline uint32_t Over(uint32_t s, uint32_t d) {
  const uint32_t keep = 255 - (s >> 24);
  if (keep == 0) return s;
  const uint32_t rb = TimesOver255(d & 0x00FF00FFu, keep), ag = TimesOver255((d >> 8) & 0x00FF00FFu, keep);
  // A premultiplied sum never passes 255 per channel.
  return s + (rb | (ag << 8));
}

// The eight-lane forms of the sums above, for processors with AVX2.
#define QV_WIDE [[gnu::target("avx2"), gnu::always_inline]] inline

QV_WIDE __m256 EdgeWide(__m256 d) {
  return _mm256_min_ps(_mm256_set1_ps(1), _mm256_max_ps(_mm256_setzero_ps(), _mm256_add_ps(d, _mm256_set1_ps(0.5f))));
}
// A weight of 256 doubled into both 16-bit halves of each lane.
QV_WIDE __m256i BothHalves(__m256i v) { return _mm256_or_si256(v, _mm256_slli_epi32(v, 16)); }
QV_WIDE __m256i HeldWide(__m256i value, __m256i high) {
  return _mm256_min_epi32(high, _mm256_max_epi32(_mm256_setzero_si256(), value));
}
QV_WIDE __m256i LowHalves(__m256i p) { return _mm256_and_si256(p, _mm256_set1_epi32(0x00FF00FF)); }
QV_WIDE __m256i HighHalves(__m256i p) { return LowHalves(_mm256_srli_epi32(p, 8)); }
QV_WIDE __m256i HighBytes(__m256i p) { return _mm256_and_si256(p, _mm256_set1_epi32(static_cast<int>(0xFF00FF00u))); }
QV_WIDE __m256i LerpWide(__m256i a, __m256i b, __m256i w) {
  const __m256i v = _mm256_sub_epi16(_mm256_set1_epi32(0x01000100), w);
  const __m256i rb = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_mullo_epi16(LowHalves(a), v), _mm256_mullo_epi16(LowHalves(b), w)), 8);
  const __m256i ag =
      HighBytes(_mm256_add_epi16(_mm256_mullo_epi16(HighHalves(a), v), _mm256_mullo_epi16(HighHalves(b), w)));
  return _mm256_or_si256(rb, ag);
}
QV_WIDE __m256i ScaleWide(__m256i p, __m256i k) {
  return _mm256_or_si256(_mm256_srli_epi16(_mm256_mullo_epi16(LowHalves(p), k), 8),
                         HighBytes(_mm256_mullo_epi16(HighHalves(p), k)));
}
QV_WIDE __m256i TimesOver255Wide(__m256i halves, __m256i k) {
  const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(halves, k), _mm256_set1_epi32(0x00800080));
  return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}
QV_WIDE __m256i OverWide(__m256i s, __m256i d) {
  const __m256i keep = BothHalves(_mm256_sub_epi32(_mm256_set1_epi32(255), _mm256_srli_epi32(s, 24)));
  const __m256i kept =
      _mm256_or_si256(TimesOver255Wide(LowHalves(d), keep), _mm256_slli_epi32(TimesOver255Wide(HighHalves(d), keep), 8));
  return _mm256_add_epi32(s, kept);
}

// The least and the greatest of eight lanes.
QV_WIDE int LeastLane(__m256i v) {
  __m128i m = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = _mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtsi128_si32(_mm_min_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}
QV_WIDE int GreatestLane(__m256i v) {
  __m128i m = _mm_max_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  m = _mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
  return _mm_cvtsi128_si32(_mm_max_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1))));
}

// Each lane's pixel at column `index` of a run of 8 × runs pixels (runs of 1 to 3), from
// plain loads: the gathers cost several times as much.
QV_WIDE __m256i FromRun(const uint8_t* run, __m256i index, int runs) {
  const __m256i seven = _mm256_set1_epi32(7), fifteen = _mm256_set1_epi32(15);
  // The permute reads the index's low three bits: the run of eight is chosen by the rest.
  __m256i p = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(run)), index);
  if (runs > 1)
    p = _mm256_blendv_epi8(p, _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + 32)), index),
                           _mm256_cmpgt_epi32(index, seven));
  if (runs > 2)
    p = _mm256_blendv_epi8(p, _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(run + 64)), index),
                           _mm256_cmpgt_epi32(index, fifteen));
  return p;
}

struct Sampler {
  const uint8_t* pixels;
  int stride, width, height;
  bool opaque;  // the source's alpha byte means nothing
  float drawnWidth, drawnHeight;
  Matrix toSource;  // device pixels → drawn user space
  float uReach, vReach;  // drawn units a device pixel moves across the outline
  RowStretch rows;
  uint32_t opacity;  // of 256
  bool opaqueDest;   // the target's alpha byte means nothing: it counts as opaque
  bool replace = false;  // every pixel takes the sample, the edge pixels repeating without an outline
  // Per source row the first and last column that is not clear (first > last: all clear).
  const int* firstInk = nullptr;
  const int* lastInk = nullptr;
  bool orderedPieces = false;  // each piece of `rows` starts below the one before

  uint32_t Texel(int x, int y) const {
    uint32_t p;
    std::memcpy(&p, pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4, 4);
    return opaque ? p | 0xFF000000u : p;
  }

  // The half-open columns [from, to) of a row where the outline can reach, in device pixels.
  void Span(float cy, int left, int right, int& from, int& to) const {
    if (replace) {
      from = left, to = right;
      return;
    }
    float start = static_cast<float>(left), end = static_cast<float>(right);
    // Each edge: a·x + b ≥ 0 for the pixel centre x.
    const auto limit = [&](float a, float b) {
      if (a > 1e-9f) start = std::max(start, -b / a - 0.5f);
      else if (a < -1e-9f) end = std::min(end, -b / a + 0.5f);
      else if (b < 0) end = start - 1;
    };
    const float u0 = toSource.m21 * cy + toSource.dx, v0 = toSource.m22 * cy + toSource.dy;
    limit(toSource.m11, u0 + uReach);
    limit(-toSource.m11, drawnWidth + uReach - u0);
    limit(toSource.m12, v0 + vReach);
    limit(-toSource.m12, drawnHeight + vReach - v0);
    from = std::max(left, static_cast<int>(std::floor(start)));
    to = std::min(right, static_cast<int>(std::ceil(end)) + 1);
  }

  // Narrows a row's columns to those whose samples can reach a source pixel that is not
  // clear: the rows the row's samples cross, their columns not clear, a pixel more each side.
  // Only clear samples are left out, and those draw nothing.
  void Trim(float cy, int& from, int& to) const {
    if (!firstInk || from >= to) return;
    const float u0 = toSource.m11 * (from + 0.5f) + toSource.m21 * cy + toSource.dx;
    const float u1 = toSource.m11 * (to - 0.5f) + toSource.m21 * cy + toSource.dx;
    const float v0 = toSource.m12 * (from + 0.5f) + toSource.m22 * cy + toSource.dy;
    const float v1 = toSource.m12 * (to - 0.5f) + toSource.m22 * cy + toSource.dy;
    const float y0 = SourceRowOf(rows, std::min(v0, v1)), y1 = SourceRowOf(rows, std::max(v0, v1));
    if (!std::isfinite(u0 + u1 + y0 + y1)) return;
    const int top = std::clamp(static_cast<int>(std::floor(y0)) - 2, 0, height - 1);
    const int bottom = std::clamp(static_cast<int>(std::floor(y1)) + 2, 0, height - 1);
    int first = width, last = -1;
    for (int y = top; y <= bottom; ++y) first = std::min(first, firstInk[y]), last = std::max(last, lastInk[y]);
    if (first > last) {
      to = from;
      return;
    }
    // The edge columns repeat beyond the picture: there the bound stays open.
    const float low = first == 0 ? -1e30f : first - 1.5f, high = last == width - 1 ? 1e30f : last + 1.5f;
    const float du = toSource.m11;
    if (std::fabs(du) < 1e-9f) {
      if (std::max(u0, u1) < low || std::min(u0, u1) > high) to = from;
      return;
    }
    // u(x) = u0 + du (x − from): the columns where it lies in [low, high], a pixel more.
    const float a = from + (low - u0) / du, b = from + (high - u0) / du;
    const float start = std::min(a, b), end = std::max(a, b);
    if (start > from) from = std::min(to, std::max(from, static_cast<int>(std::floor(start)) - 1));
    if (end < to) to = std::max(from, std::min(to, static_cast<int>(std::ceil(end)) + 2));
  }

  // The piece of the stretch every drawn row from vLow to vHigh lies in, clear of its bounds;
  // -1 where they may not share one. The pieces start in order (orderedPieces).
  int PieceWithin(float vLow, float vHigh) const {
    if (rows.count == 0) return -1;
    constexpr float Margin = 1e-2f;
    int i = 0;
    while (i + 1 < rows.count && vHigh >= rows.pieces[i + 1].drawnFrom - Margin) ++i;
    if (i > 0 && vLow < rows.pieces[i].drawnFrom + Margin) return -1;
    return i;
  }

  // The weights of a pixel's coverage, the same sums in both ways of drawing a row.
  static float Edge(float distance) { return std::clamp(distance + 0.5f, 0.0f, 1.0f); }

  // A row's drawn pixels [from, to) and the source position of the first one's centre.
  struct RowStart {
    int from = 0, to = 0;
    float u = 0, v = 0;
  };
  RowStart StartRow(int y, int left, int right) const {
    const float cy = y + 0.5f;
    RowStart start;
    Span(cy, left, right, start.from, start.to);
    Trim(cy, start.from, start.to);
    start.u = toSource.m11 * (start.from + 0.5f) + toSource.m21 * cy + toSource.dx;
    start.v = toSource.m12 * (start.from + 0.5f) + toSource.m22 * cy + toSource.dy;
    return start;
  }

  // One row's pixels, one at a time: the way of processors without AVX2.
  void Row(uint32_t* out, int y, int left, int right) const {
    const RowStart start = StartRow(y, left, right);
    const int from = start.from, to = start.to;
    if (from >= to) return;
    const float du = toSource.m11, dv = toSource.m12, uStart = start.u, vStart = start.v;
    for (int x = from; x < to; ++x) {
      const float n = static_cast<float>(x - from);
      const float u = uStart + du * n, v = vStart + dv * n;
      // How much of the pixel the picture covers, through its softened outline.
      const float c = replace ? 1.0f : Edge(u / uReach) * Edge((drawnWidth - u) / uReach) * Edge(v / vReach) *
                                           Edge((drawnHeight - v) / vReach);
      const auto cover = static_cast<uint32_t>(c * 256 + 0.5f);
      if (cover == 0) continue;
      const float sx = u - 0.5f, sy = SourceRowOf(rows, v) - 0.5f;
      const float fx = std::floor(sx), fy = std::floor(sy);
      const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
      const auto wx = static_cast<uint32_t>((sx - fx) * 256), wy = static_cast<uint32_t>((sy - fy) * 256);
      // Beyond the edges the edge pixels repeat.
      const int xa = std::clamp(x0, 0, width - 1), xb = std::clamp(x0 + 1, 0, width - 1);
      const int ya = std::clamp(y0, 0, height - 1), yb = std::clamp(y0 + 1, 0, height - 1);
      const uint32_t p00 = Texel(xa, ya), p10 = Texel(xb, ya), p01 = Texel(xa, yb), p11 = Texel(xb, yb);
      if ((p00 | p10 | p01 | p11) == 0 && !replace) continue;
      const uint32_t k = (cover * opacity + 128) >> 8;
      const uint32_t sample = Scale(Lerp(Lerp(p00, p10, wx), Lerp(p01, p11, wx), wy), k);
      out[x] = replace ? sample : Over(sample, opaqueDest ? out[x] | 0xFF000000u : out[x]);
    }
  }

  // The same row eight pixels at a time: the same operations lane by lane, so the same pixels.
  [[gnu::target("avx2")]] void RowWide(uint32_t* out, int y, int left, int right) const {
    const RowStart start = StartRow(y, left, right);
    const int from = start.from, to = start.to;
    if (from >= to) return;
    const float du = toSource.m11, dv = toSource.m12, uStart = start.u, vStart = start.v;
    const __m256 lanes = _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256 half = _mm256_set1_ps(0.5f), s256 = _mm256_set1_ps(256);
    const __m256 w = _mm256_set1_ps(drawnWidth), h = _mm256_set1_ps(drawnHeight);
    const __m256 ur = _mm256_set1_ps(uReach), vr = _mm256_set1_ps(vReach);
    const __m256i maxX = _mm256_set1_epi32(width - 1), maxY = _mm256_set1_epi32(height - 1);
    const __m256i zero = _mm256_setzero_si256(), oneI = _mm256_set1_epi32(1), rowPixels = _mm256_set1_epi32(stride / 4);
    const __m256i opacityV = _mm256_set1_epi32(static_cast<int>(opacity)), r128 = _mm256_set1_epi32(128);
    const __m256i alphaBits = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i sourceAlpha = opaque ? alphaBits : zero, destAlpha = opaqueDest ? alphaBits : zero;
    const __m256i laneIndex = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const auto* texels = reinterpret_cast<const int*>(pixels);
    // Where every edge is at least half a reach away the coverage is whole; a margin more than
    // the sums' rounding keeps the shortcut to the lanes whose own sums say so.
    const float insideU = 0.51f * uReach + 1e-3f, insideV = 0.51f * vReach + 1e-3f;
    for (int x = from; x < to; x += 8) {
      const float n0 = static_cast<float>(x - from), n7 = n0 + 7;
      const float uA = uStart + du * n0, uB = uStart + du * n7, vA = vStart + dv * n0, vB = vStart + dv * n7;
      const float vLow = std::min(vA, vB), vHigh = std::max(vA, vB);
      const __m256 n = _mm256_add_ps(_mm256_set1_ps(n0), lanes);
      const __m256 u = _mm256_add_ps(_mm256_set1_ps(uStart), _mm256_mul_ps(_mm256_set1_ps(du), n));
      const __m256 v = _mm256_add_ps(_mm256_set1_ps(vStart), _mm256_mul_ps(_mm256_set1_ps(dv), n));
      const bool whole = replace || (std::min(uA, uB) >= insideU && std::max(uA, uB) <= drawnWidth - insideU &&
                                     vLow >= insideV && vHigh <= drawnHeight - insideV);
      const __m256 c = whole ? _mm256_set1_ps(1) : _mm256_mul_ps(
          _mm256_mul_ps(_mm256_mul_ps(EdgeWide(_mm256_div_ps(u, ur)), EdgeWide(_mm256_div_ps(_mm256_sub_ps(w, u), ur))),
                        EdgeWide(_mm256_div_ps(v, vr))),
          EdgeWide(_mm256_div_ps(_mm256_sub_ps(h, v), vr)));
      const __m256i cover = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, s256), half));
      // The source rows through the stretch: the last piece each pixel has reached, only
      // that piece's where all eight lie well inside one.
      __m256 sy = v;
      const int piece = orderedPieces ? PieceWithin(vLow, vHigh) : -1;
      if (piece >= 0) {
        const RowStretch::Piece& p = rows.pieces[piece];
        sy = _mm256_add_ps(_mm256_set1_ps(p.sourceFrom),
                           _mm256_div_ps(_mm256_sub_ps(v, _mm256_set1_ps(p.drawnFrom)), _mm256_set1_ps(p.slope)));
      } else if (rows.count > 0) {
        const RowStretch::Piece& first = rows.pieces[0];
        sy = _mm256_add_ps(_mm256_set1_ps(first.sourceFrom),
                           _mm256_div_ps(_mm256_sub_ps(v, _mm256_set1_ps(first.drawnFrom)), _mm256_set1_ps(first.slope)));
        for (int i = 1; i < rows.count; ++i) {
          const RowStretch::Piece& p = rows.pieces[i];
          const __m256 start = _mm256_set1_ps(p.drawnFrom);
          const __m256 piece = _mm256_add_ps(_mm256_set1_ps(p.sourceFrom),
                                             _mm256_div_ps(_mm256_sub_ps(v, start), _mm256_set1_ps(p.slope)));
          sy = _mm256_blendv_ps(sy, piece, _mm256_cmp_ps(v, start, _CMP_GE_OQ));
        }
      }
      const __m256 sx = _mm256_sub_ps(u, half);
      sy = _mm256_sub_ps(sy, half);
      const __m256 fx = _mm256_floor_ps(sx), fy = _mm256_floor_ps(sy);
      const __m256i x0 = _mm256_cvttps_epi32(fx), y0 = _mm256_cvttps_epi32(fy);
      const __m256i wx = BothHalves(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(sx, fx), s256)));
      const __m256i wy = BothHalves(_mm256_cvttps_epi32(_mm256_mul_ps(_mm256_sub_ps(sy, fy), s256)));
      __m256i p00, p10, p01, p11;
      // Lanes whose texels lie in at most four rows and 24 columns, none beyond the picture,
      // are read from runs of those rows; the others gathered.
      const int xLeast = LeastLane(x0), xMost = GreatestLane(x0);
      const int yLeast = LeastLane(y0), yMost = GreatestLane(y0);
      const bool inside = xLeast >= 0 && xMost + 1 < width && yLeast >= 0 && yMost + 1 < height && yMost - yLeast <= 2;
      const int runs = inside ? (xMost - xLeast + 2 + 7) / 8 : 0;
      if (inside && runs <= 3 && 8 * runs <= width) {
        const int start = std::min(xLeast, width - 8 * runs);
        const __m256i first = _mm256_sub_epi32(x0, _mm256_set1_epi32(start)), second = _mm256_add_epi32(first, oneI);
        const uint8_t* row = pixels + static_cast<size_t>(yLeast) * stride + static_cast<size_t>(start) * 4;
        p00 = FromRun(row, first, runs), p10 = FromRun(row, second, runs);
        p01 = FromRun(row + stride, first, runs), p11 = FromRun(row + stride, second, runs);
        // A lane k rows below the first takes rows k and k + 1.
        for (int k = 1; k <= yMost - yLeast; ++k) {
          const uint8_t* next = row + static_cast<size_t>(k + 1) * stride;
          const __m256i lower = _mm256_cmpgt_epi32(y0, _mm256_set1_epi32(yLeast + k - 1));
          p00 = _mm256_blendv_epi8(p00, p01, lower), p10 = _mm256_blendv_epi8(p10, p11, lower);
          p01 = _mm256_blendv_epi8(p01, FromRun(next, first, runs), lower);
          p11 = _mm256_blendv_epi8(p11, FromRun(next, second, runs), lower);
        }
      } else {
        const __m256i ya = _mm256_mullo_epi32(HeldWide(y0, maxY), rowPixels);
        const __m256i yb = _mm256_mullo_epi32(HeldWide(_mm256_add_epi32(y0, oneI), maxY), rowPixels);
        const __m256i xa = HeldWide(x0, maxX), xb = HeldWide(_mm256_add_epi32(x0, oneI), maxX);
        p00 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(ya, xa), 4);
        p10 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(ya, xb), 4);
        p01 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(yb, xa), 4);
        p11 = _mm256_i32gather_epi32(texels, _mm256_add_epi32(yb, xb), 4);
      }
      p00 = _mm256_or_si256(p00, sourceAlpha), p10 = _mm256_or_si256(p10, sourceAlpha);
      p01 = _mm256_or_si256(p01, sourceAlpha), p11 = _mm256_or_si256(p11, sourceAlpha);
      const __m256i any = _mm256_or_si256(_mm256_or_si256(p00, p10), _mm256_or_si256(p01, p11));
      // The lanes drawn: inside the span, covered, with something to lay.
      const __m256i inSpan = _mm256_cmpgt_epi32(_mm256_set1_epi32(to - x), laneIndex);
      const __m256i drawn =
          replace ? inSpan
                  : _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpeq_epi32(cover, zero), _mm256_cmpeq_epi32(any, zero)), inSpan);
      if (_mm256_testz_si256(drawn, drawn)) continue;
      const __m256i k = BothHalves(_mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cover, opacityV), r128), 8));
      const __m256i sample = ScaleWide(LerpWide(LerpWide(p00, p10, wx), LerpWide(p01, p11, wx), wy), k);
      int* at = reinterpret_cast<int*>(out + x);
      if (replace) {
        _mm256_maskstore_epi32(at, drawn, sample);
        continue;
      }
      const __m256i below = _mm256_or_si256(_mm256_maskload_epi32(at, inSpan), destAlpha);
      _mm256_maskstore_epi32(at, drawn, OverWide(sample, below));
    }
  }
};

// The first pixel of a row of `width` that is not clear (width: none), eight at a time over
// the clear ones.
int FirstInk(const uint8_t* row, int width) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    uint64_t a, b, c, d;
    const uint8_t* at = row + static_cast<size_t>(x) * 4;
    std::memcpy(&a, at, 8), std::memcpy(&b, at + 8, 8), std::memcpy(&c, at + 16, 8), std::memcpy(&d, at + 24, 8);
    if ((a | b | c | d) != 0) break;
  }
  for (; x < width; ++x) {
    uint32_t p;
    std::memcpy(&p, row + static_cast<size_t>(x) * 4, 4);
    if (p != 0) break;
  }
  return x;
}

// The last pixel not clear of a row whose pixel `first` is not.
int LastInk(const uint8_t* row, int first, int width) {
  int x = width;  // pixels from x on are clear
  for (; x - 8 > first; x -= 8) {
    uint64_t a, b, c, d;
    const uint8_t* at = row + static_cast<size_t>(x - 8) * 4;
    std::memcpy(&a, at, 8), std::memcpy(&b, at + 8, 8), std::memcpy(&c, at + 16, 8), std::memcpy(&d, at + 24, 8);
    if ((a | b | c | d) != 0) break;
  }
  for (; x - 1 > first; --x) {
    uint32_t p;
    std::memcpy(&p, row + static_cast<size_t>(x - 1) * 4, 4);
    if (p != 0) break;
  }
  return x - 1;
}

}  // namespace

bool DrawStretchedBands(cairo_surface_t* source, const RowStretch& rows, const Matrix& userToDevice, float opacity,
                        bool replace, cairo_surface_t* dest, int offsetX, int offsetY, const PixelRect& limit) {
  if (cairo_surface_get_type(source) != CAIRO_SURFACE_TYPE_IMAGE || cairo_surface_get_type(dest) != CAIRO_SURFACE_TYPE_IMAGE)
    return false;
  const cairo_format_t sourceFormat = cairo_image_surface_get_format(source);
  const cairo_format_t destFormat = cairo_image_surface_get_format(dest);
  if ((sourceFormat != CAIRO_FORMAT_ARGB32 && sourceFormat != CAIRO_FORMAT_RGB24) ||
      (destFormat != CAIRO_FORMAT_ARGB32 && destFormat != CAIRO_FORMAT_RGB24))
    return false;
  Sampler s;
  s.width = cairo_image_surface_get_width(source);
  s.height = cairo_image_surface_get_height(source);
  if (s.width <= 0 || s.height <= 0) return true;
  s.toSource = userToDevice;
  if (!s.toSource.Invert()) return true;
  s.stride = cairo_image_surface_get_stride(source);
  s.opaque = sourceFormat == CAIRO_FORMAT_RGB24;
  s.rows = rows;
  s.orderedPieces = true;
  for (int i = 1; i < rows.count; ++i) s.orderedPieces = s.orderedPieces && rows.pieces[i].drawnFrom > rows.pieces[i - 1].drawnFrom;
  s.drawnWidth = static_cast<float>(s.width);
  s.drawnHeight = rows.DrawnRow(static_cast<float>(s.height));
  s.uReach = std::hypot(s.toSource.m11, s.toSource.m21);
  s.vReach = std::hypot(s.toSource.m12, s.toSource.m22);
  if (!(s.uReach > 0) || !(s.vReach > 0)) return true;
  s.opacity = static_cast<uint32_t>(std::lround(std::clamp(opacity, 0.0f, 1.0f) * 256));
  s.opaqueDest = destFormat == CAIRO_FORMAT_RGB24;
  s.replace = replace;
  // The device pixels the picture can reach, a pixel more for the outline.
  const Rect bounds = userToDevice.TransformBounds({0, 0, s.drawnWidth, s.drawnHeight});
  const PixelRect area = replace ? limit : Intersect(limit, Grow(OuterPixels(bounds), 1));
  if (area.Empty()) return true;
  cairo_surface_flush(source);
  cairo_surface_flush(dest);
  s.pixels = cairo_image_surface_get_data(source);
  uint8_t* destPixels = cairo_image_surface_get_data(dest);
  const int destStride = cairo_image_surface_get_stride(dest);
  // Where each source row holds anything: clear margins are then not sampled at all. Only the
  // rows the area's samples can reach are read; the others keep their whole width, which
  // narrows nothing.
  std::vector<int> firstInk, lastInk;
  if (!replace) {
    firstInk.assign(s.height, 0), lastInk.assign(s.height, s.width - 1);
    int scanTop = 0, scanBottom = s.height;
    float vLow = 1e30f, vHigh = -1e30f;
    for (const float cx : {static_cast<float>(area.x), static_cast<float>(area.x + area.width)})
      for (const float cy : {static_cast<float>(area.y), static_cast<float>(area.y + area.height)}) {
        const float v = s.toSource.m12 * cx + s.toSource.m22 * cy + s.toSource.dy;
        vLow = std::min(vLow, v), vHigh = std::max(vHigh, v);
      }
    const float rowLow = SourceRowOf(rows, vLow), rowHigh = SourceRowOf(rows, vHigh);
    // A few rows more than Trim reads (two), for its own rounding of the same sums.
    if (std::isfinite(rowLow) && std::isfinite(rowHigh) && rowLow <= rowHigh) {
      scanTop = static_cast<int>(std::clamp(std::floor(rowLow) - 4, 0.0f, static_cast<float>(s.height)));
      scanBottom = static_cast<int>(std::clamp(std::floor(rowHigh) + 5, 0.0f, static_cast<float>(s.height)));
    }
    const uint8_t* sourcePixels = s.pixels;
    const int sourceStride = s.stride, sourceWidth = s.width;
    if (!s.opaque && scanTop < scanBottom)
      pool::ForRows(scanTop, scanBottom, 64, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
          const uint8_t* row = sourcePixels + static_cast<size_t>(y) * sourceStride;
          firstInk[y] = FirstInk(row, sourceWidth);
          lastInk[y] = firstInk[y] < sourceWidth ? LastInk(row, firstInk[y], sourceWidth) : -1;
        }
      });
    s.firstInk = firstInk.data(), s.lastInk = lastInk.data();
  }
  static const bool wide = __builtin_cpu_supports("avx2");
  pool::ForRows(area.y, area.y + area.height, 16, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      // Device x is the row's pixel x − offsetX.
      auto* row = reinterpret_cast<uint32_t*>(destPixels + static_cast<size_t>(y + offsetY) * destStride) + offsetX;
      if (wide) s.RowWide(row, y, area.x, area.x + area.width);
      else s.Row(row, y, area.x, area.x + area.width);
    }
  });
  cairo_surface_mark_dirty_rectangle(dest, area.x + offsetX, area.y + offsetY, area.width, area.height);
  return true;
}

}  // namespace gfx
