/*
 * Draws small BGRA pictures, turns them into encoded files or bare headers, and compares decoded
 * pixels with what was drawn. Patterns start in Blank, which leaves no padding between rows, and
 * are written through Put and read back through PixelAt. The file builders take such a bitmap and
 * return the finished bytes; the TIFF one goes through a file on disk and reads it back. Headers
 * made by hand are built with the Append helpers, which fix the byte order explicitly. The rest
 * gives a test its own folder and a child process with limited memory.
 */
#include "tests/picture/fixtures.h"

#include <gif_lib.h>
#include <libheif/heif.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace picture_test {

using picture::BgraPicture;

namespace {

// Zero bytes make every pixel transparent black until it is drawn. The stride is exactly four
// bytes a pixel, which ToBgr relies on. The cast makes the size multiplication run in size_t
// instead of int.
BgraPicture Blank(int width, int height) {
  BgraPicture bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.stride = width * 4;
  bitmap.pixels.assign(static_cast<size_t>(bitmap.stride) * height, 0);
  return bitmap;
}

// The caller keeps x and y inside the bitmap. In a picture 5 pixels wide the stride is 20, so
// pixel (2, 1) starts at byte 20 + 8 = 28.
void Put(BgraPicture& bitmap, int x, int y, Colour colour) {
  std::memcpy(bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.stride + x * 4, colour.data(), 4);
}

std::string Describe(Colour c) {
  return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
         std::to_string(c[3]) + ")";
}

// The tolerance is inclusive and applies to alpha as well as the colours, so 0 asks for an exact
// match.
bool Near(Colour a, Colour b, int tolerance) {
  for (int i = 0; i < 4; ++i) {
    if (std::abs(int{a[i]} - int{b[i]}) > tolerance) return false;
  }
  return true;
}

// The casts keep the low eight bits of each part: 0x0112 becomes 01 12 in big-endian order and 12
// 01 in little-endian order.
void Append16(std::vector<uint8_t>& out, uint16_t value, bool bigEndian) {
  if (bigEndian) out.insert(out.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
  else out.insert(out.end(), {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

// Both the order of the halves and the order inside each half follow the flag, so 54 is 00 00 00
// 36 big-endian and 36 00 00 00 little-endian.
void Append32(std::vector<uint8_t>& out, uint32_t value, bool bigEndian) {
  if (bigEndian) {
    Append16(out, static_cast<uint16_t>(value >> 16), true);
    Append16(out, static_cast<uint16_t>(value), true);
  } else {
    Append16(out, static_cast<uint16_t>(value), false);
    Append16(out, static_cast<uint16_t>(value >> 16), false);
  }
}

// Writes a PNG chunk: length, type, data, checksum. The length counts the data alone, while the
// checksum covers type and data, which is why the start is noted after the length is written.
// Empty data still gives a valid chunk of 12 bytes. The type must have four characters.
void AppendChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  Append32(out, static_cast<uint32_t>(data.size()), true);
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Append32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))), true);
}

// Output callback for giflib, which hands over the file piece by piece. UserData is the vector
// given to EGifOpen, and returning the full length tells giflib that the write succeeded.
int WriteGifBytes(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// Output callback for libheif; userData is the vector that HeifFile passes to heif_context_write.
// The bytes are appended, so earlier output is kept.
heif_error WriteHeifBytes(heif_context*, const void* data, size_t size, void* userData) {
  auto* out = static_cast<std::vector<uint8_t>*>(userData);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

BgraPicture QuadrantPicture(int width, int height) {
  BgraPicture bitmap = Blank(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // With an odd size the extra column or row goes to the right or bottom half: at width 5 the
      // split is at 2, so columns 0 and 1 are left and 2 to 4 are right.
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      Put(bitmap, x, y, bottom ? (right ? White : Blue) : (right ? Green : Red));
    }
  }
  return bitmap;
}

BgraPicture AlphaPicture(int width, int height) {
  BgraPicture bitmap = Blank(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int i = y * width + x;
      // The first two pixels pin the extreme alphas, and the rest step by 37 and wrap: pixel 2
      // gets 74 and pixel 7 gets 259 - 256 = 3.
      const uint8_t alpha = i == 0 ? 0 : i == 1 ? 255 : static_cast<uint8_t>((i * 37) % 256);
      // The casts wrap modulo 256, so large pictures stay well defined: at pixel 67 the red value
      // is 200 - 201 = -1, stored as 255. Pixel 0 has colour 7, 3, 200 under alpha 0, so straight
      // and premultiplied forms differ there.
      Put(bitmap, x, y, {static_cast<uint8_t>(x * 29 + 7), static_cast<uint8_t>(y * 41 + 3),
                         static_cast<uint8_t>(200 - i * 3), alpha});
    }
  }
  return bitmap;
}

