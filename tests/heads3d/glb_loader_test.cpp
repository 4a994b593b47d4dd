// Reading ".glb" files: the container, the node walk, the primitives, pictures, morph targets
// and the size limit, on files written by the test's own GLB writer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "heads3d/internal.h"
#include "platform/picture/picture.h"
#include "tests/support/waiting_pipe.h"
#include "tools/tools.h"

namespace {

// An extra member for the file's asset object; it starts with a comma because it is appended to
// members already there. A model that carries it keeps its coordinates as written and takes no
// morph targets. Without it the loader centres the model and scales it to 1.2 wide, so tests that
// compare plain coordinates pass it.
const std::string FaceWidth = ",\"extras\":{\"quillvaneUnit\":\"faceWidth\"}";

// One triangle (or more) of points at the given positions, with indices 0 … n − 1.
struct Triangles {
  // Tests go on adding accessors to this builder and call File on it, so positions and indices
  // stay valid as accessor numbers in the same file.
  glb::Builder builder;
  int positions = -1;
  int indices = -1;

  // Three floats make a point, so the default nine give indices 0, 1, 2 and one triangle, while
  // eighteen give six points and two triangles. No point is shared between triangles.
  explicit Triangles(const std::vector<float>& points = {0, 0, 0, 1, 0, 0, 0, 1, 0}) {
    positions = builder.AddFloats(points, "VEC3");
    std::vector<uint32_t> list;
    for (uint32_t i = 0; i < points.size() / 3; ++i) list.push_back(i);
    indices = builder.AddIndices(list);
  }
  // The extra text goes inside the primitive's object after the indices, so it has to begin with a
  // comma.
  std::string Primitive(const std::string& extra = {}) const {
    return "{\"attributes\":{\"POSITION\":" + std::to_string(positions) + "},\"indices\":" + std::to_string(indices) +
           extra + "}";
  }
  // Gives a bare JSON member without outer braces, to be joined with nodes and scenes by the
  // caller. Its one mesh is number 0, which is why the nodes in these tests say "mesh":0.
  std::string OneMesh(const std::string& extra = {}) const { return "\"meshes\":[{\"primitives\":[" + Primitive(extra) + "]}]"; }
};

// A null result means the loader refused the file. Tests of the size limit pass their own limit;
// the others take the one the program would use.
std::unique_ptr<HeadModel3D> Load(const std::vector<uint8_t>& file, int32_t limit = TriangleLimit()) {
  return LoadModelFromBytes(file, limit);
}

// Counts what the node walk produced, not what the file stores: a mesh reached by two nodes counts
// twice.
int TriangleCount(const HeadModel3D& model) { return static_cast<int>(model.indices.size() / 3); }

// The unchanged file is loaded first, so that a refusal further down comes from the change made
// and not from a mistake in the fixture.
TEST(GlbLoader, RefusesWhatIsNoGlb) {
  Triangles t;
  std::vector<uint8_t> good = t.builder.File(t.OneMesh() + ",\"nodes\":[{\"mesh\":0}]");
  ASSERT_NE(Load(good), nullptr);

  // A GLB header takes 12 bytes and the first chunk's header 8, so 19 bytes end one byte before
  // the first chunk's content could start.
  std::vector<uint8_t> short19(good.begin(), good.begin() + 19);
  EXPECT_EQ(Load(short19), nullptr);
  // The version is a little-endian number at byte 4; its low byte turns version 2 into 1.
  std::vector<uint8_t> version1 = good;
  version1[4] = 1;
  EXPECT_EQ(Load(version1), nullptr);
  std::vector<uint8_t> pastTheEnd = good;
  pastTheEnd[12] = 0xF0;  // the JSON chunk's length runs beyond the file
  // The highest byte of the little-endian length at bytes 12 to 15: 0x10 here alone adds
  // 0x10000000, about 268 million bytes, far more than the file has.
  pastTheEnd[15] = 0x10;
  EXPECT_EQ(Load(pastTheEnd), nullptr);
  EXPECT_EQ(Load(glb::Pack(std::vector<glb::Chunk>{{glb::BinaryChunk, t.builder.binary()}})), nullptr);  // no JSON
  // The container is well formed here, but its JSON text ends in the middle of an object.
  EXPECT_EQ(Load(glb::Pack("{\"asset\":", t.builder.binary())), nullptr);
  EXPECT_EQ(Load(t.builder.File("\"nodes\":[{\"mesh\":0}]")), nullptr);  // no triangle
  EXPECT_EQ(LoadModel("/nonexistent/model.glb"), nullptr);

  // A pipe given as the model (--model) is no file and is not waited on.
  const std::filesystem::path pipe = std::filesystem::temp_directory_path() / ("qv-model-" + std::to_string(getpid()) + ".glb");
  // Asserted, because without the pipe the checks below would only repeat the case of a missing
  // path.
  ASSERT_TRUE(qvtest::MakeWaitingPipe(pipe));
  std::unique_ptr<HeadModel3D> piped;
  EXPECT_TRUE(qvtest::ReturnsWithoutWaiting(pipe, [&] { piped = LoadModel(pipe); }));
  // Returning quickly is not enough: the pipe must also give no model.
  EXPECT_EQ(piped, nullptr);
  std::filesystem::remove(pipe);
}

// The first JSON chunk is valid but has no mesh, so reading it would give no model at all. Two
// triangles can only come from the second JSON chunk, which stands after the binary one.
TEST(GlbLoader, TheLastJsonChunkCounts) {
  Triangles t({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0});
  const std::string one = "{\"asset\":{},\"buffers\":[],\"bufferViews\":[],\"accessors\":[]}";
  // Put together by hand from the builder's members, because the chunks are packed one by one here
  // instead of through File.
  const std::string json = "{\"asset\":{}," + t.builder.JsonMembers() + "," + t.OneMesh() + ",\"nodes\":[{\"mesh\":0}]}";
  const auto model = Load(glb::Pack(std::vector<glb::Chunk>{{glb::JsonChunk, {one.begin(), one.end()}},
                                     {glb::BinaryChunk, t.builder.binary()},
                                     {glb::JsonChunk, {json.begin(), json.end()}}}));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(TriangleCount(*model), 2);
}

// The triangle count tells which nodes were taken as roots. In the last case root 2 reaches node 0
// once and its children 9, -1 and "y" are skipped, while root 1 names mesh 7, which does not
// exist: one triangle, and the file is still accepted.
TEST(GlbLoader, NodeWalkRoots) {
  Triangles t;
  struct Case {
    const char* scenes;
    int triangles;
  } cases[] = {
      // Without scenes every node is a root: the child with the mesh is read twice.
      {"\"nodes\":[{\"children\":[1]},{\"mesh\":0}]", 2},
      // scene 5 of two scenes is the last; -1 and "x" are the first.
      {"\"nodes\":[{\"mesh\":0},{\"children\":[0,0,0]}],\"scenes\":[{\"nodes\":[0]},{\"nodes\":[1]}],\"scene\":5", 3},
      {"\"nodes\":[{\"mesh\":0},{\"children\":[0,0,0]}],\"scenes\":[{\"nodes\":[0]},{\"nodes\":[1]}],\"scene\":-1", 1},
      {"\"nodes\":[{\"mesh\":0},{\"children\":[0,0,0]}],\"scenes\":[{\"nodes\":[0]},{\"nodes\":[1]}],\"scene\":\"x\"", 1},
      {"\"nodes\":[{\"mesh\":0},{\"mesh\":7},{\"children\":[0,9,-1,\"y\"]}],\"scenes\":[{\"nodes\":[2,1]}]", 1},
  };
  for (const Case& c : cases) {
    const auto model = Load(t.builder.File(t.OneMesh() + "," + c.scenes));
    ASSERT_NE(model, nullptr) << c.scenes;
    EXPECT_EQ(TriangleCount(*model), c.triangles) << c.scenes;
  }
}

// A chain of 40 nodes, each with the one-triangle mesh. The first 32 levels give 32 triangles; the
// 8 below are left out without refusing the file.
TEST(GlbLoader, DeepTreesStopAtDepth32) {
  Triangles t;
  std::string nodes = "\"nodes\":[";
  for (int i = 0; i < 40; ++i) {
    nodes += (i ? "," : "") + std::string("{\"mesh\":0") + (i < 39 ? ",\"children\":[" + std::to_string(i + 1) + "]" : "") + "}";
  }
  // The scene makes node 0 the only root. Without it every node would start a walk of its own and
  // the count would be 784: nine walks of 32 levels, then 31 down to 1.
  nodes += "],\"scenes\":[{\"nodes\":[0]}]";
  const auto model = Load(t.builder.File(t.OneMesh() + "," + nodes));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(TriangleCount(*model), 32);
}

TEST(GlbLoader, SharedChildrenThatExpandPastTheLimitAreRefusedBeforeTheWalk) {
  // Each node names the next one twice: 2^32 - 1 copies of the triangle down to depth 32,
  // from a file of a few kilobytes. Its count is known without walking and it is refused.
  struct Case {
    // Levels in the file, which may be more than the walk follows: of 62 only 32 count.
    int depth;
    int childrenEach;
    int32_t limit;
    bool refused;
    int32_t triangles;  // kept, or said to be refused
  };
  // With n children each, the levels hold 1, n, n² … triangles. Twenty levels of two make 2^20 − 1
  // = 1048575, and ten levels of three make (3^10 − 1) / 2 = 29524. A count equal to the limit is
  // accepted, one above it is refused. The first case has more than an int32_t can hold, so the
  // largest int32_t is reported.
  const Case cases[] = {
      {62, 2, TriangleLimit(), true, std::numeric_limits<int32_t>::max()},
      {20, 2, TriangleLimit(), false, (1 << 20) - 1},
      {20, 2, 1000000, true, (1 << 20) - 1},
      {10, 3, 29524, false, 29524},
      {10, 3, 29523, true, 29524},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.depth) + " deep, " + std::to_string(c.childrenEach) + " children, limit " +
                 std::to_string(c.limit));
    Triangles t;
    std::string nodes = "\"nodes\":[";
    for (int i = 0; i < c.depth; ++i) {
      std::string children;
      for (int k = 0; k < c.childrenEach; ++k) children += (k ? "," : "") + std::to_string(i + 1);
      nodes += (i ? "," : "") + std::string("{\"mesh\":0") + (i + 1 < c.depth ? ",\"children\":[" + children + "]" : "") + "}";
    }
    nodes += "],\"scenes\":[{\"nodes\":[0]}]";
    // The refusal's figures are kept in globals that outlive a load. Clearing the count keeps one
    // left by an earlier case from passing for this one.
    RefusedModelTriangles = 0;
    const auto model = Load(t.builder.File(t.OneMesh() + "," + nodes), c.limit);
    EXPECT_EQ(model == nullptr, c.refused);
    if (c.refused) {
      EXPECT_EQ(RefusedModelTriangles.load(), c.triangles);
      EXPECT_EQ(RefusedModelLimit.load(), c.limit);
    } else {
      ASSERT_NE(model, nullptr);
      // Two bounds apply: the full count is held against the limit, and the walk keeps at most
      // 2^17 = 131072 triangles. The case with 1048575 is accepted and comes out with 131072;
      // 29524 lies below the bound and is kept whole.
      EXPECT_EQ(TriangleCount(*model), std::min(c.triangles, 1 << 17)) << "the walk itself stays bounded";
    }
  }
}

