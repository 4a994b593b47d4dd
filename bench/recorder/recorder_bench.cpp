// Recording: how fast the MP4 writer encodes 1280 × 720 and 1080 × 1920 pictures with the
// recording's settings (frames per second, 30 is real time) into a fragmented file that is
// then turned into an ordinary one, as a recording's stop does, and what a movie costs the
// engine thread per picture (its one shared copy and the hand-over, wide, mirrored or tall).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/recorder.h"
#include "platform/video/video.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> MovingPicture(int width, int height, int frame) {
  std::vector<uint8_t> picture(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = picture.data() + (size_t(y) * width + x) * 4;
      p[0] = uint8_t(x + frame * 3);
      p[1] = uint8_t(y - frame * 2);
      p[2] = uint8_t((x ^ y) + frame);
      p[3] = 255;
    }
  return picture;
}

// User and system time of the whole process (the encoder's threads too), in seconds.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Frames a second through the whole writer: conversion, H.264 and muxing, to the file's end
// and its finishing copy (whose own milliseconds go to `finishMilliseconds`); `cpuMilliseconds`
// gets the process's processor time a frame, which a busy machine changes far less than the
// wall clock.
double EncodeRate(const std::filesystem::path& path, int width, int height, int frames, double& cpuMilliseconds,
                  double& finishMilliseconds) {
  video::Mp4Settings settings;
  settings.width = width;
  settings.height = height;
  settings.withSound = true;
  settings.fragmented = true;
  std::unique_ptr<video::Mp4Writer> writer;
  std::string error;
  if (Failed(video::Mp4Writer::Create(path, settings, writer, error))) {
    std::printf("cannot create %s: %s\n", path.c_str(), error.c_str());
    return 0;
  }
  std::vector<std::vector<uint8_t>> pictures;
  for (int i = 0; i < 8; ++i) pictures.push_back(MovingPicture(width, height, i * 7));
  const std::vector<int16_t> sound(1600, 1000);
  const auto start = Clock::now();
  const double cpuStart = ProcessCpuSeconds();
  for (int i = 0; i < frames; ++i) {
    std::vector<uint8_t> buffer = writer->TakePictureBuffer();
    std::copy(pictures[i % 8].begin(), pictures[i % 8].end(), buffer.begin());
    writer->WritePicture(std::move(buffer), int64_t(i) * 333'333, 333'333);
    writer->WriteSound(sound.data(), sound.size(), int64_t(i) * 333'333);
  }
  writer->Finalize(error);
  const auto finish = Clock::now();
  if (recorder::FinishInPlace(path, error) != S_OK) std::printf("cannot finish %s: %s\n", path.c_str(), error.c_str());
  finishMilliseconds = std::chrono::duration<double, std::milli>(Clock::now() - finish).count();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  cpuMilliseconds = 1000 * (ProcessCpuSeconds() - cpuStart) / frames;
  return frames / seconds;
}

// Milliseconds the engine thread spends handing one picture to a movie: its one shared copy
// of the picture, then the hand-over.
double HandOverMilliseconds(const std::filesystem::path& path, bool vertical, bool mirror) {
  recorder::Movie movie;
  const bool started = vertical ? movie.Start(path, 1080, 1920, "no-such-microphone", 1280, 720)
                                : movie.Start(path, 1280, 720, "no-such-microphone", 0, 0);
  if (!started) return -1;
  const std::vector<uint8_t> picture = MovingPicture(1280, 720, 1);
  recorder::PictureShelf shelf;
  std::vector<double> times;
  const auto begin = Clock::now();
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_until(begin + std::chrono::microseconds(i * 33'333));
    const auto t0 = Clock::now();
    const recorder::SharedPicture shared = shelf.Share(picture.data(), 5120, 1280, 720);
    if (vertical) movie.AddVerticalFrame(shared, mirror, 0.5f);
    else movie.AddFrame(shared, mirror);
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  movie.Stop();
  return Median(times);
}

}  // namespace

int main() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "qv-recorder-bench";
  std::filesystem::create_directories(folder);
  std::vector<double> wide, tall, wideCpu, tallCpu, wideFinish;
  for (int run = 0; run < 3; ++run) {
    double cpu = 0, finish = 0;
    wide.push_back(EncodeRate(folder / "wide.mp4", 1280, 720, 150, cpu, finish));
    wideCpu.push_back(cpu);
    wideFinish.push_back(finish);
    tall.push_back(EncodeRate(folder / "tall.mp4", 1080, 1920, 60, cpu, finish));
    tallCpu.push_back(cpu);
  }
  std::printf("recording 1280x720 H.264 10 Mbit/s + AAC: %.1f frames/s (%.1fx real time), %.1f ms of processor a frame,"
              " medians of 3\n", Median(wide), Median(wide) / 30, Median(wideCpu));
  std::printf("recording 1080x1920 H.264 10 Mbit/s + AAC: %.1f frames/s (%.1fx real time), %.1f ms of processor a frame,"
              " medians of 3\n", Median(tall), Median(tall) / 30, Median(tallCpu));
  std::printf("finishing copy of 5 s of 1280x720: %.1f ms (median of 3)\n", Median(wideFinish));
  std::printf("engine thread per picture, wide: %.3f ms, wide mirrored: %.3f ms, tall: %.3f ms (medians of 60)\n",
              HandOverMilliseconds(folder / "a.mp4", false, false), HandOverMilliseconds(folder / "b.mp4", false, true),
              HandOverMilliseconds(folder / "c.mp4", true, false));
  std::filesystem::remove_all(folder);
  return 0;
}
