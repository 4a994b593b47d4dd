// The recorder writing real MP4 files, read back with ffprobe and ffmpeg, and its live mode's
// pictures checked exactly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "media/recorder.h"
#include "media/recording_lock.h"
#include "media/unattended.h"
#include "platform/video/video.h"
#include "tests/media/movie_fixtures.h"

namespace {

using namespace movietest;
using Clock = std::chrono::steady_clock;

// Hands `count` numbered pictures to the movie at 30 a second, as the engine does; returns
// the seconds from the first hand-over to the last, the span the file's times follow.
double FeedPictures(recorder::Movie& movie, int count, bool vertical = false, float centre = 0.5f) {
  const auto start = Clock::now();
  auto first = start, last = start;
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / 30));
    const std::vector<uint8_t> picture = NumberedPicture(i);
    last = Clock::now();
    if (i == 0) first = last;
    if (vertical) movie.AddVerticalFrame(picture.data(), 5120, false, centre);
    else movie.AddFrame(picture.data(), 5120, false);
  }
  return std::chrono::duration<double>(last - first).count();
}

// A clock that moves only when the test says, so a busy machine changes no picture's time.
std::atomic<double> g_testTime{0};
double TestClock() { return g_testTime; }

TEST(Recorder, WideFileHoldsEveryPictureInOrderWithTheColourTags) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  TempFolder folder("recorder-wide");
  const auto path = folder.Path() / "wide.mp4";
  recorder::Movie movie(&TestClock);
  ASSERT_TRUE(movie.Start(path, 1280, 720, "", 0, 0));
  constexpr int Frames = 90;
  for (int i = 0; i < Frames; ++i) {
    g_testTime = 100.0 + i / 30.0;
    const std::vector<uint8_t> picture = NumberedPicture(i);
    movie.AddFrame(picture.data(), 5120, false);
  }
  const double span = (Frames - 1) / 30.0;
  ASSERT_TRUE(movie.Stop());

  const JsonValue probe = Probe(path);
  const JsonValue* video = StreamOf(probe, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(JsonString(*video, "codec_name"), "h264");
  EXPECT_EQ(JsonString(*video, "profile"), "High");
  EXPECT_EQ(NumberOf(*video, "width"), 1280);
  EXPECT_EQ(NumberOf(*video, "height"), 720);
  EXPECT_EQ(JsonString(*video, "r_frame_rate"), "30/1");
  EXPECT_EQ(JsonString(*video, "pix_fmt"), "yuv420p");
  EXPECT_EQ(JsonString(*video, "color_range"), "tv");
  EXPECT_EQ(JsonString(*video, "color_space"), "bt709");
  EXPECT_EQ(JsonString(*video, "color_transfer"), "bt709");
  EXPECT_EQ(JsonString(*video, "color_primaries"), "bt709");
  // The pictures keep the times they arrived at, and the last one lasts 1/30 s.
  EXPECT_NEAR(NumberOf(*video, "duration"), span + 1.0 / 30, 1.0 / 30);

  std::vector<int> expected(Frames);
  for (int i = 0; i < Frames; ++i) expected[i] = i;
  EXPECT_EQ(DecodedFrameNumbers(path), expected);
}

// The pictures' colours come back from the file as they went in: the conversion to the
// stream's BT.709 limited range matches the tags a player reads it by.
TEST(Recorder, TheFileKeepsThePicturesColours) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  struct Patch {
    uint8_t red, green, blue;
  };
  const std::vector<Patch> patches = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},    {0, 255, 0},
                                      {0, 0, 255},   {128, 128, 128}, {224, 172, 140}, {40, 90, 200}};
  const int patchWidth = 1280 / int(patches.size());
  std::vector<uint8_t> picture(size_t(1280) * 720 * 4);
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) {
      const Patch& c = patches[size_t(x / patchWidth)];
      uint8_t* p = picture.data() + (size_t(y) * 1280 + x) * 4;
      p[0] = c.blue, p[1] = c.green, p[2] = c.red, p[3] = 255;
    }
  TempFolder folder("recorder-colours");
  const auto path = folder.Path() / "colours.mp4";
  recorder::Movie movie(&TestClock);
  ASSERT_TRUE(movie.Start(path, 1280, 720, "", 0, 0));
  for (int i = 0; i < 5; ++i) {
    g_testTime = 200.0 + i / 30.0;
    movie.AddFrame(picture.data(), 5120, false);
  }
  ASSERT_TRUE(movie.Stop());
  const std::vector<uint8_t> decoded = FirstPictureRgb(path);
  ASSERT_EQ(decoded.size(), size_t(1280) * 720 * 3);
  for (size_t i = 0; i < patches.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "patch " << i);
    // The patch's middle, away from the blocks that straddle two colours.
    const uint8_t* p = decoded.data() + (size_t(360) * 1280 + i * patchWidth + patchWidth / 2) * 3;
    EXPECT_NEAR(p[0], patches[i].red, 3);
    EXPECT_NEAR(p[1], patches[i].green, 3);
    EXPECT_NEAR(p[2], patches[i].blue, 3);
  }
}

