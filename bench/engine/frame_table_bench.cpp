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

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "engine/engine_object.h"
#include "platform/ipc/ipc.h"
#include "platform/vcam/vcam.h"
#include "platform/video/video.h"

namespace fs = std::filesystem;

namespace {

constexpr int Width = 1280, Height = 720;
constexpr int WarmUpFrames = 30;

struct Configuration {
  const char* name;
  Effect face;
  bool blur;
  bool background;
  bool assign = false;  // Assign mode: the bystanders' detector runs and the small faces' hand-overs
  bool mirror = true;   // off: no preview picture of its own over a background picture
};

const Configuration Configurations[] = {
    {"(a) --face none", MyFace, false, false},
    {"(b) the default character", Murrel, false, false},
    {"(c) --face none --background picture", MyFace, false, true},
    {"(d) --blur --face none", MyFace, true, false},
    {"(e) character + background", Murrel, false, true},
    {"(f) character, Assign mode, small faces", Murrel, false, false, true},
    {"(g) as (c), the mirror off", MyFace, false, true, false, false},
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

struct Row {
  std::vector<double> track, draw, send, total, cutOut;
  int made = 0;
  CutOutStats split;
};

bool RunConfiguration(const Configuration& c, const fs::path& clip, const fs::path& picture, int frames, Row& row) {
  std::unique_ptr<video::VideoFile> file;
  std::string error;
  if (Failed(video::OpenVideoFile(clip, file, error))) {
    std::fprintf(stderr, "bench_frames: %s\n", error.c_str());
    return false;
  }
  EngineSetFaceKind(c.face);
  Atomics().blurBackground = c.blur;
  EngineSetAssignMode(c.assign);
  EngineApplyMirror(c.mirror);
  {
    MutexLock lock(EngineStateMutex);
    Choices().backgroundName = c.background ? picture.string() : "";
  }
  EngineOptions options;
  Engine engine(options, video::SystemCameras());
  const std::vector<uint8_t> blank(static_cast<size_t>(Width) * Height * 4, 0);
  if (Failed(engine.PrepareForBenchmark(Width, Height, blank.data()))) return false;
  engine.LoadModelsForBenchmark(ExeFolder());
  if (const std::string missing = engine.MissingForBenchmark(c.face, c.assign); !missing.empty()) {
    std::fprintf(stderr, "bench_frames: %s needs what is missing:\n%s", c.name, missing.c_str());
    return false;
  }
  // A section of the benchmark's own, so that programs run by tests meanwhile keep theirs.
  const std::string sectionName = "/QuillvaneBenchFrames." + std::to_string(getpid());
  std::unique_ptr<vcam::SectionHost> section;
  if (vcam::SectionHost::Create(sectionName, section) != S_OK) return false;
  struct Unlinker {
    vcam::SectionHost& section;
    ~Unlinker() { section.Remove(); }
  } unlinker{*section};
  engine.OpenSectionForBenchmark(sectionName);
  std::vector<uint8_t>& camera = engine.CameraFrameForBenchmark();
  for (int i = 0; i < WarmUpFrames + frames; ++i) {
    double time = 0;
    HRESULT hr = file->ReadFrame(1000, time);
    if (hr == S_FALSE) {
      file->Seek(0);
      hr = file->ReadFrame(1000, time);
    }
    if (Failed(hr) || Failed(file->CopyFrame(camera.data(), Width * 4))) {
      std::fprintf(stderr, "bench_frames: the clip could not be read\n");
      return false;
    }
    Engine::FrameTimes t;
    if (!engine.MakeFrameForBenchmark(i, t)) return false;
    if (i == WarmUpFrames - 1) engine.TakeCutOutStatsForBenchmark();
    if (i < WarmUpFrames) continue;
    row.track.push_back(t.track);
    row.draw.push_back(t.draw);
    row.send.push_back(t.send);
    row.total.push_back(t.track + t.draw + t.send);
    if (t.cutOutMade) {
      row.cutOut.push_back(t.cutOut);
      ++row.made;
    }
  }
  row.split = engine.TakeCutOutStatsForBenchmark();
  return true;
}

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

  const fs::path media = fs::path(QV_MEDIA_DIR);
  if (!fs::exists(media / "astronaut.png")) {
    std::fprintf(stderr, "bench_frames: needs %s/astronaut.png\n", media.c_str());
    return 1;
  }
  const fs::path folder = fs::temp_directory_path() / ("qv-bench-frames-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path clip = folder / "face.mp4";
  const fs::path picture = folder / "picture.png";
  // The portrait turning gently, so that no frame is still and every mask is made anew.
  const bool made =
      Run("ffmpeg -nostdin -y -loglevel error -loop 1 -i '" + (media / "astronaut.png").string() +
          "' -vf 'scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,"
          "rotate=0.2*sin(2*PI*t/3)' -t 10 -r 30 -c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
          clip.string() + "'") &&
      Run("ffmpeg -nostdin -y -loglevel error -i '" + (media / "coffee.png").string() + "' '" + picture.string() + "'");
  if (!made) {
    std::fprintf(stderr, "bench_frames: ffmpeg could not make the clip\n");
    fs::remove_all(folder);
    return 1;
  }

  std::printf("Whole frames, 1280 x 720, %d frames each, worker pool on 2 threads; medians in ms a frame\n", frames);
  std::printf("%-40s %7s %7s %7s %7s %9s %8s\n", "configuration", "track", "draw", "send", "total", "cut-out",
              "made");
  std::vector<std::pair<const Configuration*, Row>> rows;
  for (const Configuration& c : Configurations) {
    if (picked.find(c.name[1]) == std::string::npos) continue;
    Row row;
    if (!RunConfiguration(c, clip, picture, frames, row)) {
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
