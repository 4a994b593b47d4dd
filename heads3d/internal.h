// What the 3D heads' files share with one another, their tests, benchmarks and fuzz targets:
// the file readers' inner steps, the model's preparing and rigging, the pose fit, the head cut,
// the reduction and the graphics card's renderer. Threads as each section says; the readers
// and the pure steps keep no state and run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "heads3d/head_drawing.h"
#include "heads3d/heads3d.h"
#include "heads3d/rasterizer.h"

// ---------------------------------------------------------------------------------------
// Model pictures.

// Appends the smaller levels of a picture: while the last level's larger side is 65 or more,
// a level of half its width and height (at least 1) whose bytes are the rounded means of 2 × 2
// texels, the last column and row held at the edge. Nothing for an empty or inconsistent level.
void BuildSmallerLevels(std::vector<ModelTexture>& levels);

// ---------------------------------------------------------------------------------------
// The model status.

// The identity of the load running on this thread (thread-local; none by default). A load
// thread sets it once when it starts.
void SetCurrentModelJob(ModelJobId job);

// True when the environment variable KX_MODEL_CPU exists (with any value): heads are then never
// drawn on the graphics card. Read once, at the first call.
bool ModelOnProcessor();

// ---------------------------------------------------------------------------------------
// Reading ".glb" files.

// Reads a binary glTF 2.0 file into a new model: the triangle meshes of the node tree with
// their normals, colours, texture coordinates and pictures, one mouth-open and the blink morph
// targets. A model that does not declare face-width units is centred and scaled to stand 1.2
// units tall or wide. Null when the file cannot be read, is no ".glb", gives no triangle or has
// more than TriangleLimit() triangles (then RefusedModelTriangles and RefusedModelLimit say so).
// Logs nothing.
std::unique_ptr<HeadModel3D> LoadModel(const std::filesystem::path& path);

// The largest triangle count a model may have on this computer (from its memory; 3 to 30
// million), computed once.
int32_t TriangleLimit();

// ---------------------------------------------------------------------------------------
// The prepared-head cache file beside the model: one file per triangle budget.

// The model path up to the file name's last "." (all of it without one), then ".head" for the
// default budget 80000 or a budget ≤ 0, else "." + budget / 1000 + "k.head".
std::filesystem::path HeadCachePath(const std::filesystem::path& modelPath, int32_t budget);
// Writes the prepared model's cache file for the budget (through a ".part" file moved over it).
// True when the file is in place; a failure leaves the previous cache file as it was.
bool SaveHeadCache(const HeadModel3D& model, const std::filesystem::path& modelPath, int32_t budget);
// The prepared model from its cache file, or null when the file is missing, older than the
// model file, damaged, of another version or not consistent in itself. Logs nothing.
std::unique_ptr<HeadModel3D> LoadHeadCache(const std::filesystem::path& modelPath, int32_t budget);

// ---------------------------------------------------------------------------------------
// The cut editor's files beside the model: ".cut" (the dabs) and ".face" (the face dots).

// The path up to the file name's last "." (all of it without one), then "." + extension.
std::filesystem::path ReplaceExtension(const std::filesystem::path& path, std::string_view extension);
// Fills dabs, dabsRaw, faceDots and hasFaceDots from the two files (missing files give none) and
// logs what was read.
void ReadModelEdits(const std::filesystem::path& modelPath, HeadModel3D& model);
// Writes the dabs (file space) to the ".cut" file, or deletes it when there are none. False when
// the file could not be written or deleted; the previous file then stays.
bool WriteCutEdits(const std::filesystem::path& modelPath, std::span<const Dab> dabs);
// Writes the face dots (file space) to the ".face" file, or deletes it for none (true also when
// there was no file). False when the file could not be written.
bool WriteFaceDots(const std::filesystem::path& modelPath, const FaceDots* dots);

// ---------------------------------------------------------------------------------------
// The processor rasteriser's steps.

