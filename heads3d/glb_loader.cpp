// Reading a binary glTF 2.0 file (".glb") into a HeadModel3D.
//
// A ".glb" is outside input (downloaded, imported or damaged), so every accessor, buffer view,
// stride, count and index is checked against the binary chunk in 64-bit arithmetic before it is
// read, and the node walk is bounded in depth and in total visits. Before the walk, the
// triangles it would make (every mesh counted as often as the node tree reaches it) are
// counted without reading any geometry, so a small file that expands to more than the limit
// is refused at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "heads3d/internal.h"
#include "platform/picture/picture.h"

// Set by Refuse, together with the limit below, when a model has too many triangles. Other
// failures leave both values as they were.
std::atomic<int32_t> RefusedModelTriangles{0};
std::atomic<int32_t> RefusedModelLimit{0};

namespace {

constexpr uint32_t ChunkJson = 0x4E4F534A;
constexpr uint32_t ChunkBinary = 0x004E4942;
// A root has depth 0, so depths 0 to 31 are walked. The count before the walk uses the same bound,
// and it also ends the recursion when nodes name each other in a circle.
constexpr int MaxNodeDepth = 32;
// A node may be reached through many parents; a small file whose nodes all share their children
// would otherwise make the walk (and the geometry) grow exponentially with the depth.
constexpr int64_t MaxNodeVisits = 1 << 17;
// The longest side, in pixels, that a picture keeps: base colour pictures get the larger bound,
// relief and metal-roughness maps the smaller one.
constexpr int BasePictureSide = 4096;
constexpr int MapPictureSide = 2048;

// Column-major 4 × 4, as glTF writes it.
using Matrix = std::array<double, 16>;
constexpr Matrix Identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The product applies l first and then p, so a node's world matrix is Multiply(parent, local). Row
// r of column c lies at c * 4 + r, which puts the translation in elements 12 to 14.
Matrix Multiply(const Matrix& p, const Matrix& l) {
  Matrix w{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += p[k * 4 + r] * l[c * 4 + k];
      w[c * 4 + r] = sum;
    }
  }
  return w;
}

// Copied byte by byte because p need not be aligned to 4. The value takes the machine's byte
// order, which equals the file's on a little-endian machine.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

bool IsNumber(const JsonValue& v) { return v.kind == JsonValue::Number; }

// A JSON number as an integer truncated toward zero, `fallback` for anything else. Held to
// ±2^53 first, so that no conversion overflows and every later sum stays exact in 64 bits.
int64_t IntegerOr(const JsonValue& v, int64_t fallback) {
  // Not-a-number has to be sorted out first: clamp would pass it through, and converting it to an
  // integer is undefined.
  if (!IsNumber(v) || std::isnan(v.number)) return fallback;
  const double held = std::clamp(v.number, -9007199254740992.0, 9007199254740992.0);
  return static_cast<int64_t>(held);
}

double NumberOr(const JsonValue& v, double fallback) { return IsNumber(v) ? v.number : fallback; }

