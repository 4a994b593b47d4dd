// Camera capture through libavdevice's video4linux2 input; MJPEG and YUYV are decoded by
// libavcodec and converted to BGRA.
#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

extern "C" {
#include <libavdevice/version_major.h>
#include <libavformat/avformat.h>
#include <libavutil/macros.h>
}

#include "platform/video/ffmpeg_parts.h"
#include "platform/video/video.h"

namespace video {
namespace {

// How often a camera without a new picture is asked again while a read waits.
constexpr auto PollInterval = std::chrono::milliseconds(2);

const char* InputFormatName(uint32_t pixelFormat) {
  if (pixelFormat == FormatMjpeg || pixelFormat == FormatJpeg) return "mjpeg";
  if (pixelFormat == FormatYuyv) return "yuyv422";
  return nullptr;
}

// libavdevice brings libavfilter and its two hundred libraries; linked, their symbols would be
// bound at every start, a tenth of a second before the first frame. It is loaded with the
// first camera instead; empty, or why it cannot be.
std::string RegisterDevices() {
  static const std::string problem = [] {
    const char* library = "libavdevice.so." AV_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR);
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);  // kept for the run: its formats are registered
    if (!handle) return std::string("libavdevice could not be loaded: ") + dlerror();
    using RegisterAll = void (*)();
    const auto registerAll = reinterpret_cast<RegisterAll>(dlsym(handle, "avdevice_register_all"));
    if (!registerAll) return std::string(library) + " has no avdevice_register_all";
    registerAll();
    return std::string();
  }();
  return problem;
}

class CameraReader final : public Source {
 public:
  HRESULT Open(const std::filesystem::path& node, const MediaType* type);

  int32_t Width() const override { return converter_.Width(); }
  int32_t Height() const override { return converter_.Height(); }
  HRESULT ReadFrame(int32_t timeoutMilliseconds, double& time) override;
  HRESULT CopyFrame(uint8_t* destination, size_t stride) override;
  const std::string& ErrorText() const override { return error_; }

 private:
  HRESULT Fail(HRESULT code, std::string text) {
    error_ = std::move(text);
    return code;
  }

  FormatPtr format_;
  CodecPtr codec_;
  AVRational timeBase_{1, 1000000};
  PacketPtr packet_{av_packet_alloc()};
  FramePtr frame_{av_frame_alloc()};
  bool haveFrame_ = false;
  FrameConverter converter_;
  std::string error_;
};

HRESULT CameraReader::Open(const std::filesystem::path& node, const MediaType* type) {
  if (const std::string problem = RegisterDevices(); !problem.empty()) return Fail(E_NOTIMPL, problem);
  if (!packet_ || !frame_) return Fail(E_OUTOFMEMORY, "out of memory");
  const AVInputFormat* input = av_find_input_format("video4linux2");
  if (!input) return Fail(E_NOTIMPL, "this FFmpeg has no video4linux2 input");

  AVDictionary* options = nullptr;
  if (type) {
    char text[64];
    std::snprintf(text, sizeof text, "%dx%d", type->width, type->height);
    av_dict_set(&options, "video_size", text, 0);
    if (type->rateNumerator > 0 && type->rateDenominator > 0) {
      std::snprintf(text, sizeof text, "%u/%u", type->rateNumerator, type->rateDenominator);
      av_dict_set(&options, "framerate", text, 0);
    }
    if (const char* name = InputFormatName(type->pixelFormat)) av_dict_set(&options, "input_format", name, 0);
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    av_dict_free(&options);
    return Fail(E_OUTOFMEMORY, "out of memory");
  }
  // Reads return at once when no picture is ready, so a silent camera cannot block the caller.
  raw->flags |= AVFMT_FLAG_NONBLOCK;
  int result = avformat_open_input(&raw, node.c_str(), input, &options);  // frees raw on failure
  av_dict_free(&options);
  if (result < 0) {
    const char* why = result == AVERROR(EBUSY) ? "the camera is in use by another app" : "cannot open the camera";
    return Fail(HresultFromAv(result), std::string(why) + ": " + AvErrorText(result));
  }
  format_.reset(raw);
  if (format_->nb_streams < 1) return Fail(E_UNSUPPORTED, "the camera gives no video");
  const AVStream* stream = format_->streams[0];
  timeBase_ = stream->time_base;
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!decoder) return Fail(E_UNSUPPORTED, "no decoder for the camera's pictures");
  codec_.reset(avcodec_alloc_context3(decoder));
  if (!codec_) return Fail(E_OUTOFMEMORY, "out of memory");
  result = avcodec_parameters_to_context(codec_.get(), stream->codecpar);
  if (result >= 0) result = avcodec_open2(codec_.get(), decoder, nullptr);
  if (result < 0) return Fail(E_UNSUPPORTED, "cannot decode the camera's pictures: " + AvErrorText(result));
  const int width = stream->codecpar->width;
  const int height = stream->codecpar->height;
  if (width < 1 || height < 1) return Fail(E_UNSUPPORTED, "the camera gives no picture size");
  converter_.SetOutput(width, height, 0);
  return S_OK;
}

HRESULT CameraReader::ReadFrame(int32_t timeoutMilliseconds, double& time) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMilliseconds, 0));
  for (;;) {
    int result = avcodec_receive_frame(codec_.get(), frame_.get());
    if (result == 0) {
      const int64_t pts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
      time = pts == AV_NOPTS_VALUE ? NowMilliseconds() / 1000 : double(pts) * av_q2d(timeBase_);
      haveFrame_ = true;
      return S_OK;
    }
    if (result != AVERROR(EAGAIN)) return Fail(HresultFromAv(result), "the camera's pictures cannot be decoded");
    result = av_read_frame(format_.get(), packet_.get());
    if (result == AVERROR(EAGAIN)) {
      if (std::chrono::steady_clock::now() >= deadline) return Fail(E_TIMEOUT, "the camera gives no pictures");
      std::this_thread::sleep_for(PollInterval);
      continue;
    }
    if (result < 0) return Fail(HresultFromAv(result), "the camera stopped: " + AvErrorText(result));
    // A damaged picture (a cut MJPEG frame) is refused by the decoder and so dropped; the next
    // one decodes on its own.
    avcodec_send_packet(codec_.get(), packet_.get());
    av_packet_unref(packet_.get());
  }
}

HRESULT CameraReader::CopyFrame(uint8_t* destination, size_t stride) {
  if (!haveFrame_) return Fail(E_UNEXPECTED, "no picture was read");
  return converter_.Convert(*frame_, destination, stride, error_);
}

}  // namespace

HRESULT OpenCameraReader(const std::filesystem::path& node, const MediaType* type, std::unique_ptr<Source>& out,
                         std::string& errorText) {
  return OpenReader<CameraReader>(out, errorText, node, type);
}

}  // namespace video
