#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/gfx/internal.h"

namespace gfx {

namespace {

// Areas smaller than this are drawn by Cairo on the calling thread; waking the pool costs
// more than the work.
constexpr int64_t BandedPixels = 64 * 1024;

bool NearWhole(double v) { return std::fabs(v - std::round(v)) < 1e-3; }

// A pixel rectangle that holds everything: the bounds of an unbounded recording.
constexpr PixelRect Everything{-(1 << 24), -(1 << 24), 1 << 25, 1 << 25};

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

struct Entry {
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

cairo_fill_rule_t CairoFillRule(FillMode mode) {
  return mode == FillMode::Winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD;
}

void SetMatrix(cairo_t* cr, const Matrix& m) {
  const cairo_matrix_t c = ToCairo(m);
  cairo_set_matrix(cr, &c);
}

void SetIdentity(cairo_t* cr) { cairo_identity_matrix(cr); }

// The reach of a blur beyond its source, in source pixels: three deviations and a pixel.
int BlurReach(float sigma) { return sigma > 0 ? static_cast<int>(std::ceil(3.0f * sigma)) + 1 : 0; }

PixelRect Grow(const PixelRect& r, int by) { return {r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by}; }

bool Contains(const PixelRect& outer, const PixelRect& inner) {
  const PixelRect both = Intersect(outer, inner);
  return both.width == inner.width && both.height == inner.height;
}

Rect ToRect(const PixelRect& r) {
  return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.x + r.width),
          static_cast<float>(r.y + r.height)};
}

// The opacity that a bitmap brush keeps apart from its pattern (other brushes carry it in
// their colours).
float BitmapOpacity(const Brush& brush) {
  const Brush::State& s = Internal::State(brush);
  return s.kind == Brush::Kind::Bitmap ? s.opacity : 1.0f;
}

}  // namespace

struct Canvas::Impl {
  cairo_t* cr = nullptr;               // where drawing goes now: contexts.back()
  std::vector<cairo_t*> contexts;      // the target's, then one per layer with its own surface
  cairo_surface_t* surface = nullptr;  // the target's, referenced by the target object
  std::vector<Entry> stack;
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

  void DropContext() {
    for (auto it = contexts.rbegin(); it != contexts.rend(); ++it) cairo_destroy(*it);
    contexts.clear();
    cr = nullptr;
    stack.clear();
  }

  void MakeContext() {
    DropContext();
    if (!surface) return;
    cairo_t* context = cairo_create(surface);
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
      Fail(E_OUTOFMEMORY, std::string("cannot draw on the target: ") + cairo_status_to_string(cairo_status(context)));
      cairo_destroy(context);
      return;
    }
    contexts.push_back(context);
    cr = context;
  }

  int LayerDepth() const {
    int depth = 0;
    for (const Entry& e : stack) depth += e.isLayer && e.ownSurface ? 1 : 0;
    return depth;
  }

  // Cairo stops for good after an error; the failure is kept and drawing starts afresh.
  bool Healthy() {
    if (!cr) return false;
    const cairo_status_t status = cairo_status(cr);
    if (status == CAIRO_STATUS_SUCCESS) return true;
    Fail(status == CAIRO_STATUS_NO_MEMORY ? E_OUTOFMEMORY : E_FAIL,
         std::string("drawing failed: ") + cairo_status_to_string(status));
    MakeContext();
    return cr != nullptr;
  }

  // The device rectangle that drawing can reach, and whether it is exact.
  PixelRect DeviceLimit(bool& exact) const {
    exact = true;
    PixelRect limit = Everything;
    if (surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE)
      limit = {0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
    for (const Entry& e : stack) {
      if (!e.hasRect) continue;
      limit = Intersect(limit, e.rect);
      exact = exact && e.exact;
    }
    return limit;
  }

  // The surface that drawing goes to now (a layer's group or the target) and the offset
  // from device pixels to its pixels; false when it is not an image.
  bool CurrentImage(cairo_surface_t*& image, int& offsetX, int& offsetY) const {
    image = cairo_get_group_target(cr);
    if (!image || cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE) return false;
    double ox = 0, oy = 0;
    cairo_surface_get_device_offset(image, &ox, &oy);
    if (!NearWhole(ox) || !NearWhole(oy)) return false;
    offsetX = static_cast<int>(std::lround(ox));
    offsetY = static_cast<int>(std::lround(oy));
    return true;
  }

  // The part of a source (in source pixels) that can show on the target when the source
  // is drawn with sourceToDevice, one pixel more for the bilinear reach, within `limit`.
  PixelRect VisibleSourceArea(const Matrix& sourceToDevice, const PixelRect& limit) const {
    double x0, y0, x1, y1;
    cairo_save(cr);
    SetIdentity(cr);
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    cairo_restore(cr);
    bool exact;
    const PixelRect device = Intersect(DeviceLimit(exact), OuterPixels(Rect{static_cast<float>(x0), static_cast<float>(y0),
                                                                            static_cast<float>(x1), static_cast<float>(y1)}));
    if (device.Empty()) return {};
    Matrix deviceToSource = sourceToDevice;
    if (!deviceToSource.Invert()) return {};
    return Intersect(Grow(OuterPixels(deviceToSource.TransformBounds(ToRect(device))), 1), limit);
  }
};

