// 3D heads: glTF heads worn in place of the face. What the engine core, the start-up and the
// window use: the head model record, the model status, reading ".glb" files, the prepared-head
// cache file and the cut editor's files.
//
// Threads: the readers and writers keep no state of their own and may run on any thread, several
// at once (model jobs, the cut editor's reading thread, thumbnails). A HeadModel3D has no lock: it
// has one holder at a time, and only that holder's thread touches it. The model status has a lock
// of its own. Paths passed in are only read during the call.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vision/vision.h"

// A point or a direction in 3D: three floats.
struct V3 {
  float x = 0;
  float y = 0;
  float z = 0;
};

// Placement of a 3D head model: scale, then twelve values that belong to the 3D heads.
struct ModelFit {
  std::array<float, 13> values{1.0f};
  float& operator[](size_t i) { return values[i]; }
  float operator[](size_t i) const { return values[i]; }
  bool operator==(const ModelFit&) const = default;
};

// Test values of the head drawing and finding, set once from the command line before the
// engine starts and read by the engine thread afterwards. A hold of -1 means "not given".
struct HeadTestValues {
  float shapeHold = -1.0f;
  float lidHold = -1.0f;
  float stretchOpen = -1.0f;
  float jawHold = -1.0f;
  bool noFaceFind = false;
  bool autoFit = false;
};

HeadTestValues& GetHeadTestValues();

// ---------------------------------------------------------------------------------------
// The head model record.

// One level of a model picture: BGRA bytes (straight alpha), rows of width × 4, top row first.
struct ModelTexture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

// One picture of a model file with its smaller sizes and, for a base-colour picture, the
// material values that go with it.
struct ModelMaterial {
  std::vector<ModelTexture> levels;  // full size first, each next one half as wide and high
  int32_t reliefTexture = -1;        // index in `materials` of the normal map, -1 none
  int32_t metalRoughTexture = -1;    // index of the metallic-roughness map, -1 none
  float metallic = 1;
  float roughness = 1;
  float reliefScale = 1;
};

// Appends the smaller levels of a picture: while the last level's larger side is 65 or more,
// a level of half its width and height (at least 1) whose bytes are the rounded means of 2 × 2
// texels, the last column and row held at the edge. Nothing for an empty or inconsistent level.
void BuildSmallerLevels(std::vector<ModelTexture>& levels);

// One paint mark of the cut editor: keep (or cut away) the triangles within r of (x, y, z).
struct Dab {
  float x = 0;
  float y = 0;
  float z = 0;
  float r = 0;
  bool keep = false;
};

// The three face dots the user placed: the eye on the left of the picture as the model is seen
// from the front, the other eye, the mouth.
struct FaceDots {
  V3 leftEye;
  V3 rightEye;
  V3 mouth;
};

// The one in-memory form of a 3D head model. Model space: y up, the face looks toward +z.
// Per-point arrays have one entry per point (two for texCoords, four for the tie arrays);
// per-triangle arrays one entry per three indices. Lives on the heap with one holder at a time;
// hand-offs move the pointer, the record is never copied.
struct HeadModel3D {
  // The model before the head cut, kept for the cut editor; shared by the model and the editor.
  struct Uncut {
    std::vector<V3> points;
    std::vector<V3> normals;
    std::vector<V3> colours;
    std::vector<V3> centroids;  // per triangle: the mean of its three points
    std::vector<float> texCoords;
    std::vector<uint32_t> indices;
    std::vector<int32_t> triangleMaterial;
    std::vector<uint8_t> keep;  // per triangle: 1 kept by the automatic cut and the dabs
  };

