// The items a frame draws that the window can pick and move (ObjectBox, engine/engine.h),
// collected while the frame is drawn and published with it. Private to the engine; engine
// thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "platform/gfx/gfx.h"

class PreviewBoxes {
 public:
  // At the top of a frame: no boxes, and the wearer's items are collected.
  void Begin() {
    boxes_.clear();
    collecting_ = true;
  }
  // After the wearer: the faces of the tagged people are no items, the visitor and the props
  // still are.
  void EndWearer() { collecting_ = false; }
  // The item `id` drawn over `rect` under `transform` (to the output), its axes `a` and `b`
  // taken to the output by `vectorTransform`; a box thinner than 0.2 % is left out, and a
  // second box of an id replaces the first.
  void Record(int32_t id, const gfx::Rect& rect, const gfx::Matrix& transform, gfx::Point a, gfx::Point b,
              const gfx::Matrix& vectorTransform);
  const std::vector<ObjectBox>& Boxes() const { return boxes_; }

 private:
  std::vector<ObjectBox> boxes_;
  bool collecting_ = false;
};