// ---------------------------------------------------------------------------------------
// Recording.

Recording::Recording() : surface_(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr)) {
  static std::atomic<uint64_t> serials{0};
  serial_ = ++serials;
  if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
    GFX_FAIL(E_OUTOFMEMORY, "cannot make a recording");
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    closed_ = true;
  }
}

Recording::~Recording() {
  if (surface_) cairo_surface_destroy(surface_);
}

Recording::Recording(Recording&& other) noexcept
    : surface_(other.surface_), closed_(other.closed_), serial_(other.serial_) {
  other.surface_ = nullptr;
  other.closed_ = true;
  other.serial_ = 0;
}

Recording& Recording::operator=(Recording&& other) noexcept {
  if (this != &other) {
    if (surface_) cairo_surface_destroy(surface_);
    surface_ = other.surface_;
    closed_ = other.closed_;
    serial_ = other.serial_;
    other.surface_ = nullptr;
    other.closed_ = true;
    other.serial_ = 0;
  }
  return *this;
}

void Recording::Close() { closed_ = true; }

Rect Recording::InkBounds() const {
  if (!surface_) return {};
  double x, y, w, h;
  cairo_recording_surface_ink_extents(surface_, &x, &y, &w, &h);
  if (w <= 0 || h <= 0) return {};
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w), static_cast<float>(y + h)};
}

// ---------------------------------------------------------------------------------------
// Canvas: target, scope and state.

Canvas::Canvas() : impl_(std::make_unique<Impl>()) {}
Canvas::~Canvas() = default;

void Canvas::SetTarget(Bitmap& target) {
  Retarget(target ? &target : nullptr, nullptr, "an empty bitmap cannot be the target");
}

void Canvas::SetTarget(Recording& target) {
  Retarget(nullptr, !target.IsClosed() && target.NativeSurface() ? &target : nullptr,
           "a closed recording cannot be the target");
}

void Canvas::ClearTarget() { Retarget(nullptr, nullptr, nullptr); }

void Canvas::Retarget(Bitmap* bitmap, Recording* recording, const char* refusal) {
  if (!impl_->stack.empty()) impl_->Fail(E_UNEXPECTED, "target changed while clips or layers are pushed");
  targetBitmap_ = bitmap;
  targetRecording_ = recording;
  impl_->surface = bitmap ? bitmap->NativeSurface() : recording ? recording->NativeSurface() : nullptr;
  if (!impl_->surface) {
    if (refusal) impl_->Fail(E_INVALIDARG, refusal);
    impl_->DropContext();
    return;
  }
  impl_->MakeContext();
}

