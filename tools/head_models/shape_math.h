// Small vector helpers for the head shapes.
#pragma once

#include <algorithm>
#include <cmath>

#include "heads3d/heads3d.h"

namespace heads {

inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
// The share t is not clamped: 0 gives a, 1 gives b, and values outside 0..1 run on past them.
inline V3 Mix(V3 a, V3 b, float t) { return a + (b - a) * t; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float Length(V3 a) { return std::sqrt(Dot(a, a)); }
// A zero vector has no direction and becomes +z, which avoids a division by zero.
inline V3 Normalised(V3 a) {
  const float l = Length(a);
  return l > 0 ? a * (1 / l) : V3{0, 0, 1};
}
inline V3 Times(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
// Eases from 0 at e0 to 1 at e1: for edges 0 and 1, x = 0.25 gives 0.15625. Edges given in falling
// order turn the ramp round; equal edges would divide by zero.
inline float SmoothStep(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}
// A smooth noise in -1..1 from a position: a few sines, enough for colour variation.
inline float Noise(float x, float y, float z) {
  // The weights 0.5, 0.3 and 0.2 add up to 1, which keeps the sum within -1..1.
  return (std::sin(x * 1.7f + std::sin(y * 2.3f + z * 0.7f) * 1.3f) * 0.5f +
          std::sin(y * 3.1f - z * 1.9f + std::sin(x * 2.9f) * 0.9f) * 0.3f + std::sin(z * 4.3f + x * 3.7f - y * 1.1f) * 0.2f);
}

}  // namespace heads
