// The speed goals of faces, heads, outputs and the start-up, each beside its floor measured in
// the same run, so that figures of a busy machine still compare: a character on a tracked face
// (the floor: the face mesh model alone), the photo face's drawing, the worn 3D head on the
// processor (the floor: the rasteriser alone on its triangles), the engine thread's hand-over
// to a recording and a live stream at once, a tall recording's capacity, and the start-up of
// the program to its first frame (the floor: loading the models). Built beside the program,
// where the engine finds its art. Run it pinned to two processors (taskset -c 4,5).
//   bench_goals [frames] [letters]   150 frames a row by default; letters pick the rows (b the
//   character, p the photo face, h the head, r recording and live, t tall, s the start-up)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <tbb/global_control.h>

#include "bench/engine/engine_frames.h"
#include "bench/support/face_photo.h"
#include "bench/support/photo_face_load.h"
#include "bench/support/swaying_face.h"
#include "heads3d/head_drawing.h"
#include "heads3d/heads3d.h"
#include "heads3d/rasterizer.h"
#include "platform/ipc/ipc.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace benchframes;

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One row of the table: the figure, its floor (negative: none) and the goal it is held to.
struct Row {
  std::string what;
  double now = 0;
  std::string floorText;
  std::string goalText;
  bool met = false;
};

void Print(const Row& row) {
  char now[32] = "failed";
  if (row.now >= 0) std::snprintf(now, sizeof now, "%.2f", row.now);
  std::printf("%-44s %10s  %-34s %-26s %s\n", row.what.c_str(), now, row.floorText.c_str(), row.goalText.c_str(),
              row.met ? "met" : "NOT MET");
  std::fflush(stdout);
}

