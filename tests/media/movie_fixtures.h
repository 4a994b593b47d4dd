// Pictures whose frame number can be read back after H.264, and what ffprobe and ffmpeg say
// about a written file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base.h"

namespace movietest {

// A 1280 × 720 BGRA picture: the top band holds the frame number as ten black or white cells
// (bit 0 on the left); below it a bar moves one step per frame over a colour ramp.
std::vector<uint8_t> NumberedPicture(int frame);

// ffprobe's -show_streams -show_format as JSON; empty kind when the program failed.
JsonValue Probe(const std::filesystem::path& file);
// The first stream of that codec type ("video", "audio") in a probe, or null.
const JsonValue* StreamOf(const JsonValue& probe, const std::string& type);
double NumberOf(const JsonValue& value, const char* name);  // a number that ffprobe writes as text

// Decodes every picture of the file as ffmpeg sees it, shrunk to 160 × 90 grey, and reads
// the frame number of each.
std::vector<int> DecodedFrameNumbers(const std::filesystem::path& file);
// The file's first picture as ffmpeg decodes it by the file's BT.709 limited-range tags, in
// full-range RGB: 3 bytes a pixel, red first, rows packed. Empty when ffmpeg failed.
std::vector<uint8_t> FirstPictureRgb(const std::filesystem::path& file);
// What `ffmpeg -v error` says while it decodes the whole file (empty: a clean decode), and
// whether it ran to its end.
bool DecodeWithoutError(const std::filesystem::path& file, std::string& errors);
// The times (seconds) of the video stream's packets in presentation order, and which are key frames.
struct VideoPacket {
  double time = 0;
  bool key = false;
};
std::vector<VideoPacket> VideoPackets(const std::filesystem::path& file);
// The types of the file's top-level boxes, in order ("ftyp", "moov", "moof", "mdat" …).
std::vector<std::string> TopLevelBoxes(const std::filesystem::path& file);

// The file's sound as 48 kHz mono floats.
std::vector<float> DecodedSound(const std::filesystem::path& file);
// The strongest frequency in a stretch of sound, in Hz (zero crossings).
double DominantFrequency(const std::vector<float>& sound, size_t from, size_t count);

// A temporary folder for one test, removed by the destructor.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name);
  ~TempFolder();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// True when ffprobe and ffmpeg can be run; in CI their absence fails the test instead.
bool HaveFfmpegTools();

}  // namespace movietest
