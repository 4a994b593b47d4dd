// Torsos: the description's keys and their edge cases, the body's choice of gesture with a
// seeded random source, the pointing pose's phases on a given clock and as the art layer
// shows them, the expression timers, and whether the window is told that the loaded torso
// has a signature move.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "engine/engine_object.h"
#include "engine/torso.h"
#include "figures/pack_items.h"
#include "tests/engine/captured_log.h"
#include "tests/support/private_home.h"

namespace {

// Every clip loads (a sheet stands in), except those named in `missing`.
std::unique_ptr<Torso> Read(const std::string& text, std::set<std::string> missing = {}) {
  return ReadTorso("t", text, [missing](const std::string& clip, int32_t, TorsoClip&) { return !missing.count(clip); });
}

const char* Base = R"("frameW": 200, "frameH": 300, "clips": {"idle": 30})";

std::string With(const std::string& more) { return std::string("{") + Base + (more.empty() ? "" : ", ") + more + "}"; }

// A torso of clips without pictures, for the body's step.
Torso StepTorso(std::initializer_list<std::pair<const char*, int>> clips) {
  Torso t;
  t.frameW = t.frameH = 100;
  t.fps = 10;
  for (const auto& [name, frames] : clips) {
    TorsoClip clip;
    clip.frames = frames;
    clip.exits.assign(static_cast<size_t>(frames) + 1, false);
    t.clips[name] = std::move(clip);
  }
  return t;
}

TorsoPose Pose(const char* clip, int up, float angle, bool left = false) {
  TorsoPose pose;
  pose.clip = clip;
  pose.up = up;
  pose.angle = angle;
  pose.left = left;
  pose.neckPoints.assign(static_cast<size_t>(up), {50, 20});
  pose.neckValues.assign(static_cast<size_t>(up), 0);
  return pose;
}

}  // namespace

TEST(TorsoDescription, KeysTakeTheirDefaultsAndIgnoreWhatDoesNotFit) {
  qvtest::CapturedLog log("torso-keys");
  struct Case {
    std::string text;
    std::function<bool(const Torso&)> holds;
    const char* what;
  };
  const Case cases[] = {
      {With(R"("cols": 0)"), [](const Torso& t) { return t.cols == 1; }, "cols 0 gives 1"},
      {With(""), [](const Torso& t) { return t.cols == 8 && t.fps == 15 && t.headW == 1; }, "defaults"},
      {With(R"("head": {"x": 100, "y": 40, "w": 0.5})"), [](const Torso& t) { return t.headW == 1 && t.headX == 100; },
       "head width below 1"},
      {With(R"("grab": [300, 100])"), [](const Torso& t) { return t.grabFrom == 0 && t.grabTo == 200; }, "grab backwards"},
      {With(R"("grab": [20, 180])"), [](const Torso& t) { return t.grabFrom == 20 && t.grabTo == 180; }, "grab"},
      {With(R"("eyes": [1, 2, 3])"), [](const Torso& t) { return !t.hasEyes; }, "three eye numbers"},
      {With(R"("eyes": [1, 2, 3, 4])"), [](const Torso& t) { return t.hasEyes && t.eyeB.y == 4; }, "eyes"},
      {With(R"("arms": {"shoulders": [1, 2, 3, 4], "sleeve": [1, 0, 0, 1], "skin": [1, 1, 1]})"),
       [](const Torso& t) { return !t.hasArms; }, "four sleeve numbers"},
      {With(R"("arms": {"shoulders": [1, 2, 3, 4], "sleeve": [1, 0, 0], "skin": [1, 1, 1]})"),
       [](const Torso& t) { return t.hasArms && t.shoulderB.x == 3 && t.sleeve[0] == 1; }, "arms"},
      {With(R"("exits": {"idle": [40, 30, 0]})"),
       [](const Torso& t) {
         const std::vector<bool>& e = t.clips.at("idle").exits;
         return e.size() == 31 && e[30] && e[0] && !e[15];
       },
       "an exit beyond the clip"},
      {R"({"frameW": 200, "frameH": 300, "clips": {"idle": 30, "wave": 4000000000, "nod": 0}})",
       [](const Torso& t) { return t.clips.size() == 1; }, "unreasonable and empty clips"},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<Torso> torso = Read(c.text);
    ASSERT_NE(torso, nullptr) << c.what;
    EXPECT_TRUE(c.holds(*torso)) << c.what;
  }
}

