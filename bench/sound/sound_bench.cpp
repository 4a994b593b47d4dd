// The sound path's real-time work: the voice changer on 480-sample blocks (10 ms of sound) with
// each built-in voice, and MixInto with three playing tracks. "cpu_percent" is the share of one
// core that keeping up in real time takes.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "media/media.h"

// Times sound work one block at a time, on input prepared before the timed loop so that synthesis
// and file making stay out of the figures. Each pass refills a block and hands it to the voice
// changer or the mixer, whose running state (`changer`, `cursor`) lives outside the loop and
// carries over, as in a continuous stream. The mixer's tracks are set through `soundmix` rather
// than held here, so that benchmark fills the slots first and empties them at its end. The tones
// come from an ffmpeg child process, which inherits this environment.
extern char** environ;

namespace {

constexpr int BlockSamples = 480;
constexpr double BlockSeconds = 0.01;

// A voice-like test signal: a gliding tone with overtones and a little noise.
std::vector<float> Speech(int samples) {
  std::vector<float> s(samples);
  uint32_t noise = 12345;
  double phase = 0;
  for (int i = 0; i < samples; ++i) {
    const double f = 140 + 60 * std::sin(i * 2 * M_PI / 48000.0 * 0.7);
    // Summing the phase, rather than computing it from i × f, keeps the wave unbroken while the
    // pitch glides between 80 and 200 Hz.
    phase += 2 * M_PI * f / 48000.0;
    // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same noise on every run.
    noise = noise * 1664525u + 1013904223u;
    s[i] = static_cast<float>(0.3 * std::sin(phase) + 0.15 * std::sin(2 * phase) + 0.08 * std::sin(3 * phase) +
                              0.02 * (double(noise) / 4294967296.0 - 0.5));
  }
  return s;
}

void VoiceChangerBlock(benchmark::State& state, int voice) {
  const VoiceParams params = VoicePreset(voice);
  const std::vector<float> speech = Speech(48000 * 4);
  VoiceChanger changer;
  std::vector<float> block(BlockSamples);
  size_t at = 0;
  for (auto _ : state) {
    std::copy(speech.begin() + at, speech.begin() + at + BlockSamples, block.begin());
    changer.Process(block.data(), BlockSamples, params);
    benchmark::DoNotOptimize(block.data());
    // With 192000 samples the wrap is at 191520, so the last start is 191040 and the copy never
    // reads past the end.
    at = (at + BlockSamples) % (speech.size() - BlockSamples);
  }
  // The inverted rate is the time per block divided by 0.0001 s: a block that takes 100 µs of its
  // 10 ms shows as 1.
  state.counters["cpu_percent"] =
      benchmark::Counter(BlockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Returns an empty path on failure. A tone already in the temporary folder is reused, so repeated
// calls start no new ffmpeg.
std::filesystem::path MakeTone(const std::string& name, int frequency) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
  if (std::filesystem::exists(path)) return path;
  const std::string source = "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=30";
  std::vector<std::string> arguments{"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi",
                                     "-i", source, "-ac", "1", path.string()};
  // These pointers lead into the strings of `arguments`, which must stay unchanged until the
  // spawn; the list must end in a null.
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  // Starts as a failure, so a spawn that never happens also yields the empty path.
  int status = 1;
  if (posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0) waitpid(child, &status, 0);
  return status == 0 ? path : std::filesystem::path();
}

void MixIntoThreeTracks(benchmark::State& state) {
  const int frequencies[soundmix::SlotCount] = {300, 500, 700};
  for (int slot = 0; slot < soundmix::SlotCount; ++slot) {
    const std::filesystem::path tone = MakeTone("qv-bench-tone-" + std::to_string(slot) + ".wav", frequencies[slot]);
    if (tone.empty()) {
      state.SkipWithError("ffmpeg could not make the tones");
      return;
    }
    soundmix::SetTrack(slot, tone);
    soundmix::SetVolume(slot, 0.5f);
    soundmix::SetPlayState(slot, true, 1.0);
  }
  // Wait for the first blocks, so the mix has sound to add.
  for (int i = 0; i < 500 && !soundmix::GetMixState().tracks[2]->HasBlock(0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  soundmix::MixCursor cursor;
  std::vector<int16_t> microphone(BlockSamples);
  for (int i = 0; i < BlockSamples; ++i) microphone[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
  std::vector<int16_t> block(BlockSamples);
  for (auto _ : state) {
    // Restores the plain microphone sound; otherwise each pass would mix the tracks onto the
    // previous result.
    block = microphone;
    soundmix::MixInto(block, cursor, 0.0);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["cpu_percent"] =
      benchmark::Counter(BlockSeconds / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  for (int slot = 0; slot < soundmix::SlotCount; ++slot) soundmix::SetTrack(slot, {});
}

}  // namespace

BENCHMARK_CAPTURE(VoiceChangerBlock, Monster, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(VoiceChangerBlock, Chipmunk, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(VoiceChangerBlock, Alien, 3)->Unit(benchmark::kMicrosecond);
// Preset 0 goes through the same copy and call, a baseline for the other voices.
BENCHMARK_CAPTURE(VoiceChangerBlock, NoVoice, 0)->Unit(benchmark::kMicrosecond);
BENCHMARK(MixIntoThreeTracks)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
