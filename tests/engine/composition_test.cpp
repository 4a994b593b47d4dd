// The cut-out person composed in one pass over the frame's pixels against the layered
// drawing of the same frame: the real person-mask model on the astronaut photograph, over a
// background picture and over the blurred room, at the default and the widest edge blend,
// from cameras of the output's size and of others, the person moved, scaled and turned over
// the picture, and the room alone behind a wearer whose own body is cut out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "engine/engine_object.h"
#include "platform/picture/picture.h"
#include "tests/support/picture_file.h"
#include "tests/video/media_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 1280, H = 720;
constexpr int DumpAt = 3;

fs::path MediaFolder() { return fs::path(QV_SOURCE_DIR) / ".." / "shared" / "media"; }

// The photograph over a grey room, BGRA, made by ffmpeg, at the camera's size.
std::vector<uint8_t> PersonFrame(int width, int height) {
  const fs::path raw = videotest::TempFolder() / "composition-person.raw";
  const std::string command = "ffmpeg -nostdin -y -loglevel error -i '" + (MediaFolder() / "astronaut.png").string() +
                              "' -f lavfi -i color=0x606870:size=1280x720 -filter_complex "
                              "'[0]scale=717:717[p];[1][p]overlay=281:3,scale=" + std::to_string(width) + ":" +
                              std::to_string(height) + "' -frames:v 1 -f rawvideo -pix_fmt bgra '" + raw.string() + "'";
  std::vector<uint8_t> frame;
  if (std::system(command.c_str()) != 0) return frame;
  frame.resize(static_cast<size_t>(width) * height * 4);
  std::ifstream(raw, std::ios::binary).read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()));
  return frame;
}

picture::BgraPicture ReadBmp(const fs::path& path) { return qvtest::ReadPictureFile(path); }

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
  static fs::path PreviewDumpPath() { return DumpPath().string() + ".preview.bmp"; }
  // The frame at DumpAt made by the frame step, one way or the other, and the window's own
  // picture of it when one is drawn (the mirror on over a background picture).
  picture::BgraPicture Frame(bool onePass, picture::BgraPicture* preview = nullptr) {
    engine.SetOnePassCompositionForTest(onePass);
    fs::remove(DumpPath());
    fs::remove(PreviewDumpPath());
    Engine::FrameTimes times;
    EXPECT_TRUE(engine.MakeFrameForBenchmark(DumpAt, times));
    EXPECT_TRUE(times.cutOutMade);
    if (preview) *preview = ReadBmp(PreviewDumpPath());
    return ReadBmp(DumpPath());
  }
  Engine engine;
};

// The cases of one comparison: the frame made by the layered drawing and in one pass.
struct Case {
  const char* name;
  bool blur;
  float edgeBlend;
  int width = W, height = H;  // the camera's
  bool bodyless = false;      // the person's own body cut out: the room alone behind the wearer
  ItemFit subject{};          // where the person is placed over the picture
};

// Whether the model or the photographs are missing: a failure in CI, a test skipped elsewhere.
bool MissingTheModelOrPhotographs() {
  if (fs::exists(fs::path(QV_BIN_DIR) / "person_mask.onnx") && fs::exists(MediaFolder() / "astronaut.png")) return false;
  if (std::getenv("CI")) ADD_FAILURE() << "person_mask.onnx or the shared photographs are missing";
  return true;
}