// The normalised form in which morph target names are compared: ASCII letters and digits only,
// lower-cased.
std::string NormalisedName(std::string_view name) {
  // "Jaw_Open" becomes "jawopen". Bytes outside ASCII are dropped, so a name in another script can
  // come out empty, and callers have to expect that.
  std::string out;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

// In order of preference, already normalised, and compared with the whole name: "a" matches only a
// target called just that, not every name with an a in it.
constexpr std::array<std::string_view, 10> MouthTargetNames{
    "jawopen", "mouthopen", "openmouth", "jawdrop", "visemeaa", "vrcvaa", "fclmtha", "aa", "a", "open"};

// Expects a normalised name: "eyeBlink_L" arrives as "eyeblinkl" and is recognised by its last
// letter. A name that passed the first test is not empty, so back() is valid.
bool IsOneEyeBlink(const std::string& n) {
  if (n.find("blink") == std::string::npos) return false;
  return n.find("left") != std::string::npos || n.find("right") != std::string::npos || n.back() == 'l' ||
         n.back() == 'r';
}

// Any blink name that gives no side counts as both eyes, such as plain "blink".
bool IsBothEyesBlink(const std::string& n) {
  if (n == "eyesclosed" || n == "fcleyeclose") return true;
  return n.find("blink") != std::string::npos && !IsOneEyeBlink(n);
}

// Leaves out the translation, since it is used for directions and displacements, which do not
// change when the node is moved.
V3 Apply3x3(const Matrix& w, float x, float y, float z) {
  return V3{static_cast<float>(w[0] * x + w[4] * y + w[8] * z), static_cast<float>(w[1] * x + w[5] * y + w[9] * z),
            static_cast<float>(w[2] * x + w[6] * y + w[10] * z)};
}

// Where an accessor's elements lie in the binary chunk, checked to lie wholly inside it.
struct AccessorLayout {
  // Bytes from the beginning of the binary chunk, with the view's and the accessor's offsets added
  // together.
  int64_t start = 0;
  // Bytes from one element to the next; 0 makes all elements share the same bytes.
  int64_t stride = 0;
  int64_t count = 0;
  int componentType = 0;
  int componentSize = 1;
  bool normalized = false;
};

// Turns the parsed JSON and the binary chunk into one flat model. Read counts the triangles, walks
// the nodes from the roots, lets AddPrimitive append each primitive in world space to the model's
// arrays, and has Finish scale and complete them. The reader keeps references to the JSON, the
// chunk and the model, so all three must outlive it. Its counters are not reset, so one reader
// serves one Read.
class GlbReader {
 public:
  GlbReader(const JsonValue& json, std::span<const uint8_t> binary, HeadModel3D& model, int32_t limit)
      : json_(json), binary_(binary), model_(model), limit_(limit) {}

  // On false the model may be partly filled and should be thrown away.
  bool Read();

 private:
  bool ResolveAccessor(int64_t index, int wanted, AccessorLayout& layout) const;
  double ComponentValue(const AccessorLayout& layout, int64_t element, int component) const;
  bool ReadAccessor(int64_t index, int wanted, std::vector<float>& out) const;
  bool ReadIndexAccessor(int64_t index, std::vector<uint32_t>& out) const;
  int32_t LoadModelPicture(int64_t texture, int largestSide);
  bool ReadTargetPositions(const JsonValue& targets, int64_t target, size_t n, const Matrix& world,
                           std::vector<V3>& out) const;
  // The triangles a primitive adds at most (its index or point count / 3), without reading it.
  int64_t PrimitiveTriangles(const JsonValue& primitive) const;
  // The triangles the walk from the roots makes, held to the largest 32-bit count.
  int64_t ExpandedTriangles() const;
  // The roots of the walk, in order (non-numbers as -1).
  std::vector<int64_t> Roots() const;
  void WalkNode(int64_t node, const Matrix& parent, int depth);
  void AddMesh(int64_t mesh, const Matrix& world);
  void AddPrimitive(const JsonValue& mesh, const JsonValue& primitive, const Matrix& world);
  void AddMorphTargets(const JsonValue& mesh, const JsonValue& primitive, size_t base, size_t n,
                       const Matrix& world);
  bool Finish();
  // Says why the model is refused (its triangle count and the limit); false.
  bool Refuse(int64_t triangles) const;

  const JsonValue& json_;
  std::span<const uint8_t> binary_;
  HeadModel3D& model_;
  // The most triangles the finished model may have.
  const int32_t limit_;
  // Whether the file declares that it is already measured in face widths. Such a model is not
  // rescaled, keeps its material's sidedness where its winding is consistent, and gets no morphs.
  bool faceWidthUnits_ = false;
  int64_t visits_ = 0;
  // Triangles of every primitive read, also those not kept once the count passed the limit:
  // such a model is refused anyway, and its geometry need not fill memory first.
  int64_t triangles_ = 0;
  std::unordered_map<int64_t, int32_t> pictureOfTexture_;  // glTF texture → materials index or -1
  // The names of the mouth targets used, in the file's own spelling and without duplicates.
  std::vector<std::string> morphNamesUsed_;
  bool blinksUsed_ = false;
};

// Follows accessor and buffer view to a byte range, and fills the layout only when all checks
// pass. `wanted` is the least number of components needed, so a VEC4 colour can be read as three.
// An index of -1, which callers pass for a missing attribute, simply fails.
bool GlbReader::ResolveAccessor(int64_t index, int wanted, AccessorLayout& layout) const {
  const JsonValue& accessors = ModelJsonGet(json_, "accessors");
  if (index < 0 || index >= static_cast<int64_t>(accessors.items.size())) return false;
  const JsonValue& accessor = accessors.items[static_cast<size_t>(index)];
  const int64_t view = IntegerOr(ModelJsonGet(accessor, "bufferView"), -1);
  const int64_t count = IntegerOr(ModelJsonGet(accessor, "count"), -1);
  const int64_t type = IntegerOr(ModelJsonGet(accessor, "componentType"), -1);
  const JsonValue& views = ModelJsonGet(json_, "bufferViews");
  if (view < 0 || view >= static_cast<int64_t>(views.items.size()) || count < 0 || type < 0) return false;
  const std::string& typeName = ModelJsonGet(accessor, "type").text;
  const int components = typeName == "SCALAR" ? 1 : typeName == "VEC2" ? 2 : typeName == "VEC3" ? 3 : typeName == "VEC4" ? 4 : 0;
  // An unknown type name has 0 components and so fails here, as callers want at least one.
  if (components < wanted) return false;
  // Sizes follow the glTF component codes: 5125 and 5126 take 4 bytes, 5122 and 5123 take 2.
  // Everything else counts as 1; of those codes ComponentValue reads just 5121.
  const int size = (type == 5125 || type == 5126) ? 4 : (type == 5122 || type == 5123) ? 2 : 1;
  const JsonValue& bufferView = views.items[static_cast<size_t>(view)];
  // Without a byteStride the elements are packed: a VEC3 of floats has a stride of 3 * 4 = 12
  // bytes.
  const int64_t stride = IntegerOr(ModelJsonGet(bufferView, "byteStride"), int64_t{components} * size);
  const int64_t viewOffset = IntegerOr(ModelJsonGet(bufferView, "byteOffset"), 0);
  const int64_t accessorOffset = IntegerOr(ModelJsonGet(accessor, "byteOffset"), 0);
  // Negative offsets or strides would read before the range that the check below covers.
  if (stride < 0 || viewOffset < 0 || accessorOffset < 0) return false;
  const int64_t start = viewOffset + accessorOffset;
  const int64_t chunk = static_cast<int64_t>(binary_.size());
  if (start > chunk) return false;
  if (count > 0) {
    // With stride 0 every element is the same bytes: the count must still fit the chunk, so
    // that what is made of it stays in proportion to the file.
    if (count > chunk) return false;
    // Dividing first avoids the product of two large numbers from the file. Once this holds,
    // stride * (count - 1) is no larger than the chunk, so the next line cannot overflow.
    if (stride > 0 && count - 1 > (chunk - start) / stride) return false;
    // The last element needs its own bytes but not a full stride: ten float VEC3s at stride 32
    // from offset 0 end at 9 * 32 + 12 = 300, not 320.
    if (start + stride * (count - 1) + int64_t{components} * size > chunk) return false;
  }
  layout.start = start;
  layout.stride = stride;
  layout.count = count;
  layout.componentType = static_cast<int>(type);
  layout.componentSize = size;
  layout.normalized = ModelJsonGet(accessor, "normalized").kind == JsonValue::Bool &&
                      ModelJsonGet(accessor, "normalized").flag;
  return true;
}

// Checks nothing itself: the layout must come from ResolveAccessor, and element and component must
// lie within what was asked for there. A double holds every 32-bit integer exactly, which the
// index reader relies on.
double GlbReader::ComponentValue(const AccessorLayout& layout, int64_t element, int component) const {
  const uint8_t* p = binary_.data() + layout.start + element * layout.stride + int64_t{component} * layout.componentSize;
  switch (layout.componentType) {
    case 5126: {
      float f;
      std::memcpy(&f, p, 4);
      return f;
    }
    case 5125:
      return ReadU32(p);
    case 5123: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      // Normalised integers are mapped onto 0 to 1, so 65535 becomes 1.0.
      return layout.normalized ? v / 65535.0 : v;
    }
    case 5121:
      return layout.normalized ? *p / 255.0 : *p;
    default:
      return 0;  // signed types are not read
  }
}

