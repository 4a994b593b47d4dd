// What the wearer's face wears beyond the character pictures: the animal face of the packs,
// reloaded when its name changes, the microphone's level that widens its eyes, and the worn
// items of the frame's choices.
#include <algorithm>
#include <cmath>

#include "engine/cutout_stage.h"
#include "engine/engine_object.h"
#include "engine/tracking_stage.h"

void Engine::LoadChangedAnimalFace() {
  if (frame_.animalFaceName == loadedAnimalFaceName_) return;
  // The name is kept first, so a face that does not load is tried once, not every frame.
  loadedAnimalFaceName_ = frame_.animalFaceName;
  figures_.LoadAnimalFace(loadedAnimalFaceName_);
}

std::unique_ptr<figures::FacePicture> Engine::LoadFacePicture(const std::string& path) {
  std::unique_ptr<figures::FacePicture> picture = figures::LoadFacePicture(
      path, figures::PhotoFaceFilesFor(path, UserFolder()), faceModels_, tracking_->Mesh(), cutOutStage_->CutOut(),
      CurrentCutOutSettings());
  // The face models looked at the photo: live tracking starts with a fresh search.
  tracking_->RestartWearer();
  return picture;
}

void Engine::LoadChangedFacePicture() {
  if (frame_.customFacePath != loadedFacePath_) {
    // The path is kept first, so a photo that cannot be read is tried once, not every frame.
    loadedFacePath_ = frame_.customFacePath;
    figures_.SetFacePicture(nullptr);
    if (!loadedFacePath_.empty()) {
      std::unique_ptr<figures::FacePicture> picture = LoadFacePicture(loadedFacePath_);
      if (!picture) Log("face picture: cannot read %s", loadedFacePath_.c_str());
      figures_.SetFacePicture(std::move(picture));
    }
  }
  const figures::FacePicture* picture = figures_.LoadedFacePicture();
  const figures::PhotoFaceTuning& tuning = frame_.photoFaceTuning;
  if (picture && (picture->neckValue != tuning.neck || picture->longHairValue != tuning.longHair))
    figures_.RemaskFacePicture(tuning.neck, tuning.longHair);
}

float Engine::MicrophoneLevel() {
  if (options_.loud >= 0) return options_.loud;
  const float peak = microphonePeak_.Peak();
  const float level = std::clamp((20.0f * std::log10(std::max(peak, 0.00001f)) + 60.0f) / 60.0f, 0.0f, 1.0f);
  microphoneLevel_ = std::max(level, 0.8f * microphoneLevel_);
  return microphoneLevel_;
}

std::array<int32_t, 4> Engine::WornRows() const {
  std::array<int32_t, 4> rows{-1, -1, -1, -1};
  if (options_.plain || !frame_.filtersOn) return rows;
  for (int32_t slot = 0; slot < 4; ++slot) rows[slot] = figures::Figures::WornItemRow(slot, frame_.wearNames[slot]);
  return rows;
}

bool Engine::ItemsWorn() const {
  const std::array<int32_t, 4> rows = WornRows();
  return std::any_of(rows.begin(), rows.end(), [](int32_t row) { return row >= 0; });
}
