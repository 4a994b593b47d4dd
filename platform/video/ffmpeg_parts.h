// Private to platform/video: what the camera and the file readers share beyond the FFmpeg
// handles: error codes, the read deadline, opening local files and the picture converter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/video/ffmpeg_handles.h"

namespace video {

// POSIX errors keep their errno HRESULT; FFmpeg's own codes become E_UNSUPPORTED for data it
// cannot read and E_FAIL otherwise.
[[nodiscard]] HRESULT HresultFromAv(int error);

// A deadline that FFmpeg's blocking calls look at through the interrupt callback, so a read
// that hangs returns instead.
struct Deadline {
  double until = 0;  // NowMilliseconds; 0 = none
  void Start(double milliseconds) { until = NowMilliseconds() + milliseconds; }
  static int Expired(void* self);  // the AVIOInterruptCB function
};

// Opens a local regular file for demuxing (no protocol prefix or playlist reaches anything
// but local files) and reads its stream details, under the deadline. `what` names the file in
// the error text ("video file", "sound file").
[[nodiscard]] HRESULT OpenLocalMediaFile(const std::filesystem::path& path, Deadline& deadline, double timeoutMilliseconds,
                           const char* what, FormatPtr& format, std::string& errorText);

// The threads each file decoder and each picture converter made from now on may take: as
// many as the machine has, up to 4 (the default). A fuzz run, which opens one small file
// after another, takes 1: starting and handing work between threads would cost it more than
// the decoding.
void LimitThreads(int threads);
// The threads a decoder or a converter takes on this machine, within that limit.
int ThreadsToUse();

// libswscale reads and writes whole vector blocks: a row may be written on up to the next 64
// bytes and read a few pixels past its end, also past the end of a buffer sized to the picture.
// So it is only ever given pictures that FFmpeg allocated for it: rows aligned to
// PaddedRowAlignment with room after each and after the last. Makes `picture` such a
// picture of the size and format (keeping it when it already is one); false without memory.
constexpr int PaddedRowAlignment = 64;
bool MakePaddedPicture(FramePtr& picture, int width, int height, AVPixelFormat format);

// Copies `rows` rows of `rowBytes` each between pictures of any strides, split over the
// worker pool for large pictures.
void CopyRows(const uint8_t* source, size_t sourceStride, uint8_t* destination, size_t destinationStride,
              size_t rowBytes, int rows);

// Scales and converts decoded frames to BGRA at one output size, turning them clockwise by
// 0, 90, 180 or 270 degrees on the way. The scaler writes into a padded picture of its own,
// which is then copied (or turned) into the caller's rows, so nothing outside those rows is
// ever touched. Keeps its scaler and that picture between frames.
class FrameConverter {
 public:
  // Output size after the turn.
  void SetOutput(int width, int height, int turnDegrees);
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Turn() const { return turn_; }
  // frame must be a software frame. Fails with E_FAIL when the scaler cannot be made.
  [[nodiscard]] HRESULT Convert(const AVFrame& frame, uint8_t* destination, size_t stride, std::string& errorText);

 private:
  int width_ = 0;
  int height_ = 0;
  int turn_ = 0;
  ScalerPtr scaler_;
  int sourceWidth_ = 0;  // what scaler_ was made for
  int sourceHeight_ = 0;
  AVPixelFormat sourceFormat_ = AV_PIX_FMT_NONE;
  int scaledWidth_ = 0;
  int scaledHeight_ = 0;
  int colourSpace_ = -1;  // the colour details last given to the scaler; -1 = none yet
  int fullRange_ = -1;
  FramePtr scaled_;  // the scaled picture before the copy or the turn (a padded picture)
};

// Makes a reader, opens it with the arguments and hands it out only when the open worked.
template <typename Reader, typename Base, typename... Args>
[[nodiscard]] HRESULT OpenReader(std::unique_ptr<Base>& out, std::string& errorText, const Args&... args) {
  out.reset();
  auto reader = std::make_unique<Reader>();
  const HRESULT hr = reader->Open(args...);
  errorText = Failed(hr) ? reader->ErrorText() : std::string();
  if (Succeeded(hr)) out = std::move(reader);
  return hr;
}

// Turns a BGRA picture of sourceWidth × sourceHeight clockwise by 90, 180 or 270 degrees into
// destination (the turned size); rows are split over the worker pool.
void TurnPicture(const uint8_t* source, int sourceWidth, int sourceHeight, size_t sourceStride, int turnDegrees,
                 uint8_t* destination, size_t destinationStride);

// A BGRA picture (full-range RGB; the alpha byte means nothing) into the three planes of a
// 4:2:0 picture in BT.709's limited range: each colour sample from the mean of its 2 × 2
// pixels. Bands of rows run on the worker pool.
void BgraToYuv420(const uint8_t* bgra, size_t stride, int width, int height, uint8_t* const planes[3],
                  const int pitches[3]);

}  // namespace video
