// The control functions: clamps, values that are not numbers, source re-opening on a change,
// the take-once getters, and several calls between two frames landing in one frame's copy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/engine.h"
#include "engine/engine_state.h"

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float Infinity = std::numeric_limits<float>::infinity();

// Takes the user's choices the way a frame does, holding EngineStateMutex for the whole copy. Only
// the part filled by CopyFrameChoices is set; fields that TakeFrameAtomics fills keep their
// defaults here.
FrameInputs SnapshotFrame(int32_t effect) {
  FrameInputs frame;
  MutexLock lock(EngineStateMutex);
  CopyFrameChoices(Choices(), FaceTakesWornItems(effect, true), frame);
  return frame;
}

}  // namespace

TEST(EngineControl, SettersClampToTheirRanges) {
  const EngineAtomics& a = Atomics();
  struct Case {
    const char* call;
    // Plain function pointers, so the lambdas in the table cannot capture anything; that is why
    // each one calls Atomics() for itself instead of using the reference above.
    void (*set)();
    // One return type serves all rows: the screen colour, a whole number, is cast to float, which
    // holds such small values exactly.
    float (*stored)();
    float expected;
  };
  // Each clamped setting is pushed past both ends of its range where it has two: 7 and -1 for the
  // blend give 1 and 0, colours 7 and -3 give 2 and 0, slide zooms 0 and 9 give 1 and 4. The rows
  // with values inside the range check that the clamp leaves those alone.
  const Case cases[] = {
      {"edge 1.5", [] { EngineSetEdge(1.5f); }, [] { return Atomics().edge.load(); }, 1.0f},
      {"edge -0.2", [] { EngineSetEdge(-0.2f); }, [] { return Atomics().edge.load(); }, 0.0f},
      {"edge 0.4", [] { EngineSetEdge(0.4f); }, [] { return Atomics().edge.load(); }, 0.4f},
      {"edge blend 7", [] { EngineSetEdgeBlend(7); }, [] { return Atomics().edgeBlend.load(); }, 1.0f},
      {"edge blend -1", [] { EngineSetEdgeBlend(-1); }, [] { return Atomics().edgeBlend.load(); }, 0.0f},
      {"green screen strength 2", [] { EngineSetGreenScreen(true, 7, 2.0f); },
       [] { return Atomics().keyStrength.load(); }, 1.0f},
      {"green screen colour 7", [] { EngineSetGreenScreen(true, 7, 2.0f); },
       [] { return float(Atomics().screenColour.load()); }, 2.0f},
      {"green screen colour -3", [] { EngineSetGreenScreen(true, -3, 0.3f); },
       [] { return float(Atomics().screenColour.load()); }, 0.0f},
      {"slide zoom 0", [] { EngineSetSlideTest(0, 0.2f, 0.7f); }, [] { return Atomics().slidePage.load(); }, 1.0f},
      {"slide zoom 9", [] { EngineSetSlideTest(9, 0.2f, 0.7f); }, [] { return Atomics().slidePage.load(); }, 4.0f},
      {"slide centre x is kept", [] { EngineSetSlideTest(2, 0.2f, 0.7f); },
       [] { return Atomics().slideA.load(); }, 0.2f},
  };
  for (const Case& c : cases) {
    c.set();
    EXPECT_FLOAT_EQ(c.stored(), c.expected) << c.call;
  }
  // The rows above run in order on one shared state, and each green screen row passes true, so the
  // switch must still be on whatever happened to the colour and strength beside it.
  EXPECT_TRUE(a.greenScreen);
  // The state outlives the test, so the green screen and the slide test are put back for the tests
  // that follow.
  EngineSetGreenScreen(false, 0, 0.5f);
  EngineSetSlideTest(1, 0.5f, 0.5f);
}

