// The face the 3D head benchmarks wear a head on: the reference face 300 px a unit high,
// centred near the frame's middle, swaying a little from frame to frame as a live one does.
#pragma once

#include <cmath>

#include "heads3d/heads3d.h"

inline void SwayFace(int frameIndex, FaceMesh& mesh) {
  const float sway = 3 * std::sin(frameIndex * 0.3f);
  for (int p = 0; p < FacePointCount; ++p) {
    const V3 r = ReferenceFace[p];
    mesh.points[p] = {640 + sway + r.x * 300, 330 - r.y * 300};
    mesh.depths[p] = -r.z * 300;
  }
}
