// The JSON reader on any bytes: pack, item and catalog files come from outside.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/base.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* cursor = text.c_str();
  JsonValue value;
  if (ParseJson(cursor, value)) {
    JsonFindMember(value, "name");
    JsonString(value, "title");
  }
  return 0;
}
