// Draws the built-in sprite and worn-item pictures as vector art with Cairo: the kitten
// ("kitten_face.png"), the hair ("wig_<name>.png"), hats, glasses and beards
// ("acc_<kind>_<name>.png") into the program's folder, and the "fox" and "beastmurrel" animal
// faces of the test pack ("face_<name>.json" with their pictures, sheets and thumbnails) into
// a pack folder.
//
//   qv-pack-art <program folder> <faces pack folder>
//
// The build runs it, so every picture is made from this code. Each picture is shaped the way
// the drawing code measures it: the kitten's eyes and mouth lie at its built-in layout, a
// hair picture has a face opening whose top is the hairline, a hat's lower edge is its brim,
// glasses have their eye line at the catalogue's row, and a beard's mouth line at its row.
#include <cairo.h>

#include "tools/cairo_art.h"
#include "tools/jpeg_art.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace art;

// Strands: curved strokes that give a hair or fur mass its texture.
void Strands(cairo_t* cr, double x0, double y0, double x1, double y1, int count, Rgb colour, double alpha,
             double width, double bend, unsigned seed) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, width);
  for (int i = 0; i < count; ++i) {
    // A small generator whose unsigned arithmetic wraps round by definition, so a given seed draws
    // the same strands at every build. The low bits of such a generator repeat quickly, which is
    // why the 8 lowest are shifted away before the value is cut to 0..0.999.
    seed = seed * 1103515245u + 12345u;
    const double u = (seed >> 8) % 1000 / 1000.0;
    seed = seed * 1103515245u + 12345u;
    const double v = (seed >> 8) % 1000 / 1000.0;
    const double x = x0 + (x1 - x0) * u, y = y0 + (y1 - y0) * v;
    // Strands that start lower are longer, from 30 to almost 70 pixels. The box given by the
    // caller bounds only their upper ends, so a caller has to stop it short of the edge the hair
    // should end at.
    const double length = 30 + 40 * v;
    cairo_move_to(cr, x, y);
    cairo_curve_to(cr, x + bend * 0.5, y + length * 0.3, x + bend, y + length * 0.6, x + bend * 0.8, y + length);
    SetColour(cr, colour, alpha);
    cairo_stroke(cr);
  }
}

// Draws on a new, fully transparent picture and saves it as a PNG. The inner block lets go of the
// drawing context before the surface is written. The drawing uses pixel coordinates, so its own
// numbers must suit the width and height given here.
bool Draw(const std::filesystem::path& path, int width, int height, const std::function<void(cairo_t*)>& draw) {
  const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  {
    const Context cr(cairo_create(surface.get()));
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GOOD);
    draw(cr.get());
  }
  return WritePng(path, surface.get(), "pack art");
}

// A pack item's 160 × 160 thumbnail of a picture drawn `side` pixels square.
bool WriteThumb(const std::filesystem::path& path, double side, const std::function<void(cairo_t*)>& draw) {
  // The drawing keeps its full-size coordinates and is scaled as it is drawn: a side of 512 gives
  // a factor of 0.3125. Parts left transparent come out white, as the JPEG has no alpha.
  const Surface thumb(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, 160));
  {
    const Context cr(cairo_create(thumb.get()));
    cairo_scale(cr.get(), 160 / side, 160 / side);
    draw(cr.get());
  }
  return WriteJpeg(path, thumb.get(), "pack art");
}


// ---------------------------------------------------------------------------------------
// Eyes and faces of the sprites.

void CatEye(cairo_t* cr, double x, double y, double rx, double ry, Rgb iris) {
  // Builds the eye from back to front: white, iris, pupil, highlights. Line widths and offsets are
  // shares of the radii, so one function serves the normal and the widened eyes.
  EllipsePath(cr, x, y, rx, ry);
  SetColour(cr, {0.99, 0.98, 0.94});
  cairo_fill_preserve(cr);
  SetColour(cr, {0.18, 0.12, 0.08});
  cairo_set_line_width(cr, rx * 0.12);
  cairo_stroke(cr);
  // The iris sits slightly low and reaches 0.05 + 0.86 = 0.91 of ry below the middle, so it stays
  // inside the white.
  EllipsePath(cr, x, y + ry * 0.05, rx * 0.72, ry * 0.86);
  // The bright inner circle lies above the middle of the outer one, which makes the iris look lit
  // from above and darker toward its lower rim.
  const Pattern gradient(cairo_pattern_create_radial(x, y - ry * 0.3, rx * 0.1, x, y, rx * 0.8));
  cairo_pattern_add_color_stop_rgb(gradient.get(), 0, iris.r, iris.g, iris.b);
  cairo_pattern_add_color_stop_rgb(gradient.get(), 1, iris.r * 0.55, iris.g * 0.55, iris.b * 0.55);
  cairo_set_source(cr, gradient.get());
  cairo_fill(cr);
  EllipsePath(cr, x, y + ry * 0.05, rx * 0.26, ry * 0.7);
  SetColour(cr, {0.05, 0.04, 0.04});
  cairo_fill(cr);
  EllipsePath(cr, x - rx * 0.28, y - ry * 0.32, rx * 0.2, ry * 0.2);
  SetColour(cr, {1, 1, 1});
  cairo_fill(cr);
  // No colour is set for this second highlight: a fill uses up the path but leaves the source, so
  // it is white like the first.
  EllipsePath(cr, x + rx * 0.25, y + ry * 0.3, rx * 0.09, ry * 0.09);
  cairo_fill(cr);
}

