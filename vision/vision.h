// Vision models: the ONNX Runtime sessions, the face detector, the face mesh with the face
// measurement, the tracking of the wearer, of bystanders and of tagged people.
//
// Threads: every class here lives on the engine thread and only that thread calls it, except
// where a class says it runs a thread of its own. The free functions use no shared state and
// may be called from any thread. A picture passed in
// stays the caller's and is read during the call only. Failures of the runtime are thrown as
// OnnxError; the engine thread logs them and stops.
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
#include <span>
#include <stdexcept>
#include <thread>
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

// ---------------------------------------------------------------------------------------
// The still check: an unchanged camera picture may reuse the last measurement.

// A coarse picture of the frame (64 × 36 cells) and of the face box (28 × 28 cells); each
// cell is the mean of 8 green bytes.
struct StillSnapshot {
  static constexpr int Columns = 64, Rows = 36, FaceCells = 28;
  uint32_t width = 0;
  uint32_t height = 0;
  bool valid = false;
  bool hasFace = false;
  float faceX = 0, faceY = 0, faceSide = 0;
  std::array<uint8_t, Columns * Rows> grid{};
  std::array<uint8_t, FaceCells * FaceCells> faceGrid{};
};

// ---------------------------------------------------------------------------------------
// Wearer tracking.

// The per-face tracking state, which the tagged-people tracking swaps in for each person.
struct FaceTrackState {
  bool tracking = false;
  FaceCrop crop;
};

// Where the wearer was last measured; `known` is never cleared once set.
struct WearerPlace {
  gfx::Point position;
  float width = 0;
  bool known = false;
};

// A face seen by a search that is neither the wearer nor tagged: OtherFaceMark records are
// kept 2000 ms (where other faces were at the last re-check), RecentOtherFace records 1200 ms.
struct OtherFaceMark {
  gfx::Point position;
  float size = 0;
  double time = 0;
};
using RecentOtherFace = OtherFaceMark;

// A tagged person's place, which the wearer's searches keep away from.
struct TaggedPlace {
  gfx::Point position;
  float size = 0;
};

class WearerTracker {
 public:
  // The detector and mesh runner must outlive the tracker. The still check is on unless
  // KX_STILL is "0", or as `stillCheck` says.
  WearerTracker(FaceDetector& detector, FaceMeshRunner& mesh, VisionClock clock = NowMilliseconds);
  WearerTracker(FaceDetector& detector, FaceMeshRunner& mesh, VisionClock clock, bool stillCheck);

  // Once a frame: true with `face` filled when the wearer's face is known in this picture.
  // Follows the face with the mesh alone while tracked; searches with the detector when
  // lost. Throws OnnxError.
  bool TrackWearer(const CameraPicture& picture, Face& face);
  // Runs the detector and chooses the wearer's face, preferring the wearer's last place and
  // avoiding tagged people and the other faces seen lately; true with `crop` set to its crop.
  // Throws OnnxError.
  bool FindWearer(const CameraPicture& picture, FaceCrop& crop);

  FaceTrackState& TrackState() { return state_; }
  // The mesh the wearer was last measured from (the mesh runner's is overwritten by every
  // other person's run).
  const FaceMesh& WearerMesh() const { return wearerMesh_; }
  WearerPlace& Place() { return place_; }
  std::vector<OtherFaceMark>& OtherFaceMarks() { return marks_; }
  const std::vector<RecentOtherFace>& RecentOtherFaces() const { return recentOthers_; }
  // The tagged people's places, set by the tagged-people tracking; empty without tags.
  void SetTaggedPlaces(std::span<const TaggedPlace> places) { tagged_.assign(places.begin(), places.end()); }

  // The still check's counts since the last call ("face measured", "kept"), reset by it.
  void TakeStillCounts(int& measured, int& kept);

 private:
  bool NearTagged(gfx::Point point) const;
  bool NearKnown(gfx::Point point) const;
  void Recheck(const CameraPicture& picture);
  void UpdateRecentOtherFaces(int chosen, double now);

  FaceDetector& detector_;
  FaceMeshRunner& mesh_;
  VisionClock clock_;
  bool stillCheck_;