// The order is scale, rotation, translation, then the parent's transform. In the last case (1, 0,
// 0) is scaled to (2, 0, 0), turned to (0, 2, 0) and moved by the parent to (0, 2, 1). Matrices
// are stored by columns, so the translation is in numbers 12 to 14: (1, 0, 0) lands at (2 + 5, 6,
// 7).
TEST(GlbLoader, NodeTransforms) {
  Triangles t;
  struct Case {
    const char* node;
    V3 firstPoint;  // where (0, 0, 0) lands
    V3 secondPoint;  // where (1, 0, 0) lands
  } cases[] = {
      {"{\"mesh\":0,\"translation\":[1,2,3]}", {1, 2, 3}, {2, 2, 3}},
      // 15 matrix numbers are no matrix: the translation is used.
      {"{\"mesh\":0,\"matrix\":[2,0,0,0,0,2,0,0,0,0,2,0,5,5,5],\"translation\":[1,2,3]}", {1, 2, 3}, {2, 2, 3}},
      {"{\"mesh\":0,\"matrix\":[2,0,0,0,0,2,0,0,0,0,2,0,5,6,7,1]}", {5, 6, 7}, {7, 6, 7}},
      // A quarter turn about z, then twice the size along x.
      {"{\"mesh\":0,\"rotation\":[0,0,0.70710678,0.70710678],\"scale\":[2,1,1]}", {0, 0, 0}, {0, 2, 0}},
      // A parent's translation is applied after its child's rotation.
      {"{\"children\":[1],\"translation\":[0,0,1]}", {0, 0, 1}, {0, 2, 1}},
  };
  for (const Case& c : cases) {
    // Added to every file as node 1, but only the last case names it as a child. The scene has
    // node 0 as its only root, so the other cases never reach it.
    const std::string child = "{\"mesh\":0,\"rotation\":[0,0,0.70710678,0.70710678],\"scale\":[2,1,1]}";
    const auto model = Load(t.builder.File(t.OneMesh() + ",\"nodes\":[" + c.node + "," + child + "],\"scenes\":[{\"nodes\":[0]}]",
                                           FaceWidth));
    ASSERT_NE(model, nullptr) << c.node;
    // Three points also show that the unused node 1 was not read.
    ASSERT_EQ(model->points.size(), 3u);
    EXPECT_NEAR(model->points[0].x, c.firstPoint.x, 1e-5) << c.node;
    EXPECT_NEAR(model->points[0].y, c.firstPoint.y, 1e-5) << c.node;
    EXPECT_NEAR(model->points[0].z, c.firstPoint.z, 1e-5) << c.node;
    EXPECT_NEAR(model->points[1].x, c.secondPoint.x, 1e-5) << c.node;
    EXPECT_NEAR(model->points[1].y, c.secondPoint.y, 1e-5) << c.node;
    EXPECT_NEAR(model->points[1].z, c.secondPoint.z, 1e-5) << c.node;
  }
}

