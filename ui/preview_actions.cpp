// The actions of the preview, its objects and the Adjust panel, and "Reset everything".
#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/ini/ini.h"
#include "ui/action_table.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/pointer_input.h"
#include "ui/preview_objects.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

// The preview's objects: 0 face, 1 to 4 the worn items, 5 body, 6 visitor, 7 "You", and
// 100 + n for each prop in the room.
bool IsPreviewObjectId(int32_t id) {
  // Ids between the fixed objects and the first prop are refused, and so is a prop id past the end
  // of the list: with two props, 101 passes and 102 does not.
  return (id >= 0 && id <= 7) || (id >= FirstPropObject && InRange(id - FirstPropObject, UiChoices.placedProps));
}

// Turns the pointer's place into fractions of the picture, then either tags the person there,
// hands the click to the engine's assigning, or explains in the status text what to pick first.
Ending ClickOnPreview() {
  const gfx::Rect& r = UiState.previewRect;
  // The floor of 1 avoids dividing by zero on an empty preview. With the preview from 100 to 900
  // and the pointer at 300, u is 0.25.
  float u = (UiState.lastPointer.x - r.left) / std::max(1.0f, r.right - r.left);
  const float v = (UiState.lastPointer.y - r.top) / std::max(1.0f, r.bottom - r.top);
  // The mirrored preview is flipped only when drawn, so the click is flipped back to the engine's
  // picture: 0.25 becomes 0.75.
  if (UiChoices.mirrorPreview) u = 1 - u;
  const UiChoicesRecord& c = UiChoices;
  // Tested before the worn items, so in assign mode with the user's own face a click tags even
  // when something is worn.
  if (UiState.assignMode && c.filtersOn && c.faceKind == MyFace) {
    UiState.assignClickWording = true;
    EngineTagAt(u, v);
    return Ending::Nothing;
  }
  bool somethingWorn = false;
  for (int32_t slot = 0; slot < 4; ++slot) somethingWorn = somethingWorn || !WornItemName(slot).empty();
  if (c.filtersOn && (c.faceKind != MyFace || somethingWorn)) {
    UiState.assignClickWording = UiState.assignMode;
    EngineAssignClick(u, v, UiState.assignMode, false);
    return Ending::Nothing;
  }
  // Reached with filters off, or with the user's own face and nothing worn. Assign mode gets here
  // only with filters off, as the branches above take its other cases.
  UiStatusText = UiState.assignMode ? "Pick a face first, then click the people who should wear it."
                                    : "Pick a filter first, then click someone's face to give it to them too.";
  return Ending::Commit;
}

void ConfirmResetEverything() {
  // Nothing is touched before the user agrees, and without a main window to ask in, the reset does
  // not run.
  if (!MainWindow ||
      !MainWindow->AskOkCancel("Reset everything to default?",
                               "Turns off every face, accessory, body and background, and puts every size, position "
                               "and slider back to where it started. Your saved faces, scenes, backgrounds and loop "
                               "are kept.",
                               ui::MessageKind::Warning))
    return;
  UiChoicesRecord& c = UiChoices;
  c.faceKind = MyFace;
  c.faceFit = ItemFit{};
  for (std::string& item : c.wearItems) item.clear();
  c.wearFits.fill(ItemFit{});
  c.torso.clear();
  c.torsoFit = ItemFit{};
  c.floatingHead = false;
  c.headSize = 1;
  c.look = NoLook;
  c.lookStrength = 1;
  c.paint.clear();
  c.model.clear();
  c.backgroundId = "none";
  c.visitor.clear();
  c.visitorFit = ItemFit{};
  c.visitorEvery = 15;
  c.visitorGhost = false;
  c.cutEdge = 0.35f;
  c.cutEdgeBlend = 0.5f;
  c.greenScreen = false;
  c.screenColor = 0;
  c.keyStrength = 0.5f;
  c.placedProps.clear();
  // Comes after the props are gone, since a selected prop would now point at nothing.
  ClearSelectedProp();
  c.photoFaceFit = PhotoFaceFitRecord{};
  // Each own face also has a section in the settings file, which resetting the record would leave
  // behind. A failed delete is ignored and the reset carries on.
  if (const std::filesystem::path file = SettingsFilePath(); !file.empty())
    for (const std::string& id : OwnFaceList()) (void)ini::DeleteSection(file, "face." + id);
  UiStatusText = "Everything is back to default.";
  // A single commit after all the fields, so no half-reset state is handed on.
  CommitChoices(true);
}

}  // namespace

