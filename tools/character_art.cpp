// Draws the built-in character pictures (murrel.png, orange.png, banana.png, broccoli.png)
// as vector art with Cairo, into the folder given as the only argument. The build runs it, so
// the pictures are made from this code and nothing else. The eyes, mouth and face width of
// each picture sit where the engine's face layouts expect them.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "tools/cairo_art.h"

namespace {

using art::Context;
using art::Pattern;
using art::Pi;
using art::Rgb;
using art::SetColour;
using art::Shine;
using art::Surface;

constexpr int Side = 512;

// Fills the current path with a soft top-left lit gradient, then strokes a dark outline.
void FillShaded(cairo_t* cr, double cx, double cy, double radius, Rgb light, Rgb dark, Rgb outline,
                double lineWidth) {
  const Pattern gradient(
      cairo_pattern_create_radial(cx - radius * 0.35, cy - radius * 0.4, radius * 0.1, cx, cy, radius * 1.15));
  cairo_pattern_add_color_stop_rgb(gradient.get(), 0, light.r, light.g, light.b);
  cairo_pattern_add_color_stop_rgb(gradient.get(), 1, dark.r, dark.g, dark.b);
  cairo_set_source(cr, gradient.get());
  cairo_fill_preserve(cr);
  SetColour(cr, outline);
  cairo_set_line_width(cr, lineWidth);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

// A cartoon eye: white, dark iris, two glints.
void Eye(cairo_t* cr, double x, double y, double r) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, 1, 1.15);
  cairo_arc(cr, 0, 0, r, 0, 2 * Pi);
  cairo_restore(cr);
  SetColour(cr, {1, 1, 1});
  cairo_fill_preserve(cr);
  SetColour(cr, {0.12, 0.1, 0.1});
  cairo_set_line_width(cr, r * 0.14);
  cairo_stroke(cr);
  cairo_arc(cr, x, y + r * 0.1, r * 0.58, 0, 2 * Pi);
  SetColour(cr, {0.1, 0.08, 0.08});
  cairo_fill(cr);
  cairo_arc(cr, x - r * 0.2, y - r * 0.15, r * 0.2, 0, 2 * Pi);
  SetColour(cr, {1, 1, 1});
  cairo_fill(cr);
  cairo_arc(cr, x + r * 0.2, y + r * 0.3, r * 0.09, 0, 2 * Pi);
  cairo_fill(cr);
}

