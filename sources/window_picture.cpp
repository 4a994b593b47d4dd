// The picture arithmetic of window backgrounds: the crop, the width limit, the dark 16:9
// frame around the window, and the box-averaged thumbnails.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "sources/window_internal.h"

namespace winbg {

namespace {

constexpr int32_t MaxPictureWidth = 2560;
constexpr uint32_t FrameColour = 0xFF1C1C1F;  // blue 31, green 28, red 28

int32_t RoundHalfAway(double value) { return static_cast<int32_t>(std::lround(value)); }

}  // namespace

// Keeps one side of the picture and grows the other until the frame is 16:9. The ratios are
// compared by cross-multiplying in 64 bits: 1000 by 1000 gives 9000 < 16000, so the frame is 1778
// by 1000, while 1920 by 800 gives 17280 against 12800 and becomes 1920 by 1080. std::max keeps
// the margins taken from the frame from going negative.
void SixteenByNineFrame(int32_t outW, int32_t outH, int32_t& frameW, int32_t& frameH) {
  if (int64_t{outW} * 9 < int64_t{outH} * 16) {
    frameW = std::max(outW, RoundHalfAway(outH * 16.0 / 9.0));
    frameH = outH;
  } else {
    frameH = std::max(outH, RoundHalfAway(outW * 9.0 / 16.0));
    frameW = outW;
  }
}

// The stride counts bytes and a pixel is four of them. The source must not lie in out.pixels,
// which is refilled before the source is read. A side under 2 pixels returns false and leaves out
// untouched.
bool FrameWindowPicture(const uint8_t* source, int32_t width, int32_t height, size_t stride,
                        const WindowTarget& target, FramedPicture& out) {
  if (width < 2 || height < 2) return false;
  int32_t x0 = 0, y0 = 0, cw = width, ch = height;
  // A crop side of 2% or less counts as no crop, and the whole picture is used.
  if (target.crop && target.cropW > 0.02f && target.cropH > 0.02f) {
    // Stopping two pixels short of the edge leaves room for the smallest crop, so the clamps of cw
    // and ch keep their low bound below or at their high one. With width 1000, cropX 0.9 and cropW
    // 0.5, x0 is 900 and cw is cut from 500 to 100.
    x0 = std::clamp(RoundHalfAway(double{target.cropX} * width), 0, width - 2);
    y0 = std::clamp(RoundHalfAway(double{target.cropY} * height), 0, height - 2);
    cw = std::clamp(RoundHalfAway(static_cast<double>(width) * target.cropW), 2, width - x0);
    ch = std::clamp(RoundHalfAway(static_cast<double>(height) * target.cropH), 2, height - y0);
  }
  const int32_t outW = std::min(cw, MaxPictureWidth);
  // The height follows the width limit, rounded down: a 5120 by 1440 crop becomes 2560 by 720. A
  // very flat crop would round to 0, hence the floor of 1.
  const int32_t outH = std::max<int32_t>(1, static_cast<int32_t>(int64_t{ch} * outW / cw));
  SixteenByNineFrame(outW, outH, out.width, out.height);
  out.pixels.assign(static_cast<size_t>(out.width) * out.height, FrameColour);
  const int32_t left = (out.width - outW) / 2, top = (out.height - outH) / 2;
  // Without scaling outH equals ch, so rows and columns map one to one and the division per pixel
  // is skipped.
  const bool whole = outW == cw;
  for (int32_t i = 0; i < outH; ++i) {
    const int32_t sourceRow = whole ? y0 + i : y0 + static_cast<int32_t>(int64_t{i} * ch / outH);
    const uint32_t* __restrict from = reinterpret_cast<const uint32_t*>(source + sourceRow * stride) + x0;
    uint32_t* __restrict to = out.pixels.data() + static_cast<size_t>(top + i) * out.width + left;
    if (whole) {
      for (int32_t x = 0; x < outW; ++x) to[x] = from[x] | 0xFF000000u;
    } else {
      for (int32_t x = 0; x < outW; ++x) to[x] = from[int64_t{x} * cw / outW] | 0xFF000000u;
    }
  }
  return true;
}

// Reads packed rows of width * 4 bytes with no padding, and needs a width and height above 0. It
// never enlarges.
void ShrinkWindowPicture(const uint8_t* source, int32_t width, int32_t height, int32_t maxWidth,
                         std::vector<uint8_t>& pixels, int32_t& outWidth, int32_t& outHeight) {
  outWidth = std::max(1, std::min(width, maxWidth));
  outHeight = std::max<int32_t>(1, static_cast<int32_t>(int64_t{outWidth} * height / width));
  pixels.resize(static_cast<size_t>(outWidth) * outHeight * 4);
  for (int32_t r = 0; r < outHeight; ++r) {
    const int32_t rowFrom = static_cast<int32_t>(int64_t{r} * height / outHeight);
    // Neighbouring blocks meet without a gap, since one ends where the next begins, and each has
    // at least one row.
    const int32_t rowTo = std::max(rowFrom + 1, static_cast<int32_t>(int64_t{r + 1} * height / outHeight));
    // Stepping by a third of the block bounds the work to five samples a side at most. From 1080
    // rows to 180 a block has 6 rows, the step is 2, and rows 0, 2 and 4 of it are read.
    const int32_t rowStep = std::max(1, (rowTo - rowFrom) / 3);
    for (int32_t c = 0; c < outWidth; ++c) {
      const int32_t columnFrom = static_cast<int32_t>(int64_t{c} * width / outWidth);
      const int32_t columnTo = std::max(columnFrom + 1, static_cast<int32_t>(int64_t{c + 1} * width / outWidth));
      const int32_t columnStep = std::max(1, (columnTo - columnFrom) / 3);
      uint32_t blue = 0, green = 0, red = 0, samples = 0;
      for (int32_t y = rowFrom; y < rowTo; y += rowStep) {
        const uint8_t* line = source + static_cast<size_t>(y) * width * 4;
        for (int32_t x = columnFrom; x < columnTo; x += columnStep) {
          blue += line[x * 4];
          green += line[x * 4 + 1];
          red += line[x * 4 + 2];
          ++samples;
        }
      }
      uint8_t* to = pixels.data() + (static_cast<size_t>(r) * outWidth + c) * 4;
      to[0] = static_cast<uint8_t>(blue / samples);
      to[1] = static_cast<uint8_t>(green / samples);
      to[2] = static_cast<uint8_t>(red / samples);
      to[3] = 255;
    }
  }
}

bool SnapshotWindow(desktop::WindowId window, int32_t maxWidth, std::vector<uint8_t>& pixels, int32_t& width,
                    int32_t& height) {
  desktop::Picture picture;
  if (!desktop::ReadWindowPicture(window, picture)) return false;
  // A window a pixel wide or high has nothing to show.
  if (picture.width <= 1 || picture.height <= 1) return false;
  // Raising maxWidth to 1 keeps a zero or negative limit from reaching the scaling.
  ShrinkWindowPicture(picture.pixels.data(), picture.width, picture.height, std::max(1, maxWidth), pixels, width,
                      height);
  return true;
}

}  // namespace winbg
