// The background video and the clip decoders: a frame with a new background-video picture
// composed behind the person, and four 512 × 512 clips decoded at 30 frames a second.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/clip_decoder.h"
#include "engine/engine_object.h"
#include "engine/frame_stats.h"

namespace fs = std::filesystem;

namespace {

constexpr double FramePeriodMs = 33.333333333333336;

// An H.264 clip of a lavfi source made with ffmpeg in the temp folder, removed when the
// benchmark ends.
struct TempClip {
  TempClip(const std::string& name, const std::string& source, int seconds) {
    path = fs::temp_directory_path() / ("qv-bench-" + name + "-" + std::to_string(getpid()) + ".mp4");
    const std::string make = "ffmpeg -nostdin -y -loglevel error -f lavfi -i " + source + " -t " +
                             std::to_string(seconds) + " -c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
                             path.string() + "'";
    made = std::system(make.c_str()) == 0;
  }
  ~TempClip() { fs::remove(path); }
  // False, with the benchmark skipped, when ffmpeg could not make the clip.
  bool Made(benchmark::State& state) const {
    if (!made) state.SkipWithError("ffmpeg could not make the clip");
    return made;
  }
  fs::path path;
  bool made = false;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each iteration is one frame 1/30 s later on the video's clock, so every frame decodes,
// converts and draws a new 1280 × 720 background picture behind the person.
void BackgroundVideoFrame(benchmark::State& state) {
  const TempClip clip("background", "testsrc2=size=1920x1080:rate=30", 10);
  if (!clip.Made(state)) return;
  EngineOptions options;
  Engine engine(options, video::SystemCameras());
  const std::vector<uint8_t> camera(1280 * 720 * 4, 0x80);
  if (Failed(engine.PrepareForBenchmark(1280, 720, camera.data()))) {
    state.SkipWithError("the drawing set-up failed");
    return;
  }
  engine.SetMaskedForBenchmark(true);
  {
    MutexLock lock(EngineStateMutex);
    Choices().backgroundName = clip.path.string();
  }
  double now = 1000;
  engine.StepChoicesAndBackground(1, MyFace, now);
  std::vector<double> frameMs;
  for (auto _ : state) {
    now += FramePeriodMs;
    const auto start = std::chrono::steady_clock::now();
    engine.StepChoicesAndBackground(1, MyFace, now);
    if (Failed(engine.ComposeAndSend(1))) {
      state.SkipWithError("a frame failed");
      break;
    }
    frameMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["median_ms"] = Median(frameMs);
  MutexLock lock(EngineStateMutex);
  Choices().backgroundName.clear();
}

// Four looping clips asked for their frames at 30 frames a second for a few seconds, as the
// engine asks for props: the processor time the decoders take, in percent of one core, and
// how many of the frames asked were there.
void FourClipsAt30Fps(benchmark::State& state) {
  const TempClip clip("clip", "testsrc2=size=512x1024:rate=30", 4);
  if (!clip.Made(state)) return;
  constexpr int Clips = 4;
  constexpr int Frames = 120;
  for (auto _ : state) {
    std::vector<std::unique_ptr<ClipDecoder>> decoders;
    for (int c = 0; c < Clips; ++c)
      decoders.push_back(std::make_unique<ClipDecoder>(clip.path, 512, 512, 4, true, Frames, c * 17, 30.0, true));
    TakeClipCounters();
    const uint64_t cpuStart = ProcessCpuTime();
    const auto start = std::chrono::steady_clock::now();
    constexpr int Asked = 150;  // five seconds
    for (int i = 0; i < Asked; ++i) {
      for (int c = 0; c < Clips; ++c) {
        ClipFrame frame;
        decoders[c]->GetFrame((c * 17 + i) % Frames, frame);
      }
      const auto due = std::chrono::microseconds(static_cast<int64_t>((i + 1) * FramePeriodMs * 1000));
      std::this_thread::sleep_until(start + due);
    }
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuSeconds = double(ProcessCpuTime() - cpuStart) / 1e7;
    const ClipCounters counters = TakeClipCounters();
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpuSeconds / wallSeconds;
    state.counters["answered_exactly_percent"] =
        100.0 * (counters.asked - counters.earlier - counters.notAnswered) / std::max(counters.asked, 1);
    state.counters["not_answered"] = counters.notAnswered;
  }
}

}  // namespace

BENCHMARK(BackgroundVideoFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FourClipsAt30Fps)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
