// Writes the first inputs of a 3D-heads fuzz target into a folder, by the folder's name:
// "glb" (small ".glb" files of the kinds the loader tests read), "model_json" (their JSON
// texts) or "head_cache" (a cache file and its payload).   heads_seeds FOLDER
#include <cstdio>
#include <cstring>
#include <fstream>

#include "heads3d/internal.h"
#include "platform/picture/picture.h"
#include "tools/tools.h"

namespace {

namespace fs = std::filesystem;

void Save(const fs::path& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives file names with their bytes, for the "glb" folder directly and for "model_json" as the
// source of the JSON texts. The accessor and view numbers come from the builder and are spliced
// into the JSON, so they must be taken before the text is put together.
std::vector<std::pair<std::string, std::vector<uint8_t>>> GlbSeeds() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  {
    glb::Builder b;
    const int p = b.AddFloats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3");
    const int i = b.AddIndices({0, 1, 2, 1, 3, 2});
    // Node 0 shows the mesh and has node 1 as its child, which shows the same mesh again through a
    // matrix. glTF stores matrices column by column, so the 1, 2, 3 near the end is a shift, and a
    // reader has to walk the node tree to place it.
    seeds.emplace_back("triangles.glb", b.File("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) +
                                                   "},\"indices\":" + std::to_string(i) + "}]}],\"nodes\":[{\"mesh\":0,"
                                                   "\"children\":[1]},{\"mesh\":0,\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,1,2,3,1]}],"
                                                   "\"scenes\":[{\"nodes\":[0]}],\"scene\":0"));
  }
  {
    // 8 × 8 pixels of 4 bytes make 256 bytes; the 32 passed to the encoder is the length of one
    // row.
    std::vector<uint8_t> bgra(8 * 8 * 4, 200), png;
    (void)picture::EncodePng(bgra.data(), 8, 8, 32, picture::Layout::Bgra, png);  // a seed without its picture still loads
    glb::Builder b;
    // Each point takes 8 floats, 32 bytes: position at byte 0, normal at 12, texture coordinates
    // at 24. The stride of the view and the offsets of the three accessors must change together
    // with this layout.
    const std::vector<float> interleaved{0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 1, 1};
    const int view = b.AddView(interleaved, 32);
    // In glTF 5126 stands for floats and 5121, used for the colours, for unsigned bytes.
    const int p = b.AddAccessor(view, 5126, 3, "VEC3");
    const int n = b.AddAccessor(view, 5126, 3, "VEC3", 12);
    const int uv = b.AddAccessor(view, 5126, 3, "VEC2", 24);
    const std::vector<uint8_t> colours{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    const int c = b.AddAccessor(b.AddView(colours), 5121, 3, "VEC4", 0, ",\"normalized\":true");
    const int image = b.AddView(png);
    // One set of offsets, 0.1 along z for each point, serves both morph targets; the names in
    // targetNames belong to the targets by position.
    const int target = b.AddFloats({0, 0, 0.1f, 0, 0, 0.1f, 0, 0, 0.1f}, "VEC3");
    // The rotation is a quaternion with w last, a quarter turn about y. One texture is used as
    // base colour, as metallic-roughness and as normal map, so a single small picture reaches all
    // three.
    seeds.emplace_back(
        "textured.glb",
        b.File("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(p) + ",\"NORMAL\":" + std::to_string(n) +
                   ",\"TEXCOORD_0\":" + std::to_string(uv) + ",\"COLOR_0\":" + std::to_string(c) +
                   "},\"material\":0,\"targets\":[{\"POSITION\":" + std::to_string(target) + "},{\"POSITION\":" +
                   std::to_string(target) + "}]}],\"extras\":{\"targetNames\":[\"jawOpen\",\"eyeBlinkLeft\"]}}],"
                   "\"nodes\":[{\"mesh\":0,\"rotation\":[0,0.7071,0,0.7071],\"scale\":[2,2,2]}],"
                   "\"materials\":[{\"doubleSided\":true,\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0},"
                   "\"metallicRoughnessTexture\":{\"index\":0},\"baseColorFactor\":[1,0.5,0.5,1]},\"normalTexture\":{\"index\":0,\"scale\":0.5}}],"
                   "\"textures\":[{\"source\":0}],\"images\":[{\"bufferView\":" + std::to_string(image) + "}]",
               ",\"extras\":{\"quillvaneUnit\":\"faceWidth\"}"));
  }
  return seeds;
}

// One triangle with its arrays filled in by hand. The sizes have to agree: three points need three
// normals, three colours and six texture numbers, and the triangle's material 0 is the single
// entry in materials.
HeadModel3D SmallPreparedModel() {
  HeadModel3D m;
  m.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  m.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}};
  m.colours = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  m.texCoords = {0, 0, 1, 0, 0, 1};
  m.indices = {0, 1, 2};
  m.triangleMaterial = {0};
  m.triangleTwoSided = {1};
  m.basePoints = m.points;
  m.baseNormals = m.normals;
  m.mouthPoints = {0, 1, 2, 0};
  m.morphNames = "jawOpen";
  m.foreign = true;
  m.fileTriangles = 1;
  ModelMaterial material;
  // 4 × 2 pixels of 4 bytes: the 32 bytes must match the size given beside them.
  material.levels.push_back(ModelTexture{4, 2, std::vector<uint8_t>(32, 90)});
  m.materials.push_back(material);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: heads_seeds FOLDER\n");
    return 2;
  }
  const fs::path folder = argv[1];
  fs::create_directories(folder);
  // The last part of the path picks the seeds. A path that ends in a slash has an empty last part
  // and is refused as unknown.
  const std::string kind = folder.filename().string();
  if (kind == "glb") {
    for (const auto& [name, bytes] : GlbSeeds()) Save(folder, name, bytes);
  } else if (kind == "model_json") {
    for (const auto& [name, bytes] : GlbSeeds()) {
      uint32_t length;
      // A ".glb" begins with a 12-byte header, then the first chunk's length and type at 4 bytes
      // each. The JSON length is therefore at byte 12 and its text starts at 20.
      std::memcpy(&length, bytes.data() + 12, 4);
      Save(folder, name + ".json", std::vector<uint8_t>(bytes.begin() + 20, bytes.begin() + 20 + length));
    }
  } else if (kind == "head_cache") {
    Save(folder, "small.head", EncodeHeadCache(SmallPreparedModel()));
    Save(folder, "small.payload", HeadCachePayload(SmallPreparedModel()));
  } else {
    std::fprintf(stderr, "heads_seeds: no seeds for a folder named %s\n", kind.c_str());
    // The same exit code as for a wrong call; the folder has already been made by then.
    return 2;
  }
  return 0;
}
