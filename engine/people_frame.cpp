// The other people of one frame: the small faces' part, the cats, the Assign click and its
// answer, then the people boxes that Assign mode shows.
#include <optional>

#include "engine/engine_object.h"

void Engine::TrackPeopleForFrame(Effect effect, int frameIndex) {
  EngineAtomics& a = Atomics();
  // Someone may be far from the camera: in Assign mode, with tagged people, or while the
  // wearer is lost.
  faceDetector_.SetSmallFaceFrame(
      frame_.smallFaces && (frame_.assignMode || !people_.Tagged().empty() || !wearer_.TrackState().tracking),
      frameIndex);
  const CameraPicture picture = CurrentPicture();
  // Cats matter only while Assign mode shows them or a tagged cat wears the filter.
  CatTracker* cats = faceModels_.Cats();
  if (cats && (frame_.assignMode || people_.AnyTaggedCat())) {
    cats->HandOver(picture);
    people_.SetCats(cats->LatestCats(NowMilliseconds()));
  } else {
    people_.SetCats({});
  }
  const std::optional<AssignClick>& click = frame_.assignClick;
  // A click on the wearer switches their filter: from this frame on, and for the window.
  std::atomic<bool> filterOff{frame_.wearerFilterOff};
  const TagResult result = people_.HandleAssign(picture, frame_.clearTags, click ? &*click : nullptr, filterOff);
  if (filterOff != frame_.wearerFilterOff) a.wearerFilterOff = frame_.wearerFilterOff = filterOff;
  if (click) a.tagResult = static_cast<int32_t>(result);
  a.taggedCount = static_cast<int32_t>(people_.Tagged().size());

  if (people_.TrackBystanders(picture, frame_.assignMode, ShowsFilter(effect), frame_.wearerFilterOff,
                              peopleBoxes_)) {
    PublishedPeopleState& published = PublishedPeople();
    std::lock_guard lock(published.mutex);
    published.boxes.swap(peopleBoxes_);
  }
}
