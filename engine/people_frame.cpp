// The other people of one frame: the small faces' part, the cats, the Assign click and its
// answer, then the people boxes that Assign mode shows.
#include "engine/engine_object.h"
#include "engine/tracking_stage.h"

void Engine::TrackPeopleForFrame(Effect effect, int frameIndex) {
  tracking_->TrackPeople(CurrentPicture(), frame_, ShowsFilter(effect), frameIndex);
}
