// Whole frames of the five everyday configurations, Assign mode and (c) unmirrored, made by
// the engine's own frame step with the real models on a 1280 × 720 face video: the decode of
// each camera frame is left out, the worker pool is held to 2 threads. Prints one table of
// medians in ms a frame (track, draw, send, total, the cut-out's own time) and the cut-out
// split (means over the masks made). Run it pinned to two processors (taskset -c 0,1) to see
// a 2-core machine. It is built beside the program, where the engine finds its art; a model
// or picture that a configuration needs and the engine did not load stops it with their names.
//   bench_frames [frames] [letters]   300 frames by default, after 30 of warm-up; letters
//   pick the configurations ("be": only (b) and (e)), all seven by default
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "bench/engine/engine_frames.h"

namespace fs = std::filesystem;
using namespace benchframes;

namespace {

const Configuration Configurations[] = {
    {"(a) --face none", MyFace, false, false},
    {"(b) the default character", Murrel, false, false},
    {"(c) --face none --background picture", MyFace, false, true},
    {"(d) --blur --face none", MyFace, true, false},
    {"(e) character + background", Murrel, false, true},
    {"(f) character, Assign mode, small faces", Murrel, false, false, true},
    {"(g) as (c), the mirror off", MyFace, false, true, false, false},
};

}  // namespace

int main(int argc, char** argv) {
  // ./qv bench hands every benchmark the same arguments: options of the Google benchmarks
  // (starting with "-") are left to them.
  int frames = 300;
  std::string picked = "abcdef";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.empty() || argument[0] == '-') continue;
    if (std::isdigit(static_cast<unsigned char>(argument[0]))) frames = std::max(1, std::atoi(argument.c_str()));
    else picked = argument;
  }
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 2);

  const fs::path folder = fs::temp_directory_path() / ("qv-bench-frames-" + std::to_string(getpid()));
  fs::create_directories(folder);
  if (!MakeClips("bench_frames", folder)) {
    fs::remove_all(folder);
    return 1;
  }

  std::printf("Whole frames, 1280 x 720, %d frames each, worker pool on 2 threads; medians in ms a frame\n", frames);
  std::printf("%-40s %7s %7s %7s %7s %9s %8s\n", "configuration", "track", "draw", "send", "total", "cut-out",
              "made");
  std::vector<std::pair<const Configuration*, Times>> rows;
  for (const Configuration& c : Configurations) {
    if (picked.find(c.name[1]) == std::string::npos) continue;
    Times row;
    if (!RunFrames("bench_frames", c, folder, frames, row)) {
      std::fprintf(stderr, "bench_frames: %s failed\n", c.name);
      fs::remove_all(folder);
      return 1;
    }
    std::printf("%-40s %7.2f %7.2f %7.2f %7.2f %9.2f %4d/%-3d\n", c.name, Median(row.track), Median(row.draw),
                Median(row.send), Median(row.total), Median(row.cutOut), row.made, frames);
    std::fflush(stdout);
    rows.emplace_back(&c, std::move(row));
  }
  std::printf("\nCut-out split, means in ms a mask made: model | shrink, planes, solve, full size, upload\n");
  for (const auto& [c, row] : rows) {
    const CutOutStats& s = row.split;
    if (s.made == 0) continue;
    const double n = s.made;
    std::printf("%-40s %6.2f | %5.2f %6.2f %6.2f %6.2f %6.2f\n", c->name, s.model / n, s.shrink / n, s.planes / n,
                s.solve / n, s.fullSize / n, s.upload / n);
  }
  fs::remove_all(folder);
  return 0;
}
