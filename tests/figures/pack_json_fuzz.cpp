// A pack item's JSON as a downloaded pack may hold it: the animal face's reader and the key
// readers every pack item is read with, on any text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "figures/pack_items.h"
#include "figures/sprite_faces.h"

using namespace figures;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  AnimalFaceFile file;
  std::string refusal;
  ReadAnimalFaceFile(text, file, refusal);
  TitleOf(text, "item");
  JsonBool(text, "loop");
  int32_t count = 0;
  CheckedCount(JsonNumber(text, "frames", 0), 1, 100000, count);
  for (const char* key : {"size", "feet", "eyes"}) ParseNumbers(JsonSection(text, key, '[', ']'));
  JsonSection(text, "pose", '{', '}');
  return 0;
}