TEST(GlbLoader, PrimitiveModesAndIndexLists) {
  glb::Builder b;
  const int positions = b.AddFloats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3");
  // Two whole triangles and one index left over, which is dropped.
  const int seven = b.AddIndices({0, 1, 2, 1, 3, 2, 0});
  // Only points 0 to 3 exist. Index 4 costs the whole primitive, so the one triangle of that case
  // comes from the primitive after it.
  const int outOfRange = b.AddIndices({0, 1, 4});
  const std::string p = "\"attributes\":{\"POSITION\":" + std::to_string(positions) + "}";
  struct Case {
    std::string primitives;
    int triangles;
  } cases[] = {
      {"{" + p + ",\"mode\":1},{" + p + "}", 1},  // lines skipped; no mode and no indices: 4 points → 1 triangle
      {"{" + p + ",\"indices\":" + std::to_string(seven) + "}", 2},
      {"{" + p + ",\"indices\":" + std::to_string(outOfRange) + "},{" + p + ",\"mode\":4}", 1},
  };
  for (const Case& c : cases) {
    const auto model = Load(b.File("\"meshes\":[{\"primitives\":[" + c.primitives + "]}],\"nodes\":[{\"mesh\":0}]"));
    ASSERT_NE(model, nullptr) << c.primitives;
    EXPECT_EQ(TriangleCount(*model), c.triangles) << c.primitives;
    // Each triangle has its own material entry, even when the file has no materials.
    EXPECT_EQ(model->triangleMaterial.size(), static_cast<size_t>(c.triangles));
  }
}

