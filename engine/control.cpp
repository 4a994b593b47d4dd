// The control functions: cheap stores, clamps and copies that never wait for the engine thread.
#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/video_source.h"

// Carries the caller's wishes to the engine and its results back through process-wide state. Text,
// lists and fits sit in Choices under EngineStateMutex, which also guards the preview pixels;
// single values and one-shot requests sit in Atomics and take no lock; the background picture, the
// people boxes and the recording result have a mutex each. A setter checks its input, stores it
// and, where the engine must act, raises a request. TakeFrameAtomics then gathers the values into
// one frame's inputs and clears the requests it takes, while EngineReadChoices looks at much of
// the same state without clearing anything.
Mutex EngineStateMutex;

namespace {

// Each piece of process-wide state is made on first use and lives as long as the process.
template <typename State>
State& ProcessWide() {
  // One object per State type: two calls with the same type reach the same object. The language
  // makes the first construction of a local static thread-safe, so two threads may race to make
  // the first call.
  static State state;
  return state;
}

}  // namespace

// Takes no lock itself. Each use below sits inside a MutexLock on EngineStateMutex, and a new one
// must too, because strings and vectors may be replaced from another thread.
EngineChoices& Choices() { return ProcessWide<EngineChoices>(); }
EngineAtomics& Atomics() { return ProcessWide<EngineAtomics>(); }
// Two mutexes share this state: EngineStateMutex covers the pixels and isNew, notifyMutex covers
// only the window handle.
PreviewFrameState& PreviewFrame() { return ProcessWide<PreviewFrameState>(); }
BackgroundFrameState& BackgroundFrame() { return ProcessWide<BackgroundFrameState>(); }
PublishedPeopleState& PublishedPeople() { return ProcessWide<PublishedPeopleState>(); }
RecordingResultState& RecordingResult() { return ProcessWide<RecordingResultState>(); }

namespace {

// A clamp lets NaN through, and a non-finite value from outside would reach pixel code; such
// values are ignored.
template <typename... Values>
bool Usable(Values... values) {
  // One NaN or infinity among the values makes the whole result false, so callers with several
  // numbers take all of them or none.
  return (std::isfinite(values) && ...);
}

}  // namespace

// Kitten refuses worn items whatever the flag says, Animal takes them only with the flag set, and
// every other effect takes them.
bool FaceTakesWornItems(int32_t effect, bool animalTakesAccessories) {
  return effect != Kitten && (effect != Animal || animalTakesAccessories);
}

// Takes no lock, so the choices must not change while it copies them.
void CopyFrameChoices(const EngineChoices& choices, bool wornItemsShown, FrameInputs& frame) {
  // The cast assigns only the ChosenItems part; the camera name, file path and the other fields of
  // the choices stay out of the frame.
  static_cast<ChosenItems&>(frame) = choices;
  // The names are emptied one by one rather than removed, so each entry keeps its place. Only the
  // frame's copy changes: the choice itself survives and returns once worn items are shown again.
  if (!wornItemsShown)
    for (std::string& name : frame.wearNames) name.clear();
}

bool PresenterPointer::ShownAt(double nowMs) const {
  // The pointer stays shown this long after it is let go.
  constexpr double PointerAfterReleaseMs = 1400;
  // A negative x means there is no point at all, which is what EngineSetPresenter writes when it
  // turns the presenter off. It outranks a held pointer.
  if (x < 0) return false;
  // A negative releasedAt means no release has been timed. With a release at 10000, the pointer
  // still shows at 11400 (1400 is within the limit) and is gone at 11401.
  return held || releasedAt < 0 || nowMs - releasedAt <= PointerAfterReleaseMs;
}