TEST(TorsoDescription, PosesNeedIdleAndEnoughNeckAndTheSignatureNeedsPoses) {
  const std::string neck3 = "[10, 20, 0, 11, 21, 0.1, 12, 22, 0.2]";
  std::string neck10;
  for (int i = 0; i < 10; ++i) neck10 += (i ? ", " : "") + std::to_string(i) + ", 5, 0";
  const std::string poses = R"("poses": [{"clip": "reach", "up": 3, "angle": 0.9, "neck": )" + neck3 +
                            R"(}, {"clip": "reach", "up": 5, "neck": )" + neck3 + "}]";
  const std::string signature = R"("signature": {"clip": "flex", "neck": [)" + neck10 + "]";

  const std::unique_ptr<Torso> full = Read(
      R"({"frameW": 200, "frameH": 300, "clips": {"idle": 30, "reach": 6, "flex": 10}, )" + poses + ", " + signature +
      R"(, "hold": 99}})");
  ASSERT_NE(full, nullptr);
  ASSERT_EQ(full->poses.size(), 1u);  // the second has too few neck numbers
  EXPECT_FLOAT_EQ(full->poses[0].angle, 0.9f);
  EXPECT_FLOAT_EQ(full->poses[0].neckPoints[2].y, 22);
  EXPECT_TRUE(full->hasSignature);
  EXPECT_EQ(full->signature.hold, 9);

  const std::unique_ptr<Torso> unheld = Read(
      R"({"frameW": 200, "frameH": 300, "clips": {"idle": 30, "reach": 6, "flex": 10}, )" + poses + ", " + signature + "}}");
  ASSERT_NE(unheld, nullptr);
  EXPECT_EQ(unheld->signature.hold, 5);
  EXPECT_FLOAT_EQ(unheld->signature.holdFor, 2);

  // Without an idle clip the pose goes, and with it the signature.
  const std::unique_ptr<Torso> idleless =
      Read(R"({"frameW": 200, "frameH": 300, "clips": {"reach": 6, "flex": 10}, )" + poses + ", " + signature + "}}");
  ASSERT_NE(idleless, nullptr);
  EXPECT_FALSE(idleless->hasPoses);
  EXPECT_FALSE(idleless->hasSignature);
}

TEST(TorsoDescription, ATorsoWithoutClipsOrWidthIsNone) {
  qvtest::CapturedLog log("torso-none");
  EXPECT_EQ(Read(R"({"frameW": 200, "frameH": 300, "clips": {"idle": 30}})", {"idle"}), nullptr);
  EXPECT_EQ(log.Count("torso t: 0 clips, 200 x 300"), 1);
  EXPECT_EQ(Read(R"({"frameW": 1e9, "frameH": 300, "clips": {"idle": 30}})"), nullptr);
  EXPECT_EQ(Read(""), nullptr);
  EXPECT_EQ(log.Count("torso t: no json"), 1);
}

