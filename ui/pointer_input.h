// The main window's pointer input beyond the preview objects: the drags of the window's own
// lists, the slider drag with its side effects, and the state the paints leave for them.
// UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gfx/gfx.h"

// The last left-button press, DIPs.
extern gfx::Point PressPoint;
// A press on a row of the room's props list: its row, the drop place (-1 until the pointer
// travelled 4 DIPs) and the press's y.
struct PropRowDragState {
  int32_t source = -1;
  int32_t drop = -1;
  float pressY = 0;
};
extern PropRowDragState PropRowDrag;
// A two-finger pinch or turn over the preview: whether it started there, and the last
// distance factor and angle it reported.
struct GestureState {
  bool pinching = false, turning = false;
  float lastScale = 0;
  float lastAngle = 0;
};
extern GestureState Gestures;
// A press on a numbered slide: the slide and the one under the pointer now.
struct SlideDragState {
  int32_t source = -1;
  int32_t target = -1;
};
extern SlideDragState SlideDrag;
// The rows of the room's props list as the Background tab last drew them, top to bottom.
extern std::vector<gfx::Rect> PropRowRects;

// Moves the dragged slider's value to the pointer's x (DIPs), then does what that value
// stands for (sound volumes, the voice, seeking), or hands the choices to the engine.
void DragSlider(float x);
// The position sliders the panels draw over the clip, the slide video and the video file,
// 0..1 of their length.
extern float ClipPositionSlider, SlideVideoPositionSlider, FilePositionSlider;

// The context menu of the list item under a right-button press (DIPs), if it has one.
void ShowContextMenuAt(gfx::Point at);

// Assign mode on or off: the engine's copy follows, turning it on lets go of the selection
// and says what to do.
void SetAssignMode(bool on);
