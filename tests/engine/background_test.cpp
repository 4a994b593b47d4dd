// The background: the video player on a clock of the test's own, and the engine drawing a
// picture file, a web picture or a video behind the person.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "engine/background_video.h"
#include "engine/engine_object.h"
#include "media/media.h"
#include "platform/picture/picture.h"
#include "tests/engine/captured_log.h"
#include "tests/support/picture_file.h"
#include "tests/support/private_pulse.h"
#include "tests/video/media_fixtures.h"

namespace fs = std::filesystem;

namespace {

// Frame n shows its number in two greys: luma 16 + 4 × (n mod 50) in its left half and
// 16 + 4 × (n div 50) in its right half. Lossless, 30 frames a second.
fs::path NumberedClip(const std::string& name, int seconds) {
  return videotest::MakeClip(
      name, {"-f", "lavfi", "-i",
             "color=c=black:s=64x48:r=30:d=" + std::to_string(seconds) +
                 ",format=yuv420p,geq=lum='if(lt(X,32),16+4*mod(N,50),16+4*floor(N/50))':cb=128:cr=128",
             "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p"});
}

int Step4(uint8_t grey) { return static_cast<int>(std::lround(grey * 219.0 / 255.0 / 4.0)); }

// The frame number shown by two BGRA pixels, one from each half.
int NumberShown(const uint8_t* left, const uint8_t* right) { return Step4(left[1]) + 50 * Step4(right[1]); }

int NumberIn(const gfx::Bitmap& picture) {
  const uint8_t* row = picture.Data() + picture.Stride() * (picture.Height() / 2);
  return NumberShown(row + (picture.Width() / 4) * 4, row + (picture.Width() * 3 / 4) * 4);
}

picture::BgraPicture ReadBmp(const fs::path& path) { return qvtest::ReadPictureFile(path); }

const uint8_t* PixelOf(const picture::BgraPicture& bitmap, int x, int y) {
  return bitmap.pixels.data() + static_cast<size_t>(y) * bitmap.stride + x * 4;
}

// A BGRA picture of one colour.
std::vector<uint8_t> Solid(int width, int height, uint8_t b, uint8_t g, uint8_t r) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4)
    pixels[i] = b, pixels[i + 1] = g, pixels[i + 2] = r, pixels[i + 3] = 255;
  return pixels;
}

