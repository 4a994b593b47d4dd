// Decoding and scaling one picture of an H.264 file: what the engine pays per frame for a
// video-file source. The clips are made with ffmpeg in a temp folder when the program starts.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/video/video.h"

// Times reading a picture from a video file and copying it out at the wanted size. Each benchmark
// goes through DecodeAndScale, which gets its clip from MakeClip and reads it in a loop, going
// back to the start when the pictures run out. The clips live in g_folder, which main sets before
// the benchmarks run and deletes after them.
extern char** environ;

namespace {

std::filesystem::path g_folder;

// Returns an empty path on failure. An existing file is used again, so the two 1080 benchmarks
// share bench-1920x1080.mp4 and repeated runs do not encode anew.
std::filesystem::path MakeClip(const std::string& name, const std::string& size) {
  const std::filesystem::path path = g_folder / name;
  if (std::filesystem::exists(path)) return path;
  const std::string source = "testsrc2=size=" + size + ":rate=30";
  std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", source,
                                     "-t", "10", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
                                     path.string()};
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // Stays 1 if the spawn fails, so that case also ends in the empty path.
  int status = 1;
  if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0) waitpid(child, &status, 0);
  return status == 0 ? path : std::filesystem::path();
}

// One frame: decode the next picture and write it as BGRA at outWidth × outHeight.
void DecodeAndScale(benchmark::State& state, const std::string& size, int outWidth, int outHeight) {
  const std::filesystem::path clip = MakeClip("bench-" + size + ".mp4", size);
  std::unique_ptr<video::VideoFile> file;
  std::string error;
  if (clip.empty() || Failed(video::OpenVideoFile(clip, file, error))) {
    state.SkipWithError(("cannot make or open the clip: " + error).c_str());
    return;
  }
  file->SetOutput(outWidth, outHeight, 0);
  // Rows are packed without padding: at 1280 × 720 a row takes 5120 bytes and the frame 3,686,400.
  std::vector<uint8_t> frame(size_t(outWidth) * outHeight * 4);
  for (auto _ : state) {
    double time;
    HRESULT hr = file->ReadFrame(0, time);
    // S_FALSE is taken as the end of the clip, which at 30 pictures a second for 10 seconds comes
    // after about 300 reads. The seek is kept out of the timing, but the read that follows it is
    // counted.
    if (hr == S_FALSE) {
      state.PauseTiming();
      file->Seek(0);
      state.ResumeTiming();
      hr = file->ReadFrame(0, time);
    }
    // Anything but S_OK stops the run, including a second S_FALSE straight after the seek.
    if (hr != S_OK || Failed(file->CopyFrame(frame.data(), size_t(outWidth) * 4))) {
      state.SkipWithError(file->ErrorText().c_str());
      return;
    }
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetLabel(file->Info().decoding);
}

void BM_Decode720To720(benchmark::State& state) { DecodeAndScale(state, "1280x720", 1280, 720); }
void BM_Decode1080To720(benchmark::State& state) { DecodeAndScale(state, "1920x1080", 1280, 720); }
BENCHMARK(BM_Decode720To720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode1080To720)->Unit(benchmark::kMillisecond);
void BM_Decode1080To1080(benchmark::State& state) { DecodeAndScale(state, "1920x1080", 1920, 1080); }
BENCHMARK(BM_Decode1080To1080)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-bench-video-XXXXXX").string();
  // The name is completed in place, so the pattern can be assigned to g_folder only after this
  // call.
  if (!mkdtemp(pattern.data())) return 1;
  g_folder = pattern;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // With an error code passed in, a failed removal does not throw, and the program still returns
  // 0.
  std::error_code ignored;
  std::filesystem::remove_all(g_folder, ignored);
  return 0;
}
