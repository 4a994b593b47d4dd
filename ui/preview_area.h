// The preview area of the main window's paint: the engine's picture in its rounded clip
// with the overlays over it, or the placeholder that says why there is none. UI thread, inside
// the paint (between BeginDraw and EndDraw).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/gfx/gfx.h"

// The camera names of the last listing and when it was made (NowMilliseconds); listed at
// most every 2 s, only while the "No Video Source" placeholder shows.
struct CameraListing {
  std::vector<std::string> names;
  double listedAt = -1e12;
};
extern CameraListing CameraList;

// The whole preview area; `running` is the picture-running flag of the paint.
void DrawPreviewArea(gfx::Canvas& canvas, const gfx::Rect& preview, bool running, SourceState state,
                     const std::string& cameraName);

// The overlays, with the preview's left, top, width and height.
void DrawSelectionBox(float left, float top, float width, float height);
void DrawObjectChips(float left, float top, float width, float height);
void DrawAssignBanner(float left, float top, float width, float height);