namespace {

// Shared by the per-frame take and by EngineReadChoices, so a value added here reaches both. Each
// value is loaded on its own without a lock: a setter running meanwhile can leave some values from
// before its change and some from after.
void ReadEngineValues(const EngineAtomics& a, EngineValues& values) {
  values.faceKind = static_cast<Effect>(a.faceKind.load());
  values.shapeFaces = a.shapeFaces;
  values.filtersOn = a.filtersOn;
  values.mirror = a.mirror;
  values.bodyless = a.bodyless;
  values.headScale = a.headScale;
  values.blurBackground = a.blurBackground;
  values.look = a.look;
  values.masculine = a.masculine;
  values.lookStrength = a.lookStrength;
  values.edge = a.edge;
  values.edgeBlend = a.edgeBlend;
  values.greenScreen = a.greenScreen;
  values.screenColour = a.screenColour;
  values.keyStrength = a.keyStrength;
  values.voiceLevel = a.voiceLevel;
  values.smallFaces = a.smallFaces;
  values.presenter = a.presenter;
  values.pointingArms = a.pointingArms;
  // The pointer's point before whether it is held, the order EnginePointAt writes them in.
  values.pointer.x = a.pointX;
  values.pointer.y = a.pointY;
  values.pointer.held = a.pointing;
  values.pointer.releasedAt = a.pointReleasedAt;
  values.slidePage = a.slidePage;
  values.slideA = a.slideA;
  values.slideB = a.slideB;
  values.visitorEvery = a.visitorEvery;
  values.visitorGhost = a.visitorGhost;
  values.vertical = a.vertical;
  values.verticalFollow = a.verticalFollow;
  values.verticalCentre = a.verticalCentre;
  values.assignMode = a.assignMode;
  values.wearerFilterOff = a.wearerFilterOff;
  values.sourceOff = a.sourceOff;
}

}  // namespace

// Changes the atomics as well as the frame: the requests are taken out, so a second call would
// find none of them unless they were raised again in between.
void TakeFrameAtomics(EngineAtomics& a, FrameInputs& frame) {
  ReadEngineValues(a, frame);
  // Reads frame.presenter, so it has to come after ReadEngineValues has filled it.
  frame.backgroundVolume = frame.presenter ? a.background.slideVolume : a.background.volume;
  frame.windowTakesFrames = PreviewFrame().notifyWindowSet.load(std::memory_order_acquire);
  {
    // The scope ends the lock right after this one read, so it is not held while the requests are
    // taken.
    RecordingResultState& recording = RecordingResult();
    std::lock_guard lock(recording.mutex);
    frame.recordingRuns = recording.currentRecording || recording.currentLiveSession;
  }

  // exchange reads and clears in one step. A load followed by a store could wipe out a request
  // raised between the two.
  frame.visitorNow = a.visitorNowRequest.exchange(false);
  frame.captureEmptyRoom = a.captureEmptyRoomRequest.exchange(false);
  frame.clearEmptyRoom = a.clearEmptyRoomRequest.exchange(false);
  frame.forgetLearnedRoom = a.forgetLearnedRoomRequest.exchange(false);
  frame.pointingStarted = a.pointingStartedRequest.exchange(false);
  frame.flex = a.flexRequest.exchange(false);
  // -1 stands for no request. EnginePlaceVerticalCut clamps to 0..1, so a real place can't be
  // mistaken for it.
  frame.verticalPlace = a.verticalPlaceRequest.exchange(-1.0f);
  AssignRequest& assign = a.assign;
  frame.clearTags = assign.clearAll.exchange(false);
  // Drops the click of an earlier frame, so that a reused FrameInputs doesn't act on it twice.
  frame.assignClick.reset();
  // The click's point and flags are written before clickPending, which is taken first.
  if (assign.clickPending.exchange(false)) {
    AssignClick& click = frame.assignClick.emplace();
    click.x = assign.clickX;
    click.y = assign.clickY;
    click.onOffMode = assign.onOffMode;
    // Taken rather than read, so the wish to make a wearer goes with this one click only.
    click.makeWearer = assign.makeWearer.exchange(false);
  }
}

// ---------------------------------------------------------------------------------------
// Source and camera.

SourceState EngineSourceState() { return static_cast<SourceState>(Atomics().sourceState.load()); }

void EngineUseCamera(const std::string& cameraName) {
  {
    MutexLock lock(EngineStateMutex);
    Choices().cameraName = cameraName;
    // The file path is emptied so that the camera is the only source chosen. EngineUseFile leaves
    // the camera name in place.
    Choices().filePath.clear();
  }
  EngineAtomics& a = Atomics();
  // Choosing a source also undoes an earlier EngineSetSourceOff(true). It comes before the reopen
  // request, so whoever sees the request finds the source already on.
  a.sourceOff = false;
  a.cameraReopenRequest = true;
}

void EngineUseFile(const std::string& path) {
  {
    MutexLock lock(EngineStateMutex);
    Choices().filePath = path;
  }
  // In this order: the engine reopens only once the file and the turned-on source are there.
  EngineAtomics& a = Atomics();
  a.sourceOff = false;
  a.cameraReopenRequest = true;
}

std::vector<std::string> EngineListCameras() { return ListCameraNames(video::SystemCameras()); }

