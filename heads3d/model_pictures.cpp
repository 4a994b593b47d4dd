// Model pictures: area-averaged scaling and the chain of smaller levels.
#include <algorithm>
#include <cmath>

#include "heads3d/internal.h"

namespace {

// The source texels that one output texel covers along one axis, with their weights.
struct Coverage {
  // The weight weights[k] belongs to source texel first + k.
  int first = 0;
  std::vector<float> weights;
};

// Each output texel spans from / to source texels, and its weights add up to about 1. From 3 to 2
// the step is 1.5: output 0 takes texel 0 at 0.67 and texel 1 at 0.33, output 1 takes texel 1 at
// 0.33 and texel 2 at 0.67. Both sizes must be above zero.
std::vector<Coverage> CoverageTable(int from, int to) {
  std::vector<Coverage> table(static_cast<size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double begin = i * step;
    const double end = std::min<double>(from, (i + 1) * step);
    Coverage& c = table[static_cast<size_t>(i)];
    c.first = static_cast<int>(std::floor(begin));
    // An end exactly on a texel border does not bring in the next texel: an end of 2.0 gives texel
    // 1 as the last.
    const int last = std::min(from - 1, static_cast<int>(std::ceil(end)) - 1);
    for (int s = c.first; s <= last; ++s) {
      const double covered = std::min<double>(end, s + 1) - std::max<double>(begin, s);
      // Rounding can make the overlap slightly negative, hence the floor at zero.
      c.weights.push_back(static_cast<float>(std::max(0.0, covered) / step));
    }
  }
  return table;
}

}  // namespace

// Pixels are four bytes each in rows without padding. The four channels are averaged
// independently, so the fourth does not weigh the others.
std::vector<uint8_t> AreaScale(const uint8_t* pixels, int width, int height, int newWidth, int newHeight) {
  const std::vector<Coverage> across = CoverageTable(width, newWidth);
  const std::vector<Coverage> down = CoverageTable(height, newHeight);
  // Rows first into floats, then columns, so each source texel is read once per pass.
  std::vector<float> rows(static_cast<size_t>(newWidth) * height * 4);
  for (int y = 0; y < height; ++y) {
    const uint8_t* in = pixels + static_cast<size_t>(y) * width * 4;
    float* out = rows.data() + static_cast<size_t>(y) * newWidth * 4;
    for (int x = 0; x < newWidth; ++x) {
      const Coverage& c = across[static_cast<size_t>(x)];
      float sum[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < c.weights.size(); ++k) {
        const uint8_t* texel = in + static_cast<size_t>(c.first + static_cast<int>(k)) * 4;
        for (int ch = 0; ch < 4; ++ch) sum[ch] += texel[ch] * c.weights[k];
      }
      for (int ch = 0; ch < 4; ++ch) out[x * 4 + ch] = sum[ch];
    }
  }
  std::vector<uint8_t> result(static_cast<size_t>(newWidth) * newHeight * 4);
  std::vector<float> sum(static_cast<size_t>(newWidth) * 4);
  for (int y = 0; y < newHeight; ++y) {
    const Coverage& c = down[static_cast<size_t>(y)];
    // One row of sums serves all output rows, so it is cleared for each.
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (size_t k = 0; k < c.weights.size(); ++k) {
      const float* row = rows.data() + static_cast<size_t>(c.first + static_cast<int>(k)) * newWidth * 4;
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += row[i] * c.weights[k];
    }
    uint8_t* out = result.data() + static_cast<size_t>(y) * newWidth * 4;
    // Float weights can add up to slightly more than 1, so the rounded sum is clamped before it
    // becomes a byte.
    for (size_t i = 0; i < sum.size(); ++i) out[i] = static_cast<uint8_t>(std::clamp(std::lround(sum[i]), 0L, 255L));
  }
  return result;
}

// Expects the full-size picture in the list and appends halved copies until the longer side is 64
// or less: 256 x 100 gives 128 x 50, then 64 x 25.
void BuildSmallerLevels(std::vector<ModelTexture>& levels) {
  if (levels.empty()) return;
  for (;;) {
    // Fetched again each round, because the push_back below may move the levels and leave an old
    // reference dangling.
    const ModelTexture& last = levels.back();
    const int64_t w = last.width, h = last.height;
    // A level whose byte count does not match its size ends the chain; the levels already there
    // stay.
    if (w <= 0 || h <= 0 || static_cast<int64_t>(last.pixels.size()) != w * h * 4) return;
    if (std::max(w, h) < 65) return;
    ModelTexture next;
    // A side of 1 stays 1, so a long thin picture can still shrink along its other side.
    next.width = static_cast<int32_t>(std::max<int64_t>(1, w / 2));
    next.height = static_cast<int32_t>(std::max<int64_t>(1, h / 2));
    next.pixels.resize(static_cast<size_t>(next.width) * next.height * 4);
    for (int64_t y = 0; y < next.height; ++y) {
      const uint8_t* row0 = last.pixels.data() + (2 * y) * w * 4;
      // The clamp matters only for a height of 1, where the single row is read twice. With an odd
      // height above 1 the last row is not used.
      const uint8_t* row1 = last.pixels.data() + std::min(2 * y + 1, h - 1) * w * 4;
      uint8_t* out = next.pixels.data() + y * next.width * 4;
      for (int64_t x = 0; x < next.width; ++x) {
        const int64_t x0 = 2 * x * 4, x1 = std::min(2 * x + 1, w - 1) * 4;
        for (int ch = 0; ch < 4; ++ch) {
          // Adding 2 before the shift rounds to the nearest value: a sum of 3 gives 1, not 0.
          out[x * 4 + ch] = static_cast<uint8_t>((row0[x0 + ch] + row0[x1 + ch] + row1[x0 + ch] + row1[x1 + ch] + 2) >> 2);
        }
      }
    }
    levels.push_back(std::move(next));
  }
}
