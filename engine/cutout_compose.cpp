// The one-pass composition of the cut-out person. Each band of rows scales its mask (and a
// smaller room) once into float rows, then mixes camera and room a whole pixel at a time in
// fixed point, in loops without branches that run in vectors; the band is sampled and mixed
// with the blurred room, in fixed point too, only in the chunks of a row where it is not zero.
#include "engine/cutout_compose.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/pool/pool.h"

namespace {

constexpr int RowsPerTask = 24;

// Where output column (or row) x reads a picture `size` long laid over the output's
// positions [offset, offset + span): the two neighbours and the weight of the second, the
// pixel centres kept and the edges held. `factor` is 2, 4 or 8 when the picture spans the
// output exactly that many times smaller (no look-up needed), else 0.
struct Axis {
  std::vector<int32_t> first, second;
  std::vector<float> weight;
  std::vector<uint32_t> fixedWeight;  // the weight in 1/256, for the fixed-point mixes
  int factor = 0;

  void Make(int size, int outSize) { Make(size, outSize, 0, static_cast<float>(outSize)); }

  void Make(int size, int outSize, float offset, float span) {
    first.resize(outSize);
    second.resize(outSize);
    weight.resize(outSize);
    fixedWeight.resize(outSize);
    const float scale = static_cast<float>(size) / span;
    for (int x = 0; x < outSize; ++x) {
      const float u =
          std::clamp((static_cast<float>(x) + 0.5f - offset) * scale - 0.5f, 0.0f, static_cast<float>(size - 1));
      const int i = std::min(static_cast<int>(u), size - 1);
      first[x] = i;
      second[x] = std::min(i + 1, size - 1);
      weight[x] = u - static_cast<float>(i);
      fixedWeight[x] = static_cast<uint32_t>(std::lround(weight[x] * 256));
    }
    factor = 0;
    if (offset == 0 && span == static_cast<float>(outSize))
      for (const int k : {2, 4, 8})
        if (outSize == size * k) factor = k;
  }
};

// The vertical step of a scaling: one channel byte (`channel` 0..3 of BGRA) of two picture
// rows `size` pixels long blended by `w`.
[[gnu::target_clones("avx2", "default")]] void BlendChannelRows(const uint8_t* __restrict row0,
                                                                const uint8_t* __restrict row1, float w, int channel,
                                                                int size, float* __restrict column) {
  for (int i = 0; i < size; ++i)
    column[i] = static_cast<float>(row0[i * 4 + channel]) * (1 - w) + static_cast<float>(row1[i * 4 + channel]) * w;
}

// The horizontal step when the output is exactly K times as wide: the K outputs between two
// neighbours take fixed weights ((t + 0.5) / K), so no output looks its neighbours up.
template <int K>
[[gnu::always_inline]] inline void WidenByFactorOf(const float* __restrict column, int size, float* __restrict out) {
  constexpr int Half = K / 2;
  for (int t = 0; t < Half; ++t) out[t] = column[0];
  for (int i = 0; i + 1 < size; ++i) {
    const float a = column[i], d = column[i + 1] - column[i];
    for (int t = 0; t < K; ++t) out[K * i + Half + t] = a + d * ((static_cast<float>(t) + 0.5f) / K);
  }
  for (int t = 0; t < K - Half; ++t) out[K * (size - 1) + Half + t] = column[size - 1];
}

// K is 2, 4 or 8.
[[gnu::target_clones("avx2", "default")]] void WidenByFactor(const float* __restrict column, int size, int k,
                                                             float* __restrict out) {
  switch (k) {
    case 2: return WidenByFactorOf<2>(column, size, out);
    case 4: return WidenByFactorOf<4>(column, size, out);
    default: return WidenByFactorOf<8>(column, size, out);
  }
}

// The horizontal step for any other ratio: each output reads the two neighbours the axis
// names.
void WidenByAxis(const float* __restrict column, const Axis& axis, float* __restrict out) {
  const int32_t* __restrict a = axis.first.data();
  const int32_t* __restrict b = axis.second.data();
  const float* __restrict f = axis.weight.data();
  const int n = static_cast<int>(axis.first.size());
  for (int x = 0; x < n; ++x) out[x] = column[a[x]] + (column[b[x]] - column[a[x]]) * f[x];
}

// One channel of a picture's row (the rows and their weight from `rows` at output row y)
// scaled to the output's width in `out`; `column` holds the picture's width.
void ScaleChannelRow(const ComposePlane& p, int y, const Axis& rows, int channel, const Axis& columns,
                     float* column, float* out) {
  const uint8_t* row0 = p.pixels + static_cast<size_t>(rows.first[y]) * p.stride;
  const uint8_t* row1 = p.pixels + static_cast<size_t>(rows.second[y]) * p.stride;
  BlendChannelRows(row0, row1, rows.weight[y], channel, p.width, column);
  if (columns.factor != 0) return WidenByFactor(column, p.width, columns.factor, out);
  WidenByAxis(column, columns, out);
}

// The three colour channels of a smaller picture's row, scaled across: out holds B, G, R
// planes of the output's width one after the other.
void ScaleColourRow(const ComposePlane& p, int y, const Axis& rows, const Axis& columns, float* column, float* out,
                    int width) {
  for (int c = 0; c < 3; ++c) ScaleChannelRow(p, y, rows, c, columns, column, out + c * width);
}

using Word [[gnu::may_alias]] = uint32_t;  // a BGRA pixel read or written whole

// The mask row's weights in 0..256 from its scaled values in 0..255.
[[gnu::target_clones("avx2", "default")]] void MaskWeights(const float* __restrict m, int width,
                                                           uint32_t* __restrict weights) {
  for (int x = 0; x < width; ++x) weights[x] = static_cast<uint32_t>(static_cast<int32_t>(m[x] * (256.0f / 255) + 0.5f));
}

// room + (camera − room) × w / 256 for one row of opaque pixels, two channels at a time in
// the 16-bit halves of a word: no product leaves its half.
[[gnu::target_clones("avx2", "default")]] void MixRoom(const uint8_t* __restrict camera, const uint8_t* __restrict room,
                                                       const uint32_t* __restrict weights, int width,
                                                       uint8_t* __restrict out) {
  const Word* __restrict c = reinterpret_cast<const Word*>(camera);
  const Word* __restrict r = reinterpret_cast<const Word*>(room);
  Word* __restrict o = reinterpret_cast<Word*>(out);
  constexpr uint32_t Low = 0x00FF00FFu, Round = 0x00800080u;
  for (int x = 0; x < width; ++x) {
    const uint32_t w = weights[x], v = 256 - w;
    const uint32_t br = ((r[x] & Low) * v + (c[x] & Low) * w + Round) >> 8 & Low;
    const uint32_t g = ((r[x] >> 8 & Low) * v + (c[x] >> 8 & Low) * w + Round) & 0x0000FF00u;
    o[x] = br | g | 0xFF000000u;
  }
}

// Rows of the band (which holds the person mask already) and of the blurred room at one
// output row: the two picture rows each, and the weight of the second in 1/256.
struct BandRows {
  const uint8_t *band0, *band1;
  uint32_t bandDown;
  const uint8_t *blur0, *blur1;
  uint32_t blurDown;
};

// The band's strength at the outputs [x0, x1) of a row, in 0..256, into `k` (x1 − x0 long):
// the band's two rows blended down once for the columns the outputs read, then across, in
// fixed point; the same sums as a bilinear sample of each output, in another order. `down`
// is scratch of the columns' count.
void BandStrengths(const BandRows& rows, const Axis& bandColumns, int x0, int x1, uint32_t* __restrict down,
                   uint32_t* __restrict k) {
  const int m0 = bandColumns.first[x0], m1 = bandColumns.second[x1 - 1];
  const uint32_t below = rows.bandDown, above = 256 - below;
  for (int i = m0; i <= m1; ++i) down[i - m0] = rows.band0[i * 4 + 3] * above + rows.band1[i * 4 + 3] * below;
  const int32_t* first = bandColumns.first.data();
  const int32_t* second = bandColumns.second.data();
  const uint32_t* weight = bandColumns.fixedWeight.data();
  for (int x = x0; x < x1; ++x) {
    const uint32_t e = down[first[x] - m0] * (256 - weight[x]) + down[second[x] - m0] * weight[x];
    const uint32_t v = (e + (1u << 15)) >> 16;  // 0..255
    k[x - x0] = v + (v >> 7);                   // 0..256
  }
}

// The blurred room mixed into the row's opaque pixels [x0, x1) by the strengths `k`, in
// fixed point: its two rows blended down once for the columns read, then across at each
// output whose strength is not zero. `down` is scratch of 3 × the columns' count.
void MixBand(const BandRows& rows, const Axis& blurColumns, const uint32_t* __restrict k, int x0, int x1,
             uint32_t* __restrict down, uint8_t* __restrict pixels) {
  const int b0 = blurColumns.first[x0], b1 = blurColumns.second[x1 - 1];
  const uint32_t below = rows.blurDown, above = 256 - below;
  for (int i = b0; i <= b1; ++i)
    for (int c = 0; c < 3; ++c)
      down[(i - b0) * 3 + c] = rows.blur0[i * 4 + c] * above + rows.blur1[i * 4 + c] * below;
  for (int x = x0; x < x1; ++x) {
    const uint32_t s = k[x - x0];
    if (s == 0) continue;
    const uint32_t* a = down + (blurColumns.first[x] - b0) * 3;
    const uint32_t* b = down + (blurColumns.second[x] - b0) * 3;
    const uint32_t across = blurColumns.fixedWeight[x];
    uint8_t* p = pixels + x * 4;
    for (int c = 0; c < 3; ++c) {
      const uint32_t blurred = (a[c] * (256 - across) + b[c] * across + (1u << 15)) >> 16;
      p[c] = static_cast<uint8_t>((p[c] * (256 - s) + blurred * s + 128) >> 8);
    }
  }
}

// The band's runs of pixels that are not zero, row by row, and for each band column the
// outputs that read it: an output row then mixes the band only over the outputs of its two
// band rows' runs, which are few and short.
struct BandRuns {
  std::vector<int32_t> runs;    // row r: a count at r × stride, then pairs [begin, end)
  std::vector<int32_t> lowest;  // of each column: the first output that reads it
  std::vector<int32_t> highest;  // and the last
  int stride = 0;

