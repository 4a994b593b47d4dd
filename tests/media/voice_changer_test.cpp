// The voice changer on generated signals, fed in 480-sample blocks as the voice test does.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/media.h"

namespace {

// Samples the changer holds back. Process works in place, so output[i] answers input[i - 5120] and
// a run starts with 5120 samples of silence.
constexpr int Delay = 5120;

// Each call uses a fresh changer, so no queued sound or effect state passes from one case to the
// next. The result is as long as the input, which means the last 5120 input samples are still
// queued at the end and are not returned.
std::vector<float> Changed(const std::vector<float>& input, const VoiceParams& params, int block = 480) {
  VoiceChanger changer;
  std::vector<float> output = input;
  for (size_t at = 0; at < output.size(); at += block) {
    // The last block may be shorter: 20000 samples in blocks of 333 end with one of 20.
    const int n = static_cast<int>(std::min<size_t>(block, output.size() - at));
    changer.Process(output.data() + at, n, params);
  }
  return output;
}

std::vector<float> Sine(double frequency, double amplitude, int samples) {
  std::vector<float> s(samples);
  for (int i = 0; i < samples; ++i) s[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * i / 48000.0));
  return s;
}

// A signal whose samples differ from each other, so a shifted copy is easy to find.
std::vector<float> Distinct(int samples) {
  std::vector<float> s(samples);
  for (int i = 0; i < samples; ++i) s[i] = static_cast<float>(0.4 * std::sin(i * 0.0123) + 0.3 * std::sin(i * 0.0771 + 1));
  return s;
}

// The crossings counted enclose one period fewer than their number, hence the minus one: crossings
// at 100, 200 and 300 give 2 * 48000 / 200 = 480 Hz. Fewer than two crossings give 0, which also
// avoids dividing by zero.
double UpwardCrossingFrequency(const std::vector<float>& s, size_t from, size_t to) {
  int crossings = 0;
  size_t first = 0, last = 0;
  for (size_t i = from + 1; i < to; ++i)
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (crossings++ == 0) first = i;
      last = i;
    }
  return crossings > 1 ? (crossings - 1) * 48000.0 / double(last - first) : 0.0;
}

// A single full-scale sample, so that whatever follows it in the output is the effect's own
// response. The length must be at least 1.
std::vector<float> Impulse(int samples) {
  std::vector<float> s(samples, 0.0f);
  s[0] = 1.0f;
  return s;
}

}  // namespace

TEST(VoiceChanger, PresetsAndNeutralVoice) {
  struct Case {
    int mode;
    // Values are in the order pitch, growl, warble, reverb, echo. Modes 0, 4 and -1 have no preset
    // and expect the default voice.
    VoiceParams expected;
  } cases[] = {{1, {-9, 37, 0, 33, 0}}, {2, {7, 0, 0, 0, 0}}, {3, {3, 0, 56, 0, 0}}, {0, {}}, {4, {}}, {-1, {}}};
  for (const Case& c : cases) {
    const VoiceParams v = VoicePreset(c.mode);
    EXPECT_EQ(v.pitch, c.expected.pitch) << c.mode;
    EXPECT_EQ(v.growl, c.expected.growl) << c.mode;
    EXPECT_EQ(v.warble, c.expected.warble) << c.mode;
    EXPECT_EQ(v.reverb, c.expected.reverb) << c.mode;
    EXPECT_EQ(v.echo, c.expected.echo) << c.mode;
  }
  EXPECT_TRUE(IsNeutralVoice({}));
  EXPECT_FALSE(IsNeutralVoice(VoicePreset(2)));
}

TEST(VoiceChanger, NeutralVoiceDelaysBy5120SamplesAndClamps) {
  std::vector<float> input = Distinct(20000);
  input[100] = 1.7f;   // out of range: clamped
  input[101] = -3.0f;
  // Blocks of odd sizes: any block length works.
  const std::vector<float> output = Changed(input, {}, 333);
  // The comparisons are exact because a neutral voice only delays and clamps: the 1.7 put in at
  // 100 must come out as 1.0 at 5220.
  for (int i = 0; i < Delay; ++i) ASSERT_EQ(output[i], 0.0f) << i;
  for (size_t i = Delay; i < input.size(); ++i)
    ASSERT_EQ(output[i], std::clamp(input[i - Delay], -1.0f, 1.0f)) << i;
}