  FaceTrackState state_;
  FaceMesh wearerMesh_;
  Face lastFace_;
  bool lastFaceValid_ = false;
  int reuseCount_ = 0;
  int measured_ = 0;
  int kept_ = 0;
  WearerPlace place_;
  int recheckCounter_ = 0;
  StillSnapshot snapshot_;
  std::vector<OtherFaceMark> marks_;
  std::vector<RecentOtherFace> recentOthers_;
  std::vector<TaggedPlace> tagged_;
  std::vector<FaceDetection> finds_;  // the searches' detections, reused
};

// ---------------------------------------------------------------------------------------
// Cats: the key points of one cat's face, as the cat tracker finds them.

// Frame pixels of the picture the tracker was handed: the two eyes (the first has the smaller
// x), the nose point and the finder's score.
struct CatLandmarks {
  gfx::Point firstEye;
  gfx::Point secondEye;
  gfx::Point nose;
  float score = 0;
};
// A cat's face as a Face, so the drawing code can put a filter on it: eyes, brows, nose,
// mouth, chin, centre and size from the three points; every other field 0.
Face MeasureCatFace(const CatLandmarks& cat);

// Finds cats (cat_finder.onnx) and their faces' key points (cat_landmarks.onnx) on a thread
// of its own; the thread lives as long as the object. The engine thread hands a picture over
// now and then and reads the newest cats each frame, never waiting for a search.
class CatTracker {
 public:
  static constexpr int FinderSide = 416, LandmarkSide = 224;
  static constexpr size_t MaxCats = 3;
  static constexpr double HandOverEveryMs = 150;  // at most one picture this often
  static constexpr double StaleMs = 1500;         // cats older than this are gone

  // Takes both sessions and starts the thread; `clock` stamps hand-overs and results. Raises
  // a Failure when the system refuses the thread.
  CatTracker(std::unique_ptr<ModelSession> finder, std::unique_ptr<ModelSession> landmarks,
             VisionClock clock = NowMilliseconds);
  ~CatTracker();  // stops and joins the thread
  CatTracker(const CatTracker&) = delete;
  CatTracker& operator=(const CatTracker&) = delete;

  // Copies the picture in and wakes the thread unless a picture still waits or the last one
  // came less than 150 ms ago (a search may be running: the picture waits for the next).
  bool HandOver(const CameraPicture& picture);
  // The newest search's cats, empty when they are more than 1500 ms old at `now`.
  std::vector<CatLandmarks> LatestCats(double now);
  // The last search's milliseconds and the number of searches so far.
  void Statistics(double& lastSearchMs, int32_t& searches);

 private:
  struct Tensors;
  struct Answer;
  Answer Search(const CameraPicture& picture);
  std::vector<CatLandmarks> FindCats(const CameraPicture& picture);
  void Landmarks(const CameraPicture& picture, float cx, float cy, float size, std::array<gfx::Point, 9>& points);

  std::unique_ptr<ModelSession> finder_, landmarks_;
  VisionClock clock_;
  std::unique_ptr<Tensors> tensors_;  // the worker thread's alone
  std::unique_ptr<PictureWorker<Answer>> worker_;  // last: its thread uses everything above
};

// ---------------------------------------------------------------------------------------
// Bystanders, tags and Assign.

// One person's box in the output picture, fractions of 1280 × 720.
struct PersonBox {
  float left = 0, top = 0, right = 0, bottom = 0;
  int32_t wearsFilter = 0;  // 1 when the person wears the filter
};

// The answer to an Assign click.
enum class TagResult : int32_t {
  None = 0,
  Tagged = 1,           // tagged; or the filter is on (the wearer's, or the clicked face became the wearer)
  Untagged = 2,         // untagged; or the wearer's filter was switched off
  ThatIsTheWearer = 3,
  LimitReached = 4,     // 7 tagged people already
  NoFaceThere = 5,
  WearsItNow = 6,       // that person was made the wearer
};

// One click of Assign mode, in fractions of the output picture.
struct AssignClick {
  float x = 0, y = 0;
  bool onOffMode = false;   // a click on the wearer switches the wearer's own filter
  bool makeWearer = false;  // the clicked person becomes the wearer
};

// A person or cat that wears the filter besides the wearer. `track` is the per-face state
// the engine swaps in while it tracks and draws this person; `id` tells the people apart
// for state kept elsewhere (the drawing's smoothing), never reused.
struct TaggedPerson {
  FaceTrackState track;
  gfx::Point position;   // last face centre, frame pixels
  float size = 0;        // last face width
  int detectorCounter = 0;  // calls since last measured
  bool cat = false;
  Face face;             // a cat's last face
  double faceTime = 0;   // when that face was made
  uint32_t id = 0;
};

