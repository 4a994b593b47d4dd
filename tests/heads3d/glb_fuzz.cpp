// The ".glb" reader on any bytes: head models are downloaded and imported.
#include <cstddef>
#include <cstdint>

#include "heads3d/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A small limit keeps a crafted file from filling the fuzzer's memory with triangles it may
  // rightly make (up to the limit); the checks it exercises are the same.
  LoadModelFromBytes(std::span<const uint8_t>(data, size), 200000);
  return 0;
}
