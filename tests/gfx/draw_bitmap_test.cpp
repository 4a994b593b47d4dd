#include <gtest/gtest.h>

#include <algorithm>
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

// The differences of a drawing from a reference: the largest inside (where the reference is
// wholly covered or wholly clear around the pixel) and the mean on the picture's outline.
struct Differences {
  int inside = 0;
  double outlineMean = 0;
};

Differences Compare(const Bitmap& drawn, const Bitmap& reference, const Bitmap& coverage) {
  Differences d;
  double outlineSum = 0;
  int outlinePixels = 0;
  for (int y = 1; y + 1 < drawn.Height(); ++y)
    for (int x = 1; x + 1 < drawn.Width(); ++x) {
      const Px p = At(drawn, x, y), q = At(reference, x, y);
      const int diff = std::max({std::abs(p.b - q.b), std::abs(p.g - q.g), std::abs(p.r - q.r), std::abs(p.a - q.a)});
      // The outline: a pixel whose 3 × 3 neighbourhood is neither all covered nor all clear.
      int covered = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) covered += At(coverage, x + i, y + j).a == 255;
      if (covered == 0 || covered == 9) {
        d.inside = std::max(d.inside, diff);
      } else {
        outlineSum += diff;
        ++outlinePixels;
      }
    }
  d.outlineMean = outlinePixels ? outlineSum / outlinePixels : 0;
  return d;
}

// A turned and scaled picture drawn in bands looks as Cairo draws it: within 3 levels where
// the picture covers a pixel, and on average within 3 on its outline (Cairo's coverage of
// the outline is its own scan of each pixel; ours is the distance to each edge).
TEST(DrawStretchedBitmap, ATurnedPictureLooksAsCairoDrawsIt) {
  const struct {
    const char* name;
    Matrix transform;
    float opacity;
    AlphaMode alpha;
    bool inLayer;
    bool clearMargins = false;  // only a disc in the middle holds anything, as a cut-out face
  } cases[] = {
      {"turned and shrunk", Matrix::Scale(0.7f, 0.7f) * Matrix::Rotation(12) * Matrix::Translation(90.3f, 20.6f), 1,
       AlphaMode::Premultiplied, false},
      {"turned back and grown, at opacity", Matrix::Scale(1.6f, 1.4f) * Matrix::Rotation(-31) * Matrix::Translation(40, 150),
       0.6f, AlphaMode::Premultiplied, false},
      {"an opaque picture", Matrix::Scale(0.9f, 0.9f) * Matrix::Rotation(5) * Matrix::Translation(30.5f, 10.25f), 1,
       AlphaMode::Ignore, false},
      {"inside a layer", Matrix::Scale(0.8f, 0.8f) * Matrix::Rotation(-8) * Matrix::Translation(60, 40), 1,
       AlphaMode::Premultiplied, true},
      {"clear around a disc, turned", Matrix::Scale(1.2f, 1.1f) * Matrix::Rotation(23) * Matrix::Translation(80.4f, 5.7f), 1,
       AlphaMode::Premultiplied, false, true},
      {"clear around a disc, shrunk", Matrix::Scale(0.5f, 0.6f) * Matrix::Rotation(-40) * Matrix::Translation(70, 120), 0.8f,
       AlphaMode::Premultiplied, false, true},
      // Most of its rows beyond the target's top and bottom, as a large face near the camera.
      {"clear around a disc, grown past the target", Matrix::Scale(2.6f, 2.9f) * Matrix::Rotation(9) * Matrix::Translation(-60, -170),
       1, AlphaMode::Premultiplied, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap picture = Pattern(240, 200, c.alpha);
    if (c.clearMargins) {
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 240; ++x)
          if ((x - 130) * (x - 130) / 80.0 / 80.0 + (y - 95) * (y - 95) / 70.0 / 70.0 > 1) Set(picture, x, y, Transparent);
      picture.MarkDirty();
    }
    Bitmap cover = Bitmap::Create(240, 200);
    Fill(cover, White);
    const auto draw = [&](bool banded, const Bitmap& what) {
      return Drawn(320, 300, [&](Canvas& canvas) {
        canvas.Clear({0.2f, 0.4f, 0.6f, 1});
        if (c.inLayer) {
          gfx::LayerParameters layer;
          layer.contentBounds = Rect{10, 20, 300, 280};
          canvas.PushLayer(layer);
        }
        canvas.SetTransform(c.transform);
        if (banded) EXPECT_TRUE(canvas.DrawStretchedBitmap(what, {}, c.opacity));
        else canvas.DrawBitmap(what, Rect{0, 0, 240, 200}, c.opacity, Interpolation::Linear);
        canvas.SetTransform(Matrix::Identity());
        if (c.inLayer) canvas.PopLayer();
      });
    };
    const Bitmap coverage = Drawn(320, 300, [&](Canvas& canvas) {
      canvas.SetTransform(c.transform);
      canvas.DrawBitmap(cover, Rect{0, 0, 240, 200}, 1, Interpolation::Linear);
    });
    const Differences d = Compare(draw(true, picture), draw(false, picture), coverage);
    EXPECT_LE(d.inside, 3);
    EXPECT_LE(d.outlineMean, 3);
  }
}