std::string Figure(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The face mesh model with its input crop, with the engine's own options, on the shared
// photograph's face (the model's time does not depend on what the picture shows).
double MeshModelAlone() {
  const CameraPicture picture = Picture();
  if (!picture.Complete()) {
    std::fprintf(stderr, "bench_goals: the photograph could not be read\n");
    return -1;
  }
  const EngineOptions options;
  FaceModels models;
  models.LoadFaceModels({options.cpuOnly, options.threads, options.matte}, ExeFolder());
  FaceDetector detector(models);
  FaceMeshRunner mesh(models);
  std::vector<FaceDetection> finds;
  if (!detector.RunFaceDetector(picture, finds)) {
    std::fprintf(stderr, "bench_goals: no face in the photograph\n");
    return -1;
  }
  mesh.RunFaceMesh(picture, finds[0].crop);
  const FaceCrop crop = NextFaceCrop(mesh.Mesh());
  std::vector<double> times;
  for (int i = 0; i < 60; ++i) {
    const auto start = Clock::now();
    mesh.RunFaceMesh(picture, crop);
    if (i >= 10) times.push_back(MillisecondsSince(start));
  }
  return Median(times);
}

Row CharacterRow(const fs::path& folder, int frames) {
  const Configuration c{"(b) the default character", Murrel, false, false};
  Times times;
  Row row{"(b) a character on a tracked face, frame"};
  const double floor = MeshModelAlone();
  if (!RunFrames("bench_goals", c, folder, frames, times) || floor < 0) {
    row.now = -1;
    return row;
  }
  row.now = Median(times.total);
  row.floorText = Figure("mesh model alone %.2f", floor) + Figure(" (track %.2f,", Median(times.track)) +
                  Figure(" draw %.2f)", Median(times.draw));
  row.goalText = Figure("at most %.2f (floor + 1.5)", floor + 1.5);
  row.met = row.now <= floor + 1.5;
  return row;
}

Row PhotoFaceRow(int frames) {
  Row row{"photo face, drawing"};
  BenchPhotoFace& photo = LoadBenchPhotoFace(ExeFolder().c_str());
  if (!photo.ready) {
    std::fprintf(stderr, "bench_goals: the photo face needs the photograph, ffmpeg and the models\n");
    row.now = -1;
    return row;
  }
  photo.figures.SetPhotoFaceTuning({0, 0, 0, 0, 0.3f, 0.2f, true, true});
  BenchPhotoFrames drawing(photo);
  std::vector<double> times;
  for (int i = 0; i < WarmUpFrames + frames; ++i) {
    const auto start = Clock::now();
    if (Failed(drawing.DrawNext())) {
      row.now = -1;
      return row;
    }
    if (i >= WarmUpFrames) times.push_back(MillisecondsSince(start));
  }
  row.now = Median(times);
  row.floorText = "-";
  row.goalText = "at most 4";
  row.met = row.now <= 4;
  return row;
}

// The built-in head loaded as the engine loads a chosen model, worn on a face that sways.
Row HeadRow(int frames) {
  Row row{"3D head worn, on the processor"};
  ModelJob job;
  job.path = ModelPathForChoice("human", ExeFolder());
  RunModelJob(job, nullptr, ExeFolder());
  if (!job.model) {
    std::fprintf(stderr, "bench_goals: %s did not load\n", job.path.c_str());
    row.now = -1;
    return row;
  }
  HeadModel3D& model = *job.model;
  HeadDrawing drawing;
  drawing.UseGraphicsCard(false);
  FaceMesh mesh;
  HeadFrame frame;
  frame.mesh = &mesh;
  frame.faceLight = 0.5f;
  std::vector<double> times;
  int boxWidth = 0, boxHeight = 0;
  for (int i = 0; i < WarmUpFrames + frames; ++i) {
    SwayFace(i, mesh);
    frame.nowMs = 33.0 * (i + 1);
    const auto start = Clock::now();
    const HeadPicture* picture = drawing.Draw(model, frame);
    if (i >= WarmUpFrames) times.push_back(MillisecondsSince(start));
    if (picture) boxWidth = picture->width, boxHeight = picture->height;
  }
  // The floor: the rasteriser alone on the same triangles, the model as tall as the head's box.
  std::vector<V3> positions, lit;
  for (size_t i = 0; i < model.points.size(); ++i) {
    positions.push_back({model.points[i].x, model.points[i].y, -model.points[i].z});
    const float light = 0.4f + 0.6f * std::max(0.0f, model.normals[i].z);
    const V3 c = model.colours[i];
    lit.push_back(V3{c.x * light, c.y * light, c.z * light});
  }
  std::vector<const ModelTexture*> textures;
  for (const ModelMaterial& m : model.materials) textures.push_back(m.levels.empty() ? nullptr : &m.levels[0]);
  RasterMesh raster;
  raster.triangles = model.indices.data();
  raster.triangleCount = static_cast<int>(model.indices.size() / 3);
  raster.positions = positions.data();
  raster.lit = lit.data();
  raster.uv = model.texCoords.empty() ? nullptr : model.texCoords.data();
  raster.triangleMaterial = model.triangleMaterial.data();
  raster.twoSided = model.triangleTwoSided.data();
  raster.textures = textures.data();
  raster.textureCount = static_cast<int>(textures.size());
  float low = 1e30f, high = -1e30f;
  for (const V3& p : positions) low = std::min(low, p.y), high = std::max(high, p.y);
  RasterView view;
  view.scale = std::max(1, boxHeight) / std::max(1e-3f, high - low);
  view.originX = model.centre.x - Width / 2.0f / view.scale;
  view.originY = model.centre.y - Height / 2.0f / view.scale;
  std::vector<uint8_t> colour(static_cast<size_t>(Width) * Height * 4);
  std::vector<float> depth(static_cast<size_t>(Width) * Height);
  const RasterTarget target{Width, Height, colour.data(), depth.data()};
  std::vector<double> floors;
  for (int i = 0; i < 60; ++i) {
    std::fill(depth.begin(), depth.end(), 1e30f);
    const auto start = Clock::now();
    RasterizeInBands(target, raster, view);
    if (i >= 10) floors.push_back(MillisecondsSince(start));
  }
  row.now = Median(times);
  row.floorText = Figure("rasteriser %.2f", Median(floors)) + " (" + std::to_string(raster.triangleCount) +
                  " triangles, box " + std::to_string(boxWidth) + " x " + std::to_string(boxHeight) + ")";
  row.goalText = "at most 5";
  row.met = row.now <= 5;
  return row;
}

// A recording and a live stream both take every frame of (b): the engine thread's share.
Row RecordingRow(const fs::path& folder, int frames) {
  Row row{"recording + live at once, engine thread"};
  auto movie = std::make_shared<recorder::Movie>();
  if (!movie->Start(folder / "wide.mp4", recorder::WideWidth, recorder::WideHeight, "no-such-microphone", 0, 0)) {
    row.now = -1;
    return row;
  }
  auto live = std::make_shared<LiveSession>();
  live->movie.SetLiveCallbacks(
      [session = live.get()](const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t stride, double seconds) {
        session->PushPicture(pixels, w, h, stride, seconds);
      },
      nullptr);
  live->movie.StartLive(live->width, live->height, "", false, 0, 0);
  RecordingResultState& state = RecordingResult();
  {
    std::lock_guard lock(state.mutex);
    state.currentRecording = movie;
    state.currentRecordingVertical = false;
    state.currentLiveSession = live;
  }
  Times times;
  // At the camera's pace: the movies' writer threads take each picture as the camera would hand it.
  Configuration c{"(b) recorded and live", Murrel, false, false};
  c.paced = true;
  const bool ran = RunFrames("bench_goals", c, folder, frames, times);
  {
    std::lock_guard lock(state.mutex);
    state.currentRecording.reset();
    state.currentLiveSession.reset();
  }
  movie->Stop();
  live->movie.Stop();
  // The floor: one pass over the picture's memory, the copy every hand-over needs at least.
  std::vector<uint8_t> from(static_cast<size_t>(Width) * Height * 4, 1), to(from.size());
  std::vector<double> passes;
  for (int i = 0; i < 30; ++i) {
    const auto start = Clock::now();
    std::memcpy(to.data(), from.data(), from.size());
    passes.push_back(MillisecondsSince(start));
  }
  // The engine thread's own processor time; beside it the time the frame waited, which on two
  // processors also holds the encoders' threads taking them meanwhile.
  row.now = ran ? Median(times.recordingProcessor) : -1;
  row.floorText = Figure("one picture copied %.2f;", Median(passes)) + Figure(" waited %.2f", Median(times.recording));
  row.goalText = "under 0.5";
  row.met = ran && row.now < 0.5;
  return row;
}

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A tall recording fed 30 pictures a second for 4 s: the processor time all its threads take a
// picture, against the two processors' 2 × 33.3 ms a picture.
Row TallRow(const fs::path& folder) {
  Row row{"tall (1080x1920) recording, x real time"};
  recorder::Movie movie;
  if (!movie.Start(folder / "tall.mp4", recorder::TallRecordingWidth, recorder::TallRecordingHeight,
                   "no-such-microphone", recorder::WideWidth, recorder::WideHeight)) {
    row.now = -1;
    return row;
  }
  std::vector<std::vector<uint8_t>> pictures;
  for (int k = 0; k < 4; ++k) {
    std::vector<uint8_t> picture(static_cast<size_t>(Width) * Height * 4);
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        uint8_t* p = picture.data() + (static_cast<size_t>(y) * Width + x) * 4;
        p[0] = uint8_t(x + k * 21), p[1] = uint8_t(y - k * 14), p[2] = uint8_t((x ^ y) + k * 7), p[3] = 255;
      }
    pictures.push_back(std::move(picture));
  }
  recorder::PictureShelf shelf;
  constexpr int Pictures = 120;
  const double processorStart = ProcessorSeconds();
  const auto start = Clock::now();
  for (int i = 0; i < Pictures; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 33'333));
    movie.AddVerticalFrame(shelf.Share(pictures[i % 4].data(), Width * 4, Width, Height), false, 0.5f);
  }
  movie.Stop();
  const double perPicture = 1000 * (ProcessorSeconds() - processorStart) / Pictures;
  row.now = 2 * 33.333 / std::max(perPicture, 1e-3);
  row.floorText = Figure("%.1f ms of processor a picture", perPicture);
  row.goalText = "at least 1.3";
  row.met = row.now >= 1.3;
  return row;
}

