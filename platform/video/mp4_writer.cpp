// The MP4 writer: libx264 and FFmpeg's AAC encoder into libavformat's mp4 muxer, plain or
// fragmented, and the packet copy that turns a fragmented file into a plain one.
#include <fcntl.h>
#include <unistd.h>

#include "platform/video/ffmpeg_parts.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/video/video.h"

namespace video {

namespace {

constexpr int SoundRate = 48000;
constexpr int64_t HundredNsPerSecond = 10'000'000;
// Pictures waiting for the encoder. When they are all taken the encoder is behind: the caller
// waits for it (a slower frame loop costs less than holes in the file), but only so long:
// a writer stuck on its disk never holds the frame loop up for more than this.
constexpr size_t QueueLimit = 8;
constexpr auto QueueWait = std::chrono::milliseconds(500);
// The muxer counts video time in 90 kHz ticks, as players expect of H.264 in MP4.
constexpr AVRational VideoTimeBase = {1, 90000};
constexpr AVRational SoundTimeBase = {1, SoundRate};
constexpr AVRational HundredNs = {1, static_cast<int>(HundredNsPerSecond)};
// A fragmented file gets a key frame, and so a new fragment, at least this often, however
// irregularly the pictures come.
constexpr int64_t LongestFragment100ns = HundredNsPerSecond;
// The fragmented muxer: a fragment begins at every key frame, behind an index without
// samples; offsets count from each fragment, as browsers want them.
constexpr char FragmentFlags[] = "frag_keyframe+empty_moov+default_base_moof";

struct OutputCloser {
  void operator()(AVFormatContext* context) const {
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputCloser>;

struct QueuedPicture {
  std::vector<uint8_t> pixels;
  int64_t time100ns = 0;
  int64_t duration100ns = 0;
};

class FfmpegMp4Writer final : public Mp4Writer {
 public:
  ~FfmpegMp4Writer() override { StopEncoder(); }

  HRESULT Open(const std::filesystem::path& path, const Mp4Settings& settings, std::string& errorText);

  std::vector<uint8_t> TakePictureBuffer() override;
  HRESULT WritePicture(std::vector<uint8_t>&& picture, int64_t time100ns, int64_t duration100ns) override;
  HRESULT WriteSound(const int16_t* samples, size_t count, int64_t time100ns) override;
  HRESULT Finalize(std::string& errorText) override;

 private:
  HRESULT OpenVideo(std::string& errorText);
  HRESULT OpenSound(std::string& errorText);
  void EncodeLoop();
  HRESULT EncodePicture(const QueuedPicture* picture);
  HRESULT EncodeSoundFrame(int samples);
  // Takes every packet the encoder has ready and muxes it under the muxer's lock.
  HRESULT Drain(AVCodecContext* codec, AVStream* stream, int64_t packetDuration);
  // Under muxMutex_: one packet into the file (null: out of memory), and the sound held back
  // until the first picture.
  HRESULT Mux(AVPacket* packet);
  HRESULT MuxSoundBeforePicture();
  void Fail(HRESULT hr, const std::string& text);
  HRESULT Failure() const;
  void StopEncoder();

  Mp4Settings settings_;
  std::filesystem::path path_;
  OutputPtr output_;
  CodecPtr videoCodec_;
  CodecPtr soundCodec_;
  AVStream* videoStream_ = nullptr;
  AVStream* soundStream_ = nullptr;
  bool headerWritten_ = false;

  // The muxer's lock: pictures (encode thread) and sound (the caller's thread) meet here.
  std::mutex muxMutex_;
  bool pictureMuxed_ = false;                 // fragmented files: under muxMutex_
  std::vector<PacketPtr> soundBeforePicture_;  // fragmented files: under muxMutex_

  // The picture queue between the caller and the encode thread.
  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<QueuedPicture> queue_;
  std::vector<std::vector<uint8_t>> pool_;
  bool draining_ = false;  // Finalize: encode what is queued, then flush and end
  bool quit_ = false;      // the destructor: end at once
  std::thread encodeThread_;

  // The encode thread's own.
  FramePtr yuv_;
  PacketPtr videoPacket_;
  int64_t lastDuration100ns_ = HundredNsPerSecond / 30;
  int64_t lastKeyTime100ns_ = INT64_MIN;  // the last key frame asked for (fragmented files)

  // The sound caller's own.
  FramePtr soundFrame_;
  PacketPtr soundPacket_;
  std::vector<float> soundPending_;
  int64_t soundPendingStart_ = 0;  // the first pending sample, in 48 kHz ticks

  mutable std::mutex failureMutex_;
  HRESULT failure_ = S_OK;  // the first failure; later writes give it back
  std::string failureText_;
  bool finalized_ = false;
  // Fragmented files: the length of the file after the last write that worked. Writes end
  // on whole boxes, so a file cut back to it plays to its end. Under muxMutex_.
  int64_t wholeLength_ = 0;
};

HRESULT FfmpegMp4Writer::Open(const std::filesystem::path& path, const Mp4Settings& settings,
                              std::string& errorText) {
  settings_ = settings;
  path_ = std::filesystem::absolute(path);
  if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2 ||
      settings.frameRate < 1 || settings.frameRateDenominator < 1) {
    errorText = "the picture size must be even and the frame rate positive";
    return E_INVALIDARG;
  }
  AVFormatContext* raw = nullptr;
  int error = avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr);
  if (error < 0 || !raw) {
    errorText = "no mp4 muxer: " + AvErrorText(error);
    return E_FAIL;
  }
  output_.reset(raw);

