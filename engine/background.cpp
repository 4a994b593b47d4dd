// The background behind the person: a picture file, a video file played by the wall clock,
// or the pictures that the web and window backgrounds hand over.
#include "engine/engine_object.h"

namespace {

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
    EngineAtomics& a = Atomics();
    a.slidePage = 1.0f;
    a.slideA = 0.5f;
    a.slideB = 0.5f;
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
  // The video plays without its sound: the media module has no player for a video's sound
  // yet, so the sound never opens and its per-frame step has nothing to do.
  return S_OK;
}

void Engine::CloseBackgroundSound() { Atomics().background.soundPlays = false; }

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
  if (backgroundBitmap_) backgroundBitmap_.CopyFromMemory(handed.pixels.data(), handed.width * 4);
}

void Engine::StepBackground(double nowMs) {
  const bool shown = backgroundVideo_.IsOpen() && Atomics().filtersOn;
  if (shown) {
    backgroundVideo_.Step(nowMs, backgroundBitmap_);
    ++backgroundGeneration_;  // the step may have shown a new picture
  }
  if (IsHandedOverBackground(loadedBackgroundName_)) TakeBackgroundFrame();
}

void Engine::StepChoicesAndBackground(int frameIndex, Effect effect, double nowMs) {
  TakeChoices(frameIndex, effect);
  ApplyBackgroundChange();
  StepBackground(nowMs);
}
