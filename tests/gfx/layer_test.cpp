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
  Bitmap target = Bitmap::Create(4, 4);
  Canvas canvas;
  canvas.SetTarget(target);
  canvas.BeginDraw();
  for (float opacity : {0.5f, 0.5f, 0.8f}) {
    LayerParameters layer;
    layer.opacity = opacity;
    canvas.PushLayer(layer);
  }
  canvas.FillRectangle({0, 0, 4, 4}, white);
  for (int i = 0; i < 3; ++i) canvas.PopLayer();
  ASSERT_EQ(canvas.EndDraw(), S_OK);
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

  Bitmap target = Bitmap::Create(40, 40);
  Canvas canvas;
  canvas.SetTarget(target);
  canvas.BeginDraw();
  LayerParameters first;
  first.opacityBrush = &mask;
  canvas.PushLayer(first);
  const Geometry circle = Geometry::FromEllipse({{20, 20}, 15, 15});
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
  ASSERT_EQ(canvas.EndDraw(), S_OK);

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

  Bitmap target = Bitmap::Create(800, 300);  // large enough for the banded mask path
  Canvas canvas;
  canvas.SetTarget(target);
  canvas.BeginDraw();
  LayerParameters layer;
  layer.contentBounds = Rect{0, 0, 800, 300};
  layer.opacityBrush = &mask;
  canvas.PushLayer(layer);
  canvas.FillRectangle({0, 0, 800, 300}, white);
  canvas.PopLayer();
  ASSERT_EQ(canvas.EndDraw(), S_OK);
  EXPECT_EQ(At(target, 100, 150).a, 0);     // left of the first centre: clamped
  EXPECT_NEAR(At(target, 400, 150).a, 128, 2);  // halfway between the centres (200 and 600)
  EXPECT_EQ(At(target, 700, 150).a, 255);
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
  Bitmap target = Bitmap::Create(100, 100);
  Canvas canvas;
  canvas.SetTarget(target);
  canvas.BeginDraw();
  LayerParameters layer;
  layer.geometricMask = &crescent;
  canvas.PushLayer(layer);
  canvas.FillRectangle({0, 0, 100, 100}, white);
  canvas.PopLayer();
  ASSERT_EQ(canvas.EndDraw(), S_OK);
  EXPECT_EQ(At(target, 50, 40).a, 255);
  EXPECT_EQ(At(target, 50, 55).a, 0);
  EXPECT_EQ(At(target, 50, 65).a, 0);
}

TEST(Clip, AlignedClipsSnapRotatedClipsUseBoundsAndPopsRestore) {
  Bitmap target = Bitmap::Create(10, 10);
  Canvas canvas;
  canvas.SetTarget(target);
  canvas.BeginDraw();
  canvas.PushAxisAlignedClip({0.4f, 0.4f, 2.6f, 2.6f}, gfx::Antialias::Aliased);  // pixels 0..2
  canvas.FillRectangle({0, 0, 10, 10}, white);
  canvas.PopAxisAlignedClip();
  // A square turned by 45 degrees clips to its upright bounds: 5 ± 2.83.
  canvas.SetTransform(Matrix::Rotation(45, {7, 7}));
  canvas.PushAxisAlignedClip({5, 5, 9, 9}, gfx::Antialias::Aliased);
  canvas.SetTransform(Matrix::Identity());
  canvas.FillRectangle({0, 0, 10, 10}, Brush::Solid({1, 0, 0, 1}));
  canvas.PopAxisAlignedClip();
  ASSERT_EQ(canvas.EndDraw(), S_OK);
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
