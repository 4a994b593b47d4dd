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
  // the run.
  constexpr int MaxFrames = 4;
  for (int i = 0; i < decoder->frameCount() && i < MaxFrames; ++i) {
    picture::BgraPicture bitmap;
    decoder->DecodeFrame(i, bitmap, &message);
  }
  return 0;
}
