/*
 * Turns a drawn item's rectangle and axes into fractions of the 1280 × 720 output and keeps one
 * box per id, in the order the ids first came.
 */
#include "engine/preview_boxes.h"

#include <algorithm>

namespace {

constexpr float OutWidth = 1280.0f;
constexpr float OutHeight = 720.0f;

}  // namespace

void PreviewBoxes::Record(int32_t id, const gfx::Rect& rect, const gfx::Matrix& transform, gfx::Point a,
                          gfx::Point b, const gfx::Matrix& vectorTransform) {
  if (!collecting_ && id != PreviewVisitor && id < PreviewProp) return;
  const gfx::Rect bounds = transform.TransformBounds(rect);
  ObjectBox box;
  box.id = id;
  // Cut to the picture: edges at -128 and 320 become 0 and 0.25.
  box.left = std::clamp(bounds.left / OutWidth, 0.0f, 1.0f);
  box.top = std::clamp(bounds.top / OutHeight, 0.0f, 1.0f);
  box.right = std::clamp(bounds.right / OutWidth, 0.0f, 1.0f);
  box.bottom = std::clamp(bounds.bottom / OutHeight, 0.0f, 1.0f);
  const gfx::Point va = vectorTransform.TransformVector(a);
  const gfx::Point vb = vectorTransform.TransformVector(b);
  box.ax = va.x / OutWidth, box.ay = va.y / OutHeight;
  box.bx = vb.x / OutWidth, box.by = vb.y / OutHeight;
  // Tested after the clamp, so an item wholly outside the picture has no extent and is dropped; an
  // earlier box of its id then stays.
  if (box.right - box.left < 0.002f || box.bottom - box.top < 0.002f) return;
  for (ObjectBox& existing : boxes_) {
    if (existing.id == id) {
      existing = box;
      return;
    }
  }
  boxes_.push_back(box);
}
