// The slider drag: the value follows the pointer, then whatever the value stands for hears of
// it at once (sound volumes, the custom voice, a seek), or the engine gets the choices.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/base.h"
#include "media/media.h"
#include "media/recorder.h"
#include "ui/choices.h"
#include "ui/pointer_input.h"
#include "ui/ui.h"
#include "ui/window_state.h"

float ClipPositionSlider = 0, SlideVideoPositionSlider = 0, FilePositionSlider = 0;

namespace {

void WriteVolume(const char* key, float value) {
  const std::filesystem::path file = SettingsFilePath();
  if (file.empty()) return;
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", value);
  WriteSetting(file, "quillvane", key, text);
}

void PushSoundVolumes() {
  const UiChoicesRecord& c = UiChoices;
  EngineSetSoundVolumes(std::clamp(c.videoVolume, 0.0f, 1.0f), std::clamp(c.slideVolume, 0.0f, 1.0f),
                        std::clamp(c.plainBgVolume, 0.0f, 1.0f));
}

// True when the value is one of the custom voice's five, which then become the voice in use.
bool FollowCustomVoice(const float* value) {
  std::array<float, 5>& voice = CustomVoice();
  if (value < voice.data() || value >= voice.data() + voice.size()) return false;
  // Whole semitones and whole percents, as the voice is stored.
  for (float& v : voice) v = std::round(v);
  VoiceMode() = 4;  // Custom
  ApplyVoice(true);
  return true;
}

}  // namespace

void DragSlider(float x) {
  if (DraggedSlider < 0 || DraggedSlider >= SliderCount()) return;
  const SliderBinding& slider = SliderBindings[static_cast<size_t>(DraggedSlider)];
  DragSliderTo(slider, x);
  UiChoicesRecord& c = UiChoices;
  const float* value = slider.value;
  if (FollowCustomVoice(value)) {
  } else if (value == &c.slideVolume || value == &c.plainBgVolume) {
    PushSoundVolumes();
    WriteVolume(value == &c.slideVolume ? "slideVolume" : "plainBgVolume", *value);
  } else if (value == &c.videoVolume) {
    PushSoundVolumes();
    WriteVolume("videoVolume", c.videoVolume);
  } else if (value == &c.autoLevel) {
    AutoLevelStrength.store(c.autoLevel);
    WriteVolume("autoLevel", c.autoLevel);
  } else if (value == &c.clipVolume) {
    soundmix::SetVolume(1, c.clipVolume);  // slot 1 is the clip player's
    videosound::GetPlayer().Post({videosound::Player::CommandKind::Volume, {}, c.clipVolume});
    WriteVolume("clipVolume", c.clipVolume);
  } else if (value == &c.micVolume) {
    soundmix::PushMixOptions(c.micVolume, c.muteMicForClip);
    WriteVolume("micVolume", c.micVolume);
  } else if (value == &ClipPositionSlider) {
    if (const double duration = videosound::GetPlayer().duration; duration > 0)
      videosound::GetPlayer().Post({videosound::Player::CommandKind::Seek, {}, ClipPositionSlider * duration});
  } else if (value == &SlideVideoPositionSlider) {
    double position = 0, duration = 0;
    EngineBackgroundVideoPosition(position, duration);
    if (position >= 0 && duration > 0) EngineSeekBackgroundVideo(std::max(0.0, SlideVideoPositionSlider * duration));
  } else if (value == &FilePositionSlider) {
    double position = 0, duration = 0;
    if (EngineFilePosition(position, duration) && duration > 0)
      EngineSeekFile(std::max(0.0, FilePositionSlider * duration));
  } else {
    // Applied at once and saved when the drag ends.
    CommitChoices(false);
    return;
  }
  if (MainWindow) MainWindow->Invalidate();
}
