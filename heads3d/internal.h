// Inner steps of the 3D heads' file readers, for the module itself, its tests and its fuzz
// targets. Same threading rules as heads3d.h: no state, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "heads3d/heads3d.h"

// ---------------------------------------------------------------------------------------
// The ".glb" reader's own JSON reader. Unlike ParseJson it reads a text bounded by `end`, turns
// a \u escape into one "?", \r into the letter r, and its member lookup never fails.

// Reads one value into the fresh `value`; `cursor` moves past what was read. The text must be
// followed by a NUL byte in memory. False for malformed text or nesting deeper than 64; the
// cursor and value are then to be discarded. Bytes after the value are not looked at.
bool ParseModelJson(const char*& cursor, const char* end, JsonValue& value, int depth);
// The first member of that exact name, or ModelJsonNull() when there is none (also when
// `value` is not an object), so lookups chain without tests.
const JsonValue& ModelJsonGet(const JsonValue& value, const char* name);
const JsonValue& ModelJsonNull();

// LoadModel on the bytes of a file already in memory, refusing more than `triangleLimit`
// triangles.
std::unique_ptr<HeadModel3D> LoadModelFromBytes(std::span<const uint8_t> file, int32_t triangleLimit = TriangleLimit());

// The picture scaled to width × height (each at least 1, neither larger than the picture's) by
// area averaging: every output texel is the mean of the source area it covers, partial texels
// weighted by their coverage. BGRA in, BGRA out, rows of width × 4.
std::vector<uint8_t> AreaScale(const uint8_t* pixels, int width, int height, int newWidth, int newHeight);

// ---------------------------------------------------------------------------------------
// The head cache file's bytes: "QVHZ", the payload size (uint64) and one zstd frame of the
// payload with its checksum. The payload starts "QVHEAD" and version 9.

std::vector<uint8_t> EncodeHeadCache(const HeadModel3D& model);
// Fills the fresh `model` from the file's bytes; false for anything damaged, short, of another
// version or inconsistent (a count or index that does not fit the arrays).
bool DecodeHeadCache(std::span<const uint8_t> file, HeadModel3D& model);
// The payload alone (no compression), as EncodeHeadCache compresses it and DecodeHeadCache
// reads it back.
std::vector<uint8_t> HeadCachePayload(const HeadModel3D& model);
bool ReadHeadCachePayload(std::span<const uint8_t> payload, HeadModel3D& model);

// Writes the bytes to path + ".part" (locked, so a second writer of the same file fails while
// the first writes) and renames it over path. True when the rename succeeded; after a failed
// write nothing is renamed and the old file stays.
bool WriteThroughPartFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// ---------------------------------------------------------------------------------------
// The scanners of the ".cut" and ".face" files (not general JSON readers: keys are found as
// their quoted text, values as the text after the next colon).

// The member `key` inside [from, to) of the text: 1 for true, 0 for false, else the number
// there (0 when none starts there); NaN when the key or its colon is not inside the stretch.
float JsonNumberField(std::string_view text, std::string_view key, size_t from, size_t to);
// The member `key` whose value is an array of three numbers; `out` is left as it was on false.
bool JsonVec3Field(std::string_view text, std::string_view key, V3& out);

// ---------------------------------------------------------------------------------------
// The similarity fit behind FitFacePose, over any set of point indices: the scale, rotation and
// offset that carry reference[i] best onto points[i] for i in `indices` (Horn's closed form with
// unit quaternions, in double precision).
std::optional<FacePose> FitSimilarity(const V3* reference, const V3* points, std::span<const uint16_t> indices);

// ---------------------------------------------------------------------------------------
// Inner steps of the rig, the tie and the reduction, for the module and its tests.

// The height of the jaw rig's cut at (x, z) of the fitted model (its face points, or the
// reference face when it has none): along the line between the lips, and beyond the mouth
// corners down toward the jaw pivot; −1e30 where nothing there belongs to the jaw.
float MouthLineHeight(const HeadModel3D& model, float x, float z);

