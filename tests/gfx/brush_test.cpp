#include <gtest/gtest.h>

#include <vector>

#include "platform/gfx/gfx.h"
#include "tests/gfx/pixels.h"

using namespace gfxtest;
using gfx::Bitmap;
using gfx::Brush;
using gfx::Canvas;
using gfx::GradientStop;
using gfx::Matrix;
using gfx::Rect;

namespace {

Bitmap Paint(int width, int height, const Brush& brush, gfx::PrimitiveBlend blend = gfx::PrimitiveBlend::SourceOver,
             bool whiteFirst = false) {
  return Drawn(width, height, [&](Canvas& canvas) {
    if (whiteFirst) canvas.Clear({1, 1, 1, 1});
    canvas.SetPrimitiveBlend(blend);
    canvas.FillRectangle(Rect{0, 0, static_cast<float>(width), static_cast<float>(height)}, brush);
  });
}

TEST(Brush, SolidColourWithOpacity) {
  Brush red = Brush::Solid({1, 0, 0, 1});
  red.SetOpacity(0.5f);
  EXPECT_TRUE(Near(At(Paint(2, 2, red), 1, 1), {0, 0, 128, 128}, 1));
}

TEST(Brush, GradientStopsMixPremultipliedColours) {
  // Opaque red to transparent blue: the blue never shows, the red fades out.
  const GradientStop fade[] = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 0}}};
  const Bitmap a = Paint(101, 1, Brush::LinearGradient({0.5f, 0}, {100.5f, 0}, fade));
  EXPECT_TRUE(Near(At(a, 50, 0), {0, 0, 128, 128}, 2));
  EXPECT_TRUE(Near(At(a, 75, 0), {0, 0, 64, 64}, 2));

  // Opaque red to half-transparent blue, halfway: premultiplied (0.5 R, 0.25 B) at alpha 0.75.
  const GradientStop mixed[] = {{0, {1, 0, 0, 1}}, {1, {0, 0, 1, 0.5f}}};
  const Bitmap b = Paint(101, 1, Brush::LinearGradient({0.5f, 0}, {100.5f, 0}, mixed));
  EXPECT_TRUE(Near(At(b, 50, 0), {64, 0, 128, 191}, 2));
  EXPECT_TRUE(Near(At(b, 100, 0), {128, 0, 0, 128}, 1));

  // A transparent stop between two colours: each side fades in its own colour.
  const GradientStop dip[] = {{0, {1, 0, 0, 1}}, {0.5f, {0, 1, 0, 0}}, {1, {0, 0, 1, 1}}};
  const Bitmap c = Paint(101, 1, Brush::LinearGradient({0.5f, 0}, {100.5f, 0}, dip));
  EXPECT_TRUE(Near(At(c, 25, 0), {0, 0, 128, 128}, 2));
  EXPECT_TRUE(Near(At(c, 75, 0), {128, 0, 0, 128}, 2));
}

TEST(Brush, RadialGradientOriginOffsetMovesPositionZero) {
  const GradientStop blackToWhite[] = {{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}};
  // Centre on a pixel centre so that row 50 runs through the middle.
  const Bitmap shifted =
      Paint(101, 101, Brush::RadialGradient({50.5f, 50.5f}, {-20, 0}, 40, 40, blackToWhite));
  EXPECT_TRUE(Near(At(shifted, 30, 50), Black, 2));   // the origin
  EXPECT_TRUE(Near(At(shifted, 10, 50), White, 2));   // 20 px to its left lies the circle
  EXPECT_TRUE(Near(At(shifted, 70, 50), {170, 170, 170, 255}, 2));  // 40 of the 60 px to the right
  const Bitmap centred = Paint(101, 101, Brush::RadialGradient({50.5f, 50.5f}, {}, 40, 20, blackToWhite));
  EXPECT_TRUE(Near(At(centred, 70, 50), {128, 128, 128, 255}, 2));  // half of radius x
  EXPECT_TRUE(Near(At(centred, 50, 60), {128, 128, 128, 255}, 2));  // half of radius y
  EXPECT_TRUE(Near(At(centred, 50, 80), White, 1));                  // clamped beyond the edge
}

TEST(Brush, TransformPlacesASoftRoundBrush) {
  // The drawing set-up's soft round brush: radius 1, opaque to the core, then fading.
  const GradientStop soft[] = {{0, {1, 1, 1, 1}}, {0.55f, {1, 1, 1, 1}}, {1, {1, 1, 1, 0}}};
  Brush brush = Brush::RadialGradient({0, 0}, {0, 0}, 1, 1, soft);
  brush.SetTransform(Matrix::Scale(20, 20) * Matrix::Translation(50.5f, 50.5f));
  const Bitmap b = Paint(101, 101, brush);
  EXPECT_TRUE(Near(At(b, 60, 50), White, 1));                  // 0.5 of the radius: core
  EXPECT_TRUE(Near(At(b, 65, 50), {142, 142, 142, 142}, 2));   // 0.75: (1 - 0.2 / 0.45) alpha
  EXPECT_TRUE(Near(At(b, 75, 50), Transparent, 0));            // beyond the radius
}

TEST(Brush, BitmapBrushRepeatsItsEdgesWhenClamped) {
  Bitmap picture = Bitmap::Create(2, 1);
  Set(picture, 0, 0, {255, 0, 0, 255});
  Set(picture, 1, 0, {0, 0, 255, 255});
  picture.MarkDirty();
  Brush brush = Brush::FromBitmap(picture, gfx::Interpolation::Nearest);
  brush.SetTransform(Matrix::Translation(3, 0));
  const Bitmap b = Paint(8, 2, brush);
  EXPECT_TRUE(Near(At(b, 0, 1), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(Near(At(b, 3, 0), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(Near(At(b, 4, 0), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(Near(At(b, 7, 1), {0, 0, 255, 255}, 0));
}

TEST(Brush, CopyBlendReplacesInsteadOfBlending) {
  const Brush halfRed = Brush::Solid({1, 0, 0, 0.5f});
  EXPECT_TRUE(Near(At(Paint(2, 2, halfRed, gfx::PrimitiveBlend::Copy, true), 0, 0), {0, 0, 128, 128}, 1));
  EXPECT_TRUE(Near(At(Paint(2, 2, halfRed, gfx::PrimitiveBlend::SourceOver, true), 0, 0), {127, 127, 255, 255}, 1));
}

TEST(Brush, CopiesAreIndependent) {
  Brush a = Brush::Solid({1, 0, 0, 1});
  Brush b = a;
  b.SetColour({0, 1, 0, 1});
  EXPECT_TRUE(Near(At(Paint(1, 1, a), 0, 0), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(Near(At(Paint(1, 1, b), 0, 0), {0, 255, 0, 255}, 0));
}

}  // namespace
