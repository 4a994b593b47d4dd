#include "media/media.h"

namespace soundmix {

MixState& GetMixState() {
  static MixState state;
  return state;
}

}  // namespace soundmix

namespace videosound {

void Player::Open(const std::string& path, float volume) {
  std::lock_guard lock(mutex_);
  path_ = path;
  volume_ = volume;
}

Player& GetPlayer() {
  static Player player;
  return player;
}

}  // namespace videosound

namespace {
std::mutex g_voiceMutex;  // guards g_voice: written by the UI and the start-up, read by the microphone thread
VoiceParams g_voice;
}  // namespace

VoiceParams VoicePreset(int voice) {
  switch (voice) {
    case 1: return {-9, 37, 0, 33, 0};  // monster
    case 2: return {7, 0, 0, 0, 0};     // chipmunk
    case 3: return {3, 0, 56, 0, 0};    // alien
    default: return {};
  }
}

void SetVoiceParams(const VoiceParams& params) {
  std::lock_guard lock(g_voiceMutex);
  g_voice = params;
}

VoiceParams GetVoiceParams() {
  std::lock_guard lock(g_voiceMutex);
  return g_voice;
}
