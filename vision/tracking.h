// Following faces from frame to frame: the wearer's face, bystanders, tagged people and cats,
// with the clicks of Assign mode. Threads and failures as in vision/vision.h: engine thread
// only, except the cat tracker's own thread; the runtime's failures are thrown as OnnxError.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "vision/vision.h"

struct StillSnapshot;  // the still check's coarse picture; private to the vision module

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
  ~WearerTracker();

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
  std::unique_ptr<StillSnapshot> snapshot_;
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