// Draws the triangles, in order, into screen rows [rowStart, rowEnd): a covered pixel whose
// depth is strictly smaller than the stored one gets the depth and its colour (A = 255); with
// `lit` null only the depth and A = 0. Never blends, never clears.
void RasterizeTriangles(int rowStart, int rowEnd, const RasterTarget& target, const RasterMesh& mesh,
                        const RasterView& view);

// A target drawn with triangle numbers at 2 × 2 samples a pixel, down to its picture of
// target.width / 2 × target.height / 2 pixels (rows of `stride` bytes, top first): each
// triangle that won samples of a pixel is shaded once there, at the middle of its samples,
// and counts for as many quarters as it won. In bands on the shared worker pool.
void ResolveSamples(const RasterTarget& target, const RasterMesh& mesh, const RasterView& view, uint8_t* out,
                    int stride);
// False keeps the drawing of triangle numbers and the resolve to the baseline instructions even
// where the processor has wider ones (tests compare the two; the pictures are the same). Any thread.
void AllowWidePaths(bool allow);
// Clears a target with triangle numbers, draws `hidden` (depth only, may be null) and then
// `mesh` into it, and resolves it into `out` as ResolveSamples does: the same picture as those
// steps one after another, band by band while each band's samples are in the cache.
void RasterizeAndResolve(const RasterTarget& target, const RasterMesh* hidden, const RasterMesh& mesh,
                         const RasterView& view, uint8_t* out, int stride);

// The bilinear sample of a picture at (u, v), RGB 0..1: u wraps (the right and left edges
// blend), v takes its fractional part and is clamped at the top and bottom rows.
V3 SampleTexture(const ModelTexture& picture, float u, float v);
// The inside of an open mouth at (u, v): u across the mouth (0 in the middle), v from one lip
// (0) to the other (1), with rows of teeth up to `up` and from 1 − `low`; white when up < 0.
V3 MouthColour(float u, float v, float up, float low);

// ---------------------------------------------------------------------------------------
// The reference face's fit onto a face.

// The face-mesh points the pose is fitted over: not the lips, not the eyelids.
extern const std::array<uint16_t, 283> PoseFitPoints;

// A rotation (3 × 3, row by row), a scale and an offset: point ≈ scale · rotation · c + offset.
struct FacePose {
  std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  float scale = 1;
  V3 offset;
};
// The pose that carries the reference face best onto the 468 given points (least squares over
// PoseFitPoints). None when the points have no spread or the scale comes out at most 1e-6; the
// caller then keeps what it had.
std::optional<FacePose> FitFacePose(std::span<const V3, FacePointCount> points);

// Rotation matrices (row by row) and quaternions (w, x, y, z); the quaternion is normalised
// before it becomes a matrix.
std::array<float, 4> MatrixToQuaternion(const std::array<float, 9>& m);
std::array<float, 9> QuaternionToMatrix(const std::array<float, 4>& q);

// ---------------------------------------------------------------------------------------
// Preparing and rigging a model. Each works in place on a model its caller holds, on the
// caller's thread (the model job's thread while preparing, the engine thread while drawing);
// TieModel runs its per-point work on the shared worker pool and returns when it is done.

// The 11 face-mesh pairs whose midpoints trace the line between the lips, corner to corner;
// the first of each pair is on the upper lip.
extern const std::array<std::array<uint16_t, 2>, 11> InnerLipPairs;

// Places the model by its fit: points and normals from the base ones (scale and turns about
// `centre`, then the move), the fit values kept in the model. What an earlier jaw rig added is
// removed first; for a foreign model whose mouth is a hinged jaw the rig is built (the first
// time) or its rebuild is scheduled 250 ms on (rigRebuildAt), so a dragged fit does not rebuild
// it every frame.
void ApplyModelFit(HeadModel3D& model, const ModelFit& fit);
// Whether the surface looks hard: metal by its metal-rough pictures, else hardly coloured
// pictures (mean saturation below 0.12).
bool IsHardMaterial(const HeadModel3D& model);
// Cuts the model along the line between the lips so that the part below can turn about a jaw
// pivot (rigWeights), and adds the dark inside of the mouth after rigBaseTriangles.
void BuildJawRig(HeadModel3D& model);