TEST(GlbLoader, AttributeTypes) {
  glb::Builder b;
  const int positions = b.AddFloats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  // 48 floats are exactly three 4×4 matrices, so the data fits its view and only the type stands
  // in the way.
  const int matrix = b.AddAccessor(b.AddView(std::vector<float>(48, 0.5f)), 5126, 3, "MAT4");
  // The fourth number of each colour is alpha. Reading the second point as (1, 0, 0) shows that
  // the step is four floats; a step of three would start it at 0.1.
  const int colours = b.AddFloats({0.5f, 0.25f, 1, 0.1f, 1, 0, 0, 0.2f, 0, 0, 1, 0.3f}, "VEC4");
  // Normalized unsigned bytes are divided by 255: 51 becomes 0.2 and 102 becomes 0.4. Both
  // accessors below read these same six bytes, one as unsigned and one as signed.
  const std::vector<uint8_t> uvBytes{0, 255, 51, 102, 255, 0};
  const int uvView = b.AddView(uvBytes);
  const int unsignedUv = b.AddAccessor(uvView, 5121, 3, "VEC2", 0, ",\"normalized\":true");
  const int signedUv = b.AddAccessor(uvView, 5120, 3, "VEC2", 0, ",\"normalized\":true");
  const auto primitive = [&](const std::string& attributes) {
    return b.File("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(positions) + attributes +
                  "}}]}],\"nodes\":[{\"mesh\":0}]", FaceWidth);
  };
  // A matrix type cannot be read as positions.
  EXPECT_EQ(Load(b.File("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(matrix) +
                        "}}]}],\"nodes\":[{\"mesh\":0}]")),
            nullptr);

  auto model = Load(primitive(",\"COLOR_0\":" + std::to_string(colours) + ",\"TEXCOORD_0\":" + std::to_string(unsignedUv)));
  ASSERT_NE(model, nullptr);
  EXPECT_FLOAT_EQ(model->colours[0].x, 0.5f);
  EXPECT_FLOAT_EQ(model->colours[0].y, 0.25f);
  EXPECT_FLOAT_EQ(model->colours[0].z, 1.0f);
  EXPECT_FLOAT_EQ(model->colours[1].x, 1.0f);
  EXPECT_FLOAT_EQ(model->colours[1].y, 0.0f);
  // Texture coordinates lie flat, two a point: entry 1 is the first point's v, entries 2 and 3 are
  // the second point's pair.
  EXPECT_FLOAT_EQ(model->texCoords[1], 1.0f);
  EXPECT_FLOAT_EQ(model->texCoords[2], 0.2f);
  EXPECT_FLOAT_EQ(model->texCoords[3], 0.4f);

  model = Load(primitive(",\"TEXCOORD_0\":" + std::to_string(signedUv)));
  ASSERT_NE(model, nullptr);
  // Signed bytes are not taken as texture coordinates; the model loads all the same, with zeros in
  // their place.
  for (const float uv : model->texCoords) EXPECT_EQ(uv, 0.0f);
  // Without normals in the file, they come from the triangle: (1,0,0) × (0,1,0) faces +z.
  EXPECT_FLOAT_EQ(model->normals[0].z, 1.0f);
}

