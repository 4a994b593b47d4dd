// Recording control with the real engine in this process: what the window and the phone do
// through EngineStartRecording and EngineStopRecording, into a private videos folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "platform/audio/audio.h"
#include "tests/media/movie_fixtures.h"
#include "tests/support/fake_audio.h"
#include "tests/video/media_fixtures.h"
#include "tests/support/scoped_variables.h"

namespace {

using namespace movietest;

// Lets a recording run for at least `least` and until the engine has made `frames` more
// frames, so that on a loaded machine it still holds that many pictures (a minute at most).
void RecordFor(std::chrono::milliseconds least, int frames) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::vector<uint8_t> frame;
  int made = 0;
  while ((made < frames || Clock::now() - start < least) && Clock::now() - start < std::chrono::minutes(1)) {
    if (EngineTakePreviewFrame(frame)) ++made;
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class RecordingControl : public testing::Test {
 protected:
  void SetUp() override {
    home_ = std::make_unique<TempFolder>("recording-home");
    variables_.Set("HOME", home_->Path().c_str());
    variables_.Set("XDG_CONFIG_HOME", nullptr);
    std::string ignored;
    while (EngineTakeRecordingResult(ignored) != RecordingNone) {
    }
  }
  void TearDown() override {
    EngineStopRecording(true);
    variables_.Restore();
  }

  // Starts the engine and waits until its source runs: once it has loaded its models and
  // opened the file. False, with the failure recorded, when it does not.
  static bool StartOnFile(const EngineOptions& options) {
    const std::shared_ptr<const ManualEvent> ended = EngineStart(options);
    if (!ended) {
      ADD_FAILURE() << "the engine did not start";
      return false;
    }
    for (int i = 0; i < 1200 && EngineSourceState() != SourceRunning && !ended->IsSet(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (EngineSourceState() == SourceRunning) return true;
    ADD_FAILURE() << "the engine did not start on the file";
    return false;
  }

  // Every picture of a recording, 32 × 18 in an ffmpeg pixel format, one after another; empty
  // when ffmpeg cannot read it.
  std::vector<uint8_t> Pictures(const std::string& path, const char* format) const {
    const std::filesystem::path raw = home_->Path() / "pictures.raw";
    const std::string command = "ffmpeg -nostdin -y -loglevel error -i '" + path + "' -vf scale=32:18,format=" +
                                format + " -f rawvideo '" + raw.string() + "'";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream file(raw, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  // The last of them, of `bytesPerPixel` a pixel; empty, with the failure recorded, when there
  // is none. Every picture is decoded: a recording made slowly may have no picture that starts
  // in its last fraction of a second.
  std::vector<uint8_t> LastPicture(const std::string& path, const char* format, size_t bytesPerPixel) const {
    const std::vector<uint8_t> bytes = Pictures(path, format);
    const size_t size = 32 * 18 * bytesPerPixel;
    if (bytes.size() < size) {
      ADD_FAILURE() << "no last picture in " << path;
      return {};
    }
    return std::vector<uint8_t>(bytes.end() - static_cast<std::ptrdiff_t>(size), bytes.end());
  }

  std::filesystem::path Folder() const { return home_->Path() / "Videos" / "Quillvane"; }
  std::vector<std::filesystem::path> Files() const {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), ignored)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  std::unique_ptr<TempFolder> home_;
  qvtest::ScopedVariables variables_;
};

// Without an engine no picture ever comes: the file goes again and the result says so.
TEST_F(RecordingControl, StoppedBeforeAnyPictureRecordsNothing) {
  bool withSound = true;
  ASSERT_TRUE(EngineStartRecording("", withSound));
  ASSERT_EQ(Files().size(), 1u);
  const std::string name = Files()[0].filename().string();
  EXPECT_EQ(name.rfind("Quillvane ", 0), 0u) << name;
  EXPECT_NE(name.find(" at "), std::string::npos) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
  EngineStopRecording(true);
  std::string path = "untouched";
  EXPECT_EQ(EngineTakeRecordingResult(path), RecordingNothing);
  EXPECT_EQ(path, "untouched");
  EXPECT_TRUE(Files().empty());
  EngineStopRecording(true);  // nothing to stop
  EXPECT_EQ(EngineTakeRecordingResult(path), RecordingNone);
}

// A recording started in a second whose name is taken (by a recording started just before)
// gets " (2)": the earlier file is neither overwritten nor deleted.
TEST_F(RecordingControl, ANameAlreadyTakenGetsTheNextFreeOne) {
  std::filesystem::create_directories(Folder());
  // The names of this second and the next, so the start falls on one of them.
  std::vector<std::filesystem::path> taken;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t <= now + 1; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "Quillvane %Y-%m-%d at %H.%M.%S.mp4", &local);
    taken.push_back(Folder() / name);
    std::FILE* file = std::fopen(taken.back().c_str(), "w");
    std::fputs("an earlier recording", file);
    std::fclose(file);
  }
  bool withSound = false;
  ASSERT_TRUE(EngineStartRecording("", withSound));
  const auto files = Files();
  ASSERT_EQ(files.size(), 3u);
  bool foundCopy = false;
  for (const auto& file : files)
    if (file.filename().string().find(" (2).mp4") != std::string::npos) foundCopy = true;
  EXPECT_TRUE(foundCopy);
  EngineStopRecording(true);
  std::string path;
  EXPECT_EQ(EngineTakeRecordingResult(path), RecordingNothing);
  for (const auto& file : taken) {
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), std::string("an earlier recording").size());
  }
  EXPECT_EQ(Files().size(), 2u);
}

TEST_F(RecordingControl, WhatTheEngineShowsIsRecorded) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  EngineOptions options;
  options.filePath = videotest::MakeClip(
      "engine-source.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30", "-t", "6", "-pix_fmt", "yuv420p"});
  options.plain = true;
  ASSERT_TRUE(StartOnFile(options));

  // The default microphone sings a 440 Hz tone.
  audiotest::FakeAudioSystem sound;
  audiotest::FakeDevice microphone;
  microphone.device = {"desk-mic", "Desk Microphone"};
  microphone.samples = audiotest::Sine(440, 0.3, 10, 48000);
  sound.AddDevice(audio::Direction::Capture, microphone);
  audio::UseSystem(&sound);
  bool withSound = false;
  const bool started = EngineStartRecording("", withSound);
  if (!started) audio::UseSystem(nullptr);
  ASSERT_TRUE(started);
  EXPECT_TRUE(withSound);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  // Finishing the file takes its own time, which is not in the file.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EngineStopRecording(true);
  audio::UseSystem(nullptr);
  EngineStop();

  std::string path;
  ASSERT_EQ(EngineTakeRecordingResult(path), RecordingSaved);
  ASSERT_TRUE(std::filesystem::exists(path));
  const JsonValue probe = Probe(path);
  const JsonValue* video = StreamOf(probe, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(JsonString(*video, "codec_name"), "h264");
  EXPECT_EQ(NumberOf(*video, "width"), 1280);
  EXPECT_EQ(NumberOf(*video, "height"), 720);
  EXPECT_NEAR(NumberOf(*video, "duration"), seconds, 0.5);
  const JsonValue* audio = StreamOf(probe, "audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(JsonString(*audio, "codec_name"), "aac");
  EXPECT_EQ(NumberOf(*audio, "sample_rate"), 48000);
  EXPECT_NEAR(NumberOf(*audio, "duration"), seconds, 0.5);
  const std::vector<float> samples = DecodedSound(path);
  ASSERT_GT(samples.size(), 48000u);
  EXPECT_NEAR(DominantFrequency(samples, 24000, 24000), 440, 15);
}

// The engine draws each frame while the movie still encodes the ones before: every recorded
// picture is one whole frame, never part of one frame over another. The clip's frames are
// flat, dark and light in turn, so a picture mixed from two frames is light in some rows and
// dark in others.
TEST_F(RecordingControl, EveryRecordedPictureIsOneWholeFrame) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  EngineOptions options;
  options.filePath = videotest::MakeClip(
      "engine-flicker.mp4", {"-f", "lavfi", "-i", "color=c=gray:s=1280x720:r=30:d=8", "-vf",
                             "eq=eval=frame:brightness='if(mod(n,2),0.35,-0.35)'", "-pix_fmt", "yuv420p"});
  options.plain = true;
  ASSERT_TRUE(StartOnFile(options));
  EngineApplyMirror(false);
  bool withSound = false;
  ASSERT_TRUE(EngineStartRecording("", withSound));
  RecordFor(std::chrono::milliseconds(2000), 20);
  EngineStopRecording(true);
  EngineApplyMirror(true);
  EngineStop();
  std::string path;
  ASSERT_EQ(EngineTakeRecordingResult(path), RecordingSaved);

  const std::vector<uint8_t> bytes = Pictures(path, "gray");
  constexpr size_t PictureBytes = 32 * 18;
  ASSERT_GE(bytes.size(), 20 * PictureBytes);
  int dark = 0, light = 0;
  for (size_t at = 0; at + PictureBytes <= bytes.size(); at += PictureBytes) {
    const auto [least, most] = std::minmax_element(bytes.begin() + at, bytes.begin() + at + PictureBytes);
    EXPECT_LT(*most - *least, 40) << "picture " << at / PictureBytes << " holds parts of two frames";
    if (*most < 80) ++dark;
    if (*least > 170) ++light;
  }
  // The clip's frames changed all along the recording.
  EXPECT_GT(dark, 5);
  EXPECT_GT(light, 5);
}

