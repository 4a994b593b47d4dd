// Unattended mode at the call's size: what a 1280 × 720 loop costs to record (per camera
// picture, on the engine thread), to save (the cut search on its own thread) and to play
// (per frame on the engine thread: the next loop picture, and the soft patch when it shows).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/base.h"
#include "media/unattended.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t W = 1280, H = 720;

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// A camera that repeats every 2 s: a moving bar over a gradient.
std::vector<uint8_t> CameraFrame(int k) {
  std::vector<uint8_t> pixels(size_t(W) * H * 4);
  const int phase = k % 60;
  const uint32_t bar = phase * W / 60;
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint8_t* p = &pixels[(size_t(y) * W + x) * 4];
      const bool onBar = x >= bar && x < bar + 80;
      p[0] = uint8_t(onBar ? 230 : x / 5);
      p[1] = uint8_t(onBar ? 40 : y / 3);
      p[2] = uint8_t(128 + 100 * std::sin(phase * 0.1047));
      p[3] = 255;
    }
  return pixels;
}

}  // namespace

int main() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("qv-bench-loop-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  setenv("XDG_STATE_HOME", folder.c_str(), 1);

  std::vector<std::vector<uint8_t>> camera;
  for (int k = 0; k < 60; ++k) camera.push_back(CameraFrame(k));
  unattended::Recorder recorder(10, AppDataFolder() / "loop.new.mp4");
  std::vector<double> record;
  const auto began = Clock::now();
  for (int k = 0;; ++k) {
    // At the camera's pace, so the encoder's threads keep up as they do in a run.
    std::this_thread::sleep_until(began + std::chrono::microseconds(k * 33333));
    const auto start = Clock::now();
    const bool done = recorder.AddFrame(camera[size_t(k % 60)].data(), W, H, k / 30.0);
    record.push_back(Milliseconds(start));
    if (done) break;
  }
  const auto saveStart = Clock::now();
  const std::string message = unattended::SaveLoop(recorder);
  const double save = Milliseconds(saveStart);
  std::printf("loop recording: %zu camera pictures, %.2f ms each (median) on the engine thread\n", record.size(),
              Median(record));
  std::printf("loop save: %.0f ms for the file and the cut search (\"%s\")\n", save, message.c_str());

  unattended::LoopPlayer player(1);
  if (!player.Open()) {
    std::printf("the loop could not be opened\n");
    return 1;
  }
  std::vector<double> play;
  double x = 0;
  player.nextEvent = 1e9;  // no stutters or freezes: every frame shows a new picture
  for (int frame = 0; frame < 600; ++frame) {
    const auto start = Clock::now();
    player.NextPicture(x += 1 / 30.0);
    play.push_back(Milliseconds(start));
  }
  std::printf("loop playing: %.2f ms a frame (median of 600, %d passes) on the engine thread\n", Median(play),
              player.repeats);

  std::vector<uint8_t> soft(player.picture.size());
  std::vector<uint32_t> work;
  std::vector<double> patch;
  for (int i = 0; i < 30; ++i) {
    const auto start = Clock::now();
    unattended::DegradePicture(player.picture.data(), soft.data(), W, H, work, 0.55);
    patch.push_back(Milliseconds(start));
  }
  std::printf("soft patch: %.2f ms a frame (median), shown only for a moment after a freeze\n", Median(patch));
  std::filesystem::remove_all(folder);
  return 0;
}
