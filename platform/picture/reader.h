// Private to the picture module: the per-format readers behind Decoder and the pixel helpers
// they share.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/picture/picture.h"

namespace picture {

// What a reader learns from the header alone.
struct Header {
  int width = 0;   // frame 0 (or the canvas) as stored, before any orientation
  int height = 0;
  int frameCount = 1;
  int orientation = 1;  // EXIF 1..8, 1 when the format has none
};

// One format's decoding over bytes that the Decoder owns and keeps alive.
class Decoder::Reader {
 public:
  virtual ~Reader() = default;
  // Reads the header; must allocate nothing in proportion to the picture's size.
  [[nodiscard]] virtual HRESULT ReadHeader(Header& header, std::string& message) = 0;
  // Decodes a frame as stored (not yet turned) into premultiplied BGRA, stride width × 4.
  // Every reader checks the size it allocates for with CheckPictureSize first.
  [[nodiscard]] virtual HRESULT DecodeFrame(int index, BgraPicture& out, std::string& message) = 0;
};

using Bytes = std::span<const uint8_t>;

std::unique_ptr<Decoder::Reader> MakePngReader(Bytes bytes);
std::unique_ptr<Decoder::Reader> MakeJpegReader(Bytes bytes);
std::unique_ptr<Decoder::Reader> MakeWebPReader(Bytes bytes);
std::unique_ptr<Decoder::Reader> MakeGifReader(Bytes bytes);
std::unique_ptr<Decoder::Reader> MakeTiffReader(Bytes bytes);
std::unique_ptr<Decoder::Reader> MakeHeifReader(Bytes bytes);
std::unique_ptr<Decoder::Reader> MakeBmpReader(Bytes bytes);

// S_OK when a width × height picture is within MaxSide and MaxPixels and not empty;
// otherwise E_PICTURE_TOO_LARGE or E_PICTURE_CORRUPT with the message filled.
[[nodiscard]] HRESULT CheckPictureSize(int64_t width, int64_t height, std::string& message);

// "at most 16384 a side and 64 megapixels are read", for messages about the limits.
std::string SizeLimitText();

// Sizes `out` for width × height BGRA (stride width × 4), the pixels zero.
void AllocatePicture(BgraPicture& out, int width, int height);

// Straight → premultiplied alpha, rounding c × a ÷ 255 to the nearest.
void PremultiplyRows(BgraPicture& bitmap);
inline uint8_t Premultiply(uint32_t colour, uint32_t alpha) {
  const uint32_t t = colour * alpha + 128;
  return static_cast<uint8_t>((t + (t >> 8)) >> 8);
}

// Swaps the first and third byte of every pixel (RGBA ↔ BGRA).
void SwapRedBlue(BgraPicture& bitmap);

// The bitmap turned upright for an EXIF orientation 1..8; 1 and unknown values return it
// unchanged.
BgraPicture Orient(BgraPicture source, int orientation);

}  // namespace picture