  HRESULT hr = OpenVideo(errorText);
  if (Succeeded(hr) && settings.withSound) hr = OpenSound(errorText);
  if (Failed(hr)) return hr;

  // Only the file protocol, named as such: a folder name with a colon in it stays a path.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + path_.string();
  error = avio_open2(&output_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  av_dict_free(&options);
  if (error < 0) {
    errorText = "cannot create " + path.string() + ": " + AvErrorText(error);
    return HresultFromAv(error);
  }
  AVDictionary* muxOptions = nullptr;
  if (settings.fragmented) {
    av_dict_set(&muxOptions, "movflags", FragmentFlags, 0);
    // Every write reaches the disk at once: a fragment held back would be lost in a crash.
    output_->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    // A sound stream that falls silent holds the pictures back for this long at most.
    output_->max_interleave_delta = AV_TIME_BASE / 2;
  }
  error = avformat_write_header(output_.get(), &muxOptions);
  av_dict_free(&muxOptions);
  if (error >= 0 && output_->pb->error < 0) error = output_->pb->error;
  if (error < 0) {
    errorText = "cannot write the file's header: " + AvErrorText(error);
    return HresultFromAv(error);
  }
  headerWritten_ = true;
  wholeLength_ = avio_tell(output_->pb);
  encodeThread_ = std::thread(&FfmpegMp4Writer::EncodeLoop, this);
  return S_OK;
}

HRESULT FfmpegMp4Writer::OpenVideo(std::string& errorText) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) {
    errorText = "no H.264 encoder (libx264)";
    return E_FAIL;
  }
  videoCodec_.reset(avcodec_alloc_context3(codec));
  AVCodecContext* c = videoCodec_.get();
  c->width = settings_.width;
  c->height = settings_.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = VideoTimeBase;
  c->framerate = {settings_.frameRate, settings_.frameRateDenominator};
  c->sample_aspect_ratio = {1, 1};
  c->bit_rate = settings_.videoBitRate;
  c->rc_max_rate = settings_.videoBitRate;
  c->rc_buffer_size = static_cast<int>(settings_.videoBitRate * 2);
  const bool baseline = settings_.profile == H264Profile::Baseline;
  c->gop_size = settings_.keyFrameSpacing > 0
                    ? settings_.keyFrameSpacing
                    : std::max(1, static_cast<int>(int64_t{settings_.frameRate} * 2 / settings_.frameRateDenominator));
  c->profile = baseline ? FF_PROFILE_H264_BASELINE : FF_PROFILE_H264_HIGH;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->colorspace = AVCOL_SPC_BT709;
  c->color_range = AVCOL_RANGE_MPEG;
  c->field_order = AV_FIELD_PROGRESSIVE;
  if (output_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // At 10 Mbit/s superfast looks as good as the slower presets, and it takes half the
  // processor time of veryfast, which the frame loop needs beside a recording.
  av_opt_set(c->priv_data, "preset", "superfast", 0);
  // A picture larger than 1280 × 720 (the tall recording's 1080 × 1920 has 2.25 times its
  // pixels) would take more than one processor on superfast. Without B pictures, the smaller
  // partitions' search, sub-pixel refinement, adaptive quantisation, 8 × 8 transforms and
  // arithmetic coding it takes about half, and its structural similarity to the source stays
  // within 0.001 of superfast's at 10 Mbit/s (0.99971 against 0.99982 on a camera clip).
  if (int64_t{settings_.width} * settings_.height > int64_t{1280} * 720)
    av_opt_set(c->priv_data, "x264-params", "bframes=0:partitions=none:subme=0:weightp=0:aq-mode=0:8x8dct=0:cabac=0",
               0);
  av_opt_set(c->priv_data, "profile", baseline ? "baseline" : "high", 0);
  // A key frame asked for is one a fragment can begin with: an IDR frame.
  if (settings_.fragmented) av_opt_set(c->priv_data, "forced-idr", "1", 0);
  int error = avcodec_open2(c, codec, nullptr);
  if (error < 0) {
    errorText = "cannot open the H.264 encoder: " + AvErrorText(error);
    return E_FAIL;
  }
  videoStream_ = avformat_new_stream(output_.get(), nullptr);
  if (!videoStream_) return E_OUTOFMEMORY;
  videoStream_->time_base = VideoTimeBase;
  videoStream_->avg_frame_rate = c->framerate;
  videoStream_->r_frame_rate = c->framerate;
  avcodec_parameters_from_context(videoStream_->codecpar, c);

  yuv_.reset(av_frame_alloc());
  videoPacket_.reset(av_packet_alloc());
  if (!yuv_ || !videoPacket_) return E_OUTOFMEMORY;
  yuv_->format = c->pix_fmt;
  yuv_->width = c->width;
  yuv_->height = c->height;
  yuv_->color_primaries = c->color_primaries;
  yuv_->color_trc = c->color_trc;
  yuv_->colorspace = c->colorspace;
  yuv_->color_range = c->color_range;
  if (av_frame_get_buffer(yuv_.get(), 0) < 0) return E_OUTOFMEMORY;

  return S_OK;
}

HRESULT FfmpegMp4Writer::OpenSound(std::string& errorText) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) {
    errorText = "no AAC encoder";
    return E_FAIL;
  }
  soundCodec_.reset(avcodec_alloc_context3(codec));
  AVCodecContext* c = soundCodec_.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = SoundRate;
  c->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  c->bit_rate = settings_.soundBitRate;
  c->time_base = SoundTimeBase;
  if (output_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int error = avcodec_open2(c, codec, nullptr);
  if (error < 0) {
    errorText = "cannot open the AAC encoder: " + AvErrorText(error);
    return E_FAIL;
  }
  soundStream_ = avformat_new_stream(output_.get(), nullptr);
  if (!soundStream_) return E_OUTOFMEMORY;
  soundStream_->time_base = SoundTimeBase;
  avcodec_parameters_from_context(soundStream_->codecpar, c);
  soundFrame_.reset(av_frame_alloc());
  soundPacket_.reset(av_packet_alloc());
  if (!soundFrame_ || !soundPacket_) return E_OUTOFMEMORY;
  return S_OK;
}

std::vector<uint8_t> FfmpegMp4Writer::TakePictureBuffer() {
  {
    std::lock_guard lock(queueMutex_);
    if (!pool_.empty()) {
      std::vector<uint8_t> buffer = std::move(pool_.back());
      pool_.pop_back();
      return buffer;
    }
  }
  return std::vector<uint8_t>(static_cast<size_t>(settings_.width) * settings_.height * 4);
}

HRESULT FfmpegMp4Writer::WritePicture(std::vector<uint8_t>&& picture, int64_t time100ns, int64_t duration100ns) {
  if (const HRESULT hr = Failure(); Failed(hr)) return hr;
  if (picture.size() != static_cast<size_t>(settings_.width) * settings_.height * 4) return E_INVALIDARG;
  {
    std::unique_lock lock(queueMutex_);
    const bool room = queueChanged_.wait_for(lock, QueueWait, [this] {
      return draining_ || quit_ || queue_.size() < QueueLimit;
    });
    if (draining_ || quit_) return E_UNEXPECTED;
    if (!room) {
      pool_.push_back(std::move(picture));
      return E_PENDING;
    }
    queue_.push_back({std::move(picture), time100ns, duration100ns});
  }
  queueChanged_.notify_all();
  return S_OK;
}

void FfmpegMp4Writer::EncodeLoop() {
  for (;;) {
    QueuedPicture picture;
    {
      std::unique_lock lock(queueMutex_);
      queueChanged_.wait(lock, [this] { return quit_ || draining_ || !queue_.empty(); });
      if (quit_) return;
      if (queue_.empty()) break;  // draining and nothing left
      picture = std::move(queue_.front());
      queue_.pop_front();
    }
    // After a failure the queue is still emptied, so the pool gets its buffers back.
    if (Succeeded(Failure())) EncodePicture(&picture);
    {
      std::lock_guard lock(queueMutex_);
      pool_.push_back(std::move(picture.pixels));
    }
    queueChanged_.notify_all();  // a caller may wait for room
  }
  if (Succeeded(Failure())) EncodePicture(nullptr);  // flush the encoder
}

HRESULT FfmpegMp4Writer::EncodePicture(const QueuedPicture* picture) {
  AVCodecContext* c = videoCodec_.get();
  int error = 0;
  if (picture) {
    if (av_frame_make_writable(yuv_.get()) < 0) {
      Fail(E_OUTOFMEMORY, "no memory for a picture");
      return E_OUTOFMEMORY;
    }
    // Full-range RGB in, BT.709 limited range out: what the stream's colour tags say.
    BgraToYuv420(picture->pixels.data(), size_t(settings_.width) * 4, settings_.width, settings_.height, yuv_->data,
                 yuv_->linesize);
    yuv_->pts = av_rescale_q(picture->time100ns, HundredNs, c->time_base);
    yuv_->pict_type = AV_PICTURE_TYPE_NONE;
    if (settings_.fragmented && (lastKeyTime100ns_ == INT64_MIN ||
                                 picture->time100ns - lastKeyTime100ns_ >= LongestFragment100ns - picture->duration100ns / 2)) {
      yuv_->pict_type = AV_PICTURE_TYPE_I;
      lastKeyTime100ns_ = picture->time100ns;
    }
    lastDuration100ns_ = picture->duration100ns;
    error = avcodec_send_frame(c, yuv_.get());
  } else {
    error = avcodec_send_frame(c, nullptr);
  }
  if (error < 0) {
    Fail(HresultFromAv(error), "the H.264 encoder failed: " + AvErrorText(error));
    return HresultFromAv(error);
  }
  return Drain(c, videoStream_, av_rescale_q(lastDuration100ns_, HundredNs, c->time_base));
}

HRESULT FfmpegMp4Writer::WriteSound(const int16_t* samples, size_t count, int64_t time100ns) {
  if (!soundCodec_) return E_UNEXPECTED;
  if (const HRESULT hr = Failure(); Failed(hr)) return hr;
  if (soundPending_.empty()) soundPendingStart_ = av_rescale_q(time100ns, HundredNs, SoundTimeBase);
  for (size_t i = 0; i < count; ++i) soundPending_.push_back(samples[i] * (1.0f / 32768.0f));
  const int frameSize = soundCodec_->frame_size > 0 ? soundCodec_->frame_size : 1024;
  while (soundPending_.size() >= static_cast<size_t>(frameSize)) {
    if (const HRESULT hr = EncodeSoundFrame(frameSize); Failed(hr)) return hr;
  }
  return S_OK;
}

HRESULT FfmpegMp4Writer::EncodeSoundFrame(int samples) {
  AVFrame* frame = soundFrame_.get();
  av_frame_unref(frame);
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->sample_rate = SoundRate;
  frame->ch_layout = AV_CHANNEL_LAYOUT_MONO;
  frame->nb_samples = samples;
  if (av_frame_get_buffer(frame, 0) < 0) {
    Fail(E_OUTOFMEMORY, "no memory for sound");
    return E_OUTOFMEMORY;
  }
  std::copy_n(soundPending_.begin(), samples, reinterpret_cast<float*>(frame->data[0]));
  soundPending_.erase(soundPending_.begin(), soundPending_.begin() + samples);
  frame->pts = soundPendingStart_;
  soundPendingStart_ += samples;
  const int error = avcodec_send_frame(soundCodec_.get(), frame);
  if (error < 0) {
    Fail(HresultFromAv(error), "the AAC encoder failed: " + AvErrorText(error));
    return HresultFromAv(error);
  }
  return Drain(soundCodec_.get(), soundStream_, 0);
}

HRESULT FfmpegMp4Writer::Drain(AVCodecContext* codec, AVStream* stream, int64_t packetDuration) {
  AVPacket* packet = codec == videoCodec_.get() ? videoPacket_.get() : soundPacket_.get();
  for (;;) {
    int error = avcodec_receive_packet(codec, packet);
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return S_OK;
    if (error < 0) {
      Fail(HresultFromAv(error), "an encoder failed: " + AvErrorText(error));
      return HresultFromAv(error);
    }
    if (packetDuration > 0) packet->duration = packetDuration;
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    std::lock_guard lock(muxMutex_);
    // The fragments' muxer moves every time by what makes the first packet's time 0; the
    // first picture's decode time lies below every sound time, so it must come first.
    if (settings_.fragmented && stream == soundStream_ && !pictureMuxed_) {
      soundBeforePicture_.emplace_back(av_packet_clone(packet));
      av_packet_unref(packet);
      continue;
    }
    if (const HRESULT hr = Mux(packet); Failed(hr)) return hr;
    if (stream == videoStream_ && !pictureMuxed_) {
      pictureMuxed_ = true;
      if (const HRESULT hr = MuxSoundBeforePicture(); Failed(hr)) return hr;
    }
  }
}

HRESULT FfmpegMp4Writer::Mux(AVPacket* packet) {
  int error = packet ? av_interleaved_write_frame(output_.get(), packet) : AVERROR(ENOMEM);  // takes the data
  if (error >= 0 && output_->pb->error < 0) error = output_->pb->error;
  if (error < 0) {
    Fail(HresultFromAv(error), "cannot write the file: " + AvErrorText(error));
    return HresultFromAv(error);
  }
  if (settings_.fragmented) wholeLength_ = avio_tell(output_->pb);
  return S_OK;
}

HRESULT FfmpegMp4Writer::MuxSoundBeforePicture() {
  std::vector<PacketPtr> held;
  held.swap(soundBeforePicture_);
  for (PacketPtr& packet : held)
    if (const HRESULT hr = Mux(packet.get()); Failed(hr)) return hr;
  return S_OK;
}

void FfmpegMp4Writer::Fail(HRESULT hr, const std::string& text) {
  std::lock_guard lock(failureMutex_);
  if (Succeeded(failure_)) {
    failure_ = Failed(hr) ? hr : E_FAIL;
    failureText_ = text;
  }
}

HRESULT FfmpegMp4Writer::Failure() const {
  std::lock_guard lock(failureMutex_);
  return failure_;
}

HRESULT FfmpegMp4Writer::Finalize(std::string& errorText) {
  if (finalized_) {
    errorText = "the file is already closed";
    return E_UNEXPECTED;
  }
  finalized_ = true;
  {
    std::lock_guard lock(queueMutex_);
    draining_ = true;
  }
  queueChanged_.notify_all();
  if (encodeThread_.joinable()) encodeThread_.join();

  if (soundCodec_ && Succeeded(Failure())) {
    if (!soundPending_.empty()) EncodeSoundFrame(static_cast<int>(soundPending_.size()));
    if (Succeeded(Failure())) {
      const int error = avcodec_send_frame(soundCodec_.get(), nullptr);
      if (error >= 0) Drain(soundCodec_.get(), soundStream_, 0);
    }
  }
  if (Succeeded(Failure())) {
    std::lock_guard lock(muxMutex_);
    // Sound still held back belongs to a file whose pictures never came out of the encoder.
    if (Succeeded(MuxSoundBeforePicture())) {
      int error = av_write_trailer(output_.get());
      if (error >= 0) {
        avio_flush(output_->pb);
        if (output_->pb->error < 0) error = output_->pb->error;
      }
      if (error >= 0) error = avio_closep(&output_->pb);
      if (error < 0) Fail(HresultFromAv(error), "cannot finish the file: " + AvErrorText(error));
    }
  }
  if (Failed(Failure()) && settings_.fragmented && headerWritten_) {
    // A write that failed half-way left a piece of a fragment at the end; without it the
    // file ends on its last whole fragment.
    std::lock_guard lock(muxMutex_);
    if (output_->pb) avio_closep(&output_->pb);
    if (truncate(path_.c_str(), wholeLength_) != 0) Fail(HresultFromErrno(errno), "cannot cut the file back");
  }
  std::lock_guard lock(failureMutex_);
  errorText = failureText_;
  return failure_;
}

void FfmpegMp4Writer::StopEncoder() {
  {
    std::lock_guard lock(queueMutex_);
    quit_ = true;
  }
  queueChanged_.notify_all();
  if (encodeThread_.joinable()) encodeThread_.join();
}

}  // namespace