TEST(BodyGestures, TheFaceAndTheVoiceChooseTheGesture) {
  Torso torso = StepTorso({{"idle", 10}, {"shrug", 5}, {"celebrate", 5}, {"explain", 5}, {"count", 5}});
  BodyState state;
  state.random.seed(7);
  BodyInputs in;
  // The idle clip plays to its end (1 s), then a tilted head and a wide mouth: the shrug wins.
  EXPECT_EQ(StepBody(state, torso, in).clip, "idle");
  state.headTiltedSince = 0;
  state.mouthWideSince = 0;
  in.now = 0.5;
  EXPECT_EQ(StepBody(state, torso, in).clip, "idle");
  in.now = 1.01;
  EXPECT_EQ(StepBody(state, torso, in).clip, "shrug");
  // After the shrug (0.5 s) it may not shrug again within 3 s: the wide mouth celebrates.
  in.now = 1.6;
  EXPECT_EQ(StepBody(state, torso, in).clip, "celebrate");
  in.now = 2.2;
  EXPECT_EQ(StepBody(state, torso, in).clip, "idle");  // neither has rested 3 s
  in.now = 3.0;
  EXPECT_EQ(StepBody(state, torso, in).clip, "idle");
  in.now = 3.25;
  EXPECT_EQ(StepBody(state, torso, in).clip, "idle");  // the shrug rested 2.24 s only: idle again
  in.now = 4.25;
  EXPECT_EQ(StepBody(state, torso, in).clip, "shrug");

  // Talking: explain and count take turns, never the same twice running.
  state = BodyState{};
  state.random.seed(11);
  state.mouthHistory = {{0, 0.0f}, {0.1, 0.3f}};
  std::string last;
  for (int i = 0; i < 30; ++i) {
    in.now = 100 + i;  // every clip has ended by then
    const std::string clip = StepBody(state, torso, in).clip;
    ASSERT_TRUE(clip == "explain" || clip == "count") << clip;
    EXPECT_NE(clip, last);
    last = clip;
  }
}

TEST(BodyGestures, ATorsoWithoutIdleFallsBackToItsFirstClipAndNeverPlaysAClipItLacks) {
  Torso torso = StepTorso({{"wave", 4}, {"bow", 4}});
  BodyState state;
  state.headTiltedSince = 0;  // would shrug, but there is no shrug
  BodyInputs in;
  in.now = 5;
  EXPECT_EQ(StepBody(state, torso, in).clip, "bow");
  in.now = 5.2;
  const BodyFrame frame = StepBody(state, torso, in);
  EXPECT_EQ(frame.clip, "bow");
  EXPECT_EQ(frame.frame, 2);
}

TEST(BodyPoses, APoseRisesHoldsSixSecondsThenReturnsAndSwitchesSidesAtDoubleSpeed) {
  Torso torso = StepTorso({{"idle", 10}, {"reach", 8}});
  torso.poses = {Pose("reach", 4, 0.5f)};
  torso.hasPoses = true;
  BodyState state;
  BodyInputs in;
  in.body = gfx::Matrix::Identity();
  in.pointer = gfx::Point{90, 0};  // up and to the right of the neck
  in.pointing = in.pointerHeld = true;
  in.now = 10;
  BodyFrame f = StepBody(state, torso, in);
  EXPECT_EQ(f.clip, "reach");
  EXPECT_EQ(state.posePhase, 1);
  EXPECT_FALSE(f.mirrored);
  in.now = 10.35;
  f = StepBody(state, torso, in);
  EXPECT_EQ(state.posePhase, 2);
  EXPECT_EQ(f.frame, 3);
  // Let go: it holds for 6 s after the pointer was last shown.
  in.pointing = in.pointerHeld = false;
  in.pointer.reset();
  in.now = 16.3;
  StepBody(state, torso, in);
  EXPECT_EQ(state.posePhase, 2);
  in.now = 16.4;
  StepBody(state, torso, in);
  EXPECT_EQ(state.posePhase, 3);
  in.now = 16.45;
  EXPECT_EQ(StepBody(state, torso, in).frame, 4);  // the return half of the clip
  in.now = 16.65;
  EXPECT_EQ(StepBody(state, torso, in).frame, 6);
  in.now = 16.81;
  EXPECT_EQ(StepBody(state, torso, in).clip, "idle");
  EXPECT_EQ(state.posePhase, 0);

  // Up on the right, then the pointer moves left: a fast return, then the mirrored pose.
  in.pointer = gfx::Point{90, 0};
  in.pointing = in.pointerHeld = true;
  in.now = 20;
  StepBody(state, torso, in);
  in.now = 20.5;
  StepBody(state, torso, in);
  ASSERT_EQ(state.posePhase, 2);
  in.pointer = gfx::Point{10, 0};
  in.now = 20.6;
  StepBody(state, torso, in);
  EXPECT_EQ(state.posePhase, 3);
  EXPECT_TRUE(state.fastReturn);
  in.now = 20.81;  // four frames back at double speed take 0.2 s
  f = StepBody(state, torso, in);
  EXPECT_EQ(state.posePhase, 1);
  EXPECT_TRUE(f.mirrored);
}

