// Video files made for the tests with the real ffmpeg, in a temp folder that lives as long as
// the test program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace videotest {

// Runs a program with its arguments (no shell) and waits; true when it exits with 0.
bool RunTool(const std::vector<std::string>& arguments);

// The program's temp folder, made on first use and removed when the program ends.
const std::filesystem::path& TempFolder();

// Makes the file once (by name) with ffmpeg: "-y -loglevel error" and the given arguments
// before the output name. Returns the path; fails the calling test when ffmpeg fails.
std::filesystem::path MakeClip(const std::string& name, const std::vector<std::string>& arguments);

// A clip with the given rotation note (the "rotate" tag), remuxed from source without
// re-encoding.
std::filesystem::path MakeRotated(const std::string& name, const std::filesystem::path& source, int rotateTag);

// The clips the tests share, each made on first use.
// testsrc2 1280×720, 30 fps, 2 s (60 pictures), a key frame every second.
std::filesystem::path Hd720Clip();
// testsrc2 1920×1080, 30 fps, 1 s.
std::filesystem::path Hd1080Clip();
// Hd1080Clip with a quarter-turn rotation note: a phone filmed upright.
std::filesystem::path PortraitPhoneClip();
// testsrc2 640×360 at 15 fps, 2 s.
std::filesystem::path SlowClip();
// One colour, 0x3366CC (blue 0xCC, green 0x66, red 0x33), 320×240, 1 s.
std::filesystem::path SolidClip();
// 320×180 red with a blue square at the top left and a green one at the bottom right.
std::filesystem::path CornerClip();

// testsrc2 at width × height, 30 fps, 0.2 s (6 pictures), H.264 in 4:2:0, or in 4:4:4 for an
// odd size (which 4:2:0 cannot hold).
std::filesystem::path SizedClip(int width, int height);

// ffmpeg's own decoding of one picture (autorotated) as BGRA bytes, at the picture's size.
std::vector<uint8_t> ReferencePicture(const std::filesystem::path& clip, double seconds, int width, int height);

// The picture made smaller by taking the nearest pixel: a reference for a scaled picture.
std::vector<uint8_t> ShrinkNearest(const std::vector<uint8_t>& picture, int width, int height, int newWidth,
                                   int newHeight);

// The mean and largest absolute byte difference of the colour bytes (alpha ignored).
struct Difference {
  double mean = 0;
  int largest = 0;
};
Difference Compare(const uint8_t* a, size_t strideA, const uint8_t* b, size_t strideB, int width, int height);

}  // namespace videotest