void Canvas::BeginDraw() { impl_->firstFailure = S_OK; }

HRESULT Canvas::EndDraw() {
  if (!impl_->stack.empty()) {
    impl_->Fail(E_UNEXPECTED, "drawing ended with clips or layers still pushed");
    while (!impl_->stack.empty()) {
      if (impl_->stack.back().isLayer) {
        PopLayer();
      } else {
        PopAxisAlignedClip();
      }
    }
  }
  if (impl_->cr) impl_->Healthy();
  Flush();
  const HRESULT result = impl_->firstFailure;
  impl_->firstFailure = S_OK;
  return result;
}

void Canvas::Flush() {
  if (impl_->surface) cairo_surface_flush(impl_->surface);
}

void Canvas::SetTransform(const Matrix& transform) { transform_ = transform; }
void Canvas::SetAntialias(Antialias mode) { antialias_ = mode; }
void Canvas::SetPrimitiveBlend(PrimitiveBlend blend) { blend_ = blend; }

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
  if (!impl.Healthy()) return false;
  if (!IsUsable(transform)) return false;
  SetMatrix(impl.cr, transform);
  cairo_set_antialias(impl.cr, antialias == Antialias::Aliased ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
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
  cairo_save(cr);
  SetIdentity(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, colour.r, colour.g, colour.b, std::clamp(colour.a, 0.0f, 1.0f));
  cairo_paint(cr);
  cairo_restore(cr);
}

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
  if (src.Width() == 0 || src.Height() == 0 || destination.Width() == 0 || destination.Height() == 0) return;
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
  const Matrix sourceToDevice = placement * transform_;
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
    const int lx1 = limit.x + limit.width, ly1 = limit.y + limit.height;
    if (edgeOk(device.left, limit.x, lx1) && edgeOk(device.right, limit.x, lx1) && edgeOk(device.top, limit.y, ly1) &&
        edgeOk(device.bottom, limit.y, ly1)) {
      const PixelRect area = Intersect(limit, PixelRect{static_cast<int>(std::lround(device.left)),
                                                        static_cast<int>(std::lround(device.top)),
                                                        static_cast<int>(std::lround(device.right - device.left)),
                                                        static_cast<int>(std::lround(device.bottom - device.top))});
      if (area.Empty()) return;
      if (static_cast<int64_t>(area.width) * area.height >= BandedPixels) {
        ScaledDraw draw;
        draw.source = bitmap.NativeSurface();
        draw.destToSource = sourceToDevice;
        draw.destToSource.Invert();
        draw.destToSource = Matrix::Translation(static_cast<float>(-offsetX), static_cast<float>(-offsetY)) *
                            draw.destToSource;
        draw.interpolation = interpolation;
        draw.opacity = opacity;
        draw.replace = blend_ == PrimitiveBlend::Copy;
        const PixelRect surfaceArea{area.x + offsetX, area.y + offsetY, area.width, area.height};
        if (DrawScaledBands(draw, image, surfaceArea)) return;
      }
    }
  }

  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(bitmap.NativeSurface());
  Matrix inverse = placement;
  inverse.Invert();
  const cairo_matrix_t m = ToCairo(inverse);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_pattern_set_filter(pattern, interpolation == Interpolation::Nearest ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_set_source(cr, pattern);
  cairo_rectangle(cr, destination.left, destination.top, destination.Width(), destination.Height());
  if (opacity >= 1) {
    cairo_fill(cr);
  } else {
    cairo_save(cr);
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, opacity);
    cairo_restore(cr);
  }
  cairo_pattern_destroy(pattern);
}

// ---------------------------------------------------------------------------------------
// Shapes.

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
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source(cr, pattern);
  cairo_mask(cr, mask);
  cairo_pop_group_to_source(cr);
}

