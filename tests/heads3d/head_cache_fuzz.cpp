// The prepared-head cache reader on any bytes: as a whole file (framing and zstd) and, since
// a fuzzer rarely makes a frame with a right checksum, as the payload inside it.
#include <cstddef>
#include <cstdint>

#include "heads3d/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  {
    HeadModel3D model;
    DecodeHeadCache(bytes, model);
  }
  HeadModel3D model;
  ReadHeadCachePayload(bytes, model);
  return 0;
}
