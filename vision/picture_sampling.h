// Bilinear reading of the camera frame for the models' input pictures. Private to the vision
// module.
#pragma once

#include <cmath>

#include "vision/internal.h"

// One bilinear sample of the three colour channels at (x, y), in bytes (0..255), written as
// red, green, blue. Outside 0..w−1 × 0..h−1 all three are 0; inside, the right and lower
// neighbours are clamped to the last column and row.
inline void SampleRgb(const CameraPicture& picture, float x, float y, float rgb[3]) {
  const int w = picture.width;
  const int h = picture.height;
  if (!(x >= 0.0f && y >= 0.0f && x <= static_cast<float>(w - 1) && y <= static_cast<float>(h - 1))) {
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    return;
  }
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  const int x1 = x0 + 1 < w ? x0 + 1 : w - 1;
  const int y1 = y0 + 1 < h ? y0 + 1 : h - 1;
  const size_t stride = static_cast<size_t>(w) * 4;
  const uint8_t* row0 = picture.pixels + static_cast<size_t>(y0) * stride;
  const uint8_t* row1 = picture.pixels + static_cast<size_t>(y1) * stride;
  const uint8_t* a = row0 + x0 * 4;
  const uint8_t* b = row0 + x1 * 4;
  const uint8_t* c = row1 + x0 * 4;
  const uint8_t* d = row1 + x1 * 4;
  const float wa = (1 - fx) * (1 - fy), wb = fx * (1 - fy), wc = (1 - fx) * fy, wd = fx * fy;
  // BGRA in memory: channel 2 is red.
  for (int channel = 0; channel < 3; ++channel) {
    const int byte = 2 - channel;
    rgb[channel] = wa * a[byte] + wb * b[byte] + wc * c[byte] + wd * d[byte];
  }
}