TEST(EngineControl, NumbersThatAreNotFiniteLeaveTheStateAsItWas) {
  // Starting values are chosen to differ from the arguments of the refused calls below; a setter
  // that stored even part of a bad call would then show in the checks.
  EngineSetEdge(0.25f);
  EngineSetEdgeBlend(0.75f);
  EngineSetGreenScreen(true, 1, 0.6f);
  EngineSetSlideTest(2, 0.3f, 0.4f);
  EngineSetVoiceLevel(12);
  EngineSetSubject(1.2f, 0.1f, 0.2f, 5);
  EnginePointAt(0.25f, 0.5f);
  EngineSeekBackgroundVideo(-1);

  // All three are needed: every ordered comparison with NaN is false, so it can slip through a
  // range check, while an infinity would be turned by a clamp into an ordinary end of the range.
  for (const float bad : {NaN, Infinity, -Infinity}) {
    EngineSetEdge(bad);
    EngineSetEdgeBlend(bad);
    // The flag and the colour are good values here and only the strength is bad. The call must be
    // refused as a whole, leaving the green screen on with colour 1.
    EngineSetGreenScreen(false, 2, bad);
    EngineSetSlideTest(bad, 0.5f, 0.5f);
    // Zoom 3 is within the range, so storing it before looking at the centre would leave slidePage
    // at 3 instead of 2.
    EngineSetSlideTest(3, bad, 0.5f);
    EngineSetVoiceLevel(bad);
    EngineSetSubject(1, bad, 0, 0);
    EnginePointAt(bad, 0.5f);
    EngineTagAt(0.5f, bad);
    EngineSeekBackgroundVideo(bad);
    EngineSeekFile(bad);
    ModelFit fit;
    fit.brightness = bad;
    EngineSetModelFit(fit);
    EngineStartLoopRecording(bad);
  }

  const EngineAtomics& a = Atomics();
  EXPECT_FLOAT_EQ(a.edge, 0.25f);
  EXPECT_FLOAT_EQ(a.edgeBlend, 0.75f);
  EXPECT_TRUE(a.greenScreen);
  EXPECT_EQ(a.screenColour, 1);
  EXPECT_FLOAT_EQ(a.keyStrength, 0.6f);
  EXPECT_FLOAT_EQ(a.slidePage, 2);
  EXPECT_FLOAT_EQ(a.slideA, 0.3f);
  EXPECT_FLOAT_EQ(a.voiceLevel, 12);
  EXPECT_FLOAT_EQ(a.pointX, 0.25f);
  EXPECT_FALSE(a.assign.clickPending);
  // A negative seekRequest means no seek is waiting, so a refused position must leave it below
  // zero.
  EXPECT_LT(a.background.seekRequest, 0);
  EXPECT_LT(a.file.seekRequest, 0);
  EXPECT_EQ(a.loopRecordingState, LoopIdle);
  {
    MutexLock lock(EngineStateMutex);
    EXPECT_EQ(Choices().subjectFit, (ItemFit{1.2f, 0.1f, 0.2f, 5}));
    // No model fit is set at the start of this test, so the check relies on the default being in
    // place; a test that changes the fit has to put it back.
    EXPECT_EQ(Choices().modelFit, ModelFit{});
  }
  EngineSetGreenScreen(false, 0, 0.5f);
  EngineSetSlideTest(1, 0.5f, 0.5f);
  EngineSetSubject(1, 0, 0, 0);
  EngineStopPointing();
}

// Re-opening the source is asked for only when the value changes: a setter called again
// with the value it has must not drop and re-open the camera.
TEST(EngineControl, SourceIsReopenedOnlyWhenItsSettingChanges) {
  EngineAtomics& a = Atomics();
  // A request left by an earlier setter would make the first check pass for the wrong reason. From
  // here each exchange(false) reads the flag and lowers it, so a check sees only the calls since
  // the one before.
  a.sourceReopenRequest = false;
  EngineSetVertical(true);
  // The repeated call must not withdraw the request that the first one made and nobody has taken
  // yet.
  EngineSetVertical(true);
  EXPECT_TRUE(a.sourceReopenRequest.exchange(false));
  EngineSetVertical(true);
  EXPECT_FALSE(a.sourceReopenRequest.exchange(false));
  EngineSetVertical(false);
  EXPECT_TRUE(a.sourceReopenRequest.exchange(false));
  EngineApplyCameraQuality(a.cameraQuality);
  EXPECT_FALSE(a.sourceReopenRequest.exchange(false));
  EngineApplyCameraQuality(1920);
  EXPECT_TRUE(a.sourceReopenRequest.exchange(false));
  EngineApplyCameraQuality(0);
  // Going back to quality 0 is itself a change and may raise the request again, so it is lowered
  // by hand.
  a.sourceReopenRequest = false;
}