// The window's mirror switch decides which way round the recording shows the picture.
TEST_F(RecordingControl, TheMirrorSwitchDecidesWhichWayTheRecordingFaces) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  EngineOptions options;
  // White on the left, black on the right, standing still.
  options.filePath = videotest::MakeClip(
      "engine-halves.mp4", {"-f", "lavfi", "-i", "color=c=white:s=640x720:r=30:d=8", "-vf",
                            "pad=1280:720:0:0:black", "-pix_fmt", "yuv420p"});
  options.plain = true;
  ASSERT_TRUE(StartOnFile(options));

  for (const bool mirror : {false, true}) {
    SCOPED_TRACE(mirror ? "mirrored" : "as the call sees it");
    EngineApplyMirror(mirror);
    bool withSound = false;
    ASSERT_TRUE(EngineStartRecording("", withSound));
    RecordFor(std::chrono::milliseconds(1200), 5);
    EngineStopRecording(true);
    std::string path;
    ASSERT_EQ(EngineTakeRecordingResult(path), RecordingSaved);
    const std::vector<uint8_t> picture = LastPicture(path, "gray", 1);
    ASSERT_FALSE(picture.empty());
    const uint8_t* last = picture.data();
    const int left = last[9 * 32 + 4], right = last[9 * 32 + 27];
    if (mirror) {
      EXPECT_LT(left, 60);
      EXPECT_GT(right, 200);
    } else {
      EXPECT_GT(left, 200);
      EXPECT_LT(right, 60);
    }
  }
  EngineApplyMirror(true);
  EngineStop();
}

