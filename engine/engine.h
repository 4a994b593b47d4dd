// The engine: one object per process with a thread of its own that makes the output picture.
// Other modules steer it only through the free functions below; each stores a value or a
// request in process-wide state and returns at once, and the engine thread picks it up at its
// next frame, so several calls between two frames act together. Every function may be called
// from any thread unless it says otherwise, before the engine starts too. A setter given a
// number that is not finite (NaN, infinity) ignores the whole call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/base.h"
#include "figures/figures.h"
#include "heads3d/heads3d.h"
#include "heads3d/cut_edit.h"
#include "platform/ui/ui.h"
#include "vision/tracking.h"
#include "vision/vision.h"

// The start options, filled from their defaults, the command line and (with a window) the
// settings file; the engine copies them when it starts.
struct EngineOptions {
  int32_t eyeLog = 0;
  int32_t face = Murrel;
  std::string cameraName;
  std::string filePath;
  bool cpuOnly = false;
  int32_t matte = 0;  // 1 on, -1 off, 0 automatic
  int32_t frameLimit = 0;
  bool fileSound = false;
  std::string dumpPath;
  int32_t dumpFrame = 60;
  bool plain = false;
  int32_t threads = 0;
  std::array<std::string, 4> wearNames;  // hair, hat, glasses, beard
  std::string torsoName;
  int32_t bodyless = 0;
  int32_t look = NoLook;
  std::string paintName;
  std::string modelName;
  ModelFit modelFit;
  int32_t blur = 0;
  std::string backgroundName;
  std::string visitorName;
  std::vector<PropPlacement> props;
  bool masculine = false;
  std::string customFacePath;
  float tilt = 0.0f;  // radians
  float exposure = 0.0f;
  float warmth = 0.0f;
  float tan = 0.0f;
  float neck = 0.0f;
  float longHair = 0.0f;
  bool photoEyes = true;
  bool photoMouth = true;
  float mouthOpen = -1.0f;
  float brow = -9.0f;
  bool blink = false;
  float loud = -1.0f;
  float flex = -1.0f;
  std::array<ItemFit, 4> wearFits;
  bool software = false;
};

// The user's choices of what to show, as the setters (and the window's ApplyChoices) give
// them and as the engine holds them for one frame.
struct ChosenItems {
  std::array<std::string, 4> wearNames;  // 0 hair, 1 hat, 2 glasses, 3 beard
  std::array<ItemFit, 4> wearFits;
  ItemFit faceFit;
  ItemFit bodyFit;
  ItemFit subjectFit;
  std::string torsoName;
  std::string paintName;
  std::string modelName;
  ModelFit modelFit;
  int32_t modelBudget = 0;  // triangles; 0 the default
  int32_t modelChange = 0;  // raised to load the same model again
  std::string visitorName;
  ItemFit visitorFit;
  std::vector<PropPlacement> props;
  std::string backgroundName;
  std::string customFacePath;
  figures::PhotoFaceTuning photoFaceTuning;
  std::string animalFaceName;
};

// ---------------------------------------------------------------------------------------
// Life of the engine (called by the start-up on the process's first thread).

// Creates the engine, copies the options into it and into the process-wide choices, and
// starts the engine thread. Returns the event that is set when the thread has ended. An
// engine started before is stopped first. Raises a Failure when the thread cannot be started.
std::shared_ptr<const ManualEvent> EngineStart(const EngineOptions& options);
// Sets the stop flag, joins the engine thread and destroys the engine; nothing without one.
// The choices and what the engine published stay.
void EngineStop();
// After EngineStop: why the run could not do what its options asked, empty when it did (no
// source to read with a frame limit, a --dump that could not be written or whose frame never
// came).
std::string EngineRunFault();

// ---------------------------------------------------------------------------------------
// Source and camera.

enum SourceState : int32_t {
  SourceUnknown = 0,
  SourceRunning = 1,
  SourceNoCamera = 2,
  SourceNoFrames = 3,
  SourceTurnedOff = 4,
};
SourceState EngineSourceState();

