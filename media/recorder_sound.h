// The pieces of the recorder's sound thread that are worth checking on their own: the
// resampler to 48 kHz mono and the auto level. Private to media (and its tests).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace recorder {

// Turns packets of frames at the microphone's rate into 48 kHz samples by linear
// interpolation, carrying the read position and the last value from packet to packet.
class MonoResampler {
 public:
  explicit MonoResampler(uint32_t sampleRate) : step_(double(sampleRate) / 48000.0) {}
  // mono: the packet's frames as one value each (-1..1); appends 16-bit samples to out.
  void Resample(std::span<const float> mono, std::vector<int16_t>& out);

 private:
  double step_;
  double position_ = 0;
  double previous_ = 0;
};

// The auto level's state between blocks.
struct AutoLevel {
  float gain = 4.0f;
  float floor = -1.0f;  // the noise floor; -1 until the first block
  float gate = 1.0f;
  // Levels one block of floats in place; strength 0..1 (above 0.01, else the caller skips it).
  void Apply(std::span<float> block, float strength);
};

}  // namespace recorder