Colour PixelAt(const BgraPicture& bitmap, int x, int y) {
  Colour colour;
  std::memcpy(colour.data(), bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.stride + x * 4, 4);
  return colour;
}

Colour Premultiplied(Colour straight) {
  Colour out = straight;
  // Adding 127 before dividing rounds to the nearest value: 201 at alpha 200 is (40200 + 127) /
  // 255 = 158, where plain division would give 157. Alpha 255 leaves the colour as it is, alpha 0
  // makes it 0, and alpha itself is not changed.
  for (int i = 0; i < 3; ++i) out[i] = static_cast<uint8_t>((straight[i] * straight[3] + 127) / 255);
  return out;
}

BgraPicture PremultipliedCopy(const BgraPicture& straight) {
  BgraPicture out = straight;
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) Put(out, x, y, Premultiplied(PixelAt(straight, x, y)));
  }
  return out;
}

std::vector<uint8_t> ToBgr(const BgraPicture& bitmap) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(bitmap.width) * bitmap.height * 3);
  // Walks the bytes as one run without looking at the stride, so rows must have no padding;
  // padding would come out as extra pixels.
  for (size_t i = 0; i < bitmap.pixels.size(); i += 4) {
    out.insert(out.end(), bitmap.pixels.begin() + i, bitmap.pixels.begin() + i + 3);
  }
  return out;
}