std::string EngineCameraName() {
  MutexLock lock(EngineStateMutex);
  // The camera in use, which is a separate field from the name EngineUseCamera asks for. The
  // returned copy is made before the lock is let go.
  return Choices().cameraInUse;
}

std::string EngineFileProblem() {
  MutexLock lock(EngineStateMutex);
  return Choices().fileProblem;
}

std::vector<int32_t> EngineCameraWidths() {
  MutexLock lock(EngineStateMutex);
  return Choices().cameraWidths;
}

void EngineApplyCameraQuality(int32_t quality) {
  EngineAtomics& a = Atomics();
  // exchange hands back the old value, so setting the same quality again doesn't reopen the
  // source.
  if (a.cameraQuality.exchange(quality) != quality) a.sourceReopenRequest = true;
}

void EngineSetVertical(bool on) {
  EngineAtomics& a = Atomics();
  // As with the quality, only a real change of the setting asks for a reopen.
  if (a.vertical.exchange(on) != on) a.sourceReopenRequest = true;
}

void EngineSetVerticalFollow() {
  Atomics().verticalFollow = true;
}

float EngineVerticalCentre() {
  return Atomics().verticalCentre;
}

void EnginePlaceVerticalCut(float centre) {
  if (!std::isfinite(centre)) return;  // the centre reaches pixel code
  centre = std::clamp(centre, 0.0f, 1.0f);
  EngineAtomics& a = Atomics();
  // The request is taken once by the next frame's take. The centre is stored as well, so
  // EngineVerticalCentre gives the new place at once; 1.3 is stored as 1.0 in both.
  a.verticalPlaceRequest = centre;
  a.verticalCentre = centre;
}

void EngineSetTurnOtherWay() { Atomics().turnOtherWay = true; }

bool EngineFilePosition(double& position, double& duration) {
  const EngineAtomics& a = Atomics();
  // Both outputs are written even when the function returns false, so the caller's old values are
  // lost either way.
  position = a.file.position;
  duration = a.file.duration;
  return a.filePlaying;
}

void EngineSetFilePaused(bool paused) { Atomics().file.paused = paused; }

bool EngineFilePaused() { return Atomics().file.paused; }

void EngineSeekFile(double seconds) {
  // A single slot: a second seek before the first is taken replaces it. Only non-finite values are
  // refused; the range is not checked here.
  if (Usable(seconds)) Atomics().file.seekRequest = seconds;
}

bool EngineFileSoundPlaying() {
  return Atomics().file.soundPlaying;
}

bool EngineCameraLinked() { return Atomics().cameraLinked; }

float EngineFrameMilliseconds() { return Atomics().frameMs; }

// ---------------------------------------------------------------------------------------
// Faces, heads and tracking.

void EngineSetFaceKind(Effect effect) { Atomics().faceKind.store(effect, std::memory_order_release); }

void EngineSetShapeFace(ShapeMode mode) { Atomics().shapeFaces = mode; }

void EngineSetAnimalFace(const std::string& name) {
  MutexLock lock(EngineStateMutex);
  Choices().animalFaceName = name;
}

void EngineSetModel(const std::string& modelId) {
  MutexLock lock(EngineStateMutex);
  Choices().modelName = modelId;
}

void EngineReloadModel() {
  MutexLock lock(EngineStateMutex);
  // The model name stays as it is on a reload, so the new count is the only sign of it.
  ++Choices().modelChange;
}

void EngineSetModelFit(const ModelFit& fit) {
  const auto values = fit.Values();
  // One bad number refuses the whole fit and the earlier one stays, so no half-changed fit is ever
  // stored.
  if (!std::all_of(values.begin(), values.end(), [](float v) { return Usable(v); })) return;
  MutexLock lock(EngineStateMutex);
  Choices().modelFit = fit;
}

int32_t EngineModelLoadCount() { return Atomics().modelLoadCount; }

EngineModelReport EngineLoadedModelReport() {
  const EngineAtomics& a = Atomics();
  // Filled by position: the order has to match the order of the fields in EngineModelReport.
  return {a.modelFileTriangles, a.modelDrawnTriangles, a.modelHasMouthRig, a.modelHardMaterial, a.modelCacheSaves};
}

bool EngineLoadedModel(std::string& name, ModelFit& fit) {
  {
    MutexLock lock(EngineStateMutex);
    // Name and fit are copied under one lock, so they belong to the same moment.
    name = Choices().loadedModelName;
    fit = Choices().loadedModelFit;
  }
  return Atomics().loadedModelOwnFit;
}

