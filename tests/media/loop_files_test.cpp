// The unattended loop: recording real MP4 files of a periodic synthetic camera, the save's
// start and cut search, "loop.txt", the player on an injected clock with a fixed seed, and the
// soft patch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/base.h"
#include "media/unattended.h"
#include "tests/support/scoped_variables.h"

namespace fs = std::filesystem;
using namespace unattended;

namespace {

constexpr uint32_t W = 192, H = 108;
constexpr int Period = 60;  // the camera repeats every 2 s

// Camera frame k: its green level and a bar's place run through one period.
std::vector<uint8_t> CameraFrame(int k) {
  std::vector<uint8_t> pixels(size_t(W) * H * 4);
  const int phase = k % Period;
  const int level = 128 + static_cast<int>(std::lround(90 * std::sin(2 * M_PI * phase / Period)));
  const uint32_t bar = phase * W / Period;
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) {
      uint8_t* p = &pixels[(size_t(y) * W + x) * 4];
      const bool onBar = x >= bar && x < bar + 24;
      p[0] = onBar ? 230 : 40;
      p[1] = static_cast<uint8_t>(onBar ? 255 - level : level);
      p[2] = static_cast<uint8_t>(y * 2);
      p[3] = 255;
    }
  return pixels;
}

class LoopFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("qv-loop-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    variables_.Set("XDG_STATE_HOME", folder_.c_str());
  }
  void TearDown() override {
    variables_.Restore();
    fs::remove_all(folder_);
  }
  // Records `seconds` of the camera at 30 frames a second; returns the save's message.
  static std::string RecordAndSave(double seconds, int frames) {
    Recorder recorder(seconds, AppDataFolder() / "loop.new.mp4");
    for (int k = 0; k < frames; ++k) {
      const std::vector<uint8_t> frame = CameraFrame(k);
      if (recorder.AddFrame(frame.data(), W, H, 100 + k / 30.0)) break;
    }
    return SaveLoop(recorder);
  }
  fs::path folder_;
  qvtest::ScopedVariables variables_;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(LoopInfoText, ReadsUntilAnUnknownWordAndNeedsASizeAndACut) {
  struct Case {
    const char* text;
    bool usable;
    uint32_t width;
    double start;
    size_t cuts;
  } cases[] = {
      {"size 640 360\nstart 1.5\ncut 9.25 0.5\ncut 8 0.75\n", true, 640, 1.5, 2},
      {"size 640 360\nstart 1.5\nbogus 3\ncut 9.25 0.5\n", false, 640, 1.5, 0},
      {"size 0 360\nstart 1\ncut 5 0.1\n", false, 0, 1, 1},
      {"size 640 360\nstart 1\n", false, 640, 1, 0},
      {"size 640 360\nstart 1\ncut 5 x\ncut 6 0.2\n", false, 640, 1, 0},
      {"size 320 180\nsize 640 360\nstart 1\nstart 2\ncut 6 0.2\n", true, 640, 2, 1},
  };
  for (const Case& c : cases) {
    LoopInfo info;
    EXPECT_EQ(ParseLoopInfo(c.text, info), c.usable) << c.text;
    EXPECT_EQ(info.width, c.width) << c.text;
    EXPECT_EQ(info.start, c.start) << c.text;
    EXPECT_EQ(info.cuts.size(), c.cuts) << c.text;
  }
  LoopInfo info{640, 360, 0.5, {{6.5, 0}, {8.5, 0.25}}};
  EXPECT_EQ(LoopInfoText(info), "size 640 360\nstart 0.500000\ncut 6.500000 0.0000\ncut 8.500000 0.2500\n");
  EXPECT_DOUBLE_EQ(LoopLength(info), 8.0);
  EXPECT_EQ(LoopBitRate(1280, 720), 4000000);
  EXPECT_EQ(LoopBitRate(640, 360), 1000000);
}

