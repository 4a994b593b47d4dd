/*
 * Turns the bytes of a picture file into upright, premultiplied BGRA frames. Open names the format
 * from the leading bytes, builds the matching reader and lets it parse the header before a decoder
 * is handed out, so DecodeFrame can rely on what ReadHeader left in the reader. Sizes reported to
 * callers are those after turning, while readers work with the stored ones. The remaining
 * functions are size checks and pixel helpers; the readers share the size check and the
 * allocation.
 */
#include <libheif/heif.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "platform/picture/reader.h"

namespace picture {
namespace {

// The length is passed in because some signatures hold zero bytes, where strlen would stop. The
// size test comes first, so a short file simply does not match.
bool StartsWith(Bytes bytes, size_t offset, const char* magic, size_t length) {
  return bytes.size() >= offset + length && std::memcmp(bytes.data() + offset, magic, length) == 0;
}

// Least significant byte first: 28 00 00 00 (hex) gives 40. The caller must make sure that four
// bytes exist at the offset.
uint32_t ReadLittle32(Bytes bytes, size_t offset) {
  return uint32_t{bytes[offset]} | uint32_t{bytes[offset + 1]} << 8 |
         uint32_t{bytes[offset + 2]} << 16 | uint32_t{bytes[offset + 3]} << 24;
}

// The format from the first bytes; false when none matches. HEIF files start with an
// "ftyp" box as MP4 videos do, so libheif judges the brand.
bool DetectFormat(Bytes bytes, Format& format, std::string& message) {
  if (StartsWith(bytes, 0, "\x89PNG\r\n\x1a\n", 8)) format = Format::Png;
  else if (StartsWith(bytes, 0, "\xFF\xD8\xFF", 3)) format = Format::Jpeg;
  else if (StartsWith(bytes, 0, "GIF87a", 6) || StartsWith(bytes, 0, "GIF89a", 6)) format = Format::Gif;
  else if (StartsWith(bytes, 0, "RIFF", 4) && StartsWith(bytes, 8, "WEBP", 4)) format = Format::WebP;
  else if (StartsWith(bytes, 0, "II*\0", 4) || StartsWith(bytes, 0, "MM\0*", 4) ||
           StartsWith(bytes, 0, "II+\0", 4) || StartsWith(bytes, 0, "MM\0+", 4)) format = Format::Tiff;
  else if (StartsWith(bytes, 4, "ftyp", 4)) {
    // The library takes the length as an int, so a larger buffer is clamped rather than wrapped to
    // a negative number.
    const int length = static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX));
    switch (heif_check_filetype(bytes.data(), length)) {
      case heif_filetype_yes_supported: format = Format::Heif; return true;
      // Setting a message here makes Open report this reason; the plain false returns leave it
      // empty and get the general text.
      case heif_filetype_yes_unsupported:
        message = "a HEIF file of a kind the HEIF library cannot read";
        return false;
      default: return false;
    }
  } else if (StartsWith(bytes, 0, "BM", 2) && bytes.size() >= 18) {
    // The information header's size tells a bitmap from other files that start with "BM".
    switch (ReadLittle32(bytes, 14)) {
      case 12: case 40: case 52: case 56: case 108: case 124: format = Format::Bmp; break;
      default: return false;
    }
  } else {
    return false;
  }
  return true;
}

std::unique_ptr<Decoder::Reader> MakeReader(Format format, Bytes bytes) {
  switch (format) {
    case Format::Png: return MakePngReader(bytes);
    case Format::Jpeg: return MakeJpegReader(bytes);
    case Format::WebP: return MakeWebPReader(bytes);
    case Format::Gif: return MakeGifReader(bytes);
    case Format::Tiff: return MakeTiffReader(bytes);
    case Format::Heif: return MakeHeifReader(bytes);
    case Format::Bmp: return MakeBmpReader(bytes);
  }
  // Open passes only formats that DetectFormat has set, and each of those has a case above. A new
  // format needs a line in both functions, or Open would call through this null.
  return nullptr;
}

