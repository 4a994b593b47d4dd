// Bystanders, tags and Assign on fixture models whose detector finds faces at known places:
// every answer of a click, the tag limit, cats, the bystanders' age-out, the search for a lost
// tagged person and the per-face state swapped around a tagged person's tracking.
#include <gtest/gtest.h>

#include "tests/vision/vision_fixtures.h"

namespace fs = std::filesystem;
using namespace visiontest;

namespace {

// A 1280 × 720 frame maps onto the output picture one to one. Anchor 2k of the first grid
// lies at the middle of cell k: x = (k mod 16 + 0.5) × 80, y = (k div 16 + 0.5) × 80 − 280.
int AnchorAt(int column, int row) { return 2 * (row * 16 + column); }
// The 280 is half of what a 1280 square has beyond 720 lines. Rows 4 to 11 have their middles
// inside the frame (y 80 to 640); row 3 falls on y = 0 and row 12 on y = 720.
gfx::Point PlaceOf(int column, int row) {
  return {(static_cast<float>(column) + 0.5f) * 80, (static_cast<float>(row) + 0.5f) * 80 - 280};
}
constexpr int Row = 9;  // y = 480
const gfx::Point WearerPlaceA = PlaceOf(6, Row);  // (520, 480)
const gfx::Point OtherPlaceB = PlaceOf(11, Row);  // (920, 480)

// The mesh output is the same for any crop, so a face is measured wherever a crop is laid, even
// where the detector has no find.
FixtureOutputs SteadyMesh() {
  FixtureOutputs outputs;
  FaceShape shape;
  // Two thirds of a 256-unit crop. On a crop with a side of 60 pixels that is a face of 40, the
  // size the tests expect.
  shape.ovalHeight = 512.0f / 3;
  // Raised by ovalDrop so that the oval itself, not the shape's centre, sits at (128, 128); a
  // tracked face then stays in the middle of its crop.
  shape.centre = {128, 128 - shape.ovalDrop};
  const std::vector<gfx::Point> points = FacePoints(shape);
  for (int k = 0; k < MeshPointCount; ++k) outputs.SetMeshPoint(k, points[k].x, points[k].y);
  return outputs;
}

// Faces 40 px wide at the given cells.
FixtureOutputs FacesAt(std::initializer_list<std::pair<int, int>> cells) {
  FixtureOutputs outputs = SteadyMesh();
  float logit = 8;
  // The logit falls by 0.1 for each cell (7.9, 7.8 and so on), so no two finds tie and the cells
  // rank in the order they are listed. With no cells the detector finds nobody, but the mesh still
  // answers.
  for (const auto& [column, row] : cells) outputs.AddFind(AnchorAt(column, row), logit -= 0.1f, 0, 0, 4);
  return outputs;
}

FixtureOutputs TwoFaces() { return FacesAt({{6, Row}, {11, Row}}); }

// The detector, mesh and trackers of one test, all on a clock that the test moves by hand.
struct People {
  explicit People(const fs::path& folder) { models.LoadFaceModels(TestModelOptions(), folder); }
  VisionClock Clock() {
    // Reads `now` through `this` at each call, so a change of `now` is seen by all parts at once.
    // For the same reason a People must stay where it was built and not be copied.
    return [this] { return now; };
  }
  // The wearer tracked at A, as after a frame that measured it there.
  void WearerAt(gfx::Point place) {
    wearer.TrackState().tracking = true;
    // The crop's side is one and a half times the face size of 40 set below. No detector run is
    // spent on this, so Runs() counts only what the test itself causes.
    wearer.TrackState().crop = {place.x, place.y, 60, 0};
    wearer.Place() = {place, 40, true};
  }
  TagResult Click(gfx::Point at, bool onOffMode = false, bool makeWearer = false) {
    // A click is given as fractions of the output picture: (920, 480) becomes (0.71875, 0.667).
    const AssignClick click{at.x / 1280, at.y / 720, onOffMode, makeWearer};
    return people.HandleAssign(frame.Picture(), false, &click, filterOff);
  }

