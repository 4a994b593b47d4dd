// Draws the built-in painted faces (paint_tiger.png, paint_butterfly.png) with Cairo: square
// pictures in the face mesh's texture layout, so each stripe, wing and outline lands on the
// part of the face it is drawn for. Arguments: the output folder and the mesh topology file
// (face_mesh_topology.json) whose texture positions place the features.
#include <cairo.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/base.h"
#include "tools/cairo_art.h"

namespace {

using art::Context;
using art::Pattern;
using art::Pi;
using art::Surface;

constexpr int Side = 1024;

struct P {
  double x = 0, y = 0;
};
P operator+(P a, P b) { return {a.x + b.x, a.y + b.y}; }
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y}; }
P operator*(P a, double k) { return {a.x * k, a.y * k}; }

// The texture positions of the mesh points in picture pixels (v runs up from the bottom).
class Layout {
 public:
  bool Load(const std::filesystem::path& topology) {
    std::vector<uint8_t> bytes;
    if (Failed(ReadWholeFile(topology, bytes))) return false;
    bytes.push_back(0);
    const char* cursor = reinterpret_cast<const char*>(bytes.data());
    JsonValue root;
    if (!ParseJson(cursor, root)) return false;
    const JsonValue* uv = JsonFindMember(root, "uv");
    if (!uv || uv->items.size() != 468) return false;
    for (const JsonValue& p : uv->items) {
      if (p.items.size() != 2) return false;
      points_.push_back({p.items[0].number * (Side - 1), (1 - p.items[1].number) * (Side - 1)});
    }
    return true;
  }
  P operator[](int i) const { return points_[i]; }
  // The pixel with both axes mirrored about the face's middle (u = 0.5).
  static P Mirror(P p) { return {Side - 1 - p.x, p.y}; }

 private:
  std::vector<P> points_;
};

// Contours of the mesh, each as its point indices in order round the shape.
const std::vector<int> LeftEye = {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246};
const std::vector<int> RightEye = {263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466};
const std::vector<int> OuterLips = {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185};
const std::vector<int> Oval = {10, 338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377,
                               152, 148, 176, 149, 150, 136, 172, 58, 132, 93, 234, 127, 162, 21, 54, 103, 67, 109};

void Colour(cairo_t* cr, double r, double g, double b, double a = 1) { cairo_set_source_rgba(cr, r, g, b, a); }

void Outline(cairo_t* cr, const Layout& at, const std::vector<int>& points) {
  cairo_move_to(cr, at[points[0]].x, at[points[0]].y);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr, at[points[i]].x, at[points[i]].y);
  cairo_close_path(cr);
}

void Ellipse(cairo_t* cr, P centre, double rx, double ry, double angle = 0) {
  cairo_save(cr);
  cairo_translate(cr, centre.x, centre.y);
  cairo_rotate(cr, angle);
  cairo_scale(cr, rx, ry);
  cairo_arc(cr, 0, 0, 1, 0, 2 * Pi);
  cairo_restore(cr);
}

// A soft white patch: opaque in the middle, fading out at its rim.
void SoftPatch(cairo_t* cr, P centre, double rx, double ry, double r, double g, double b, double alpha) {
  cairo_save(cr);
  cairo_translate(cr, centre.x, centre.y);
  cairo_scale(cr, rx, ry);
  const Pattern glow(cairo_pattern_create_radial(0, 0, 0, 0, 0, 1));
  cairo_pattern_add_color_stop_rgba(glow.get(), 0, r, g, b, alpha);
  cairo_pattern_add_color_stop_rgba(glow.get(), 0.6, r, g, b, alpha);
  cairo_pattern_add_color_stop_rgba(glow.get(), 1, r, g, b, 0);
  cairo_set_source(cr, glow.get());
  cairo_arc(cr, 0, 0, 1, 0, 2 * Pi);
  cairo_fill(cr);
  cairo_restore(cr);
}