// The stretch of the rows against its truth: a picture whose rows each hold their own number
// (times 2) shows, at every drawn row, the number of the source row the stretch draws there.
TEST(DrawStretchedBitmap, EachDrawnRowShowsTheSourceRowTheStretchNames) {
  Bitmap picture = Bitmap::Create(40, 100);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 40; ++x) Set(picture, x, y, {2 * y, 2 * y, 255 - 2 * y, 255});
  picture.MarkDirty();
  gfx::RowStretch rows;
  rows.pieces[rows.count++] = {0, 0, 1};
  rows.pieces[rows.count++] = {30, 30, 1.2f};              // from row 30 on, 1.2 drawn rows a row
  rows.pieces[rows.count++] = {30 + 1.2f * 30, 60, 1.5f};  // from row 60 on, 1.5
  ASSERT_NEAR(rows.DrawnRow(100), 30 + 36 + 60, 1e-3);
  const Bitmap drawn = Drawn(40, 140, [&](Canvas& canvas) { EXPECT_TRUE(canvas.DrawStretchedBitmap(picture, rows)); });
  for (int t = 1; t < 125; ++t) {
    const float source = std::clamp(rows.SourceRow(t + 0.5f) - 0.5f, 0.0f, 99.0f);
    EXPECT_NEAR(At(drawn, 20, t).b, 2 * source, 1.01) << "drawn row " << t;
  }
  EXPECT_TRUE(Near(At(drawn, 20, 130), Transparent, 0));  // below the stretched picture
}

// Where the bands cannot draw, nothing is drawn and the caller is told: a recording, the copy
// blend, a clip that is not whole pixels.
TEST(DrawStretchedBitmap, RefusesWhatItCannotDrawAndDrawsNothing) {
  const Bitmap picture = Pattern(20, 20, AlphaMode::Premultiplied);
  gfx::Recording recording;
  {
    Canvas canvas;
    canvas.SetTarget(recording);
    canvas.BeginDraw();
    EXPECT_FALSE(canvas.DrawStretchedBitmap(picture, {}));
    EXPECT_EQ(canvas.EndDraw(), S_OK);
  }
  const Bitmap untouched = Drawn(30, 30, [&](Canvas& canvas) {
    canvas.SetPrimitiveBlend(gfx::PrimitiveBlend::Copy);
    EXPECT_FALSE(canvas.DrawStretchedBitmap(picture, {}));
    canvas.SetPrimitiveBlend(gfx::PrimitiveBlend::SourceOver);
    canvas.PushAxisAlignedClip({0.5f, 0.5f, 20.5f, 20.5f}, gfx::Antialias::PerPrimitive);
    EXPECT_FALSE(canvas.DrawStretchedBitmap(picture, {}));
    canvas.PopAxisAlignedClip();
  });
  EXPECT_EQ(MaxDifference(untouched, Bitmap::Create(30, 30)), 0);
}