// The other people in the picture: the bystanders Assign mode shows, the tagged people with
// the clicks that tag and untag them, and the search for a lost tagged person. Lives on the
// engine thread beside the wearer's tracker, whose place, marks and tracking state it reads
// and (for a click that makes the wearer) sets.
class PeopleTracker {
 public:
  static constexpr size_t MaxTagged = 7;

  // The detector, mesh runner and wearer tracker must outlive the people tracker.
  PeopleTracker(FaceDetector& detector, FaceMeshRunner& mesh, WearerTracker& wearer,
                VisionClock clock = NowMilliseconds);

  // The frame's cat list (empty while cats do not matter), before the tracking steps.
  void SetCats(std::vector<CatLandmarks> cats) { cats_ = std::move(cats); }
  const std::vector<CatLandmarks>& Cats() const { return cats_; }

  // Once a frame, first of the tracking steps: `clearAll` empties the tagged list; a click
  // (null when none) tags, untags or makes the wearer the person or cat there. `filterOff`
  // is the wearer's filter-off switch, which a click on the wearer switches or takes.
  // Returns the click's answer, TagResult::None without a click. Throws OnnxError.
  TagResult HandleAssign(const CameraPicture& picture, bool clearAll, const AssignClick* click,
                         std::atomic<bool>& filterOff);
  // Once a frame after the cat list: keeps the bystanders while Assign mode is on and fills
  // `boxes` with the boxes to publish. Returns true when `boxes` must replace the published
  // ones (also to clear them when Assign mode went off). `showsFilter`: the wearer's choices
  // put something on the face. Throws OnnxError.
  bool TrackBystanders(const CameraPicture& picture, bool assignMode, bool showsFilter, bool filterOff,
                       std::vector<PersonBox>& boxes);
  // One tagged person's face in this frame, with the person's per-face state swapped into
  // the wearer tracker's TrackState(). True with `face` filled when known. Throws OnnxError.
  bool TrackTagged(const CameraPicture& picture, TaggedPerson& person, Face& face);

  std::vector<TaggedPerson>& Tagged() { return tagged_; }
  const std::vector<TaggedPerson>& Tagged() const { return tagged_; }
  bool AnyTaggedCat() const;
  size_t BystanderCount() const { return bystanders_.size(); }

 private:
  struct Bystander {
    FaceDetection find;
    int age = 0;  // detector runs since last seen
  };
  void AddCandidates(const CameraPicture& picture);
  TagResult MakeWearer(const FaceDetection& candidate, std::atomic<bool>& filterOff);
  void TakeAsWearer(const FaceDetection& candidate);
  void AddTagged(const FaceDetection& candidate);
  bool NearTagged(gfx::Point point) const;
  void PublishTaggedPlaces();

  FaceDetector& detector_;
  FaceMeshRunner& mesh_;
  WearerTracker& wearer_;
  VisionClock clock_;
  std::vector<TaggedPerson> tagged_;
  std::vector<Bystander> bystanders_;
  std::vector<CatLandmarks> cats_;
  std::vector<FaceDetection> finds_, candidates_;
  int bystanderCalls_ = 0;
  uint32_t nextId_ = 1;
};

// Frame pixels of a w × h camera frame and the output picture's fractions: the frame covers
// the 1280 × 720 picture, centred. A face of centre c and size z shows as the square box of
// side 1.5 z around it.
PersonBox FaceBoxInOutput(gfx::Point centre, float size, int frameWidth, int frameHeight, int32_t wearsFilter);
gfx::Point OutputPointInFrame(float fx, float fy, int frameWidth, int frameHeight);

// The engine's last good track: a wearer's face that is lost keeps being used for 1500 ms
// after it was last found.
class LastGoodTrack {
 public:
  static constexpr double HoldMilliseconds = 1500;

  // After the frame's tracking (found = TrackWearer's result, false when it did not run;
  // needed = the frame uses the face): keeps a found face, or while needed and held puts the
  // kept face into `face`. Returns whether the frame uses `face`.
  bool Step(bool found, bool needed, double frameTime, Face& face);
  // A new source starts afresh.
  void Clear() { valid_ = false; }
  bool Valid() const { return valid_; }

 private:
  Face face_;
  double time_ = 0;
  bool valid_ = false;
};