// Moves entry i of a per-point array to remap[i] (−1 dropped) and shrinks it to `kept`; an
// array that does not hold one entry per remap entry is left as it is.
void CompactPointArray(std::span<const int32_t> remap, size_t kept, std::vector<V3>& values);

// Whether p lies inside the closed outline by the even-odd rule, in x and y: a ray toward +x,
// an edge counting where p.y lies strictly on different sides of its ends.
template <size_t N>
bool InsideOutline(const std::array<V3, N>& outline, V3 p) {
  bool inside = false;
  for (size_t a = 0, b = N - 1; a < N; b = a++) {
    const V3 qa = outline[a], qb = outline[b];
    if ((p.y < qa.y) != (p.y < qb.y) && p.x < qa.x + (p.y - qa.y) * (qb.x - qa.x) / (qb.y - qa.y)) inside = !inside;
  }
  return inside;
}

// ---------------------------------------------------------------------------------------
// Inner steps of the head search, for the module and its tests.

// The square render of one try, and the canvas the face models see: 16:9 like a camera
// picture, the render pasted in its middle over mid-grey.
constexpr int HeadRenderSide = 1280;
constexpr int HeadLayoutSide = 640;  // the layout the rasteriser doubles onto the render
constexpr int HeadCanvasWidth = (16 * HeadRenderSide + 8) / 9;  // 2276
constexpr int HeadCanvasOffset = (HeadCanvasWidth - HeadRenderSide) / 2;  // 498
constexpr float HeadModelSize = 2 * 0.9f * HeadLayoutSide;  // the model's larger extent in the render
constexpr int HeadTryCount = 44;

// How one try looks at the model.
struct HeadFindTry {
  int quarter = 0;  // quarter turns about the vertical axis
  int up = 0;       // 0 upright, 1..5 the model laid on a side first
  bool clay = false;
  bool tracker = false;  // the face mesh on a grid of crops instead of the detector
  std::optional<std::array<float, 9>> dotsFrame;  // rows X, Y, Z from the user's face dots
  bool useDots = false;
  float soft = 0;  // the blur's sigma in canvas pixels
};

// The axes swapped by an up side (1: (x, −z, y), 2: (x, z, −y), 3: (x, −y, −z), 4: (−y, x, z),
// 5: (y, −x, z), others unchanged).
V3 SwapAxes(V3 p, int side);
// A point or a direction as the try sees it: through the dots frame or the up side, then the
// quarter turn.
V3 TurnForView(const HeadFindTry& t, V3 p);

// What one try's render tells the placement of its face.
struct HeadView {
  HeadFindTry turn;
  float scale = 1;  // w: layout pixels per model unit
  float offsetX = 0, offsetY = 0;  // ox, oy
  std::span<const V3> viewPoints;  // the model's points turned for the try
  const float* depth = nullptr;     // HeadRenderSide² floats, top row first, 1e30 where empty
  bool log = false;                 // the HEADFIND diagnostics
};

// A render position as a pixel index: truncated like a cast, but a position far outside (or
// not a number, from a damaged face-dots file) gives -1, which every lookup treats as outside.
inline int PixelOf(float v) { return v > -1.0f && v < 1e6f ? static_cast<int>(v) : -1; }

// The render depth at a render column and a row counted from the bottom; 1e30 outside.
float RenderDepthAt(const HeadView& view, int column, int rowFromBottom);

// The relief check of a face mesh found on a canvas: the nose stands out of the cheeks, or the
// eyes sit in sockets, as on a head and not on a flat picture of one.
bool FaceReliefOk(const FaceMesh& mesh, const HeadView& view);