void EngineSetVoiceLevel(float level) {
  if (Usable(level)) Atomics().voiceLevel = level;
}

void EngineSetSmallFaces(bool on) { Atomics().smallFaces = on; }

void EngineSetSubject(float scale, float x, float y, float turn) {
  if (!Usable(scale, x, y, turn)) return;
  MutexLock lock(EngineStateMutex);
  Choices().subjectFit = ItemFit{scale, x, y, turn};
}

// ---------------------------------------------------------------------------------------
// Cut-out and background.

void EngineSetEdge(float edge) {
  if (Usable(edge)) Atomics().edge = std::clamp(edge, 0.0f, 1.0f);
}

void EngineSetEdgeBlend(float blend) {
  if (Usable(blend)) Atomics().edgeBlend = std::clamp(blend, 0.0f, 1.0f);
}

void EngineSetGreenScreen(bool on, int32_t colour, float strength) {
  // A bad strength leaves the on/off switch and the colour unchanged too.
  if (!Usable(strength)) return;
  EngineAtomics& a = Atomics();
  a.greenScreen = on;
  // Out-of-range colours go to the nearest end: -1 becomes 0 and 5 becomes 2.
  a.screenColour = std::clamp(colour, 0, 2);
  a.keyStrength = std::clamp(strength, 0.0f, 1.0f);
}

void EngineCaptureEmptyRoom() { Atomics().captureEmptyRoomRequest = true; }

void EngineClearEmptyRoom() { Atomics().clearEmptyRoomRequest = true; }

bool EngineEmptyRoomHeld() { return Atomics().emptyRoomHeld; }

void EngineForgetLearnedRoom() { Atomics().forgetLearnedRoomRequest = true; }

void EngineApplyMirror(bool mirror) {
  Atomics().mirror = mirror;
}

void EngineSetBackgroundFrame(const uint8_t* pixels, int32_t width, int32_t height) {
  BackgroundFrameState& frame = BackgroundFrame();
  std::lock_guard lock(frame.mutex);
  // A null pointer or a size of zero or less is the way to remove the picture, not an error.
  if (pixels && width > 0 && height > 0) {
    // Four bytes a pixel with no padding between rows: 1280 x 720 needs 3,686,400 readable bytes.
    // The casts come before the multiplication so that it isn't done in int, where a large picture
    // would overflow.
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    frame.pixels.assign(pixels, pixels + bytes);
    frame.width = width;
    frame.height = height;
  } else {
    frame.pixels.clear();
    frame.width = 0;
    frame.height = 0;
  }
  // Raised for a removed picture too, so comparing generations reveals both kinds of change.
  frame.generation.fetch_add(1);
}

void EngineRestartBackgroundVideo() { Atomics().background.restartRequest = true; }

void EngineSeekBackgroundVideo(double seconds) {
  if (Usable(seconds)) Atomics().background.seekRequest = seconds;
}

void EngineSetBackgroundVideoPaused(bool paused) { Atomics().background.paused = paused; }

bool EngineBackgroundVideoPaused() { return Atomics().background.paused; }

void EngineSetBackgroundPlayOnce(bool once) { Atomics().background.playOnce = once; }

bool EngineBackgroundVideoPosition(double& position, double& duration) {
  const BackgroundPlayState& play = Atomics().background;
  position = play.position;
  duration = play.duration;
  // A negative position means there is none to report; the outputs have been written all the same.
  return position >= 0;
}

bool EngineBackgroundVideoEnded() { return Atomics().background.ended; }

bool EngineBackgroundSoundPlays() {
  return Atomics().background.soundPlays;
}

// ---------------------------------------------------------------------------------------
// Presenter and body.

void EngineSetPresenter(bool on) {
  EngineAtomics& a = Atomics();
  a.presenter = on;
  if (!on) {
    // Without a point ShownAt is false straight away, so the pointer doesn't linger for the time
    // it gets after an ordinary release.
    a.pointX = -1.0f;
    a.pointing = false;
  }
}

void EngineSetPointingArms(bool on) {
  Atomics().pointingArms = on;
}

void EnginePointAt(float x, float y) {
  if (!Usable(x, y)) return;
  // In this order: the engine sees the point before it sees that it is held.
  EngineAtomics& a = Atomics();
  a.pointX = x;
  a.pointY = y;
  a.pointing = true;
  // Raised by every call, also while the pointer is already held.
  a.pointingStartedRequest = true;
  // Wipes the time of an earlier release, which would otherwise still be there for ShownAt to
  // count from.
  a.pointReleasedAt = -1.0;
}

