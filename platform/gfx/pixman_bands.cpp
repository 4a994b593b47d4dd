// Large bitmap draws straight through pixman, in row bands on the pool. Cairo draws on one
// thread only; these paths give the same pixels (Cairo rasterises with pixman too) for the
// cases that cost the most: whole pictures scaled onto whole frames.
#include <pixman.h>

#include <cmath>

#include "platform/gfx/internal.h"
#include "platform/pool/pool.h"

namespace gfx {

namespace {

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

pixman_image_t* ImageOver(cairo_surface_t* surface, pixman_format_code_t format) {
  return pixman_image_create_bits_no_clear(
      format, cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface),
      reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface)), cairo_image_surface_get_stride(surface));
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
pixman_fixed_t ToFixed(double v) { return static_cast<pixman_fixed_t>(std::lround(v * 65536.0)); }

}  // namespace

bool DrawScaledBands(const ScaledDraw& draw, cairo_surface_t* dest, const PixelRect& area) {
  pixman_format_code_t sourceFormat, destFormat;
  if (!draw.source || !PixmanFormat(draw.source, sourceFormat) || !PixmanFormat(dest, destFormat)) return false;
  if (area.Empty()) return true;
  const Matrix& m = draw.destToSource;
  // A whole-pixel shift samples pixels exactly: pixman then copies or blends without a
  // transform, its fastest path.
  const bool shiftOnly = m.m11 == 1 && m.m22 == 1 && m.m12 == 0 && m.m21 == 0 && IsWhole(m.dx) && IsWhole(m.dy);
  pixman_transform_t transform;
  pixman_transform_init_identity(&transform);
  if (!shiftOnly) {
    transform.matrix[0][0] = ToFixed(m.m11);
    transform.matrix[0][1] = ToFixed(m.m21);
    transform.matrix[0][2] = ToFixed(m.dx);
    transform.matrix[1][0] = ToFixed(m.m12);
    transform.matrix[1][1] = ToFixed(m.m22);
    transform.matrix[1][2] = ToFixed(m.dy);
  }
  const int shiftX = shiftOnly ? static_cast<int>(std::lround(m.dx)) : 0;
  const int shiftY = shiftOnly ? static_cast<int>(std::lround(m.dy)) : 0;
  const pixman_op_t op = draw.replace ? PIXMAN_OP_SRC : PIXMAN_OP_OVER;
  const float opacity = std::fmin(std::fmax(draw.opacity, 0.0f), 1.0f);

  cairo_surface_flush(draw.source);
  cairo_surface_flush(dest);
  auto band = [&](int begin, int end) {
    pixman_image_t* src = ImageOver(draw.source, sourceFormat);
    pixman_image_t* dst = ImageOver(dest, destFormat);
    pixman_image_t* mask = nullptr;
    if (!shiftOnly) {
      pixman_image_set_transform(src, &transform);
      pixman_image_set_filter(
          src, draw.interpolation == Interpolation::Nearest ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
    pixman_image_set_repeat(src, PixmanRepeat(draw.extend));
    if (opacity < 1) {
      const pixman_color_t colour{0, 0, 0, static_cast<uint16_t>(std::lround(opacity * 0xFFFF))};
      mask = pixman_image_create_solid_fill(&colour);
    }
    pixman_image_composite32(op, src, mask, dst, area.x + shiftX, begin + shiftY, 0, 0, area.x, begin, area.width,
                             end - begin);
    if (mask) pixman_image_unref(mask);
    pixman_image_unref(dst);
    pixman_image_unref(src);
  };
  pool::ForRows(area.y, area.y + area.height, 48, band);
  cairo_surface_mark_dirty_rectangle(dest, area.x, area.y, area.width, area.height);
  return true;
}

bool CompositeBands(const Composite& c) {
  pixman_format_code_t sourceFormat, destFormat, maskFormat = PIXMAN_a8r8g8b8;
  if (!PixmanFormat(c.source, sourceFormat) || !PixmanFormat(c.dest, destFormat)) return false;
  if (c.mask && !PixmanFormat(c.mask, maskFormat)) return false;
  if (c.area.Empty()) return true;
  const float opacity = std::fmin(std::fmax(c.opacity, 0.0f), 1.0f);
  cairo_surface_flush(c.source);
  if (c.mask) cairo_surface_flush(c.mask);
  cairo_surface_flush(c.dest);
  auto band = [&](int begin, int end) {
    pixman_image_t* src = ImageOver(c.source, sourceFormat);
    pixman_image_t* dst = ImageOver(c.dest, destFormat);
    pixman_image_t* mask = nullptr;
    if (c.mask) {
      mask = ImageOver(c.mask, maskFormat);
    } else if (opacity < 1) {
      const pixman_color_t colour{0, 0, 0, static_cast<uint16_t>(std::lround(opacity * 0xFFFF))};
      mask = pixman_image_create_solid_fill(&colour);
    }
    const int rows = end - begin;
    pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, c.area.x + c.sourceOffsetX, begin + c.sourceOffsetY,
                             c.area.x + c.maskOffsetX, begin + c.maskOffsetY, c.area.x + c.destOffsetX,
                             begin + c.destOffsetY, c.area.width, rows);
    if (mask) pixman_image_unref(mask);
    pixman_image_unref(dst);
    pixman_image_unref(src);
  };
  pool::ForRows(c.area.y, c.area.y + c.area.height, 48, band);
  cairo_surface_mark_dirty_rectangle(c.dest, c.area.x + c.destOffsetX, c.area.y + c.destOffsetY, c.area.width,
                                     c.area.height);
  return true;
}

}  // namespace gfx