// The lash line sags between its two ends. The control points lie 0.45 of rx below the eye's
// middle, but a curve goes only part of the way to them, so its lowest point is about 0.325 of rx
// below.
void ClosedEye(cairo_t* cr, double x, double y, double rx, Rgb lash) {
  cairo_move_to(cr, x - rx, y - rx * 0.05);
  cairo_curve_to(cr, x - rx * 0.4, y + rx * 0.45, x + rx * 0.4, y + rx * 0.45, x + rx, y - rx * 0.05);
  SetColour(cr, lash);
  cairo_set_line_width(cr, rx * 0.16);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

// Three whiskers that fan out from almost one place: the roots are 9 pixels apart, the tips 26.
// For i = -1, 0 and 1 the tips lie at -22, 4 and 30 from y. `side` is -1 or 1 and turns the fan to
// the left or right; only the length follows the caller's scale.
void Whiskers(cairo_t* cr, double x, double y, double side, double length) {
  cairo_set_line_width(cr, 3);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  SetColour(cr, {0.35, 0.25, 0.2}, 0.8);
  for (int i = -1; i <= 1; ++i) {
    cairo_move_to(cr, x, y + i * 9);
    cairo_curve_to(cr, x + side * length * 0.5, y + i * 14 - 6, x + side * length * 0.8, y + i * 20 - 2,
                   x + side * length, y + i * 26 + 4);
    cairo_stroke(cr);
  }
}

// The kitten: a ginger tabby whose eyes (0.365, 0.63) and (0.694, 0.625), eye radii 0.066
// and 0.056 of the width and mouth (0.545, 0.875) are the built-in layout.
void DrawKitten(cairo_t* cr) {
  // Paints from back to front, so the order of the blocks matters: the head hides the feet of the
  // ears, and the eyes come last, over fur and stripes. S must equal the picture size main passes
  // to Draw.
  constexpr double S = 512;
  const Rgb light{1.0, 0.8, 0.52}, dark{0.88, 0.52, 0.22};
  // Ears, behind the head.
  for (int side : {-1, 1}) {
    // The ears stand 0.25 either side of 0.53, at 0.28 and 0.78. The head is centred there and not
    // at 0.5, because the midpoint between the layout's eyes is (0.365 + 0.694) / 2, about 0.53.
    const double base = 0.53 * S + side * 0.25 * S;
    cairo_move_to(cr, base - 0.15 * S, 0.5 * S);
    cairo_line_to(cr, base + side * 0.06 * S, 0.16 * S);
    cairo_line_to(cr, base + 0.15 * S, 0.47 * S);
    cairo_close_path(cr);
    FillShaded(cr, base, 0.33 * S, 0.2 * S, light, dark, 7);
    cairo_move_to(cr, base - 0.08 * S, 0.46 * S);
    cairo_line_to(cr, base + side * 0.05 * S, 0.23 * S);
    cairo_line_to(cr, base + 0.08 * S, 0.44 * S);
    cairo_close_path(cr);
    SetColour(cr, {1.0, 0.66, 0.7});
    cairo_fill(cr);
  }
  // Head with cheek fluff.
  cairo_move_to(cr, 0.1 * S, 0.7 * S);
  cairo_curve_to(cr, 0.08 * S, 0.45 * S, 0.3 * S, 0.38 * S, 0.53 * S, 0.38 * S);
  cairo_curve_to(cr, 0.78 * S, 0.38 * S, 0.98 * S, 0.45 * S, 0.96 * S, 0.7 * S);
  cairo_line_to(cr, 0.99 * S, 0.76 * S);
  cairo_line_to(cr, 0.93 * S, 0.8 * S);
  cairo_curve_to(cr, 0.86 * S, 0.96 * S, 0.7 * S, 0.99 * S, 0.53 * S, 0.99 * S);
  cairo_curve_to(cr, 0.36 * S, 0.99 * S, 0.2 * S, 0.96 * S, 0.13 * S, 0.8 * S);
  cairo_line_to(cr, 0.07 * S, 0.76 * S);
  cairo_close_path(cr);
  FillShaded(cr, 0.5 * S, 0.66 * S, 0.45 * S, light, dark, 8);
  // Tabby stripes on the forehead.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 0.028 * S);
  SetColour(cr, dark.Scaled(0.85), 0.8);
  for (int i = -1; i <= 1; ++i) {
    // The stripes draw together downward: their tops are 0.07 apart and their lower ends 0.05,
    // with the middle one running further down.
    cairo_move_to(cr, (0.53 + i * 0.07) * S, 0.4 * S);
    cairo_line_to(cr, (0.53 + i * 0.05) * S, (i == 0 ? 0.52 : 0.49) * S);
    cairo_stroke(cr);
  }
  Shine(cr, 0.33 * S, 0.46 * S, 0.1 * S, 0.04 * S, -0.4, 0.3);
  // Muzzle.
  EllipsePath(cr, 0.485 * S, 0.835 * S, 0.09 * S, 0.07 * S);
  // The two halves of the muzzle overlap, the left one ending at 0.575 and the right one starting
  // at 0.515. Their shared middle is 0.545, the mouth's x in the layout.
  EllipsePath(cr, 0.605 * S, 0.835 * S, 0.09 * S, 0.07 * S);
  SetColour(cr, {1.0, 0.96, 0.9});
  cairo_fill(cr);
  // Nose.
  cairo_move_to(cr, 0.515 * S, 0.79 * S);
  cairo_line_to(cr, 0.575 * S, 0.79 * S);
  cairo_line_to(cr, 0.545 * S, 0.83 * S);
  cairo_close_path(cr);
  SetColour(cr, {0.93, 0.5, 0.58});
  cairo_fill(cr);
  // Closed smile: the drawn mouth opens below it.
  cairo_move_to(cr, 0.545 * S, 0.83 * S);
  // The line drops from the tip of the nose to 0.87, where the two halves of the smile meet, just
  // above the layout's mouth at 0.875. Moving the nose or the mouth means moving this join too.
  cairo_line_to(cr, 0.545 * S, 0.87 * S);
  cairo_move_to(cr, 0.47 * S, 0.86 * S);
  cairo_curve_to(cr, 0.5 * S, 0.895 * S, 0.535 * S, 0.885 * S, 0.545 * S, 0.87 * S);
  cairo_curve_to(cr, 0.555 * S, 0.885 * S, 0.59 * S, 0.895 * S, 0.62 * S, 0.86 * S);
  SetColour(cr, {0.35, 0.18, 0.14});
  cairo_set_line_width(cr, 0.01 * S);
  cairo_stroke(cr);
  Whiskers(cr, 0.43 * S, 0.84 * S, -1, 0.3 * S);
  Whiskers(cr, 0.66 * S, 0.84 * S, 1, 0.3 * S);
  // The eyes' places are the layout's own numbers and must change with it. Only the height is
  // drawn 5% larger than the layout's radius.
  CatEye(cr, 0.365 * S, 0.63 * S, 0.066 * S, 0.056 * S * 1.05, {0.55, 0.85, 0.35});
  CatEye(cr, 0.694 * S, 0.625 * S, 0.066 * S, 0.056 * S * 1.05, {0.55, 0.85, 0.35});
}

// ---------------------------------------------------------------------------------------
// The fox of the test pack. Its layout is written into its JSON from these numbers.

constexpr double FoxSide = 512;
// Fractions of the picture's side: x and y of the left eye, then of the right. DrawFox and FoxJson
// both read these, so a change here moves the drawn eyes and the written layout together.
constexpr double FoxEyes[4] = {0.37, 0.56, 0.63, 0.56};
constexpr double FoxEyeR[2] = {0.062, 0.052};
constexpr double FoxMouth[2] = {0.5, 0.8};
// The first two numbers are the middle of FoxCell: 0.37 + 0.26 / 2 = 0.5 and 0.72 + 0.17 / 2 =
// 0.805. Keep the two in step when either is moved.
constexpr double FoxMouthBox[4] = {0.5, 0.805, 0.12, 0.075};
constexpr double FoxCell[4] = {0.37, 0.72, 0.26, 0.17};  // x, y, w, h of the mouth cells
constexpr int FoxMouthFrames = 4, FoxMouthColumns = 2;
// The band starts at 0.74 and is 0.26 high, so it ends at the lower edge of the picture. Pieces
// 0.2 wide cover 0 to 0.2 on the left and 0.8 to 1 on the right. The last number is not used in
// drawing; it goes into the JSON.
constexpr double FoxBand[4] = {0.74, 0.26, 0.2, 0.2};  // flex band top, height, piece width, inset
// Each frame is a pair of pieces, so 5 columns of frames make a sheet 10 pieces wide.
constexpr int FoxFlexFrames = 5, FoxFlexColumns = 5;
// The face pictures and both sheets share these colours, so a cell laid over the face matches its
// fur.
const Rgb FoxLight{1.0, 0.62, 0.28}, FoxDark{0.82, 0.35, 0.08};

// One paw of the fox in a band piece, raised by `raise` (0 down, 1 flexed up).
void FoxArm(cairo_t* cr, double pieceWidth, double bandHeight, int side, double raise) {
  // Coordinates are local to one band piece, with the origin at its upper left corner; the caller
  // moves the drawing to the right place. The shoulder is on the piece's edge nearest the middle
  // of the face: the right edge for the left piece, the left edge for the right one.
  const double shoulderX = side < 0 ? pieceWidth : 0;
  const double shoulderY = bandHeight * 0.45;
  const double angle = (0.15 + raise * 1.1) * Pi / 2;
  const double elbowX = shoulderX - side * pieceWidth * 0.55 * std::cos(angle * 0.4);
  const double elbowY = shoulderY + bandHeight * 0.35 * (1 - raise);
  const double handX = elbowX + side * pieceWidth * 0.1 * raise;
  const double handY = elbowY - bandHeight * 0.55 * raise + bandHeight * 0.2 * (1 - raise);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, shoulderX, shoulderY);
  cairo_line_to(cr, elbowX, elbowY);
  cairo_line_to(cr, handX, handY);
  SetColour(cr, FoxDark.Scaled(0.5));
  cairo_set_line_width(cr, pieceWidth * 0.34);
  // The path is kept and stroked again, narrower and lighter. What stays visible of the dark
  // stroke is an outline of (0.34 - 0.28) / 2 = 0.03 of the piece width on either side.
  cairo_stroke_preserve(cr);
  SetColour(cr, FoxLight);
  cairo_set_line_width(cr, pieceWidth * 0.28);
  cairo_stroke(cr);
  // The flexed muscle grows with the raise.
  EllipsePath(cr, (shoulderX + elbowX) / 2, (shoulderY + elbowY) / 2 - bandHeight * 0.08 * raise,
              pieceWidth * (0.14 + 0.08 * raise), bandHeight * (0.1 + 0.06 * raise));
  SetColour(cr, FoxLight.Scaled(1.08));
  cairo_fill(cr);
  EllipsePath(cr, handX, handY, pieceWidth * 0.18, pieceWidth * 0.16);
  SetColour(cr, {0.25, 0.15, 0.12});
  cairo_fill(cr);
}

// Chooses how the eyes are drawn; nothing else in DrawFox looks at it.
enum class FoxState { Face, Shut, Wide };

// Face, Shut and Wide differ only in the eye loop at the end. The rest lands on the same pixels in
// the three pictures, so one can take another's place, in whole or in part, without a visible
// jump.
void DrawFox(cairo_t* cr, FoxState state) {
  constexpr double S = FoxSide;
  // Ears.
  for (int side : {-1, 1}) {
    const double x = 0.5 * S + side * 0.25 * S;
    cairo_move_to(cr, x - 0.12 * S, 0.42 * S);
    cairo_line_to(cr, x + side * 0.1 * S, 0.08 * S);
    cairo_line_to(cr, x + 0.12 * S, 0.38 * S);
    cairo_close_path(cr);
    FillShaded(cr, x, 0.28 * S, 0.2 * S, FoxLight, FoxDark, 7);
    cairo_move_to(cr, x - 0.06 * S, 0.38 * S);
    cairo_line_to(cr, x + side * 0.08 * S, 0.16 * S);
    cairo_line_to(cr, x + 0.06 * S, 0.35 * S);
    cairo_close_path(cr);
    SetColour(cr, {0.3, 0.16, 0.12});
    cairo_fill(cr);
  }
  // Shoulders in the band, where the flexing arms rise from.
  EllipsePath(cr, 0.5 * S, 1.02 * S, 0.42 * S, 0.2 * S);
  // DrawFoxFlexSheet repeats this ellipse and shading with the same numbers, so that the edge of
  // the shoulders runs on from the picture into the flex pieces. Change both places together.
  FillShaded(cr, 0.5 * S, 0.95 * S, 0.4 * S, FoxLight.Scaled(0.95), FoxDark, 7);
  // The paws at rest, as the flex sheet's first frame has them.
  for (int side : {-1, 1}) {
    cairo_save(cr);
    // FoxArm draws from a piece's corner, so the origin is moved there: x = 0 on the left, 512 -
    // 102.4 = 409.6 on the right, and y = 0.74 × 512 = 378.88. The restore takes the shift back
    // before the head is drawn.
    cairo_translate(cr, side < 0 ? 0 : S - FoxBand[2] * S, FoxBand[0] * S);
    FoxArm(cr, FoxBand[2] * S, FoxBand[1] * S, side, 0);
    cairo_restore(cr);
  }
  // Head: wide cheeks narrowing to the snout.
  cairo_move_to(cr, 0.5 * S, 0.3 * S);
  cairo_curve_to(cr, 0.75 * S, 0.3 * S, 0.9 * S, 0.45 * S, 0.92 * S, 0.62 * S);
  cairo_curve_to(cr, 0.8 * S, 0.72 * S, 0.65 * S, 0.9 * S, 0.5 * S, 0.9 * S);
  cairo_curve_to(cr, 0.35 * S, 0.9 * S, 0.2 * S, 0.72 * S, 0.08 * S, 0.62 * S);
  cairo_curve_to(cr, 0.1 * S, 0.45 * S, 0.25 * S, 0.3 * S, 0.5 * S, 0.3 * S);
  cairo_close_path(cr);
  FillShaded(cr, 0.5 * S, 0.55 * S, 0.4 * S, FoxLight, FoxDark, 8);
  // White cheeks and snout.
  cairo_move_to(cr, 0.1 * S, 0.63 * S);
  cairo_curve_to(cr, 0.3 * S, 0.62 * S, 0.42 * S, 0.66 * S, 0.5 * S, 0.7 * S);
  cairo_curve_to(cr, 0.58 * S, 0.66 * S, 0.7 * S, 0.62 * S, 0.9 * S, 0.63 * S);
  cairo_curve_to(cr, 0.78 * S, 0.74 * S, 0.64 * S, 0.89 * S, 0.5 * S, 0.89 * S);
  cairo_curve_to(cr, 0.36 * S, 0.89 * S, 0.22 * S, 0.74 * S, 0.1 * S, 0.63 * S);
  cairo_close_path(cr);
  // The mouth cells are backed with this same white in DrawFoxMouthSheet. If the two differ, the
  // cell shows as a rectangle on the snout.
  SetColour(cr, {1.0, 0.97, 0.92});
  cairo_fill(cr);
  Shine(cr, 0.34 * S, 0.4 * S, 0.1 * S, 0.035 * S, -0.35, 0.3);
  // Nose and a closed mouth.
  EllipsePath(cr, 0.5 * S, 0.74 * S, 0.04 * S, 0.028 * S);
  SetColour(cr, {0.15, 0.1, 0.1});
  cairo_fill(cr);
  cairo_move_to(cr, 0.44 * S, 0.79 * S);
  cairo_curve_to(cr, 0.47 * S, 0.815 * S, 0.49 * S, 0.81 * S, 0.5 * S, 0.79 * S);
  cairo_curve_to(cr, 0.51 * S, 0.81 * S, 0.53 * S, 0.815 * S, 0.56 * S, 0.79 * S);
  SetColour(cr, {0.3, 0.15, 0.12});
  cairo_set_line_width(cr, 5);
  cairo_stroke(cr);
  const double rx = FoxEyeR[0] * S, ry = FoxEyeR[1] * S;
  for (int i = 0; i < 2; ++i) {
    const double x = FoxEyes[2 * i] * S, y = FoxEyes[2 * i + 1] * S;
    if (state == FoxState::Shut) {
      // The lid is an ellipse in fur colour, a tenth larger than the eye, so it also covers the
      // place of the open eye's outline, which is 0.06 of rx wide outside the eye.
      EllipsePath(cr, x, y, rx * 1.1, ry * 1.1);
      SetColour(cr, FoxLight.Scaled(0.96));
      cairo_fill(cr);
      ClosedEye(cr, x, y, rx, {0.2, 0.1, 0.08});
    } else if (state == FoxState::Wide) {
      // Widened by a quarter and made higher by about a third, then raised a little, so that the
      // eye seems to open upward. The iris colour is brighter as well.
      CatEye(cr, x, y - ry * 0.1, rx * 1.25, ry * 1.35, {0.95, 0.75, 0.2});
    } else {
      CatEye(cr, x, y, rx, ry, {0.85, 0.6, 0.15});
    }
  }
}

