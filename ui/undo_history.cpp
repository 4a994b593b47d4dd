// Undo and redo of placements: where things stand and how big they are, which props are in
// the room and, for a step recorded because something was taken out, that thing itself. The
// history lives in memory only.
#include <algorithm>

#include "ui/choices.h"
#include "ui/ui.h"
#include "ui/window_state.h"

// Gives PushUndo its time in milliseconds; as a replaceable function it lets the coalescing run on
// another clock.
std::function<uint64_t()> UndoClock = [] { return static_cast<uint64_t>(NowMilliseconds()); };

namespace {

// PushUndo alone enforces this. Undo moves a step across and Redo moves one back, so the two
// stacks together stay within it too.
constexpr size_t MaxUndoSteps = 60;
// Wheel steps closer together than this make one step.
constexpr uint64_t CoalesceMilliseconds = 700;

std::vector<UndoSnapshot> undoStack;  // oldest first
std::vector<UndoSnapshot> redoStack;  // the most recent undo last
uint64_t lastUndoPushTime = 0;

// Props compare by name and place; the phase of their walk is not part of where they stand.
bool PlacedPropsEqual(const std::vector<PropPlacement>& a, const std::vector<PropPlacement>& b) {
  // The four-iterator form also compares the lengths, so lists of different sizes are unequal.
  // Order counts as well.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const PropPlacement& p, const PropPlacement& q) {
    return p.name == q.name && p.x == q.x && p.y == q.y && p.scale == q.scale && p.turn == q.turn && p.walk == q.walk;
  });
}

}  // namespace

UndoSnapshot CaptureUndoSnapshot() {
  const UiChoicesRecord& c = UiChoices;
  UndoSnapshot s;
  s.faceKind = c.faceKind;
  s.torso = c.torso;
  s.visitor = c.visitor;
  for (int32_t slot = 0; slot < 4; ++slot) s.wornItems[slot] = WornItemName(slot);
  s.faceFit = c.faceFit;
  s.wearFits = c.wearFits;
  s.torsoFit = c.torsoFit;
  s.visitorFit = c.visitorFit;
  s.subjectFit = c.subjectFit;
  s.photoFacePlacement = {c.photoFaceFit.x, c.photoFaceFit.y, c.photoFaceFit.tilt};
  s.placedProps = c.placedProps;
  return s;
}

bool SnapshotsEqual(const UndoSnapshot& a, const UndoSnapshot& b) {
  return a.faceKind == b.faceKind && a.torso == b.torso && a.visitor == b.visitor && a.wornItems == b.wornItems &&
         a.faceFit == b.faceFit && a.wearFits == b.wearFits && a.torsoFit == b.torsoFit &&
         a.visitorFit == b.visitorFit && a.subjectFit == b.subjectFit &&
         a.photoFacePlacement == b.photoFacePlacement && PlacedPropsEqual(a.placedProps, b.placedProps);
}

// Records the state as it is now, so call it before making the change.
void PushUndo(bool coalesce, bool restoreRemoved) {
  const uint64_t now = UndoClock();
  const uint64_t previous = lastUndoPushTime;
  // Set even when the call is then coalesced, so the window slides. Coalescing calls at 10000,
  // 10500 and 11000 ms make one step; the next at 11700 is exactly 700 later and records again.
  lastUndoPushTime = now;
  if (coalesce && now - previous < CoalesceMilliseconds) return;
  UndoSnapshot snapshot = CaptureUndoSnapshot();
  snapshot.restoreRemoved = restoreRemoved;
  if (undoStack.empty() || !SnapshotsEqual(undoStack.back(), snapshot)) {
    undoStack.push_back(std::move(snapshot));
    if (undoStack.size() > MaxUndoSteps) undoStack.erase(undoStack.begin());
  }
  // The redo steps led on from a state that this new change replaces.
  redoStack.clear();
}

void Undo() {
  const UndoSnapshot present = CaptureUndoSnapshot();
  // A step that would change nothing (a drag let go where it began) is dropped.
  while (!undoStack.empty() && SnapshotsEqual(undoStack.back(), present)) undoStack.pop_back();
  if (undoStack.empty()) return;
  UndoSnapshot step = std::move(undoStack.back());
  undoStack.pop_back();
  // Reached only once a step is found, so an Undo with nothing to do leaves the redo steps alone.
  redoStack.push_back(present);
  ApplyUndoSnapshot(step);
  UiStatusText = "Undone.";
}