// ---------------------------------------------------------------------------------------
// Person cut-out: the person's opacity mask from the green screen, the fine model or the
// small model with the edge snap; the edge-blend mask; the learned room. Engine thread only;
// the row loops run on the shared worker pool and return when done.

struct MaskThresholds;  // the edge value's thresholds, the cut-out's own

// A tracked person's face in the camera picture, pixels.
struct PersonPlace {
  gfx::Point centre;
  float width = 0;
};

// The user's values a cut-out reads once per call. Values that are not finite count as 0.
struct CutOutSettings {
  float edge = 0.35f;       // 0..1: shrink and threshold shift
  float edgeBlend = 0.5f;   // 0..1: the edge-blend band; below 0.01 none
  bool greenScreen = false;
  int32_t screenColour = 0;  // 0 whichever has more samples, 1 green, 2 blue
  float keyStrength = 0.5f;  // 0..1
  bool halfRate = false;     // the governor's every-other-frame mode
  int32_t frameIndex = 0;    // the engine thread's frame index
  int32_t matteChoice = 0;   // "--matte": 1 on, -1 off, 0 automatic
  // The faces the engine tracks (centre and width, camera pixels): the mask keeps only the
  // pieces of the person that hold one; with none, only the largest piece.
  std::vector<PersonPlace> people;
};

// Milliseconds and counts since the last statistics line.
struct CutOutStats {
  double total = 0, model = 0, shrink = 0, planes = 0, solve = 0, fullSize = 0, upload = 0;
  int32_t made = 0, keptStill = 0, keptEveryOther = 0;
  bool fromFine = false;
};

// The edge snap's working memory, kept between frames.
struct SnapBuffers {
  std::vector<float> guide, guideScratch;
  std::vector<float> coefficients;  // planes aR, aG, aB, b, then the least and most p near each cell
  std::vector<float> rowScratch, columnFraction, guideFraction;
  std::vector<int32_t> columnCell, columnPixel, guideColumns;
};
// The Gaussian deviation, in output pixels, of the blurred background of the edge blend.
float EdgeBlendDeviation(float blend);

// Green-screen keying from colour: the screen colour measured every 15 frames, the mask,
// and the spill removed from the picture in place.
class GreenScreenKeyer {
 public:
  // `pixels` is the BGRA picture of width × height (at least width × height × 4 bytes),
  // changed in place when a screen is found. Fills fineMask (512 × 288) and grid (256 × 144)
  // and returns true when a screen colour was found.
  bool Key(uint8_t* pixels, int width, int height, int32_t frameIndex, int32_t colourChoice, float strength,
           float* fineMask, float* grid);
  bool ScreenFound() const { return screenFound_; }
  const std::array<float, 3>& KeyColour() const { return keyColour_; }

 private:
  void MeasureScreen(const uint8_t* pixels, int width, int height, int32_t colourChoice);

  std::array<float, 3> keyColour_{};
  bool screenFound_ = false;
  int32_t keyFrame_ = -100;
};

// The person cut-out's pipeline up to the mask bytes. The engine uploads the bytes into its
// mask bitmap and reports the upload back with EndCall.
class PersonCutOut {
 public:
  enum class Step {
    None,      // no mask (no model, or the small model's picture is missing)
    ModelOnly, // still-picture call: grid (and fineMask) hold the model's result
    Reused,    // the previous mask stays for this frame
    Made,      // MaskPixels hold a new mask; upload it, then call EndCall
  };

  // `models` must outlive the cut-out. The still check is on unless KX_STILL is "0", or as
  // `stillCheck` says.
  explicit PersonCutOut(FaceModels& models);
  PersonCutOut(FaceModels& models, bool stillCheck);
  ~PersonCutOut();
  PersonCutOut(const PersonCutOut&) = delete;
  PersonCutOut& operator=(const PersonCutOut&) = delete;

  // Once per composed frame with live true and `writablePixels` the camera frame's own
  // bytes (keying changes them in place), or once for a still picture with live false and
  // no writable pixels (no keying, no reuse). Throws OnnxError when the small model fails.
  // `keyed` tells whether the keyer changed the picture.
  Step MakeCutOut(const CameraPicture& picture, uint8_t* writablePixels, bool live, const CutOutSettings& settings,
                  bool& keyed);
  // After a Made step: whether the upload succeeded, and its time in ms.
  void EndCall(bool uploaded, double uploadMs);

  // Builds the edge-blend mask of the current mask; false when blend < 0.01.
  bool BuildEdgeBlend(float blend);

