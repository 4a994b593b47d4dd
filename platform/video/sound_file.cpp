// The sound of media files: libavformat reads, libavcodec decodes, and each frame becomes the
// mean of its channels at the file's own rate.
#include <cmath>

#include "platform/video/ffmpeg_parts.h"
#include "platform/video/video.h"

namespace video {
namespace {

// Opening a file picks one audio stream, sets up its decoder and fixes the rate and duration.
// ReadMono then pulls decoded frames, feeding in packets only when the decoder asks for more, and
// hands each frame back mixed down with its sample index. Seek and ReadMono share the decoder, the
// draining flag and the predicted next index, so a seek resets all three. Both rely on the stream
// and decoder that Open sets, so Open must succeed first.
constexpr double OpenTimeoutMilliseconds = 10000;
constexpr double ReadTimeoutMilliseconds = 5000;

// Sample k of channel c in a decoded frame, as a float -1..1.
float SampleOf(const AVFrame& frame, int channel, int k) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const int channels = frame.ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format);
  const uint8_t* plane = frame.extended_data[planar ? channel : 0];
  // Planar frames keep one buffer per channel, interleaved ones put all channels in buffer 0. For
  // stereo, sample 3 of channel 1 is index 3 of plane 1, or index 3 * 2 + 1 = 7 of plane 0.
  const int at = planar ? k : k * channels + channel;
  // Mapping to the packed format lets one case serve both layouts, since the index above already
  // accounts for them.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(plane)[at];
    case AV_SAMPLE_FMT_DBL: return static_cast<float>(reinterpret_cast<const double*>(plane)[at]);
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(plane)[at] / 32768.0f;
    // The division is done in double because a float cannot hold every 32-bit integer exactly.
    case AV_SAMPLE_FMT_S32: return static_cast<float>(reinterpret_cast<const int32_t*>(plane)[at] / 2147483648.0);
    case AV_SAMPLE_FMT_S64: return static_cast<float>(reinterpret_cast<const int64_t*>(plane)[at] / 9223372036854775808.0);
    // Unsigned samples rest at 128, so 0 becomes -1 and 255 becomes about 0.992.
    case AV_SAMPLE_FMT_U8: return (plane[at] - 128) / 128.0f;
    default: return 0.0f;
  }
}

class SoundReader final : public SoundFile {
 public:
  const std::string& ErrorText() const { return errorText_; }