HRESULT Mp4Writer::Create(const std::filesystem::path& path, const Mp4Settings& settings,
                          std::unique_ptr<Mp4Writer>& out, std::string& errorText) {
  out.reset();
  errorText.clear();
  auto writer = std::make_unique<FfmpegMp4Writer>();
  const HRESULT hr = writer->Open(path, settings, errorText);
  if (Succeeded(hr)) out = std::move(writer);
  return hr;
}

namespace {

// The input's streams, one output stream each, in the same order.
HRESULT CopyStreams(AVFormatContext* input, AVFormatContext* output, std::string& errorText) {
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* in = input->streams[i];
    AVStream* out = avformat_new_stream(output, nullptr);
    if (!out) return E_OUTOFMEMORY;
    const int error = avcodec_parameters_copy(out->codecpar, in->codecpar);
    if (error < 0) {
      errorText = "cannot copy a stream: " + AvErrorText(error);
      return HresultFromAv(error);
    }
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    out->avg_frame_rate = in->avg_frame_rate;
    out->r_frame_rate = in->r_frame_rate;
    out->sample_aspect_ratio = in->sample_aspect_ratio;
  }
  return S_OK;
}

// Writes `packet`, already read, and every packet after it of `input` into `output` (header
// written); a read error is the end of a file that was cut off inside a fragment, not a failure.
// The fragments' muxer moved every time later so that none is negative; the times go back to
// starting at 0 (and the first decode times below it), as an ordinary file's are.
HRESULT CopyPackets(AVFormatContext* input, AVPacket* packet, AVFormatContext* output, const std::atomic<bool>* stop,
                    std::string& errorText) {
  const int64_t start = input->start_time == AV_NOPTS_VALUE ? 0 : input->start_time;
  for (bool read = true; read; read = av_read_frame(input, packet) >= 0) {
    if (stop && *stop) {
      errorText = "stopped";
      return E_ABORT;
    }
    AVStream* in = input->streams[packet->stream_index];
    AVStream* out = output->streams[packet->stream_index];
    const int64_t shift = av_rescale_q(start, AV_TIME_BASE_Q, in->time_base);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
    av_packet_rescale_ts(packet, in->time_base, out->time_base);
    packet->pos = -1;
    int error = av_interleaved_write_frame(output, packet);
    if (error >= 0 && output->pb->error < 0) error = output->pb->error;
    if (error < 0) {
      errorText = "cannot write " + std::string(output->url) + ": " + AvErrorText(error);
      return HresultFromAv(error);
    }
  }
  return S_OK;
}

