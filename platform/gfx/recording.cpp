// Recordings: drawings kept as Cairo recording surfaces.
#include <atomic>

#include "platform/gfx/internal.h"

namespace gfx {

Recording::Recording() : surface_(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, nullptr)) {
  static std::atomic<uint64_t> serials{0};
  // Counting starts at 1, leaving 0 for moved-from recordings; the atomic keeps serials distinct
  // across threads.
  serial_ = ++serials;
  // Cairo reports failure through an error surface, not null, so the status is tested. Dropping
  // that surface lets InkBounds rely on a null check.
  if (cairo_surface_status(surface_.get()) != CAIRO_STATUS_SUCCESS) {
    GFX_FAIL(E_OUTOFMEMORY, "cannot make a recording");
    surface_.reset();
    closed_ = true;
  }
}

Recording::~Recording() = default;

Recording::Recording(Recording&& other) noexcept
    : surface_(std::move(other.surface_)), closed_(other.closed_), serial_(other.serial_) {
  // The serial travels with the drawing, and the source is left closed and without a surface.
  other.closed_ = true;
  other.serial_ = 0;
}

Recording& Recording::operator=(Recording&& other) noexcept {
  if (this != &other) {
    surface_ = std::move(other.surface_);
    closed_ = other.closed_;
    serial_ = other.serial_;
    other.closed_ = true;
    other.serial_ = 0;
  }
  return *this;
}

void Recording::Close() { closed_ = true; }

Rect Recording::InkBounds() const {
  if (!surface_) return {};
  double x, y, w, h;
  cairo_recording_surface_ink_extents(surface_.get(), &x, &y, &w, &h);
  // Nothing drawn yields an empty rectangle at the origin.
  if (w <= 0 || h <= 0) return {};
  return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w), static_cast<float>(y + h)};
}

}  // namespace gfx