void EngineStopPointing() {
  EngineAtomics& a = Atomics();
  // The time is stored before held goes false, so a reader that sees the release finds its time.
  // With no point there is nothing to time. A second call while the point remains restarts the
  // 1400 ms.
  if (a.pointX >= 0) a.pointReleasedAt = NowMilliseconds();
  a.pointing = false;
}

void EngineFlex() {
  Atomics().flexRequest = true;
}

bool EngineTorsoHasFlex() { return Atomics().torsoHasFlex; }

void EngineSetSlideTest(float zoom, float x, float y) {
  if (!Usable(zoom, x, y)) return;
  EngineAtomics& a = Atomics();
  // Only the zoom is held to a range, 1 to 4; x and y are stored as given.
  a.slidePage = std::clamp(zoom, 1.0f, 4.0f);
  a.slideA = x;
  a.slideB = y;
}

void EngineSetSlideLoop(bool loop) {
  Atomics().slideLoop = loop;
}

// ---------------------------------------------------------------------------------------
// Visitors, props and people.

void EngineSendVisitorNow() {
  Atomics().visitorNowRequest = true;
}

int32_t EnginePropsLoading() {
  return Atomics().propsLoading;
}

void EngineAssignClick(float x, float y, bool onOffMode, bool makeWearer) {
  if (!Usable(x, y)) return;
  AssignRequest& assign = Atomics().assign;
  assign.clickX = x;
  assign.clickY = y;
  assign.onOffMode = onOffMode;
  assign.makeWearer = makeWearer;
  assign.clickPending = true;  // last, so the engine never takes a click without its point
}

// A click in on/off mode that never makes a wearer.
void EngineTagAt(float x, float y) { EngineAssignClick(x, y, true, false); }

TagResult EngineTakeTagResult() {
  // Reading the result clears it: a second call gives None until another result is stored.
  return static_cast<TagResult>(Atomics().tagResult.exchange(static_cast<int32_t>(TagResult::None)));
}

void EngineClearTags() { Atomics().assign.clearAll = true; }

void EngineSetAssignMode(bool on) { Atomics().assignMode = on; }

bool EngineWearerFaceOff() { return Atomics().wearerFilterOff; }

void EngineSetWearerFaceOff(bool off) { Atomics().wearerFilterOff = off; }

int32_t EngineTaggedCount() { return Atomics().taggedCount; }

// The caller's array must have room for MaxPersonBoxes entries, since no size is passed in.
int32_t EnginePeople(PersonBox* out) {
  PublishedPeopleState& people = PublishedPeople();
  std::lock_guard lock(people.mutex);
  // Boxes beyond MaxPersonBoxes are left out. The minimum is taken in size_t, before the narrowing
  // to int32_t.
  const auto count = static_cast<int32_t>(std::min<size_t>(people.boxes.size(), MaxPersonBoxes));
  std::copy_n(people.boxes.begin(), count, out);
  return count;
}

// ---------------------------------------------------------------------------------------
// Output and window.

int32_t EngineObjectBoxes(ObjectBox* out, int32_t max) {
  MutexLock lock(EngineStateMutex);
  const std::vector<ObjectBox>& boxes = Choices().objectBoxes;
  // With 3 boxes, a max of 10 gives 3, a max of 2 gives 2 and a negative max gives 0, which copies
  // nothing.
  const int32_t count = std::clamp(max, 0, static_cast<int32_t>(boxes.size()));
  std::copy_n(boxes.begin(), count, out);
  return count;
}

