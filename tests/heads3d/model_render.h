// A plain software renderer of a loaded head model, for the tests of the built-in heads: a
// depth buffer, the base picture (or the point colours) and one light from the front.
#pragma once

#include <cstdint>
#include <vector>

#include "heads3d/heads3d.h"

struct RenderedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // BGRA, opaque, rows of width × 4
};

// The model turned by `yaw` degrees about the vertical axis, seen from the front (+z), fitted
// into the picture with a margin, over a mid-grey background.
RenderedPicture RenderModel(const HeadModel3D& model, int width, int height, float yaw = 0);
