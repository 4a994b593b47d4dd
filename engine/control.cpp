// The control functions: cheap stores and clamps that never wait for the engine thread.
#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "engine/engine_state.h"

std::mutex EngineStateMutex;

EngineChoices& Choices() {
  static EngineChoices choices;
  return choices;
}

EngineAtomics& Atomics() {
  static EngineAtomics atomics;
  return atomics;
}

PreviewFrameState& PreviewFrame() {
  static PreviewFrameState preview;
  return preview;
}

namespace {

// A non-finite value from outside would reach pixel code through the clamps below, since a
// clamp lets NaN through; such a value is ignored.
bool Usable(float value) { return std::isfinite(value); }

}  // namespace

SourceState EngineSourceState() { return static_cast<SourceState>(Atomics().sourceState.load()); }

void EngineSetShapeFace(int32_t mode) { Atomics().shapeFaces = mode; }

void EngineSetAnimalFace(const std::string& name) {
  std::lock_guard lock(EngineStateMutex);
  Choices().animalFaceName = name;
}

void EngineSetPresenter(bool on) {
  EngineAtomics& a = Atomics();
  a.presenter = on;
  if (!on) {
    a.pointX = -1.0f;
    a.pointing = false;
  }
}

void EngineSetPointingArms(bool on) { Atomics().pointingArms = on; }

void EngineSetSlideTest(float zoom, float x, float y) {
  if (!Usable(zoom) || !Usable(x) || !Usable(y)) return;
  EngineAtomics& a = Atomics();
  a.slidePage = std::clamp(zoom, 1.0f, 4.0f);
  a.slideA = x;
  a.slideB = y;
}

void EngineSetPointScript(const std::string& script) {
  std::lock_guard lock(EngineStateMutex);
  Choices().pointScriptText = script;
}

void EngineSetGreenScreen(bool on, int32_t colour, float strength) {
  if (!Usable(strength)) return;
  EngineAtomics& a = Atomics();
  a.greenScreen = on;
  a.screenColour = std::clamp(colour, 0, 2);
  a.keyStrength = std::clamp(strength, 0.0f, 1.0f);
}

void EngineSetEdge(float edge) {
  if (Usable(edge)) Atomics().edge = std::clamp(edge, 0.0f, 1.0f);
}

void EngineSetEdgeBlend(float blend) {
  if (Usable(blend)) Atomics().edgeBlend = std::clamp(blend, 0.0f, 1.0f);
}

void EngineSetSmallFaces(bool on) { Atomics().smallFaces = on; }

void EngineSetTurnOtherWay() { Atomics().turnOtherWay = true; }

void EngineSetVertical(bool on) {
  EngineAtomics& a = Atomics();
  if (a.vertical.exchange(on) != on) a.sourceReopenRequest = true;
}

void EngineSetVerticalFollow() { Atomics().verticalFollow = true; }

void EngineSetSubject(float scale, float x, float y, float turn) {
  if (!Usable(scale) || !Usable(x) || !Usable(y) || !Usable(turn)) return;
  std::lock_guard lock(EngineStateMutex);
  Choices().subjectFit = ItemFit{{scale, x, y, turn}};
}

std::vector<ObjectBox> EngineObjectBoxes() {
  std::lock_guard lock(EngineStateMutex);
  return Choices().objectBoxes;
}

float EngineFrameMilliseconds() { return Atomics().frameMs; }

bool EngineCameraLinked() { return Atomics().cameraLinked; }

bool EngineFilePosition(double& position, double& duration) {
  const EngineAtomics& a = Atomics();
  position = a.file.position;
  duration = a.file.duration;
  return a.filePlaying;
}

void EngineSetFilePaused(bool paused) { Atomics().file.paused = paused; }

bool EngineFilePaused() { return Atomics().file.paused; }

void EngineSeekFile(double seconds) {
  if (std::isfinite(seconds)) Atomics().file.seekRequest = seconds;
}

bool EngineFileSoundPlaying() { return Atomics().fileSoundPlaying; }