  void Make(const ComposePlane& band, const Axis& columns, int outWidth) {
    stride = band.width + 2;  // a row holds at most (width + 1) / 2 runs
    runs.resize(static_cast<size_t>(stride) * band.height);
    pool::ForRows(0, band.height, 32, [&](int begin, int end) {
      for (int r = begin; r < end; ++r) {
        const Word* row = reinterpret_cast<const Word*>(band.pixels + static_cast<size_t>(r) * band.stride);
        int32_t* out = runs.data() + static_cast<size_t>(r) * stride;
        int count = 0;
        for (int i = 0; i < band.width;) {
          if (row[i] == 0) {
            ++i;
            // Most of a row is zero: skipped eight pixels at a time.
            while (i + 8 <= band.width && (row[i] | row[i + 1] | row[i + 2] | row[i + 3] | row[i + 4] | row[i + 5] |
                                           row[i + 6] | row[i + 7]) == 0)
              i += 8;
            continue;
          }
          const int from = i;
          while (i < band.width && row[i] != 0) ++i;
          out[1 + 2 * count] = from;
          out[2 + 2 * count] = i;
          ++count;
        }
        out[0] = count;
      }
    });
    // Output x reads columns first[x] and second[x], both rising with x: the outputs that
    // read a column of [i, j] are those from lowest[i] to highest[j].
    lowest.resize(band.width);
    highest.resize(band.width);
    for (int i = 0, x = 0; i < band.width; ++i) {
      while (x < outWidth && columns.second[x] < i) ++x;
      lowest[i] = x;
    }
    for (int i = band.width - 1, x = outWidth - 1; i >= 0; --i) {
      while (x >= 0 && columns.first[x] > i) --x;
      highest[i] = x;
    }
  }

