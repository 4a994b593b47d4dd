// The video source and the device menus of the controls: the camera, microphone and hear-on
// menus under their buttons, the shape and camera-quality drop-downs, the file pickers for a
// sound or a video, and the recent video files played as the source. UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/media.h"
#include "platform/gfx/gfx.h"

// Where each menu opens: the bottom-left corner of the button the last paint drew, DIPs.
struct SourceMenuAnchors {
  gfx::Point microphone, hearOn, camera, shape, cameraQuality;
};
extern SourceMenuAnchors MenuAnchors;

// The video files played as the source, oldest first, no two equal; the one chosen last.
extern std::vector<std::string> RecentVideoFiles;
extern std::string CurrentVideoFile;

// The microphones in the system's order, with their ids and names ("Microphone" for one
// without a name); empty without a sound server.
std::vector<AudioOutput> ListMicrophones();
void ShowMicrophoneMenu();
void ShowHearOnMenu();
void ShowCameraMenu();
void ShowShapeMenu();
void ShowCameraQualityMenu();
// "Play an audio file…": the chosen file plays in the clip player, and the mixer opens.
void PickSoundFile();
// "Play a video file…": the chosen file becomes the source.
void PickVideoFile();
void PlayVideoFile(const std::string& path);
// Back to the camera from a video file or from the source turned off.
void UseCameraAgain();
// The one camera attached is taken at once; with none or several the camera menu opens.
// True when the camera was taken.
bool UseOnlyCamera();
// Takes a recent file off the list; taking off the file that plays turns the source off.
void RemoveRecentVideoFile(int32_t row);
// The camera quality remembered for the camera in use, handed to the engine.
void LoadCameraQuality();
