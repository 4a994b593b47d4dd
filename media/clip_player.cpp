// The clip player: one clip at a time in the mix's clip slot, driven by queued commands on a
// thread of its own. The clip is heard on this computer through a Playback; the mix decodes
// it too and sends it into recordings and calls.
#include <chrono>

#include "base/base.h"
#include "media/media.h"

namespace videosound {

namespace {

constexpr int ClipSlot = 1;
constexpr auto Tick = std::chrono::milliseconds(15);

}  // namespace

Player::~Player() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void Player::Post(Command command) {
  std::lock_guard lock(mutex_);
  commands_.push_back(std::move(command));
}

void Player::Open(const std::string& path, float volume) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread(&Player::Run, this);
    file_ = path;
  }
  soundmix::SetVolume(ClipSlot, volume);
  Post({CommandKind::Volume, {}, volume});
  Post({CommandKind::Open, path, 0});
}

void Player::Play(bool play) { Post({play ? CommandKind::Play : CommandKind::Pause, {}, 0}); }

void Player::Close() { Post({CommandKind::Close, {}, 0}); }

void Player::Run() {
  Playback clip;
  bool isOpen = false;
  double audible = 1;        // the volume asked for
  double applied = -1;       // the volume last given to the playback
  int32_t deviceChanges = -1;
  double pendingSeek = -1;   // a seek made while paused, applied again at the next Play
  double lastTime = 0;
  bool moved = false;        // the clip's time has moved since Play
  std::vector<Command> batch;
  soundmix::MixState& mix = soundmix::GetMixState();
  const auto close = [&] {
    clip.Close();
    soundmix::SetTrack(ClipSlot, {});
    isOpen = false;
    opened = false;
    playing = false;
  };
  while (!stop_) {
    std::this_thread::sleep_for(Tick);
    {
      std::lock_guard lock(mutex_);
      batch.swap(commands_);
    }
    for (Command& command : batch) {
      switch (command.kind) {
        case CommandKind::Open:
          isOpen = clip.Open(command.text, false, false, 0);
          soundmix::SetTrack(ClipSlot, isOpen ? command.text : std::string());
          opened = isOpen;
          playing = false;
          position = 0;
          duration = isOpen ? clip.Duration() : 0;
          applied = -1;
          deviceChanges = -1;
          pendingSeek = -1;
          break;
        case CommandKind::Play:
          if (!isOpen) break;
          clip.Play();
          if (pendingSeek >= 0) clip.SetCurrentTime(pendingSeek);
          playing = true;
          lastTime = pendingSeek >= 0 ? pendingSeek : clip.CurrentTime();
          moved = false;
          pendingSeek = -1;
          break;
        case CommandKind::Pause:
          if (!isOpen) break;
          clip.Pause();
          playing = false;
          moved = false;
          break;
        case CommandKind::Seek:
          if (!isOpen) break;
          clip.SetCurrentTime(command.number);
          if (!playing) pendingSeek = command.number;
          position = command.number;
          break;
        case CommandKind::Volume:
          audible = command.number;
          break;
        case CommandKind::Close:
          close();
          break;
      }
    }
    batch.clear();
    if (!isOpen) continue;
    if (clip.State() == Playback::Faulted || (clip.State() == Playback::Ready && !clip.HasAudio())) {
      close();  // nothing to play: the slot is left empty
      continue;
    }
    if (const int32_t changes = mix.outputChanges.load(); changes != deviceChanges) {
      deviceChanges = changes;
      clip.SetEndpoint(soundmix::GetOutputDevice());
    }
    const double volume = silent || !mix.hear[ClipSlot] ? 0.0 : audible;
    if (volume != applied) {
      clip.SetVolume(volume);
      applied = volume;
    }
    if (clip.TakeEnded()) {
      // The clip does not loop: back to its start, not playing.
      clip.Pause();
      clip.SetCurrentTime(0);
      playing = false;
      position = 0;
      soundmix::SetPlayState(ClipSlot, false, 0);
      continue;
    }
    const double now = clip.CurrentTime();
    const double length = clip.Duration();
    if (playing || pendingSeek < 0) position = now;
    if (length > 0 && length < 1e7) duration = length;
    if (playing && now != lastTime) moved = true;
    // The mix starts the clip only once its time has really moved since Play.
    soundmix::SetPlayState(ClipSlot, playing && moved, now);
    lastTime = now;
  }
  if (isOpen) close();
}

Player& GetPlayer() {
  // The mix is made first, so it is destroyed after the player's thread has let go of it.
  soundmix::GetMixState();
  static Player player;
  return player;
}

}  // namespace videosound
