// BGRA pictures to the planar 4:2:0 pictures of BT.709's limited range that the H.264 encoder
// takes. FFmpeg's scaler does the same through its general scaling path at about 16 processor
// cycles a pixel, which a tall recording cannot afford beside the encoder; these loops are
// written so the compiler vectorises them.
#include <algorithm>

#include "platform/pool/pool.h"
#include "platform/video/ffmpeg_parts.h"

namespace video {

namespace {

// Fixed point with 16 fraction bits. Luma: BT.709's weights (0.2126, 0.7152, 0.0722) scaled
// to the 219 steps from 16 to 235. Colour differences: (B − Y) / 1.8556 and (R − Y) / 1.5748
// scaled to the 224 steps around 128. Each difference's weights add up to 0, so grey stays 128.
constexpr int FractionBits = 16;
constexpr int32_t LumaR = 11966, LumaG = 40254, LumaB = 4064;
constexpr int32_t BlueR = -6596, BlueG = -22189, BlueB = 28785;
constexpr int32_t RedR = 28785, RedG = -26145, RedB = -2640;
constexpr int32_t LumaBase = (16 << FractionBits) + (1 << (FractionBits - 1));
// A colour sample takes the sum of four pixels: two more fraction bits.
constexpr int ChromaBits = FractionBits + 2;
constexpr int32_t ChromaBase = (128 << ChromaBits) + (1 << (ChromaBits - 1));

[[gnu::target_clones("avx2", "default")]] void LumaRow(const uint8_t* __restrict bgra, uint8_t* __restrict luma,
                                                        int width) {
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = bgra + x * 4;
    luma[x] = static_cast<uint8_t>((LumaR * p[2] + LumaG * p[1] + LumaB * p[0] + LumaBase) >> FractionBits);
  }
}

uint8_t ChromaSample(int32_t r, int32_t g, int32_t b, int32_t wr, int32_t wg, int32_t wb) {
  return static_cast<uint8_t>(std::clamp((wr * r + wg * g + wb * b + ChromaBase) >> ChromaBits, 0, 255));
}

// One row of colour samples from two picture rows (the same row twice at an odd last row):
// each sample from the sum of a 2 × 2 block; the last of an odd width from its column twice.
[[gnu::target_clones("avx2", "default")]] void ChromaRow(const uint8_t* __restrict upper,
                                                          const uint8_t* __restrict lower, uint8_t* __restrict blue,
                                                          uint8_t* __restrict red, int width) {
  const int pairs = width / 2;
  for (int x = 0; x < pairs; ++x) {
    const uint8_t* a = upper + x * 8;
    const uint8_t* c = lower + x * 8;
    const int32_t b = a[0] + a[4] + c[0] + c[4];
    const int32_t g = a[1] + a[5] + c[1] + c[5];
    const int32_t r = a[2] + a[6] + c[2] + c[6];
    blue[x] = ChromaSample(r, g, b, BlueR, BlueG, BlueB);
    red[x] = ChromaSample(r, g, b, RedR, RedG, RedB);
  }
  if (width % 2) {
    const uint8_t* a = upper + pairs * 8;
    const uint8_t* c = lower + pairs * 8;
    const int32_t b = 2 * (a[0] + c[0]), g = 2 * (a[1] + c[1]), r = 2 * (a[2] + c[2]);
    blue[pairs] = ChromaSample(r, g, b, BlueR, BlueG, BlueB);
    red[pairs] = ChromaSample(r, g, b, RedR, RedG, RedB);
  }
}

}  // namespace

void BgraToYuv420(const uint8_t* bgra, size_t stride, int width, int height, uint8_t* const planes[3],
                  const int pitches[3]) {
  const int rowPairs = (height + 1) / 2;
  // Bands of about a quarter of a megabyte of picture.
  const int grain = std::max(1, (1 << 18) / std::max(1, width * 8));
  pool::ForRows(0, rowPairs, grain, [&](int begin, int end) {
    for (int pair = begin; pair < end; ++pair) {
      const int top = pair * 2;
      const int bottom = std::min(top + 1, height - 1);
      const uint8_t* upper = bgra + size_t(top) * stride;
      const uint8_t* lower = bgra + size_t(bottom) * stride;
      LumaRow(upper, planes[0] + size_t(top) * pitches[0], width);
      if (bottom != top) LumaRow(lower, planes[0] + size_t(bottom) * pitches[0], width);
      ChromaRow(upper, lower, planes[1] + size_t(pair) * pitches[1], planes[2] + size_t(pair) * pitches[2], width);
    }
  });
}

}  // namespace video
