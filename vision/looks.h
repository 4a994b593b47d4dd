// What retouches the wearer's face in the camera picture: painted faces, the touch-ups and
// the model looks. Threads and failures as in vision/vision.h: engine thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vision/vision.h"

// ---------------------------------------------------------------------------------------
// Painted faces: a square picture in the face mesh's texture layout, wrapped onto the
// wearer's face in the camera picture. Engine thread only; the rows run on the worker pool.

constexpr int MeshSurfacePoints = 468;  // the mesh points without the irises

// The face mesh's triangles (corner order kept: it tells which side faces the camera) and
// the texture position of each surface point (u across, v up from the picture's bottom).
struct MeshTopology {
  std::vector<std::array<uint16_t, 3>> triangles;
  std::vector<gfx::Point> uv;  // MeshSurfacePoints of them
};
// Reads face_mesh_topology.json ({"triangles": [[a, b, c] …], "uv": [[u, v] …]}); a failure
// when the file cannot be read or does not hold 468 texture positions and triangles of
// surface points.
Outcome LoadMeshTopology(const std::filesystem::path& path, MeshTopology& out);

// The brightness of the face's skin between the cheeks and under the eyes, 0..1, smoothed:
// measured again every sixth call. 0 until the first measurement.
class FaceLight {
 public:
  float Measure(const CameraPicture& picture, const FaceMesh& mesh);
  float Value() const { return light_; }
  void Reset() { light_ = 0; }

 private:
  float light_ = 0;
  int32_t calls_ = 0;
  int32_t lastMeasuredCall_ = 0;
};

// Milliseconds and runs since the last call.
struct PaintStats {
  double milliseconds = 0;
  int32_t runs = 0;
};

class PaintedFace {
 public:
  // Once a frame with the chosen name (empty: none): a changed name loads
  // "paint_<name>.png" from `folder` at up to four sizes (1024, 512, 256 and 128 at most),
  // with the mesh topology from the same folder the first time. A picture that is missing,
  // not square or smaller than 2 pixels logs "painted face not loaded: paint_<name>.png"
  // once and leaves the paint off until another name comes.
  void Choose(const std::string& name, const std::filesystem::path& folder);
  // The name last chosen.
  const std::string& Name() const { return loaded_; }
  bool Ready() const { return !levels_.empty() && !topology_.triangles.empty(); }

  // Lays the paint onto the face of `mesh` in `pixels` (width × height BGRA, rows of
  // width × 4 bytes), changed in place; the steadied mesh is kept between calls. `nowMs`
  // is the frame's time. Nothing without a loaded paint.
  void Apply(uint8_t* pixels, int width, int height, const FaceMesh& mesh, double nowMs);

  PaintStats TakeStats();
  // Size of each loaded level, largest first (for tests).
  std::vector<int32_t> LevelSizes() const;
  // The side of the level the last Apply sampled, 0 when none (for tests).
  int32_t LastLevelSize() const { return lastLevel_; }

 private:
  struct Level {
    int32_t size = 0;
    std::vector<uint8_t> pixels;  // premultiplied BGRA, size × size
  };
  struct Point3 {
    float x = 0, y = 0, depth = 0;  // y negated: up is positive
  };
  void Steady(const FaceMesh& mesh, double nowMs);
  // Draws every triangle into the box rows rowBegin .. rowEnd − 1 (of the box at left, top).
  void Rasterise(const Level& level, int left, int top, int boxWidth, int rowBegin, int rowEnd);

  std::string loaded_;
  MeshTopology topology_;
  bool topologyTried_ = false;
  std::vector<Level> levels_;
  std::vector<Point3> meshPoints_;
  double meshTime_ = 0;
  std::vector<float> facing_;
  std::vector<uint8_t> paintPixels_;
  std::vector<float> paintDepth_;
  FaceLight light_;
  PaintStats stats_;
  int32_t lastLevel_ = 0;
};

// ---------------------------------------------------------------------------------------
// Looks: the touch-ups (Natural, Glam, Bold) and the model looks (Bold Glamour, Old age)
// retouch the wearer's face in the camera picture in place, before anything is drawn over
// it. Engine thread only; the row loops run on the worker pool and return when done.

// Milliseconds and runs since the last call.
struct LookStats {
  double milliseconds = 0;
  int32_t runs = 0;
};