// Orientations 5 to 8 include a quarter turn or a transposition, so width and height change
// places.
bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

HRESULT Fail(HRESULT hr, std::string text, std::string* message) {
  if (message) *message = std::move(text);
  return hr;
}

}  // namespace

std::string SizeLimitText() {
  return "at most " + std::to_string(MaxSide) + " a side and " + std::to_string(MaxPixels / (1024 * 1024)) +
         " megapixels are read";
}

// Used for header sizes and again for sizes met while decoding. The sides are tested before the
// product, and 64-bit arguments keep the product of two permitted sides from overflowing.
HRESULT CheckPictureSize(int64_t width, int64_t height, std::string& message) {
  if (width <= 0 || height <= 0) {
    message = "the picture header gives a size of " + std::to_string(width) + " x " +
              std::to_string(height);
    return E_PICTURE_CORRUPT;
  }
  if (width > MaxSide || height > MaxSide || width * height > MaxPixels) {
    message = "the picture is " + std::to_string(width) + " x " + std::to_string(height) + " pixels; " +
              SizeLimitText();
    return E_PICTURE_TOO_LARGE;
  }
  return S_OK;
}

// Rows are packed without padding, which lets PremultiplyRows and SwapRedBlue walk the buffer as
// one run. The zero fill means transparent black. The size must have been checked before, as the
// stride is computed in int.
void AllocatePicture(BgraPicture& out, int width, int height) {
  out.width = width;
  out.height = height;
  out.stride = width * 4;
  out.pixels.assign(static_cast<size_t>(out.stride) * static_cast<size_t>(height), 0);
}

// Works in place and must run once only: a second pass would darken translucent pixels again.
void PremultiplyRows(BgraPicture& bitmap) {
  uint8_t* pixel = bitmap.pixels.data();
  uint8_t* const end = pixel + bitmap.pixels.size();
  for (; pixel < end; pixel += 4) {
    const uint32_t alpha = pixel[3];
    if (alpha == 255) continue;
    pixel[0] = Premultiply(pixel[0], alpha);
    pixel[1] = Premultiply(pixel[1], alpha);
    pixel[2] = Premultiply(pixel[2], alpha);
  }
}

void SwapRedBlue(BgraPicture& bitmap) {
  uint8_t* pixel = bitmap.pixels.data();
  uint8_t* const end = pixel + bitmap.pixels.size();
  for (; pixel < end; pixel += 4) std::swap(pixel[0], pixel[2]);
}

// Orientation 1 and values outside 1 to 8 give the source back without a copy. Otherwise source
// and result are both in memory until the return.
BgraPicture Orient(BgraPicture source, int orientation) {
  if (orientation < 2 || orientation > 8) return source;
  const int w = source.width;
  const int h = source.height;
  BgraPicture out;
  if (SwapsSides(orientation)) AllocatePicture(out, h, w);
  else AllocatePicture(out, w, h);
  // For every output pixel, the stored pixel that belongs there (EXIF's row and column
  // meanings: 6 stores the picture turned a quarter anticlockwise, and so on).
  for (int yo = 0; yo < out.height; ++yo) {
    uint8_t* row = out.pixels.data() + static_cast<size_t>(yo) * out.stride;
    for (int xo = 0; xo < out.width; ++xo) {
      int xi = xo, yi = yo;
      switch (orientation) {
        case 2: xi = w - 1 - xo; break;
        case 3: xi = w - 1 - xo; yi = h - 1 - yo; break;
        case 4: yi = h - 1 - yo; break;
        case 5: xi = yo; yi = xo; break;
        // With a stored 3 x 2 picture the result is 2 x 3: output (0,0) takes stored (0,1), the
        // bottom left, and output (1,0) takes stored (0,0). That is a quarter turn clockwise.
        case 6: xi = yo; yi = h - 1 - xo; break;
        case 7: xi = w - 1 - yo; yi = h - 1 - xo; break;
        case 8: xi = w - 1 - yo; yi = xo; break;
      }
      std::memcpy(row + xo * 4, source.pixels.data() + static_cast<size_t>(yi) * source.stride + xi * 4, 4);
    }
  }
  return out;
}

