// The engine's process-wide state: the user's choices guarded by EngineStateMutex, the atomic
// values read where they are used, the one-shot requests taken by atomic exchange, and the
// hand-overs that have their own locks (the web and window background picture, the people
// boxes, the recording result). Private to the engine module; other modules go through
// engine.h. It all exists before the engine starts, so the command line can fill it first.
#pragma once


#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/base.h"
#include "engine/background_video.h"
#include "engine/engine.h"
#include "engine/video_source.h"
#include "media/live.h"
#include "media/recorder.h"

// Guards EngineChoices, what the engine publishes back in it and the preview frame. The
// engine thread holds it only while it copies the choices once a frame and while it swaps
// the preview's buffers; the setters and getters hold it for a copy of a choice or a swap.
// No whole picture is ever copied under it: clang's -Wthread-safety checks the fields and
// functions marked below (the ctest ThreadSafety.EngineLockAnnotationsHold runs it).
extern Mutex EngineStateMutex;

// Fields under EngineStateMutex, written by the setters (and the window's ApplyChoices),
// copied by the engine thread once a frame.
struct EngineChoices : ChosenItems {
  std::string cameraName;
  std::string filePath;

  // Published by the engine.
  std::string statusText;  // taken by EngineTakeStatusText
  std::string cameraInUse;
  std::string fileProblem;  // "Can't open <name>: <reason>"; empty while the file reads
  std::vector<int32_t> cameraWidths;
  std::vector<ObjectBox> objectBoxes;
  std::string loadedModelName;
  ModelFit loadedModelFit;  // that model's own seat
};
EngineChoices& Choices() REQUIRES(EngineStateMutex);

struct EngineAtomics;

// Everything one frame reads of what other threads set: the choices copied under
// EngineStateMutex, the atomics' values and the one-shot requests, taken together at the top
// of the frame and read-only afterwards, so that a change made in mid-frame shows whole from
// the next frame on. A click of this frame on the wearer switches its wearerFilterOff. Engine
// thread only.
struct FrameInputs : ChosenItems, EngineValues {
  float backgroundVolume = 0.0f;   // the background video's sound: the slide's with the presenter on
  bool windowTakesFrames = false;  // a window wants the preview frames
  bool recordingRuns = false;      // a recording or a live stream takes the frames

  // One-shot requests, each taken by this frame alone. A step that cannot serve one in this
  // frame keeps it in its own state for a later frame.
  bool crossFade = false;
  bool visitorNow = false;
  bool captureEmptyRoom = false;
  bool clearEmptyRoom = false;
  bool forgetLearnedRoom = false;
  bool pointingStarted = false;
  bool flex = false;
  float verticalPlace = -1.0f;  // below 0: none
  bool clearTags = false;
  std::optional<AssignClick> assignClick;
};

// Whether a face of this effect shows worn items: never a kitten, and an animal only when its
// face takes them.
bool FaceTakesWornItems(int32_t effect, bool animalTakesAccessories);
// The frame's copy of the choices, under EngineStateMutex. A face that takes no worn items
// leaves them out of the frame's copy only: the user's choices keep them for the next face.
void CopyFrameChoices(const EngineChoices& choices, bool wornItemsShown, FrameInputs& frame)
    REQUIRES(EngineStateMutex);
// The frame's copy of the atomics, and the requests taken (all but the cross-fade, which
// goes with the choices). Engine thread.
void TakeFrameAtomics(EngineAtomics& atomics, FrameInputs& frame);

// The Assign click and its flags, written by the window (and the scripted actions), taken by
// the engine thread.
struct AssignRequest {
  std::atomic<float> clickX{-1.0f};  // fractions of the output picture
  std::atomic<float> clickY{-1.0f};
  std::atomic<bool> clickPending{false};
  std::atomic<bool> clearAll{false};
  std::atomic<bool> makeWearer{false};  // consumed with the click
  std::atomic<bool> onOffMode{false};   // a click on the wearer switches the wearer's own filter
};

// Atomic values, read directly by the code that uses them.
struct EngineAtomics {
  std::atomic<int32_t> faceKind{Murrel};
  std::atomic<ShapeMode> shapeFaces{ShapeFeatures};
  std::atomic<bool> filtersOn{true};
  std::atomic<bool> mirror{true};
  std::atomic<bool> bodyless{false};
  std::atomic<float> headScale{1.0f};
  std::atomic<bool> blurBackground{false};
  std::atomic<int32_t> look{NoLook};
  std::atomic<bool> masculine{false};
  std::atomic<float> lookStrength{1.0f};
  std::atomic<float> edge{0.35f};
  std::atomic<float> edgeBlend{0.5f};
  std::atomic<bool> greenScreen{false};
  std::atomic<int32_t> screenColour{0};
  std::atomic<float> keyStrength{0.5f};
  std::atomic<float> voiceLevel{-1.0f};
  std::atomic<bool> smallFaces{true};
  std::atomic<bool> presenter{false};
  std::atomic<bool> pointingArms{true};
  std::atomic<float> pointX{-1.0f};
  std::atomic<float> pointY{-1.0f};
  std::atomic<bool> pointing{false};
  std::atomic<double> pointReleasedAt{-1.0};  // NowMilliseconds when let go; -1 while held or never
  std::atomic<float> slidePage{1.0f};
  std::atomic<float> slideA{0.5f};
  std::atomic<float> slideB{0.5f};
  std::atomic<bool> slideLoop{false};
  std::atomic<float> visitorEvery{15.0f};
  std::atomic<bool> visitorGhost{false};
  std::atomic<bool> vertical{false};
  std::atomic<bool> verticalFollow{false};
  std::atomic<int32_t> cameraQuality{0};
  std::atomic<bool> turnOtherWay{false};
  std::atomic<bool> sourceOff{false};
  std::atomic<float> verticalPlaceRequest{-1.0f};  // taken by exchange with -1
  std::atomic<bool> unattended{false};
  std::atomic<int32_t> loopRecordingState{LoopIdle};
  std::atomic<float> loopSeconds{0.0f};
  FilePlayState file;              // pause, seek request, position and duration of the video-file source
  BackgroundPlayState background;  // the background video's requests and what it publishes
  AssignRequest assign;
  std::atomic<bool> assignMode{false};       // the window's Assign mode: people boxes are kept and published
  std::atomic<bool> wearerFilterOff{false};  // the wearer's own filter is switched off

