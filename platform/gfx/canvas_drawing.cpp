// The canvas's drawing calls: clear, bitmaps, shapes, recordings and effects.
#include <algorithm>
#include <cmath>

#include "platform/gfx/canvas_impl.h"

namespace gfx {

namespace {

// Areas smaller than this are drawn by Cairo on the calling thread; waking the pool costs
// more than the work.
constexpr int64_t BandedPixels = 64 * 1024;

// The reach of a blur beyond its source, in source pixels: three deviations and a pixel.
int BlurReach(float sigma) { return sigma > 0 ? static_cast<int>(std::ceil(3.0f * sigma)) + 1 : 0; }

// The overlap can never be larger than `inner`, so equal sizes mean that all of `inner` lies in
// `outer`. With `outer` spanning x 0 to 10 and `inner` 8 to 12, the overlap is 2 wide against 4,
// and the answer is false.
bool Contains(const PixelRect& outer, const PixelRect& inner) {
  const PixelRect both = Intersect(outer, inner);
  return both.width == inner.width && both.height == inner.height;
}

}  // namespace

// Every drawing call starts here: a target, a working context, and the canvas state set
// on it. False means draw nothing (no target, or a transform that flattens everything).
static bool Ready(Canvas::Impl& impl, const Matrix& transform, Antialias antialias, PrimitiveBlend blend,
                  const Recording* recording) {
  if (!impl.cr) {
    impl.Fail(E_UNEXPECTED, "drawing without a target");
    return false;
  }
  if (recording && recording->IsClosed()) {
    impl.Fail(E_UNEXPECTED, "drawing into a closed recording");
    return false;
  }
  // This comes before any state is set, since after a Cairo error drawing restarts on a fresh
  // context that would not carry it. For the same reason callers read `impl_->cr` only once this
  // function has returned true.
  if (!impl.Healthy()) return false;
  // A flattening transform is not a caller's mistake: nothing is drawn and, unlike the two cases
  // above, no failure is kept for it.
  if (!IsUsable(transform)) return false;
  SetMatrix(impl.cr, transform);
  cairo_set_antialias(impl.cr, CairoAntialias(antialias));
  // The operator, matrix and antialias mode stay on the context after the call. Nothing resets
  // them, because the next drawing call sets all three again from the canvas's state.
  cairo_set_operator(impl.cr, blend == PrimitiveBlend::Copy ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
  return true;
}

#define GFX_READY() Ready(*impl_, transform_, antialias_, blend_, targetRecording_)

void Canvas::Clear(Colour colour) {
  if (!impl_->cr) {
    impl_->Fail(E_UNEXPECTED, "clear without a target");
    return;
  }
  if (!impl_->Healthy()) return;
  cairo_t* cr = impl_->cr;
  // Clearing ignores the canvas transform and blend, but still keeps to the current clip, as a
  // Cairo paint does. SOURCE replaces the pixels, so a transparent colour erases instead of
  // leaving them as they were. The save and restore keep the matrix, operator and source from
  // leaking out.
  cairo_save(cr);
  SetIdentity(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, std::clamp(colour.a, 0.0f, 1.0f));
  cairo_paint(cr);
  cairo_restore(cr);
}

// Hands out the context with the canvas's matrix, antialias mode and blend already set, or null
// when nothing is to be drawn. On a bitmap target a layer has a context of its own that goes at
// its pop, so fetch the pointer again after a layer is pushed or popped.
cairo_t* Canvas::NativeContext() {
  if (!GFX_READY()) return nullptr;
  return impl_->cr;
}

// ---------------------------------------------------------------------------------------
// Bitmaps.

void Canvas::DrawBitmap(const Bitmap& bitmap) {
  DrawBitmap(bitmap, Rect{0, 0, static_cast<float>(bitmap.Width()), static_cast<float>(bitmap.Height())});
}

void Canvas::DrawBitmap(const Bitmap& bitmap, const Rect& destination, float opacity, Interpolation interpolation,
                        const Rect* source) {
  if (!bitmap || opacity <= 0) return;
  const Rect src = source ? *source : Rect{0, 0, static_cast<float>(bitmap.Width()), static_cast<float>(bitmap.Height())};
  // The source size is a divisor in the placement below, so zero must be turned away here.
  if (src.Width() == 0 || src.Height() == 0 || destination.Width() == 0 || destination.Height() == 0) return;
  // `surface` remains the target's while a layer is open, so the target's own bitmap is refused
  // inside a layer too.
  if (bitmap.NativeSurface() == impl_->surface) {
    impl_->Fail(E_INVALIDARG, "a bitmap cannot be drawn onto itself");
    return;
  }
  if (!GFX_READY()) return;
  opacity = std::min(opacity, 1.0f);
  cairo_t* cr = impl_->cr;
  // Source pixels → user space → device.
  const Matrix placement = Matrix::Translation(-src.left, -src.top) *
                           Matrix::Scale(destination.Width() / src.Width(), destination.Height() / src.Height()) *
                           Matrix::Translation(destination.left, destination.top);
  // The left factor applies first. With source (10, 0)-(20, 10) and destination (100, 50)-(140,
  // 70), source point (15, 5) shifts to (5, 5), scales by 4 and 2 to (20, 10) and lands on user
  // point (120, 60); `transform_` then takes it to the device.
  const Matrix sourceToDevice = placement * transform_;
  // Both matrices are inverted further down, one for the banded path and one for the Cairo
  // pattern.
  if (!IsUsable(placement) || !IsUsable(sourceToDevice)) return;

  // Whole pictures on whole-pixel rectangles go through pixman in bands on the pool.
  cairo_surface_t* image;
  int offsetX, offsetY;
  bool exact;
  const PixelRect limit = impl_->DeviceLimit(exact);
  if (exact && sourceToDevice.m12 == 0 && sourceToDevice.m21 == 0 && impl_->CurrentImage(image, offsetX, offsetY)) {
    const Rect device = transform_.TransformBounds(destination);
    // An edge inside the limit must sit on a pixel edge, or Cairo's smooth edge differs.
    auto edgeOk = [](double edge, int low, int high) { return edge <= low || edge >= high || NearWhole(edge); };
    // These are the limit's far edges, one past its last pixel. With a limit from 20 to 100, an
    // edge at 10.4 passes because it is cut off anyway, while one at 30.4 would show and sends the
    // draw to Cairo.
    const int lx1 = limit.x + limit.width, ly1 = limit.y + limit.height;
    if (edgeOk(device.left, limit.x, lx1) && edgeOk(device.right, limit.x, lx1) && edgeOk(device.top, limit.y, ly1) &&
        edgeOk(device.bottom, limit.y, ly1)) {
      // An edge that passed with a fraction lies outside the limit, so the intersection removes
      // its rounding. For a limit of 0 to 300, edges at -3.4 and 200 give a start of -3 and a
      // width of 203: the right edge stays at 200 and the area begins at 0.
      const PixelRect area = Intersect(limit, PixelRect{static_cast<int>(std::lround(device.left)),
                                                        static_cast<int>(std::lround(device.top)),
                                                        static_cast<int>(std::lround(device.right - device.left)),
                                                        static_cast<int>(std::lround(device.bottom - device.top))});
      if (area.Empty()) return;
      // The product is taken in 64 bits so that large areas cannot overflow an int. An area of 256
      // by 256 is exactly at the threshold and goes to the bands; 256 by 255 goes to Cairo.
      if (static_cast<int64_t>(area.width) * area.height >= BandedPixels) {
        ScaledDraw draw;
        draw.source = bitmap.NativeSurface();
        draw.destToSource = sourceToDevice;
        draw.destToSource.Invert();
        // The bands work in the pixels of the surface, not of the device, so the offset is undone
        // before the inverse applies. On a layer with offset -200, surface pixel 100 becomes
        // device pixel 300, and that is then mapped to the source.
        draw.destToSource = Matrix::Translation(static_cast<float>(-offsetX), static_cast<float>(-offsetY)) *
                            draw.destToSource;
        draw.interpolation = interpolation;
        draw.opacity = opacity;
        draw.replace = blend_ == PrimitiveBlend::Copy;
        const PixelRect surfaceArea{area.x + offsetX, area.y + offsetY, area.width, area.height};
        // When the bands decline the draw, it falls through to the Cairo path below, which gives
        // the same placement.
        if (DrawScaledBands(draw, image, surfaceArea)) return;
      }
    }
  }

  const PatternHandle pattern(cairo_pattern_create_for_surface(bitmap.NativeSurface()));
  // A Cairo pattern matrix maps user space to the pattern, the reverse of `placement`.
  // `transform_` is left out because the context's matrix already holds it.
  Matrix inverse = placement;
  inverse.Invert();
  const cairo_matrix_t m = ToCairo(inverse);
  cairo_pattern_set_matrix(pattern.get(), &m);
  cairo_pattern_set_filter(pattern.get(), interpolation == Interpolation::Nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  // Padding repeats the surface's edge pixels; without it, bilinear sampling would mix
  // transparency into the picture's borders.
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
  cairo_set_source(cr, pattern.get());
  cairo_rectangle(cr, destination.left, destination.top, destination.Width(), destination.Height());
  if (opacity >= 1) {
    cairo_fill(cr);
  } else {
    // A Cairo fill takes no opacity, so the rectangle becomes a clip and the paint carries the
    // alpha. The restore lifts that clip again.
    cairo_save(cr);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
  }
}

// True means the call is dealt with, even if nothing was drawn or a failure was kept. False means
// nothing was drawn here and the caller has to draw the bitmap another way.
bool Canvas::DrawStretchedBitmap(const Bitmap& bitmap, const RowStretch& rows, float opacity) {
  if (!bitmap || opacity <= 0) return true;
  if (blend_ == PrimitiveBlend::Copy || !impl_->cr || targetRecording_) return false;
  if (bitmap.NativeSurface() == impl_->surface) {
    impl_->Fail(E_INVALIDARG, "a bitmap cannot be drawn onto itself");
    return true;
  }
  if (!GFX_READY()) return true;
  bool exact;
  const PixelRect limit = impl_->DeviceLimit(exact);
  cairo_surface_t* image;
  int offsetX, offsetY;
  if (!exact || !impl_->CurrentImage(image, offsetX, offsetY)) return false;
  // Cairo's own clip may be narrower than the pushed entries say (a clip of its own kind).
  const PixelRect area = Intersect(limit, ClipPixels(impl_->cr));
  return DrawStretchedBands(bitmap.NativeSurface(), rows, transform_, std::min(opacity, 1.0f), false, image, offsetX,
                            offsetY, area);
}

// ---------------------------------------------------------------------------------------
// Shapes.

void EraseCutOuts(cairo_t* cr, const std::vector<Geometry::Path>& cutOuts) {
  cairo_save(cr);
  // DEST_OUT takes away what is already there in proportion to the source's alpha, so only the
  // opaque alpha matters, not the black. Each cut-out is filled separately under its own fill
  // rule: where two overlap, both erase, and they cannot cancel out as they might in one even-odd
  // path.
  cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  for (const Geometry::Path& cut : cutOuts) {
    cairo_new_path(cr);
    AppendPath(cr, cut.commands);
    cairo_set_fill_rule(cr, CairoFillRule(cut.fillMode));
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

namespace {

// Sets the brush as the source: its pattern, or (with an opacity brush) a group of the
// pattern masked by it over the current clip.
void SetBrushSource(cairo_t* cr, cairo_pattern_t* pattern, const Brush* opacityBrush) {
  cairo_pattern_t* mask = opacityBrush ? Internal::Pattern(*opacityBrush) : nullptr;
  if (!mask) {
    cairo_set_source(cr, pattern);
    return;
  }
  cairo_push_group(cr);
  // The group inherits the operator, which is SOURCE under the Copy blend. The pop brings the
  // outer operator back, so the caller's final paint still follows the canvas's blend.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source(cr, pattern);
  cairo_mask(cr, mask);
  cairo_pop_group_to_source(cr);
}

// Limits the context to the device bounds of a geometry (group sizes follow the clip).
void ClipToBounds(cairo_t* cr, const Rect& deviceBounds, float grow) {
  const PixelRect r = OuterPixels(Rect{deviceBounds.left - grow, deviceBounds.top - grow, deviceBounds.right + grow,
                                       deviceBounds.bottom + grow});
  cairo_matrix_t saved;
  // The bounds are device pixels, so the clip is set under the identity matrix. The matrix is put
  // back by hand because a `cairo_restore` here would drop the new clip too; callers save and
  // restore around this function.
  cairo_get_matrix(cr, &saved);
  SetIdentity(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_clip(cr);
  cairo_set_matrix(cr, &saved);
}

// Paints the brush through a coverage mask that `cover` draws (in white at the given
// opacity): shapes Cairo cannot fill or stroke in one call, under either blend.
template <typename Cover>
void PaintThroughCoverage(cairo_t* cr, cairo_pattern_t* pattern, const Brush* opacityBrush, float opacity, Cover cover) {
  cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr, 1, 1, 1, opacity);
  cover();
  // The coverage is finished before the brush becomes the source, since the pop restores the outer
  // state, source included. The brush then meets the target in a single mask call, however many
  // steps `cover` took.
  const PatternHandle coverage(cairo_pop_group(cr));
  SetBrushSource(cr, pattern, opacityBrush);
  cairo_mask(cr, coverage.get());
}

}  // namespace

void Canvas::FillGeometry(const Geometry& geometry, const Brush& brush, const Brush* opacityBrush) {
  if (geometry.Empty()) return;
  cairo_pattern_t* pattern = Internal::Pattern(brush);
  cairo_pattern_t* mask = opacityBrush ? Internal::Pattern(*opacityBrush) : nullptr;
  // An opacity brush with no pattern lets nothing through, so the fill is skipped instead of being
  // drawn unmasked.
  if (!pattern || (opacityBrush && !mask) || !GFX_READY()) return;
  cairo_t* cr = impl_->cr;
  const auto& commands = Internal::Commands(geometry);
  const float opacity = BitmapOpacity(brush);
  auto fillPath = [&] {
    cairo_new_path(cr);
    AppendPath(cr, commands);
    cairo_set_fill_rule(cr, CairoFillRule(geometry.GetFillMode()));
  };
  if (!geometry.HasCutOuts() && !opacityBrush && opacity >= 1) {
    // The usual case: straight to Cairo.
    fillPath();
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    return;
  }
  cairo_save(cr);
  if (!geometry.HasCutOuts()) {
    fillPath();
    cairo_clip(cr);
    // Cairo can apply a mask or a constant alpha in one call, but not both. With full opacity the
    // mask goes straight in; otherwise brush and mask are merged in a group first, whose size the
    // clip just set keeps down.
    if (mask && opacity >= 1) {
      cairo_set_source(cr, pattern);
      cairo_mask(cr, mask);
    } else {
      SetBrushSource(cr, pattern, opacityBrush);
      cairo_paint_with_alpha(cr, opacity);
    }
  } else {
    // The extra pixel leaves room for the smooth edge.
    ClipToBounds(cr, geometry.Bounds(transform_), 1);
    PaintThroughCoverage(cr, pattern, opacityBrush, opacity, [&] {
      fillPath();
      cairo_fill(cr);
      EraseCutOuts(cr, Internal::CutOuts(geometry));
    });
  }
  cairo_restore(cr);
}

void Canvas::DrawGeometry(const Geometry& geometry, const Brush& brush, float strokeWidth) {
  // Written as a negation so that a NaN width is refused along with zero and negative ones.
  if (geometry.Empty() || !(strokeWidth > 0)) return;
  cairo_pattern_t* pattern = Internal::Pattern(brush);
  if (!pattern || !GFX_READY()) return;
  cairo_t* cr = impl_->cr;
  const float opacity = BitmapOpacity(brush);
  const auto& commands = Internal::Commands(geometry);
  cairo_set_line_width(cr, strokeWidth);
  auto strokePath = [&](const std::vector<Geometry::Command>& path) {
    cairo_new_path(cr);
    AppendPath(cr, path);
    cairo_stroke(cr);
  };
  if (!geometry.HasCutOuts() && opacity >= 1) {
    cairo_set_source(cr, pattern);
    strokePath(commands);
    return;
  }
  cairo_save(cr);
  // The width is in user units, so it is scaled by the transform's mean scale. A stroke of 4 under
  // a uniform scale of 3 has determinant 9, giving a margin of 4 * 3 + 2 = 14 pixels, where its
  // straight edges reach 6.
  ClipToBounds(cr, geometry.Bounds(transform_), strokeWidth * std::sqrt(std::fabs(transform_.Determinant())) + 2);
  PaintThroughCoverage(cr, pattern, nullptr, opacity, [&] {
    strokePath(commands);
    if (!geometry.HasCutOuts()) return;
    // The outline of A minus B: A's outline outside B, and B's outline inside A.
    EraseCutOuts(cr, Internal::CutOuts(geometry));
    // The cut-outs' outlines come after the erasing, which would otherwise remove the half of each
    // stroke that lies inside its cut-out. The clip to the main shape hides the parts of those
    // outlines that run outside it.
    cairo_save(cr);
    cairo_new_path(cr);
    AppendPath(cr, commands);
    cairo_set_fill_rule(cr, CairoFillRule(geometry.GetFillMode()));
    cairo_clip(cr);
    for (const Geometry::Path& cut : Internal::CutOuts(geometry)) strokePath(cut.commands);
    cairo_restore(cr);
  });
  cairo_restore(cr);
}

void Canvas::FillRectangle(const Rect& rect, const Brush& brush) { FillGeometry(Geometry::FromRect(rect), brush); }

// The stroke is centred on the rectangle's edge: at width 2, an edge at x = 10 is painted from 9
// to 11 in user units.
void Canvas::DrawRectangle(const Rect& rect, const Brush& brush, float strokeWidth) {
  DrawGeometry(Geometry::FromRect(rect), brush, strokeWidth);
}

void Canvas::FillRoundedRectangle(const RoundedRect& rounded, const Brush& brush) {
  FillGeometry(Geometry::FromRoundedRect(rounded), brush);
}

void Canvas::DrawRoundedRectangle(const RoundedRect& rounded, const Brush& brush, float strokeWidth) {
  DrawGeometry(Geometry::FromRoundedRect(rounded), brush, strokeWidth);
}

void Canvas::FillEllipse(const Ellipse& ellipse, const Brush& brush) {
  FillGeometry(Geometry::FromEllipse(ellipse), brush);
}

void Canvas::DrawEllipse(const Ellipse& ellipse, const Brush& brush, float strokeWidth) {
  DrawGeometry(Geometry::FromEllipse(ellipse), brush, strokeWidth);
}

void Canvas::DrawLine(Point from, Point to, const Brush& brush, float strokeWidth) {
  Geometry line;
  line.BeginFigure(from);
  line.LineTo(to);
  line.EndFigure(false);
  DrawGeometry(line, brush, strokeWidth);
}

// ---------------------------------------------------------------------------------------
// Recordings and effects.

void Canvas::DrawRecording(const Recording& recording) {
  if (!recording.NativeSurface()) return;
  // A recording being drawn into is normally still open, so this test comes first to report the
  // more exact mistake.
  if (&recording == targetRecording_) {
    impl_->Fail(E_INVALIDARG, "a recording cannot be drawn into itself");
    return;
  }
  if (!recording.IsClosed()) {
    impl_->Fail(E_INVALIDARG, "a recording is drawn before it is closed");
    return;
  }
  if (!GFX_READY()) return;
  cairo_surface_t* image;
  int offsetX, offsetY;
  const bool wholeShift = transform_.m11 == 1 && transform_.m22 == 1 && transform_.m12 == 0 && transform_.m21 == 0 &&
                          NearWhole(transform_.dx) && NearWhole(transform_.dy);
  if (wholeShift && impl_->CurrentImage(image, offsetX, offsetY)) {
    // A recording is one picture laid over the target: at a whole-pixel offset its
    // pixels are those of its raster, so only the visible part of its ink is rasterised,
    // once (often already, for its shadow).
    const PixelRect ink = OuterPixels(recording.InkBounds());
    const PixelRect visible = impl_->VisibleSourceArea(transform_, ink);
    if (visible.Empty()) return;
    // The raster left by a shadow serves again if it covers the visible part; otherwise it is
    // replaced.
    if (!HasRaster(recording, visible) && !RasteriseRecording(recording, visible)) return;
    // The whole raster is drawn at its place in the recording's coordinates, even where it is
    // larger than `visible`. Pixels line up one to one, so nearest sampling loses nothing.
    DrawBitmap(impl_->raster.bitmap, ToRect(impl_->rasterArea), 1, Interpolation::Nearest);
    return;
  }
  // Under a scale, a rotation or a fractional offset the recording is replayed through the current
  // matrix, which keeps its shapes sharp where a raster would be resampled.
  cairo_set_source_surface(impl_->cr, recording.NativeSurface(), 0, 0);
  cairo_paint(impl_->cr);
}

bool Canvas::HasRaster(const Recording& recording, const PixelRect& area) const {
  return impl_->rasterSerial == Internal::Serial(recording) && impl_->raster.bitmap &&
         Contains(impl_->rasterArea, area);
}

bool Canvas::RasteriseRecording(const Recording& recording, const PixelRect& area) {
  // The old raster is disowned first, because its pixels may be overwritten from here on. If a
  // later step fails, `HasRaster` must not match the earlier recording to them; the serial is set
  // again only after success.
  impl_->rasterSerial = 0;
  Bitmap& raster = impl_->raster.Get(area.width, area.height);
  if (!raster) return false;
  const ContextHandle r(cairo_create(raster.NativeSurface()));
  // The scratch may still hold an earlier picture, and SOURCE replaces it also where the recording
  // is transparent.
  cairo_set_operator(r.get(), CAIRO_OPERATOR_SOURCE);
  // For an area starting at (40, 25), the recording's point (50, 30) lands on raster pixel (10,
  // 5).
  cairo_set_source_surface(r.get(), recording.NativeSurface(), -area.x, -area.y);
  cairo_paint(r.get());
  if (cairo_status(r.get()) != CAIRO_STATUS_SUCCESS) {
    impl_->Fail(E_OUTOFMEMORY, "cannot rasterise a recording");
    return false;
  }
  impl_->rasterSerial = Internal::Serial(recording);
  impl_->rasterArea = area;
  return true;
}

namespace {

// Runs an effect over the part of its source that can show (within `limit`, in source
// pixels) into the canvas's scratch, and draws the result in place.
template <typename Run>
void DrawEffect(Canvas& canvas, Canvas::Impl& impl, const Matrix& transform, const PixelRect& limit, Run run) {
  const PixelRect area = impl.VisibleSourceArea(transform, limit);
  if (area.Empty()) return;
  Bitmap& out = impl.effectOut.Get(area.width, area.height);
  if (!out) return;
  // The scratch is not cleared between effects, so `run` has to write every pixel of `out`.
  if (const HRESULT hr = run(area, out); Failed(hr)) {
    impl.Keep(hr);  // the effect has reported it
    return;
  }
  // The transform applies to the finished result, so a sigma counts in source pixels: 3 under a
  // scale of 2 looks like 6 on the device.
  canvas.DrawBitmap(out, ToRect(area));
}

}  // namespace

void Canvas::DrawBlurred(const Bitmap& source, float sigma, BorderMode border) {
  if (!source || !GFX_READY()) return;
  // A soft border spreads past the source. With sigma 2 the reach is 6 + 1 = 7, so a 100 by 50
  // bitmap may show over 114 by 64 pixels starting at (-7, -7).
  const PixelRect limit = border == BorderMode::Hard ? source.Bounds() : Grow(source.Bounds(), BlurReach(sigma));
  DrawEffect(*this, *impl_, transform_, limit, [&](const PixelRect& area, Bitmap& out) {
    return GaussianBlur(source, area, out, sigma, border, impl_->effects);
  });
}

void Canvas::DrawColourMatrix(const Bitmap& source, const ColourMatrix& matrix) {
  if (!source || !GFX_READY()) return;
  DrawEffect(*this, *impl_, transform_, source.Bounds(),
             [&](const PixelRect& area, Bitmap& out) { return ApplyColourMatrix(source, area, out, matrix); });
}

void Canvas::DrawShadow(const Bitmap& source, float sigma, Colour colour) {
  if (!source || !GFX_READY()) return;
  // There is no offset parameter: the shadow is placed by the canvas transform alone.
  DrawEffect(*this, *impl_, transform_, Grow(source.Bounds(), BlurReach(sigma)), [&](const PixelRect& area, Bitmap& out) {
    return DropShadow(source, area, out, sigma, colour, impl_->effects);
  });
}

void Canvas::DrawShadow(const Recording& source, float sigma, Colour colour) {
  if (!source.NativeSurface() || &source == targetRecording_ || !GFX_READY()) return;
  const PixelRect ink = OuterPixels(source.InkBounds());
  // Growing an empty rectangle would give it a size, so empty ink has to stop here.
  if (ink.Empty()) return;
  const int reach = BlurReach(sigma);
  DrawEffect(*this, *impl_, transform_, Grow(ink, reach), [&](const PixelRect& area, Bitmap& out) {
    // The recording is rasterised where it can reach the visible part of its shadow.
    const PixelRect rasterArea = Intersect(Grow(area, reach), ink);
    // With sigma 3 the reach is 10, so a visible shadow from x 200 to 300 needs only the ink from
    // 190 to 310. The overlap is not empty, because `area` lies within the ink grown by the same
    // reach.
    if (!HasRaster(source, rasterArea) && !RasteriseRecording(source, rasterArea)) return E_OUTOFMEMORY;
    // Measured from the raster actually held, which may be larger than the one asked for. The
    // origin can be negative: where the raster starts at 0 and the shadow at -10, x is -10.
    const PixelRect inRaster{area.x - impl_->rasterArea.x, area.y - impl_->rasterArea.y, area.width, area.height};
    return DropShadow(impl_->raster.bitmap, inRaster, out, sigma, colour, impl_->effects);
  });
}

}  // namespace gfx