// Removes the cut-outs of a geometry from what the current group holds.
void EraseCutOuts(cairo_t* cr, const std::vector<Geometry::Path>& cutOuts) {
  cairo_save(cr);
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

// Limits the context to the device bounds of a geometry (group sizes follow the clip).
void ClipToBounds(cairo_t* cr, const Rect& deviceBounds, float grow) {
  const PixelRect r = OuterPixels(Rect{deviceBounds.left - grow, deviceBounds.top - grow, deviceBounds.right + grow,
                                       deviceBounds.bottom + grow});
  cairo_matrix_t saved;
  cairo_get_matrix(cr, &saved);
  SetIdentity(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_clip(cr);
  cairo_set_matrix(cr, &saved);
}

// Lays a layer's content (a pattern in device space) on the context at an opacity.
void PaintContent(cairo_t* cr, cairo_pattern_t* content, float opacity) {
  cairo_save(cr);
  SetIdentity(cr);
  cairo_set_source(cr, content);
  cairo_paint_with_alpha(cr, opacity);
  cairo_restore(cr);
}

// Paints the brush through a coverage mask that `cover` draws (in white at the given
// opacity): shapes Cairo cannot fill or stroke in one call, under either blend.
template <typename Cover>
void PaintThroughCoverage(cairo_t* cr, cairo_pattern_t* pattern, const Brush* opacityBrush, float opacity, Cover cover) {
  cairo_push_group_with_content(cr, CAIRO_CONTENT_ALPHA);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  cairo_set_source_rgba(cr, 1, 1, 1, opacity);
  cover();
  cairo_pattern_t* coverage = cairo_pop_group(cr);
  SetBrushSource(cr, pattern, opacityBrush);
  cairo_mask(cr, coverage);
  cairo_pattern_destroy(coverage);
}

}  // namespace

void Canvas::FillGeometry(const Geometry& geometry, const Brush& brush, const Brush* opacityBrush) {
  if (geometry.Empty()) return;
  cairo_pattern_t* pattern = Internal::Pattern(brush);
  cairo_pattern_t* mask = opacityBrush ? Internal::Pattern(*opacityBrush) : nullptr;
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
    if (mask && opacity >= 1) {
      cairo_set_source(cr, pattern);
      cairo_mask(cr, mask);
    } else {
      SetBrushSource(cr, pattern, opacityBrush);
      cairo_paint_with_alpha(cr, opacity);
    }
  } else {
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
  ClipToBounds(cr, geometry.Bounds(transform_), strokeWidth * std::sqrt(std::fabs(transform_.Determinant())) + 2);
  PaintThroughCoverage(cr, pattern, nullptr, opacity, [&] {
    strokePath(commands);
    if (!geometry.HasCutOuts()) return;
    // The outline of A minus B: A's outline outside B, and B's outline inside A.
    EraseCutOuts(cr, Internal::CutOuts(geometry));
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
// Clips and layers.

void Canvas::PushAxisAlignedClip(const Rect& rect, Antialias mode) {
  if (!impl_->cr) {
    impl_->Fail(E_UNEXPECTED, "clip without a target");
    return;
  }
  impl_->Healthy();
  cairo_t* cr = impl_->cr;
  Entry entry;
  Rect device = IsUsable(transform_) ? transform_.TransformBounds(rect) : Rect{};
  if (mode == Antialias::Aliased) {
    device = {std::floor(device.left + 0.5f), std::floor(device.top + 0.5f), std::floor(device.right + 0.5f),
              std::floor(device.bottom + 0.5f)};
  }
  entry.hasRect = true;
  entry.exact = NearWhole(device.left) && NearWhole(device.top) && NearWhole(device.right) && NearWhole(device.bottom);
  entry.rect = OuterPixels(device);
  cairo_save(cr);
  SetIdentity(cr);
  cairo_new_path(cr);
  cairo_set_antialias(cr, mode == Antialias::Aliased ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
  cairo_rectangle(cr, device.left, device.top, std::max(0.0f, device.Width()), std::max(0.0f, device.Height()));
  cairo_clip(cr);
  impl_->stack.push_back(std::move(entry));
}

void Canvas::PopAxisAlignedClip() {
  if (impl_->stack.empty() || impl_->stack.back().isLayer) {
    impl_->Fail(E_UNEXPECTED, "clip popped that was not pushed last");
    return;
  }
  impl_->stack.pop_back();
  if (impl_->cr) cairo_restore(impl_->cr);
}

void Canvas::PushLayer(const LayerParameters& p) {
  if (!impl_->cr) {
    impl_->Fail(E_UNEXPECTED, "layer without a target");
    return;
  }
  impl_->Healthy();
  cairo_t* cr = impl_->cr;
  Entry entry;
  entry.isLayer = true;
  entry.pushTransform = transform_;
  entry.opacity = std::clamp(p.opacity, 0.0f, 1.0f);
  entry.maskTransform = p.maskTransform;
  entry.maskAntialias = p.maskAntialias;
  if (p.geometricMask) entry.mask = *p.geometricMask;
  if (p.opacityBrush) entry.opacityBrush = *p.opacityBrush;
  const bool usable = IsUsable(transform_);
  // The layer only needs to cover the content bounds, the mask and what is visible.
  std::optional<Rect> bounds;
  if (p.contentBounds) bounds = usable ? transform_.TransformBounds(*p.contentBounds) : Rect{};
  if (entry.mask) {
    const Matrix maskToDevice = entry.maskTransform * transform_;
    Rect maskBounds = usable && IsUsable(maskToDevice) ? entry.mask->Bounds(maskToDevice) : Rect{};
    if (entry.mask->Empty()) maskBounds = {};
    if (bounds) {
      bounds = Rect{std::max(bounds->left, maskBounds.left), std::max(bounds->top, maskBounds.top),
                    std::min(bounds->right, maskBounds.right), std::min(bounds->bottom, maskBounds.bottom)};
    } else {
      bounds = maskBounds;
    }
  }
  cairo_surface_t* current;
  int offsetX, offsetY;
  if (impl_->CurrentImage(current, offsetX, offsetY)) {
    // What can still show: the clip here, within the layer's own bounds.
    double x0, y0, x1, y1;
    cairo_save(cr);
    SetIdentity(cr);
    cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
    cairo_restore(cr);
    PixelRect rect = OuterPixels(Rect{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
                                      static_cast<float>(y1)});
    if (bounds) rect = Intersect(rect, OuterPixels(*bounds));
    const int depth = impl_->LayerDepth();
    if (static_cast<int>(impl_->layerSurfaces.size()) <= depth)
      impl_->layerSurfaces.push_back(std::make_unique<ScratchImage>());
    const bool empty = rect.Empty();
    if (empty) rect = {rect.x, rect.y, 1, 1};
    Bitmap& layer = impl_->layerSurfaces[depth]->Get(rect.width, rect.height);
    if (!layer) {
      impl_->Fail(E_OUTOFMEMORY, "no memory for a layer");
      return;
    }
    ClearPixelRows(layer.Data(), layer.Stride(), layer.Width(), layer.Height());
    layer.MarkDirty();
    // Device pixels keep their coordinates on the layer (a context takes the offset when made).
    cairo_surface_set_device_offset(layer.NativeSurface(), -rect.x, -rect.y);
    cairo_t* context = cairo_create(layer.NativeSurface());
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
      cairo_destroy(context);
      impl_->Fail(E_OUTOFMEMORY, "no memory for a layer");
      return;
    }
    if (empty) {
      cairo_rectangle(context, 0, 0, 0, 0);
      cairo_clip(context);
    }
    entry.ownSurface = true;
    entry.hasRect = true;
    entry.rect = empty ? PixelRect{rect.x, rect.y, 0, 0} : rect;
    impl_->contexts.push_back(context);
    impl_->cr = context;
  } else {
    cairo_save(cr);
    // In device space, so that the group's pattern is in device space when popped.
    SetIdentity(cr);
    if (bounds) {
      entry.hasRect = true;
      entry.rect = OuterPixels(*bounds);
      cairo_new_path(cr);
      cairo_rectangle(cr, entry.rect.x, entry.rect.y, std::max(0, entry.rect.width), std::max(0, entry.rect.height));
      cairo_clip(cr);
    }
    cairo_push_group(cr);
  }
  impl_->stack.push_back(std::move(entry));
}

void Canvas::PopLayer() {
  if (impl_->stack.empty() || !impl_->stack.back().isLayer) {
    impl_->Fail(E_UNEXPECTED, "layer popped that was not pushed last");
    return;
  }
  Entry entry = std::move(impl_->stack.back());
  impl_->stack.pop_back();
  if (!impl_->cr) return;
  cairo_pattern_t* content = nullptr;
  cairo_surface_t* layerSurface = nullptr;
  if (entry.ownSurface) {
    cairo_t* layerContext = impl_->contexts.back();
    if (cairo_status(layerContext) != CAIRO_STATUS_SUCCESS)
      impl_->Fail(E_FAIL, std::string("drawing in a layer failed: ") + cairo_status_to_string(cairo_status(layerContext)));
    layerSurface = cairo_get_target(layerContext);
    cairo_surface_reference(layerSurface);
    cairo_destroy(layerContext);
    impl_->contexts.pop_back();
    impl_->cr = impl_->contexts.back();
    cairo_surface_flush(layerSurface);
    content = cairo_pattern_create_for_surface(layerSurface);
    cairo_save(impl_->cr);
  } else {
    content = cairo_pop_group(impl_->cr);
    cairo_pattern_get_surface(content, &layerSurface);
    if (layerSurface) cairo_surface_reference(layerSurface);
  }
  cairo_t* cr = impl_->cr;
  const bool usable = IsUsable(entry.pushTransform);
  if (usable) SetMatrix(cr, entry.pushTransform);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  bool visible = usable && entry.opacity > 0 && !(entry.ownSurface && entry.rect.Empty());

  // Geometric mask: a plain path clips; a cut-out geometry masks the content in a group.
  if (visible && entry.mask) {
    const Matrix maskToDevice = entry.maskTransform * entry.pushTransform;
    if (entry.mask->Empty() || !IsUsable(maskToDevice)) {
      visible = false;
    } else {
      SetMatrix(cr, maskToDevice);
      cairo_set_antialias(cr, entry.maskAntialias == Antialias::Aliased ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_DEFAULT);
      if (entry.mask->HasCutOuts()) {
        cairo_push_group(cr);
        cairo_save(cr);
        cairo_new_path(cr);
        AppendPath(cr, Internal::Commands(*entry.mask));
        cairo_set_fill_rule(cr, CairoFillRule(entry.mask->GetFillMode()));
        cairo_clip(cr);
        PaintContent(cr, content, 1);
        cairo_restore(cr);
        EraseCutOuts(cr, Internal::CutOuts(*entry.mask));
        cairo_pattern_destroy(content);
        SetIdentity(cr);  // the group's pattern is then in device space
        content = cairo_pop_group(cr);
      } else {
        cairo_new_path(cr);
        AppendPath(cr, Internal::Commands(*entry.mask));
        cairo_set_fill_rule(cr, CairoFillRule(entry.mask->GetFillMode()));
        cairo_clip(cr);
      }
      SetMatrix(cr, entry.pushTransform);
    }
  }

  // Where the layer lands on the surface below, for the banded composite.
  cairo_surface_t* below = nullptr;
  int belowX = 0, belowY = 0;
  bool exact;
  const PixelRect limit = impl_->DeviceLimit(exact);
  const bool banded = entry.ownSurface && !entry.mask && exact && impl_->CurrentImage(below, belowX, belowY);
  const PixelRect area = Intersect(entry.rect, limit);

  if (visible && entry.opacityBrush) {
    cairo_pattern_t* maskPattern = Internal::Pattern(*entry.opacityBrush);
    if (!maskPattern) {
      visible = false;
    } else if (layerSurface && cairo_surface_get_type(layerSurface) == CAIRO_SURFACE_TYPE_IMAGE) {
      // The mask is drawn once at the layer's size, so the blend below is a plain
      // pixel-for-pixel one (scaled masks cost many times more in pixman).
      double ox = 0, oy = 0;
      cairo_surface_get_device_offset(layerSurface, &ox, &oy);
      const int gx = static_cast<int>(std::lround(-ox)), gy = static_cast<int>(std::lround(-oy));
      const int gw = cairo_image_surface_get_width(layerSurface), gh = cairo_image_surface_get_height(layerSurface);
      Bitmap& mask = impl_->layerMask.Get(gw, gh);
      if (!mask) {
        visible = false;
      } else {
        const Brush::State& bs = Internal::State(*entry.opacityBrush);
        const float alpha = entry.opacity * BitmapOpacity(*entry.opacityBrush);
        bool drawn = false;
        if (bs.kind == Brush::Kind::Bitmap && bs.surface) {
          Matrix deviceToBrush = bs.transform * entry.pushTransform;
          if (IsUsable(deviceToBrush) && deviceToBrush.Invert()) {
            ScaledDraw draw;
            draw.source = bs.surface;
            draw.destToSource = deviceToBrush;
            draw.interpolation = bs.interpolation;
            draw.extend = bs.extend;
            draw.opacity = alpha;
            draw.replace = true;
            // Straight onto the surface below, the mask scaled band by band on the way.
            Composite composite;
            composite.source = layerSurface;
            composite.scaledMask = &draw;
            composite.dest = below;
            composite.area = area;
            composite.sourceOffsetX = -gx, composite.sourceOffsetY = -gy;
            composite.destOffsetX = belowX, composite.destOffsetY = belowY;
            if (banded && CompositeBands(composite)) {
              visible = false;  // done
            } else {
              draw.destToSource = Matrix::Translation(static_cast<float>(gx), static_cast<float>(gy)) * deviceToBrush;
              drawn = DrawScaledBands(draw, mask.NativeSurface(), mask.Bounds());
            }
          } else {
            visible = false;
          }
        }
        if (visible && !drawn) {
          cairo_t* m = cairo_create(mask.NativeSurface());
          cairo_set_operator(m, CAIRO_OPERATOR_CLEAR);
          cairo_paint(m);
          cairo_set_operator(m, CAIRO_OPERATOR_OVER);
          SetMatrix(m, entry.pushTransform * Matrix::Translation(static_cast<float>(-gx), static_cast<float>(-gy)));
          cairo_set_source(m, maskPattern);
          cairo_paint_with_alpha(m, alpha);
          cairo_destroy(m);
        }
        if (visible) {
          Composite composite;
          composite.source = layerSurface;
          composite.mask = mask.NativeSurface();
          composite.dest = banded ? below : nullptr;
          composite.area = area;
          composite.sourceOffsetX = -gx, composite.sourceOffsetY = -gy;
          composite.maskOffsetX = -gx, composite.maskOffsetY = -gy;
          composite.destOffsetX = belowX, composite.destOffsetY = belowY;
          if (!banded || !CompositeBands(composite)) {
            cairo_save(cr);
            SetIdentity(cr);
            cairo_set_source(cr, content);
            cairo_mask_surface(cr, mask.NativeSurface(), gx, gy);
            cairo_restore(cr);
          }
        }
      }
    } else {
      // A recording target: the mask goes in as it is, in the layer's user space.
      const float alpha = entry.opacity * BitmapOpacity(*entry.opacityBrush);
      if (alpha < 1) cairo_push_group(cr);
      SetIdentity(cr);
      cairo_set_source(cr, content);
      SetMatrix(cr, entry.pushTransform);
      cairo_mask(cr, maskPattern);
      if (alpha < 1) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, alpha);
      }
    }
  } else if (visible) {
    Composite composite;
    composite.source = layerSurface;
    composite.dest = banded ? below : nullptr;
    composite.opacity = entry.opacity;
    composite.area = area;
    composite.sourceOffsetX = -entry.rect.x, composite.sourceOffsetY = -entry.rect.y;
    composite.destOffsetX = belowX, composite.destOffsetY = belowY;
    if (!banded || !CompositeBands(composite)) PaintContent(cr, content, entry.opacity);
  }
  cairo_pattern_destroy(content);
  if (layerSurface) cairo_surface_destroy(layerSurface);
  cairo_restore(cr);  // the layer's bounds clip, or the state saved above
}

// ---------------------------------------------------------------------------------------
// Recordings and effects.

void Canvas::DrawRecording(const Recording& recording) {
  if (!recording.NativeSurface()) return;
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
    if (!HasRaster(recording, visible) && !RasteriseRecording(recording, visible)) return;
    DrawBitmap(impl_->raster.bitmap, ToRect(impl_->rasterArea), 1, Interpolation::Nearest);
    return;
  }
  cairo_set_source_surface(impl_->cr, recording.NativeSurface(), 0, 0);
  cairo_paint(impl_->cr);
}

bool Canvas::HasRaster(const Recording& recording, const PixelRect& area) const {
  return impl_->rasterSerial == Internal::Serial(recording) && impl_->raster.bitmap &&
         Contains(impl_->rasterArea, area);
}

bool Canvas::RasteriseRecording(const Recording& recording, const PixelRect& area) {
  impl_->rasterSerial = 0;
  Bitmap& raster = impl_->raster.Get(area.width, area.height);
  if (!raster) return false;
  cairo_t* r = cairo_create(raster.NativeSurface());
  cairo_set_operator(r, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(r, recording.NativeSurface(), -area.x, -area.y);
  cairo_paint(r);
  const bool ok = cairo_status(r) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(r);
  if (!ok) {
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
  if (const HRESULT hr = run(area, out); Failed(hr)) {
    impl.Keep(hr);  // the effect has reported it
    return;
  }
  canvas.DrawBitmap(out, ToRect(area));
}

}  // namespace

void Canvas::DrawBlurred(const Bitmap& source, float sigma, BorderMode border) {
  if (!source || !GFX_READY()) return;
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
  DrawEffect(*this, *impl_, transform_, Grow(source.Bounds(), BlurReach(sigma)), [&](const PixelRect& area, Bitmap& out) {
    return DropShadow(source, area, out, sigma, colour, impl_->effects);
  });
}

void Canvas::DrawShadow(const Recording& source, float sigma, Colour colour) {
  if (!source.NativeSurface() || &source == targetRecording_ || !GFX_READY()) return;
  const PixelRect ink = OuterPixels(source.InkBounds());
  if (ink.Empty()) return;
  const int reach = BlurReach(sigma);
  DrawEffect(*this, *impl_, transform_, Grow(ink, reach), [&](const PixelRect& area, Bitmap& out) {
    // The recording is rasterised where it can reach the visible part of its shadow.
    const PixelRect rasterArea = Intersect(Grow(area, reach), ink);
    if (!HasRaster(source, rasterArea) && !RasteriseRecording(source, rasterArea)) return E_OUTOFMEMORY;
    const PixelRect inRaster{area.x - impl_->rasterArea.x, area.y - impl_->rasterArea.y, area.width, area.height};
    return DropShadow(impl_->raster.bitmap, inRaster, out, sigma, colour, impl_->effects);
  });
}

}  // namespace gfx
