/*
 * Writes test values into the state the window reads: single values go straight into the shared
 * atomics, object boxes and recording results go in under their locks. Each Take function clears
 * its request flag in the same step that reads it, so one request is reported once.
 */
#include "tests/engine/engine_stand_in.h"

#include <utility>

#include "engine/engine_state.h"

namespace qvtest {

void PublishSourceState(SourceState state) { Atomics().sourceState = state; }

void PublishObjectBoxes(std::vector<ObjectBox> boxes) {
  MutexLock lock(EngineStateMutex);
  Choices().objectBoxes = std::move(boxes);
}

void PublishModelReport(int32_t fileTriangles, int32_t drawnTriangles, bool mouthRig) {
  EngineAtomics& a = Atomics();
  a.modelFileTriangles = fileTriangles;
  a.modelDrawnTriangles = drawnTriangles;
  a.modelHasMouthRig = mouthRig;
}

void PublishTorsoHasFlex(bool flexes) { Atomics().torsoHasFlex = flexes; }

void PublishTagResult(int32_t result) { Atomics().tagResult = result; }

void PublishLoopRecordingState(LoopRecordingState state) { Atomics().loopRecordingState = state; }

void PublishBackgroundVideoEnded(bool ended) { Atomics().background.ended = ended; }

void PublishRecordingResult(RecordingOutcome result, const std::string& path) {
  RecordingResultState& recording = RecordingResult();
  // Result and path change under one lock, so a reader holding it can't pair a new result with an
  // old path.
  std::lock_guard lock(recording.mutex);
  recording.result = result;
  recording.path = path;
}

bool TakeFlexRequest() { return Atomics().flexRequest.exchange(false); }

bool TakeCameraReopenRequest() { return Atomics().cameraReopenRequest.exchange(false); }

bool TakeBackgroundRestartRequest() { return Atomics().background.restartRequest.exchange(false); }

std::optional<AssignClick> TakeAssignClick() {
  AssignRequest& assign = Atomics().assign;
  // Claims the click before its fields are read; with none waiting, makeWearer stays untouched.
  if (!assign.clickPending.exchange(false)) return std::nullopt;
  AssignClick click;
  click.x = assign.clickX;
  click.y = assign.clickY;
  click.onOffMode = assign.onOffMode;
  // Cleared with its click so the next one doesn't inherit it; onOffMode is only read.
  click.makeWearer = assign.makeWearer.exchange(false);
  return click;
}

}  // namespace qvtest
