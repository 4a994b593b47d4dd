/*
 * Feeds encoded pictures to the decoder and checks the format, size, frame count, pixels and error
 * codes that come back. Fixtures build the files from known pictures, with ffmpeg as a second
 * writer and reader for BMP. Many tests go through Decode(), which opens the bytes and decodes one
 * frame; those that need several frames from one decoder, or mainly the open step, call
 * Decoder::Open themselves. Lossless files are compared pixel by pixel, lossy ones by the colours
 * of their quadrants. Damaged, oversized and unknown input has to end in a specific error code,
 * with no decoder or no pixels left behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>

#include "platform/picture/picture.h"
#include "tests/picture/fixtures.h"

namespace {

using namespace picture_test;
using picture::BgraPicture;
using picture::Decoder;
using picture::Format;

// Everything one attempt produced, so that a test can look at either step afterwards. Both results
// start as E_FAIL, so a decode that was never reached reads as a failure.
struct Decoded {
  HRESULT openResult = E_FAIL;
  HRESULT decodeResult = E_FAIL;
  std::unique_ptr<Decoder> decoder;
  BgraPicture bitmap;
  std::string message;
};

// Opens the bytes, then decodes `frame` if that succeeded. After a failed open decodeResult is
// still E_FAIL and the bitmap empty, so a test that asserts decodeResult alone covers the open
// too. Both steps write to the same message.
Decoded Decode(std::vector<uint8_t> bytes, int frame = 0) {
  Decoded result;
  result.openResult = Decoder::Open(std::move(bytes), result.decoder, &result.message);
  if (Succeeded(result.openResult)) {
    result.decodeResult = result.decoder->DecodeFrame(frame, result.bitmap, &result.message);
  }
  return result;
}

// A BMP written by ffmpeg's encoder, and the pixels ffmpeg's own decoder reads from it, so
// that the reader meets another program's files and is checked against another reader.
struct ForeignBmp {
  // Stays empty when the source could not be written or an ffmpeg run failed; the caller checks
  // this before decoding.
  std::vector<uint8_t> bytes;
  BgraPicture pixels;
};

// Saves the picture as a PNG, has ffmpeg convert that to a BMP in `pixelFormat`, then has ffmpeg
// read the BMP back as raw BGRA. The output names carry the pixel format, so formats sharing a
// folder do not overwrite one another; source.png is written again on each call.
ForeignBmp FfmpegBmp(const BgraPicture& straight, const std::string& pixelFormat, const TempFolder& folder) {
  const auto input = folder.path() / "source.png";
  const auto output = folder.path() / ("out_" + pixelFormat + ".bmp");
  const auto raw = folder.path() / ("out_" + pixelFormat + ".raw");
  ForeignBmp result;
  if (Failed(picture::WriteFileAtomically(input, PngFile(straight)))) return result;
  // -nostdin keeps ffmpeg away from the test run's terminal, and -y lets it replace an output that
  // already exists.
  const std::string ffmpeg = "ffmpeg -nostdin -loglevel error -y -i ";
  // The single quotes keep a path with spaces together as one shell argument.
  const std::string write = ffmpeg + "'" + input.string() + "' -pix_fmt " + pixelFormat + " '" + output.string() + "'";
  const std::string read = ffmpeg + "'" + output.string() + "' -f rawvideo -pix_fmt bgra '" + raw.string() + "'";
  // The second command reads the BMP that the first one writes, so the order matters; || skips it
  // when the first exits with an error.
  if (std::system(write.c_str()) != 0 || std::system(read.c_str()) != 0) return result;
  result.bytes = ReadFile(output);
  // Raw video has neither header nor row padding, so a row is exactly width * 4 bytes: 52 for a
  // picture 13 pixels wide.
  result.pixels = BgraPicture{straight.width, straight.height, straight.width * 4, ReadFile(raw)};
  return result;
}

// The decoder hands out premultiplied pixels, so one premultiplied copy of the straight source is
// the expectation for each format.
TEST(PictureDecoder, LosslessFormatsGiveExactPremultipliedPixels) {
  TempFolder folder;
  const BgraPicture straight = AlphaPicture(7, 5);
  const BgraPicture expected = PremultipliedCopy(straight);
  struct Case {
    const char* name;
    // A function and not the bytes, so that the file is encoded inside the loop and a failure in
    // the fixture is reported under the case's name.
    std::function<std::vector<uint8_t>()> make;
    Format format;
  };
  const Case cases[] = {
      {"PNG", [&] { return PngFile(straight); }, Format::Png},
      {"WebP lossless", [&] { return WebPLosslessFile(straight); }, Format::WebP},
      {"TIFF unassociated alpha", [&] { return TiffFile({straight}, folder.path()); }, Format::Tiff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(c.make());
    // ASSERT and not EXPECT: the decoder is dereferenced right below, and there is none after a
    // failed open.
    ASSERT_EQ(d.openResult, S_OK) << d.message;
    EXPECT_EQ(d.decoder->format(), c.format);
    EXPECT_EQ(d.decoder->width(), 7);
    EXPECT_EQ(d.decoder->height(), 5);
    EXPECT_EQ(d.decoder->frameCount(), 1);
    ASSERT_EQ(d.decodeResult, S_OK) << d.message;
    EXPECT_TRUE(SamePixels(d.bitmap, expected, 1));
    EXPECT_EQ(PixelAt(d.bitmap, 0, 0), (Colour{0, 0, 0, 0}));  // alpha 0 leaves no colour
  }
}

// Lossy coding shifts single pixels, so the test asks whether each quadrant still has its colour
// within a tolerance of 16, not whether the pixels match.
TEST(PictureDecoder, LossyFormatsKeepTheirQuadrants) {
  const BgraPicture source = QuadrantPicture(64, 32);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Format format;
  };
  // The second argument of HeifFile chooses between HEIC (false) and AVIF (true). Both must report
  // Format::Heif, which names the container and not the codec inside it.
  const Case cases[] = {
      {"JPEG", JpegFile(source), Format::Jpeg},
      {"WebP lossy", WebPLossyFile(source), Format::WebP},
      {"HEIC", HeifFile(source, false, 1), Format::Heif},
      {"AVIF", HeifFile(source, true, 1), Format::Heif},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty()) << "no encoder for the fixture";
    Decoded d = Decode(c.bytes);
    ASSERT_EQ(d.openResult, S_OK) << d.message;
    EXPECT_EQ(d.decoder->format(), c.format);
    EXPECT_EQ(d.decoder->width(), 64);
    EXPECT_EQ(d.decoder->height(), 32);
    ASSERT_EQ(d.decodeResult, S_OK) << d.message;
    EXPECT_EQ(d.bitmap.stride, 64 * 4);
    EXPECT_TRUE(QuadrantsAre(d.bitmap, {Red, Green, Blue, White}, 16));
  }
}

// Thirteen pixels take 2 bytes at 1 bit, 7 at 4 bits, 13 at 8, 26 at 16 and 39 at 24, stored as 4,
// 8, 16, 28 and 40. A reader that forgot the padding would skew the rows after the first one it
// reads.
TEST(PictureDecoder, ReadsBmpFilesOfAnotherWriter) {
  TempFolder folder;
  // An odd width, so rows of 1, 4, 8, 16 and 24 bits need their padding to 4 bytes.
  const BgraPicture source = QuadrantPicture(13, 7);
  // 1 to 32 bits a pixel: paletted, 5-5-5 without masks, bit fields, plain.
  for (const char* pixelFormat : {"monob", "rgb4_byte", "pal8", "rgb555le", "rgb565le", "rgb444le", "bgr24", "bgra"}) {
    SCOPED_TRACE(pixelFormat);
    const ForeignBmp bmp = FfmpegBmp(source, pixelFormat, folder);
    ASSERT_FALSE(bmp.bytes.empty()) << "ffmpeg could not write or read the fixture";
    Decoded d = Decode(bmp.bytes);
    ASSERT_EQ(d.openResult, S_OK) << d.message;
    EXPECT_EQ(d.decoder->format(), Format::Bmp);
    ASSERT_EQ(d.decodeResult, S_OK) << d.message;
    // Widening 5 bits to 8 may round one step apart between the two readers; ffmpeg widens
    // 4 bits by a shift alone (14 → 224, where 14 of 15 is 238).
    EXPECT_TRUE(SamePixels(d.bitmap, bmp.pixels, std::string(pixelFormat) == "rgb444le" ? 15 : 1));
    // These two formats keep all 8 bits of each colour, so the result must also equal the source
    // exactly. The others can lose colour in the file itself, which leaves ffmpeg's reading as the
    // reference.
    if (std::string(pixelFormat) == "bgr24" || std::string(pixelFormat) == "bgra") {
      EXPECT_TRUE(SamePixels(d.bitmap, source, 0));
    }
  }
}

// A GifFrame lists left, top, width, height, interlaced, disposal, transparent index (-1 for none)
// and colour indices. Disposal 1 leaves the frame in place for the next one; disposal 2 clears its
// rectangle first. One decoder gives the three frames in order, each composed on what the earlier
// ones left.
TEST(PictureDecoder, GifFramesAreComposedWithTransparencyAndDisposal) {
  // 8 x 6 screen. Frame 0 fills it (interlaced): Red left, Blue right. Frame 1 puts a 2 x 2
  // block at (3, 2) with one transparent pixel and is cleared afterwards; frame 2 adds one
  // White pixel at (0, 0).
  GifFrame first{0, 0, 8, 6, true, 1, -1, {}};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) first.indices.push_back(x < 4 ? 0 : 2);
  const GifFrame second{3, 2, 2, 2, false, 2, 3, {1, 3, 1, 1}};  // index 3 is transparent
  // Index 3 again, but this frame declares no transparent index, so here it paints White:
  // transparency belongs to the frame, not to the palette.
  const GifFrame third{0, 0, 1, 1, false, 1, -1, {3}};
  const std::vector<uint8_t> gif = GifFile(8, 6, {first, second, third});

  std::unique_ptr<Decoder> decoder;
  std::string message;
  ASSERT_EQ(Decoder::Open(gif, decoder, &message), S_OK) << message;
  EXPECT_EQ(decoder->format(), Format::Gif);
  EXPECT_EQ(decoder->width(), 8);
  EXPECT_EQ(decoder->height(), 6);
  ASSERT_EQ(decoder->frameCount(), 3);

  BgraPicture frame;
  ASSERT_EQ(decoder->DecodeFrame(0, frame, &message), S_OK) << message;
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) ASSERT_EQ(PixelAt(frame, x, y), x < 4 ? Red : Blue) << x << "," << y;
  }
  // The indices {1, 3, 1, 1} run row by row over (3, 2), (4, 2), (3, 3) and (4, 3), so (4, 2) is
  // the one pixel of the block that is not painted Green.
  ASSERT_EQ(decoder->DecodeFrame(1, frame, &message), S_OK) << message;
  EXPECT_EQ(PixelAt(frame, 3, 2), Green);
  EXPECT_EQ(PixelAt(frame, 4, 2), Blue);  // transparent: frame 0 shows through
  EXPECT_EQ(PixelAt(frame, 3, 3), Green);
  EXPECT_EQ(PixelAt(frame, 5, 2), Blue);
  ASSERT_EQ(decoder->DecodeFrame(2, frame, &message), S_OK) << message;
  EXPECT_EQ(PixelAt(frame, 0, 0), White);
  // Frame 0 had Red here. Disposal 2 clears to transparent and does not bring the earlier picture
  // back, while (2, 2), just outside the block, keeps its Red.
  EXPECT_EQ(PixelAt(frame, 3, 2), (Colour{0, 0, 0, 0}));  // frame 1's block was cleared
  EXPECT_EQ(PixelAt(frame, 4, 3), (Colour{0, 0, 0, 0}));
  EXPECT_EQ(PixelAt(frame, 2, 2), Red);

  // A file that lacks only its trailer keeps its frames.
  std::vector<uint8_t> noTrailer = gif;
  // The trailer is the single last byte of a GIF.
  noTrailer.pop_back();
  // A fresh decoder is asked for frame 2 straight away, so it has to get through frames 0 and 1 by
  // itself.
  Decoded d = Decode(noTrailer, 2);
  ASSERT_EQ(d.openResult, S_OK) << d.message;
  EXPECT_EQ(d.decoder->frameCount(), 3);
  EXPECT_EQ(d.decodeResult, S_OK) << d.message;
}

// Frame 1 is requested first and frame 0 after it, so the decoder must be able to skip ahead and
// to rewind. Both land in the same `frame`, whose old contents must not show through.
TEST(PictureDecoder, AnimatedWebPGivesWholeCanvasFramesInAnyOrder) {
  const BgraPicture first = QuadrantPicture(16, 8);
  BgraPicture second = first;
  std::memcpy(second.pixels.data(), White.data(), 4);  // one pixel differs
  // The right half of the top row, 8 pixels, changes from Green to Red; the rest of the canvas is
  // the same in both frames.
  for (int x = 8; x < 16; ++x) std::memcpy(second.pixels.data() + x * 4, Red.data(), 4);
  const std::vector<uint8_t> webp = WebPAnimationFile({first, second});

  std::unique_ptr<Decoder> decoder;
  std::string message;
  ASSERT_EQ(Decoder::Open(webp, decoder, &message), S_OK) << message;
  ASSERT_EQ(decoder->frameCount(), 2);
  EXPECT_EQ(decoder->width(), 16);
  BgraPicture frame;
  ASSERT_EQ(decoder->DecodeFrame(1, frame, &message), S_OK) << message;
  EXPECT_TRUE(SamePixels(frame, second, 0));
  ASSERT_EQ(decoder->DecodeFrame(0, frame, &message), S_OK) << message;  // back to the start
  EXPECT_TRUE(SamePixels(frame, first, 0));
}

TEST(PictureDecoder, TiffPagesAreFramesOfTheirOwnSize) {
  TempFolder folder;
  const BgraPicture page0 = QuadrantPicture(10, 6);
  const BgraPicture page1 = QuadrantPicture(4, 12);
  Decoded d = Decode(TiffFile({page0, page1}, folder.path()), 1);
  ASSERT_EQ(d.openResult, S_OK) << d.message;
  EXPECT_EQ(d.decoder->frameCount(), 2);
  // The decoder's own width is that of the first page, although page 1 was decoded; the size of
  // another page is known from its decoded bitmap, here 4 x 12.
  EXPECT_EQ(d.decoder->width(), 10);
  ASSERT_EQ(d.decodeResult, S_OK) << d.message;
  EXPECT_TRUE(SamePixels(d.bitmap, page1, 0));

  BgraPicture none;
  // With two pages the valid indices are 0 and 1. One past the end and a negative index give the
  // same error and leave the output untouched.
  EXPECT_EQ(d.decoder->DecodeFrame(2, none), picture::E_PICTURE_NO_FRAME);
  EXPECT_EQ(d.decoder->DecodeFrame(-1, none), picture::E_PICTURE_NO_FRAME);
  EXPECT_TRUE(none.pixels.empty());
}

// Where each stored quarter shows after the EXIF orientation: 6 turns a quarter clockwise.
const std::array<Colour, 4> TurnedQuadrants[9] = {
    {},
    {Red, Green, Blue, White},  // 1 as stored
    {Green, Red, White, Blue},  // 2 mirrored left to right
    {White, Blue, Green, Red},  // 3 turned half round
    {Blue, White, Red, Green},  // 4 mirrored top to bottom
    {Red, Blue, Green, White},  // 5 mirrored along the main diagonal
    {Blue, Red, White, Green},  // 6 turned a quarter clockwise
    {White, Green, Blue, Red},  // 7 mirrored along the other diagonal
    {Green, White, Red, Blue},  // 8 turned a quarter anticlockwise
};

// One JPEG is tagged with each orientation in both TIFF byte orders, so a difference between runs
// can come from the EXIF data alone.
TEST(PictureDecoder, JpegExifOrientationTurnsThePicture) {
  const std::vector<uint8_t> jpeg = JpegFile(QuadrantPicture(64, 32));
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (bool bigEndian : {false, true}) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + (bigEndian ? " big-endian" : " little-endian"));
      Decoded d = Decode(WithExifOrientation(jpeg, orientation, bigEndian, false));
      ASSERT_EQ(d.openResult, S_OK) << d.message;
      EXPECT_EQ(d.decoder->orientation(), orientation);
      // Orientations 5 to 8 exchange the axes, so 64 x 32 becomes 32 x 64. The decoder must report
      // the turned size, and the bitmap must agree with it.
      const bool swapped = orientation >= 5;
      EXPECT_EQ(d.decoder->width(), swapped ? 32 : 64);
      EXPECT_EQ(d.decoder->height(), swapped ? 64 : 32);
      ASSERT_EQ(d.decodeResult, S_OK) << d.message;
      EXPECT_EQ(d.bitmap.width, d.decoder->width());
      EXPECT_EQ(d.bitmap.height, d.decoder->height());
      EXPECT_TRUE(QuadrantsAre(d.bitmap, TurnedQuadrants[orientation], 16));
    }
  }
}

// The value 6 would be valid but has the wrong type; 0 and 9 have the right type but lie outside
// the range. Each must be ignored, giving orientation 1 and the picture as stored, without failing
// the file.
TEST(PictureDecoder, ExifOrientationCountsOnlyAsAShortFromOneToEight) {
  const std::vector<uint8_t> jpeg = JpegFile(QuadrantPicture(64, 32));
  struct Case {
    const char* name;
    int value;
    bool asLong;
  };
  for (const Case& c : {Case{"stored as LONG", 6, true}, Case{"zero", 0, false}, Case{"nine", 9, false}}) {
    SCOPED_TRACE(c.name);
    Decoded d = Decode(WithExifOrientation(jpeg, c.value, false, c.asLong));
    ASSERT_EQ(d.decodeResult, S_OK) << d.message;
    EXPECT_EQ(d.decoder->orientation(), 1);
    EXPECT_EQ(d.decoder->width(), 64);
    EXPECT_TRUE(QuadrantsAre(d.bitmap, TurnedQuadrants[1], 16));
  }
}

// The fixture is made with orientation 6, so the stored 64 x 32 picture must come out as 32 x 64,
// with the same quadrant order as a JPEG of that orientation.
TEST(PictureDecoder, HeifTurnsByItsOwnRotationBoxes) {
  const std::vector<uint8_t> heic = HeifFile(QuadrantPicture(64, 32), false, 6);
  ASSERT_FALSE(heic.empty()) << "no HEVC encoder";
  Decoded d = Decode(heic);
  ASSERT_EQ(d.openResult, S_OK) << d.message;
  EXPECT_EQ(d.decoder->width(), 32);
  EXPECT_EQ(d.decoder->height(), 64);
  ASSERT_EQ(d.decodeResult, S_OK) << d.message;
  EXPECT_EQ(d.bitmap.width, 32);
  EXPECT_TRUE(QuadrantsAre(d.bitmap, TurnedQuadrants[6], 16));
}

// The TIFF (little-endian, as libtiff writes here) with its first page's width and height
// tags changed to `side`.
std::vector<uint8_t> WithTiffSize(std::vector<uint8_t> tiff, uint16_t side) {
  auto read16 = [&](size_t at) { return static_cast<uint16_t>(tiff[at] | tiff[at + 1] << 8); };
  auto read32 = [&](size_t at) { return static_cast<uint32_t>(read16(at) | read16(at + 2) << 16); };
  // Bytes 4 to 7 of a TIFF header hold the offset of the first page's directory.
  const size_t ifd = read32(4);
  for (int i = 0, count = read16(ifd); i < count; ++i) {
    // A directory is a 2-byte count followed by entries of 12 bytes: tag at 0, type at 2, count at
    // 4, value at 8.
    const size_t entry = ifd + 2 + 12 * i;
    const uint16_t tag = read16(entry);
    if (tag != 256 && tag != 257) continue;  // ImageWidth, ImageLength
    const uint16_t type = read16(entry + 2);
    const uint32_t value = type == 3 ? side : uint32_t{side};  // SHORT or LONG, in the entry
    // Writes the low byte first. A SHORT fills just 2 of the 4 value bytes, so the other two are
    // left as they were.
    for (int b = 0; b < (type == 3 ? 2 : 4); ++b) tiff[entry + 8 + b] = static_cast<uint8_t>(value >> (8 * b));
  }
  return tiff;
}

// Headers claiming huge pictures, each in a file of a few hundred bytes.
std::vector<std::pair<const char*, std::vector<uint8_t>>> OversizedFiles() {
  std::vector<std::pair<const char*, std::vector<uint8_t>>> files;
  files.emplace_back("PNG 100000 x 100000", PngHeaderOnly(100000, 100000));
  files.emplace_back("BMP 100000 x 100000", BmpHeaderOnly(100000, 100000, 24));
  files.emplace_back("BMP top-down 100000 x 100000", BmpHeaderOnly(100000, -100000, 32));

  std::vector<uint8_t> jpeg = JpegFile(QuadrantPicture(16, 16));
  // The search starts after the 2-byte start marker, and the bound keeps the last patched byte, i
  // + 8, inside the file. 0xEA60 is 60000.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      jpeg[i + 5] = 0xEA, jpeg[i + 6] = 0x60, jpeg[i + 7] = 0xEA, jpeg[i + 8] = 0x60;  // 60000 each
      break;
    }
  }
  files.emplace_back("JPEG 60000 x 60000", jpeg);

  std::vector<uint8_t> gif = GifFile(4, 4, {GifFrame{0, 0, 4, 4, false, 1, -1, std::vector<uint8_t>(16, 0)}});
  // The six signature bytes are followed by width and height, 2 bytes each.
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;  // logical screen 65535 x 65535
  files.emplace_back("GIF 65535 x 65535", gif);

  std::vector<uint8_t> webp = WebPLossyFile(QuadrantPicture(16, 16));
  // The size sits at bytes 26 to 29 only when the first chunk is a plain lossy one, so the chunk
  // name is checked before patching.
  if (std::memcmp(webp.data() + 12, "VP8 ", 4) == 0) {
    // 0x3FFF is the largest size that the 14-bit fields hold. It stays under 16384 a side, but
    // 16383 x 16383 is about 268 million pixels, so this case meets the area limit and not the
    // side limit.
    webp[26] = webp[28] = 0xFF, webp[27] = webp[29] = 0x3F;  // 16383 x 16383: over the megapixels
  }
  files.emplace_back("WebP 16383 x 16383", webp);

  std::vector<uint8_t> heic = HeifFile(QuadrantPicture(64, 32), false, 1);
  // There is no break, so each "ispe" box found is patched and no smaller size is left in another
  // one. The bound covers the name, the version and flags, and both sizes: 16 bytes.
  for (size_t i = 0; i + 16 <= heic.size(); ++i) {
    if (std::memcmp(heic.data() + i, "ispe", 4) == 0) {
      // version and flags, then big-endian width and height: 100000 each
      const uint8_t size[4] = {0x00, 0x01, 0x86, 0xA0};
      std::memcpy(heic.data() + i + 8, size, 4);
      std::memcpy(heic.data() + i + 12, size, 4);
    }
  }
  files.emplace_back("HEIC 100000 x 100000", heic);

  TempFolder folder;
  files.emplace_back("TIFF 65535 x 65535", WithTiffSize(TiffFile({QuadrantPicture(8, 8)}, folder.path()), 65535));
  return files;
}

TEST(PictureDecoder, RefusesHugePicturesFromTheHeaderWithoutTakingMemory) {
  // The files are all built before the loop starts, so making the fixtures does not count against
  // the memory headroom.
  for (auto& [name, bytes] : OversizedFiles()) {
    SCOPED_TRACE(name);
    // With only 64 MB to grow, any attempt to allocate the claimed pixels would fail.
    const int code = ExitCodeWithMemoryHeadroom(64 << 20, [&bytes = bytes] {
      // The check reports through its return value: 1 for a wrong error code, 2 for a decoder
      // handed out or a message without the limit, 3 for a failed allocation, 0 when all is well.
      try {
        std::unique_ptr<Decoder> decoder;
        std::string message;
        const HRESULT hr = Decoder::Open(bytes, decoder, &message);
        if (hr != picture::E_PICTURE_TOO_LARGE) return 1;
        if (decoder || message.find("at most 16384 a side") == std::string::npos) return 2;
        return 0;
      } catch (const std::bad_alloc&) {
        return 3;
      }
    });
    EXPECT_EQ(code, 0);
  }
}

TEST(PictureDecoder, SizeLimitsAreSixteenThousandASideAndSixtyFourMegapixels) {
  struct Case {
    int32_t width, height;
    HRESULT expected;
  };
  // 16384 x 4096 and 8192 x 8192 are both 67,108,864 pixels, exactly at the limit; one more row of
  // 16384 goes over it. The negative height is a top-down bitmap and counts by its magnitude. A
  // zero side is corrupt, not too large.
  const Case cases[] = {
      {16384, 1, S_OK},
      {16385, 1, picture::E_PICTURE_TOO_LARGE},
      {1, 16385, picture::E_PICTURE_TOO_LARGE},
      {16384, 4096, S_OK},  // exactly 64 Mi pixels
      {16384, 4097, picture::E_PICTURE_TOO_LARGE},
      {8192, -8192, S_OK},
      {0, 10, picture::E_PICTURE_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::unique_ptr<Decoder> decoder;
    EXPECT_EQ(Decoder::Open(BmpHeaderOnly(c.width, c.height, 32), decoder), c.expected);
    // A decoder is handed out exactly when the open succeeds.
    EXPECT_EQ(decoder != nullptr, c.expected == S_OK);
    if (decoder) {
      // The header is fine but the pixels are missing: refused before they are allocated.
      BgraPicture bitmap;
      EXPECT_EQ(decoder->DecodeFrame(0, bitmap), picture::E_PICTURE_CORRUPT);
      EXPECT_TRUE(bitmap.pixels.empty());
    }
  }
}

TEST(PictureDecoder, TruncatedFilesFailCleanly) {
  TempFolder folder;
  const BgraPicture opaque = QuadrantPicture(64, 32);
  const BgraPicture straight = AlphaPicture(24, 16);
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
      {"PNG", PngFile(straight)},
      {"JPEG", JpegFile(opaque)},
      {"WebP lossless", WebPLosslessFile(straight)},
      {"WebP lossy", WebPLossyFile(opaque)},
      {"WebP animation", WebPAnimationFile({straight, QuadrantPicture(24, 16)})},
      {"GIF", GifFile(8, 8, {GifFrame{0, 0, 8, 8, false, 1, -1, std::vector<uint8_t>(64, 1)}})},
      {"TIFF", TiffFile({straight}, folder.path())},
      {"BMP", [&] {
         std::vector<uint8_t> out;
         // EXPECT, because ASSERT returns without a value and cannot be used in a lambda that
         // returns one.
         EXPECT_EQ(picture::EncodeBmp(opaque.pixels.data(), 64, 32, opaque.stride, picture::BmpKind::BottomUp24, out), S_OK);
         return out;
       }()},
      {"HEIC", HeifFile(opaque, false, 1)},
  };
  for (const auto& [name, whole] : files) {
    ASSERT_FALSE(whole.empty()) << name;
    // The whole file must decode first; otherwise the failures below would prove nothing about the
    // cut.
    ASSERT_EQ(Decode(whole).decodeResult, S_OK) << name;
    // The longest cut keeps 80 percent. A file that lacks just its last byte can still decode, as
    // the GIF without its trailer does.
    for (double fraction : {0.0, 0.1, 0.5, 0.8}) {
      // At least 10 bytes are kept, so the fraction 0.0 tests a bare signature and not an empty
      // file.
      const size_t keep = std::max<size_t>(10, static_cast<size_t>(whole.size() * fraction));
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(keep) + " of " + std::to_string(whole.size()));
      Decoded d = Decode(std::vector<uint8_t>(whole.begin(), whole.begin() + keep));
      // Some cuts are noticed on opening and others when the pixels are read; the first failure is
      // the one that counts.
      const HRESULT hr = Failed(d.openResult) ? d.openResult : d.decodeResult;
      EXPECT_TRUE(hr == picture::E_PICTURE_CORRUPT || hr == E_PICTURE_FORMAT_UNKNOWN) << std::hex << hr;
      EXPECT_FALSE(d.message.empty());
      // A failed decode must not hand over the rows it managed to read.
      EXPECT_TRUE(d.bitmap.pixels.empty());
    }
  }
}

// The MP4 sample is a complete 24-byte "ftyp" box, the same kind of box that begins a HEIF file,
// so the brand inside it has to decide.
TEST(PictureDecoder, UnknownBytesAreNoKnownFormat) {
  std::vector<uint8_t> mp4 = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,
                              'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
  std::vector<uint8_t> noise(300);
  // A fixed sequence, starting 17, 148, 23, so each run tests the same bytes.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 17);
  // The last sample has the "BM" signature and a full 14-byte file header, but then gives 99 as
  // the size of the next header, so the signature alone must not make it a BMP.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}},
      {"noise", noise},
      {"MP4 video", mp4},
      {"BM with no bitmap header", {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 99, 0, 0, 0, 0, 0}},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::unique_ptr<Decoder> decoder;
    std::string message;
    EXPECT_EQ(Decoder::Open(bytes, decoder, &message), E_PICTURE_FORMAT_UNKNOWN);
    EXPECT_EQ(decoder, nullptr);
    EXPECT_FALSE(message.empty());
  }
}

TEST(PictureDecoder, ReadsTheAstronautPhotograph) {
  const std::filesystem::path path = std::filesystem::path(QV_SOURCE_DIR) / ".." / "shared" / "media" / "astronaut.png";
  // The photograph is optional: without it the test is skipped, not failed.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  Decoded d = Decode(ReadFile(path));
  ASSERT_EQ(d.openResult, S_OK) << d.message;
  EXPECT_EQ(d.decoder->format(), Format::Png);
  EXPECT_EQ(d.decoder->width(), 512);
  EXPECT_EQ(d.decoder->height(), 512);
  ASSERT_EQ(d.decodeResult, S_OK) << d.message;
  // Asserted before the loop, which reads four bytes at a time and compares each pixel with the
  // first.
  ASSERT_EQ(d.bitmap.pixels.size(), size_t{512} * 512 * 4);
  // An RGB photograph: opaque everywhere, and not one flat colour.
  bool opaque = true, varied = false;
  for (size_t i = 0; i < d.bitmap.pixels.size(); i += 4) {
    opaque = opaque && d.bitmap.pixels[i + 3] == 255;
    varied = varied || std::memcmp(&d.bitmap.pixels[i], d.bitmap.pixels.data(), 3) != 0;
  }
  EXPECT_TRUE(opaque);
  EXPECT_TRUE(varied);
}

}  // namespace