  // Calls mix(x0, x1) for the outputs [x0, x1) that read a pixel of a run of row r0 or r1,
  // in order, each output once.
  template <typename Mix>
  void ForOutputs(int r0, int r1, Mix mix) const {
    const int32_t* upper = runs.data() + static_cast<size_t>(r0) * stride;
    const int32_t* lower = runs.data() + static_cast<size_t>(r1) * stride;
    const int upperCount = upper[0], lowerCount = r1 == r0 ? 0 : lower[0];
    int u = 0, l = 0;
    int open = -1, close = -1;  // the outputs gathered so far, [open, close]
    while (u < upperCount || l < lowerCount) {
      // The next run by its start, of either row.
      const bool fromLower = u >= upperCount || (l < lowerCount && lower[1 + 2 * l] < upper[1 + 2 * u]);
      const int32_t* run = fromLower ? lower + 1 + 2 * l++ : upper + 1 + 2 * u++;
      const int x0 = lowest[run[0]], x1 = highest[run[1] - 1];
      if (x0 > x1) continue;
      if (open >= 0 && x0 <= close + 1) {
        close = std::max(close, x1);
        continue;
      }
      if (open >= 0) mix(open, close + 1);
      open = x0, close = x1;
    }
    if (open >= 0) mix(open, close + 1);
  }
};

// The byte of a scaled value: a mix of bytes with weights in [0, 1] stays in 0..255 but for
// rounding, which the bound catches.
inline uint32_t Level(float v) {
  const float rounded = v + 0.5f;
  return static_cast<uint32_t>(static_cast<int32_t>(rounded < 255.0f ? rounded : 255.0f));
}

// Three planes (B, G, R of the output's width) to opaque BGRA pixels, rounded.
[[gnu::target_clones("avx2", "default")]] void StoreRow(const float* __restrict planes, int width,
                                                        uint8_t* __restrict out) {
  const float* __restrict b = planes;
  const float* __restrict g = planes + width;
  const float* __restrict r = planes + 2 * width;
  Word* __restrict pixels = reinterpret_cast<Word*>(out);
  for (int x = 0; x < width; ++x) pixels[x] = Level(b[x]) | Level(g[x]) << 8 | Level(r[x]) << 16 | 0xFF000000u;
}

// One row of block means of a picture whose size is a multiple of the factor: the factor's
// rows summed down (`sums` holds a row of 16-bit sums, 8 × 8 × 255 fits), then each block's
// columns across, rounded. The factor is 1, 2, 4 or 8.
template <int F>
[[gnu::always_inline]] inline void BlockMeanRowOf(const uint8_t* __restrict rows, int stride, int width,
                                                  uint16_t* __restrict sums, uint8_t* __restrict out) {
  const int n = width * 4;
  for (int i = 0; i < n; ++i) sums[i] = rows[i];
  for (int k = 1; k < F; ++k) {
    const uint8_t* __restrict row = rows + static_cast<size_t>(k) * stride;
    for (int i = 0; i < n; ++i) sums[i] = static_cast<uint16_t>(sums[i] + row[i]);
  }
  constexpr uint32_t Count = F * F, Half = Count / 2;
  Word* __restrict pixels = reinterpret_cast<Word*>(out);
  for (int x = 0; x < width / F; ++x) {
    uint32_t b = Half, g = Half, r = Half;
    for (int j = 0; j < F; ++j) {
      const uint16_t* s = sums + (x * F + j) * 4;
      b += s[0], g += s[1], r += s[2];
    }
    pixels[x] = b / Count | (g / Count) << 8 | (r / Count) << 16 | 0xFF000000u;
  }
}

[[gnu::target_clones("avx2", "default")]] void BlockMeanRow(const uint8_t* rows, int stride, int width, int factor,
                                                            uint16_t* sums, uint8_t* out) {
  switch (factor) {
    case 1: return BlockMeanRowOf<1>(rows, stride, width, sums, out);
    case 2: return BlockMeanRowOf<2>(rows, stride, width, sums, out);
    case 4: return BlockMeanRowOf<4>(rows, stride, width, sums, out);
    default: return BlockMeanRowOf<8>(rows, stride, width, sums, out);
  }
}

struct Tables {
  Axis maskColumns, maskRows, cameraColumns, cameraRows, roomColumns, roomRows, blurColumns, blurRows;
};

// The two neighbours of a sample point in a picture `size` long and the weight of the
// second; `at` is in the picture's pixels, their centres at +0.5, the edges held.
struct Taps {
  int first = 0, second = 0;
  float weight = 0;
};

inline Taps TapsAt(float at, int size) {
  const float u = std::clamp(at - 0.5f, 0.0f, static_cast<float>(size - 1));
  const int i = std::min(static_cast<int>(u), size - 1);
  return {i, std::min(i + 1, size - 1), u - static_cast<float>(i)};
}

// One channel byte of a picture between the taps, bilinear.
inline float SampleChannel(const ComposePlane& p, const Taps& x, const Taps& y, int channel) {
  const uint8_t* row0 = p.pixels + static_cast<size_t>(y.first) * p.stride;
  const uint8_t* row1 = p.pixels + static_cast<size_t>(y.second) * p.stride;
  const float a = row0[x.first * 4 + channel], b = row0[x.second * 4 + channel];
  const float c = row1[x.first * 4 + channel], d = row1[x.second * 4 + channel];
  const float top = a + (b - a) * x.weight;
  return top + (c + (d - c) * x.weight - top) * y.weight;
}

// The part [low, high] of output positions t where base + slope × t lies in [from, to];
// narrows the part it is given.
void Narrow(double base, double slope, double from, double to, double& low, double& high) {
  if (slope == 0) {
    if (base < from || base > to) low = 1, high = 0;
    return;
  }
  double a = (from - base) / slope, b = (to - base) / slope;
  if (a > b) std::swap(a, b);
  low = std::max(low, a);
  high = std::min(high, b);
}

// The placed person: each row is the room first, then, in the part of the row the placed
// camera frame covers, the camera and the band sampled through the inverse placement. The
// frame's border is antialiased: each pixel counts with the share of it inside the border.
void ComposePlacedCutOut(const CutOutLayers& layers, uint8_t* out, int outStride, int width, int height) {
  const ComposePlane& mask = layers.mask;
  const ComposePlane& room = layers.room;
  const ComposePlane& camera = layers.camera;
  const gfx::Rect whole{0, 0, static_cast<float>(width), static_cast<float>(height)};
  const gfx::Rect roomArea = layers.roomOnCamera && layers.cameraArea.right > layers.cameraArea.left
                                 ? layers.cameraArea
                                 : whole;
  const bool roomFullSize = roomArea.left == 0 && roomArea.top == 0 && roomArea.right == whole.right &&
                            roomArea.bottom == whole.bottom && room.width == width && room.height == height;
  const bool band = layers.blend && layers.blurredRoom && layers.blend.width == mask.width &&
                    layers.blend.height == mask.height;
  Tables t;
  if (!roomFullSize) {
    t.roomColumns.Make(room.width, width, roomArea.left, roomArea.right - roomArea.left);
    t.roomRows.Make(room.height, height, roomArea.top, roomArea.bottom - roomArea.top);
  }
  if (band) {
    t.blurColumns.Make(layers.blurredRoom.width, width, roomArea.left, roomArea.right - roomArea.left);
    t.blurRows.Make(layers.blurredRoom.height, height, roomArea.top, roomArea.bottom - roomArea.top);
  }
  gfx::Matrix inverse = layers.placement;
  const double frameWidth = layers.frameWidth, frameHeight = layers.frameHeight;
  const bool shows = frameWidth > 0 && frameHeight > 0 && inverse.Invert() &&
                     std::isfinite(inverse.m11) && std::isfinite(inverse.m12) && std::isfinite(inverse.m21) &&
                     std::isfinite(inverse.m22) && std::isfinite(inverse.dx) && std::isfinite(inverse.dy);
  // Frame units per output pixel across each of the frame's borders: a distance to a border
  // in frame units over it is a distance in output pixels.
  const double acrossU = std::hypot(inverse.m11, inverse.m21), acrossV = std::hypot(inverse.m12, inverse.m22);
  const float pixelsPerU = acrossU > 0 ? static_cast<float>(1 / acrossU) : 0;
  const float pixelsPerV = acrossV > 0 ? static_cast<float>(1 / acrossV) : 0;
  const float maskPerU = static_cast<float>(mask.width / frameWidth), maskPerV = static_cast<float>(mask.height / frameHeight);
  const float cameraPerU = static_cast<float>(camera.width / frameWidth);
  const float cameraPerV = static_cast<float>(camera.height / frameHeight);
  const int widest = std::max({room.width, layers.blurredRoom.width, 1});
  pool::ForRows(0, height, RowsPerTask, [&](int begin, int end) {
    thread_local std::vector<float> buffer;
    const size_t need = static_cast<size_t>(width) * 3 + widest;
    if (buffer.size() < need) buffer.resize(need);
    float* planes = buffer.data();
    float* column = planes + 3 * width;
    for (int y = begin; y < end; ++y) {
      uint8_t* row = out + static_cast<size_t>(y) * outStride;
      if (roomFullSize) {
        std::memcpy(row, room.pixels + static_cast<size_t>(y) * room.stride, static_cast<size_t>(width) * 4);
      } else {
        ScaleColourRow(room, y, t.roomRows, t.roomColumns, column, planes, width);
        StoreRow(planes, width, row);
      }
      if (!shows) continue;
      // The frame position of output pixel centre (x + 0.5, y + 0.5) is base + slope × (x + 0.5).
      const double py = y + 0.5;
      const double baseU = py * inverse.m21 + inverse.dx, baseV = py * inverse.m22 + inverse.dy;
      const double slopeU = inverse.m11, slopeV = inverse.m12;
      double low = 0.5, high = width - 0.5;
      // Half a pixel beyond the border still has a share inside it.
      Narrow(baseU, slopeU, -0.5 * acrossU, frameWidth + 0.5 * acrossU, low, high);
      Narrow(baseV, slopeV, -0.5 * acrossV, frameHeight + 0.5 * acrossV, low, high);
      if (!(low <= high)) continue;
      const int x0 = std::max(0, static_cast<int>(std::ceil(low - 0.5)));
      const int x1 = std::min(width - 1, static_cast<int>(std::floor(high - 0.5)));
      Word* pixels = reinterpret_cast<Word*>(row);
      for (int x = x0; x <= x1; ++x) {
        const double px = x + 0.5;
        const float u = static_cast<float>(baseU + slopeU * px), v = static_cast<float>(baseV + slopeV * px);
        const float share = std::clamp(u * pixelsPerU + 0.5f, 0.0f, 1.0f) *
                            std::clamp((static_cast<float>(frameWidth) - u) * pixelsPerU + 0.5f, 0.0f, 1.0f) *
                            std::clamp(v * pixelsPerV + 0.5f, 0.0f, 1.0f) *
                            std::clamp((static_cast<float>(frameHeight) - v) * pixelsPerV + 0.5f, 0.0f, 1.0f);
        const Taps mx = TapsAt(u * maskPerU, mask.width), my = TapsAt(v * maskPerV, mask.height);
        const float m = SampleChannel(mask, mx, my, 3) * share;
        const uint32_t w = static_cast<uint32_t>(static_cast<int32_t>(m * (256.0f / 255) + 0.5f));
        if (w == 0) continue;
        const Taps cx = TapsAt(u * cameraPerU, camera.width), cy = TapsAt(v * cameraPerV, camera.height);
        const uint32_t cameraPixel = Level(SampleChannel(camera, cx, cy, 0)) |
                                     Level(SampleChannel(camera, cx, cy, 1)) << 8 |
                                     Level(SampleChannel(camera, cx, cy, 2)) << 16;
        constexpr uint32_t Low = 0x00FF00FFu, Round = 0x00800080u;
        const uint32_t r = pixels[x], k = 256 - w;
        const uint32_t br = ((r & Low) * k + (cameraPixel & Low) * w + Round) >> 8 & Low;
        const uint32_t g = ((r >> 8 & Low) * k + (cameraPixel >> 8 & Low) * w + Round) & 0x0000FF00u;
        pixels[x] = br | g | 0xFF000000u;
        if (!band) continue;
        const float e = SampleChannel(layers.blend, mx, my, 3) * share * (1.0f / 255);
        if (e <= 0) continue;
        const ComposePlane& blurred = layers.blurredRoom;
        const Taps bx{t.blurColumns.first[x], t.blurColumns.second[x], t.blurColumns.weight[x]};
        const Taps by{t.blurRows.first[y], t.blurRows.second[y], t.blurRows.weight[y]};
        uint8_t* p = row + x * 4;
        for (int c = 0; c < 3; ++c) {
          const float value = p[c];
          p[c] = static_cast<uint8_t>(
              static_cast<int32_t>(value + (SampleChannel(blurred, bx, by, c) - value) * e + 0.5f));
        }
      }
    }
  });
}

}  // namespace

