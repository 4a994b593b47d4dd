// The frame road at 1280 × 720 without pacing: composition of the camera picture with the
// blurred room or a background picture, the read-back and section write, and the whole road
// from a decoded video frame to the section. Figures are per frame.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "engine/engine_object.h"
#include "platform/vcam/vcam.h"
#include "platform/video/video.h"

namespace {

std::vector<uint8_t> TestFrame(int width, int height) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = frame.data() + (static_cast<size_t>(y) * width + x) * 4;
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x ^ y), p[3] = 255;
    }
  return frame;
}

// An engine set up to draw frames of the camera size, with the frame section open.
struct BenchEngine {
  explicit BenchEngine(int width, int height) : engine(options, video::SystemCameras()) {
    const std::vector<uint8_t> frame = TestFrame(width, height);
    ok = Succeeded(engine.PrepareForBenchmark(width, height, frame.data()));
    // A scope of its own, so the benchmark never meets a running Quillvane's section.
    setenv(ipc::ObjectScopeVariable, ("bench-" + std::to_string(getpid())).c_str(), 1);
    ok = ok && Succeeded(vcam::SectionHost::Create(ipc::ScopedObjectName(vcam::SectionName), section));
  }
  ~BenchEngine() {
    if (section) (void)section->Remove();  // the scope is this run's own
  }

  EngineOptions options;
  Engine engine;
  bool ok = false;
  std::unique_ptr<vcam::SectionHost> section;
};

void Run(benchmark::State& state, BenchEngine& bench) {
  if (!bench.ok) {
    state.SkipWithError("the drawing set-up failed");
    return;
  }
  bench.engine.OpenSectionForBenchmark();
  int frame = 1;
  for (auto _ : state) {
    if (Failed(bench.engine.ComposeAndSend(frame++))) {
      state.SkipWithError("a frame failed");
      return;
    }
  }
}

void CameraOnly(benchmark::State& state) {
  BenchEngine bench(1280, 720);
  Run(state, bench);
}

void CameraOverBlurredRoom(benchmark::State& state) {
  BenchEngine bench(1280, 720);
  bench.engine.SetMaskedForBenchmark(true);
  bench.engine.SetBlurForBenchmark(true);
  Run(state, bench);
}

void CameraOverBackgroundPicture(benchmark::State& state) {
  BenchEngine bench(1280, 720);
  bench.engine.SetMaskedForBenchmark(true);
  const std::vector<uint8_t> picture = TestFrame(1920, 1080);
  bench.engine.SetBackgroundForBenchmark(
      gfx::Bitmap::FromMemory(picture.data(), 1920 * 4, 1920, 1080, gfx::AlphaMode::Premultiplied));
  Run(state, bench);
}

void CameraScaledFrom1080p(benchmark::State& state) {
  BenchEngine bench(1920, 1080);
  Run(state, bench);
}

// Decode of one video frame into the camera frame, then the road to the section.
void WholeRoadFromVideoFile(benchmark::State& state) {
  const std::filesystem::path clip = std::filesystem::temp_directory_path() / ("qv-bench-road-" + std::to_string(getpid()) + ".mp4");
  const std::string make = "ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30 -t 10 "
                           "-c:v libx264 -preset veryfast -pix_fmt yuv420p '" + clip.string() + "'";
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  std::unique_ptr<video::VideoFile> file;
  std::string error;
  if (Failed(video::OpenVideoFile(clip, file, error))) {
    state.SkipWithError(error.c_str());
    return;
  }
  BenchEngine bench(1280, 720);
  bench.engine.OpenSectionForBenchmark();
  std::vector<uint8_t>& cameraFrame = bench.engine.CameraFrameForBenchmark();
  int frame = 1;
  for (auto _ : state) {
    double time = 0;
    HRESULT hr = file->ReadFrame(100, time);
    if (hr == S_FALSE) {
      file->Seek(0);
      hr = file->ReadFrame(100, time);
    }
    if (Failed(hr) || Failed(file->CopyFrame(cameraFrame.data(), 1280 * 4)) ||
        Failed(bench.engine.ComposeAndSend(frame++))) {
      state.SkipWithError("a frame failed");
      break;
    }
  }
  file.reset();
  std::filesystem::remove(clip);
}

}  // namespace

BENCHMARK(CameraOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CameraScaledFrom1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CameraOverBlurredRoom)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CameraOverBackgroundPicture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholeRoadFromVideoFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
