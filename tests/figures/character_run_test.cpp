// The real program wearing each character on the shared photograph: the dump shows the
// character over the face, its eyes near the tracked eyes, and the room around unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/support/program_runner.h"
#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;
using namespace visiontest;

namespace {

constexpr int W = 1280, H = 720;

// The photograph at twice its size, 100 px up and left: where its eyes are in the frame.
gfx::Point InFrame(gfx::Point photo) { return {photo.x * 2 - 100, photo.y * 2 - 100}; }

struct Rgb {
  int r, g, b;
};

class Picture {
 public:
  explicit Picture(std::vector<uint8_t> bgra) : pixels_(std::move(bgra)) {}
  bool Empty() const { return pixels_.size() != static_cast<size_t>(W) * H * 4; }
  Rgb At(int x, int y) const {
    const uint8_t* p = &pixels_[(static_cast<size_t>(std::clamp(y, 0, H - 1)) * W + std::clamp(x, 0, W - 1)) * 4];
    return {p[2], p[1], p[0]};
  }

 private:
  std::vector<uint8_t> pixels_;
};

// The dump (a BMP) as BGRA pixels, through ffmpeg.
Picture ReadDump(const fs::path& bmp) {
  const fs::path raw = bmp.string() + ".raw";
  if (!qvtest::RunQuiet("ffmpeg -nostdin -y -loglevel error -i '" + bmp.string() +
                        "' -f rawvideo -pix_fmt bgra '" + raw.string() + "'"))
    return Picture({});
  std::ifstream in(raw, std::ios::binary);
  return Picture(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

int Difference(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// Whether some pixel within `radius` of a point passes the test.
template <typename Test>
bool Near(const Picture& picture, gfx::Point at, float radius, Test test) {
  for (int y = static_cast<int>(at.y - radius); y <= at.y + radius; ++y)
    for (int x = static_cast<int>(at.x - radius); x <= at.x + radius; ++x)
      if (std::hypot(x - at.x, y - at.y) <= radius && test(picture.At(x, y))) return true;
  return false;
}

}  // namespace

TEST(CharacterRun, EveryCharacterCoversTheFaceAndLeavesTheRoom) {
  if (RealModelsFolder().empty()) GTEST_SKIP() << "no real models";
  const fs::path clip = MakeFaceClip("still.mp4", "[0]scale=1024:1024[p];[1][p]overlay=x=-100:y=-100", 3);
  if (clip.empty()) return;
  const std::vector<Frame> frames = ReadFrames(clip);
  ASSERT_GT(frames.size(), 60u);
  const Frame& camera = frames[60];
  auto cameraAt = [&](int x, int y) {
    const uint8_t* p = &camera.pixels[(static_cast<size_t>(y) * W + x) * 4];
    return Rgb{p[2], p[1], p[0]};
  };
  const gfx::Point leftEye = InFrame(PhotoLeftEye), rightEye = InFrame(PhotoRightEye);

  struct Case {
    const char* face;
    bool googly;
    bool (*skin)(Rgb);  // the character's own colour
  } cases[] = {
      {"murrel", false, [](Rgb c) { return c.b > c.r + 40; }},
      {"orange", false, [](Rgb c) { return c.r > c.b + 100 && c.g > c.b; }},
      {"banana", false, [](Rgb c) { return c.r > 160 && c.g > 140 && c.b < c.g - 60; }},
      {"broccoli", false, [](Rgb c) { return c.g > c.r + 20 && c.g > c.b + 20; }},
      {"googly", true, [](Rgb c) { return c.b > c.r + 40; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.face);
    ProgramRun run(std::string("character-") + c.face);
    for (const char* picture : {"murrel.png", "orange.png", "banana.png", "broccoli.png"})
      fs::create_symlink(fs::path(QV_BIN_DIR) / picture, run.Folder() / picture);
    const fs::path dump = run.Folder() / "dump.bmp";
    const pid_t pid = run.Start({"--headless", "--no-camera", "--file", clip.string(), "--frames", "70", "--face",
                                 c.face, "--dump", dump.string(), "--dump-at", "60"});
    ASSERT_EQ(ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
    const std::string log = run.LogText();
    EXPECT_EQ(log.find("figures: "), std::string::npos) << log;
    std::smatch found;
    ASSERT_TRUE(std::regex_search(log, found, std::regex(R"(wearer: found at ([0-9]+), ([0-9]+) \(width ([0-9]+)\))")))
        << log;
    const gfx::Point centre{std::stof(found[1]), std::stof(found[2])};
    const float width = std::stof(found[3]);
    const Picture drawn = ReadDump(dump);
    ASSERT_FALSE(drawn.Empty());

    // The character's own colour above the eye line, where the forehead was.
    EXPECT_TRUE(c.skin(drawn.At(static_cast<int>(centre.x), static_cast<int>(centre.y - 0.25f * width))));
    // Its eyes near the tracked eyes: the wearer's dark eyes (or a googly eye's white).
    for (gfx::Point eye : {leftEye, rightEye}) {
      EXPECT_TRUE(Near(drawn, eye, 0.25f * width, [&](Rgb p) {
        return c.googly ? p.r > 225 && p.g > 225 && p.b > 225 : p.r + p.g + p.b < 150;
      })) << "eye at " << eye.x << ", " << eye.y;
    }
    // The face area changed, the room far from it did not.
    long faceChange = 0, roomChange = 0;
    int faceCount = 0, roomCount = 0;
    for (int y = 0; y < H; y += 4)
      for (int x = 0; x < W; x += 4) {
        const float d = std::hypot(x - centre.x, y - centre.y);
        const int change = Difference(drawn.At(x, y), cameraAt(x, y));
        if (d < 0.3f * width) faceChange += change, ++faceCount;
        else if (d > 1.5f * width) roomChange += change, ++roomCount;
      }
    EXPECT_GT(faceChange / faceCount, 60);
    EXPECT_LT(roomChange / roomCount, 3);
  }
}
