// Private to media: the bytes of the live stream's FLV tags (the payloads of RTMP video and
// audio messages) and the picture conversion in front of the H.264 encoder. Pure functions,
// any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// One NAL unit of an Annex B byte stream: where it starts and how long it is.
struct NalUnit {
  const uint8_t* data = nullptr;
  size_t size = 0;
  int Type() const { return size ? data[0] & 0x1F : -1; }
};

// Splits at the start codes 00 00 01 and 00 00 00 01; bytes before the first belong to none.
std::vector<NalUnit> SplitNalUnits(const uint8_t* bytes, size_t size);

// What one encoded H.264 packet gives: the sequence header when its SPS and PPS are there,
// and the tag of its slices.
struct AvcPacketParts {
  const NalUnit* sps = nullptr;  // the last of each
  const NalUnit* pps = nullptr;
  bool keyFrame = false;         // any IDR slice
};
AvcPacketParts FindAvcParts(const std::vector<NalUnit>& units);

// The AVC sequence header: tag bytes and the decoder configuration record (SPS of at least
// 4 bytes).
void BuildAvcSequenceHeader(std::vector<uint8_t>& out, const NalUnit& sps, const NalUnit& pps);
// 0x17 or 0x27, AVC NAL units, composition time 0, then every unit except SPS, PPS and
// access unit delimiters with a 4-byte length. out is replaced.
void BuildAvcVideoTag(std::vector<uint8_t>& out, const std::vector<NalUnit>& units, bool keyFrame);

// AAC LC, 48000 Hz, one channel.
inline constexpr uint8_t AacSequenceHeader[4] = {0xAF, 0x00, 0x11, 0x88};
// 0xAF 0x01 and the raw AAC frame. out is replaced.
void BuildAacAudioTag(std::vector<uint8_t>& out, std::span<const uint8_t> frame);

// The message timestamp of a packet in ms after timeBase (both in seconds), 0..4,000,000,000.
uint32_t StreamTimestamp(double seconds, double timeBase);

// BGRA (rows of width × 4 bytes) to NV12 with BT.709 limited-range integer arithmetic.
// out is resized to width × height × 3 / 2.
void BgraToNv12(const uint8_t* bgra, uint32_t width, uint32_t height, std::vector<uint8_t>& out);
