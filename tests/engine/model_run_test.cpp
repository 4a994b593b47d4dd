// The real program wearing a built-in 3D head on the person video: the model is read, its face
// found and the head cut and tied, in the frame that chose it in a test run with a frame count,
// or on a thread of its own while the frames go on.
#include <gtest/gtest.h>

#include <cmath>

#include "base/base.h"
#include "platform/picture/picture.h"
#include "tests/support/program_runner.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using qvtest::RunQuiet;

namespace {

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// The astronaut photograph over a grey room, 2 s.
fs::path MakePersonClip(const ProgramRun& run) {
  const fs::path media = qvtest::SharedMediaFolder();
  if (media.empty()) return {};
  const fs::path file = run.Folder() / "person.mp4";
  EXPECT_TRUE(RunQuiet("ffmpeg -nostdin -y -loglevel error -loop 1 -framerate 30 -i '" + (media / "astronaut.png").string() +
                       "' -vf \"scale=720:720,pad=1280:720:280:0:gray,format=yuv420p\" -t 2 -r 30 -c:v libx264 "
                       "-preset ultrafast '" + file.string() + "'"))
      << "ffmpeg could not make the person clip";
  return file;
}

bool HeadsBuilt() { return fs::exists(fs::path(QV_BIN_DIR) / "model_human.glb"); }

picture::BgraPicture ReadBmp(const fs::path& path) {
  std::vector<uint8_t> bytes;
  picture::BgraPicture bitmap;
  std::unique_ptr<picture::Decoder> decoder;
  if (Succeeded(ReadWholeFile(path, bytes)) && Succeeded(picture::Decoder::Open(std::move(bytes), decoder)))
    decoder->DecodeFrame(0, bitmap);
  return bitmap;
}

// The pixels where two frames differ by more than a few levels, inside and outside a rectangle.
struct ChangedPixels {
  int inside = 0;
  int outside = 0;
};

ChangedPixels CompareFrames(const picture::BgraPicture& a, const picture::BgraPicture& b, int left, int top, int right,
                            int bottom) {
  ChangedPixels changed;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const uint8_t* p = a.pixels.data() + static_cast<size_t>(y) * a.stride + x * 4;
      const uint8_t* q = b.pixels.data() + static_cast<size_t>(y) * b.stride + x * 4;
      if (std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) <= 24) continue;
      ++(x >= left && x < right && y >= top && y < bottom ? changed.inside : changed.outside);
    }
  }
  return changed;
}

}  // namespace

