// The cut-out measured against a truth: the astronaut photograph cut through an outline of
// our own (traced by hand around the hair, the face, the collar ring and the suit, the held
// helmet left out), laid over rooms through that known alpha, and the engine asked to put a
// picture in place of the room. Its frames, with the real models, are compared with the
// ideal frames (the same person through the same alpha over the picture): over a plain room,
// a busy one, one with strong edges beside the head, and with the person moving.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>


#include "base/base.h"
#include "base/debug_switches.h"
#include "engine/engine_object.h"
#include "platform/vcam/vcam.h"
#include "tests/video/media_fixtures.h"

namespace fs = std::filesystem;

namespace {

constexpr int W = 1280, H = 720;
// The photograph at 717 × 717 with its top left at (281, 3): its foot on the frame's bottom.
constexpr int PhotoSide = 717, PhotoLeft = 281, PhotoTop = 3;
constexpr float PhotoScale = PhotoSide / 512.0f;
constexpr int WrongLevels = 48;  // a pixel more than this off in any channel is wrong
constexpr int BandPixels = 6;    // the edge band: this far either side of the true edge
constexpr int MostShift = 64;    // the moving person's reach either side

// The person's outline in the photograph's own 512 × 512 pixels, clockwise from the bottom
// left: the suit's left side, the collar ring, the hair, the face's right side, the ring and
// the right shoulder, then along the helmet's edge down to the bottom. Where it meets the
// photograph's plain backdrop it lies half a pixel inside the person's own edge, so that no
// sliver of that backdrop passes for the person.
constexpr gfx::Point Outline[] = {
    {20, 512}, {20, 450}, {22, 400}, {27, 350}, {35, 315}, {45, 285}, {57, 255}, {75, 235}, {100, 220},
    {99.75, 217}, {107, 212}, {109, 211.75}, {110, 210.75}, {112, 206.25}, {114, 200}, {114.5, 197},
    {113.75, 193.75}, {115, 187.5}, {119, 187.25}, {119.25, 185.75}, {121.75, 182.25}, {121.5, 180.5},
    {123.5, 176.5}, {125.5, 174.25}, {127.75, 174}, {131, 169.25}, {132.25, 166.25}, {135.5, 163}, {142.5, 157.5},
    {145.25, 156.5}, {148.5, 156.25}, {151.5, 155.5}, {162.5, 150}, {183, 148.25}, {183, 145}, {181.5, 131.75},
    {179.25, 131.25}, {178.5, 130.25}, {175.75, 129}, {174.75, 127.75}, {172.75, 124.75}, {170, 118.75},
    {165.5, 112.5}, {159.5, 106.75}, {157.75, 104.25}, {156.5, 101.25}, {154.5, 92.25}, {154.5, 89}, {155.25, 86},
    {155.25, 82.75}, {154.25, 79.5}, {153.25, 71.25}, {153.25, 68}, {155, 61}, {156.5, 58}, {160.75, 53.5},
    {167, 48.75}, {169, 46.5}, {174.25, 42.75}, {178.5, 38.5}, {189, 32.5}, {190, 31}, {193.75, 28.75},
    {196, 26.75}, {201.5, 23.5}, {207.25, 21.25}, {208.75, 21}, {210.5, 21.5}, {213.25, 20.75}, {220.5, 17.75},
    {229.5, 15.5}, {240.25, 16}, {243.5, 17}, {260.5, 24}, {264.5, 26.5}, {270.25, 29.25}, {273.25, 30.25},
    {283.75, 38}, {286.75, 41.5}, {292, 51.25}, {294.5, 57}, {295.75, 61.25}, {295.75, 64.75}, {298, 70.25},
    {300.5, 85}, {300, 92.5}, {298, 98}, {297.75, 99.5}, {296, 103.75}, {296, 105.5}, {293.25, 111.5},
    {288, 118.75}, {286, 120.75}, {281.25, 124.5}, {278, 127.75}, {274.25, 133.5}, {271.75, 135.5},
    {270.25, 136.25}, {266.75, 136.25}, {263.5, 149}, {258, 159}, {256.5, 163.25}, {254.5, 172}, {255.25, 173.5},
    {254.75, 175}, {264.75, 180.5}, {270, 184.25}, {278.5, 192}, {287.5, 201.75}, {293, 209}, {298.25, 218.25},
    {300, 222.5}, {303.25, 233.25}, {305, 235.75}, {319.5, 244}, {328, 251.5}, {332, 254.25}, {339.5, 262.25},
    {340.75, 265.5}, {344, 270.75}, {346, 276.25}, {347.75, 283.75}, {349.25, 286.5}, {350.5, 287.5},
    {352.25, 291.5}, {355, 303.25}, {358, 304.5}, {361, 320}, {362, 345}, {350, 350}, {325, 367}, {300, 395},
    {285, 430}, {279, 470}, {277.5, 512},
};

fs::path MediaFolder() { return fs::path(QV_SOURCE_DIR) / ".." / "shared" / "media"; }

// A picture file as BGRA bytes at the given size, scaled by ffmpeg.
std::vector<uint8_t> ReadScaled(const fs::path& file, int width, int height) {
  const fs::path raw = videotest::TempFolder() / (file.stem().string() + "-" + std::to_string(width) + ".raw");
  const std::string command = "ffmpeg -nostdin -y -loglevel error -i '" + file.string() + "' -vf scale=" +
                              std::to_string(width) + ":" + std::to_string(height) +
                              " -frames:v 1 -f rawvideo -pix_fmt bgra '" + raw.string() + "'";
  std::vector<uint8_t> pixels;
  if (std::system(command.c_str()) != 0) return pixels;
  pixels.resize(static_cast<size_t>(width) * height * 4);
  std::ifstream(raw, std::ios::binary).read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  return pixels;
}

// The outline's coverage of each pixel of a canvas (MostShift wider on both sides than the
// frame), 4 × 4 samples a pixel: the crossings of each sample row with the outline's edges,
// spans filled between pairs of them.
std::vector<float> OutlineAlpha(int width) {
  std::vector<float> alpha(static_cast<size_t>(width) * H, 0.0f);
  constexpr int S = 4;
  const int n = static_cast<int>(std::size(Outline));
  std::vector<float> crossings;
  for (int y = 0; y < H; ++y)
    for (int sy = 0; sy < S; ++sy) {
      const float fy = y + (sy + 0.5f) / S;
      const float v = (fy - PhotoTop) / PhotoScale;  // in the photograph
      crossings.clear();
      for (int i = 0, j = n - 1; i < n; j = i++) {
        const gfx::Point a = Outline[i], b = Outline[j];
        if ((a.y > v) != (b.y > v)) crossings.push_back((b.x - a.x) * (v - a.y) / (b.y - a.y) + a.x);
      }
      std::sort(crossings.begin(), crossings.end());
      for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
        // The span in canvas pixels, each of its pixels covered by the share of S samples inside.
        const float from = crossings[k] * PhotoScale + PhotoLeft + MostShift;
        const float to = crossings[k + 1] * PhotoScale + PhotoLeft + MostShift;
        for (int x = std::max(0, static_cast<int>(from)); x < std::min(width, static_cast<int>(to) + 1); ++x) {
          const float covered = std::clamp(std::min(to, x + 1.0f) - std::max(from, static_cast<float>(x)), 0.0f, 1.0f);
          alpha[static_cast<size_t>(y) * width + x] += covered / S;
        }
      }
    }
  return alpha;
}

