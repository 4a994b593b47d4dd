// PNG through libpng's simplified interface, which keeps its error jumps inside libpng and
// reports through the png_image, so no longjmp crosses our frames.
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/picture/encoding.h"
#include "platform/picture/reader.h"

namespace picture {
namespace {

// A png_image that frees what libpng holds for it on every way out.
struct PngImage {
  png_image image;
  PngImage() {
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
  }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

class PngReader final : public Decoder::Reader {
 public:
  explicit PngReader(Bytes bytes) : bytes_(bytes) {}

  HRESULT ReadHeader(Header& header, std::string& message) override {
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes_.data(), bytes_.size())) {
      message = std::string("PNG: ") + png.image.message;
      return E_PICTURE_CORRUPT;
    }
    header.width = static_cast<int>(std::min<png_uint_32>(png.image.width, INT32_MAX));
    header.height = static_cast<int>(std::min<png_uint_32>(png.image.height, INT32_MAX));
    return S_OK;
  }

  HRESULT DecodeFrame(int, BgraPicture& out, std::string& message) override {
    // The simplified reader reads once per begin, so every decode starts over.
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes_.data(), bytes_.size())) {
      message = std::string("PNG: ") + png.image.message;
      return E_PICTURE_CORRUPT;
    }
    const HRESULT hr = CheckPictureSize(png.image.width, png.image.height, message);
    if (Failed(hr)) return hr;
    AllocatePicture(out, static_cast<int>(png.image.width), static_cast<int>(png.image.height));
    // 8-bit sRGB output with straight alpha; pictures without alpha get 255.
    png.image.format = PNG_FORMAT_BGRA;
    if (!png_image_finish_read(&png.image, nullptr, out.pixels.data(), out.stride, nullptr)) {
      message = std::string("PNG: ") + png.image.message;
      out = BgraPicture{};
      return E_PICTURE_CORRUPT;
    }
    PremultiplyRows(out);
    return S_OK;
  }

 private:
  Bytes bytes_;
};

}  // namespace

std::unique_ptr<Decoder::Reader> MakePngReader(Bytes bytes) { return std::make_unique<PngReader>(bytes); }

HRESULT EncodePng(const uint8_t* pixels, int width, int height, int stride, Layout layout,
                  std::vector<uint8_t>& out) {
  out.clear();
  HRESULT hr = CheckEncodeArguments(pixels, width, height, stride, layout);
  if (Failed(hr)) return hr;
  std::vector<uint8_t> straight;
  if (layout == Layout::PremultipliedBgra) {
    straight = Unpremultiplied(pixels, width, height, stride);
    pixels = straight.data();
    stride = width * 4;
  }
  PngImage png;
  png.image.width = static_cast<png_uint_32>(width);
  png.image.height = static_cast<png_uint_32>(height);
  png.image.format = layout == Layout::Bgr ? PNG_FORMAT_BGR : PNG_FORMAT_BGRA;

  // One pass into a growing memory stream, rather than sizing first and compressing twice.
  char* buffer = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&buffer, &size);
  if (!stream) return HresultFromLastErrno();
  const bool written = png_image_write_to_stdio(&png.image, stream, 0, pixels, stride, nullptr);
  const bool closed = std::fclose(stream) == 0;
  if (written && closed) out.assign(buffer, buffer + size);
  std::free(buffer);
  return written && closed ? S_OK : E_FAIL;
}

}  // namespace picture
