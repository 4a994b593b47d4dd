// What the content tools that draw with Cairo share: owning handles for Cairo objects, colours,
// shaded fills and the PNG writer. Private to the tools.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>

namespace art {

template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* object) const { Release(object); }
};
using Context = std::unique_ptr<cairo_t, Releaser<cairo_destroy>>;
using Surface = std::unique_ptr<cairo_surface_t, Releaser<cairo_surface_destroy>>;
using Pattern = std::unique_ptr<cairo_pattern_t, Releaser<cairo_pattern_destroy>>;

constexpr double Pi = std::numbers::pi;

struct Rgb {
  double r, g, b;
  Rgb Scaled(double f) const { return {std::min(1.0, r * f), std::min(1.0, g * f), std::min(1.0, b * f)}; }
};

inline void SetColour(cairo_t* cr, Rgb c, double a = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

inline void EllipsePath(cairo_t* cr, double x, double y, double rx, double ry) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, rx, ry);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * Pi);
  cairo_restore(cr);
}

// Fills the current path with a top-left lit radial gradient and strokes a darker outline.
inline void FillShaded(cairo_t* cr, double cx, double cy, double radius, Rgb light, Rgb dark, double lineWidth,
                       double outlineAlpha = 1) {
  const Pattern gradient(
      cairo_pattern_create_radial(cx - radius * 0.35, cy - radius * 0.4, radius * 0.1, cx, cy, radius * 1.2));
  cairo_pattern_add_color_stop_rgb(gradient.get(), 0, light.r, light.g, light.b);
  cairo_pattern_add_color_stop_rgb(gradient.get(), 1, dark.r, dark.g, dark.b);
  cairo_set_source(cr, gradient.get());
  if (lineWidth <= 0) {
    cairo_fill(cr);
    return;
  }
  cairo_fill_preserve(cr);
  SetColour(cr, dark.Scaled(0.45), outlineAlpha);
  cairo_set_line_width(cr, lineWidth);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

inline void Shine(cairo_t* cr, double x, double y, double rx, double ry, double angle, double alpha = 0.35) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_rotate(cr, angle);
  EllipsePath(cr, 0, 0, rx, ry);
  cairo_restore(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, alpha);
  cairo_fill(cr);
}

// Writes the surface as a PNG; a failure is told on standard error, named by the tool.
inline bool WritePng(const std::filesystem::path& path, cairo_surface_t* surface, const char* tool) {
  cairo_surface_flush(surface);
  const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
  if (status == CAIRO_STATUS_SUCCESS) return true;
  std::fprintf(stderr, "%s: cannot write %s: %s\n", tool, path.c_str(), cairo_status_to_string(status));
  return false;
}

}  // namespace art
