// The 3D heads' processor rasteriser, for the module and for the tools and benchmarks that
// draw models with it. Threads as its section says: any thread, nothing kept between calls.
#pragma once

#include <cstdint>

#include "heads3d/heads3d.h"

// ---------------------------------------------------------------------------------------
// The processor rasteriser: triangles into a BGRA picture with a float depth buffer,
// orthographic, every value interpolated affinely in screen space. It keeps nothing between
// calls and allocates nothing; every array is borrowed for the call. Any thread; several calls
// may draw disjoint row bands of the same target at once.

// The picture drawn into. Screen rows count from the bottom: screen row y is buffer row
// height − 1 − y. The caller clears the depth to a value beyond every depth (1e30); smaller
// is nearer.
struct RasterTarget {
  int width = 0;
  int height = 0;
  uint8_t* colour = nullptr;  // B, G, R, A; rows of width × 4 bytes, top row first
  float* depth = nullptr;     // width × height, same layout
  // When set (width × height, same layout): each sample keeps the number of the triangle
  // that won it (−1: none, or a depth-only one) instead of a colour, and ResolveSamples shades.
  int32_t* triangles = nullptr;
};

// The placement and the shading values of one drawing.
struct RasterView {
  float originX = 0;  // screen x = (x − originX) × scale
  float originY = 0;  // screen y = (y − originY) × scale; depth is not scaled
  float scale = 1;
  float amb = 0;   // ambient strength of the material shading
  float dif = 0;   // directional strength of the material shading
  float up = 0;    // mouth: teeth band at the low-v edge; < 0 turns the mouth colour off
  float low = 0;   // mouth: teeth band at the high-v edge
};

// The mesh: per point arrays indexed by the triangles' corners, per triangle arrays by the
// triangle's number. Optional arrays are null when absent.
struct RasterMesh {
  const uint32_t* triangles = nullptr;  // 3 point indices each, anticlockwise on screen when facing
  int triangleCount = 0;
  const V3* positions = nullptr;        // x, y before placement, z depth away from the camera
  const V3* lit = nullptr;              // RGB 0..1 after the caller's lighting; null: depth only
  const float* uv = nullptr;            // u, v per point: needed by textured and mouth triangles
  const int32_t* triangleMaterial = nullptr;  // ≥ 0 material, −1 none, −2 inside of a mouth
  const uint8_t* twoSided = nullptr;    // non-zero: the back face is drawn too
  const ModelTexture* const* textures = nullptr;  // one per material (the chosen level), null absent
  int textureCount = 0;                 // entries of textures (and of materials)
  const V3* normals = nullptr;          // z toward the camera; null: no material shading
  const V3* vcol = nullptr;             // vertex colours; null: no material shading
  const ModelMaterial* materials = nullptr;  // null: no material shading
};

// The same over all rows of the target, in bands on the shared worker pool. Returns when drawn.
void RasterizeInBands(const RasterTarget& target, const RasterMesh& mesh, const RasterView& view);
