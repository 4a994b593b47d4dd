/*
 * Opens a live stream's two encoders through libavcodec and turns raw input into packets. Each
 * open function configures a context, allocates one matching input frame and gives both to an
 * encoder object, which owns them from then on. Encode takes the same path for pictures and sound:
 * the subclass's Fill writes the raw bytes into the frame, the frame is sent, and packets are
 * collected until the encoder wants more input. Context, frame and packet are reused by every
 * call, so calls on one object must not overlap.
 */
#include "media/live_encoders.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <cstring>

#include "platform/video/ffmpeg_handles.h"

namespace {

using video::CodecPtr;
using video::FramePtr;
using video::PacketPtr;

constexpr AVRational HundredNanoseconds{1, 10'000'000};

class AvEncoder : public LiveEncoder {
 public:
  AvEncoder(CodecPtr codec, FramePtr frame) : codec_(std::move(codec)), frame_(std::move(frame)), packet_(av_packet_alloc()) {}

  bool Encode(const uint8_t* bytes, size_t count, int64_t sampleTime, int64_t duration,
              std::vector<EncodedPacket>& out) override {
    // The encoder may still hold a reference to the buffers of the last frame sent. Making the
    // frame writable gives it new ones in that case, so this has to come before Fill writes.
    if (!packet_ || av_frame_make_writable(frame_.get()) < 0 || !Fill(bytes, count)) return false;
    frame_->pts = sampleTime;
    frame_->pkt_duration = duration;
    if (avcodec_send_frame(codec_.get(), frame_.get()) < 0) return false;
    // One frame in needn't give a packet out: the encoder may hold the input back, which returns
    // true with nothing appended. Draining to EAGAIN leaves it ready for the next call's frame.
    for (;;) {
      const int result = avcodec_receive_packet(codec_.get(), packet_.get());
      if (result == AVERROR(EAGAIN)) return true;  // all output taken
      if (result < 0) return false;
      // The bytes are copied because the unref below releases the packet's data. The time is the
      // packet's own, which can belong to an earlier input.
      if (packet_->size > 0) out.push_back({{packet_->data, packet_->data + packet_->size}, packet_->pts});
      av_packet_unref(packet_.get());
    }
  }

 protected:
  virtual bool Fill(const uint8_t* bytes, size_t count) = 0;
  CodecPtr codec_;
  FramePtr frame_;
  PacketPtr packet_;
};

class VideoEncoder : public AvEncoder {
 public:
  using AvEncoder::AvEncoder;

 private:
  bool Fill(const uint8_t* bytes, size_t count) override {
    const size_t width = static_cast<size_t>(frame_->width);
    const size_t height = static_cast<size_t>(frame_->height);
    // A 1280x720 picture needs 921600 luma and 460800 chroma bytes, 1382400 in all; bytes beyond
    // that are ignored.
    if (count < width * height * 3 / 2) return false;
    // The input rows are packed, but the frame's linesize may be wider than the picture, so each
    // row is copied by itself.
    for (size_t row = 0; row < height; ++row)
      std::memcpy(frame_->data[0] + row * frame_->linesize[0], bytes + row * width, width);
    const uint8_t* chroma = bytes + width * height;
    for (size_t row = 0; row < height / 2; ++row)
      std::memcpy(frame_->data[1] + row * frame_->linesize[1], chroma + row * width, width);
    return true;
  }
};

class AudioEncoder : public AvEncoder {
 public:
  using AvEncoder::AvEncoder;