TEST(ModelRun, TheBuiltInHeadLoadsAndIsWornInATestRun) {
  if (!HeadsBuilt()) {
    if (InCi()) FAIL() << "the built-in heads were not made";
    GTEST_SKIP() << "the built-in heads were not made";
  }
  ProgramRun run(TestName());
  const fs::path clip = MakePersonClip(run);
  if (clip.empty()) return;
  run.SetEnvironment("KX_MODEL_CPU", "1");
  const pid_t pid = run.Start(
      {"--headless", "--no-camera", "--file", clip.string(), "--frames", "60", "--face", "none", "--model", "human"});
  ASSERT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
  const std::string log = run.LogText();
  for (const char* line : {"3D model: face found by the finder\n", "3D model: a face was found, worn as a head\n",
                           "3D model mouth: soft material, rig none\n", "/model_human.glb: ",
                           "3D models: drawn on the processor (KX_MODEL_CPU)\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("3D model not loaded"), std::string::npos) << log;
}

TEST(ModelRun, AModelLoadsOnItsOwnThreadWhileTheFramesGoOn) {
  if (!HeadsBuilt()) {
    if (InCi()) FAIL() << "the built-in heads were not made";
    GTEST_SKIP() << "the built-in heads were not made";
  }
  ProgramRun run(TestName());
  const fs::path clip = MakePersonClip(run);
  if (clip.empty()) return;
  run.SetEnvironment("QV_MODEL_ASYNC", "1");
  // The load waits 8 s before it opens the file: long enough for 90 frames and their
  // statistics line, however slowly this machine makes them.
  run.SetEnvironment("QV_MODEL_SLOW", "8");
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--face", "none", "--model", "bearded"});
  EXPECT_TRUE(run.WaitForLog("/model_bearded.glb: ", 120)) << run.LogText();
  ASSERT_TRUE(run.Stop());
  ASSERT_EQ(ProgramRun::WaitFor(pid, 60), 0) << run.LogText();
  const std::string log = run.LogText();
  const size_t worn = log.find("3D model: a face was found, worn as a head");
  ASSERT_NE(worn, std::string::npos) << log;
  EXPECT_LT(log.find("stats: "), worn) << "the frames went on while the model loaded\n" << log;
  EXPECT_EQ(log.find("engine: error"), std::string::npos) << log;
}

TEST(ModelRun, TheWornHeadCoversTheFaceAndNothingElse) {
  if (!HeadsBuilt()) {
    if (InCi()) FAIL() << "the built-in heads were not made";
    GTEST_SKIP() << "the built-in heads were not made";
  }
  ProgramRun run(TestName());
  const fs::path clip = MakePersonClip(run);
  if (clip.empty()) return;
  const fs::path bare = run.Folder() / "bare.bmp", worn = run.Folder() / "worn.bmp";
  const std::vector<std::string> common = {"--headless", "--no-camera", "--file", clip.string(), "--frames", "120",
                                           "--dump-at", "119", "--face", "none"};
  std::vector<std::string> withHead = common, without = common;
  withHead.insert(withHead.end(), {"--model", "human", "--dump", worn.string()});
  without.insert(without.end(), {"--dump", bare.string()});
  ASSERT_EQ(ProgramRun::WaitFor(run.Start(without), 120), 0) << run.LogText();
  ASSERT_EQ(ProgramRun::WaitFor(run.Start(withHead), 120), 0) << run.LogText();
  const picture::BgraPicture a = ReadBmp(bare), b = ReadBmp(worn);
  ASSERT_EQ(a.width, 1280);
  ASSERT_EQ(b.width, 1280);
  // The astronaut's face is about 150 pixels wide around (595, 160) in the clip; the head
  // covers it and leaves the room and the body as they were (the two runs may show the clip
  // at slightly different times, so a few pixels elsewhere may differ too).
  const ChangedPixels changed = CompareFrames(a, b, 470, 20, 720, 320);
  EXPECT_GT(changed.inside, 3000) << run.LogText();
  EXPECT_LT(changed.outside, changed.inside / 4);
}

TEST(ModelRun, TheHeadDrawnOnTheGraphicsCardLooksAsOnTheProcessor) {
  if (!HeadsBuilt()) {
    if (InCi()) FAIL() << "the built-in heads were not made";
    GTEST_SKIP() << "the built-in heads were not made";
  }
  ProgramRun card(TestName() + "Card"), processor(TestName() + "Processor");
  const fs::path clip = MakePersonClip(card);
  if (clip.empty()) return;
  processor.SetEnvironment("KX_MODEL_CPU", "1");
  card.SetEnvironment("QV_MODEL_SOFTWARE_GL", "1");  // Mesa's llvmpipe stands in for a card here
  const auto wear = [&](ProgramRun& run, const fs::path& dump) {
    const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "90", "--dump-at",
                                 "89", "--face", "none", "--model", "human", "--dump", dump.string()});
    EXPECT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
    return ReadBmp(dump);
  };
  const picture::BgraPicture a = wear(card, card.Folder() / "card.bmp");
  const picture::BgraPicture b = wear(processor, processor.Folder() / "processor.bmp");
  const std::string log = card.LogText();
  if (log.find("3D models: drawn on the graphics card\n") == std::string::npos) {
    if (InCi()) FAIL() << "the head was not drawn on OpenGL ES (./qv installs Mesa)\n" << log;
    GTEST_SKIP() << "no OpenGL ES 3 context here";
  }
  EXPECT_NE(log.find("(inside draw; graphics card: "), std::string::npos) << log;
  EXPECT_NE(processor.LogText().find("3D models: drawn on the processor (KX_MODEL_CPU)\n"), std::string::npos);
  ASSERT_EQ(a.width, 1280);
  ASSERT_EQ(b.width, 1280);
  // The same head on the same face: only its outline and the card's soft lower edge differ.
  // The head covers about 16,000 pixels; about 650 of them differ here.
  const ChangedPixels changed = CompareFrames(a, b, 470, 20, 720, 320);
  EXPECT_LT(changed.inside, 1600) << log;
  EXPECT_LT(changed.outside, 100);
}
