// Small helpers for pixel checks on test bitmaps.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/gfx/gfx.h"

namespace gfxtest {

struct Px {
  int b, g, r, a;
};

inline Px At(const gfx::Bitmap& bitmap, int x, int y) {
  const uint8_t* p = bitmap.Data() + y * bitmap.Stride() + x * 4;
  return {p[0], p[1], p[2], bitmap.Alpha() == gfx::AlphaMode::Ignore ? 255 : p[3]};
}

inline void Set(gfx::Bitmap& bitmap, int x, int y, Px px) {
  uint8_t* p = bitmap.Data() + y * bitmap.Stride() + x * 4;
  p[0] = static_cast<uint8_t>(px.b);
  p[1] = static_cast<uint8_t>(px.g);
  p[2] = static_cast<uint8_t>(px.r);
  p[3] = static_cast<uint8_t>(px.a);
}

inline void Fill(gfx::Bitmap& bitmap, Px px) {
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) Set(bitmap, x, y, px);
  bitmap.MarkDirty();
}

// True when every channel is within `tolerance`; prints both on failure.
inline ::testing::AssertionResult Near(Px actual, Px expected, int tolerance = 1) {
  if (std::abs(actual.b - expected.b) <= tolerance && std::abs(actual.g - expected.g) <= tolerance &&
      std::abs(actual.r - expected.r) <= tolerance && std::abs(actual.a - expected.a) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "BGRA (" << actual.b << ", " << actual.g << ", " << actual.r << ", "
                                       << actual.a << "), expected (" << expected.b << ", " << expected.g << ", "
                                       << expected.r << ", " << expected.a << ") ± " << tolerance;
}

// The largest channel difference between two bitmaps of one size (and where it is).
inline int MaxDifference(const gfx::Bitmap& a, const gfx::Bitmap& b, int* atX = nullptr, int* atY = nullptr) {
  int worst = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      const Px p = At(a, x, y), q = At(b, x, y);
      const int d = std::max({std::abs(p.b - q.b), std::abs(p.g - q.g), std::abs(p.r - q.r), std::abs(p.a - q.a)});
      if (d > worst) {
        worst = d;
        if (atX) *atX = x;
        if (atY) *atY = y;
      }
    }
  return worst;
}

// A new bitmap drawn on by `draw(canvas)` between BeginDraw and EndDraw, which must
// succeed.
template <typename Draw>
gfx::Bitmap Drawn(int width, int height, Draw draw, gfx::AlphaMode alpha = gfx::AlphaMode::Premultiplied) {
  gfx::Bitmap target = gfx::Bitmap::Create(width, height, alpha);
  gfx::Canvas canvas;
  canvas.SetTarget(target);
  canvas.BeginDraw();
  draw(canvas);
  EXPECT_EQ(canvas.EndDraw(), S_OK);
  return target;
}

constexpr Px Transparent{0, 0, 0, 0};
constexpr Px White{255, 255, 255, 255};
constexpr Px Black{0, 0, 0, 255};

}  // namespace gfxtest
