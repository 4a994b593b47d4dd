// Props, the room visitor and a torso with presenter arms in whole frames made by the engine's
// own frame step, with the real models, on a 1280 × 720 video of a portrait: the built-in
// items are read from a Packs folder of the benchmark's own. Prints the items' drawing time
// a frame (the goal: under 6 ms for four props, the visitor and the torso with its arms) and
// the slowest whole frame while a new prop is added (the goal: none over 33 ms); and the torso
// over a background picture, mirrored (its arms drawn again for the window) and not. It is
// built beside the program, where the engine finds its art.
//   bench_scene_items [frames]   240 frames by default, after 30 of warm-up
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "bench/engine/engine_frames.h"

namespace fs = std::filesystem;
using benchframes::BenchEngine;
using benchframes::WarmUpFrames;

namespace {

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Highest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

PropPlacement Placed(const char* name, float x, float y, float scale, float walk) {
  PropPlacement p;
  p.name = name;
  p.x = x, p.y = y, p.scale = scale, p.walk = walk;
  return p;
}

struct Times {
  std::vector<double> items, props, visitor, body, total;
};

// Frames of one configuration; `addAt` (when not negative) adds the dog prop at that frame.
// Over `background` (none: the room) with the mirror on, the torso's arms are drawn again on
// the art layer for the window's picture.
bool RunFrames(const fs::path& clip, int frames, const std::vector<PropPlacement>& props, bool visitor, bool torso,
               int addAt, Times& times, Times& afterAdding, const fs::path& background = {}, bool mirror = true) {
  std::unique_ptr<video::VideoFile> file;
  std::string error;
  if (Failed(video::OpenVideoFile(clip, file, error))) {
    std::fprintf(stderr, "bench_scene_items: %s\n", error.c_str());
    return false;
  }
  EngineSetFaceKind(Murrel);
  EngineSetPresenter(torso);
  EngineApplyMirror(mirror);
  if (torso) EnginePointAt(0.3f, 0.3f);
  {
    MutexLock lock(EngineStateMutex);
    Choices().backgroundName = background.string();
    Choices().props = props;
    Choices().visitorName = visitor ? "bird" : "";
    Choices().torsoName = torso ? "body_builder" : "";
  }
  BenchEngine bench("bench_scene_items", Murrel, false);
  if (!bench.ok) return false;
  Engine& engine = bench.engine;
  for (int i = 0; i < WarmUpFrames + frames; ++i) {
    if (i == WarmUpFrames / 2) engine.WaitForSceneItems(10000);  // every item read before measuring
    if (i == addAt) {
      MutexLock lock(EngineStateMutex);
      Choices().props.push_back(Placed("dog", 0.42f, 0.05f, 0.9f, 0));
    }
    if (!bench.ReadFrame(*file)) return false;
    Engine::FrameTimes t;
    if (!engine.MakeFrameForBenchmark(i, t)) return false;
    if (i < WarmUpFrames) continue;
    Times& into = addAt >= 0 && i >= addAt ? afterAdding : times;
    into.props.push_back(t.props);
    into.visitor.push_back(t.visitor);
    into.body.push_back(t.body);
    into.items.push_back(t.props + t.visitor + t.body);
    into.total.push_back(t.track + t.draw + t.send);
  }
  return true;
}

bool CopyItems(const fs::path& packs) {
  std::error_code error;
  for (const char* kind : {"props", "visitors", "torsos"}) fs::create_directories(packs / kind, error);
  for (const fs::directory_entry& entry : fs::directory_iterator(QV_BIN_DIR)) {
    const std::string name = entry.path().filename().string();
    const char* kind = name.starts_with("prop_")      ? "props"
                       : name.starts_with("visitor_") ? "visitors"
                       : name.starts_with("torso_")   ? "torsos"
                                                      : nullptr;
    if (kind && !fs::copy_file(entry.path(), packs / kind / name, fs::copy_options::overwrite_existing, error))
      return false;
  }
  return fs::exists(packs / "props" / "prop_dog.json") && fs::exists(packs / "torsos" / "torso_body_builder.json");
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 240;
  for (int i = 1; i < argc; ++i)
    if (std::isdigit(static_cast<unsigned char>(argv[i][0]))) frames = std::max(60, std::atoi(argv[i]));
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 2);

