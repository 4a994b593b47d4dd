// Video files: libavformat reads, libavcodec decodes (through VAAPI when a device is there),
// FrameConverter makes BGRA at the asked size and turn.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "platform/video/ffmpeg_parts.h"
#include "platform/video/video.h"

namespace video {
namespace {

// One demuxer call may take this long before it gives up (a stalled network drive, say).
constexpr double ReadTimeoutMilliseconds = 5000;
// Opening reads headers and probes the streams.
constexpr double OpenTimeoutMilliseconds = 10000;
// A damaged file is given up after this many undecodable packets in a row.
constexpr int MaxBadPacketsInARow = 300;
// Pictures larger than this on a side are refused as output sizes.
constexpr int MaxOutputSide = 16384;

// The process-wide VAAPI device, made once on first use; null when there is none.
struct HardwareDevice {
  BufferPtr device;
  std::string why;  // why there is none
};

// The lambda runs once, on the first call, and its result is kept for the life of the process, so
// a failed attempt is remembered too and not repeated for each file.
const HardwareDevice& SharedHardwareDevice() {
  static const HardwareDevice shared = [] {
    HardwareDevice result;
    std::error_code ignored;
    std::filesystem::path node;
    // With an error_code the iterator does not throw when /dev/dri is missing; the loop then has
    // nothing to visit and node stays empty. The first render node found is the one tried.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ignored)) {
      if (entry.path().filename().string().rfind("renderD", 0) == 0) {
        node = entry.path();
        break;
      }
    }
    if (node.empty()) {
      result.why = "no VAAPI device";
      return result;
    }
    AVBufferRef* device = nullptr;
    const int made = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0);
    if (made < 0) {
      result.why = "VAAPI device " + node.string() + " unusable: " + AvErrorText(made);
      return result;
    }
    // av_hwdevice_ctx_create hands over one reference, which the result now owns; each decoder
    // takes a further one in OpenDecoder.
    result.device.reset(device);
    return result;
  }();
  return shared;
}

// The configurations are listed by index until a null ends them. Only the method that needs
// nothing but hw_device_ctx counts, since that is how OpenDecoder passes the device.
bool DecoderTakesVaapi(const AVCodec* decoder) {
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
    if (!config) return false;
    if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && config->device_type == AV_HWDEVICE_TYPE_VAAPI)
      return true;
  }
}

// The decoder calls this with the formats it can give for the stream, ending in AV_PIX_FMT_NONE.
// VAAPI is taken when a device is attached and the format is offered; otherwise the first format
// held in ordinary memory wins, which is how a stream that VAAPI refuses falls back to software
// within the same decoder.
AVPixelFormat ChooseFormat(AVCodecContext* context, const AVPixelFormat* formats) {
  if (context->hw_device_ctx) {
    for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
      if (*f == AV_PIX_FMT_VAAPI) return *f;
  }
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(*f);
    if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *f;
  }
  return AV_PIX_FMT_NONE;
}

// The clockwise turn that shows the stored picture upright, from the stream's display matrix.
int StreamRotation(const AVStream& stream) {
  const uint8_t* matrix = nullptr;
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  const AVPacketSideData* side = av_packet_side_data_get(stream.codecpar->coded_side_data,
                                                          stream.codecpar->nb_coded_side_data,
                                                          AV_PKT_DATA_DISPLAYMATRIX);
  // A display matrix is nine 32-bit numbers, so shorter side data is ignored rather than read past
  // its end.
  if (side && side->size >= 9 * sizeof(int32_t)) matrix = side->data;
#else
  size_t size = 0;
  matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (size < 9 * sizeof(int32_t)) matrix = nullptr;
#endif
  if (!matrix) return 0;
  const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  if (std::isnan(counterClockwise)) return 0;
  // FFmpeg reports counter-clockwise degrees, so the sign is turned and the result brought into 0
  // to 359. For example, -90 becomes 90, while 90 becomes -90 and then 270. The added 360 is
  // needed because % keeps the sign of a negative number.
  const int degrees = ((-static_cast<int>(std::lround(counterClockwise)) % 360) + 360) % 360;
  // Only quarter turns are honoured; a skewed matrix is shown as stored.
  return degrees % 90 == 0 ? degrees : 0;
}

// Open comes first and must succeed before frames are read. ReadFrame then moves to the next
// picture and gives its time, and CopyFrame converts that picture when its pixels are wanted. Seek
// only moves the reading position; the next ReadFrame decodes up to the asked time. Failures leave
// their text in error_.
class FileReader final : public VideoFile {
 public:
  HRESULT Open(const std::filesystem::path& path);

