// The RTMP chunk reader on any bytes, fed in pieces as a server's data arrives, with the
// messages handled as the live session handles them: a Set Chunk Size applies at once, a
// command's values are read as AMF0. The first byte says how the rest is cut into receives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/amf0.h"
#include "media/rtmp_chunks.h"

namespace {

constexpr uint8_t SetChunkSize = 1;
constexpr uint8_t Amf3Command = 17;
constexpr uint8_t Amf0Command = 20;

void ReadCommand(const uint8_t* bytes, size_t size) {
  for (size_t position = 0;;) {
    Amf0Value value;
    if (!Amf0ReadValue(bytes, size, position, value, 0)) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  ChunkReader reader;
  auto handle = [&reader](RtmpMessage& message) {
    const std::vector<uint8_t>& payload = message.payload;
    if (message.type == SetChunkSize) {
      reader.SetChunkSize(payload.size() < 4 ? 0
                                             : ((uint32_t{payload[0]} << 24) | (uint32_t{payload[1]} << 16) |
                                                (uint32_t{payload[2]} << 8) | payload[3]) & 0x7FFFFFFF);
    } else if (message.type == Amf0Command) {
      ReadCommand(payload.data(), payload.size());
    } else if (message.type == Amf3Command && !payload.empty()) {
      ReadCommand(payload.data() + 1, payload.size() - 1);
    }
    return true;
  };
  std::vector<uint8_t> input;
  for (size_t at = 0; at < size; at += piece) {
    input.insert(input.end(), data + at, data + std::min(size, at + piece));
    if (!reader.Parse(input, handle)) break;
  }
  return 0;
}
