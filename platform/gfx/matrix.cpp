/*
 * Builds, combines and inverts the affine transforms used for drawing, and does the rectangle
 * arithmetic that goes with them. Points are row vectors: x' = x·m11 + y·m21 + dx and y' = x·m12 +
 * y·m22 + dy, and the factories, the product and the inverse all depend on that layout. The
 * factories start from a default Matrix, the value IsIdentity compares against, and set only what
 * differs. IsUsable and OuterPixels deal with non-finite values before they reach Cairo or an int.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/gfx/internal.h"

namespace gfx {

Matrix Matrix::Translation(float x, float y) {
  Matrix m;
  m.dx = x;
  m.dy = y;
  return m;
}

Matrix Matrix::Scale(float sx, float sy, Point centre) {
  Matrix m;
  m.m11 = sx;
  m.m22 = sy;
  // The offset keeps the centre in place: with sx 2 and centre.x 10, dx is -10 and x = 10 maps to
  // 20 - 10 = 10.
  m.dx = centre.x - sx * centre.x;
  m.dy = centre.y - sy * centre.y;
  return m;
}

Matrix Matrix::Rotation(float degrees, Point centre) {
  const double radians = static_cast<double>(degrees) * std::numbers::pi / 180.0;
  const float c = static_cast<float>(std::cos(radians));
  const float s = static_cast<float>(std::sin(radians));
  Matrix m;
  // A positive angle turns +x towards +y, which is clockwise where y points down: at 90 degrees
  // (1, 0) goes to about (0, 1).
  m.m11 = c;
  m.m12 = s;
  m.m21 = -s;
  m.m22 = c;
  m.dx = centre.x - (centre.x * c - centre.y * s);
  m.dy = centre.y - (centre.x * s + centre.y * c);
  return m;
}

// The left operand applies first: a * b maps a point through a, then b, so a's offset also passes
// through b's linear part. Swapping the operands changes the result.
Matrix Matrix::operator*(const Matrix& b) const {
  Matrix r;
  r.m11 = m11 * b.m11 + m12 * b.m21;
  r.m12 = m11 * b.m12 + m12 * b.m22;
  r.m21 = m21 * b.m11 + m22 * b.m21;
  r.m22 = m21 * b.m12 + m22 * b.m22;
  r.dx = dx * b.m11 + dy * b.m21 + b.dx;
  r.dy = dx * b.m12 + dy * b.m22 + b.dy;
  return r;
}

float Matrix::Determinant() const { return m11 * m22 - m12 * m21; }

bool Matrix::IsIdentity() const { return *this == Matrix{}; }

bool Matrix::IsInvertible() const {
  const float det = Determinant();
  return std::isfinite(det) && det != 0.0f;
}

bool Matrix::Invert() {
  // In double: frame transforms mix pixel offsets in the thousands with small scales.
  const double det = static_cast<double>(m11) * m22 - static_cast<double>(m12) * m21;
  // On failure the matrix keeps its old values, since the result is built in r and assigned only
  // at the end.
  if (!std::isfinite(det) || det == 0.0) return false;
  const double inv = 1.0 / det;
  Matrix r;
  r.m11 = static_cast<float>(m22 * inv);
  r.m12 = static_cast<float>(-m12 * inv);
  r.m21 = static_cast<float>(-m21 * inv);
  r.m22 = static_cast<float>(m11 * inv);
  // The inverse offset undoes the translation through the inverted linear part: m11 = 2, m22 = 1,
  // dx = 10 gives m11 = 0.5 and dx = -5.
  r.dx = static_cast<float>((static_cast<double>(m21) * dy - static_cast<double>(m22) * dx) * inv);
  r.dy = static_cast<float>((static_cast<double>(m12) * dx - static_cast<double>(m11) * dy) * inv);
  *this = r;
  return true;
}

Point Matrix::TransformPoint(Point p) const { return {p.x * m11 + p.y * m21 + dx, p.x * m12 + p.y * m22 + dy}; }

Point Matrix::TransformVector(Point v) const { return {v.x * m11 + v.y * m21, v.x * m12 + v.y * m22}; }

Rect Matrix::TransformBounds(const Rect& r) const {
  const Point corners[4] = {TransformPoint({r.left, r.top}), TransformPoint({r.right, r.top}),
                            TransformPoint({r.left, r.bottom}), TransformPoint({r.right, r.bottom})};
  // Starts from a real corner, not zeros, which would pull the origin into the box. All four
  // corners count because a rotation can make any of them the extreme.
  Rect out{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const Point& c : corners) {
    out.left = std::min(out.left, c.x);
    out.top = std::min(out.top, c.y);
    out.right = std::max(out.right, c.x);
    out.bottom = std::max(out.bottom, c.y);
  }
  return out;
}

bool IsUsable(const Matrix& m) {
  // The determinant ignores dx and dy, so they need their own checks.
  return m.IsInvertible() && std::isfinite(m.m11) && std::isfinite(m.m12) && std::isfinite(m.m21) &&
         std::isfinite(m.m22) && std::isfinite(m.dx) && std::isfinite(m.dy);
}

ColourMatrix ColourMatrix::Diagonal(float r, float g, float b, float a) {
  ColourMatrix m;
  m.m[0][0] = r;
  m.m[1][1] = g;
  m.m[2][2] = b;
  m.m[3][3] = a;
  return m;
}

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  // Rectangles that only touch count as empty: x spans 0 to 10 and 10 to 15 give x0 = x1 = 10.
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect OuterPixels(const Rect& r) {
  // Keeps far-off or infinite rectangles within what an int holds.
  constexpr double limit = 1 << 24;
  // NaN would pass through clamp, and converting it to int is undefined.
  if (std::isnan(r.left) || std::isnan(r.top) || std::isnan(r.right) || std::isnan(r.bottom)) return {};
  const double x0 = std::clamp(std::floor(static_cast<double>(r.left)), -limit, limit);
  const double y0 = std::clamp(std::floor(static_cast<double>(r.top)), -limit, limit);
  const double x1 = std::clamp(std::ceil(static_cast<double>(r.right)), -limit, limit);
  const double y1 = std::clamp(std::ceil(static_cast<double>(r.bottom)), -limit, limit);
  if (!(x1 > x0) || !(y1 > y0)) return {static_cast<int>(x0), static_cast<int>(y0), 0, 0};
  // Left 1.2 and right 3.1 become x = 1 and width 3, covering pixels 1 to 3.
  return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

}  // namespace gfx
