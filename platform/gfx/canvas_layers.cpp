// The canvas's clips and layers.
//
// A layer on a bitmap target draws on a scratch bitmap of its own, sized to what can show,
// and is laid on the surface below at its pop, in row bands on the pool where the pixels
// line up; on a recording it is a Cairo group.
#include <algorithm>
#include <cmath>

#include "platform/gfx/canvas_impl.h"

namespace gfx {

void Canvas::PushAxisAlignedClip(const Rect& rect, Antialias mode) {
  if (!impl_->cr) {
    impl_->Fail(E_UNEXPECTED, "clip without a target");
    return;
  }
  impl_->Healthy();
  cairo_t* cr = impl_->cr;
  StackEntry entry;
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
  cairo_set_antialias(cr, CairoAntialias(mode));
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

namespace {

// ---------------------------------------------------------------------------------------
// Pushing a layer.

// The layer's stack entry: its parameters as they stand at push time.
StackEntry LayerEntry(const LayerParameters& p, const Matrix& transform) {
  StackEntry entry;
  entry.isLayer = true;
  entry.pushTransform = transform;
  entry.opacity = std::clamp(p.opacity, 0.0f, 1.0f);
  entry.maskTransform = p.maskTransform;
  entry.maskAntialias = p.maskAntialias;
  if (p.geometricMask) entry.mask = *p.geometricMask;
  if (p.opacityBrush) entry.opacityBrush = *p.opacityBrush;
  return entry;
}

// What the layer needs to cover, in device space: its content bounds and its mask's
// bounds (none when neither is given).
std::optional<Rect> LayerDeviceBounds(const LayerParameters& p, const StackEntry& entry) {
  const Matrix& transform = entry.pushTransform;
  const bool usable = IsUsable(transform);
  std::optional<Rect> bounds;
  if (p.contentBounds) bounds = usable ? transform.TransformBounds(*p.contentBounds) : Rect{};
  if (entry.mask) {
    const Matrix maskToDevice = entry.maskTransform * transform;
    Rect maskBounds = usable && IsUsable(maskToDevice) ? entry.mask->Bounds(maskToDevice) : Rect{};
    if (entry.mask->Empty()) maskBounds = {};
    if (bounds) {
      bounds = Rect{std::max(bounds->left, maskBounds.left), std::max(bounds->top, maskBounds.top),
                    std::min(bounds->right, maskBounds.right), std::min(bounds->bottom, maskBounds.bottom)};
    } else {
      bounds = maskBounds;
    }
  }
  return bounds;
}

// Starts the layer on a cleared scratch bitmap of the depth's own, covering what can still
// show (the clip here, within the bounds), with a context of its own. False when there is
// no memory for it: nothing was pushed.
bool PushLayerSurface(Canvas::Impl& impl, StackEntry& entry, const std::optional<Rect>& bounds) {
  PixelRect rect = ClipPixels(impl.cr);
  if (bounds) rect = Intersect(rect, OuterPixels(*bounds));
  const int depth = impl.LayerDepth();
  if (static_cast<int>(impl.layerSurfaces.size()) <= depth) impl.layerSurfaces.push_back(std::make_unique<ScratchImage>());
  const bool empty = rect.Empty();
  if (empty) rect = {rect.x, rect.y, 1, 1};
  Bitmap& layer = impl.layerSurfaces[depth]->Get(rect.width, rect.height);
  if (!layer) {
    impl.Fail(E_OUTOFMEMORY, "no memory for a layer");
    return false;
  }
  ClearPixelRows(layer.Data(), layer.Stride(), layer.Width(), layer.Height());
  layer.MarkDirty();
  // Device pixels keep their coordinates on the layer (a context takes the offset when made).
  cairo_surface_set_device_offset(layer.NativeSurface(), -rect.x, -rect.y);
  ContextHandle context(cairo_create(layer.NativeSurface()));
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
    impl.Fail(E_OUTOFMEMORY, "no memory for a layer");
    return false;
  }
  if (empty) {
    cairo_rectangle(context.get(), 0, 0, 0, 0);
    cairo_clip(context.get());
  }
  entry.ownSurface = true;
  entry.hasRect = true;
  entry.rect = empty ? PixelRect{rect.x, rect.y, 0, 0} : rect;
  impl.cr = context.get();
  impl.contexts.push_back(std::move(context));
  return true;
}

// Starts the layer as a Cairo group, clipped to its bounds; the state saved here is
// restored when the layer is laid down.
void PushLayerGroup(cairo_t* cr, StackEntry& entry, const std::optional<Rect>& bounds) {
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

// ---------------------------------------------------------------------------------------
// Popping a layer.

// What a layer drew: its pixels as a pattern in device space, and their surface.
struct LayerContent {
  PatternHandle pattern;
  SurfaceHandle surface;
};

// Ends drawing into the layer and returns to what is below, whose state is saved (by the
// group's push, or here) for the end of the pop to restore.
LayerContent EndLayerDrawing(Canvas::Impl& impl, const StackEntry& entry) {
  LayerContent content;
  if (entry.ownSurface) {
    cairo_t* layerContext = impl.contexts.back().get();
    if (cairo_status(layerContext) != CAIRO_STATUS_SUCCESS)
      impl.Fail(E_FAIL, std::string("drawing in a layer failed: ") + cairo_status_to_string(cairo_status(layerContext)));
    content.surface = ReferenceSurface(cairo_get_target(layerContext));
    impl.contexts.pop_back();
    impl.cr = impl.contexts.back().get();
    cairo_surface_flush(content.surface.get());
    content.pattern.reset(cairo_pattern_create_for_surface(content.surface.get()));
    cairo_save(impl.cr);
  } else {
    content.pattern.reset(cairo_pop_group(impl.cr));
    cairo_surface_t* groupSurface = nullptr;
    cairo_pattern_get_surface(content.pattern.get(), &groupSurface);
    content.surface = ReferenceSurface(groupSurface);
  }
  return content;
}

// Lays a layer's content (a pattern in device space) on the context at an opacity.
void PaintContent(cairo_t* cr, cairo_pattern_t* content, float opacity) {
  cairo_save(cr);
  SetIdentity(cr);
  cairo_set_source(cr, content);
  cairo_paint_with_alpha(cr, opacity);
  cairo_restore(cr);
}

// The geometric mask: a plain path clips the context; a geometry with cut-outs masks the
// content in a group, which then stands for the content. False when nothing can show.
bool ApplyGeometricMask(cairo_t* cr, const StackEntry& entry, LayerContent& content) {
  const Geometry& mask = *entry.mask;
  const Matrix maskToDevice = entry.maskTransform * entry.pushTransform;
  if (mask.Empty() || !IsUsable(maskToDevice)) return false;
  SetMatrix(cr, maskToDevice);
  cairo_set_antialias(cr, CairoAntialias(entry.maskAntialias));
  if (mask.HasCutOuts()) {
    cairo_push_group(cr);
    cairo_save(cr);
    cairo_new_path(cr);
    AppendPath(cr, Internal::Commands(mask));
    cairo_set_fill_rule(cr, CairoFillRule(mask.GetFillMode()));
    cairo_clip(cr);
    PaintContent(cr, content.pattern.get(), 1);
    cairo_restore(cr);
    EraseCutOuts(cr, Internal::CutOuts(mask));
    SetIdentity(cr);  // the group's pattern is then in device space
    content.pattern.reset(cairo_pop_group(cr));
  } else {
    cairo_new_path(cr);
    AppendPath(cr, Internal::Commands(mask));
    cairo_set_fill_rule(cr, CairoFillRule(mask.GetFillMode()));
    cairo_clip(cr);
  }
  SetMatrix(cr, entry.pushTransform);
  return true;
}

// Where the layer lands on the surface below, and whether pixman can lay it there in bands
// (a layer of its own surface, unmasked, onto an image within whole-pixel limits).
struct Landing {
  cairo_surface_t* below = nullptr;
  int belowX = 0, belowY = 0;
  bool banded = false;
  PixelRect area;  // the layer's device pixels that can show
};

Landing FindLanding(const Canvas::Impl& impl, const StackEntry& entry) {
  Landing landing;
  bool exact;
  const PixelRect limit = impl.DeviceLimit(exact);
  landing.banded = entry.ownSurface && !entry.mask && exact && impl.CurrentImage(landing.below, landing.belowX, landing.belowY);
  landing.area = Intersect(entry.rect, limit);
  return landing;
}

// The composite of the layer's own pixels onto the surface below.
Composite LayerComposite(const LayerContent& content, const Landing& landing, int layerX, int layerY) {
  Composite composite;
  composite.source = content.surface.get();
  composite.dest = landing.banded ? landing.below : nullptr;
  composite.area = landing.area;
  composite.sourceOffsetX = -layerX, composite.sourceOffsetY = -layerY;
  composite.destOffsetX = landing.belowX, composite.destOffsetY = landing.belowY;
  return composite;
}

// A layer without an opacity brush: its pixels at its opacity.
void LayContent(cairo_t* cr, const StackEntry& entry, const LayerContent& content, const Landing& landing) {
  Composite composite = LayerComposite(content, landing, entry.rect.x, entry.rect.y);
  composite.opacity = entry.opacity;
  if (!landing.banded || !CompositeBands(composite)) PaintContent(cr, content.pattern.get(), entry.opacity);
}

// Draws the opacity brush through a general Cairo pattern onto the mask bitmap, whose
// pixel (0, 0) is device pixel (layerX, layerY).
void RenderOpacityMask(Bitmap& mask, cairo_pattern_t* maskPattern, const Matrix& pushTransform, int layerX, int layerY,
                       float alpha) {
  const ContextHandle context(cairo_create(mask.NativeSurface()));
  cairo_t* m = context.get();
  cairo_set_operator(m, CAIRO_OPERATOR_CLEAR);
  cairo_paint(m);
  cairo_set_operator(m, CAIRO_OPERATOR_OVER);
  SetMatrix(m, pushTransform * Matrix::Translation(static_cast<float>(-layerX), static_cast<float>(-layerY)));
  cairo_set_source(m, maskPattern);
  cairo_paint_with_alpha(m, alpha);
}

// A layer with an opacity brush on an image. The mask is drawn once at the layer's size, so
// the blend is a plain pixel-for-pixel one (scaled masks cost many times more in pixman);
// a bitmap brush over a banded landing is scaled band by band on the way instead.
void LayThroughOpacityBrush(Canvas::Impl& impl, const StackEntry& entry, const LayerContent& content,
                            const Landing& landing, cairo_pattern_t* maskPattern) {
  cairo_surface_t* layerSurface = content.surface.get();
  double ox = 0, oy = 0;
  cairo_surface_get_device_offset(layerSurface, &ox, &oy);
  const int gx = static_cast<int>(std::lround(-ox)), gy = static_cast<int>(std::lround(-oy));
  const int gw = cairo_image_surface_get_width(layerSurface), gh = cairo_image_surface_get_height(layerSurface);
  Bitmap& mask = impl.layerMask.Get(gw, gh);
  if (!mask) return;
  const Brush::State& brush = Internal::State(*entry.opacityBrush);
  const float alpha = entry.opacity * BitmapOpacity(*entry.opacityBrush);
  bool drawn = false;
  if (brush.kind == Brush::Kind::Bitmap && brush.surface) {
    Matrix deviceToBrush = brush.transform * entry.pushTransform;
    if (!IsUsable(deviceToBrush) || !deviceToBrush.Invert()) return;
    ScaledDraw draw;
    draw.source = brush.surface.get();
    draw.destToSource = deviceToBrush;
    draw.interpolation = brush.interpolation;
    draw.extend = brush.extend;
    draw.opacity = alpha;
    draw.replace = true;
    // Straight onto the surface below, the mask scaled band by band on the way.
    Composite composite = LayerComposite(content, landing, gx, gy);
    composite.scaledMask = &draw;
    if (landing.banded && CompositeBands(composite)) return;
    draw.destToSource = Matrix::Translation(static_cast<float>(gx), static_cast<float>(gy)) * deviceToBrush;
    drawn = DrawScaledBands(draw, mask.NativeSurface(), mask.Bounds());
  }
  if (!drawn) RenderOpacityMask(mask, maskPattern, entry.pushTransform, gx, gy, alpha);
  Composite composite = LayerComposite(content, landing, gx, gy);
  composite.mask = mask.NativeSurface();
  composite.maskOffsetX = -gx, composite.maskOffsetY = -gy;
  if (!landing.banded || !CompositeBands(composite)) {
    cairo_t* cr = impl.cr;
    cairo_save(cr);
    SetIdentity(cr);
    cairo_set_source(cr, content.pattern.get());
    cairo_mask_surface(cr, mask.NativeSurface(), gx, gy);
    cairo_restore(cr);
  }
}

// A layer with an opacity brush on a recording target: the mask goes in as it is, in the
// layer's user space.
void MaskOntoRecording(cairo_t* cr, const StackEntry& entry, const LayerContent& content, cairo_pattern_t* maskPattern) {
  const float alpha = entry.opacity * BitmapOpacity(*entry.opacityBrush);
  if (alpha < 1) cairo_push_group(cr);
  SetIdentity(cr);
  cairo_set_source(cr, content.pattern.get());
  SetMatrix(cr, entry.pushTransform);
  cairo_mask(cr, maskPattern);
  if (alpha < 1) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha);
  }
}

}  // namespace