// The procedural blink of a tied model: how far each base point moves when its eye closes
// (lidDrop, lidSide), made for the current base points; logs how many points the eyes hold.
void MakeLidDrop(HeadModel3D& model);
// How the model's mouth follows the wearer's: 1 its own mouth-open morph target, 2 a hinged
// jaw, 3 bending of the tied points, 4 a see-through mouth hole (and higher styles as chosen).
int MouthMode(const HeadModel3D& model);

// Ties every base point of a model whose face was found to up to four face points, never
// across the line between the lips, then FindMouthPoints. Nothing for a model not faceTied.
void TieModel(HeadModel3D& model);
// Whether the model has a mouth of its own (mouthInside) and its points nearest the mouth
// corners and the lips (mouthPoints).
void FindMouthPoints(HeadModel3D& model);

// ---------------------------------------------------------------------------------------
// The head cut below the chin, the fade of its edge, and the point grid of the cut editor.

// The height below which the model is cut at a point, made from its 468 face points; keeps its
// own copy of the values it needs.
class CutHeight {
 public:
  explicit CutHeight(std::span<const V3> facePoints);
  float operator()(V3 p) const;

 private:
  V3 chin_;
  float jawZ_ = 0, halfJaw_ = 0, earZ_ = 0, jawY_ = 0, sideY_ = 0, earY_ = 0;
  bool newEars_ = true;
};
// The cut height function of a model's face points (at least 468 of them).
CutHeight CutLine(std::span<const V3> facePoints);
// Per point, 1 fully shown to 0 invisible: the lower edge of the cut fades out over 0.08 units
// where nothing (a beard) continues below it. All 1 for a model not tied or with QV_EDGE set.
std::vector<float> EdgeFade(const HeadModel3D& model, size_t count);

// The points within a radius, found through cubes of 0.05 units. It keeps a reference to the
// points it was built from: they must outlive it and not change while it is used.
class PointGrid {
 public:
  void Build(std::span<const V3> points);
  // Sets the keep flag (one per point) of every point within the dab to the dab's value;
  // returns how many flags changed.
  int ApplyDab(const Dab& dab, std::span<uint8_t> keep) const;

 private:
  std::span<const V3> points_;
  std::unordered_map<uint64_t, std::vector<uint32_t>> cells_;
};

// Dabs and points between file space and model space (the model's fileTransform).
Dab DabToModelSpace(const HeadModel3D& model, const Dab& dab);
V3 PointToFileSpace(const HeadModel3D& model, V3 point);

// ---------------------------------------------------------------------------------------
// Making a model light enough to draw live.

// Merges the points on a regular grid whose size keeps about `budget` triangles, keeping the
// model's separate pieces apart; rebuilds triangles (all two-sided), colours, texture
// coordinates and normals.
void ReduceModel(HeadModel3D& model, int budget);
// Drops the points no triangle uses (unless QV_KEEP_POINTS exists) and logs how many.
void CompactPoints(HeadModel3D& model);

// ---------------------------------------------------------------------------------------
// The eye openings of a hard mask.

// A model that no face was found on and whose surface looks hard may be a mask: renders it
// from the front, looks for two holes that sit like eyes and, when found, sets hasSeat and
// the seat that carries them to the wearer's eyes. Logs the seat.
void FindEyeOpenings(HeadModel3D& model);

// ---------------------------------------------------------------------------------------
// The choice of the drawing path.

// Any thread. `graphicsCardWanted` false keeps the processor (tests and benchmarks compare
// the two); KX_MODEL_CPU forces it; a software renderer counts as none unless
// QV_MODEL_SOFTWARE_GL is set.
HeadDrawingPath ChooseHeadDrawingPath(bool graphicsCardWanted);

// ---------------------------------------------------------------------------------------
// Preparing a loaded model.

// Turns a model just read into one ready to draw: the reduction to the job's budget, the
// points no triangle uses dropped, the tie to the face, the eye openings of a hard mask, and
// the cache saved for a job that uses it.
void PrepareModel(ModelJob& job, HeadModel3D& model);

