// What the content tools share with the tests.
//
// A small writer of binary glTF files (".glb"), for the head-model tool and the tests: the JSON
// text is the caller's (with helpers for the buffer views and accessors it points at), the
// binary chunk is assembled here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "heads3d/heads3d.h"
#include "heads3d/rasterizer.h"

namespace glb {

// One chunk of a ".glb": its type and its bytes (padded when written).
struct Chunk {
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
};
constexpr uint32_t JsonChunk = 0x4E4F534A;
constexpr uint32_t BinaryChunk = 0x004E4942;

// The file: header (magic, version, total length), then the chunks, each padded to 4 bytes
// (JSON with spaces, the rest with zeros).
std::vector<uint8_t> Pack(const std::vector<Chunk>& chunks, uint32_t version = 2);
// A file of one JSON chunk and, when not empty, one binary chunk.
std::vector<uint8_t> Pack(const std::string& json, const std::vector<uint8_t>& binary);

// Builds the binary chunk and the "bufferViews" and "accessors" arrays that describe it.
class Builder {
 public:
  // Appends bytes (aligned to 4) as a new buffer view; returns its index. stride 0 leaves
  // "byteStride" out.
  int AddView(std::span<const uint8_t> bytes, int stride = 0);
  int AddView(const std::vector<float>& values, int stride = 0);
  int AddView(const std::vector<uint32_t>& values);
  // A view already holding interleaved data: a new accessor into it. Returns its index.
  // `extra` is added inside the accessor object as it is (for example ,"normalized":true).
  int AddAccessor(int view, int componentType, int64_t count, const std::string& type, int64_t byteOffset = 0,
                  const std::string& extra = {});
  // Shorthands: floats of `type` ("VEC3", "VEC2", "SCALAR") and 32-bit indices.
  int AddFloats(const std::vector<float>& values, const std::string& type);
  int AddIndices(const std::vector<uint32_t>& indices);

  // The views and accessors as JSON members: "bufferViews":[…],"accessors":[…] (with a buffer
  // entry of the chunk's length).
  std::string JsonMembers() const;
  const std::vector<uint8_t>& binary() const { return binary_; }
  // The whole file: {"asset":{"version":"2.0"<assetExtra>}, members, rest}.
  std::vector<uint8_t> File(const std::string& rest, const std::string& assetExtra = {}) const;

 private:
  std::vector<uint8_t> binary_;
  std::vector<std::string> views_;
  std::vector<std::string> accessors_;
};

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace glb

// ---------------------------------------------------------------------------------------
// Head models for the tests and benchmarks of the 3D heads: a finer copy of a model, and a
// picture of a model drawn with the processor rasteriser (library qv_head_shapes).

struct RenderedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // BGRA, opaque, rows of width × 4
  std::vector<float> depth;     // per pixel, smaller is nearer; 1e30 where nothing was drawn
  RasterView view;              // the placement used: model x, y to screen; depth is −z turned
};

// The model turned by `yaw` degrees about the vertical axis, seen from the front (+z), fitted
// into the picture with a margin, over a mid-grey background: its pictures (or its point
// colours) lit by one light from the front, on both sides. Drawn in bands on the worker pool.
// With `textured` false the pictures are left out.
RenderedPicture RenderModel(const HeadModel3D& model, int width, int height, float yaw = 0, bool textured = true);

// Every triangle split into n × n triangles (each edge into n pieces), the new points blended
// from the corners, points on a shared edge shared; the base arrays follow the points.
void SubdivideModel(HeadModel3D& model, int n);
