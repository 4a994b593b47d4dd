// The process-wide mix record, its setters, MixInto and the levels.
#include <algorithm>
#include <cmath>

#include "media/media.h"
#include "platform/core/core.h"

namespace soundmix {

namespace {

// Mixes the playing sound tracks into 16-bit microphone buffers and keeps the level meters. The
// setters write one shared record under its mutex, and MixInto copies what it needs under the same
// lock, then does the sample work outside it. A track's place follows from the clock and the
// moment playback was set, while each caller's MixCursor carries the expected positions and the
// microphone gain from one buffer to the next. The meters are atomics outside the lock.
constexpr int64_t JitterLimit = 4799;  // beyond 0.1 s the position jumps
constexpr int64_t DriftLimit = 480;    // beyond 10 ms it is taken back one sample per buffer
constexpr int64_t LevelWindow = 3200;  // 1/15 s
constexpr float ClipKnee = 0.6f;
constexpr float ClipRoom = 0.29f;  // the soft clip stays below 0.6 + 0.29
constexpr double MeterFall = 0.8;

bool ValidSlot(int slot) { return slot >= 0 && slot < SlotCount; }

int64_t PositionAt(double clock, double startClock, double startPos) {
  // Started at clock 10 from 1 s, clock 12.5 gives 3.5 s, sample 168000. A clock before the start
  // can give a negative position.
  return static_cast<int64_t>((clock - startClock + startPos) * SampleRate);
}

float SoftClip(float x) {
  const float size = std::fabs(x);
  if (size <= ClipKnee) return x;
  // The curve leaves the knee with slope 1, so there is no kink: 0.6 stays 0.6 and 1.0 becomes
  // about 0.855.
  return std::copysign(ClipKnee + ClipRoom * std::tanh((size - ClipKnee) / ClipRoom), x);
}

float Int16Peak(std::span<const int16_t> samples) {
  int peak = 0;
  // Widened to int first, because the magnitude of -32768 does not fit in 16 bits; it yields
  // exactly 1.0.
  for (int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
  return peak / 32768.0f;
}

}  // namespace

double ClockSeconds() { return NowMilliseconds() / 1000.0; }

MixState& GetMixState() {
  static MixState state;
  return state;
}

void SetTrack(int slot, const std::filesystem::path& path) {
  if (!ValidSlot(slot)) return;
  std::shared_ptr<Track> track = path.empty() ? nullptr : std::make_shared<Track>(path);
  MixState& state = GetMixState();
  std::shared_ptr<Track> old;  // released after the lock: joining its thread must not hold up a mixer
  {
    std::lock_guard lock(state.mutex);
    old = std::move(state.tracks[slot]);
    state.tracks[slot] = std::move(track);
    // The new track stays silent until SetPlayState gives it a position and a clock.
    state.playing[slot] = false;
  }
}

void SetVolume(int slot, float volume) {
  if (!ValidSlot(slot)) return;
  MixState& state = GetMixState();
  std::lock_guard lock(state.mutex);
  state.volume[slot] = volume;
}

void SetPlayState(int slot, bool playing, double position) {
  if (!ValidSlot(slot)) return;
  MixState& state = GetMixState();
  std::lock_guard lock(state.mutex);
  // Position and clock change under one lock, so a mixer cannot pair a new position with an old
  // start time.
  state.startPos[slot] = position;
  state.startClock[slot] = ClockSeconds();
  state.playing[slot] = playing;
}

void SetOutputDevice(const std::string& id) {
  MixState& state = GetMixState();
  std::lock_guard lock(state.mutex);
  state.outputDevice = id;
  state.outputChanges.fetch_add(1);
}

std::string GetOutputDevice() {
  MixState& state = GetMixState();
  std::lock_guard lock(state.mutex);
  return state.outputDevice;
}

void PushMixOptions(float micVolume, bool muteMicForClip) {
  MixState& state = GetMixState();
  std::lock_guard lock(state.mutex);
  state.micVolume = micVolume;
  state.muteMicForClip = muteMicForClip;
}

bool AnyTrack() {
  MixState& state = GetMixState();
  std::lock_guard lock(state.mutex);
  return std::any_of(std::begin(state.tracks), std::end(state.tracks), [](const auto& t) { return t != nullptr; });
}

void MixInto(std::span<int16_t> samples, MixCursor& cursor, double lag) {
  const auto n = static_cast<int64_t>(samples.size());
  if (n == 0) return;
  MixState& state = GetMixState();
  // These copies keep a track alive through the mixing even if SetTrack replaces it meanwhile.
  std::shared_ptr<Track> tracks[SlotCount];
  float volume[SlotCount];
  int64_t position[SlotCount];
  float gain;
  bool muteForClip;
  {
    std::lock_guard lock(state.mutex);
    // One clock reading serves all slots, which keeps tracks started together in step.
    const double clock = ClockSeconds() - lag;
    for (int i = 0; i < SlotCount; ++i) {
      tracks[i] = state.tracks[i];
      // A slot that is not sent gets volume 0 but keeps its position, so its cursor still
      // advances.
      volume[i] = state.send[i] ? state.volume[i] : 0.0f;
      position[i] = tracks[i] && state.playing[i] ? PositionAt(clock, state.startClock[i], state.startPos[i]) : NoPosition;
    }
    gain = state.micVolume;
    muteForClip = state.muteMicForClip;
  }

  // Small clock jitter never cuts the sound; a drift is taken back one sample per buffer.
  bool anySound = false;
  for (int i = 0; i < SlotCount; ++i) {
    const int64_t expected = cursor.next[i];
    if (position[i] != NoPosition && expected != NoPosition) {
      // With 96000 expected, a clock position of 96300 plays from 96000, 96700 from 96001, and
      // 101000 jumps there.
      const int64_t moved = position[i] - expected;
      if (moved >= -JitterLimit && moved <= JitterLimit)
        position[i] = moved > DriftLimit ? expected + 1 : moved < -DriftLimit ? expected - 1 : expected;
    }
    cursor.next[i] = position[i] == NoPosition ? NoPosition : position[i] + n;
    anySound = anySound || (position[i] != NoPosition && volume[i] > 0);
  }
  // Slot 1 silences the microphone whenever it plays, even at volume 0.
  if (muteForClip && position[1] != NoPosition) gain = 0.0f;

  // Both gains must be 1: a buffer that has just returned to full gain still needs its ramp.
  if (cursor.gain == 1.0f && gain == 1.0f && !anySound) {
    // A plain microphone passes untouched.
    const float level = Int16Peak(samples);
    UpdateMeters(level, level);
    return;
  }

  // The microphone with its gain, ramped over the buffer from the last one's.
  cursor.scratch.resize(static_cast<size_t>(n));
  float* mix = cursor.scratch.data();
  const float startGain = cursor.gain;
  float microphoneLevel = 0.0f;
  for (int64_t k = 0; k < n; ++k) {
    // The last sample reaches the new gain exactly, so the next buffer continues without a step.
    // From 1 to 0 over 480 samples, the first is scaled by 479/480.
    mix[k] = (startGain + float(k + 1) * (gain - startGain) / float(n)) * samples[k] / 32768.0f;
    microphoneLevel = std::max(microphoneLevel, std::fabs(mix[k]));
  }
  cursor.gain = gain;

  bool added = false;
  for (int i = 0; i < SlotCount; ++i) {
    if (position[i] == NoPosition || !(volume[i] > 0)) continue;
    const int64_t length = tracks[i]->Length();
    const int64_t from = position[i];
    const int64_t end = from + n;
    // Skips a track with no usable length, and a buffer wholly before its start or past its end.
    if (length < 1 || end < 1 || from >= length) continue;
    // AddTo stands before the || so that it runs for every slot that gets here. It returns false
    // when none of the range is decoded yet.
    added = tracks[i]->AddTo(mix, from, std::min(end, length), volume[i]) || added;
    const int64_t first = std::max<int64_t>(from, 0) / BlockSamples;
    tracks[i]->Request(first);
    tracks[i]->Request(first + 1);
    // In a 20 s track with 8 s blocks, playing block 1 already asks for block 0.
    if ((first + 2) * BlockSamples >= length) tracks[i]->Request(0);  // the start, in time for a wrap
  }

  float outputLevel = 0.0f;
  for (int64_t k = 0; k < n; ++k) {
    float x = mix[k];
    // Only a buffer that received track sound is bent; the microphone alone meets just the hard
    // clamp below.
    if (added) x = SoftClip(x);
    outputLevel = std::max(outputLevel, std::fabs(x));
    samples[k] = static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
  }
  UpdateMeters(microphoneLevel, std::min(1.0f, outputLevel));
}

// Returns -1 for a bad or empty slot, 0 when nothing sounds, else the peak of the last 1/15 s
// before the slot volume is applied.
float TrackLevel(int slot) {
  if (!ValidSlot(slot)) return -1.0f;
  MixState& state = GetMixState();
  std::shared_ptr<Track> track;
  int64_t position = 0;
  bool playing = false;
  {
    std::lock_guard lock(state.mutex);
    track = state.tracks[slot];
    playing = state.playing[slot];
    position = PositionAt(ClockSeconds(), state.startClock[slot], state.startPos[slot]);
  }
  if (!track) return -1.0f;
  if (!playing) return 0.0f;
  const int64_t length = track->Length();
  const int64_t from = std::max<int64_t>(position - LevelWindow, 0);
  const int64_t to = std::min(position, length);
  // Past this check `to` is at least 1, so the block numbers below cannot go negative.
  if (length <= 0 || from >= to) return 0.0f;
  const float level = track->Peak(from, to);
  // The meters keep the decoding going while nothing records.
  track->Request((to - 1) / BlockSamples);
  track->Request((to - 1) / BlockSamples + 1);
  return level;
}

// Turns false once 0.3 s pass without an UpdateMeters call.
bool MetersFresh() { return ClockSeconds() - GetMixState().meterTime.load() < 0.3; }

// Rises at once and falls by a fifth per call: after a peak of 0.5, silence gives 0.4, then 0.32.
void UpdateMeters(float microphoneLevel, float outputLevel) {
  MixState& state = GetMixState();
  state.micMeter.store(std::max(microphoneLevel, float(MeterFall * state.micMeter.load())));
  state.outMeter.store(std::max(outputLevel, float(MeterFall * state.outMeter.load())));
  state.meterTime.store(ClockSeconds());
}

}  // namespace soundmix