::testing::AssertionResult QuadrantsAre(const BgraPicture& bitmap, const std::array<Colour, 4>& expected, int tolerance) {
  // Samples lie well inside the quarters, away from the edges where a lossy codec mixes
  // neighbouring colours. At width 8 the columns are 2 and 6.
  const int xs[2] = {bitmap.width / 4, bitmap.width * 3 / 4};
  const int ys[2] = {bitmap.height / 4, bitmap.height * 3 / 4};
  const char* names[4] = {"top left", "top right", "bottom left", "bottom right"};
  for (int q = 0; q < 4; ++q) {
    // The remainder picks the column and the quotient the row, matching the order of the names: q
    // = 2 is left and bottom. The first quarter that differs ends the check.
    const Colour actual = PixelAt(bitmap, xs[q % 2], ys[q / 2]);
    if (!Near(actual, expected[q], tolerance)) {
      return ::testing::AssertionFailure() << names[q] << " is " << Describe(actual) << ", expected "
                                           << Describe(expected[q]);
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult SamePixels(const BgraPicture& actual, const BgraPicture& expected, int tolerance) {
  // The size is checked before any pixel is read, so the loop below cannot run past the actual
  // pixels. The actual picture must also have tightly packed rows, even if its colours are right.
  if (actual.width != expected.width || actual.height != expected.height || actual.stride != actual.width * 4 ||
      actual.pixels.size() != static_cast<size_t>(actual.stride) * actual.height) {
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << " stride "
                                         << actual.stride << ", expected " << expected.width << "x"
                                         << expected.height;
  }
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      if (!Near(PixelAt(actual, x, y), PixelAt(expected, x, y), tolerance)) {
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is "
                                             << Describe(PixelAt(actual, x, y)) << ", expected "
                                             << Describe(PixelAt(expected, x, y));
      }
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<uint8_t> PngFile(const BgraPicture& straight) {
  std::vector<uint8_t> out;
  // A failed encode throws, so a test stops here and does not go on with empty bytes as its input.
  if (Failed(picture::EncodePng(straight.pixels.data(), straight.width, straight.height, straight.stride,
                                picture::Layout::Bgra, out))) {
    throw std::runtime_error("PNG fixture");
  }
  return out;
}

std::vector<uint8_t> JpegFile(const BgraPicture& opaque) {
  std::vector<uint8_t> out;
  if (Failed(picture::EncodeJpeg(opaque.pixels.data(), opaque.width, opaque.height, opaque.stride,
                                 picture::Layout::Bgra, 0.95f, out))) {
    throw std::runtime_error("JPEG fixture");
  }
  return out;
}

std::vector<uint8_t> WebPLosslessFile(const BgraPicture& straight) {
  uint8_t* data = nullptr;
  // libwebp allocates the result, so it is copied into the vector and then released with WebPFree.
  // Its default settings may change the colour under fully transparent pixels, even though the
  // encoding is lossless.
  const size_t size = WebPEncodeLosslessBGRA(straight.pixels.data(), straight.width, straight.height,
                                             straight.stride, &data);
  std::vector<uint8_t> out(data, data + size);
  WebPFree(data);
  return out;
}

std::vector<uint8_t> WebPLossyFile(const BgraPicture& opaque) {
  // Three-byte pixels give libwebp no alpha to store. The stride passed below is therefore width *
  // 3, not the stride of the bitmap.
  const std::vector<uint8_t> bgr = ToBgr(opaque);
  uint8_t* data = nullptr;
  const size_t size = WebPEncodeBGR(bgr.data(), opaque.width, opaque.height, opaque.width * 3, 95.0f, &data);
  std::vector<uint8_t> out(data, data + size);
  WebPFree(data);
  return out;
}

std::vector<uint8_t> WebPAnimationFile(const std::vector<BgraPicture>& straightFrames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  // The first frame sets the canvas size, so the list must not be empty.
  const BgraPicture& first = straightFrames.front();
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(first.width, first.height, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const BgraPicture& frame : straightFrames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Must be set before the import, which then stores ARGB pixels; otherwise it would convert
    // them to YUV and lose exact colours.
    picture.use_argb = 1;
    picture.width = frame.width;
    picture.height = frame.height;
    WebPPictureImportBGRA(&picture, frame.pixels.data(), frame.stride);
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // The null frame marks the end and gives the last frame its duration. Timestamps are start times
  // in milliseconds, so two frames start at 0 and 100 and the animation ends at 200.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  // Copied before WebPDataClear frees the assembled bytes.
  std::vector<uint8_t> out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

std::vector<uint8_t> GifFile(int screenWidth, int screenHeight, const std::vector<GifFrame>& frames) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, WriteGifBytes, &error);
  // Must come before the screen descriptor, as the version is written at the head of the file. The
  // graphics control extensions used below belong to GIF89a.
  EGifSetGifVersion(gif, true);
  const Colour table[4] = {Red, Green, Blue, White};
  GifColorType colours[4];
  // Colour is ordered B, G, R, A and giflib wants R, G, B, so the indices run backwards: Red
  // becomes 220, 30, 40.
  for (int i = 0; i < 4; ++i) colours[i] = {table[i][2], table[i][1], table[i][0]};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, map);
  GifFreeMapObject(map);
  for (const GifFrame& frame : frames) {
    // The braces zero the other fields, so there is no delay and no wait for input. A transparent
    // index of -1 means none to giflib.
    GraphicsControlBlock control{};
    control.DisposalMode = frame.disposal;
    control.TransparentColor = frame.transparent;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    // A graphics control extension applies to the image after it, so it has to precede the image
    // descriptor.
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
    EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, frame.interlaced, nullptr);
    // An interlaced image stores its rows pass by pass.
    std::vector<int> rows;
    if (frame.interlaced) {
      for (int pass : {0, 1, 2, 3}) {
        // For a height of 10 the passes give rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. In
        // a very short image a pass whose start is beyond the last row adds nothing.
        const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int y = start[pass]; y < frame.height; y += step[pass]) rows.push_back(y);
      }
    } else {
      for (int y = 0; y < frame.height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      // Takes a copy because EGifPutLine wants a pointer it may write through. The frame must hold
      // width * height indices.
      std::vector<GifPixelType> line(frame.indices.begin() + y * frame.width,
                                     frame.indices.begin() + (y + 1) * frame.width);
      EGifPutLine(gif, line.data(), frame.width);
    }
  }
  // Closing writes the end of the GIF, so the vector is complete only after this call.
  EGifCloseFile(gif, &error);
  return out;
}

std::vector<uint8_t> TiffFile(const std::vector<BgraPicture>& straightPages, const std::filesystem::path& folder) {
  // The name is fixed, so a second call with the same folder replaces the earlier file.
  const std::filesystem::path path = folder / "pages.tif";
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  if (!tiff) throw std::runtime_error("TIFF fixture");
  for (const BgraPicture& page : straightPages) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    // Declares the fourth sample as straight alpha, so a reader knows that the colours have not
    // been multiplied by it.
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // Small strips spread even a small page over several: 5 rows make strips of 2, 2 and 1.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    std::vector<uint8_t> row(static_cast<size_t>(page.width) * 4);
    for (int y = 0; y < page.height; ++y) {
      for (int x = 0; x < page.width; ++x) {
        const Colour c = PixelAt(page, x, y);
        const uint8_t rgba[4] = {c[2], c[1], c[0], c[3]};
        std::memcpy(row.data() + x * 4, rgba, 4);
      }
      TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0);
    }
    // Ends this page and starts the next, which is why every tag is set again for each page.
    TIFFWriteDirectory(tiff);
  }
  // The file has to be closed before it is read back, so that everything is on disk.
  TIFFClose(tiff);
  return ReadFile(path);
}

