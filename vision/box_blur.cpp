// The repeated box blur of float planes: a cheap Gaussian-like blur for masks.
#include <algorithm>
#include <cmath>

#include "vision/vision.h"

namespace {

// One box pass along a line of `count` cells `step` apart (in values), each channel apart.
void BoxLine(const float* __restrict in, float* __restrict out, int count, int step, int channels, int radius) {
  const float scale = 1.0f / static_cast<float>(2 * radius + 1);
  for (int c = 0; c < channels; ++c) {
    auto at = [&](int i) { return in[static_cast<size_t>(std::clamp(i, 0, count - 1)) * step + c]; };
    float sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += at(i);
    for (int i = 0; i < count; ++i) {
      out[static_cast<size_t>(i) * step + c] = sum * scale;
      sum += at(i + radius + 1) - at(i - radius);
    }
  }
}

}  // namespace

void RepeatedBoxBlur(float* data, std::vector<float>& scratch, int width, int height, int channels, int passes,
                     float sigma) {
  if (width < 1 || height < 1 || channels < 1 || passes < 1 || !std::isfinite(sigma)) return;
  const float f = passes == 1 ? 1.7f : 1.2f;
  const int radius = std::max(1, static_cast<int>(f * sigma + 0.5f));
  const size_t rowValues = static_cast<size_t>(width) * channels;
  scratch.resize(rowValues * height);
  std::vector<float> column(static_cast<size_t>(height) * channels), blurred(column.size());
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y)
      BoxLine(data + y * rowValues, scratch.data() + y * rowValues, width, channels, channels, radius);
    for (int x = 0; x < width; ++x) {
      // Columns through a contiguous copy, so the running sums read memory in order.
      for (int y = 0; y < height; ++y)
        for (int c = 0; c < channels; ++c) column[static_cast<size_t>(y) * channels + c] = scratch[y * rowValues + x * channels + c];
      BoxLine(column.data(), blurred.data(), height, channels, channels, radius);
      for (int y = 0; y < height; ++y)
        for (int c = 0; c < channels; ++c) data[y * rowValues + x * channels + c] = blurred[static_cast<size_t>(y) * channels + c];
    }
  }
}
