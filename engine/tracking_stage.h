// The face tracking of each frame: the face detector and the mesh on the engine's face
// models, the other people (small faces, cats, the Assign click, the people boxes) and the
// wearer with the hold of a lost face. Private to the engine module; engine thread only.
#pragma once

#include <vector>

#include "engine/engine_state.h"
#include "vision/tracking.h"
#include "vision/vision.h"

// The wearer's face in one frame.
struct WearerTrack {
  bool found = false;      // found in this frame's picture
  gfx::Point foundCentre;  // then its centre and its width, camera pixels
  float foundWidth = 0;
  bool used = false;  // the frame shows a face: the one found, or the last good one held while lost
  Face face;          // that face; empty when none is used
};

class TrackingStage {
 public:
  // `models` must outlive the stage.
  explicit TrackingStage(FaceModels& models);
  TrackingStage(const TrackingStage&) = delete;
  TrackingStage& operator=(const TrackingStage&) = delete;

  // The other people of frame `frameIndex`, before the wearer: whether small faces take part,
  // the cats, the Assign click with its answer, and the people boxes of Assign mode. A click
  // on the wearer switches `frame.wearerFilterOff`, from this frame on and for the window.
  // `showsFilter`: the wearer's choices put something on tagged people.
  void TrackPeople(const CameraPicture& picture, FrameInputs& frame, bool showsFilter, int frameIndex);
  // The wearer's face, tracked when `track`, and held for a while when lost while `needed`.
  WearerTrack TrackWearer(const CameraPicture& picture, bool track, bool needed, double frameStart);
  // A new source, or the face models looked at another picture: the wearer is searched afresh.
  void RestartWearer() { wearer_.TrackState().tracking = false; }
  void ForgetLastGood() { lastGoodTrack_.Clear(); }

  FaceDetector& Detector() { return faceDetector_; }
  FaceMeshRunner& Mesh() { return faceMesh_; }
  WearerTracker& Wearer() { return wearer_; }
  PeopleTracker& People() { return people_; }
  const PeopleTracker& People() const { return people_; }

 private:
  FaceModels& models_;
  FaceDetector faceDetector_;
  FaceMeshRunner faceMesh_;
  WearerTracker wearer_;
  PeopleTracker people_;
  LastGoodTrack lastGoodTrack_;
  std::vector<PersonBox> peopleBoxes_;  // the boxes of this frame, before they are published
};