std::vector<uint8_t> HeifFile(const BgraPicture& opaque, bool av1, int orientation) {
  heif_init(nullptr);  // kept for the process, as the decoder keeps its own
  const heif_compression_format format = av1 ? heif_compression_AV1 : heif_compression_HEVC;
  std::vector<uint8_t> out;
  // An empty result lets a test tell that this build of libheif cannot write the format. A failed
  // encode further down also returns empty.
  if (!heif_have_encoder_for_format(format)) return out;
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(context, format, &encoder);
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_image* image = nullptr;
  heif_image_create(opaque.width, opaque.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, opaque.width, opaque.height, 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < opaque.height; ++y) {
    for (int x = 0; x < opaque.width; ++x) {
      const Colour c = PixelAt(opaque, x, y);
      // Rows are stepped by the stride libheif reports, as it may pad them beyond width * 3.
      uint8_t* target = plane + y * stride + x * 3;
      target[0] = c[2];
      target[1] = c[1];
      target[2] = c[0];
    }
  }
  heif_encoding_options* options = heif_encoding_options_alloc();
  // The number follows the EXIF orientation values 1 to 8, which heif_orientation shares.
  options->image_orientation = static_cast<heif_orientation>(orientation);
  const heif_error encoded = heif_context_encode_image(context, image, encoder, options, nullptr);
  heif_encoding_options_free(options);
  heif_image_release(image);
  heif_encoder_release(encoder);
  if (encoded.code == heif_error_Ok) {
    heif_writer writer{1, WriteHeifBytes};
    heif_context_write(context, &writer, &out);
  }
  heif_context_free(context);
  return out;
}