// Takes the camera the user picked (its friendly name, empty: the first), leaves a video file
// used as the source, turns the source on and asks for the source to be opened anew.
void EngineUseCamera(const std::string& cameraName);
// Makes the video file the source: the file is taken, the source turned on and opened anew.
void EngineUseFile(const std::string& path);
// The friendly names of the cameras attached now, the program's own camera left out. Asks
// the system each time (it can take a moment); any thread.
std::vector<std::string> EngineListCameras();
// The friendly name of the open camera (empty: none) and the picture widths it offers,
// ascending.
std::string EngineCameraName();
// Why the video file given as the source cannot be read, as the preview says it ("Can't open
// <file name>: <reason>"); empty while it reads or while no file is the source.
std::string EngineFileProblem();
std::vector<int32_t> EngineCameraWidths();
// The wanted camera picture width (0 = Auto); a changed value opens the camera anew.
void EngineApplyCameraQuality(int32_t quality);
// Tall (portrait) output for recording and live; a changed value opens the camera anew.
void EngineSetVertical(bool on);
// The tall cut follows the person from now on (it cannot be switched off again).
void EngineSetVerticalFollow();
// The horizontal centre of the tall cut as the framing placed it, 0..1 of the width.
float EngineVerticalCentre();
// Places the tall cut's centre (0..1 of the width) as a drag does: the framing takes the
// place at its next frame, and the published centre moves there at once.
void EnginePlaceVerticalCut(float centre);
// A video file's quarter turn goes the other way.
void EngineSetTurnOtherWay();
// The video-file source: position and duration in seconds; true while a file plays.
bool EngineFilePosition(double& position, double& duration);
void EngineSetFilePaused(bool paused);
bool EngineFilePaused();
// Asks the video-file source to move to a time in seconds (taken once by the engine).
void EngineSeekFile(double seconds);
// Whether the sound of the video-file source plays.
bool EngineFileSoundPlaying();
// Whether the frame section for other programs is open.
bool EngineCameraLinked();
// The average frame time in ms over the last 90 frames.
float EngineFrameMilliseconds();

// ---------------------------------------------------------------------------------------
// Faces, heads and tracking.

// What the wearer's face becomes.
void EngineSetFaceKind(Effect effect);
// How the shape of a face is drawn over a character (ShapeMode, figures/figures.h); a value
// outside the modes draws the features.
void EngineSetShapeFace(ShapeMode mode);
void EngineSetAnimalFace(const std::string& name);
// The 3D head: a built-in name, a full path of a ".glb" file, or empty for none. A changed
// choice loads the model on a thread of its own; the frames go on meanwhile.
void EngineSetModel(const std::string& modelId);
// Loads the chosen model again (after its cut edits changed).
void EngineReloadModel();
void EngineSetModelFit(const ModelFit& fit);
// Incremented by each finished model load.
int32_t EngineModelLoadCount();
// What the last model load left: the file's triangles (-1 after a failed load), those drawn
// (0 then), whether the file has its own mouth rig, whether its jaw swings as a hinge by
// default, and a counter raised each time a model whose prepared head was just saved is
// installed. Read without a lock.
struct EngineModelReport {
  int32_t fileTriangles = 0;
  int32_t drawnTriangles = 0;
  bool mouthRig = false;
  bool hingeDefault = false;
  int32_t changeCounter = 0;
};
EngineModelReport EngineLoadedModelReport();
// The model loaded last and its stored fit; returns whether that fit is the model's own.
bool EngineLoadedModel(std::string& name, ModelFit& fit);
// The gallery's 160 × 160 picture of a model (a built-in name or a ".glb" path), premultiplied
// BGRA, top row first; false when the model cannot be read. Any thread.
bool EngineModelThumbnail(const std::string& model, std::vector<uint8_t>& out);
// The cut editor on a model file: its reading starts in the background and the editor is
// returned at once (see heads3d/cut_edit.h); the engine thread searches the model's face.
// Raises std::system_error when the reading thread cannot be started.
std::unique_ptr<CutEdit> EngineOpenCutEdit(const std::string& modelPath);
// The microphone level above its floor in dB; -1 without a meter.
void EngineSetVoiceLevel(float level);
void EngineSetSmallFaces(bool on);
// Placement of the person cut-out: scale, x, y, turn.
void EngineSetSubject(float scale, float x, float y, float turn);

// ---------------------------------------------------------------------------------------
// Cut-out and background.

void EngineSetEdge(float edge);        // clamped to 0..1
void EngineSetEdgeBlend(float blend);  // clamped to 0..1
// colour clamped to 0..2 (1 green, 2 blue), strength to 0..1.
void EngineSetGreenScreen(bool on, int32_t colour, float strength);
void EngineCaptureEmptyRoom();
void EngineClearEmptyRoom();
// The engine holds a captured empty room.
bool EngineEmptyRoomHeld();
void EngineForgetLearnedRoom();
void EngineApplyMirror(bool mirror);