void AddPreviewActions(ActionTable& table) {
  table.Add(ActionId::SelectPreviewObject, [](const HitRegion& r) {
    if (!IsPreviewObjectId(r.index)) return Ending::Commit;
    // A second click on the selected object lets go of it; -1 means nothing is selected.
    UiChoices.selectedPreviewObject = UiChoices.selectedPreviewObject == r.index ? -1 : r.index;
    return Ending::Commit;
  });
  table.Add(ActionId::Undo, [](const HitRegion&) {
    Undo();
    return Ending::Nothing;
  });
  table.Add(ActionId::Redo, [](const HitRegion&) {
    Redo();
    return Ending::Nothing;
  });
  table.Add(ActionId::ResetPositions, [](const HitRegion&) {
    ResetPositions(false);
    return Ending::Commit;
  });
  table.Add(ActionId::PreviewClick, [](const HitRegion&) { return ClickOnPreview(); });
  table.Add(ActionId::Untag, [](const HitRegion&) {
    EngineClearTags();
    UiStatusText = "Untagged.";
    return Ending::Commit;
  });
  table.Add(ActionId::ToggleAssign, [](const HitRegion&) {
    SetAssignMode(!UiState.assignMode);
    return Ending::Nothing;
  });
  table.Add(ActionId::OpenAdjust, [](const HitRegion& r) {
    // Only the face, worn items and body open the panel this way. The visitor, "You" and the props
    // leave it and the selection alone.
    if (r.index < 0 || r.index > 5) return Ending::Commit;
    CallPanel(Panels().openAdjustPanel, "OpenAdjustPanel");
    // Set after the panel's open call, so this object is the one selected when the commit follows.
    UiChoices.selectedPreviewObject = r.index;
    return Ending::Commit;
  });
  table.Add(ActionId::ToggleAdjust, [](const HitRegion&) {
    if (UiState.adjustOpen) CallPanel(Panels().closeAdjustPanel, "CloseAdjustPanel");
    else CallPanel(Panels().openAdjustPanel, "OpenAdjustPanel");
    return Ending::Nothing;
  });
  table.Add(ActionId::CloseAdjust, [](const HitRegion&) {
    CallPanel(Panels().closeAdjustPanel, "CloseAdjustPanel");
    return Ending::Nothing;
  });
  table.Add(ActionId::ResetAdjust, [](const HitRegion&) {
    // The Adjust editor's Reset: a picked figure part goes back alone; anything else (nothing
    // picked, You, the visitor, a prop) puts back the figure parts that are shown.
    const int32_t picked = UiChoices.selectedPreviewObject;
    // True asks for all the shown figure parts: picked 3 gives false and resets that item alone,
    // while -1, 7 or 102 give true.
    ResetPositions(picked < 0 || picked > 5);
    return Ending::Commit;
  });
  table.Add(ActionId::AdjustSection, [](const HitRegion& r) {
    // There are just two sections, and folding one changes no choice, so a repaint is enough.
    if (r.index == 0 || r.index == 1) UiState.adjustSectionOpen[r.index] = !UiState.adjustSectionOpen[r.index];
    return Ending::Repaint;
  });
  table.Add(ActionId::ResetSlider, [](const HitRegion& r) {
    // Has to come before the reset, while the slider's old value is still there to be kept.
    PushUndo(false, false);
    if (r.index >= 0 && r.index < SliderCount()) ResetSlider(SliderBindings[static_cast<size_t>(r.index)]);
    return Ending::Commit;
  });
  table.Add(ActionId::ResetEverything, [](const HitRegion&) {
    // The reset does its own commit and a declined question changes nothing, so nothing is left to
    // follow here.
    ConfirmResetEverything();
    return Ending::Nothing;
  });
  // The Adjust panel's own regions: its body and card take the click and nothing follows.
  table.Add(ActionId::AdjustPanel, [](const HitRegion&) { return Ending::Nothing; });
  table.Add(ActionId::AdjustCard, [](const HitRegion&) { return Ending::Nothing; });
}
