// The real program wearing a built-in 3D head on the person video: the model is read, its face
// found and the head cut and tied, in the frame that chose it in a test run with a frame count,
// or on a thread of its own while the frames go on (the face before it held meanwhile); the
// thumbnail run, the Stretch mouth's window and a head drawn past the top of a shrunk person.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "base/base.h"
#include "platform/picture/picture.h"
#include "tests/support/picture_file.h"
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

// The astronaut photograph over a grey room, 2 s unless told.
// The runs only read it, so every test of the build shares it.
fs::path MakePersonClip(int seconds = 2) {
  const fs::path media = qvtest::SharedMediaFolder();
  if (media.empty()) return {};
  const fs::path file = qvtest::MadeOnce("-loop 1 -framerate 30 -i '" + (media / "astronaut.png").string() +
                                             "' -vf \"scale=720:720,pad=1280:720:280:0:gray,format=yuv420p\" -t " +
                                             std::to_string(seconds) + " -r 30 -c:v libx264 -preset ultrafast",
                                         ".mp4");
  EXPECT_FALSE(file.empty()) << "ffmpeg could not make the person clip";
  return file;
}

bool HeadsBuilt() { return fs::exists(fs::path(QV_BIN_DIR) / "model_human.glb"); }

// Fails the test in CI, skips it elsewhere, when the content tool made no built-in heads.
#define REQUIRE_BUILT_IN_HEADS()                                                 \
  do {                                                                           \
    if (!HeadsBuilt()) {                                                         \
      if (InCi()) FAIL() << "the built-in heads were not made";                  \
      GTEST_SKIP() << "the built-in heads were not made";                        \
    }                                                                            \
  } while (0)

picture::BgraPicture ReadBmp(const fs::path& path) { return qvtest::ReadPictureFile(path); }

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
  REQUIRE_BUILT_IN_HEADS();
  ProgramRun run(TestName());
  const fs::path clip = MakePersonClip();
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
  REQUIRE_BUILT_IN_HEADS();
  ProgramRun run(TestName());
  const fs::path clip = MakePersonClip();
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
  REQUIRE_BUILT_IN_HEADS();
  ProgramRun run(TestName());
  const fs::path clip = MakePersonClip();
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
  REQUIRE_BUILT_IN_HEADS();
  ProgramRun card(TestName() + "Card"), processor(TestName() + "Processor");
  const fs::path clip = MakePersonClip();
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