// Hands over the latest picture of a web or window background: width × height BGRA pixels,
// rows of width × 4 bytes, copied before it returns (the caller keeps its buffer). Null or
// a size below 1 removes the picture. Called by the web player's and the window capture's
// threads and by the UI thread.
void EngineSetBackgroundFrame(const uint8_t* pixels, int32_t width, int32_t height);

// The background video: restart from its beginning, move to a time in seconds (each taken
// once at the next frame), pause, and whether the shown slide video plays once and then holds
// its last picture instead of looping.
void EngineRestartBackgroundVideo();
void EngineSeekBackgroundVideo(double seconds);
void EngineSetBackgroundVideoPaused(bool paused);
bool EngineBackgroundVideoPaused();
void EngineSetBackgroundPlayOnce(bool once);
// Position and duration in seconds (duration 0 when unknown); true while a video plays.
bool EngineBackgroundVideoPosition(double& position, double& duration);
// A slide video played once has ended and holds its last picture.
bool EngineBackgroundVideoEnded();
// The background video's sound is heard.
bool EngineBackgroundSoundPlays();

// ---------------------------------------------------------------------------------------
// Presenter and body.

void EngineSetPresenter(bool on);  // off also clears the pointer
void EngineSetPointingArms(bool on);
// Points at x, y (fractions of the output picture) until EngineStopPointing.
void EnginePointAt(float x, float y);
void EngineStopPointing();
// The body's signature move.
void EngineFlex();
// Whether the loaded torso has a signature move (false while no torso is loaded).
bool EngineTorsoHasFlex();
// The slide view: zoom clamped to 1..4, the zoom centre as fractions of the background.
void EngineSetSlideTest(float zoom, float x, float y);
// A copy of the Presenter panel's Loop switch. The engine acts on it through the play-once
// flag that the panel's tick sets from it (EngineSetBackgroundPlayOnce).
void EngineSetSlideLoop(bool loop);
// The "--point" script: whitespace-separated "frame:action" entries (see point_script.h),
// added to the actions the engine thread plays at their frames. Called before the engine
// starts.
void EngineSetPointScript(const std::string& script);

// ---------------------------------------------------------------------------------------
// Visitors, props and people.

// The room visitor comes at the next frame.
void EngineSendVisitorNow();
// The number of props still loading.
int32_t EnginePropsLoading();
// A click in Assign mode at x, y (fractions of the output picture): the person or cat there
// is tagged or untagged; a click on the wearer switches the wearer's own filter.
void EngineTagAt(float x, float y);
// A click at x, y with its flags given: `onOffMode` lets a click on the wearer switch the
// wearer's own filter; `makeWearer` makes the person there the wearer instead of tagging.
void EngineAssignClick(float x, float y, bool onOffMode, bool makeWearer);
// Assign mode: while on, the engine keeps the boxes of everyone in the picture (EnginePeople).
void EngineSetAssignMode(bool on);
// The wearer's own filter is switched off (a click on the wearer in Assign mode switches it).
bool EngineWearerFaceOff();
void EngineSetWearerFaceOff(bool off);
// The number of people and cats tagged, after the engine's last Assign step.
int32_t EngineTaggedCount();
// The answer to the last click, taken once (TagResult::None when there is none yet).
TagResult EngineTakeTagResult();
void EngineClearTags();

// The people boxes Assign mode shows (PersonBox, vision/vision.h).
constexpr int32_t MaxPersonBoxes = 16;
// Copies at most MaxPersonBoxes boxes into out (room for that many); returns the count.
int32_t EnginePeople(PersonBox* out);

// ---------------------------------------------------------------------------------------
// Output and window.

// One item drawn in the last frame, for picking and moving items in the preview: its id
// (PreviewObjectId, figures/figures.h: PreviewProp + n for prop n),
// its bounds in the output picture as fractions of 1280 × 720 (each clamped to 0..1) and
// its two axis vectors, scaled the same way.
struct ObjectBox {
  int32_t id = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
  float ax = 0, ay = 0;
  float bx = 0, by = 0;
};
// Copies the first min(max, count) objects drawn in the last frame into out; returns how many.
int32_t EngineObjectBoxes(ObjectBox* out, int32_t max);

