// The sound mix on sound files made by ffmpeg: decoding into blocks, MixInto's continuity,
// gains, switches and soft clip, and the meters.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "media/media.h"
#include "tests/video/media_fixtures.h"

using videotest::MakeClip;

namespace {

constexpr int64_t B = soundmix::BlockSamples;

// A 1 kHz tone at half scale, 20 s (three blocks), as 48 kHz float WAV.
std::filesystem::path ToneWav() {
  return MakeClip("tone48.wav", {"-f", "lavfi", "-i", "aevalsrc=exprs='0.8*sin(2*PI*1000*t)':s=48000:d=20", "-c:a",
                                 "pcm_f32le"});
}

// A sawtooth whose value tells the position: (q mod 4800) / 4800 - 0.5 at sample q.
std::filesystem::path PositionWav() {
  return MakeClip("position.wav", {"-f", "lavfi", "-i", "aevalsrc=exprs='mod(n,4800)/4800-0.5':s=48000:d=20",
                                   "-c:a", "pcm_f32le"});
}

// The expected value at 48 kHz sample q. A period is 48 samples, so neighbouring samples differ by
// up to about 0.105, and a shift by one sample shows up against the tolerances used below.
float ToneAt(int64_t q) { return static_cast<float>(0.8 * std::sin(2 * M_PI * 1000.0 * double(q) / 48000.0)); }

// Blocks arrive in the background, so this polls for at most 500 * 5 ms = 2.5 s and then returns
// false, which lets a test fail instead of hang.
bool WaitForBlock(soundmix::Track& track, int64_t block) {
  for (int i = 0; i < 500; ++i) {
    if (track.HasBlock(block)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The mix state is shared by the whole process, so it is reset both before and after each test;
// otherwise tracks, volumes or meters would leak into the next one.
class SoundMix : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    soundmix::MixState& state = soundmix::GetMixState();
    for (int i = 0; i < soundmix::SlotCount; ++i) {
      soundmix::SetTrack(i, {});
      state.send[i] = true;
      state.hear[i] = true;
    }
    soundmix::SetVolume(0, 0.5f);
    soundmix::SetVolume(1, 1.0f);
    soundmix::SetVolume(2, 0.0f);
    // Microphone at full gain, and muted while a clip plays. Tests that need both sounds together
    // pass false.
    soundmix::PushMixOptions(1.0f, true);
    state.micMeter = 0;
    state.outMeter = 0;
    // A time in the past, so that MetersFresh is false until a buffer has really been mixed.
    state.meterTime = -10.0;
  }

  // Puts the file into the slot at full volume, playing from `seconds`, and waits for the block
  // that holds it.
  std::shared_ptr<soundmix::Track> Play(int slot, const std::filesystem::path& file, double seconds) {
    soundmix::SetTrack(slot, file);
    soundmix::SetVolume(slot, 1.0f);
    std::shared_ptr<soundmix::Track> track = soundmix::GetMixState().tracks[slot];
    // The cast comes first, so this is a whole-number division: 1.0 s is sample 48000, which lies
    // in block 0.
    const auto block = static_cast<int64_t>(seconds * 48000) / B;
    track->Request(block);
    EXPECT_TRUE(WaitForBlock(*track, block));
    // Playing starts only after the block is there, so the first MixInto of a test already finds
    // sound.
    soundmix::SetPlayState(slot, true, seconds);
    return track;
  }

  // The lag that puts the buffer's first sample at `seconds` of a slot's file.
  static double LagFor(int slot, double seconds) {
    soundmix::MixState& state = soundmix::GetMixState();
    double startClock, startPos;
    {
      // Both values are copied under one lock so that they belong to the same start of play.
      std::lock_guard lock(state.mutex);
      startClock = state.startClock[slot];
      startPos = state.startPos[slot];
    }
    // The file position at the buffer's start is startPos + (now - lag - startClock), solved here
    // for the lag. Started at clock 100 from 1.0 s and asked for 1.0 s at clock 100.02, it gives
    // 0.02. The clock runs on until MixInto reads it, which is why callers allow about two samples
    // of difference.
    return soundmix::ClockSeconds() - (startClock + seconds - startPos);
  }
};

// The position that a mixed sample of PositionWav tells, modulo 4800.
int64_t TellsPosition(int16_t sample) {
  // Reverses the sawtooth: position 1200 has the value -0.25, stored as about -8191, and comes
  // back as 1200.1, rounded to 1200. One position is almost seven sample steps, so rounding to 16
  // bits does no harm. The last modulo turns a value rounded up to 4800 into 0. It holds only for
  // a track at volume 1 over a silent microphone.
  return std::llround((sample / 32767.0 + 0.5) * 4800.0) % 4800;
}

}  // namespace

TEST_F(SoundMix, BlocksHoldTheFileContinuouslyAndItsLength) {
  soundmix::Track track(ToneWav());
  // Block 0 comes without a Request; later blocks have to be asked for.
  ASSERT_TRUE(WaitForBlock(track, 0));
  EXPECT_EQ(track.Length(), 20 * 48000);
  track.Request(1);
  ASSERT_TRUE(WaitForBlock(track, 1));
  std::vector<float> around(8, 0.0f);
  // AddTo adds to what the buffer holds, so the buffer starts as zeros.
  track.AddTo(around.data(), B - 4, B + 4, 1.0f);  // across the boundary of blocks 0 and 1
  for (int64_t q = 0; q < 8; ++q) EXPECT_NEAR(around[q], ToneAt(B - 4 + q), 1e-5) << q;
  track.Request(3);  // past the end (20 s): ignored
  track.Request(-1);
  // Gives a wrongly accepted request time to produce a block before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(track.HasBlock(3));
}

TEST_F(SoundMix, TheAacOfAnMp4AndA44kHzFileAreDecodedInPlace) {
  // The tolerance is wider for the lossy AAC than for the 44.1 kHz file, which is only resampled,
  // but both are well below the error of a one-sample shift.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    double tolerance;
  } cases[] = {
      {"tone.mp4", {"-f", "lavfi", "-i", "aevalsrc=exprs='0.8*sin(2*PI*1000*t)':s=48000:d=10", "-c:a", "aac",
                    "-b:a", "192k"}, 0.03},
      {"tone44.wav", {"-f", "lavfi", "-i", "aevalsrc=exprs='0.8*sin(2*PI*1000*t)|0.8*sin(2*PI*1000*t)':s=44100:d=10"},
       0.01},
  };
  for (const Case& c : cases) {
    soundmix::Track track(MakeClip(c.name, c.arguments));
    // Asks for block 1 without waiting for block 0, so the decoder has to land at the right sample
    // in the middle of the file.
    track.Request(1);
    ASSERT_TRUE(WaitForBlock(track, 1)) << c.name;
    EXPECT_NEAR(double(track.Length()), 10.0 * 48000, 48000 * 0.05) << c.name;
    std::vector<float> part(4800, 0.0f);
    const int64_t from = B + 1000;  // 8 s into the file, after a seek
    track.AddTo(part.data(), from, from + 4800, 1.0f);
    double largest = 0;
    for (int64_t q = 0; q < 4800; ++q) largest = std::max(largest, double(std::fabs(part[q] - ToneAt(from + q))));
    EXPECT_LT(largest, c.tolerance) << c.name;
  }
}