Decoder::Decoder(std::vector<uint8_t> bytes, Format format)
    : bytes_(std::move(bytes)), format_(format) {}

Decoder::~Decoder() = default;

HRESULT Decoder::Open(std::vector<uint8_t> bytes, std::unique_ptr<Decoder>& out, std::string* message) {
  out.reset();
  std::string text;
  Format format;
  if (!DetectFormat(bytes, format, text)) {
    return Fail(E_PICTURE_FORMAT_UNKNOWN, text.empty() ? "no decoder knows these bytes" : text, message);
  }
  std::unique_ptr<Decoder> decoder(new Decoder(std::move(bytes), format));
  // The reader gets the decoder's own bytes_, since the parameter was moved from on the line
  // before.
  decoder->reader_ = MakeReader(format, decoder->bytes_);
  Header header;
  HRESULT hr;
  try {
    hr = decoder->reader_->ReadHeader(header, text);
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, "out of memory reading the picture header", message);
  }
  if (Failed(hr)) return Fail(hr, std::move(text), message);
  // Checked before any frame is decoded, so an excessive size in the header costs no pixel memory.
  hr = CheckPictureSize(header.width, header.height, text);
  if (Failed(hr)) return Fail(hr, std::move(text), message);
  // Values out of range become 1, so the size swap below and Orient treat the picture alike.
  decoder->orientation_ = header.orientation >= 1 && header.orientation <= 8 ? header.orientation : 1;
  const bool swap = SwapsSides(decoder->orientation_);
  // A stored 4000 x 3000 picture with orientation 6 is reported as 3000 x 4000.
  decoder->width_ = swap ? header.height : header.width;
  decoder->height_ = swap ? header.width : header.height;
  // At least 1, so that index 0 passes the range check in DecodeFrame.
  decoder->frameCount_ = std::max(1, header.frameCount);
  // Handed over last: on every failure above, `out` stays null.
  out = std::move(decoder);
  return S_OK;
}

Format Decoder::format() const { return format_; }
int Decoder::width() const { return width_; }
int Decoder::height() const { return height_; }
int Decoder::frameCount() const { return frameCount_; }
int Decoder::orientation() const { return orientation_; }

HRESULT Decoder::DecodeFrame(int index, BgraPicture& out, std::string* message) {
  out = BgraPicture{};
  if (index < 0 || index >= frameCount_) {
    return Fail(E_PICTURE_NO_FRAME, "the picture has no frame " + std::to_string(index), message);
  }
  std::string text;
  BgraPicture frame;
  try {
    const HRESULT hr = reader_->DecodeFrame(index, frame, text);
    if (Failed(hr)) return Fail(hr, std::move(text), message);
    // Only TIFF pages may differ in size; anything else means the file contradicts itself
    // (a damaged TIFF can, too, for its first page).
    const bool ownSize = format_ == Format::Tiff && index > 0;
    const bool swap = SwapsSides(orientation_);
    // Undoes the swap made in Open, because the reader's frame is not turned yet: 3000 x 4000
    // reported with orientation 6 must arrive as 4000 x 3000.
    if (!ownSize && (frame.width != (swap ? height_ : width_) || frame.height != (swap ? width_ : height_))) {
      return Fail(E_PICTURE_CORRUPT, "the picture's size changed while it was decoded", message);
    }
    out = Orient(std::move(frame), orientation_);
    // JpegReader, for one, returns S_OK with a text when the library only warned. Without a
    // warning the caller's string is left untouched.
    if (message && !text.empty()) *message = std::move(text);  // a warning of a picture that decoded
  } catch (const std::bad_alloc&) {
    out = BgraPicture{};
    return Fail(E_OUTOFMEMORY, "out of memory decoding the picture", message);
  }
  return S_OK;
}

}  // namespace picture
