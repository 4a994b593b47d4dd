// Vision models: the ONNX Runtime sessions, the face detector, the face mesh with the face
// measurement. Beside it: vision/tracking.h (the wearer, bystanders, tagged people and cats),
// vision/cutout.h (the person cut-out) and vision/looks.h (painted faces and looks).
//
// Threads: every class here lives on the engine thread and only that thread calls it, except
// where a class says it runs a thread of its own. The free functions use no shared state and
// may be called from any thread. A picture passed in
// stays the caller's and is read during the call only. Failures of the runtime are thrown as
// OnnxError; the engine thread logs them and stops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "base/base.h"
#include "platform/gfx/gfx.h"

// ---------------------------------------------------------------------------------------
// What the engine asks of the models.

// The face look.
enum Look : int32_t { NoLook = 0, Natural = 1, Glam = 2, Bold = 3, BoldGlamour = 4, OldAge = 5 };

// How the model sessions run: on the processor alone with a thread count, and whether the
// fine cut-out model is loaded (1 on, -1 off, 0 only where it keeps up).
struct ModelOptions {
  bool cpuOnly = false;
  int32_t threads = 0;
  int32_t matte = 0;
  // The models no first frame needs (small faces, cats, the mask's second session) start
  // loading at StartLateModels, after the first frame, and join at JoinLateModels.
  bool optionalLater = false;
};

// ---------------------------------------------------------------------------------------
// The measurements of one face. Positions are gfx::Point in camera-frame pixels, y down.

// 31 floats, zero where not set. "Left" and "right" are the picture's. Along the eye line
// means along the axis from leftEye to rightEye; across means that axis turned by +90°
// (down the face).
struct Face {
  gfx::Point leftEye;
  gfx::Point rightEye;
  gfx::Point leftBrow;
  gfx::Point rightBrow;
  gfx::Point mouth;       // centre of the outer lips
  gfx::Point centre;      // face centre: midway between the top of the face and the chin
  gfx::Point innerMouth;  // centre of the inner lips
  float eyeWidth = 0;
  float mouthWidth = 0;
  float mouthHeight = 0;  // outer lips
  float mouthOpen = 0;    // inner-lip opening as a fraction of mouthWidth
  float faceWidth = 0;    // the face size every drawing uses
  float roll = 0;         // angle of the eye line, radians
  float eyeOpen = 0;      // mean height / width of the two eye contours
  float leftEyeOpen = 0;  // lid opening of the eye on the picture's left
  float rightEyeOpen = 0;
  gfx::Point gaze;                // iris offset in eye widths: x along the eye line, y across it
  float browRaise = 0;    // brow height in eye distances
  gfx::Point nose;                // nose tip
  gfx::Point chin;
  float turn = 0;         // sideways offset of the face outline from the eyes, pixels
};
static_assert(sizeof(Face) == 124, "Face is 31 floats");

// The rotated square the face mesh runs on: centre, side, and the angle of the line from
// the first eye to the second (radians, y down).
struct FaceCrop {
  float centreX = 0;
  float centreY = 0;
  float side = 0;
  float angle = 0;
};

// One found face (or, for the tagged-people tracking, a cat).
struct FaceDetection {
  FaceCrop crop;
  gfx::Point centre;
  float width = 0;  // the larger side of the found box
  bool cat = false;
  Face face;        // zero for faces found by the detector
};

// The 478-point face mesh (468 surface points, then the irises 468..472 and 473..477) of the
// last mesh run, in frame pixels, with depths in the same unit (negative towards the camera).
constexpr int MeshPointCount = 478;
struct FaceMesh {
  std::array<gfx::Point, MeshPointCount> points{};
  std::array<float, MeshPointCount> depths{};
};

// The camera frame as the vision code reads it: BGRA, rows of width × 4 bytes, top-down.
// `bytes` is the size of the buffer behind `pixels`.
struct CameraPicture {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  size_t bytes = 0;

  bool Complete() const {
    return pixels && width > 0 && height > 0 && bytes >= static_cast<size_t>(width) * height * 4;
  }
};

// An error of ONNX Runtime (a session that cannot be made, a run that fails), with the
// runtime's own message as what().
class OnnxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------
// Model sessions.

class ModelSession;  // one ONNX Runtime session; private to the vision module

class SmallFaceDetector;
class CatTracker;

// The runtime environment and the sessions of the engine's own models. Owned by the engine.
class FaceModels {
 public:
  FaceModels();
  ~FaceModels();
  FaceModels(const FaceModels&) = delete;
  FaceModels& operator=(const FaceModels&) = delete;