void CompareBothWays(const Case& c) {
  const fs::path backgroundFile = videotest::TempFolder() / "composition-room.png";
  if (!fs::exists(backgroundFile)) {
    ASSERT_EQ(std::system(("ffmpeg -nostdin -y -loglevel error -i '" + (MediaFolder() / "coffee.png").string() + "' '" +
                           backgroundFile.string() + "'")
                              .c_str()),
              0);
  }
  const std::vector<uint8_t> person = PersonFrame(c.width, c.height);
  ASSERT_FALSE(person.empty()) << "ffmpeg could not make the frame";
  EngineSetFaceKind(MyFace);
  EngineSetEdgeBlend(c.edgeBlend);
  Atomics().blurBackground = c.blur;
  Atomics().bodyless = c.bodyless;
  {
    MutexLock lock(EngineStateMutex);
    Choices().backgroundName = c.blur ? "" : backgroundFile.string();
    Choices().subjectFit = c.subject;
  }
  Bench bench, second;
  for (Bench* b : c.bodyless ? std::vector<Bench*>{&bench, &second} : std::vector<Bench*>{&bench}) {
    ASSERT_TRUE(Succeeded(b->engine.PrepareForBenchmark(c.width, c.height, person.data())));
    b->engine.LoadModelsForBenchmark(QV_BIN_DIR);
  }
  picture::BgraPicture layeredPreview, onePassPreview;
  const picture::BgraPicture layered = bench.Frame(false, &layeredPreview);
  // The wearer drawn over a cut-out body moves on from frame to frame: both ways are then
  // the first frame of an engine of its own.
  const picture::BgraPicture onePass = (c.bodyless ? second : bench).Frame(true, &onePassPreview);
  // With the mirror on (as by default) over a picture, the window's own picture is made
  // both ways too, and must agree as closely.
  const bool previews = !c.blur;
  EXPECT_EQ(layeredPreview.width == W, previews);
  EXPECT_EQ(onePassPreview.width == W, previews);
  for (const auto& [a, b] : previews ? std::vector<std::pair<const picture::BgraPicture*, const picture::BgraPicture*>>{
                                           {&onePass, &layered}, {&onePassPreview, &layeredPreview}}
                                     : std::vector<std::pair<const picture::BgraPicture*, const picture::BgraPicture*>>{
                                           {&onePass, &layered}}) {
    const Difference d = Compare(*a, *b);
    // Rounding differs by a level here and there, the band's blur (made at the same low
    // resolution both ways) by a few: at most 6 levels, under 0.3 on average, and fewer
    // than 1 byte in 2000 more than 2 levels apart. The blurred room of a camera of another
    // size is scaled twice by the layered drawing (to the camera's size, then to the
    // output's) and once in one pass, which softens its fine grain a little more: at most
    // 8 levels, under 0.6 on average, fewer than 1 byte in 500 more than 2 apart.
    // The border of a turned camera frame is smoothed by the share of each pixel inside it
    // in one pass and by the rasteriser in the layered drawing: up to 14 levels on that line.
    const bool scaledTwice = c.blur && (c.width != W || c.height != H);
    const bool turned = c.subject.turn != 0;
    EXPECT_LT(d.mean, scaledTwice ? 0.6 : 0.3) << "most " << d.most;
    EXPECT_LE(d.most, turned ? 14 : scaledTwice ? 8 : 6);
    EXPECT_LT(d.shareAbove2, scaledTwice ? 0.002 : 0.0005) << "mean " << d.mean << ", most " << d.most;
  }
  EngineSetEdgeBlend(0.5f);
  Atomics().blurBackground = false;
  Atomics().bodyless = false;
  MutexLock lock(EngineStateMutex);
  Choices().backgroundName.clear();
  Choices().subjectFit = ItemFit{};
}

}  // namespace

// The cases run as three tests, so that ctest runs them side by side.
TEST(OnePassComposition, MatchesTheLayeredDrawingWithinAFewLevels) {
  if (MissingTheModelOrPhotographs()) GTEST_SKIP() << "no person_mask.onnx or no shared photographs";
  for (const Case c : {Case{"picture", false, 0.5f}, Case{"picture, widest band", false, 1.0f},
                       Case{"blurred room", true, 0.5f}, Case{"picture, no band", false, 0.0f}}) {
    SCOPED_TRACE(c.name);
    CompareBothWays(c);
  }
}

