// What the wearer's face wears beyond the character pictures: the animal face of the packs,
// reloaded when its name changes, and the microphone's level that widens its eyes.
#include <algorithm>
#include <cmath>

#include "engine/engine_object.h"

void Engine::LoadChangedAnimalFace() {
  if (frame_.animalFaceName == loadedAnimalFaceName_) return;
  // The name is kept first, so a face that does not load is tried once, not every frame.
  loadedAnimalFaceName_ = frame_.animalFaceName;
  figures_.LoadAnimalFace(loadedAnimalFaceName_);
}

float Engine::MicrophoneLevel() {
  if (options_.loud >= 0) return options_.loud;
  const float peak = microphonePeak_.Peak();
  const float level = std::clamp((20.0f * std::log10(std::max(peak, 0.00001f)) + 60.0f) / 60.0f, 0.0f, 1.0f);
  microphoneLevel_ = std::max(level, 0.8f * microphoneLevel_);
  return microphoneLevel_;
}
