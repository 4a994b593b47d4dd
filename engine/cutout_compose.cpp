// The one-pass composition of the cut-out person. Each band of rows scales its mask, band and
// room rows once into float rows, then mixes them pixel by pixel in loops without branches;
// the blurred room is scaled up only in the chunks of a row where the band is not zero.
#include "engine/cutout_compose.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/pool/pool.h"

namespace {

constexpr int RowsPerTask = 24;
constexpr int BandChunk = 32;  // pixels of a row whose band is looked at together

// Where output column (or row) x reads a picture `size` long scaled to `outSize`: the two
// neighbours and the weight of the second, the pixel centres kept and the edges held.
struct Axis {
  std::vector<int32_t> first, second;
  std::vector<float> weight;

  void Make(int size, int outSize) {
    first.resize(outSize);
    second.resize(outSize);
    weight.resize(outSize);
    const float scale = static_cast<float>(size) / static_cast<float>(outSize);
    for (int x = 0; x < outSize; ++x) {
      const float u = std::clamp((static_cast<float>(x) + 0.5f) * scale - 0.5f, 0.0f, static_cast<float>(size - 1));
      const int i = std::min(static_cast<int>(u), size - 1);
      first[x] = i;
      second[x] = std::min(i + 1, size - 1);
      weight[x] = u - static_cast<float>(i);
    }
  }
};

// One channel byte (`channel` 0..3 of BGRA) of two picture rows blended by `w`, scaled
// across to the output's width.
[[gnu::target_clones("avx2", "default")]] void ScaleChannelRow(const uint8_t* __restrict row0,
                                                               const uint8_t* __restrict row1, float w, int channel,
                                                               int width, const Axis& axis, float* __restrict column,
                                                               float* __restrict out) {
  for (int i = 0; i < width; ++i)
    column[i] = static_cast<float>(row0[i * 4 + channel]) * (1 - w) + static_cast<float>(row1[i * 4 + channel]) * w;
  const int32_t* __restrict a = axis.first.data();
  const int32_t* __restrict b = axis.second.data();
  const float* __restrict f = axis.weight.data();
  const int n = static_cast<int>(axis.first.size());
  for (int x = 0; x < n; ++x) out[x] = column[a[x]] + (column[b[x]] - column[a[x]]) * f[x];
}

// The three colour channels of a smaller picture's row, scaled across: out holds B, G, R
// planes of the output's width one after the other.
void ScaleColourRow(const ComposePlane& p, int y, const Axis& rows, const Axis& columns, float* column, float* out,
                    int width) {
  const uint8_t* row0 = p.pixels + static_cast<size_t>(rows.first[y]) * p.stride;
  const uint8_t* row1 = p.pixels + static_cast<size_t>(rows.second[y]) * p.stride;
  for (int c = 0; c < 3; ++c) ScaleChannelRow(row0, row1, rows.weight[y], c, p.width, columns, column, out + c * width);
}

// room + (camera − room) × m for one row, the room as bytes of the output's size.
[[gnu::target_clones("avx2", "default")]] void MixRoomBytes(const uint8_t* __restrict camera,
                                                            const uint8_t* __restrict room, const float* __restrict m,
                                                            int width, float* __restrict out) {
  float* __restrict b = out;
  float* __restrict g = out + width;
  float* __restrict r = out + 2 * width;
  for (int x = 0; x < width; ++x) {
    const float k = m[x];
    const float rb = room[x * 4], rg = room[x * 4 + 1], rr = room[x * 4 + 2];
    b[x] = rb + (static_cast<float>(camera[x * 4]) - rb) * k;
    g[x] = rg + (static_cast<float>(camera[x * 4 + 1]) - rg) * k;
    r[x] = rr + (static_cast<float>(camera[x * 4 + 2]) - rr) * k;
  }
}

// The same with the room as B, G, R float planes (a smaller room scaled up).
[[gnu::target_clones("avx2", "default")]] void MixRoomPlanes(const uint8_t* __restrict camera,
                                                             const float* __restrict room, const float* __restrict m,
                                                             int width, float* __restrict out) {
  for (int c = 0; c < 3; ++c) {
    const float* __restrict from = room + c * width;
    float* __restrict to = out + c * width;
    for (int x = 0; x < width; ++x) to[x] = from[x] + (static_cast<float>(camera[x * 4 + c]) - from[x]) * m[x];
  }
}

// The three planes back to opaque BGRA bytes, rounded.
[[gnu::target_clones("avx2", "default")]] void StoreRow(const float* __restrict planes, int width,
                                                        uint8_t* __restrict out) {
  const float* __restrict b = planes;
  const float* __restrict g = planes + width;
  const float* __restrict r = planes + 2 * width;
  for (int x = 0; x < width; ++x) {
    out[x * 4] = static_cast<uint8_t>(std::clamp(b[x], 0.0f, 255.0f) + 0.5f);
    out[x * 4 + 1] = static_cast<uint8_t>(std::clamp(g[x], 0.0f, 255.0f) + 0.5f);
    out[x * 4 + 2] = static_cast<uint8_t>(std::clamp(r[x], 0.0f, 255.0f) + 0.5f);
    out[x * 4 + 3] = 255;
  }
}

struct Tables {
  Axis maskColumns, maskRows, roomColumns, roomRows, blurColumns, blurRows;
};

}  // namespace