// The window the engine posts its notices to, with the message number: wParam 0 when a new
// preview frame is there (one notice until EngineTakePreviewFrame answers it), 1 when the
// source's state changed. (null, 0) stops the notices. Any thread.
void EngineSetNotifyWindow(const ui::WindowHandle& window, uint32_t message);
// When a new output frame is there: hands it over in `out` (1280 × 720 BGRA, rows of 5120
// bytes), taking out's old buffer in exchange for the next frame, and returns true. Clears
// the pending new-frame notice either way.
bool EngineTakePreviewFrame(std::vector<uint8_t>& out);
// The engine's status line for the window, given once (empty when there is none).
std::string EngineTakeStatusText();
// Replaces the status line (a line not taken yet is lost).
void EngineSetStatusText(const std::string& text);
// Cross-fades from the last picture to the next one.
void EngineStartFade();

// ---------------------------------------------------------------------------------------
// Loop recording and recording results.

enum LoopRecordingState : int32_t { LoopIdle = 0, LoopRecording = 1, LoopSaving = 2 };

// Starts recording a loop of the given length, only while no loop recording runs and
// unattended mode is off.
void EngineStartLoopRecording(float seconds);
void EngineCancelLoopRecording();
LoopRecordingState EngineLoopRecordingState();
// Unattended mode: while on, the saved loop fades in and replaces the camera picture (and
// carries on when the camera stops); off fades back to the camera. Turning it on without a
// saved loop turns it off again, with a status line that says so.
void EngineSetUnattended(bool on);
bool EngineUnattendedActive();
// The user turns the source off (EngineUseCamera turns it on again).
void EngineSetSourceOff(bool off);
// How the last recording ended, taken once.
enum RecordingOutcome : int32_t {
  RecordingNone = 0,      // no recording ended since the last take
  RecordingSaved = 1,     // the path is set to the file
  RecordingNothing = 2,   // nothing was recorded (the path is left as it is)
};
// The last recording's result, taken once. A saved recording that did not end as asked (a full
// disk stopped it, or it could not be finished) sets `note` to the text for the user, else
// clears it.
RecordingOutcome EngineTakeRecordingResult(std::string& path, std::string* note = nullptr);

// ---------------------------------------------------------------------------------------
// MP4 recording. Any thread (the window, the phone remote, the headless tests).

// Starts recording what the call sees into a new file in the Quillvane folder of the videos
// folder, tall when EngineSetVertical asked for it, with the microphone of that id (empty:
// the default one). True when the recording runs; withSound tells whether it has sound (the
// microphone, or the sound mix alone when no microphone could be opened).
bool EngineStartRecording(const std::string& microphoneId, bool& withSound);
// True when the current recording's microphone has sent only silence for a second or more,
// with its name ("the microphone" when it has none). False, name untouched, without a
// recording or without sound.
bool EngineGetRecordingSound(std::string& microphoneName);
// Ends the current recording. With wait the file, and every file of a recording ended
// before, is finished before this returns; without, on a thread of its own, so the caller
// never waits for the file.
void EngineStopRecording(bool wait);
// Whether a recording runs (it may have stopped by itself: a full disk).
bool EngineRecordingRuns();
// At a start: finishes, on a thread of its own, the recordings in the Quillvane folder that a
// run which never stopped them left fragmented, and removes a loop recording cut short. The
// log and the status line say which. EngineStopRecording(true) ends it, early when needed.
void EngineFinishLeftRecordings();

// ---------------------------------------------------------------------------------------
// The live stream. Any thread (the window, the phone remote, the headless tests); none of
// them waits for the network.

// The microphone id that streams a 440 Hz test tone instead of a microphone.
inline constexpr const char* TestToneMicrophone = "test-tone";

// Ends a running stream, checks the typed server address and stream key and starts the
// stream (it then connects in the background), with the microphone of that id (empty: the
// default one). False with error set to the text for the user when the address or key is
// not usable. Raises a Failure when a thread cannot be started.
bool EngineStartLive(const std::string& server, const std::string& key, const std::string& microphoneId,
                     std::string& error);
// Ends the stream on a thread of its own; nothing without one.
void EngineStopLive();
// The live stream's state.
enum LiveState : int32_t {
  LiveNone = 0,
  LiveConnecting = 1,
  LiveOnAir = 2,
  LiveStoppedByItself = 3,  // error set; reported once, the stream is then ended and the next call gives LiveNone
};
LiveState EngineGetLiveState(std::string& error);
// True when the stream's movie has sound, with the microphone's name ("the microphone" when
// it has none); false for none, and for the test tone.
bool EngineGetLiveSound(std::string& microphoneName);
// How many pictures the stream has left out so far because the network could not keep up.
uint32_t EngineGetLivePicturesLeftOut();