  HRESULT Open(const std::filesystem::path& path) {
    std::string& errorText = errorText_;
    // The member initialisers allocate these and cannot report failure themselves.
    if (!packet_ || !frame_) {
      errorText = "out of memory";
      return E_OUTOFMEMORY;
    }
    const HRESULT opened = OpenLocalMediaFile(path, deadline_, OpenTimeoutMilliseconds, "sound file", format_, errorText);
    if (Failed(opened)) return opened;
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder) {
      errorText = index == AVERROR_DECODER_NOT_FOUND ? "no decoder for the file's sound" : "the file holds no sound";
      return E_UNSUPPORTED;
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i)
      if (int(i) != index) format_->streams[i]->discard = AVDISCARD_ALL;
    stream_ = format_->streams[index];
    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream_->codecpar) < 0 ||
        avcodec_open2(codec_.get(), decoder, nullptr) < 0) {
      errorText = "the file's sound cannot be decoded";
      return E_UNSUPPORTED;
    }
    rate_ = codec_->sample_rate;
    if (rate_ <= 0 || codec_->ch_layout.nb_channels <= 0) {
      errorText = "the file's sound has no rate or channels";
      return E_UNSUPPORTED;
    }
    // The container's duration counts in AV_TIME_BASE units, the stream's in its own time base:
    // 441000 at 1/44100 is 10 seconds. With neither known, the duration stays 0.
    if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
      duration_ = double(format_->duration) / AV_TIME_BASE;
    else if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0)
      duration_ = double(stream_->duration) * av_q2d(stream_->time_base);
    return S_OK;
  }

  int32_t Rate() const override { return rate_; }
  double Duration() const override { return duration_; }

  HRESULT Seek(double seconds) override {
    // Converting NaN or infinity to an integer is undefined.
    if (!std::isfinite(seconds)) return E_INVALIDARG;
    const int64_t target = av_rescale_q(static_cast<int64_t>(std::max(seconds, 0.0) * AV_TIME_BASE), AV_TIME_BASE_Q,
                                        stream_->time_base);
    deadline_.Start(ReadTimeoutMilliseconds);
    int result = av_seek_frame(format_.get(), stream_->index, target, AVSEEK_FLAG_BACKWARD);
    // The second attempt also caps the position at the target, so it still cannot land later than
    // asked.
    if (result < 0) result = avformat_seek_file(format_.get(), stream_->index, INT64_MIN, target, target, 0);
    if (result < 0) return HresultFromAv(result);
    // Without the flush, frames buffered from the old position could come out after the seek, and
    // a drained decoder would take no more packets.
    avcodec_flush_buffers(codec_.get());
    draining_ = false;
    nextFrame_ = -1;
    return S_OK;
  }

  HRESULT ReadMono(std::vector<float>& out, int64_t& firstFrame) override {
    for (;;) {
      // The decoder is asked before the file is read because one packet can yield several frames.
      const int received = avcodec_receive_frame(codec_.get(), frame_.get());
      if (received == 0) {
        firstFrame = FrameIndex(*frame_);
        const int channels = frame_->ch_layout.nb_channels;
        for (int k = 0; k < frame_->nb_samples; ++k) {
          float sum = 0.0f;
          for (int c = 0; c < channels; ++c) sum += SampleOf(*frame_, c, k);
          out.push_back(sum / channels);
        }
        nextFrame_ = firstFrame + frame_->nb_samples;
        av_frame_unref(frame_.get());
        return S_OK;
      }
      if (received == AVERROR_EOF) return S_FALSE;
      if (received != AVERROR(EAGAIN)) return HresultFromAv(received);
      if (draining_) return S_FALSE;
      deadline_.Start(ReadTimeoutMilliseconds);
      const int read = av_read_frame(format_.get(), packet_.get());
      if (read == AVERROR_EOF) {
        // The null packet makes the decoder release frames it still holds; the loop collects them
        // before reporting the end.
        draining_ = true;
        avcodec_send_packet(codec_.get(), nullptr);
        continue;
      }
      if (read < 0) return HresultFromAv(read);
      if (packet_->stream_index == stream_->index) avcodec_send_packet(codec_.get(), packet_.get());
      av_packet_unref(packet_.get());
    }
  }

 private:
  // A frame without a time follows the one before it.
  int64_t FrameIndex(const AVFrame& frame) const {
    const int64_t pts = frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) return nextFrame_ >= 0 ? nextFrame_ : 0;
    // Coarse timestamps can disagree with the running count: 23 at a time base of 1/1000 and 44100
    // Hz gives 1014, even after a first frame of 1024 samples.
    return static_cast<int64_t>(double(pts) * av_q2d(stream_->time_base) * rate_ + 0.5);
  }

  FormatPtr format_;
  CodecPtr codec_;
  PacketPtr packet_{av_packet_alloc()};
  FramePtr frame_{av_frame_alloc()};
  // Borrowed from format_, which owns it.
  AVStream* stream_ = nullptr;
  Deadline deadline_;
  int32_t rate_ = 0;
  double duration_ = 0;
  bool draining_ = false;
  int64_t nextFrame_ = -1;
  std::string errorText_;
};

}  // namespace

// SoundFile exposes no error text, so the reason for a failed opening leaves through errorText.
HRESULT OpenSoundFile(const std::filesystem::path& path, std::unique_ptr<SoundFile>& out, std::string& errorText) {
  return OpenReader<SoundReader, SoundFile>(out, errorText, path);
}

}  // namespace video
