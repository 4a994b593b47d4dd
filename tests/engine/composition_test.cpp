// The cut-out person composed in one pass over the frame's pixels against the layered
// drawing of the same frame: the real person-mask model on the astronaut photograph, over a
// background picture and over the blurred room, at the default and the widest edge blend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "engine/engine_object.h"
#include "platform/picture/picture.h"
#include "tests/video/media_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 1280, H = 720;
constexpr int DumpAt = 3;

fs::path MediaFolder() { return fs::path(QV_SOURCE_DIR) / ".." / "shared" / "media"; }

// The photograph over a grey room, BGRA, made by ffmpeg.
std::vector<uint8_t> PersonFrame() {
  const fs::path raw = videotest::TempFolder() / "composition-person.raw";
  const std::string command = "ffmpeg -nostdin -y -loglevel error -i '" + (MediaFolder() / "astronaut.png").string() +
                              "' -f lavfi -i color=0x606870:size=1280x720 -filter_complex "
                              "'[0]scale=717:717[p];[1][p]overlay=281:3' -frames:v 1 -f rawvideo -pix_fmt bgra '" +
                              raw.string() + "'";
  std::vector<uint8_t> frame;
  if (std::system(command.c_str()) != 0) return frame;
  frame.resize(static_cast<size_t>(W) * H * 4);
  std::ifstream(raw, std::ios::binary).read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  return frame;
}

picture::BgraPicture ReadBmp(const fs::path& path) {
  std::vector<uint8_t> bytes;
  picture::BgraPicture bitmap;
  std::unique_ptr<picture::Decoder> decoder;
  if (Succeeded(ReadWholeFile(path, bytes)) && Succeeded(picture::Decoder::Open(std::move(bytes), decoder)))
    decoder->DecodeFrame(0, bitmap);
  return bitmap;
}

struct Difference {
  double mean = 0;  // over every colour byte
  int most = 0;
  double shareAbove2 = 0;  // of the colour bytes that differ by more than 2
};

Difference Compare(const picture::BgraPicture& a, const picture::BgraPicture& b) {
  Difference d;
  if (a.width != W || b.width != W || a.height != H || b.height != H) {
    d.mean = d.most = 1000;
    return d;
  }
  size_t above = 0;
  double sum = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (int c = 0; c < 3; ++c) {
        const int v = std::abs(int(a.pixels[y * a.stride + x * 4 + c]) - int(b.pixels[y * b.stride + x * 4 + c]));
        sum += v;
        d.most = std::max(d.most, v);
        above += v > 2;
      }
  d.mean = sum / (3.0 * W * H);
  d.shareAbove2 = static_cast<double>(above) / (3.0 * W * H);
  return d;
}

struct Bench {
  Bench() : engine(Options(), video::SystemCameras()) {}
  static fs::path DumpPath() { return videotest::TempFolder() / "composition-dump.bmp"; }
  static EngineOptions Options() {
    EngineOptions options;
    options.dumpPath = DumpPath().string();
    options.dumpFrame = DumpAt;
    return options;
  }
  // The frame at DumpAt made by the frame step, one way or the other.
  picture::BgraPicture Frame(bool onePass) {
    engine.SetOnePassCompositionForTest(onePass);
    fs::remove(DumpPath());
    Engine::FrameTimes times;
    EXPECT_TRUE(engine.MakeFrameForBenchmark(DumpAt, times));
    EXPECT_TRUE(times.cutOutMade);
    return ReadBmp(DumpPath());
  }
  Engine engine;
};

}  // namespace

TEST(OnePassComposition, MatchesTheLayeredDrawingWithinAFewLevels) {
  const bool ci = std::getenv("CI") != nullptr;
  if (!fs::exists(fs::path(QV_BIN_DIR) / "person_mask.onnx") || !fs::exists(MediaFolder() / "astronaut.png")) {
    if (ci) FAIL() << "person_mask.onnx or the shared photographs are missing";
    GTEST_SKIP() << "no person_mask.onnx or no shared photographs";
  }
  const std::vector<uint8_t> person = PersonFrame();
  ASSERT_FALSE(person.empty()) << "ffmpeg could not make the frame";
  const fs::path backgroundFile = videotest::TempFolder() / "composition-room.png";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -y -loglevel error -i '" + (MediaFolder() / "coffee.png").string() + "' '" +
                         backgroundFile.string() + "'")
                            .c_str()),
            0);

  struct Case {
    const char* name;
    bool blur;
    float edgeBlend;
  };
  for (const Case c : {Case{"picture", false, 0.5f}, Case{"picture, widest band", false, 1.0f},
                       Case{"blurred room", true, 0.5f}, Case{"picture, no band", false, 0.0f}}) {
    SCOPED_TRACE(c.name);
    EngineSetFaceKind(MyFace);
    EngineSetEdgeBlend(c.edgeBlend);
    Atomics().blurBackground = c.blur;
    {
      MutexLock lock(EngineStateMutex);
      Choices().backgroundName = c.blur ? "" : backgroundFile.string();
    }
    Bench bench;
    ASSERT_TRUE(Succeeded(bench.engine.PrepareForBenchmark(W, H, person.data())));
    bench.engine.LoadModelsForBenchmark(QV_BIN_DIR);
    const picture::BgraPicture layered = bench.Frame(false);
    const picture::BgraPicture onePass = bench.Frame(true);
    const Difference d = Compare(onePass, layered);
    // Rounding differs by a level here and there, the band's blur (made at the same low
    // resolution both ways) by a few: at most 6 levels, under 0.3 on average, and fewer
    // than 1 byte in 2000 more than 2 levels apart.
    EXPECT_LT(d.mean, 0.3) << "most " << d.most;
    EXPECT_LE(d.most, 6);
    EXPECT_LT(d.shareAbove2, 0.0005) << "mean " << d.mean << ", most " << d.most;
  }
  EngineSetEdgeBlend(0.5f);
  Atomics().blurBackground = false;
  MutexLock lock(EngineStateMutex);
  Choices().backgroundName.clear();
}
