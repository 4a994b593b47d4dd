// The built-in head models' shapes: the face mesh of a real photograph made into a head, a mask
// and a bearded head. Used by the head-model tool at build time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "heads3d/heads3d.h"

namespace heads {

// A picture as the tool keeps it: BGRA with straight alpha, rows of width × 4.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;

  // The colour (R, G, B, 0..1) at a picture position, bilinear, held at the edges.
  V3 Sample(float x, float y) const;
};

// The face found on the photograph: the 468 mesh points in face units (x right, y up, z toward
// the viewer; 1 unit is the distance between the face's sides, points 234 and 454; the origin
// midway between them) and where each lies in the photograph.
struct CapturedFace {
  std::vector<V3> points;
  std::vector<std::array<float, 2>> pixels;
  std::vector<std::array<uint32_t, 3>> triangles;  // the face surface, eyes and mouth open
  float pixelsPerUnit = 1;
  std::array<float, 2> origin{};  // photograph pixel of the face origin
};

// Runs the real face detector and face mesh of `modelFolder` on the photograph. Throws
// std::runtime_error with a reason when no face is found.
CapturedFace CaptureFace(const Picture& photo, const std::filesystem::path& modelFolder);

// One part of a model: its own points, and either a picture (then texCoords) or colours.
struct Part {
  std::vector<V3> points;
  std::vector<V3> normals;
  std::vector<V3> colours;      // empty for a textured part
  std::vector<float> texCoords;  // u, v per point; empty for a coloured part
  std::vector<uint32_t> indices;
  int material = 0;
};

struct Material {
  std::vector<uint8_t> basePicture;        // PNG, or empty
  std::vector<uint8_t> metalRoughPicture;  // PNG, or empty
  std::array<float, 3> colourFactor{1, 1, 1};
  float metallic = 0;
  float roughness = 0.6f;
};

struct Model {
  std::vector<Part> parts;
  std::vector<Material> materials;
};

// A textured human head: the photograph's face, closed by a skull in its hair and skin
// colours, with ears and a neck. With `beard`, a full beard is painted on the jaw and hangs
// below the chin as a part of its own colour, welded to the face.
Model HumanHead(const Picture& photo, const CapturedFace& face, bool beard);
// A hard metal mask shaped on the face, smoothed, with two round eye holes.
Model Mask(const CapturedFace& face);

// The model as a ".glb" (not in face-width units: the reader scales it).
std::vector<uint8_t> ModelFile(const Model& model);

}  // namespace heads
