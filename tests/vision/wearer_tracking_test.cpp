// The wearer tracking's rules on fixture models: which face a search chooses, the still
// check, the refused find, the re-check, and the hold of a lost face.
#include <gtest/gtest.h>

#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using namespace visiontest;

namespace {

// In a 1280 × 720 frame anchor 300 lies at (520, 480) and anchor 310 at (920, 480).
constexpr int NarrowAnchor = 300;
constexpr int WideAnchor = 310;
constexpr gfx::Point NarrowPlace{520, 480};
constexpr gfx::Point WidePlace{920, 480};

// A mesh that stays centred in its crop with the crop's size: the next crop is the same.
FixtureOutputs SteadyMesh(float presence = 20) {
  FixtureOutputs outputs;
  FaceShape shape;
  shape.ovalHeight = 512.0f / 3;
  shape.centre = {128, 128 - shape.ovalDrop};
  const std::vector<gfx::Point> points = FacePoints(shape);
  for (int k = 0; k < MeshPointCount; ++k) outputs.SetMeshPoint(k, points[k].x, points[k].y);
  outputs.presence = presence;
  return outputs;
}

// Sizes are in units of 1280 / 128 = 10 px. The wider face has the lower logit, so a search that
// went by score would choose the other one and be noticed.
FixtureOutputs TwoFaces() {
  FixtureOutputs outputs = SteadyMesh();
  outputs.AddFind(NarrowAnchor, 6, 0, 0, 3);  // 30 px wide, the stronger
  outputs.AddFind(WideAnchor, 5, 0, 0, 5);    // 50 px wide
  return outputs;
}

FixtureOutputs OneFace(float presence = 20) {
  FixtureOutputs outputs = SteadyMesh(presence);
  outputs.AddFind(NarrowAnchor, 6, 0, 0, 3);
  return outputs;
}

// A tracker with its models and a clock set by hand. Members are built in the order of their
// declaration, so the models must stay above the detector and mesh, and those above the tracker
// that takes them.
struct Tracking {
  explicit Tracking(const fs::path& folder, bool stillCheck = false) : tracker(detector, mesh, Clock(), stillCheck) {
    Load(folder);
  }
  // Can be called again in the middle of a test, to change what the models answer while the
  // tracker keeps its state.
  void Load(const fs::path& folder) { models.LoadFaceModels(TestModelOptions(), folder); }
  // Reads now at the time of the call, so a test lets time pass by adding to it. The closure holds
  // this, so a copied or moved Tracking would still read the clock of the old object.
  VisionClock Clock() {
    return [this] { return now; };
  }

  double now = 10'000;
  FaceModels models;
  FaceDetector detector{models, Clock()};
  FaceMeshRunner mesh{models};
  WearerTracker tracker;
};

}  // namespace

