// Picture files: decoding PNG, JPEG, WebP, GIF, TIFF, HEIF/HEIC/AVIF and BMP from a memory
// copy of a whole file into premultiplied BGRA, turned upright by the EXIF orientation; and
// encoding PNG, JPEG and BMP.
//
// Threads: every function may be called from any thread. A Decoder is used by one thread at
// a time; different decoders may run on different threads at once.
// Failures come back as an HRESULT; nothing here logs. Where a function takes a
// `std::string* message`, a failure also fills it (when not null) with a short English text
// saying what was wrong with the picture, for the caller's log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/core/core.h"

namespace picture {

// Failure codes besides E_PICTURE_FORMAT_UNKNOWN (core.h: no decoder knows the bytes).
// The picture is wider or taller than MaxSide, or has more than MaxPixels pixels.
constexpr HRESULT E_PICTURE_TOO_LARGE = static_cast<HRESULT>(0x88982F51);
// The bytes are damaged or cut short.
constexpr HRESULT E_PICTURE_CORRUPT = static_cast<HRESULT>(0x88982F60);
// DecodeFrame was asked for a frame the picture does not have.
constexpr HRESULT E_PICTURE_NO_FRAME = static_cast<HRESULT>(0x88982F62);
// A known format in a variant that is not read (a CMYK JPEG, a run-length BMP …).
constexpr HRESULT E_PICTURE_UNSUPPORTED = static_cast<HRESULT>(0x88982F80);

// Pictures beyond these are refused from their header, before any pixel memory is taken,
// so that a small crafted file cannot exhaust memory. 64 Mi pixels are 256 MB of BGRA.
constexpr int MaxSide = 16384;
constexpr int64_t MaxPixels = int64_t{64} * 1024 * 1024;

enum class Format { Png, Jpeg, WebP, Gif, Tiff, Heif, Bmp };

// A decoded picture: 32-bit BGRA, premultiplied alpha (each colour byte already multiplied
// by alpha / 255), rows top-down, stride == width × 4. The BgraPicture owns its pixels.
struct BgraPicture {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<uint8_t> pixels;
};

class Decoder {
 public:
  // Detects the format from the bytes and reads the header. The decoder takes the bytes and
  // reads only them, never a file. Pictures over the size limits give E_PICTURE_TOO_LARGE,
  // bytes of no known format E_PICTURE_FORMAT_UNKNOWN (also empty bytes), a damaged header
  // E_PICTURE_CORRUPT. On failure `out` is empty.
  [[nodiscard]] static HRESULT Open(std::vector<uint8_t> bytes, std::unique_ptr<Decoder>& out,
                      std::string* message = nullptr);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  Format format() const;
  // Size of frame 0 as DecodeFrame gives it, that is after the EXIF orientation (5 to 8
  // swap width and height). For GIF and animated WebP, the size of the whole canvas.
  int width() const;
  int height() const;
  // At least 1. Animated GIF and WebP give their frames, TIFF its pages; the rest 1.
  int frameCount() const;
  // The EXIF orientation (1 to 8) that DecodeFrame applies: read from a JPEG's APP1 block;
  // 1 for every other format (HEIF pictures are turned by the library from their own boxes).
  int orientation() const;

  // Decodes frame `index` (0 ≤ index < frameCount()) into `out`, upright. Animation frames
  // are whole canvases with the frames before them composed in. TIFF pages may differ in
  // size; each is checked against the limits. On failure `out` is left empty. A picture that
  // decoded with a warning (damaged JPEG data, say) succeeds with the warning in `message`.
  [[nodiscard]] HRESULT DecodeFrame(int index, BgraPicture& out, std::string* message = nullptr);

  class Reader;  // One per format; private to the module.

 private:
  Decoder(std::vector<uint8_t> bytes, Format format);

  std::vector<uint8_t> bytes_;  // Declared before reader_: the reader points into it.
  std::unique_ptr<Reader> reader_;
  Format format_;
  int width_ = 0;
  int height_ = 0;
  int frameCount_ = 1;
  int orientation_ = 1;
};

// ---------------------------------------------------------------------------------------
// Encoding. The pixels are read only during the call; the caller keeps them.

enum class Layout {
  Bgra,               // 4 bytes a pixel, straight alpha
  PremultipliedBgra,  // 4 bytes a pixel, colour multiplied by alpha (a BgraPicture, a canvas)
  Bgr,                // 3 bytes a pixel, opaque
};

// Every encoder gives E_POINTER for no pixels and E_INVALIDARG for a width or height below 1,
// a size over the decoder's limits (MaxSide, MaxPixels) or a stride shorter than a row; on
// failure `out` is empty.

// A PNG of 8-bit BGRA with straight alpha (Bgr input: 8-bit BGR). Premultiplied input is
// first un-premultiplied: each colour becomes min(255, c × 255 ÷ a), and a pixel of alpha 0
// becomes all zero.
[[nodiscard]] HRESULT EncodePng(const uint8_t* pixels, int width, int height, int stride, Layout layout,
                  std::vector<uint8_t>& out);

// A baseline JPEG, 4:2:0, at quality 0..1 (as the system's encoder option "ImageQuality";
// 0.9 is its default; outside 0..1 is E_INVALIDARG). Alpha is dropped: premultiplied pixels
// come out as if over black.
[[nodiscard]] HRESULT EncodeJpeg(const uint8_t* pixels, int width, int height, int stride, Layout layout,
                   float quality, std::vector<uint8_t>& out);

// The BMP variants the program writes: a 14-byte file header and a 40-byte information
// header (no compression; image size, resolutions and colour counts 0), then the rows.
enum class BmpKind {
  TopDown32,   // 32 bits a pixel, negative height: the frame and window dumps
  BottomUp32,  // 32 bits a pixel, positive height
  BottomUp24,  // 24 bits a pixel, positive height, rows padded to 4 bytes: thumbnails
};

// `bgra` holds 4 bytes a pixel, written as they are (the fourth byte too for 32 bits, left
// out for 24). The decoder reads such a 32-bit file as opaque: without masks its fourth
// byte is no alpha.
[[nodiscard]] HRESULT EncodeBmp(const uint8_t* bgra, int width, int height, int stride, BmpKind kind,
                  std::vector<uint8_t>& out);
// EncodeBmp written to `path` atomically (see WriteFileAtomically).
[[nodiscard]] HRESULT WriteBmp(const std::filesystem::path& path, const uint8_t* bgra, int width, int height,
                 int stride, BmpKind kind);

// Writes `bytes` to a new file beside `path` and renames it over `path`, so that readers
// see the old file or the whole new one, never a part. The errno of a failing call comes
// back as an HRESULT; the temporary file is removed on failure.
[[nodiscard]] HRESULT WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace picture