TEST(GlbLoader, InterleavedViewWithStride) {
  // Position and normal of each point side by side, 24 bytes a point.
  glb::Builder b;
  const std::vector<float> interleaved{0, 0, 0, 0, 0, -1, 2, 0, 0, 0, 0, -1, 0, 2, 0, 0, 0, -1};
  const int view = b.AddView(interleaved, 24);
  const int positions = b.AddAccessor(view, 5126, 3, "VEC3");
  // Starts 12 bytes in, past the first position, and steps by the same 24 bytes.
  const int normals = b.AddAccessor(view, 5126, 3, "VEC3", 12);
  const auto model = Load(b.File("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(positions) +
                                     ",\"NORMAL\":" + std::to_string(normals) + "}}]}],\"nodes\":[{\"mesh\":0}]",
                                 FaceWidth));
  ASSERT_NE(model, nullptr);
  // If the stride were ignored, the second point would be read from byte 12, which holds the
  // normal (0, 0, -1).
  EXPECT_FLOAT_EQ(model->points[1].x, 2.0f);
  EXPECT_FLOAT_EQ(model->points[2].y, 2.0f);
  EXPECT_FLOAT_EQ(model->normals[2].z, -1.0f);  // the file's normal, not the triangle's
}

TEST(GlbLoader, AccessorsOutsideTheBufferAreNotRead) {
  glb::Builder b;
  // With a stride of 2^30 the second point would start a gigabyte in, and the third at 2^31, more
  // than a signed 32-bit number holds.
  const int strided = b.AddAccessor(b.AddView(std::vector<float>(9, 0.0f), 1 << 30), 5126, 3, "VEC3");
  // The last view of the chunk: what runs past it runs past the chunk.
  const int view = b.AddView(std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0});
  const int good = b.AddAccessor(view, 5126, 3, "VEC3");
  // The view has 36 bytes, three points of 12. Four points need 48, and an offset of 8 ends at 44.
  // An offset of -12 would land in the view before this one, still inside the chunk. The last
  // accessor names a view that does not exist.
  const int hostile[] = {
      b.AddAccessor(view, 5126, 4, "VEC3"),                   // one point too many
      b.AddAccessor(view, 5126, 3, "VEC3", 8),                // shifted past the end
      b.AddAccessor(view, 5126, 3, "VEC3", -12),              // before the start
      b.AddAccessor(view, 5126, 3000000000000LL, "VEC3"),     // a count whose size overflows 32 bits
      b.AddAccessor(view, 5126, 3, "VEC3", 9007199254740000LL),
      b.AddAccessor(99, 5126, 3, "VEC3"),
  };
  std::string primitives;
  for (const int accessor : hostile) primitives += "{\"attributes\":{\"POSITION\":" + std::to_string(accessor) + "}},";
  primitives += "{\"attributes\":{\"POSITION\":" + std::to_string(strided) + "}},";
  // Bad normals do not cost the primitive: its positions are kept and the normals are worked out
  // from the triangle.
  primitives += "{\"attributes\":{\"POSITION\":" + std::to_string(good) + ",\"NORMAL\":" + std::to_string(hostile[0]) + "}}";
  std::string json = "\"meshes\":[{\"primitives\":[" + primitives + "]}],\"nodes\":[{\"mesh\":0}]";
  auto model = Load(b.File(json));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(TriangleCount(*model), 1);  // only the good one, without the bad normals
  EXPECT_FLOAT_EQ(model->normals[0].z, 1.0f);

  // A stride that goes backwards is refused too.
  glb::Builder backwards;
  const int v = backwards.AddView(std::vector<float>(9, 0.0f));
  backwards.AddAccessor(v, 5126, 3, "VEC3");
  // From byte 24 a stride of -12 puts the points at 24, 12 and 0, each inside the 36 bytes of
  // data, so looking only at where each point lies would not catch it.
  std::string backwardsJson = "{\"asset\":{},\"bufferViews\":[{\"byteOffset\":24,\"byteLength\":36,\"byteStride\":-12}],"
                              "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}],"
                              "\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}],\"nodes\":[{\"mesh\":0}]}";
  EXPECT_EQ(Load(glb::Pack(backwardsJson, backwards.binary())), nullptr);
}