TEST(WearerTracking, SearchPrefersTheKnownPlaceElseTheWidestFace) {
  const fs::path folder = MakeFixtureModels({TwoFaces()})[0];
  const Frame frame = SolidFrame(1280, 720, 40, 40, 40);
  struct Case {
    const char* name;
    WearerPlace place;
    gfx::Point chosen;
    gfx::Point other;
  };
  // The second place is about 41 px from the narrower face and 360 from the wider. The third is
  // 221 px from the wider and 439 from the narrower, so the nearest face wins even at a good
  // distance.
  const Case cases[] = {
      {"no known place: the wider", {}, WidePlace, NarrowPlace},
      {"known place near the narrower", {{560, 470}, 60, true}, NarrowPlace, WidePlace},
      {"known place near the wider", {{900, 700}, 60, true}, WidePlace, NarrowPlace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the tracking and so destroyed after it: the log stays redirected for the
    // tracker's whole life.
    LogCapture log;
    Tracking t(folder);
    t.tracker.Place() = c.place;
    FaceCrop crop;
    ASSERT_TRUE(t.tracker.FindWearer(frame.Picture(), crop));
    EXPECT_LT(Distance({crop.centreX, crop.centreY}, c.chosen), 1e-3f);
    EXPECT_NEAR(crop.side, 1.5f * (c.chosen.x == WidePlace.x ? 50 : 30), 1e-3);
    char line[160];
    std::snprintf(line, sizeof line, "wearer: found at %.0f, %.0f (width %.0f); 2 faces in the picture, 0 bystanders, 0 tagged",
                  c.chosen.x, c.chosen.y, c.chosen.x == WidePlace.x ? 50.0 : 30.0);
    EXPECT_EQ(log.Count(line), 1) << log.Text();
    // The face not chosen is remembered as another face in the picture.
    const std::vector<RecentOtherFace>& others = t.tracker.RecentOtherFaces();
    ASSERT_EQ(others.size(), 1u);
    EXPECT_LT(Distance(others[0].position, c.other), 1e-3f);
  }
}

TEST(WearerTracking, OtherPeoplesMarksAndTaggedPeopleAreAvoided) {
  const fs::path folder = MakeFixtureModels({TwoFaces()})[0];
  const Frame frame = SolidFrame(1280, 720, 40, 40, 40);
  FaceCrop crop;
  {
    SCOPED_TRACE("a re-check saw someone else at the place nearest the wearer's");
    Tracking t(folder);
    // The narrower face is 80 px from this place and the wider 320, so without the mark the
    // narrower would be chosen. The mark is about 14 px from the narrower face, closer than the
    // wearer's place, and so claims it.
    t.tracker.Place() = {{600, 480}, 60, true};
    t.tracker.OtherFaceMarks() = {{{530, 470}, 40, t.now - 500}};
    ASSERT_TRUE(t.tracker.FindWearer(frame.Picture(), crop));
    EXPECT_LT(Distance({crop.centreX, crop.centreY}, WidePlace), 1e-3f);
    // The mark moved onto that person and was stamped again.
    ASSERT_EQ(t.tracker.OtherFaceMarks().size(), 1u);
    EXPECT_LT(Distance(t.tracker.OtherFaceMarks()[0].position, NarrowPlace), 1e-3f);
    EXPECT_EQ(t.tracker.OtherFaceMarks()[0].time, t.now);
  }
  {
    SCOPED_TRACE("a mark farther from the face than the wearer's place does not take it");
    Tracking t(folder);
    // Here the face is 5 px from the wearer's place and 40 from the mark, so it stays the wearer's
    // although a fresh mark is near.
    t.tracker.Place() = {{525, 480}, 60, true};
    t.tracker.OtherFaceMarks() = {{{560, 480}, 40, t.now}};
    ASSERT_TRUE(t.tracker.FindWearer(frame.Picture(), crop));
    EXPECT_LT(Distance({crop.centreX, crop.centreY}, NarrowPlace), 1e-3f);
  }
  {
    SCOPED_TRACE("marks that see nobody go after 2000 ms");
    Tracking t(folder);
    // Both marks are far from the two faces, so neither is stamped again. The limit includes 2000
    // ms itself: the mark at x = 100 stays and the one a millisecond older goes.
    t.tracker.OtherFaceMarks() = {{{100, 100}, 40, t.now - 2000}, {{200, 100}, 40, t.now - 2001}};
    ASSERT_TRUE(t.tracker.FindWearer(frame.Picture(), crop));
    ASSERT_EQ(t.tracker.OtherFaceMarks().size(), 1u);
    EXPECT_EQ(t.tracker.OtherFaceMarks()[0].position.x, 100);
  }
  {
    SCOPED_TRACE("a tagged person's face is never the wearer's");
    // With a single face in the picture a refusal leaves nobody to choose, so FindWearer returns
    // false.
    const std::vector<fs::path> one = MakeFixtureModels({OneFace()});
    Tracking t(one[0]);
    // This tagged place is 44 px beside the face and still claims it; the next one, at 52 px, does
    // not, so the limit lies between the two.
    const TaggedPlace near[] = {{{NarrowPlace.x + 1.1f * 40, NarrowPlace.y}, 30}};
    t.tracker.SetTaggedPlaces(near);
    EXPECT_FALSE(t.tracker.FindWearer(frame.Picture(), crop));
    const TaggedPlace far[] = {{{NarrowPlace.x + 1.3f * 40, NarrowPlace.y}, 30}};
    // Replaces the earlier places: were they added up, the first would still claim the face, and
    // the log line would count 2 tagged.
    t.tracker.SetTaggedPlaces(far);
    LogCapture log;
    EXPECT_TRUE(t.tracker.FindWearer(frame.Picture(), crop));
    EXPECT_EQ(log.Count("1 faces in the picture, 0 bystanders, 1 tagged"), 1) << log.Text();
  }
}

TEST(WearerTracking, StillPictureReusesTheLastFaceTwiceInARow) {
  struct Case {
    const char* name;
    bool stillCheck;
    int width, height;
    int measured, kept;
  };
  // With the check on, the seven frames go measured, measured, kept, kept, measured, kept, kept,
  // which makes 3 and 4. The last case is high enough at 40 but too narrow at 60, and that alone
  // turns the check off.
  const Case cases[] = {
      {"measured, kept, kept, measured …", true, 1280, 720, 3, 4},
      {"the still check off", false, 1280, 720, 7, 0},
      {"a frame smaller than 64 × 36", true, 60, 40, 7, 0},
  };
  const fs::path folder = MakeFixtureModels({OneFace()})[0];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tracking t(folder, c.stillCheck);
    const Frame frame = SolidFrame(c.width, c.height, 40, 90, 40);
    Face first;
    ASSERT_TRUE(t.tracker.TrackWearer(frame.Picture(), first));
    for (int i = 1; i < 7; ++i) {
      Face face;
      ASSERT_TRUE(t.tracker.TrackWearer(frame.Picture(), face)) << i;
      EXPECT_NEAR(face.centre.x, first.centre.x, 1e-2) << i;
    }
    int measured = 0, kept = 0;
    t.tracker.TakeStillCounts(measured, kept);
    EXPECT_EQ(measured, c.measured);
    EXPECT_EQ(kept, c.kept);
    t.tracker.TakeStillCounts(measured, kept);
    EXPECT_EQ(measured + kept, 0) << "the counts start again";
  }
}