TEST(EngineControl, TakeOnceGettersGiveTheirAnswerOnce) {
  {
    MutexLock lock(EngineStateMutex);
    Choices().statusText = "camera in use";
  }
  EXPECT_EQ(EngineTakeStatusText(), "camera in use");
  EXPECT_EQ(EngineTakeStatusText(), "");

  RecordingResultState& recording = RecordingResult();
  std::string path = "untouched";
  {
    std::lock_guard lock(recording.mutex);
    recording.result = RecordingNothing;
    recording.path = "/videos/old.mp4";
  }
  // RecordingNothing is a result to be taken, but it carries no file: the caller's path stays as
  // it was even though the state holds an old one. RecordingNone, below, is the answer when there
  // is no result left to take.
  EXPECT_EQ(EngineTakeRecordingResult(path), RecordingNothing);
  EXPECT_EQ(path, "untouched");
  {
    std::lock_guard lock(recording.mutex);
    recording.result = RecordingSaved;
    recording.path = "/videos/new.mp4";
  }
  EXPECT_EQ(EngineTakeRecordingResult(path), RecordingSaved);
  EXPECT_EQ(path, "/videos/new.mp4");
  EXPECT_EQ(EngineTakeRecordingResult(path), RecordingNone);

  PreviewFrameState& preview = PreviewFrame();
  {
    MutexLock lock(EngineStateMutex);
    // The two buffers differ in size and content, 16 bytes of 7 against 4 bytes of 1, so the
    // checks can tell an exchange of buffers from a copy.
    preview.pixels.assign(16, 7);
    preview.isNew = true;
  }
  preview.previewPending = true;
  std::vector<uint8_t> shown(4, 1);
  EXPECT_TRUE(EngineTakePreviewFrame(shown));
  EXPECT_EQ(shown, std::vector<uint8_t>(16, 7));
  EXPECT_FALSE(preview.previewPending);
  {
    MutexLock lock(EngineStateMutex);
    EXPECT_EQ(preview.pixels, std::vector<uint8_t>(4, 1)) << "the window's old buffer is the engine's to fill next";
  }
  EXPECT_FALSE(EngineTakePreviewFrame(shown));
  EXPECT_EQ(shown, std::vector<uint8_t>(16, 7)) << "no new frame leaves the window's picture alone";
}

TEST(EngineControl, CopiesAreBoundedByTheRoomGiven) {
  {
    MutexLock lock(EngineStateMutex);
    Choices().objectBoxes.assign(3, ObjectBox{});
    Choices().objectBoxes[1].id = 5;
  }
  ObjectBox boxes[3];
  // A mark that must survive the call with room for 0 boxes, which may write nothing.
  boxes[0].id = 99;
  EXPECT_EQ(EngineObjectBoxes(boxes, 0), 0);
  EXPECT_EQ(boxes[0].id, 99);
  EXPECT_EQ(EngineObjectBoxes(boxes, 2), 2);
  EXPECT_EQ(boxes[1].id, 5);
  EXPECT_EQ(EngineObjectBoxes(boxes, 3), 3);

  {
    std::lock_guard lock(PublishedPeople().mutex);
    // The count has to be above MaxPersonBoxes for the limit to be tested at all.
    PublishedPeople().boxes.assign(20, PersonBox{0.1f, 0.2f, 0.3f, 0.4f, 1});
  }
  // One element more than may be filled; the 42 in the last one shows whether the copy ran past
  // its limit.
  PersonBox people[MaxPersonBoxes + 1];
  people[MaxPersonBoxes].wearsFilter = 42;
  EXPECT_EQ(EnginePeople(people), MaxPersonBoxes);
  EXPECT_EQ(people[MaxPersonBoxes - 1].wearsFilter, 1);
  EXPECT_EQ(people[MaxPersonBoxes].wearsFilter, 42);
  {
    std::lock_guard lock(PublishedPeople().mutex);
    PublishedPeople().boxes.clear();
  }
  MutexLock lock(EngineStateMutex);
  Choices().objectBoxes.clear();
}