TEST(GlbLoader, FaceWidthUnitsAndWinding) {
  // Two triangles over the same directed edges: more than 2% of the edges repeat.
  Triangles t({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0});
  glb::Builder& b = t.builder;
  // The same triangle twice, so the directed edges 0→1, 1→2 and 2→0 each appear two times.
  const int repeated = b.AddIndices({0, 1, 2, 0, 1, 2});
  const int single = b.AddIndices({0, 1, 2});
  const std::string p = "\"attributes\":{\"POSITION\":" + std::to_string(t.positions) + "},\"material\":0,\"indices\":";
  // The material says one-sided, so any two-sided triangle below was made so by the loader.
  const std::string json = "\"meshes\":[{\"primitives\":[{" + p + std::to_string(single) + "},{" + p + std::to_string(repeated) +
                           "}]}],\"nodes\":[{\"mesh\":0}],\"materials\":[{\"doubleSided\":false}]";

  auto faceWidth = Load(b.File(json, FaceWidth));
  ASSERT_NE(faceWidth, nullptr);
  EXPECT_FALSE(faceWidth->foreign);
  EXPECT_FALSE(faceWidth->consistentWinding);
  // Decided for each primitive: the lone triangle keeps the material's one-sided setting, the
  // repeated pair becomes two-sided. The winding flag above speaks for the whole model.
  EXPECT_EQ(faceWidth->triangleTwoSided, (std::vector<uint8_t>{0, 1, 1}));
  EXPECT_FLOAT_EQ(faceWidth->points[1].x, 1.0f);  // not moved or scaled

  auto foreign = Load(b.File(json));
  ASSERT_NE(foreign, nullptr);
  EXPECT_TRUE(foreign->foreign);
  // In a foreign model even the lone, well-wound triangle is two-sided.
  EXPECT_EQ(foreign->triangleTwoSided, (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(foreign->fileTriangles, 3);
  // Centred and scaled: 1.2 wide, about (0, 0.75, -0.15).
  EXPECT_FLOAT_EQ(foreign->points[0].x, -0.6f);
  // One unit wide becomes 1.2, so x runs from -0.6 to 0.6. The height grows to 1.2 as well, and
  // about 0.75 it starts at 0.15.
  EXPECT_FLOAT_EQ(foreign->points[1].x, 0.6f);
  EXPECT_FLOAT_EQ(foreign->points[0].y, 0.15f);
  EXPECT_FLOAT_EQ(foreign->points[0].z, -0.15f);
  EXPECT_FLOAT_EQ(foreign->centre.y, 0.75f);
  EXPECT_EQ(foreign->basePoints.size(), foreign->points.size());
  EXPECT_EQ(foreign->baseNormals.size(), foreign->normals.size());
}

// A file of one primitive with three points and the named morph targets, each moving every
// point by its own amount along z.
std::vector<uint8_t> MorphModel(const std::vector<std::string>& names, const std::string& asset) {
  glb::Builder b;
  const int positions = b.AddFloats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  std::string targets, quoted;
  for (size_t i = 0; i < names.size(); ++i) {
    // Each target moves by a different amount, 1, 2, 3 …, so the summed result tells which targets
    // were used.
    const float by = static_cast<float>(i + 1);
    const int target = b.AddFloats({0, 0, by, 0, 0, by, 0, 0, by}, "VEC3");
    targets += (i ? "," : "") + std::string("{\"POSITION\":") + std::to_string(target) + "}";
    // Names are matched to targets by position, so both lists are built in the same order.
    quoted += (i ? ",\"" : "\"") + names[i] + "\"";
  }
  return b.File("\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":" + std::to_string(positions) +
                    "},\"targets\":[" + targets + "]}],\"extras\":{\"targetNames\":[" + quoted + "]}}],\"nodes\":[{\"mesh\":0}]",
                asset);
}

// Names are recognised whatever their capitals, dashes and underscores. Of the two mouth targets
// only Jaw-Open, which moves by 2, is used: 2 × 1.2 = 2.4. Adding mouthOpen, which moves by 4,
// would give 7.2.
TEST(GlbLoader, MorphTargets) {
  const std::vector<std::string> names{"Blink_Left", "Jaw-Open", "eyeBlinkRight", "mouthOpen"};
  auto model = Load(MorphModel(names, ""));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->morphNames, "Jaw-Open, blinks");
  ASSERT_EQ(model->mouthMorph.size(), 3u);
  ASSERT_EQ(model->blinkMorph.size(), 3u);
  const float scale = 1.2f;  // the model is one unit wide before it is scaled
  EXPECT_FLOAT_EQ(model->mouthMorph[0].z, 2 * scale);
  EXPECT_FLOAT_EQ(model->blinkMorph[1].z, (1 + 3) * scale);  // both one-eye blinks summed

  model = Load(MorphModel(names, FaceWidth));
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->mouthMorph.empty());
  EXPECT_TRUE(model->blinkMorph.empty());
  EXPECT_TRUE(model->morphNames.empty());

  // A blink is kept only together with a mouth target, so these names leave both morphs empty.
  model = Load(MorphModel({"blink", "EyesClosed"}, ""));  // blinks without a mouth
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->mouthMorph.empty());
  EXPECT_TRUE(model->blinkMorph.empty());
}