  int32_t Width() const override { return converter_.Width(); }
  int32_t Height() const override { return converter_.Height(); }
  HRESULT ReadFrame(int32_t timeoutMilliseconds, double& time) override;
  HRESULT CopyFrame(uint8_t* destination, size_t stride) override;
  const std::string& ErrorText() const override { return error_; }
  const FileInfo& Info() const override { return info_; }
  HRESULT SetOutput(int32_t width, int32_t height, int32_t turnDegrees) override;
  HRESULT Seek(double seconds) override;
  double Position() const override { return position_; }
  bool AtEnd() const override { return atEnd_; }

 private:
  HRESULT Fail(HRESULT code, std::string text) {
    error_ = std::move(text);
    return code;
  }
  HRESULT OpenDecoder(const AVCodec* decoder, bool hardware);
  // The next decoded frame into frame_: S_OK, S_FALSE at the end, or a failure.
  HRESULT DecodeNext();
  double FrameTime(const AVFrame& frame);
  double FrameDuration(const AVFrame& frame) const;

  // Times the blocking calls on format_. Members are destroyed in reverse order, so standing
  // before format_ lets it outlive the demuxer.
  Deadline deadline_;
  FormatPtr format_;
  CodecPtr codec_;
  AVStream* stream_ = nullptr;  // owned by format_
  int64_t startPts_ = 0;
  PacketPtr packet_{av_packet_alloc()};
  FramePtr frame_{av_frame_alloc()};
  FramePtr softwareFrame_{av_frame_alloc()};  // a VAAPI frame copied to memory
  bool haveFrame_ = false;
  bool transferred_ = false;  // softwareFrame_ holds frame_'s pixels
  bool draining_ = false;     // the demuxer ended; the decoder gives what it still holds
  bool atEnd_ = false;
  // Below zero means no seek is pending.
  double seekTarget_ = -1;    // seconds; frames that end before it are skipped
  double position_ = 0;
  // The time of the last decoded frame, skipped ones included; FrameTime counts on from it when a
  // frame has no timestamp. Below zero means none since opening or the last seek.
  double lastTime_ = -1;
  FrameConverter converter_;
  FileInfo info_;
  std::string error_;
};

HRESULT FileReader::Open(const std::filesystem::path& path) {
  if (!packet_ || !frame_ || !softwareFrame_) return Fail(E_OUTOFMEMORY, "out of memory");
  const HRESULT fileOpened = OpenLocalMediaFile(path, deadline_, OpenTimeoutMilliseconds, "video file", format_, error_);
  if (Failed(fileOpened)) return fileOpened;

  const AVCodec* decoder = nullptr;
  const int index = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (index < 0 || !decoder) {
    return Fail(E_UNSUPPORTED, index == AVERROR_DECODER_NOT_FOUND ? "no decoder for the file's video"
                                                                  : "the file holds no video");
  }
  // The demuxer may drop packets of the other streams, such as sound, instead of handing them to
  // DecodeNext.
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (int(i) != index) format_->streams[i]->discard = AVDISCARD_ALL;
  stream_ = format_->streams[index];
  if (stream_->codecpar->width < 1 || stream_->codecpar->height < 1)
    return Fail(E_UNSUPPORTED, "the file's video has no picture size");
  // Files may start at a timestamp other than 0; taking this off in FrameTime, and adding it in
  // Seek, makes times count from the stream's start.
  startPts_ = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;

  const HardwareDevice& hardware = SharedHardwareDevice();
  // Starts as a failure so that the software attempt below also runs when hardware was not tried
  // at all.
  HRESULT opened = E_FAIL;
  if (hardware.device && DecoderTakesVaapi(decoder)) {
    opened = OpenDecoder(decoder, true);
    // This is provisional: the decoder picks its format only once it sees the stream, so ReadFrame
    // corrects it if the frames turn out to be in ordinary memory.
    info_.hardware = Succeeded(opened);
    info_.decoding = info_.hardware ? "hardware decoding (VAAPI)" : "software decoding (VAAPI refused this video)";
  } else {
    info_.decoding = "software decoding (" + (hardware.device ? std::string("VAAPI cannot decode this video")
                                                              : hardware.why) + ")";
  }
  if (Failed(opened)) opened = OpenDecoder(decoder, false);
  if (Failed(opened)) return opened;

  info_.storedWidth = stream_->codecpar->width;
  info_.storedHeight = stream_->codecpar->height;
  info_.rotation = StreamRotation(*stream_);
  // The container's duration is in AV_TIME_BASE units, the stream's in its own time base. With
  // neither known, info_.duration keeps its initial value.
  if (format_->duration > 0) {
    info_.duration = double(format_->duration) / AV_TIME_BASE;
  } else if (stream_->duration > 0) {
    info_.duration = double(stream_->duration) * av_q2d(stream_->time_base);
  }
  const AVRational rate = av_guess_frame_rate(format_.get(), stream_, nullptr);
  if (rate.num > 0 && rate.den > 0) info_.frameRate = av_q2d(rate);
  // A quarter turn swaps the sides: a picture stored as 1920 × 1080 with rotation 90 is given out
  // as 1080 × 1920 until SetOutput asks for something else.
  const bool sideways = info_.rotation == 90 || info_.rotation == 270;
  converter_.SetOutput(sideways ? info_.storedHeight : info_.storedWidth,
                       sideways ? info_.storedWidth : info_.storedHeight, info_.rotation);
  return S_OK;
}