// The art layer is mirrored once more by the window, so its pointer lies on the other side of
// a person in the middle of the picture: its pose turns there, with the head on its neck.
TEST(BodyPoses, OnTheArtLayerThePoseTurnsToTheArtLayersOwnPointer) {
  Torso torso = StepTorso({{"idle", 10}, {"reach", 8}});
  torso.poses = {Pose("reach", 4, 0.5f)};
  for (int i = 0; i < 4; ++i) torso.poses[0].neckPoints[static_cast<size_t>(i)] = {50.0f + 5 * i, 20};
  torso.hasPoses = true;
  BodyState state;
  BodyInputs in, art;
  in.body = art.body = gfx::Matrix::Identity();
  in.pointer = gfx::Point{90, 0};
  art.pointer = gfx::Point{10, 0};
  in.pointing = in.pointerHeld = true;
  in.now = art.now = 10;
  StepBody(state, torso, in);
  in.now = art.now = 10.5;
  const BodyFrame shown = StepBody(state, torso, in);
  ASSERT_EQ(state.posePhase, 2);
  const BodyFrame drawn = StepBodyOnArtLayer(state, torso, art, shown);
  EXPECT_EQ(drawn.clip, "reach");
  EXPECT_EQ(drawn.frame, shown.frame);
  EXPECT_FALSE(shown.mirrored);
  EXPECT_TRUE(drawn.mirrored);
  EXPECT_FALSE(drawn.substituted);
  // The neck has moved 15 pixels right in the pose; the mirrored pose moves the head left.
  EXPECT_NEAR(shown.head.TransformPoint({50, 20}).x, 65, 1e-3);
  EXPECT_NEAR(drawn.head.TransformPoint({50, 20}).x, 35, 1e-3);

  // Held still, the art layer keeps its side; moved across, the pose returns to be chosen again.
  StepBodyOnArtLayer(state, torso, art, shown);
  EXPECT_EQ(state.posePhase, 2);
  art.pointer = gfx::Point{95, 0};
  StepBodyOnArtLayer(state, torso, art, shown);
  EXPECT_EQ(state.posePhase, 3);
  EXPECT_TRUE(state.fastReturn);

  // The pose rises again, and the art layer takes the side its pointer is on now.
  in.now = art.now = 12;
  const BodyFrame again = StepBody(state, torso, in);
  ASSERT_EQ(state.posePhase, 1);
  EXPECT_EQ(state.artLeft, -1);
  EXPECT_FALSE(StepBodyOnArtLayer(state, torso, art, again).mirrored);
}

TEST(BodyPoses, ATorsoWithPosesOfBothSidesShowsTheOtherSidesNearestPoseOnTheArtLayer) {
  Torso torso = StepTorso({{"idle", 10}, {"right", 8}, {"left", 16}, {"leftHigh", 16}});
  torso.poses = {Pose("right", 4, 0.5f), Pose("leftHigh", 8, 1.5f, true), Pose("left", 8, 0.6f, true)};
  torso.hasPoses = torso.anyPoseLeft = true;
  BodyState state;
  BodyInputs in, art;
  in.body = art.body = gfx::Matrix::Identity();
  in.pointer = gfx::Point{90, 15};
  art.pointer = gfx::Point{10, 15};
  in.pointing = in.pointerHeld = true;
  in.now = art.now = 10;
  StepBody(state, torso, in);
  in.now = art.now = 10.25;  // two frames into the rise of four
  const BodyFrame shown = StepBody(state, torso, in);
  ASSERT_EQ(shown.clip, "right");
  ASSERT_EQ(shown.frame, 2);
  const BodyFrame drawn = StepBodyOnArtLayer(state, torso, art, shown);
  EXPECT_EQ(drawn.clip, "left");  // nearer in angle than the high one
  EXPECT_EQ(drawn.frame, 4);      // the same point of a rise twice as long
  EXPECT_TRUE(drawn.substituted);
  EXPECT_FALSE(drawn.mirrored);

  // With the art layer's pointer on the frame's side, it shows the frame's pose.
  BodyState same;
  art.pointer = in.pointer;
  in.now = art.now = 10;
  StepBody(same, torso, in);
  in.now = art.now = 10.25;
  const BodyFrame kept = StepBodyOnArtLayer(same, torso, art, StepBody(same, torso, in));
  EXPECT_EQ(kept.clip, "right");
  EXPECT_FALSE(kept.substituted);
}

