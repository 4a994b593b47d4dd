// Stands in for the engine thread in tests that run the window's code without one: what the
// engine would publish for the window, and the one-shot requests it would take at its next
// frame. What the setters stored is read back through EngineReadChoices (engine/engine.h).
// Any thread, as the engine's own hand-overs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace qvtest {

void PublishSourceState(SourceState state);
// The items drawn in the last frame, as EngineObjectBoxes gives them.
void PublishObjectBoxes(std::vector<ObjectBox> boxes);
// What a model load left, as EngineLoadedModelReport gives it.
void PublishModelReport(int32_t fileTriangles, int32_t drawnTriangles, bool mouthRig);
void PublishTorsoHasFlex(bool flexes);
void PublishTagResult(int32_t result);  // a TagResult's number, or one outside them
void PublishLoopRecordingState(LoopRecordingState state);
void PublishBackgroundVideoEnded(bool ended);
// A recording's end, as the recording's finish leaves it.
void PublishRecordingResult(RecordingOutcome result, const std::string& path);

// The requests, taken: true (or the click) when one was waiting.
bool TakeFlexRequest();
bool TakeCameraReopenRequest();
bool TakeBackgroundRestartRequest();
std::optional<AssignClick> TakeAssignClick();

}  // namespace qvtest