void EngineSetNotifyWindow(const ui::WindowHandle& window, uint32_t message) {
  PreviewFrameState& preview = PreviewFrame();
  preview.notifyMessage.store(message, std::memory_order_release);
  {
    std::lock_guard lock(preview.notifyMutex);
    preview.notifyWindow = window;
  }
  // Stored last with release: a NotifyWindow that reads true here also sees the message and window
  // stored above. A null window or a zero message turns the notices off.
  preview.notifyWindowSet.store(window != nullptr && message != 0, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void NotifyWindow(uintptr_t what) {
  PreviewFrameState& preview = PreviewFrame();
  if (!preview.notifyWindowSet.load(std::memory_order_acquire)) return;
  ui::WindowHandle window;
  {
    std::lock_guard lock(preview.notifyMutex);
    // Copied out so that the post happens after notifyMutex is released.
    window = preview.notifyWindow;
  }
  const uint32_t message = preview.notifyMessage.load(std::memory_order_acquire);
  // A window that has gone refuses the post; the frame stays pending until one asks again.
  if (!ui::PostAppMessage(window, message, what, 0) && what == 0) preview.previewPending = false;
}

bool EngineTakePreviewFrame(std::vector<uint8_t>& out) {
  PreviewFrameState& preview = PreviewFrame();
  // Cleared even when no new frame is waiting.
  preview.previewPending = false;
  MutexLock lock(EngineStateMutex);
  if (!preview.isNew) return false;
  // Swapping avoids copying a whole picture under the lock. When there is no new frame the
  // function has already returned, and out is untouched.
  out.swap(preview.pixels);  // the caller's old buffer becomes the engine's spare
  preview.isNew = false;
  return true;
}

std::string EngineTakeStatusText() {
  std::string text;
  MutexLock lock(EngineStateMutex);
  // The swap leaves the stored text empty, so each status text is handed out once.
  // EngineSetStatusText replaces a text that nobody took.
  text.swap(Choices().statusText);
  return text;
}

void EngineSetStatusText(const std::string& text) {
  MutexLock lock(EngineStateMutex);
  Choices().statusText = text;
}

void EngineStartFade() { Atomics().crossFadeRequest = true; }

// ---------------------------------------------------------------------------------------
// Loop recording and recording results.

void EngineStartLoopRecording(float seconds) {
  if (!Usable(seconds)) return;
  EngineAtomics& a = Atomics();
  // A running loop or unattended mode makes the call do nothing, and the caller gets no sign of
  // it.
  if (a.loopRecordingState != LoopIdle || a.unattended) return;
  // The length is in place before the engine can see the state that starts the recording.
  a.loopSeconds = seconds;
  int32_t idle = LoopIdle;
  // Starts only if the state is still idle at this instant. If another thread moved it on after
  // the check above, the exchange fails and that state stands.
  a.loopRecordingState.compare_exchange_strong(idle, LoopRecording);
}

void EngineCancelLoopRecording() {
  Atomics().loopCancelRequest = true;
}

LoopRecordingState EngineLoopRecordingState() {
  return static_cast<LoopRecordingState>(Atomics().loopRecordingState.load());
}

void EngineSetUnattended(bool on) { Atomics().unattended = on; }

void EngineSetSourceOff(bool off) { Atomics().sourceOff = off; }

bool EngineUnattendedActive() {
  return Atomics().unattended;
}

RecordingOutcome EngineTakeRecordingResult(std::string& path, std::string* note) {
  RecordingResultState& recording = RecordingResult();
  std::lock_guard lock(recording.mutex);
  // Takes the result and leaves RecordingNone in one step under the lock, so each outcome is
  // reported once.
  const RecordingOutcome result = std::exchange(recording.result, RecordingNone);
  // For any other outcome path keeps what the caller had in it, whereas the note, if asked for, is
  // emptied.
  if (result == RecordingSaved) path = recording.path;
  if (note) *note = result == RecordingSaved ? recording.note : std::string();
  return result;
}

// ---------------------------------------------------------------------------------------
// Reading back.

EngineChoicesRead EngineReadChoices() {
  EngineChoicesRead read;
  {
    MutexLock lock(EngineStateMutex);
    const EngineChoices& c = Choices();
    // Only the ChosenItems part is copied by the cast, so the camera name and file path need their
    // own lines.
    static_cast<ChosenItems&>(read) = c;
    read.cameraName = c.cameraName;
    read.filePath = c.filePath;
  }
  const EngineAtomics& a = Atomics();
  ReadEngineValues(a, read);
  read.backgroundPlayOnce = a.background.playOnce;
  read.backgroundPaused = a.background.paused;
  // Requests are only looked at here, not exchanged as in TakeFrameAtomics, so the engine still
  // gets them.
  read.flexAsked = a.flexRequest;
  read.cameraReopenAsked = a.cameraReopenRequest;
  read.backgroundRestartAsked = a.background.restartRequest;
  // The click is left pending, and makeWearer uncleared, for the frame that will take it.
  if (a.assign.clickPending) {
    AssignClick& click = read.assignClick.emplace();
    click.x = a.assign.clickX;
    click.y = a.assign.clickY;
    click.onOffMode = a.assign.onOffMode;
    click.makeWearer = a.assign.makeWearer;
  }
  return read;
}
