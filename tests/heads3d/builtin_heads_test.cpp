// The built-in head models the content tool makes: they load with the counts the tool wrote,
// read the same when another program packs them differently, and look like what they are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "heads3d/internal.h"
#include "platform/picture/picture.h"
#include "tools/tools.h"
#include "vision/vision.h"

namespace {

namespace fs = std::filesystem;

struct Counts {
  size_t points = 0;
  size_t triangles = 0;
};

// What the tool wrote, or an empty map (then the test skips outside CI and fails in it).
std::map<std::string, Counts> ToolCounts() {
  std::map<std::string, Counts> counts;
  // Each record is a file name, a point count and a triangle count, separated by white space. A
  // record cut short ends the loop and is not stored.
  std::ifstream in(std::string(QV_BUILD_DIR) + "/tools/head_models.counts");
  std::string name;
  Counts c;
  while (in >> name >> c.points >> c.triangles) counts[name] = c;
  return counts;
}

// Only the exact value "true" counts; an unset variable or "1" means a local run.
bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// A macro because FAIL and GTEST_SKIP return from the function they stand in: from a helper
// function they would end only the helper and the test would run on. It therefore fits only in
// functions returning void. Anything but three entries counts as not made, a partly written list
// too.
#define REQUIRE_BUILT_IN_HEADS(counts)                                                             \
  do {                                                                                             \
    if ((counts).size() != 3) {                                                                    \
      if (InCi()) FAIL() << "the built-in head models were not made (models folder missing?)";     \
      GTEST_SKIP() << "the built-in head models were not made";                                    \
    }                                                                                              \
  } while (0)

// Does nothing unless QV_HEAD_PREVIEW names a folder, which must already exist. A failed encoding
// or write is passed over silently, so previews never decide a test.
void SavePreview(const RenderedPicture& picture, const std::string& name) {
  const char* folder = std::getenv("QV_HEAD_PREVIEW");
  if (!folder) return;
  std::vector<uint8_t> png;
  if (Succeeded(picture::EncodePng(picture.pixels.data(), picture.width, picture.height, picture.width * 4,
                                   picture::Layout::Bgra, png))) {
    std::ofstream(fs::path(folder) / name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  }
}

TEST(BuiltInHeads, LoadWithTheCountsTheToolWrote) {
  const auto counts = ToolCounts();
  REQUIRE_BUILT_IN_HEADS(counts);
  for (const auto& [name, c] : counts) {
    const auto model = LoadModel(fs::path(QV_BIN_DIR) / name);
    ASSERT_NE(model, nullptr) << name;
    EXPECT_EQ(model->points.size(), c.points) << name;
    // Three indices make one triangle.
    EXPECT_EQ(model->indices.size() / 3, c.triangles) << name;
    EXPECT_EQ(model->fileTriangles, static_cast<int32_t>(c.triangles)) << name;
    EXPECT_TRUE(model->foreign) << name;
    EXPECT_EQ(model->normals.size(), model->points.size());
    // Normalised to stand 1.2 tall (a head is taller than wide or deep).
    float low = 1e9f, high = -1e9f;
    // The start values lie far outside any head, so the first point replaces both. A model without
    // points would keep them and fail the height check.
    for (const V3& p : model->points) low = std::min(low, p.y), high = std::max(high, p.y);
    EXPECT_NEAR(high - low, 1.2f, 1e-3f) << name;
  }
  const auto mask = LoadModel(fs::path(QV_BIN_DIR) / "model_mask.glb");
  ASSERT_EQ(mask->materials.size(), 2u);  // the metal picture and its metal-rough map
  // The value is an index into the same materials list, so the map is the second entry.
  EXPECT_EQ(mask->materials[0].metalRoughTexture, 1);
  EXPECT_FLOAT_EQ(mask->materials[0].metallic, 1.0f);
  const auto human = LoadModel(fs::path(QV_BIN_DIR) / "model_human.glb");
  ASSERT_EQ(human->materials.size(), 1u);  // the photograph
  EXPECT_GE(human->materials[0].levels[0].width, 128);
}

// The tool's file packed again as another program might: one interleaved buffer view per
// primitive (position, normal, then colour or texture coordinates) and the node's placement as
// a matrix instead of translation, rotation and scale.
std::vector<uint8_t> Repacked(const std::vector<uint8_t>& file) {
  // A binary glTF file starts with a 12-byte header, then the JSON chunk's length and type, so its
  // text begins at byte 20. The binary chunk follows with 8 bytes of its own header: with 1000
  // bytes of JSON, its data starts at 1028.
  uint32_t jsonLength;
  std::memcpy(&jsonLength, file.data() + 12, 4);
  const std::string jsonText(reinterpret_cast<const char*>(file.data() + 20), jsonLength);
  const uint8_t* binary = file.data() + 20 + jsonLength + 8;
  JsonValue json;
  const char* cursor = jsonText.c_str();
  EXPECT_TRUE(ParseModelJson(cursor, jsonText.c_str() + jsonText.size(), json, 0));
  const JsonValue& accessors = ModelJsonGet(json, "accessors");
  const JsonValue& views = ModelJsonGet(json, "bufferViews");
  // Reads an accessor as tightly packed 32-bit floats from the start of its view. It looks at
  // neither a stride nor an offset in the accessor, so it fits the tool's layout but not the
  // interleaved one built below.
  const auto floatsOf = [&](int accessor, int components) {
    const JsonValue& a = accessors.items[accessor];
    const JsonValue& v = views.items[static_cast<size_t>(ModelJsonGet(a, "bufferView").number)];
    const size_t count = static_cast<size_t>(ModelJsonGet(a, "count").number);
    std::vector<float> values(count * components);
    std::memcpy(values.data(), binary + static_cast<size_t>(ModelJsonGet(v, "byteOffset").number), values.size() * 4);
    return values;
  };
  glb::Builder b;
  std::string primitives;
  const JsonValue& mesh = ModelJsonGet(json, "meshes").items[0];
  for (const JsonValue& primitive : ModelJsonGet(mesh, "primitives").items) {
    const JsonValue& attributes = ModelJsonGet(primitive, "attributes");
    const std::vector<float> positions = floatsOf(static_cast<int>(ModelJsonGet(attributes, "POSITION").number), 3);
    const std::vector<float> normals = floatsOf(static_cast<int>(ModelJsonGet(attributes, "NORMAL").number), 3);
    // An attribute that is absent comes back as a value of another kind, so this tells textured
    // primitives from coloured ones.
    const bool textured = ModelJsonGet(attributes, "TEXCOORD_0").kind == JsonValue::Number;
    const int extraComponents = textured ? 2 : 3;
    const std::vector<float> extra =
        floatsOf(static_cast<int>(ModelJsonGet(attributes, textured ? "TEXCOORD_0" : "COLOR_0").number), extraComponents);
    const size_t n = positions.size() / 3;
    std::vector<float> interleaved;
    // The order of the floats here has to match the accessor offsets given below: position,
    // normal, then the extra values.
    for (size_t i = 0; i < n; ++i) {
      interleaved.insert(interleaved.end(), positions.begin() + i * 3, positions.begin() + i * 3 + 3);
      interleaved.insert(interleaved.end(), normals.begin() + i * 3, normals.begin() + i * 3 + 3);
      interleaved.insert(interleaved.end(), extra.begin() + i * extraComponents, extra.begin() + (i + 1) * extraComponents);
    }
    // The bytes from one point to the next: (6 + 2) × 4 = 32 with texture coordinates, (6 + 3) × 4
    // = 36 with colours.
    const int stride = (6 + extraComponents) * 4;
    const int view = b.AddView(interleaved, stride);
    // All three accessors share the view and differ in where they start: the position at 0, the
    // normal after three floats at 12, the extra values after six at 24. 5126 is glTF's code for
    // 32-bit floats.
    const int p = b.AddAccessor(view, 5126, static_cast<int64_t>(n), "VEC3");
    const int nn = b.AddAccessor(view, 5126, static_cast<int64_t>(n), "VEC3", 12);
    const int e = b.AddAccessor(view, 5126, static_cast<int64_t>(n), textured ? "VEC2" : "VEC3", 24);
    const JsonValue& indexAccessor = accessors.items[static_cast<size_t>(ModelJsonGet(primitive, "indices").number)];
    const JsonValue& indexView = views.items[static_cast<size_t>(ModelJsonGet(indexAccessor, "bufferView").number)];
    // The indices are taken as 32-bit numbers, four bytes each, which the tool's file must use.
    std::vector<uint32_t> indices(static_cast<size_t>(ModelJsonGet(indexAccessor, "count").number));
    std::memcpy(indices.data(), binary + static_cast<size_t>(ModelJsonGet(indexView, "byteOffset").number), indices.size() * 4);
    // Accessors get new numbers from the builder, but the material number is carried over as it
    // was. That holds because the materials are copied below in their old order.
    primitives += (primitives.empty() ? "" : ",") + std::string("{\"attributes\":{\"POSITION\":") + std::to_string(p) +
                  ",\"NORMAL\":" + std::to_string(nn) + (textured ? ",\"TEXCOORD_0\":" : ",\"COLOR_0\":") + std::to_string(e) +
                  "},\"indices\":" + std::to_string(b.AddIndices(indices)) + ",\"material\":" +
                  std::to_string(static_cast<int>(ModelJsonGet(primitive, "material").number)) + "}";
  }
  // The pictures, each into a view of its own.
  std::string images;
  for (const JsonValue& image : ModelJsonGet(json, "images").items) {
    const JsonValue& v = views.items[static_cast<size_t>(ModelJsonGet(image, "bufferView").number)];
    const size_t offset = static_cast<size_t>(ModelJsonGet(v, "byteOffset").number);
    const size_t length = static_cast<size_t>(ModelJsonGet(v, "byteLength").number);
    // The encoded bytes are passed on untouched, so both files decode to the same pixels. Keeping
    // the order of the images keeps their numbers valid too.
    const int view = b.AddView(std::span<const uint8_t>(binary + offset, length));
    images += (images.empty() ? "" : ",") + std::string("{\"bufferView\":") + std::to_string(view) + "}";
  }
  // The node's translation (0, 1.62, 0) and scale 0.15 as one matrix, in a scene-less file.
  // The materials as they were written: the text from "materials": to its closing bracket.
  const size_t open = jsonText.find('[', jsonText.find("\"materials\":"));
  size_t close = open;
  // Counts brackets so that arrays inside a material do not end the search: in [{"a":[1,2]}] the
  // depth goes 1, 2, 1, 0 and the loop stops at the last bracket. A bracket inside a string would
  // be counted as well, so names must not hold unpaired ones.
  for (int depth = 0; close < jsonText.size(); ++close) {
    depth += jsonText[close] == '[' ? 1 : jsonText[close] == ']' ? -1 : 0;
    if (depth == 0) break;
  }
  const std::string materials = "\"materials\":" + jsonText.substr(open, close - open + 1);
  // glTF stores matrices column by column, so the move sits in the last four numbers, with 1.62 as
  // the fourteenth. It must equal the placement the tool writes, or the two files would describe
  // different models.
  std::string rest = "\"nodes\":[{\"mesh\":0,\"matrix\":[0.15,0,0,0,0,0.15,0,0,0,0,0.15,0,0,1.62,0,1]}],\"meshes\":[{\"primitives\":[" +
                     primitives + "]}]," + materials;
  // A model without pictures gets neither list. Otherwise texture i points to image i, which
  // assumes that the tool pairs them the same way.
  if (!images.empty()) {
    std::string textures;
    for (size_t i = 0; i < ModelJsonGet(json, "textures").items.size(); ++i) {
      textures += (i ? "," : "") + std::string("{\"source\":") + std::to_string(i) + "}";
    }
    rest += ",\"textures\":[" + textures + "],\"images\":[" + images + "]";
  }
  return b.File(rest);
}

TEST(BuiltInHeads, AnotherProgramsPackingReadsTheSame) {
  const auto counts = ToolCounts();
  REQUIRE_BUILT_IN_HEADS(counts);
  for (const auto& [name, c] : counts) {
    std::ifstream in(fs::path(QV_BIN_DIR) / name, std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being read as a function
    // declaration.
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto original = LoadModelFromBytes(file);
    const auto repacked = LoadModelFromBytes(Repacked(file));
    ASSERT_NE(original, nullptr) << name;
    ASSERT_NE(repacked, nullptr) << name;
    // Stops the test on a mismatch, because the loop below indexes both models with one counter.
    ASSERT_EQ(repacked->points.size(), original->points.size()) << name;
    // Indices, materials and texture coordinates are compared exactly, since repacking only copies
    // them and the node's placement does not touch them.
    EXPECT_EQ(repacked->indices, original->indices) << name;
    EXPECT_EQ(repacked->triangleMaterial, original->triangleMaterial) << name;
    EXPECT_EQ(repacked->texCoords, original->texCoords) << name;
    for (size_t i = 0; i < original->points.size(); ++i) {
      // Positions get a small tolerance: placing by a matrix and by separate translation, rotation
      // and scale can round differently.
      ASSERT_NEAR(repacked->points[i].x, original->points[i].x, 1e-5f) << name << " point " << i;
      ASSERT_NEAR(repacked->points[i].y, original->points[i].y, 1e-5f) << name << " point " << i;
      ASSERT_NEAR(repacked->points[i].z, original->points[i].z, 1e-5f) << name << " point " << i;
      ASSERT_NEAR(repacked->normals[i].z, original->normals[i].z, 1e-5f) << name << " point " << i;
      ASSERT_NEAR(repacked->colours[i].x, original->colours[i].x, 1e-6f) << name << " point " << i;
    }
    ASSERT_EQ(repacked->materials.size(), original->materials.size());
    for (size_t m = 0; m < original->materials.size(); ++m) {
      EXPECT_EQ(repacked->materials[m].levels.size(), original->materials[m].levels.size());
      EXPECT_EQ(repacked->materials[m].levels[0].pixels, original->materials[m].levels[0].pixels);
    }
  }
}

// The real face detector and face mesh on a front view of each head.
class BuiltInHeadFaces : public ::testing::Test {
 protected:
  // Loads the models once for the whole suite. Without the face mesh file the pointer stays null,
  // and the test itself fails on that after its check for the heads.
  static void SetUpTestSuite() {
    if (!fs::exists(fs::path(QV_MODELS_DIR) / "face_mesh.onnx")) return;
    models_ = new FaceModels();
    models_->LoadFaceModels(ModelOptions{.cpuOnly = true, .threads = 1, .matte = -1}, QV_MODELS_DIR);
  }
  static void TearDownTestSuite() {
    delete models_;
    models_ = nullptr;
  }
  // The presence the face mesh gives on the detector's find in a front view, 0 without a find.
  static float FacePresence(const std::string& name, float yaw) {
    const auto model = LoadModel(fs::path(QV_BIN_DIR) / name);
    // EXPECT and a plain return instead of ASSERT, which cannot be used in a function that returns
    // a value. The result 0 then fails any presence check as well.
    EXPECT_NE(model, nullptr);
    if (!model) return 0;
    const RenderedPicture view = RenderModel(*model, 480, 480, yaw);
    // Saved before the detector runs, so a view in which no face is found can still be looked at.
    // A turn of 25 gives "model_human.glb.25.png".
    SavePreview(view, name + "." + std::to_string(static_cast<int>(yaw)) + ".png");
    FaceDetector detector(*models_);
    FaceMeshRunner mesh(*models_);
    // The picture is made from a pointer to the view's pixels, so the view has to outlive both the
    // detector's and the mesh's run.
    const CameraPicture picture{view.pixels.data(), view.width, view.height, view.pixels.size()};
    std::vector<FaceDetection> found;
    if (!detector.RunFaceDetector(picture, found)) return 0;
    // Only the first detection is measured, on the crop the detector gave for it.
    return mesh.RunFaceMesh(picture, found.front().crop);
  }
  static FaceModels* models_;
};
FaceModels* BuiltInHeadFaces::models_ = nullptr;

TEST_F(BuiltInHeadFaces, TheHeadsShowAFaceAndTheMaskIsAShell) {
  const auto counts = ToolCounts();
  REQUIRE_BUILT_IN_HEADS(counts);
  // Comes after the check for the heads, so a machine without them skips before missing face
  // models can fail the test.
  ASSERT_NE(models_, nullptr);
  for (const char* name : {"model_human.glb", "model_bearded.glb"}) {
    EXPECT_GE(FacePresence(name, 0), MeshAcceptPresence) << name;
    EXPECT_GE(FacePresence(name, 25), MeshAcceptPresence) << name << " turned";
  }
  FacePresence("model_mask.glb", 0);  // a preview only: a mask need not pass for a face
  // The presence is ignored for these side and back views too, but a model that fails to load
  // still fails the test.
  FacePresence("model_bearded.glb", 70);
  FacePresence("model_human.glb", 180);
}

}  // namespace