// Cameras of other sizes cover the output scaled: a 4:3 one cropped above and below, a larger
// one shrunk.
TEST(OnePassComposition, MatchesTheLayeredDrawingFromCamerasOfOtherSizes) {
  if (MissingTheModelOrPhotographs()) GTEST_SKIP() << "no person_mask.onnx or no shared photographs";
  for (const Case c : {Case{"640 x 480 camera, picture", false, 0.5f, 640, 480},
                       Case{"640 x 480 camera, blurred room", true, 0.5f, 640, 480},
                       Case{"1920 x 1080 camera, picture", false, 0.5f, 1920, 1080},
                       Case{"1920 x 1080 camera, blurred room", true, 1.0f, 1920, 1080}}) {
    SCOPED_TRACE(c.name);
    CompareBothWays(c);
  }
}

TEST(OnePassComposition, MatchesTheLayeredDrawingWithThePersonPlacedOrBodyless) {
  if (MissingTheModelOrPhotographs()) GTEST_SKIP() << "no person_mask.onnx or no shared photographs";
  for (const Case c : {Case{"own body cut out, picture", false, 0.5f, W, H, true},
                       Case{"person moved, scaled and turned", false, 0.5f, W, H, false, ItemFit{0.6f, 0.2f, 0.1f, 0.3f}},
                       Case{"person moved up and left, widest band", false, 1.0f, W, H, false,
                            ItemFit{1.3f, -0.3f, 0.2f, -0.5f}},
                       Case{"640 x 480 camera, person moved and turned", false, 0.5f, 640, 480, false,
                            ItemFit{0.5f, -0.25f, 0, 1}}}) {
    SCOPED_TRACE(c.name);
    CompareBothWays(c);
  }
}

// The placement of the cut-out person: the feet go x frame widths right and y up, the scale
// is held to 0.1 .. 1.5 and turns about the middle of the scaled picture; whatever the
// numbers, the matrix stays finite and invertible, so the drawing never meets a broken one.
TEST(SubjectPlacement, FeetMoveByTheOffsetsAndTheScaleIsHeld) {
  constexpr float FW = 640, FH = 480;
  EXPECT_TRUE(SubjectTransform(ItemFit{}, FW, FH).IsIdentity());
  struct Case {
    const char* name;
    ItemFit fit;
    float k;  // the scale that shows
  };
  for (const Case& c : {Case{"moved and shrunk", ItemFit{0.5f, 0.25f, -0.1f, 0}, 0.5f},
                        Case{"three times held to 1.5", ItemFit{3, 0, 0, 0}, 1.5f},
                        Case{"zero held to 0.1", ItemFit{0, 0.1f, 0.1f, 0}, 0.1f},
                        Case{"turned a quarter", ItemFit{1, 0, 0, 1.5707964f}, 1}}) {
    SCOPED_TRACE(c.name);
    const gfx::Matrix m = SubjectTransform(c.fit, FW, FH);
    const float turn = c.fit.turn;
    // The middle of the scaled picture is where the turn leaves it.
    const gfx::Point middle{FW / 2 + c.fit.x * FW, FH - c.fit.y * FW - FH * c.k / 2};
    const gfx::Point top = m.TransformPoint({FW / 2, 0});
    const gfx::Point centre = m.TransformPoint({FW / 2, FH / 2});
    EXPECT_NEAR(centre.x, middle.x, 0.01f);
    EXPECT_NEAR(centre.y, middle.y, 0.01f);
    // The top of the picture, half the scaled height above the middle, turned clockwise.
    EXPECT_NEAR(top.x, middle.x + std::sin(turn) * FH * c.k / 2, 0.01f);
    EXPECT_NEAR(top.y, middle.y - std::cos(turn) * FH * c.k / 2, 0.01f);
  }
  for (const ItemFit fit : {ItemFit{1, 3e38f, -3e38f, 0}, ItemFit{1, 0, 0, 3e38f}, ItemFit{-3e38f, 0, 0, 0}}) {
    gfx::Matrix m = SubjectTransform(fit, FW, FH);
    for (const float v : {m.m11, m.m12, m.m21, m.m22, m.dx, m.dy}) EXPECT_TRUE(std::isfinite(v));
    EXPECT_TRUE(m.Invert());
  }
}