TEST(Recorder, VerticalFileIsTall) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  TempFolder folder("recorder-tall");
  const auto path = folder.Path() / "tall.mp4";
  recorder::Movie movie;
  ASSERT_TRUE(movie.Start(path, 1080, 1920, "", 1280, 720));
  FeedPictures(movie, 20, true, 0.5f);
  ASSERT_TRUE(movie.Stop());
  const JsonValue probe = Probe(path);
  const JsonValue* video = StreamOf(probe, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(NumberOf(*video, "width"), 1080);
  EXPECT_EQ(NumberOf(*video, "height"), 1920);
  // The scaler keeps only the newest strip, so a busy (or sanitized) build may leave most out.
  EXPECT_GE(NumberOf(*video, "nb_frames"), 1);
  EXPECT_LE(NumberOf(*video, "nb_frames"), 20);
}

TEST(Recorder, StopBeforeAnyPictureLeavesNoFile) {
  TempFolder folder("recorder-empty");
  const auto path = folder.Path() / "empty.mp4";
  recorder::Movie movie;
  ASSERT_TRUE(movie.Start(path, 1280, 720, "", 0, 0));
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_FALSE(movie.Stop());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(movie.Stop());  // a second stop changes nothing
}

TEST(Recorder, AFolderThatCannotBeWrittenFailsTheStart) {
  TempFolder folder("recorder-readonly");
  if (getuid() == 0) {
    // root writes anywhere: a path under a regular file cannot be made by anyone.
    const auto blocker = folder.Path() / "file";
    std::FILE* f = std::fopen(blocker.c_str(), "w");
    std::fclose(f);
    recorder::Movie movie;
    EXPECT_FALSE(movie.Start(blocker / "x.mp4", 1280, 720, "", 0, 0));
    EXPECT_TRUE(std::filesystem::exists(blocker));
    return;
  }
  std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  recorder::Movie movie;
  EXPECT_FALSE(movie.Start(folder.Path() / "x.mp4", 1280, 720, "", 0, 0));
}

