/*
 * Builds binary glTF files in memory and writes them to disk. A Builder gathers raw data in one
 * growing buffer and keeps a JSON fragment for each view and accessor; the index returned by each
 * add call is what later JSON uses to refer to it. File then joins those fragments with the
 * caller's own JSON, and Pack wraps the text and the buffer as chunks behind a header. Data must
 * therefore be added before File is called, and the caller's JSON is pasted in unchecked.
 */
#include "tools/tools.h"

#include <cstring>
#include <fstream>

namespace glb {

namespace {

// Writes the lowest byte first on any machine, so 0x46546C67 comes out as the characters glTF.
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Any name other than the first four counts as 16 components, the size of a MAT4.
int ComponentCount(const std::string& type) {
  return type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : type == "VEC4" ? 4 : 16;
}

}  // namespace

std::vector<uint8_t> Pack(const std::vector<Chunk>& chunks, uint32_t version) {
  std::vector<uint8_t> out;
  AppendU32(out, 0x46546C67);
  AppendU32(out, version);
  // Holds the place of the total length, which is known only once all chunks are in.
  AppendU32(out, 0);
  for (const Chunk& chunk : chunks) {
    // Rounds up to a multiple of 4, so 5 bytes take 8. The chunk's length field includes the
    // padding.
    const size_t padded = (chunk.bytes.size() + 3) / 4 * 4;
    AppendU32(out, static_cast<uint32_t>(padded));
    AppendU32(out, chunk.type);
    out.insert(out.end(), chunk.bytes.begin(), chunk.bytes.end());
    // JSON is padded with spaces because zero bytes would not be valid JSON text.
    out.insert(out.end(), padded - chunk.bytes.size(), chunk.type == JsonChunk ? ' ' : 0);
  }
  const uint32_t total = static_cast<uint32_t>(out.size());
  std::memcpy(out.data() + 8, &total, 4);
  return out;
}

std::vector<uint8_t> Pack(const std::string& json, const std::vector<uint8_t>& binary) {
  std::vector<Chunk> chunks{{JsonChunk, std::vector<uint8_t>(json.begin(), json.end())}};
  if (!binary.empty()) chunks.push_back({BinaryChunk, binary});
  return Pack(chunks);
}

// Pads first, so that the offset recorded below is a multiple of 4: after a 6-byte view the next
// starts at 8. The padding belongs to neither view's length. A stride of 0 or less is left out of
// the JSON.
int Builder::AddView(std::span<const uint8_t> bytes, int stride) {
  while (binary_.size() % 4) binary_.push_back(0);
  std::string view = "{\"buffer\":0,\"byteOffset\":" + std::to_string(binary_.size()) +
                     ",\"byteLength\":" + std::to_string(bytes.size());
  if (stride > 0) view += ",\"byteStride\":" + std::to_string(stride);
  view += "}";
  binary_.insert(binary_.end(), bytes.begin(), bytes.end());
  views_.push_back(view);
  return static_cast<int>(views_.size() - 1);
}

int Builder::AddView(const std::vector<float>& values, int stride) {
  return AddView(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(values.data()), values.size() * 4), stride);
}

int Builder::AddView(const std::vector<uint32_t>& values) {
  return AddView(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(values.data()), values.size() * 4));
}

// The extra text goes in just before the closing brace, so it must be empty or begin with a comma.
// The count is not compared with the view's length.
int Builder::AddAccessor(int view, int componentType, int64_t count, const std::string& type, int64_t byteOffset,
                         const std::string& extra) {
  std::string accessor = "{\"bufferView\":" + std::to_string(view) + ",\"componentType\":" + std::to_string(componentType) +
                         ",\"count\":" + std::to_string(count) + ",\"type\":\"" + type + "\"";
  if (byteOffset) accessor += ",\"byteOffset\":" + std::to_string(byteOffset);
  accessor += extra + "}";
  accessors_.push_back(accessor);
  return static_cast<int>(accessors_.size() - 1);
}

int Builder::AddFloats(const std::vector<float>& values, const std::string& type) {
  const int view = AddView(values);
  // 5126 is glTF's code for float. Twelve values of type VEC3 give a count of 4.
  return AddAccessor(view, 5126, static_cast<int64_t>(values.size()) / ComponentCount(type), type);
}

int Builder::AddIndices(const std::vector<uint32_t>& indices) {
  const int view = AddView(indices);
  return AddAccessor(view, 5125, static_cast<int64_t>(indices.size()), "SCALAR");
}

// Returns members without enclosing braces, for File to place inside its own object.
std::string Builder::JsonMembers() const {
  std::string out = "\"buffers\":[{\"byteLength\":" + std::to_string(binary_.size()) + "}],\"bufferViews\":[";
  for (size_t i = 0; i < views_.size(); ++i) out += (i ? "," : "") + views_[i];
  out += "],\"accessors\":[";
  for (size_t i = 0; i < accessors_.size(); ++i) out += (i ? "," : "") + accessors_[i];
  out += "]";
  return out;
}

// The two texts differ in form: assetExtra must bring its own leading comma, while rest must not,
// as one is added here.
std::vector<uint8_t> Builder::File(const std::string& rest, const std::string& assetExtra) const {
  std::string json = "{\"asset\":{\"version\":\"2.0\"" + assetExtra + "}," + JsonMembers();
  if (!rest.empty()) json += "," + rest;
  json += "}";
  return Pack(json, binary_);
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the stream, so a write that fails only at that point still shows in the
  // result.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace glb
