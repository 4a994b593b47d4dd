// Bystanders, tags and Assign: the other faces and cats in the picture, the clicks that put
// the filter on them or take it off, and the search for a tagged person who was lost.
#include <algorithm>
#include <cmath>
#include <limits>

#include "vision/internal.h"

namespace {

// Follows the faces and cats besides the wearer by comparing the distances between centres from
// call to call. HandleAssign turns a click into a new wearer, a tag, an untag or a filter switch;
// TrackBystanders lists the boxes to show in assign mode; TrackTagged follows one tagged person or
// cat per call. They share tagged_, bystanders_ and cats_, and pass changed tags on to wearer_
// through PublishTaggedPlaces. Places are kept in frame pixels, while boxes and clicks are
// fractions of a 1280 × 720 output.
constexpr float OutWidth = 1280.0f;
constexpr float OutHeight = 720.0f;
constexpr int BystanderRunEvery = 3;     // TrackBystanders calls per detector run
constexpr int BystanderMaxAge = 9;       // detector runs unseen before a bystander goes
constexpr int TaggedSearchEvery = 5;     // a lost tagged person is searched for every fifth call
constexpr double CatFaceKeptMs = 1000;   // a tagged cat keeps its last face this long

float Distance(gfx::Point a, gfx::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
// Distances between faces are compared against multiples of max(40, size).
float Reach(float size) { return std::max(40.0f, size); }

// The larger ratio makes the frame fill the output, and what sticks out is cut equally on both
// sides: 640 × 480 gets 2, becomes 1280 × 960 and loses 120 output rows at the top and at the
// bottom.
float OutputScale(int frameWidth, int frameHeight) {
  return std::max(OutWidth / static_cast<float>(frameWidth), OutHeight / static_cast<float>(frameHeight));
}

// A cat as a candidate of a click: no crop, its face's centre and size.
FaceDetection CatCandidate(const CatLandmarks& cat) {
  FaceDetection candidate;
  candidate.face = MeasureCatFace(cat);
  candidate.centre = candidate.face.centre;
  candidate.width = candidate.face.faceWidth;
  candidate.cat = true;
  return candidate;
}

}  // namespace

// The box is 1.5 times the face's size and is not clamped to the output. In a 640 × 480 frame, a
// face of size 100 at (320, 240) gives x from about 0.38 to 0.62 and y from about 0.29 to 0.71.
PersonBox FaceBoxInOutput(gfx::Point centre, float size, int frameWidth, int frameHeight, int32_t wearsFilter) {
  const float s = OutputScale(frameWidth, frameHeight);
  const float x = (OutWidth - s * static_cast<float>(frameWidth)) / 2 + s * centre.x;
  const float y = (OutHeight - s * static_cast<float>(frameHeight)) / 2 + s * centre.y;
  const float half = s * size * 1.5f / 2;
  return {(x - half) / OutWidth, (y - half) / OutHeight, (x + half) / OutWidth, (y + half) / OutHeight, wearsFilter};
}

// Undoes the scaling and centring of FaceBoxInOutput, so the two must change together: the click
// (0.5, 0) on a 640 × 480 frame lands at (320, 60).
gfx::Point OutputPointInFrame(float fx, float fy, int frameWidth, int frameHeight) {
  const float s = OutputScale(frameWidth, frameHeight);
  return {(fx * OutWidth - (OutWidth - s * static_cast<float>(frameWidth)) / 2) / s,
          (fy * OutHeight - (OutHeight - s * static_cast<float>(frameHeight)) / 2) / s};
}

PeopleTracker::PeopleTracker(FaceDetector& detector, FaceMeshRunner& mesh, WearerTracker& wearer, VisionClock clock)
    : detector_(detector), mesh_(mesh), wearer_(wearer), clock_(std::move(clock)) {}

bool PeopleTracker::AnyTaggedCat() const {
  return std::any_of(tagged_.begin(), tagged_.end(), [](const TaggedPerson& p) { return p.cat; });
}

// The 40-pixel floor in Reach keeps small faces matchable: a tag of size 20 still covers 48 pixels
// around it.
bool PeopleTracker::NearTagged(gfx::Point point) const {
  return std::any_of(tagged_.begin(), tagged_.end(), [&](const TaggedPerson& p) {
    return Distance(point, p.position) < 1.2f * Reach(p.size);
  });
}

// Hands wearer_ a freshly built list of the tags' places. It has to run after tagged_ or a place
// in it changes, or wearer_ goes on with the old places.
void PeopleTracker::PublishTaggedPlaces() {
  std::vector<TaggedPlace> places;
  places.reserve(tagged_.size());
  for (const TaggedPerson& p : tagged_) places.push_back({p.position, p.size});
  wearer_.SetTaggedPlaces(places);
}

// Gathers what a click can hit: fresh finds, then remembered bystanders, then cats. The order
// matters, since the cats' step removes entries the earlier steps added.
void PeopleTracker::AddCandidates(const CameraPicture& picture) {
  detector_.RunFaceDetector(picture, candidates_);
  // Bystanders the detector misses this time still count: they were seen lately.
  const size_t detected = candidates_.size();
  for (const Bystander& b : bystanders_) {
    const bool seenNow = std::any_of(candidates_.begin(), candidates_.begin() + static_cast<ptrdiff_t>(detected),
                                     [&](const FaceDetection& d) {
                                       return Distance(d.centre, b.find.centre) < 0.8f * Reach(b.find.width);
                                     });
    if (!seenNow) candidates_.push_back(b.find);
  }
  // A cat's face stands in for whatever face-like find lies on it.
  for (const CatLandmarks& cat : cats_) {
    const FaceDetection candidate = CatCandidate(cat);
    // Removing the overlapping find first keeps a click on a cat from choosing it as a person.
    std::erase_if(candidates_, [&](const FaceDetection& c) {
      return Distance(c.centre, candidate.centre) < 0.8f * Reach(candidate.width);
    });
    candidates_.push_back(candidate);
  }
}

// Points the wearer's tracking at the candidate's crop. Callers keep cats out, because a cat
// candidate carries no crop.
void PeopleTracker::TakeAsWearer(const FaceDetection& candidate) {
  wearer_.TrackState().tracking = true;
  wearer_.TrackState().crop = candidate.crop;
  WearerPlace& place = wearer_.Place();
  place.position = candidate.centre;
  place.width = candidate.width;
  place.known = true;
}

TagResult PeopleTracker::MakeWearer(const FaceDetection& candidate, std::atomic<bool>& filterOff) {
  // A reference to the live place: the old wearer's position has to be read before TakeAsWearer
  // overwrites it.
  WearerPlace& place = wearer_.Place();
  std::vector<OtherFaceMark>& marks = wearer_.OtherFaceMarks();
  const double now = clock_();
  // The old wearer is now someone else: a mark keeps the new wearer's search away from them.
  if (place.known && Distance(candidate.centre, place.position) >= 1.5f * Reach(candidate.width))
    marks.push_back({place.position, place.width, now});
  // A mark left near the new wearer would keep the search away from the very face it should
  // follow.
  std::erase_if(marks, [&](const OtherFaceMark& m) {
    return Distance(m.position, candidate.centre) < 1.5f * Reach(std::max(m.size, candidate.width));
  });
  // The new wearer must not stay tagged as well, or one face would be followed twice.
  std::erase_if(tagged_, [&](const TaggedPerson& p) {
    return Distance(p.position, candidate.centre) < 1.2f * Reach(p.size);
  });
  TakeAsWearer(candidate);
  filterOff = false;
  Log("wearer: made the wearer by Assign at %.0f, %.0f", candidate.centre.x, candidate.centre.y);
  return TagResult::WearsItNow;
}

void PeopleTracker::AddTagged(const FaceDetection& candidate) {
  TaggedPerson& person = tagged_.emplace_back();
  // A person can be tracked from the detector's crop straight away; a cat has none and is followed
  // through cats_ instead.
  person.track.tracking = !candidate.cat;
  person.track.crop = candidate.crop;
  person.position = candidate.centre;
  person.size = candidate.width;
  person.cat = candidate.cat;
  person.face = candidate.face;
  // For a cat this starts the time that TrackTagged lets its last face stand in.
  person.faceTime = clock_();
  person.id = nextId_++;
}

// Carries out one assign request and says what became of it. Clearing comes first, so a click in
// the same call meets an empty list; the places are published even when there was no click.
TagResult PeopleTracker::HandleAssign(const CameraPicture& picture, bool clearAll, const AssignClick* click,
                                      std::atomic<bool>& filterOff) {
  if (clearAll) tagged_.clear();
  TagResult result = TagResult::None;
  if (click) {
    result = TagResult::NoFaceThere;
    // Points into candidates_, which therefore must not change until the click has been dealt
    // with.
    const FaceDetection* chosen = nullptr;
    if (picture.Complete()) {
      const gfx::Point point = OutputPointInFrame(click->x, click->y, picture.width, picture.height);
      AddCandidates(picture);
      float best = std::numeric_limits<float>::max();
      for (const FaceDetection& c : candidates_) {
        const float distance = Distance(point, c.centre);
        // The click must fall within 0.8 of the face's own width, without the 40-pixel floor: a
        // face 50 wide is hit within 40 pixels. Among several, the nearest centre wins.
        if (distance < 0.8f * c.width && distance < best) {
          best = distance;
          chosen = &c;
        }
      }
    }
    if (!chosen) {
      result = TagResult::NoFaceThere;
    } else if (click->makeWearer) {
      result = chosen->cat ? TagResult::NoFaceThere : MakeWearer(*chosen, filterOff);
    } else {
      const WearerPlace& place = wearer_.Place();
      // Tags are looked up before the wearer, so a click on a tagged face removes its tag even
      // when the wearer is close by.
      const auto taggedHere = std::find_if(tagged_.begin(), tagged_.end(), [&](const TaggedPerson& p) {
        return Distance(p.position, chosen->centre) < 1.2f * Reach(p.size);
      });
      if (taggedHere != tagged_.end()) {
        tagged_.erase(taggedHere);
        result = TagResult::Untagged;
      } else if (!chosen->cat && wearer_.TrackState().tracking && place.known &&
                 Distance(chosen->centre, place.position) < 0.8f * Reach(place.width)) {
        // A click on the wearer: its crop and place are taken afresh from the clicked face.
        TakeAsWearer(*chosen);
        // In this mode a click on the wearer flips the filter: off reports Untagged, on reports
        // Tagged.
        if (click->onOffMode) {
          const bool nowOff = !filterOff.load();
          filterOff = nowOff;
          result = nowOff ? TagResult::Untagged : TagResult::Tagged;
        } else {
          // exchange returns the old state: a filter that was off is now on and counts as Tagged;
          // one already on leaves nothing to change.
          result = filterOff.exchange(false) ? TagResult::Tagged : TagResult::ThatIsTheWearer;
        }
      } else if (!chosen->cat && (!wearer_.TrackState().tracking || !place.known)) {
        // Nobody wears the filter yet: the clicked face becomes the wearer.
        TakeAsWearer(*chosen);
        // The exchange stands on the left of the `or`, so the filter is switched on whatever the
        // mode is.
        result = filterOff.exchange(false) || click->onOffMode ? TagResult::Tagged : TagResult::ThatIsTheWearer;
      } else if (tagged_.size() < MaxTagged) {
        AddTagged(*chosen);
        result = TagResult::Tagged;
      } else {
        // A full list refuses new tags, but a click on a tagged face still removes it, as that
        // case was handled above.
        result = TagResult::LimitReached;
      }
      const gfx::Point centre = chosen->centre;
      // Whatever the click did to this face, old marks around it go, so they no longer count it as
      // someone to stay away from.
      std::erase_if(wearer_.OtherFaceMarks(), [&](const OtherFaceMark& m) {
        return Distance(m.position, centre) < 1.5f * Reach(m.size);
      });
    }
  }
  PublishTaggedPlaces();
  return result;
}

// Fills `boxes` in assign mode. Outside it the boxes are emptied, and the result is true just for
// the call that drops remembered bystanders.
bool PeopleTracker::TrackBystanders(const CameraPicture& picture, bool assignMode, bool showsFilter, bool filterOff,
                                    std::vector<PersonBox>& boxes) {
  boxes.clear();
  if (!assignMode) {
    if (bystanders_.empty()) return false;
    bystanders_.clear();
    return true;
  }
  if (!picture.Complete()) return false;
  // The detector runs on one call in three; the calls between reuse the remembered finds, while
  // the boxes of the wearer and the tags use their current places.
  if (bystanderCalls_++ % BystanderRunEvery == 0) {
    detector_.RunFaceDetector(picture, finds_);
    // Ages go up before matching, and a match sets its own back to 0. A face missed in 8 runs
    // stays, and the ninth miss removes it.
    for (Bystander& b : bystanders_) ++b.age;
    for (const FaceDetection& find : finds_) {
      // The search includes entries added in this same loop, so two finds on one face end up as
      // one bystander, the later find replacing the earlier.
      const auto same = std::find_if(bystanders_.begin(), bystanders_.end(), [&](const Bystander& b) {
        return Distance(find.centre, b.find.centre) < 0.8f * Reach(b.find.width);
      });
      if (same != bystanders_.end())
        *same = {find, 0};
      else
        bystanders_.push_back({find, 0});
    }
    std::erase_if(bystanders_, [](const Bystander& b) { return b.age >= BystanderMaxAge; });
  }

  const int w = picture.width, h = picture.height;
  const WearerPlace& place = wearer_.Place();
  const bool wearerShown = wearer_.TrackState().tracking && place.known;
  // filterOff concerns the wearer alone; the tagged below go by showsFilter.
  if (wearerShown) boxes.push_back(FaceBoxInOutput(place.position, place.width, w, h, showsFilter && !filterOff));
  for (const TaggedPerson& p : tagged_) boxes.push_back(FaceBoxInOutput(p.position, p.size, w, h, showsFilter));
  std::vector<Face> catFaces;
  catFaces.reserve(cats_.size());
  for (const CatLandmarks& cat : cats_) catFaces.push_back(MeasureCatFace(cat));
  for (const Bystander& b : bystanders_) {
    const gfx::Point c = b.find.centre;
    // The detector also finds the wearer, the tagged and sometimes cats, which have boxes of their
    // own; these three tests keep them from getting a second one.
    if (wearerShown && Distance(c, place.position) < 0.9f * Reach(place.width)) continue;
    if (NearTagged(c)) continue;
    if (std::any_of(catFaces.begin(), catFaces.end(),
                    [&](const Face& f) { return Distance(c, f.centre) < 0.8f * Reach(f.faceWidth); }))
      continue;
    boxes.push_back(FaceBoxInOutput(c, b.find.width, w, h, 0));
  }
  for (const Face& f : catFaces)
    if (!NearTagged(f.centre)) boxes.push_back(FaceBoxInOutput(f.centre, f.faceWidth, w, h, 0));
  return true;
}

// Updates one tag and fills `face` when it returns true. For a person, their own track state must
// already be swapped into wearer_, since the steps below read and write it there.
bool PeopleTracker::TrackTagged(const CameraPicture& picture, TaggedPerson& person, Face& face) {
  const double now = clock_();
  if (person.cat) {
    const CatLandmarks* nearest = nullptr;
    float best = std::numeric_limits<float>::max();
    for (const CatLandmarks& cat : cats_) {
      const float distance = Distance(MeasureCatFace(cat).centre, person.position);
      // A cat is matched by place alone, the nearest within 1.5 times its reach, so it may move up
      // to 60 pixels between calls even when small.
      if (distance < 1.5f * Reach(person.size) && distance < best) {
        best = distance;
        nearest = &cat;
      }
    }
    if (nearest) {
      person.face = MeasureCatFace(*nearest);
      person.faceTime = now;
      person.position = person.face.centre;
      person.size = person.face.faceWidth;
      PublishTaggedPlaces();
    }
    // A cat last seen at 5000 ms still returns its old face at 6000 and none after that. The tag
    // and its place stay, so the cat is picked up again if it reappears nearby.
    if (now - person.faceTime > CatFaceKeptMs) return false;
    face = person.face;
    return true;
  }

  FaceTrackState& state = wearer_.TrackState();  // the person's own, swapped in
  const WearerPlace& place = wearer_.Place();
  // Half the wearer's reach: for a wearer 160 wide, faces within 80 pixels count as the wearer.
  const auto nearWearer = [&](gfx::Point p) {
    return place.known && Distance(p, place.position) < 0.5f * Reach(place.width);
  };
  if (!state.tracking) {
    // Success sets the counter to 0, so the first call after a loss searches at once, and then the
    // sixth and the eleventh.
    if (++person.detectorCounter % TaggedSearchEvery != 1) return false;
    detector_.RunFaceDetector(picture, finds_);
    const FaceDetection* nearest = nullptr;
    float best = std::numeric_limits<float>::max();
    for (const FaceDetection& find : finds_) {
      const float distance = Distance(find.centre, person.position);
      // Finds on the wearer are skipped, or a lost person beside the wearer would come back as the
      // wearer.
      if (distance >= 1.2f * Reach(person.size) || nearWearer(find.centre)) continue;
      if (distance < best) {
        best = distance;
        nearest = &find;
      }
    }
    if (!nearest) return false;
    // The new crop goes straight to the mesh in this same call, so a person found again has a face
    // without waiting a call.
    state.crop = nearest->crop;
    state.tracking = true;
  }
  if (mesh_.RunFaceMesh(picture, state.crop) < MeshAcceptPresence) {
    // Too little of a face in the crop: the next call goes back to searching around the last good
    // position.
    state.tracking = false;
    return false;
  }
  // The next crop comes from this mesh, which is how a person is followed from call to call
  // without the detector.
  state.crop = NextFaceCrop(mesh_.Mesh());
  face = MeasureFace(mesh_.Mesh().points);
  // The mesh slid onto the wearer: this is not the tagged person any more.
  if (nearWearer(face.centre)) {
    // The crop has already moved onto the wearer, so tracking must stop, or the next call would go
    // on from there. The stored position is untouched and still marks where to search.
    state.tracking = false;
    return false;
  }
  person.position = face.centre;
  person.size = face.faceWidth;
  person.detectorCounter = 0;
  PublishTaggedPlaces();
  return true;
}