TEST(VoiceChanger, PitchUpAnOctaveDoublesTheFrequency) {
  const std::vector<float> input = Sine(220, 0.5, 96000);
  const std::vector<float> output = Changed(input, {12, 0, 0, 0, 0});
  // Past the queue's delay and the shifter's start the sound runs on without gaps.
  const size_t from = Delay + 4000;
  EXPECT_NEAR(UpwardCrossingFrequency(output, from, output.size()), 440.0, 2.0);
  float peak = 0;
  int silentRun = 0, longestSilence = 0;
  for (size_t i = from; i < output.size(); ++i) {
    peak = std::max(peak, std::fabs(output[i]));
    // A sine may touch exact zero for a sample, so only a run of three or more zeros counts as a
    // gap.
    silentRun = output[i] == 0.0f ? silentRun + 1 : 0;
    longestSilence = std::max(longestSilence, silentRun);
  }
  // The shifted tone is expected at 0.84 of the input's level, here 0.42.
  EXPECT_NEAR(peak, 0.5f * 0.84f, 0.06f);
  EXPECT_LT(longestSilence, 3);
}

TEST(VoiceChanger, PitchDownAFifthLowersTheFrequency) {
  const std::vector<float> input = Sine(660, 0.5, 96000);
  const std::vector<float> output = Changed(input, {-7, 0, 0, 0, 0});
  // Pitch is in semitones, twelve to a doubling: -7 takes 660 Hz to about 440.5 Hz.
  EXPECT_NEAR(UpwardCrossingFrequency(output, Delay + 6000, output.size()), 660 * std::pow(2.0, -7 / 12.0), 3.0);
}

TEST(VoiceChanger, PitchIsHeldToTwoOctaves) {
  const std::vector<float> input = Sine(300, 0.5, 30000);
  // Both runs start from a fresh changer, so a pitch held to 24 must give the very same samples as
  // 24 itself.
  EXPECT_EQ(Changed(input, {30, 0, 0, 0, 0}), Changed(input, {24, 0, 0, 0, 0}));
  EXPECT_EQ(Changed(input, {-30, 0, 0, 0, 0}), Changed(input, {-24, 0, 0, 0, 0}));
}

TEST(VoiceChanger, BackToNoShiftPassesTheRestOnUnchangedOnce) {
  const std::vector<float> input = Distinct(96000);
  VoiceChanger changer;
  std::vector<float> output = input;
  // A multiple of the 480-sample block, so the parameters change exactly between two calls.
  const size_t change = 48000;
  for (size_t at = 0; at < output.size(); at += 480)
    changer.Process(output.data() + at, 480, {at < change ? 7.0 : 0.0, 0, 0, 0, 0});
  // The tail is the input delayed by a fixed amount...
  int delay = -1;
  // Matching the last two samples together makes a chance match unlikely. The limit of 20000 keeps
  // the input index from going below zero.
  for (int d = 0; d < 20000 && delay < 0; ++d)
    if (output.back() == input[output.size() - 1 - d] && output[output.size() - 2] == input[output.size() - 2 - d])
      delay = d;
  ASSERT_GE(delay, 0);
  // ...from the first sample that the shifter had not turned into output, on without a gap or
  // a repeat.
  size_t runStart = output.size() - 1;
  while (runStart > static_cast<size_t>(delay) && output[runStart - 1] == input[runStart - 1 - delay]) --runStart;
  // Subtracting the delay turns the output position into the input position of the first sample
  // passed on unshifted.
  EXPECT_LE(runStart - delay, change) << "the pass-through starts at or before the change";
  EXPECT_GT(runStart, change) << "it follows the shifted sound out of the queue";
}

TEST(VoiceChanger, EchoReturnsAfter13441SamplesAndFadesBy035) {
  // Long enough for the third repeat, at 5120 + 40323 = 45443, with a few samples to spare.
  const std::vector<float> output = Changed(Impulse(5120 + 3 * 13441 + 10), {0, 0, 0, 0, 100});
  // At echo 100 the dry and the delayed sound are each scaled by the root of one half. The first
  // repeat is therefore as loud as the direct sound, about 0.707, and the fading starts with the
  // second: 0.247, then 0.087.
  const float half = std::sqrt(0.5f);
  EXPECT_FLOAT_EQ(output[Delay], half);
  EXPECT_FLOAT_EQ(output[Delay + 13441], half);
  EXPECT_FLOAT_EQ(output[Delay + 2 * 13441], half * 0.35f);
  EXPECT_NEAR(output[Delay + 3 * 13441], half * 0.35f * 0.35f, 1e-6);
  // Zeros on both sides pin the repeat to one exact sample.
  EXPECT_EQ(output[Delay + 13440], 0.0f);
  EXPECT_EQ(output[Delay + 13442], 0.0f);
}