  std::vector<V3> points;       // basePoints with the fit applied
  std::vector<V3> normals;      // unit normals, fitted like points
  std::vector<V3> colours;      // RGB 0..1: vertex colour times the material's factor
  std::vector<float> texCoords;  // u, v per point
  std::vector<uint32_t> indices;
  std::vector<int32_t> triangleMaterial;  // index into materials, -1 none, -2 inside of a mouth
  std::vector<uint8_t> triangleTwoSided;
  std::vector<ModelMaterial> materials;
  bool foreign = false;  // no face-width units declared: centred and scaled on reading
  int32_t fileTriangles = 0;
  std::vector<V3> basePoints;  // before the fit
  std::vector<V3> baseNormals;
  V3 centre;  // centre of the box around the points; the pivot of the fit
  bool faceTied = false;
  bool consistentWinding = true;
  std::vector<V3> facePoints;  // the 468 face-mesh points placed on the model (base space)
  std::vector<uint16_t> tieIndices;
  std::vector<float> tieWeights;
  std::array<float, 9> fitRotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  float fitScale = 1;
  bool mouthInside = false;
  std::vector<int32_t> mouthPoints;  // corners, upper lip, lower lip
  int32_t mouthStyle = 0;
  bool hardMaterial = false;
  std::string morphNames;  // UTF-8
  std::vector<uint8_t> rigWeights;
  int32_t rigBaseTriangles = 0;
  int32_t rigPointCount = 0;
  std::vector<uint32_t> rigSavedIndices;
  V3 jawPivot;
  V3 fitCentre;
  V3 fitAnchor;
  float jawRadius = 0.6f;
  std::vector<V3> mouthMorph;
  std::vector<V3> blinkMorph;
  std::vector<float> lidDrop;
  std::vector<uint8_t> lidSide;
  int32_t lidPointCount = -1;
  double rigRebuildAt = 0;
  bool rigBuilt = false;
  bool hasSeat = false;
  ModelFit seat;
  std::vector<Dab> dabs;  // in file space when dabsRaw is set, else in model space
  bool dabsRaw = false;
  bool hasFaceDots = false;
  FaceDots faceDots;  // file space
  bool keepUncut = false;
  std::array<float, 12> fileTransform{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};  // 3 × 3 rows, then t
  std::shared_ptr<Uncut> uncut;
};

// ---------------------------------------------------------------------------------------
// The model status the window shows while a model loads. Every call takes the status lock.

// A load's identity: any address unique to the load (its job record). Null is "none".
using ModelJobId = const void*;

// Makes `owner` the one load whose status writes count; with none, the status becomes inactive
// and empty. Engine thread.
void SetModelStatusOwner(ModelJobId owner);
// The identity of the load running on this thread (thread-local; none by default). A load
// thread sets it once when it starts.
void SetCurrentModelJob(ModelJobId job);
// Takes effect only when this thread's current load is none or the owner: an empty text makes
// the status inactive; the first non-empty text after that restarts its clock. Any thread.
void SetModelStatus(std::string_view text, float progress);

struct ModelLoadStatus {
  std::string text;
  float progress = 0;
  double seconds = 0;  // since the status last became active
  bool active = false;
};
// A copy of the status. Any thread (the window's).
ModelLoadStatus ReadModelStatus();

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

// Set (release order) when LoadModel refuses a model for its size: its triangle count, then the
// limit. The model loader sets the count back to 0 before each load.
extern std::atomic<int32_t> RefusedModelTriangles;
extern std::atomic<int32_t> RefusedModelLimit;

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
// The processor rasteriser: triangles into a BGRA picture with a float depth buffer,
// orthographic, every value interpolated affinely in screen space. It keeps nothing between
// calls and allocates nothing; every array is borrowed for the call. Any thread; several calls
// may draw disjoint row bands of the same target at once.

// The picture drawn into. Screen rows count from the bottom: screen row y is buffer row
// height − 1 − y. The caller clears the depth to a value beyond every depth (1e30); smaller
// is nearer.
struct RasterTarget {
  int width = 0;
  int height = 0;
  uint8_t* colour = nullptr;  // B, G, R, A; rows of width × 4 bytes, top row first
  float* depth = nullptr;     // width × height, same layout
  // When set (width × height, same layout): each sample keeps the number of the triangle
  // that won it (−1: none, or a depth-only one) instead of a colour, and ResolveSamples shades.
  int32_t* triangles = nullptr;
};