HRESULT CopyIntoPlainMp4(AVFormatContext* input, AVPacket* first, const std::filesystem::path& finished,
                         const std::atomic<bool>* stop, std::string& errorText) {
  AVFormatContext* raw = nullptr;
  int error = avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr);
  if (error < 0 || !raw) {
    errorText = "no mp4 muxer: " + AvErrorText(error);
    return E_FAIL;
  }
  OutputPtr output(raw);
  if (const HRESULT hr = CopyStreams(input, output.get(), errorText); Failed(hr)) return hr;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const std::string url = "file:" + std::filesystem::absolute(finished).string();
  error = avio_open2(&output->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  av_dict_free(&options);
  if (error < 0) {
    errorText = "cannot create " + finished.string() + ": " + AvErrorText(error);
    return HresultFromAv(error);
  }
  error = avformat_write_header(output.get(), nullptr);
  if (error < 0) {
    errorText = "cannot write the header of " + finished.string() + ": " + AvErrorText(error);
    return HresultFromAv(error);
  }
  if (const HRESULT hr = CopyPackets(input, first, output.get(), stop, errorText); Failed(hr)) return hr;
  error = av_write_trailer(output.get());
  if (error >= 0 && output->pb->error < 0) error = output->pb->error;
  if (error >= 0) error = avio_closep(&output->pb);
  if (error < 0) {
    errorText = "cannot finish " + finished.string() + ": " + AvErrorText(error);
    return HresultFromAv(error);
  }
  return S_OK;
}

