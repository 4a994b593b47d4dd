// The canvas: its target, the drawing scope and the state that every drawing call reads.
#include "platform/gfx/canvas_impl.h"

namespace gfx {

void Canvas::Impl::DropContext() {
  // Layer contexts go first: each draws on a surface that the one below may reference.
  while (!contexts.empty()) contexts.pop_back();
  // cr only points at a context that contexts owned, and the stack described clips and layers of
  // those contexts, so neither may outlive them.
  cr = nullptr;
  stack.clear();
}

void Canvas::Impl::MakeContext() {
  DropContext();
  if (!surface) return;
  ContextHandle context(cairo_create(surface));
  // cairo_create returns a context in an error state rather than null. On failure cr stays null,
  // which Healthy() reports as false.
  if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
    Fail(E_OUTOFMEMORY, std::string("cannot draw on the target: ") + cairo_status_to_string(cairo_status(context.get())));
    return;
  }
  cr = context.get();
  contexts.push_back(std::move(context));
}

int Canvas::Impl::LayerDepth() const {
  int depth = 0;
  for (const StackEntry& e : stack) depth += e.isLayer && e.ownSurface ? 1 : 0;
  return depth;
}

// A Cairo context that has failed ignores all further drawing, so it is replaced by a fresh one.
// The replacement also empties the stack, losing any pushed clips and layers. True afterwards
// means drawing can go on; the failure itself has gone to Fail().
bool Canvas::Impl::Healthy() {
  if (!cr) return false;
  const cairo_status_t status = cairo_status(cr);
  if (status == CAIRO_STATUS_SUCCESS) return true;
  Fail(status == CAIRO_STATUS_NO_MEMORY ? E_OUTOFMEMORY : E_FAIL,
       std::string("drawing failed: ") + cairo_status_to_string(status));
  MakeContext();
  return cr != nullptr;
}

// Starts from the whole image, or from Everything for other surfaces, and narrows it by each
// stacked rectangle. One inexact rectangle is enough to make exact false.
PixelRect Canvas::Impl::DeviceLimit(bool& exact) const {
  exact = true;
  PixelRect limit = Everything;
  if (surface && cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE)
    limit = {0, 0, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface)};
  for (const StackEntry& e : stack) {
    if (!e.hasRect) continue;
    limit = Intersect(limit, e.rect);
    exact = exact && e.exact;
  }
  return limit;
}

bool Canvas::Impl::CurrentImage(cairo_surface_t*& image, int& offsetX, int& offsetY) const {
  image = cairo_get_group_target(cr);
  if (!image || cairo_surface_get_type(image) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  double ox = 0, oy = 0;
  cairo_surface_get_device_offset(image, &ox, &oy);
  // Direct pixel access needs a shift by whole pixels. lround then matters because a plain cast
  // would turn 2.9999999 into 2.
  if (!NearWhole(ox) || !NearWhole(oy)) return false;
  offsetX = static_cast<int>(std::lround(ox));
  offsetY = static_cast<int>(std::lround(oy));
  return true;
}

PixelRect ClipPixels(cairo_t* cr) {
  double x0, y0, x1, y1;
  // Cairo gives clip extents in user space, so the transform is set aside to get device pixels and
  // put back afterwards.
  cairo_save(cr);
  SetIdentity(cr);
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  cairo_restore(cr);
  return OuterPixels(Rect{static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1), static_cast<float>(y1)});
}

PixelRect Canvas::Impl::VisibleSourceArea(const Matrix& sourceToDevice, const PixelRect& limit) const {
  bool exact;
  const PixelRect device = Intersect(DeviceLimit(exact), ClipPixels(cr));
  if (device.Empty()) return {};
  Matrix deviceToSource = sourceToDevice;
  if (!deviceToSource.Invert()) return {};
  // The extra pixel on each side covers neighbours that a smoothing filter reads. At a scale of 2,
  // device 0..100 maps to source 0..50, grows to -1..51, and the limit cuts it back to 0 where the
  // source begins.
  return Intersect(Grow(OuterPixels(deviceToSource.TransformBounds(ToRect(device))), 1), limit);
}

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

// Leftover clips or layers are reported, yet the target still changes and the stack is emptied. A
// null refusal marks a deliberate clearing, which is no failure. The canvas keeps bare pointers,
// so the target must outlive its use here.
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
      // The top entry decides which pop matches it, so leftovers are undone in reverse order of
      // pushing.
      if (impl_->stack.back().isLayer) {
        PopLayer();
      } else {
        PopAxisAlignedClip();
      }
    }
  }
  // Checked after the pops, since finishing a layer can itself fail.
  if (impl_->cr) impl_->Healthy();
  Flush();
  const HRESULT result = impl_->firstFailure;
  // Reset so that a failure is not handed back again by the next EndDraw().
  impl_->firstFailure = S_OK;
  return result;
}

void Canvas::Flush() {
  if (impl_->surface) cairo_surface_flush(impl_->surface);
}

void Canvas::SetTransform(const Matrix& transform) { transform_ = transform; }
void Canvas::SetAntialias(Antialias mode) { antialias_ = mode; }
void Canvas::SetPrimitiveBlend(PrimitiveBlend blend) { blend_ = blend; }

}  // namespace gfx