TEST(VoiceChanger, ReverbLeavesATailThatStopsWhenTheReverbIsOff) {
  const int length = 48000;
  const std::vector<float> wet = Changed(Impulse(length), {0, 0, 0, 100, 0});
  double tail = 0;
  for (int i = Delay + 2000; i < Delay + 20000; ++i) tail += std::fabs(wet[i]);
  EXPECT_GT(tail, 1.0) << "the room rings on after the sound";
  // The end of the tail may not be louder than its beginning, which would show feedback that grows
  // instead of dying away.
  EXPECT_LT(std::fabs(wet[length - 1]), std::fabs(wet[Delay + 3000]) + 1e-3);

  // Reverb 0 after reverb 100: the network still rings, but it is no longer heard.
  VoiceChanger changer;
  // Shorter than the delay, so the impulse is still in the queue when the reverb is switched off.
  std::vector<float> first = Impulse(4800);
  changer.Process(first.data(), static_cast<int>(first.size()), {0, 0, 0, 100, 0});
  const std::vector<float> later = Distinct(Delay + 4800);
  std::vector<float> second = later;
  changer.Process(second.data(), static_cast<int>(second.size()), {0, 0, 0, 0, 0});
  // What the queue still held (the end of its zeros, then the impulse) and the new sound come
  // out dry.
  std::vector<float> dry(Delay - 4800, 0.0f);
  // Only the length of first is used, since Process has already overwritten its samples.
  dry.insert(dry.end(), first.size(), 0.0f);
  // The impulse leaves the queue 5120 - 4800 = 320 samples into the second call.
  dry[Delay - 4800] = 1.0f;
  dry.insert(dry.end(), later.begin(), later.end());
  for (size_t i = 0; i < second.size(); ++i) ASSERT_EQ(second[i], dry[i]) << i;
}

TEST(VoiceChanger, GrowlIsASoftClippedCubicMixedSixToFour) {
  const std::vector<float> input = Sine(200, 1.0, 12000);
  const std::vector<float> output = Changed(input, {0, 100, 0, 0, 0});
  // The squares of the two gains add up to 1. For x = 0.5, d is 1.25, the clipped part 0.556 and
  // the mix about 0.747; for x = 1 the mix would be 1.34, so the clamp is exercised too.
  const float wet = std::sqrt(0.6f), dry = std::sqrt(1.0f - 0.6f);
  for (size_t i = Delay; i < input.size(); ++i) {
    const float x = input[i - Delay];
    const float d = ((x * 10.0f) * x) * x;
    ASSERT_NEAR(output[i], std::clamp(d / (std::fabs(d) + 1.0f) * wet + x * dry, -1.0f, 1.0f), 1e-6) << i;
  }
}

TEST(VoiceChanger, EffectValuesAreHeldToTheirRange) {
  const std::vector<float> input = Sine(250, 0.6, 20000);
  EXPECT_EQ(Changed(input, {0, 150, 180, 400, 101}), Changed(input, {0, 100, 100, 100, 100}));
  EXPECT_EQ(Changed(input, {0, -5, -1, -50, -100}), Changed(input, {}));
  // NaN never equals itself, so this comparison would also fail if one reached the output.
  EXPECT_EQ(Changed(input, {NAN, NAN, 0, 0, 0}), Changed(input, {})) << "a value that is no number counts as 0";
}

TEST(VoiceChanger, WarbleModulatesOnlyWhileOn) {
  const std::vector<float> input = Sine(200, 0.5, 20000);
  const std::vector<float> output = Changed(input, {0, 0, 100, 0, 0});
  double difference = 0;
  // No exact waveform is expected, only a clear change: a sum of 100 over 14880 samples is an
  // average of about 0.007.
  for (size_t i = Delay; i < input.size(); ++i) difference += std::fabs(output[i] - input[i - Delay]);
  EXPECT_GT(difference, 100.0);
  for (size_t i = Delay; i < input.size(); ++i) ASSERT_LE(std::fabs(output[i]), 1.0f);
}
