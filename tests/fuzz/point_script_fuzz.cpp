// The "--point" script parser on any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/engine.h"
#include "engine/point_script.h"

// The parser is fuzzed alone: the control functions that playing the actions would call are
// never reached here.
void EngineFlex() {}
void EnginePointAt(float, float) {}
void EngineRestartBackgroundVideo() {}
void EngineStopPointing() {}
void EngineTagAt(float, float) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParsePointScript(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