// ---------------------------------------------------------------------------------------
// The window's choices, as its ApplyChoices hands them over group by group: each call stores
// one group (under the engine's lock or atomically) and the engine thread takes it at its
// next frame, reloading only items whose names changed. Names and paths are the item's id
// or file; an empty one means none. A call with a number that is not finite is ignored.

void EngineSetFiltersOn(bool on);
// The look (a Look, clamped to 0..5), its masculine switch and its strength (0..1.5).
void EngineSetLook(int32_t look, bool masculine, float strength);
void EngineSetFaceFit(const ItemFit& fit);
// The own photo face's file and its tuning.
void EngineSetPhotoFace(const std::string& path, const figures::PhotoFaceTuning& tuning);
void EngineSetPaint(const std::string& name);
// The triangle budget of an imported model (0: its own); a changed budget reloads the model.
void EngineSetModelBudget(int32_t triangles);
// The background file (empty: none) and whether the room is blurred instead.
void EngineSetBackground(const std::string& path, bool blur);
void EngineSetVisitor(const std::string& name, const ItemFit& fit);
// Seconds between visits (6..120) and whether the visitor is a ghost.
void EngineSetVisitorTiming(float every, bool ghost);
void EngineSetProps(const std::vector<PropPlacement>& props);
void EngineSetTorso(const std::string& name, const ItemFit& fit);
// The person cut-out's placement: size, left/right, up/down, tilt.
void EngineSetSubjectFit(const ItemFit& fit);
void EngineSetBodyless(bool floatingHead);
void EngineSetHeadSize(float size);  // clamped to 0.6..1.6
// One wear slot (0 hair, 1 hat, 2 glasses, 3 beard; others are ignored): its item and fit.
void EngineSetWornItem(int32_t slot, const std::string& name, const ItemFit& fit);
// The sound of the video-file source, of a slide's video and of a plain background video,
// each clamped to 0..1.
void EngineSetSoundVolumes(float video, float slide, float plainBackground);

// ---------------------------------------------------------------------------------------
// Reading back. Any thread; reading changes nothing.

// The presenter's pointer.
struct PresenterPointer {
  float x = -1.0f;  // fractions of the output picture; x below 0: no pointer
  float y = -1.0f;
  bool held = false;
  double releasedAt = -1.0;  // NowMilliseconds when let go; -1 while held or never
  // Shown: set, and held or let go at most 1.4 s before nowMs.
  bool ShownAt(double nowMs) const;
};

// The switches and values the setters store one by one (atomically), as a frame takes them.
struct EngineValues {
  Effect faceKind = Murrel;
  ShapeMode shapeFaces = ShapeFeatures;
  bool filtersOn = true;
  bool mirror = true;
  bool bodyless = false;
  float headScale = 1.0f;
  bool blurBackground = false;
  int32_t look = NoLook;
  bool masculine = false;
  float lookStrength = 1.0f;
  float edge = 0.35f;
  float edgeBlend = 0.5f;
  bool greenScreen = false;
  int32_t screenColour = 0;
  float keyStrength = 0.5f;
  float voiceLevel = -1.0f;
  bool smallFaces = true;
  bool presenter = false;
  bool pointingArms = true;
  PresenterPointer pointer;
  float slidePage = 1.0f;
  float slideA = 0.5f;
  float slideB = 0.5f;
  float visitorEvery = 15.0f;
  bool visitorGhost = false;
  bool vertical = false;
  bool verticalFollow = false;
  float verticalCentre = 0.5f;  // as a drag or the last frame left it
  bool assignMode = false;
  bool wearerFilterOff = false;
  bool sourceOff = false;
};

// What the setters have stored for the engine's next frame: the choices, the source asked
// for, the switches and values, and the one-shot requests the engine has not taken yet.
struct EngineChoicesRead : ChosenItems, EngineValues {
  std::string cameraName;
  std::string filePath;
  bool backgroundPlayOnce = false;
  bool backgroundPaused = false;
  // Requests not taken yet.
  bool flexAsked = false;
  bool cameraReopenAsked = false;
  bool backgroundRestartAsked = false;
  std::optional<AssignClick> assignClick;
};
EngineChoicesRead EngineReadChoices();
