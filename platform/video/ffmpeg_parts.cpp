/*
 * Translates FFmpeg's errors, opens local media under a deadline, turns decoded frames into BGRA
 * rows and passes FFmpeg's log on. A frame given to Convert goes through a cached scaler into a
 * padded picture, and from there CopyRows or TurnPicture brings it to the caller's rows on the
 * worker pool. SetOutput has to come before the first Convert. A context from OpenLocalMediaFile
 * keeps pointing at the caller's Deadline, which must therefore outlive it. The thread limit and
 * the log handler are shared by the whole process and atomic, while the scaler state belongs to
 * its converter.
 */
#include "platform/video/ffmpeg_parts.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/pool/pool.h"
#include "platform/video/video.h"

namespace video {

std::string AvErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

// FFmpeg hands back system errors as negated errno values: -2 is ENOENT and goes on as 2. Zero and
// positive results, such as byte counts, are success.
HRESULT HresultFromAv(int error) {
  if (error >= 0) return S_OK;
  // FFmpeg's own codes are tags far below any errno value.
  if (error > -4096) return HresultFromErrno(-error);
  if (error == AVERROR_INVALIDDATA || error == AVERROR_DECODER_NOT_FOUND || error == AVERROR_DEMUXER_NOT_FOUND ||
      error == AVERROR_STREAM_NOT_FOUND || error == AVERROR_PATCHWELCOME)
    return E_UNSUPPORTED;
  // FFmpeg returns this code when the interrupt callback told it to stop, which is how an expired
  // Deadline shows up.
  if (error == AVERROR_EXIT) return E_TIMEOUT;
  return E_FAIL;
}

// FFmpeg calls this again and again while it waits, with the `opaque` pointer as `self`, and gives
// up once it returns nonzero.
int Deadline::Expired(void* self) {
  const Deadline* deadline = static_cast<const Deadline*>(self);
  return deadline->until > 0 && NowMilliseconds() > deadline->until ? 1 : 0;
}

// Just stores the values; Convert compares sizes and rebuilds the scaler when needed, so repeating
// the same call costs nothing.
void FrameConverter::SetOutput(int width, int height, int turnDegrees) {
  width_ = width;
  height_ = height;
  turn_ = turnDegrees;
}

namespace {

std::atomic<int> ThreadLimit{4};

}  // namespace

// At least 1, as std::clamp in ThreadsToUse needs its upper bound no lower than its lower one.
// Scalers already made keep their thread count.
void LimitThreads(int threads) { ThreadLimit = std::max(1, threads); }

int ThreadsToUse() {
  // hardware_concurrency may return 0 when it cannot tell, which becomes 1. Under the default
  // limit a machine with 16 threads gives 4.
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, ThreadLimit.load());
}

namespace {

// The result is an index for sws_getCoefficients, not a colour space tag of the frame.
int ScalerColourSpace(const AVFrame& frame) {
  switch (frame.colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    // Untagged video is taken as BT.601, as FFmpeg's own tools write and read it.
    default: return SWS_CS_DEFAULT;
  }
}

// The YUVJ formats mean full range by themselves, even when the frame carries no range tag.
bool IsFullRange(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  return frame.color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// Built option by option because the thread count must be set before sws_init_context. The caller
// owns the result; null means no memory or a conversion libswscale does not support.
SwsContext* MakeScaler(int width, int height, AVPixelFormat format, int outWidth, int outHeight) {
  SwsContext* scaler = sws_alloc_context();
  if (!scaler) return nullptr;
  av_opt_set_int(scaler, "srcw", width, 0);
  av_opt_set_int(scaler, "srch", height, 0);
  av_opt_set_int(scaler, "src_format", format, 0);
  av_opt_set_int(scaler, "dstw", outWidth, 0);
  av_opt_set_int(scaler, "dsth", outHeight, 0);
  av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_BGRA, 0);
  av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
  // Scaling a 1080p picture to 720p takes about 3 ms on one thread; a few threads keep it near 1 ms.
  av_opt_set_int(scaler, "threads", ThreadsToUse(), 0);
  if (sws_init_context(scaler, nullptr, nullptr) < 0) {
    sws_freeContext(scaler);
    return nullptr;
  }
  return scaler;
}

}  // namespace