TEST(WearerTracking, ChangeOnTheFaceAloneIsMeasuredAgain) {
  const fs::path folder = MakeFixtureModels({OneFace()})[0];
  Tracking t(folder, true);
  Frame frame = SolidFrame(1280, 720, 40, 90, 40);
  Face face;
  // The first measurement has no face box to compare yet; the second has, so the third is kept.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t.tracker.TrackWearer(frame.Picture(), face));
  // Taking the counts also clears them, so the numbers after the next step are those of the
  // changed frame alone.
  int measured = 0, kept = 0;
  t.tracker.TakeStillCounts(measured, kept);
  EXPECT_EQ(measured, 2);
  EXPECT_EQ(kept, 1);
  // A small light on the face (at 520, 480): one cell of the frame's grid, most of the face's.
  for (int y = 470; y < 490; ++y)
    for (int x = 510; x < 530; ++x) frame.pixels[(static_cast<size_t>(y) * 1280 + x) * 4 + 1] = 250;
  // The light changed 400 of the frame's 921600 pixels, and one of the four channels, so this
  // fails if the face's own region is not compared.
  ASSERT_TRUE(t.tracker.TrackWearer(frame.Picture(), face));
  t.tracker.TakeStillCounts(measured, kept);
  EXPECT_EQ(measured, 1);
  EXPECT_EQ(kept, 0);
}

TEST(WearerTracking, RefusedFindIsLoggedOnceAndNotOfferedForThreeSeconds) {
  // A presence logit of -5 is 1 / (1 + e^5) = 0.0067, which the log line shows as 0.01.
  const fs::path folder = MakeFixtureModels({OneFace(-5)})[0];
  const Frame frame = SolidFrame(1280, 720, 40, 40, 40);
  LogCapture log;
  Tracking t(folder);
  const char* line = "wearer: the mesh turned down the find at 520, 480 (width 30, turned 0 deg, score 0.01)";
  Face face;
  EXPECT_FALSE(t.tracker.TrackWearer(frame.Picture(), face));
  EXPECT_EQ(log.Count(line), 1) << log.Text();
  EXPECT_FALSE(t.tracker.TrackState().tracking);
  // Five steps of 500 ms end 2500 ms after the refusal, inside the 3000. The 501 ms added after
  // the loop make it 3001, so the find is offered and refused a second time.
  for (int i = 0; i < 5; ++i) {
    t.now += 500;
    EXPECT_FALSE(t.tracker.TrackWearer(frame.Picture(), face));
  }
  EXPECT_EQ(log.Count(line), 1) << "the place stays turned down for 3000 ms";
  // During the wait the place is not offered at all, so the search does not log it as found
  // either.
  EXPECT_EQ(log.Count("wearer: found at"), 1);
  t.now += 501;
  EXPECT_FALSE(t.tracker.TrackWearer(frame.Picture(), face));
  EXPECT_EQ(log.Count(line), 2) << log.Text();
}

