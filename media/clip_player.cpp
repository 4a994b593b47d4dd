// The clip player: one clip at a time in the mix's clip slot, driven by queued commands on a
// thread of its own. The mix decodes the clip and sends it into recordings and calls; the
// player keeps its place, its length and its end.
#include <chrono>

#include "base/base.h"
#include "media/media.h"

namespace videosound {

namespace {

constexpr int ClipSlot = 1;
constexpr auto Tick = std::chrono::milliseconds(15);
constexpr double OpenWaitMilliseconds = 5000;  // for the mix's decoder to read the file's length

// The length of the clip in the mix's slot in samples: -1 while the file is still being
// opened, 0 when it cannot be read or has no sound.
int64_t SlotLength() {
  soundmix::MixState& mix = soundmix::GetMixState();
  std::shared_ptr<soundmix::Track> track;
  {
    std::lock_guard lock(mix.mutex);
    track = mix.tracks[ClipSlot];
  }
  return track ? track->Length() : 0;
}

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
  bool isOpen = false;
  double pendingSeek = -1;   // a seek made while paused, applied again at the next Play
  double startPosition = 0;  // where the clip played from at startClock
  double startClock = 0;
  bool hearingGapLogged = false;
  std::vector<Command> batch;
  const auto close = [&] {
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
        case CommandKind::Open: {
          soundmix::SetTrack(ClipSlot, command.text);
          // Opening waits for the file's length, so a Play queued with the Open finds it open.
          const double deadline = NowMilliseconds() + OpenWaitMilliseconds;
          int64_t length = SlotLength();
          while (length < 0 && !stop_ && NowMilliseconds() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            length = SlotLength();
          }
          isOpen = length > 0;
          if (!isOpen) soundmix::SetTrack(ClipSlot, {});
          opened = isOpen;
          playing = false;
          position = 0;
          duration = isOpen ? double(length) / soundmix::SampleRate : 0;
          pendingSeek = -1;
          break;
        }
        case CommandKind::Play:
          if (!isOpen) break;
          startPosition = pendingSeek >= 0 ? pendingSeek : position.load();
          startClock = soundmix::ClockSeconds();
          soundmix::SetPlayState(ClipSlot, true, startPosition);
          playing = true;
          pendingSeek = -1;
          break;
        case CommandKind::Pause:
          if (!isOpen) break;
          soundmix::SetPlayState(ClipSlot, false, position);
          playing = false;
          break;
        case CommandKind::Seek:
          if (!isOpen) break;
          position = command.number;
          if (playing) {
            startPosition = command.number;
            startClock = soundmix::ClockSeconds();
            soundmix::SetPlayState(ClipSlot, true, startPosition);
          } else {
            pendingSeek = command.number;
          }
          break;
        case CommandKind::Volume:
          break;  // the mix's volume is set by whoever posts it; nothing here is heard yet
        case CommandKind::Close:
          close();
          break;
      }
    }
    batch.clear();
    if (!isOpen || !playing) continue;
    if (!silent && !hearingGapLogged) {
      Log("not available yet: hearing the clip on this computer");
      hearingGapLogged = true;
    }
    const double now = startPosition + (soundmix::ClockSeconds() - startClock);
    if (now >= duration) {
      // The clip does not loop: back to its start, not playing.
      soundmix::SetPlayState(ClipSlot, false, 0);
      playing = false;
      position = 0;
    } else {
      position = now;
    }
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