// Writes the values closely packed, component j of element e at e * wanted + j, whatever stride
// the file uses. On failure `out` is left untouched; an accessor with count 0 succeeds and gives
// an empty vector.
bool GlbReader::ReadAccessor(int64_t index, int wanted, std::vector<float>& out) const {
  AccessorLayout layout;
  if (!ResolveAccessor(index, wanted, layout)) return false;
  out.resize(static_cast<size_t>(layout.count) * wanted);
  for (int64_t e = 0; e < layout.count; ++e) {
    for (int j = 0; j < wanted; ++j) out[e * wanted + j] = static_cast<float>(ComponentValue(layout, e, j));
  }
  return true;
}

// Indices are read as integers: through a float, indices above 2^24 would lose their last bits
// and point at the wrong points.
bool GlbReader::ReadIndexAccessor(int64_t index, std::vector<uint32_t>& out) const {
  AccessorLayout layout;
  if (!ResolveAccessor(index, 1, layout)) return false;
  out.resize(static_cast<size_t>(layout.count));
  for (int64_t e = 0; e < layout.count; ++e) {
    const double v = ComponentValue(layout, e, 0);
    // A negative, not-a-number or too large index becomes one no primitive has.
    out[e] = (v >= 0 && v < 4294967295.0) ? static_cast<uint32_t>(v) : std::numeric_limits<uint32_t>::max();
  }
  return true;
}

// Goes from texture to image to buffer view and decodes the bytes there; an image without a buffer
// view is not loaded. Each loaded picture becomes its own entry in the model's materials, maps
// included, and the entry's index is returned, or -1 on any failure. Adding an entry may move the
// others, so references into materials do not survive this call.
int32_t GlbReader::LoadModelPicture(int64_t texture, int largestSide) {
  const JsonValue& textures = ModelJsonGet(json_, "textures");
  if (texture < 0 || texture >= static_cast<int64_t>(textures.items.size())) return -1;
  const int64_t source = IntegerOr(ModelJsonGet(textures.items[static_cast<size_t>(texture)], "source"), -1);
  const JsonValue& images = ModelJsonGet(json_, "images");
  if (source < 0 || source >= static_cast<int64_t>(images.items.size())) return -1;
  const int64_t view = IntegerOr(ModelJsonGet(images.items[static_cast<size_t>(source)], "bufferView"), -1);
  const JsonValue& views = ModelJsonGet(json_, "bufferViews");
  if (view < 0 || view >= static_cast<int64_t>(views.items.size())) return -1;
  const JsonValue& bufferView = views.items[static_cast<size_t>(view)];
  const int64_t offset = IntegerOr(ModelJsonGet(bufferView, "byteOffset"), 0);
  const int64_t length = IntegerOr(ModelJsonGet(bufferView, "byteLength"), 0);
  const int64_t chunk = static_cast<int64_t>(binary_.size());
  // A missing byteLength was read as 0 and is refused. The offset is tested before the
  // subtraction, so the space left cannot be negative.
  if (length <= 0 || offset < 0 || offset > chunk || length > chunk - offset) return -1;

  std::unique_ptr<picture::Decoder> decoder;
  std::vector<uint8_t> bytes(binary_.begin() + offset, binary_.begin() + offset + length);
  if (Failed(picture::Decoder::Open(std::move(bytes), decoder))) return -1;
  picture::BgraPicture bitmap;
  if (Failed(decoder->DecodeFrame(0, bitmap)) || bitmap.width <= 0 || bitmap.height <= 0) return -1;
  // Shrinks but does not enlarge, keeping the proportions: 8192 × 2048 with a largest side of 4096
  // gives f = 0.5 and 4096 × 1024. The lower bound of 1 below keeps a very thin picture from
  // losing its short side.
  const double f = std::min(1.0, static_cast<double>(largestSide) / std::max(bitmap.width, bitmap.height));
  const int width = std::max(1, static_cast<int>(bitmap.width * f));
  const int height = std::max(1, static_cast<int>(bitmap.height * f));

  ModelTexture level;
  level.width = width;
  level.height = height;
  level.pixels = (width == bitmap.width && height == bitmap.height)
                     ? std::move(bitmap.pixels)
                     : AreaScale(bitmap.pixels.data(), bitmap.width, bitmap.height, width, height);
  // The decoder gives premultiplied alpha; model pictures keep straight alpha.
  for (size_t i = 0; i + 3 < level.pixels.size(); i += 4) {
    const unsigned a = level.pixels[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      // Divides by alpha with rounding: 64 at alpha 128 becomes (64 * 255 + 64) / 128 = 128. The
      // minimum holds a colour greater than its alpha to 255, and alpha 0 gives black instead of a
      // division by zero.
      level.pixels[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (level.pixels[i + c] * 255u + a / 2) / a));
    }
  }
  ModelMaterial material;
  material.levels.push_back(std::move(level));
  BuildSmallerLevels(material.levels);
  model_.materials.push_back(std::move(material));
  return static_cast<int32_t>(model_.materials.size() - 1);
}