// May be called again after a failed hardware attempt, because it begins by replacing codec_ with
// a fresh context.
HRESULT FileReader::OpenDecoder(const AVCodec* decoder, bool hardware) {
  codec_.reset(avcodec_alloc_context3(decoder));
  if (!codec_) return Fail(E_OUTOFMEMORY, "out of memory");
  int result = avcodec_parameters_to_context(codec_.get(), stream_->codecpar);
  if (result < 0) return Fail(HresultFromAv(result), "cannot set up the decoder: " + AvErrorText(result));
  codec_->pkt_timebase = stream_->time_base;
  // A few threads keep a 1080p decode well inside one frame without crowding a small machine;
  // the hardware decoder is driven from one.
  codec_->thread_count = hardware ? 1 : ThreadsToUse();
  if (hardware) {
    // The context gets its own reference and releases it when freed, so the shared device outlasts
    // every decoder.
    codec_->hw_device_ctx = av_buffer_ref(SharedHardwareDevice().device.get());
    codec_->get_format = &ChooseFormat;
  }
  result = avcodec_open2(codec_.get(), decoder, nullptr);
  if (result < 0) {
    codec_.reset();
    return Fail(E_UNSUPPORTED, "cannot open the decoder: " + AvErrorText(result));
  }
  return S_OK;
}

// Takes effect at the next CopyFrame, even for a picture already read, as conversion happens
// there. Refused values leave the previous output in place.
HRESULT FileReader::SetOutput(int32_t width, int32_t height, int32_t turnDegrees) {
  if (width < 1 || height < 1 || width > MaxOutputSide || height > MaxOutputSide ||
      (turnDegrees != 0 && turnDegrees != 90 && turnDegrees != 180 && turnDegrees != 270))
    return Fail(E_INVALIDARG, "the picture size or turn is not possible");
  converter_.SetOutput(width, height, turnDegrees);
  return S_OK;
}

double FileReader::FrameTime(const AVFrame& frame) {
  int64_t pts = frame.best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = frame.pts;
  // Without a timestamp the frame follows the last one: after 2.0 s at 25 frames a second it is
  // placed at 2.04 s, and the first frame at 0.
  if (pts == AV_NOPTS_VALUE) return lastTime_ < 0 ? 0 : lastTime_ + FrameDuration(frame);
  return double(pts - startPts_) * av_q2d(stream_->time_base);
}

// Falls back from the frame's own duration to the file's frame rate, then to a thirtieth of a
// second, so the result is above 0 and ReadFrame's span test works.
double FileReader::FrameDuration(const AVFrame& frame) const {
  if (frame.pkt_duration > 0) return double(frame.pkt_duration) * av_q2d(stream_->time_base);
  return info_.frameRate > 0 ? 1.0 / info_.frameRate : 1.0 / 30;
}

