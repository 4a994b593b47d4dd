// The built-in character pictures: their layouts, loading, and the head, neck and skin
// measurements that other face kinds share.
#include <algorithm>
#include <cmath>

#include "figures/internal.h"
#include "platform/picture/picture.h"

namespace figures {

const FaceLayout MurrelLayout{{0.5f, 0.5f}, {0.3f, 0.38f}, {0.7f, 0.38f}, {0.5f, 0.64f}, 0.571429f, 1.4f, 1.0f, false, -1};
const FaceLayout OrangeLayout{{0.5f, 0.5f}, {0.33f, 0.42f}, {0.67f, 0.42f}, {0.5f, 0.68f}, 0.476191f, 1.4f, 1.0f, false, -1};
// The only layout that sets borrowHeadHeight, so its head top comes from Murrel's measured head
// instead of a scan of its own picture. Load Murrel first and pass it to LoadCharacterPicture.
const FaceLayout BananaLayout{{0.33f, 0.44f}, {0.25f, 0.37f}, {0.53f, 0.37f}, {0.39f, 0.535f}, 0.5f, 1.2f, 0.8f, true, -1};
const FaceLayout BroccoliLayout{{0.515f, 0.6f}, {0.41f, 0.53f}, {0.62f, 0.53f}, {0.515f, 0.68f}, 0.3f, 1.2f, 1.0f, false, -1};

namespace {

// Compared with a strict greater-than, so alpha 129 is the lowest that counts as opaque.
constexpr uint8_t OpaqueAlpha = 128;

// Expects tight BGRA rows and checks no bounds, so callers clamp x and y first. The cast widens
// the index before the multiplication, which keeps large pictures from overflowing int.
uint8_t AlphaAt(const uint8_t* pixels, int width, int x, int y) {
  return pixels[(static_cast<size_t>(y) * width + x) * 4 + 3];
}

// Length and middle of the run of opaque pixels through (x, y) along the row.
void OpaqueRun(const uint8_t* pixels, int width, int height, int x, int y, float& length, float& middle) {
  // Callers pass points computed from layout fractions, which can fall outside the picture; a
  // negative head top is one way to get there.
  y = std::clamp(y, 0, height - 1);
  x = std::clamp(x, 0, width - 1);
  int first = x, last = x;
  if (AlphaAt(pixels, width, x, y) > OpaqueAlpha) {
    while (first > 0 && AlphaAt(pixels, width, first - 1, y) > OpaqueAlpha) --first;
    while (last < width - 1 && AlphaAt(pixels, width, last + 1, y) > OpaqueAlpha) ++last;
    length = static_cast<float>(last - first + 1);
  } else {
    length = 0;
  }
  // The added 1 counts the last pixel's right edge: a run from 10 to 19 has length 10 and middle
  // 15. A transparent start gives length 0 and the middle of that one pixel.
  middle = (first + last + 1) / 2.0f;
}

}  // namespace

// Works in units of d, the layout's face width in pixels. The head top is either derived from
// headHeight, given in those units above the eye line, or scanned from the alpha; the widths are
// then read from opaque runs at two heights.
HeadMeasure MeasureHead(const uint8_t* pixels, int width, int height, const FaceLayout& layout,
                        const float* headHeight) {
  HeadMeasure head;
  const float eyeLine = (layout.leftEye.y + layout.rightEye.y) / 2 * height;
  const float eyeCentreX = (layout.leftEye.x + layout.rightEye.x) / 2 * width;
  const float d = layout.faceWidth * width;
  const float s = 0.3f * d;
  float top = eyeLine;
  if (headHeight) {
    top = eyeLine - d * *headHeight;
  } else {
    const int lastRow = std::min(height - 1, static_cast<int>(eyeLine));
    const int firstColumn = std::max(0, static_cast<int>(eyeCentreX - s));
    const int lastColumn = std::min(width - 1, static_cast<int>(eyeCentreX + s));
    bool found = false;
    // Scans down a strip 0.3 d to each side of the eyes' middle, so opaque pixels further out
    // can't set the head top. With nothing found, top stays on the eye line and the limits below
    // raise it.
    for (int y = 0; y <= lastRow && !found; ++y) {
      for (int x = firstColumn; x <= lastColumn; x += 2) {
        if (AlphaAt(pixels, width, x, y) > OpaqueAlpha) {
          top = static_cast<float>(y);
          found = true;
          break;
        }
      }
    }
  }
  // Keeps the top between 0.3 and 1.6 face widths above the eye line. With d = 400 and the eye
  // line at 266, that is 146 down to -374, so top may lie above the picture.
  top = std::min(top, eyeLine - s);
  top = std::max(top, eyeLine - 1.6f * d);
  head.top = top;

  float length = 0, middle = 0;
  OpaqueRun(pixels, width, height, static_cast<int>(eyeCentreX), static_cast<int>(eyeLine), length, middle);
  head.faceWidth = std::clamp(length, 0.8f * d, 2.4f * d);
  OpaqueRun(pixels, width, height, static_cast<int>(eyeCentreX), static_cast<int>((top + eyeLine) / 2), length,
            middle);
  // A run outside these limits is a poor guide to the head's middle as well, so the centre falls
  // back to the eyes' middle and only the clamped length is used.
  if (length >= 0.8f * d && length <= 2.4f * d) {
    head.centreX = middle;
    head.width = length;
  } else {
    head.centreX = eyeCentreX;
    head.width = std::clamp(length, 0.8f * d, 2.4f * d);
  }
  return head;
}

// Finds the outermost opaque pixels on a row just below the mouth and averages the colour around
// it. The points are scaled to the display size, while the sampling stays in picture pixels.
NeckMeasure MeasureNeck(const uint8_t* pixels, int width, int height, float mouthY, float displayWidth,
                        float displayHeight) {
  NeckMeasure neck;
  if (!pixels || width <= 1 || height <= 1) return neck;
  // A mouth at 0.64 of the height puts the row at about 0.7; the 0.9 cap keeps a low mouth from
  // pushing it to the bottom edge.
  const int row = std::clamp(static_cast<int>(std::min(0.9f, mouthY + 0.06f) * height), 0, height - 1);
  int first = -1, last = -1;
  for (int x = 0; x < width; ++x) {
    if (AlphaAt(pixels, width, x, row) > OpaqueAlpha) {
      if (first < 0) first = x;
      last = x;
    }
  }
  // An empty row or a single opaque pixel has no usable width, so the result keeps found false and
  // the default colour.
  if (first < 0 || first >= last) return neck;
  // Moves both ends inward by 6 % of the span: 100 and 300 become 112 and 288.
  const float inset = (last - first) * 0.06f;
  const float y = row * displayHeight / height;
  neck.left = {(first + inset) * displayWidth / width, y};
  neck.right = {(last - inset) * displayWidth / width, y};

  const int band = std::max(2, height / 12);
  const int step = std::max(1, width / 200);
  double sum[3] = {0, 0, 0};
  int count = 0;
  for (int yy = std::max(0, row - band); yy <= std::min(height - 1, row + band); ++yy) {
    for (int x = first; x <= last; x += step) {
      const uint8_t* p = pixels + (static_cast<size_t>(yy) * width + x) * 4;
      // Only nearly opaque pixels count. Dividing a premultiplied channel by its alpha gives the
      // plain colour already in 0..1, and BGRA order makes p[2] red.
      if (p[3] <= 230) continue;
      sum[0] += static_cast<double>(p[2]) / p[3];
      sum[1] += static_cast<double>(p[1]) / p[3];
      sum[2] += static_cast<double>(p[0]) / p[3];
      ++count;
    }
  }
  if (count > 0) {
    neck.r = static_cast<float>(sum[0] / count);
    neck.g = static_cast<float>(sum[1] / count);
    neck.b = static_cast<float>(sum[2] / count);
  }
  // Set even when no pixel passed the alpha test; the points are then valid and the colour is the
  // default.
  neck.found = true;
  return neck;
}

// Averages a square on each cheek, placed relative to the eyes and turned with them. eyeA must be
// the eye with the smaller x on an upright face, or the squares land above the eyes. Returns false
// and leaves colour untouched when neither square can be read.
bool SampleSkinColour(const uint8_t* pixels, int width, int height, bool premultiplied, gfx::Point eyeA, gfx::Point eyeB,
                      bool preferBrighter, std::array<float, 3>& colour) {
  const float dx = eyeB.x - eyeA.x, dy = eyeB.y - eyeA.y;
  const float d = std::sqrt(dx * dx + dy * dy);
  const float angle = std::atan2(dy, dx);
  const gfx::Point mid{(eyeA.x + eyeB.x) / 2, (eyeA.y + eyeB.y) / 2};
  const float side = 0.3f * d;
  std::array<float, 3> patches[2];
  int found = 0;
  for (int sign : {-1, 1}) {
    // For eyes at (100, 100) and (200, 100), d is 100 and the squares, 30 wide, centre on (88,
    // 162) and (212, 162).
    const gfx::Point offset = RotateVector({sign * 0.62f * d, 0.62f * d}, angle);
    const float left = mid.x + offset.x - side / 2, top = mid.y + offset.y - side / 2;
    // A square that is too small or leaves the picture is skipped whole, which also keeps the
    // unchecked pixel reads below in bounds.
    if (side < 2 || left < 0 || top < 0 || left + side > width - 1 || top + side > height - 1) continue;
    const int step = std::max(1, static_cast<int>(side / 8));
    double sum[3] = {0, 0, 0};
    int count = 0;
    for (int y = static_cast<int>(top); y <= static_cast<int>(top + side); y += step) {
      for (int x = static_cast<int>(left); x <= static_cast<int>(left + side); x += step) {
        const uint8_t* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
        if (premultiplied) {
          if (p[3] < 128) continue;
          for (int c = 0; c < 3; ++c) sum[c] += p[2 - c] * 255.0 / p[3];
        } else {
          for (int c = 0; c < 3; ++c) sum[c] += p[2 - c];
        }
        ++count;
      }
    }
    if (count == 0) continue;
    // Indexed by found, not by side, so a lone usable square is always patches[0].
    for (int c = 0; c < 3; ++c) patches[found][c] = static_cast<float>(sum[c] / count / 255.0);
    ++found;
  }
  if (found == 0) return false;
  if (found == 1) {
    colour = patches[0];
    return true;
  }
  auto luma = [](const std::array<float, 3>& c) { return 0.3f * c[0] + 0.6f * c[1] + 0.1f * c[2]; };
  const int brighter = luma(patches[1]) > luma(patches[0]) ? 1 : 0;
  // Lumas 0.6 and 0.3 pick the brighter square alone; 0.5 and 0.3 are averaged. The 0.001 floor
  // stops a black square from making any faint one win.
  if (preferBrighter && luma(patches[brighter]) > 1.8f * std::max(luma(patches[1 - brighter]), 0.001f)) {
    colour = patches[brighter];
    return true;
  }
  for (int c = 0; c < 3; ++c) colour[c] = (patches[0][c] + patches[1][c]) / 2;
  return true;
}

// Builds everything in a local and moves it out at the end, so a failure at any step leaves
// picture empty and Loaded() false.
HRESULT LoadCharacterPicture(const std::filesystem::path& path, const FaceLayout& layout,
                             const CharacterPicture* murrel, CharacterPicture& picture) {
  picture = CharacterPicture{};
  picture::BgraPicture decoded;
  HRESULT hr = DecodePictureFile(path, decoded, "figures: ");
  if (Failed(hr)) return hr;
  const int w = decoded.width, h = decoded.height;
  // The measurements read tight rows.
  std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y)
    std::copy_n(decoded.pixels.data() + static_cast<size_t>(y) * decoded.stride, static_cast<size_t>(w) * 4,
                pixels.data() + static_cast<size_t>(y) * w * 4);

