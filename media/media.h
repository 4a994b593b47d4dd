// Recording, live and sound. What the engine core and the start-up use.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace soundmix {

constexpr int SlotCount = 3;  // 0 the video-file source, 1 the clip player, 2 the background video

// The process-wide mix. The per-slot switches are atomics that the UI toggles and the
// players read; the rest is guarded by `mutex`.
struct MixState {
  std::mutex mutex;
  float volume[SlotCount] = {0.5f, 1.0f, 0.0f};
  std::atomic<bool> hear[SlotCount] = {true, true, true};  // play the slot on this computer
  std::atomic<bool> send[SlotCount] = {true, true, true};  // mix the slot into the microphone
  std::string outputDevice;                                // empty = the default device
  std::atomic<int32_t> outputChanges{0};
};

// Built on first use; lives for the whole process.
MixState& GetMixState();

}  // namespace soundmix

namespace videosound {

// The clip player: a process-wide player that plays one clip's sound on this computer.
class Player {
 public:
  // Queues the file at the volume (0..1). Any thread.
  void Open(const std::string& path, float volume);

  std::atomic<bool> loaded{false};
  std::atomic<double> lengthSeconds{0.0};
  std::atomic<double> positionSeconds{0.0};
  std::atomic<bool> playing{false};

 private:
  std::mutex mutex_;
  std::string path_;
  float volume_ = 1.0f;
};

Player& GetPlayer();

}  // namespace videosound

// The five voice-changer values. All zero means no change.
struct VoiceParams {
  double pitch = 0;   // semitones, -24..24
  double growl = 0;   // 0..100
  double warble = 0;  // 0..100
  double reverb = 0;  // 0..100
  double echo = 0;    // 0..100
};

// The built-in voices: 1 monster, 2 chipmunk, 3 alien; anything else is no change.
VoiceParams VoicePreset(int voice);
// The shared voice, under its own mutex; any thread.
void SetVoiceParams(const VoiceParams& params);
VoiceParams GetVoiceParams();
