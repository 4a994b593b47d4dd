/*
 * Checks the PNG, JPEG and BMP encoders by reading their output back. Round trips go through the
 * decoder, whose pixels are premultiplied; stored PNG alpha is read with libpng instead, and BMP
 * headers are checked byte by byte at their offsets. PaddedRows() supplies input whose stride is
 * longer than a row, and DecodeOrFail() turns the result into pixels to compare. The remaining
 * tests cover refused arguments and the replacing of a file on disk.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/picture/picture.h"
#include "tests/picture/fixtures.h"

namespace {

using namespace picture_test;
using picture::BgraPicture;
using picture::BmpKind;
using picture::Decoder;
using picture::Layout;

// Rows with 8 spare bytes at their ends, so that a stride longer than a row is honoured.
struct Rows {
  std::vector<uint8_t> bytes;
  int stride = 0;
};

// Copies the first `bytesPerPixel` bytes of each BGRA pixel, so 3 drops the alpha and gives BGR. A
// row of 9 pixels gets a stride of 35 at 3 bytes and 44 at 4.
Rows PaddedRows(const BgraPicture& bitmap, int bytesPerPixel) {
  Rows rows;
  rows.stride = bitmap.width * bytesPerPixel + 8;
  // The spare bytes keep the filler 0xCD, so an encoder that took them for pixels would produce a
  // visibly different picture.
  rows.bytes.assign(static_cast<size_t>(rows.stride) * bitmap.height, 0xCD);
  for (int y = 0; y < bitmap.height; ++y) {
    for (int x = 0; x < bitmap.width; ++x) {
      std::memcpy(rows.bytes.data() + y * rows.stride + x * bytesPerPixel,
                  bitmap.pixels.data() + y * bitmap.stride + x * 4, bytesPerPixel);
    }
  }
  return rows;
}

// Uses EXPECT because ASSERT works only in functions that return nothing. On failure the test goes
// on with an empty bitmap, and the comparison that follows fails as well.
BgraPicture DecodeOrFail(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<Decoder> decoder;
  std::string message;
  BgraPicture bitmap;
  EXPECT_EQ(Decoder::Open(bytes, decoder, &message), S_OK) << message;
  if (decoder) {
    EXPECT_EQ(decoder->DecodeFrame(0, bitmap, &message), S_OK) << message;
  }
  return bitmap;
}

// The PNG's pixels as stored (straight BGRA), read with libpng itself.
std::vector<uint8_t> StoredPngPixels(const std::vector<uint8_t>& png) {
  png_image image;
  // libpng's simplified reader needs the structure zeroed and its version set before the first
  // call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> pixels;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    // Set between the two read calls: the first fills in the file's own format, and this asks the
    // second to convert to BGRA. The buffer size depends on it as well.
    image.format = PNG_FORMAT_BGRA;
    pixels.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows without padding. A failed read returns no pixels, so the
    // comparison cannot pass by accident.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
  }
  png_image_free(&image);
  return pixels;
}

// The bytes are copied in the host's own order, so the value is right on a little-endian machine.
// The range is not checked here; callers assert the size first.
uint32_t Little32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t value;
  std::memcpy(&value, bytes.data() + at, 4);
  return value;
}
uint16_t Little16(const std::vector<uint8_t>& bytes, size_t at) {
  uint16_t value;
  std::memcpy(&value, bytes.data() + at, 2);
  return value;
}

// Straight and premultiplied input must both come back as the same premultiplied picture, since
// that is what the decoder gives. BGR has no alpha, so it is tested with an opaque source.
TEST(PictureEncoder, PngRoundTripsEveryLayout) {
  const BgraPicture straight = AlphaPicture(9, 4);
  const BgraPicture premultiplied = PremultipliedCopy(straight);
  const BgraPicture opaque = QuadrantPicture(9, 4);
  struct Case {
    const char* name;
    const BgraPicture* source;
    Layout layout;
    const BgraPicture* expected;
    int tolerance;  // un-premultiplying truncates, which can cost one step
  };
  const Case cases[] = {
      {"straight BGRA", &straight, Layout::Bgra, &premultiplied, 0},
      {"premultiplied BGRA", &premultiplied, Layout::PremultipliedBgra, &premultiplied, 1},
      {"BGR", &opaque, Layout::Bgr, &opaque, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rows rows = PaddedRows(*c.source, c.layout == Layout::Bgr ? 3 : 4);
    std::vector<uint8_t> png;
    ASSERT_EQ(picture::EncodePng(rows.bytes.data(), 9, 4, rows.stride, c.layout, png), S_OK);
    EXPECT_TRUE(SamePixels(DecodeOrFail(png), *c.expected, c.tolerance));
  }
}

TEST(PictureEncoder, PngStoresStraightAlphaFromPremultipliedPixels) {
  // B, G, R, A premultiplied → what the file holds: c × 255 ÷ a truncated and at most 255;
  // nothing where alpha is 0.
  const uint8_t pixels[] = {
      50, 60, 70, 0,     // alpha 0 → all zero
      20, 40, 64, 128,   // 39, 79, 127
      200, 90, 10, 100,  // colour above alpha → 255, 229, 25
      1, 2, 3, 255,      // opaque: as it is
  };
  std::vector<uint8_t> png;
  ASSERT_EQ(picture::EncodePng(pixels, 4, 1, 16, Layout::PremultipliedBgra, png), S_OK);
  // 40 × 255 ÷ 128 is 79.7 and is stored as 79; 90 × 255 ÷ 100 is 229.5 and is stored as 229.
  // Rounding to nearest would give 80 and 230, so these values pin down the truncation. 200 × 255
  // ÷ 100 is 510 and is held at 255.
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 39, 79, 127, 128, 255, 229, 25, 100, 1, 2, 3, 255};
  EXPECT_EQ(StoredPngPixels(png), expected);
}

// With an opaque source the straight and premultiplied layouts hold the same bytes, so one
// expectation serves all three.
TEST(PictureEncoder, JpegRoundTripsEveryLayout) {
  const BgraPicture opaque = QuadrantPicture(64, 32);
  for (Layout layout : {Layout::Bgra, Layout::PremultipliedBgra, Layout::Bgr}) {
    SCOPED_TRACE(static_cast<int>(layout));
    const Rows rows = PaddedRows(opaque, layout == Layout::Bgr ? 3 : 4);
    std::vector<uint8_t> jpeg;
    ASSERT_EQ(picture::EncodeJpeg(rows.bytes.data(), 64, 32, rows.stride, layout, 0.9f, jpeg), S_OK);
    ASSERT_GE(jpeg.size(), 3u);
    // 0xFF 0xD8 is the marker that starts a JPEG.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    const BgraPicture decoded = DecodeOrFail(jpeg);
    EXPECT_EQ(decoded.width, 64);
    EXPECT_TRUE(QuadrantsAre(decoded, {Red, Green, Blue, White}, 16));
  }
}

TEST(PictureEncoder, EncodersRefuseBadArguments) {
  // 1024 bytes, plenty for 4 x 4 pixels but far less than a row of 16385 would need, so that case
  // must be refused before any pixel is read.
  const std::vector<uint8_t> pixels(64 * 4 * 4, 0);
  struct Case {
    const char* name;
    const uint8_t* data;
    int width, height, stride;
    HRESULT expected;
  };
  const Case cases[] = {
      {"no pixels", nullptr, 4, 4, 16, E_POINTER},
      {"zero width", pixels.data(), 0, 4, 16, E_INVALIDARG},
      {"negative height", pixels.data(), 4, -1, 16, E_INVALIDARG},
      {"stride shorter than a row", pixels.data(), 4, 4, 15, E_INVALIDARG},
      {"wider than the limit", pixels.data(), 16385, 1, 16385 * 4, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with one byte in it, so the check below shows that a refused call empties the output.
    std::vector<uint8_t> out = {1};
    EXPECT_EQ(picture::EncodePng(c.data, c.width, c.height, c.stride, Layout::Bgra, out), c.expected);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(picture::EncodeJpeg(c.data, c.width, c.height, c.stride, Layout::Bgra, 0.9f, out), c.expected);
    EXPECT_EQ(picture::EncodeBmp(c.data, c.width, c.height, c.stride, BmpKind::TopDown32, out), c.expected);
  }
  std::vector<uint8_t> out;
  // NaN compares false with any bound, so a test for "below 0 or above 1" alone would let it
  // through.
  for (float quality : {-0.1f, 1.5f, std::nanf("")}) {
    EXPECT_EQ(picture::EncodeJpeg(pixels.data(), 4, 4, 16, Layout::Bgra, quality, out), E_INVALIDARG);
  }
}

TEST(PictureEncoder, BmpHeadersAreTheOnesTheProgramWrites) {
  // 5 x 3 pixels: 24-bit rows of 15 bytes are padded to 16.
  BgraPicture source = QuadrantPicture(5, 3);
  source.pixels[3] = 7;  // the fourth byte of the first pixel, kept as it is in 32 bits
  struct Case {
    BmpKind kind;
    int32_t heightField;
    int bits;
    size_t rowBytes;
    bool topDown;
  };
  const Case cases[] = {
      {BmpKind::TopDown32, -3, 32, 20, true},
      {BmpKind::BottomUp32, 3, 32, 20, false},
      {BmpKind::BottomUp24, 3, 24, 16, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.topDown ? " top-down" : " bottom-up"));
    std::vector<uint8_t> bmp;
    ASSERT_EQ(picture::EncodeBmp(source.pixels.data(), 5, 3, source.stride, c.kind, bmp), S_OK);
    // 54 bytes of headers and three rows: 114 bytes at 32 bits, 102 at 24. It is an ASSERT because
    // the reads below index into the file unchecked.
    ASSERT_EQ(bmp.size(), 54 + c.rowBytes * 3);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(Little32(bmp, 2), bmp.size());
    EXPECT_EQ(Little32(bmp, 6), 0u);   // reserved
    EXPECT_EQ(Little32(bmp, 10), 54u);  // pixel offset
    EXPECT_EQ(Little32(bmp, 14), 40u);
    EXPECT_EQ(static_cast<int32_t>(Little32(bmp, 18)), 5);
    EXPECT_EQ(static_cast<int32_t>(Little32(bmp, 22)), c.heightField);
    EXPECT_EQ(Little16(bmp, 26), 1);
    EXPECT_EQ(Little16(bmp, 28), c.bits);
    // Compression, image size, the two resolutions and the two colour counts are all written as
    // zero.
    for (size_t at = 30; at < 54; at += 4) EXPECT_EQ(Little32(bmp, at), 0u) << "field at " << at;
    // The file row that holds the picture's top row, and its first pixel.
    const size_t topRow = 54 + (c.topDown ? 0 : 2 * c.rowBytes);
    // Bottom-up files store the top row last: at 24 bits it starts at 54 + 2 * 16 = 86. At 32 bits
    // four bytes are compared, which includes the 7 set above.
    EXPECT_EQ(std::memcmp(bmp.data() + topRow, source.pixels.data(), c.bits / 8), 0);
    if (c.bits == 24) {
      EXPECT_EQ(bmp[54 + 15], 0) << "padding";
    }
  }

  // The engine's frame dump: 1280 x 720 is a 54-byte header and 3,686,400 bytes of pixels.
  const std::vector<uint8_t> frame(1280 * 720 * 4, 0x80);
  std::vector<uint8_t> dump;
  ASSERT_EQ(picture::EncodeBmp(frame.data(), 1280, 720, 1280 * 4, BmpKind::TopDown32, dump), S_OK);
  EXPECT_EQ(dump.size(), 3686454u);
  EXPECT_EQ(static_cast<int32_t>(Little32(dump, 22)), -720);
}

TEST(PictureEncoder, BmpRoundTripsEveryKind) {
  const BgraPicture opaque = QuadrantPicture(13, 7);
  for (BmpKind kind : {BmpKind::TopDown32, BmpKind::BottomUp32, BmpKind::BottomUp24}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const Rows rows = PaddedRows(opaque, 4);
    std::vector<uint8_t> bmp;
    ASSERT_EQ(picture::EncodeBmp(rows.bytes.data(), 13, 7, rows.stride, kind, bmp), S_OK);
    EXPECT_TRUE(SamePixels(DecodeOrFail(bmp), opaque, 0));
  }
  // A 32-bit bitmap without masks has no alpha: its fourth byte is not read.
  BgraPicture seeThrough = opaque;
  // The source differs from `opaque` in the fourth byte alone, yet must decode to the opaque
  // picture.
  for (size_t i = 3; i < seeThrough.pixels.size(); i += 4) seeThrough.pixels[i] = 7;
  std::vector<uint8_t> bmp;
  ASSERT_EQ(picture::EncodeBmp(seeThrough.pixels.data(), 13, 7, seeThrough.stride, BmpKind::TopDown32, bmp), S_OK);
  EXPECT_TRUE(SamePixels(DecodeOrFail(bmp), opaque, 0));
}

TEST(PictureEncoder, WriteBmpReplacesTheFileWhole) {
  TempFolder folder;
  const auto path = folder.path() / "dump.bmp";
  const BgraPicture first = QuadrantPicture(6, 4);
  const BgraPicture second = QuadrantPicture(3, 2);
  ASSERT_EQ(picture::WriteBmp(path, first.pixels.data(), 6, 4, first.stride, BmpKind::TopDown32), S_OK);
  // The second file is shorter, 78 bytes after 150, so anything left of the first would show at
  // its end.
  ASSERT_EQ(picture::WriteBmp(path, second.pixels.data(), 3, 2, second.stride, BmpKind::BottomUp24), S_OK);
  std::vector<uint8_t> expected;
  ASSERT_EQ(picture::EncodeBmp(second.pixels.data(), 3, 2, second.stride, BmpKind::BottomUp24, expected), S_OK);
  EXPECT_EQ(ReadFile(path), expected);
  // No temporary file is left beside it.
  int entries = 0;
  // Counts what is in the folder; dump.bmp must be the one entry.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++entries;
  EXPECT_EQ(entries, 1);

  const auto missing = folder.path() / "no such folder" / "dump.bmp";
  EXPECT_EQ(picture::WriteBmp(missing, first.pixels.data(), 6, 4, first.stride, BmpKind::TopDown32),
            HresultFromErrno(ENOENT));
  // The missing folder is reported as an error and is not created on the way.
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

}  // namespace
