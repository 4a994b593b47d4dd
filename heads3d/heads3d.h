// 3D heads: glTF heads worn in place of the face. What the engine core, the start-up and the
// window use: the head model record, the model status, the head search, the model load and the
// thumbnails. The worn head's drawing is in heads3d/head_drawing.h, the processor rasteriser in
// heads3d/rasterizer.h, the cut editor in heads3d/cut_edit.h.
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
#include <vector>

#include "vision/vision.h"

// A point or a direction in 3D: three floats.
struct V3 {
  float x = 0;
  float y = 0;
  float z = 0;
  bool operator==(const V3&) const = default;
};

// Placement of a 3D head model and its looks. Settings and the command line keep it as
// thirteen numbers in the order of the fields (`Values`, `FromValues`).
struct ModelFit {
  static constexpr size_t Count = 13;

  float scale = 1.0f;
  V3 move;                  // model units: x right, y up, z forward
  float turn = 0.0f;        // degrees about the up axis
  float tip = 0.0f;         // degrees about the across axis
  float tilt = 0.0f;        // degrees about the view axis
  float brightness = 0.0f;  // stops
  float warmth = 0.0f;
  float saturation = 0.0f;
  float mouthStyle = 0.0f;  // rounded: 0 or 1 automatic, 2 hinge, 3 stretch, 4 hole
  float tan = 0.0f;
  float detail = 0.0f;      // the window's detail choice; the drawing does not read it

  std::array<float, Count> Values() const;
  // Values past the end of `values` keep their defaults.
  static ModelFit FromValues(std::span<const float> values);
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

// ---------------------------------------------------------------------------------------
// Reading ".glb" files: the reader is the module's own; what it refuses shows in the window.

// Set (release order) when the ".glb" reader refuses a model for its size: its triangle
// count, then the limit. The model loader sets the count back to 0 before each load.
extern std::atomic<int32_t> RefusedModelTriangles;
extern std::atomic<int32_t> RefusedModelLimit;

// ---------------------------------------------------------------------------------------
// The reference face: the 468 face-mesh points of a neutral face, x right, y up, z toward the
// viewer, one unit between the face's sides (points 234 and 454 at x = ∓0.5, y = z = 0).

constexpr int FacePointCount = 468;
extern const std::array<V3, FacePointCount> ReferenceFace;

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

class GpuHeadRenderer;  // the head drawn on the graphics card; private to the module

// The way the worn heads are drawn, chosen once before the first drawn head. Choosing makes
// the graphics card's context and programs (a few hundred ms), so the model's load thread
// chooses while it loads and the frame thread adopts the choice with the model.
struct HeadDrawingPath {
  // Made and ended where the renderer is known.
  HeadDrawingPath();
  ~HeadDrawingPath();
  HeadDrawingPath(HeadDrawingPath&&) noexcept;
  HeadDrawingPath& operator=(HeadDrawingPath&&) noexcept;

  bool onGraphicsCard = false;
  std::unique_ptr<GpuHeadRenderer> renderer;  // on the card only: ready, current on no thread
  std::string logLine;                        // what the choice logs once it is adopted
};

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
// The model's thumbnail for the galleries: a 160 × 160 picture of the model seen from the front on a transparent
// background, premultiplied BGRA, top row first, the prepared head of its cache preferred. False
// (`out` untouched) when no source could be read or the model has no triangles. Any thread.
bool RenderModelThumbnail(const std::filesystem::path& modelPath, int size, std::vector<uint8_t>& out);
