// The Record action and the window's recording state.
#include <algorithm>

#include "media/media.h"
#include "ui/ui.h"
#include "ui/window_bands.h"

// Starts and stops recording and words the status line for it. UiRecordingSince is both the start
// time and the switch: 0 means not recording, so ToggleRecording stops when it is anything else. A
// failed start leaves it at 0, and the next press tries again.
std::string UiStatusText;
std::string ChosenMicrophone;
uint64_t UiRecordingSince = 0;
bool UiSilenceWarningShown = false;
bool UiVerticalChoice = false;
bool UiPresenterMode = false;

void ToggleRecording() {
  if (UiRecordingSince != 0) {
    UiRecordingSince = 0;
    EngineStopRecording(false);
    return;
  }
  // The slides start from their beginning with the recording.
  if (UiPresenterMode) EngineRestartBackgroundVideo();
  bool withSound = false;
  if (!EngineStartRecording(ChosenMicrophone, withSound)) {
    UiStatusText = "Couldn't start recording.";
    return;
  }
  UiSilenceWarningShown = false;
  // At least 1, because a clock reading of 0 would look like "not recording" and the next press
  // would start a second recording.
  UiRecordingSince = std::max<uint64_t>(1, static_cast<uint64_t>(NowMilliseconds()));
  std::string name;
  EngineGetRecordingSound(name);
  UiStatusText = withSound
                     ? RecordingWithSoundText(UiVerticalChoice, name)
                     : "Recording without sound (no microphone could be opened: see the desktop's sound settings).";
}

std::string RecordingWithSoundText(bool vertical, const std::string& microphone) {
  std::string text = vertical ? "Recording vertical\u2026 the call still gets the wide picture." : "Recording\u2026";
  text += " Sound from " + microphone + ".";
  if (VoiceOn()) text += " " + VoiceStatusText() + ".";
  return text;
}