  // Before the first frame: makes the environment and the sessions of the models in
  // `folder` (the executable's folder in the program), replacing earlier ones. Reads
  // cpuOnly, threads and matte of the options. Throws OnnxError when the environment, the
  // face detector or the face mesh cannot be made. The optional models (small faces, cats,
  // person mask, fine cut-out) log their own "not loaded" line and are left out.
  void LoadFaceModels(const ModelOptions& options, const std::filesystem::path& folder);
  // The face detector and the face mesh alone, on the processor with one runtime thread and
  // none of the other models: the sessions of a search that runs beside the engine's own
  // (the head finder on a model-load thread). Throws OnnxError.
  void LoadFaceFindingModels(const std::filesystem::path& folder);
  // Takes the optional models that have loaded since (all of them, once loaded, when `wait`),
  // logging as the load does. Called where no frame uses the models: before a frame's work.
  void JoinLateModels(bool wait);
  // With optionalLater: starts loading the optional models, once; they then join at
  // JoinLateModels. Without a load, or a second time, nothing happens.
  void StartLateModels();
  // Releases every session, then the environment.
  void Release();

  // Which models loaded. The small-face and cat sessions are kept for the searches that run
  // them on threads of their own.
  bool FaceModelsLoaded() const;
  bool SmallFaceModelLoaded() const;
  bool CatModelsLoaded() const;
  bool PersonMaskLoaded() const;
  bool FineCutOutLoaded() const;

  // The sessions, null when not loaded; they stay the models' and live until the next load
  // or Release.
  ModelSession* Detector() const;
  ModelSession* Mesh() const;
  ModelSession* PersonMask() const;
  // The person mask on two runtime threads of its own, for the frames in which no face is
  // tracked beside it; null when it did not load (PersonMask then serves).
  ModelSession* PersonMaskAlone() const;
  ModelSession* PersonMatte() const;
  // A session of another model file in the same environment with the face models' options,
  // for the models loaded on first use (the looks). It must be released before the next
  // load or Release. Throws OnnxError, also before the first load.
  std::unique_ptr<ModelSession> OpenModel(const std::filesystem::path& file) const;
  // The small-face detector with its thread, null when its model did not load.
  SmallFaceDetector* SmallFaces() const;
  // The cat tracker with its thread, null when its models did not load.
  CatTracker* Cats() const;

 private:
  struct Sessions;
  static void StartLateModels(Sessions& sessions);
  std::unique_ptr<Sessions> sessions_;
};

// The milliseconds clock the trackers stamp their records with (NowMilliseconds in the
// program; tests pass their own).
using VisionClock = std::function<double()>;

// ---------------------------------------------------------------------------------------
// Small-face detector: face_detector_small.onnx on a 960 × 544 picture of the frame, on a
// thread of its own, for faces too far from the camera for the face detector.

// One find, in frame pixels of the picture handed over: centre, size, and the angle of the
// line between its eyes (radians).
struct SmallFace {
  float centreX = 0, centreY = 0, size = 0, angle = 0;
};

// Searches and their milliseconds on the detector's thread since the last call.
struct SmallFaceStats {
  int32_t searches = 0;
  double searchMs = 0;   // whole searches
  double pictureMs = 0;  // of which making the model's input picture
};

template <typename Answer>
class PictureWorker;  // the search thread beside the engine thread; private to the vision module

// Owns its session and its thread; the thread lives as long as the object. The engine thread
// hands pictures over and takes results, never waiting for a search.
class SmallFaceDetector {
 public:
  static constexpr int InputWidth = 960, InputHeight = 544;
  static constexpr size_t MaxFinds = 16;

  // Takes the model's session and starts the thread. Raises a Failure when the system
  // refuses the thread.
  explicit SmallFaceDetector(std::unique_ptr<ModelSession> session);
  ~SmallFaceDetector();  // stops and joins the thread
  SmallFaceDetector(const SmallFaceDetector&) = delete;
  SmallFaceDetector& operator=(const SmallFaceDetector&) = delete;

  // Copies the picture in and wakes the thread, unless a picture still waits or a search
  // runs; then returns false and the caller tries again later.
  bool HandOver(const CameraPicture& picture);
  // The finds of the newest search, once: true with `list` replaced by them, false (list
  // left alone) when no new results wait.
  bool TakeResults(std::vector<SmallFace>& list);
  SmallFaceStats TakeStats();

 private:
  struct Tensors;
  struct Answer;
  Answer Search(const CameraPicture& picture);

  std::unique_ptr<ModelSession> session_;
  std::unique_ptr<Tensors> tensors_;  // the worker thread's alone
  std::unique_ptr<PictureWorker<Answer>> worker_;  // last: its thread uses everything above
};

// ---------------------------------------------------------------------------------------
// Face detector: face_detector.onnx on the whole frame through a 128 × 128 picture.

class FaceDetector {
 public:
  static constexpr int AnchorCount = 896;
  static constexpr size_t MaxFinds = 12;

