// The background behind the person: a picture file, a video file played by the wall clock,
// or the pictures that the web and window backgrounds hand over.
#include <cmath>

#include "engine/engine_object.h"

namespace {

constexpr int BackgroundSlot = 2;  // the mix's slot of the background video
// A sound that is not ready this long after its opening is given up.
constexpr double SoundStartMilliseconds = 5000;

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Web and window backgrounds hand their pictures over through BackgroundFrame.
bool IsHandedOverBackground(const std::string& name) {
  return (name.size() >= 6 && EndsWith(name, ".link")) || (name.size() >= 8 && EndsWith(name, ".window"));
}

}  // namespace

void Engine::ApplyBackgroundChange() {
  if (frame_.backgroundName == loadedBackgroundName_) return;
  const bool hadOne = !loadedBackgroundName_.empty();
  loadedBackgroundName_ = frame_.backgroundName;
  ++backgroundGeneration_;
  backgroundVideo_.Close();
  backgroundBitmap_ = gfx::Bitmap();
  CloseBackgroundSound();
  if (hadOne) {
    // A new background starts with its whole picture, from this frame on.
    EngineAtomics& a = Atomics();
    a.slidePage = frame_.slidePage = 1.0f;
    a.slideA = frame_.slideA = 0.5f;
    a.slideB = frame_.slideB = 0.5f;
  }
  const std::string& name = loadedBackgroundName_;
  if (name.empty()) return;
  if (IsHandedOverBackground(name)) {
    uploadedGeneration_ = -1;
    return;
  }
  if (IsVideoFile(name)) {
    if (Failed(OpenBackgroundVideo(name))) {
      backgroundVideo_.Close();
      backgroundBitmap_ = gfx::Bitmap();
      Log("background: cannot play %s", name.c_str());
    }
    return;
  }
  int width = 0, height = 0;
  if (Failed(LoadPicture(name, backgroundBitmap_, nullptr, width, height)))
    Log("background: cannot read %s", name.c_str());
}

HRESULT Engine::OpenBackgroundVideo(const std::string& path) {
  std::string error;
  const HRESULT hr = backgroundVideo_.Open(path, backgroundBitmap_, error);
  if (Failed(hr)) return ReportFailure(hr, __FILE__, __LINE__, "background: " + error);
  Log("background: video %u x %u", static_cast<unsigned>(backgroundVideo_.Width()),
      static_cast<unsigned>(backgroundVideo_.Height()));
  CloseBackgroundSound();
  // A test run with a frame limit stays quiet unless it asks for the sound.
  if (options_.frameLimit > 0 && !options_.fileSound) return S_OK;
  backgroundSoundOpen_ = backgroundSound_.Open(path, false, false, 0);
  backgroundSoundOpenTime_ = NowMilliseconds();
  backgroundDeviceChange_ = -1;
  backgroundSoundVolume_ = -1;
  backgroundSoundPath_ = path;
  return S_OK;
}

void Engine::CloseBackgroundSound() {
  if (backgroundSoundOpen_) soundmix::SetTrack(BackgroundSlot, {});
  backgroundSound_.Close();
  backgroundSoundOpen_ = false;
  backgroundSoundLogged_ = false;
  backgroundSoundPlaying_ = false;
  Atomics().background.soundPlays = false;
}

void Engine::BackgroundSoundStep(bool shown, double nowMs) {
  if (!backgroundSoundOpen_) return;
  videosound::Playback& sound = backgroundSound_;
  const bool ready = sound.IsOpen() && sound.State() == videosound::Playback::Ready;
  const bool late = nowMs - backgroundSoundOpenTime_ > SoundStartMilliseconds;
  if (!sound.IsOpen() || sound.State() == videosound::Playback::Faulted || (ready && !sound.HasAudio()) ||
      (!ready && late)) {
    const uint32_t error = sound.ErrorCode();
    const bool none = (ready && !sound.HasAudio()) || error == videosound::Playback::ErrorSourceNotSupported;
    Log("background: %s (error %u)", none ? "the video has no sound" : "its sound does not play", unsigned(error));
    CloseBackgroundSound();
    return;
  }
  if (!ready) return;
  BackgroundPlayState& play = Atomics().background;
  if (!backgroundSoundLogged_) {
    backgroundSoundLogged_ = true;
    play.soundPlays = true;
    soundmix::SetTrack(BackgroundSlot, backgroundSoundPath_);
    Log("background: its sound plays");
  }
  const float volume = frame_.backgroundVolume;
  soundmix::SetVolume(BackgroundSlot, volume);
  FollowMixOutput(sound, BackgroundSlot, volume, backgroundDeviceChange_, backgroundSoundVolume_);
  if (sound.TakeEnded()) backgroundSoundPlaying_ = false;

  // The sound follows the picture's clock within a quarter second and stops just before its end.
  const double p = play.position;
  const double duration = play.duration;
  const bool playNow = shown && backgroundVideo_.IsOpen() && p >= 0 && !play.paused && !play.ended &&
                       !(duration > 0 && p >= duration - 0.05);
  if (playNow && std::fabs(sound.CurrentTime() - p) > 0.25) sound.SetCurrentTime(p);
  if (playNow != backgroundSoundPlaying_) {
    if (playNow)
      sound.Play();
    else
      sound.Pause();
    backgroundSoundPlaying_ = playNow;
  }
  if (backgroundSoundPlaying_)
    soundmix::SetPlayState(BackgroundSlot, true, sound.CurrentTime());
  else
    soundmix::SetPlayState(BackgroundSlot, false, std::max(p, 0.0));
}

void Engine::TakeBackgroundFrame() {
  BackgroundFrameState& handed = BackgroundFrame();
  if (handed.generation.load() == uploadedGeneration_) return;
  std::lock_guard lock(handed.mutex);
  uploadedGeneration_ = handed.generation.load();
  ++backgroundGeneration_;
  if (handed.pixels.empty() || handed.width < 1 || handed.height < 1) {
    backgroundBitmap_ = gfx::Bitmap();  // no background shows
    return;
  }
  if (backgroundBitmap_ &&
      (backgroundBitmap_.Width() != handed.width || backgroundBitmap_.Height() != handed.height))
    backgroundBitmap_ = gfx::Bitmap();
  if (!backgroundBitmap_) backgroundBitmap_ = gfx::Bitmap::Create(handed.width, handed.height, gfx::AlphaMode::Ignore);
  // A copy that fails leaves no background rather than a stale one.
  if (backgroundBitmap_ && Failed(backgroundBitmap_.CopyFromMemory(handed.pixels.data(), handed.width * 4)))
    backgroundBitmap_ = gfx::Bitmap();
}

void Engine::StepBackground(double nowMs) {
  const bool shown = backgroundVideo_.IsOpen() && frame_.filtersOn;
  if (shown) {
    backgroundVideo_.Step(nowMs, backgroundBitmap_);
    ++backgroundGeneration_;  // the step may have shown a new picture
  }
  BackgroundSoundStep(shown, nowMs);
  if (IsHandedOverBackground(loadedBackgroundName_)) TakeBackgroundFrame();
}

void Engine::StepChoicesAndBackground(int frameIndex, Effect effect, double nowMs) {
  TakeAtomics();
  TakeChoices(frameIndex, effect);
  ApplyBackgroundChange();
  StepBackground(nowMs);
}
