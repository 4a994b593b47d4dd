// Large bitmap draws straight through pixman, in row bands on the pool. Cairo draws on one
// thread only; these paths give the same pixels (Cairo rasterises with pixman too) for the
// cases that cost the most: whole pictures scaled onto whole frames.
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/gfx/internal.h"
#include "platform/pool/pool.h"

namespace gfx {

namespace {

// An owned reference to a pixman image.
struct PixmanRelease {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanRelease>;

bool PixmanFormat(cairo_surface_t* surface, pixman_format_code_t& format) {
  if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) return false;
  switch (cairo_image_surface_get_format(surface)) {
    case CAIRO_FORMAT_ARGB32:
      format = PIXMAN_a8r8g8b8;
      return true;
    case CAIRO_FORMAT_RGB24:
      format = PIXMAN_x8r8g8b8;
      return true;
    default:
      return false;
  }
}

PixmanImage ImageOver(cairo_surface_t* surface, pixman_format_code_t format) {
  return PixmanImage(pixman_image_create_bits_no_clear(
      format, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface),
      reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface)), cairo_image_surface_get_stride(surface)));
}

pixman_repeat_t PixmanRepeat(ExtendMode mode) {
  switch (mode) {
    case ExtendMode::Wrap:
      return PIXMAN_REPEAT_NORMAL;
    case ExtendMode::Mirror:
      return PIXMAN_REPEAT_REFLECT;
    case ExtendMode::Clamp:
      break;
  }
  return PIXMAN_REPEAT_PAD;
}

bool IsWhole(double v) { return std::fabs(v - std::round(v)) < 1e-6; }

// Rounded, not truncated as pixman_double_to_fixed does: large upscales (a small mask over
// a whole frame) step by a few fixed-point units per pixel, and truncation shifts them.
// (16.16 holds ±32768 pixels; visible parts of real pictures lie well inside.)
pixman_fixed_t ToFixed(double v) {
  return static_cast<pixman_fixed_t>(std::clamp(std::round(v * 65536.0), -2147483647.0, 2147483647.0));
}

