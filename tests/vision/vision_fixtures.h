// What the vision tests share: fixture models with known outputs, the real models and the
// shared photograph, face clips made from it with ffmpeg, and camera pictures.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vision/internal.h"

namespace visiontest {

// The test program's temp folder, removed when the program ends.
const std::filesystem::path& TempFolder();

// The outputs that a pair of fixture models (face_detector.onnx, face_mesh.onnx) give for any
// input. By default the detector finds nothing and the mesh is a point at the crop's centre
// with a high presence.
struct FixtureOutputs {
  std::vector<float> boxes = std::vector<float>(896 * 16, 0.0f);
  std::vector<float> scores = std::vector<float>(896, -20.0f);  // logits
  std::vector<float> mesh = std::vector<float>(478 * 3, 128.0f);
  float presence = 20.0f;  // logit

  // A find at an anchor: its logit, box centre offset and size and the two eye key points,
  // all in 128-pixel units from the anchor.
  void AddFind(int anchor, float logit, float dx, float dy, float size, gfx::Point firstEye = {-2, 0}, gfx::Point secondEye = {2, 0});
  // Mesh point k at (x, y, z) in pixels of the 256 × 256 crop.
  void SetMeshPoint(int k, float x, float y, float z = 0);
};

// Builds one model folder per set with /usr/bin/python3 (python3-onnx), all in one run.
// Fails the calling test (and gives empty paths) when the tool is missing or fails.
std::vector<std::filesystem::path> MakeFixtureModels(const std::vector<FixtureOutputs>& sets);

// A face drawn onto the mesh's point sets, measured in its own frame: u along the eye line,
// v down the face, from the eyes' midpoint. Points of no set sit in the face's middle.
struct FaceShape {
  gfx::Point centre{300, 200};  // the eyes' midpoint in the picture
  float roll = 0;       // radians
  bool mirrored = false;  // the mesh's first eye on the picture's right
  float eyeGap = 40;
  float eyeWidth = 16;
  float firstEyeHeight = 6;
  float secondEyeHeight = 6;
  float browLift = 12;
  float mouthDrop = 45;
  float mouthWidth = 50;
  float mouthHeight = 20;
  float innerHeight = 10;
  float ovalWidth = 120;
  float ovalHeight = 170;
  float ovalDrop = 20;  // the oval's middle below the eye line
  float ovalShift = 0;  // along the eye line
  gfx::Point irisShift;

  // A point of the face's own frame in the picture.
  gfx::Point At(float u, float v) const;
};
// The 478 mesh points of the shape.
std::vector<gfx::Point> FacePoints(const FaceShape& shape);

// Options for light test sessions: the processor, one thread.
ModelOptions TestModelOptions();

// The folder holding the real models (face_detector.onnx, face_mesh.onnx); with CI set a
// missing model fails the test, elsewhere the caller skips on an empty path.
std::filesystem::path RealModelsFolder();

// A BGRA camera picture that owns its pixels.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  CameraPicture Picture() const { return {pixels.data(), width, height, pixels.size()}; }
};
Frame SolidFrame(int width, int height, uint8_t blue, uint8_t green, uint8_t red);
// The colour of a frame at (x, y), the point clamped to the frame's edges.
struct FrameRgb {
  int r, g, b;
};
FrameRgb RgbAt(const Frame& frame, float x, float y);
inline FrameRgb RgbAt(const Frame& frame, gfx::Point p) { return RgbAt(frame, p.x, p.y); }

// A clip of the astronaut photograph made by ffmpeg: `filter` is a filter graph whose input
// [0] is the photograph (looped) and [1] a black 1280 × 720 background; its output is the
// clip's picture. Empty (and skipped or failed as above) without the photograph. The clip is
// shared with the other tests that ask for the same (qvtest::MadeOnce): read it only.
std::filesystem::path MakeFaceClip(const std::string& name, const std::string& filter, double seconds);
// The photograph `height` pixels high, its top at `top`, in the middle of a plain blue-grey
// room (0x6080a0), turning a little so the face is followed as a live one.
std::filesystem::path MakeRoomClip(const std::string& name, int height, int top, double seconds);
// A picture file the program wrote (a --dump BMP) as BGRA pixels of the given size, read
// through ffmpeg; empty pixels when it cannot be read or has another size.
Frame ReadPictureFile(const std::filesystem::path& file, int width, int height);
// Every picture of a clip as the program's video reader gives it.
std::vector<Frame> ReadFrames(const std::filesystem::path& clip);

// Where the photograph's features are, in its own 512 × 512 pixels.
constexpr gfx::Point PhotoLeftEye{204.0f, 101.0f};
constexpr gfx::Point PhotoRightEye{245.5f, 103.0f};
constexpr gfx::Point PhotoNose{224.5f, 131.0f};  // the nose's lower end, between the nostrils
constexpr gfx::Point PhotoMouth{223.5f, 145.0f};

// The face tests' log: the process log goes to a fresh file while the object lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::string Text() const;
  int Count(const std::string& text) const;

 private:
  std::filesystem::path path_;
};

float Distance(gfx::Point a, gfx::Point b);

}  // namespace visiontest
