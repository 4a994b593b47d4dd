// The actions of faces and looks, wear and body.
#include <string>

#include "library/downloads.h"
#include "ui/action_table.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

// The shape row of the chosen face: cell c of the row to its shape mode. A face with a plain
// picture offers its mouth, mine and the whole face; a limited face as drawn and the whole face.
void ChooseFaceShape(int32_t cell) {
  const FaceChoice choice{UiChoices.faceKind, UiChoices.animalFace, UiChoices.wearItems};
  // The starting value stands when neither branch below applies: cells 0 to 2 are the modes
  // themselves, and a cell outside that range counts as 0.
  int32_t mode = cell >= 0 && cell <= 2 ? cell : 0;
  // Cells and modes part ways here: with a plain picture, cell 1 is mode 3 and cell 2 is mode 2.
  // The limited row has the whole face in its second cell, so there cell 1 is mode 2.
  if (AnimalFaceHasPlainPicture(choice)) mode = cell == 1 ? 3 : cell == 2 ? 2 : 0;
  else if (ShapeFacesLimited(choice)) mode = cell == 1 ? 2 : 0;
  SetShapeFacesMode(mode);
}

// Reads the face from UiChoices at the time of the call, so a handler must set faceKind and
// animalFace before it.
void MatchTorso() { MatchTorsoToFace(UiChoices.faceKind, UiChoices.animalFace, UiChoices.torso, UiChoices.torsoFit); }

// The first call for a model inserts a default fit under its name; later calls return the stored
// one untouched. With no model chosen, the entry is the one under the empty name.
ModelFit& CurrentModelFit() { return UiChoices.modelFits.try_emplace(UiChoices.model).first->second; }

}  // namespace

