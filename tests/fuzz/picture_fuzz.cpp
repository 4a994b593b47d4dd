// The picture decoders on any bytes: backgrounds, photo faces and pack pictures are files
// from outside. Every frame of what opens is decoded.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/picture/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<picture::Decoder> decoder;
  std::string message;
  if (Failed(picture::Decoder::Open(std::vector<uint8_t>(data, data + size), decoder, &message))) return 0;
  // A few frames are enough to reach every path; an animation of thousands would only slow
  // the run. Each frame is drawn over the ones before it, on a canvas of the whole picture: a
  // picture near the size limit (a few bytes can claim 46 million pixels) has its first frame
  // only, as the program reads it, not ten canvases of 185 MB.
  constexpr int MaxFrames = 4;
  constexpr int64_t MaxAnimatedPixels = 4 << 20;
  const bool large = int64_t{decoder->width()} * decoder->height() > MaxAnimatedPixels;
  for (int i = 0; i < decoder->frameCount() && i < (large ? 1 : MaxFrames); ++i) {
    picture::BgraPicture bitmap;
    decoder->DecodeFrame(i, bitmap, &message);
    if (int64_t{bitmap.width} * bitmap.height > MaxAnimatedPixels) break;  // a large later page
  }
  return 0;
}
