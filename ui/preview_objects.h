// The objects in the preview: the UI's copy of the boxes the engine drew in its last frame,
// the hit test and the selection, the drag a press on the preview starts, the edits of the
// selected object with their limits per kind, the reset of placements, and the slide view of
// Presenter mode (zoom and pan of the background picture).
//
// Coordinates named x, y are window DIPs; u, v are 0..1 of the output picture (after the
// mirror flip). Object ids: 0 Face, 1 Hair, 2 Hat, 3 Glasses, 4 Beard, 5 Body (the figure
// parts, edited only through the Adjust panel), 6 Visitor, 7 You and 100 + n for prop n (the
// free objects, picked in the preview).
//
// Threads: UI thread only. The engine is reached through its setters and getters.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "engine/engine.h"
#include "platform/ui/ui.h"

inline constexpr int32_t MaxPreviewObjects = 40;
inline constexpr int32_t FirstPropObjectId = 100;
inline constexpr int32_t YouObjectId = 7;
// Half the width of a 9:16 cut of a 16:9 picture (81/512 of its width).
inline constexpr float VerticalBandHalfWidth = 0.158203125f;

struct PreviewObjectTable {
  std::array<ObjectBox, MaxPreviewObjects> entries{};
  int32_t count = 0;
};
extern PreviewObjectTable PreviewObjects;
// The last box seen per id; it only grows, so an object the last frame did not draw (a prop
// that walked out, a visitor between visits) can still be moved.
extern std::map<int32_t, ObjectBox> RememberedObjectBoxes;

enum PreviewDragMode : int32_t {
  DragNone = 0,
  DragMoveObject = 1,
  DragScaleCorner = 2,
  DragRotateKnob = 3,
  DragPresenterPointer = 4,
  DragPanSlide = 5,
  DragVerticalCut = 6,
};

struct PreviewDragState {
  int32_t mode = DragNone;
  bool moved = false;          // the pointer went more than 4 DIPs from the press
  float downX = 0, downY = 0;  // the press, picture units after the mirror flip
  float lastX = 0, lastY = 0;
  uint64_t downTime = 0;       // PreviewClock at the press
  bool clickedAway = false;    // the press hit nothing while something was selected
  bool selectionWasHit = false;
  bool wearerTap = false;      // the press hit only You while the wearer's filter was off
  bool pendingCutDrag = false;  // a presenter press outside the band: a travel makes it a band drag
};
extern PreviewDragState PreviewDrag;

struct SlideViewState {
  float zoom = 1;
  float centreX = 0.5f, centreY = 0.5f;   // 0..1 of the slide
  float pointerX = -1, pointerY = -1;     // last presenter pointer, preview units (not flipped)
  std::string background;                  // the background the view belongs to
};
extern SlideViewState SlideView;

// The milliseconds of the press and release; tests put a clock of their own here.
extern std::function<uint64_t()> PreviewClock;

// Copies the engine's boxes into PreviewObjects and remembers each.
void RefreshPreviewObjects();
// The entry of the current table with that id (no refresh); null when none.
const ObjectBox* FindPreviewObject(int32_t id);
std::string PreviewObjectName(int32_t id);
// A 3D head is worn: no face kind and a model chosen.
bool IsModelHeadActive();
// In the current table, or remembered and still in use.
bool IsPreviewObjectPresent(int32_t id);
// Lets go of a figure part selected in the Adjust panel (and repaints).
void DeselectFigurePart();
// Maps a window point into the picture; false when outside (u, v written either way) or
// when the preview has no size (u, v untouched).
bool PreviewPointToFrame(float x, float y, float& u, float& v);
// Refreshes, then lists the ids of the free objects under the point, smallest box first.
int32_t HitTestPreviewObjects(float u, float v, std::array<int32_t, MaxPreviewObjects>& ids);

// The preview drag. PreviewPointerDown is true when the preview took the press; altDown is
// the Alt key at the press (it pans a zoomed slide).
bool PreviewPointerDown(float x, float y, bool altDown = false);
void PreviewPointerMove(float x, float y);
void PreviewPointerUp();

// The edits of the selected object, clamped per kind; each applies and repaints but neither
// saves nor records an undo step (their callers do).
void MoveSelectedObject(float du, float dv);
void ScaleSelectedObject(float factor);
// Radians, positive counter-clockwise on the screen.
void RotateSelectedObject(float angle);
// Back to the starting places: everything, the selected object, or (figurePartsOnly) the
// figure parts that are present, as the Adjust panel's Reset asks.
void ResetPositions(bool figurePartsOnly);

// The slide view.
bool SlideZoomAvailable();
bool IsSlideZoomed();
// About a point in preview units, or (x < 0) about the last pointer or the middle.
bool ZoomSlideAt(float factor, float x, float y);
void PanSlide(float dx, float dy);
void ResetSlideZoom();
// The Presenter keys: zoom, pan and the numbered slides; true when the key was used.
bool PresenterKey(int32_t key, ui::Modifiers modifiers);