// The fox's mouth cells, from a slight opening to a wide laugh.
void DrawFoxMouthSheet(cairo_t* cr) {
  // A cell is 0.26 × 0.17 of the fox's side, 133.12 × 87.04 pixels. The cells are drawn at the
  // scale of the face picture, so one can be laid on FoxCell without resizing.
  const double cw = FoxCell[2] * FoxSide, ch = FoxCell[3] * FoxSide;
  for (int i = 0; i < FoxMouthFrames; ++i) {
    // Frames fill the rows from left to right: with 2 columns, frame 3 is in the second column of
    // the second row.
    const double ox = (i % FoxMouthColumns) * cw, oy = (i / FoxMouthColumns) * ch;
    cairo_save(cr);
    cairo_rectangle(cr, ox, oy, cw, ch);
    // The clip keeps a wide mouth from spilling into the next cell. It also uses up the path,
    // which is why the same rectangle is made again for the backing.
    cairo_clip(cr);
    // The snout's white behind, so the cell lies over the picture seamlessly.
    cairo_rectangle(cr, ox, oy, cw, ch);
    SetColour(cr, {1.0, 0.97, 0.92});
    cairo_fill(cr);
    // Runs 0, 1/3, 2/3, 1 over the four frames. The width grows from 0.38 to 0.58 of the cell and
    // the depth setting from 0.1 to 0.55, so even the first frame is slightly open. With a single
    // frame this would divide zero by zero.
    const double open = i / double(FoxMouthFrames - 1);
    const double cx = ox + cw / 2, top = oy + ch * 0.42, w = cw * (0.38 + 0.2 * open), d = ch * (0.1 + 0.45 * open);
    cairo_move_to(cr, cx - w / 2, top);
    cairo_curve_to(cr, cx - w / 4, top + d * 0.1, cx + w / 4, top + d * 0.1, cx + w / 2, top);
    cairo_curve_to(cr, cx + w * 0.45, top + d, cx - w * 0.45, top + d, cx - w / 2, top);
    cairo_close_path(cr);
    SetColour(cr, {0.4, 0.08, 0.1});
    cairo_fill_preserve(cr);
    cairo_save(cr);
    // The tongue is a whole ellipse centred near the bottom of the mouth and would hang out below
    // the lip; the clip to the mouth's shape leaves its upper part.
    cairo_clip_preserve(cr);
    cairo_new_path(cr);
    EllipsePath(cr, cx, top + d * 0.9, w * 0.28, d * 0.35);
    SetColour(cr, {0.93, 0.45, 0.5});
    cairo_fill(cr);
    cairo_restore(cr);
    SetColour(cr, {0.3, 0.15, 0.12});
    cairo_set_line_width(cr, 4);
    cairo_stroke(cr);
    // The cell covers the nose of the face picture, so the nose is drawn again at the same size.
    // Its height agrees with DrawFox: 0.72 + 0.12 × 0.17 = 0.7404 there against 0.74.
    EllipsePath(cr, cx, oy + ch * 0.12, 0.04 * FoxSide, 0.028 * FoxSide);  // the nose above
    SetColour(cr, {0.15, 0.1, 0.1});
    cairo_fill(cr);
    cairo_restore(cr);
  }
}

// The flex sheet: for each frame a left and a right band piece with the paws rising.
void DrawFoxFlexSheet(cairo_t* cr) {
  const double pw = FoxBand[2] * FoxSide, bh = FoxBand[1] * FoxSide;
  for (int e = 0; e < FoxFlexFrames; ++e) {
    // Goes 0, 0.25, 0.5, 0.75, 1 over the five frames. The first frame is the rest position that
    // DrawFox paints into the face itself, so a flex starts from the picture without a jump.
    const double raise = e / double(FoxFlexFrames - 1);
    for (int side : {-1, 1}) {
      // The left and right pieces of a frame are neighbours: frame 3 has its left piece in column
      // 6 and its right one in column 7.
      const int column = 2 * (e % FoxFlexColumns) + (side < 0 ? 0 : 1);
      cairo_save(cr);
      cairo_rectangle(cr, column * pw, (e / FoxFlexColumns) * bh, pw, bh);
      cairo_clip(cr);
      cairo_translate(cr, column * pw, (e / FoxFlexColumns) * bh);
      // The shoulder's edge as in the picture, then the arm.
      cairo_translate(cr, side < 0 ? 0 : -(FoxSide - pw), -FoxBand[0] * FoxSide);
      // The shift above moves the origin to the corner of the whole face picture, so the body can
      // be drawn with the numbers DrawFox uses and the clip leaves the part within this piece. The
      // next shift is its exact opposite and brings the origin back to the piece for FoxArm.
      EllipsePath(cr, 0.5 * FoxSide, 1.02 * FoxSide, 0.42 * FoxSide, 0.2 * FoxSide);
      FillShaded(cr, 0.5 * FoxSide, 0.95 * FoxSide, 0.4 * FoxSide, FoxLight.Scaled(0.95), FoxDark, 7);
      cairo_translate(cr, side < 0 ? 0 : FoxSide - pw, FoxBand[0] * FoxSide);
      FoxArm(cr, pw, bh, side, raise);
      cairo_restore(cr);
    }
  }
}

// Writes the layout from the constants the drawing uses. The values spelled out in the text, such
// as "jaw" and "spacing", stand nowhere else in the drawing code.
std::string FoxJson() {
  char text[1200];
  // The arguments must follow the order of the placeholders, as nothing ties them by name.
  // snprintf cuts text that does not fit, which would leave broken JSON, so the buffer has to grow
  // with the layout. %g drops trailing zeros: 0.80 is written as 0.8.
  std::snprintf(text, sizeof text,
                "{\n  \"title\": \"Fox\",\n  \"eyes\": [%g, %g, %g, %g],\n  \"eyeR\": [%g, %g],\n"
                "  \"mouth\": [%g, %g],\n  \"mouthW\": 0.12,\n  \"jaw\": 0.06,\n  \"spacing\": 1.8,\n"
                "  \"down\": 0.3,\n  \"lid\": [2.6, 0.95],\n  \"mouthBox\": [%g, %g, %g, %g],\n"
                "  \"eyeBox\": [0.075, 0.065],\n  \"wideEye\": [0.1, 0.095],\n  \"loud\": [0.6, 0.85],\n"
                "  \"mouthFrames\": [%d, %d, %g, %g, %g, %g],\n  \"flexFrames\": [%d, %d, %g, %g, %g, %g]\n}\n",
                FoxEyes[0], FoxEyes[1], FoxEyes[2], FoxEyes[3], FoxEyeR[0], FoxEyeR[1], FoxMouth[0], FoxMouth[1],
                FoxMouthBox[0], FoxMouthBox[1], FoxMouthBox[2], FoxMouthBox[3], FoxMouthFrames, FoxMouthColumns,
                FoxCell[0], FoxCell[1], FoxCell[2], FoxCell[3], FoxFlexFrames, FoxFlexColumns, FoxBand[0], FoxBand[1],
                FoxBand[2], FoxBand[3]);
  return text;
}

bool WriteFoxPack(const std::filesystem::path& folder) {
  std::error_code error;
  // The error code form does not throw. If the folder could not be made, opening the files in it
  // fails and turns the result false.
  std::filesystem::create_directories(folder, error);
  const int side = static_cast<int>(FoxSide);
  bool ok = Draw(folder / "face_fox.png", side, side, [](cairo_t* cr) { DrawFox(cr, FoxState::Face); });
  // The call stands before `ok`, so a picture is still drawn after an earlier one failed, and the
  // failure is still remembered. With the operands swapped, the first failure would skip the rest.
  ok = Draw(folder / "face_fox_shut.png", side, side, [](cairo_t* cr) { DrawFox(cr, FoxState::Shut); }) && ok;
  ok = Draw(folder / "face_fox_wide.png", side, side, [](cairo_t* cr) { DrawFox(cr, FoxState::Wide); }) && ok;
  // The cell measures 133.12 × 87.04 pixels and a picture needs whole ones, so the sizes are
  // rounded to 133 and 87.
  const int cellW = static_cast<int>(std::lround(FoxCell[2] * FoxSide));
  const int cellH = static_cast<int>(std::lround(FoxCell[3] * FoxSide));
  // The number of rows is the frame count divided by the columns, rounded up: (4 + 2 - 1) / 2 = 2
  // in whole numbers. The sheet comes to 266 × 174 pixels.
  ok = Draw(folder / "face_fox_mouth.png", cellW * FoxMouthColumns,
            cellH * ((FoxMouthFrames + FoxMouthColumns - 1) / FoxMouthColumns), DrawFoxMouthSheet) && ok;
  const int pieceW = static_cast<int>(std::lround(FoxBand[2] * FoxSide));
  const int bandH = static_cast<int>(std::lround(FoxBand[1] * FoxSide));
  // Twice the columns, because a frame has a left and a right piece. The five frames fit in one
  // row, which gives 1020 × 133 pixels.
  ok = Draw(folder / "face_fox_flex.png", pieceW * 2 * FoxFlexColumns,
            bandH * ((FoxFlexFrames + FoxFlexColumns - 1) / FoxFlexColumns), DrawFoxFlexSheet) && ok;
  ok = WriteThumb(folder / "face_fox_thumb.jpg", FoxSide, [](cairo_t* cr) { DrawFox(cr, FoxState::Face); }) && ok;
  std::ofstream json(folder / "face_fox.json", std::ios::binary);
  json << FoxJson();
  return ok && static_cast<bool>(json);
}

