// The controls column under the preview: the Video card with its Presenter sub-tab, and the
// Audio card beside it. Private to the panels; UI thread only. The cards are immediate-mode:
// each paint draws them from the choices and pushes their regions; clicks come back through
// ControlsAction.
#pragma once

#include <cstdint>

#include "platform/gfx/gfx.h"

struct PanelServices;

// The Video card in its rectangle (DIPs); edgeControls: a background other than "none" is
// chosen or Floating head is on. On the Presenter sub-tab the card holds the Presenter panel.
void DrawVideoPanel(const gfx::Rect& rect, bool edgeControls);
// The Presenter panel from its top-left corner over a width (DIPs).
void DrawPresenterPanel(float x0, float y0, float w);
// The Audio card; clipLoaded: the clip player has a file; videoSound: a video file is the
// source and its sound is loaded; voiceSliders: the custom voice's five sliders show.
void DrawAudioPanel(const gfx::Rect& rect, bool clipLoaded, bool videoSound, bool voiceSliders);

// The cards' own actions; false for a kind that is none of theirs.
bool VideoPanelAction(ActionId kind, int32_t index);
bool AudioPanelAction(ActionId kind, int32_t index);

// The camera quality's label: "Auto" for 0, "720p (lighter)" below 1920, "1080p" below
// 3840, else "4K".
const char* CameraQualityLabel(int32_t width);

void InstallControlsColumn(PanelServices& services);