// A file system of 600 KiB of its own (root only), unmounted at the end.
struct SmallDisk {
  explicit SmallDisk(const std::filesystem::path& folder) : path(folder) {
    std::filesystem::create_directories(path);
    mounted = getuid() == 0 &&
              std::system(("mount -t tmpfs -o size=600k tmpfs '" + path.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted) std::system(("umount '" + path.string() + "'").c_str());
  }
  std::filesystem::path path;
  bool mounted = false;
};

// A full disk: a small tmpfs (as root), else the file-size limit of this process. The first
// failed write stops the file and says so once; what reached the disk stays, cut back to its
// last whole fragment, and plays.
TEST(Recorder, AFullDiskStopsTheFileAndKeepsWhatWasWritten) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  TempFolder folder("recorder-full");
  const SmallDisk small(folder.Path() / "disk");
  const std::filesystem::path& disk = small.path;
  const bool mounted = small.mounted;
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
  if (!mounted) {
    rlimit limit = old;
    limit.rlim_cur = 600 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  const auto path = disk / "full.mp4";
  std::atomic<int> failures{0};
  bool started = false, kept = false;
  recorder::Ending ending = recorder::Ending::Running;
  HRESULT failure = S_OK;
  int fed = 0;
  {
    recorder::Movie movie(&TestClock);
    movie.SetWriteFailureCallback([&] { ++failures; });
    started = movie.Start(path, 1280, 720, "no-such-microphone", 0, 0);
    // Far more than fits; the feed ends once the movie said its file failed.
    for (; started && fed < 1800 && failures == 0; ++fed) {
      g_testTime = 200.0 + fed / 30.0;
      const std::vector<uint8_t> picture = NumberedPicture(fed);
      movie.AddFrame(picture.data(), 5120, false);
    }
    for (int more = 0; more < 30; ++more) {  // pictures after the failure are not written
      g_testTime = 200.0 + (fed + more) / 30.0;
      const std::vector<uint8_t> picture = NumberedPicture(fed + more);
      movie.AddFrame(picture.data(), 5120, false);
    }
    kept = movie.Stop();
    ending = movie.EndOf();
    failure = movie.EndFailure();
  }
  if (!mounted) setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(started);
  EXPECT_EQ(failures, 1);
  EXPECT_LT(fed, 1800);
  EXPECT_TRUE(kept);
  EXPECT_EQ(ending, recorder::Ending::CutShort);
  EXPECT_EQ(failure, HresultFromErrno(mounted ? ENOSPC : EFBIG));
  std::string errors;
  EXPECT_TRUE(DecodeWithoutError(path, errors)) << errors;
  EXPECT_EQ(errors, "");
  const std::vector<int> frames = DecodedFrameNumbers(path);
  ASSERT_GE(frames.size(), 30u);
  EXPECT_EQ(frames.front(), 0) << "from the first picture";
  EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end())) << "in order";
  // The finishing copy had no room: no piece of it is left.
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
}

// While it is written the file plays up to its last fragment, whose key frames lie at most a
// second apart however the pictures come; the stop turns it into an ordinary MP4.
TEST(Recorder, TheFilePlaysWhileItIsWrittenAndTheStopMakesItOrdinary) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  TempFolder folder("recorder-fragments");
  const auto path = folder.Path() / "fragments.mp4";
  recorder::Movie movie(&TestClock);
  ASSERT_TRUE(movie.Start(path, 1280, 720, "no-such-microphone", 0, 0));
  constexpr int Frames = 180;
  double time = 300.0, longestGap = 1.0 / 30;
  for (int i = 0; i < Frames; ++i) {
    // Every 25th picture comes a third of a second late, as from a busy engine.
    const double gap = i % 25 == 24 ? 1.0 / 3 : 1.0 / 30;
    longestGap = std::max(longestGap, gap);
    time += gap;
    g_testTime = time;
    const std::vector<uint8_t> picture = NumberedPicture(i);
    movie.AddFrame(picture.data(), 5120, false);
  }
  // The encoder catches up on its own thread; the fragments reach the disk as they are made.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  auto fragments = [&] {
    const std::vector<std::string> boxes = TopLevelBoxes(path);
    return std::count(boxes.begin(), boxes.end(), std::string("moof"));
  };
  while (fragments() < 4 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_GE(fragments(), 4);
  std::string errors;
  EXPECT_TRUE(DecodeWithoutError(path, errors)) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_GE(DecodedFrameNumbers(path).size(), 60u);

  ASSERT_TRUE(movie.Stop());
  EXPECT_EQ(movie.EndOf(), recorder::Ending::Saved);
  const std::vector<std::string> boxes = TopLevelBoxes(path);
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), std::string("moof")), 0);
  EXPECT_EQ(std::count(boxes.begin(), boxes.end(), std::string("moov")), 1);
  EXPECT_FALSE(std::filesystem::exists(path.string() + ".part"));
  std::vector<int> expected(Frames);
  for (int i = 0; i < Frames; ++i) expected[i] = i;
  EXPECT_EQ(DecodedFrameNumbers(path), expected);
  const std::vector<VideoPacket> packets = VideoPackets(path);
  ASSERT_EQ(packets.size(), static_cast<size_t>(Frames));
  double lastKey = packets.front().time;
  EXPECT_TRUE(packets.front().key);
  for (const VideoPacket& packet : packets) {
    EXPECT_LE(packet.time - lastKey, 1.0 + longestGap) << "a key frame at least every second, at " << packet.time;
    if (packet.key) lastKey = packet.time;
  }
}

