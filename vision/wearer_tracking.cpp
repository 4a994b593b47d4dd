// Wearer tracking: the mesh follows the wearer's face from frame to frame; when it is lost
// the detector searches, preferring the wearer's last place and keeping away from tagged
// people and from the other faces seen lately.
#include <algorithm>
#include <cmath>

#include "vision/internal.h"

namespace {

constexpr double MarkMilliseconds = 2000;         // OtherFaceMark records
constexpr double RecentOtherMilliseconds = 1200;  // RecentOtherFace records
constexpr int RecheckEvery = 10;                  // accepted frames between two re-checks
constexpr int MaxReuses = 2;                      // still frames in a row that reuse the last face
constexpr float DegreesPerRadian = 57.3f;

float Distance(gfx::Point a, gfx::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }
// Distances between faces are compared against multiples of max(40, size).
float Reach(float size) { return std::max(40.0f, size); }

}  // namespace

WearerTracker::WearerTracker(FaceDetector& detector, FaceMeshRunner& mesh, VisionClock clock)
    : WearerTracker(detector, mesh, std::move(clock), StillCheckEnabled()) {}

WearerTracker::WearerTracker(FaceDetector& detector, FaceMeshRunner& mesh, VisionClock clock, bool stillCheck)
    : detector_(detector), mesh_(mesh), clock_(std::move(clock)), stillCheck_(stillCheck),
      snapshot_(std::make_unique<StillSnapshot>()) {}

WearerTracker::~WearerTracker() = default;

// With sizes below 40, Reach sets the radius: a tagged face of size 30 covers everything nearer
// than 48.
bool WearerTracker::NearTagged(gfx::Point point) const {
  return std::any_of(tagged_.begin(), tagged_.end(), [&](const TaggedPlace& t) {
    return Distance(point, t.position) < 1.2f * Reach(t.size);
  });
}

// place_ outlives a loss of tracking, so this also works during a search; it is false until the
// first accepted mesh.
bool WearerTracker::NearKnown(gfx::Point point) const {
  return place_.known && Distance(point, place_.position) < 0.8f * Reach(place_.width);
}

void WearerTracker::TakeStillCounts(int& measured, int& kept) {
  measured = measured_;
  kept = kept_;
  measured_ = kept_ = 0;
}

bool WearerTracker::TrackWearer(const CameraPicture& picture, Face& face) {
  // A reused frame leaves the crop, the place and the re-check counter as they were. After two
  // reuses in a row the third frame is measured even if the picture is still.
  if (stillCheck_ && state_.tracking && lastFaceValid_ && reuseCount_ < MaxReuses &&
      !PictureChanged(picture, *snapshot_, true)) {
    face = lastFace_;
    ++reuseCount_;
    ++kept_;
    return true;
  }
  // Runs before this frame's mesh, so the face handed over is the one from the previous
  // measurement, or null after a loss.
  if (stillCheck_) TakeStillSnapshot(picture, lastFaceValid_ ? &lastFace_ : nullptr, *snapshot_);
  reuseCount_ = 0;
  ++measured_;

  if (!state_.tracking) {
    if (!FindWearer(picture, state_.crop)) {
      lastFaceValid_ = false;
      return false;
    }
    // The mesh runs on the same picture as the find, so a new wearer yields a face without waiting
    // a frame.
    state_.tracking = true;
    const float presence = mesh_.RunFaceMesh(picture, state_.crop);
    if (presence < MeshAcceptPresence) {
      const FaceCrop& crop = state_.crop;
      Log("wearer: the mesh turned down the find at %.0f, %.0f (width %.0f, turned %.0f deg, score %.2f)",
          crop.centreX, crop.centreY, crop.side / 1.5, crop.angle * DegreesPerRadian, presence);
      // The crop side is 1.5 face widths here, so a side of 300 reports a width of 200.
      detector_.TurnDown({crop.centreX, crop.centreY}, crop.side / 1.5f);
      state_.tracking = false;
      lastFaceValid_ = false;
      return false;
    }
  } else if (mesh_.RunFaceMesh(picture, state_.crop) < MeshAcceptPresence) {
    // The search starts on the next call; place_ is kept so that FindWearer can prefer it.
    state_.tracking = false;
    lastFaceValid_ = false;
    return false;
  }

  // This mesh places the crop for the next measured frame.
  state_.crop = NextFaceCrop(mesh_.Mesh());
  face = MeasureFace(mesh_.Mesh().points);
  wearerMesh_ = mesh_.Mesh();
  // Must precede Recheck, which tells the wearer from the others by this place.
  place_ = {face.centre, face.faceWidth, true};
  if (++recheckCounter_ >= RecheckEvery) {
    recheckCounter_ = 0;
    Recheck(picture);
  }
  lastFace_ = face;
  lastFaceValid_ = true;
  return true;
}

