// The boxes of a frame as the engine publishes them, for the tests that drive the preview's
// objects without a running engine: one box in the middle of the picture, and the set put
// where the engine keeps it.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "tests/engine/engine_stand_in.h"

inline ObjectBox Box(int32_t id) {
  ObjectBox box;
  box.id = id;
  box.left = 0.4f, box.top = 0.3f, box.right = 0.6f, box.bottom = 0.6f;
  box.ax = 0.2f, box.by = -0.2f;
  return box;
}

inline void PublishBoxes(std::vector<ObjectBox> boxes) {
  qvtest::PublishObjectBoxes(std::move(boxes));
}