TEST(EngineControl, PointerAndPresenter) {
  const EngineAtomics& a = Atomics();
  EngineSetPresenter(true);
  EnginePointAt(0.3f, 0.6f);
  EXPECT_TRUE(a.pointing);
  EXPECT_TRUE(Atomics().pointingStartedRequest.exchange(false));
  EXPECT_EQ(a.pointReleasedAt, -1);
  // Read before the release, so the stored time can be checked as not earlier without knowing it
  // exactly.
  const double before = NowMilliseconds();
  EngineStopPointing();
  EXPECT_FALSE(a.pointing);
  EXPECT_GE(a.pointReleasedAt, before);

  // Letting go with no point set only clears the held flag.
  EngineSetPresenter(false);
  EXPECT_FLOAT_EQ(a.pointX, -1);
  const double released = a.pointReleasedAt;
  // The flag is raised directly because EnginePointAt would also set a point, and this case needs
  // the button held with none.
  Atomics().pointing = true;
  EngineStopPointing();
  EXPECT_FALSE(a.pointing);
  EXPECT_EQ(a.pointReleasedAt, released);
}

TEST(EngineControl, LoopRecordingStartsOnlyFromIdleAndAttended) {
  EngineAtomics& a = Atomics();
  // Zero lets the check below show that a refused start leaves the length alone as well as the
  // state.
  a.loopSeconds = 0;
  a.loopRecordingState = LoopSaving;
  EngineStartLoopRecording(30);
  EXPECT_EQ(EngineLoopRecordingState(), LoopSaving);
  EXPECT_FLOAT_EQ(a.loopSeconds, 0);

  a.loopRecordingState = LoopIdle;
  a.unattended = true;
  EngineStartLoopRecording(30);
  EXPECT_EQ(EngineLoopRecordingState(), LoopIdle);
  EXPECT_TRUE(EngineUnattendedActive());

  a.unattended = false;
  EngineStartLoopRecording(30);
  EXPECT_EQ(EngineLoopRecordingState(), LoopRecording);
  EXPECT_FLOAT_EQ(a.loopSeconds, 30);
  a.loopRecordingState = LoopIdle;
}

TEST(EngineControl, BackgroundFrameHandOverCountsEveryPictureAndEmptiesOnNothing) {
  BackgroundFrameState& frame = BackgroundFrame();
  // The count runs on across the process, so the test compares the difference. Unsigned
  // subtraction gives the right answer even if the counter wraps.
  const uint32_t first = frame.generation;
  const std::vector<uint8_t> pixels(3 * 2 * 4, 0x40);
  EngineSetBackgroundFrame(pixels.data(), 3, 2);
  {
    std::lock_guard lock(frame.mutex);
    EXPECT_EQ(frame.pixels, pixels);
    EXPECT_EQ(frame.width, 3);
    EXPECT_EQ(frame.height, 2);
  }
  EngineSetBackgroundFrame(nullptr, 0, 0);
  // A picture with no width counts as nothing, even with a valid pointer. Both empty calls still
  // advance the generation, which makes 3 with the real picture, so a reader can notice that the
  // background went away.
  EngineSetBackgroundFrame(pixels.data(), 0, 2);
  {
    std::lock_guard lock(frame.mutex);
    EXPECT_TRUE(frame.pixels.empty());
    EXPECT_EQ(frame.width, 0);
    EXPECT_EQ(frame.height, 0);
  }
  EXPECT_EQ(frame.generation - first, 3u);
}

TEST(EngineControl, SeveralSettersBetweenTwoFramesLandInTheSameFrame) {
  EngineSetSubject(0.8f, 0.1f, -0.2f, 15);
  EngineSetModel("mine-owl");
  EngineSetAnimalFace("fox");
  ModelFit fit;
  fit.scale = 1.3f;
  fit.detail = 0.5f;
  EngineSetModelFit(fit);
  const FrameInputs frame = SnapshotFrame(Murrel);
  EXPECT_EQ(frame.subjectFit, (ItemFit{0.8f, 0.1f, -0.2f, 15}));
  EXPECT_EQ(frame.modelName, "mine-owl");
  EXPECT_EQ(frame.animalFaceName, "fox");
  EXPECT_EQ(frame.modelFit, fit);

  EngineSetSubject(1, 0, 0, 0);
  EngineSetModel("");
  EngineSetAnimalFace("");
  EngineSetModelFit(ModelFit{});
}