TEST(BodyPlacement, ATorsoWithEyePointsLiesUnderASpriteFacesEyes) {
  Torso torso = StepTorso({{"idle", 10}});
  torso.headX = 100, torso.headY = 40, torso.headW = 50;
  torso.eyeA = {90, 50}, torso.eyeB = {110, 50};
  figures::BodyStep step;
  step.centreX = 320, step.centreY = 180, step.size = 100, step.eyeDistance = 40;
  step.spriteEyes = std::array<gfx::Point, 2>{gfx::Point{300, 200}, gfx::Point{340, 200}};
  struct Case {
    bool eyes;
    gfx::Point from, to;  // a torso point and where it lands
    const char* what;
  };
  // With eye points: their midpoint under the sprite's, their distance 0.7 of the sprite's.
  // Without: the head point under the face centre, 0.6 eye distances lower, 1.5 face sizes
  // to the head width.
  const Case cases[] = {{true, {100, 50}, {320, 200}, "eye midpoint"},
                        {true, {110, 50}, {334, 200}, "an eye, 0.7 × 40 / 20 apart"},
                        {false, {100, 40}, {320, 204}, "head point"},
                        {false, {150, 40}, {470, 204}, "head width"}};
  for (const Case& c : cases) {
    torso.hasEyes = c.eyes;
    const gfx::Point p = BodyTransform(torso, step, ItemFit{}).TransformPoint(c.from);
    EXPECT_NEAR(p.x, c.to.x, 1e-3) << c.what;
    EXPECT_NEAR(p.y, c.to.y, 1e-3) << c.what;
  }
}