// The gallery's thumbnail run: a 160 × 160 top-down BMP of the model, drawn in its middle and
// empty at its corners; a model that cannot be read writes nothing and ends with code 1.
TEST(ModelRun, TheThumbnailRunWritesTheModelsPictureOrNothing) {
  REQUIRE_BUILT_IN_HEADS();
  ProgramRun run(TestName());
  const fs::path thumb = run.Folder() / "human.bmp", none = run.Folder() / "none.bmp";
  ASSERT_EQ(ProgramRun::WaitFor(run.Start({"--model-thumb", "human", thumb.string()}), 60), 0) << run.LogText();
  ASSERT_TRUE(fs::exists(thumb)) << run.LogText();
  EXPECT_EQ(fs::file_size(thumb), 102'454u) << "54 bytes of headers and 160 × 160 × 4";
  // Read as bytes: the alpha of a 32-bit BMP is what the gallery uses, and decoders drop it.
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Succeeded(ReadWholeFile(thumb, bytes)));
  ASSERT_EQ(bytes.size(), 102'454u);
  const auto le32 = [&](size_t at) {
    return static_cast<int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
  };
  EXPECT_EQ(le32(18), 160);
  EXPECT_EQ(le32(22), -160) << "top-down";
  EXPECT_EQ(bytes[28], 32);
  const auto alpha = [&](int x, int y) { return bytes[54 + (static_cast<size_t>(y) * 160 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(80, 80), 255) << "the head fills the middle";
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {159, 0}, {0, 159}, {159, 159}})
    EXPECT_EQ(alpha(x, y), 0) << "corner " << x << ", " << y;
  EXPECT_NE(run.LogText().find("model thumbnail: " + thumb.string() + " written"), std::string::npos) << run.LogText();

  EXPECT_EQ(ProgramRun::WaitFor(run.Start({"--model-thumb", "no-such-model", none.string()}), 60), 1);
  EXPECT_FALSE(fs::exists(none));
  EXPECT_NE(run.LogText().find("model thumbnail: no-such-model could not be read"), std::string::npos)
      << run.LogText();
}

// The model switch procedure: 4 s into a run that shows Orange, the wearer's own face with a
// 3D head is chosen; while the (slowed) load runs the person keeps Orange, and the head is
// worn once it is there.
TEST(ModelRun, TheSwitchToAModelKeepsTheFaceBeforeUntilTheModelIsLoaded) {
  REQUIRE_BUILT_IN_HEADS();
  ProgramRun run(TestName());
  const fs::path clip = MakePersonClip();
  if (clip.empty()) return;
  run.SetEnvironment("QV_MODEL_SLOW", "3");
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--face", "orange",
                               "--model-switch-test", "human"});
  EXPECT_TRUE(run.WaitForLog("model hold: off", 120)) << run.LogText();
  ASSERT_TRUE(run.Stop());
  ASSERT_EQ(ProgramRun::WaitFor(pid, 60), 0) << run.LogText();
  const std::string log = run.LogText();
  const size_t switched = log.find("model switch test: switched"), on = log.find("model hold: on (frame "),
               loaded = log.find("/model_human.glb: "), off = log.find("model hold: off (frame ");
  ASSERT_NE(switched, std::string::npos) << log;
  ASSERT_NE(on, std::string::npos) << log;
  ASSERT_NE(loaded, std::string::npos) << log;
  EXPECT_LT(on, loaded) << "held while the model loads\n" << log;
  EXPECT_LT(loaded, off) << "let go once it is loaded\n" << log;
  int onFrame = 0, offFrame = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + on, "model hold: on (frame %d)", &onFrame), 1);
  ASSERT_EQ(std::sscanf(log.c_str() + off, "model hold: off (frame %d)", &offFrame), 1);
  EXPECT_GE(offFrame - onFrame, 60) << "the 3 s pause is at least 60 frames of the hold";
  EXPECT_EQ(log.find("3D model not loaded"), std::string::npos) << log;
}

