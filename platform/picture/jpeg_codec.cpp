// JPEG through TurboJPEG, whose error jumps stay inside the library; the EXIF orientation
// through libexif.
#include <libexif/exif-data.h>
#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/picture/encoding.h"
#include "platform/picture/reader.h"

namespace picture {
namespace {

struct TurboJpegFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpeg = std::unique_ptr<void, TurboJpegFree>;

struct ExifDataFree {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

std::string TurboJpegText(tjhandle handle) { return std::string("JPEG: ") + tjGetErrorStr2(handle); }

// The orientation tag of the first IFD of the APP1 "Exif" block; it counts only as an
// unsigned 16-bit value, as the system reads it. 1 when there is none.
int ReadExifOrientation(Bytes bytes) {
  std::unique_ptr<ExifData, ExifDataFree> exif(exif_data_new());
  if (!exif) return 1;
  // Read as stored: no mandatory tags added, nothing "fixed".
  exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(exif.get(), bytes.data(), static_cast<unsigned>(std::min<size_t>(bytes.size(), UINT_MAX)));
  ExifEntry* entry = exif_content_get_entry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
  if (!entry || entry->format != EXIF_FORMAT_SHORT || entry->components < 1 || entry->size < 2) return 1;
  const int value = exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
  return value >= 1 && value <= 8 ? value : 1;
}

class JpegReader final : public Decoder::Reader {
 public:
  explicit JpegReader(Bytes bytes) : bytes_(bytes) {}

  HRESULT ReadHeader(Header& header, std::string& message) override {
    handle_.reset(tjInitDecompress());
    if (!handle_) {
      message = "JPEG: the decoder could not be made";
      return E_OUTOFMEMORY;
    }
    int subsampling = 0;
    if (tjDecompressHeader3(handle_.get(), bytes_.data(), bytes_.size(), &header.width, &header.height,
                            &subsampling, &colourSpace_) != 0) {
      message = TurboJpegText(handle_.get());
      return E_PICTURE_CORRUPT;
    }
    header.orientation = ReadExifOrientation(bytes_);
    return S_OK;
  }

  HRESULT DecodeFrame(int, BgraPicture& out, std::string& message) override {
    if (colourSpace_ == TJCS_CMYK || colourSpace_ == TJCS_YCCK) {
      message = "JPEG: CMYK pictures are not read";
      return E_PICTURE_UNSUPPORTED;
    }
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    if (tjDecompressHeader3(handle_.get(), bytes_.data(), bytes_.size(), &width, &height, &subsampling,
                            &colourSpace) != 0) {
      message = TurboJpegText(handle_.get());
      return E_PICTURE_CORRUPT;
    }
    const HRESULT hr = CheckPictureSize(width, height, message);
    if (Failed(hr)) return hr;
    AllocatePicture(out, width, height);
    // Scan limits guard against crafted progressive files that take minutes to decode.
    if (tjDecompress2(handle_.get(), bytes_.data(), bytes_.size(), out.pixels.data(), width, out.stride,
                      height, TJPF_BGRA, TJFLAG_LIMITSCANS) != 0) {
      // Warnings leave a whole picture, except the one for a file cut short: its missing
      // part would come out grey, so such a file fails as the other damaged ones do.
      const std::string text = tjGetErrorStr2(handle_.get());
      message = "JPEG: " + text;
      if (tjGetErrorCode(handle_.get()) != TJERR_WARNING ||
          text.find("Premature end of JPEG file") != std::string::npos) {
        out = BgraPicture{};
        return E_PICTURE_CORRUPT;
      }
    }
    return S_OK;  // Opaque: alpha is 255, so the pixels are premultiplied as they are.
  }

 private:
  Bytes bytes_;
  TurboJpeg handle_;
  int colourSpace_ = TJCS_YCbCr;
};

}  // namespace

std::unique_ptr<Decoder::Reader> MakeJpegReader(Bytes bytes) { return std::make_unique<JpegReader>(bytes); }

HRESULT EncodeJpeg(const uint8_t* pixels, int width, int height, int stride, Layout layout,
                   float quality, std::vector<uint8_t>& out) {
  out.clear();
  const HRESULT hr = CheckEncodeArguments(pixels, width, height, stride, layout);
  if (Failed(hr)) return hr;
  if (!(quality >= 0.0f && quality <= 1.0f)) return E_INVALIDARG;
  TurboJpeg handle(tjInitCompress());
  if (!handle) return E_OUTOFMEMORY;
  const int format = layout == Layout::Bgr ? TJPF_BGR : TJPF_BGRX;
  const int level = std::clamp(static_cast<int>(std::lround(quality * 100.0f)), 1, 100);
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  if (tjCompress2(handle.get(), pixels, width, stride, height, format, &jpeg, &size, TJSAMP_420, level, 0) != 0) {
    tjFree(jpeg);
    return E_FAIL;
  }
  out.assign(jpeg, jpeg + size);
  tjFree(jpeg);
  return S_OK;
}

}  // namespace picture
