// How much of a photo face shows: the face with the head above it, widened at the temples,
// the neck and long hair as far as the wearer asks, and the hair beside the face found by
// its colour.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/debug_switches.h"
#include "figures/photo_face.h"

namespace figures {

namespace {

// Face axes: across (x') and down (y') the photo's face from its eye midpoint.
struct FaceAxes {
  gfx::Point centre;
  float cosine = 1, sine = 0;

  // Works in picture pixels with no scaling, so callers multiply by the face width themselves;
  // roll goes straight into cos and sin and is therefore in radians.
  explicit FaceAxes(const Face& face)
      : centre{(face.leftEye.x + face.rightEye.x) / 2, (face.leftEye.y + face.rightEye.y) / 2},
        cosine(std::cos(face.roll)),
        sine(std::sin(face.roll)) {}
  // Turns by minus the roll. With no roll it only subtracts the centre; From is its exact inverse,
  // so a point taken through both comes back to its place but for rounding.
  gfx::Point To(gfx::Point p) const {
    const float dx = p.x - centre.x, dy = p.y - centre.y;
    return {cosine * dx + sine * dy, -sine * dx + cosine * dy};
  }
  gfx::Point From(gfx::Point a) const {
    return {centre.x + cosine * a.x - sine * a.y, centre.y + sine * a.x + cosine * a.y};
  }
};

// The pixel is in b, g, r order and the colour in r, g, b. The root is left out, so callers
// compare against the square of their reach.
float ColourDistanceSquared(const uint8_t* bgr, const std::array<float, 3>& rgb) {
  const float r = bgr[2] - rgb[0], g = bgr[1] - rgb[1], b = bgr[0] - rgb[2];
  return r * r + g * g + b * b;
}

// The grid brought to width × height by bilinear sampling.
std::vector<float> ScaleGrid(const std::vector<float>& grid, int gw, int gh, int width, int height) {
  std::vector<float> out(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // The half steps line up cell centres with pixel centres. From 100 cells to 400 pixels, pixel
    // 2 gives 2.5 / 4 - 0.5 = 0.125, seven eighths of cell 0 and one eighth of cell 1. Pixel 0
    // gives -0.375, which the clamp brings back to the first cell.
    const float gy = std::clamp((y + 0.5f) * gh / height - 0.5f, 0.0f, static_cast<float>(gh - 1));
    const int y0 = static_cast<int>(gy), y1 = std::min(y0 + 1, gh - 1);
    const float fy = gy - y0;
    for (int x = 0; x < width; ++x) {
      const float gx = std::clamp((x + 0.5f) * gw / width - 0.5f, 0.0f, static_cast<float>(gw - 1));
      const int x0 = static_cast<int>(gx), x1 = std::min(x0 + 1, gw - 1);
      const float fx = gx - x0;
      const float top = grid[y0 * gw + x0] * (1 - fx) + grid[y0 * gw + x1] * fx;
      const float bottom = grid[y1 * gw + x0] * (1 - fx) + grid[y1 * gw + x1] * fx;
      out[static_cast<size_t>(y) * width + x] = top * (1 - fy) + bottom * fy;
    }
  }
  return out;
}

void DumpHairMask(const FacePicture& p) {
  const std::string folder = DebugSwitchText(DebugSwitch::MaskDump);
  // A folder name too long for the dump's buffer is not used: the dump is a diagnostic.
  if (folder.empty() || folder.size() >= 260) return;
  std::vector<uint8_t> grey(static_cast<size_t>(p.width) * p.height * 4);
  for (size_t i = 0; i < p.hairMask.size(); ++i) {
    const uint8_t v = static_cast<uint8_t>(std::clamp(p.hairMask[i], 0.0f, 1.0f) * 255);
    grey[i * 4] = grey[i * 4 + 1] = grey[i * 4 + 2] = v;
    grey[i * 4 + 3] = 255;
  }
  WritePngFile(std::filesystem::path(folder) / "sides.png", grey.data(), p.width, p.height);
}

}  // namespace

// Writes 1 where a pixel's centre lies inside and leaves the other pixels as they were, so the
// caller clears the mask first. Crossings of all the polygons are paired together: where two
// polygons overlap, the overlap counts as outside.
void FillPolygonRows(const std::vector<std::vector<gfx::Point>>& polygons, int width, int height, float* mask) {
  float lowest = 1e30f, highest = -1e30f;
  for (const auto& polygon : polygons)
    for (const gfx::Point& p : polygon) lowest = std::min(lowest, p.y), highest = std::max(highest, p.y);
  // With no points at all the limits keep their starting values, and there is nothing to fill.
  if (lowest > highest) return;
  const int first = std::max(0, static_cast<int>(lowest));
  const int last = std::min(height - 1, static_cast<int>(highest + 1));
  std::vector<float> crossings;
  for (int y = first; y <= last; ++y) {
    const float yc = y + 0.5f;
    crossings.clear();
    for (const auto& polygon : polygons) {
      for (size_t k = 0; k < polygon.size(); ++k) {
        const gfx::Point a = polygon[k], b = polygon[(k + 1) % polygon.size()];
        // The half-open test counts a corner lying exactly on the row's centre line once rather
        // than twice, which keeps the crossings even in number. It also passes over level edges,
        // so the division below never meets a zero height.
        if ((yc >= a.y) == (yc >= b.y)) continue;
        crossings.push_back(a.x + (yc - a.y) / (b.y - a.y) * (b.x - a.x));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
      // Crossings at 2.3 and 5.7 fill pixels 2 to 5, whose centres run from 2.5 to 5.5. A span
      // wholly beside the picture ends with from above to and fills nothing.
      const float from = std::max(0.0f, std::ceil(crossings[k] - 0.5f));
      const float to = std::min(width - 1.0f, std::floor(crossings[k + 1] - 0.5f));
      for (int x = static_cast<int>(from); x <= static_cast<int>(to); ++x) mask[static_cast<size_t>(y) * width + x] = 1;
    }
  }
}

// Takes the largest or smallest value in a square of 2 * radius + 1 cells, clipped at the borders.
// Rows come first and columns second, which gives the same result as the whole square at far less
// work.
void MaxMinFilter(std::vector<float>& grid, int width, int height, int radius, bool useMax) {
  if (radius < 1) return;
  const auto pick = [useMax](float a, float b) { return useMax ? std::max(a, b) : std::min(a, b); };
  // The row results need a buffer of their own, since later cells still read the unfiltered
  // neighbours.
  std::vector<float> rows(grid.size());
  for (int y = 0; y < height; ++y) {
    const float* in = &grid[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      float v = in[x];
      for (int i = std::max(0, x - radius); i <= std::min(width - 1, x + radius); ++i) v = pick(v, in[i]);
      rows[static_cast<size_t>(y) * width + x] = v;
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float v = rows[static_cast<size_t>(y) * width + x];
      for (int i = std::max(0, y - radius); i <= std::min(height - 1, y + radius); ++i)
        v = pick(v, rows[static_cast<size_t>(i) * width + x]);
      grid[static_cast<size_t>(y) * width + x] = v;
    }
  }
}

// Reads 24 by 12 points over a patch given in face widths from the eye midpoint, negative v being
// above the eyes, and returns the median of each channel, so a few stray pixels hardly matter. On
// false the colour is left unset.
bool SamplePatchColour(const FacePicture& p, float uFrom, float uTo, float vFrom, float vTo,
                       std::array<float, 3>& colour) {
  const FaceAxes axes(p.face);
  const float fw = p.face.faceWidth;
  std::array<std::vector<uint8_t>, 3> channels;  // B, G, R
  for (int i = 0; i < 12; ++i) {
    for (int k = 0; k < 24; ++k) {
      const float u = uFrom + k * (uTo - uFrom) / 23, v = vFrom + i * (vTo - vFrom) / 11;
      const gfx::Point at = axes.From({u * fw, v * fw});
      const int x = static_cast<int>(at.x), y = static_cast<int>(at.y);
      // The sign is tested before rounding, because the cast would turn -0.5 into 0 and let a
      // point outside the picture through.
      if (at.x < 0 || at.y < 0 || x >= p.width || y >= p.height) continue;
      const uint8_t* px = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 4];
      if (px[3] <= 200) continue;
      for (int c = 0; c < 3; ++c) channels[c].push_back(px[c]);
    }
  }
  // At least 61 of the 288 points must be inside the picture and nearly opaque for the median to
  // count.
  if (channels[0].size() <= 60) return false;
  for (int c = 0; c < 3; ++c) {
    std::vector<uint8_t>& list = channels[c];
    std::nth_element(list.begin(), list.begin() + list.size() / 2, list.end());
    // The channels were gathered as b, g, r; the index 2 - c hands them back as r, g, b.
    colour[2 - c] = list[list.size() / 2];
  }
  return true;
}

// Fills hairMask with the hair's coverage at picture size. The done flag is set before anything
// can fail, so a picture that gives no hair is not tried again at each change of the neck or hair
// setting; an empty hairMask then stands for no hair found.
void HairGate(FacePicture& p) {
  p.hairGateDone = true;
  p.hairMask.clear();
  if (!p.faceFound) return;
  std::array<float, 3> hair, skin;
  if (!SamplePatchColour(p, -0.3f, 0.3f, -0.85f, -0.6f, hair) || !SamplePatchColour(p, -0.3f, 0.3f, 0.2f, 0.45f, skin)) {
    Log("hair gate: no patch to read");
    return;
  }
  const float apart = std::sqrt((hair[0] - skin[0]) * (hair[0] - skin[0]) + (hair[1] - skin[1]) * (hair[1] - skin[1]) +
                                (hair[2] - skin[2]) * (hair[2] - skin[2]));
  Log("hair gate: hair %.0f %.0f %.0f, skin %.0f %.0f %.0f (r g b), apart %.0f", hair[0], hair[1], hair[2], skin[0],
      skin[1], skin[2], apart);
  if (apart <= 45) return;  // hair and skin too alike to tell apart

  const FaceAxes axes(p.face);
  const float fw = p.face.faceWidth;
  // The search runs on a grid of at most 400 cells along the longer side: a picture of 1600 by
  // 1200 becomes 400 by 300. Smaller pictures are not enlarged.
  const float s = std::min(1.0f, 400.0f / std::max(p.width, p.height));
  const int gw = std::max(1, static_cast<int>(p.width * s + 0.5f));
  const int gh = std::max(1, static_cast<int>(p.height * s + 0.5f));
  const size_t cells = static_cast<size_t>(gw) * gh;
  // With the colours 100 apart the reaches are 60 and 45; at 200 apart hair stops at its limit of
  // 70 while skin goes to 90. The two can overlap, and a cell within both is cleared by notSkin
  // later.
  const float hairReach = std::min(70.0f, 0.6f * apart), skinReach = 0.45f * apart;
  // Mostly transparent cells keep these starting values: neither hair-like nor skin-like, so hair
  // cannot grow through them.
  std::vector<uint8_t> hairLike(cells), notSkin(cells, 1);
  std::vector<gfx::Point> faceAxes(cells);  // each cell's centre in face axes
  for (int row = 0; row < gh; ++row) {
    for (int col = 0; col < gw; ++col) {
      const size_t cell = static_cast<size_t>(row) * gw + col;
      faceAxes[cell] = axes.To({(col + 0.5f) * p.width / gw, (row + 0.5f) * p.height / gh});
      const int x = std::clamp(static_cast<int>((col + 0.5f) * p.width / gw), 0, p.width - 1);
      const int y = std::clamp(static_cast<int>(p.height * (row + 0.5f) / gh), 0, p.height - 1);
      const uint8_t* px = &p.pixels[(static_cast<size_t>(y) * p.width + x) * 4];
      if (px[3] <= 128) continue;
      hairLike[cell] = ColourDistanceSquared(px, hair) < hairReach * hairReach;
      if (ColourDistanceSquared(px, skin) < skinReach * skinReach) notSkin[cell] = 0;
    }
  }
  const float mouthLine = axes.To(p.face.mouth).y;
  // The chin line is kept at least a tenth of a face width below the mouth, even if the chin point
  // was found higher.
  const float chinLine = std::max(mouthLine + 0.1f * fw, axes.To(p.face.chin).y);

  // Seeds on the forehead patch, grown over hair-like cells; hair may hang beside the lower
  // face but never over its middle.
  std::vector<float> grid(cells, 0);
  std::vector<size_t> stack;
  for (int i = 0; i < 12; ++i) {
    for (int k = 0; k < 24; ++k) {
      const gfx::Point at = axes.From({(-0.3f + k * 0.6f / 23) * fw, (-0.85f + i * 0.25f / 11) * fw});
      if (at.x < 0 || at.y < 0 || at.x >= p.width || at.y >= p.height) continue;
      const int col = std::min(gw - 1, static_cast<int>(at.x * gw / p.width));
      const int row = std::min(gh - 1, static_cast<int>(at.y * gh / p.height));
      const size_t cell = static_cast<size_t>(row) * gw + col;
      if (hairLike[cell] && grid[cell] == 0) {
        grid[cell] = 1;
        stack.push_back(cell);
      }
    }
  }
  // Spreads to the four side neighbours. A cell is marked as it is pushed, so none enters the
  // stack twice and the loop must end.
  while (!stack.empty()) {
    const size_t cell = stack.back();
    stack.pop_back();
    const int col = static_cast<int>(cell % gw), row = static_cast<int>(cell / gw);
    const int neighbours[4][2] = {{col - 1, row}, {col + 1, row}, {col, row - 1}, {col, row + 1}};
    for (const auto& n : neighbours) {
      if (n[0] < 0 || n[1] < 0 || n[0] >= gw || n[1] >= gh) continue;
      const size_t next = static_cast<size_t>(n[1]) * gw + n[0];
      if (!hairLike[next] || grid[next] != 0) continue;
      const gfx::Point a = faceAxes[next];
      if (a.y < chinLine + 0.2f * fw && (a.y <= mouthLine || std::fabs(a.x) >= 0.5f * fw)) {
        grid[next] = 1;
        stack.push_back(next);
      }
    }
  }
  // Growing and then shrinking by the same radius closes gaps between strands. With a face 100
  // cells wide the radius is 7, which fills gaps up to 14 cells across and leaves straight outer
  // edges where they were.
  const int closeRadius = std::max(1, static_cast<int>(s * fw * 0.07f + 0.5f));
  MaxMinFilter(grid, gw, gh, closeRadius, true);
  MaxMinFilter(grid, gw, gh, closeRadius, false);
  std::vector<float> grown = grid;
  MaxMinFilter(grown, gw, gh, std::max(1, static_cast<int>(s * fw * 0.14f + 0.5f)), true);
  for (size_t cell = 0; cell < cells; ++cell) {
    // Grown hair counts only above the mouth line, and never on skin-like cells.
    const float k = std::clamp((mouthLine - faceAxes[cell].y) / (0.1f * fw), 0.0f, 1.0f);
    grid[cell] = notSkin[cell] * std::max(grid[cell], grown[cell] * k);
  }
  std::vector<float> scratch;
  RepeatedBoxBlur(grid.data(), scratch, gw, gh, 1, 2, s * fw * 0.015f);
  float largest = 0;
  for (size_t cell = 0; cell < cells; ++cell) {
    const gfx::Point a = faceAxes[cell];
    // The closing and the blur can both spill over the middle of the lower face, so it is cleared
    // again here, after them. Elsewhere hair fades from full at the chin line to nothing 0.2 face
    // widths below it.
    if (a.y > mouthLine && std::fabs(a.x) < 0.5f * fw) grid[cell] = 0;
    else grid[cell] *= std::clamp(1 - (a.y - chinLine) / (0.2f * fw), 0.0f, 1.0f);
    largest = std::max(largest, grid[cell]);
  }
  if (largest < 0.01f) return;
  p.hairMask = ScaleGrid(grid, gw, gh, p.width, p.height);
  DumpHairMask(p);
}

// Starts from the untouched pixels on each call, so changing the settings repeatedly does not wear
// the picture away. Without a face or an outline the whole picture shows.
void MaskFacePicture(FacePicture& p, float neck, float longHair) {
  p.maskedPixels = p.pixels;
  p.neckValue = neck;
  p.longHairValue = longHair;
  if (!p.faceFound || p.outline.empty()) return;
  const FaceAxes axes(p.face);
  const float fw = p.face.faceWidth;

  std::vector<gfx::Point> outline;
  for (const gfx::Point& point : p.outline) outline.push_back(axes.To(point));
  // The outline has to run from left to right, as its first point is joined to the far upper left
  // below and its last to the far upper right.
  if (outline.back().x < outline.front().x) std::reverse(outline.begin(), outline.end());
  float mean = 0, maxDepth = 1;
  for (const gfx::Point& a : outline) mean += a.x, maxDepth = std::max(maxDepth, a.y);
  mean /= static_cast<float>(outline.size());
  // The upper sides widen by 0.15 face widths, the jaw not at all; the neck stretches the
  // chin and jaw down in proportion to their depth.
  for (gfx::Point& a : outline) {
    // Depth runs from 0 at eye level or above to 1 at the lowest point. The sideways push is full
    // down to 0.2, half at 0.35 and gone by 0.5; maxDepth starts at 1, so this never divides by
    // zero.
    const float b = std::max(0.0f, a.y) / maxDepth;
    const float push = (1 - SmoothStep01((b - 0.2f) / 0.3f)) * 0.15f * fw;
    a.x += a.x < mean ? -push : push;
    a.y += 0.3f * neck * b * fw;
  }
  // The two far points open the shape upward like a funnel, so everything above the face stays
  // visible, and they put its closing edge well outside the picture.
  const float far = 2.0f * std::max(p.width, p.height);
  std::vector<gfx::Point> polygon;
  polygon.push_back(axes.From({outline.front().x - far, outline.front().y - far}));
  for (const gfx::Point& a : outline) polygon.push_back(axes.From(a));
  polygon.push_back(axes.From({outline.back().x + far, outline.back().y - far}));

  const size_t pixels = static_cast<size_t>(p.width) * p.height;
  std::vector<float> mask(pixels, 0);
  FillPolygonRows({polygon}, p.width, p.height, mask.data());

  if (longHair > 0.01f) {
    // Two bands beside the neck, full in their upper half and fading out below.
    const float top = std::max(outline.front().y, outline.back().y);
    float deepest = outline.front().y;
    for (const gfx::Point& a : outline) deepest = std::max(deepest, a.y);
    // The depth is measured after the neck's stretch, so the bands begin their extra length, up to
    // 1.1 face widths at a longHair of 1, from the lowered chin.
    const float bottom = deepest + longHair * 1.1f * fw;
    const float span = std::max(1.0f, bottom - top);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const gfx::Point a = axes.To({x + 0.5f, y + 0.5f});
        const float across = std::fabs(a.x);
        if (across < 0.28f * fw || across > 0.9f * fw || a.y < top || a.y > bottom) continue;
        const float t = (a.y - top) / span;
        const float v = t < 0.5f ? 1.0f : (1 - t) * 2;
        float& m = mask[static_cast<size_t>(y) * p.width + x];
        // Lays the band over what is there: a pixel already full stays full, and a half band over
        // an empty pixel gives 0.5.
        m = v + m * (1 - v);
      }
    }
  }
  std::vector<float> scratch;
  RepeatedBoxBlur(mask.data(), scratch, p.width, p.height, 1, 2, 0.015f * fw);
  // The hair depends only on the photo, not on neck or longHair, so one search serves later calls.
  // It joins after the blur because it was softened on its own grid, and by the larger value, so
  // it can add to the face but not hide it.
  if (!p.hairGateDone) HairGate(p);
  if (p.hairMask.size() == pixels)
    for (size_t i = 0; i < pixels; ++i) mask[i] = std::max(mask[i], p.hairMask[i]);
  for (size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 4; ++c) {
      uint8_t& byte = p.maskedPixels[i * 4 + c];
      // Alpha is scaled along with the colours, which keeps the pixels premultiplied as the bitmap
      // made from them expects. The half rounds to the nearest value.
      byte = static_cast<uint8_t>(0.5f + mask[i] * byte);
    }
}

// Masking comes first, since both the bitmap and the neck's measure are taken from the masked
// pixels. Without a photo nothing happens.
void Figures::RemaskFacePicture(float neck, float longHair) {
  if (!photo_) return;
  FacePicture& p = *photo_;
  MaskFacePicture(p, neck, longHair);
  p.character.bitmap = gfx::Bitmap::FromMemory(p.maskedPixels.data(), p.width * 4, p.width, p.height,
                                               gfx::AlphaMode::Premultiplied);
  p.character.neck = MeasureNeck(p.maskedPixels.data(), p.width, p.height, p.character.layout.mouth.y,
                                 p.character.width, p.character.height);
  // The working picture is made anew from the new mask; without one nothing is drawn.
  photoLayer_ = gfx::Bitmap();
  photoScale_ = 0;
  MakePhotoWorkingPicture();
}

}  // namespace figures