// Reads one target's displacements and turns them into world space without the node's translation.
// The count must equal the primitive's point count n, because displacement i belongs to point i.
bool GlbReader::ReadTargetPositions(const JsonValue& targets, int64_t target, size_t n, const Matrix& world,
                                    std::vector<V3>& out) const {
  if (target < 0 || target >= static_cast<int64_t>(targets.items.size())) return false;
  std::vector<float> values;
  if (!ReadAccessor(IntegerOr(ModelJsonGet(targets.items[static_cast<size_t>(target)], "POSITION"), -1), 3, values) ||
      values.size() != n * 3) {
    return false;
  }
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = Apply3x3(world, values[i * 3], values[i * 3 + 1], values[i * 3 + 2]);
  return true;
}

// Follows the same choices as AddPrimitive and must be changed along with it: a missing mode means
// triangles, unreadable positions add nothing, and without readable indices the points themselves
// are taken in threes. Otherwise the count before the walk would no longer match what the walk
// makes.
int64_t GlbReader::PrimitiveTriangles(const JsonValue& primitive) const {
  const JsonValue& mode = ModelJsonGet(primitive, "mode");
  if (IsNumber(mode) && IntegerOr(mode, 4) != 4) return 0;
  AccessorLayout layout;
  if (!ResolveAccessor(IntegerOr(ModelJsonGet(ModelJsonGet(primitive, "attributes"), "POSITION"), -1), 3, layout))
    return 0;
  AccessorLayout indices;
  // Leftover indices make no triangle: 11 indices count as 3.
  if (ResolveAccessor(IntegerOr(ModelJsonGet(primitive, "indices"), -1), 1, indices)) return indices.count / 3;
  return layout.count / 3;
}

// Adds up the primitives of each mesh once, then sums over the node tree. The walk's visit limit
// is not applied here. Sums stop at the ceiling, so they cannot overflow however large the
// expansion is.
int64_t GlbReader::ExpandedTriangles() const {
  const JsonValue& nodes = ModelJsonGet(json_, "nodes");
  const JsonValue& meshes = ModelJsonGet(json_, "meshes");
  const int64_t nodeCount = static_cast<int64_t>(nodes.items.size());
  constexpr int64_t ceiling = std::numeric_limits<int32_t>::max();
  std::vector<int64_t> ofMesh(meshes.items.size(), 0);
  for (size_t m = 0; m < meshes.items.size(); ++m)
    for (const JsonValue& primitive : ModelJsonGet(meshes.items[m], "primitives").items)
      ofMesh[m] = std::min(ceiling, ofMesh[m] + PrimitiveTriangles(primitive));
  // below[node * MaxNodeDepth + depth]: the triangles of the walk from that node at that depth;
  // -1 not yet known. Each pair is worked out once, so the count takes nodes × depths steps
  // however often the tree shares its children.
  std::vector<int64_t> below(static_cast<size_t>(nodeCount) * MaxNodeDepth, -1);
  // Takes itself as a parameter because a lambda cannot call itself by name. If 20 nodes each list
  // the next one twice, the last is reached 2^19 = 524288 times, yet it is summed once. Depth
  // belongs to the key because a node met deeper down has fewer levels left below it.
  const auto count = [&](auto& self, int64_t node, int depth) -> int64_t {
    if (node < 0 || node >= nodeCount || depth >= MaxNodeDepth) return 0;
    // This reference stays valid through the recursion below because the table is not resized.
    int64_t& known = below[static_cast<size_t>(node) * MaxNodeDepth + static_cast<size_t>(depth)];
    if (known >= 0) return known;
    const JsonValue& n = nodes.items[static_cast<size_t>(node)];
    const int64_t mesh = IntegerOr(ModelJsonGet(n, "mesh"), -1);
    int64_t sum = mesh >= 0 && mesh < static_cast<int64_t>(ofMesh.size()) ? ofMesh[static_cast<size_t>(mesh)] : 0;
    for (const JsonValue& child : ModelJsonGet(n, "children").items) {
      if (sum >= ceiling) break;
      // Neither operand exceeds the ceiling, so the sum fits easily in 64 bits before it is cut.
      sum = std::min(ceiling, sum + self(self, IntegerOr(child, -1), depth + 1));
    }
    known = sum;
    return sum;
  };
  int64_t total = 0;
  for (const int64_t root : Roots()) {
    if (total >= ceiling) break;
    total = std::min(ceiling, total + count(count, root, 0));
  }
  return total;
}

// Used by both the count and the walk, so that they start from the same nodes.
std::vector<int64_t> GlbReader::Roots() const {
  std::vector<int64_t> roots;
  const JsonValue& scenes = ModelJsonGet(json_, "scenes");
  if (scenes.items.empty()) {
    // Without scenes every node is a root.
    const size_t count = ModelJsonGet(json_, "nodes").items.size();
    for (size_t i = 0; i < count; ++i) roots.push_back(static_cast<int64_t>(i));
    return roots;
  }
  int64_t scene = IntegerOr(ModelJsonGet(json_, "scene"), 0);
  // A negative scene number becomes the first scene and one past the end the last; the list is not
  // empty at this point.
  if (scene < 0) scene = 0;
  scene = std::min<int64_t>(scene, static_cast<int64_t>(scenes.items.size()) - 1);
  for (const JsonValue& root : ModelJsonGet(scenes.items[static_cast<size_t>(scene)], "nodes").items)
    roots.push_back(IntegerOr(root, -1));
  return roots;
}

