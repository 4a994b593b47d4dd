// The device menus of the controls row: the camera and microphone menus under their chips.
// UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/media.h"
#include "platform/gfx/gfx.h"

// Where each menu opens: the bottom-left corner of the button the last paint drew, DIPs.
struct SourceMenuAnchors {
  gfx::Point microphone, camera;
};
extern SourceMenuAnchors MenuAnchors;

// The microphones in the system's order, with their ids and names ("Microphone" for one
// without a name); empty without a sound server.
std::vector<AudioOutput> ListMicrophones();
void ShowMicrophoneMenu();
void ShowCameraMenu();
// The one camera attached is taken at once; with none or several the camera menu opens.
// True when the camera was taken.
bool UseOnlyCamera();
// The video source turned off: no picture, the engine told.
void TurnSourceOff();
