/*
 * Makes the test clip and runs whole engine frames on it, collecting their stage times for the
 * benchmark programs. MakeClips has to come first, since RunFrames opens the clip and names the
 * picture it left in the folder. RunFrames sets the program-wide choices, then builds one
 * BenchEngine, and for each frame copies a clip picture into the engine's camera frame before the
 * timed frame step. Failures are passed up as false or as an unset ok.
 */
#include "bench/engine/engine_frames.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>


namespace fs = std::filesystem;

namespace benchframes {

// Takes a copy, so sorting leaves the caller's list in frame order. An even count averages the
// middle two: {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

namespace {

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

bool MakeClips(const char* program, const fs::path& folder) {
  const fs::path media = fs::path(QV_MEDIA_DIR);
  if (!fs::exists(media / "astronaut.png")) {
    std::fprintf(stderr, "%s: needs %s/astronaut.png\n", program, media.c_str());
    return false;
  }
  // The portrait turning gently, so that no frame is still and every mask is made anew.
  const bool made =
      Run("ffmpeg -nostdin -y -loglevel error -loop 1 -i '" + (media / "astronaut.png").string() +
          "' -vf 'scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,"
          "rotate=0.2*sin(2*PI*t/3)' -t 10 -r 30 -c:v libx264 -preset veryfast -pix_fmt yuv420p '" +
          (folder / "face.mp4").string() + "'") &&
      Run("ffmpeg -nostdin -y -loglevel error -i '" + (media / "coffee.png").string() + "' '" +
          (folder / "picture.png").string() + "'");
  if (!made) std::fprintf(stderr, "%s: ffmpeg could not make the clip\n", program);
  return made;
}

BenchEngine::BenchEngine(const char* program, Effect face, bool assign) : program_(program) {
  const std::vector<uint8_t> blank(static_cast<size_t>(Width) * Height * 4, 0);
  if (Failed(engine.PrepareForBenchmark(Width, Height, blank.data()))) {
    std::fprintf(stderr, "%s: the drawing set-up failed\n", program);
    return;
  }
  // The models have to be loaded before the next check, which asks the engine what this face and
  // mode still lack.
  engine.LoadModelsForBenchmark(ExeFolder());
  if (const std::string missing = engine.MissingForBenchmark(face, assign); !missing.empty()) {
    std::fprintf(stderr, "%s: needs what is missing:\n%s", program, missing.c_str());
    return;
  }
  const std::string sectionName = std::string("/QuillvaneBench.") + program + "." + std::to_string(getpid());
  if (vcam::SectionHost::Create(sectionName, section_) != S_OK) {
    std::fprintf(stderr, "%s: no frame section\n", program);
    return;
  }
  engine.OpenSectionForBenchmark(sectionName);
  ok = true;
}

BenchEngine::~BenchEngine() {
  if (section_) (void)section_->Remove();  // the scope is this run's own
}

bool BenchEngine::ReadFrame(video::VideoFile& file) {
  double time = 0;
  HRESULT hr = file.ReadFrame(1000, time);
  // S_FALSE marks the end of the clip and is a success code, so Failed would let it through; it is
  // tested first, and the clip rewound for one more read.
  if (hr == S_FALSE) {
    file.Seek(0);
    hr = file.ReadFrame(1000, time);
  }
  if (Failed(hr) || Failed(file.CopyFrame(engine.CameraFrameForBenchmark().data(), Width * 4))) {
    std::fprintf(stderr, "%s: the clip could not be read\n", program_);
    return false;
  }
  return true;
}

// Appends to `times`, so a failure midway leaves the frames measured until then in it.
bool RunFrames(const char* program, const Configuration& c, const fs::path& folder, int frames, Times& times) {
  std::unique_ptr<video::VideoFile> file;
  std::string error;
  if (Failed(video::OpenVideoFile(folder / "face.mp4", file, error))) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return false;
  }
  EngineSetFaceKind(c.face);
  Atomics().blurBackground = c.blur;
  EngineSetAssignMode(c.assign);
  EngineApplyMirror(c.mirror);
  {
    MutexLock lock(EngineStateMutex);
    Choices().backgroundName = c.background ? (folder / "picture.png").string() : "";
  }
  BenchEngine bench(program, c.face, c.assign);
  if (!bench.ok) return false;
  Engine& engine = bench.engine;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < WarmUpFrames + frames; ++i) {
    // Each frame is due at a fixed offset from the start, not from the frame before, so one slow
    // frame does not shift the later ones: frame 30 is due at 999,990 µs.
    if (c.paced) std::this_thread::sleep_until(start + std::chrono::microseconds(i * 33'333));
    if (!bench.ReadFrame(*file)) return false;
    Engine::FrameTimes t;
    if (!engine.MakeFrameForBenchmark(i, t)) return false;
    // Taken and dropped after the last warm-up frame (i = 29), so that the split taken after the
    // loop covers measured frames only.
    if (i == WarmUpFrames - 1) engine.TakeCutOutStatsForBenchmark();
    if (i < WarmUpFrames) continue;
    times.track.push_back(t.track);
    times.draw.push_back(t.draw);
    times.send.push_back(t.send);
    times.total.push_back(t.track + t.draw + t.send);
    times.recording.push_back(t.recording);
    times.recordingProcessor.push_back(t.recordingProcessor);
    // Frames without a new mask add nothing here, so the cut-out's median is over `made` entries
    // and not over every frame.
    if (t.cutOutMade) {
      times.cutOut.push_back(t.cutOut);
      ++times.made;
    }
  }
  times.split = engine.TakeCutOutStatsForBenchmark();
  return true;
}

}  // namespace benchframes