void Canvas::PushLayer(const LayerParameters& p) {
  if (!impl_->cr) {
    impl_->Fail(E_UNEXPECTED, "layer without a target");
    return;
  }
  impl_->Healthy();
  StackEntry entry = LayerEntry(p, transform_);
  const std::optional<Rect> bounds = LayerDeviceBounds(p, entry);
  cairo_surface_t* current;
  int offsetX, offsetY;
  if (impl_->CurrentImage(current, offsetX, offsetY)) {
    if (!PushLayerSurface(*impl_, entry, bounds)) return;
  } else {
    PushLayerGroup(impl_->cr, entry, bounds);
  }
  impl_->stack.push_back(std::move(entry));
}

void Canvas::PopLayer() {
  if (impl_->stack.empty() || !impl_->stack.back().isLayer) {
    impl_->Fail(E_UNEXPECTED, "layer popped that was not pushed last");
    return;
  }
  const StackEntry entry = std::move(impl_->stack.back());
  impl_->stack.pop_back();
  if (!impl_->cr) return;
  LayerContent content = EndLayerDrawing(*impl_, entry);
  cairo_t* cr = impl_->cr;
  const bool usable = IsUsable(entry.pushTransform);
  if (usable) SetMatrix(cr, entry.pushTransform);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  bool visible = usable && entry.opacity > 0 && !(entry.ownSurface && entry.rect.Empty());
  if (visible && entry.mask) visible = ApplyGeometricMask(cr, entry, content);
  const Landing landing = FindLanding(*impl_, entry);
  if (visible && entry.opacityBrush) {
    // An opacity brush that draws nothing (no pattern) lets nothing through.
    cairo_pattern_t* maskPattern = Internal::Pattern(*entry.opacityBrush);
    const bool onImage = content.surface && cairo_surface_get_type(content.surface.get()) == CAIRO_SURFACE_TYPE_IMAGE;
    if (maskPattern && onImage) {
      LayThroughOpacityBrush(*impl_, entry, content, landing, maskPattern);
    } else if (maskPattern) {
      MaskOntoRecording(cr, entry, content, maskPattern);
    }
  } else if (visible) {
    LayContent(cr, entry, content, landing);
  }
  cairo_restore(cr);  // the layer's bounds clip, or the state saved as the layer ended
}

}  // namespace gfx