  // `models` must outlive the detector; its sessions are looked up at every run.
  explicit FaceDetector(FaceModels& models, VisionClock clock = NowMilliseconds);
  ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  // Finds the faces of the picture: `list` is emptied, then filled strongest first with at
  // most 12 finds, then the small faces up to 16 in all (when they take part), none at a
  // place turned down in the last 3000 ms. True when not empty.
  // Throws OnnxError when the model fails or is not loaded.
  bool RunFaceDetector(const CameraPicture& picture, std::vector<FaceDetection>& list);

  // The face mesh refused a find here: for 3000 ms the detector offers nothing closer than
  // max(40, radius) to it.
  void TurnDown(gfx::Point centre, float radius);

  // Before the frame's tracking: whether the small faces take part in this frame's runs
  // (the small-faces switch is on and someone may be far away: Assign mode, tagged people
  // or a lost wearer), and the frame's index for the pacing of the hand-overs.
  void SetSmallFaceFrame(bool takePart, int32_t frameIndex);
  // The frame copies handed to the small-face detector since the last call, and their ms.
  void TakeSmallFaceCopies(int32_t& copies, double& milliseconds);

  // Runs so far (the statistics' "detector runs").
  int Runs() const { return runs_; }

 private:
  struct TurnedDownFind {
    gfx::Point centre;
    float radius = 0;
    double time = 0;
  };
  struct Scratch;

  FaceModels& models_;
  VisionClock clock_;
  std::unique_ptr<Scratch> scratch_;  // tensors and lists reused by every run
  std::vector<gfx::Point> anchors_;
  std::vector<TurnedDownFind> turnedDown_;
  int runs_ = 0;

  // The small faces: tracks of the detector's results, matched from one result to the next.
  struct SmallFaceTrack {
    FaceDetection find;
    int misses = 0;
  };
  void MergeSmallFaces(const CameraPicture& picture, std::vector<FaceDetection>& list);
  bool smallFacesTakePart_ = false;
  int32_t frameIndex_ = 0;
  int32_t lastHandedFrame_ = -1;
  std::vector<SmallFaceTrack> smallTracks_;
  std::vector<SmallFace> smallResults_;
  std::vector<bool> claimed_;
  int32_t copies_ = 0;
  double copyMs_ = 0;
};

// ---------------------------------------------------------------------------------------
// Face mesh and face measurement.

// A tracker accepts a mesh with this presence or more.
constexpr float MeshAcceptPresence = 0.5f;

// The crop for the next frame: the square, turned along the line from point 33 to point 263,
// around the mesh's extent, 1.5 times its larger side.
FaceCrop NextFaceCrop(const FaceMesh& mesh);

class FaceMeshRunner {
 public:
  explicit FaceMeshRunner(FaceModels& models);
  ~FaceMeshRunner();
  FaceMeshRunner(const FaceMeshRunner&) = delete;
  FaceMeshRunner& operator=(const FaceMeshRunner&) = delete;

  // Runs face_mesh.onnx on the picture inside the crop and overwrites Mesh(); returns the
  // presence 0..1. A presence below MeshAcceptPresence means the mesh must not be used.
  // Throws OnnxError.
  float RunFaceMesh(const CameraPicture& picture, const FaceCrop& crop);
  // The mesh of the last run (the one mesh of the engine; every run overwrites it).
  const FaceMesh& Mesh() const { return mesh_; }
  FaceMesh& Mesh() { return mesh_; }

 private:
  struct Scratch;

  FaceModels& models_;
  std::unique_ptr<Scratch> scratch_;
  FaceMesh mesh_;
};

// The measurements of a face from its mesh points (normally the 478 of a FaceMesh). Points
// that a shorter list lacks are left out; the lid openings need more than 386 points.
Face MeasureFace(std::span<const gfx::Point> points);

// The face of a still picture (a photo worn as a face, `content` its area in the picture): a
// search of its own (the widest face wins: the live wearer's place means nothing in another
// picture), over the whole picture and then over squares of the content, where a small face
// is larger to the detector; the mesh on the first find, then the mesh again on the crop the
// first mesh gives. True with `mesh` holding the second mesh when both were accepted.
// Overwrites the runner's mesh. Throws OnnxError.
bool FindStillFace(FaceModels& models, FaceMeshRunner& runner, const CameraPicture& picture,
                   const gfx::PixelRect& content, FaceMesh& mesh);

// Box blur of float planes, repeated: each pass along the rows into `scratch`, then along the
// columns back into `data`, the window's indices clamped to the picture. Radius
// max(1, round(f σ)) with f 1.7 for one pass, 1.2 for more; `channels` interleaved values a
// cell. `scratch` is resized as needed. The rows and columns run on the worker pool.
void RepeatedBoxBlur(float* data, std::vector<float>& scratch, int width, int height, int channels, int passes,
                     float sigma);