  const fs::path media = fs::path(QV_MEDIA_DIR);
  if (!fs::exists(media / "astronaut.png")) {
    std::fprintf(stderr, "bench_scene_items: needs %s/astronaut.png\n", media.c_str());
    return 1;
  }
  // The items come from a Packs folder of our own, found as the program finds downloaded ones.
  const fs::path folder = fs::temp_directory_path() / ("qv-bench-scene-" + std::to_string(getpid()));
  fs::create_directories(folder);
  setenv("XDG_DATA_HOME", folder.c_str(), 1);
  const fs::path clip = folder / "person.mp4";
  // The portrait larger, its face followed in every frame, for the torso over a picture.
  const fs::path standing = folder / "standing.mp4";
  const fs::path picture = folder / "picture.png";
  // The portrait `height` pixels high, its top at `top`, in a blue-grey room, turning a little.
  const auto roomClip = [&](int height, int top, const fs::path& out) {
    return Run("ffmpeg -nostdin -y -loglevel error -loop 1 -i '" + (media / "astronaut.png").string() +
               "' -vf 'scale=-1:" + std::to_string(height) + ",pad=1280:720:(ow-iw)/2:" + std::to_string(top) +
               ":color=0x6080a0,rotate=0.06*sin(2*PI*t/3):fillcolor=0x6080a0' "
               "-t 10 -r 30 -c:v libx264 -preset veryfast -pix_fmt yuv420p '" + out.string() + "'");
  };
  const bool made =
      CopyItems(folder / "Quillvane" / "Packs") &&
      Run("ffmpeg -nostdin -y -loglevel error -i '" + (media / "coffee.png").string() + "' '" + picture.string() + "'") &&
      roomClip(600, 120, standing) && roomClip(420, 300, clip);
  if (!made) {
    std::fprintf(stderr, "bench_scene_items: the items or the clip could not be made\n");
    fs::remove_all(folder);
    return 1;
  }

  const std::vector<PropPlacement> four = {Placed("robot", 0.3f, 0.02f, 1, 0.5f), Placed("plant", -0.4f, 0.02f, 1, 0),
                                           Placed("balloon", 0.22f, 0.25f, 1, 0), Placed("dog", 0.42f, 0.05f, 0.9f, 0)};
  Times all, unused, before, after, artLayer, unmirrored;
  bool ok = RunFrames(clip, frames, four, true, true, -1, all, unused);
  ok = ok && RunFrames(clip, frames, {four[0], four[1], four[2]}, false, false, WarmUpFrames + frames / 2, before, after);
  ok = ok && RunFrames(standing, frames, {}, false, true, -1, artLayer, unused, picture, true);
  ok = ok && RunFrames(standing, frames, {}, false, true, -1, unmirrored, unused, picture, false);
  fs::remove_all(folder);
  if (!ok) {
    std::fprintf(stderr, "bench_scene_items: a run failed\n");
    return 1;
  }
  std::printf("Scene items in whole frames, 1280 x 720, %d frames, worker pool on 2 threads; ms a frame\n", frames);
  std::printf("%-44s %8s %8s\n", "", "median", "worst");
  std::printf("%-44s %8.2f %8.2f   (goal: under 6)\n", "4 props + visitor + torso with arms", Median(all.items),
              Highest(all.items));
  std::printf("%-44s %8.2f %8.2f\n", "  the 4 props", Median(all.props), Highest(all.props));
  std::printf("%-44s %8.2f %8.2f\n", "  the visitor", Median(all.visitor), Highest(all.visitor));
  std::printf("%-44s %8.2f %8.2f\n", "  the torso with its arms", Median(all.body), Highest(all.body));
  std::printf("%-44s %8.2f %8.2f\n", "  whole frame", Median(all.total), Highest(all.total));
  std::printf("%-44s %8.2f %8.2f\n", "whole frame, 3 props", Median(before.total), Highest(before.total));
  std::printf("%-44s %8.2f %8.2f   (goal: worst under 33)\n", "whole frame, from adding a 4th prop on",
              Median(after.total), Highest(after.total));
  std::printf("%-44s %8.2f %8.2f\n", "torso over a picture, mirrored: the torso", Median(artLayer.body),
              Highest(artLayer.body));
  std::printf("%-44s %8.2f %8.2f\n", "  whole frame (with the art layer)", Median(artLayer.total), Highest(artLayer.total));
  std::printf("%-44s %8.2f %8.2f\n", "the same unmirrored: the torso", Median(unmirrored.body), Highest(unmirrored.body));
  std::printf("%-44s %8.2f %8.2f\n", "  whole frame", Median(unmirrored.total), Highest(unmirrored.total));
  return 0;
}
