// Whole frames made by the engine's own frame step with the real models on a 1280 × 720 clip of
// the shared portrait turning gently, for the benchmarks built beside the program (where the
// engine finds its art): the decode of each camera frame is left out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/engine_object.h"
#include "platform/vcam/vcam.h"
#include "platform/video/video.h"

namespace benchframes {

constexpr int Width = 1280, Height = 720;
constexpr int WarmUpFrames = 30;

// One configuration of the engine.
struct Configuration {
  const char* name;
  Effect face;
  bool blur;
  bool background;
  bool assign = false;  // Assign mode: the bystanders' detector runs and the small faces' hand-overs
  bool mirror = true;   // off: no preview picture of its own over a background picture
  bool paced = false;   // frames started 1/30 s apart, as a camera hands them in, not back to back
};

// The frames' times in ms, after the warm-up.
struct Times {
  std::vector<double> track, draw, send, total, cutOut, recording, recordingProcessor;
  int made = 0;  // frames whose cut-out ran
  CutOutStats split;
};

double Median(std::vector<double> values);

// An engine for a benchmark: the drawing set up for 1280 × 720 camera frames, the models
// loaded from beside the program and a frame section of its own (so programs that tests run
// meanwhile keep theirs). `ok` is false, the reason on stderr, when something failed or the
// face needs a model or picture the engine did not load. Make it after setting the choices.
class BenchEngine {
 public:
  BenchEngine(const char* program, Effect face, bool assign);
  ~BenchEngine();
  // The clip's next frame into the camera frame; at its end the clip starts again.
  bool ReadFrame(video::VideoFile& file);

  bool ok = false;
  EngineOptions options;
  Engine engine{options, video::SystemCameras()};

 private:
  const char* program_;
  std::unique_ptr<vcam::SectionHost> section_;
};

// The portrait clip ("face.mp4") and a background picture ("picture.png") made in `folder`;
// false with the reason on stderr.
bool MakeClips(const char* program, const std::filesystem::path& folder);

// `frames` frames of the configuration after the warm-up; false with the reason on stderr
// (a model or picture that the configuration needs and the engine did not load among them).
bool RunFrames(const char* program, const Configuration& c, const std::filesystem::path& folder, int frames,
               Times& times);

}  // namespace benchframes