// The placement and the shading values of one drawing.
struct RasterView {
  float originX = 0;  // screen x = (x − originX) × scale
  float originY = 0;  // screen y = (y − originY) × scale; depth is not scaled
  float scale = 1;
  float amb = 0;   // ambient strength of the material shading
  float dif = 0;   // directional strength of the material shading
  float up = 0;    // mouth: teeth band at the low-v edge; < 0 turns the mouth colour off
  float low = 0;   // mouth: teeth band at the high-v edge
};

// The mesh: per point arrays indexed by the triangles' corners, per triangle arrays by the
// triangle's number. Optional arrays are null when absent.
struct RasterMesh {
  const uint32_t* triangles = nullptr;  // 3 point indices each, anticlockwise on screen when facing
  int triangleCount = 0;
  const V3* positions = nullptr;        // x, y before placement, z depth away from the camera
  const V3* lit = nullptr;              // RGB 0..1 after the caller's lighting; null: depth only
  const float* uv = nullptr;            // u, v per point: needed by textured and mouth triangles
  const int32_t* triangleMaterial = nullptr;  // ≥ 0 material, −1 none, −2 inside of a mouth
  const uint8_t* twoSided = nullptr;    // non-zero: the back face is drawn too
  const ModelTexture* const* textures = nullptr;  // one per material (the chosen level), null absent
  int textureCount = 0;                 // entries of textures (and of materials)
  const V3* normals = nullptr;          // z toward the camera; null: no material shading
  const V3* vcol = nullptr;             // vertex colours; null: no material shading
  const ModelMaterial* materials = nullptr;  // null: no material shading
};

// Draws the triangles, in order, into screen rows [rowStart, rowEnd): a covered pixel whose
// depth is strictly smaller than the stored one gets the depth and its colour (A = 255); with
// `lit` null only the depth and A = 0. Never blends, never clears.
void RasterizeTriangles(int rowStart, int rowEnd, const RasterTarget& target, const RasterMesh& mesh,
                        const RasterView& view);
// The same over all rows of the target, in bands on the shared worker pool. Returns when drawn.
void RasterizeInBands(const RasterTarget& target, const RasterMesh& mesh, const RasterView& view);
// A target drawn with triangle numbers at 2 × 2 samples a pixel, down to its picture of
// target.width / 2 × target.height / 2 pixels (rows of `stride` bytes, top first): each
// triangle that won samples of a pixel is shaded once there, at the middle of its samples,
// and counts for as many quarters as it won. In bands on the shared worker pool.
void ResolveSamples(const RasterTarget& target, const RasterMesh& mesh, const RasterView& view, uint8_t* out,
                    int stride);

// The bilinear sample of a picture at (u, v), RGB 0..1: u wraps (the right and left edges
// blend), v takes its fractional part and is clamped at the top and bottom rows.
V3 SampleTexture(const ModelTexture& picture, float u, float v);
// The inside of an open mouth at (u, v): u across the mouth (0 in the middle), v from one lip
// (0) to the other (1), with rows of teeth up to `up` and from 1 − `low`; white when up < 0.
V3 MouthColour(float u, float v, float up, float low);

// ---------------------------------------------------------------------------------------
// The reference face: the 468 face-mesh points of a neutral face, x right, y up, z toward the
// viewer, one unit between the face's sides (points 234 and 454 at x = ∓0.5, y = z = 0), and
// its similarity fit onto a face. Pure functions; any thread.

constexpr int FacePointCount = 468;
extern const std::array<V3, FacePointCount> ReferenceFace;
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
// Finding the face on a model: the face detector and the face mesh run on processor renders
// of the model from many directions, as if each were a camera picture. A found face ties the
// model: it is moved into face space (the reference face's x right, y up, z toward the
// viewer, one face width a unit), cut below the chin (a beard kept) and marked faceTied.

