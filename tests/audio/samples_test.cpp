/*
 * Pins down how raw packet bytes become sample values: which formats are accepted, then the peak
 * and the per-frame channel average taken from hand-built packets. A packet carries no format of
 * its own, so every read passes one alongside it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/audio/audio.h"

using audio::Format;
using audio::SampleType;

TEST(AudioFormat, OnlyFloat32AndInt16WithChannelsAndRateAreUsable) {
  struct Case {
    Format format;
    bool usable;
    // Expected even for a refused format: 32-bit float with 0 channels still reports true, 64-bit
    // float reports false.
    bool isFloat;
  };
  const Case cases[] = {
      {{SampleType::Float, 32, 2, 48000}, true, true},
      {{SampleType::Integer, 16, 1, 44100}, true, false},
      {{SampleType::Integer, 24, 2, 48000}, false, false},
      {{SampleType::Integer, 32, 2, 48000}, false, false},
      {{SampleType::Float, 64, 2, 48000}, false, false},
      {{SampleType::Float, 32, 0, 48000}, false, true},
      {{SampleType::Integer, 16, 2, 0}, false, false},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected answer, so a call that leaves it unwritten fails.
    bool isFloat = !c.isFloat;
    EXPECT_EQ(audio::IsUsableAudioFormat(c.format, isFloat), c.usable)
        << c.format.bitsPerSample << " bits, " << c.format.channels << " channels, " << c.format.rate;
    EXPECT_EQ(isFloat, c.isFloat);
  }
}

TEST(AudioPacket, PeakAndMonoValueOfSixteenBitStereo) {
  const Format format{SampleType::Integer, 16, 2, 48000};
  // Interleaved left and right: the first frame averages (-32768 + 0) / 2 = -16384, which over
  // 32768 is -0.5.
  const int16_t frames[] = {-32768, 0, 16384, 16384, 100, -300};
  audio::Packet packet;
  packet.frames = 3;
  packet.bytes.resize(sizeof frames);
  std::memcpy(packet.bytes.data(), frames, sizeof frames);
  EXPECT_FLOAT_EQ(audio::PacketPeak(packet, format), 1.0f);  // full scale -32768 reads as exactly 1
  EXPECT_FLOAT_EQ(audio::PacketMonoFrame(packet, format, 0), -0.5f);
  EXPECT_FLOAT_EQ(audio::PacketMonoFrame(packet, format, 1), 0.5f);
  EXPECT_FLOAT_EQ(audio::PacketMonoFrame(packet, format, 2), -100.0f / 32768.0f);
  // The bytes stay loud; the flag alone must make both reads give zero.
  packet.silent = true;
  EXPECT_EQ(audio::PacketPeak(packet, format), 0.0f);
  EXPECT_EQ(audio::PacketMonoFrame(packet, format, 0), 0.0f);
}

TEST(AudioPacket, FloatSamplesAreTakenAsTheyAre) {
  const Format format{SampleType::Float, 32, 1, 48000};
  const float frames[] = {0.25f, -0.75f, 1.5f};
  audio::Packet packet;
  packet.frames = 3;
  packet.bytes.resize(sizeof frames);
  std::memcpy(packet.bytes.data(), frames, sizeof frames);
  // Float peaks are not clamped to full scale.
  EXPECT_FLOAT_EQ(audio::PacketPeak(packet, format), 1.5f);
  EXPECT_FLOAT_EQ(audio::PacketMonoFrame(packet, format, 1), -0.75f);
  EXPECT_EQ(audio::PacketPeak(packet, {SampleType::Integer, 24, 1, 48000}), 0.0f) << "an unusable format reads nothing";
}
