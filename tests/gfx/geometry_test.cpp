#include <gtest/gtest.h>

#include "platform/gfx/gfx.h"
#include "tests/gfx/pixels.h"

using namespace gfxtest;
using gfx::Bitmap;
using gfx::Brush;
using gfx::Canvas;
using gfx::Ellipse;
using gfx::FillMode;
using gfx::Geometry;
using gfx::Point;
using gfx::Rect;

namespace {

const Brush white = Brush::Solid({1, 1, 1, 1});

Bitmap Filled(int size, const Geometry& geometry, bool stroke = false, float width = 1) {
  return Drawn(size, size, [&](Canvas& canvas) {
    if (stroke) {
      canvas.DrawGeometry(geometry, white, width);
    } else {
      canvas.FillGeometry(geometry, white);
    }
  });
}

void Square(Geometry& g, float from, float to) {
  g.BeginFigure({from, from});
  g.LineTo({to, from});
  g.LineTo({to, to});
  g.LineTo({from, to});
  g.EndFigure(true);
}

TEST(Geometry, FillModesDecideNestedFigures) {
  Geometry nested;
  Square(nested, 0, 20);
  Square(nested, 5, 15);  // same direction as the outer square
  nested.SetFillMode(FillMode::Alternate);
  const Bitmap alternate = Filled(20, nested);
  EXPECT_TRUE(Near(At(alternate, 2, 2), White, 0));
  EXPECT_TRUE(Near(At(alternate, 10, 10), Transparent, 0));
  nested.SetFillMode(FillMode::Winding);
  EXPECT_TRUE(Near(At(Filled(20, nested), 10, 10), White, 0));
}

// The brow crescent: an ellipse minus a wider one lower down.
Geometry Crescent() {
  const float b = 50;
  const Geometry upper = Geometry::FromEllipse({{50, 50}, 0.6f * b, 0.24f * b});
  const Geometry lower = Geometry::FromEllipse({{50, 50 + 0.18f * b}, 0.648f * b, 0.24f * b});
  return upper.Exclude(lower);
}

TEST(Geometry, ExcludeCutsTheSecondShapeOutOfTheFirst) {
  const Bitmap b = Filled(100, Crescent());
  EXPECT_TRUE(Near(At(b, 50, 40), White, 0));        // in the upper ellipse only
  EXPECT_TRUE(Near(At(b, 50, 55), Transparent, 0));  // in both
  EXPECT_TRUE(Near(At(b, 50, 65), Transparent, 0));  // in the lower one only: not added
  EXPECT_TRUE(Near(At(b, 30, 52), Transparent, 0));  // near a tip, in both
  EXPECT_TRUE(Near(At(b, 23, 48), White, 0));        // nearer the tip, above the cut
  // Its outline follows the crescent: the upper rim, and the lower ellipse's rim inside.
  const Bitmap outline = Filled(100, Crescent(), true, 2);
  EXPECT_GT(At(outline, 50, 38).a, 200);   // top of the upper ellipse
  EXPECT_GT(At(outline, 50, 47).a, 200);   // the cut's rim inside the upper ellipse
  EXPECT_EQ(At(outline, 50, 62).a, 0);     // the upper ellipse's lower rim lies inside the cut
  EXPECT_EQ(At(outline, 50, 71).a, 0);     // the cut's own lower rim lies outside
}

TEST(Geometry, CopyBlendReplacesOnlyWhatTheCutOutShapeCovers) {
  const Bitmap b = Drawn(100, 100, [](Canvas& canvas) {
    canvas.Clear({1, 1, 1, 1});
    canvas.SetPrimitiveBlend(gfx::PrimitiveBlend::Copy);
    canvas.FillGeometry(Crescent(), Brush::Solid({1, 0, 0, 0.5f}));
  });
  EXPECT_TRUE(Near(At(b, 50, 40), {0, 0, 128, 128}, 1));  // replaced
  EXPECT_TRUE(Near(At(b, 50, 55), White, 0));             // the cut
  EXPECT_TRUE(Near(At(b, 22, 40), White, 0));             // inside the bounds, outside the shape
}

TEST(Geometry, CutOutsCannotBeCutOutAgain) {
  const Geometry twice = Geometry::FromRect({0, 0, 10, 10}).Exclude(Crescent());
  EXPECT_TRUE(twice.Empty());
}

TEST(Geometry, CurvesAndArcsPassWhereExpected) {
  // Quadratic: from (0, 0) through control (10, 20) to (20, 0) dips to y = 10 at x = 10.
  Geometry bowl;
  bowl.BeginFigure({0, 0});
  bowl.QuadraticTo({10, 20}, {20, 0});
  bowl.EndFigure(true);
  const Bitmap q = Filled(24, bowl);
  EXPECT_TRUE(Near(At(q, 10, 8), White, 0));
  EXPECT_TRUE(Near(At(q, 10, 11), Transparent, 0));

  // Clockwise half circle from the left point to the right one goes over the top.
  Geometry top;
  top.BeginFigure({10, 20});
  top.ArcTo({30, 20}, 10, 10, 0, true, false);
  top.EndFigure(true);
  const Bitmap t = Filled(40, top);
  EXPECT_TRUE(Near(At(t, 20, 12), White, 0));
  EXPECT_TRUE(Near(At(t, 20, 25), Transparent, 0));
  const Rect bounds = top.Bounds();
  EXPECT_NEAR(bounds.top, 10, 1.5);
  EXPECT_NEAR(bounds.bottom, 20, 1e-3);

  // The large arc from the left point to the top point: three quarters of the circle.
  Geometry large;
  large.BeginFigure({10, 20});
  large.ArcTo({20, 10}, 10, 10, 0, false, true);
  large.LineTo({20, 20});
  large.EndFigure(true);
  const Bitmap l = Filled(40, large);
  EXPECT_TRUE(Near(At(l, 25, 25), White, 0));        // lower right quarter is inside
  EXPECT_TRUE(Near(At(l, 14, 14), Transparent, 0));  // upper left quarter is not

  // Cubic curve with both controls above: the closed shape lies above the chord.
  Geometry hump;
  hump.BeginFigure({0, 20});
  hump.CubicTo({5, 0}, {15, 0}, {20, 20});
  hump.EndFigure(true);
  EXPECT_TRUE(Near(At(Filled(24, hump), 10, 10), White, 0));
}

TEST(Geometry, AliasedFillsCoverWholePixelsByTheirCentres) {
  const Bitmap b = Drawn(5, 5, [](Canvas& canvas) {
    canvas.SetAntialias(gfx::Antialias::Aliased);
    canvas.FillRectangle({0.2f, 0.2f, 2.7f, 2.7f}, white);
  });
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(At(b, x, y).a, x < 3 && y < 3 ? 255 : 0) << x << "," << y;
}

TEST(Geometry, EllipseStrokeAndRoundedCorners) {
  const Bitmap ring = Filled(40, Geometry::FromEllipse({{20, 20}, 10, 10}), true, 2);
  EXPECT_GT(At(ring, 29, 19).a, 200);
  EXPECT_EQ(At(ring, 20, 20).a, 0);
  EXPECT_EQ(At(ring, 35, 20).a, 0);

  const Bitmap rounded = Filled(20, Geometry::FromRoundedRect({{0, 0, 20, 20}, 6, 6}));
  EXPECT_EQ(At(rounded, 0, 0).a, 0);
  EXPECT_EQ(At(rounded, 10, 0).a, 255);
  EXPECT_EQ(At(rounded, 0, 10).a, 255);
  EXPECT_EQ(At(rounded, 19, 19).a, 0);
}

}  // namespace