std::vector<uint8_t> WithExifOrientation(std::vector<uint8_t> jpeg, int orientation, bool bigEndian, bool asLong) {
  std::vector<uint8_t> tiff;
  tiff.insert(tiff.end(), bigEndian ? std::initializer_list<uint8_t>{'M', 'M'} : std::initializer_list<uint8_t>{'I', 'I'});
  Append16(tiff, 42, bigEndian);
  // The offset counts from the byte order mark: 2 bytes of mark, 2 of the number 42 and 4 of this
  // field make 8.
  Append32(tiff, 8, bigEndian);  // the first IFD follows the header
  Append16(tiff, 1, bigEndian);  // one entry
  Append16(tiff, 0x0112, bigEndian);
  // TIFF type 3 is SHORT and 4 is LONG; the entry is tag, type, count and a four-byte value, 12
  // bytes in all.
  Append16(tiff, asLong ? 4 : 3, bigEndian);
  Append32(tiff, 1, bigEndian);
  if (asLong) {
    Append32(tiff, static_cast<uint32_t>(orientation), bigEndian);
  } else {
    // A SHORT sits at the start of the four-byte value field and is padded after it. Big-endian
    // orientation 6 is 00 06 00 00 here, but 00 00 00 06 as a LONG.
    Append16(tiff, static_cast<uint16_t>(orientation), bigEndian);
    Append16(tiff, 0, bigEndian);
  }
  Append32(tiff, 0, bigEndian);  // no next IFD

  std::vector<uint8_t> app1 = {0xFF, 0xE1};
  // The segment length includes its own 2 bytes and the 6 of the identifier but not the marker.
  // The TIFF part is 8 + 2 + 12 + 4 = 26 bytes, so the length is 34. JPEG lengths are big-endian
  // whatever order the TIFF part uses.
  Append16(app1, static_cast<uint16_t>(2 + 6 + tiff.size()), true);
  app1.insert(app1.end(), {'E', 'x', 'i', 'f', 0, 0});
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());  // right after SOI
  return jpeg;
}

std::vector<uint8_t> BmpHeaderOnly(int32_t width, int32_t height, int bitsPerPixel) {
  std::vector<uint8_t> out = {'B', 'M'};
  // 54 is the 14-byte file header plus the 40-byte information header, used both as file size and
  // as pixel offset, so the pixels would begin just where the data ends.
  Append32(out, 54, false);
  Append32(out, 0, false);
  Append32(out, 54, false);
  Append32(out, 40, false);
  Append32(out, static_cast<uint32_t>(width), false);
  // The cast keeps the bits of a negative height: -2 is stored as FE FF FF FF.
  Append32(out, static_cast<uint32_t>(height), false);
  Append16(out, 1, false);
  Append16(out, static_cast<uint16_t>(bitsPerPixel), false);
  for (int i = 0; i < 6; ++i) Append32(out, 0, false);
  return out;
}

std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  Append32(ihdr, width, true);
  Append32(ihdr, height, true);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, deflate, no filter or interlace
  // The chunks carry correct lengths and checksums, so what a reader meets is the claimed size and
  // the lack of pixel data, not a damaged chunk.
  AppendChunk(out, "IHDR", ihdr);
  AppendChunk(out, "IDAT", {0x78, 0x9C, 0x01, 0x00});
  AppendChunk(out, "IEND", {});
  return out;
}

int ExitCodeWithMemoryHeadroom(size_t headroom, const std::function<int()>& body) {
  // Empties the stdio buffers before the fork, so the child does not inherit pending output and
  // print it a second time.
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    // The first number in statm is the whole address space in pages. With 1000 pages of 4096 bytes
    // and 1048576 bytes of headroom the limit is 5144576.
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
    const rlimit bound{limit, limit};
    // Exit code 125 means that the limit could not be set and the body never ran.
    if (pages == 0 || setrlimit(RLIMIT_AS, &bound) != 0) _exit(125);
    // Leaves without running the exit handlers and static destructors inherited from the test
    // process. Only the low eight bits of the result reach the parent, so the body should return 0
    // to 255.
    _exit(body());
  }
  int status = 0;
  // A failed fork or wait also gives -1, the same as a child ended by a signal.
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv_picture_XXXXXX").string();
  // Replaces the X characters in the string itself, so the path is stored only after this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // Taking an error code keeps remove_all from throwing out of the destructor when something
  // cannot be removed.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Stream buffer iterators copy every byte, including white space. A file that cannot be opened
// gives an empty vector.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace picture_test
