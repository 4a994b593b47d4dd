/*
 * Keeps pixels of four bytes each in Cairo image surfaces and moves them between bitmaps and plain
 * memory. The factories report a failure and hand back an empty Bitmap, while the copy methods
 * return an HRESULT. A copy first checks its areas, then takes pointers from Data(), which flushes
 * Cairo's pending work, and moves whole rows; copies into a bitmap end by marking the written area
 * dirty so that Cairo does not go on using cached pixels. Large copies between separate buffers
 * are split into bands of rows by ForPixelRows.
 */
#include <cstring>

#include "platform/gfx/internal.h"
#include "platform/pool/pool.h"

namespace gfx {

namespace {

// Cairo's own limit for image surfaces.
constexpr int MaxSide = 32767;

// Compares x with width - area.width rather than adding x and area.width, since that sum could
// overflow. For a bitmap 100 wide and an area 30 wide, x may be 0 to 70. Empty areas are refused.
bool Inside(const PixelRect& area, int width, int height) {
  return area.x >= 0 && area.y >= 0 && area.width > 0 && area.height > 0 && area.x <= width - area.width &&
         area.y <= height - area.height;
}

// memmove rather than memcpy, because a bitmap copied sideways onto itself has source and
// destination overlapping within one row.
void CopyRow(const uint8_t* source, uint8_t* dest, int width, bool forceOpaque) {
  if (!forceOpaque) {
    std::memmove(dest, source, static_cast<size_t>(width) * 4);
    return;
  }
  for (int x = 0; x < width; ++x) {
    uint32_t pixel;
    // Cairo stores a pixel as a native-endian 32-bit value with alpha in the top byte, so the mask
    // works on the whole value whatever the byte order. Going through memcpy also lets the
    // caller's memory be unaligned.
    std::memcpy(&pixel, source + x * 4, 4);
    pixel |= 0xFF000000u;
    std::memcpy(dest + x * 4, &pixel, 4);
  }
}

}  // namespace

HRESULT ReportGfxFailure(HRESULT code, const char* file, int line, const std::string& what) {
  return ReportFailure(code, file, line, "gfx: " + what);
}

cairo_format_t CairoFormat(AlphaMode alpha) {
  return alpha == AlphaMode::Ignore ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
}

// Bands only pay off for large copies (a frame is about 3.7 MB).
template <typename Rows>
void ForPixelRows(int width, int height, Rows rows) {
  // The limit is 262144 pixels: 512 x 512 already goes to the pool, 512 x 511 stays on this
  // thread. The product is taken in 64 bits so that large sides cannot overflow it. rows may be
  // called for parts of the height, so it must rely only on the begin and end it is given.
  constexpr int parallelPixels = 256 * 1024;
  if (static_cast<int64_t>(width) * height < parallelPixels) {
    rows(0, height);
  } else {
    pool::ForRows(0, height, 64, rows);
  }
}

// The two buffers must not overlap, because bands give no fixed order of rows; CopyFromBitmap
// handles copies within one surface itself for that reason. Row offsets are computed as ptrdiff_t,
// since y times stride can exceed an int.
void CopyPixelRows(const uint8_t* source, int sourceStride, uint8_t* dest, int destStride, int width, int height,
                   bool forceOpaque) {
  ForPixelRows(width, height, [&](int begin, int end) {
    for (int y = begin; y < end; ++y)
      CopyRow(source + static_cast<ptrdiff_t>(y) * sourceStride, dest + static_cast<ptrdiff_t>(y) * destStride, width,
              forceOpaque);
  });
}

void ClearPixelRows(uint8_t* dest, int stride, int width, int height) {
  ForPixelRows(width, height, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) std::memset(dest + static_cast<ptrdiff_t>(y) * stride, 0, static_cast<size_t>(width) * 4);
  });
}

// Cairo counts references, so each of these gives up one reference and the object lives on while
// someone else holds another.
void CairoRelease::operator()(cairo_t* context) const { cairo_destroy(context); }
void CairoRelease::operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
void CairoRelease::operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }

Bitmap Bitmap::Create(int width, int height, AlphaMode alpha) {
  if (width <= 0 || height <= 0 || width > MaxSide || height > MaxSide) {
    GFX_FAIL(E_INVALIDARG, "bitmap size " + std::to_string(width) + " x " + std::to_string(height));
    return {};
  }
  // Cairo returns an error surface instead of null when it fails, so the status has to be asked
  // for. A new surface starts with all its bytes zero.
  SurfaceHandle surface(cairo_image_surface_create(CairoFormat(alpha), width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    GFX_FAIL(E_OUTOFMEMORY, "no memory for a bitmap of " + std::to_string(width) + " x " + std::to_string(height));
    return {};
  }
  return Bitmap(std::move(surface), alpha);
}

Bitmap Bitmap::FromMemory(const uint8_t* pixels, int stride, int width, int height, AlphaMode alpha) {
  if (!pixels) {
    GFX_FAIL(E_POINTER, "no pixels for a bitmap");
    return {};
  }
  Bitmap bitmap = Create(width, height, alpha);
  // Create has already reported its own failure, so an empty bitmap is simply passed on; a stride
  // too short for the width is caught by the copy.
  if (bitmap && Failed(bitmap.CopyFromMemory(pixels, stride))) return {};
  return bitmap;
}

// The pixels are used in place, not copied, so the memory must outlive the surface. A width of 100
// needs a stride of at least 400, and 402 is refused because it is not a multiple of 4. The side
// limits are tested first, which keeps width * 4 within an int.
Bitmap Bitmap::Wrap(uint8_t* pixels, int stride, int width, int height, AlphaMode alpha) {
  if (!pixels || width <= 0 || height <= 0 || width > MaxSide || height > MaxSide || stride < width * 4 ||
      stride % 4 != 0) {
    GFX_FAIL(E_INVALIDARG, "cannot wrap memory as a bitmap of " + std::to_string(width) + " x " +
                               std::to_string(height) + ", stride " + std::to_string(stride));
    return {};
  }
  SurfaceHandle surface(cairo_image_surface_create_for_data(pixels, CairoFormat(alpha), width, height, stride));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    GFX_FAIL(E_INVALIDARG, "cannot wrap memory as a bitmap");
    return {};
  }
  return Bitmap(std::move(surface), alpha);
}

int Bitmap::Width() const { return surface_ ? cairo_image_surface_get_width(surface_.get()) : 0; }
int Bitmap::Height() const { return surface_ ? cairo_image_surface_get_height(surface_.get()) : 0; }
int Bitmap::Stride() const { return surface_ ? cairo_image_surface_get_stride(surface_.get()) : 0; }

// A caller that writes through this pointer must call MarkDirty() afterwards, or Cairo may draw
// from an older cached copy.
uint8_t* Bitmap::Data() {
  if (!surface_) return nullptr;
  // Flushing first lets recordings that drew this bitmap keep a copy of the old pixels.
  cairo_surface_flush(surface_.get());
  return cairo_image_surface_get_data(surface_.get());
}

const uint8_t* Bitmap::Data() const {
  if (!surface_) return nullptr;
  // Drawing still pending in Cairo has to reach memory before the pixels are read.
  cairo_surface_flush(surface_.get());
  return cairo_image_surface_get_data(surface_.get());
}

void Bitmap::MarkDirty() {
  if (surface_) cairo_surface_mark_dirty(surface_.get());
}

HRESULT Bitmap::CopyFromMemory(const uint8_t* pixels, int stride) {
  return CopyFromMemory(Bounds(), pixels, stride);
}

HRESULT Bitmap::CopyFromMemory(const PixelRect& area, const uint8_t* pixels, int stride) {
  if (!surface_) return GFX_FAIL(E_POINTER, "copy into an empty bitmap");
  if (!pixels || stride < area.width * 4 || !Inside(area, Width(), Height()))
    return GFX_FAIL(E_INVALIDARG, "copy into a bitmap: the area or the pixels do not fit");
  uint8_t* base = Data();
  // The start is the area's first pixel: with y 2, x 10 and a stride of 400 it lies 2 * 400 + 10 *
  // 4 = 840 bytes in. The alpha bytes are copied as they are.
  CopyPixelRows(pixels, stride, base + static_cast<ptrdiff_t>(area.y) * Stride() + area.x * 4, Stride(), area.width,
                area.height, false);
  cairo_surface_mark_dirty_rectangle(surface_.get(), area.x, area.y, area.width, area.height);
  return S_OK;
}