// A smile with a little open mouth and tongue.
void Mouth(cairo_t* cr, double x, double y, double width) {
  const double h = width * 0.42;
  cairo_move_to(cr, x - width / 2, y - h * 0.2);
  cairo_curve_to(cr, x - width / 3, y + h * 1.1, x + width / 3, y + h * 1.1, x + width / 2, y - h * 0.2);
  cairo_curve_to(cr, x + width / 5, y + h * 0.05, x - width / 5, y + h * 0.05, x - width / 2, y - h * 0.2);
  cairo_close_path(cr);
  SetColour(cr, {0.35, 0.08, 0.1});
  cairo_fill_preserve(cr);
  cairo_save(cr);
  cairo_clip_preserve(cr);
  cairo_new_path(cr);
  cairo_arc(cr, x, y + h * 0.95, width * 0.26, 0, 2 * Pi);
  SetColour(cr, {0.93, 0.42, 0.45});
  cairo_fill(cr);
  cairo_restore(cr);
  SetColour(cr, {0.15, 0.06, 0.06});
  cairo_set_line_width(cr, width * 0.06);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

void Cheek(cairo_t* cr, double x, double y, double r, Rgb colour) {
  const Pattern blush(cairo_pattern_create_radial(x, y, 0, x, y, r));
  cairo_pattern_add_color_stop_rgba(blush.get(), 0, colour.r, colour.g, colour.b, 0.55);
  cairo_pattern_add_color_stop_rgba(blush.get(), 1, colour.r, colour.g, colour.b, 0);
  cairo_set_source(cr, blush.get());
  cairo_arc(cr, x, y, r, 0, 2 * Pi);
  cairo_fill(cr);
}

// Eyes, cheeks and mouth at the layout's fractions.
void FaceFeatures(cairo_t* cr, double leftX, double rightX, double eyeY, double mouthX, double mouthY,
                  double eyeRadius, double mouthWidth, Rgb blush) {
  const double s = Side;
  Cheek(cr, (leftX - 0.05) * s, (eyeY + 0.12) * s, eyeRadius * 1.1, blush);
  Cheek(cr, (rightX + 0.05) * s, (eyeY + 0.12) * s, eyeRadius * 1.1, blush);
  Eye(cr, leftX * s, eyeY * s, eyeRadius);
  Eye(cr, rightX * s, eyeY * s, eyeRadius);
  Mouth(cr, mouthX * s, mouthY * s, mouthWidth);
}

// Murrel: a round, friendly sea creature with fins. Face 4/7 of the width, eyes at 0.3 and
// 0.7 across and 0.38 down, mouth at 0.64.
void DrawMurrel(cairo_t* cr) {
  const Rgb outline{0.1, 0.2, 0.3};
  // Side fins, behind the body.
  for (int side : {-1, 1}) {
    cairo_move_to(cr, 256 + side * 170, 250);
    cairo_curve_to(cr, 256 + side * 250, 200, 256 + side * 255, 300, 256 + side * 235, 340);
    cairo_curve_to(cr, 256 + side * 215, 330, 256 + side * 190, 320, 256 + side * 165, 320);
    cairo_close_path(cr);
    FillShaded(cr, 256 + side * 210, 280, 60, {0.55, 0.85, 0.95}, {0.2, 0.55, 0.75}, outline, 7);
  }
  // Top fin.
  cairo_move_to(cr, 200, 70);
  cairo_curve_to(cr, 220, 10, 290, 0, 330, 30);
  cairo_curve_to(cr, 310, 45, 305, 60, 315, 72);
  cairo_close_path(cr);
  FillShaded(cr, 270, 40, 60, {0.55, 0.85, 0.95}, {0.2, 0.55, 0.75}, outline, 7);
  // Body.
  cairo_arc(cr, 256, 262, 200, 0, 2 * Pi);
  FillShaded(cr, 256, 262, 200, {0.55, 0.9, 0.92}, {0.15, 0.55, 0.7}, outline, 8);
  // Belly.
  cairo_save(cr);
  cairo_translate(cr, 256, 390);
  cairo_scale(cr, 120, 60);
  cairo_arc(cr, 0, 0, 1, 0, 2 * Pi);
  cairo_restore(cr);
  cairo_set_source_rgba(cr, 0.95, 0.98, 0.9, 0.6);
  cairo_fill(cr);
  Shine(cr, 170, 130, 55, 28, -0.6);
  FaceFeatures(cr, 0.3, 0.7, 0.38, 0.5, 0.64, 34, 92, {1, 0.45, 0.55});
}

// Orange: a round orange with a leaf. Face 0.476 of the width, eyes at 0.33 and 0.67 across
// and 0.42 down, mouth at 0.68.
void DrawOrange(cairo_t* cr) {
  const Rgb outline{0.45, 0.2, 0.02};
  cairo_arc(cr, 256, 280, 215, 0, 2 * Pi);
  FillShaded(cr, 256, 280, 215, {1.0, 0.78, 0.3}, {0.93, 0.45, 0.05}, outline, 8);
  // Peel dimples.
  cairo_set_source_rgba(cr, 0.8, 0.38, 0.0, 0.25);
  for (int i = 0; i < 40; ++i) {
    const double a = i * 2.39996, r = 30 + std::fmod(i * 53.0, 170.0);
    cairo_arc(cr, 256 + r * std::cos(a), 280 + r * std::sin(a), 4, 0, 2 * Pi);
    cairo_fill(cr);
  }
  Shine(cr, 165, 150, 60, 30, -0.6);
  // Stem and leaf.
  cairo_move_to(cr, 250, 72);
  cairo_line_to(cr, 262, 40);
  SetColour(cr, {0.35, 0.22, 0.1});
  cairo_set_line_width(cr, 12);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
  cairo_move_to(cr, 262, 45);
  cairo_curve_to(cr, 300, 0, 370, 5, 400, 30);
  cairo_curve_to(cr, 360, 70, 300, 75, 262, 45);
  cairo_close_path(cr);
  FillShaded(cr, 330, 35, 70, {0.5, 0.85, 0.3}, {0.15, 0.5, 0.12}, {0.08, 0.3, 0.05}, 6);
  FaceFeatures(cr, 0.33, 0.67, 0.42, 0.5, 0.68, 32, 90, {1, 0.35, 0.3});
}

// Banana: a curved banana whose face sits on the left of its thick middle. Face half the
// width, eyes at 0.25 and 0.53 across and 0.37 down, mouth at 0.39, 0.535; drawn squashed
// to 0.8 of its width's scale as the layout asks.
void DrawBanana(cairo_t* cr) {
  const Rgb outline{0.45, 0.32, 0.02};
  // The stalk at the upper right, behind the body's end.
  cairo_move_to(cr, 400, 70);
  cairo_curve_to(cr, 420, 40, 440, 20, 470, 8);
  cairo_line_to(cr, 490, 30);
  cairo_curve_to(cr, 465, 45, 450, 70, 440, 100);
  cairo_close_path(cr);
  FillShaded(cr, 450, 50, 40, {0.6, 0.55, 0.2}, {0.4, 0.35, 0.1}, outline, 6);
  // The body: a long curve from the pointed lower-left end up to the stalk.
  cairo_move_to(cr, 18, 330);
  cairo_curve_to(cr, 40, 200, 110, 110, 220, 105);
  cairo_curve_to(cr, 320, 100, 370, 90, 405, 70);
  cairo_curve_to(cr, 440, 80, 450, 95, 445, 110);
  cairo_curve_to(cr, 470, 260, 380, 430, 230, 455);
  cairo_curve_to(cr, 130, 470, 60, 420, 18, 330);
  cairo_close_path(cr);
  FillShaded(cr, 220, 260, 240, {1.0, 0.95, 0.45}, {0.93, 0.73, 0.12}, outline, 8);
  // Ridges along the body.
  cairo_move_to(cr, 435, 115);
  cairo_curve_to(cr, 440, 280, 330, 420, 150, 448);
  cairo_set_source_rgba(cr, 0.8, 0.6, 0.05, 0.45);
  cairo_set_line_width(cr, 6);
  cairo_stroke(cr);
  cairo_move_to(cr, 30, 320);
  cairo_curve_to(cr, 70, 400, 140, 440, 230, 445);
  cairo_set_source_rgba(cr, 0.8, 0.6, 0.05, 0.3);
  cairo_stroke(cr);
  // The dark pointed end.
  cairo_move_to(cr, 18, 330);
  cairo_line_to(cr, 34, 300);
  cairo_line_to(cr, 44, 345);
  cairo_close_path(cr);
  SetColour(cr, {0.3, 0.2, 0.08});
  cairo_fill(cr);
  Shine(cr, 150, 150, 60, 18, -0.45);
  // The face is squashed vertically when worn (height scale 0.8), so it is drawn taller here.
  cairo_save(cr);
  cairo_translate(cr, 0.39 * Side, 0.45 * Side);
  cairo_scale(cr, 1, 1.25);
  cairo_translate(cr, -0.39 * Side, -0.45 * Side);
  Cheek(cr, 0.2 * Side, 0.46 * Side, 30, {1, 0.5, 0.3});
  Cheek(cr, 0.58 * Side, 0.46 * Side, 30, {1, 0.5, 0.3});
  cairo_restore(cr);
  Eye(cr, 0.25 * Side, 0.37 * Side, 30);
  Eye(cr, 0.53 * Side, 0.37 * Side, 30);
  Mouth(cr, 0.39 * Side, 0.535 * Side, 78);
}

// Broccoli: a floret crown over a thick stalk that carries the face. Face 0.3 of the width,
// eyes at 0.41 and 0.62 across and 0.53 down, mouth at 0.515, 0.68.
void DrawBroccoli(cairo_t* cr) {
  const Rgb outline{0.08, 0.25, 0.06};
  // Stalk.
  cairo_move_to(cr, 150, 230);
  cairo_curve_to(cr, 175, 330, 160, 420, 170, 480);
  cairo_curve_to(cr, 230, 505, 310, 505, 370, 480);
  cairo_curve_to(cr, 380, 420, 365, 330, 390, 230);
  cairo_close_path(cr);
  FillShaded(cr, 264, 330, 180, {0.78, 0.92, 0.5}, {0.45, 0.7, 0.25}, outline, 8);
  // Crown: overlapping florets.
  const double florets[][3] = {{140, 170, 80}, {390, 170, 80}, {200, 100, 85}, {330, 95, 85},
                               {265, 70, 75},  {265, 175, 95}, {90, 230, 55},  {440, 230, 55}};
  for (const auto& f : florets) {
    cairo_arc(cr, f[0], f[1], f[2], 0, 2 * Pi);
    FillShaded(cr, f[0], f[1], f[2], {0.45, 0.78, 0.3}, {0.12, 0.45, 0.12}, outline, 7);
  }
  cairo_set_source_rgba(cr, 0.1, 0.35, 0.08, 0.35);
  for (int i = 0; i < 60; ++i) {
    const double a = i * 2.39996, r = std::fmod(i * 37.0, 150.0);
    const double x = 265 + r * 1.2 * std::cos(a), y = 140 + r * 0.55 * std::sin(a);
    cairo_arc(cr, x, y, 5, 0, 2 * Pi);
    cairo_fill(cr);
  }
  FaceFeatures(cr, 0.41, 0.62, 0.53, 0.515, 0.68, 24, 62, {1, 0.5, 0.45});
}

bool Write(const std::filesystem::path& folder, const char* name, const std::function<void(cairo_t*)>& draw) {
  const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Side, Side));
  {
    const Context cr(cairo_create(surface.get()));
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GOOD);
    draw(cr.get());
  }
  return art::WritePng(folder / name, surface.get(), "character art");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  bool ok = Write(folder, "murrel.png", DrawMurrel);
  ok = Write(folder, "orange.png", DrawOrange) && ok;
  ok = Write(folder, "banana.png", DrawBanana) && ok;
  ok = Write(folder, "broccoli.png", DrawBroccoli) && ok;
  return ok ? 0 : 1;
}
