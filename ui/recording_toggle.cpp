// The Record action and the window's recording state.
#include <algorithm>

#include "ui/ui.h"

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
  UiRecordingSince = std::max<uint64_t>(1, static_cast<uint64_t>(NowMilliseconds()));
  std::string name;
  EngineGetRecordingSound(name);
  if (withSound) {
    UiStatusText = UiVerticalChoice ? "Recording vertical… the call still gets the wide picture." : "Recording…";
    UiStatusText += " Sound from " + name + ".";
  } else {
    UiStatusText = "Recording without sound (no microphone could be opened: Settings → Privacy & security → Microphone).";
  }
}