// One box header at `at`: its size (0: to the end of the file) and type; false at the end.
bool ReadBoxHeader(int file, off_t at, uint64_t& size, std::string& type, off_t& body) {
  uint8_t head[16];
  if (pread(file, head, 8, at) != 8) return false;
  size = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | uint64_t(head[2]) << 8 | head[3];
  type.assign(reinterpret_cast<const char*>(head + 4), 4);
  body = at + 8;
  if (size == 1) {
    if (pread(file, head + 8, 8, at + 8) != 8) return false;
    size = 0;
    for (int i = 8; i < 16; ++i) size = size << 8 | head[i];
    body = at + 16;
  }
  return size == 0 || size >= uint64_t(body - at);
}

}  // namespace

HRESULT FinishFragmentedMp4(const std::filesystem::path& fragmented, const std::filesystem::path& finished,
                            std::string& errorText, const std::atomic<bool>* stop) {
  errorText.clear();
  Deadline deadline;
  FormatPtr input;
  HRESULT hr = OpenLocalMediaFile(fragmented, deadline, 30'000, "recording", input, errorText);
  if (Succeeded(hr)) {
    deadline.until = 0;  // the copy itself takes as long as the file needs
    PacketPtr packet(av_packet_alloc());
    if (!packet) hr = E_OUTOFMEMORY;
    else if (av_read_frame(input.get(), packet.get()) < 0) hr = S_FALSE;  // not one picture or sound in it
    else hr = CopyIntoPlainMp4(input.get(), packet.get(), finished, stop, errorText);
  }
  if (hr != S_OK) {
    std::error_code ignored;
    std::filesystem::remove(finished, ignored);
  }
  return hr;
}

bool IsFragmentedMp4(const std::filesystem::path& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  bool fragmented = false;
  off_t at = 0;
  uint64_t size = 0;
  std::string type;
  off_t body = 0;
  // The index comes first in a fragmented file; media data first means an ordinary one.
  for (int box = 0; box < 8 && ReadBoxHeader(file, at, size, type, body); ++box) {
    if (type == "mdat" || type == "moof" || size == 0) break;
    if (type == "moov") {
      for (off_t inner = body; inner < at + off_t(size);) {
        uint64_t innerSize = 0;
        std::string innerType;
        off_t innerBody = 0;
        if (!ReadBoxHeader(file, inner, innerSize, innerType, innerBody) || innerSize == 0) break;
        if (innerType == "mvex") fragmented = true;
        inner += off_t(innerSize);
      }
      break;
    }
    at += off_t(size);
  }
  close(file);
  return fragmented;
}

}  // namespace video