void ComposeCutOut(const CutOutLayers& layers, uint8_t* out, int outStride, int width, int height) {
  const ComposePlane& mask = layers.mask;
  const ComposePlane& room = layers.room;
  const bool roomFullSize = room.width == width && room.height == height;
  const bool band = layers.blend && layers.blurredRoom && layers.blend.width == mask.width &&
                    layers.blend.height == mask.height;
  Tables t;  // a few thousand entries, made per call and read by every task
  t.maskColumns.Make(mask.width, width);
  t.maskRows.Make(mask.height, height);
  if (!roomFullSize) {
    t.roomColumns.Make(room.width, width);
    t.roomRows.Make(room.height, height);
  }
  if (band) {
    t.blurColumns.Make(layers.blurredRoom.width, width);
    t.blurRows.Make(layers.blurredRoom.height, height);
  }
  const int widest = std::max({mask.width, room.width, layers.blurredRoom.width, 1});
  pool::ForRows(0, height, RowsPerTask, [&](int begin, int end) {
    thread_local std::vector<float> buffer;
    const size_t need = static_cast<size_t>(width) * 11 + widest;
    if (buffer.size() < need) buffer.resize(need);
    float* m = buffer.data();
    float* e = m + width;
    float* mixed = e + width;        // 3 planes
    float* roomRow = mixed + 3 * width;  // 3 planes
    float* blurRow = roomRow + 3 * width;  // 3 planes
    float* column = blurRow + 3 * width;
    for (int y = begin; y < end; ++y) {
      const uint8_t* m0 = mask.pixels + static_cast<size_t>(t.maskRows.first[y]) * mask.stride;
      const uint8_t* m1 = mask.pixels + static_cast<size_t>(t.maskRows.second[y]) * mask.stride;
      ScaleChannelRow(m0, m1, t.maskRows.weight[y], 3, mask.width, t.maskColumns, column, m);
      for (int x = 0; x < width; ++x) m[x] *= 1.0f / 255;
      const uint8_t* camera = layers.camera.pixels + static_cast<size_t>(y) * layers.camera.stride;
      if (roomFullSize) {
        MixRoomBytes(camera, room.pixels + static_cast<size_t>(y) * room.stride, m, width, mixed);
      } else {
        ScaleColourRow(room, y, t.roomRows, t.roomColumns, column, roomRow, width);
        MixRoomPlanes(camera, roomRow, m, width, mixed);
      }
      if (band) {
        const uint8_t* b0 = layers.blend.pixels + static_cast<size_t>(t.maskRows.first[y]) * layers.blend.stride;
        const uint8_t* b1 = layers.blend.pixels + static_cast<size_t>(t.maskRows.second[y]) * layers.blend.stride;
        ScaleChannelRow(b0, b1, t.maskRows.weight[y], 3, mask.width, t.maskColumns, column, e);
        bool any = false;
        for (int x = 0; x < width; ++x) {
          e[x] *= m[x] * (1.0f / 255);
          any |= e[x] > 0;
        }
        if (any) {
          // The blurred room is scaled across the whole row, then mixed in chunk by chunk
          // where the band shows.
          ScaleColourRow(layers.blurredRoom, y, t.blurRows, t.blurColumns, column, blurRow, width);
          for (int x0 = 0; x0 < width; x0 += BandChunk) {
            const int x1 = std::min(width, x0 + BandChunk);
            float most = 0;
            for (int x = x0; x < x1; ++x) most = std::max(most, e[x]);
            if (most <= 0) continue;
            for (int c = 0; c < 3; ++c) {
              float* __restrict to = mixed + c * width;
              const float* __restrict from = blurRow + c * width;
              for (int x = x0; x < x1; ++x) to[x] += (from[x] - to[x]) * e[x];
            }
          }
        }
      }
      StoreRow(mixed, width, out + static_cast<size_t>(y) * outStride);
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
  pool::ForRows(0, h, 8, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      uint8_t* to = pixels + static_cast<size_t>(y) * outStride;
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
