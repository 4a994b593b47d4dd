/*
 * Holds the description of a fill and turns it into a Cairo pattern when one is first asked for.
 * Factories and setters change the state through Writable(), which invalidates it, and
 * Internal::Pattern() builds the pattern with MakePattern() and keeps it in the state for later
 * calls. Gradient stops pass through StraightStops(), which rearranges them so that Cairo's mixing
 * comes close to mixing premultiplied colours. A null pattern means the brush has nothing it can
 * draw, so users of the pattern must be ready for it.
 */
#include <algorithm>
#include <cmath>

#include "platform/gfx/internal.h"

namespace gfx {

namespace {

cairo_extend_t CairoExtend(ExtendMode mode) {
  switch (mode) {
    case ExtendMode::Wrap:
      return CAIRO_EXTEND_REPEAT;
    case ExtendMode::Mirror:
      return CAIRO_EXTEND_REFLECT;
    case ExtendMode::Clamp:
      break;
  }
  // Clamp leaves the switch and lands here, as would a value outside the enum.
  return CAIRO_EXTEND_PAD;
}

cairo_filter_t CairoFilter(Interpolation interpolation) {
  return interpolation == Interpolation::Nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR;
}

// Sets the pattern's user-to-pattern matrix from a pattern-to-user transform; false when
// that transform cannot be inverted (the pattern then draws nothing).
bool SetPatternTransform(cairo_pattern_t* pattern, const Matrix& patternToUser) {
  // Cairo wants the way from user space back to the pattern, the opposite of what a brush stores.
  // A brush scaled by 2 gets a matrix that scales by 0.5, so user x 10 reads pattern x 5.
  Matrix inverse = patternToUser;
  if (!IsUsable(inverse) || !inverse.Invert()) return false;
  const cairo_matrix_t m = ToCairo(inverse);
  cairo_pattern_set_matrix(pattern, &m);
  return true;
}

void AddStops(cairo_pattern_t* pattern, std::span<const GradientStop> stops, float opacity) {
  for (const CairoStop& s : StraightStops(stops, opacity))
    cairo_pattern_add_color_stop_rgba(pattern, s.position, s.r, s.g, s.b, s.a);
}

// Solid and gradient patterns carry the brush's opacity in their colours. A surface pattern has no
// colour to hold it, so the bitmap case makes a pattern without it. On an early return of null the
// handle frees the half-made pattern.
PatternHandle MakePattern(const Brush::State& s) {
  PatternHandle pattern;
  switch (s.kind) {
    case Brush::Kind::Solid:
      return PatternHandle(cairo_pattern_create_rgba(s.colour.r, s.colour.g, s.colour.b,
                                                     std::clamp(s.colour.a * s.opacity, 0.0f, 1.0f)));
    case Brush::Kind::Bitmap:
      if (!s.surface) return nullptr;
      pattern.reset(cairo_pattern_create_for_surface(s.surface.get()));
      cairo_pattern_set_filter(pattern.get(), CairoFilter(s.interpolation));
      cairo_pattern_set_extend(pattern.get(), CairoExtend(s.extend));
      if (!SetPatternTransform(pattern.get(), s.transform)) return nullptr;
      return pattern;
    case Brush::Kind::LinearGradient:
      pattern.reset(cairo_pattern_create_linear(s.start.x, s.start.y, s.end.x, s.end.y));
      cairo_pattern_set_extend(pattern.get(), CairoExtend(s.extend));
      AddStops(pattern.get(), s.stops, s.opacity);
      if (!SetPatternTransform(pattern.get(), s.transform)) return nullptr;
      return pattern;
    case Brush::Kind::RadialGradient: {
      // Written as a negated test so that NaN is refused as well as zero and negative radii; the
      // division below relies on it.
      if (!(s.radiusX > 0) || !(s.radiusY > 0)) return nullptr;
      // Drawn in a space where the gradient's ellipse is the unit circle round the origin.
      pattern.reset(cairo_pattern_create_radial(s.originOffset.x / s.radiusX, s.originOffset.y / s.radiusY, 0, 0, 0, 1));
      cairo_pattern_set_extend(pattern.get(), CairoExtend(s.extend));
      AddStops(pattern.get(), s.stops, s.opacity);
      // The unit circle is scaled first and moved second. With centre (100, 50), radii 40 and 20
      // and an origin offset of (10, 0), the focus is at (0.25, 0) in unit space, and the unit
      // point (1, 0) lands on (140, 50).
      const Matrix unitToBrush = Matrix::Scale(s.radiusX, s.radiusY) * Matrix::Translation(s.centre.x, s.centre.y);
      if (!SetPatternTransform(pattern.get(), unitToBrush * s.transform)) return nullptr;
      return pattern;
    }
  }
  return nullptr;
}

}  // namespace

// Works on a copy with positions and alphas clamped to 0..1 and opacity already multiplied in. No
// stops give an empty result.
std::vector<CairoStop> StraightStops(std::span<const GradientStop> input, float opacity) {
  std::vector<GradientStop> stops(input.begin(), input.end());
  for (GradientStop& s : stops) {
    s.position = std::clamp(s.position, 0.0f, 1.0f);
    s.colour.a = std::clamp(s.colour.a * opacity, 0.0f, 1.0f);
  }
  // The sort must be stable: two stops at one position make a hard edge, and swapping them would
  // turn its colours round.
  std::stable_sort(stops.begin(), stops.end(),
                   [](const GradientStop& a, const GradientStop& b) { return a.position < b.position; });
  std::vector<CairoStop> out;
  // An inner stop is emitted twice, as the end of one segment and the start of the next, and an
  // exact repeat is dropped. Both are kept when they differ: between opaque red and opaque blue, a
  // transparent stop becomes red with alpha 0 and then blue with alpha 0.
  auto emit = [&](double position, double r, double g, double b, double a) {
    if (!out.empty()) {
      const CairoStop& last = out.back();
      if (last.position == position && last.r == r && last.g == g && last.b == b && last.a == a) return;
    }
    out.push_back({position, r, g, b, a});
  };
  // A single stop forms no segment, so the loop below would emit nothing for it.
  if (stops.size() == 1) {
    const Colour& c = stops[0].colour;
    emit(stops[0].position, c.r, c.g, c.b, c.a);
    return out;
  }
  // Cairo mixes straight colours; mixing premultiplied ones differs only where alpha
  // changes along a segment. A segment that fades to transparent keeps one colour, and
  // one between two different alphas is cut into short pieces that follow the curve.
  constexpr int pieces = 8;
  constexpr float epsilon = 1e-6f;
  for (size_t i = 0; i + 1 < stops.size(); ++i) {
    const GradientStop& s0 = stops[i];
    const GradientStop& s1 = stops[i + 1];
    Colour c0 = s0.colour, c1 = s1.colour;
    // The transparent end borrows its neighbour's colour. Otherwise a fade from transparent black
    // to opaque red would pass through dark red, 0.5 at the middle, where a premultiplied mix
    // gives full red at half alpha.
    if (c0.a <= epsilon && c1.a > epsilon) {
      c0 = {c1.r, c1.g, c1.b, 0};
    } else if (c1.a <= epsilon && c0.a > epsilon) {
      c1 = {c0.r, c0.g, c0.b, 0};
    }
    emit(s0.position, c0.r, c0.g, c0.b, c0.a);
    if (std::fabs(c0.a - c1.a) > epsilon && c0.a > epsilon && c1.a > epsilon) {
      // Adds seven stops inside the segment. From red 1, alpha 1 to red 0, alpha 0.5, k = 4 gives
      // t 0.5 and alpha 0.75, and red becomes 0.5 / 0.75, about 0.67, not the 0.5 of a straight
      // mix. Both alphas are above epsilon here, so the division by a never meets zero.
      for (int k = 1; k < pieces; ++k) {
        const double t = static_cast<double>(k) / pieces;
        const double a = c0.a + (c1.a - c0.a) * t;
        auto mix = [&](float v0, float v1) { return ((1 - t) * c0.a * v0 + t * c1.a * v1) / a; };
        emit(s0.position + (s1.position - s0.position) * t, mix(c0.r, c1.r), mix(c0.g, c1.g), mix(c0.b, c1.b), a);
      }
    }
    emit(s1.position, c1.r, c1.g, c1.b, c1.a);
  }
  return out;
}

// The pattern is left out of this list on purpose of the copy starting without one. Any new field
// of State has to be added here by hand, or copies would lose its value.
Brush::State::State(const State& o)
    : kind(o.kind),
      colour(o.colour),
      surface(ReferenceSurface(o.surface.get())),
      alpha(o.alpha),
      interpolation(o.interpolation),
      stops(o.stops),
      extend(o.extend),
      start(o.start),
      end(o.end),
      centre(o.centre),
      originOffset(o.originOffset),
      radiusX(o.radiusX),
      radiusY(o.radiusY),
      transform(o.transform),
      opacity(o.opacity) {}

// Copies own their state (the pattern is made again on first use), so a copy can go to
// another thread. A moved-from brush has no state and acts as a new one.
Brush::Brush() : state_(std::make_unique<State>()) {}
Brush::~Brush() = default;
Brush::Brush(const Brush& other) : state_(std::make_unique<State>(other.Read())) {}
Brush& Brush::operator=(const Brush& other) {
  // The new state is complete before the old one is let go, so a failed allocation leaves this
  // brush as it was.
  if (this != &other) state_ = std::make_unique<State>(other.Read());
  return *this;
}
Brush::Brush(Brush&& other) noexcept = default;
Brush& Brush::operator=(Brush&& other) noexcept = default;

// Creates the state if a move took it away, so even a const call can write to the brush.
const Brush::State& Brush::Read() const {
  if (!state_) state_ = std::make_unique<State>();
  return *state_;
}

// Every change must go through here, or a pattern built earlier would go on showing the old
// values. Fields may be set through the returned reference as long as no pattern is asked for in
// between.
Brush::State& Brush::Writable() {
  Read();
  state_->Invalidate();
  return *state_;
}

Brush Brush::Solid(Colour colour) {
  Brush brush;
  brush.Writable().colour = colour;
  return brush;
}

Brush Brush::FromBitmap(const Bitmap& bitmap, Interpolation interpolation, ExtendMode extend) {
  Brush brush;
  State& s = brush.Writable();
  s.kind = Kind::Bitmap;
  s.interpolation = interpolation;
  s.extend = extend;
  // SetBitmap calls Writable() again, but that makes no new state when one exists, so s and this
  // call change the same one.
  brush.SetBitmap(bitmap);
  return brush;
}

Brush Brush::LinearGradient(Point start, Point end, std::span<const GradientStop> stops, ExtendMode extend) {
  Brush brush;
  State& s = brush.Writable();
  s.kind = Kind::LinearGradient;
  s.start = start;
  s.end = end;
  s.stops.assign(stops.begin(), stops.end());
  s.extend = extend;
  return brush;
}

Brush Brush::RadialGradient(Point centre, Point originOffset, float radiusX, float radiusY,
                            std::span<const GradientStop> stops, ExtendMode extend) {
  Brush brush;
  State& s = brush.Writable();
  s.kind = Kind::RadialGradient;
  s.centre = centre;
  s.originOffset = originOffset;
  s.radiusX = radiusX;
  s.radiusY = radiusY;
  s.stops.assign(stops.begin(), stops.end());
  s.extend = extend;
  return brush;
}

Brush::Kind Brush::GetKind() const { return Read().kind; }

void Brush::SetColour(Colour colour) { Writable().colour = colour; }

void Brush::SetBitmap(const Bitmap& bitmap) {
  State& s = Writable();
  s.surface = ReferenceSurface(bitmap.NativeSurface());
  // Taken together with the surface so that the two keep describing the same pixels.
  s.alpha = bitmap.Alpha();
}

void Brush::SetLinearPoints(Point start, Point end) {
  State& s = Writable();
  s.start = start;
  s.end = end;
}

void Brush::SetCentre(Point centre) { Writable().centre = centre; }
void Brush::SetOriginOffset(Point offset) { Writable().originOffset = offset; }

void Brush::SetRadii(float radiusX, float radiusY) {
  State& s = Writable();
  s.radiusX = radiusX;
  s.radiusY = radiusY;
}

void Brush::SetTransform(const Matrix& transform) { Writable().transform = transform; }
const Matrix& Brush::GetTransform() const { return Read().transform; }
void Brush::SetOpacity(float opacity) { Writable().opacity = std::clamp(opacity, 0.0f, 1.0f); }
float Brush::GetOpacity() const { return Read().opacity; }

// The pointer belongs to the brush, so a caller must not destroy it or keep it past the brush's
// next change. A null result is not remembered: the next call tries to build the pattern again.
cairo_pattern_t* Internal::Pattern(const Brush& brush) {
  brush.Read();
  Brush::State& s = *brush.state_;
  if (!s.pattern) s.pattern = MakePattern(s);
  return s.pattern.get();
}

}  // namespace gfx
