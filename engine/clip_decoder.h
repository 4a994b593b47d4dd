// Clips with transparency for props, visitors and torsos: a video of double height whose upper
// half is the colour picture and whose lower half is its opacity as a grey picture. A
// ClipDecoder decodes one clip on a thread of its own, a few frames ahead of what its user
// asks for, into premultiplied BGRA frames kept by frame index, so the engine thread takes
// the frame it wants each frame without waiting. Private to the engine.
//
// Threads: a decoder is made, asked and destroyed by its user's thread (the engine thread, or
// a loader thread); GetFrame never waits for decoding. The destructor joins the decode thread.
// Ownership: the user owns the decoder (through a shared pointer where several hold it);
// frames are shared and stay valid for their holder after the decoder drops them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/video.h"

// One decoded frame: output width × output height pixels, premultiplied BGRA, rows top-down.
using ClipFrame = std::shared_ptr<const std::vector<uint8_t>>;

// Clips come in downloaded packs: sizes beyond these are refused before anything is allocated.
constexpr int32_t MaxClipSide = 2048;      // of one output picture
constexpr int32_t MaxClipVideoSide = 4096; // of the video's own (double-height) picture
constexpr int32_t MaxClipFrames = 1'000'000;
constexpr double MaxClipFps = 1000;

class ClipDecoder {
 public:
  // Starts decoding `path` into pictures of width × height from startFrame on. lookAhead
  // (at least 2) is how many frames it decodes ahead; a looping clip (loop with more than
  // one frame) wraps its indices at frameCount and starts at startFrame clamped into the clip,
  // a clip played once starts at 0. With wait, returns once the start frame is decoded, the
  // clip has failed, or 3 seconds have passed. A clip with an unreasonable size, frame count
  // or rate is refused at once with a log line and never decoded.
  ClipDecoder(const std::filesystem::path& path, int32_t width, int32_t height, int32_t lookAhead, bool loop,
              int32_t frameCount, int32_t startFrame, double fps, bool wait);
  ~ClipDecoder();
  ClipDecoder(const ClipDecoder&) = delete;
  ClipDecoder& operator=(const ClipDecoder&) = delete;

  // False when the clip failed, else whether the start frame is decoded. Users ask it after a
  // waiting construction to learn whether the clip works.
  bool HasStartFrame() const;
  // Frame n (wrapped for a looping clip), or when it is not decoded yet the nearest of the
  // three before it; returns the index of the frame given, or -1 with `frame` untouched.
  int32_t GetFrame(int32_t n, ClipFrame& frame);
  // Whether the clip is decoded in hardware (VAAPI).
  bool Hardware() const;

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

 private:
  void DecodeThread();
  bool OpenReader();
  bool SeekTo(int32_t frame);
  bool Rewind();
  bool DecodeNext();  // false at the end (or on a read error, which counts as the end)
  void DecodeAhead();  // look-ahead frames, or up to the end
  void Wait();
  void LogFailureOnce(const std::string& why);
  void PruneLocked(int32_t wanted);
  bool HoldsLocked(int32_t index) const { return frames_.count(index) != 0; }
  int32_t Wrap(int32_t index) const;          // into 0..count-1
  int32_t LoopDistance(int32_t delta) const;  // wrapped into -3..count-4

  const std::filesystem::path path_;
  const int32_t width_;
  const int32_t height_;
  const int32_t lookAhead_;
  const bool looping_;
  const int32_t frameCount_;
  const int32_t startFrame_;
  const double fps_;

  // Guarded by mutex_: the frames, the wanted index and the flags.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::map<int32_t, ClipFrame> frames_;
  int32_t wanted_;
  bool stop_ = false;
  bool failed_ = false;
  bool hardware_ = false;

  // The decode thread's own.
  std::unique_ptr<video::VideoFile> reader_;
  std::vector<uint8_t> picture_;  // the decoded video picture, BGRA
  int32_t pictureWidth_ = 0;
  int32_t pictureHeight_ = 0;
  bool atEnd_ = false;
  bool rewound_ = false;  // sent back to the start after the end, ahead of the user
  int32_t lastIndex_ = -1;
  double firstTime_ = 0;  // seconds of the first picture, once known
  bool firstTimeKnown_ = false;
  bool failureLogged_ = false;

  std::thread thread_;
};

// The three counters of GetFrame calls for the statistics line: frames asked, answered with
// an earlier frame (the decoder is behind), not answered. Taken and zeroed together.
struct ClipCounters {
  int32_t asked = 0;
  int32_t earlier = 0;
  int32_t notAnswered = 0;
};
ClipCounters TakeClipCounters();

// Where the picture lies in a decoded double-height frame: its colour rows start at topRow,
// the visible part is visibleHeight rows high (its lower half is the opacity), rows `pitch`
// bytes apart.
struct ClipLayout {
  int32_t topRow = 0;
  int32_t visibleHeight = 0;
  size_t pitch = 0;
};
// The conversions into a premultiplied BGRA picture of width × height (`out` holds width ×
// height × 4 bytes): from a 32-bit B, G, R, X picture, whose opacity is the green byte; and
// from NV12 (the luma plane, then the interleaved Cb, Cr plane, both with the same pitch),
// BT.709 video range.
void ConvertRgb32Clip(const uint8_t* pixels, const ClipLayout& layout, int32_t width, int32_t height, uint8_t* out);
void ConvertNv12Clip(const uint8_t* luma, const uint8_t* chroma, const ClipLayout& layout, int32_t width,
                     int32_t height, uint8_t* out);