// A stripe that is `width` wide at `from` and comes to a point at `to`, bowed by `bow`.
void Stripe(cairo_t* cr, P from, P to, double width, double bow) {
  const P along = to - from;
  const double length = std::hypot(along.x, along.y);
  const P across = P{-along.y / length, along.x / length};
  const P mid = from + along * 0.5 + across * bow;
  const P a = from + across * (width / 2), b = from - across * (width / 2);
  cairo_move_to(cr, a.x, a.y);
  cairo_curve_to(cr, a.x + along.x * 0.3, a.y + along.y * 0.3, mid.x + across.x * width * 0.3,
                 mid.y + across.y * width * 0.3, to.x, to.y);
  cairo_curve_to(cr, mid.x - across.x * width * 0.3, mid.y - across.y * width * 0.3, b.x + along.x * 0.3,
                 b.y + along.y * 0.3, b.x, b.y);
  cairo_close_path(cr);
  cairo_fill(cr);
}

void DrawTiger(cairo_t* cr, const Layout& at) {
  const P nose = at[4], forehead = at[10], chin = at[152];
  const double eyes = std::hypot(at[263].x - at[33].x, at[263].y - at[33].y);
  // Fur: warm orange, deeper towards the rim of the face.
  const Pattern fur(cairo_pattern_create_radial(nose.x, nose.y - 0.2 * eyes, 0.2 * eyes, nose.x, nose.y, 1.6 * eyes));
  cairo_pattern_add_color_stop_rgb(fur.get(), 0, 1.0, 0.66, 0.22);
  cairo_pattern_add_color_stop_rgb(fur.get(), 1, 0.86, 0.36, 0.06);
  cairo_set_source(cr, fur.get());
  cairo_paint(cr);

  // White muzzle and chin, white above the eyes.
  for (int side : {-1, 1}) {
    const P cheek = side < 0 ? at[205] : at[425];
    SoftPatch(cr, cheek + P{0, 0.08 * eyes}, 0.42 * eyes, 0.34 * eyes, 1, 0.97, 0.9, 1);
    const P brow = side < 0 ? at[105] : at[334];
    const P eye = side < 0 ? at[159] : at[386];
    SoftPatch(cr, (brow + eye) * 0.5 + P{0, 0.02 * eyes}, 0.22 * eyes, 0.12 * eyes, 1, 0.97, 0.9, 0.95);
  }
  SoftPatch(cr, (at[17] + chin) * 0.5, 0.5 * eyes, 0.28 * eyes, 1, 0.97, 0.9, 1);

  // Stripes: chevrons down the forehead, three from each side of the face towards the nose.
  Colour(cr, 0.1, 0.06, 0.05);
  for (int i = 0; i < 3; ++i) {
    const double y = forehead.y + (0.08 + 0.16 * i) * eyes;
    const double half = (0.34 - 0.07 * i) * eyes;
    Stripe(cr, {forehead.x - 0.02 * eyes, y}, {forehead.x - half, y + 0.2 * eyes}, 0.09 * eyes, 0.04 * eyes);
    Stripe(cr, {forehead.x + 0.02 * eyes, y}, {forehead.x + half, y + 0.2 * eyes}, 0.09 * eyes, -0.04 * eyes);
  }
  for (int side : {-1, 1}) {
    const std::array<int, 3> rim = side < 0 ? std::array<int, 3>{234, 93, 132} : std::array<int, 3>{454, 323, 361};
    for (int i = 0; i < 3; ++i) {
      const P from = at[rim[i]] + P{-side * 0.1 * eyes, 0.0};
      const P to = from + P{-side * (0.55 - 0.1 * i) * eyes, (0.08 * i - 0.05) * eyes};
      Stripe(cr, from, to, (0.13 - 0.02 * i) * eyes, side * 0.05 * eyes);
    }
    const P temple = side < 0 ? at[21] : at[251];
    Stripe(cr, temple + P{side * -0.05 * eyes, 0}, temple + P{-side * 0.35 * eyes, 0.18 * eyes}, 0.1 * eyes,
           side * 0.04 * eyes);
  }

  // Dark rims round the eyes with a wing outwards, like a cat's.
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 0.06 * eyes);
  for (const std::vector<int>* eye : {&LeftEye, &RightEye}) {
    Outline(cr, at, *eye);
    cairo_stroke(cr);
  }
  Stripe(cr, at[33] + P{0.02 * eyes, 0}, at[33] + P{-0.25 * eyes, -0.08 * eyes}, 0.07 * eyes, 0);
  Stripe(cr, at[263] - P{0.02 * eyes, 0}, at[263] + P{0.25 * eyes, -0.08 * eyes}, 0.07 * eyes, 0);

  // Nose: a dark rounded triangle at the tip and the line down to the lip.
  const P tipLeft = at[219], tipRight = at[439], bridge = at[195];
  cairo_move_to(cr, tipLeft.x, tipLeft.y);
  cairo_curve_to(cr, tipLeft.x, bridge.y, tipRight.x, bridge.y, tipRight.x, tipRight.y);
  cairo_curve_to(cr, tipRight.x, at[2].y, tipLeft.x, at[2].y, tipLeft.x, tipLeft.y);
  cairo_fill(cr);
  cairo_set_line_width(cr, 0.035 * eyes);
  cairo_move_to(cr, at[2].x, at[2].y);
  cairo_line_to(cr, at[0].x, at[0].y);
  cairo_stroke(cr);
  // Dark lips and whisker dots.
  Outline(cr, at, OuterLips);
  Colour(cr, 0.2, 0.08, 0.07);
  cairo_fill(cr);
  Colour(cr, 0.12, 0.07, 0.05);
  for (int side : {-1, 1})
    for (int row = 0; row < 3; ++row)
      for (int k = 0; k < 3; ++k) {
        const P cheek = side < 0 ? at[205] : at[425];
        Ellipse(cr, cheek + P{side * (0.05 + 0.09 * k) * eyes, (0.02 + 0.07 * row) * eyes - 0.05 * eyes}, 0.018 * eyes,
                0.018 * eyes);
        cairo_fill(cr);
      }
}