// Goes depth first, handing each child the world matrix built here. Node numbers out of range and
// nodes too deep are passed over without failing the load.
void GlbReader::WalkNode(int64_t node, const Matrix& parent, int depth) {
  const JsonValue& nodes = ModelJsonGet(json_, "nodes");
  if (node < 0 || node >= static_cast<int64_t>(nodes.items.size()) || depth >= MaxNodeDepth) return;
  // Counts visits over all roots together. Past the limit neither the mesh nor the children are
  // handled, and what was already added stays.
  if (++visits_ > MaxNodeVisits) return;
  const JsonValue& n = nodes.items[static_cast<size_t>(node)];

  Matrix local = Identity;
  const JsonValue& matrix = ModelJsonGet(n, "matrix");
  // A full matrix takes precedence; translation, rotation and scale are looked at only without
  // one.
  if (matrix.items.size() == 16) {
    for (size_t i = 0; i < 16; ++i) local[i] = NumberOr(matrix.items[i], 0);
  } else {
    const JsonValue& t = ModelJsonGet(n, "translation");
    const JsonValue& r = ModelJsonGet(n, "rotation");
    const JsonValue& s = ModelJsonGet(n, "scale");
    // These defaults make the identity, so a part that is missing or has the wrong length changes
    // nothing.
    double tx = 0, ty = 0, tz = 0, x = 0, y = 0, z = 0, w = 1, sx = 1, sy = 1, sz = 1;
    if (t.items.size() == 3) {
      tx = NumberOr(t.items[0], 0);
      ty = NumberOr(t.items[1], 0);
      tz = NumberOr(t.items[2], 0);
    }
    if (r.items.size() == 4) {
      x = NumberOr(r.items[0], 0);
      y = NumberOr(r.items[1], 0);
      z = NumberOr(r.items[2], 0);
      // glTF stores w last, and its fallback of 1 keeps a rotation without numbers neutral.
      w = NumberOr(r.items[3], 1);
    }
    if (s.items.size() == 3) {
      sx = NumberOr(s.items[0], 1);
      sy = NumberOr(s.items[1], 1);
      sz = NumberOr(s.items[2], 1);
    }
    // Scales first, then turns, then moves: each rotation column is multiplied by its own axis
    // scale. With scale 2, no rotation and translation (1, 2, 3), x = 1 ends at 3. The rotation is
    // used as given and has to be of unit length.
    local = {(1 - 2 * (y * y + z * z)) * sx, 2 * (x * y + z * w) * sx, 2 * (x * z - y * w) * sx, 0,
             2 * (x * y - z * w) * sy, (1 - 2 * (z * z + x * x)) * sy, 2 * (x * w + y * z) * sy, 0,
             2 * (y * w + x * z) * sz, 2 * (y * z - x * w) * sz, (1 - 2 * (y * y + x * x)) * sz, 0,
             tx, ty, tz, 1};
  }
  const Matrix world = Multiply(parent, local);
  const int64_t mesh = IntegerOr(ModelJsonGet(n, "mesh"), -1);
  if (mesh >= 0) AddMesh(mesh, world);
  for (const JsonValue& child : ModelJsonGet(n, "children").items) WalkNode(IntegerOr(child, -1), world, depth + 1);
}

// A mesh named by several nodes is added again for each, with that node's matrix baked into its
// points.
void GlbReader::AddMesh(int64_t mesh, const Matrix& world) {
  const JsonValue& meshes = ModelJsonGet(json_, "meshes");
  if (mesh >= static_cast<int64_t>(meshes.items.size())) return;
  const JsonValue& m = meshes.items[static_cast<size_t>(mesh)];
  for (const JsonValue& primitive : ModelJsonGet(m, "primitives").items) AddPrimitive(m, primitive, world);
}

