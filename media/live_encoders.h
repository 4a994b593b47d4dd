// Private to media: the live stream's H.264 and AAC encoders over libavcodec. Each lives on
// the live session's network thread and encodes there, synchronously.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The bytes of one encoded packet and its time in 100-ns units.
struct EncodedPacket {
  std::vector<uint8_t> bytes;
  int64_t sampleTime = 0;
};

class LiveEncoder {
 public:
  virtual ~LiveEncoder() = default;
  // Takes one input (NV12 for video; 1024 mono 16-bit samples for sound) at the sample time
  // and duration (100-ns units) and appends every packet the encoder gives back. False when
  // the encoder refused the input or failed.
  virtual bool Encode(const uint8_t* bytes, size_t count, int64_t sampleTime, int64_t duration,
                      std::vector<EncodedPacket>& out) = 0;
};

// H.264 High profile through libx264 tuned for low latency: constant bit rate, a key frame
// every 60 pictures (2 s), no B pictures, BT.709 limited range, 30 pictures a second, Annex B
// output with SPS and PPS in every key frame. Null with failure set when it cannot open.
std::unique_ptr<LiveEncoder> OpenLiveVideoEncoder(uint32_t width, uint32_t height, uint32_t bitrate,
                                                  std::string& failure);
// AAC LC, 48000 Hz mono, 128 kbit/s, raw frames (no ADTS).
std::unique_ptr<LiveEncoder> OpenLiveAudioEncoder(std::string& failure);

// Samples of one AAC frame.
inline constexpr size_t AacFrameSamples = 1024;