  // Published by the engine.
  std::atomic<int32_t> sourceState{0};
  std::atomic<bool> cameraLinked{false};
  std::atomic<bool> filePlaying{false};
  std::atomic<float> frameMs{0.0f};
  std::atomic<int32_t> modelLoadCount{0};      // models swapped in
  std::atomic<bool> loadedModelOwnFit{false};  // the loaded model has a seat of its own
  std::atomic<bool> modelHardMaterial{false};
  std::atomic<bool> modelHasMouthRig{false};   // the file has its own mouth-open morph
  std::atomic<int32_t> modelFileTriangles{0};  // -1 after a failed load
  std::atomic<int32_t> modelDrawnTriangles{0};
  std::atomic<int32_t> modelCacheSaves{0};
  std::atomic<bool> emptyRoomHeld{false};  // a captured empty room fills in for the body
  std::atomic<int32_t> propsLoading{0};
  std::atomic<bool> torsoHasFlex{false};  // the loaded torso has a signature move
  std::atomic<float> verticalCentre{0.5f};
  std::atomic<int32_t> tagResult{0};  // a TagResult
  std::atomic<int32_t> taggedCount{0};  // after every Assign step

  // One-shot requests.
  std::atomic<bool> cameraReopenRequest{false};
  std::atomic<bool> sourceReopenRequest{false};
  std::atomic<bool> loopCancelRequest{false};
  std::atomic<bool> visitorNowRequest{false};
  std::atomic<bool> captureEmptyRoomRequest{false};
  std::atomic<bool> clearEmptyRoomRequest{false};
  std::atomic<bool> forgetLearnedRoomRequest{false};
  std::atomic<bool> crossFadeRequest{false};
  std::atomic<bool> flexRequest{false};
  std::atomic<bool> pointingStartedRequest{false};
};
EngineAtomics& Atomics();

// The latest output frame kept for the window; `previewPending` says that a new-frame notice
// is on its way and not yet answered. The pictures change hands by swapping buffers: the
// engine fills a buffer of its own and swaps it in, the window swaps its own buffer for it.
struct PreviewFrameState {
  std::vector<uint8_t> pixels GUARDED_BY(EngineStateMutex);
  bool isNew GUARDED_BY(EngineStateMutex) = false;
  std::atomic<bool> previewPending{false};
  std::atomic<bool> notifyWindowSet{false};  // a window wants new-frame notices
  // Where the notices go: set by the window (message first, then the window), read by the
  // engine thread; the mutex guards only the handle's copy.
  std::atomic<uint32_t> notifyMessage{0};
  std::mutex notifyMutex;
  ui::WindowHandle notifyWindow;
};
// Posts the window's notice (0 a new preview frame, 1 the source's state changed) when a
// window asked for them. Any thread.
void NotifyWindow(uintptr_t what);
PreviewFrameState& PreviewFrame();

// The web or window background's latest picture. Written by the web player's and the window
// capture's threads (EngineSetBackgroundFrame), read by the engine thread, each under `mutex`
// for a copy only. `generation` counts every hand-over, an empty one too, so the engine uploads
// only what changed.
struct BackgroundFrameState {
  std::mutex mutex;
  std::vector<uint8_t> pixels;  // BGRA, rows of width × 4 bytes
  int32_t width = 0;            // 0 when empty
  int32_t height = 0;
  std::atomic<uint32_t> generation{0};
};
BackgroundFrameState& BackgroundFrame();

// The people boxes the engine publishes for Assign mode; the engine thread replaces them and
// the window copies them, each under `mutex`.
struct PublishedPeopleState {
  std::mutex mutex;
  std::vector<PersonBox> boxes;
};
PublishedPeopleState& PublishedPeople();

// The current recording and live stream and the result of the last recording, all under `mutex` (held only to
// read or swap them): the control functions start, move out and finish recordings; the engine
// thread copies the current one once a frame and feeds it outside the lock; the window takes
// the result.
struct RecordingResultState {
  std::mutex mutex;
  std::shared_ptr<recorder::Movie> currentRecording;  // empty when none
  bool currentRecordingVertical = false;              // it takes tall strips
  int32_t finishing = 0;                              // recordings moved out and not yet finished
  std::condition_variable finished;                   // signalled when `finishing` goes down
  std::shared_ptr<LiveSession> currentLiveSession;    // the live stream; empty when none
  RecordingOutcome result = RecordingNone;
  std::string path;    // the file of the last finished recording
  std::string note;    // a saved recording that ended otherwise than asked: the window's text
  std::atomic<bool> stopFinishingLeft{false};  // the run ends: recordings left by a crash wait for the next start
};
RecordingResultState& RecordingResult();