// A one-triangle file whose material has a base picture of the given size.
std::vector<uint8_t> PictureModel(int width, int height, bool withTexCoords) {
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &bgra[(static_cast<size_t>(y) * width + x) * 4];
      // Blue grows with x and green with y while red and alpha stay fixed, so a swapped axis, a
      // swapped channel or a bad average shows in the texels.
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = 128;
      p[3] = 255;
    }
  }
  std::vector<uint8_t> png;
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function has one to
  // return.
  EXPECT_EQ(picture::EncodePng(bgra.data(), width, height, width * 4, picture::Layout::Bgra, png), S_OK);
  glb::Builder b;
  const int positions = b.AddFloats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
  // Written to the file in both cases; withTexCoords only decides whether the primitive refers to
  // it.
  const int uv = b.AddFloats({0, 0, 1, 0, 0, 1}, "VEC2");
  const int image = b.AddView(png);
  const std::string attributes = "\"POSITION\":" + std::to_string(positions) +
                                 (withTexCoords ? ",\"TEXCOORD_0\":" + std::to_string(uv) : "");
  return b.File("\"meshes\":[{\"primitives\":[{\"attributes\":{" + attributes +
                "},\"material\":0}]}],\"nodes\":[{\"mesh\":0}],\"materials\":[{\"pbrMetallicRoughness\":{"
                "\"baseColorTexture\":{\"index\":0},\"metallicFactor\":0.25,\"baseColorFactor\":[1,0.5,\"x\",1]}}],"
                "\"textures\":[{\"source\":0}],\"images\":[{\"bufferView\":" + std::to_string(image) + ",\"mimeType\":\"image/png\"}]");
}