// A pixman image over a picture with its sampling set up for a map from destination
// pixels; `shift` gets the whole-pixel offset when the map is only that.
struct ScaledSource {
  PixmanImage image;
  int shiftX = 0, shiftY = 0;
  ScaledSource(const ScaledDraw& draw, pixman_format_code_t format) {
    image = ImageOver(draw.source, format);
    if (!image) return;
    const Matrix& m = draw.destToSource;
    // A whole-pixel shift samples pixels exactly: pixman then copies or blends without a
    // transform, its fastest path.
    const bool shiftOnly = m.m11 == 1 && m.m22 == 1 && m.m12 == 0 && m.m21 == 0 && IsWhole(m.dx) && IsWhole(m.dy);
    if (shiftOnly) {
      shiftX = static_cast<int>(std::lround(m.dx));
      shiftY = static_cast<int>(std::lround(m.dy));
    } else {
      pixman_transform_t transform;
      pixman_transform_init_identity(&transform);
      transform.matrix[0][0] = ToFixed(m.m11);
      transform.matrix[0][1] = ToFixed(m.m21);
      transform.matrix[0][2] = ToFixed(m.dx);
      transform.matrix[1][0] = ToFixed(m.m12);
      transform.matrix[1][1] = ToFixed(m.m22);
      transform.matrix[1][2] = ToFixed(m.dy);
      pixman_image_set_transform(image.get(), &transform);
      pixman_image_set_filter(
          image.get(), draw.interpolation == Interpolation::Nearest ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    pixman_image_set_repeat(image.get(), PixmanRepeat(draw.extend));
  }
};

PixmanImage OpacityMask(float opacity) {
  if (opacity >= 1) return nullptr;
  const pixman_color_t colour{0, 0, 0, static_cast<uint16_t>(std::lround(std::fmax(opacity, 0.0f) * 0xFFFF))};
  return PixmanImage(pixman_image_create_solid_fill(&colour));
}

}  // namespace

bool DrawScaledBands(const ScaledDraw& draw, cairo_surface_t* dest, const PixelRect& area) {
  pixman_format_code_t sourceFormat, destFormat;
  if (!draw.source || !PixmanFormat(draw.source, sourceFormat) || !PixmanFormat(dest, destFormat)) return false;
  if (area.Empty()) return true;
  const pixman_op_t op = draw.replace ? PIXMAN_OP_SRC : PIXMAN_OP_OVER;
  cairo_surface_flush(draw.source);
  cairo_surface_flush(dest);
  auto band = [&](int begin, int end) {
    const ScaledSource src(draw, sourceFormat);
    const PixmanImage dst = ImageOver(dest, destFormat);
    const PixmanImage mask = OpacityMask(draw.opacity);
    if (src.image && dst)
      pixman_image_composite32(op, src.image.get(), mask.get(), dst.get(), area.x + src.shiftX, begin + src.shiftY, 0, 0,
                               area.x, begin, area.width, end - begin);
  };
  pool::ForRows(area.y, area.y + area.height, 48, band);
  cairo_surface_mark_dirty_rectangle(dest, area.x, area.y, area.width, area.height);
  return true;
}

bool CompositeBands(const Composite& c) {
  pixman_format_code_t sourceFormat, destFormat, maskFormat = PIXMAN_a8r8g8b8;
  if (!PixmanFormat(c.source, sourceFormat) || !PixmanFormat(c.dest, destFormat)) return false;
  if (c.mask && !PixmanFormat(c.mask, maskFormat)) return false;
  if (c.scaledMask && (!c.scaledMask->source || !PixmanFormat(c.scaledMask->source, maskFormat))) return false;
  if (c.area.Empty()) return true;
  cairo_surface_flush(c.source);
  if (c.mask) cairo_surface_flush(c.mask);
  if (c.scaledMask) cairo_surface_flush(c.scaledMask->source);
  cairo_surface_flush(c.dest);
  auto band = [&](int begin, int end) {
    const int rows = end - begin;
    const PixmanImage src = ImageOver(c.source, sourceFormat);
    const PixmanImage dst = ImageOver(c.dest, destFormat);
    PixmanImage mask;
    int maskX = c.area.x + c.maskOffsetX, maskY = begin + c.maskOffsetY;
    if (c.scaledMask) {
      // This band's rows of the stretched mask, scaled while they stay in the cache, in
      // memory each pool thread keeps.
      thread_local std::vector<uint32_t> bandMask;
      if (bandMask.size() < static_cast<size_t>(c.area.width) * rows) bandMask.resize(static_cast<size_t>(c.area.width) * rows);
      mask.reset(
          pixman_image_create_bits_no_clear(PIXMAN_a8r8g8b8, c.area.width, rows, bandMask.data(), c.area.width * 4));
      const ScaledSource scaled(*c.scaledMask, maskFormat);
      const PixmanImage alpha = OpacityMask(c.scaledMask->opacity);
      if (scaled.image && mask)
        pixman_image_composite32(PIXMAN_OP_SRC, scaled.image.get(), alpha.get(), mask.get(), c.area.x + scaled.shiftX,
                                 begin + scaled.shiftY, 0, 0, 0, 0, c.area.width, rows);
      maskX = maskY = 0;
    } else if (c.mask) {
      mask = ImageOver(c.mask, maskFormat);
    } else {
      mask = OpacityMask(c.opacity);
    }
    if (src && dst)
      pixman_image_composite32(PIXMAN_OP_OVER, src.get(), mask.get(), dst.get(), c.area.x + c.sourceOffsetX,
                               begin + c.sourceOffsetY, maskX, maskY, c.area.x + c.destOffsetX, begin + c.destOffsetY,
                               c.area.width, rows);
  };
  pool::ForRows(c.area.y, c.area.y + c.area.height, 32, band);
  cairo_surface_mark_dirty_rectangle(c.dest, c.area.x + c.destOffsetX, c.area.y + c.destOffsetY, c.area.width,
                                     c.area.height);
  return true;
}

}  // namespace gfx