TEST_F(SoundMix, AFileThatCannotBeReadIsASilentTrack) {
  soundmix::SetTrack(1, "/no/such/sound.wav");
  soundmix::SetPlayState(1, true, 0.0);
  std::shared_ptr<soundmix::Track> track = soundmix::GetMixState().tracks[1];
  // Length is negative until the file has been tried; 0 then means that there is nothing to play.
  for (int i = 0; i < 200 && track->Length() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(track->Length(), 0);
  EXPECT_EQ(soundmix::TrackLevel(1), 0.0f);
  soundmix::PushMixOptions(1.0f, false);
  std::vector<int16_t> samples(480, 1000);
  soundmix::MixCursor cursor;
  soundmix::MixInto(samples, cursor, 0.0);
  // One step of difference is allowed for the way through float: 1000 / 32768 * 32767 is 999.97,
  // which can be cut to 999.
  for (int16_t s : samples) ASSERT_NEAR(s, 1000, 1);
}

TEST_F(SoundMix, EmptyBufferAndPlainMicrophoneAreLeftAlone) {
  soundmix::MixCursor cursor;
  std::vector<int16_t> none;
  soundmix::MixInto(none, cursor, 0.0);
  EXPECT_FALSE(soundmix::MetersFresh());
  EXPECT_EQ(cursor.next[0], soundmix::NoPosition);

  std::vector<int16_t> samples = {5, -32768, 300, 7};
  const std::vector<int16_t> before = samples;
  // With no track and a gain of 1 the samples must come back bit for bit, even -32768, which
  // scaling by 32767 would change. That sample also puts both meters at 1.0.
  soundmix::MixInto(samples, cursor, 0.0);
  EXPECT_EQ(samples, before);
  EXPECT_EQ(soundmix::GetMixState().micMeter.load(), 1.0f);
  EXPECT_EQ(soundmix::GetMixState().outMeter.load(), 1.0f);
  EXPECT_TRUE(soundmix::MetersFresh());
  // Then the meters fall by 0.8 a buffer.
  std::vector<int16_t> quiet(4, 0);
  soundmix::MixInto(quiet, cursor, 0.0);
  EXPECT_FLOAT_EQ(soundmix::GetMixState().micMeter.load(), 0.8f);
}

TEST_F(SoundMix, TrackSoundContinuesAcrossBuffersThroughClockJitter) {
  Play(0, PositionWav(), 1.0);
  soundmix::MixCursor cursor;
  const int n = 480;
  std::vector<int16_t> samples(n, 0);
  soundmix::MixInto(samples, cursor, LagFor(0, 1.0));
  // The cursor holds the position after the last mixed sample, so the buffer's start is n before
  // it.
  const int64_t start = cursor.next[0] - n;
  EXPECT_NEAR(double(start), 48000.0, 2.0);
  EXPECT_EQ(TellsPosition(samples[10]), (start + 10) % 4800);

  // A clock that is off by 300 samples (6.25 ms) is ignored, one off by 1000 or 4700 is followed
  // by a single sample per buffer, and one off by 6000 (125 ms) makes the sound jump to the
  // clock's place.
  struct Step {
    double offsetSamples;  // where the clock puts the next buffer, against where the last ended
    int64_t moved;         // how far the sound moves from there
  } steps[] = {{300, 0}, {-300, 0}, {1000, 1}, {-1000, -1}, {4700, 1}, {6000, 6000}};
  for (const Step& step : steps) {
    const int64_t expected = cursor.next[0];
    const double seconds = (double(expected) + step.offsetSamples) / 48000.0;
    // MixInto treats the contents as microphone sound, so the last result must be cleared or it
    // would be mixed in again.
    std::fill(samples.begin(), samples.end(), 0);
    soundmix::MixInto(samples, cursor, LagFor(0, seconds));
    const int64_t at = cursor.next[0] - n;
    // Continuing and one-sample corrections are counted from the cursor and must be exact; only
    // the jump depends on the clock and gets two samples of room.
    EXPECT_NEAR(double(at - expected), double(step.moved), step.moved == 6000 ? 2.0 : 0.0) << step.offsetSamples;
    EXPECT_EQ(TellsPosition(samples[0]), at % 4800) << step.offsetSamples;
  }
}

TEST_F(SoundMix, SeekingPlaysFromTheNewPlaceOnceItsBlockIsThere) {
  std::shared_ptr<soundmix::Track> track = Play(2, PositionWav(), 0.5);
  soundmix::SetPlayState(2, true, 12.25);  // block 1, not decoded yet
  soundmix::MixCursor cursor;
  std::vector<int16_t> samples(480, 0);
  // Play waited for block 0 only. This call finds block 1 missing, leaves the buffer silent and
  // asks for the block.
  soundmix::MixInto(samples, cursor, LagFor(2, 12.25));
  for (int16_t s : samples) ASSERT_EQ(s, 0) << "a block that is not decoded yet adds nothing";
  ASSERT_TRUE(WaitForBlock(*track, 1)) << "MixInto asks for the block it needs";
  soundmix::MixInto(samples, cursor, LagFor(2, 12.26));
  EXPECT_EQ(TellsPosition(samples[0]), (cursor.next[2] - 480) % 4800);
  EXPECT_NEAR(double(cursor.next[2] - 480), 12.26 * 48000, 2.0);
}

TEST_F(SoundMix, SendOffOrVolumeZeroMixesNothingButAPlayingClipStillMutesTheMicrophone) {
  soundmix::MixState& state = soundmix::GetMixState();
  Play(1, ToneWav(), 2.0);
  soundmix::MixCursor cursor;
  std::vector<int16_t> samples(480, 10000);
  state.send[1] = false;
  soundmix::MixInto(samples, cursor, LagFor(1, 2.0));
  // The clip plays, so the microphone fades out over this buffer and is silent after it.
  EXPECT_NEAR(samples[0], 10000 * (1 - 1 / 480.0) * 32767 / 32768, 2);
  // The gain at sample k is 1 - (k + 1) / 480, so it reaches 0 exactly on the last sample.
  EXPECT_EQ(samples.back(), 0);
  std::fill(samples.begin(), samples.end(), 10000);
  soundmix::MixInto(samples, cursor, LagFor(1, 2.01));
  for (int16_t s : samples) ASSERT_EQ(s, 0);

  soundmix::PushMixOptions(1.0f, false);
  state.send[1] = true;
  soundmix::SetVolume(1, 0.0f);
  // The old cursor has kept the muted gain of 0 and would fade the microphone in; a new one starts
  // at full gain, so every sample must stay 10000.
  soundmix::MixCursor fresh;
  std::fill(samples.begin(), samples.end(), 10000);
  soundmix::MixInto(samples, fresh, LagFor(1, 2.1));
  for (int16_t s : samples) ASSERT_EQ(s, 10000);
}

TEST_F(SoundMix, MicrophoneVolumeRampsOverOneBuffer) {
  soundmix::PushMixOptions(0.5f, true);
  soundmix::MixCursor cursor;
  const int n = 100;
  std::vector<int16_t> samples(n, 16384);
  soundmix::MixInto(samples, cursor, 0.0);
  // 16384 is 0.5 and the gain of the first sample is already 0.995, which gives 16301.6, cut to
  // 16301. The last sample has the full 0.5 and gives 8191.
  EXPECT_EQ(samples[0], static_cast<int16_t>((1.0f - 0.5f / n) * 0.5f * 32767.0f));
  EXPECT_EQ(samples[n - 1], static_cast<int16_t>(0.5f * 0.5f * 32767.0f));
  EXPECT_FLOAT_EQ(cursor.gain, 0.5f);
  std::fill(samples.begin(), samples.end(), 16384);
  soundmix::MixInto(samples, cursor, 0.0);
  EXPECT_EQ(samples[0], static_cast<int16_t>(0.25f * 32767.0f)) << "the next buffer starts at the new gain";
}

TEST_F(SoundMix, FullScaleWithTrackSoundIsSoftClippedNearPoint89) {
  soundmix::PushMixOptions(1.0f, false);
  Play(0, ToneWav(), 3.0);
  soundmix::MixCursor cursor;
  // 4800 samples hold 100 periods of the tone, so its peak of 0.8 meets the full-scale microphone:
  // a sum of about 1.8 that has to end just below 0.89.
  std::vector<int16_t> samples(4800, 32767);
  soundmix::MixInto(samples, cursor, LagFor(0, 3.0));
  const int16_t loudest = *std::max_element(samples.begin(), samples.end());
  EXPECT_GT(loudest, static_cast<int16_t>(0.885 * 32767));
  EXPECT_LT(loudest, static_cast<int16_t>(0.89 * 32767));
  EXPECT_NEAR(soundmix::GetMixState().outMeter.load(), 0.89f, 0.005f);

  // Without track sound only the clamp to full scale applies.
  soundmix::SetTrack(0, {});
  soundmix::PushMixOptions(2.0f, false);
  soundmix::MixCursor plain;
  // Starts at the target gain so that there is no ramp: each 30000 doubles to 60000 and is
  // clamped.
  plain.gain = 2.0f;
  std::vector<int16_t> loud(10, 30000);
  soundmix::MixInto(loud, plain, 0.0);
  for (int16_t s : loud) ASSERT_EQ(s, 32767);
}

TEST_F(SoundMix, TrackLevelAndNegativePositions) {
  // -1 stands for an empty slot, 0 for a track that is not playing; a playing one gives its level,
  // here the tone's peak.
  EXPECT_EQ(soundmix::TrackLevel(2), -1.0f);
  soundmix::SetTrack(2, ToneWav());
  EXPECT_EQ(soundmix::TrackLevel(2), 0.0f) << "a track that does not play";
  EXPECT_TRUE(soundmix::AnyTrack());
  Play(2, ToneWav(), 1.0);
  EXPECT_NEAR(soundmix::TrackLevel(2), 0.8f, 0.01f);

  // A buffer that starts before the file: its first part stays silent.
  soundmix::PushMixOptions(1.0f, false);
  soundmix::MixCursor cursor;
  std::vector<int16_t> samples(480, 0);
  soundmix::SetPlayState(2, true, 0.0);
  soundmix::MixInto(samples, cursor, LagFor(2, -0.005));  // 240 samples before the start
  const int64_t first = cursor.next[2] - 480;
  ASSERT_LT(first, 0);
  for (int64_t k = 0; k < -first; ++k) ASSERT_EQ(samples[k], 0) << k;
  // The tone starts at zero, so the check looks five samples in, where it is already about 0.49.
  EXPECT_NE(samples[-first + 5], 0);
  // At or past the end nothing is added.
  soundmix::MixCursor late;
  std::fill(samples.begin(), samples.end(), 0);
  soundmix::MixInto(samples, late, LagFor(2, 20.0));
  for (int16_t s : samples) ASSERT_EQ(s, 0);
}
