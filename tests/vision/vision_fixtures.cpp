/*
 * Makes the inputs of the vision tests and reads results back. Detector and mesh outputs are
 * written as raw floats and turned into model folders by a Python script, face point sets are
 * computed from a parametric shape, and ffmpeg makes the clips and unpacks picture files. Model
 * folders and captured logs go into one temp folder that appears at first use and is deleted when
 * the program ends. The model and clip makers report a failing tool with ADD_FAILURE, which does
 * not stop the test, and return empty paths, so callers check for empty before going on.
 */
#include "tests/vision/vision_fixtures.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/video/video.h"
#include "tests/support/program_runner.h"

namespace fs = std::filesystem;

namespace visiontest {

namespace {

// Owns a uniquely named folder and deletes it with its contents. mkdtemp writes the final name
// into the pattern's own buffer, so the string is the real path afterwards; if it fails, path
// stays empty and the destructor removes nothing.
struct OwnFolder {
  fs::path path;
  OwnFolder() {
    std::string pattern = (fs::temp_directory_path() / "qv-vision-XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~OwnFolder() {
    // The error_code form reports a failed removal here; the other form would throw, and an
    // exception leaving a destructor ends the program.
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// Writes the bare floats in the machine's byte order without a header, so the reader must know the
// layout: the default boxes give 896 * 16 * 4 = 57344 bytes.
void WriteFloats(const fs::path& path, const std::vector<float>& values) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// With CI set a missing part fails the test; elsewhere the test is skipped.
bool Present(const fs::path& path, const char* what) {
  if (fs::exists(path)) return true;
  // Being set is what counts: CI with an empty value fails the test too.
  if (std::getenv("CI")) ADD_FAILURE() << what << " is missing: " << path;
  return false;
}

}  // namespace

const fs::path& TempFolder() {
  // Created on the first call and destroyed at program exit, so the returned reference holds for
  // the whole run of the tests.
  static OwnFolder folder;
  return folder.path;
}

// The eyes are given from the box centre but stored from the anchor, hence the added dx and dy:
// with dx = 1 the default first eye is stored at 1 - 2 = -1. The anchor must lie in 0 to 895,
// which is not checked, and values 8 to 15 of the row keep what they had.
void FixtureOutputs::AddFind(int anchor, float logit, float dx, float dy, float size, gfx::Point firstEye, gfx::Point secondEye) {
  scores[anchor] = logit;
  float* row = boxes.data() + anchor * 16;
  row[0] = dx, row[1] = dy, row[2] = size, row[3] = size;
  row[4] = dx + firstEye.x, row[5] = dy + firstEye.y;
  row[6] = dx + secondEye.x, row[7] = dy + secondEye.y;
}

void FixtureOutputs::SetMeshPoint(int k, float x, float y, float z) {
  mesh[k * 3] = x, mesh[k * 3 + 1] = y, mesh[k * 3 + 2] = z;
}

std::vector<fs::path> MakeFixtureModels(const std::vector<FixtureOutputs>& sets) {
  // Counts on across calls, so sets made by later tests in the same process get folders of their
  // own.
  static int made = 0;
  std::vector<fs::path> folders;
  std::string command = "/usr/bin/python3 '" + std::string(QV_SOURCE_DIR) + "/tests/vision/make_fixture_models.py'";
  for (const FixtureOutputs& set : sets) {
    const fs::path folder = TempFolder() / ("fixture-" + std::to_string(made++));
    fs::create_directories(folder);
    WriteFloats(folder / "detector_out0.raw", set.boxes);
    WriteFloats(folder / "detector_out1.raw", set.scores);
    WriteFloats(folder / "mesh_out0.raw", set.mesh);
    WriteFloats(folder / "mesh_out1.raw", {set.presence});
    command += " '" + folder.string() + "'";
    folders.push_back(folder);
  }
  if (!qvtest::RunQuiet(command)) {
    ADD_FAILURE() << "the fixture models could not be made (needs /usr/bin/python3 with python3-onnx and "
                     "python3-numpy): "
                  << command;
    // As many empty paths as sets were asked for, so a caller that indexes the result stays in
    // range after a failure.
    return std::vector<fs::path>(sets.size());
  }
  return folders;
}

gfx::Point FaceShape::At(float u, float v) const {
  // Mirroring flips u before the turn, so roll means the same for both kinds. With centre (300,
  // 200) and roll 0, At(-20, 0) is (280, 200), or (320, 200) when mirrored. Since y grows
  // downwards, a positive roll turns the face clockwise in the picture.
  const float along = mirrored ? -u : u;
  return {centre.x + along * std::cos(roll) - v * std::sin(roll), centre.y + along * std::sin(roll) + v * std::cos(roll)};
}

std::vector<gfx::Point> FacePoints(const FaceShape& shape) {
  constexpr float Pi = 3.14159265358979f;
  const FaceShape& s = shape;
  std::vector<gfx::Point> points(MeshPointCount, s.At(0, s.ovalDrop));
  // The position depends on the place in the list, j, and not on the mesh index, so reordering a
  // list moves its points.
  const auto place = [&](std::initializer_list<int> set, auto position) {
    int j = 0;
    for (int index : set) points[index] = position(j++);
  };
  // Each contour runs from its outer corner (first eye) or its corner on the picture's right
  // (second eye) through the lower lid, as the mesh's lists do.
  place({33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246}, [&](int j) {
    // Steps of 22.5 degrees down from 180: with the default shape j = 0 is the outer corner at u =
    // -28, j = 4 the lower lid at v = 3, j = 8 the inner corner at u = -12 and j = 12 the upper
    // lid at v = -3.
    const float a = Pi - static_cast<float>(j) * Pi / 8;
    return s.At(-s.eyeGap / 2 + s.eyeWidth / 2 * std::cos(a), s.firstEyeHeight / 2 * std::sin(a));
  });
  place({263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466}, [&](int j) {
    const float a = static_cast<float>(j) * Pi / 8;
    return s.At(s.eyeGap / 2 + s.eyeWidth / 2 * std::cos(a), s.secondEyeHeight / 2 * std::sin(a));
  });
  // Ten points 2 apart, from 9 before the eye's middle to 9 after it, all at the same height, so
  // the brow's lift is exactly browLift.
  place({70, 63, 105, 66, 107, 55, 65, 52, 53, 46},
        [&](int j) { return s.At(-s.eyeGap / 2 + (static_cast<float>(j) - 4.5f) * 2, -s.browLift); });
  place({300, 293, 334, 296, 336, 285, 295, 282, 283, 276},
        [&](int j) { return s.At(s.eyeGap / 2 + (static_cast<float>(j) - 4.5f) * 2, -s.browLift); });
  place({61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185}, [&](int j) {
    const float a = Pi - static_cast<float>(j) * Pi / 10;
    return s.At(s.mouthWidth / 2 * std::cos(a), s.mouthDrop + s.mouthHeight / 2 * std::sin(a));
  });
  place({78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308, 415, 310, 311, 312, 13, 82, 81, 80, 191}, [&](int j) {
    // The inner lips are 0.8 of the mouth's width, so the default corners lie at u = -20 and 20;
    // innerHeight 0 closes them to a line.
    const float a = Pi - static_cast<float>(j) * Pi / 10;
    return s.At(0.8f * s.mouthWidth / 2 * std::cos(a), s.mouthDrop + s.innerHeight / 2 * std::sin(a));
  });
  place({10, 338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377,
         152, 148, 176, 149, 150, 136, 172, 58, 132, 93, 234, 127, 162, 21, 54, 103, 67, 109},
        [&](int j) {
          // Starts at the top of the forehead and goes on in steps of 10 degrees towards positive
          // u; j = 18 is the chin, by default at v = 20 + 85 = 105.
          const float a = -Pi / 2 + static_cast<float>(j) * Pi / 18;
          return s.At(s.ovalShift + s.ovalWidth / 2 * std::cos(a), s.ovalDrop + s.ovalHeight / 2 * std::sin(a));
        });
  for (int iris = 0; iris < 2; ++iris) {
    // Both irises shift the same way in the face's own frame, as in a sideways look.
    const float u = (iris == 0 ? -1.0f : 1.0f) * s.eyeGap / 2 + s.irisShift.x;
    const int first = iris == 0 ? 468 : 473;
    // A centre and four points 3 away from it per iris fill 468 to 472 and 473 to 477, the last
    // ten of the 478 points.
    points[first] = s.At(u, s.irisShift.y);
    for (int k = 0; k < 4; ++k)
      points[first + 1 + k] = s.At(u + 3 * std::cos(static_cast<float>(k) * Pi / 2), s.irisShift.y + 3 * std::sin(static_cast<float>(k) * Pi / 2));
  }
  points[2] = s.At(0, 25);  // the nose tip
  return points;
}

ModelOptions TestModelOptions() {
  ModelOptions options;
  options.cpuOnly = true;
  options.threads = 1;
  return options;
}

fs::path RealModelsFolder() {
  const fs::path folder = QV_BIN_DIR;
  for (const char* name : {"face_detector.onnx", "face_mesh.onnx"})
    if (!Present(folder / name, "a model file")) return {};
  return folder;
}

Frame SolidFrame(int width, int height, uint8_t blue, uint8_t green, uint8_t red) {
  Frame frame{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (size_t i = 0; i < frame.pixels.size(); i += 4) {
    frame.pixels[i] = blue, frame.pixels[i + 1] = green, frame.pixels[i + 2] = red, frame.pixels[i + 3] = 255;
  }
  return frame;
}

FrameRgb RgbAt(const Frame& frame, float x, float y) {
  // The cast cuts off the fraction, so 10.9 reads pixel 10. The frame must have at least one
  // pixel, as std::clamp needs an upper bound not below the lower.
  const int cx = std::clamp(static_cast<int>(x), 0, frame.width - 1);
  const int cy = std::clamp(static_cast<int>(y), 0, frame.height - 1);
  const uint8_t* p = &frame.pixels[(static_cast<size_t>(cy) * frame.width + cx) * 4];
  return {p[2], p[1], p[0]};
}

fs::path MakeFaceClip(const std::string& name, const std::string& filter, double seconds) {
  const fs::path media = qvtest::SharedMediaFolder();
  if (media.empty()) return {};
  std::ostringstream arguments;
  // The looped photograph and the colour source have no end of their own, so -t sets the length: 8
  // seconds at 30 a second are 240 pictures. The name goes into the failure message alone;
  // MadeOnce gets the arguments.
  arguments << "-loop 1 -framerate 30 -i '" << (media / "astronaut.png").string()
            << "' -f lavfi -i color=black:size=1280x720:rate=30 -filter_complex \"" << filter << ",format=yuv420p\" -t "
            << seconds << " -r 30 -c:v libx264 -preset ultrafast -crf 16";
  // Only read by the tests and the runs, so shared by every test that asks for the same.
  const fs::path clip = qvtest::MadeOnce(arguments.str(), ".mp4");
  if (clip.empty()) ADD_FAILURE() << "ffmpeg could not make " << name << ": " << arguments.str();
  return clip;
}

fs::path MakeRoomClip(const std::string& name, int height, int top, double seconds) {
  // The sine turns the picture by up to 0.06 radians (about 3.4 degrees) either way in a 3 second
  // cycle. The fill has the room's colour, so the uncovered corners do not show.
  return MakeFaceClip(name,
                      "[0]scale=-1:" + std::to_string(height) + "[p];[1]drawbox=c=0x6080a0:t=fill[r];[r][p]overlay=x=(W-w)/2:y=" +
                          std::to_string(top) + ",rotate=0.06*sin(2*PI*t/3):fillcolor=0x6080a0",
                      seconds);
}

Frame ReadPictureFile(const fs::path& file, int width, int height) {
  Frame frame{width, height, {}};
  const fs::path raw = file.string() + ".raw";
  if (!qvtest::RunQuiet("ffmpeg -nostdin -y -loglevel error -i '" + file.string() + "' -f rawvideo -pix_fmt bgra '" +
                        raw.string() + "'"))
    return frame;
  std::ifstream in(raw, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Raw video carries no dimensions, so the byte count is compared: 1280 × 720 needs 3686400
  // bytes. Width and height are filled in even on failure, so callers test for empty pixels.
  if (bytes.size() == static_cast<size_t>(width) * height * 4) frame.pixels = std::move(bytes);
  return frame;
}

std::vector<Frame> ReadFrames(const fs::path& clip) {
  std::vector<Frame> frames;
  std::unique_ptr<video::VideoFile> file;
  std::string error;
  if (Failed(video::OpenVideoFile(clip, file, error))) {
    ADD_FAILURE() << "cannot open " << clip << ": " << error;
    return frames;
  }
  double time = 0;
  // Any result but S_OK ends the list, and so does a failed copy; the pictures read so far are
  // returned without a test failure. All are held in memory, about 3.7 MB for one of 1280 × 720.
  while (file->ReadFrame(1000, time) == S_OK) {
    Frame frame{file->Width(), file->Height(), std::vector<uint8_t>(static_cast<size_t>(file->Width()) * file->Height() * 4)};
    if (Failed(file->CopyFrame(frame.pixels.data(), static_cast<size_t>(frame.width) * 4))) break;
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The redirection is for the whole process and the destructor sets an empty path instead of the
// earlier one, so two captures must not overlap.
LogCapture::LogCapture() {
  static int count = 0;
  path_ = TempFolder() / ("log-" + std::to_string(count++) + ".txt");
  SetLogFilePath(path_);
}

LogCapture::~LogCapture() { SetLogFilePath({}); }

std::string LogCapture::Text() const {
  std::ifstream in(path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int LogCapture::Count(const std::string& text) const {
  const std::string log = Text();
  int count = 0;
  // The search goes on one character after a match, so overlapping matches count too.
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
  return count;
}

float Distance(gfx::Point a, gfx::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace visiontest
