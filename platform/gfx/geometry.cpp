/*
 * Builds paths as a flat list of move, line, cubic and close commands, then measures that list or
 * replays it into a Cairo context. The shape builders go through the same figure calls as a
 * caller, and quadratic curves and arcs are turned into cubics on the way in. The segment calls
 * share the current point and the open-figure flag, so each continues from where the last one
 * ended.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/gfx/internal.h"

namespace gfx {

namespace {

// The control distance of a cubic curve that follows a quarter circle of radius 1.
constexpr double QuarterArc = 0.55228474983079334;

using Op = Geometry::Op;

}  // namespace

Geometry Geometry::FromRect(const Rect& r) {
  Geometry g;
  g.BeginFigure({r.left, r.top});
  g.LineTo({r.right, r.top});
  g.LineTo({r.right, r.bottom});
  g.LineTo({r.left, r.bottom});
  g.EndFigure(true);
  return g;
}

Geometry Geometry::FromRoundedRect(const RoundedRect& rounded) {
  const Rect& r = rounded.rect;
  // Each radius stops at half its side, so a 100 × 20 rectangle with radii of 30 gets 30 × 10
  // corners. The absolute size keeps the clamp's upper limit from going negative when the edges
  // are swapped.
  const float rx = std::clamp(rounded.radiusX, 0.0f, std::fabs(r.Width()) / 2);
  const float ry = std::clamp(rounded.radiusY, 0.0f, std::fabs(r.Height()) / 2);
  if (rx <= 0 || ry <= 0) return FromRect(r);
  const float kx = static_cast<float>(rx * QuarterArc), ky = static_cast<float>(ry * QuarterArc);
  Geometry g;
  g.BeginFigure({r.left + rx, r.top});
  g.LineTo({r.right - rx, r.top});
  g.CubicTo({r.right - rx + kx, r.top}, {r.right, r.top + ry - ky}, {r.right, r.top + ry});
  g.LineTo({r.right, r.bottom - ry});
  g.CubicTo({r.right, r.bottom - ry + ky}, {r.right - rx + kx, r.bottom}, {r.right - rx, r.bottom});
  g.LineTo({r.left + rx, r.bottom});
  g.CubicTo({r.left + rx - kx, r.bottom}, {r.left, r.bottom - ry + ky}, {r.left, r.bottom - ry});
  g.LineTo({r.left, r.top + ry});
  g.CubicTo({r.left, r.top + ry - ky}, {r.left + rx - kx, r.top}, {r.left + rx, r.top});
  g.EndFigure(true);
  return g;
}

Geometry Geometry::FromEllipse(const Ellipse& ellipse) {
  Geometry g;
  g.AddEllipse(ellipse);
  return g;
}

void Geometry::SetFillMode(FillMode mode) { fillMode_ = mode; }

void Geometry::BeginFigure(Point start) {
  // A figure still open ends without a Close command, so its stroke keeps the gap.
  if (inFigure_) EndFigure(false);
  commands_.push_back({Op::MoveTo, {start, {}, {}}});
  figureStart_ = current_ = start;
  inFigure_ = true;
}

void Geometry::LineTo(Point end) {
  // Without an open figure the segment starts one at the current point: the start of a figure just
  // closed, the last end of one left open, or the origin in a new geometry.
  if (!inFigure_) BeginFigure(current_);
  commands_.push_back({Op::LineTo, {end, {}, {}}});
  current_ = end;
}

void Geometry::QuadraticTo(Point control, Point end) {
  const Point p0 = current_;
  // The same curve as a cubic has its controls two thirds of the way from each end to the
  // quadratic control: (0,0), (3,3), (6,0) gives controls (2,2) and (4,2).
  const Point c1{p0.x + 2.0f / 3.0f * (control.x - p0.x), p0.y + 2.0f / 3.0f * (control.y - p0.y)};
  const Point c2{end.x + 2.0f / 3.0f * (control.x - end.x), end.y + 2.0f / 3.0f * (control.y - end.y)};
  CubicTo(c1, c2, end);
}

void Geometry::CubicTo(Point control1, Point control2, Point end) {
  if (!inFigure_) BeginFigure(current_);
  commands_.push_back({Op::CubicTo, {control1, control2, end}});
  current_ = end;
}

void Geometry::ArcTo(Point end, float radiusX, float radiusY, float rotationDegrees, bool clockwise, bool largeArc) {
  if (!inFigure_) BeginFigure(current_);
  const double x0 = current_.x, y0 = current_.y, x1 = end.x, y1 = end.y;
  if (x0 == x1 && y0 == y1) return;
  double rx = std::fabs(radiusX), ry = std::fabs(radiusY);
  // The centre form below divides by both radii, so a flat or non-finite ellipse becomes a
  // straight line.
  if (rx == 0 || ry == 0 || !std::isfinite(rx) || !std::isfinite(ry)) {
    LineTo(end);
    return;
  }
  // Endpoint form to centre form, as for SVG arcs.
  const double phi = rotationDegrees * std::numbers::pi / 180.0;
  const double cosPhi = std::cos(phi), sinPhi = std::sin(phi);
  const double hx = (x0 - x1) / 2, hy = (y0 - y1) / 2;
  const double x1p = cosPhi * hx + sinPhi * hy;
  const double y1p = -sinPhi * hx + cosPhi * hy;
  const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
  // Above 1 the ellipse is too small to reach both ends, so it grows until it just does: from
  // (0,0) to (10,0) with radii 2, lambda is 6.25 and the radii become 5.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  const double num = rx * rx * ry * ry - rx * rx * y1p * y1p - ry * ry * x1p * x1p;
  const double den = rx * rx * y1p * y1p + ry * ry * x1p * x1p;
  // Rounding can take the numerator slightly below zero when the ellipse only just fits, hence the
  // floor before the root.
  double coef = den > 0 ? std::sqrt(std::max(0.0, num / den)) : 0;
  // Two centres fit, one on each side of the chord; the sign picks the one that suits both flags.
  if (largeArc == clockwise) coef = -coef;
  const double cxp = coef * rx * y1p / ry;
  const double cyp = -coef * ry * x1p / rx;
  const double cx = cosPhi * cxp - sinPhi * cyp + (x0 + x1) / 2;
  const double cy = sinPhi * cxp + cosPhi * cyp + (y0 + y1) / 2;
  const double theta1 = std::atan2((y1p - cyp) / ry, (x1p - cxp) / rx);
  double delta = std::atan2((-y1p - cyp) / ry, (-x1p - cxp) / rx) - theta1;
  // The angle difference may run the wrong way round, so a full turn brings it to the requested
  // direction; increasing angles are clockwise with y down.
  if (clockwise && delta < 0) delta += 2 * std::numbers::pi;
  if (!clockwise && delta > 0) delta -= 2 * std::numbers::pi;
  // One cubic covers at most a quarter turn; the small allowance stops rounding from splitting an
  // exact quarter in two.
  const int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (std::numbers::pi / 2) - 1e-9)));
  const double step = delta / segments;
  // A quarter turn gives 0.5523, matching QuarterArc. A negative step makes k negative, which
  // keeps the controls pointing along the sweep.
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  auto map = [&](double ux, double uy) {
    const double x = ux * rx, y = uy * ry;
    return Point{static_cast<float>(cosPhi * x - sinPhi * y + cx), static_cast<float>(sinPhi * x + cosPhi * y + cy)};
  };
  double a = theta1;
  for (int i = 0; i < segments; ++i) {
    const double b = a + step;
    const Point c1 = map(std::cos(a) - k * std::sin(a), std::sin(a) + k * std::cos(a));
    const Point c2 = map(std::cos(b) + k * std::sin(b), std::sin(b) - k * std::cos(b));
    // The last piece ends on the caller's exact point, so rounding leaves no gap before the next
    // segment.
    CubicTo(c1, c2, i + 1 == segments ? end : map(std::cos(b), std::sin(b)));
    a = b;
  }
}

void Geometry::EndFigure(bool closed) {
  if (!inFigure_) return;
  if (closed) {
    commands_.push_back({Op::Close, {}});
    // Closing returns the current point to the figure's start, where Cairo also continues after a
    // close.
    current_ = figureStart_;
  }
  inFigure_ = false;
}

void Geometry::AddEllipse(const Ellipse& e) {
  const float cx = e.centre.x, cy = e.centre.y, rx = e.radiusX, ry = e.radiusY;
  const float kx = static_cast<float>(rx * QuarterArc), ky = static_cast<float>(ry * QuarterArc);
  BeginFigure({cx + rx, cy});
  CubicTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  CubicTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  CubicTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  CubicTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  EndFigure(true);
}

Geometry Geometry::Exclude(const Geometry& other) const {
  // A cut-out is stored as plain commands and a fill mode, with no room for cut-outs of its own.
  // This geometry may already have some; the new one is added to them.
  if (other.HasCutOuts()) {
    GFX_FAIL(E_INVALIDARG, "a cut-out geometry cannot be cut out of another");
    return {};
  }
  Geometry result = *this;
  // Only the copy's open-figure flag changes, so a later segment on the result starts a new
  // figure.
  result.EndFigure(false);
  if (!other.Empty()) result.cutOuts_.push_back({other.commands_, other.fillMode_});
  return result;
}

Rect Geometry::Bounds(const Matrix& transform) const {
  bool any = false;
  Rect out;
  auto add = [&](Point p) {
    const Point q = transform.TransformPoint(p);
    // The first point sets all four edges; starting from the zero rectangle would pull the origin
    // into the bounds.
    if (!any) {
      out = {q.x, q.y, q.x, q.y};
      any = true;
      return;
    }
    out.left = std::min(out.left, q.x);
    out.top = std::min(out.top, q.y);
    out.right = std::max(out.right, q.x);
    out.bottom = std::max(out.bottom, q.y);
  };
  for (const Command& c : commands_) {
    if (c.op == Op::MoveTo || c.op == Op::LineTo) add(c.p[0]);
    // A cubic stays within the hull of its points, so the bounds may be larger than the curve but
    // never cut it. Cut-outs are not considered, and an empty path gives a zero rectangle.
    if (c.op == Op::CubicTo)
      for (const Point& p : c.p) add(p);
  }
  return out;
}

// Adds to the context's current path under its current transform, without starting a new path or
// setting the fill rule; both are left to the caller.
void AppendPath(cairo_t* cr, const std::vector<Geometry::Command>& commands) {
  for (const Geometry::Command& c : commands) {
    switch (c.op) {
      case Op::MoveTo:
        cairo_move_to(cr, c.p[0].x, c.p[0].y);
        break;
      case Op::LineTo:
        cairo_line_to(cr, c.p[0].x, c.p[0].y);
        break;
      case Op::CubicTo:
        cairo_curve_to(cr, c.p[0].x, c.p[0].y, c.p[1].x, c.p[1].y, c.p[2].x, c.p[2].y);
        break;
      case Op::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

}  // namespace gfx
