// The web test run mode ("--web-test" link): plays the link's video in a player of its own
// for 22 seconds, logging its state and pictures every second, and keeps the last picture.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/startup.h"
#include "platform/picture/picture.h"
#include "sources/sources.h"

namespace {

constexpr int TestSeconds = 22;

}  // namespace

int RunWebTestMode(const std::string& link) {
  const std::string id = webbg::VideoIdFromLink(link);
  Log("web test: id '%s'", id.c_str());
  if (id.empty()) return 1;

  std::mutex mutex;
  std::vector<uint8_t> last;
  int32_t lastWidth = 0, lastHeight = 0, pictures = 0;
  webbg::Player player;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "QuillvaneWebTest";
  player.Start(id, folder, [&](const uint8_t* pixels, int32_t width, int32_t height) {
    std::lock_guard lock(mutex);
    last.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    lastWidth = width;
    lastHeight = height;
    ++pictures;
  });
  int32_t counted = 0;
  for (int second = 1; second <= TestSeconds; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    int32_t now;
    {
      std::lock_guard lock(mutex);
      now = pictures;
    }
    Log("web test: %2d s state %d, %d pictures this second %s", second, player.State(), now - counted,
        player.Error().c_str());
    counted = now;
  }
  {
    std::lock_guard lock(mutex);
    if (last.empty()) {
      Log("web test: no picture at all");
    } else {
      double sum = 0;
      for (size_t i = 0; i < last.size(); i += 4) sum += last[i] + last[i + 1] + last[i + 2];
      Log("web test: last picture %d x %d, average level %.1f", lastWidth, lastHeight,
          sum / (3.0 * static_cast<double>(last.size() / 4)));
      // Beside the test's browser data, where a developer looks for it.
      const std::filesystem::path picture = folder / "web.bmp";
      if (Failed(picture::WriteBmp(picture, last.data(), lastWidth, lastHeight, lastWidth * 4,
                                   picture::BmpKind::TopDown32)))
        Log("web test: could not write %s", picture.c_str());
    }
  }
  player.Stop();
  return 0;
}