// Where a canvas pixel lies against the outline: more than BandPixels outside or inside it,
// or in the band around the edge.
enum class Place : uint8_t { Outside, Band, Inside };

std::vector<Place> Places(const std::vector<float>& alpha, int width) {
  // A pixel of the band has a pixel of the other side within BandPixels.
  std::vector<Place> places(alpha.size());
  std::vector<int> reach;
  for (int dy = -BandPixels; dy <= BandPixels; ++dy)
    reach.push_back(static_cast<int>(std::sqrt(static_cast<double>(BandPixels * BandPixels - dy * dy))));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < width; ++x) {
      const float a = alpha[static_cast<size_t>(y) * width + x];
      const bool in = a >= 1.0f, out = a <= 0.0f;
      bool other = !in && !out;
      for (int dy = -BandPixels; dy <= BandPixels && !other; ++dy) {
        const int v = y + dy;
        if (v < 0 || v >= H) continue;
        const int r = reach[dy + BandPixels];
        for (int u = std::max(0, x - r); u <= std::min(width - 1, x + r) && !other; ++u) {
          const float b = alpha[static_cast<size_t>(v) * width + u];
          other = in ? b < 1.0f : b > 0.0f;
        }
      }
      places[static_cast<size_t>(y) * width + x] = other ? Place::Band : in ? Place::Inside : Place::Outside;
    }
  return places;
}

