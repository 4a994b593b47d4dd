// The room's props text as settings.ini and scenes.ini hold it: any text parses without a
// fault, and what it gives is written and read back unchanged after one round.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "library/library.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<std::string> catalog = {"a", "dog", "my lamp", "odd\"name;\\", "robot"};
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string once = FormatPropsList(ParsePropsList(text, catalog));
  const std::string twice = FormatPropsList(ParsePropsList(once, catalog));
  if (once != twice) std::abort();
  return 0;
}