// The face models one search runs, with detector and mesh state of its own: a search never
// touches the frame's tracking. One thread at a time (the one that made it).
class HeadFinder {
 public:
  // Sessions of the finder's own from the models in `folder` (face_detector.onnx and
  // face_mesh.onnx), one runtime thread: for a model-load thread beside the frame thread.
  // Throws OnnxError when they cannot be made.
  explicit HeadFinder(const std::filesystem::path& folder);
  // The given models' sessions (the engine's, for a load run on the engine thread); they must
  // outlive the finder and run on no other thread meanwhile.
  explicit HeadFinder(FaceModels& models);
  ~HeadFinder();
  HeadFinder(const HeadFinder&) = delete;
  HeadFinder& operator=(const HeadFinder&) = delete;

  // Looks for the face of a foreign, untied model: the try with the user's face dots first,
  // then 44 tries (upright finder tries plain and on clay, sideways tries, tracker tries,
  // smoothed tries), ending at the first that ties the model. Logs "3D model: face found by
  // the <label>" then. Nothing for a model that is not foreign, already tied or empty, or with
  // "--no-face-find". `cancelled` is asked before each try and every few milliseconds of its
  // drawing; when it answers true the search ends with the model untouched by the remaining
  // tries. A search also ends after two minutes. Throws OnnxError.
  void FindHead(HeadModel3D& model, const std::function<bool()>& cancelled = {});

 private:
  struct Search;
  std::unique_ptr<FaceModels> ownModels_;
  FaceModels& models_;
  FaceDetector detector_;
  FaceMeshRunner mesh_;
};

// A model that no face was found on and whose surface looks hard may be a mask: renders it
// from the front, looks for two holes that sit like eyes and, when found, sets hasSeat and
// the seat that carries them to the wearer's eyes. Logs the seat.
void FindEyeOpenings(HeadModel3D& model);

class GpuHeadRenderer;

// The way the worn heads are drawn, chosen once before the first drawn head. Choosing makes
// the graphics card's context and programs (a few hundred ms), so the model's load thread
// chooses while it loads and the frame thread adopts the choice with the model.
struct HeadDrawingPath {
  bool onGraphicsCard = false;
  std::unique_ptr<GpuHeadRenderer> renderer;  // on the card only: ready, current on no thread
  std::string logLine;                        // what the choice logs once it is adopted
};
// Any thread. `graphicsCardWanted` false keeps the processor (tests and benchmarks compare
// the two); KX_MODEL_CPU forces it; a software renderer counts as none unless
// QV_MODEL_SOFTWARE_GL is set.
HeadDrawingPath ChooseHeadDrawingPath(bool graphicsCardWanted);

// ---------------------------------------------------------------------------------------
// Loading a chosen model: one job per choice, run on a thread of its own (or, in a test run
// with a frame count, on the engine thread), shared by the engine and that thread. Every field
// is guarded by `mutex`; the model changes hands only under it.
struct ModelJob {
  enum State : int32_t { New = 0, FindingHead = 1, Finished = 3 };

  std::mutex mutex;
  std::condition_variable wake;  // signalled when `state` changes or the job is cancelled
  int32_t state = New;
  bool cancelled = false;  // a newer choice: the job ends without a result
  bool succeeded = false;  // at Finished: a usable model is in `model`
  bool useCache = false;   // read and write the prepared-head cache and the cut edits
  bool cacheSaved = false;
  bool inlineRun = false;
  std::filesystem::path path;
  int32_t budget = 0;  // triangles; 0 the default of 80000
  std::unique_ptr<HeadModel3D> model;
  bool threadEnded = false;  // the load's thread has let go of the job and may be joined
  // Set before the load starts when the frame thread's head drawing has no path yet: the
  // load chooses one (graphics card wanted or not) into `drawingPath`, ready at Finished.
  bool chooseDrawingPath = false;
  bool graphicsCardWanted = true;
  std::optional<HeadDrawingPath> drawingPath;
};

