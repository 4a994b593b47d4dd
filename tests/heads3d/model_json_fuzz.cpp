// The ".glb" reader's own JSON reader on any text, and its lookups on whatever it read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "heads3d/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* cursor = text.c_str();
  JsonValue value;
  if (ParseModelJson(cursor, text.c_str() + text.size(), value, 0)) {
    ModelJsonGet(ModelJsonGet(ModelJsonGet(value, "asset"), "extras"), "quillvaneUnit");
  }
  return 0;
}
