/*
 * Reads captured packets as floats, for peak levels and for a mono mix, and chooses the System
 * that the program talks to. Both packet readers pass through one check of format and size before
 * they touch any bytes, and return 0 when it fails. CurrentSystem gives the system set with
 * UseSystem, else the sound server.
 */
#include <atomic>
#include <cmath>
#include <cstring>

#include "platform/audio/audio.h"

namespace audio {

namespace {

// Maps -32768 to exactly -1.0 and 32767 to just under 1.0.
constexpr float Int16Scale = 1.0f / 32768.0f;  // 2^-15

// Copies with memcpy because a byte buffer gives no promise of alignment.
float SampleAt(const uint8_t* frame, int32_t channel, bool isFloat) {
  if (isFloat) {
    float value;
    std::memcpy(&value, frame + channel * 4, 4);
    return value;
  }
  int16_t value;
  std::memcpy(&value, frame + channel * 2, 2);
  return value * Int16Scale;
}

bool PacketReadable(const Packet& packet, const Format& format, bool& isFloat) {
  return !packet.silent && IsUsableAudioFormat(format, isFloat) &&
         packet.bytes.size() >= static_cast<size_t>(packet.frames) * format.FrameBytes();
}

std::atomic<System*> g_testSystem{nullptr};

}  // namespace

bool IsUsableAudioFormat(const Format& format, bool& isFloat) {
  isFloat = format.type == SampleType::Float && format.bitsPerSample == 32;
  const bool int16 = format.type == SampleType::Integer && format.bitsPerSample == 16;
  return (isFloat || int16) && format.channels > 0 && format.rate > 0;
}

float PacketPeak(const Packet& packet, const Format& format) {
  bool isFloat = false;
  if (!PacketReadable(packet, format, isFloat)) return 0.0f;
  float peak = 0.0f;
  // Channels are not told apart: each sample is read as channel 0 at its own offset.
  const int32_t samples = packet.frames * format.channels;
  const int32_t sampleBytes = format.bitsPerSample / 8;
  for (int32_t i = 0; i < samples; ++i)
    peak = std::max(peak, std::fabs(SampleAt(packet.bytes.data() + i * sampleBytes, 0, isFloat)));
  return peak;
}

float PacketMonoFrame(const Packet& packet, const Format& format, int32_t frame) {
  bool isFloat = false;
  if (frame < 0 || frame >= packet.frames || !PacketReadable(packet, format, isFloat)) return 0.0f;
  const uint8_t* at = packet.bytes.data() + static_cast<size_t>(frame) * format.FrameBytes();
  float sum = 0.0f;
  for (int32_t c = 0; c < format.channels; ++c) sum += SampleAt(at, c, isFloat);
  // The average and not the sum, so the mix stays in range: 0.5 and -0.1 give 0.2.
  return sum / format.channels;
}

System& CurrentSystem() {
  System* system = g_testSystem.load();
  return system ? *system : SoundServer();
}

// Null brings the sound server back. The pointer is not owned, so the system must live as long as
// it is set.
void UseSystem(System* system) { g_testSystem.store(system); }

}  // namespace audio