TEST(GlbLoader, LargePicturesAreScaledWithTheirLevels) {
  const auto model = Load(PictureModel(5000, 3000, true));
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->materials.size(), 1u);
  EXPECT_EQ(model->triangleMaterial[0], 0);
  const ModelMaterial& material = model->materials[0];
  EXPECT_FLOAT_EQ(material.metallic, 0.25f);
  // The file gives no roughness, so the default of 1 applies.
  EXPECT_FLOAT_EQ(material.roughness, 1.0f);
  // The material's colour factor is carried in the points' colours.
  EXPECT_FLOAT_EQ(model->colours[0].y, 0.5f);
  EXPECT_FLOAT_EQ(model->colours[0].z, 1.0f);  // a non-number factor counts as 1
  // The longer side is brought to 4096 and the other follows, 3000 × 4096 / 5000 = 2457.6, cut to
  // 2457. Each further level halves both sides, rounding down, to 64 × 38.
  const std::vector<std::pair<int, int>> sizes{{4096, 2457}, {2048, 1228}, {1024, 614}, {512, 307},
                                               {256, 153},   {128, 76},    {64, 38}};
  ASSERT_EQ(material.levels.size(), sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(material.levels[i].width, sizes[i].first);
    EXPECT_EQ(material.levels[i].height, sizes[i].second);
    EXPECT_EQ(material.levels[i].pixels.size(), static_cast<size_t>(sizes[i].first) * sizes[i].second * 4);
  }
  // Area averaging keeps the gradient: the middle texel is the picture's middle colour.
  const ModelTexture& top = material.levels[0];
  const uint8_t* middle = &top.pixels[(static_cast<size_t>(top.height / 2) * top.width + top.width / 2) * 4];
  // Halfway across, the source has 2500 × 255 / 5000 = 127; the tolerance allows for rounding in
  // the averaging. Red and alpha are the same everywhere and must come out exact.
  EXPECT_NEAR(middle[0], 127, 2);
  EXPECT_NEAR(middle[1], 127, 2);
  EXPECT_EQ(middle[2], 128);
  EXPECT_EQ(middle[3], 255);
}

// The primitive names material 0, but without texture coordinates its picture cannot be placed:
// the triangle gets -1 and the material is not kept.
TEST(GlbLoader, NoTexCoordsMeansNoPicture) {
  const auto model = Load(PictureModel(8, 8, false));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->triangleMaterial[0], -1);
  EXPECT_TRUE(model->materials.empty());
}

TEST(GlbLoader, ModelsOverTheLimitAreRefused) {
  Triangles t({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0});
  // Without scenes all three nodes are roots, and each brings the mesh's two triangles: six in
  // all, from a file that stores two.
  const std::vector<uint8_t> file = t.builder.File(t.OneMesh() + ",\"nodes\":[{\"mesh\":0},{\"mesh\":0},{\"mesh\":0}]");
  RefusedModelTriangles = 0;
  EXPECT_EQ(Load(file, 5), nullptr);
  EXPECT_EQ(RefusedModelTriangles.load(), 6);
  EXPECT_EQ(RefusedModelLimit.load(), 5);
  // The limit itself is still allowed: six triangles pass a limit of 6 and fail one of 5.
  EXPECT_NE(Load(file, 6), nullptr);
  // The program's own limit is checked only as a range, from 3 to 30 million, and not as one fixed
  // number.
  EXPECT_GE(TriangleLimit(), 3000000);
  EXPECT_LE(TriangleLimit(), 30000000);
}

}  // namespace
