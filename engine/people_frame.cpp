// The other people of one frame: the small faces' part, the cats, the Assign click and its
// answer, then the people boxes that Assign mode shows.
#include <optional>

#include "engine/engine_object.h"

void Engine::TrackPeopleForFrame(Effect effect, int frameIndex) {
  EngineAtomics& a = Atomics();
  // Someone may be far from the camera: in Assign mode, with tagged people, or while the
  // wearer is lost.
  faceDetector_.SetSmallFaceFrame(
      a.smallFaces && (a.assignMode || !people_.Tagged().empty() || !wearer_.TrackState().tracking), frameIndex);
  AssignRequest& request = a.assign;
  const CameraPicture picture = CurrentPicture();
  // Cats matter only while Assign mode shows them or a tagged cat wears the filter.
  CatTracker* cats = faceModels_.Cats();
  if (cats && (a.assignMode || people_.AnyTaggedCat())) {
    cats->HandOver(picture);
    people_.SetCats(cats->LatestCats(NowMilliseconds()));
  } else {
    people_.SetCats({});
  }
  const bool clearAll = request.clearAll.exchange(false);
  std::optional<AssignClick> click;
  if (request.clickPending.exchange(false)) {
    click.emplace();
    click->x = request.clickX;
    click->y = request.clickY;
    click->onOffMode = request.onOffMode;
    click->makeWearer = request.makeWearer.exchange(false);
  }
  const TagResult result = people_.HandleAssign(picture, clearAll, click ? &*click : nullptr, a.wearerFilterOff);
  if (click) a.tagResult = static_cast<int32_t>(result);
  a.taggedCount = static_cast<int32_t>(people_.Tagged().size());

  if (people_.TrackBystanders(picture, a.assignMode, ShowsFilter(effect), a.wearerFilterOff, peopleBoxes_)) {
    PublishedPeopleState& published = PublishedPeople();
    std::lock_guard lock(published.mutex);
    published.boxes.swap(peopleBoxes_);
  }
}
