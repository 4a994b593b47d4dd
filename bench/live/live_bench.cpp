// The live stream's cost: the H.264 encoder at 1280×720 (frames a second, and how many times
// real time that is at 30 a second), the NV12 conversion in front of it, and the share of one
// core that a whole session takes while it streams 30 pictures a second to a loopback server.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/log.h>
}

#include "media/flv_tags.h"
#include "media/live.h"
#include "media/live_encoders.h"
#include "tests/media/fake_rtmp_server.h"

namespace {

constexpr uint32_t Width = 1280;
constexpr uint32_t Height = 720;

// A picture that moves from frame to frame, as a camera picture does.
void DrawPicture(std::vector<uint8_t>& bgra, int frame) {
  bgra.resize(size_t(Width) * Height * 4);
  for (uint32_t y = 0; y < Height; ++y)
    for (uint32_t x = 0; x < Width; ++x) {
      uint8_t* p = &bgra[(size_t(y) * Width + x) * 4];
      p[0] = static_cast<uint8_t>(x + frame * 3);
      p[1] = static_cast<uint8_t>(y * 2 + frame);
      p[2] = static_cast<uint8_t>((x ^ y) + frame * 5);
      p[3] = 255;
    }
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_LiveVideoEncode720p(benchmark::State& state) {
  std::string failure;
  auto encoder = OpenLiveVideoEncoder(Width, Height, 3'500'000, failure);
  if (!encoder) {
    state.SkipWithError(failure.c_str());
    return;
  }
  std::vector<std::vector<uint8_t>> pictures(30);
  std::vector<uint8_t> bgra;
  for (int i = 0; i < 30; ++i) {
    DrawPicture(bgra, i);
    BgraToNv12(bgra.data(), Width, Height, pictures[i]);
  }
  std::vector<EncodedPacket> packets;
  int64_t frame = 0;
  const double cpuStart = ProcessCpuSeconds();
  for (auto _ : state) {
    packets.clear();
    const std::vector<uint8_t>& nv12 = pictures[frame % 30];
    if (!encoder->Encode(nv12.data(), nv12.size(), frame * 333333, 333333, packets)) state.SkipWithError("encode failed");
    ++frame;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["realtime_x"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / 30.0, benchmark::Counter::kIsRate);
  // The encoder's threads' time too: on a shared machine this, unlike the wall clock, does not
  // depend on what else runs. Two cores give about 2000 / (30 × this) times real time.
  state.counters["process_cpu_ms_per_frame"] =
      1000.0 * (ProcessCpuSeconds() - cpuStart) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LiveVideoEncode720p)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_BgraToNv12_720p(benchmark::State& state) {
  std::vector<uint8_t> bgra, nv12;
  DrawPicture(bgra, 0);
  for (auto _ : state) {
    BgraToNv12(bgra.data(), Width, Height, nv12);
    benchmark::DoNotOptimize(nv12.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BgraToNv12_720p)->Unit(benchmark::kMillisecond);


// A whole session streaming 1280×720 at 30 pictures a second with sound; the figure is the
// process's CPU time over the wall time (the loopback server's reading is in it too).
void BM_LiveSessionCpuShare(benchmark::State& state) {
  for (auto _ : state) {
    livetest::FakeRtmpServer server([](livetest::FakeRtmpServer& s) {
      if (s.Accept() && s.Handshake() && s.AnswerUntilPublishing()) s.ReadUntilClosed(60000);
    });
    auto session = std::make_shared<LiveSession>();
    session->address = {"127.0.0.1", "live", "rtmp://127.0.0.1/live", "bench", static_cast<uint32_t>(server.Port()), false};
    session->sound = true;
    session->Start();
    for (int i = 0; i < 500 && session->CurrentState() != LiveSession::Live; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::vector<uint8_t>> pictures(30);
    for (int i = 0; i < 30; ++i) DrawPicture(pictures[i], i);
    std::vector<int16_t> tone(1600);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.0576));
    const double cpuStart = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    constexpr int Frames = 150;  // 5 s
    for (int frame = 0; frame < Frames; ++frame) {
      session->PushPicture(pictures[frame % 30].data(), Width, Height, Width * 4, frame / 30.0);
      session->PushSound(tone.data(), tone.size(), frame / 30.0);
      std::this_thread::sleep_until(start + std::chrono::microseconds((frame + 1) * 33333));
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpuStart;
    state.counters["cpu_share_of_one_core_pct"] = 100.0 * cpu / wall;
    state.counters["pictures_left_out"] = session->PicturesLeftOut();
    state.counters["live"] = session->CurrentState() == LiveSession::Live;
    session->Stop();
  }
}
BENCHMARK(BM_LiveSessionCpuShare)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);  // x264's statistics on every close would hide the figures
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