  bool Loaded() const { return models_.PersonMaskLoaded(); }
  int MaskWidth() const { return maskWidth_; }
  int MaskHeight() const { return maskHeight_; }
  const std::vector<uint8_t>& MaskPixels() const { return maskPixels_; }
  const std::vector<uint8_t>& BlendPixels() const { return blendPixels_; }
  const std::vector<float>& Grid() const { return grid_; }
  const std::vector<float>& FineMask() const { return fineMask_; }
  bool FineOn() const { return fineOn_; }
  // The sums since the last call; resets them (not the fine-model timing or reuse state).
  CutOutStats TakeStats();

 private:
  bool ReuseAllowed(const CameraPicture& picture, const CutOutSettings& settings);
  // `alone`: no face is tracked beside it, so the model may take two threads.
  void RunSmallModel(const CameraPicture& picture, bool alone);
  // After a live run of the small model: the grid steadied where the picture is unchanged.
  void SteadyUnchangedCells();
  bool RunFineCutOut(const CameraPicture& picture, int32_t matteChoice);
  void MaskFromFine(MaskThresholds thresholds);
  void SetMaskSize(int width, int height);

  struct Tensors;
  FaceModels& models_;
  bool stillCheck_;
  std::unique_ptr<Tensors> tensors_;
  bool fineOn_ = true;
  bool fromFine_ = false;
  int32_t fineRuns_ = 0;
  double fineMs_ = 0;
  CutOutStats stats_;
  double callStart_ = 0;
  StillSnapshot stillRef_;
  bool lastValid_ = false;
  int32_t reuseRun_ = 0;
  float lastEdge_ = -1, lastBlend_ = -1;  // the values of the last made mask; -1 at start
  std::vector<float> fineMask_, grid_, work_, shrinkScratch_;
  std::vector<float> lastInput_, lastGrid_;  // the small model's last live input and verdict
  std::vector<uint8_t> maskPixels_, blendPixels_, dropped_;
  int maskWidth_ = 0, maskHeight_ = 0;
  SnapBuffers snap_;
  GreenScreenKeyer keyer_;
};

// The learned room: a half-size picture of the room without the person, learned from the
// pixels that were clear of the person for the last three frames.
class LearnedRoom {
 public:
  // After a made cut-out: learns from the picture (W × H BGRA) and the 256 × 144 person
  // grid, and remakes the plate. `forget` (the user's request) starts afresh. Returns true
  // when the plate's size changed (a new plate bitmap is needed).
  bool Update(const CameraPicture& picture, const float* grid, bool forget);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The plate as BGRA bytes, alpha 255, Width() × 4 bytes a row.
  const std::vector<uint8_t>& Pixels() const { return platePixels_; }
  int Frames() const { return frames_; }

 private:
  std::array<std::vector<uint8_t>, 3> clearMaps_;
  std::vector<uint8_t> learnedPixels_, learnedFlags_, platePixels_, near_, wide_, person_, scratch_;
  std::vector<float> coverage_, smooth_, smoothScratch_, colourCells_, colourScratch_;
  int width_ = 0, height_ = 0, frames_ = 0;
};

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
// Reads face_mesh_topology.json ({"triangles": [[a, b, c] …], "uv": [[u, v] …]}); false
// with `error` set when the file cannot be read or does not hold 468 texture positions and
// triangles of surface points.
bool LoadMeshTopology(const std::filesystem::path& path, MeshTopology& out, std::string& error);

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

// What a touch-up does, each 0 (nothing) to 1.5.
struct TouchUpParameters {
  float smooth = 0, brighten = 0, slimFace = 0, slimNose = 0, enlargeEyes = 0, plumpLips = 0, brows = 0, liner = 0,
        sculpt = 0, lips = 0, underEye = 0, blush = 0, shadow = 0;
  float jaw = 0;  // jaw shading and widening, for a masculine face only
};
// The parameters of a look (all 0 for looks other than Natural, Glam and Bold) at a strength
// (negative counts as 0), for a masculine face or not.
TouchUpParameters LookParameters(int32_t look, bool masculine, float strength);

// Milliseconds and runs since the last call.
struct LookStats {
  double milliseconds = 0;
  int32_t runs = 0;
};

// The touch-up looks: smoother, brighter skin, contour and highlights, make-up painted along
// the mesh's outlines, and small warps of the face, nose, eyes and lips. The working buffers
// are kept between calls.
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
