// The real face detector and face mesh on the photograph, as the engine runs them on a frame.
#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "tools/head_models/head_builder.h"
#include "vision/vision.h"

namespace heads {

// Blends the four pixels around a position, with whole coordinates falling exactly on pixels.
// Positions outside the picture take the nearest edge's colour, and channels come back as 0 to 1.
V3 Picture::Sample(float x, float y) const {
  x = std::clamp(x, 0.0f, static_cast<float>(width - 1));
  y = std::clamp(y, 0.0f, static_cast<float>(height - 1));
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  // On the last column or row the neighbour is the pixel itself, which keeps the read inside the
  // picture.
  const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
  const float fx = x - x0, fy = y - y0;
  float rgb[3];
  for (int c = 0; c < 3; ++c) {
    // Pixels are four bytes with blue first, so 2 - c picks red, green and blue in turn.
    const auto at = [&](int px, int py) { return pixels[(static_cast<size_t>(py) * width + px) * 4 + (2 - c)] / 255.0f; };
    rgb[c] = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
  }
  return V3{rgb[0], rgb[1], rgb[2]};
}

namespace {

// Throws if the file cannot be read or parsed or has no triangles member; an entry without exactly
// three items is skipped.
std::vector<std::array<uint32_t, 3>> ReadTopology(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes;
  if (Failed(ReadWholeFile(path, bytes))) throw std::runtime_error("cannot read " + path.string());
  const std::string text(bytes.begin(), bytes.end());
  const char* cursor = text.c_str();
  JsonValue json;
  if (!ParseJson(cursor, json)) throw std::runtime_error("cannot parse " + path.string());
  const JsonValue* triangles = JsonFindMember(json, "triangles");
  if (!triangles) throw std::runtime_error("no triangles in " + path.string());
  std::vector<std::array<uint32_t, 3>> out;
  for (const JsonValue& t : triangles->items) {
    if (t.items.size() != 3) continue;
    out.push_back({static_cast<uint32_t>(t.items[0].number), static_cast<uint32_t>(t.items[1].number),
                   static_cast<uint32_t>(t.items[2].number)});
  }
  return out;
}

}  // namespace

// Throws when no face is found or the mesh's score is below MeshAcceptPresence. Only the first
// detection is used.
CapturedFace CaptureFace(const Picture& photo, const std::filesystem::path& modelFolder) {
  FaceModels models;
  models.LoadFaceModels(ModelOptions{.cpuOnly = true, .threads = 1, .matte = -1}, modelFolder);
  FaceDetector detector(models);
  FaceMeshRunner mesh(models);
  const CameraPicture picture{photo.pixels.data(), photo.width, photo.height, photo.pixels.size()};
  std::vector<FaceDetection> found;
  if (!detector.RunFaceDetector(picture, found)) throw std::runtime_error("no face on the photograph");
  if (mesh.RunFaceMesh(picture, found.front().crop) < MeshAcceptPresence) {
    throw std::runtime_error("the face mesh does not accept the face");
  }

  CapturedFace face;
  const FaceMesh& m = mesh.Mesh();
  // These two points set the scale and the origin: their distance in the picture becomes 1 and
  // their midpoint 0. With them level at x 100 and 300, a point at x 250 lands at 0.25.
  const auto left = m.points[234], right = m.points[454];
  face.pixelsPerUnit = std::hypot(right.x - left.x, right.y - left.y);
  face.origin = {(left.x + right.x) / 2, (left.y + right.y) / 2};
  // Depth gets the same treatment, with zero midway between the two side points.
  const float depthOrigin = (m.depths[234] + m.depths[454]) / 2;
  for (int i = 0; i < 468; ++i) {
    face.pixels.push_back({m.points[i].x, m.points[i].y});
    // Picture y grows downwards, so it is negated to point up. Depth is negated too, so smaller
    // depths give larger z. All three axes share one divisor, which keeps the proportions.
    face.points.push_back(V3{(m.points[i].x - face.origin[0]) / face.pixelsPerUnit,
                             -(m.points[i].y - face.origin[1]) / face.pixelsPerUnit,
                             -(m.depths[i] - depthOrigin) / face.pixelsPerUnit});
  }
  face.triangles = ReadTopology(modelFolder / "face_mesh_topology.json");
  // The table's triangles wind anticlockwise in (x, -y) when they face the camera.
  return face;
}

}  // namespace heads