HRESULT Bitmap::CopyToMemory(uint8_t* pixels, int stride) const { return CopyToMemory(Bounds(), pixels, stride); }

HRESULT Bitmap::CopyToMemory(const PixelRect& area, uint8_t* pixels, int stride) const {
  if (!surface_) return GFX_FAIL(E_POINTER, "read-back of an empty bitmap");
  if (!pixels || stride < area.width * 4 || !Inside(area, Width(), Height()))
    return GFX_FAIL(E_INVALIDARG, "read-back: the area or the memory does not fit");
  const uint8_t* base = Data();
  // In a bitmap that ignores alpha the top byte has no defined value, so it is written as 255 for
  // the reader.
  CopyPixelRows(base + static_cast<ptrdiff_t>(area.y) * Stride() + area.x * 4, Stride(), pixels, stride, area.width,
                area.height, alpha_ == AlphaMode::Ignore);
  return S_OK;
}

HRESULT Bitmap::CopyFromBitmap(int destX, int destY, const Bitmap& source, const PixelRect& sourceArea) {
  if (!surface_ || !source.surface_) return GFX_FAIL(E_POINTER, "copy between bitmaps: one is empty");
  const PixelRect destArea{destX, destY, sourceArea.width, sourceArea.height};
  if (!Inside(sourceArea, source.Width(), source.Height()) || !Inside(destArea, Width(), Height()))
    return GFX_FAIL(E_INVALIDARG, "copy between bitmaps: an area does not lie inside its bitmap");
  // Only this pairing needs alpha filled in: the unused byte of the source would otherwise be read
  // as real alpha in the destination.
  const bool forceOpaque = source.alpha_ == AlphaMode::Ignore && alpha_ == AlphaMode::Premultiplied;
  const uint8_t* from = source.Data() + static_cast<ptrdiff_t>(sourceArea.y) * source.Stride() + sourceArea.x * 4;
  uint8_t* to = Data() + static_cast<ptrdiff_t>(destY) * Stride() + destX * 4;
  if (surface_ == source.surface_ && destY > sourceArea.y) {
    // Overlapping areas of one bitmap: bottom rows first so no row is overwritten early.
    for (int y = sourceArea.height - 1; y >= 0; --y)
      CopyRow(from + static_cast<ptrdiff_t>(y) * source.Stride(), to + static_cast<ptrdiff_t>(y) * Stride(),
              sourceArea.width, forceOpaque);
  } else if (surface_ == source.surface_) {
    // Moving up or sideways within one bitmap goes top row first, so a source row is read before
    // it is overwritten. Both loops stay on this thread because bands would break that order.
    for (int y = 0; y < sourceArea.height; ++y)
      CopyRow(from + static_cast<ptrdiff_t>(y) * source.Stride(), to + static_cast<ptrdiff_t>(y) * Stride(),
              sourceArea.width, forceOpaque);
  } else {
    CopyPixelRows(from, source.Stride(), to, Stride(), sourceArea.width, sourceArea.height, forceOpaque);
  }
  cairo_surface_mark_dirty_rectangle(surface_.get(), destX, destY, sourceArea.width, sourceArea.height);
  return S_OK;
}

HRESULT Bitmap::DrawTransformedFrom(const Bitmap& source, const Matrix& sourceToThis) {
  if (!surface_ || !source.surface_) return GFX_FAIL(E_POINTER, "transformed draw: a bitmap is empty");
  // The surfaces are compared, not the Bitmap objects, since drawing would read pixels it had
  // already written.
  if (surface_ == source.surface_) return GFX_FAIL(E_INVALIDARG, "transformed draw: a bitmap onto itself");
  if (!sourceToThis.IsInvertible()) return GFX_FAIL(E_INVALIDARG, "transformed draw: the transform flattens the picture");
  if (!DrawStretchedBands(source.surface_.get(), {}, sourceToThis, 1, true, surface_.get(), 0, 0, Bounds()))
    return GFX_FAIL(E_FAIL, "transformed draw: a format it cannot read or write");
  return S_OK;
}

}  // namespace gfx