// ---------------------------------------------------------------------------------------
// The beast of the test pack ("beastmurrel"): a horned, shaggy beast whose two sides differ,
// a broken horn and a glowing green scar on its left, so that a mirrored drawing of it shows.
// It takes no flex sheet, so it gets drawn arms from its shoulders.

constexpr double BeastSide = 512;
// Read by both DrawBeast and WriteBeastPack, so the drawn eyes and the layout in the JSON cannot
// drift apart.
constexpr double BeastEyes[4] = {0.38, 0.55, 0.62, 0.55};
constexpr double BeastMouth[2] = {0.5, 0.79};
const Rgb BeastLight{0.55, 0.44, 0.62}, BeastDark{0.27, 0.19, 0.33};
const Rgb BeastScar{0.45, 0.95, 0.2};

// Painted from back to front: shoulders, horns, head, strands, muzzle, eyes and last the scar. The
// broken horn and the scar are both on the left of the picture; keep them there, as they are what
// tells a mirrored drawing from a plain one.
void DrawBeast(cairo_t* cr) {
  constexpr double S = BeastSide;
  // Shoulders, from which drawn arms may start.
  EllipsePath(cr, 0.5 * S, 1.04 * S, 0.44 * S, 0.2 * S);
  FillShaded(cr, 0.5 * S, 0.96 * S, 0.42 * S, BeastLight.Scaled(0.9), BeastDark, 7);
  // Horns: the right one whole, the left one broken off.
  for (int side : {-1, 1}) {
    const double bx = 0.5 * S + side * 0.24 * S;
    // The tips stand at 0.09 and 0.91 of the width. The whole right horn reaches up to 0.03 of the
    // height, the broken left one stops at 0.17.
    const double tx = bx + side * 0.17 * S, ty = side < 0 ? 0.17 * S : 0.03 * S;
    cairo_move_to(cr, bx - side * 0.08 * S, 0.33 * S);
    cairo_curve_to(cr, bx - side * 0.06 * S, 0.2 * S, tx - side * 0.08 * S, ty + 0.08 * S, tx - side * 0.01 * S, ty);
    // One more corner, further out and a little lower than the tip, gives the stump a slanted edge
    // in place of a point.
    if (side < 0) cairo_line_to(cr, tx + side * 0.04 * S, ty + 0.03 * S);  // the break
    cairo_curve_to(cr, tx + side * 0.02 * S, ty + 0.14 * S, bx + side * 0.13 * S, 0.24 * S, bx + side * 0.08 * S, 0.4 * S);
    cairo_close_path(cr);
    FillShaded(cr, bx, 0.24 * S, 0.2 * S, {0.96, 0.91, 0.8}, {0.6, 0.52, 0.42}, 5);
  }
  // The shaggy head.
  cairo_move_to(cr, 0.5 * S, 0.26 * S);
  cairo_curve_to(cr, 0.78 * S, 0.26 * S, 0.93 * S, 0.44 * S, 0.9 * S, 0.66 * S);
  cairo_curve_to(cr, 0.86 * S, 0.84 * S, 0.68 * S, 0.93 * S, 0.5 * S, 0.93 * S);
  cairo_curve_to(cr, 0.32 * S, 0.93 * S, 0.14 * S, 0.84 * S, 0.1 * S, 0.66 * S);
  cairo_curve_to(cr, 0.07 * S, 0.44 * S, 0.22 * S, 0.26 * S, 0.5 * S, 0.26 * S);
  cairo_close_path(cr);
  FillShaded(cr, 0.5 * S, 0.56 * S, 0.42 * S, BeastLight, BeastDark, 8);
  // Roots are spread between 0.3 and 0.5 of the height, and the strands hang up to 70 pixels
  // lower. Muzzle and eyes are drawn afterwards, so hair that falls over their places does not
  // cover them.
  Strands(cr, 0.16 * S, 0.3 * S, 0.84 * S, 0.5 * S, 70, BeastDark, 0.5, 3, 6, 7u);
  // A lighter muzzle.
  EllipsePath(cr, 0.5 * S, 0.77 * S, 0.17 * S, 0.12 * S);
  SetColour(cr, {0.78, 0.7, 0.8});
  cairo_fill(cr);
  EllipsePath(cr, 0.5 * S, 0.71 * S, 0.05 * S, 0.032 * S);
  SetColour(cr, {0.12, 0.08, 0.12});
  cairo_fill(cr);
  cairo_move_to(cr, 0.42 * S, BeastMouth[1] * S);
  // The corners lie at the layout's mouth height. The middle sags to about 0.8125, three quarters
  // of the way to the control points at 0.82.
  cairo_curve_to(cr, 0.46 * S, 0.82 * S, 0.54 * S, 0.82 * S, 0.58 * S, BeastMouth[1] * S);
  SetColour(cr, {0.25, 0.1, 0.18});
  cairo_set_line_width(cr, 5);
  cairo_stroke(cr);
  // Fangs.
  for (int side : {-1, 1}) {
    const double x = 0.5 * S + side * 0.05 * S;
    cairo_move_to(cr, x - 0.015 * S, 0.8 * S);
    cairo_line_to(cr, x + 0.015 * S, 0.8 * S);
    cairo_line_to(cr, x, 0.85 * S);
    cairo_close_path(cr);
    SetColour(cr, {0.98, 0.97, 0.93});
    cairo_fill(cr);
  }
  for (int i = 0; i < 2; ++i)
    CatEye(cr, BeastEyes[2 * i] * S, BeastEyes[2 * i + 1] * S, 0.06 * S, 0.05 * S, {0.98, 0.7, 0.12});
  // The scar down beside its left eye, glowing.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  // The order makes the glow: first a stroke of 0.055 × 512, about 28 pixels, at 30% opacity, then
  // one half as wide at full strength on top. The other way round, the faint stroke would lie over
  // the bright one.
  for (const auto& [width, alpha] : {std::pair{0.055, 0.3}, std::pair{0.028, 1.0}}) {
    cairo_move_to(cr, 0.27 * S, 0.4 * S);
    cairo_line_to(cr, 0.31 * S, 0.49 * S);
    cairo_line_to(cr, 0.28 * S, 0.56 * S);
    cairo_line_to(cr, 0.33 * S, 0.67 * S);
    SetColour(cr, BeastScar, alpha);
    cairo_set_line_width(cr, width * S);
    cairo_stroke(cr);
  }
}

// Does not make the folder itself. It relies on WriteFoxPack, which main runs first on the same
// folder.
bool WriteBeastPack(const std::filesystem::path& folder) {
  const int side = static_cast<int>(BeastSide);
  bool ok = Draw(folder / "face_beastmurrel.png", side, side, DrawBeast);
  ok = WriteThumb(folder / "face_beastmurrel_thumb.jpg", BeastSide, DrawBeast) && ok;
  char text[600];
  std::snprintf(text, sizeof text,
                "{\n  \"title\": \"Beast Murrel\",\n  \"eyes\": [%g, %g, %g, %g],\n  \"eyeR\": [0.06, 0.05],\n"
                "  \"mouth\": [%g, %g],\n  \"mouthW\": 0.14,\n  \"jaw\": 0.07,\n  \"spacing\": 1.8,\n"
                "  \"down\": 0.3\n}\n",
                BeastEyes[0], BeastEyes[1], BeastEyes[2], BeastEyes[3], BeastMouth[0], BeastMouth[1]);
  std::ofstream json(folder / "face_beastmurrel.json", std::ios::binary);
  json << text;
  return ok && static_cast<bool>(json);
}

// ---------------------------------------------------------------------------------------
// Hair. Every picture is 512 × 512 with the face's opening in the middle: its top is the
// hairline, and its width is the catalogue width's share of a head (0.92 / (width × 1.28)),
// so the opening and the catalogue numbers place the hair alike.

struct Wig {
  // Part of the file name, and also what HairMass and DrawWig compare to choose the shape. A name
  // they do not know gets the plain dome with a rounded opening.
  const char* name;
  double catalogueWidth;
  double hairline;  // the opening's top, fraction of the height
  // Heights grow downward, so the crown must be smaller than the hairline, and the hairline
  // smaller than the sides.
  double crown;     // the hair's top, fraction of the height
  double sides;     // how far down the sides reach, fraction of the height
  double volume;    // the mass's half width beyond the opening, in opening half widths
  Rgb light, dark;
};