void ComposeCutOut(const CutOutLayers& layers, uint8_t* out, int outStride, int width, int height,
                   const PreviewLayers* preview) {
  const bool previewFits = preview && preview->out && preview->room.width == layers.room.width &&
                           preview->room.height == layers.room.height &&
                           preview->blurredRoom.width == layers.blurredRoom.width &&
                           preview->blurredRoom.height == layers.blurredRoom.height;
  if (layers.placed || (preview && !previewFits)) {
    // A pass of its own for each picture.
    if (preview) {
      CutOutLayers own = layers;
      own.room = preview->room;
      own.blurredRoom = preview->blurredRoom;
      ComposeCutOut(own, preview->out, preview->outStride, width, height);
    }
    if (layers.placed) return ComposePlacedCutOut(layers, out, outStride, width, height);
    preview = nullptr;
  }
  const ComposePlane& mask = layers.mask;
  const ComposePlane& room = layers.room;
  const ComposePlane& camera = layers.camera;
  // Where the camera lies in the output, and the mask and band with it; by default over it
  // exactly.
  const gfx::Rect area = layers.cameraArea.right > layers.cameraArea.left
                             ? layers.cameraArea
                             : gfx::Rect{0, 0, static_cast<float>(width), static_cast<float>(height)};
  const bool cameraFits = area.left == 0 && area.top == 0 && area.right == static_cast<float>(width) &&
                          area.bottom == static_cast<float>(height);
  const bool cameraFullSize = cameraFits && camera.width == width && camera.height == height;
  const gfx::Rect roomArea =
      layers.roomOnCamera ? area : gfx::Rect{0, 0, static_cast<float>(width), static_cast<float>(height)};
  const bool roomFullSize = roomArea.left == 0 && roomArea.top == 0 && roomArea.right == static_cast<float>(width) &&
                            roomArea.bottom == static_cast<float>(height) && room.width == width &&
                            room.height == height;
  const bool band = layers.blend && layers.blurredRoom && layers.blend.width == mask.width &&
                    layers.blend.height == mask.height;
  Tables t;  // a few thousand entries, made per call and read by every task
  auto make = [&](Axis& columns, Axis& rows, const ComposePlane& plane, const gfx::Rect& on) {
    columns.Make(plane.width, width, on.left, on.right - on.left);
    rows.Make(plane.height, height, on.top, on.bottom - on.top);
  };
  make(t.maskColumns, t.maskRows, mask, area);
  if (!cameraFullSize) make(t.cameraColumns, t.cameraRows, camera, area);
  if (!roomFullSize) make(t.roomColumns, t.roomRows, room, roomArea);
  // Kept between calls (its rows are half a megabyte or more); named by a reference that the
  // tasks take, since a thread-local is each thread's own.
  thread_local BandRuns keptRuns;
  BandRuns& bandRuns = keptRuns;
  if (band) {
    make(t.blurColumns, t.blurRows, layers.blurredRoom, roomArea);
    bandRuns.Make(layers.blend, t.maskColumns, width);
  }
  const int widest = std::max({mask.width, room.width, camera.width, layers.blurredRoom.width, 1});
  pool::ForRows(0, height, RowsPerTask, [&](int begin, int end) {
    thread_local std::vector<float> buffer;
    thread_local std::vector<uint32_t> words;
    const size_t need = static_cast<size_t>(width) * 4 + widest;
    // Three rows of words, then the band's strengths along a row and its columns blended down.
    const size_t wordsNeed = static_cast<size_t>(width) * 4 + 3 * static_cast<size_t>(widest);
    if (buffer.size() < need) buffer.resize(need);
    if (words.size() < wordsNeed) words.resize(wordsNeed);
    uint32_t* strengths = words.data() + 3 * static_cast<size_t>(width);
    uint32_t* down = strengths + width;
    float* m = buffer.data();
    float* planes = m + width;  // 3 planes: a smaller room scaled up
    float* column = planes + 3 * width;
    uint32_t* weights = words.data();
    uint8_t* roomRow = reinterpret_cast<uint8_t*>(words.data() + width);
    uint8_t* cameraRow = reinterpret_cast<uint8_t*>(words.data() + 2 * width);
    for (int y = begin; y < end; ++y) {
      ScaleChannelRow(mask, y, t.maskRows, 3, t.maskColumns, column, m);
      MaskWeights(m, width, weights);
      uint8_t* row = out + static_cast<size_t>(y) * outStride;
      // Row y of a picture at the output's place and size: its own, or scaled into `scaled`.
      auto rowOf = [&](const ComposePlane& p, bool fullSize, const Axis& rows, const Axis& columns,
                       uint8_t* scaled) -> const uint8_t* {
        if (fullSize) return p.pixels + static_cast<size_t>(y) * p.stride;
        ScaleColourRow(p, y, rows, columns, column, planes, width);
        StoreRow(planes, width, scaled);
        return scaled;
      };
      const uint8_t* cameraPixels = rowOf(camera, cameraFullSize, t.cameraRows, t.cameraColumns, cameraRow);
      MixRoom(cameraPixels, rowOf(room, roomFullSize, t.roomRows, t.roomColumns, roomRow), weights, width, row);
      uint8_t* previewRow = preview ? preview->out + static_cast<size_t>(y) * preview->outStride : nullptr;
      if (preview)
        MixRoom(cameraPixels, rowOf(preview->room, roomFullSize, t.roomRows, t.roomColumns, roomRow), weights, width,
                previewRow);
      if (!band) continue;
      // The band is thin: it is mixed only where its two rows' pixels are not zero.
      auto bandRowsOver = [&](const ComposePlane& blurred) {
        return BandRows{layers.blend.pixels + static_cast<size_t>(t.maskRows.first[y]) * layers.blend.stride,
                        layers.blend.pixels + static_cast<size_t>(t.maskRows.second[y]) * layers.blend.stride,
                        t.maskRows.fixedWeight[y],
                        blurred.pixels + static_cast<size_t>(t.blurRows.first[y]) * blurred.stride,
                        blurred.pixels + static_cast<size_t>(t.blurRows.second[y]) * blurred.stride,
                        t.blurRows.fixedWeight[y]};
      };
      const BandRows bandRows = bandRowsOver(layers.blurredRoom);
      const BandRows previewBandRows = preview ? bandRowsOver(preview->blurredRoom) : bandRows;
      bandRuns.ForOutputs(t.maskRows.first[y], t.maskRows.second[y], [&](int x0, int x1) {
        BandStrengths(bandRows, t.maskColumns, x0, x1, down, strengths);
        MixBand(bandRows, t.blurColumns, strengths, x0, x1, down, row);
        if (preview) MixBand(previewBandRows, t.blurColumns, strengths, x0, x1, down, previewRow);
      });
    }
  });
}

