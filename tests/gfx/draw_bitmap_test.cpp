#include <gtest/gtest.h>

#include <cmath>

#include "platform/gfx/gfx.h"
#include "tests/gfx/pixels.h"

using namespace gfxtest;
using gfx::AlphaMode;
using gfx::Bitmap;
using gfx::Canvas;
using gfx::Interpolation;
using gfx::Matrix;
using gfx::Rect;

namespace {

Bitmap FromPixels(int width, int height, std::initializer_list<Px> pixels) {
  Bitmap bitmap = Bitmap::Create(width, height);
  int i = 0;
  for (const Px& p : pixels) {
    Set(bitmap, i % width, i / width, p);
    ++i;
  }
  bitmap.MarkDirty();
  return bitmap;
}

TEST(DrawBitmap, NearestScalesPixelsToBlocks) {
  const Bitmap picture = FromPixels(2, 2, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, White});
  const Bitmap target =
      Drawn(4, 4, [&](Canvas& canvas) { canvas.DrawBitmap(picture, Rect{0, 0, 4, 4}, 1, Interpolation::Nearest); });
  EXPECT_TRUE(Near(At(target, 1, 1), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(Near(At(target, 2, 1), {0, 255, 0, 255}, 0));
  EXPECT_TRUE(Near(At(target, 1, 2), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(Near(At(target, 3, 3), White, 0));
}

TEST(DrawBitmap, LinearBlendsBetweenPixelCentresAndClampsAtEdges) {
  const Bitmap picture = FromPixels(2, 1, {Black, White});
  // Cubic samples bilinearly.
  const Bitmap target =
      Drawn(4, 1, [&](Canvas& canvas) { canvas.DrawBitmap(picture, Rect{0, 0, 4, 1}, 1, Interpolation::Cubic); });
  // Output centres 0.5, 1.5, 2.5, 3.5 sample the source at 0.25, 0.75, 1.25, 1.75.
  EXPECT_TRUE(Near(At(target, 0, 0), Black, 1));
  EXPECT_TRUE(Near(At(target, 1, 0), {64, 64, 64, 255}, 2));
  EXPECT_TRUE(Near(At(target, 2, 0), {191, 191, 191, 255}, 2));
  EXPECT_TRUE(Near(At(target, 3, 0), White, 1));
}

TEST(DrawBitmap, OpacityAndSourceRectangle) {
  const Bitmap picture = FromPixels(4, 1, {Black, Black, White, {0, 0, 255, 255}});
  const Rect right{2, 0, 4, 1};
  const Bitmap target = Drawn(
      2, 2,
      [&](Canvas& canvas) {
        canvas.Clear({0, 0, 0, 1});
        canvas.DrawBitmap(picture, Rect{0, 0, 2, 1}, 1, Interpolation::Linear, &right);
        canvas.DrawBitmap(picture, Rect{0, 1, 2, 2}, 0.5f, Interpolation::Nearest, &right);
      },
      AlphaMode::Ignore);
  EXPECT_TRUE(Near(At(target, 0, 0), White, 0));
  EXPECT_TRUE(Near(At(target, 1, 0), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(Near(At(target, 0, 1), {128, 128, 128, 255}, 1));
  EXPECT_TRUE(Near(At(target, 1, 1), {0, 0, 128, 255}, 1));
}

// A smooth source that changes in every direction, so that a shift or scale error of a
// fraction of a pixel shows while fixed-point rounding (a few hundredths) does not.
Bitmap Pattern(int width, int height, AlphaMode alpha) {
  Bitmap bitmap = Bitmap::Create(width, height, alpha);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int a = alpha == AlphaMode::Ignore ? 255 : static_cast<int>(190 + 60 * std::sin(x * 0.05 + y * 0.03));
      const auto wave = [&](double v) { return static_cast<int>((127.5 + 127 * std::sin(v)) * a / 255); };
      Set(bitmap, x, y, {wave(x * 0.21), wave(y * 0.17 + 1), wave((x + y) * 0.13 + 2), a});
    }
  bitmap.MarkDirty();
  return bitmap;
}

struct WholeFrameCase {
  const char* name;
  int sourceWidth, sourceHeight;
  Matrix transform;
  Rect destination;
  float opacity;
  gfx::PrimitiveBlend blend;
  Interpolation interpolation;
  bool inLayer;
};

// Large draws take the banded path; the same draw under a clip with a fractional edge goes
// through Cairo. Both must give the same pixels.
TEST(DrawBitmap, BandedWholeFrameDrawsMatchCairo) {
  const WholeFrameCase cases[] = {
      {"camera 1080p onto 720p", 1920, 1080, Matrix::Scale(1280.0f / 1920, 720.0f / 1080), {0, 0, 1920, 1080}, 1,
       gfx::PrimitiveBlend::SourceOver, Interpolation::Linear, false},
      {"640x480 covering, cut at two edges", 640, 480, Matrix::Scale(2, 2) * Matrix::Translation(0, -120),
       {0, 0, 640, 480}, 1, gfx::PrimitiveBlend::SourceOver, Interpolation::Linear, false},
      {"mirrored preview", 1280, 720, Matrix::Scale(-1, 1) * Matrix::Translation(1280, 0), {0, 0, 1280, 720}, 1,
       gfx::PrimitiveBlend::SourceOver, Interpolation::Linear, false},
      {"cross-fade at opacity", 1280, 720, Matrix::Identity(), {0, 0, 1280, 720}, 0.6f,
       gfx::PrimitiveBlend::SourceOver, Interpolation::Nearest, false},
      {"copy blend", 960, 540, Matrix::Identity(), {0, 0, 1280, 720}, 1, gfx::PrimitiveBlend::Copy,
       Interpolation::Linear, false},
      {"inside a bounded layer", 1920, 1080, Matrix::Scale(1280.0f / 1920, 720.0f / 1080), {0, 0, 1920, 1080}, 1,
       gfx::PrimitiveBlend::SourceOver, Interpolation::Linear, true},
  };
  for (const WholeFrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Bitmap picture = Pattern(c.sourceWidth, c.sourceHeight, AlphaMode::Premultiplied);
    Bitmap banded = Bitmap::Create(1280, 720, AlphaMode::Ignore);
    Bitmap reference = Bitmap::Create(1280, 720, AlphaMode::Ignore);
    for (Bitmap* target : {&banded, &reference}) {
      Canvas canvas;
      canvas.SetTarget(*target);
      canvas.BeginDraw();
      canvas.Clear({0.2f, 0.4f, 0.6f, 1});
      if (target == &reference) {
        canvas.PushAxisAlignedClip({-0.5f, -0.5f, 1280.5f, 720.5f}, gfx::Antialias::PerPrimitive);
      }
      if (c.inLayer) {
        gfx::LayerParameters layer;
        layer.contentBounds = Rect{100, 50, 1200, 700};
        canvas.PushLayer(layer);
      }
      canvas.SetTransform(c.transform);
      canvas.SetPrimitiveBlend(c.blend);
      canvas.DrawBitmap(picture, c.destination, c.opacity, c.interpolation);
      canvas.SetPrimitiveBlend(gfx::PrimitiveBlend::SourceOver);
      if (c.inLayer) canvas.PopLayer();
      if (target == &reference) canvas.PopAxisAlignedClip();
      ASSERT_EQ(canvas.EndDraw(), S_OK);
    }
    EXPECT_LE(MaxDifference(banded, reference), 2);
    if (c.inLayer) {
      EXPECT_TRUE(Near(At(banded, 50, 20), {153, 102, 51, 255}, 1));  // outside the layer's bounds
    }
  }
}

}  // namespace

TEST(DrawTransformedFrom, ATurnedCopyEqualsTheCanvasDrawingAndReplacesEveryPixel) {
  // A picture with a clear margin, as a character's shadowed picture has, turned, scaled and
  // moved into a copy that held something else before.
  Bitmap picture = Bitmap::Create(120, 90);
  for (int y = 6; y < 84; ++y)
    for (int x = 6; x < 114; ++x)
      Set(picture, x, y, {static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 3), static_cast<uint8_t>(x ^ y), 255});
  picture.MarkDirty();
  const Matrix turn = Matrix::Scale(1.3f, 1.3f) * Matrix::Rotation(17) * Matrix::Translation(60.4f, 20.7f);
  const Bitmap drawn = Drawn(200, 200, [&](Canvas& canvas) {
    canvas.SetTransform(turn);
    canvas.DrawBitmap(picture, Rect{0, 0, 120, 90}, 1, Interpolation::Linear);
  });
  Bitmap copy = Bitmap::Create(200, 200);
  Fill(copy, White);
  ASSERT_TRUE(Succeeded(copy.DrawTransformedFrom(picture, turn)));
  EXPECT_LE(MaxDifference(copy, drawn), 2);
  EXPECT_TRUE(Near(At(copy, 2, 2), Transparent, 0));
  EXPECT_TRUE(Near(At(copy, 197, 197), Transparent, 0));

  EXPECT_FALSE(Succeeded(copy.DrawTransformedFrom(picture, Matrix::Scale(0, 1))));
  EXPECT_FALSE(Succeeded(copy.DrawTransformedFrom(copy, turn)));
}