// Over a background picture the recording reads the background the right way round whichever
// way the mirror is: mirrored, it is made from the preview picture, whose background is
// mirrored beforehand.
TEST_F(RecordingControl, TheBackgroundPictureReadsRightInARecordingEitherWay) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  const std::filesystem::path media = std::filesystem::path(QV_SOURCE_DIR) / "../shared/media/astronaut.png";
  const std::filesystem::path model = std::filesystem::path(std::getenv("QV_BIN_DIR") ? std::getenv("QV_BIN_DIR") : "") /
                                      "person_mask.onnx";
  if (!std::filesystem::exists(media) || !std::filesystem::exists(model)) {
    if (std::getenv("CI")) FAIL() << "missing " << media << " or " << model;
    GTEST_SKIP() << "no astronaut picture or person mask model";
  }
  EngineOptions options;
  options.filePath = videotest::MakeClip(
      "engine-person.mp4", {"-loop", "1", "-framerate", "30", "-i", media.string(), "-f", "lavfi", "-i",
                            "color=c=gray:size=1280x720:rate=30", "-filter_complex",
                            "[0]scale=717:717[p];[1][p]overlay=281:3,format=yuv420p", "-t", "8", "-r", "30"});
  // Red on the left, blue on the right.
  const std::filesystem::path halves = home_->Path() / "halves.png";
  const std::string make = "ffmpeg -nostdin -y -loglevel error -f lavfi -i color=c=0xFF0000:size=320x360 -f lavfi -i "
                           "color=c=0x0000FF:size=320x360 -filter_complex hstack -frames:v 1 '" +
                           halves.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  options.backgroundName = halves.string();
  ASSERT_TRUE(StartOnFile(options));

  for (const bool mirror : {true, false}) {
    SCOPED_TRACE(mirror ? "mirrored" : "as the call sees it");
    EngineApplyMirror(mirror);
    bool withSound = false;
    ASSERT_TRUE(EngineStartRecording("", withSound));
    RecordFor(std::chrono::milliseconds(1500), 5);
    EngineStopRecording(true);
    std::string path;
    ASSERT_EQ(EngineTakeRecordingResult(path), RecordingSaved);
    const std::vector<uint8_t> picture = LastPicture(path, "rgb24", 3);
    ASSERT_FALSE(picture.empty());
    const uint8_t* last = picture.data();
    for (const int row : {2, 9, 16}) {
      const uint8_t* left = last + (row * 32 + 1) * 3;
      const uint8_t* right = last + (row * 32 + 30) * 3;
      EXPECT_GT(left[0], 180) << "row " << row;
      EXPECT_LT(left[2], 80) << "row " << row;
      EXPECT_LT(right[0], 80) << "row " << row;
      EXPECT_GT(right[2], 180) << "row " << row;
    }
  }
  EngineApplyMirror(true);
  EngineStop();
}

}  // namespace