HRESULT FrameConverter::Convert(const AVFrame& frame, uint8_t* destination, size_t stride, std::string& errorText) {
  // The scaler works before the turn. For an output of 1080 × 1920 turned by 90, it makes 1920 ×
  // 1080.
  const bool sideways = turn_ == 90 || turn_ == 270;
  const int scaledWidth = sideways ? height_ : width_;
  const int scaledHeight = sideways ? width_ : height_;
  // The stride is checked against the turned width, since that is what the destination rows hold,
  // at 4 bytes a pixel. Before SetOutput the sizes are 0 and end here.
  if (scaledWidth < 1 || scaledHeight < 1 || stride < size_t(width_) * 4) {
    errorText = "the picture size is not set";
    return E_UNEXPECTED;
  }
  const auto format = static_cast<AVPixelFormat>(frame.format);
  // The source may change size or format in mid-stream, so each frame is compared with what the
  // scaler was made for.
  if (!scaler_ || frame.width != sourceWidth_ || frame.height != sourceHeight_ || format != sourceFormat_ ||
      scaledWidth != scaledWidth_ || scaledHeight != scaledHeight_) {
    scaler_.reset(MakeScaler(frame.width, frame.height, format, scaledWidth, scaledHeight));
    sourceWidth_ = frame.width;
    sourceHeight_ = frame.height;
    sourceFormat_ = format;
    scaledWidth_ = scaledWidth;
    scaledHeight_ = scaledHeight;
    // A new scaler has none of the earlier colour settings; -1 matches no real value and forces
    // them to be set below.
    colourSpace_ = fullRange_ = -1;
  }
  if (!scaler_) {
    const char* name = av_get_pix_fmt_name(format);
    errorText = std::string("cannot convert pictures of format ") + (name ? name : "unknown");
    return E_FAIL;
  }
  const int colourSpace = ScalerColourSpace(frame);
  const int fullRange = IsFullRange(frame) ? 1 : 0;
  // Set again just when the tags change. The output is full-range, with brightness 0 and with
  // contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point.
  if (colourSpace != colourSpace_ || fullRange != fullRange_) {
    // Fails harmlessly for RGB input, which has no matrix to set.
    sws_setColorspaceDetails(scaler_.get(), sws_getCoefficients(colourSpace), fullRange,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    colourSpace_ = colourSpace;
    fullRange_ = fullRange;
  }

  if (!MakePaddedPicture(scaled_, scaledWidth, scaledHeight, AV_PIX_FMT_BGRA)) {
    errorText = "out of memory";
    return E_OUTOFMEMORY;
  }
  const int result = sws_scale_frame(scaler_.get(), scaled_.get(), &frame);
  if (result < 0) {
    errorText = "the picture could not be converted: " + AvErrorText(result);
    return E_FAIL;
  }
  const uint8_t* scaled = scaled_->data[0];
  const auto scaledStride = static_cast<size_t>(scaled_->linesize[0]);
  // The sizes passed are those before the turn; TurnPicture swaps them itself.
  if (turn_ != 0) TurnPicture(scaled, scaledWidth, scaledHeight, scaledStride, turn_, destination, stride);
  else CopyRows(scaled, scaledStride, destination, stride, size_t(scaledWidth) * 4, scaledHeight);
  return S_OK;
}

// A picture whose buffer is still shared with another reference is not written over: it gets a new
// buffer instead.
bool MakePaddedPicture(FramePtr& picture, int width, int height, AVPixelFormat format) {
  if (picture && picture->buf[0] && picture->width == width && picture->height == height && picture->format == format &&
      av_frame_is_writable(picture.get()))
    return true;
  if (!picture) picture.reset(av_frame_alloc());
  if (!picture) return false;
  // This resets size and format too, so they are set after it, and av_frame_get_buffer needs them
  // set.
  av_frame_unref(picture.get());
  picture->width = width;
  picture->height = height;
  picture->format = format;
  return av_frame_get_buffer(picture.get(), PaddedRowAlignment) >= 0;
}

void CopyRows(const uint8_t* source, size_t sourceStride, uint8_t* destination, size_t destinationStride,
              size_t rowBytes, int rows) {
  // A band of rows is about a quarter of a megabyte: small pictures stay on the calling thread.
  const int grain = static_cast<int>(std::max<size_t>(1, (size_t(1) << 18) / std::max<size_t>(rowBytes, 1)));
  // Rows of 1280 BGRA pixels are 5120 bytes, so a band has 51 of them. Each band writes its own
  // destination rows and needs no lock.
  pool::ForRows(0, rows, grain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y)
      std::memcpy(destination + size_t(y) * destinationStride, source + size_t(y) * sourceStride, rowBytes);
  });
}

// Each destination pixel is fetched from its source place, so the two pictures must not overlap.
void TurnPicture(const uint8_t* source, int sourceWidth, int sourceHeight, size_t sourceStride, int turnDegrees,
                 uint8_t* destination, size_t destinationStride) {
  const bool sideways = turnDegrees == 90 || turnDegrees == 270;
  const int turnedWidth = sideways ? sourceHeight : sourceWidth;
  const int turnedHeight = sideways ? sourceWidth : sourceHeight;
  // Widened to size_t before multiplying, so offsets in large pictures do not overflow int.
  auto pixel = [&](int x, int y) { return source + size_t(y) * sourceStride + size_t(x) * 4; };
  // A block of destination rows is filled column by column, so each step reads a short run of
  // one source row and the few destination rows being written stay in the cache.
  constexpr int BlockRows = 16;
  pool::ForRows(0, turnedHeight, BlockRows, [&](int begin, int end) {
    for (int blockStart = begin; blockStart < end; blockStart += BlockRows) {
      const int blockEnd = std::min(end, blockStart + BlockRows);
      // A half turn reverses both axes, so each destination row is one source row read backward
      // and needs no column order.
      if (turnDegrees == 180) {
        for (int y = blockStart; y < blockEnd; ++y) {
          uint8_t* out = destination + size_t(y) * destinationStride;
          for (int x = 0; x < turnedWidth; ++x)
            std::memcpy(out + size_t(x) * 4, pixel(sourceWidth - 1 - x, sourceHeight - 1 - y), 4);
        }
        continue;
      }
      // For a 4 × 2 source turned by 90, destination (0, 0) comes from source (0, 1), the bottom
      // left, and (1, 0) from (0, 0). Turned by 270, (0, 0) comes from (3, 0), the top right.
      for (int x = 0; x < turnedWidth; ++x) {
        for (int y = blockStart; y < blockEnd; ++y) {
          // 90: the left column read upward becomes the top row; 270: the right column read
          // downward does.
          const uint8_t* in = turnDegrees == 90 ? pixel(y, sourceHeight - 1 - x) : pixel(sourceWidth - 1 - y, x);
          std::memcpy(destination + size_t(y) * destinationStride + size_t(x) * 4, in, 4);
        }
      }
    }
  });
}