// The Stretch mouth: a head whose lips are bent open ("--stretch-open") shows the wearer's own
// mouth from the camera picture in the opening; with the lips closed the model's own lips
// cover it. The camera's mouth is painted pure blue, so only the window can bring blue there.
TEST(ModelRun, TheStretchMouthShowsTheWearersOwnMouthInTheOpening) {
  REQUIRE_BUILT_IN_HEADS();
  ProgramRun run(TestName());
  const fs::path media = qvtest::SharedMediaFolder();
  if (media.empty()) return;
  const fs::path clip = qvtest::MadeOnce(
      "-loop 1 -framerate 30 -i '" + (media / "astronaut.png").string() +
          "' -vf \"scale=720:720,pad=1280:720:280:0:gray,drawbox=x=568:y=196:w=56:h=20:color=blue:t=fill,"
          "format=yuv420p\" -t 2 -r 30 -c:v libx264 -preset ultrafast",
      ".mp4");
  ASSERT_FALSE(clip.empty());
  const auto blueInTheFace = [&](const std::string& name, std::vector<std::string> more) {
    const fs::path file = run.Folder() / (name + ".bmp");
    std::vector<std::string> arguments = {"--headless", "--no-camera", "--file", clip.string(), "--frames", "60",
                                          "--dump-at", "59", "--face", "none", "--model", "human", "--model-mouth",
                                          "3", "--dump", file.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    EXPECT_EQ(ProgramRun::WaitFor(run.Start(arguments), 120), 0) << run.LogText();
    const picture::BgraPicture picture = ReadBmp(file);
    EXPECT_EQ(picture.width, 1280);
    int blue = 0;
    for (int y = 60; y < std::min(picture.height, 320); ++y) {
      for (int x = 480; x < 710; ++x) {
        const uint8_t* p = picture.pixels.data() + static_cast<size_t>(y) * picture.stride + x * 4;
        blue += p[0] > 180 && p[1] < 80 && p[2] < 80;
      }
    }
    return blue;
  };
  EXPECT_LT(blueInTheFace("closed", {}), 20) << "the model's own lips cover the mouth\n" << run.LogText();
  EXPECT_GT(blueInTheFace("open", {"--stretch-open", "0.3"}), 300) << "the wearer's mouth in the opening";
}

// A person shrunk over a background picture shows what lies above the camera picture's top
// edge: a head that reaches past it is drawn there whole, not cut flat along that edge.
TEST(ModelRun, AHeadReachingPastTheTopIsDrawnWholeOverAShrunkPerson) {
  REQUIRE_BUILT_IN_HEADS();
  ProgramRun run(TestName());
  if (!fs::exists(run.Folder() / "person_mask.onnx")) GTEST_SKIP() << "no person_mask.onnx";
  const fs::path clip = MakePersonClip();
  if (clip.empty()) return;
  const fs::path room = qvtest::MadeOnce("-f lavfi -i color=c=0xC828A0:size=640x360 -frames:v 1", ".png");
  const fs::path shown = run.Folder() / "shown.bmp";
  ASSERT_FALSE(room.empty());
  // Half size with the feet where they were: the camera picture covers x 320..960 and
  // y 360..720 of the output, and the doubled head reaches above the picture's top.
  ASSERT_EQ(ProgramRun::WaitFor(run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "60",
                                           "--dump-at", "59", "--face", "none", "--model", "human", "--model-fit",
                                           "2", "--background", room.string(), "--subject", "0.5", "0", "0", "0",
                                           "--dump", shown.string()}),
                                120),
            0)
      << run.LogText();
  const picture::BgraPicture picture = ReadBmp(shown);
  ASSERT_EQ(picture.width, 1280);
  int above = 0;
  for (int y = 300; y < 358; ++y) {
    for (int x = 520; x < 720; ++x) {
      const uint8_t* p = picture.pixels.data() + static_cast<size_t>(y) * picture.stride + x * 4;
      above += std::abs(p[0] - 0xA0) + std::abs(p[1] - 0x28) + std::abs(p[2] - 0xC8) > 60;
    }
  }
  EXPECT_GT(above, 500) << "the head above the camera picture's top edge\n" << run.LogText();
}

// The fade test procedure: 4 s into the run the face becomes Orange (through a cross-fade), so
// a frame well after that shows Orange where the bare run shows the astronaut's face.
TEST(ModelRun, TheFadeTestPutsOrangeOnTheFaceAfterFourSeconds) {
  ProgramRun run(TestName());
  const fs::path clip = MakePersonClip(10);
  if (clip.empty()) return;
  // The character pictures lie beside the program, as installed.
  fs::create_symlink(fs::path(QV_BIN_DIR) / "orange.png", run.Folder() / "orange.png");
  const auto dump = [&](const std::string& name, std::vector<std::string> more) {
    const fs::path file = run.Folder() / (name + ".bmp");
    std::vector<std::string> arguments = {"--headless", "--no-camera", "--file", clip.string(), "--frames", "210",
                                          "--dump-at", "200", "--face", "none", "--dump", file.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    EXPECT_EQ(ProgramRun::WaitFor(run.Start(arguments), 120), 0) << run.LogText();
    return ReadBmp(file);
  };
  const picture::BgraPicture bare = dump("bare", {});
  const picture::BgraPicture faded = dump("faded", {"--fade-test"});
  ASSERT_EQ(bare.width, 1280);
  ASSERT_EQ(faded.width, 1280);
  EXPECT_NE(run.LogText().find("fade test: switched"), std::string::npos) << run.LogText();
  // Frame 200 is 6.7 s into the clip: after the switch at 4 s and its quarter-second fade.
  const uint8_t* face = faded.pixels.data() + static_cast<size_t>(190) * faded.stride + 600 * 4;
  const uint8_t* own = bare.pixels.data() + static_cast<size_t>(190) * bare.stride + 600 * 4;
  EXPECT_GT(face[2], 200) << "Orange's red";
  EXPECT_LT(face[0], 90) << "Orange's blue";
  EXPECT_GT(std::abs(face[0] - own[0]) + std::abs(face[1] - own[1]) + std::abs(face[2] - own[2]), 80);
}