// Puts the whole silhouette, which depends on the wig's name, into one path, shades it, and then
// adds texture and shine. The hair may cover the middle freely, because DrawWig cuts the face's
// opening afterwards. `holeHalf` is half that opening in pixels.
void HairMass(cairo_t* cr, const Wig& wig, double holeHalf) {
  constexpr double S = 512, cx = 256;
  const double top = wig.crown * S, line = wig.hairline * S, bottom = wig.sides * S;
  // For "bob" the opening's half width is about 122.7 pixels, and the volume 1.35 makes it 165.6,
  // so the hair spans from about 90 to 422. A larger volume must still fit within 256 pixels
  // either side.
  const double half = holeHalf * wig.volume;
  const std::string name = wig.name;
  cairo_new_path(cr);
  if (name == "afro") {
    EllipsePath(cr, cx, (top + bottom) / 2, half, (bottom - top) / 2);
  } else if (name == "spiky") {
    cairo_move_to(cr, cx - half, bottom);
    cairo_line_to(cr, cx - half, line);
    const int spikes = 7;
    for (int i = 0; i <= spikes; ++i) {
      const double x = cx - half + 2 * half * i / spikes;
      // The valleys between the spikes follow an arch: at the outer ends they lie on the hairline,
      // and toward the middle they rise up to 45% of the way to the crown.
      const double baseY = line - (line - top) * 0.45 * std::sin(Pi * i / spikes);
      // A step is 2 × half / 7 wide, so going back half / 7 from a valley puts the tip midway
      // between two valleys. There is no tip before the first valley. Every second tip is 12
      // pixels higher, so the row looks uneven.
      if (i > 0) cairo_line_to(cr, x - half / spikes, top + (baseY - top) * 0.1 - (i % 2) * 12);
      cairo_line_to(cr, x, baseY);
    }
    cairo_line_to(cr, cx + half, bottom);
    cairo_close_path(cr);
  } else {
    // A rounded dome over the head, sides falling straight to their length, a fringe or a
    // sweep on top.
    const double domeY = top + (line - top) * 0.9;
    cairo_move_to(cr, cx - half, bottom);
    cairo_line_to(cr, cx - half, domeY);
    // The curve climbs three quarters of the way from its ends to its control points. For "bob",
    // with the crown at about 51 pixels, the dome's top comes out at about 78.
    cairo_curve_to(cr, cx - half, top - 10, cx + half, top - 10, cx + half, domeY);
    cairo_line_to(cr, cx + half, bottom);
    if (name == "bob" || name == "wavy") {
      // Bends the lower hem inward, up to the edges of the opening 30 pixels higher, so the ends
      // of the hair seem to curl in toward the neck.
      cairo_curve_to(cr, cx + half * 0.7, bottom + 8, cx + half * 0.4, bottom - 10, cx + holeHalf, bottom - 30);
      cairo_line_to(cr, cx - holeHalf, bottom - 30);
      cairo_curve_to(cr, cx - half * 0.4, bottom - 10, cx - half * 0.7, bottom + 8, cx - half, bottom);
    }
    cairo_close_path(cr);
    if (name == "elvis" || name == "swept") {
      // The pompadour or the sweep: a curl rising in front.
      EllipsePath(cr, cx - half * 0.15, top + (line - top) * 0.22, half * 0.8, (line - top) * 0.35);
    }
    if (name == "mullet") {
      // The long back of the hair: a block from the hairline down, 5% wider than the dome, so that
      // it shows outside the sides.
      cairo_rectangle(cr, cx - half * 1.05, line, half * 2.1, bottom - line);
    }
  }
  FillShaded(cr, cx, (top + line) / 2, half * 1.3, wig.light, wig.dark, 6, 0.9);
  // Texture.
  cairo_save(cr);
  if (name == "afro") {
    for (int i = 0; i < 260; ++i) {
      // A turn of about 137.5 degrees from one curl to the next keeps them from lining up in
      // spokes, and the square root spreads them evenly over the area instead of crowding the
      // middle. The distance runs from about 0.04 to just under 1.
      const double a = i * 2.39996, r = std::sqrt((i + 0.5) / 260.0);
      EllipsePath(cr, cx + half * 0.95 * r * std::cos(a), (top + bottom) / 2 + (bottom - top) / 2 * 0.95 * r * std::sin(a),
                  9, 9);
      // Two of three curls are dark; those whose number divides by 3 are light.
      SetColour(cr, (i % 3 ? wig.dark : wig.light), 0.35);
      cairo_fill(cr);
    }
  } else {
    // The roots stop 60 pixels above the ends of the sides, since a strand near the bottom is
    // almost 70 long and would otherwise hang well below the hair. The seed comes from the length
    // of the name, so a picture is the same at every build.
    Strands(cr, cx - half * 0.9, top + 10, cx + half * 0.9, bottom - 60, 110, wig.dark.Scaled(0.8), 0.45, 3,
            name == "swept" ? 30 : 8, static_cast<unsigned>(name.size() * 77));
    // Light strands on top of the dark ones, rooted no lower than the hairline, so the upper hair
    // looks lit.
    Strands(cr, cx - half * 0.8, top + 10, cx + half * 0.8, line, 60, wig.light.Scaled(1.15), 0.4, 2.5,
            name == "swept" ? 30 : 6, static_cast<unsigned>(name.size() * 31));
  }
  cairo_restore(cr);
  Shine(cr, cx - half * 0.35, top + (line - top) * 0.3, half * 0.35, (line - top) * 0.12, -0.3, 0.25);
}

void DrawWig(cairo_t* cr, const Wig& wig) {
  constexpr double S = 512, cx = 256;
  // A wider catalogue width means a narrower opening. "swept" with 1.12 gets 0.92 / 1.4336, about
  // 0.64 of the picture or 329 pixels; "afro" with 2.25 gets about 0.32 or 164 pixels.
  const double opening = 0.92 / (wig.catalogueWidth * 1.28);
  const double holeHalf = opening * S / 2;
  HairMass(cr, wig, holeHalf);
  // The face's opening: cut out from the hairline down to the bottom.
  const double line = wig.hairline * S;
  // With this operator a fill makes the inside of the path transparent, whatever colour is set.
  // The whole mass must be drawn before it, as hair added later would cover the opening again.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  const std::string name = wig.name;
  // A small corner gives the straight fringe of "bowl" and "bob"; the large one makes a rounded
  // hairline for the others.
  const double corner = name == "bowl" || name == "bob" ? holeHalf * 0.25 : holeHalf * 0.7;
  // The path starts 2 pixels below the picture, so smoothing at the path's end leaves no faint row
  // of hair along the lower edge.
  cairo_move_to(cr, cx - holeHalf, S + 2);
  cairo_line_to(cr, cx - holeHalf, line + corner);
  cairo_curve_to(cr, cx - holeHalf, line, cx - holeHalf + corner * 0.6, line, cx - holeHalf + corner, line);
  cairo_line_to(cr, cx + holeHalf - corner, line);
  cairo_curve_to(cr, cx + holeHalf - corner * 0.6, line, cx + holeHalf, line, cx + holeHalf, line + corner);
  cairo_line_to(cr, cx + holeHalf, S + 2);
  cairo_close_path(cr);
  cairo_fill(cr);
  // Has to be set back before the fringe, which would otherwise erase instead of paint.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (name == "bob" || name == "bowl" || name == "pixie") {
    // A fringe edge: small scallops along the hairline.
    for (int i = 0; i < 8; ++i) {
      // The eight scallops share the straight part of the hairline between the rounded corners,
      // each centred in its eighth. The 2 pixels added to their half width make neighbours
      // overlap, and they hang 7 pixels into the opening.
      const double x = cx - holeHalf + corner + (2 * holeHalf - 2 * corner) * (i + 0.5) / 8;
      EllipsePath(cr, x, line - 2, (holeHalf - corner) / 8 + 2, 9);
      SetColour(cr, wig.dark, 0.9);
      cairo_fill(cr);
    }
  }
}

const Wig Wigs[] = {
    {"swept", 1.12, 0.46, 0.12, 0.66, 1.2, {0.62, 0.42, 0.25}, {0.35, 0.2, 0.1}},
    {"spiky", 1.18, 0.46, 0.08, 0.64, 1.18, {0.95, 0.82, 0.45}, {0.7, 0.52, 0.2}},
    {"bob", 1.5, 0.4, 0.1, 0.94, 1.35, {0.22, 0.2, 0.24}, {0.05, 0.04, 0.06}},
    {"wavy", 1.75, 0.4, 0.1, 0.99, 1.45, {0.8, 0.38, 0.2}, {0.5, 0.18, 0.08}},
    {"pixie", 1.3, 0.44, 0.14, 0.66, 1.2, {0.98, 0.96, 0.88}, {0.78, 0.74, 0.66}},
    {"afro", 2.25, 0.46, 0.04, 0.84, 1.75, {0.35, 0.24, 0.16}, {0.14, 0.08, 0.05}},
    {"mullet", 1.65, 0.42, 0.1, 0.96, 1.3, {0.58, 0.4, 0.24}, {0.32, 0.2, 0.1}},
    {"elvis", 1.17, 0.5, 0.06, 0.7, 1.18, {0.2, 0.2, 0.26}, {0.03, 0.03, 0.06}},
    {"bowl", 1.34, 0.4, 0.14, 0.64, 1.22, {0.55, 0.36, 0.18}, {0.3, 0.18, 0.08}},
};

// ---------------------------------------------------------------------------------------
// Hats: the picture's lower edge is the hat's lower edge.

void DrawTopHat(cairo_t* cr, double w, double h) {
  // Like the other hats, this one is laid out in fractions of w and h, so the size in main can
  // change without touching the drawing. The brim is painted after the crown and band and hides
  // the crown's straight lower edge at 0.84.
  cairo_rectangle(cr, w * 0.2, h * 0.04, w * 0.6, h * 0.8);
  FillShaded(cr, w * 0.45, h * 0.4, w * 0.5, {0.3, 0.3, 0.34}, {0.06, 0.06, 0.08}, 5);
  cairo_rectangle(cr, w * 0.2, h * 0.62, w * 0.6, h * 0.12);
  SetColour(cr, {0.75, 0.1, 0.15});
  cairo_fill(cr);
  EllipsePath(cr, w * 0.5, h * 0.88, w * 0.49, h * 0.1);
  FillShaded(cr, w * 0.45, h * 0.85, w * 0.5, {0.3, 0.3, 0.34}, {0.04, 0.04, 0.06}, 4);
  Shine(cr, w * 0.32, h * 0.3, w * 0.05, h * 0.2, 0, 0.18);
}

void DrawSantaHat(cairo_t* cr, double w, double h) {
  cairo_move_to(cr, w * 0.1, h * 0.82);
  cairo_curve_to(cr, w * 0.2, h * 0.3, w * 0.5, h * 0.05, w * 0.82, h * 0.16);
  cairo_curve_to(cr, w * 0.9, h * 0.2, w * 0.92, h * 0.35, w * 0.88, h * 0.45);
  cairo_curve_to(cr, w * 0.8, h * 0.35, w * 0.7, h * 0.4, w * 0.9, h * 0.82);
  cairo_close_path(cr);
  FillShaded(cr, w * 0.4, h * 0.4, w * 0.5, {0.95, 0.25, 0.25}, {0.6, 0.04, 0.06}, 5);
  // The fur band starts at 0.76, above the lower edge of the red cloth at 0.82, and so covers it.
  // It runs to the bottom of the picture, which is where the hat sits on the head.
  cairo_rectangle(cr, w * 0.04, h * 0.76, w * 0.92, h * 0.24);
  FillShaded(cr, w * 0.4, h * 0.8, w * 0.5, {1, 1, 1}, {0.82, 0.82, 0.86}, 3);
  // Both radii are taken from the width, so the bobble is round although the picture is not
  // square.
  EllipsePath(cr, w * 0.88, h * 0.47, w * 0.09, w * 0.09);
  FillShaded(cr, w * 0.86, h * 0.45, w * 0.1, {1, 1, 1}, {0.8, 0.8, 0.85}, 3);
}

void DrawCowboyHat(cairo_t* cr, double w, double h) {
  cairo_move_to(cr, w * 0.02, h * 0.62);
  cairo_curve_to(cr, w * 0.1, h * 1.02, w * 0.9, h * 1.02, w * 0.98, h * 0.62);
  cairo_curve_to(cr, w * 0.85, h * 0.8, w * 0.15, h * 0.8, w * 0.02, h * 0.62);
  cairo_close_path(cr);
  // The brim is painted first. The crown's foot at 0.78 then lies over its upper edge, which sags
  // to about 0.755 in the middle, so no gap shows between them.
  FillShaded(cr, w * 0.5, h * 0.8, w * 0.5, {0.78, 0.55, 0.3}, {0.45, 0.28, 0.12}, 4);
  cairo_move_to(cr, w * 0.26, h * 0.78);
  cairo_curve_to(cr, w * 0.24, h * 0.2, w * 0.36, h * 0.04, w * 0.5, h * 0.18);
  cairo_curve_to(cr, w * 0.64, h * 0.04, w * 0.76, h * 0.2, w * 0.74, h * 0.78);
  cairo_close_path(cr);
  FillShaded(cr, w * 0.45, h * 0.4, w * 0.4, {0.82, 0.6, 0.34}, {0.5, 0.32, 0.14}, 4);
  cairo_rectangle(cr, w * 0.255, h * 0.62, w * 0.49, h * 0.1);
  SetColour(cr, {0.3, 0.16, 0.08});
  cairo_fill(cr);
}

