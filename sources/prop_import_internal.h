// The passes of one prop import, private to the sources folder and its tests. Everything
// here runs on the import's own thread and works on the one ImportState of that import.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "sources/prop_import.h"

namespace propimport {

// Pictures wider or taller than this (and videos too) are refused before their pixels are read.
constexpr int32_t MaxSide = 8192;
// Only the first this many seconds of a video are used.
constexpr double UsedSeconds = 10;

// The user texts of the failures of reading and keying.
extern const char* const PictureUnreadable;
extern const char* const VideoUnreadable;
extern const char* const VideoWithoutFrames;
extern const char* const PictureTooSmall;
extern const char* const BackgroundWeak;
extern const char* const BackgroundUneven;
extern const char* const NothingLeft;
extern const char* const NothingCut;

// How the background is taken out. Until the background is analysed: green, dominance 1.
struct KeySettings {
  bool transparent = false;  // the picture's own alpha is the mask
  int32_t key = 1;           // a byte index into BGRA: 0 blue, 1 green, 2 red
  int32_t other1 = 0;
  int32_t other2 = 2;
  float dominance = 1;       // the key channel's median over the larger other median
};

// The working state of one import, lent to the passes.
struct ImportState {
  std::filesystem::path file;
  bool picture = false;
  Progress progress = [](double) {};
  KeySettings key;

  Frame first;
  Frame latest;
  int32_t framesCounted = 0;
  double sourceFps = 30;
  int32_t step = 1;            // every step-th frame of the video is used
  int32_t budget = 1;          // frames read from the start of the video
  int32_t expectedCount = 1;   // output frames the passes report progress against
  double outputFps = 1;

  // The box that holds the object over every used frame, in pixels of the full frame.
  int32_t minX = 0, maxX = -1, minY = 0, maxY = -1;
  bool touchesEdge = false;
  int32_t x0 = 0, y0 = 0, cropW = 0, cropH = 0;
  int32_t frameW = 0, frameH = 0;

  std::vector<std::vector<uint8_t>> outputFrames;  // frameW × frameH BGRA, straight alpha
  std::string feet;                                // "[x,bottom,width]" entries, comma-separated
  double anchorBottom = 0;
  int32_t boxPassCount = 0;

  std::vector<float> mask;  // the cut pass's scratch, cropW × cropH
  std::vector<float> maskCopy;
};

// Whether a file name's extension (lower-cased) makes it a picture; every other is a video.
bool IsPictureFile(const std::filesystem::path& file);

// Reads frames of a video as straight BGRA (alpha 255), one reused Frame handed to `frame`
// until it returns false. `fps` is set before the first frame (30 when the file does not say,
// or says less than 1 or more than 240). True when the stream ended or the callback stopped it.
bool ReadVideoFrames(const std::filesystem::path& file, double& fps, const std::function<bool(const Frame&)>& frame);

// The mean absolute difference of the green byte of every 7th pixel; 999 for frames of
// different sizes, 0 for frames of at most one byte.
double FrameDifference(const Frame& a, const Frame& b);

// Step 1: the picture into state.first. Step 3: the first pass over a video. Empty or the
// failure's text.
std::string ReadPicture(ImportState& state);
std::string FirstVideoPass(ImportState& state);

// Whether the top and bottom rows of a picture are mostly transparent.
bool IsAlreadyTransparent(const Frame& frame);

// Picks the key colour from the border of the first frame; empty or the refusal's text.
std::string AnalyseBackground(const Frame& frame, KeySettings& key);

// The opacity 0..1 of one BGRA pixel under the key (no softening).
inline float KeyAlpha(const uint8_t* pixel, const KeySettings& key) {
  if (key.transparent) return pixel[3] * (1.0f / 255.0f);
  const float other = pixel[key.other1] > pixel[key.other2] ? pixel[key.other1] : pixel[key.other2];
  const float excess = pixel[key.key] - other;
  float k = (excess - 0.3f * key.dominance) / (0.4f * key.dominance);
  k = k < 0 ? 0 : k > 1 ? 1 : k;
  return 1 - k;
}

// Calls work with the used frames: the picture, or every step-th frame of the video up to the
// budget (read again from the file). False when a video cannot be read again.
bool ForEachFrame(ImportState& state, const std::function<void(const Frame&)>& work);

// Step 8: the box over every used frame, the crop and the output size; empty or the failure.
std::string BoxPass(ImportState& state);

// Step 9, in place: the mask eroded by its 3 × 3 minimum, then its interior blurred.
void SoftenMask(float* mask, int32_t width, int32_t height, std::vector<float>& scratch);
// Step 9, in place on straight BGRA: six passes that spread the object's colour into the
// fully transparent pixels around it, alpha unchanged.
void BleedColours(uint8_t* pixels, int32_t width, int32_t height);
// Step 9: one used frame cut, scaled, measured and appended to the output frames.
void CutFrame(ImportState& state, const Frame& frame);
// The cut pass over every used frame; empty or the failure.
std::string CutPass(ImportState& state);

// Steps 1 to 9: reading, analysis, box and cut passes; empty or the failure's text.
std::string ReadAndCut(ImportState& state);

// The prop's name ("yours_" + the file's stem made plain) and its title.
void NameAndTitle(const std::filesystem::path& file, std::string& name, std::string& title);

// The description: one line of JSON, no final line break.
std::string Description(const ImportState& state, const std::string& title);

// The thumbnail of the first output frame over the gallery's grey, at most 200 a side: BGR.
std::vector<uint8_t> Thumbnail(const ImportState& state, int32_t& width, int32_t& height);

}  // namespace propimport