// One wing round an eye: the upper wing sweeps over the brow to the temple, the lower one
// down the cheek; `side` is −1 for the picture's left eye, 1 for the right.
void Wing(cairo_t* cr, P root, double eyes, int side) {
  const auto at = [&](double x, double y) { return root + P{side * x * eyes, y * eyes}; };
  const P top = at(0.9, -0.75), outer = at(1.15, -0.1), lowOuter = at(0.8, 0.65), low = at(0.25, 0.55);
  cairo_move_to(cr, root.x, root.y);
  const P c1 = at(0.15, -0.7), c2 = at(0.55, -0.95), c3 = at(1.25, -0.6), c4 = at(1.25, -0.25);
  cairo_curve_to(cr, c1.x, c1.y, c2.x, c2.y, top.x, top.y);
  cairo_curve_to(cr, c3.x, c3.y, c4.x, c4.y, outer.x, outer.y);
  const P c5 = at(1.05, 0.2), c6 = at(1.0, 0.55), c7 = at(0.55, 0.8), c8 = at(0.35, 0.7);
  cairo_curve_to(cr, c5.x, c5.y, c6.x, c6.y, lowOuter.x, lowOuter.y);
  cairo_curve_to(cr, c7.x, c7.y, c8.x, c8.y, low.x, low.y);
  const P c9 = at(0.15, 0.4), c10 = at(0.05, 0.2);
  cairo_curve_to(cr, c9.x, c9.y, c10.x, c10.y, root.x, root.y);
  cairo_close_path(cr);
}