void DrawCap(cairo_t* cr, double w, double h) {
  EllipsePath(cr, w * 0.62, h * 0.88, w * 0.38, h * 0.12);  // the visor, to the right
  // The visor goes first, so the dome covers its inner half and only the part to the right sticks
  // out.
  FillShaded(cr, w * 0.7, h * 0.85, w * 0.4, {0.3, 0.55, 0.95}, {0.1, 0.25, 0.6}, 4);
  cairo_move_to(cr, w * 0.05, h * 0.95);
  cairo_curve_to(cr, w * 0.02, h * 0.2, w * 0.9, h * 0.1, w * 0.85, h * 0.92);
  cairo_close_path(cr);
  FillShaded(cr, w * 0.4, h * 0.4, w * 0.5, {0.35, 0.6, 1.0}, {0.12, 0.3, 0.7}, 4);
  EllipsePath(cr, w * 0.45, h * 0.17, w * 0.05, h * 0.04);
  SetColour(cr, {0.1, 0.25, 0.6});
  cairo_fill(cr);
  Shine(cr, w * 0.3, h * 0.4, w * 0.12, h * 0.08, -0.5, 0.25);
}

void DrawPartyHat(cairo_t* cr, double w, double h) {
  cairo_move_to(cr, w * 0.5, h * 0.1);
  cairo_line_to(cr, w * 0.95, h * 0.95);
  cairo_curve_to(cr, w * 0.6, h * 1.0, w * 0.4, h * 1.0, w * 0.05, h * 0.95);
  cairo_close_path(cr);
  FillShaded(cr, w * 0.4, h * 0.5, w * 0.6, {1.0, 0.5, 0.85}, {0.7, 0.15, 0.55}, 4);
  cairo_save(cr);
  cairo_move_to(cr, w * 0.5, h * 0.1);
  cairo_line_to(cr, w * 0.95, h * 0.95);
  cairo_line_to(cr, w * 0.05, h * 0.95);
  cairo_close_path(cr);
  // The slanted stripes are drawn across the whole width and cut to the cone here. The clip has a
  // straight lower edge at 0.95, so the curved rim below it stays plain. The restore after the
  // loop is needed before the bobble, which would be cut as well.
  cairo_clip(cr);
  for (int i = 0; i < 5; ++i) {
    // A stripe starts a tenth of the height lower on the left than it ends on the right: the first
    // runs from 0.3 to 0.2, the last from 0.98 to 0.88.
    cairo_move_to(cr, 0, h * (0.3 + 0.17 * i));
    cairo_line_to(cr, w, h * (0.2 + 0.17 * i));
    SetColour(cr, i % 2 ? Rgb{1, 0.9, 0.3} : Rgb{0.4, 0.85, 1.0});
    cairo_set_line_width(cr, h * 0.05);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
  EllipsePath(cr, w * 0.5, h * 0.08, w * 0.12, w * 0.12);
  FillShaded(cr, w * 0.48, h * 0.07, w * 0.12, {1, 0.95, 0.4}, {0.9, 0.6, 0.1}, 2);
}

void DrawCrown(cairo_t* cr, double w, double h) {
  cairo_move_to(cr, w * 0.05, h * 0.95);
  cairo_line_to(cr, w * 0.02, h * 0.2);
  cairo_line_to(cr, w * 0.26, h * 0.55);
  cairo_line_to(cr, w * 0.5, h * 0.05);
  cairo_line_to(cr, w * 0.74, h * 0.55);
  cairo_line_to(cr, w * 0.98, h * 0.2);
  cairo_line_to(cr, w * 0.95, h * 0.95);
  cairo_close_path(cr);
  FillShaded(cr, w * 0.4, h * 0.4, w * 0.5, {1.0, 0.9, 0.4}, {0.8, 0.55, 0.05}, 4);
  const Rgb gems[] = {{0.9, 0.1, 0.2}, {0.1, 0.5, 0.95}, {0.1, 0.75, 0.3}};
  for (int i = 0; i < 3; ++i) {
    // The gems stand at 0.25, 0.5 and 0.75 of the width. Their shading starts from a brighter tone
    // slightly up and to the left, which makes them look rounded.
    EllipsePath(cr, w * (0.25 + 0.25 * i), h * 0.78, w * 0.05, w * 0.05);
    FillShaded(cr, w * (0.24 + 0.25 * i), h * 0.76, w * 0.05, gems[i].Scaled(1.3), gems[i], 2);
  }
  for (double x : {0.02, 0.5, 0.98}) {
    // The balls sit on the crown's points: the middle one at 0.05 of the height, the outer ones at
    // 0.2. The comparison with 0.5 is exact, because x is that very literal from the list.
    EllipsePath(cr, w * x, h * (x == 0.5 ? 0.05 : 0.2), w * 0.035, w * 0.035);
    SetColour(cr, {1, 0.95, 0.7});
    cairo_fill(cr);
  }
}

void DrawBeanie(cairo_t* cr, double w, double h) {
  cairo_move_to(cr, w * 0.06, h * 0.8);
  cairo_curve_to(cr, w * 0.04, h * 0.1, w * 0.96, h * 0.1, w * 0.94, h * 0.8);
  cairo_close_path(cr);
  FillShaded(cr, w * 0.4, h * 0.4, w * 0.5, {0.4, 0.8, 0.6}, {0.1, 0.45, 0.3}, 4);
  // The turned-up edge from 0.7 down hides the flat lower edge of the dome at 0.8.
  cairo_rectangle(cr, w * 0.04, h * 0.7, w * 0.92, h * 0.3);
  FillShaded(cr, w * 0.4, h * 0.8, w * 0.5, {0.35, 0.72, 0.55}, {0.08, 0.4, 0.26}, 4);
  cairo_set_line_width(cr, 3);
  SetColour(cr, {0.05, 0.3, 0.18}, 0.5);
  // Starting at 1 and stopping before 12 gives 11 ribs and leaves out the two that would fall on
  // the band's own sides.
  for (int i = 1; i < 12; ++i) {
    cairo_move_to(cr, w * (0.04 + 0.92 * i / 12), h * 0.72);
    cairo_line_to(cr, w * (0.04 + 0.92 * i / 12), h * 0.98);
    cairo_stroke(cr);
  }
  EllipsePath(cr, w * 0.5, h * 0.17, w * 0.1, w * 0.1);
  FillShaded(cr, w * 0.48, h * 0.15, w * 0.1, {1, 0.95, 0.9}, {0.8, 0.78, 0.74}, 2);
}

void DrawWizardHat(cairo_t* cr, double w, double h) {
  EllipsePath(cr, w * 0.5, h * 0.9, w * 0.49, h * 0.09);
  FillShaded(cr, w * 0.5, h * 0.88, w * 0.5, {0.45, 0.3, 0.8}, {0.18, 0.08, 0.4}, 4);
  // The cone is painted over the brim, and its foot ends on the brim's middle line at 0.9, so the
  // front of the brim shows below it.
  cairo_move_to(cr, w * 0.2, h * 0.9);
  cairo_curve_to(cr, w * 0.35, h * 0.5, w * 0.45, h * 0.25, w * 0.7, h * 0.02);
  cairo_curve_to(cr, w * 0.6, h * 0.3, w * 0.68, h * 0.6, w * 0.8, h * 0.9);
  cairo_close_path(cr);
  FillShaded(cr, w * 0.45, h * 0.5, w * 0.5, {0.5, 0.35, 0.9}, {0.2, 0.1, 0.45}, 4);
  SetColour(cr, {1, 0.9, 0.35});
  for (const auto& star : {std::array<double, 3>{0.5, 0.6, 0.05}, {0.6, 0.35, 0.035}, {0.42, 0.78, 0.03}}) {
    cairo_save(cr);
    cairo_translate(cr, w * star[0], h * star[1]);
    cairo_move_to(cr, 0, -w * star[2]);
    for (int i = 1; i < 10; ++i) {
      // Ten corners a tenth of a turn apart, starting at the top: odd ones lie at 0.45 of the
      // radius, even ones at the full radius, which makes five points. The minus on the cosine
      // turns the star upright, since y grows downward.
      const double r = (i % 2 ? 0.45 : 1) * w * star[2], a = i * Pi / 5;
      cairo_line_to(cr, r * std::sin(a), -r * std::cos(a));
    }
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
  }
}

// ---------------------------------------------------------------------------------------
// Glasses: lenses centred a catalogue width's half eye distance either side of the middle,
// the eye line at `row` of the height.

void Lens(cairo_t* cr, const std::string& style, double x, double y, double r) {
  // Leaves the lens as the current path and paints nothing; the caller fills and strokes it.
  // Dropping any older path first keeps stray lines out of that fill. Style names without a branch
  // of their own, such as "round" and "wire", get a circle.
  cairo_new_path(cr);
  if (style == "classic" || style == "black" || style == "browline") {
    const double rx = r * 1.1, ry = r * 0.8;
    cairo_move_to(cr, x - rx + 8, y - ry);
    cairo_line_to(cr, x + rx - 8, y - ry);
    // Both control points lie on the corner itself, which rounds it off within 8 pixels.
    cairo_curve_to(cr, x + rx, y - ry, x + rx, y - ry, x + rx, y - ry + 8);
    cairo_line_to(cr, x + rx * 0.95, y + ry - 12);
    cairo_curve_to(cr, x + rx * 0.9, y + ry, x + rx * 0.9, y + ry, x + rx * 0.8, y + ry);
    cairo_line_to(cr, x - rx * 0.8, y + ry);
    cairo_curve_to(cr, x - rx * 0.9, y + ry, x - rx * 0.9, y + ry, x - rx * 0.95, y + ry - 12);
    cairo_line_to(cr, x - rx, y - ry + 8);
    cairo_close_path(cr);
  } else if (style == "aviator") {
    cairo_move_to(cr, x - r * 1.1, y - r * 0.7);
    cairo_line_to(cr, x + r * 1.1, y - r * 0.7);
    cairo_curve_to(cr, x + r * 1.2, y + r * 0.2, x + r * 0.6, y + r * 1.0, x, y + r * 0.95);
    cairo_curve_to(cr, x - r * 0.8, y + r * 0.9, x - r * 1.15, y + r * 0.2, x - r * 1.1, y - r * 0.7);
    cairo_close_path(cr);
  } else if (style == "star") {
    cairo_move_to(cr, x, y - r * 1.1);
    for (int i = 1; i < 10; ++i) {
      const double rr = (i % 2 ? 0.5 : 1.1) * r, a = i * Pi / 5;
      cairo_line_to(cr, x + rr * std::sin(a), y - rr * std::cos(a));
    }
    cairo_close_path(cr);
  } else if (style == "cateye") {
    cairo_move_to(cr, x - r * 1.1, y - r * 0.4);
    // Shaped for the lens on the right: the raised tip is at the outer side, 1.3 r from the
    // middle. DrawGlasses mirrors it for the left.
    cairo_curve_to(cr, x - r * 0.5, y - r * 0.9, x + r * 0.8, y - r * 1.1, x + r * 1.3, y - r * 0.95);
    cairo_curve_to(cr, x + r * 1.1, y + r * 0.3, x + r * 0.6, y + r * 0.8, x, y + r * 0.75);
    cairo_curve_to(cr, x - r * 0.7, y + r * 0.75, x - r * 1.1, y + r * 0.3, x - r * 1.1, y - r * 0.4);
    cairo_close_path(cr);
  } else {
    EllipsePath(cr, x, y, r, r);
  }
}

// One kind of glasses. The name is part of the file name and picks the lens shape; line widths are
// in pixels of the picture drawn.
struct GlassesStyle {
  const char* name;
  double catalogueWidth;
  double row;
  Rgb frame;
  double lineWidth;
  Rgb tint;
  double tintAlpha;
};

void DrawGlasses(cairo_t* cr, const GlassesStyle& g, double w, double h) {
  // The catalogue width counts half eye distances in reverse: 600 / 2.3 / 2 puts the lenses about
  // 130 pixels either side of the middle, with r about 81. A larger width gives closer, smaller
  // lenses in the same picture.
  const double y = g.row * h, spread = w / g.catalogueWidth / 2, r = spread * 0.62;
  const std::string style = g.name;
  for (int side : {-1, 1}) {
    double x = w / 2 + side * spread;
    if (style == "cateye") {
      cairo_save(cr);
      cairo_translate(cr, x, y);
      // A scale of -1 flips the left lens, so both raised tips point outward; for the right lens
      // it changes nothing.
      cairo_scale(cr, side, 1);
      Lens(cr, style, 0, 0, r);
      // Cairo does not keep the path in the saved state, so the lens outlives the restore and is
      // filled and stroked below in plain coordinates.
      cairo_restore(cr);
    } else {
      Lens(cr, style, x, y, r);
    }
    SetColour(cr, g.tint, g.tintAlpha);
    cairo_fill_preserve(cr);
    SetColour(cr, g.frame);
    cairo_set_line_width(cr, g.lineWidth);
    cairo_stroke(cr);
    if (style == "browline") {
      // The bar runs along the straight top of the lens, and its factors 1.1 and 0.8 are the ones
      // Lens uses for this style. They have to change together.
      cairo_move_to(cr, x - r * 1.1, y - r * 0.8);
      cairo_line_to(cr, x + r * 1.1, y - r * 0.8);
      SetColour(cr, {0.12, 0.08, 0.06});
      cairo_set_line_width(cr, g.lineWidth * 2.4);
      cairo_stroke(cr);
    }
    // Glint.
    cairo_move_to(cr, x - r * 0.5, y - r * 0.2);
    cairo_line_to(cr, x - r * 0.15, y - r * 0.55);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
    cairo_set_line_width(cr, r * 0.1);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    // Temple arm stubs.
    cairo_move_to(cr, w / 2 + side * (spread + r * 1.1), y - r * 0.5);
    // The stub ends 2 pixels inside the picture's edge, whatever the lens size, so its round cap
    // is mostly kept.
    cairo_line_to(cr, side < 0 ? 2 : w - 2, y - r * 0.55);
    SetColour(cr, g.frame);
    cairo_set_line_width(cr, g.lineWidth * 0.8);
    cairo_stroke(cr);
  }
  // Bridge.
  cairo_move_to(cr, w / 2 - spread + r * 0.95, y - r * 0.3);
  // Starts a little inside the rim of each lens, at 0.95 r, so no gap opens between bridge and
  // frame.
  cairo_curve_to(cr, w / 2 - r * 0.2, y - r * 0.6, w / 2 + r * 0.2, y - r * 0.6, w / 2 + spread - r * 0.95, y - r * 0.3);
  SetColour(cr, g.frame);
  cairo_set_line_width(cr, g.lineWidth);
  cairo_stroke(cr);
}

const GlassesStyle Glasses[] = {
    {"aviator", 2.3, 0.5, {0.8, 0.65, 0.3}, 5, {0.15, 0.2, 0.25}, 0.75},
    {"classic", 2.3, 0.5, {0.12, 0.12, 0.14}, 9, {0.7, 0.85, 1}, 0.12},
    {"round", 2.2, 0.5, {0.45, 0.3, 0.18}, 7, {0.7, 0.85, 1}, 0.12},
    {"black", 2.3, 0.5, {0.05, 0.05, 0.05}, 16, {0.7, 0.85, 1}, 0.12},
    {"star", 2.6, 0.5, {0.95, 0.3, 0.6}, 7, {1, 0.6, 0.9}, 0.45},
    {"wire", 2.2, 0.5, {0.85, 0.7, 0.3}, 3.5, {0.7, 0.85, 1}, 0.1},
    {"browline", 2.3, 0.52, {0.7, 0.6, 0.45}, 4, {0.7, 0.85, 1}, 0.1},
    {"crystal", 2.3, 0.5, {0.8, 0.92, 1.0}, 8, {0.8, 0.95, 1}, 0.15},
    {"cateye", 2.4, 0.52, {0.7, 0.1, 0.25}, 8, {0.4, 0.15, 0.25}, 0.55},
};

// ---------------------------------------------------------------------------------------
// Beards: the mouth line lies at the catalogue's row of the height; full beards leave the
// mouth open and end below the chin.

void DrawFullBeard(cairo_t* cr, double w, double h, double mouthRow, Rgb light, Rgb dark, double length) {
  // `mouthRow` and `length` are fractions of the height, and the length must be the larger. The
  // full beard in main has its mouth line at 0.29 × 520, about 151 pixels, and its lower end at
  // 0.8 × 520 = 416.
  const double my = mouthRow * h, cx = w / 2;
  // Thin sideburns at the outer edges, the cheeks left clear down to the moustache.
  cairo_move_to(cr, 0.04 * w, 0);
  cairo_line_to(cr, 0.1 * w, 0);
  cairo_curve_to(cr, 0.14 * w, my * 0.7, 0.3 * w, my * 0.98, cx, my * 0.86);
  cairo_curve_to(cr, 0.7 * w, my * 0.98, 0.86 * w, my * 0.7, 0.9 * w, 0);
  cairo_line_to(cr, 0.96 * w, 0);
  cairo_curve_to(cr, 1.0 * w, length * h * 0.55, 0.8 * w, length * h, cx, length * h);
  cairo_curve_to(cr, 0.2 * w, length * h, 0.0 * w, length * h * 0.55, 0.04 * w, 0);
  cairo_close_path(cr);
  FillShaded(cr, cx, my + (length * h - my) * 0.3, w * 0.5, light, dark, 4, 0.6);
  // The strands start at least 60 pixels above the beard's end, as they hang down from there. The
  // dark and light ones bend opposite ways and cross, and the fixed seeds repeat the same pattern
  // at each build.
  Strands(cr, 0.1 * w, my * 0.5, 0.9 * w, length * h - 60, 140, dark.Scaled(0.85), 0.5, 3, 4, 991);
  Strands(cr, 0.15 * w, my * 0.5, 0.85 * w, length * h - 80, 70, light.Scaled(1.15), 0.4, 2.5, -4, 313);
  // Moustache over the mouth line.
  for (int side : {-1, 1}) {
    // Painted over the beard and its strands, so the moustache stands out as a shape of its own.
    // `side` mirrors one half into the other, and both meet on the middle line.
    cairo_move_to(cr, cx, my - 0.06 * h);
    cairo_curve_to(cr, cx + side * 0.12 * w, my - 0.1 * h, cx + side * 0.28 * w, my - 0.05 * h, cx + side * 0.3 * w,
                   my + 0.03 * h);
    cairo_curve_to(cr, cx + side * 0.2 * w, my, cx + side * 0.08 * w, my - 0.01 * h, cx, my - 0.02 * h);
    cairo_close_path(cr);
    FillShaded(cr, cx + side * 0.15 * w, my - 0.05 * h, w * 0.2, light.Scaled(0.95), dark.Scaled(0.9), 3, 0.6);
  }
  // The mouth's opening.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  // Reaches from 0.01 of the height above the mouth line to 0.08 below it. It is cut after beard,
  // strands and moustache so that nothing drawn covers the opening.
  EllipsePath(cr, cx, my + 0.035 * h, 0.13 * w, 0.045 * h);
  cairo_fill(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
}

// Two mirrored halves that share the middle line from 0.25 to 0.7 of the height. With `handlebar`
// the ends curl back up to a tip at 0.3; without it they taper downward to a point at 0.8.
void DrawMoustache(cairo_t* cr, double w, double h, bool handlebar, Rgb light, Rgb dark) {
  const double cx = w / 2;
  for (int side : {-1, 1}) {
    cairo_move_to(cr, cx, h * 0.25);
    if (handlebar) {
      cairo_curve_to(cr, cx + side * 0.2 * w, h * 0.05, cx + side * 0.35 * w, h * 0.3, cx + side * 0.4 * w, h * 0.55);
      cairo_curve_to(cr, cx + side * 0.44 * w, h * 0.75, cx + side * 0.5 * w, h * 0.5, cx + side * 0.47 * w, h * 0.3);
      cairo_curve_to(cr, cx + side * 0.5 * w, h * 0.6, cx + side * 0.46 * w, h * 0.95, cx + side * 0.36 * w, h * 0.85);
      cairo_curve_to(cr, cx + side * 0.25 * w, h * 0.75, cx + side * 0.12 * w, h * 0.95, cx, h * 0.7);
    } else {
      cairo_curve_to(cr, cx + side * 0.2 * w, h * 0.1, cx + side * 0.4 * w, h * 0.3, cx + side * 0.48 * w, h * 0.8);
      cairo_curve_to(cr, cx + side * 0.3 * w, h * 0.6, cx + side * 0.15 * w, h * 0.8, cx, h * 0.7);
    }
    cairo_close_path(cr);
    FillShaded(cr, cx + side * 0.2 * w, h * 0.4, w * 0.3, light, dark, 2.5, 0.7);
  }
}

// ---------------------------------------------------------------------------------------
// The built-in "Evil Murrel" scene's tile: the murrel's dark twin in its cave, 320 × 180.

void DrawEvilMurrelScene(cairo_t* cr) {
  // The cave: a violet glow in the middle fading to near black at the walls.
  const Pattern cave(cairo_pattern_create_radial(160, 100, 10, 160, 100, 210));
  // The gradient ends 210 pixels from its middle, while the farthest corners are about 189 away.
  // Even they keep a trace of violet, and no part of the tile falls outside the gradient.
  cairo_pattern_add_color_stop_rgb(cave.get(), 0, 0.32, 0.16, 0.38);
  cairo_pattern_add_color_stop_rgb(cave.get(), 0.55, 0.12, 0.06, 0.18);
  cairo_pattern_add_color_stop_rgb(cave.get(), 1, 0.02, 0.01, 0.04);
  cairo_set_source(cr, cave.get());
  cairo_paint(cr);
  // Stalactites from the roof and a rocky floor.
  const double roof[][3] = {{18, 16, 46}, {54, 12, 30}, {96, 18, 52}, {214, 14, 40}, {252, 20, 60}, {296, 12, 34}};
  // An entry holds the middle, the half width and the depth in pixels: {18, 16, 46} hangs from 2
  // to 34 and ends at a tip 46 down, moved 2 to the right. The wide gap between the third and
  // fourth leaves room above the twin.
  for (const auto& r : roof) {
    cairo_move_to(cr, r[0] - r[1], 0);
    cairo_line_to(cr, r[0] + r[1], 0);
    cairo_line_to(cr, r[0] + 2, r[2]);
    cairo_close_path(cr);
    SetColour(cr, {0.07, 0.04, 0.09});
    cairo_fill(cr);
  }
  // The middle is below the picture's lower edge, so only the top of the ellipse shows, as a low
  // mound. It rises to 152, just under the body's lowest point at 154.
  EllipsePath(cr, 160, 196, 230, 44);
  SetColour(cr, {0.05, 0.03, 0.07});
  cairo_fill(cr);
  // The twin: a round dark body with fins, red eyes under angry brows and a toothy grin.
  const Rgb outline{0.05, 0.02, 0.08};
  for (int side : {-1, 1}) {
    cairo_move_to(cr, 160 + side * 44, 98);
    // The roots of the fins lie about 44 pixels from the middle of the body. The body's radius is
    // 50 and it is painted next, so it covers them.
    cairo_curve_to(cr, 160 + side * 68, 84, 160 + side * 70, 110, 160 + side * 64, 122);
    cairo_curve_to(cr, 160 + side * 56, 120, 160 + side * 50, 116, 160 + side * 42, 116);
    cairo_close_path(cr);
    FillShaded(cr, 160 + side * 56, 104, 18, {0.45, 0.22, 0.55}, {0.14, 0.05, 0.2}, 2);
  }
  cairo_arc(cr, 160, 104, 50, 0, 2 * Pi);
  FillShaded(cr, 160, 104, 50, {0.5, 0.26, 0.6}, {0.12, 0.04, 0.18}, 3);
  Shine(cr, 140, 78, 14, 7, -0.6, 0.25);
  for (int side : {-1, 1}) {
    const double x = 160 + side * 18;
    const Pattern glow(cairo_pattern_create_radial(x, 96, 1, x, 96, 12));
    cairo_pattern_add_color_stop_rgba(glow.get(), 0, 1, 0.35, 0.2, 0.9);
    // The glow fades to nothing at 12 pixels, the radius of the circle filled with it, so no edge
    // shows.
    cairo_pattern_add_color_stop_rgba(glow.get(), 1, 1, 0.1, 0.05, 0);
    cairo_set_source(cr, glow.get());
    cairo_arc(cr, x, 96, 12, 0, 2 * Pi);
    cairo_fill(cr);
    EllipsePath(cr, x, 96, 6, 5);
    SetColour(cr, {1, 0.85, 0.3});
    cairo_fill(cr);
    // Angry: the inner ends of the brows come down.
    cairo_move_to(cr, x - side * 10, 90);
    cairo_line_to(cr, x + side * 10, 80);
    SetColour(cr, outline);
    cairo_set_line_width(cr, 3.5);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
  }
  cairo_move_to(cr, 138, 116);
  cairo_curve_to(cr, 150, 132, 170, 132, 182, 116);
  cairo_close_path(cr);
  SetColour(cr, {0.1, 0.02, 0.06});
  cairo_fill_preserve(cr);
  SetColour(cr, outline);
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  // Five teeth, at 144, 152, 160, 168 and 176. Counting in doubles is exact here, as these are
  // whole numbers, so the last one is not missed.
  for (double x = 144; x <= 176; x += 8) {
    cairo_move_to(cr, x - 3, 117);
    cairo_line_to(cr, x + 3, 117);
    cairo_line_to(cr, x, 123);
    cairo_close_path(cr);
    SetColour(cr, {0.95, 0.92, 0.85});
    cairo_fill(cr);
  }
}

// The "None" scene: the plain camera, no effect on it. A person in front of a soft room wall,
// in the window's own greys.
void DrawNoneScene(cairo_t* cr) {
  const Pattern wall(cairo_pattern_create_linear(0, 0, 0, 180));
  cairo_pattern_add_color_stop_rgb(wall.get(), 0, 0.30, 0.32, 0.36);
  cairo_pattern_add_color_stop_rgb(wall.get(), 1, 0.16, 0.17, 0.20);
  cairo_set_source(cr, wall.get());
  cairo_paint(cr);
  // A window's light on the wall behind.
  cairo_rectangle(cr, 214, 26, 70, 58);
  SetColour(cr, {0.46, 0.50, 0.56});
  cairo_fill(cr);
  // The person: shoulders and a head, in one quiet tone.
  const Rgb person{0.62, 0.64, 0.68};
  cairo_move_to(cr, 78, 180);
  // The shoulders begin and end on the picture's lower edge, so the person seems to go on below
  // it.
  cairo_curve_to(cr, 82, 136, 110, 124, 150, 122);
  cairo_curve_to(cr, 190, 124, 218, 136, 222, 180);
  cairo_close_path(cr);
  FillShaded(cr, 150, 150, 70, person, person.Scaled(0.55), 2);
  cairo_arc(cr, 150, 84, 30, 0, 2 * Pi);
  FillShaded(cr, 150, 84, 30, person, person.Scaled(0.55), 2);
}

// The size is fixed because both scenes are drawn in plain pixel coordinates for 320 × 180. They
// paint the whole surface first, so the white a JPEG puts under transparent parts does not show.
bool WriteScenePicture(const std::filesystem::path& path, void (*draw)(cairo_t*)) {
  const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 180));
  {
    const Context cr(cairo_create(surface.get()));
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_GOOD);
    draw(cr.get());
  }
  return WriteJpeg(path, surface.get(), "pack art");
}

}  // namespace