// The decoder is asked first and fed a packet only when it wants more input, since one packet may
// yield several frames or none. Each pass therefore either returns or moves the demuxer on.
HRESULT FileReader::DecodeNext() {
  for (int badPackets = 0;;) {
    int result = avcodec_receive_frame(codec_.get(), frame_.get());
    if (result == 0) return S_OK;
    if (result == AVERROR_EOF) return S_FALSE;
    if (result != AVERROR(EAGAIN)) return Fail(HresultFromAv(result), "cannot decode the video: " + AvErrorText(result));
    // Nothing more can be fed once draining, so a decoder still asking for input counts as
    // finished.
    if (draining_) return S_FALSE;

    deadline_.Start(ReadTimeoutMilliseconds);
    result = av_read_frame(format_.get(), packet_.get());
    if (result == AVERROR_EXIT) return Fail(E_TIMEOUT, "reading the video file took too long");
    if (result < 0) {
      // The end, or a file cut short: the decoder gives out what it still holds.
      draining_ = true;
      // A null packet tells the decoder that no more input comes, so it releases the frames it was
      // holding for reordering.
      avcodec_send_packet(codec_.get(), nullptr);
      continue;
    }
    if (packet_->stream_index != stream_->index) {
      av_packet_unref(packet_.get());
      continue;
    }
    result = avcodec_send_packet(codec_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (result < 0 && result != AVERROR(EAGAIN)) {
      // A damaged packet is skipped; the decoder recovers at the next key frame.
      if (++badPackets > MaxBadPacketsInARow)
        return Fail(HresultFromAv(result), "the video file is damaged: " + AvErrorText(result));
    } else {
      // Only an unbroken run counts: 300 bad packets are passed over and the 301st fails, but one
      // accepted packet starts the count again. The count also starts afresh with each call.
      badPackets = 0;
    }
  }
}

HRESULT FileReader::ReadFrame(int32_t /*timeoutMilliseconds*/, double& time) {
  if (atEnd_) return S_FALSE;
  for (;;) {
    const HRESULT decoded = DecodeNext();
    if (decoded != S_OK) {
      // Only a true end is remembered, and it lasts until Seek clears it. After a failure the next
      // call tries to decode again.
      if (decoded == S_FALSE) atEnd_ = true;
      return decoded;
    }
    const double frameTime = FrameTime(*frame_);
    // Set before the skip below, so that frames without timestamps still advance towards the seek
    // target.
    lastTime_ = frameTime;
    // An accurate seek: the picture shown at the target is the one whose span holds it.
    if (seekTarget_ >= 0 && frameTime + FrameDuration(*frame_) <= seekTarget_ + 1e-6) continue;
    seekTarget_ = -1;
    if (info_.hardware && frame_->format != AV_PIX_FMT_VAAPI) {
      // The decoder fell back to software when VAAPI would not take the stream.
      info_.hardware = false;
      info_.decoding = "software decoding (VAAPI refused this video)";
    }
    haveFrame_ = true;
    // The copy out of video memory waits for CopyFrame, so frames passed over by a seek or never
    // asked for don't cost one.
    transferred_ = false;
    position_ = frameTime;
    time = frameTime;
    return S_OK;
  }
}

HRESULT FileReader::CopyFrame(uint8_t* destination, size_t stride) {
  if (!haveFrame_) return Fail(E_UNEXPECTED, "no picture was read");
  const AVFrame* picture = frame_.get();
  if (frame_->format == AV_PIX_FMT_VAAPI) {
    // One frame may be copied out several times, for instance after SetOutput; it is fetched from
    // the device only the first time.
    if (!transferred_) {
      // An empty target makes FFmpeg allocate buffers that fit this frame, rather than write into
      // those of the previous one.
      av_frame_unref(softwareFrame_.get());
      const int result = av_hwframe_transfer_data(softwareFrame_.get(), frame_.get(), 0);
      if (result < 0) return Fail(HresultFromAv(result), "cannot copy the decoded picture: " + AvErrorText(result));
      // The transfer brings only pixels; properties such as the colour space and range must be
      // copied separately.
      av_frame_copy_props(softwareFrame_.get(), frame_.get());
      transferred_ = true;
    }
    picture = softwareFrame_.get();
  }
  return converter_.Convert(*picture, destination, stride, error_);
}

HRESULT FileReader::Seek(double seconds) {
  if (!std::isfinite(seconds)) return Fail(E_INVALIDARG, "not a time");
  // Times before the start mean the start. A time past the end is accepted, and ReadFrame then
  // reports the end once all frames are skipped.
  seconds = std::max(seconds, 0.0);
  // With a time base of 1/90000, 2.5 s is 2500000 microseconds and then 225000 units, added to
  // startPts_.
  const int64_t target = startPts_ + av_rescale_q(static_cast<int64_t>(seconds * AV_TIME_BASE), AV_TIME_BASE_Q,
                                                  stream_->time_base);
  deadline_.Start(ReadTimeoutMilliseconds);
  // Backward lands on a key frame at or before the target, from which decoding can start;
  // ReadFrame drops the frames in between. If that fails, the second call accepts any position up
  // to the target.
  int result = av_seek_frame(format_.get(), stream_->index, target, AVSEEK_FLAG_BACKWARD);
  if (result < 0) result = avformat_seek_file(format_.get(), stream_->index, INT64_MIN, target, target, 0);
  if (result < 0) return Fail(HresultFromAv(result), "cannot seek in the video file: " + AvErrorText(result));
  // Flushing drops frames from the old position and lets a drained decoder take packets again. It
  // follows a successful seek only, so a failed one leaves the reading state as it was.
  avcodec_flush_buffers(codec_.get());
  draining_ = false;
  atEnd_ = false;
  // The last picture and position_ stay as they are until the next ReadFrame succeeds.
  seekTarget_ = seconds;
  lastTime_ = -1;
  return S_OK;
}

}  // namespace

HRESULT OpenVideoFile(const std::filesystem::path& path, std::unique_ptr<VideoFile>& out, std::string& errorText) {
  return OpenReader<FileReader>(out, errorText, path);
}

}  // namespace video
