// What one prop import costs: the box and cut passes on one 1920 × 1080 frame, and a whole
// import of ten seconds of a 1280 × 720 green-screen clip (three reads of 300 frames, 150 cut
// and encoded). The clip is made with ffmpeg in a temp folder when the program starts.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "sources/prop_import_internal.h"

// Measures a prop import in parts and as a whole. The box and cut benchmarks share a drawn frame
// from FullHdState, and the cut needs a box pass on the same state first. The whole import reads a
// clip that Run has ffmpeg write into g_folder, so main must set that folder before the benchmarks
// start and removes it once they have finished.
extern char** environ;

namespace {

std::filesystem::path g_folder;

// The argument pointers lead into the by-value strings, which live until waitpid returns. The
// status starts at 1, so a spawn that fails counts as a failure just as a non-zero exit does.
bool Run(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  int status = 1;
  if (posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0) waitpid(child, &status, 0);
  return status == 0;
}

// A green screen with an object 800 × 900 in the middle of a 1920 × 1080 frame, keyed green.
propimport::ImportState FullHdState() {
  propimport::ImportState state;
  state.picture = true;
  propimport::Frame& frame = state.first;
  frame.width = 1920;
  frame.height = 1080;
  frame.pixels.resize(size_t(1920) * 1080 * 4);
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      uint8_t* p = &frame.pixels[(size_t(y) * 1920 + x) * 4];
      // Half-open ranges: columns 560 to 1359 are 800 wide and rows 90 to 989 are 900 high.
      const bool object = x >= 560 && x < 1360 && y >= 90 && y < 990;
      p[0] = object ? uint8_t(x) : 20;
      p[1] = object ? uint8_t(y / 2) : 230;
      p[2] = object ? 200 : 15;
      p[3] = 255;
    }
  }
  // Equals the screen's green less its larger other channel: 230 - 20 = 210.
  state.key.dominance = 210;
  return state;
}

void BoxPassFullHd(benchmark::State& run) {
  propimport::ImportState state = FullHdState();
  for (auto _ : run) {
    state.boxPassCount = 0;
    if (!propimport::BoxPass(state).empty()) run.SkipWithError("no box");
  }
}
BENCHMARK(BoxPassFullHd)->Unit(benchmark::kMillisecond);

void CutFrameFullHd(benchmark::State& run) {
  propimport::ImportState state = FullHdState();
  // The box is found once, outside the timed loop, so that the loop times the cut alone.
  if (!propimport::BoxPass(state).empty()) run.SkipWithError("no box");
  for (auto _ : run) {
    // The state is reused, so results of the previous iteration are dropped before the next cut.
    state.outputFrames.clear();
    state.feet.clear();
    propimport::CutFrame(state, state.first);
  }
  run.counters["outputW"] = state.frameW;
  run.counters["outputH"] = state.frameH;
}
BENCHMARK(CutFrameFullHd)->Unit(benchmark::kMillisecond);

void WholeImportOfTenSeconds(benchmark::State& run) {
  const std::filesystem::path clip = g_folder / "green-screen-720.mp4";
  // A repeated run finds the clip already there. The overlay moves from x = 300 to about 500 in
  // ten seconds, so the 400-wide object stays inside the 1280 columns.
  if (!std::filesystem::exists(clip) &&
      !Run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=0x00ff00:s=1280x720:r=30:d=10",
            "-f", "lavfi", "-i", "testsrc2=s=400x500:r=30:d=10", "-filter_complex",
            "[0][1]overlay=x='300+20*t':y=110:shortest=1", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
            "yuv420p", clip.string()})) {
    run.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  for (auto _ : run) {
    const std::filesystem::path props = g_folder / "props";
    // Each import starts without the props of the one before; the removal is part of the measured
    // time.
    std::filesystem::remove_all(props);
    const propimport::Result result = propimport::Make(clip, props, props, nullptr);
    if (!result.error.empty()) run.SkipWithError(result.error.c_str());
  }
}
BENCHMARK(WholeImportOfTenSeconds)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-prop-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so the pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) return 1;
  g_folder = pattern;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(g_folder);
  return 0;
}