// A file as a run that ended without its stop leaves it: written fragmented, never finished.
void LeaveUnfinishedRecording(const std::filesystem::path& path) {
  video::Mp4Settings settings;
  settings.fragmented = true;
  std::unique_ptr<video::Mp4Writer> writer;
  std::string error;
  ASSERT_TRUE(Succeeded(video::Mp4Writer::Create(path, settings, writer, error))) << error;
  for (int i = 0; i < 90; ++i) {
    const std::vector<uint8_t> picture = NumberedPicture(i);
    HRESULT hr = video::E_PENDING;
    while (hr == video::E_PENDING) {  // a busy machine's encoder falls behind: the picture waits
      std::vector<uint8_t> buffer = writer->TakePictureBuffer();
      std::copy(picture.begin(), picture.end(), buffer.begin());
      hr = writer->WritePicture(std::move(buffer), int64_t(i) * 333'333, 333'333);
    }
    ASSERT_TRUE(Succeeded(hr));
  }
  writer.reset();  // the encoder ends at once, as the process would
  ASSERT_TRUE(video::IsFragmentedMp4(path));
}

// At a start, a fragmented recording that nobody holds is finished in place; one that a
// running program holds, an ordinary one and other files stay as they are. A loop recording
// left behind is removed unless it is held.
TEST(Recorder, RecordingsLeftUnfinishedAreFinishedAtTheNextStart) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  TempFolder folder("recorder-left");
  const auto left = folder.Path() / "Quillvane 2026-12-17 at 10.00.00.mp4";
  const auto held = folder.Path() / "Quillvane 2026-12-17 at 10.05.00.mp4";
  const auto other = folder.Path() / "holiday.mp4";
  LeaveUnfinishedRecording(left);
  LeaveUnfinishedRecording(held);
  LeaveUnfinishedRecording(other);
  recorder::RecordingLock running;
  ASSERT_TRUE(running.TryHold(held));
  const auto ordinary = folder.Path() / "Quillvane 2026-12-17 at 10.10.00.mp4";
  {
    recorder::Movie movie(&TestClock);
    ASSERT_TRUE(movie.Start(ordinary, 1280, 720, "no-such-microphone", 0, 0));
    for (int i = 0; i < 10; ++i) {
      g_testTime = 400.0 + i / 30.0;
      const std::vector<uint8_t> picture = NumberedPicture(i);
      movie.AddFrame(picture.data(), 5120, false);
    }
    ASSERT_TRUE(movie.Stop());
  }
  const auto ordinaryTime = std::filesystem::last_write_time(ordinary);

  std::atomic<bool> stop{false};
  const std::vector<recorder::LeftRecording> found = recorder::FinishLeftRecordings(folder.Path(), stop);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, left);
  EXPECT_TRUE(found[0].finished) << found[0].errorText;
  EXPECT_FALSE(video::IsFragmentedMp4(left));
  const JsonValue probe = Probe(left);
  EXPECT_GT(NumberOf(*JsonFindMember(probe, "format"), "duration"), 0.5);
  EXPECT_GE(DecodedFrameNumbers(left).size(), 30u);
  EXPECT_TRUE(video::IsFragmentedMp4(held));
  EXPECT_TRUE(video::IsFragmentedMp4(other));
  EXPECT_EQ(std::filesystem::last_write_time(ordinary), ordinaryTime);
  EXPECT_TRUE(recorder::FinishLeftRecordings(folder.Path(), stop).empty()) << "nothing is finished twice";

  const auto loop = folder.Path() / unattended::LeftLoopName;
  LeaveUnfinishedRecording(loop);
  {
    recorder::RecordingLock recording;
    ASSERT_TRUE(recording.TryHold(loop));
    EXPECT_FALSE(unattended::RemoveLeftLoopRecording(folder.Path()));
    EXPECT_TRUE(std::filesystem::exists(loop));
  }
  EXPECT_TRUE(unattended::RemoveLeftLoopRecording(folder.Path()));
  EXPECT_FALSE(std::filesystem::exists(loop));
  EXPECT_FALSE(unattended::RemoveLeftLoopRecording(folder.Path()));
}