// Checks the path first, so a missing file, a folder or an empty file gets its own message before
// FFmpeg sees it. `format` stays empty unless everything worked.
HRESULT OpenLocalMediaFile(const std::filesystem::path& path, Deadline& deadline, double timeoutMilliseconds,
                           const char* what, FormatPtr& format, std::string& errorText) {
  format.reset();
  const std::string name = what;
  std::error_code status;
  const std::filesystem::file_status kind = std::filesystem::status(path, status);
  if (status || !std::filesystem::exists(kind)) {
    // A missing file may be reported without an error code, and ENOENT then stands in.
    const int error = status ? status.value() : ENOENT;
    errorText = "cannot open the " + name + ": " + std::system_category().message(error);
    return HresultFromErrno(error);
  }
  if (std::filesystem::is_directory(kind)) {
    errorText = "cannot open the " + name + ": it is a folder";
    return E_UNSUPPORTED;
  }
  // Devices and pipes could block forever; only plain files are read.
  if (!std::filesystem::is_regular_file(kind)) {
    errorText = "cannot open the " + name + ": not a file";
    return E_UNSUPPORTED;
  }
  // When the size cannot be read, the result is not 0 and the open below reports the trouble.
  if (std::filesystem::file_size(path, status) == 0 && !status) {
    errorText = "cannot open the " + name + ": the file is empty";
    return E_UNSUPPORTED;
  }
  // Allocated here rather than by avformat_open_input, so that the interrupt callback already
  // works during the open.
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    errorText = "out of memory";
    return E_OUTOFMEMORY;
  }
  raw->interrupt_callback.callback = &Deadline::Expired;
  raw->interrupt_callback.opaque = &deadline;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The prefix keeps a name such as "a:b.mp4" from being read as a protocol called "a".
  const std::string url = "file:" + path.string();
  // Started once for both the open and the reading of stream details. It stays in force afterwards
  // until the caller restarts or clears it.
  deadline.Start(timeoutMilliseconds);
  int result = avformat_open_input(&raw, url.c_str(), nullptr, &options);  // frees raw on failure
  av_dict_free(&options);
  if (result < 0) {
    errorText = "cannot open the " + name + ": " + AvErrorText(result);
    return HresultFromAv(result);
  }
  format.reset(raw);
  result = avformat_find_stream_info(format.get(), nullptr);
  if (result < 0) {
    format.reset();
    errorText = "cannot read the " + name + ": " + AvErrorText(result);
    return E_UNSUPPORTED;
  }
  return S_OK;
}

namespace {

// FFmpeg may log from its own worker threads while the handler is being changed.
std::atomic<LogLineHandler> g_ffmpegLog{nullptr};

void OnFfmpegLog(void* component, int level, const char* format, va_list arguments) {
  // Lower levels are more severe, so this keeps warnings and errors.
  if (level > AV_LOG_WARNING) return;
  const LogLineHandler handler = g_ffmpegLog.load();
  if (!handler) return;
  // FFmpeg writes a line in pieces; each thread gathers its own until the line ends.
  thread_local std::string pending;
  // av_log_format_line2 updates this to say whether the next piece starts a line and needs the
  // prefix, so it must last between calls.
  thread_local int printPrefix = 1;
  char piece[1024];
  av_log_format_line2(component, level, format, arguments, piece, sizeof piece, &printPrefix);
  pending += piece;
  constexpr size_t LongestLine = 2000;
  // Text without a newline is cut once it passes the limit: of 2500 characters, 2000 go out and
  // 500 wait for more.
  for (size_t end; (end = pending.find('\n')) != std::string::npos || pending.size() > LongestLine;) {
    const std::string line = pending.substr(0, std::min(end, LongestLine));
    pending.erase(0, end == std::string::npos ? line.size() : end + 1);
    if (!line.empty()) handler(line.c_str());
  }
}

}  // namespace

// The handler is stored before the callback is installed, so the first line already finds it. It
// may be called from several threads at once. Null brings back FFmpeg's own logging.
void SetFfmpegLogHandler(LogLineHandler handler) {
  g_ffmpegLog = handler;
  av_log_set_callback(handler ? OnFfmpegLog : av_log_default_callback);
}

}  // namespace video