  double now = 50'000;
  Frame frame = SolidFrame(1280, 720, 60, 60, 60);
  std::atomic<bool> filterOff{false};
  // Members are built in the order they stand here and each initializer uses those above it, so
  // the order must be kept. The constructor loads the models once all of them exist.
  FaceModels models;
  FaceDetector detector{models, Clock()};
  FaceMeshRunner mesh{models};
  WearerTracker wearer{detector, mesh, Clock(), false};
  PeopleTracker people{detector, mesh, wearer, Clock()};
};

// A cat looking at the camera, eyes 40 px apart, at (x, y).
CatLandmarks CatAt(float x, float y) { return {{x - 20, y}, {x + 20, y}, {x, y + 25}, 0.8f}; }

}  // namespace

TEST(PeopleTracking, EveryClickGivesItsAnswer) {
  const fs::path folder = MakeFixtureModels({TwoFaces()})[0];
  if (folder.empty()) return;
  // More than 300 pixels from both faces.
  const gfx::Point nowhere{200, 150};

  {
    SCOPED_TRACE("a click outside every face changes nothing");
    People p(folder);
    p.WearerAt(WearerPlaceA);
    EXPECT_EQ(p.Click(nowhere), TagResult::NoFaceThere);
    EXPECT_TRUE(p.people.Tagged().empty());
    EXPECT_EQ(p.wearer.Place().position.x, WearerPlaceA.x);
  }
  {
    SCOPED_TRACE("another face is tagged, and untagged by a second click");
    People p(folder);
    p.WearerAt(WearerPlaceA);
    EXPECT_EQ(p.Click(OtherPlaceB), TagResult::Tagged);
    ASSERT_EQ(p.people.Tagged().size(), 1u);
    // Refers into the list, so it must not be used once the second click has removed the entry.
    const TaggedPerson& tagged = p.people.Tagged()[0];
    EXPECT_TRUE(tagged.track.tracking);
    EXPECT_FALSE(tagged.cat);
    EXPECT_NEAR(tagged.position.x, OtherPlaceB.x, 1);
    EXPECT_NEAR(tagged.size, 40, 0.5);
    EXPECT_EQ(p.Click(OtherPlaceB), TagResult::Untagged);
    EXPECT_TRUE(p.people.Tagged().empty());
  }
  {
    SCOPED_TRACE("a click on the wearer: that is the wearer, or the switched-off filter back on");
    People p(folder);
    // Five pixels off the real face: the tolerance of 0.5 below fails if the old place is kept.
    p.WearerAt({WearerPlaceA.x + 5, WearerPlaceA.y});
    EXPECT_EQ(p.Click(WearerPlaceA), TagResult::ThatIsTheWearer);
    EXPECT_NEAR(p.wearer.Place().position.x, WearerPlaceA.x, 0.5) << "the place is taken afresh from the face";
    // With the filter off, the same click on the wearer switches it on again, and Tagged is the
    // answer for that.
    p.filterOff = true;
    EXPECT_EQ(p.Click(WearerPlaceA), TagResult::Tagged);
    EXPECT_FALSE(p.filterOff);
  }
  {
    SCOPED_TRACE("on/off mode switches the wearer's own filter");
    People p(folder);
    p.WearerAt(WearerPlaceA);
    // In this mode Untagged stands for the filter now being off and Tagged for it being on.
    EXPECT_EQ(p.Click(WearerPlaceA, true), TagResult::Untagged);
    EXPECT_TRUE(p.filterOff);
    EXPECT_EQ(p.Click(WearerPlaceA, true), TagResult::Tagged);
    EXPECT_FALSE(p.filterOff);
  }
  {
    SCOPED_TRACE("without a tracked wearer the clicked face becomes the wearer");
    People p(folder);
    EXPECT_EQ(p.Click(OtherPlaceB), TagResult::ThatIsTheWearer);
    EXPECT_TRUE(p.wearer.TrackState().tracking);
    EXPECT_NEAR(p.wearer.Place().position.x, OtherPlaceB.x, 1);
    EXPECT_TRUE(p.people.Tagged().empty());
    // Tracking is dropped so that the next click, at the other face, again meets a picture without
    // a tracked wearer.
    p.wearer.TrackState().tracking = false;
    EXPECT_EQ(p.Click(WearerPlaceA, true), TagResult::Tagged) << "in on/off mode the answer is: the filter is on";
  }
  {
    SCOPED_TRACE("make the wearer: the old wearer is marked as someone else, tags there go");
    People p(folder);
    LogCapture log;
    p.WearerAt(WearerPlaceA);
    ASSERT_EQ(p.Click(OtherPlaceB), TagResult::Tagged);
    // Switched off beforehand to show that making someone the wearer also turns the filter on.
    p.filterOff = true;
    EXPECT_EQ(p.Click(OtherPlaceB, false, true), TagResult::WearsItNow);
    EXPECT_TRUE(p.people.Tagged().empty());
    EXPECT_FALSE(p.filterOff);
    EXPECT_NEAR(p.wearer.Place().position.x, OtherPlaceB.x, 1);
    // The mark lies at A, where the former wearer was, not at the clicked face.
    ASSERT_EQ(p.wearer.OtherFaceMarks().size(), 1u);
    EXPECT_NEAR(p.wearer.OtherFaceMarks()[0].position.x, WearerPlaceA.x, 1);
    EXPECT_EQ(log.Count("wearer: made the wearer by Assign at 920, 480"), 1) << log.Text();
  }
}

