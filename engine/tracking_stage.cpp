// The tracking stage: the other people of a frame, then the wearer.
#include "engine/tracking_stage.h"

#include <atomic>
#include <mutex>
#include <optional>

TrackingStage::TrackingStage(FaceModels& models)
    : models_(models),
      faceDetector_(models),
      faceMesh_(models),
      wearer_(faceDetector_, faceMesh_),
      people_(faceDetector_, faceMesh_, wearer_) {}

void TrackingStage::TrackPeople(const CameraPicture& picture, FrameInputs& frame, bool showsFilter, int frameIndex) {
  EngineAtomics& a = Atomics();
  // Someone may be far from the camera: in Assign mode, with tagged people, or while the
  // wearer is lost.
  faceDetector_.SetSmallFaceFrame(
      frame.smallFaces && (frame.assignMode || !people_.Tagged().empty() || !wearer_.TrackState().tracking),
      frameIndex);
  // Cats matter only while Assign mode shows them or a tagged cat wears the filter.
  CatTracker* cats = models_.Cats();
  if (cats && (frame.assignMode || people_.AnyTaggedCat())) {
    cats->HandOver(picture);
    people_.SetCats(cats->LatestCats(NowMilliseconds()));
  } else {
    people_.SetCats({});
  }
  const std::optional<AssignClick>& click = frame.assignClick;
  // A click on the wearer switches their filter: from this frame on, and for the window.
  std::atomic<bool> filterOff{frame.wearerFilterOff};
  const TagResult result = people_.HandleAssign(picture, frame.clearTags, click ? &*click : nullptr, filterOff);
  if (filterOff != frame.wearerFilterOff) a.wearerFilterOff = frame.wearerFilterOff = filterOff;
  if (click) a.tagResult = static_cast<int32_t>(result);
  a.taggedCount = static_cast<int32_t>(people_.Tagged().size());

  if (people_.TrackBystanders(picture, frame.assignMode, showsFilter, frame.wearerFilterOff, peopleBoxes_)) {
    PublishedPeopleState& published = PublishedPeople();
    std::lock_guard lock(published.mutex);
    published.boxes.swap(peopleBoxes_);
  }
}

WearerTrack TrackingStage::TrackWearer(const CameraPicture& picture, bool track, bool needed, double frameStart) {
  WearerTrack result;
  result.found = track && wearer_.TrackWearer(picture, result.face);
  result.foundCentre = result.face.centre;
  result.foundWidth = result.face.faceWidth;
  result.used = lastGoodTrack_.Step(result.found, needed, frameStart, result.face);
  if (!result.used) result.face = Face{};
  return result;
}
