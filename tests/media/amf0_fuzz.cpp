// The AMF0 reader on any bytes: every value of an RTMP command comes from the server. Read as
// the live session reads a command (values one after another until one fails), then looked up.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/amf0.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Amf0Value> values;
  for (size_t position = 0;;) {
    Amf0Value value;
    if (!Amf0ReadValue(data, size, position, value, 0)) break;
    values.push_back(std::move(value));
  }
  for (const Amf0Value& value : values) {
    Amf0FindString(value, "code");
    const Amf0Value copy = value;
    Amf0FindString(copy, "description");
  }
  return 0;
}