// The handlers capture nothing and look up the shared state when they run, so lists that change
// after registration are seen as they are at the click.
void AddFaceActions(ActionTable& table) {
  // Faces and looks.
  table.Add(ActionId::ToggleFilters, [](const HitRegion&) {
    UiChoices.filtersOn = !UiChoices.filtersOn;
    return Ending::Commit;
  });
  table.Add(ActionId::BuiltInFace, [](const HitRegion& r) {
    if (!InRange(r.index, BuiltInFaces)) return Ending::Commit;
    UiChoices.faceKind = BuiltInFaces[static_cast<size_t>(r.index)].effect;
    // Going back to one's own face also takes the model off; the other built-in faces leave it
    // chosen.
    if (UiChoices.faceKind == MyFace) UiChoices.model.clear();
    MatchTorso();
    return Ending::Commit;
  });
  table.Add(ActionId::OwnPhotoFace, [](const HitRegion& r) {
    if (!InRange(r.index, OwnFaceList())) return Ending::Nothing;
    WearOwnPhotoFace(OwnFaceList()[static_cast<size_t>(r.index)]);
    return Ending::Commit;
  });
  table.Add(ActionId::AddOwnFace, [](const HitRegion&) {
    CallPanel(Panels().addOwnFace, "AddOwnFace");
    return Ending::Commit;
  });
  table.Add(ActionId::AnimalFace, [](const HitRegion& r) {
    if (!InRange(r.index, ContentLists.animalFaces)) return Ending::Nothing;
    UiChoices.animalFace = ContentLists.animalFaces[static_cast<size_t>(r.index)];
    // Both the animal and the kind have to be in place before the torso is matched to them.
    UiChoices.faceKind = Animal;
    MatchTorso();
    return Ending::Commit;
  });
  table.Add(ActionId::PhotoEyes, [](const HitRegion& r) {
    UiChoices.photoFaceFit.photoEyes = r.index == 0 ? 1 : 0;
    return Ending::Commit;
  });
  table.Add(ActionId::PhotoMouth, [](const HitRegion& r) {
    UiChoices.photoFaceFit.photoMouth = r.index == 0 ? 1 : 0;
    return Ending::Commit;
  });
  table.Add(ActionId::FaceShape, [](const HitRegion& r) {
    ChooseFaceShape(r.index);
    return Ending::Commit;
  });
  table.Add(ActionId::TouchUpLook, [](const HitRegion& r) {
    // An index outside the current choices takes the look off instead of keeping the old one.
    UiChoices.look = InRange(r.index, UiState.lookChoices) ? UiState.lookChoices[static_cast<size_t>(r.index)] : NoLook;
    return Ending::Commit;
  });
  table.Add(ActionId::Masculine, [](const HitRegion& r) {
    UiChoices.masculine = r.index == 1;
    return Ending::Commit;
  });
  table.Add(ActionId::OldAge, [](const HitRegion& r) {
    // Age shares the look field with TouchUpLook: turning it on replaces a touch-up look, and
    // turning it off clears whichever look was worn.
    UiChoices.look = r.index == 1 ? OldAge : NoLook;
    return Ending::Commit;
  });
  table.Add(ActionId::ClearPaint, [](const HitRegion&) {
    UiChoices.paint.clear();
    return Ending::Commit;
  });
  table.Add(ActionId::ChooseModel, [](const HitRegion& r) {
    const int32_t a = r.index;
    // Cell 0 is no model, so the list is counted from 1: with two models, 1 and 2 pick entries 0
    // and 1, while 3 clears the choice.
    UiChoices.model = a >= 1 && static_cast<size_t>(a) <= OwnModelList().size()
                          ? OwnModelList()[static_cast<size_t>(a) - 1]
                          : std::string();
    // Only cell 0 resets the face; picking a model leaves faceKind as it was.
    if (a == 0) {
      UiChoices.faceKind = MyFace;
      MatchTorso();
    }
    return Ending::Commit;
  });
  table.Add(ActionId::PickModelFile, [](const HitRegion&) {
    CallPanel(Panels().pickModelFile, "PickModelFile");
    return Ending::Commit;
  });
  table.Add(ActionId::FindModelsOnline, [](const HitRegion&) {
    if (UiToolkit) UiToolkit->OpenWithDesktop(std::string("https://") + ProductWebHost + "/3d/");
    return Ending::Commit;
  });
  table.Add(ActionId::DownloadModel, [](const HitRegion& r) {
    CallPanel(Panels().wearDownload, "WearDownload", r.index);
    return Ending::Commit;
  });
  table.Add(ActionId::ModelMouth, [](const HitRegion& r) {
    // The cell is relative to the first mouth offered: with a base of 2, cell 1 stores 3.
    CurrentModelFit().mouthStyle = static_cast<float>(r.index + UiState.mouthChoiceBase);
    return Ending::Commit;
  });
  table.Add(ActionId::ModelDetail, [](const HitRegion& r) {
    CurrentModelFit().detail = static_cast<float>(r.index + 1);
    return Ending::Commit;
  });
  table.Add(ActionId::OpenCutTool, [](const HitRegion&) {
    CallPanel(Panels().openCutTool, "OpenCutTool");
    return Ending::Nothing;
  });
  table.Add(ActionId::CancelModelLoad, [](const HitRegion&) {
    CallPanel(Panels().cancelModelLoad, "CancelModelLoad");
    return Ending::Commit;
  });

  // Wear and body.
  table.Add(ActionId::WearSection, [](const HitRegion& r) {
    if (InRange(r.index, UiState.wearSectionTops))
      UiState.tabScroll[1] = UiState.wearSectionTops[static_cast<size_t>(r.index)];
    return Ending::Commit;
  });
  table.Add(ActionId::WearItem, [](const HitRegion& r) {
    // One number carries both parts: 2005 is slot 2, item 5, which is catalog entry 4 because item
    // 0 means nothing worn.
    const int32_t a = r.index, slot = a / 1000, item = a % 1000;
    if (a < 0 || slot > 3) return Ending::Commit;
    if (item == 0) {
      UiChoices.wearItems[slot].clear();
    } else if (item <= static_cast<int32_t>(AccessoryCatalog.size()) && AccessoryCatalog[item - 1].slot == slot) {
      // Reached only when the catalog entry belongs to this slot; otherwise the slot keeps what it
      // had.
      UiChoices.wearItems[slot] = AccessoryCatalog[item - 1].id;
    }
    return Ending::Commit;
  });
  table.Add(ActionId::ChooseTorso, [](const HitRegion& r) {
    const int32_t a = r.index;
    // Counted from 1 like the models, but an index past the end keeps the present torso.
    if (a == 0) UiChoices.torso.clear();
    else if (a >= 1 && static_cast<size_t>(a) <= TorsoList().size()) UiChoices.torso = TorsoList()[a - 1];
    return Ending::Commit;
  });
  table.Add(ActionId::ToggleFloatingHead, [](const HitRegion&) {
    UiChoices.floatingHead = !UiChoices.floatingHead;
    // Undoes an earlier StepOutNotNow, so the dismissal lasts only until the floating head is next
    // turned on.
    if (UiChoices.floatingHead) UiState.stepOutCardDismissed = false;
    return Ending::Commit;
  });
  table.Add(ActionId::StepOutNotNow, [](const HitRegion&) {
    UiState.stepOutCardDismissed = true;
    return Ending::Commit;
  });
  table.Add(ActionId::CaptureEmptyRoom, [](const HitRegion&) {
    UiState.roomCaptureCountdown = 3;
    return Ending::Commit;
  });
  table.Add(ActionId::ClearEmptyRoom, [](const HitRegion&) {
    EngineClearEmptyRoom();
    return Ending::Commit;
  });
  table.Add(ActionId::ForgetLearnedRoom, [](const HitRegion&) {
    EngineForgetLearnedRoom();
    return Ending::Commit;
  });
  table.Add(ActionId::TogglePresenter, [](const HitRegion&) {
    UiPresenterMode = !UiPresenterMode;
    // A selected preview object doesn't stay selected into presenter mode; -1 means none.
    if (UiPresenterMode && UiChoices.selectedPreviewObject >= 0) UiChoices.selectedPreviewObject = -1;
    EngineSetPresenter(UiPresenterMode);
    return Ending::Commit;
  });
  table.Add(ActionId::TogglePointingArms, [](const HitRegion&) {
    PresenterSlides.arms = !PresenterSlides.arms;
    EngineSetPointingArms(PresenterSlides.arms);
    CallPanel(Panels().savePresenterSettings, "SavePresenterSettings");
    return Ending::Repaint;
  });
  table.Add(ActionId::Flex, [](const HitRegion&) {
    EngineFlex();
    return Ending::Nothing;
  });
  table.Add(ActionId::PlaceSubject, [](const HitRegion& r) {
    // Must come before the assignment, while subjectFit still holds the old placement.
    PushUndo(false, false);
    // Cell 1 is the default fit. Cells 0 and 2 share the first value, 0.45, and differ in the
    // second: -0.245 and 0.245.
    UiChoices.subjectFit =
        r.index == 1 ? ItemFit{} : ItemFit{0.45f, static_cast<float>(r.index - 1) * 0.245f, 0.0f, 0.0f};
    return Ending::Commit;
  });
  table.Add(ActionId::ChooseVisitor, [](const HitRegion& r) {
    const int32_t a = r.index;
    if (a == 0) UiChoices.visitor.clear();
    else if (a >= 1 && static_cast<size_t>(a) <= VisitorList().size()) UiChoices.visitor = VisitorList()[a - 1];
    else return Ending::Commit;
    // Clearing or choosing a visitor resets the fit, even when the same one is chosen again; an
    // index past the list has already returned and changes neither.
    UiChoices.visitorFit = ItemFit{};
    return Ending::Commit;
  });
  table.Add(ActionId::SendVisitorNow, [](const HitRegion&) {
    EngineSendVisitorNow();
    return Ending::Commit;
  });
  table.Add(ActionId::ToggleGhostVisitor, [](const HitRegion&) {
    // Kept apart from the visitor: ChooseVisitor leaves this flag alone, so it carries over to the
    // next one.
    UiChoices.visitorGhost = !UiChoices.visitorGhost;
    return Ending::Commit;
  });
}