// Reads and checks the geometry in local vectors before appending any of it, so an early return
// leaves the model's arrays in step: one normal, one colour and two texture coordinates per point,
// one material and one side flag per triangle.
void GlbReader::AddPrimitive(const JsonValue& mesh, const JsonValue& primitive, const Matrix& world) {
  const JsonValue& mode = ModelJsonGet(primitive, "mode");
  if (IsNumber(mode) && IntegerOr(mode, 4) != 4) return;
  const JsonValue& attributes = ModelJsonGet(primitive, "attributes");
  std::vector<float> positions;
  if (!ReadAccessor(IntegerOr(ModelJsonGet(attributes, "POSITION"), -1), 3, positions)) return;
  const size_t n = positions.size() / 3;
  // Where this primitive's points will start in the model; its indices and morph displacements are
  // shifted by this.
  const size_t base = model_.points.size();

  std::vector<float> normals, texCoords, colours;
  // Optional attributes count only when they have one element per point; otherwise the primitive
  // is built as if they were absent.
  const bool hasNormals = ReadAccessor(IntegerOr(ModelJsonGet(attributes, "NORMAL"), -1), 3, normals) && normals.size() == n * 3;
  const bool hasTexCoords =
      ReadAccessor(IntegerOr(ModelJsonGet(attributes, "TEXCOORD_0"), -1), 2, texCoords) && texCoords.size() == n * 2;
  const bool hasColours = ReadAccessor(IntegerOr(ModelJsonGet(attributes, "COLOR_0"), -1), 3, colours) && colours.size() == n * 3;

  int32_t slot = -1;
  bool twoSided = false;
  V3 factor{1, 1, 1};
  const JsonValue& materials = ModelJsonGet(json_, "materials");
  const int64_t materialIndex = IntegerOr(ModelJsonGet(primitive, "material"), -1);
  if (materialIndex >= 0 && materialIndex < static_cast<int64_t>(materials.items.size())) {
    const JsonValue& material = materials.items[static_cast<size_t>(materialIndex)];
    twoSided = ModelJsonGet(material, "doubleSided").kind == JsonValue::Bool && ModelJsonGet(material, "doubleSided").flag;
    const JsonValue& pbr = ModelJsonGet(material, "pbrMetallicRoughness");
    const JsonValue& baseFactor = ModelJsonGet(pbr, "baseColorFactor");
    // The factor goes into the point colours further down, not into the picture's entry, which
    // several materials may share. Its alpha is not used.
    if (baseFactor.items.size() >= 3) {
      factor = V3{static_cast<float>(NumberOr(baseFactor.items[0], 1)), static_cast<float>(NumberOr(baseFactor.items[1], 1)),
                  static_cast<float>(NumberOr(baseFactor.items[2], 1))};
    }
    const int64_t texture = IntegerOr(ModelJsonGet(ModelJsonGet(pbr, "baseColorTexture"), "index"), -1);
    if (hasTexCoords && texture >= 0) {
      // Failures are remembered as -1, so a picture that does not decode is not tried again.
      // Relief and metal settings are stored when the picture is first loaded and are shared by
      // later users of the same texture.
      const auto known = pictureOfTexture_.find(texture);
      if (known != pictureOfTexture_.end()) {
        slot = known->second;
      } else {
        slot = LoadModelPicture(texture, BasePictureSide);
        pictureOfTexture_[texture] = slot;
        if (slot >= 0) {
          const JsonValue& normalTexture = ModelJsonGet(material, "normalTexture");
          const int32_t relief = LoadModelPicture(IntegerOr(ModelJsonGet(normalTexture, "index"), -1), MapPictureSide);
          const int32_t metalRough = LoadModelPicture(
              IntegerOr(ModelJsonGet(ModelJsonGet(pbr, "metallicRoughnessTexture"), "index"), -1), MapPictureSide);
          // Taken only after both maps are loaded, because loading adds to materials and could
          // leave an earlier reference dangling.
          ModelMaterial& made = model_.materials[static_cast<size_t>(slot)];
          made.reliefTexture = relief;
          made.metalRoughTexture = metalRough;
          made.reliefScale = static_cast<float>(NumberOr(ModelJsonGet(normalTexture, "scale"), 1));
          made.metallic = static_cast<float>(NumberOr(ModelJsonGet(pbr, "metallicFactor"), 1));
          made.roughness = static_cast<float>(NumberOr(ModelJsonGet(pbr, "roughnessFactor"), 1));
        }
      }
    }
  }

  std::vector<uint32_t> indices;
  if (!ReadIndexAccessor(IntegerOr(ModelJsonGet(primitive, "indices"), -1), indices)) {
    // Without readable indices, every three points in sequence form a triangle.
    indices.resize(n);
    for (size_t i = 0; i < n; ++i) indices[i] = static_cast<uint32_t>(i);
  }
  indices.resize(indices.size() / 3 * 3);
  for (const uint32_t index : indices) {
    // One index out of range drops the whole primitive, before any of its points reach the model.
    // This also catches the marker that ReadIndexAccessor writes for unusable values.
    if (index >= n) return;
  }
  const int64_t primitiveTriangles = static_cast<int64_t>(indices.size() / 3);
  triangles_ += primitiveTriangles;
  if (triangles_ > limit_) return;  // refused when finishing; counted, not kept

  // A primitive that repeats many directed edges has triangles facing both ways.
  std::unordered_set<uint64_t> edges;
  edges.reserve(indices.size());
  size_t repeats = 0;
  for (size_t t = 0; t + 2 < indices.size(); t += 3) {
    const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
    for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, c}, std::pair{c, a}}) {
      // Neighbours wound alike run along their shared edge in opposite directions, so a directed
      // edge normally occurs once. (0, 1, 2) and (2, 1, 3) repeat nothing, while (0, 1, 2) and (1,
      // 2, 3) both contain 1 to 2. The key packs both ends into 64 bits.
      if (!edges.insert((uint64_t{from} << 32) | to).second) ++repeats;
    }
  }
  // There are as many directed edges as indices, and up to about 2 % may repeat: of 300, 5 repeats
  // are accepted and 7 are not.
  const bool windingTrusted = !(static_cast<float>(repeats) > 0.02f * static_cast<float>(indices.size()));
  if (!windingTrusted) {
    // One such primitive clears the flag for the whole model.
    model_.consistentWinding = false;
    twoSided = true;
  } else if (!faceWidthUnits_) {
    // A model not in face widths is drawn from both sides whatever its material says.
    twoSided = true;
  }

  std::vector<V3> moved(n);
  for (size_t i = 0; i < n; ++i) {
    const double x = positions[i * 3], y = positions[i * 3 + 1], z = positions[i * 3 + 2];
    moved[i] = V3{static_cast<float>(world[0] * x + world[4] * y + world[8] * z + world[12]),
                  static_cast<float>(world[1] * x + world[5] * y + world[9] * z + world[13]),
                  static_cast<float>(world[2] * x + world[6] * y + world[10] * z + world[14])};
  }
  std::vector<V3> turned(n, V3{0, 0, 0});
  if (hasNormals) {
    for (size_t i = 0; i < n; ++i) turned[i] = Apply3x3(world, normals[i * 3], normals[i * 3 + 1], normals[i * 3 + 2]);
  } else if (indices.size() >= 3) {
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
      const V3 p0 = moved[indices[t]], p1 = moved[indices[t + 1]], p2 = moved[indices[t + 2]];
      const V3 e1{p1.x - p0.x, p1.y - p0.y, p1.z - p0.z};
      const V3 e2{p2.x - p0.x, p2.y - p0.y, p2.z - p0.z};
      // The cross product is twice as long as the triangle's area and is deliberately summed at
      // that length, so large triangles weigh more in a point's normal.
      const V3 face{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
      for (int k = 0; k < 3; ++k) {
        V3& sum = turned[indices[t + k]];
        // With mixed winding, a face pointing against the sum so far is flipped, or the two would
        // cancel out. A sum of (0, 0, 1) and a face of (0, 0, -2) give (0, 0, 3) instead of (0, 0,
        // -1).
        const float sign =
            (!windingTrusted && sum.x * face.x + sum.y * face.y + sum.z * face.z < 0) ? -1.0f : 1.0f;
        sum.x += sign * face.x;
        sum.y += sign * face.y;
        sum.z += sign * face.z;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) {
    model_.points.push_back(moved[i]);
    const V3 v = turned[i];
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A point that no triangle uses, or whose faces cancel out, has no direction and gets +z
    // instead of a division by zero.
    model_.normals.push_back(length > 0 ? V3{v.x / length, v.y / length, v.z / length} : V3{0, 0, 1});
    model_.colours.push_back(hasColours ? V3{colours[i * 3] * factor.x, colours[i * 3 + 1] * factor.y, colours[i * 3 + 2] * factor.z}
                                        : factor);
    model_.texCoords.push_back(hasTexCoords ? texCoords[i * 2] : 0.0f);
    model_.texCoords.push_back(hasTexCoords ? texCoords[i * 2 + 1] : 0.0f);
  }

  AddMorphTargets(mesh, primitive, base, n, world);

  // Moves the primitive's own numbering to the model's: with 100 points already there, index 2
  // becomes 102.
  for (const uint32_t index : indices) model_.indices.push_back(index + static_cast<uint32_t>(base));
  model_.triangleMaterial.insert(model_.triangleMaterial.end(), static_cast<size_t>(primitiveTriangles), slot);
  model_.triangleTwoSided.insert(model_.triangleTwoSided.end(), static_cast<size_t>(primitiveTriangles), twoSided ? 1 : 0);
}

// Finds the mouth and blink targets by name: the name at position i in the mesh's targetNames
// belongs to target i. Without names no target is used. The displacements go to the positions base
// to base + n, beside the points they move.
void GlbReader::AddMorphTargets(const JsonValue& mesh, const JsonValue& primitive, size_t base, size_t n,
                                const Matrix& world) {
  const JsonValue& targets = ModelJsonGet(primitive, "targets");
  if (targets.items.empty()) return;
  const JsonValue& names = ModelJsonGet(ModelJsonGet(mesh, "extras"), "targetNames");
  std::vector<std::string> normalised;
  for (const JsonValue& name : names.items) normalised.push_back(NormalisedName(name.text));

  for (const std::string_view wanted : MouthTargetNames) {
    const auto found = std::find(normalised.begin(), normalised.end(), wanted);
    if (found == normalised.end()) continue;
    const size_t target = static_cast<size_t>(found - normalised.begin());
    std::vector<V3> displacement;
    if (ReadTargetPositions(targets, static_cast<int64_t>(target), n, world, displacement)) {
      // Fills up with zeros for earlier primitives that had no such target: with base = 100 and n
      // = 50, an empty list grows to 150 and its first 100 entries stay at rest. Finish does the
      // same for later primitives.
      if (model_.mouthMorph.size() < base + n) model_.mouthMorph.resize(base + n, V3{0, 0, 0});
      std::copy(displacement.begin(), displacement.end(), model_.mouthMorph.begin() + static_cast<ptrdiff_t>(base));
      const std::string& written = names.items[target].text;
      // Several primitives often carry the same target, and its name should be listed once.
      if (std::find(morphNamesUsed_.begin(), morphNamesUsed_.end(), written) == morphNamesUsed_.end()) {
        morphNamesUsed_.push_back(written);
      }
    }
    break;  // only the first wanted name that the file has is tried
  }

  std::vector<size_t> blinks;
  for (size_t i = 0; i < normalised.size(); ++i) {
    if (!normalised[i].empty() && IsOneEyeBlink(normalised[i])) blinks.push_back(i);
  }
  // A target for both eyes is a fallback, taken only if there is none for a single eye; using both
  // kinds would close the eyes twice over. The first one found is enough.
  if (blinks.empty()) {
    for (size_t i = 0; i < normalised.size(); ++i) {
      if (!normalised[i].empty() && IsBothEyesBlink(normalised[i])) {
        blinks.push_back(i);
        break;
      }
    }
  }
  for (const size_t target : blinks) {
    std::vector<V3> displacement;
    if (!ReadTargetPositions(targets, static_cast<int64_t>(target), n, world, displacement)) continue;
    if (model_.blinkMorph.size() < base + n) model_.blinkMorph.resize(base + n, V3{0, 0, 0});
    for (size_t i = 0; i < n; ++i) {
      // Added rather than copied, so that separate left and right targets combine into one blink
      // of both eyes.
      V3& sum = model_.blinkMorph[base + i];
      sum.x += displacement[i].x;
      sum.y += displacement[i].y;
      sum.z += displacement[i].z;
    }
    blinksUsed_ = true;
  }
}

// The unit has to be known before the walk, since AddPrimitive decides sidedness by it, and the
// count has to come first to refuse a model before its geometry takes up memory.
bool GlbReader::Read() {
  const JsonValue& unit = ModelJsonGet(ModelJsonGet(ModelJsonGet(json_, "asset"), "extras"), "quillvaneUnit");
  faceWidthUnits_ = unit.kind == JsonValue::String && unit.text == "faceWidth";
  const int64_t expanded = ExpandedTriangles();
  if (expanded > limit_) return Refuse(expanded);
  for (const int64_t root : Roots()) WalkNode(root, Identity, 0);
  return Finish();
}

// Holds the count to 32 bits and stores it with the limit. It returns false so that callers can
// pass the refusal straight on.
bool GlbReader::Refuse(int64_t triangles) const {
  RefusedModelTriangles.store(static_cast<int32_t>(std::min<int64_t>(triangles, std::numeric_limits<int32_t>::max())),
                              std::memory_order_release);
  RefusedModelLimit.store(limit_, std::memory_order_release);
  return false;
}

bool GlbReader::Finish() {
  // Together with the limit check below this ensures that there is a first point: past both, at
  // least one triangle was kept, and its indices lie within its points.
  if (triangles_ == 0) return false;
  if (triangles_ > limit_) return Refuse(triangles_);
  HeadModel3D& m = model_;
  if (!faceWidthUnits_) {
    V3 low = m.points[0], high = m.points[0];
    for (const V3& p : m.points) {
      low = V3{std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
      high = V3{std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    const V3 c{(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
    // Makes the longest side of the bounding box 1.2: a model 2 wide, 3 high and 1 deep is
    // multiplied by 0.4. The tiny lower bound avoids a division by zero when all points coincide.
    // The next line then puts the box's centre at (0, 0.75, -0.15).
    const float f = 1.2f / std::max({high.x - low.x, high.y - low.y, std::max(high.z - low.z, 1e-6f)});
    for (V3& p : m.points) p = V3{(p.x - c.x) * f, (p.y - c.y) * f + 0.75f, (p.z - c.z) * f - 0.15f};
    // Displacements are differences between points, so they are scaled but not shifted.
    for (V3& v : m.mouthMorph) v = V3{v.x * f, v.y * f, v.z * f};
    for (V3& v : m.blinkMorph) v = V3{v.x * f, v.y * f, v.z * f};
  }
  // Primitives added after the last one with a target have no entries yet; from here on a morph
  // that is present has one entry per point.
  if (!m.mouthMorph.empty()) m.mouthMorph.resize(m.points.size(), V3{0, 0, 0});
  if (!m.blinkMorph.empty()) m.blinkMorph.resize(m.points.size(), V3{0, 0, 0});
  // Blinks are kept only alongside a mouth morph; without one, both lists are emptied.
  if (faceWidthUnits_ || m.mouthMorph.empty()) {
    m.mouthMorph.clear();
    m.blinkMorph.clear();
  } else {
    for (size_t i = 0; i < morphNamesUsed_.size(); ++i) {
      if (i > 0) m.morphNames += ", ";
      m.morphNames += morphNamesUsed_[i];
    }
    // A mouth morph always came with a recorded name, so the comma has something before it, as in
    // "jawOpen, blinks".
    if (blinksUsed_) m.morphNames += ", blinks";
  }
  m.foreign = !faceWidthUnits_;
  m.fileTriangles = static_cast<int32_t>(triangles_);
  // Measured again because the points may have been scaled and moved above.
  V3 low = m.points[0], high = m.points[0];
  for (const V3& p : m.points) {
    low = V3{std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = V3{std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  m.centre = V3{(low.x + high.x) / 2, (low.y + high.y) / 2, (low.z + high.z) / 2};
  // Copied last, so that the base points and normals match the final ones.
  m.basePoints = m.points;
  m.baseNormals = m.normals;
  return true;
}

}  // namespace

// Works the limit out once, on the first call, and keeps it for the life of the process.
int32_t TriangleLimit() {
  static const int32_t limit = [] {
    struct sysinfo info {};
    double gib = 8;
    if (sysinfo(&info) == 0 && info.totalram > 0) {
      // totalram is counted in units of mem_unit bytes, so both are needed for the size. If the
      // query fails, 8 GiB is assumed.
      gib = static_cast<double>(info.totalram) * info.mem_unit / 1073741824.0;
    }
    // A quarter of the memory, less 0.3 GiB, at 0.33 GiB per million triangles: 8 GiB allows (2 -
    // 0.3) / 0.33, about 5.15 million. With 4 GiB the formula gives about 2.1 million and the
    // lower bound of 3 million applies; 64 GiB is held to 30 million.
    const double v = (gib * 0.25 - 0.3) / 0.33 * 1000000.0;
    return static_cast<int32_t>(std::clamp(v, 3000000.0, 30000000.0));
  }();
  return limit;
}

// Returns null for anything that is not a readable version 2 file, has no JSON chunk, or yields no
// model within the limit. The 20 bytes are the 12-byte file header and the 8-byte header of the
// first chunk, which the loop below reads without a further check.
std::unique_ptr<HeadModel3D> LoadModelFromBytes(std::span<const uint8_t> file, int32_t triangleLimit) {
  if (file.size() < 20 || ReadU32(file.data()) != 0x46546C67 || ReadU32(file.data() + 4) != 2) return nullptr;
  // The JSON text is kept in a string, so that the NUL the JSON reader's numbers need follows it.
  std::string jsonText;
  bool hasJson = false;
  // A view into `file`, not a copy, so the caller's bytes must stay in place until the reader is
  // done.
  std::span<const uint8_t> binary;
  // In 64 bits, so that adding a 32-bit length from the file cannot wrap around and slip past the
  // size check.
  uint64_t offset = 12;
  do {
    const uint64_t length = ReadU32(file.data() + offset);
    const uint32_t type = ReadU32(file.data() + offset + 4);
    // A chunk that claims more bytes than are left fails the whole file.
    if (offset + length + 8 > file.size()) return nullptr;
    if (type == ChunkJson) {
      jsonText.assign(reinterpret_cast<const char*>(file.data() + offset + 8), length);
      hasJson = true;
    } else if (type == ChunkBinary) {
      binary = file.subspan(offset + 8, length);
    }
    // Chunks begin at multiples of 4, so padding is skipped too: a length of 5 adds 3 bytes, a
    // length of 8 adds none.
    offset += 8 + length + ((4 - length % 4) % 4);
  } while (offset + 8 <= file.size());
  if (!hasJson) return nullptr;
  JsonValue json;
  const char* cursor = jsonText.c_str();
  if (!ParseModelJson(cursor, jsonText.c_str() + jsonText.size(), json, 0)) return nullptr;

  auto model = std::make_unique<HeadModel3D>();
  GlbReader reader(json, binary, *model, triangleLimit);
  // A refused model is freed here along with whatever was already filled in.
  if (!reader.Read()) return nullptr;
  return model;
}

std::unique_ptr<HeadModel3D> LoadModel(const std::filesystem::path& path) {
  // Only a plain file is read: opened without O_NONBLOCK, a pipe where the model should be
  // would wait for a writer for ever.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat info;
  // Asks about the opened descriptor rather than the path, so the file that is checked is the very
  // one that is read.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  std::vector<uint8_t> file;
  uint8_t block[65536];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    // A read interrupted by a signal has not failed and is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      close(fd);
      return nullptr;
    }
    // Reads until the end is reported instead of relying on the size from fstat, which could
    // change in the meantime.
    if (got == 0) break;
    file.insert(file.end(), block, block + got);
  }
  close(fd);
  return LoadModelFromBytes(file);
}