TEST_F(LoopFiles, TenSecondsOfARepeatingCameraGiveCleanCutsAtItsPeriod) {
  const std::string message = RecordAndSave(10, 400);
  EXPECT_EQ(message, "Loop saved: about 8 seconds. Switch Unattended on when you step away.");
  // 30 frames a second: half window 5, first start 15; every start repeats cleanly, so the
  // first one wins, and the cuts are the frames 2 s and 4 s periods later in the last 35 %.
  EXPECT_EQ(ReadFile(LoopInfoPath()), "size 192 108\nstart 0.500000\ncut 6.500000 0.0000\ncut 8.500000 0.0000\n");
  EXPECT_FALSE(fs::exists(AppDataFolder() / "loop.new.mp4"));
  std::ostringstream probe;
  const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                              "stream=codec_name,width,height,nb_read_frames -of csv=p=0 '" +
                              LoopVideoPath().string() + "' > '" + (folder_ / "probe.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ReadFile(folder_ / "probe.txt"), "h264,192,108,301\n");
}

TEST_F(LoopFiles, ShortOrEmptyRecordingsAreNotSaved) {
  // 8 frames; 4 s at 30 frames a second is fewer than the 15 + 120 frames a loop needs.
  EXPECT_EQ(RecordAndSave(10, 8), TooShortText);
  EXPECT_EQ(RecordAndSave(4, 400), TooShortText);
  {
    Recorder recorder(5, AppDataFolder() / "loop.new.mp4");
    EXPECT_EQ(SaveLoop(recorder), NoPictureText);
  }
  EXPECT_FALSE(fs::exists(LoopVideoPath()));
  EXPECT_FALSE(fs::exists(LoopInfoPath()));
  EXPECT_FALSE(fs::exists(AppDataFolder() / "loop.new.mp4"));
}

TEST_F(LoopFiles, RecorderSkipsRepeatedTimesAndEndsAtANewSize) {
  Recorder recorder(10, AppDataFolder() / "loop.new.mp4");
  const std::vector<uint8_t> frame = CameraFrame(0);
  EXPECT_FALSE(recorder.AddFrame(frame.data(), W, H, 5.0));
  EXPECT_FALSE(recorder.AddFrame(frame.data(), W, H, 5.0));  // the same time: skipped
  EXPECT_FALSE(recorder.AddFrame(frame.data(), W, H, 5.1));
  ASSERT_EQ(recorder.times.size(), 2u);
  EXPECT_EQ(recorder.times[0], 0.0);
  EXPECT_NEAR(recorder.times[1], 0.1, 1e-9);
  EXPECT_EQ(recorder.thumbs.size(), 2u);
  EXPECT_EQ(recorder.thumbs[0][0], frame[(size_t(108 / 36) * W + 192 / 64) * 4 + 1]);
  const std::vector<uint8_t> wide(size_t(W + 2) * H * 4);
  EXPECT_TRUE(recorder.AddFrame(wide.data(), W + 2, H, 5.2));
  EXPECT_EQ(recorder.times.size(), 2u);
  recorder.Discard();
  EXPECT_FALSE(fs::exists(AppDataFolder() / "loop.new.mp4"));
}

TEST_F(LoopFiles, ADescriptionThatCannotBeWrittenKeepsTheOldLoopWhole) {
  ASSERT_EQ(RecordAndSave(10, 400).rfind("Loop saved", 0), 0u);
  const std::string before = ReadFile(LoopInfoPath());
  const auto videoSize = fs::file_size(LoopVideoPath());
  // A folder where the description's temporary file would go makes its write fail.
  fs::create_directory(LoopInfoPath().string() + ".part");
  EXPECT_EQ(RecordAndSave(12, 400), NotSavedText);
  EXPECT_EQ(ReadFile(LoopInfoPath()), before);
  EXPECT_EQ(fs::file_size(LoopVideoPath()), videoSize);
  EXPECT_FALSE(fs::exists(AppDataFolder() / "loop.new.mp4"));
}

TEST_F(LoopFiles, PlayerRepeatsAtItsCutsAndFreezesAndStuttersHoldThePicture) {
  ASSERT_EQ(RecordAndSave(10, 400).rfind("Loop saved", 0), 0u);
  LoopPlayer player(7);
  ASSERT_TRUE(player.Open());
  double x = 50;
  const double frame = 1 / 30.0;
  const std::vector<uint8_t>* first = player.NextPicture(x);
  ASSERT_NE(first, nullptr);
  EXPECT_GE(player.nextEvent, x + 40);
  EXPECT_LT(player.nextEvent, x + 120);
  // The first picture is the loop's start: camera frame 15.
  const std::vector<uint8_t> expected = CameraFrame(15);
  EXPECT_NEAR((*first)[(50 * W + 150) * 4 + 1], expected[(50 * W + 150) * 4 + 1], 12);

  // Passes end exactly one cut length after they began, with no event due.
  for (int pass = 0; pass < 3; ++pass) {
    const int repeats = player.repeats;
    const double began = player.passStart;
    const double length = player.cut.time - player.info.start;
    while (player.repeats == repeats) ASSERT_NE(player.NextPicture(x += frame), nullptr);
    EXPECT_NEAR(x - began, length, frame + 1e-9);
    EXPECT_EQ(player.lastPassLength, length);
    EXPECT_TRUE(length == 6.0 || length == 8.0) << length;
  }

  // Forced events: each one is a stutter (4 in 5) or a freeze, and both hold the picture.
  bool sawFreeze = false, sawStutter = false;
  for (int event = 0; event < 40 && !(sawFreeze && sawStutter); ++event) {
    player.nextEvent = x;
    const std::vector<uint8_t>* held = player.NextPicture(x);
    const std::vector<uint8_t> copy = *held;
    if (player.stallUntil >= 0) {
      sawFreeze = true;
      const double began = player.passStart;
      const double until = player.stallUntil;
      EXPECT_GE(until - x, 0.2);
      EXPECT_LT(until - x, 0.8);
      while (x + frame < until) {
        EXPECT_EQ(player.NextPicture(x += frame), held);
        EXPECT_EQ(*held, copy);
      }
      player.NextPicture(x += frame);
      // The pass goes on where it stopped, through a soft patch.
      EXPECT_NEAR(player.passStart - began, x - player.stallBegan, 1e-9);
      EXPECT_EQ(player.glitchStart, x);
      EXPECT_GE(player.glitchLength, 0.3);
      EXPECT_GE(player.glitchStrength, 0.4);
    } else {
      sawStutter = true;
      EXPECT_GE(player.choppyUntil - x, 1.0);
      EXPECT_GT(player.choppyInterval, 1 / 12.0);
      const double shown = player.lastChoppy;
      while (x + frame - shown < player.choppyInterval) {
        EXPECT_EQ(*player.NextPicture(x += frame), copy);
      }
      while (x < player.choppyUntil) player.NextPicture(x += frame);
    }
  }
  EXPECT_TRUE(sawFreeze);
  EXPECT_TRUE(sawStutter);

  // A poor join is always covered by a short stutter.
  player.info.cuts = {{player.info.cuts[0].time, 5.0}};
  player.cut = player.info.cuts[0];
  player.nextEvent = x + 1000;
  const int repeats = player.repeats;
  while (player.repeats == repeats) player.NextPicture(x += frame);
  EXPECT_EQ(player.lastCutScore, 5.0);
  EXPECT_GE(player.choppyUntil - x, 0.4);
  EXPECT_LT(player.choppyUntil - x, 0.8);
}

TEST_F(LoopFiles, PlayerRefusesAMissingOrMismatchedLoop) {
  LoopPlayer missing(1);
  EXPECT_FALSE(missing.Open());
  ASSERT_EQ(RecordAndSave(10, 400).rfind("Loop saved", 0), 0u);
  std::ofstream(LoopInfoPath()) << "size 640 360\nstart 0.5\ncut 6.5 0\n";
  LoopPlayer mismatched(1);
  EXPECT_FALSE(mismatched.Open());
}

TEST(SoftPatch, BlocksGrowWithTheStrengthAndAWeakOneIsACopy) {
  const uint32_t width = 1280, height = 8;
  std::vector<uint8_t> source(size_t(width) * height * 4);
  for (uint32_t x = 0; x < width; ++x)
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* p = &source[(size_t(y) * width + x) * 4];
      p[0] = p[1] = p[2] = (x / 3) % 2 ? 200 : 0;
      p[3] = 17;
    }
  std::vector<uint8_t> target(source.size());
  std::vector<uint32_t> work;
  DegradePicture(source.data(), target.data(), width, height, work, 0.03);
  EXPECT_EQ(target, source);  // blocks of 1.45 pixels: a copy
  // Strength 0.4: blocks of 7 pixels, so 183 columns of cells; the stripes average out.
  DegradePicture(source.data(), target.data(), width, height, work, 0.4);
  EXPECT_EQ(work.size(), size_t(183) * 2 * 4);
  for (uint32_t x = 20; x < 1200; x += 37) {
    const uint8_t* p = &target[(size_t(4) * width + x) * 4];
    EXPECT_NEAR(p[1], 100, 30) << x;
    EXPECT_EQ(p[3], 255);
  }
}

}  // namespace
