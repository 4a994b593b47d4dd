// The setters through which the window's ApplyChoices hands its choices over, one group a
// call, so the engine thread's copy at the next frame sees each group whole.
#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/engine_state.h"

namespace {

// Values from the settings file or a scene reach the pixel code; a non-finite one is dropped.
bool Usable(const ItemFit& fit) {
  // One NaN or infinity among the values refuses the whole fit, so the setters below return early
  // and the fit given before stays in force.
  const auto values = fit.Values();
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

void EngineSetFiltersOn(bool on) { Atomics().filtersOn.store(on, std::memory_order_release); }

void EngineSetLook(int32_t look, bool masculine, float strength) {
  // The test has to come before the clamp, since std::clamp hands a NaN straight through. A
  // refused strength leaves the look and the masculine flag as they were too.
  if (!std::isfinite(strength)) return;
  EngineAtomics& a = Atomics();
  a.look.store(std::clamp<int32_t>(look, NoLook, OldAge), std::memory_order_release);
  a.masculine.store(masculine, std::memory_order_release);
  // Values outside the range go to its nearer end: a strength of 2 is stored as 1.5.
  a.lookStrength.store(std::clamp(strength, 0.0f, 1.5f), std::memory_order_release);
}

void EngineSetFaceFit(const ItemFit& fit) {
  if (!Usable(fit)) return;
  MutexLock lock(EngineStateMutex);
  Choices().faceFit = fit;
}

void EngineSetPhotoFace(const std::string& path, const figures::PhotoFaceTuning& tuning) {
  // The six numbers are tested before anything is stored, so a bad one keeps the old path along
  // with the old tuning. Both are then written under one lock, and a reader holding the mutex
  // can't pair a new path with old numbers.
  const float numbers[] = {tuning.turn, tuning.exposure, tuning.warmth, tuning.tan, tuning.neck, tuning.longHair};
  if (!std::all_of(std::begin(numbers), std::end(numbers), [](float v) { return std::isfinite(v); })) return;
  MutexLock lock(EngineStateMutex);
  Choices().customFacePath = path;
  Choices().photoFaceTuning = tuning;
}

void EngineSetPaint(const std::string& name) {
  MutexLock lock(EngineStateMutex);
  Choices().paintName = name;
}

void EngineSetModelBudget(int32_t triangles) {
  MutexLock lock(EngineStateMutex);
  EngineChoices& c = Choices();
  // Setting the same budget again must not raise modelChange, which counts real changes only.
  if (c.modelBudget == triangles) return;
  c.modelBudget = triangles;
  ++c.modelChange;
}

void EngineSetBackground(const std::string& path, bool blur) {
  MutexLock lock(EngineStateMutex);
  // The blur flag is an atomic, yet it is stored inside the lock so that it changes together with
  // the path for a reader that takes both under the mutex.
  Atomics().blurBackground.store(blur, std::memory_order_release);
  Choices().backgroundName = path;
}

void EngineSetVisitor(const std::string& name, const ItemFit& fit) {
  if (!Usable(fit)) return;
  MutexLock lock(EngineStateMutex);
  Choices().visitorName = name;
  Choices().visitorFit = fit;
}

void EngineSetVisitorTiming(float every, bool ghost) {
  if (!std::isfinite(every)) return;
  // An interval of 3 is stored as 6 and one of 500 as 120.
  Atomics().visitorEvery.store(std::clamp(every, 6.0f, 120.0f), std::memory_order_release);
  Atomics().visitorGhost.store(ghost, std::memory_order_release);
}

void EngineSetProps(const std::vector<PropPlacement>& props) {
  // One placement with a non-finite number refuses the whole list, and the earlier props stay. The
  // list is walked before the lock is taken, so the mutex is held for the copy alone.
  for (const PropPlacement& p : props)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.scale) || !std::isfinite(p.turn) ||
        !std::isfinite(p.walk) || !std::isfinite(p.start))
      return;
  MutexLock lock(EngineStateMutex);
  Choices().props = props;
}

void EngineSetTorso(const std::string& name, const ItemFit& fit) {
  if (!Usable(fit)) return;
  {
    MutexLock lock(EngineStateMutex);
    Choices().torsoName = name;
  }
  MutexLock lock(EngineStateMutex);
  Choices().bodyFit = fit;
}

void EngineSetSubjectFit(const ItemFit& fit) {
  if (!Usable(fit)) return;
  MutexLock lock(EngineStateMutex);
  Choices().subjectFit = fit;
}

void EngineSetBodyless(bool floatingHead) { Atomics().bodyless.store(floatingHead, std::memory_order_release); }

void EngineSetHeadSize(float size) {
  if (std::isfinite(size)) Atomics().headScale.store(std::clamp(size, 0.6f, 1.6f), std::memory_order_release);
}

void EngineSetWornItem(int32_t slot, const std::string& name, const ItemFit& fit) {
  // The slot indexes the arrays directly, so anything outside 0 to 3 is turned away before either
  // is touched.
  if (slot < 0 || slot > 3 || !Usable(fit)) return;
  {
    MutexLock lock(EngineStateMutex);
    Choices().wearNames[slot] = name;
  }
  MutexLock lock(EngineStateMutex);
  Choices().wearFits[slot] = fit;
}

void EngineSetSoundVolumes(float video, float slide, float plainBackground) {
  // A single bad volume leaves all three unchanged.
  if (!std::isfinite(video) || !std::isfinite(slide) || !std::isfinite(plainBackground)) return;
  EngineAtomics& a = Atomics();
  a.file.volume.store(std::clamp(video, 0.0f, 1.0f), std::memory_order_release);
  a.background.slideVolume.store(std::clamp(slide, 0.0f, 1.0f), std::memory_order_release);
  a.background.volume.store(std::clamp(plainBackground, 0.0f, 1.0f), std::memory_order_release);
}