// Places the 468 face points found on the render (x, y render pixels with y up, z on the face
// mesh's depth scale toward the viewer), or laid through the face dots when the span is empty,
// onto the model and moves the model into face space; then cuts the head. False (the model
// untouched) when the dots are degenerate, too few points hit the render or the fit fails.
bool PlaceFoundFace(HeadModel3D& model, const HeadView& view, std::span<const V3> renderFacePoints);

// The head cut below the chin with the beard kept, on a model just moved into face space:
// `cutHeight` is the chin level of the try's view (view-space y). Ends with faceTied set.
void CutHeadKeepBeard(HeadModel3D& model, const HeadView& view, float cutHeight);

// The colour of a triangle as the beard test compares colours: lightness, red against green,
// warm against blue; and the distance of two such colours.
V3 TriangleColour(const HeadModel3D& model, size_t triangle);
float ColourDistance(V3 a, V3 b);

// Three passes of a horizontal then a vertical running box mean of width 2r + 1 (r from the
// sigma) over the B, G and R bytes of a BGRA picture, indices held at the edges.
void SoftenPicture(std::vector<uint8_t>& pixels, int width, int height, float sigma);

// The eye-openings search's flood fill: every pixel 4-connected to `start` that holds 1 gets
// `label`; returns the count, the sums of columns and rows and the box.
struct HoleRecord {
  int64_t count = 0, columnSum = 0, rowSum = 0;
  int minColumn = 512, maxColumn = 0, minRow = 512, maxRow = 0;
};
HoleRecord FloodFillRegion(std::vector<int32_t>& labels, int side, int start, int32_t label);

// The 20 face-mesh points around the inside of the lips, from one corner along the upper lip
// (13 is entry 5) and back along the lower lip (14 is entry 15).
inline constexpr std::array<uint16_t, 20> InnerLipOutline = {78,  191, 80,  81,  82,  13,  312, 311, 310, 415,
                                                             308, 324, 318, 402, 317, 14,  87,  178, 88,  95};

// ---------------------------------------------------------------------------------------
// The mouth windows of the worn head, on its box picture after drawing.

// The box picture and where it lies on the screen: column 0's left edge at screen x `left`, row
// 0's top edge at screen y `top` (rows run down the screen).
struct HeadBox {
  uint8_t* pixels = nullptr;  // premultiplied BGRA
  int width = 0;
  int height = 0;
  int stride = 0;
  float left = 0;
  float top = 0;
  // A screen position (y up) in box pixels (y down).
  float X(const V3& p) const { return p.x - left; }
  float Y(const V3& p) const { return top - p.y; }
};

// The screen positions of the mouth's corners and lips (A, B, U, L): the model's own mouth
// points when it is tied and has them, else the reference face's mouth under the pose.
std::array<V3, 4> MouthCorners(const HeadModel3D& model, const HeadPose& pose, std::span<const V3> screen, bool tied);
// The Hole style: the head turns see-through in an ellipse over the mouth, soft at its edge.
void CutMouthHole(const HeadBox& box, const std::array<V3, 4>& mouth);

// The coverage of the Stretch mouth window and its blur's middle step, kept between frames.
struct MouthWindowMask {
  std::vector<float> coverage;
  std::vector<float> blurred;
};
// The Stretch style: the wearer's own mouth from the camera picture shows in the opening of the
// model's bent lips, as far as the lips have opened.
void DrawStretchMouth(const HeadBox& box, const HeadModel3D& model, const HeadPose& pose, std::span<const V3> bendDeltas,
                      const HeadFrame& frame, std::span<const V3> screen, MouthWindowMask& mask);

// ---------------------------------------------------------------------------------------
// The model before the head cut, kept for the cut editor.

// Per triangle of the model, the mean of its three points.
std::vector<V3> TriangleCentroids(const HeadModel3D& model);
// The uncut copy's points, normals, colours, texture coordinates, triangles and materials
// from the model as it is now.
void CopyUncutArrays(const HeadModel3D& model, HeadModel3D::Uncut& uncut);