void DrawButterfly(cairo_t* cr, const Layout& at) {
  const double eyes = std::hypot(at[263].x - at[33].x, at[263].y - at[33].y);
  const P root = at[168];
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (int side : {-1, 1}) {
    Wing(cr, root, eyes, side);
    const P glowCentre = root + P{side * 0.75 * eyes, -0.1 * eyes};
    const Pattern colour(cairo_pattern_create_radial(root.x, root.y, 0.1 * eyes, glowCentre.x, glowCentre.y, 1.1 * eyes));
    cairo_pattern_add_color_stop_rgba(colour.get(), 0, 0.95, 0.25, 0.6, 0.92);
    cairo_pattern_add_color_stop_rgba(colour.get(), 0.55, 0.55, 0.25, 0.9, 0.9);
    cairo_pattern_add_color_stop_rgba(colour.get(), 1, 0.15, 0.55, 0.95, 0.9);
    cairo_set_source(cr, colour.get());
    cairo_fill_preserve(cr);
    Colour(cr, 0.12, 0.05, 0.22, 0.95);
    cairo_set_line_width(cr, 0.05 * eyes);
    cairo_stroke(cr);
    // Veins from the root, then white dots along the rim.
    cairo_set_line_width(cr, 0.018 * eyes);
    Colour(cr, 0.15, 0.06, 0.28, 0.7);
    for (double angle : {-1.2, -0.7, -0.2, 0.35, 0.85}) {
      const P end = root + P{side * std::cos(angle) * 0.95 * eyes, std::sin(angle) * 0.7 * eyes};
      cairo_move_to(cr, root.x, root.y);
      cairo_line_to(cr, end.x, end.y);
      cairo_stroke(cr);
    }
    Colour(cr, 1, 0.97, 0.85, 0.95);
    for (double angle : {-1.0, -0.6, -0.25, 0.1, 0.45}) {
      Ellipse(cr, root + P{side * std::cos(angle) * 1.02 * eyes, std::sin(angle) * 0.82 * eyes}, 0.04 * eyes,
              0.04 * eyes);
      cairo_fill(cr);
    }
    // Gold rim round the eye opening, so the real eye sits in the wing.
    Outline(cr, at, side < 0 ? LeftEye : RightEye);
    Colour(cr, 1, 0.82, 0.25, 0.95);
    cairo_set_line_width(cr, 0.05 * eyes);
    cairo_stroke(cr);
  }
  // The body down the nose and the antennae up the forehead.
  Colour(cr, 0.1, 0.05, 0.15, 0.95);
  const P tail = at[4];
  Ellipse(cr, (root + tail) * 0.5, 0.06 * eyes, std::hypot(tail.x - root.x, tail.y - root.y) * 0.55);
  cairo_fill(cr);
  Ellipse(cr, root + P{0, -0.1 * eyes}, 0.08 * eyes, 0.08 * eyes);
  cairo_fill(cr);
  cairo_set_line_width(cr, 0.02 * eyes);
  for (int side : {-1, 1}) {
    const P start = root + P{0, -0.15 * eyes};
    const P end = start + P{side * 0.35 * eyes, -0.6 * eyes};
    cairo_move_to(cr, start.x, start.y);
    cairo_curve_to(cr, start.x, start.y - 0.3 * eyes, end.x - side * 0.2 * eyes, end.y + 0.1 * eyes, end.x, end.y);
    cairo_stroke(cr);
    Ellipse(cr, end, 0.035 * eyes, 0.035 * eyes);
    cairo_fill(cr);
  }
}

bool Write(const std::filesystem::path& folder, const char* name, const Layout& layout,
           const std::function<void(cairo_t*, const Layout&)>& draw) {
  const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Side, Side));
  {
    const Context cr(cairo_create(surface.get()));
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GOOD);
    draw(cr.get(), layout);
  }
  return art::WritePng(folder / name, surface.get(), "paint art");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <output folder> <face_mesh_topology.json>\n", argv[0]);
    return 2;
  }
  Layout layout;
  if (!layout.Load(argv[2])) {
    std::fprintf(stderr, "paint art: no 468 texture positions in %s\n", argv[2]);
    return 1;
  }
  const std::filesystem::path folder = argv[1];
  bool ok = Write(folder, "paint_tiger.png", layout, DrawTiger);
  ok = Write(folder, "paint_butterfly.png", layout, DrawButterfly) && ok;
  return ok ? 0 : 1;
}