TEST(BodyPlacement, AFullLengthBodyFollowsTheDrawnHeadFor300Milliseconds) {
  // The head drawn 30 pixels right of the face's centre at 1000 ms.
  const HeadDrawnAt at{true, 350, 320, 1000};
  struct Case {
    HeadDrawnAt record;
    double now;
    float shift;
    const char* what;
  };
  const Case cases[] = {{at, 1000, 30, "the same frame"},
                        {at, 1299, 30, "299 ms later"},
                        {at, 1300, 0, "300 ms later: too old"},
                        {HeadDrawnAt{}, 1000, 0, "never drawn"},
                        {HeadDrawnAt{true, 300, 320, 1000}, 1100, -20, "left of the face"}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(BodyShiftUnderHead(c.record, c.now), c.shift) << c.what;

  // The shift moves the body under the head, as a face that far across would.
  Torso torso = StepTorso({{"idle", 10}});
  torso.headX = 100, torso.headY = 40, torso.headW = 50;
  torso.fullLength = true;
  figures::BodyStep step;
  step.centreX = 320, step.centreY = 180, step.size = 100;
  figures::BodyStep shifted = step;
  shifted.centreX += BodyShiftUnderHead(at, 1100);
  EXPECT_NEAR(BodyTransform(torso, shifted, ItemFit{}).TransformPoint({100, 40}).x, 350, 1e-3);
}

TEST(BodyTimers, BaselinesLearnOnlyAtRestAndTheVoiceNeedsAMeter) {
  BodyState state;
  Face face;
  face.leftEye = {100, 100}, face.rightEye = {160, 100};
  face.leftBrow = {100, 80}, face.rightBrow = {160, 80};
  face.mouthWidth = 60;
  UpdateExpressionTimers(state, face, 0, -1, 60, 0);
  EXPECT_FLOAT_EQ(state.usualBrowRatio, 20.0f / 60);
  // Raised by 10 %: not enough; by 20 %: the timer starts and the baseline holds.
  face.leftBrow.y = face.rightBrow.y = 78;
  UpdateExpressionTimers(state, face, 0.1, -1, 60, 0);
  EXPECT_LT(state.browsRaisedSince, 0);
  const float learned = state.usualBrowRatio;
  face.leftBrow.y = face.rightBrow.y = 75;
  UpdateExpressionTimers(state, face, 0.2, -1, 60, 0);
  EXPECT_DOUBLE_EQ(state.browsRaisedSince, 0.2);
  UpdateExpressionTimers(state, face, 0.3, -1, 60, 0);
  EXPECT_DOUBLE_EQ(state.browsRaisedSince, 0.2);
  EXPECT_FLOAT_EQ(state.usualBrowRatio, learned);

  // The mouth's usual width learns only while the mouth is nearly closed.
  face.mouthWidth = 63;
  face.mouthOpen = 0.3f;
  const float mouth = state.usualMouthRatio;
  UpdateExpressionTimers(state, face, 0.4, -1, 60, 0);
  EXPECT_FLOAT_EQ(state.usualMouthRatio, mouth);
  face.mouthOpen = 0.02f;
  UpdateExpressionTimers(state, face, 0.5, -1, 60, 0);
  EXPECT_GT(state.usualMouthRatio, mouth);

  // A loud voice starts its timer; no meter stops it and empties the history.
  UpdateExpressionTimers(state, face, 0.6, 30, 60, 0);
  EXPECT_DOUBLE_EQ(state.loudVoiceSince, 0.6);
  EXPECT_DOUBLE_EQ(state.lastVoiceBurst, 0.6);
  UpdateExpressionTimers(state, face, 0.7, -1, 60, 0);
  EXPECT_LT(state.loudVoiceSince, 0);
  EXPECT_TRUE(state.voiceHistory.empty());
  UpdateExpressionTimers(state, face, 0.8, 0, 60, 0.3f);
  EXPECT_DOUBLE_EQ(state.headTiltedSince, 0.8);
}

namespace {

// A torso pack of picture sheets in the private home's Packs folder, as a download leaves it.
class TorsoFlexLoad : public PrivateHomeTest {
 protected:
  void WriteTorso(const std::string& name, bool withSignature) {
    const std::filesystem::path folder = figures::TorsosPackFolder();
    std::filesystem::create_directories(folder);
    std::string neck4;
    for (int i = 0; i < 4; ++i) neck4 += (i ? ", " : "") + std::to_string(10 + i) + ", 5, 0";
    std::string text = R"({"frameW": 8, "frameH": 8, "clips": {"idle": 4, "reach": 4, "flex": 4}, )"
                       R"("poses": [{"clip": "reach", "up": 4, "neck": [)" + neck4 + "]}]";
    if (withSignature) text += R"(, "signature": {"clip": "flex", "neck": [)" + neck4 + "]}";
    std::ofstream(folder / ("torso_" + name + ".json")) << text << "}";
    const std::vector<uint8_t> sheet(32 * 8 * 4, 200);  // four 8 × 8 frames side by side
    for (const char* clip : {"idle", "reach", "flex"})
      ASSERT_TRUE(WritePngFile(folder / ("torso_" + name + "_" + clip + ".png"), sheet.data(), 32, 8));
  }
};

}  // namespace

TEST_F(TorsoFlexLoad, TheWindowIsToldWhetherTheLoadedTorsoCanFlex) {
  WriteTorso("strong", true);
  WriteTorso("plain", false);
  Engine engine(EngineOptions{}, video::SystemCameras());
  EXPECT_FALSE(EngineTorsoHasFlex()) << "no torso yet";
  engine.LoadTorso("strong");
  ASSERT_TRUE(engine.TorsoLoaded());
  EXPECT_TRUE(EngineTorsoHasFlex());
  engine.LoadTorso("plain");
  ASSERT_TRUE(engine.TorsoLoaded());
  EXPECT_FALSE(EngineTorsoHasFlex()) << "a torso without a signature move";
  engine.LoadTorso("strong");
  engine.LoadTorso("");
  EXPECT_FALSE(engine.TorsoLoaded());
  EXPECT_FALSE(EngineTorsoHasFlex()) << "the torso was dropped";
}
