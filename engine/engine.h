// The engine: one object per process with a thread of its own that makes the output picture.
// Other modules steer it only through the free functions below; each stores a value or a
// request in process-wide state and returns at once, and the engine thread picks it up at its
// next frame. Every function may be called from any thread unless it says otherwise.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"

// ---------------------------------------------------------------------------------------
// Life of the engine (called by the start-up on the process's first thread).

// Creates the engine, copies the options into it and into the process-wide choices, and
// starts the engine thread. Returns the event that is set when the thread has ended.
// Raises a Failure when the thread cannot be started.
std::shared_ptr<const ManualEvent> EngineStart(const EngineOptions& options);
// Sets the stop flag and joins the engine thread; nothing without an engine.
void EngineStop();

// ---------------------------------------------------------------------------------------
// The state of the video source.
enum SourceState : int32_t {
  SourceUnknown = 0,
  SourceRunning = 1,
  SourceNoCamera = 2,
  SourceNoFrames = 3,
  SourceTurnedOff = 4,
};
SourceState EngineSourceState();

// ---------------------------------------------------------------------------------------
// Choices that the command line and the window set.

void EngineSetShapeFace(int32_t mode);        // face shaping mode 0..3
void EngineSetAnimalFace(const std::string& name);
void EngineSetPresenter(bool on);             // off also clears the pointer
void EngineSetPointingArms(bool on);
void EngineSetSlideTest(float zoom, float x, float y);  // zoom clamped to 1..4
void EngineSetPointScript(const std::string& script);
void EngineSetGreenScreen(bool on, int32_t colour, float strength);  // colour 1 green, 2 blue
void EngineSetEdge(float edge);               // 0..1
void EngineSetEdgeBlend(float blend);         // 0..1
void EngineSetSmallFaces(bool on);
void EngineSetTurnOtherWay();
void EngineSetVertical(bool on);
void EngineSetVerticalFollow();
void EngineSetSubject(float scale, float x, float y, float turn);

// ---------------------------------------------------------------------------------------
// What the engine publishes for the window.

// One item drawn in the last frame, for picking and moving items in the preview: its id
// (0 Face, 1 Hair, 2 Hat, 3 Glasses, 4 Beard, 5 Body, 6 Visitor, 7 You, 100 + n prop n),
// its bounds in the output picture as fractions of 1280 × 720 (each clamped to 0..1) and
// its two axis vectors, scaled the same way.
struct ObjectBox {
  int32_t id = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
  float ax = 0, ay = 0;
  float bx = 0, by = 0;
};

// Copies of the objects drawn in the last frame sent.
std::vector<ObjectBox> EngineObjectBoxes();

// The average frame time in ms over the last 90 frames.
float EngineFrameMilliseconds();
// Whether the frame section for other programs is open.
bool EngineCameraLinked();

// The video-file source: position and duration in seconds; true while a file plays.
bool EngineFilePosition(double& position, double& duration);
void EngineSetFilePaused(bool paused);
bool EngineFilePaused();
// Asks the video-file source to move to a time in seconds (taken once by the engine).
void EngineSeekFile(double seconds);
// Whether the sound of the video-file source plays.
bool EngineFileSoundPlaying();
