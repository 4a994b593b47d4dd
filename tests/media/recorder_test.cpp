// The recorder writing real MP4 files, read back with ffprobe and ffmpeg, and its live mode's
// pictures checked exactly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "media/recorder.h"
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

// A full disk, as the file-size limit makes it for this process: the writes fail, the movie
// reports nothing saved and removes the broken file.
TEST(Recorder, AFullDiskGivesNothingSavedAndNoBrokenFile) {
  TempFolder folder("recorder-full");
  const auto path = folder.Path() / "full.mp4";
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto* oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool started = false, saved = true;
  {
    recorder::Movie movie;
    started = movie.Start(path, 1280, 720, "", 0, 0);
    if (started) {
      FeedPictures(movie, 30);
      saved = movie.Stop();
    }
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(started);
  EXPECT_FALSE(saved);
  EXPECT_FALSE(std::filesystem::exists(path));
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