TEST(EngineControl, AFaceWithoutWornItemsKeepsTheUsersChoices) {
  {
    MutexLock lock(EngineStateMutex);
    Choices().wearNames = {"curls", "top hat", "round", ""};
  }
  // The second argument matters only for some faces: Kitten refuses worn items even with true,
  // MyFace takes them even with false, and Animal follows the argument.
  EXPECT_FALSE(FaceTakesWornItems(Kitten, true));
  EXPECT_FALSE(FaceTakesWornItems(Animal, false));
  EXPECT_TRUE(FaceTakesWornItems(Animal, true));
  EXPECT_TRUE(FaceTakesWornItems(MyFace, false));

  FrameInputs frame;
  {
    MutexLock lock(EngineStateMutex);
    CopyFrameChoices(Choices(), FaceTakesWornItems(Murrel, true), frame);
    EXPECT_EQ(frame.wearNames[1], "top hat");
    // The same frame is used again on purpose: the copy has to empty the names left by the face
    // before, since merely skipping them would leave the top hat on the kitten.
    CopyFrameChoices(Choices(), FaceTakesWornItems(Kitten, true), frame);
    EXPECT_EQ(frame.wearNames, (std::array<std::string, 4>{}));
    // The kitten frame took the items off the face only; the next face wears them again.
    CopyFrameChoices(Choices(), FaceTakesWornItems(Orange, true), frame);
    EXPECT_EQ(frame.wearNames[0], "curls");
    EXPECT_EQ(frame.wearNames[2], "round");
    Choices().wearNames = {};
  }
}

// A frame's inputs take each one-shot request once, with the values it came with; the values
// the user set stay for every frame, and what the setters store later waits for the next take.
TEST(EngineControl, AFramesInputsTakeEachRequestOnce) {
  EngineApplyMirror(false);
  EnginePointAt(0.25f, 0.75f);
  EngineFlex();
  EngineForgetLearnedRoom();
  EnginePlaceVerticalCut(0.3f);
  EngineAssignClick(0.4f, 0.6f, true, true);
  FrameInputs frame;
  TakeFrameAtomics(Atomics(), frame);
  EXPECT_FALSE(frame.mirror);
  EXPECT_EQ(frame.pointer.x, 0.25f);
  EXPECT_EQ(frame.pointer.y, 0.75f);
  EXPECT_TRUE(frame.pointer.held);
  EXPECT_TRUE(frame.pointingStarted);
  EXPECT_TRUE(frame.flex);
  EXPECT_TRUE(frame.forgetLearnedRoom);
  EXPECT_EQ(frame.verticalPlace, 0.3f);
  ASSERT_TRUE(frame.assignClick.has_value());
  EXPECT_EQ(frame.assignClick->x, 0.4f);
  EXPECT_EQ(frame.assignClick->y, 0.6f);
  EXPECT_TRUE(frame.assignClick->onOffMode);
  EXPECT_TRUE(frame.assignClick->makeWearer);

  EngineApplyMirror(true);  // after the take: this frame keeps what it took
  EXPECT_FALSE(frame.mirror);
  EngineStopPointing();
  // Taken into the same frame, so the requests of the first take must be overwritten with their
  // empty values, not just left unset.
  TakeFrameAtomics(Atomics(), frame);
  EXPECT_TRUE(frame.mirror);
  EXPECT_FALSE(frame.pointer.held);
  EXPECT_TRUE(frame.pointer.ShownAt(frame.pointer.releasedAt + 1399)) << "shown for 1.4 s after the release";
  EXPECT_FALSE(frame.pointer.ShownAt(frame.pointer.releasedAt + 1401));
  EXPECT_FALSE(frame.pointingStarted || frame.flex || frame.forgetLearnedRoom || frame.assignClick.has_value());
  // Negative stands for no new place for the cut, as 0 could not be told from a real position.
  EXPECT_LT(frame.verticalPlace, 0.0f);
  EngineSetPresenter(false);
  TakeFrameAtomics(Atomics(), frame);
  // The release was only moments ago, well inside the 1.4 s, so the pointer is hidden here because
  // the presenter being off clears the point, not because time ran out.
  EXPECT_FALSE(frame.pointer.ShownAt(NowMilliseconds())) << "no pointer after the presenter is off";
}