// 20 s of grey with a 440 Hz tone.
fs::path ClipWithSound() {
  return videotest::MakeClip(
      "numbered_sound.mp4", {"-f", "lavfi", "-i", "color=c=gray:s=64x48:r=30:d=20", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx264", "-preset",
                             "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

struct Player {
  explicit Player(const fs::path& clip, BackgroundPlayState& shared) : play(shared), video(shared) {
    std::string error;
    opened = Succeeded(video.Open(clip, picture, error));
    EXPECT_TRUE(opened) << error;
  }
  // Steps from the last time to t in frames of 1/30 s, as the engine would.
  void PlayTo(double t) {
    for (; now + 33.3 < t; now += 33.3) video.Step(now, picture);
    now = t;
    video.Step(now, picture);
  }
  BackgroundPlayState& play;
  BackgroundVideo video;
  gfx::Bitmap picture;
  bool opened = false;
  double now = 1000;
};

// An engine that draws 1280 × 720 blue camera frames and dumps what it sends as frame 1.
struct DrawingEngine {
  DrawingEngine() : engine(Options(), video::SystemCameras()) {
    const std::vector<uint8_t> camera = Solid(1280, 720, 255, 0, 0);
    EXPECT_TRUE(Succeeded(engine.PrepareForBenchmark(1280, 720, camera.data())));
  }
  ~DrawingEngine() { UseBackground(""); }

  static fs::path DumpPath() { return videotest::TempFolder() / "background-dump.bmp"; }
  static EngineOptions Options() {
    EngineOptions options;
    options.dumpPath = DumpPath().string();
    options.dumpFrame = 1;
    return options;
  }
  void UseBackground(const std::string& name) {
    MutexLock lock(EngineStateMutex);
    Choices().backgroundName = name;
  }
  // One frame at time t: the choices and the background, then the drawing; the dump read back.
  picture::BgraPicture Frame(double t, bool masked) {
    engine.StepChoicesAndBackground(1, MyFace, t);
    engine.SetMaskedForBenchmark(masked);
    fs::remove(DumpPath());
    EXPECT_TRUE(Succeeded(engine.ComposeAndSend(1)));
    return ReadBmp(DumpPath());
  }

  Engine engine;
};

}  // namespace

TEST(BackgroundNames, VideoFilesAreKnownByTheirLastExtension) {
  for (const char* video : {"a.mp4", "A.MP4", "x/clip.webm", "b.Mov", "c.m4v", "d.avi", "e.wmv", "f.mkv"})
    EXPECT_TRUE(IsVideoFile(video)) << video;
  for (const char* other : {"a.mp4.png", "noextension", "photo.jpg", "page.link", "mp4", "a.mp"})
    EXPECT_FALSE(IsVideoFile(other)) << other;
}

TEST(BackgroundVideoSize, WideVideosAreReadAt1280Wide) {
  struct Case {
    int32_t width, height, readWidth, readHeight;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 720}, {1920, 1081, 1280, 720}, {3840, 2160, 1280, 720}, {1281, 721, 1280, 720},
      {1280, 720, 1280, 720},  {640, 480, 640, 480},    {2000, 0, 2000, 0},
  };
  for (const Case& c : cases) {
    const ReadSize size = BackgroundReadSize(c.width, c.height);
    EXPECT_EQ(size.width, c.readWidth) << c.width << " x " << c.height;
    EXPECT_EQ(size.height, c.readHeight) << c.width << " x " << c.height;
  }
  BackgroundPlayState play;
  Player player(videotest::Hd1080Clip(), play);
  ASSERT_TRUE(player.opened);
  EXPECT_EQ(player.video.Width(), 1280);
  EXPECT_EQ(player.video.Height(), 720);
  EXPECT_EQ(player.picture.Width(), 1280);
  player.PlayTo(1100);
  EXPECT_NEAR(play.duration, 1.0, 0.05);
}

TEST(BackgroundVideoPlayer, EverySizeFillsItsBitmapWithTheFirstPicture) {
  // Tiny, odd and common web sizes, read at their own size into the Cairo bitmap.
  for (const auto& [width, height] : {std::pair{2, 2}, {4, 4}, {8, 8}, {30, 30}, {62, 62}, {426, 240}, {427, 241},
                                      {256, 144}, {854, 480}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const fs::path clip = videotest::SizedClip(width, height);
    BackgroundPlayState play;
    Player player(clip, play);
    ASSERT_TRUE(player.opened);
    ASSERT_EQ(player.picture.Width(), width);
    ASSERT_EQ(player.picture.Height(), height);
    player.PlayTo(1000);
    const std::vector<uint8_t> reference = videotest::ReferencePicture(clip, 0, width, height);
    ASSERT_EQ(reference.size(), size_t(width) * height * 4);
    EXPECT_LT(videotest::Compare(player.picture.Data(), size_t(player.picture.Stride()), reference.data(),
                                 size_t(width) * 4, width, height)
                  .mean,
              4.0);
  }
}

TEST(BackgroundVideoPlayer, ASeekShowsItsTimeInTheSameFrame) {
  BackgroundPlayState play;
  Player player(NumberedClip("numbered20.mp4", 20), play);
  ASSERT_TRUE(player.opened);
  EXPECT_EQ(play.position, -1);
  player.PlayTo(1000);
  EXPECT_EQ(play.position, 0);
  EXPECT_EQ(NumberIn(player.picture), 0);
  EXPECT_NEAR(play.duration, 20, 0.05);

  play.seekRequest = 12.5;
  player.PlayTo(1033.3);
  EXPECT_NEAR(play.position, 12.5, 1e-9);
  EXPECT_LT(play.seekRequest, 0);
  // Pictures are checked inside their frame's time, clear of its edges.
  player.PlayTo(1050);
  EXPECT_EQ(NumberIn(player.picture), 375);
  player.PlayTo(2050);
  EXPECT_NEAR(play.position, 13.5167, 1e-3);
  EXPECT_EQ(NumberIn(player.picture), 405);
}

TEST(BackgroundVideoPlayer, APauseHoldsThePictureAndTheVideoGoesOnWhereItStopped) {
  BackgroundPlayState play;
  Player player(NumberedClip("numbered20.mp4", 20), play);
  ASSERT_TRUE(player.opened);
  player.PlayTo(3016);  // 2.016 s of video
  const double stopped = play.position;
  EXPECT_NEAR(stopped, 2.016, 1e-9);
  const int shown = NumberIn(player.picture);
  EXPECT_EQ(shown, 60);

  play.paused = true;
  for (double t = 3500; t <= 13000; t += 500) {
    player.PlayTo(t);
    ASSERT_NEAR(play.position, stopped, 1e-9) << t;
  }
  EXPECT_EQ(NumberIn(player.picture), shown);

  play.paused = false;
  player.PlayTo(14000);
  EXPECT_NEAR(play.position, stopped + 1.0, 1e-6);  // 1 s after the last paused step
  EXPECT_EQ(NumberIn(player.picture), 90);
}

TEST(BackgroundVideoPlayer, ASlidePlayedOnceHoldsItsLastPictureUntilItMayLoop) {
  BackgroundPlayState play;
  Player player(NumberedClip("numbered1.mp4", 1), play);
  ASSERT_TRUE(player.opened);
  play.playOnce = true;
  player.PlayTo(2500);
  EXPECT_TRUE(play.ended);
  EXPECT_EQ(NumberIn(player.picture), 29);
  EXPECT_NEAR(play.position, play.duration, 1e-9);
  player.PlayTo(4000);
  EXPECT_TRUE(play.ended);
  EXPECT_EQ(NumberIn(player.picture), 29);

  // Looping switched on starts it from its beginning by itself.
  play.playOnce = false;
  player.PlayTo(4033.3);
  EXPECT_FALSE(play.ended);
  EXPECT_NEAR(play.position, 0, 1e-9);
  EXPECT_EQ(NumberIn(player.picture), 0);

  // Looping, it wraps at its end on the wall clock.
  player.PlayTo(4033.3 + 1500);
  EXPECT_FALSE(play.ended);
  EXPECT_NEAR(NumberIn(player.picture), 15, 2);
}

TEST(BackgroundVideoPlayer, RequestsBetweenTwoFramesActTogether) {
  BackgroundPlayState& play = Atomics().background;
  Player player(NumberedClip("numbered20.mp4", 20), play);
  ASSERT_TRUE(player.opened);
  player.PlayTo(4016);
  EXPECT_EQ(NumberIn(player.picture), 90);

  EngineRestartBackgroundVideo();
  EngineSeekBackgroundVideo(5.01);
  player.PlayTo(4049.3);
  double position = 0, duration = 0;
  EXPECT_TRUE(EngineBackgroundVideoPosition(position, duration));
  EXPECT_NEAR(position, 5.01, 1e-9);
  EXPECT_NEAR(duration, 20, 0.05);
  EXPECT_EQ(NumberIn(player.picture), 150);

  EngineSetBackgroundVideoPaused(true);
  EngineSeekBackgroundVideo(8.01);
  player.PlayTo(4082.6);
  EXPECT_EQ(NumberIn(player.picture), 240);  // the sought picture shows, then the pause holds it
  player.PlayTo(6000);
  EXPECT_TRUE(EngineBackgroundVideoPosition(position, duration));
  EXPECT_NEAR(position, 8.01, 1e-9);
  EXPECT_EQ(NumberIn(player.picture), 240);
  EXPECT_TRUE(EngineBackgroundVideoPaused());

  player.video.Close();
  EXPECT_FALSE(EngineBackgroundVideoPosition(position, duration));
  EngineSetBackgroundVideoPaused(false);
}

TEST(EngineBackground, APictureShowsWhereThePersonIsCutOut) {
  const fs::path file = videotest::TempFolder() / "red.png";
  const std::vector<uint8_t> red = Solid(320, 180, 0, 0, 255);
  std::vector<uint8_t> png;
  ASSERT_TRUE(Succeeded(picture::EncodePng(red.data(), 320, 180, 320 * 4, picture::Layout::Bgra, png)));
  ASSERT_TRUE(Succeeded(picture::WriteFileAtomically(file, png)));

  DrawingEngine drawing;
  drawing.UseBackground(file.string());
  picture::BgraPicture shown = drawing.Frame(1000, true);
  ASSERT_EQ(shown.width, 1280);
  EXPECT_EQ(PixelOf(shown, 640, 360)[2], 255);
  EXPECT_EQ(PixelOf(shown, 640, 360)[0], 0);
  // Without a cut-out the camera picture is drawn whole.
  shown = drawing.Frame(1033, false);
  EXPECT_EQ(PixelOf(shown, 640, 360)[0], 255);
  EXPECT_EQ(PixelOf(shown, 640, 360)[2], 0);
  // A picture that cannot be read leaves no background.
  drawing.UseBackground((videotest::TempFolder() / "missing.png").string());
  shown = drawing.Frame(1066, true);
  EXPECT_EQ(PixelOf(shown, 640, 360)[0], 255);
}

TEST(EngineBackground, WebPicturesAreTakenWhenTheirGenerationChanges) {
  DrawingEngine drawing;
  drawing.UseBackground("page.link");
  const std::vector<uint8_t> green = Solid(64, 36, 0, 255, 0);
  EngineSetBackgroundFrame(green.data(), 64, 36);
  picture::BgraPicture shown = drawing.Frame(1000, true);
  EXPECT_EQ(PixelOf(shown, 640, 360)[1], 255);
  EXPECT_EQ(PixelOf(shown, 640, 360)[0], 0);

  const std::vector<uint8_t> red = Solid(64, 36, 0, 0, 255);
  EngineSetBackgroundFrame(red.data(), 64, 36);
  shown = drawing.Frame(1033, true);
  EXPECT_EQ(PixelOf(shown, 640, 360)[2], 255);

  // An empty hand-over removes the picture: the camera shows.
  EngineSetBackgroundFrame(nullptr, 0, 0);
  shown = drawing.Frame(1066, true);
  EXPECT_EQ(PixelOf(shown, 640, 360)[0], 255);
  EXPECT_EQ(PixelOf(shown, 640, 360)[2], 0);
}

TEST(EngineBackground, AVideoPlaysBehindThePersonAndSeeks) {
  DrawingEngine drawing;
  drawing.UseBackground(NumberedClip("numbered20.mp4", 20).string());
  // The 64 × 48 video is cropped to the frame's shape: x 320 and 960 lie in its two halves.
  picture::BgraPicture shown = drawing.Frame(1000, true);
  EXPECT_EQ(NumberShown(PixelOf(shown, 320, 360), PixelOf(shown, 960, 360)), 0);
  EngineSeekBackgroundVideo(12.51);
  shown = drawing.Frame(2000, true);
  EXPECT_EQ(NumberShown(PixelOf(shown, 320, 360), PixelOf(shown, 960, 360)), 375);
  double position = 0, duration = 0;
  EXPECT_TRUE(EngineBackgroundVideoPosition(position, duration));
  EXPECT_NEAR(position, 12.51, 1e-9);

  // Another background ends the video.
  drawing.UseBackground("");
  drawing.Frame(2033, true);
  EXPECT_FALSE(EngineBackgroundVideoPosition(position, duration));
}

// A background video's sound on a private sound server: it plays through the mix's slot 2 at
// the picture's time, follows a seek within a quarter second, and stops with the video; a
// video without sound says so once and goes on without it.
TEST(EngineBackground, AVideosSoundPlaysAtThePicturesTimeAndFollowsASeek) {
  audiotest::PrivatePulse pulse;
  if (!pulse.Running()) GTEST_SKIP() << pulse.SkipReason();
  qvtest::CapturedLog log("background-sound");
  const fs::path clip = ClipWithSound();
  ASSERT_FALSE(clip.empty());
  DrawingEngine drawing;
  // Frames at their real times until `done` (10 s at most).
  const auto frames = [&](const std::function<bool()>& done, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      drawing.engine.StepChoicesAndBackground(1, MyFace, NowMilliseconds());
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
    return false;
  };
  // How far the mix's slot 2 is from the picture's time, in seconds.
  const auto apart = [] {
    double position = 0, duration = 0;
    if (!EngineBackgroundVideoPosition(position, duration)) return 1e9;
    soundmix::MixState& mix = soundmix::GetMixState();
    std::lock_guard lock(mix.mutex);
    if (!mix.playing[2]) return 1e9;
    return std::fabs(mix.startPos[2] + (soundmix::ClockSeconds() - mix.startClock[2]) - position);
  };

  drawing.UseBackground(clip.string());
  ASSERT_TRUE(frames([&] { return log.Count("background: its sound plays") == 1; })) << log.Text();
  ASSERT_TRUE(frames([&] { return apart() < 0.25; })) << "the sound keeps to the picture's time";
  EngineSeekBackgroundVideo(12.5);
  ASSERT_TRUE(frames([&] { return apart() < 0.25; })) << "the sound follows the seek";
  {
    double position = 0, duration = 0;
    ASSERT_TRUE(EngineBackgroundVideoPosition(position, duration));
    EXPECT_GT(position, 12.4);
  }
  EXPECT_EQ(log.Count("background: its sound does not play"), 0) << log.Text();

  // Another background takes the sound away; a video without one says so once.
  drawing.UseBackground(NumberedClip("numbered_quiet.mp4", 3).string());
  ASSERT_TRUE(frames([&] { return log.Count("background: the video has no sound") == 1; })) << log.Text();
  frames([] { return false; }, 1);
  EXPECT_EQ(log.Count("background: the video has no sound"), 1) << log.Text();
  {
    soundmix::MixState& mix = soundmix::GetMixState();
    std::lock_guard lock(mix.mutex);
    EXPECT_FALSE(mix.playing[2]);
    EXPECT_EQ(mix.tracks[2], nullptr);
  }
}

// A sound server that takes the connection and never answers keeps the video's sound
// loading. The picture plays on without it; once 5 s have passed since the opening the sound
// is given up, said once, and not tried again.
TEST(EngineBackground, ASoundThatIsNotReadyWithinFiveSecondsIsGivenUp) {
  const fs::path socketPath = videotest::TempFolder() / ("silent-sound-" + std::to_string(getpid()));
  fs::remove(socketPath);
  const int server = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(server, 8), 0);  // connections wait in the queue, never accepted
  setenv("PULSE_SERVER", ("unix:" + socketPath.string()).c_str(), 1);
  qvtest::CapturedLog log("background-sound-late");
  const fs::path clip = ClipWithSound();
  ASSERT_FALSE(clip.empty());
  {
    DrawingEngine drawing;
    const auto frameAt = [&](double t) { drawing.engine.StepChoicesAndBackground(1, MyFace, t); };
    drawing.UseBackground(clip.string());
    // The opening comes with the first frame, between these two times.
    const double before = NowMilliseconds();
    frameAt(before);
    const double after = NowMilliseconds();
    ASSERT_EQ(log.Count("background: video 64 x 48"), 1) << log.Text();

    frameAt(before + 4900);
    EXPECT_EQ(log.Count("background: its sound does not play"), 0) << "still within its 5 s\n" << log.Text();
    frameAt(after + 5100);
    EXPECT_EQ(log.Count("background: its sound does not play (error 0)"), 1) << log.Text();
    frameAt(after + 6000);
    EXPECT_EQ(log.Count("background: its sound does not play"), 1) << "given up for good";
    EXPECT_EQ(log.Count("background: its sound plays"), 0);
    EXPECT_FALSE(Atomics().background.soundPlays.load());
    double position = 0, duration = 0;
    EXPECT_TRUE(EngineBackgroundVideoPosition(position, duration)) << "the picture plays on";
    EXPECT_GT(position, 5.9);
    drawing.UseBackground("");
    frameAt(after + 6033);
  }
  unsetenv("PULSE_SERVER");
  close(server);
  fs::remove(socketPath);
}

// The cross-fade: asked for with a change, the last picture sent lies over the new one from
// 120 ms after the request and fades out over 250 ms, so the call sees a blend of the two for
// a few frames and then the new picture alone; a fade asked for at frame 0 is ignored. The
// fade keeps real time, so each frame is judged by when this run drew it: the request is made
// within the first frame's call and each frame within its own.
TEST(EngineBackground, ACrossFadeBlendsTheLastPictureIntoTheNewOne) {
  using Ms = std::chrono::duration<double, std::milli>;
  DrawingEngine drawing;
  drawing.UseBackground("page.link");
  const std::vector<uint8_t> green = Solid(64, 36, 0, 255, 0), red = Solid(64, 36, 0, 0, 255);
  EngineSetBackgroundFrame(green.data(), 64, 36);
  ASSERT_EQ(PixelOf(drawing.Frame(1000, true), 640, 360)[1], 255);

  EngineStartFade();
  EngineSetBackgroundFrame(red.data(), 64, 36);
  struct Shown {
    double green, from, to;  // the green share, and the call's start and end after the first call's start
  };
  std::vector<Shown> frames;
  const auto start = std::chrono::steady_clock::now();
  auto since = [&] { return Ms(std::chrono::steady_clock::now() - start).count(); };
  // Frames until one starts 250 ms after the first that can show the old picture has ended
  // (and at least four, over at least a second), with an end for a machine that stalls.
  auto fadeOver = [&] {
    for (const Shown& f : frames)
      if (f.from - frames.front().to > 120) return frames.back().from - f.to > 250;
    return false;
  };
  while ((since() < 1000 || frames.size() < 4 || !fadeOver()) && since() < 20000) {
    const double from = since();
    const picture::BgraPicture shown = drawing.Frame(1033, true);
    frames.push_back({PixelOf(shown, 640, 360)[1] / 255.0, from, since()});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fadeOver()) << "no frame was drawn long enough after the fade";
  const double frameMs = since() / static_cast<double>(frames.size());
  std::vector<double> greenShare;
  for (const Shown& f : frames) greenShare.push_back(f.green);
  // A frame drawn within 120 ms of the request shows the new picture alone.
  for (const Shown& f : frames) {
    if (f.to < 120) {
      EXPECT_LT(f.green, 0.05) << "the new picture shows at once, at " << f.from << " ms";
    }
  }
  EXPECT_LT(greenShare.back(), 0.05) << "the fade is over";
  // The first frame after 120 ms shows the old picture whole; from there it only fades.
  const auto peak = std::max_element(greenShare.begin(), greenShare.end());
  EXPECT_GT(*peak, 0.95) << "the old picture comes back over the new one";
  EXPECT_TRUE(std::is_sorted(peak, greenShare.end(), std::greater<double>())) << "then only fades";
  const auto blended = std::count_if(greenShare.begin(), greenShare.end(), [](double g) { return g > 0.1 && g < 0.9; });
  if (frameMs < 80) {
    EXPECT_GE(blended, 1) << "frames " << frameMs << " ms apart blend the two";
  }

  // At frame 0 there is no picture to fade from: the request is dropped.
  EngineStartFade();
  EngineSetBackgroundFrame(green.data(), 64, 36);
  drawing.engine.StepChoicesAndBackground(0, MyFace, NowMilliseconds());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (int frame = 0; frame < 5; ++frame) {
    EXPECT_EQ(PixelOf(drawing.Frame(1100, true), 640, 360)[1], 255) << "no fade over frame " << frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}