// The program started on the clip, until its first frame is written; the median of three, in
// a home an earlier start has made (the very first start of a home also writes the model
// runtime's own files there, which later starts only read).
Row StartUpRow(const fs::path& folder) {
  Row row{"start-up to the first frame, s"};
  std::vector<double> loads;
  for (int i = 0; i < 3; ++i) {
    const EngineOptions options;
    FaceModels models;
    const auto start = Clock::now();
    models.LoadFaceModels({options.cpuOnly, options.threads, options.matte}, ExeFolder());
    loads.push_back(MillisecondsSince(start) / 1000);
  }
  std::vector<double> starts;
  const std::string program = (ExeFolder() / "quillvane").string();
  const fs::path home = folder / "home";
  fs::create_directories(home / "runtime");
  for (int i = 0; i < 4; ++i) {
    const fs::path dump = home / ("first" + std::to_string(i) + ".bmp");
    std::vector<std::string> arguments = {program, "--headless", "--no-camera", "--file", (folder / "face.mp4").string(),
                                          "--frames", "3", "--dump-at", "0", "--dump", dump.string()};
    std::vector<std::string> environment = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                            "PATH=/usr/bin:/bin",
                                            std::string(ipc::ObjectScopeVariable) + "=bench-goals-" + std::to_string(getpid())};
    std::vector<char*> argv, envp;
    for (std::string& a : arguments) argv.push_back(a.data());
    for (std::string& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = 0;
    const auto start = Clock::now();
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) break;
    double seen = -1;
    while (seen < 0 && MillisecondsSince(start) < 60000) {
      if (fs::exists(dump)) seen = MillisecondsSince(start) / 1000;
      else std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (seen >= 0 && i > 0) starts.push_back(seen);
  }
  row.now = starts.size() == 3 ? Median(starts) : -1;
  row.floorText = Figure("models load in %.2f s", Median(loads));
  row.goalText = "at most 0.5";
  row.met = row.now >= 0 && row.now <= 0.5;
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 150;
  std::string picked = "bphrts";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.empty() || argument[0] == '-') continue;  // the Google benchmarks' options
    if (std::isdigit(static_cast<unsigned char>(argument[0]))) frames = std::max(10, std::atoi(argument.c_str()));
    else picked = argument;
  }
  tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 2);
  const fs::path folder = fs::temp_directory_path() / ("qv-bench-goals-" + std::to_string(getpid()));
  fs::create_directories(folder);
  if (!MakeClips("bench_goals", folder)) {
    fs::remove_all(folder);
    return 1;
  }
  std::printf("Speed goals, medians in ms unless said, each beside its floor from this run (%d frames a row)\n",
              frames);
  std::printf("%-44s %10s  %-34s %-26s\n", "what", "now", "floor", "goal");
  bool all = true;
  const std::vector<std::pair<char, std::function<Row()>>> rows = {
      {'b', [&] { return CharacterRow(folder, frames); }}, {'p', [&] { return PhotoFaceRow(frames); }},
      {'h', [&] { return HeadRow(frames); }},              {'r', [&] { return RecordingRow(folder, frames); }},
      {'t', [&] { return TallRow(folder); }},              {'s', [&] { return StartUpRow(folder); }}};
  for (const auto& [letter, measure] : rows) {
    if (picked.find(letter) == std::string::npos) continue;
    const Row row = measure();
    Print(row);
    all = all && row.now >= 0;
  }
  fs::remove_all(folder);
  // A row that could not be measured fails the run; a goal not met is only reported.
  return all ? 0 : 1;
}
