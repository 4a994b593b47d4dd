#include <gtest/gtest.h>

#include "platform/gfx/gfx.h"
#include "tests/gfx/pixels.h"

using namespace gfxtest;
using gfx::Bitmap;
using gfx::Brush;
using gfx::Canvas;
using gfx::Geometry;
using gfx::LayerParameters;
using gfx::Matrix;
using gfx::Rect;

namespace {

const Brush white = Brush::Solid({1, 1, 1, 1});

TEST(Layer, OpacitiesOfNestedLayersMultiply) {
  const Bitmap target = Drawn(4, 4, [&](Canvas& canvas) {
    for (float opacity : {0.5f, 0.5f, 0.8f}) {
      LayerParameters layer;
      layer.opacity = opacity;
      canvas.PushLayer(layer);
    }
    canvas.FillRectangle({0, 0, 4, 4}, white);
    for (int i = 0; i < 3; ++i) canvas.PopLayer();
  });
  EXPECT_TRUE(Near(At(target, 2, 2), {51, 51, 51, 51}, 1));
}

// Three layers deep, each with a different mask: a bitmap opacity brush (left half), an
// ellipse, and content bounds with opacity.
TEST(Layer, ThreeDeepMasksCombine) {
  Bitmap half = Bitmap::Create(2, 1);
  Set(half, 0, 0, White);
  half.MarkDirty();
  Brush mask = Brush::FromBitmap(half, gfx::Interpolation::Nearest);
  mask.SetTransform(Matrix::Scale(20, 40));  // 2 × 1 mask pixels over the 40 × 40 target

  const Geometry circle = Geometry::FromEllipse({{20, 20}, 15, 15});
  const Bitmap target = Drawn(40, 40, [&](Canvas& canvas) {
    LayerParameters first;
    first.opacityBrush = &mask;
    canvas.PushLayer(first);
    LayerParameters second;
    second.geometricMask = &circle;
    canvas.PushLayer(second);
    LayerParameters third;
    third.contentBounds = Rect{0, 10, 40, 30};
    third.opacity = 0.5f;
    canvas.PushLayer(third);
    canvas.FillRectangle({0, 0, 40, 40}, white);
    canvas.PopLayer();
    canvas.PopLayer();
    canvas.PopLayer();
  });

  EXPECT_TRUE(Near(At(target, 12, 20), {128, 128, 128, 128}, 1));  // passes all three
  EXPECT_TRUE(Near(At(target, 28, 20), Transparent, 0));           // right half: brush
  EXPECT_TRUE(Near(At(target, 3, 12), Transparent, 0));            // outside the circle
  EXPECT_TRUE(Near(At(target, 15, 8), Transparent, 0));            // above the bounds
}

// The person-mask use: a small mask bitmap stretched over the frame by its brush
// transform, bilinear; the layer takes the mask's alpha between mask pixel centres.
TEST(Layer, StretchedBitmapMaskBlendsBetweenItsPixels) {
  Bitmap small = Bitmap::Create(2, 1);
  Set(small, 0, 0, Transparent);
  Set(small, 1, 0, White);
  small.MarkDirty();
  Brush mask = Brush::FromBitmap(small, gfx::Interpolation::Linear);
  mask.SetTransform(Matrix::Scale(400, 300));

  // Large enough for the banded mask path.
  const Bitmap target = Drawn(800, 300, [&](Canvas& canvas) {
    LayerParameters layer;
    layer.contentBounds = Rect{0, 0, 800, 300};
    layer.opacityBrush = &mask;
    canvas.PushLayer(layer);
    canvas.FillRectangle({0, 0, 800, 300}, white);
    canvas.PopLayer();
  });
  EXPECT_EQ(At(target, 100, 150).a, 0);     // left of the first centre: clamped
  EXPECT_NEAR(At(target, 400, 150).a, 128, 2);  // halfway between the centres (200 and 600)
  EXPECT_EQ(At(target, 700, 150).a, 255);
}

// On a whole-pixel clip a layer is laid down in bands by pixman (its stretched mask scaled
// band by band); under a clip with a fractional edge Cairo does it; in a recording it is a
// Cairo group. All three must agree, with the layer pushed under a transform.
TEST(Layer, BandedCairoAndRecordedCompositesAgree) {
  Bitmap maskBitmap = Bitmap::Create(64, 36);
  for (int y = 0; y < 36; ++y)
    for (int x = 0; x < 64; ++x) {
      const int a = (x * 4 + y * 7) % 256;
      Set(maskBitmap, x, y, {a, a, a, a});
    }
  maskBitmap.MarkDirty();
  Bitmap picture = Bitmap::Create(320, 180, gfx::AlphaMode::Ignore);
  for (int y = 0; y < 180; ++y)
    for (int x = 0; x < 320; ++x) Set(picture, x, y, {x % 256, y % 256, (x + y) % 256, 255});
  picture.MarkDirty();
  const Geometry oval = Geometry::FromEllipse({{150, 120}, 140, 100});
  for (int variant = 0; variant < 3; ++variant) {  // opacity only, opacity brush, geometric mask
    SCOPED_TRACE(variant);
    Brush mask = Brush::FromBitmap(maskBitmap);
    mask.SetTransform(Matrix::Scale(5, 5));
    auto drawLayer = [&](Canvas& canvas) {
      canvas.SetTransform(Matrix::Translation(37, 21));
      LayerParameters layer;
      layer.contentBounds = Rect{10, 5, 300, 250};
      layer.opacity = 0.8f;
      if (variant == 1) layer.opacityBrush = &mask;
      if (variant == 2) layer.geometricMask = &oval;
      canvas.PushLayer(layer);
      canvas.DrawBitmap(picture, Rect{0, 0, 320, 180});
      canvas.PopLayer();
      canvas.SetTransform(Matrix::Identity());
    };
    const Bitmap banded = Drawn(400, 300, [&](Canvas& canvas) {
      canvas.Clear({0.1f, 0.2f, 0.3f, 1});
      drawLayer(canvas);
    });
    const Bitmap viaCairo = Drawn(400, 300, [&](Canvas& canvas) {
      canvas.Clear({0.1f, 0.2f, 0.3f, 1});
      canvas.PushAxisAlignedClip({-0.5f, -0.5f, 400.5f, 300.5f}, gfx::Antialias::PerPrimitive);
      drawLayer(canvas);
      canvas.PopAxisAlignedClip();
    });
    gfx::Recording recording;
    const Bitmap recorded = Drawn(400, 300, [&](Canvas& canvas) {
      Bitmap& target = *canvas.TargetBitmap();
      canvas.Clear({0.1f, 0.2f, 0.3f, 1});
      canvas.SetTarget(recording);
      drawLayer(canvas);
      recording.Close();
      canvas.SetTarget(target);
      canvas.DrawRecording(recording);
    });
    for (const Bitmap* other : {&viaCairo, &recorded}) {
      int x = 0, y = 0;
      // A recording lays its stretched mask on directly, rounding in another order.
      EXPECT_LE(MaxDifference(banded, *other, &x, &y), other == &recorded ? 3 : 1)
          << (other == &recorded ? "recorded" : "cairo") << " at " << x << "," << y << ": "
          << Near(At(banded, x, y), At(*other, x, y), 0).message();
    }
    EXPECT_TRUE(Near(At(banded, 40, 24), {77, 51, 26, 255}, 1));  // outside the content bounds
    EXPECT_FALSE(Near(At(banded, 200, 150), {77, 51, 26, 255}, 1));  // inside: the layer shows
  }
}

TEST(Layer, GradientOpacityBrushMatchesAFillThroughTheSameBrush) {
  const gfx::GradientStop soft[] = {{0, {1, 1, 1, 1}}, {0.55f, {1, 1, 1, 1}}, {1, {1, 1, 1, 0}}};
  Brush brush = Brush::RadialGradient({0, 0}, {0, 0}, 1, 1, soft);
  brush.SetTransform(Matrix::Scale(12, 8) * Matrix::Translation(20, 15));
  const Brush red = Brush::Solid({1, 0, 0, 1});

  Bitmap viaLayer = Bitmap::Create(40, 30), viaFill = Bitmap::Create(40, 30);
  Canvas canvas;
  canvas.SetTarget(viaLayer);
  canvas.BeginDraw();
  canvas.SetTransform(Matrix::Rotation(20, {20, 15}));
  LayerParameters layer;
  layer.opacityBrush = &brush;
  canvas.PushLayer(layer);
  canvas.SetTransform(Matrix::Identity());  // drawing inside may use another transform
  canvas.FillRectangle({0, 0, 40, 30}, red);
  canvas.PopLayer();
  EXPECT_EQ(canvas.GetTransform(), Matrix::Identity());  // popping keeps the current transform
  ASSERT_EQ(canvas.EndDraw(), S_OK);

  canvas.SetTarget(viaFill);
  canvas.BeginDraw();
  canvas.SetTransform(Matrix::Rotation(20, {20, 15}));
  canvas.FillGeometry(Geometry::FromRect({-100, -100, 100, 100}), red, &brush);
  ASSERT_EQ(canvas.EndDraw(), S_OK);
  EXPECT_LE(MaxDifference(viaLayer, viaFill), 1);
  EXPECT_EQ(At(viaLayer, 20, 15).a, 255);
  EXPECT_EQ(At(viaLayer, 36, 15).a, 0);
}

TEST(Layer, CutOutGeometryAsMask) {
  const Geometry upper = Geometry::FromEllipse({{50, 50}, 30, 12});
  const Geometry crescent = upper.Exclude(Geometry::FromEllipse({{50, 59}, 32.4f, 12}));
  const Bitmap target = Drawn(100, 100, [&](Canvas& canvas) {
    LayerParameters layer;
    layer.geometricMask = &crescent;
    canvas.PushLayer(layer);
    canvas.FillRectangle({0, 0, 100, 100}, white);
    canvas.PopLayer();
  });
  EXPECT_EQ(At(target, 50, 40).a, 255);
  EXPECT_EQ(At(target, 50, 55).a, 0);
  EXPECT_EQ(At(target, 50, 65).a, 0);
}

TEST(Clip, AlignedClipsSnapRotatedClipsUseBoundsAndPopsRestore) {
  const Bitmap target = Drawn(10, 10, [&](Canvas& canvas) {
    canvas.PushAxisAlignedClip({0.4f, 0.4f, 2.6f, 2.6f}, gfx::Antialias::Aliased);  // pixels 0..2
    canvas.FillRectangle({0, 0, 10, 10}, white);
    canvas.PopAxisAlignedClip();
    // A square turned by 45 degrees about its middle clips to its upright bounds: 7 ± 2.83.
    canvas.SetTransform(Matrix::Rotation(45, {7, 7}));
    canvas.PushAxisAlignedClip({5, 5, 9, 9}, gfx::Antialias::Aliased);
    canvas.SetTransform(Matrix::Identity());
    canvas.FillRectangle({0, 0, 10, 10}, Brush::Solid({1, 0, 0, 1}));
    canvas.PopAxisAlignedClip();
  });
  EXPECT_TRUE(Near(At(target, 2, 2), White, 0));
  EXPECT_TRUE(Near(At(target, 3, 1), Transparent, 0));
  EXPECT_TRUE(Near(At(target, 4, 4), {0, 0, 255, 255}, 0));   // inside the bounds, outside the square
  EXPECT_TRUE(Near(At(target, 9, 9), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(Near(At(target, 3, 8), Transparent, 0));
}

TEST(Layer, UnbalancedPushesAndPopsAreFailures) {
  Bitmap target = Bitmap::Create(4, 4);
  Canvas canvas;
  canvas.SetTarget(target);
  canvas.BeginDraw();
  canvas.PopLayer();
  EXPECT_EQ(canvas.EndDraw(), E_UNEXPECTED);

  canvas.BeginDraw();
  canvas.PushLayer({});
  canvas.FillRectangle({0, 0, 4, 4}, white);
  EXPECT_EQ(canvas.EndDraw(), E_UNEXPECTED);  // popped for the caller, still a failure
  EXPECT_TRUE(Near(At(target, 1, 1), White, 0));

  canvas.BeginDraw();
  canvas.PushAxisAlignedClip({0, 0, 2, 2}, gfx::Antialias::Aliased);
  canvas.PopLayer();  // a layer pop does not close a clip
  canvas.PopAxisAlignedClip();
  EXPECT_EQ(canvas.EndDraw(), E_UNEXPECTED);
  canvas.BeginDraw();
  EXPECT_EQ(canvas.EndDraw(), S_OK);  // the next frame starts clean
}

}  // namespace
