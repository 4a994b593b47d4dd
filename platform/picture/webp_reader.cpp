// WebP through libwebp; animations through libwebpdemux, which composes each frame onto the
// canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "platform/picture/reader.h"

namespace picture {
namespace {

// Decodes WebP files held in memory through one reader with two paths. ReadHeader must run first,
// since it decides whether the file is an animation and DecodeFrame picks its path from that flag.
// A still is decoded afresh on every call, straight into the caller's pixels. An animation keeps
// its libwebp decoder between calls together with the number of the next frame, so playing forward
// decodes one new frame a call while going back replays from the start.
struct DemuxFree {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};
struct AnimDecoderFree {
  void operator()(WebPAnimDecoder* decoder) const { WebPAnimDecoderDelete(decoder); }
};

std::string StatusText(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "WebP: out of memory";
    case VP8_STATUS_INVALID_PARAM: return "WebP: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "WebP: damaged data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "WebP: unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "WebP: the file is cut short";
    default: return "WebP: decoding failed";
  }
}

// Only lack of memory and an unsupported feature keep codes of their own; damaged and cut-short
// data, and any other status, count as a corrupt picture.
HRESULT StatusResult(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return E_OUTOFMEMORY;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return E_PICTURE_UNSUPPORTED;
    default: return E_PICTURE_CORRUPT;
  }
}

class WebPReader final : public Decoder::Reader {
 public:
  // Both members view the same borrowed bytes, data_ in the form the demuxer and animation decoder
  // take; nothing is copied, so the bytes must outlive the reader.
  explicit WebPReader(Bytes bytes) : bytes_(bytes) { data_ = {bytes.data(), bytes.size()}; }

  HRESULT ReadHeader(Header& header, std::string& message) override {
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(bytes_.data(), bytes_.size(), &features);
    if (status != VP8_STATUS_OK) {
      message = StatusText(status);
      return StatusResult(status);
    }
    header.width = features.width;
    header.height = features.height;
    animated_ = features.has_animation != 0;
    if (animated_) {
      // The demuxer checks the chunks and counts frames without decoding any.
      std::unique_ptr<WebPDemuxer, DemuxFree> demux(WebPDemux(&data_));
      if (!demux) {
        message = "WebP: the animation is damaged or cut short";
        return E_PICTURE_CORRUPT;
      }
      // The canvas size replaces the one from the features, because composed frames come out at
      // canvas size.
      header.width = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH));
      header.height = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT));
      header.frameCount = static_cast<int>(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
      if (header.frameCount < 1) {
        message = "WebP: the animation has no frames";
        return E_PICTURE_CORRUPT;
      }
    }
    return S_OK;
  }

  HRESULT DecodeFrame(int index, BgraPicture& out, std::string& message) override {
    return animated_ ? DecodeAnimationFrame(index, out, message) : DecodeStill(out, message);
  }

 private:
  HRESULT DecodeStill(BgraPicture& out, std::string& message) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return E_FAIL;
    VP8StatusCode status = WebPGetFeatures(bytes_.data(), bytes_.size(), &config.input);
    if (status != VP8_STATUS_OK) {
      message = StatusText(status);
      return StatusResult(status);
    }
    const HRESULT hr = CheckPictureSize(config.input.width, config.input.height, message);
    if (Failed(hr)) return hr;
    AllocatePicture(out, config.input.width, config.input.height);
    config.output.colorspace = MODE_bgrA;  // premultiplied BGRA, written straight into ours
    // libwebp writes into out.pixels and allocates no output of its own; a 100 × 50 picture gives
    // it stride 400 and size 20000.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = out.pixels.data();
    config.output.u.RGBA.stride = out.stride;
    config.output.u.RGBA.size = out.pixels.size();
    status = WebPDecode(bytes_.data(), bytes_.size(), &config);
    // Runs on success and failure alike, and leaves the external pixels alone.
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
      message = StatusText(status);
      // A failed decode may already have written some rows, so they are dropped.
      out = BgraPicture{};
      return StatusResult(status);
    }
    return S_OK;
  }

  HRESULT DecodeAnimationFrame(int index, BgraPicture& out, std::string& message) {
    if (!animation_) {
      WebPAnimDecoderOptions options;
      if (!WebPAnimDecoderOptionsInit(&options)) return E_FAIL;
      options.color_mode = MODE_bgrA;
      options.use_threads = 0;
      animation_.reset(WebPAnimDecoderNew(&data_, &options));
      if (!animation_) {
        message = "WebP: the animation cannot be decoded";
        return E_PICTURE_CORRUPT;
      }
      nextFrame_ = 0;
    }
    // The canvas is the one ReadHeader measured and Open checked against the limits.
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(animation_.get(), &info)) return E_FAIL;
    // Frames build on the ones before them, so going back starts from the first.
    if (index < nextFrame_) {
      WebPAnimDecoderReset(animation_.get());
      nextFrame_ = 0;
    }
    // Here index is at least nextFrame_, so the loop runs at least once and sets canvas.
    uint8_t* canvas = nullptr;
    while (nextFrame_ <= index) {
      int timestamp = 0;
      if (!WebPAnimDecoderGetNext(animation_.get(), &canvas, &timestamp)) {
        message = "WebP: frame " + std::to_string(nextFrame_) + " is damaged";
        // Dropping the decoder makes the next call build a new one and start again at frame 0.
        animation_.reset();
        return E_PICTURE_CORRUPT;
      }
      ++nextFrame_;
    }
    AllocatePicture(out, static_cast<int>(info.canvas_width), static_cast<int>(info.canvas_height));
    // The canvas belongs to the decoder and changes with the next frame, hence the copy; both
    // sides are packed at width × 4, so one block is enough.
    std::memcpy(out.pixels.data(), canvas, out.pixels.size());
    return S_OK;
  }

  Bytes bytes_;
  WebPData data_;
  bool animated_ = false;
  // Created by the first animated decode; null before that and after a damaged frame.
  std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> animation_;
  // Index of the frame the decoder gives next; must change in step with every advance or reset.
  int nextFrame_ = 0;
};

}  // namespace

std::unique_ptr<Decoder::Reader> MakeWebPReader(Bytes bytes) { return std::make_unique<WebPReader>(bytes); }

}  // namespace picture
