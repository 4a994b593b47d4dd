// The repeated box blur: running sums along rows, then down columns, so a pass costs the same
// whatever its radius.
#include <algorithm>
#include <cmath>

#include "platform/pool/pool.h"
#include "vision/vision.h"

namespace {

// One row of `count` cells of `channels` interleaved floats blurred from `in` into `out` over
// −radius .. +radius, borders repeated: the clamped ends apart, the middle without a test.
template <int Channels>
void BoxRow(const float* __restrict in, float* __restrict out, int count, int radius) {
  const float scale = 1.0f / static_cast<float>(2 * radius + 1);
  const int last = count - 1;
  float sum[Channels] = {};
  for (int k = -radius; k <= radius; ++k)
    for (int c = 0; c < Channels; ++c) sum[c] += in[std::clamp(k, 0, last) * Channels + c];
  const auto step = [&](int i, int add, int drop) {
    for (int c = 0; c < Channels; ++c) {
      out[i * Channels + c] = sum[c] * scale;
      sum[c] += in[add * Channels + c] - in[drop * Channels + c];
    }
  };
  const int middleBegin = std::min(radius, count), middleEnd = std::max(middleBegin, count - radius - 1);
  int i = 0;
  for (; i < middleBegin; ++i) step(i, std::min(i + radius + 1, last), std::max(i - radius, 0));
  for (; i < middleEnd; ++i) step(i, i + radius + 1, i - radius);
  for (; i < count; ++i) step(i, std::min(i + radius + 1, last), std::max(i - radius, 0));
}

void BoxRows(const float* in, float* out, int count, int channels, int radius) {
  if (channels == 1) return BoxRow<1>(in, out, count, radius);
  if (channels == 3) return BoxRow<3>(in, out, count, radius);
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < count; ++i) {
      float sum = 0;
      for (int k = -radius; k <= radius; ++k) sum += in[std::clamp(i + k, 0, count - 1) * channels + c];
      out[i * channels + c] = sum / static_cast<float>(2 * radius + 1);
    }
}

}  // namespace

void RepeatedBoxBlur(float* data, std::vector<float>& scratchValues, int width, int height, int channels, int passes,
                     float sigma) {
  if (width <= 0 || height <= 0 || channels <= 0 || passes <= 0 || !std::isfinite(sigma)) return;
  scratchValues.resize(std::max(scratchValues.size(), static_cast<size_t>(width) * height * channels));
  float* scratch = scratchValues.data();
  const float factor = passes == 1 ? 1.7f : 1.2f;
  const int radius = std::max(1, static_cast<int>(factor * std::min(sigma, 1e6f) + 0.5f));
  const size_t rowFloats = static_cast<size_t>(width) * channels;
  const float scale = 1.0f / static_cast<float>(2 * radius + 1);
  for (int pass = 0; pass < passes; ++pass) {
    pool::ForRows(0, height, 16, [&](int begin, int end) {
      for (int y = begin; y < end; ++y) BoxRows(data + y * rowFloats, scratch + y * rowFloats, width, channels, radius);
    });
    // Down the columns a band of columns at a time, each keeping one running sum a column, so
    // every step reads whole rows.
    const int columns = static_cast<int>(rowFloats);
    pool::ForRows(0, columns, 64, [&](int begin, int end) {
      const int span = end - begin;
      thread_local std::vector<float> sums;
      sums.assign(static_cast<size_t>(span), 0.0f);
      float* __restrict sum = sums.data();
      const int last = height - 1;
      for (int k = -radius; k <= radius; ++k) {
        const float* row = scratch + std::clamp(k, 0, last) * rowFloats + begin;
        for (int x = 0; x < span; ++x) sum[x] += row[x];
      }
      for (int y = 0; y < height; ++y) {
        float* __restrict out = data + y * rowFloats + begin;
        const float* __restrict add = scratch + std::min(y + radius + 1, last) * rowFloats + begin;
        const float* __restrict drop = scratch + std::max(y - radius, 0) * rowFloats + begin;
        for (int x = 0; x < span; ++x) {
          out[x] = sum[x] * scale;
          sum[x] += add[x] - drop[x];
        }
      }
    });
  }
}