// The touch-up looks: smoother, brighter skin, contour and highlights, make-up painted along
// the mesh's outlines, and small warps of the face, nose, eyes and lips. The working buffers
// are kept between calls.
struct TouchUpParameters;  // the touch-up's own

class TouchUp {
 public:
  // Retouches the face in `pixels` (width × height BGRA, rows of width × 4 bytes), changed
  // in place; `face` is measured from `mesh`. Looks other than 1 to 3 do nothing; so do
  // eyes less than 12 pixels apart and a face whose crop is smaller than 32 × 32 pixels.
  void ApplyTouchUp(uint8_t* pixels, int width, int height, const Face& face, const FaceMesh& mesh, int32_t look,
                    bool masculine, float strength);
  LookStats TakeStats();

  // The square around the face that one call works in; its helpers are the touch-up's own.
  struct Crop;

 private:
  void Smooth(const Crop& crop, const TouchUpParameters& p);
  void Brighten(const Crop& crop, const TouchUpParameters& p);
  void Sculpt(const Crop& crop, const TouchUpParameters& p);
  void PaintLayers(const Crop& crop, const TouchUpParameters& p);
  void Warp(const Crop& crop, const TouchUpParameters& p);

  std::vector<float> touchCrop_, skinMask_, featureMask_, halfScratch_, darkDetail_, multiplyLayer_, softLightLayer_;
  std::vector<float> untouched_, halfLuma_, blurScratch_, warpRows_;
  std::vector<uint8_t> ovalMask_;
  LookStats stats_;
};

// The model looks: a 256 × 256 picture of the face through glam.onnx (Bold Glamour) or
// old.onnx (Old age), the model's change steadied over frames and laid back through a soft
// mask of the face. Each model is loaded on its first use and kept until Release.
class ModelLooks {
 public:
  static constexpr int Side = 256;

  // `models` gives the environment and options (and must outlive the looks); the model
  // files are looked up in `folder`; `clock` times the steadying.
  ModelLooks(FaceModels& models, std::filesystem::path folder, VisionClock clock = NowMilliseconds);
  ~ModelLooks();
  ModelLooks(const ModelLooks&) = delete;
  ModelLooks& operator=(const ModelLooks&) = delete;

  // Changes the face of `mesh` in `pixels` (width × height BGRA, rows of width × 4 bytes)
  // by the model of `look` (BoldGlamour or OldAge) at `strength`. A model that does not
  // load, or a run that fails, is logged and leaves the picture as it was.
  void ApplyModelLook(uint8_t* pixels, int width, int height, const FaceMesh& mesh, bool masculine, int32_t look,
                      float strength);
  // Loads the model of the look in use on the first call; whether its session exists.
  bool LoadLookModel();
  // Drops both sessions; before the face models' environment goes.
  void Release();

  // The model look whose session is in use (0 before the first look).
  int32_t LookInUse() const { return lookInUse_; }
  LookStats TakeStats();
  // The last run's model input, 3 × 256 × 256 planes R, G, B, and its mask (for tests).
  const std::vector<float>& LastInput() const { return lookPrevInput_; }
  const std::vector<float>& Mask() const { return lookMask_; }
  const std::vector<float>& Delta() const { return lookDelta_; }
  gfx::Point CropCentre() const { return cropCentre_; }

 private:
  struct Model {
    std::unique_ptr<ModelSession> session;
    bool tried = false;
    bool hasMasculine = false;
  };
  struct Tensors;
  bool Run(uint8_t* pixels, int width, int height, const FaceMesh& mesh, bool masculine, float s, double now);
  void MakeMask(const FaceMesh& mesh, gfx::Point centre, float angle, float k);

  FaceModels& models_;
  std::filesystem::path folder_;
  VisionClock clock_;
  Model look_, parked_;  // the model of the look in use, and the other one
  int32_t lookInUse_ = 0;
  std::unique_ptr<Tensors> tensors_;
  std::vector<float> lookPrevInput_, lookDelta_, lookMask_, lookScratch_;
  std::array<int, 4> maskBox_{};  // left, top, right, bottom cells of the mask above 0.001
  gfx::Point cropCentre_;
  float cropSize_ = 0, cropAngle_ = 0;
  bool hasCrop_ = false;
  double lastLookRun_ = -1e300;
  float eyeBaseline_ = 0;
  int32_t blinkHold_ = 0;
  LookStats stats_;
};