TEST(PeopleTracking, TheEighthTagIsRefused) {
  // Nine faces a row apart: the wearer and eight others.
  const fs::path folder =
      MakeFixtureModels({FacesAt({{1, Row}, {3, Row}, {5, Row}, {7, Row}, {9, Row}, {11, Row}, {13, Row}, {15, Row},
                                  {1, 6}})})[0];
  if (folder.empty()) return;
  People p(folder);
  // The ninth face, at (120, 240), is the wearer, which leaves the eight in the lower row to be
  // tagged.
  p.WearerAt(PlaceOf(1, 6));
  // Columns 1, 3, 5, 7, 9, 11 and 13 make seven tags, which fills the list; the face in column 15
  // is the eighth.
  for (int column = 1; column <= 13; column += 2) EXPECT_EQ(p.Click(PlaceOf(column, Row)), TagResult::Tagged) << column;
  EXPECT_EQ(p.people.Tagged().size(), PeopleTracker::MaxTagged);
  EXPECT_EQ(p.Click(PlaceOf(15, Row)), TagResult::LimitReached);
  EXPECT_EQ(p.Click(PlaceOf(3, Row)), TagResult::Untagged) << "a tagged person can still be untagged";
  // The untagging above freed one place, so the face refused before is now accepted.
  EXPECT_EQ(p.Click(PlaceOf(15, Row)), TagResult::Tagged);
  // Here the second argument asks for clear-all and there is no click, so the answer is None
  // although the list changes.
  EXPECT_EQ(p.people.HandleAssign(p.frame.Picture(), true, nullptr, p.filterOff), TagResult::None);
  EXPECT_TRUE(p.people.Tagged().empty()) << "clear-all empties the list";
}

TEST(PeopleTracking, ACatIsTaggedWithoutAFaceFindAndKeepsItsFaceForOneSecond) {
  const fs::path folder = MakeFixtureModels({FacesAt({})})[0];
  if (folder.empty()) return;
  People p(folder);
  p.WearerAt(WearerPlaceA);
  const CatLandmarks cat = CatAt(900, 300);
  const Face catFace = MeasureCatFace(cat);
  p.people.SetCats({cat});
  EXPECT_EQ(p.Click(catFace.centre, false, true), TagResult::NoFaceThere) << "a cat is never made the wearer";
  EXPECT_EQ(p.Click(catFace.centre), TagResult::Tagged);
  ASSERT_EQ(p.people.Tagged().size(), 1u);
  TaggedPerson& tagged = p.people.Tagged()[0];
  EXPECT_TRUE(tagged.cat);
  // A cat is followed through the landmarks handed to SetCats, not through a face crop, so its
  // track stays off.
  EXPECT_FALSE(tagged.track.tracking);
  EXPECT_TRUE(p.people.AnyTaggedCat());

  // The cat walks 30 px: its face follows.
  p.people.SetCats({CatAt(930, 300)});
  Face face;
  ASSERT_TRUE(p.people.TrackTagged(p.frame.Picture(), tagged, face));
  // The left eye is 20 pixels left of the cat's middle: 930 - 20 = 910.
  EXPECT_NEAR(face.leftEye.x, 910, 0.01);
  // Out of sight, the last face is used for 1000 ms.
  p.people.SetCats({});
  // The limit is inclusive and counts from the last sighting at 50000: at 51000 the face still
  // holds, at 51001 it is gone. The call at 51000 does not renew it.
  p.now += 1000;
  EXPECT_TRUE(p.people.TrackTagged(p.frame.Picture(), tagged, face));
  p.now += 1;
  EXPECT_FALSE(p.people.TrackTagged(p.frame.Picture(), tagged, face));
  EXPECT_EQ(p.detector.Runs(), 2) << "only the two clicks ran the detector";
}

