// The canvas's own state, shared by its files (canvas.cpp: target, scope and state;
// canvas_drawing.cpp: what draws; canvas_layers.cpp: clips and layers). The gfx module's only.
#pragma once

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/internal.h"

namespace gfx {

inline bool NearWhole(double v) { return std::fabs(v - std::round(v)) < 1e-3; }

// A pixel rectangle that holds everything: the bounds of an unbounded recording.
inline constexpr PixelRect Everything{-(1 << 24), -(1 << 24), 1 << 25, 1 << 25};

// Grow-only pixel memory wrapped as a bitmap of the size asked for.
struct ScratchImage {
  std::vector<uint8_t> bytes;
  Bitmap bitmap;

  Bitmap& Get(int width, int height) {
    if (bitmap && bitmap.Width() == width && bitmap.Height() == height) return bitmap;
    // The old wrapper goes first: Cairo copies out anything a recording still needs.
    bitmap = Bitmap();
    const size_t needed = static_cast<size_t>(width) * height * 4;
    if (bytes.size() < needed) bytes.resize(needed);
    bitmap = Bitmap::Wrap(bytes.data(), width * 4, width, height, AlphaMode::Premultiplied);
    return bitmap;
  }
};

// A pushed clip or layer.
struct StackEntry {
  bool isLayer = false;
  // What limits drawing from here up, in device pixels, when known; exact when it is a
  // whole-pixel rectangle (aliased clips, layer bounds, pixel-aligned clips).
  bool hasRect = false;
  bool exact = true;
  PixelRect rect;
  // Layers only. On bitmap targets a layer draws on a scratch bitmap of its own (kept
  // from frame to frame, one per depth) through a context of its own; on recordings it is
  // a Cairo group.
  bool ownSurface = false;
  Matrix pushTransform;
  std::optional<Geometry> mask;
  Matrix maskTransform;
  Antialias maskAntialias = Antialias::PerPrimitive;
  float opacity = 1;
  std::optional<Brush> opacityBrush;
};

inline cairo_fill_rule_t CairoFillRule(FillMode mode) {
  return mode == FillMode::Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD;
}

inline cairo_antialias_t CairoAntialias(Antialias mode) {
  return mode == Antialias::Aliased ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT;
}

inline void SetMatrix(cairo_t* cr, const Matrix& m) {
  const cairo_matrix_t c = ToCairo(m);
  cairo_set_matrix(cr, &c);
}

inline void SetIdentity(cairo_t* cr) { cairo_identity_matrix(cr); }

inline PixelRect Grow(const PixelRect& r, int by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

inline Rect ToRect(const PixelRect& r) {
  return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.x + r.width),
          static_cast<float>(r.y + r.height)};
}

// The opacity that a bitmap brush keeps apart from its pattern (other brushes carry it in
// their colours).
inline float BitmapOpacity(const Brush& brush) {
  const Brush::State& s = Internal::State(brush);
  return s.kind == Brush::Kind::Bitmap ? s.opacity : 1.0f;
}

// The device-space clip extents of a context, as whole pixels around them.
PixelRect ClipPixels(cairo_t* cr);

// Removes the cut-outs of a geometry from what the current group holds.
void EraseCutOuts(cairo_t* cr, const std::vector<Geometry::Path>& cutOuts);

struct Canvas::Impl {
  cairo_t* cr = nullptr;               // where drawing goes now: contexts.back()
  std::vector<ContextHandle> contexts;  // the target's, then one per layer with its own surface
  cairo_surface_t* surface = nullptr;  // the target's, referenced by the target object
  std::vector<StackEntry> stack;
  HRESULT firstFailure = S_OK;
  EffectScratch effects;
  ScratchImage effectOut, raster, layerMask;
  // The last recording rasterised (for its shadow) and where: drawing it next at a
  // whole-pixel offset reuses the pixels instead of replaying it.
  uint64_t rasterSerial = 0;
  PixelRect rasterArea;
  std::vector<std::unique_ptr<ScratchImage>> layerSurfaces;  // by layer depth

  ~Impl() { DropContext(); }

  void Fail(HRESULT code, const std::string& what) { Keep(GFX_FAIL(code, what)); }
  // Keeps a failure that was reported already, for EndDraw.
  void Keep(HRESULT code) {
    if (Succeeded(firstFailure)) firstFailure = code;
  }

  // Drops every context (the layers' first) and the stack of clips and layers.
  void DropContext();
  // A fresh context on the target, with nothing pushed.
  void MakeContext();
  // Layers pushed that draw on a surface of their own.
  int LayerDepth() const;
  // Cairo stops for good after an error; the failure is kept and drawing starts afresh.
  bool Healthy();
  // The device rectangle that drawing can reach, and whether it is exact.
  PixelRect DeviceLimit(bool& exact) const;
  // The surface that drawing goes to now (a layer's group or the target) and the offset
  // from device pixels to its pixels; false when it is not an image.
  bool CurrentImage(cairo_surface_t*& image, int& offsetX, int& offsetY) const;
  // The part of a source (in source pixels) that can show on the target when the source
  // is drawn with sourceToDevice, one pixel more for the bilinear reach, within `limit`.
  PixelRect VisibleSourceArea(const Matrix& sourceToDevice, const PixelRect& limit) const;
};

}  // namespace gfx
