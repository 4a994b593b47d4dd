// Pictures made at test time: known patterns, and files of every format written by each
// format's own library (or by hand where the test needs a crafted header).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/picture/picture.h"

namespace picture_test {

using Colour = std::array<uint8_t, 4>;  // B, G, R, A

// Quadrant colours of QuadrantPicture, chosen far apart so lossy codecs keep them apart.
constexpr Colour Red{40, 30, 220, 255};
constexpr Colour Green{50, 200, 30, 255};
constexpr Colour Blue{210, 60, 20, 255};
constexpr Colour White{240, 240, 240, 255};

// An opaque picture whose top-left, top-right, bottom-left and bottom-right quarters are
// Red, Green, Blue and White: every turn and mirror of it looks different.
picture::BgraPicture QuadrantPicture(int width, int height);
// Colours and alphas that vary with every pixel (straight alpha, with 0 and 255 in it).
picture::BgraPicture AlphaPicture(int width, int height);

Colour PixelAt(const picture::BgraPicture& bitmap, int x, int y);
// The premultiplied form of a straight colour, rounded.
Colour Premultiplied(Colour straight);
// The whole bitmap premultiplied, pixel by pixel as Premultiplied does.
picture::BgraPicture PremultipliedCopy(const picture::BgraPicture& straight);
// 4 bytes a pixel → 3 (B, G, R).
std::vector<uint8_t> ToBgr(const picture::BgraPicture& bitmap);

// The colours at the centres of the four quarters (TL, TR, BL, BR) each match within
// `tolerance` per channel.
::testing::AssertionResult QuadrantsAre(const picture::BgraPicture& bitmap, const std::array<Colour, 4>& expected,
                                        int tolerance);
// Every pixel matches within `tolerance` per channel.
::testing::AssertionResult SamePixels(const picture::BgraPicture& actual, const picture::BgraPicture& expected, int tolerance);

// Files of each format.
std::vector<uint8_t> PngFile(const picture::BgraPicture& straight);
std::vector<uint8_t> JpegFile(const picture::BgraPicture& opaque);
std::vector<uint8_t> WebPLosslessFile(const picture::BgraPicture& straight);
std::vector<uint8_t> WebPLossyFile(const picture::BgraPicture& opaque);
std::vector<uint8_t> WebPAnimationFile(const std::vector<picture::BgraPicture>& straightFrames);

struct GifFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  int disposal = 1;  // DISPOSE_DO_NOT
  int transparent = -1;
  std::vector<uint8_t> indices;  // width × height, rows top-down
};
// A GIF89a with a 4-colour global table of Red, Green, Blue, White.
std::vector<uint8_t> GifFile(int screenWidth, int screenHeight, const std::vector<GifFrame>& frames);

// A TIFF with one page per bitmap: 8-bit RGBA with unassociated (straight) alpha, LZW.
std::vector<uint8_t> TiffFile(const std::vector<picture::BgraPicture>& straightPages, const std::filesystem::path& folder);

// A HEIC (HEVC) or AVIF (AV1) file with its orientation in irot/imir boxes; empty when
// libheif has no encoder for it.
std::vector<uint8_t> HeifFile(const picture::BgraPicture& opaque, bool av1, int orientation);

// A JPEG with an APP1 "Exif" block in front whose first IFD holds only the orientation
// tag, stored in the given byte order and as a SHORT (or as a LONG when `asLong`).
std::vector<uint8_t> WithExifOrientation(std::vector<uint8_t> jpeg, int orientation, bool bigEndian, bool asLong);

// A BMP file and information header claiming width × height (negative: top-down) at the
// given bit depth, with no pixels after it.
std::vector<uint8_t> BmpHeaderOnly(int32_t width, int32_t height, int bitsPerPixel);
// A PNG signature, IHDR and a few bytes of IDAT claiming width × height.
std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height);

// Runs `body` in a child process whose address space may grow by at most `headroom`
// bytes beyond what it has at the fork; returns the child's exit code, -1 when it died.
int ExitCodeWithMemoryHeadroom(size_t headroom, const std::function<int()>& body);

// A folder of its own under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path);

}  // namespace picture_test