  CharacterPicture loaded;
  loaded.bitmap = gfx::Bitmap::FromMemory(pixels.data(), w * 4, w, h, gfx::AlphaMode::Premultiplied);
  if (!loaded.bitmap) return ReportFailure(E_OUTOFMEMORY, __FILE__, __LINE__, "figures: no bitmap for " + path.string());

  float borrowed = 0;
  // The ratio is Murrel's head height above its eye line in its own face widths: 200 pixels over
  // 400 gives 0.5. Without a loaded Murrel it stays 0, and MeasureHead then uses its minimum of
  // 0.3.
  if (layout.borrowHeadHeight && murrel && murrel->width > 0) {
    borrowed = (murrel->height * murrel->layout.leftEye.y - murrel->head.top) /
               (murrel->layout.faceWidth * murrel->width);
  }
  loaded.head = MeasureHead(pixels.data(), w, h, layout, layout.borrowHeadHeight ? &borrowed : nullptr);
  loaded.width = static_cast<float>(w);
  loaded.height = static_cast<float>(h);
  loaded.layout = layout;
  // The result is ignored because a failed sample leaves the default skinColour in place.
  SampleSkinColour(pixels.data(), w, h, true, {layout.leftEye.x * w, layout.leftEye.y * h},
                   {layout.rightEye.x * w, layout.rightEye.y * h}, false, loaded.skinColour);
  loaded.neck = MeasureNeck(pixels.data(), w, h, layout.mouth.y, loaded.width, loaded.height);

