// The recorder's sound: the microphone, its sound thread (silence watch, 48 kHz mono, the
// voice changer, the auto level and the sound mix) and the mix-only thread.
#include "media/recorder_sound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/base.h"
#include "media/media.h"
#include "media/recorder.h"
#include "platform/audio/audio.h"
#include "platform/video/video.h"

// The sound thread reads this once per block. Values at or below 0.01 skip the auto level, and
// values from 0.99 up apply its factor in full.
std::atomic<float> AutoLevelStrength{1.0f};

namespace recorder {

namespace {

constexpr int32_t CaptureBufferMilliseconds = 500;
constexpr int64_t HundredNsPerSecond = 10'000'000;
constexpr int VoiceStartDelaySamples = 5120;  // what the voice changer holds back at its start
constexpr int MixOnlyBlock = 480;             // 10 ms at 48 kHz
constexpr auto StopDrainLimit = std::chrono::seconds(5);

// The clamp keeps the product within ±32767, so the cast cannot leave the 16-bit range.
int16_t ToSample(double value) { return static_cast<int16_t>(std::clamp(value, -1.0, 1.0) * 32767); }

void SleepTenMilliseconds() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

}  // namespace

// position_ counts input frames from the start of the current packet, and position 0 stands on
// previous_, the last frame of the packet before. At 96 kHz the step is 2: a packet of 3 frames
// gives previous_ and mono[1], the position ends at 4, and 4 - 3 = 1 is carried, so the next
// packet starts at its mono[0]. A very short packet may give no sample.
void MonoResampler::Resample(std::span<const float> mono, std::vector<int16_t>& out) {
  const auto n = static_cast<double>(mono.size());
  if (mono.empty()) return;
  while (position_ < n) {
    const auto k = static_cast<size_t>(position_);
    const double a = k == 0 ? previous_ : mono[k - 1];
    const double b = mono[k];
    out.push_back(ToSample(a + (position_ - double(k)) * (b - a)));
    position_ += step_;
  }
  position_ -= n;
  previous_ = mono.back();
}

// Measures the block's loudness, updates the noise floor, picks a gain and a gate from both and
// ramps to them across the block. Blocks must come in order, because each one starts from the gain
// and gate the last one ended with.
void AutoLevel::Apply(std::span<float> block, float strength) {
  if (block.empty()) return;
  double sum = 0;
  for (float x : block) sum += double(x) * x;
  const auto rms = static_cast<float>(std::sqrt(sum / double(block.size())));
  // The first block sets the floor to its own loudness, so it never counts as speech. Later the
  // floor drops by 30% of the gap but rises only 0.05% a block, so speech hardly lifts it.
  if (floor < 0) floor = rms;
  else if (rms < floor) floor += (rms - floor) * 0.3f;
  else floor *= 1.0005f;
  const bool speaking = rms > std::max(0.0004f, 3.2f * floor);
  // The gain aims to bring the floor to 0.008, and speech to 0.17 at most. With floor 0.001 and
  // rms 0.05 the first limit is 8 and the second 3.4, so the target is 3.4. Without speech the
  // target is capped at the present gain, so pauses don't pump up the noise.
  float target = std::clamp(0.008f / std::max(floor, 1e-6f), 1.0f, 100.0f);
  if (speaking) target = std::min(target, std::max(1.0f, 0.17f / rms));
  else target = std::min(target, gain);
  // Falls quickly and rises slowly: from gain 4 with target 3.4, one block gives 4 - 0.6 * 0.35 =
  // 3.79.
  const float newGain = gain + (target - gain) * (target < gain ? 0.35f : 0.03f);
  const float gateTarget = speaking ? 1.0f : 0.35f;
  // The gate opens fast so that the start of a word is kept, and closes slowly towards 0.35 rather
  // than to silence.
  const float newGate = gate + (gateTarget - gate) * (gateTarget > gate ? 0.6f : 0.04f);
  const auto count = static_cast<float>(block.size());
  for (size_t j = 0; j < block.size(); ++j) {
    // f reaches 1 on the last sample, where the next block takes over, so there is no step in
    // level between blocks.
    const float f = float(j + 1) / count;
    const float factor = (gate + (newGate - gate) * f) * (gain + (newGain - gain) * f);
    // Strength works as an exponent: a factor of 4 at strength 0.5 becomes 2. Near full strength
    // the power is skipped.
    float y = strength >= 0.99f ? block[j] * factor : block[j] * std::pow(factor, strength);
    // Above 0.6 the level bends softly towards 0.89 instead of clipping.
    if (std::fabs(y) > 0.6f) y = std::copysign(0.6f + 0.29f * std::tanh((std::fabs(y) - 0.6f) / 0.29f), y);
    block[j] = y;
  }
  gain = newGain;
  gate = newGate;
}

HRESULT Movie::OpenMicrophone(const std::string& microphoneId) {
  std::string errorText;
  std::unique_ptr<audio::CaptureStream> capture;
  const HRESULT hr = audio::CurrentSystem().OpenCapture(microphoneId, CaptureBufferMilliseconds, capture, errorText);
  if (Failed(hr)) {
    return ReportFailure(hr, __FILE__, __LINE__,
                         "recording: no microphone" + (errorText.empty() ? std::string() : ": " + errorText));
  }
  microphoneName_ = capture->DeviceName();
  bool isFloat = false;
  // On this return capture_ is untouched and the stream just opened is released with the local
  // pointer.
  if (!audio::IsUsableAudioFormat(capture->StreamFormat(), isFloat)) return E_NOTIMPL;
  microphoneFormat_ = capture->StreamFormat();
  capture_ = std::move(capture);
  return S_OK;
}

void Movie::CloseMicrophone() { capture_.reset(); }

bool Movie::MixHasTrack() { return soundmix::AnyTrack(); }

// The clock value that sound times count from, or -1 while no picture has been timed; both sound
// loops wait for it.
double Movie::SoundStart() {
  std::lock_guard lock(timeMutex_);
  return lastFrameTime_ >= 0 ? startClock_ : -1;
}

// time is in seconds from the first picture. A callback takes the place of the writer, and with
// neither the block is dropped.
void Movie::DeliverSound(const std::vector<int16_t>& block, double time) {
  if (soundCallback_) {
    soundCallback_(block.data(), block.size(), time);
  } else if (writer_ && !writeFailed_) {
    // A block that cannot be written is dropped; a file that cannot be written to stops.
    NoteWriteResult(writer_->WriteSound(block.data(), block.size(), static_cast<int64_t>(time * HundredNsPerSecond)));
  }
}

void Movie::SoundLoop() {
  const audio::Format format = microphoneFormat_;
  const double rate = format.rate;
  MonoResampler resampler(static_cast<uint32_t>(format.rate));
  capture_->Start();
  double quiet = 0;
  double offset = -1;
  // Samples delivered so far. A block's time is offset + sent / 48000, so timing follows the
  // sample count and not the thread's wake-ups.
  uint64_t sent = 0;
  soundmix::MixCursor cursor;
  std::unique_ptr<VoiceChanger> changer;
  int samplesToDrop = 0;
  bool firstBlock = true;
  AutoLevel level;
  audio::Packet packet;
  std::vector<float> mono;
  std::vector<int16_t> block;
  std::vector<float> floats;

  // One packet of the microphone, made the file's sound from `start` (the first picture's clock).
  const auto take = [&](const audio::Packet& captured, double start) {
    const int32_t n = captured.frames;
    const float peak = audio::PacketPeak(captured, format);
    const bool silent = captured.silent || (format.type == audio::SampleType::Float ? peak < 1e-7f : peak == 0);
    // Silence is measured in captured time, not in packets, and a single packet with sound resets
    // it.
    quiet = silent ? quiet + n / rate : 0;
    microphoneSilent_ = quiet >= 1.0;

    // Set once, by the first packet taken. Its frames end about now, so they began n / rate
    // earlier: 480 frames at 48 kHz arriving 0.25 s after the start give 0.24.
    if (offset < 0) offset = std::max(0.0, clock_() - start - n / rate);

    mono.resize(size_t(n));
    for (int32_t k = 0; k < n; ++k) mono[size_t(k)] = audio::PacketMonoFrame(captured, format, k);
    block.clear();
    resampler.Resample(mono, block);
    if (block.empty()) return;

    const VoiceParams voice = GetVoiceParams();
    // Once made, the changer stays for the whole recording and also processes blocks whose
    // settings are neutral.
    if (!changer && !IsNeutralVoice(voice)) {
      changer = std::make_unique<VoiceChanger>();
      // A voice chosen before the recording: the changer's start delay is cut off.
      if (firstBlock) samplesToDrop = VoiceStartDelaySamples;
    }
    firstBlock = false;

    const float strength = AutoLevelStrength;
    if (changer || strength > 0.01f) {
      floats.resize(block.size());
      for (size_t i = 0; i < block.size(); ++i) floats[i] = block[i] * (1.0f / 32768.0f);
      if (strength > 0.01f) level.Apply(floats, strength);
      if (changer) changer->Process(floats.data(), static_cast<int>(floats.size()), voice);
      for (size_t i = 0; i < block.size(); ++i) block[i] = ToSample(floats[i]);
      // With blocks of 480 samples, ten are dropped whole and 320 samples of the eleventh. Dropped
      // samples are not added to sent, so the first one kept still lands at offset.
      if (changer && samplesToDrop > 0) {
        const int dropped = std::min(samplesToDrop, static_cast<int>(block.size()));
        block.erase(block.begin(), block.begin() + dropped);
        samplesToDrop -= dropped;
      }
    }
    if (block.empty()) return;

    const double blockTime = offset + double(sent) / 48000.0;
    // The mix goes in after the level and the voice changer, so neither alters it. The last
    // argument is how far the clock is ahead of this block's start.
    soundmix::MixInto(block, cursor, (clock_() - start) - blockTime);
    DeliverSound(block, blockTime);
    sent += block.size();
  };

  while (!stop_) {
    SleepTenMilliseconds();
    // Every packet that is ready; a failing read ends this pass only.
    while (!stop_ && capture_->ReadPacket(packet) == S_OK) {
      if (packet.frames <= 0) continue;
      const double start = SoundStart();
      if (start < 0) continue;  // no picture yet: the sound would come before it
      take(packet, start);
    }
  }

  // A loaded machine leaves this thread behind the microphone: the sound captured before the
  // stop still goes into the file, within a bounded time so the stop never waits on it long.
  const double start = SoundStart();
  if (start >= 0 && offset >= 0) {
    // Taken once, so sound captured during the drain cannot move the goal. With offset 0.2, 480000
    // samples sent and a stop at 10.5, the drain has 0.3 s left to fetch.
    const double stopTime = clock_() - start;
    const auto deadline = std::chrono::steady_clock::now() + StopDrainLimit;
    while (offset + double(sent) / 48000.0 < stopTime && std::chrono::steady_clock::now() < deadline &&
           capture_->ReadPacket(packet) == S_OK) {
      if (packet.frames > 0) take(packet, start);
    }
  }
  capture_->Stop();
}

void Movie::MixOnlyLoop() {
  uint64_t sent = 0;
  double offset = -1;
  soundmix::MixCursor cursor;
  std::vector<int16_t> block;
  while (!stop_) {
    SleepTenMilliseconds();
    const double start = SoundStart();
    if (start < 0) continue;
    const double elapsed = clock_() - start;
    if (offset < 0) offset = elapsed;
    // A block goes out only when its end has passed, and a late wake-up sends several in a row.
    // With offset 0.02 and 960 samples sent, the next block is stamped 0.04 and leaves once
    // elapsed reaches 0.05.
    while (!stop_ && elapsed >= double(sent + MixOnlyBlock) / 48000.0 + offset) {
      // Cleared each time, since the mix is added to what the block holds.
      block.assign(MixOnlyBlock, 0);
      const double blockTime = double(sent) / 48000.0 + offset;
      soundmix::MixInto(block, cursor, elapsed - blockTime);
      DeliverSound(block, blockTime);
      sent += MixOnlyBlock;
    }
  }
}

}  // namespace recorder
