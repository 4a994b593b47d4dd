// HEIF, HEIC and AVIF through libheif: the primary picture, turned and cropped by the file's
// own transformation boxes.
#include <libheif/heif.h>

#include <cstring>

#include "platform/picture/reader.h"

namespace picture {
namespace {

struct ContextFree {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleFree {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageFree {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

// Loads the codec plug-ins once for the process; they stay until it ends.
void InitialiseLibrary() {
  static const bool initialised = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)initialised;
}

HRESULT HeifResult(const heif_error& error, std::string& message) {
  message = std::string("HEIF: ") + error.message;
  if (error.subcode == heif_suberror_Security_limit_exceeded) {
    message += "; " + SizeLimitText();
    return E_PICTURE_TOO_LARGE;
  }
  switch (error.code) {
    case heif_error_Memory_allocation_error: return E_OUTOFMEMORY;
    case heif_error_Unsupported_filetype: return E_PICTURE_FORMAT_UNKNOWN;
    case heif_error_Unsupported_feature:
      // No decoder for the picture's codec: as if the format were not known at all.
      return error.subcode == heif_suberror_Unsupported_codec ? E_PICTURE_FORMAT_UNKNOWN : E_PICTURE_UNSUPPORTED;
    default:
      return E_PICTURE_CORRUPT;
  }
}

class HeifReader final : public Decoder::Reader {
 public:
  explicit HeifReader(Bytes bytes) : bytes_(bytes) {}

  HRESULT ReadHeader(Header& header, std::string& message) override {
    InitialiseLibrary();
    context_.reset(heif_context_alloc());
    if (!context_) return E_OUTOFMEMORY;
    // The library then refuses oversized pictures and tiles on its own as well; one more
    // than ours, so that our own check decides at the boundary.
    heif_context_set_maximum_image_size_limit(context_.get(), MaxSide + 1);
    heif_error error =
        heif_context_read_from_memory_without_copy(context_.get(), bytes_.data(), bytes_.size(), nullptr);
    if (error.code != heif_error_Ok) return HeifResult(error, message);
    heif_image_handle* handle = nullptr;
    error = heif_context_get_primary_image_handle(context_.get(), &handle);
    if (error.code != heif_error_Ok) return HeifResult(error, message);
    handle_.reset(handle);
    // The size after the file's rotation and crop, as the decoded picture has it.
    header.width = heif_image_handle_get_width(handle);
    header.height = heif_image_handle_get_height(handle);
    return S_OK;
  }

  HRESULT DecodeFrame(int, BgraPicture& out, std::string& message) override {
    const bool alpha = heif_image_handle_has_alpha_channel(handle_.get()) != 0;
    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) return E_OUTOFMEMORY;
    options->convert_hdr_to_8bit = 1;
    heif_image* decoded = nullptr;
    const heif_error error =
        heif_decode_image(handle_.get(), &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    if (error.code != heif_error_Ok) return HeifResult(error, message);
    std::unique_ptr<heif_image, ImageFree> image(decoded);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    const HRESULT hr = CheckPictureSize(width, height, message);
    if (Failed(hr)) return hr;
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    if (!plane) {
      message = "HEIF: the decoded picture has no pixels";
      return E_PICTURE_CORRUPT;
    }
    AllocatePicture(out, width, height);
    const int channels = alpha ? 4 : 3;
    const bool premultiplied = heif_image_handle_is_premultiplied_alpha(handle_.get()) != 0;
    for (int y = 0; y < height; ++y) {
      const uint8_t* source = plane + static_cast<size_t>(y) * stride;
      uint8_t* target = out.pixels.data() + static_cast<size_t>(y) * out.stride;
      for (int x = 0; x < width; ++x, source += channels, target += 4) {
        const uint32_t a = alpha ? source[3] : 255;
        const bool scale = a != 255 && !premultiplied;
        target[0] = scale ? Premultiply(source[2], a) : source[2];
        target[1] = scale ? Premultiply(source[1], a) : source[1];
        target[2] = scale ? Premultiply(source[0], a) : source[0];
        target[3] = static_cast<uint8_t>(a);
      }
    }
    return S_OK;
  }

 private:
  Bytes bytes_;
  std::unique_ptr<heif_context, ContextFree> context_;
  std::unique_ptr<heif_image_handle, HandleFree> handle_;  // Released before the context.
};

}  // namespace

std::unique_ptr<Decoder::Reader> MakeHeifReader(Bytes bytes) { return std::make_unique<HeifReader>(bytes); }

}  // namespace picture