namespace {

// The kept people come back in bands cut at the floating people's chins; below a floating
// chin, the camera stays out of a band 2.6 face widths either side of that person.
TEST(OtherBodies, ClipsAroundKeptPeopleLeaveOutTheBodiesBelowFloatingChins) {
  struct Case {
    const char* what;
    std::vector<BodyCircle> kept, floating;
    std::vector<gfx::Rect> clips;
  };
  const Case cases[] = {
      {"nobody kept", {}, {{640, 300, 100}}, {}},
      {"one kept person, nobody floating", {{300, 200, 50}}, {}, {{150, 0, 450, 720}}},
      {"kept at the left edge is cut at the frame", {{40, 200, 50}}, {}, {{0, 0, 190, 720}}},
      {"a floating wearer beside a kept person cuts the span below the chin",
       {{300, 200, 50}},
       {{500, 100, 100}},  // chin at 160, cut 240..760
       {{150, 0, 450, 160}, {150, 160, 240, 720}}},
      {"a floating wearer over the whole span leaves only the band above the chin",
       {{640, 300, 50}},
       {{640, 200, 100}},  // chin at 260, cut 380..900
       {{490, 0, 790, 260}}},
      {"a floating chin inside a kept span splits it in two",
       {{640, 300, 200}},  // span 40..1240
       {{640, 100, 50}},   // chin at 130, cut 510..770
       {{40, 0, 1240, 130}, {40, 130, 510, 720}, {770, 130, 1240, 720}}},
      {"a chin below the frame adds no band", {{300, 200, 50}}, {{900, 800, 100}}, {{150, 0, 450, 720}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<gfx::Rect> clips = OtherBodyClips(c.kept, c.floating, 1280, 720);
    ASSERT_EQ(clips.size(), c.clips.size());
    for (size_t i = 0; i < clips.size(); ++i) {
      EXPECT_FLOAT_EQ(clips[i].left, c.clips[i].left) << i;
      EXPECT_FLOAT_EQ(clips[i].top, c.clips[i].top) << i;
      EXPECT_FLOAT_EQ(clips[i].right, c.clips[i].right) << i;
      EXPECT_FLOAT_EQ(clips[i].bottom, c.clips[i].bottom) << i;
    }
  }
}

}  // namespace

TEST(SourceCrop, TheFittedPictureNarrowedByTheZoomAroundItsClampedCentre) {
  struct Case {
    float sourceWidth, sourceHeight, zoom, centreX, centreY, targetWidth, targetHeight;
    gfx::Rect expected;
  } cases[] = {
      // Zoom 1 (or below) gives the whole fitted picture whatever the centre.
      {1280, 720, 1, 0.9f, 0.1f, 1280, 720, {0, 0, 1280, 720}},
      {1280, 720, 0.5f, 0.2f, 0.7f, 1280, 720, {0, 0, 1280, 720}},
      // Zoom 2 with the centre at the corner: the top-left quarter (the centre is clamped to 0.25).
      {1280, 720, 2, 0, 0, 1280, 720, {0, 0, 640, 360}},
      {1280, 720, 2, 1, 1, 1280, 720, {640, 360, 1280, 720}},
      // A 4:3 picture in a 16:9 target: fitted between side bars, the zoom inside it.
      {640, 480, 1, 0.5f, 0.5f, 1280, 720, {160, 0, 1120, 720}},
      {640, 480, 4, 0.5f, 0.5f, 1280, 720, {520, 270, 760, 450}},
  };
  for (const Case& c : cases) {
    const gfx::Rect r = SourceCropRect(c.sourceWidth, c.sourceHeight, c.zoom, c.centreX, c.centreY, c.targetWidth,
                                       c.targetHeight);
    EXPECT_FLOAT_EQ(r.left, c.expected.left);
    EXPECT_FLOAT_EQ(r.top, c.expected.top);
    EXPECT_FLOAT_EQ(r.right, c.expected.right);
    EXPECT_FLOAT_EQ(r.bottom, c.expected.bottom);
  }
}