struct Measures {
  double wrongShare = 0;     // of the frame, more than WrongLevels off in any channel
  int roomKept = 0;          // wrong pixels more than BandPixels outside the person
  int holes = 0;             // wrong pixels more than BandPixels inside
  double bandError = 0;      // mean of the channels' differences in the band
};

struct Room {
  const char* name;
  std::vector<uint8_t> pixels;  // W × H BGRA
};

// The scene's frames: the person `shift` pixels to the right over the room, with the
// camera's noise of up to `noise` levels a channel.
struct Scene {
  const std::vector<uint8_t>& person;  // PhotoSide × PhotoSide BGRA
  const std::vector<float>& alpha;     // the canvas
  int canvasWidth;

  float AlphaAt(int x, int y, int shift) const {
    const int u = x - shift + MostShift;
    return alpha[static_cast<size_t>(y) * canvasWidth + u];
  }
  const uint8_t* PersonAt(int x, int y, int shift) const {
    const int u = std::clamp(x - shift - PhotoLeft, 0, PhotoSide - 1), v = std::clamp(y - PhotoTop, 0, PhotoSide - 1);
    return person.data() + (static_cast<size_t>(v) * PhotoSide + u) * 4;
  }
  // The person through the alpha over `under`, with noise from `random` when given.
  void Compose(const std::vector<uint8_t>& under, int shift, std::mt19937* random, int noise,
               std::vector<uint8_t>& out) const {
    out.resize(static_cast<size_t>(W) * H * 4);
    std::uniform_int_distribution<int> wobble(-noise, noise);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t at = (static_cast<size_t>(y) * W + x) * 4;
        const float a = AlphaAt(x, y, shift);
        const uint8_t* p = PersonAt(x, y, shift);
        for (int c = 0; c < 3; ++c) {
          float v = p[c] * a + under[at + c] * (1 - a);
          if (random) v += static_cast<float>(wobble(*random));
          out[at + c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
        out[at + 3] = 255;
      }
  }
};

Measures Measure(const std::vector<uint8_t>& frame, const std::vector<uint8_t>& ideal, const std::vector<Place>& places,
                 int canvasWidth, int shift) {
  Measures m;
  size_t wrong = 0, band = 0;
  double bandSum = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const size_t at = (static_cast<size_t>(y) * W + x) * 4;
      int most = 0, sum = 0;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(int(frame[at + c]) - int(ideal[at + c]));
        most = std::max(most, d);
        sum += d;
      }
      const Place place = places[static_cast<size_t>(y) * canvasWidth + x - shift + MostShift];
      const bool isWrong = most > WrongLevels;
      wrong += isWrong;
      if (isWrong && place == Place::Outside) ++m.roomKept;
      if (isWrong && place == Place::Inside) ++m.holes;
      if (place == Place::Band) {
        ++band;
        bandSum += sum / 3.0;
      }
    }
  m.wrongShare = static_cast<double>(wrong) / (static_cast<double>(W) * H);
  m.bandError = band ? bandSum / static_cast<double>(band) : 0;
  return m;
}

// Rooms made here: a plain blue-grey wall; a light wall with dark posts and a dark rail
// beside and behind the head.
std::vector<uint8_t> PlainRoom() {
  std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) pixels[i] = 0xA0, pixels[i + 1] = 0x80, pixels[i + 2] = 0x60, pixels[i + 3] = 255;
  return pixels;
}

std::vector<uint8_t> PostsRoom() {
  std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool dark = (x % 64) < 12 || (y >= 90 && y < 104) || (y >= 250 && y < 262);
      uint8_t* p = pixels.data() + (static_cast<size_t>(y) * W + x) * 4;
      p[0] = dark ? 24 : 214, p[1] = dark ? 22 : 222, p[2] = dark ? 20 : 226, p[3] = 255;
    }
  return pixels;
}

// The picture put in place of the room: a smooth green, far from every room and the person.
std::vector<uint8_t> GreenPicture() {
  std::vector<uint8_t> pixels(static_cast<size_t>(W) * H * 4);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint8_t* p = pixels.data() + (static_cast<size_t>(y) * W + x) * 4;
      p[0] = 60, p[1] = static_cast<uint8_t>(170 + 40 * y / H), p[2] = static_cast<uint8_t>(30 + 40 * x / W), p[3] = 255;
    }
  return pixels;
}