bool WearerTracker::FindWearer(const CameraPicture& picture, FaceCrop& crop) {
  if (!detector_.RunFaceDetector(picture, finds_)) return false;
  const double now = clock_();
  int chosen = -1;
  double best = 0;
  for (size_t i = 0; i < finds_.size(); ++i) {
    const FaceDetection& find = finds_[i];
    if (NearTagged(find.centre)) continue;
    // Without a place the distance is huge, so a mark within reach always claims the face.
    double b = place_.known ? Distance(find.centre, place_.position) : 1e30;
    // A face where another person was seen, and no nearer to the wearer's place than to
    // that person's, is that person: their mark follows it.
    const auto mark = std::find_if(marks_.begin(), marks_.end(), [&](const OtherFaceMark& m) {
      // Example: the wearer's place is at x = 100 and a mark of size 60 at x = 200. A find at 160
      // is 40 from the mark and 60 from the place, so it goes to the mark; one at 140 stays a
      // candidate.
      const float distance = Distance(find.centre, m.position);
      return distance < 1.5f * Reach(m.size) && distance <= b;
    });
    if (mark != marks_.end()) {
      *mark = {find.centre, find.width, now};
      continue;
    }
    // Negated because the smallest value wins: widths 80 and 120 give -80 and -120, and the second
    // is chosen.
    if (!place_.known) b = -find.width;  // without a place, the widest face wins
    if (chosen < 0 || b < best) {
      chosen = static_cast<int>(i);
      best = b;
    }
  }
  // Pruning follows the loop, so an overdue mark that matched a face in this picture has been
  // renewed and survives.
  std::erase_if(marks_, [&](const OtherFaceMark& m) { return now - m.time > MarkMilliseconds; });
  // Also needed when nobody was chosen, so that the rejected faces are still recorded.
  UpdateRecentOtherFaces(chosen, now);
  if (chosen < 0) return false;
  const FaceDetection& find = finds_[static_cast<size_t>(chosen)];
  crop = find.crop;
  Log("wearer: found at %.0f, %.0f (width %.0f); %d faces in the picture, %d bystanders, %d tagged", find.centre.x,
      find.centre.y, find.width, static_cast<int>(finds_.size()), static_cast<int>(marks_.size()),
      static_cast<int>(tagged_.size()));
  return true;
}

void WearerTracker::UpdateRecentOtherFaces(int chosen, double now) {
  for (size_t i = 0; i < finds_.size(); ++i) {
    if (static_cast<int>(i) == chosen) continue;
    const FaceDetection& find = finds_[i];
    if (NearKnown(find.centre) || NearTagged(find.centre)) continue;
    const auto record = std::find_if(recentOthers_.begin(), recentOthers_.end(), [&](const RecentOtherFace& r) {
      return Distance(find.centre, r.position) < Reach(r.size);
    });
    if (record != recentOthers_.end())
      *record = {find.centre, find.width, now};
    else
      recentOthers_.push_back({find.centre, find.width, now});
  }
  // Besides the expired records, this drops those whose spot now lies near the wearer or a tagged
  // person.
  std::erase_if(recentOthers_, [&](const RecentOtherFace& r) {
    return now - r.time > RecentOtherMilliseconds || NearKnown(r.position) || NearTagged(r.position);
  });
}

void WearerTracker::Recheck(const CameraPicture& picture) {
  detector_.RunFaceDetector(picture, finds_);
  const double now = clock_();
  // Marks are rebuilt from this picture alone, unlike the recent faces, which keep unmatched
  // records until they expire.
  marks_.clear();
  for (const FaceDetection& find : finds_)
    if (!NearKnown(find.centre) && !NearTagged(find.centre)) marks_.push_back({find.centre, find.width, now});
  // No index is excluded, as the wearer's own face is filtered out by NearKnown.
  UpdateRecentOtherFaces(-1, now);
}

// A found face is stored even when it is not needed, so a later gap can be bridged with it.
bool LastGoodTrack::Step(bool found, bool needed, double frameTime, Face& face) {
  if (found) {
    face_ = face;
    time_ = frameTime;
    valid_ = true;
    return needed;
  }
  // The time is not renewed while holding, so the limit counts from the last found frame.
  if (needed && valid_ && frameTime - time_ < HoldMilliseconds) {
    face = face_;
    return true;
  }
  // Once a hold ends, even because no face was needed, the old face cannot return; a new find must
  // come first.
  valid_ = false;
  return false;
}
