// Pictures and sound on the network thread: the encoders, NV12, the FLV tags and their
// timestamps.
#include "base/base.h"
#include "media/flv_tags.h"
#include "media/live_publisher.h"

namespace {

constexpr uint32_t PublishChunkStream = 4;  // sound goes with publish and metadata
constexpr uint32_t VideoChunkStream = 6;
constexpr uint8_t AudioMessage = 8;
constexpr uint8_t VideoMessage = 9;

constexpr double TicksPerSecond = 10'000'000.0;  // sample times are in 100-ns units
constexpr int64_t PictureDuration = 333333;
// 1024 samples at 48 kHz last 213333.3 ticks. The lost fraction doesn't add up, because SendSound
// advances its clock by AacFrameSeconds instead.
constexpr int64_t AacFrameDuration = 213333;
constexpr double AacFrameSeconds = 1024.0 / 48000.0;

}  // namespace

bool LivePublisher::OpenEncoders() {
  std::string failure;
  videoEncoder_ = OpenLiveVideoEncoder(session_.width, session_.height, session_.videoBitrate, failure);
  if (!videoEncoder_) {
    Log("live: %s", failure.c_str());
    session_.Fail("This computer's video encoder didn't start.");
    return false;
  }
  if (sound_) {
    audioEncoder_ = OpenLiveAudioEncoder(failure);
    if (!audioEncoder_) {
      // The stream goes on without sound.
      Log("live: %s", failure.c_str());
      sound_ = false;
      // With the session's flag cleared too, PushSound turns new sound away instead of queueing
      // it.
      session_.soundWanted_ = false;
    }
  }
  return true;
}

// The first call fixes the base for both kinds of packet, even when SendVideoPacket then drops
// that packet. A negative timeBase_ means none is set yet.
uint32_t LivePublisher::TimestampOf(int64_t sampleTime) {
  const double seconds = sampleTime / TicksPerSecond;
  if (timeBase_ < 0) timeBase_ = seconds;  // sound and pictures share the first packet's time
  return StreamTimestamp(seconds, timeBase_);
}

// Cuts chunks of any length into 1024-sample frames and keeps the rest in pcm_. With chunks of 480
// samples the third makes 1440: one frame goes to the encoder and 416 samples wait.
void LivePublisher::SendSound(std::deque<SoundChunk>& chunks) {
  if (!audioEncoder_) return;  // the chunks are dropped
  for (const SoundChunk& chunk : chunks) {
    // A chunk's own time counts only when no samples are waiting; otherwise the clock runs on by
    // the samples already taken.
    if (pcm_.empty()) audioTime_ = chunk.seconds;
    pcm_.insert(pcm_.end(), chunk.samples.begin(), chunk.samples.end());
    size_t used = 0;
    while (pcm_.size() - used >= AacFrameSamples) {
      packets_.clear();
      // A failed sound frame is not looked at; the stream goes on.
      audioEncoder_->Encode(reinterpret_cast<const uint8_t*>(pcm_.data() + used), AacFrameSamples * 2,
                            static_cast<int64_t>(audioTime_ * TicksPerSecond), AacFrameDuration, packets_);
      // Both advance even after a failed frame, so the samples that follow keep their times.
      used += AacFrameSamples;
      audioTime_ += AacFrameSeconds;
      for (const EncodedPacket& packet : packets_) {
        const uint32_t timestamp = TimestampOf(packet.sampleTime);
        if (!audioHeaderSent_) {
          SendMessage(PublishChunkStream, AudioMessage, streamId_, timestamp,
                      {std::begin(AacSequenceHeader), std::end(AacSequenceHeader)});
          audioHeaderSent_ = true;
        }
        BuildAacAudioTag(tag_, packet.bytes);
        SendMessage(PublishChunkStream, AudioMessage, streamId_, timestamp, tag_);
      }
    }
    pcm_.erase(pcm_.begin(), pcm_.begin() + static_cast<std::ptrdiff_t>(used));
  }
  chunks.clear();
}

bool LivePublisher::SendPicture(const std::vector<uint8_t>& picture, double seconds) {
  // A picture of another size is dropped with true, because false makes StreamUntilStopped end the
  // session. The cast makes the product 64 bits wide on a 64-bit build.
  if (picture.size() != static_cast<size_t>(session_.width) * session_.height * 4) return true;
  BgraToNv12(picture.data(), session_.width, session_.height, nv12_);
  packets_.clear();
  if (!videoEncoder_->Encode(nv12_.data(), nv12_.size(), static_cast<int64_t>(seconds * TicksPerSecond),
                             PictureDuration, packets_))
    return false;
  for (const EncodedPacket& packet : packets_) SendVideoPacket(packet);
  return true;
}

void LivePublisher::SendVideoPacket(const EncodedPacket& packet) {
  const std::vector<NalUnit> units = SplitNalUnits(packet.bytes.data(), packet.bytes.size());
  const AvcPacketParts parts = FindAvcParts(units);
  const uint32_t timestamp = TimestampOf(packet.sampleTime);
  // The sequence header carries the profile and level bytes, which are the SPS's second to fourth,
  // hence the minimum size of 4.
  if (!videoHeaderSent_) {
    // Streaming starts with the first packet that carries the parameter sets.
    if (!parts.sps || parts.sps->size < 4 || !parts.pps) return;
    BuildAvcSequenceHeader(tag_, *parts.sps, *parts.pps);
    SendMessage(VideoChunkStream, VideoMessage, streamId_, timestamp, tag_);
    videoHeaderSent_ = true;
  }
  BuildAvcVideoTag(tag_, units, parts.keyFrame);
  // The first 5 bytes are the FLV video header, so a tag no longer than that holds no NAL unit and
  // isn't sent.
  if (tag_.size() > 5) SendMessage(VideoChunkStream, VideoMessage, streamId_, timestamp, tag_);
}