TEST(PeopleTracking, BystandersAreBoxedAndDropAfterNineRunsUnseen) {
  // The second set has the same mesh but no finds; loading it later makes everybody leave the
  // picture.
  const std::vector<fs::path> folders = MakeFixtureModels({TwoFaces(), FacesAt({})});
  if (folders[0].empty()) return;
  People p(folders[0]);
  std::vector<PersonBox> boxes;
  EXPECT_FALSE(p.people.TrackBystanders(p.frame.Picture(), false, true, false, boxes)) << "off with nothing to clear";

  p.WearerAt(WearerPlaceA);
  ASSERT_TRUE(p.people.TrackBystanders(p.frame.Picture(), true, true, false, boxes));
  EXPECT_EQ(p.detector.Runs(), 1);
  ASSERT_EQ(boxes.size(), 2u) << "the wearer, then the bystander (the wearer's own find is left out)";
  EXPECT_EQ(boxes[0].wearsFilter, 1);
  // A box reaches 30 pixels from the face's middle, three quarters of its size of 40, so the left
  // side is 490 / 1280 = 0.383.
  EXPECT_NEAR(boxes[0].left, (520 - 30) / 1280.0, 1e-4);
  EXPECT_NEAR(boxes[0].bottom, (480 + 30) / 720.0, 1e-4);
  EXPECT_EQ(boxes[1].wearsFilter, 0);
  EXPECT_NEAR(boxes[1].right, (920 + 30) / 1280.0, 1e-4);
  p.people.TrackBystanders(p.frame.Picture(), true, true, true, boxes);
  EXPECT_EQ(boxes[0].wearsFilter, 0) << "the wearer's filter is off";

  // The bystander leaves: nine more detector runs unseen, one every third call.
  p.models.LoadFaceModels(TestModelOptions(), folders[1]);
  // Two calls with Assign mode on came before; the first call of the test, with the mode off, does
  // not count.
  int call = 3;
  // Run n falls on call 3n - 2, so run 10 is call 28. If the bystander never dropped out, the loop
  // would end with call at 29 and the check below would fail.
  for (; call <= 28; ++call) {
    ASSERT_TRUE(p.people.TrackBystanders(p.frame.Picture(), true, true, false, boxes));
    if (boxes.size() == 1) break;
  }
  EXPECT_EQ(call, 28) << "seen at run 1 (call 1), unseen at runs 2 to 10 (calls 4 to 28)";
  EXPECT_EQ(p.detector.Runs(), 10);

  EXPECT_FALSE(p.people.TrackBystanders(p.frame.Picture(), false, true, false, boxes))
      << "Assign mode off with no bystanders left has nothing to clear";
}

TEST(PeopleTracking, AssignModeOffClearsTheBoxesAtOnce) {
  const fs::path folder = MakeFixtureModels({TwoFaces()})[0];
  if (folder.empty()) return;
  People p(folder);
  std::vector<PersonBox> boxes;
  ASSERT_TRUE(p.people.TrackBystanders(p.frame.Picture(), true, false, false, boxes));
  // No wearer was set up here, so both finds are bystanders.
  EXPECT_EQ(boxes.size(), 2u);
  // True with an empty list tells the caller to take the old boxes away; the next call has nothing
  // left to clear and gives false.
  EXPECT_TRUE(p.people.TrackBystanders(p.frame.Picture(), false, false, false, boxes));
  EXPECT_TRUE(boxes.empty());
  EXPECT_FALSE(p.people.TrackBystanders(p.frame.Picture(), false, false, false, boxes));
}