// The file of a chosen model: a name holding a folder separator or a colon is a path of its
// own; any other is the built-in "model_" + name + ".glb" in `builtInFolder`.
std::filesystem::path ModelPathForChoice(const std::string& name, const std::filesystem::path& builtInFolder);
// Only the user's imported models (a file name beginning with "mine") use the cache.
bool ModelUsesCache(const std::filesystem::path& path);

// The load: the cache or the ".glb", the head search, the preparing, the cache save, with the
// model status of the job. `engineModels` is the engine's face models for a job run inline
// on the engine thread, null for a load thread (its head search makes sessions of its own from
// `modelFolder`). Ends with the job Finished, or cancelled without a result. Logs its steps and
// failures; throws nothing.
void RunModelJob(ModelJob& job, FaceModels* engineModels, const std::filesystem::path& modelFolder);
// Turns a model just read into one ready to draw: the reduction to the job's budget, the
// points no triangle uses dropped, the tie to the face, the eye openings of a hard mask, and
// the cache saved for a job that uses it.
void PrepareModel(ModelJob& job, HeadModel3D& model);

// ---------------------------------------------------------------------------------------
// Drawing the worn head: once a frame it is posed on the wearer's face mesh, deformed with the
// eyelids and the mouth, lit per point and drawn into a picture of the head's box, on the
// graphics card or on the processor (in row bands on the shared worker pool).

// Screen space: frame pixels with y up (screen y = −frame y), z toward the viewer.
struct HeadPose {
  std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};  // row by row
  V3 centre;
  float scale = 1;  // pixels per face unit
};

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

// What one frame gives the head drawing.
struct HeadFrame {
  const FaceMesh* mesh = nullptr;  // the wearer's face mesh of this frame (frame pixels)
  CameraPicture camera;            // the frame's picture: the Stretch mouth window copies from it
  double nowMs = 0;
  float faceLight = 0;  // the face's measured light, ≤ 0 while not measured
  int frameWidth = 1280;
  int frameHeight = 720;
  bool wideMargins = false;  // the source picture is zoomed or moved: the head may reach past the frame
  ModelFit fit;              // the chosen fit
  bool loading = false;      // a model load runs: the fit waits for it
};

// The head's picture of one frame, premultiplied BGRA, rows of `stride` bytes, top row first;
// its width × height part goes at frame pixel (left, top). Owned by the drawing, valid until
// its next frame.
struct HeadPicture {
  std::vector<uint8_t> pixels;
  int stride = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool hasBox = false;  // the preview's box: a rectangle in frame pixels and the pose's axes
  std::array<float, 4> box{};  // left, top, right, bottom
  std::array<float, 2> axisX{}, axisY{};
  bool onGraphicsCard = false;  // this frame's picture came from the graphics card
  double uploadMs = 0;
  double drawMs = 0;
};

// The worn head's drawing state: the smoothed face and pose, the learned rest face, the jaw,
// lids and morph amounts, the buffers and the drawing path. Frame thread only.
class HeadDrawing {
 public:
  HeadDrawing();
  ~HeadDrawing();
  HeadDrawing(const HeadDrawing&) = delete;
  HeadDrawing& operator=(const HeadDrawing&) = delete;

  // A new model is worn (or none): the face is followed afresh, the jaw, mouth and blink rest
  // and the chosen fit is applied at the next frame.
  void ModelChanged();
  // Forgets the smoothed face, the pose and the learned rest face.
  void ResetFaceFollowing();
  // Poses and draws the model for the frame. Null when nothing is drawn (no face mesh, the pose
  // fit failed, or the head's box is 3 pixels or less on a side).
  const HeadPicture* Draw(HeadModel3D& model, const HeadFrame& frame);

