// Draws the Adjust editor's schematic figure: one picture per part over the whole card
// ("adjust_" + part + ".png"), and "adjust_figure.json" with the grid of cells each part
// covers, worked out from the pictures themselves so the grid and the pictures agree.
//
//   qv-adjust-figure-art <program folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tools/cairo_art.h"

namespace {

namespace fs = std::filesystem;
using namespace art;

// The card is 1 : 1.12; the pictures are drawn at twice the card's width in DIPs.
constexpr int Width = 510, Height = 571;
// With integer bounds the cells tile the picture exactly: each is 510 / 30 = 17 pixels wide, and
// 16 or 17 tall because 571 does not divide evenly by 34.
constexpr int Columns = 30, Rows = 34;

// The name goes unescaped into both the picture's file name and the JSON key, so it must be plain
// text. The draw function works in fractions of the card and relies on the caller having set the
// scale.
struct Part {
  const char* name;
  std::function<void(cairo_t*)> draw;
};

// Leaves a closed path for the caller to fill. Only the four corner arcs are given, clockwise from
// the top right; Cairo joins each to the next with a straight side. The radius must not exceed
// half the shorter side, or the corners cross.
void RoundedBox(cairo_t* cr, double x0, double y0, double x1, double y1, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - r, y0 + r, r, -Pi / 2, 0);
  cairo_arc(cr, x1 - r, y1 - r, r, 0, Pi / 2);
  cairo_arc(cr, x0 + r, y1 - r, r, Pi / 2, Pi);
  cairo_arc(cr, x0 + r, y0 + r, r, Pi, 1.5 * Pi);
  cairo_close_path(cr);
}

const std::vector<Part>& Parts() {
  static const Rgb skin{0.93, 0.76, 0.62}, shirt{0.33, 0.45, 0.62}, hair{0.45, 0.28, 0.15}, dark{0.16, 0.16, 0.18};
  static const std::vector<Part> parts{
      {"body", [](cairo_t* cr) {
         // The box ends at 1.10, below the card's lower edge at 1, so the surface cuts off its
         // rounded bottom and the body runs out of the picture.
         RoundedBox(cr, 0.16, 0.68, 0.84, 1.10, 0.10);
         SetColour(cr, shirt);
         cairo_fill(cr);
       }},
      {"neck", [](cairo_t* cr) {
         cairo_rectangle(cr, 0.43, 0.54, 0.14, 0.16);
         SetColour(cr, skin.Scaled(0.85));
         cairo_fill(cr);
       }},
      {"head", [](cairo_t* cr) {
         EllipsePath(cr, 0.5, 0.42, 0.16, 0.18);
         SetColour(cr, skin);
         cairo_fill(cr);
       }},
      {"hair", [](cairo_t* cr) {
         EllipsePath(cr, 0.5, 0.33, 0.18, 0.11);
         SetColour(cr, hair);
         cairo_fill(cr);
       }},
      {"beard", [](cairo_t* cr) {
         EllipsePath(cr, 0.5, 0.55, 0.12, 0.06);
         SetColour(cr, hair.Scaled(0.7));
         cairo_fill(cr);
       }},
      {"glasses", [](cairo_t* cr) {
         // The pen is stretched by the same uneven scale as the shapes: 0.014 gives about 7 pixels
         // across (times 510) and 8 down (times 571).
         cairo_set_line_width(cr, 0.014);
         SetColour(cr, dark);
         EllipsePath(cr, 0.435, 0.42, 0.045, 0.035);
         cairo_stroke(cr);
         EllipsePath(cr, 0.565, 0.42, 0.045, 0.035);
         cairo_stroke(cr);
         cairo_move_to(cr, 0.48, 0.42);
         cairo_line_to(cr, 0.52, 0.42);
         cairo_stroke(cr);
       }},
      {"hat", [](cairo_t* cr) {
         SetColour(cr, dark);
         cairo_rectangle(cr, 0.28, 0.225, 0.44, 0.03);
         cairo_fill(cr);
         // The box reaches down to 0.235 while the brim starts at 0.225, and this overlap keeps a
         // gap from showing between them.
         RoundedBox(cr, 0.36, 0.08, 0.64, 0.235, 0.02);
         cairo_fill(cr);
       }},
  };
  return parts;
}

// A cell counts as covered when a third of its pixels are mostly opaque.
std::vector<std::string> CoveredCells(cairo_surface_t* surface) {
  // Cairo may still hold pending drawing, so it must be flushed before the pixels are read
  // directly.
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::vector<std::string> rows;
  for (int r = 0; r < Rows; ++r) {
    std::string line;
    for (int c = 0; c < Columns; ++c) {
      // A cell ends where the next begins, so no pixel is missed or counted twice. Rows 0 and 1
      // cover pixels 0 to 15 and 16 to 32.
      const int x0 = c * Width / Columns, x1 = (c + 1) * Width / Columns;
      const int y0 = r * Height / Rows, y1 = (r + 1) * Height / Rows;
      int opaque = 0;
      // Byte 3 of a pixel is its alpha on a little-endian machine.
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) opaque += data[y * stride + x * 4 + 3] > 128 ? 1 : 0;
      // Multiplying by 3 avoids a rounded division: a cell of 17 by 16 has 272 pixels and needs
      // 91, since 90 * 3 = 270 falls short.
      line += opaque * 3 >= (x1 - x0) * (y1 - y0) ? '1' : '0';
    }
    rows.push_back(line);
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qv-adjust-figure-art <program folder>\n");
    return 2;
  }
  const fs::path folder = argv[1];
  std::string json = "{\"grid\": [" + std::to_string(Columns) + ", " + std::to_string(Rows) + "], \"pieces\": {";
  bool first = true;
  for (const Part& part : Parts()) {
    // A new surface starts fully transparent, so the grid sees this part alone and not those drawn
    // before it.
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Width, Height));
    Context cr(cairo_create(surface.get()));
    cairo_scale(cr.get(), Width, Height);
    part.draw(cr.get());
    // A failed picture ends the run before the JSON is written; pictures already saved stay in the
    // folder.
    if (!WritePng(folder / ("adjust_" + std::string(part.name) + ".png"), surface.get(), "qv-adjust-figure-art"))
      return 1;
    json += std::string(first ? "" : ",") + "\n  \"" + part.name + "\": [";
    first = false;
    const std::vector<std::string> rows = CoveredCells(surface.get());
    for (size_t i = 0; i < rows.size(); ++i) json += std::string(i ? ", " : "") + "\"" + rows[i] + "\"";
    json += "]";
  }
  json += "\n}}\n";
  std::ofstream out(folder / "adjust_figure.json", std::ios::binary);
  out << json;
  return out.good() ? 0 : 1;
}
