// Shared by the files of the gfx module only.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/gfx.h"

namespace gfx {

// Reports a failure once with the module prefix and returns its code.
HRESULT ReportGfxFailure(HRESULT code, const char* file, int line, const std::string& what);
#define GFX_FAIL(code, what) ::gfx::ReportGfxFailure((code), __FILE__, __LINE__, (what))

// Owned references to Cairo objects: every context, pattern and surface the module makes
// or takes a reference to is held in one of these, so no path leaks it.
using ContextHandle = std::unique_ptr<cairo_t, CairoRelease>;
using PatternHandle = std::unique_ptr<cairo_pattern_t, CairoRelease>;
// A new reference to a surface someone else owns (none for null).
inline SurfaceHandle ReferenceSurface(cairo_surface_t* surface) {
  return SurfaceHandle(surface ? cairo_surface_reference(surface) : nullptr);
}

inline cairo_matrix_t ToCairo(const Matrix& m) {
  cairo_matrix_t c;
  cairo_matrix_init(&c, m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
  return c;
}

// Cairo refuses singular or non-finite matrices and then stops drawing for good, so every
// matrix is checked before it reaches Cairo.
bool IsUsable(const Matrix& m);

// Pixel formats: Cairo's ARGB32 and RGB24 share the memory layout of BGRA.
cairo_format_t CairoFormat(AlphaMode alpha);

// Copies rows of 4-byte pixels, on the pool when there are many; with forceOpaque the
// alpha byte becomes 255.
void CopyPixelRows(const uint8_t* source, int sourceStride, uint8_t* dest, int destStride, int width,
                   int height, bool forceOpaque);
// Sets rows of pixels to transparent, on the pool when there are many.
void ClearPixelRows(uint8_t* dest, int stride, int width, int height);

struct Brush::State {
  Kind kind = Kind::Solid;
  Colour colour{0, 0, 0, 1};
  // Bitmap brushes: a counted reference to the bitmap's surface.
  SurfaceHandle surface;
  AlphaMode alpha = AlphaMode::Premultiplied;
  Interpolation interpolation = Interpolation::Linear;
  // Gradients.
  std::vector<GradientStop> stops;
  ExtendMode extend = ExtendMode::Clamp;  // both kinds
  Point start, end;           // linear
  Point centre, originOffset;  // radial
  float radiusX = 1, radiusY = 1;
  Matrix transform;
  float opacity = 1;
  // The Cairo pattern made from the above, on first use after a change.
  PatternHandle pattern;

  State() = default;
  State(const State& other);
  State& operator=(const State&) = delete;
  void Invalidate() { pattern.reset(); }
};

struct Internal {
  // The brush as a Cairo pattern in brush space (transform included), or null when it
  // draws nothing. For bitmap brushes the opacity is not part of the pattern.
  static cairo_pattern_t* Pattern(const Brush& brush);
  static const Brush::State& State(const Brush& brush) { return brush.Read(); }
  static const std::vector<Geometry::Command>& Commands(const Geometry& g) { return g.commands_; }
  static const std::vector<Geometry::Path>& CutOuts(const Geometry& g) { return g.cutOuts_; }
  static uint64_t Serial(const Recording& r) { return r.serial_; }
  static EffectScratch::Memory& Memory(EffectScratch& s) { return *s.memory_; }
};

// Appends path commands to the context's current path (in its user space).
void AppendPath(cairo_t* cr, const std::vector<Geometry::Command>& commands);

// Premultiplied-interpolating stops as the straight-interpolating stops Cairo draws.
struct CairoStop {
  double position, r, g, b, a;
};
std::vector<CairoStop> StraightStops(std::span<const GradientStop> stops, float opacity);

// Pixman paths that run in row bands on the pool.
// Draws `source` through an affine map (destination pixel → source pixel coordinates)
// into dest's rows [area], replacing (SOURCE) or blending (OVER) with an opacity.
struct ScaledDraw {
  cairo_surface_t* source = nullptr;
  Matrix destToSource;  // device pixel coordinates → source pixel coordinates
  Interpolation interpolation = Interpolation::Linear;
  ExtendMode extend = ExtendMode::Clamp;
  float opacity = 1;
  bool replace = false;
};
// dest is an image surface; area is in dest's own pixel coordinates.
bool DrawScaledBands(const ScaledDraw& draw, cairo_surface_t* dest, const PixelRect& area);

// Canvas::DrawStretchedBitmap's pixels: `source` with its rows through `rows`, drawn with
// userToDevice over the image `dest` (device pixel p is its pixel p + offset) within `limit`;
// false when the formats are not ones it reads and writes. With `replace` every pixel of
// `limit` takes its sample, the edge pixels repeating beyond the source without an outline
// (Bitmap::DrawTransformedFrom).
bool DrawStretchedBands(cairo_surface_t* source, const RowStretch& rows, const Matrix& userToDevice, float opacity,
                        bool replace, cairo_surface_t* dest, int offsetX, int offsetY, const PixelRect& limit);

// Lays `source` over `dest` (OVER) through `mask` (its alpha; none: the opacity), all
// untransformed: for a device pixel p of `area`, each surface's pixel is p plus its offset.
struct Composite {
  cairo_surface_t* source = nullptr;
  cairo_surface_t* mask = nullptr;
  // Or a mask picture stretched over the area (its map from device pixels to its pixels),
  // scaled band by band as the composite goes.
  const ScaledDraw* scaledMask = nullptr;
  cairo_surface_t* dest = nullptr;
  float opacity = 1;
  PixelRect area;
  int sourceOffsetX = 0, sourceOffsetY = 0;
  int maskOffsetX = 0, maskOffsetY = 0;
  int destOffsetX = 0, destOffsetY = 0;
};
bool CompositeBands(const Composite& composite);

// The effects' working memory.
struct EffectScratch::Memory {
  std::vector<uint16_t> planeA, planeB;
  std::vector<uint8_t> bytes;
};

PixelRect Intersect(const PixelRect& a, const PixelRect& b);
// The smallest whole-pixel rectangle holding r (r in pixels), cut to ±limit.
PixelRect OuterPixels(const Rect& r);

}  // namespace gfx
