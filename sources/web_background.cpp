// The program's one web background: the player, its pictures to the engine, and the
// background's thumbnail from its first picture.
#include <utility>

#include "base/base.h"
#include "engine/engine.h"
#include "platform/picture/picture.h"
#include "sources/web_internal.h"

namespace webbg {

namespace {

// Set on the player's thread and taken by another, hence atomic.
std::atomic<bool> ThumbReady {false};

}  // namespace

bool WriteQuarterThumbnail(const std::filesystem::path& path, const uint8_t* pixels, int32_t width, int32_t height) {
  const int32_t quarterWidth = width / 4, quarterHeight = height / 4;
  if (quarterWidth < 1 || quarterHeight < 1) return false;
  std::vector<uint32_t> quarter(static_cast<size_t>(quarterWidth) * quarterHeight);
  const uint32_t* source = reinterpret_cast<const uint32_t*>(pixels);
  // Pixels are picked, not averaged: output (1, 2) is source column 4 of row 8. This relies on
  // rows without gaps.
  for (int32_t y = 0; y < quarterHeight; ++y)
    for (int32_t x = 0; x < quarterWidth; ++x)
      quarter[static_cast<size_t>(y) * quarterWidth + x] = source[static_cast<size_t>(4 * y) * width + 4 * x];
  // The error code keeps create_directories from throwing; only the BMP write decides the result.
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  return Succeeded(picture::WriteBmp(path, reinterpret_cast<const uint8_t*>(quarter.data()), quarterWidth,
                                     quarterHeight, quarterWidth * 4, picture::BmpKind::TopDown32));
}

Player& WebBackground() {
  // Built on first use, and its destructor stops the player's thread at exit.
  static Player player;
  return player;
}

void StartWebBackground(const std::string& videoId, const std::filesystem::path& thumbnailPath) {
  std::error_code error;
  // Checked once per start; if the check itself fails, the file counts as missing.
  const bool thumbnailMissing = !thumbnailPath.empty() && !std::filesystem::exists(thumbnailPath, error);
  // Shared ownership lets every copy of the callback see the same flag, and lets the non-mutable
  // lambda change it.
  auto firstPicture = std::make_shared<bool>(true);
  WebBackground().Start(videoId, UserFolder() / "WebPlayer",
                        [thumbnailPath, thumbnailMissing, firstPicture](const uint8_t* pixels, int32_t width, int32_t height) {
                          EngineSetBackgroundFrame(pixels, width, height);
                          // The flag is used up before the write, so a failed thumbnail is not
                          // tried again until the next start.
                          if (!std::exchange(*firstPicture, false) || !thumbnailMissing) return;
                          if (WriteQuarterThumbnail(thumbnailPath, pixels, width, height)) ThumbReady = true;
                        });
}

void StopWebBackground() { WebBackground().Stop(); }

std::string WebBackgroundStatus() {
  const Player& player = WebBackground();
  switch (player.State()) {
    case 1:
      return "Playing the video as your background (muted).";
    case 2:
      return player.Error();
    default:
      return {};
  }
}

// Reading and clearing are one step, so two callers cannot both get true for one thumbnail.
bool TakeWebBackgroundThumbReady() { return ThumbReady.exchange(false); }

}  // namespace webbg