 private:
  // FFmpeg's AAC encoder takes planar floats.
  bool Fill(const uint8_t* bytes, size_t count) override {
    // Exactly 2048 bytes: a short frame isn't padded, so the caller keeps a remainder until it
    // fills one.
    if (count != AacFrameSamples * 2) return false;
    float* samples = reinterpret_cast<float*>(frame_->data[0]);
    for (size_t i = 0; i < AacFrameSamples; ++i) {
      int16_t sample;
      // Copied rather than cast, as bytes needn't be aligned for int16_t. The division maps to
      // -1.0 up to just below 1.0; 16384 becomes 0.5.
      std::memcpy(&sample, bytes + 2 * i, 2);
      samples[i] = sample / 32768.0f;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<LiveEncoder> OpenLiveVideoEncoder(uint32_t width, uint32_t height, uint32_t bitrate,
                                                  std::string& failure) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    failure = "no libx264 encoder";
    return nullptr;
  }
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context) return nullptr;
  context->width = static_cast<int>(width);
  context->height = static_cast<int>(height);
  context->pix_fmt = AV_PIX_FMT_NV12;
  context->time_base = HundredNanoseconds;
  context->framerate = {30, 1};
  context->sample_aspect_ratio = {1, 1};
  context->bit_rate = bitrate;
  context->rc_max_rate = bitrate;        // constant bit rate: the average is also the ceiling
  context->rc_buffer_size = static_cast<int>(bitrate);  // one second of buffer
  context->gop_size = 60;                // a key frame every 2 s at 30 pictures a second
  context->keyint_min = 60;
  // Without B pictures the packets come out in display order, so the single time in EncodedPacket
  // is enough.
  context->max_b_frames = 0;
  context->profile = FF_PROFILE_H264_HIGH;
  // These four only label the stream; nothing is converted here, so the input has to be in these
  // colours already.
  context->color_primaries = AVCOL_PRI_BT709;
  context->color_trc = AVCOL_TRC_BT709;
  context->colorspace = AVCOL_SPC_BT709;
  context->color_range = AVCOL_RANGE_MPEG;
  AVDictionary* options = nullptr;
  // superfast: about half the processor time of veryfast a picture, so two cores encode a
  // 720p stream twice as fast as real time, beside the frame loop.
  av_dict_set(&options, "preset", "superfast", 0);
  av_dict_set(&options, "tune", "zerolatency", 0);  // no look-ahead: one picture in, one out
  av_dict_set(&options, "profile", "high", 0);
  av_dict_set(&options, "x264-params", "scenecut=0:open-gop=0", 0);  // key frames only on the 2 s beat
  const int opened = avcodec_open2(context.get(), codec, &options);
  // avcodec_open2 leaves the options it didn't use in the dictionary, so it is freed before either
  // outcome is handled.
  av_dict_free(&options);
  if (opened < 0) {
    failure = "libx264 did not open: " + video::AvErrorText(opened);
    return nullptr;
  }
  FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = AV_PIX_FMT_NV12;
  frame->width = context->width;
  frame->height = context->height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    failure = "no memory for the encoder's picture";
    return nullptr;
  }
  return std::make_unique<VideoEncoder>(std::move(context), std::move(frame));
}

std::unique_ptr<LiveEncoder> OpenLiveAudioEncoder(std::string& failure) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) {
    failure = "no AAC encoder";
    return nullptr;
  }
  CodecPtr context(avcodec_alloc_context3(codec));
  if (!context) return nullptr;
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->sample_rate = 48000;
  av_channel_layout_default(&context->ch_layout, 1);
  context->bit_rate = 128000;
  context->profile = FF_PROFILE_AAC_LOW;
  context->time_base = HundredNanoseconds;
  const int opened = avcodec_open2(context.get(), codec, nullptr);
  if (opened < 0) {
    failure = "the AAC encoder did not open: " + video::AvErrorText(opened);
    return nullptr;
  }
  FramePtr frame(av_frame_alloc());
  if (!frame) return nullptr;
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = 48000;
  // Must equal the sample count Fill writes, since the buffer below is sized from it.
  frame->nb_samples = static_cast<int>(AacFrameSamples);
  av_channel_layout_default(&frame->ch_layout, 1);
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    failure = "no memory for the encoder's sound";
    return nullptr;
  }
  return std::make_unique<AudioEncoder>(std::move(context), std::move(frame));
}