  // The frame x of the model's anchor in the last drawn frame, for the body under the head.
  float HeadAnchorX() const { return headAnchorX_; }
  const HeadPose& Pose() const { return pose_; }
  bool HasPose() const { return hasPose_; }
  float JawAngle() const { return jawAngle_; }
  std::array<float, 2> LidClose() const { return lidClose_; }
  // The drawing path, chosen at the first drawn frame: forced with KX_MODEL_CPU, or false here
  // before the first draw to keep the processor (tests and benchmarks compare the two).
  void UseGraphicsCard(bool use);
  bool GraphicsCardWanted() const { return graphicsCardWanted_; }
  bool OnGraphicsCard() const { return onGraphicsCard_; }
  // The drawing path is chosen (adopted, or chosen at a drawn frame).
  bool DrawingPathChosen() const { return drawingChosen_; }
  // Takes a path chosen elsewhere and logs it; ignored once a path is chosen.
  void AdoptDrawingPath(HeadDrawingPath path);
  // The milliseconds of the last drawn frame's posing, drawing and mouth windows.
  double LastDrawMs() const { return lastDrawMs_; }

 private:
  struct Work;
  void ChooseDrawingPath();
  bool FollowFace(const FaceMesh& mesh, double nowMs);
  void DrawOnProcessor(const HeadModel3D& model, int triangleCount, bool hat, bool materialsLit, float extentX,
                       float extentY);
  bool DrawOnGraphicsCard(const HeadModel3D& model, int triangleCount, bool drawAll, bool hat, bool materialsLit);

  std::unique_ptr<Work> work_;
  ModelFit appliedFit_;
  int32_t modelGeneration_ = 0;
  int32_t materialGeneration_ = 0;
  int32_t fadeGeneration_ = -1;
  std::vector<float> fade_;
  std::vector<V3> smoothFace_;
  double smoothTime_ = 0;
  bool hasPose_ = false;
  HeadPose pose_;
  std::vector<V3> bendFace_;
  std::vector<V3> neutralFace_;
  int32_t neutralCount_ = 0;
  float eyeOpenPeak_ = 0;
  float jawAngle_ = 0;
  float mouthAmount_ = 0;
  float blinkAmount_ = 0;
  std::array<float, 2> lidClose_{};
  float headAnchorX_ = 0;
  double lastDrawMs_ = 0;
  HeadPicture picture_;
  std::vector<uint8_t> bandColour_;
  std::vector<float> bandDepth_;
  std::vector<int32_t> bandTriangles_;
  std::unique_ptr<GpuHeadRenderer> gpu_;  // on the graphics card only
  bool drawingChosen_ = false;
  bool onGraphicsCard_ = false;
  bool graphicsCardWanted_ = true;
};

// The head drawing's sums between two statistics lines.
struct HeadDrawStats {
  int32_t draws = 0;
  double milliseconds = 0;  // the whole drawing, composition included
  int32_t cardDraws = 0;    // of them on the graphics card
  double cardUploadMs = 0;
  double cardDrawMs = 0;
};

// The steps after the head is drawn into its box picture, on the picture (premultiplied BGRA;
// x from the box's left, y down from its top; screen positions map to it by (x − left, top − y)
// with top the box's top screen row). The colour grade of the fit's brightness, warmth,
// saturation and tan; nothing when all four are 0.01 or less.
void GradeHeadColours(uint8_t* pixels, int width, int height, int stride, const ModelFit& fit);

// The model's thumbnail for the galleries: a 160 × 160 picture of the model seen from the front on a transparent
// background, premultiplied BGRA, top row first, the prepared head of its cache preferred. False
// (`out` untouched) when no source could be read or the model has no triangles. Any thread.
bool RenderModelThumbnail(const std::filesystem::path& modelPath, int size, std::vector<uint8_t>& out);