// ---------------------------------------------------------------------------------------
// The head on the graphics card.

// One picture of a material for the graphics card: borrowed for the call.
struct GpuMaterial {
  const uint8_t* pixels = nullptr;  // BGRA, rows of width × 4, top row first; null: none
  int32_t width = 0;
  int32_t height = 0;
  int32_t reliefTexture = -1;
  int32_t metalRoughTexture = -1;
  float metallic = 1;
  float roughness = 1;
  float reliefScale = 1;
};

// One frame of the head for the graphics card; every array is borrowed for the call.
struct GpuHeadRequest {
  int32_t modelGeneration = 0;
  int32_t materialGeneration = 0;
  int32_t pointCount = 0;
  const V3* positions = nullptr;  // screen x, y (up), depth z (smaller is nearer)
  const V3* lit = nullptr;
  const V3* normals = nullptr;       // both or neither: the material shading
  const V3* vertexColours = nullptr;
  const float* texCoords = nullptr;  // 2 per point, or null
  const float* fade = nullptr;       // 1 opaque … 0 invisible, or null
  const uint32_t* indices = nullptr;
  int32_t triangleCount = 0;
  int32_t closedTriangles = 0;  // drawn while the jaw is closed; 0 all
  bool drawAll = true;
  const int32_t* triangleMaterial = nullptr;
  const uint8_t* triangleTwoSided = nullptr;
  const GpuMaterial* materials = nullptr;
  int32_t materialCount = 0;
  const V3* occluderPositions = nullptr;  // depth only, or null
  int32_t occluderPointCount = 0;
  const uint32_t* occluderIndices = nullptr;
  int32_t occluderTriangleCount = 0;
  int32_t originX = 0;  // screen position of the picture's bottom-left corner
  int32_t originY = 0;
  int32_t width = 0;
  int32_t height = 0;
  float amb = 0.62f;
  float dif = 0.46f;
  float teethUp = -1;
  float teethLow = -1;
  V3 light{0.2494f, 0.5488f, 0.7982f};
  V3 halfway{0.1315f, 0.2894f, 0.9481f};
  uint8_t* out = nullptr;  // premultiplied BGRA, top row first
  int32_t outStride = 0;
};

// The head drawn with OpenGL ES 3 on a context of its own (surfaceless EGL): 4-sample
// antialiasing, mip-mapped pictures, the soft lower edge, read back every frame. One thread
// (the frame's) uses it, from Init on.
class GpuHeadRenderer {
 public:
  GpuHeadRenderer();
  ~GpuHeadRenderer();
  GpuHeadRenderer(const GpuHeadRenderer&) = delete;
  GpuHeadRenderer& operator=(const GpuHeadRenderer&) = delete;

  // Makes the context, the shaders and the fixed state; false with Error() set when any of it
  // cannot be had.
  bool Init();
  // Draws the request into its `out`; false (nothing promised in `out`) when refused or failed.
  bool Draw(const GpuHeadRequest& request);
  bool Ready() const;
  const std::string& Error() const { return error_; }
  // The last draw: preparing and uploading; drawing and reading back (milliseconds).
  double UploadMs() const { return uploadMs_; }
  double DrawMs() const { return drawMs_; }
  // The side lengths of the drawing targets (0 before the first draw), for tests.
  std::array<int32_t, 2> TargetSize() const;
  // The driver's name of the renderer ("llvmpipe …" on the processor), empty before Init.
  std::string RendererName() const;
  // Unbinds the context from the calling thread, so that another thread may draw with it.
  void LetGo();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string error_;
  double uploadMs_ = 0;
  double drawMs_ = 0;
};

// ---------------------------------------------------------------------------------------
// The colour grade of the drawn head.

// The steps after the head is drawn into its box picture, on the picture (premultiplied BGRA;
// x from the box's left, y down from its top; screen positions map to it by (x − left, top − y)
// with top the box's top screen row). The colour grade of the fit's brightness, warmth,
// saturation and tan; nothing when all four are 0.01 or less.
void GradeHeadColours(uint8_t* pixels, int width, int height, int stride, const ModelFit& fit);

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