  // The shadow never changes, so it is made once (black at 0.4, a deviation of 3 % of the
  // width, 2 % of the width lower) and laid under the picture: one draw a frame for both.
  const float sigma = 0.03f * w;
  // Three deviations hold practically all of the blur. A picture 500 wide gets sigma 15, margin 45
  // and drop 10.
  const int margin = static_cast<int>(std::ceil(3 * sigma));
  const int drop = static_cast<int>(std::ceil(0.02f * w));
  gfx::Bitmap shadow = gfx::Bitmap::Create(w + 2 * margin, h + 2 * margin);
  gfx::EffectScratch scratch;
  if (!shadow || Failed(hr = gfx::DropShadow(loaded.bitmap, {-margin, -margin, w + 2 * margin, h + 2 * margin}, shadow,
                                             sigma, {0, 0, 0, 0.4f}, scratch)))
    return ReportFailure(Failed(hr) ? hr : E_OUTOFMEMORY, __FILE__, __LINE__, "figures: no shadow for " + path.string());
  // The extra rows hold the lowered shadow, which would otherwise be cut off at the bottom.
  loaded.shadowed = gfx::Bitmap::Create(w + 2 * margin, h + 2 * margin + drop);
  if (!loaded.shadowed) return ReportFailure(E_OUTOFMEMORY, __FILE__, __LINE__, "figures: no shadow for " + path.string());
  gfx::Canvas canvas;
  canvas.SetTarget(loaded.shadowed);
  canvas.BeginDraw();
  canvas.DrawBitmap(shadow, {0, 0.02f * w, static_cast<float>(w + 2 * margin), h + 2 * margin + 0.02f * w});
  canvas.DrawBitmap(loaded.bitmap, {static_cast<float>(margin), static_cast<float>(margin),
                                    static_cast<float>(w + margin), static_cast<float>(h + margin)});
  if (Failed(hr = canvas.EndDraw())) return ReportFailure(hr, __FILE__, __LINE__, "figures: no shadow for " + path.string());
  loaded.shadowMargin = static_cast<float>(margin);

  // The brows are the picture itself, darker.
  gfx::ColourMatrix brow;
  // Rows are input channels, columns outputs: white becomes about (0.42, 0.38, 0.34). The fourth
  // row keeps alpha and the last adds no offset, so clear pixels stay clear.
  const float rows[5][4] = {{0.502677f, -0.020197f, -0.018071f, 0}, {-0.075096f, 0.407056f, -0.060792f, 0},
                            {-0.007581f, -0.006859f, 0.418863f, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
  std::copy(&rows[0][0], &rows[0][0] + 20, &brow.m[0][0]);
  loaded.browBitmap = gfx::Bitmap::Create(w, h);
  if (!loaded.browBitmap || Failed(hr = gfx::ApplyColourMatrix(loaded.bitmap, loaded.browBitmap, brow)))
    return ReportFailure(Failed(hr) ? hr : E_OUTOFMEMORY, __FILE__, __LINE__, "figures: no brows for " + path.string());
  picture = std::move(loaded);
  return S_OK;
}

}  // namespace figures