int LowResolutionBlur::FactorFor(float sigma) {
  int f = 1;
  while (f < 8 && sigma / (2 * f) >= 2) f *= 2;
  return f;
}

ComposePlane LowResolutionBlur::Plane() const {
  if (!out_) return {};
  return {out_.Data(), out_.Width(), out_.Height(), out_.Stride()};
}

HRESULT LowResolutionBlur::Make(const ComposePlane& picture, float sigma, int factor) {
  if (!picture || factor < 1) return E_INVALIDARG;
  const int w = (picture.width + factor - 1) / factor, h = (picture.height + factor - 1) / factor;
  if (!out_ || out_.Width() != w || out_.Height() != h) out_ = gfx::Bitmap::Create(w, h, gfx::AlphaMode::Ignore);
  if (!out_) return E_OUTOFMEMORY;
  factor_ = factor;
  uint8_t* pixels = out_.Data();
  const int outStride = out_.Stride();
  // Block means, the edge blocks of a picture that is no multiple of the factor holding its
  // last pixels.
  const bool whole = (factor == 1 || factor == 2 || factor == 4 || factor == 8) && picture.width % factor == 0 &&
                     picture.height % factor == 0;
  pool::ForRows(0, h, 8, [&](int begin, int end) {
    thread_local std::vector<uint16_t> sums;
    if (sums.size() < static_cast<size_t>(picture.width) * 4) sums.resize(static_cast<size_t>(picture.width) * 4);
    for (int y = begin; y < end; ++y) {
      uint8_t* to = pixels + static_cast<size_t>(y) * outStride;
      if (whole) {
        const uint8_t* row = picture.pixels + static_cast<size_t>(y) * factor * picture.stride;
        BlockMeanRow(row, picture.stride, picture.width, factor, sums.data(), to);
        continue;
      }
      for (int x = 0; x < w; ++x) {
        uint32_t sum[3] = {0, 0, 0};
        for (int k = 0; k < factor; ++k) {
          const int sy = std::min(y * factor + k, picture.height - 1);
          const uint8_t* row = picture.pixels + static_cast<size_t>(sy) * picture.stride;
          for (int j = 0; j < factor; ++j) {
            const uint8_t* p = row + std::min(x * factor + j, picture.width - 1) * 4;
            sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
          }
        }
        const uint32_t n = static_cast<uint32_t>(factor * factor);
        for (int c = 0; c < 3; ++c) to[x * 4 + c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        to[x * 4 + 3] = 255;
      }
    }
  });
  out_.MarkDirty();
  // Block means add a box of f pixels, the scaling back f² / 6 on average; the low
  // resolution blur adds the rest of the variance.
  const double ff = static_cast<double>(factor) * factor;
  const double variance = factor == 1 ? static_cast<double>(sigma) * sigma
                                      : (static_cast<double>(sigma) * sigma - (ff - 1) / 12 - ff / 6) / ff;
  const float shrunkSigma = static_cast<float>(std::sqrt(std::max(0.0, variance)));
  return gfx::GaussianBlur(out_, out_, shrunkSigma, gfx::BorderMode::Hard, scratch_);
}