struct CaseResult {
  Measures worst;   // each measure's worst over the frames measured
  int flickering = 0;  // pixels that change by more than WrongLevels between measured frames (still clips)
};

enum class RoomKind { Plain, Busy, Posts };

// The goals for every room: at most 0.5 % of the frame wrong, no room kept and no hole beyond
// the band, a mean error of at most 15 levels in it, nothing flickering. The small model with
// the edge snap does not reach them yet: each case holds the figures it reaches now, so that a
// change that makes the cut-out worse fails here. A test of its own for each room, so that
// they run side by side.
struct TruthCase {
  const char* name;
  RoomKind room;
  bool moving;
  Measures most;
  int mostFlickering;
};

// The person through the known alpha over the room, the engine's frames with the real models
// against the ideal ones.
void CutAtTheTrueEdge(const TruthCase& c) {
  const bool ci = std::getenv("CI") != nullptr;
  if (!fs::exists(fs::path(QV_BIN_DIR) / "person_mask.onnx") || !fs::exists(MediaFolder() / "astronaut.png")) {
    if (ci) FAIL() << "person_mask.onnx or the shared photographs are missing";
    GTEST_SKIP() << "no person_mask.onnx or no shared photographs";
  }
  // The frames are compared one by one, so none may reuse an older mask for being slow.
  SetDebugSwitchForTests(DebugSwitch::Governor, "0");

  const std::vector<uint8_t> person = ReadScaled(MediaFolder() / "astronaut.png", PhotoSide, PhotoSide);
  ASSERT_FALSE(person.empty()) << "ffmpeg could not scale the photograph";
  std::vector<uint8_t> room;
  if (c.room == RoomKind::Plain) room = PlainRoom();
  if (c.room == RoomKind::Posts) room = PostsRoom();
  if (c.room == RoomKind::Busy) room = ReadScaled(MediaFolder() / "coffee.png", W, H);
  ASSERT_FALSE(room.empty()) << "ffmpeg could not scale the photograph of the room";
  const int canvasWidth = W + 2 * MostShift;
  const std::vector<float> alpha = OutlineAlpha(canvasWidth);
  const std::vector<Place> places = Places(alpha, canvasWidth);
  const Scene scene{person, alpha, canvasWidth};
  const std::vector<uint8_t> green = GreenPicture();
  const fs::path pictureFile = videotest::TempFolder() / "truth-picture.png";
  ASSERT_TRUE(WritePngFile(pictureFile, green.data(), W, H));
  const char* dumps = std::getenv("QV_TRUTH_DUMPS");  // a folder for the worst frame of each case

  constexpr int WarmUp = 8, Measured = 16;
  EngineSetFaceKind(MyFace);
  {
    MutexLock lock(EngineStateMutex);
    Choices().backgroundName = pictureFile.string();
  }
  EngineOptions options;
  Engine engine(options, video::SystemCameras());
  std::vector<uint8_t> camera, ideal, frame(vcam::FrameBytes);
  std::mt19937 random(7);
  auto shiftAt = [&](int i) { return c.moving ? static_cast<int>(std::lround(48 * std::sin(i * 0.21))) : 0; };
  scene.Compose(room, shiftAt(0), &random, 3, camera);
  ASSERT_TRUE(Succeeded(engine.PrepareForBenchmark(W, H, camera.data())));
  engine.LoadModelsForBenchmark(QV_BIN_DIR);
  const std::string sectionName = "/QuillvaneTruth." + std::to_string(getpid());
  std::unique_ptr<vcam::SectionHost> section;
  ASSERT_EQ(vcam::SectionHost::Create(sectionName, section), S_OK);
  engine.OpenSectionForBenchmark(sectionName);

  CaseResult run;
  std::vector<uint8_t> lowest, highest, worstFrame, worstIdeal;
  int worstShift = 0;
  double worstShare = -1;
  for (int i = 0; i < WarmUp + Measured; ++i) {
    const int shift = shiftAt(i);
    scene.Compose(room, shift, &random, 3, camera);
    engine.CameraFrameForBenchmark() = camera;
    Engine::FrameTimes times;
    ASSERT_TRUE(engine.MakeFrameForBenchmark(i, times));
    ASSERT_TRUE(vcam::ReadSectionFrame(section->Data(), frame.data(), 2000).has_value());
    if (i < WarmUp) continue;
    scene.Compose(green, shift, nullptr, 0, ideal);
    const Measures m = Measure(frame, ideal, places, canvasWidth, shift);
    run.worst.wrongShare = std::max(run.worst.wrongShare, m.wrongShare);
    run.worst.roomKept = std::max(run.worst.roomKept, m.roomKept);
    run.worst.holes = std::max(run.worst.holes, m.holes);
    run.worst.bandError = std::max(run.worst.bandError, m.bandError);
    if (m.wrongShare > worstShare) worstShare = m.wrongShare, worstFrame = frame, worstIdeal = ideal, worstShift = shift;
    if (lowest.empty()) lowest = highest = frame;
    for (size_t k = 0; k < frame.size(); ++k)
      lowest[k] = std::min(lowest[k], frame[k]), highest[k] = std::max(highest[k], frame[k]);
  }
  (void)section->Remove();
  if (!c.moving)
    for (size_t p = 0; p < lowest.size(); p += 4) {
      int most = 0;
      for (int k = 0; k < 3; ++k) most = std::max(most, highest[p + k] - lowest[p + k]);
      run.flickering += most > WrongLevels;
    }
  if (dumps) {
    const std::string stem = std::string(dumps) + "/" + std::string(c.name).substr(0, 16);
    WritePngFile(stem + "-frame.png", worstFrame.data(), W, H);
    WritePngFile(stem + "-camera.png", camera.data(), W, H);
    // The wrong pixels: red outside the person, blue inside; in the band yellow where the
    // truth is the room, cyan where it is the person.
    std::vector<uint8_t> map(worstFrame.size(), 0);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const size_t at = (static_cast<size_t>(y) * W + x) * 4;
        int most = 0;
        for (int k = 0; k < 3; ++k) most = std::max(most, std::abs(worstFrame[at + k] - worstIdeal[at + k]));
        const Place place = places[static_cast<size_t>(y) * canvasWidth + x - worstShift + MostShift];
        uint8_t* p = map.data() + at;
        p[3] = 255;
        p[0] = p[1] = p[2] = static_cast<uint8_t>(worstIdeal[at + 1] / 4);
        if (most > WrongLevels) {
          const bool person = scene.AlphaAt(x, y, worstShift) >= 0.5f;
          const bool band = place == Place::Band;
          p[0] = place == Place::Inside || (band && person) ? 255 : 0;  // BGRA
          p[1] = band ? 255 : 0;
          p[2] = place == Place::Outside || (band && !person) ? 255 : 0;
        }
      }
    WritePngFile(stem + "-wrong.png", map.data(), W, H);
  }
  std::printf("%-32s wrong %.2f %% | room kept %d, holes %d | band error %.1f | flickering %d\n", c.name,
              100 * run.worst.wrongShare, run.worst.roomKept, run.worst.holes, run.worst.bandError, run.flickering);
  EXPECT_LE(run.worst.wrongShare, c.most.wrongShare);
  EXPECT_LE(run.worst.roomKept, c.most.roomKept);
  EXPECT_LE(run.worst.holes, c.most.holes);
  EXPECT_LE(run.worst.bandError, c.most.bandError);
  EXPECT_LE(run.flickering, c.mostFlickering);
  MutexLock lock(EngineStateMutex);
  Choices().backgroundName.clear();
}

}  // namespace

TEST(CutOutTruth, ThePersonIsCutAtTheTrueEdgeOverAPlainRoom) {
  CutAtTheTrueEdge({"plain room", RoomKind::Plain, false, {0.0045, 0, 400, 13}, 0});
}

TEST(CutOutTruth, ThePersonIsCutAtTheTrueEdgeOverABusyRoom) {
  CutAtTheTrueEdge({"busy room", RoomKind::Busy, false, {0.12, 28500, 73000, 37}, 10});
}

TEST(CutOutTruth, ThePersonIsCutAtTheTrueEdgeBesideStrongEdges) {
  CutAtTheTrueEdge({"strong edges beside the head", RoomKind::Posts, false, {0.012, 250, 5600, 18}, 10});
}

TEST(CutOutTruth, TheMovingPersonIsCutAtTheTrueEdgeOverABusyRoom) {
  CutAtTheTrueEdge({"busy room, the person moving", RoomKind::Busy, true, {0.17, 37000, 124000, 40}, 0});
}
