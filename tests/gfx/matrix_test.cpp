/*
 * Pins down the conventions of the 2D affine matrix: the order of products, the direction of
 * rotation, inversion in place, and how points, vectors and rectangles differ under a transform.
 * Expected values are simple enough to work out by hand, and tolerances allow for float rounding.
 */
#include <gtest/gtest.h>

#include "platform/gfx/gfx.h"

using gfx::Matrix;
using gfx::Point;

namespace {

// One row of the mapping table: matrix must take in to out, and name identifies the row when it
// fails.
struct MapCase {
  const char* name;
  Matrix matrix;
  Point in;
  Point out;
};

TEST(Matrix, MapsPointsByItsConstructorsAndProducts) {
  // About a centre, only the offset from it changes: (6, 7) is (1, 2) from (5, 5), doubles to (2,
  // 4) and lands on (7, 9). The two mixed products differ because order matters: 1 * 2 + 10 = 12,
  // but (1 + 10) * 2 = 22.
  const MapCase cases[] = {
      {"identity", Matrix::Identity(), {3, 4}, {3, 4}},
      {"translation", Matrix::Translation(10, -2), {3, 4}, {13, 2}},
      {"scale about origin", Matrix::Scale(2, 3), {3, 4}, {6, 12}},
      {"scale about a centre keeps it", Matrix::Scale(2, 2, {5, 5}), {5, 5}, {5, 5}},
      {"scale about a centre", Matrix::Scale(2, 2, {5, 5}), {6, 7}, {7, 9}},
      {"rotation 90 turns x to y (clockwise on screen)", Matrix::Rotation(90), {1, 0}, {0, 1}},
      {"rotation about a point keeps it", Matrix::Rotation(37, {4, 2}), {4, 2}, {4, 2}},
      {"rotation 90 about (1, 1)", Matrix::Rotation(90, {1, 1}), {2, 1}, {1, 2}},
      {"rotation 180 about (1, 1)", Matrix::Rotation(180, {1, 1}), {3, 1}, {-1, 1}},
      // A * B applies A first: scale, then move.
      {"scale then translate", Matrix::Scale(2, 2) * Matrix::Translation(10, 0), {1, 1}, {12, 2}},
      {"translate then scale", Matrix::Translation(10, 0) * Matrix::Scale(2, 2), {1, 1}, {22, 2}},
      {"mirror x -> 1280 - x", Matrix::Scale(-1, 1) * Matrix::Translation(1280, 0), {100, 7}, {1180, 7}},
  };
  for (const MapCase& c : cases) {
    const Point p = c.matrix.TransformPoint(c.in);
    EXPECT_NEAR(p.x, c.out.x, 1e-4) << c.name;
    EXPECT_NEAR(p.y, c.out.y, 1e-4) << c.name;
  }
}

TEST(Matrix, InvertUndoesEveryKindOfTransform) {
  const Matrix matrices[] = {
      Matrix::Translation(-120, 35),
      Matrix::Scale(0.6667f, 0.6667f) * Matrix::Translation(0, -60),
      Matrix::Rotation(-23, {640, 360}) * Matrix::Scale(1.5f, 0.5f, {3, 4}),
      Matrix::Scale(1, -1) * Matrix::Rotation(12) * Matrix::Translation(700, 500),
  };
  for (const Matrix& m : matrices) {
    // Invert overwrites its object, so it works on a copy and m stays available for the product.
    Matrix inverse = m;
    ASSERT_TRUE(inverse.Invert());
    const Matrix both = m * inverse;
    EXPECT_NEAR(both.m11, 1, 1e-5);
    EXPECT_NEAR(both.m12, 0, 1e-5);
    EXPECT_NEAR(both.m21, 0, 1e-5);
    EXPECT_NEAR(both.m22, 1, 1e-5);
    // The offsets get a looser tolerance because they come from terms in the hundreds, where float
    // rounding is coarser.
    EXPECT_NEAR(both.dx, 0, 1e-3);
    EXPECT_NEAR(both.dy, 0, 1e-3);
    const Point p = inverse.TransformPoint(m.TransformPoint({321, -45}));
    EXPECT_NEAR(p.x, 321, 1e-2);
    EXPECT_NEAR(p.y, -45, 1e-2);
  }
}

TEST(Matrix, SingularMatrixDoesNotInvertAndStaysAsItWas) {
  // A zero x scale squashes the plane onto a line, so the determinant is 0 and no translation can
  // make it invertible. The failed Invert must leave every element untouched, hence the exact
  // comparison.
  Matrix flat = Matrix::Scale(0, 2) * Matrix::Translation(5, 5);
  const Matrix before = flat;
  EXPECT_FALSE(flat.IsInvertible());
  EXPECT_FALSE(flat.Invert());
  EXPECT_EQ(flat, before);
}

TEST(Matrix, VectorsIgnoreTranslationAndBoundsCoverCorners) {
  const Matrix m = Matrix::Rotation(90) * Matrix::Translation(100, 100);
  const Point v = m.TransformVector({2, 0});
  EXPECT_NEAR(v.x, 0, 1e-5);
  EXPECT_NEAR(v.y, 2, 1e-5);
  // The matrix takes (x, y) to (100 - y, 100 + x), so the corners span x from 80 to 100 and y from
  // 100 to 110. Left comes from the rectangle's bottom edge, so the extremes must be sorted after
  // mapping.
  const gfx::Rect b = m.TransformBounds({0, 0, 10, 20});
  EXPECT_NEAR(b.left, 80, 1e-4);
  EXPECT_NEAR(b.top, 100, 1e-4);
  EXPECT_NEAR(b.right, 100, 1e-4);
  EXPECT_NEAR(b.bottom, 110, 1e-4);
  // Determinants multiply, and a rotation's is 1, which leaves 2 * 3.
  EXPECT_NEAR((Matrix::Scale(2, 3) * Matrix::Rotation(30)).Determinant(), 6, 1e-4);
}

}  // namespace