TEST(WearerTracking, LostMeshSearchesAgainAndRecheckRunsEveryTenthFrame) {
  // The first folder has both faces and a mesh that accepts; the second has the narrower face
  // alone and a mesh that refuses.
  const std::vector<fs::path> folders = MakeFixtureModels({TwoFaces(), OneFace(-5)});
  const Frame frame = SolidFrame(1280, 720, 40, 40, 40);
  LogCapture log;
  Tracking t(folders[0]);
  Face face;
  ASSERT_TRUE(t.tracker.TrackWearer(frame.Picture(), face));
  EXPECT_EQ(t.detector.Runs(), 1);
  EXPECT_LT(Distance(face.centre, WidePlace), 1e-2f);
  EXPECT_TRUE(t.tracker.Place().known);
  // Frames 2 to 9; the search that began the track was frame 1, which counts towards the ten.
  for (int i = 2; i <= 9; ++i) ASSERT_TRUE(t.tracker.TrackWearer(frame.Picture(), face));
  EXPECT_EQ(t.detector.Runs(), 1) << "the mesh alone follows a tracked face";
  ASSERT_TRUE(t.tracker.TrackWearer(frame.Picture(), face));
  EXPECT_EQ(t.detector.Runs(), 2) << "the tenth accepted frame looks for the other faces";
  ASSERT_EQ(t.tracker.OtherFaceMarks().size(), 1u);
  EXPECT_LT(Distance(t.tracker.OtherFaceMarks()[0].position, NarrowPlace), 1e-3f);
  EXPECT_EQ(t.tracker.RecentOtherFaces().size(), 1u);

  // The mesh stops accepting and only the other person is left: the track is lost without a
  // line, the next frame searches, and the other person (marked there) is not taken.
  t.Load(folders[1]);
  // This frame tries the mesh where the face was last and is refused. The detector's count stays
  // at 2, as the search waits for the next frame.
  EXPECT_FALSE(t.tracker.TrackWearer(frame.Picture(), face));
  EXPECT_FALSE(t.tracker.TrackState().tracking);
  EXPECT_EQ(t.detector.Runs(), 2);
  // A copy, taken before the search, so that the last check can tell whether the search changed
  // the place.
  const WearerPlace place = t.tracker.Place();
  // The detector finds the narrower face, but the mark lies right on it while the wearer's place
  // is 400 px away, so the mark claims it. The clock has not moved since the re-check, so the mark
  // is still fresh.
  EXPECT_FALSE(t.tracker.TrackWearer(frame.Picture(), face));
  EXPECT_EQ(t.detector.Runs(), 3);
  EXPECT_EQ(log.Count("turned down"), 0);
  EXPECT_EQ(log.Count("wearer: found at"), 1);
  EXPECT_EQ(t.tracker.Place().position.x, place.position.x) << "a lost face keeps the known place";
}

TEST(LastGoodTrack, LostFaceIsHeldFor1500Milliseconds) {
  struct Step {
    bool found, needed;
    double time;
    bool used;
    float face;  // the eye width the frame's face carries when used
  };
  // The steps share one hold, so their order matters. The face of time 0 serves at 1499 and no
  // longer at 1500. The one found at 2000 is not needed then but is remembered, and serves at
  // 2100. At 2200 a face is neither found nor needed, which drops the hold: at 2300 nothing is
  // given, though only 300 ms have passed.
  const Step steps[] = {
      {true, true, 0, true, 1},       {false, true, 1000, true, 1}, {false, true, 1499, true, 1},
      {false, true, 1500, false, 0},  {false, true, 1600, false, 0}, {true, false, 2000, false, 0},
      {false, true, 2100, true, 2},   {false, false, 2200, false, 0}, {false, true, 2300, false, 0},
  };
  LastGoodTrack hold;
  float next = 1;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.time);
    Face face;
    // Numbers the found faces 1 and 2, so the width shows which one came back. On a step without a
    // find the face starts at its defaults, so a matching width must come from the hold.
    if (step.found) face.eyeWidth = next++;
    const bool used = hold.Step(step.found, step.needed, step.time, face);
    EXPECT_EQ(used, step.used);
    if (used) {
      EXPECT_EQ(face.eyeWidth, step.face);
    }
  }
}