TEST(PeopleTracking, ALostTaggedPersonIsSearchedForEveryFifthFrame) {
  const std::vector<fs::path> folders = MakeFixtureModels({TwoFaces(), FacesAt({})});
  if (folders[0].empty()) return;
  People p(folders[0]);
  p.WearerAt(WearerPlaceA);
  ASSERT_EQ(p.Click(OtherPlaceB), TagResult::Tagged);
  TaggedPerson& person = p.people.Tagged()[0];
  // Lost by hand, since the steady mesh would otherwise go on finding a face in the person's crop.
  person.track.tracking = false;
  p.models.LoadFaceModels(TestModelOptions(), folders[1]);  // nobody in the picture now
  const int before = p.detector.Runs();
  std::vector<int> searched;
  for (int call = 1; call <= 12; ++call) {
    const int runs = p.detector.Runs();
    // TrackTagged works on the state held by the wearer's tracker, so the person's is swapped in
    // before each call and out again after it. Without the second swap the next turn would search
    // with the wearer's state.
    std::swap(p.wearer.TrackState(), person.track);
    Face face;
    EXPECT_FALSE(p.people.TrackTagged(p.frame.Picture(), person, face));
    std::swap(p.wearer.TrackState(), person.track);
    if (p.detector.Runs() > runs) searched.push_back(call);
  }
  // The first search comes at once, then four calls pass without one.
  EXPECT_EQ(searched, (std::vector<int>{1, 6, 11}));
  EXPECT_EQ(p.detector.Runs() - before, 3);
}

TEST(PeopleTracking, TaggedTrackingUsesTheSwappedInStateAndLeavesTheWearersAlone) {
  const fs::path folder = MakeFixtureModels({TwoFaces()})[0];
  if (folder.empty()) return;
  People p(folder);
  p.WearerAt(WearerPlaceA);
  ASSERT_EQ(p.Click(OtherPlaceB), TagResult::Tagged);
  TaggedPerson& person = p.people.Tagged()[0];
  // A copy, not a reference: the swaps below exchange the contents of the state it is read from.
  const FaceCrop wearerCrop = p.wearer.TrackState().crop;

  // As the composition does: the person's state in, tracked, and out again.
  std::swap(p.wearer.TrackState(), person.track);
  Face face;
  ASSERT_TRUE(p.people.TrackTagged(p.frame.Picture(), person, face));
  std::swap(p.wearer.TrackState(), person.track);

  EXPECT_NEAR(face.centre.x, OtherPlaceB.x, 2);
  EXPECT_NEAR(person.position.x, OtherPlaceB.x, 2);
  EXPECT_TRUE(person.track.tracking);
  EXPECT_NEAR(person.track.crop.centreX, OtherPlaceB.x, 2) << "the person's next crop is kept in the person";
  EXPECT_TRUE(p.wearer.TrackState().tracking);
  EXPECT_EQ(p.wearer.TrackState().crop.centreX, wearerCrop.centreX);
  EXPECT_EQ(p.wearer.TrackState().crop.side, wearerCrop.side);

  // A mesh that lands on the wearer's place is not the tagged person.
  person.track.crop = {WearerPlaceA.x, WearerPlaceA.y, 60, 0};
  std::swap(p.wearer.TrackState(), person.track);
  EXPECT_FALSE(p.people.TrackTagged(p.frame.Picture(), person, face));
  std::swap(p.wearer.TrackState(), person.track);
  // Read after swapping back, so the loss was noted in the person's state and not in the wearer's.
  EXPECT_FALSE(person.track.tracking);
}

TEST(PeopleTracking, TheWearersSearchKeepsAwayFromTaggedPeople) {
  const fs::path folder = MakeFixtureModels({TwoFaces()})[0];
  if (folder.empty()) return;
  People p(folder);
  p.WearerAt(WearerPlaceA);
  ASSERT_EQ(p.Click(OtherPlaceB), TagResult::Tagged);
  // The wearer is lost and last seen right at the tagged person: the search still takes A.
  p.wearer.Place().position = OtherPlaceB;
  FaceCrop crop;
  ASSERT_TRUE(p.wearer.FindWearer(p.frame.Picture(), crop));
  EXPECT_NEAR(crop.centreX, WearerPlaceA.x, 1);
}

TEST(PeopleTracking, FaceBoxesMapFramePixelsOntoTheOutput) {
  // A 640 × 480 frame covers the output at scale 2, cut at the top and bottom (120 px each).
  const PersonBox box = FaceBoxInOutput({320, 240}, 40, 640, 480, 1);
  EXPECT_NEAR(box.left, (640 - 60) / 1280.0, 1e-5);
  EXPECT_NEAR(box.top, (360 - 60) / 720.0, 1e-5);
  EXPECT_NEAR(box.right, (640 + 60) / 1280.0, 1e-5);
  const gfx::Point back = OutputPointInFrame(0.5f, 0.25f, 640, 480);
  EXPECT_NEAR(back.x, 320, 1e-3);
  EXPECT_NEAR(back.y, (180 + 120) / 2.0, 1e-3);
}