void Redo() {
  if (redoStack.empty()) return;
  UndoSnapshot step = std::move(redoStack.back());
  redoStack.pop_back();
  // Pushed directly, because PushUndo would clear the remaining redo steps and could skip this
  // one.
  undoStack.push_back(CaptureUndoSnapshot());
  ApplyUndoSnapshot(step);
  UiStatusText = "Redone.";
}

// Removed items go back before the fits, since each fit is restored only if the names match by
// then.
void ApplyUndoSnapshot(const UndoSnapshot& snapshot) {
  UiChoicesRecord& c = UiChoices;
  // Only empty places are filled, so an item put on since the removal stays.
  if (snapshot.restoreRemoved) {
    if (c.torso.empty()) c.torso = snapshot.torso;
    if (c.visitor.empty()) c.visitor = snapshot.visitor;
    for (int32_t slot = 0; slot < 4; ++slot)
      if (c.wearItems[slot].empty()) c.wearItems[slot] = snapshot.wornItems[slot];
  }
  // A fit goes back only onto the item it belonged to.
  if (c.faceKind == snapshot.faceKind) {
    c.faceFit = snapshot.faceFit;
    c.photoFaceFit.x = snapshot.photoFacePlacement.x;
    c.photoFaceFit.y = snapshot.photoFacePlacement.y;
    c.photoFaceFit.tilt = snapshot.photoFacePlacement.tilt;
  }
  for (int32_t slot = 0; slot < 4; ++slot)
    if (WornItemName(slot) == snapshot.wornItems[slot]) c.wearFits[slot] = snapshot.wearFits[slot];
  if (c.torso == snapshot.torso) c.torsoFit = snapshot.torsoFit;
  if (c.visitor == snapshot.visitor) c.visitorFit = snapshot.visitorFit;
  // The subject fit is tied to no item name, so it goes back unconditionally.
  c.subjectFit = snapshot.subjectFit;
  if (!PlacedPropsEqual(c.placedProps, snapshot.placedProps)) {
    c.placedProps = snapshot.placedProps;
    // Ids from 100 are indices into placedProps, and in the replaced list the same index could
    // mean another prop or none.
    if (c.selectedPreviewObject >= 100) c.selectedPreviewObject = -1;
  }
  ApplyChoices();
  SaveSettings();
  if (MainWindow) MainWindow->Invalidate();
}

// Ids 1 to 4 are the worn slots 0 to 3, 5 the torso, 6 the visitor, and 100 upwards the props.
// Returns false, with nothing recorded or changed, when the id matches nothing present.
bool RemoveSelectedObject() {
  UiChoicesRecord& c = UiChoices;
  const int32_t id = c.selectedPreviewObject;
  if (id >= 100) {
    const size_t index = static_cast<size_t>(id - 100);
    // With three props, id 103 gives index 3 and is refused.
    if (index >= c.placedProps.size()) return false;
    // No restoreRemoved needed: applying a snapshot puts back the whole prop list.
    PushUndo(false, false);
    c.placedProps.erase(c.placedProps.begin() + static_cast<std::ptrdiff_t>(index));
  } else if (id >= 1 && id <= 4) {
    if (c.wearItems[id - 1].empty()) return false;
    PushUndo(false, true);
    c.wearItems[id - 1].clear();
  } else if (id == 5) {
    if (c.torso.empty()) return false;
    PushUndo(false, true);
    c.torso.clear();
  } else if (id == 6) {
    if (c.visitor.empty()) return false;
    PushUndo(false, true);
    c.visitor.clear();
    // Reset after the push, so the snapshot still holds the old fit for Undo.
    c.visitorFit = ItemFit{};
  } else {
    return false;
  }
  c.selectedPreviewObject = -1;
  ApplyChoices();
  SaveSettings();
  if (MainWindow) MainWindow->Invalidate();
  return true;
}

// Makes the same comparison as Undo but drops nothing, so asking leaves the history unchanged.
bool UndoAvailable() {
  const UndoSnapshot present = CaptureUndoSnapshot();
  return std::any_of(undoStack.begin(), undoStack.end(),
                     [&](const UndoSnapshot& step) { return !SnapshotsEqual(step, present); });
}

const std::vector<UndoSnapshot>& UndoSteps() { return undoStack; }
const std::vector<UndoSnapshot>& RedoSteps() { return redoStack; }

void ClearUndoHistory() {
  undoStack.clear();
  redoStack.clear();
  lastUndoPushTime = 0;
}