// Returns 2 for a wrong call, 1 when at least one picture or layout could not be written and 0
// otherwise. It goes on after a failure, so one run reports as many problems as there are.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <program folder> <faces pack folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  bool ok = Draw(folder / "kitten_face.png", 512, 512, DrawKitten);
  for (const Wig& wig : Wigs)
    ok = Draw(folder / ("wig_" + std::string(wig.name) + ".png"), 512, 512, [&](cairo_t* cr) { DrawWig(cr, wig); }) && ok;

  // Sizes are in pixels and set the shape of the hat too, since the drawing functions work in
  // fractions of them. The same two numbers go to the surface and to the drawing.
  const struct {
    const char* name;
    int w, h;
    void (*draw)(cairo_t*, double, double);
  } hats[] = {{"tophat", 360, 400, DrawTopHat}, {"santa", 440, 400, DrawSantaHat}, {"cowboy", 640, 280, DrawCowboyHat},
              {"cap", 420, 260, DrawCap},       {"party", 220, 360, DrawPartyHat}, {"crown", 380, 240, DrawCrown},
              {"beanie", 420, 320, DrawBeanie}, {"wizard", 480, 560, DrawWizardHat}};
  for (const auto& hat : hats)
    ok = Draw(folder / ("acc_hat_" + std::string(hat.name) + ".png"), hat.w, hat.h,
              [&](cairo_t* cr) { hat.draw(cr, hat.w, hat.h); }) && ok;

  for (const GlassesStyle& g : Glasses)
    ok = Draw(folder / ("acc_glasses_" + std::string(g.name) + ".png"), 600, 220,
              [&](cairo_t* cr) { DrawGlasses(cr, g, 600, 220); }) && ok;

  const Rgb brown{0.5, 0.32, 0.18}, brownDark{0.26, 0.15, 0.07}, white{1, 1, 1}, whiteDark{0.8, 0.8, 0.84};
  ok = Draw(folder / "acc_beard_full.png", 480, 520,
            [&](cairo_t* cr) { DrawFullBeard(cr, 480, 520, 0.29, brown, brownDark, 0.8); }) && ok;
  // The goatee is the full beard in a smaller picture, with a darker tone and an earlier end: 0.66
  // × 420, about 277 pixels. Its opening shrinks along, being a share of the picture.
  ok = Draw(folder / "acc_beard_goatee.png", 400, 420,
            [&](cairo_t* cr) { DrawFullBeard(cr, 400, 420, 0.305, brown.Scaled(0.8), brownDark, 0.66); }) && ok;
  ok = Draw(folder / "acc_beard_santa.png", 580, 720,
            [&](cairo_t* cr) { DrawFullBeard(cr, 580, 720, 0.245, white, whiteDark, 0.98); }) && ok;
  ok = Draw(folder / "acc_beard_handlebar.png", 400, 130,
            [&](cairo_t* cr) { DrawMoustache(cr, 400, 130, true, brown, brownDark); }) && ok;
  ok = Draw(folder / "acc_beard_pencil.png", 220, 50,
            [&](cairo_t* cr) { DrawMoustache(cr, 220, 50, false, brownDark.Scaled(1.3), brownDark.Scaled(0.6)); }) && ok;

  // The built-in scenes' pictures, named after the scene ids ("builtin.<name>").
  ok = WriteScenePicture(folder / "scene_none.jpg", DrawNoneScene) && ok;
  ok = WriteScenePicture(folder / "scene_evilmurrel.jpg", DrawEvilMurrelScene) && ok;
  // The fox comes first because it makes the pack folder that the beast is then written into.
  ok = WriteFoxPack(argv[2]) && ok;
  ok = WriteBeastPack(argv[2]) && ok;
  return ok ? 0 : 1;
}
