// A built-in head model as a ".glb".
#include <string>

#include "tools/tools.h"
#include "tools/head_models/head_builder.h"

namespace heads {

namespace {

// Three floats a point in point order, so a part's indices still name the right entries once the
// list is stored as "VEC3".
std::vector<float> Flat(const std::vector<V3>& points) {
  std::vector<float> out;
  for (const V3& p : points) out.insert(out.end(), {p.x, p.y, p.z});
  return out;
}

// std::to_string writes six decimals in fixed notation, so 0.6f becomes "0.600000". Its decimal
// point follows the C locale, and JSON needs a dot.
std::string Number(float v) { return std::to_string(v); }

}  // namespace

std::vector<uint8_t> ModelFile(const Model& model) {
  glb::Builder b;
  std::string images, textures, materials;
  int pictures = 0;
  // Gives one PNG an image and a texture entry under the same number and returns that number,
  // counted from 0. The count also decides the commas, so both lists must grow together.
  const auto addPicture = [&](const std::vector<uint8_t>& png) {
    const int view = b.AddView(png);
    images += (pictures ? "," : "") + std::string("{\"bufferView\":") + std::to_string(view) + ",\"mimeType\":\"image/png\"}";
    textures += (pictures ? "," : "") + std::string("{\"source\":") + std::to_string(pictures) + "}";
    return pictures++;
  };
  for (size_t m = 0; m < model.materials.size(); ++m) {
    const Material& material = model.materials[m];
    std::string pbr = "\"baseColorFactor\":[" + Number(material.colourFactor[0]) + "," + Number(material.colourFactor[1]) + "," +
                      Number(material.colourFactor[2]) + ",1],\"metallicFactor\":" + Number(material.metallic) +
                      ",\"roughnessFactor\":" + Number(material.roughness);
    if (!material.basePicture.empty()) pbr += ",\"baseColorTexture\":{\"index\":" + std::to_string(addPicture(material.basePicture)) + "}";
    if (!material.metalRoughPicture.empty()) {
      pbr += ",\"metallicRoughnessTexture\":{\"index\":" + std::to_string(addPicture(material.metalRoughPicture)) + "}";
    }
    // Materials keep their order, because Part::material is written below as an index into this
    // array.
    materials += (m ? "," : "") + std::string("{\"pbrMetallicRoughness\":{") + pbr + "}}";
  }
  std::string primitives;
  for (size_t i = 0; i < model.parts.size(); ++i) {
    const Part& part = model.parts[i];
    // The compiler may run the two AddFloats calls in either order. That does no harm, as each
    // returned number is joined to its own attribute name.
    std::string attributes = "\"POSITION\":" + std::to_string(b.AddFloats(Flat(part.points), "VEC3")) +
                             ",\"NORMAL\":" + std::to_string(b.AddFloats(Flat(part.normals), "VEC3"));
    if (!part.texCoords.empty()) attributes += ",\"TEXCOORD_0\":" + std::to_string(b.AddFloats(part.texCoords, "VEC2"));
    if (!part.colours.empty()) attributes += ",\"COLOR_0\":" + std::to_string(b.AddFloats(Flat(part.colours), "VEC3"));
    primitives += (i ? "," : "") + std::string("{\"attributes\":{") + attributes + "},\"indices\":" +
                  std::to_string(b.AddIndices(part.indices)) + ",\"material\":" + std::to_string(part.material) + "}";
  }
  // Made in face units; the node places the head as a person would stand, about 15 cm wide.
  std::string json = "\"scene\":0,\"scenes\":[{\"nodes\":[0]}],"
                     "\"nodes\":[{\"mesh\":0,\"translation\":[0,1.62,0],\"rotation\":[0,0,0,1],\"scale\":[0.15,0.15,0.15]}],"
                     "\"meshes\":[{\"name\":\"head\",\"primitives\":[" + primitives + "]}],\"materials\":[" + materials + "]";
  // glTF allows no empty arrays, so a model without pictures, whose materials then name no
  // texture, leaves out both lists.
  if (pictures) json += ",\"textures\":[" + textures + "],\"images\":[" + images + "]";
  return b.File(json, ",\"generator\":\"Quillvane head models\"");
}

}  // namespace heads