// The engine may be handing a picture over at the moment another thread stops the movie.
TEST(Recorder, PicturesAddedWhileStoppingAreWrittenOrDropped) {
  if (!HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  TempFolder folder("recorder-race");
  const auto path = folder.Path() / "race.mp4";
  auto movie = std::make_shared<recorder::Movie>();
  ASSERT_TRUE(movie->Start(path, 1280, 720, "", 0, 0));
  std::atomic<bool> done{false};
  std::atomic<int> added{0};
  std::thread engine([&] {
    const std::vector<uint8_t> picture = NumberedPicture(1);
    while (!done) {
      movie->AddFrame(picture.data(), 5120, false);
      ++added;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  // Some pictures are in before the stop, however busy the machine is.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (added < 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(added, 10);
  EXPECT_TRUE(movie->Stop());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  done = true;
  engine.join();
  const JsonValue probe = Probe(path);
  const JsonValue* video = StreamOf(probe, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_GE(NumberOf(*video, "nb_frames"), 1);
}

// Live mode gives the pictures themselves, so the strip's columns can be checked exactly.
struct LivePictures {
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<double> times;
  uint32_t width = 0, height = 0;
};

LivePictures RunLive(uint32_t width, uint32_t height, bool vertical, bool mirror, float centre,
                     const std::vector<uint8_t>& picture, int count) {
  LivePictures live;
  std::mutex mutex;
  recorder::Movie movie;
  movie.SetLiveCallbacks(
      [&](const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t stride, double time) {
        std::lock_guard lock(mutex);
        std::vector<uint8_t> packed(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y) std::memcpy(packed.data() + size_t(y) * w * 4, pixels + y * stride, w * 4);
        live.pictures.push_back(std::move(packed));
        live.times.push_back(time);
        live.width = w;
        live.height = h;
      },
      nullptr);
  movie.StartLive(width, height, "", false, vertical ? 1280 : 0, vertical ? 720 : 0);
  EXPECT_FALSE(movie.HasSound());
  EXPECT_EQ(movie.MicrophoneResult(), E_ABORT);
  for (int i = 0; i < count; ++i) {
    if (vertical) movie.AddVerticalFrame(picture.data(), 5120, mirror, centre);
    else movie.AddFrame(picture.data(), 5120, mirror);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(movie.Stop());  // no file in live mode
  return live;
}

// Column c of this picture has red c / 5, so a picture cut from it tells its columns.
std::vector<uint8_t> ColumnRamp() {
  std::vector<uint8_t> picture(size_t(1280) * 720 * 4);
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 1280; ++x) {
      uint8_t* p = picture.data() + (size_t(y) * 1280 + x) * 4;
      p[0] = static_cast<uint8_t>(y / 3);
      p[1] = 0;
      p[2] = static_cast<uint8_t>(x / 5);
      p[3] = 255;
    }
  return picture;
}

int RedAt(const LivePictures& live, uint32_t x, uint32_t y) {
  return live.pictures.back()[(size_t(y) * live.width + x) * 4 + 2];
}

TEST(RecorderLive, TallStripTouchesTheEdgeAtCentreZeroAndOne) {
  const std::vector<uint8_t> ramp = ColumnRamp();
  struct Case {
    uint32_t width, height;
    float centre;
    int firstColumn, lastColumn;  // the source columns at the output's left and right edges
  };
  for (const Case& c : {Case{1080, 1920, 0.0f, 0, 404}, Case{1080, 1920, 1.0f, 875, 1279},
                        Case{720, 1280, 0.0f, 0, 404}, Case{720, 1280, 1.0f, 875, 1279},
                        Case{1080, 1920, 0.5f, 437, 842}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " centre " << c.centre);
    const LivePictures live = RunLive(c.width, c.height, true, false, c.centre, ramp, 3);
    ASSERT_FALSE(live.pictures.empty());
    EXPECT_EQ(live.width, c.width);
    EXPECT_EQ(live.height, c.height);
    EXPECT_NEAR(RedAt(live, 0, c.height / 2), c.firstColumn / 5, 1);
    EXPECT_NEAR(RedAt(live, c.width - 1, c.height / 2), c.lastColumn / 5, 1);
    EXPECT_EQ(live.pictures.back()[3], 255);
  }
}

TEST(RecorderLive, MirroredTallPictureIsTheMirrorImage) {
  const std::vector<uint8_t> picture = NumberedPicture(37);
  const LivePictures plain = RunLive(1080, 1920, true, false, 0.5f, picture, 2);
  const LivePictures mirrored = RunLive(1080, 1920, true, true, 0.5f, picture, 2);
  ASSERT_FALSE(plain.pictures.empty());
  ASSERT_FALSE(mirrored.pictures.empty());
  int largest = 0;
  for (uint32_t y = 0; y < 1920; y += 7)
    for (uint32_t x = 0; x < 1080; ++x)
      for (int c = 0; c < 3; ++c) {
        const int a = plain.pictures.back()[(size_t(y) * 1080 + x) * 4 + c];
        const int b = mirrored.pictures.back()[(size_t(y) * 1080 + (1079 - x)) * 4 + c];
        largest = std::max(largest, std::abs(a - b));
      }
  EXPECT_LE(largest, 2);
}

// The tall picture by the scaling's own rule, one pixel at a time: the strip's rows blended
// first, then its columns, each blend truncated to a byte.
std::vector<uint8_t> TallPictureByTheRule(const std::vector<uint8_t>& picture, uint32_t width, uint32_t height,
                                          bool mirror, float centre) {
  const uint32_t sourceWidth = 1280, sourceHeight = 720;
  const float cropWidth = std::min(float(width) * float(sourceHeight) / float(height), float(sourceWidth));
  const float left = std::clamp(float(sourceWidth) * centre - cropWidth / 2, 0.0f, float(sourceWidth) - cropWidth);
  const auto first = static_cast<uint32_t>(left);
  const uint32_t stripWidth = std::min(static_cast<uint32_t>(cropWidth) + 2, sourceWidth - first);
  const float offset = mirror ? float(first) + float(stripWidth) - left - cropWidth : left - float(first);
  const auto strip = [&](uint32_t y, uint32_t column, int c) {
    const uint32_t x = mirror ? first + stripWidth - 1 - column : first + column;
    return int(picture[(size_t(y) * sourceWidth + x) * 4 + c]);
  };
  std::vector<uint8_t> out(size_t(width) * height * 4);
  const float scaledCrop = float(sourceHeight) * float(width) / float(height);
  for (uint32_t y = 0; y < height; ++y) {
    const float sy =
        std::clamp((float(y) + 0.5f) * float(sourceHeight) / float(height) - 0.5f, 0.0f, float(sourceHeight - 1));
    const auto upper = static_cast<uint32_t>(sy);
    const uint32_t lower = std::min(upper + 1, sourceHeight - 1);
    const int wy = static_cast<int>((sy - float(upper)) * 256);
    for (uint32_t x = 0; x < width; ++x) {
      const float sx =
          std::clamp((float(x) + 0.5f) * scaledCrop / float(width) + offset - 0.5f, 0.0f, float(stripWidth - 1));
      const uint32_t ix = std::min(static_cast<uint32_t>(sx), stripWidth - 2);
      const int w = static_cast<int>((sx - float(ix)) * 256);
      for (int c = 0; c < 3; ++c) {
        const int p = (strip(upper, ix, c) * (256 - wy) + strip(lower, ix, c) * wy) >> 8;
        const int q = (strip(upper, ix + 1, c) * (256 - wy) + strip(lower, ix + 1, c) * wy) >> 8;
        out[(size_t(y) * width + x) * 4 + c] = uint8_t((p * (256 - w) + q * w) >> 8);
      }
      out[(size_t(y) * width + x) * 4 + 3] = 255;
    }
  }
  return out;
}

TEST(RecorderLive, TallPicturesFollowTheScalingRuleExactly) {
  const std::vector<uint8_t> picture = NumberedPicture(21);
  struct Case {
    uint32_t width, height;
    bool mirror;
    float centre;
  };
  for (const Case& c : {Case{1080, 1920, false, 0.3f}, Case{1080, 1920, true, 0.3f}, Case{720, 1280, false, 1.0f},
                        Case{720, 1280, true, 0.55f}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mirror " << c.mirror << " centre " << c.centre);
    const LivePictures live = RunLive(c.width, c.height, true, c.mirror, c.centre, picture, 1);
    ASSERT_EQ(live.pictures.size(), 1u);
    const std::vector<uint8_t> expected = TallPictureByTheRule(picture, c.width, c.height, c.mirror, c.centre);
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); ++i) differing += live.pictures[0][i] != expected[i];
    EXPECT_EQ(differing, 0u);
  }
}

TEST(RecorderLive, WidePicturesKeepTheirOrderAndMirror) {
  const std::vector<uint8_t> ramp = ColumnRamp();
  const LivePictures live = RunLive(1280, 720, false, true, 0, ramp, 4);
  ASSERT_EQ(live.pictures.size(), 4u);
  for (size_t i = 1; i < live.times.size(); ++i) EXPECT_GT(live.times[i], live.times[i - 1]);
  EXPECT_EQ(live.times[0], 0.0);
  EXPECT_EQ(RedAt(live, 0, 10), 1279 / 5);
  EXPECT_EQ(RedAt(live, 1279, 10), 0);
}

// The engine shares one copy of each output picture with every movie: each turns it out its
// own way on its own thread, and nobody writes the shared bytes.
TEST(RecorderLive, OneSharedPictureFeedsAPlainAndAMirroredMovie) {
  const std::vector<uint8_t> ramp = ColumnRamp();
  struct Taken {
    std::mutex mutex;
    std::vector<uint8_t> last;
    int count = 0;
  } plain, mirrored;
  const auto keep = [](Taken& taken) {
    return [&taken](const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t stride, double) {
      std::lock_guard lock(taken.mutex);
      taken.last.resize(size_t(w) * h * 4);
      for (uint32_t y = 0; y < h; ++y) std::memcpy(taken.last.data() + size_t(y) * w * 4, pixels + y * stride, w * 4);
      ++taken.count;
    };
  };
  recorder::Movie a, b;
  a.SetLiveCallbacks(keep(plain), nullptr);
  b.SetLiveCallbacks(keep(mirrored), nullptr);
  a.StartLive(1280, 720, "", false, 0, 0);
  b.StartLive(1280, 720, "", false, 0, 0);
  recorder::PictureShelf shelf;
  for (int i = 0; i < 3; ++i) {
    const recorder::SharedPicture shared = shelf.Share(ramp.data(), 5120, 1280, 720);
    a.AddFrame(shared, false);
    b.AddFrame(shared, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  a.Stop();
  b.Stop();
  ASSERT_EQ(plain.count, 3);
  ASSERT_EQ(mirrored.count, 3);
  EXPECT_EQ(plain.last, ramp);
  EXPECT_EQ(mirrored.last[(10 * 1280 + 0) * 4 + 2], 1279 / 5);
  EXPECT_EQ(mirrored.last[(10 * 1280 + 1279) * 4 + 2], 0);
}

TEST(PictureShelf, ABufferIsFilledAgainOnlyOnceNoMovieHoldsIt) {
  const std::vector<uint8_t> one = NumberedPicture(1), two = NumberedPicture(2);
  recorder::PictureShelf shelf;
  recorder::SharedPicture first = shelf.Share(one.data(), 5120, 1280, 720);
  const uint8_t* firstBuffer = first->pixels.data();
  const recorder::SharedPicture second = shelf.Share(two.data(), 5120, 1280, 720);
  EXPECT_NE(second->pixels.data(), firstBuffer) << "the first is still held";
  EXPECT_EQ(first->pixels, one);
  first.reset();
  const recorder::SharedPicture third = shelf.Share(one.data(), 5120, 1280, 720);
  EXPECT_EQ(third->pixels.data(), firstBuffer) << "no picture is allocated while a free one is kept";
  EXPECT_EQ(second->pixels, two);
  EXPECT_EQ(third->width, 1280u);
  EXPECT_EQ(third->height, 720u);
}

}  // namespace
