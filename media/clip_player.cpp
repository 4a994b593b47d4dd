#include "media/media.h"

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
