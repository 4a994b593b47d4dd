// The action dispatcher: every click, mini-window command, phone command and internal
// shortcut ends in RunAction with an action id and its argument. Ids and arguments can come
// from outside (the phone, a scene, a pack), so each is checked before it indexes anything;
// an id or an argument that names nothing changes nothing.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "base/base.h"
#include "library/downloads.h"
#include "media/media.h"
#include "platform/desktop/desktop.h"
#include "platform/ini/ini.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/pointer_input.h"
#include "ui/preview_objects.h"
#include "ui/preview_area.h"
#include "ui/source_menus.h"
#include "ui/ui.h"
#include "ui/unattended_switch.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

enum class Ending { Commit, Repaint, None };

constexpr int32_t FirstActionId = 1;
constexpr int32_t LastActionId = 156;
constexpr int32_t FirstPropObject = 100;

// A position in a list, when the argument names one of its entries.
template <typename List>
bool InRange(int32_t index, const List& list) {
  return index >= 0 && static_cast<size_t>(index) < list.size();
}

// The preview's objects: 0 face, 1 to 4 the worn items, 5 body, 6 visitor, 7 "You", and
// 100 + n for each prop in the room.
bool IsPreviewObjectId(int32_t id) {
  return (id >= 0 && id <= 7) || (id >= FirstPropObject && InRange(id - FirstPropObject, UiChoices.placedProps));
}

void ClearSelectedProp() {
  if (UiChoices.selectedPreviewObject >= FirstPropObject) UiChoices.selectedPreviewObject = -1;
}

// The shape row of the chosen face: cell c of the row to its shape mode. A face with a plain
// picture offers its mouth, mine and the whole face; a limited face as drawn and the whole face.
void ChooseFaceShape(int32_t cell) {
  const FaceChoice choice{UiChoices.faceKind, UiChoices.animalFace, UiChoices.wearItems};
  int32_t mode = cell >= 0 && cell <= 2 ? cell : 0;
  if (AnimalFaceHasPlainPicture(choice)) mode = cell == 1 ? 3 : cell == 2 ? 2 : 0;
  else if (ShapeFacesLimited(choice)) mode = cell == 1 ? 2 : 0;
  SetShapeFacesMode(mode);
}

void MatchTorso() { MatchTorsoToFace(UiChoices.faceKind, UiChoices.animalFace, UiChoices.torso, UiChoices.torsoFit); }

ModelFit& CurrentModelFit() { return UiChoices.modelFits.try_emplace(UiChoices.model).first->second; }

// The Background quick switch: off, or back to the last background that still exists.
void QuickSwitchBackground() {
  UiChoicesRecord& c = UiChoices;
  if (c.backgroundId != "none") {
    c.backgroundId = "none";
    return;
  }
  const std::string& last = c.lastBackground;
  const bool exists = last == "blur" || IsStudioBackground(last) ||
                      std::find(BackgroundList().begin(), BackgroundList().end(), last) !=
                          BackgroundList().end();
  c.backgroundId = exists ? last : "blur";
}

Ending ClickOnPreview() {
  const gfx::Rect& r = UiState.previewRect;
  float u = (UiState.lastPointer.x - r.left) / std::max(1.0f, r.right - r.left);
  const float v = (UiState.lastPointer.y - r.top) / std::max(1.0f, r.bottom - r.top);
  if (UiChoices.mirrorPreview) u = 1 - u;
  const UiChoicesRecord& c = UiChoices;
  if (UiState.assignMode && c.filtersOn && c.faceKind == MyFace) {
    UiState.assignClickWording = true;
    EngineTagAt(u, v);
    return Ending::None;
  }
  bool somethingWorn = false;
  for (int32_t slot = 0; slot < 4; ++slot) somethingWorn = somethingWorn || !WornItemName(slot).empty();
  if (c.filtersOn && (c.faceKind != MyFace || somethingWorn)) {
    UiState.assignClickWording = UiState.assignMode;
    EngineAssignClick(u, v, UiState.assignMode, false);
    return Ending::None;
  }
  UiStatusText = UiState.assignMode ? "Pick a face first, then click the people who should wear it."
                                    : "Pick a filter first, then click someone's face to give it to them too.";
  return Ending::Commit;
}

Ending ClearAllProps() {
  UiChoicesRecord& c = UiChoices;
  if (c.placedProps.empty()) return Ending::None;
  const std::string question = "Clear all " + std::to_string(c.placedProps.size()) +
                               " props from your room?\n\nThey leave the room; their tiles stay, and Undo (Ctrl+Z) "
                               "puts them back.";
  if (!MainWindow || !MainWindow->AskOkCancel("Quillvane", question, ui::MessageKind::Question)) return Ending::None;
  PushUndo(false, false);
  ClearSelectedProp();
  c.placedProps.clear();
  return Ending::Commit;
}

void RemoveAllFilters() {
  UiChoicesRecord& c = UiChoices;
  c.faceKind = MyFace;
  for (std::string& item : c.wearItems) item.clear();
  c.torso.clear();
  c.floatingHead = false;
  c.backgroundId = "none";
  c.look = NoLook;
  c.paint.clear();
  c.model.clear();
  c.visitor.clear();
  c.visitorGhost = false;
  c.placedProps.clear();
  ClearSelectedProp();
  EngineClearTags();
  EngineSetWearerFaceOff(false);
  c.currentSceneId = "builtin.none";
  UiStatusText = "All filters off. Your saved faces and backgrounds are still here.";
}

// The built-in scene waiting for one of its packs to come down; empty when none.
std::string pendingSceneId;

// The first pack of the built-in "Evil Murrel" scene that the catalog lists and that is not
// on disk: its face, then its cave. A pack the catalog does not list is not waited for.
std::optional<size_t> MissingEvilMurrelPack() {
  const std::vector<PackEntry>& catalog = PackCatalog();
  for (const std::string_view id : {"face_evilmurrel", "bg_murrel_cave"})
    for (size_t n = 0; n < catalog.size(); ++n)
      if (catalog[n].id == id && !IsPackInstalled(catalog[n])) return n;
  return std::nullopt;
}

// Whether the scene's face and cave are on disk, whatever the catalog lists now.
bool EvilMurrelContentThere() {
  RefreshAnimalFaceList();
  const auto& animals = ContentLists.animalFaces;
  const auto& backgrounds = BackgroundList();
  return std::find(animals.begin(), animals.end(), "evilmurrel") != animals.end() &&
         std::find(backgrounds.begin(), backgrounds.end(), "murrel_cave.mp4") != backgrounds.end();
}

// The built-in "Evil Murrel" scene, with what is on disk once its packs are there.
void ApplyEvilMurrelScene(const std::string& id) {
  UiChoicesRecord& c = UiChoices;
  pendingSceneId.clear();
  EngineStartFade();
  RefreshAnimalFaceList();
  for (std::string& item : c.wearItems) item.clear();
  c.torso.clear();
  c.paint.clear();
  c.model.clear();
  c.visitor.clear();
  c.look = NoLook;
  c.visitorGhost = false;
  c.placedProps.clear();
  ClearSelectedProp();
  const auto& animals = ContentLists.animalFaces;
  if (std::find(animals.begin(), animals.end(), "evilmurrel") != animals.end()) {
    c.faceKind = Animal;
    c.animalFace = "evilmurrel";
  } else {
    c.faceKind = MyFace;
  }
  c.floatingHead = true;
  c.subjectFit = ItemFit{};
  c.faceFit = ItemFit{{c.faceFit[0], 0, 0, 0}};
  const auto& backgrounds = BackgroundList();
  c.backgroundId = std::find(backgrounds.begin(), backgrounds.end(), "murrel_cave.mp4") != backgrounds.end()
                       ? "murrel_cave.mp4"
                       : "none";
  c.currentSceneId = id;
  UiStatusText = "Scene \u201CEvil Murrel\u201D.";
}

Ending ApplySceneAt(int32_t n) {
  const auto& scenes = ContentLists.scenes;
  if (!InRange(n, scenes)) return Ending::None;
  const SceneEntry& scene = scenes[static_cast<size_t>(n)];
  if (scene.id == "builtin.none") {
    pendingSceneId.clear();
    RunAction(HitRegion{0, 0, 0, 0, ActionId::RemoveAllFilters, 0});
    return Ending::None;
  }
  if (scene.id == "builtin.evilmurrel") {
    // Its face and cave come in packs: the first one missing is fetched, and the scene is
    // applied again when it has come (which fetches the other one if that is missing too).
    if (const std::optional<size_t> missing = MissingEvilMurrelPack()) {
      const PackEntry& pack = PackCatalog()[*missing];
      pendingSceneId = scene.id;
      UiStatusText = "Getting " + pack.title + " (" + FormatByteSize(PackDownloadSize(pack)) + ")\u2026";
      if (PackDownloadProgress(pack) < 0) CallPanel(Panels().downloadPack, "DownloadPack", static_cast<int32_t>(*missing));
      return Ending::Repaint;
    }
    if (!EvilMurrelContentThere()) {
      // The catalog could not be fetched, so the packs cannot be either: the look stays as
      // it is, and the catalog is asked for again for the next try.
      UiStatusText = "Couldn't download " + scene.name + ". Check your internet connection and try again.";
      CallPanel(Panels().startCatalogRefresh, "StartCatalogRefresh");
      return Ending::Repaint;
    }
    ApplyEvilMurrelScene(scene.id);
    return Ending::Commit;
  }
  pendingSceneId.clear();
  ApplySavedScene(scene);
  return Ending::Commit;
}

void ConfirmResetEverything() {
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
  ClearSelectedProp();
  c.photoFaceFit = PhotoFaceFitRecord{};
  if (const std::filesystem::path file = SettingsFilePath(); !file.empty())
    for (const std::string& id : OwnFaceList()) (void)ini::DeleteSection(file, "face." + id);
  UiStatusText = "Everything is back to default.";
  CommitChoices(true);
}

// The actions of faces and looks, wear and body, background and props, slides, scenes and
// the preview. Anything else belongs to the source, recording, sound and page actions.
std::optional<Ending> RunChoiceAction(int32_t kind, int32_t a) {
  UiChoicesRecord& c = UiChoices;
  switch (kind) {
    // Faces and looks.
    case 1: c.filtersOn = !c.filtersOn; return Ending::Commit;
    case 6:
      if (!InRange(a, BuiltInFaces)) return Ending::Commit;
      c.faceKind = BuiltInFaces[static_cast<size_t>(a)].effect;
      if (c.faceKind == MyFace) c.model.clear();
      MatchTorso();
      return Ending::Commit;
    case 35:
      if (!InRange(a, OwnFaceList())) return Ending::None;
      SaveFaceFit();
      c.ownFaceId = OwnFaceList()[static_cast<size_t>(a)];
      LoadFaceFit();
      c.faceKind = Photo;
      return Ending::Commit;
    case 36: CallPanel(Panels().addOwnFace, "AddOwnFace"); return Ending::Commit;
    case 84:
      if (!InRange(a, ContentLists.animalFaces)) return Ending::None;
      c.animalFace = ContentLists.animalFaces[static_cast<size_t>(a)];
      c.faceKind = Animal;
      MatchTorso();
      return Ending::Commit;
    case 37: c.photoFaceFit.photoEyes = a == 0 ? 1 : 0; return Ending::Commit;
    case 38: c.photoFaceFit.photoMouth = a == 0 ? 1 : 0; return Ending::Commit;
    case 39: ChooseFaceShape(a); return Ending::Commit;
    case 19: c.look = InRange(a, UiState.lookChoices) ? UiState.lookChoices[static_cast<size_t>(a)] : NoLook; return Ending::Commit;
    case 20: c.masculine = a == 1; return Ending::Commit;
    case 21: c.look = a == 1 ? OldAge : NoLook; return Ending::Commit;
    case 22: c.paint.clear(); return Ending::Commit;
    case 23:
      c.model = a >= 1 && static_cast<size_t>(a) <= OwnModelList().size()
                    ? OwnModelList()[static_cast<size_t>(a) - 1]
                    : std::string();
      if (a == 0) {
        c.faceKind = MyFace;
        MatchTorso();
      }
      return Ending::Commit;
    case 24: CallPanel(Panels().pickModelFile, "PickModelFile"); return Ending::Commit;
    case 25:
      if (UiToolkit) UiToolkit->OpenWithDesktop(std::string("https://") + ProductWebHost + "/3d/");
      return Ending::Commit;
    case 26: CallPanel(Panels().wearDownload, "WearDownload", a); return Ending::Commit;
    case 27: CurrentModelFit()[10] = static_cast<float>(a + UiState.mouthChoiceBase); return Ending::Commit;
    case 28: CurrentModelFit()[12] = static_cast<float>(a + 1); return Ending::Commit;
    case 128: CallPanel(Panels().openCutTool, "OpenCutTool"); return Ending::None;
    case 136: CallPanel(Panels().cancelModelLoad, "CancelModelLoad"); return Ending::Commit;

    // Wear and body.
    case 5:
      if (InRange(a, UiState.wearSectionTops)) UiState.tabScroll[1] = UiState.wearSectionTops[static_cast<size_t>(a)];
      return Ending::Commit;
    case 7: {
      const int32_t slot = a / 1000, item = a % 1000;
      if (a < 0 || slot > 3) return Ending::Commit;
      if (item == 0) {
        c.wearItems[slot].clear();
      } else if (item <= static_cast<int32_t>(AccessoryCatalog.size()) && AccessoryCatalog[item - 1].slot == slot) {
        c.wearItems[slot] = AccessoryCatalog[item - 1].id;
      }
      return Ending::Commit;
    }
    case 13:
      if (a == 0) c.torso.clear();
      else if (a >= 1 && static_cast<size_t>(a) <= TorsoList().size()) c.torso = TorsoList()[a - 1];
      return Ending::Commit;
    case 14:
      c.floatingHead = !c.floatingHead;
      if (c.floatingHead) UiState.stepOutCardDismissed = false;
      return Ending::Commit;
    case 99: UiState.stepOutCardDismissed = true; return Ending::Commit;
    case 16: UiState.roomCaptureCountdown = 3; return Ending::Commit;
    case 17: EngineClearEmptyRoom(); return Ending::Commit;
    case 18: EngineForgetLearnedRoom(); return Ending::Commit;
    case 15:
      UiPresenterMode = !UiPresenterMode;
      if (UiPresenterMode && c.selectedPreviewObject >= 0) c.selectedPreviewObject = -1;
      EngineSetPresenter(UiPresenterMode);
      return Ending::Commit;
    case 117:
      PresenterSlides.arms = !PresenterSlides.arms;
      EngineSetPointingArms(PresenterSlides.arms);
      CallPanel(Panels().savePresenterSettings, "SavePresenterSettings");
      return Ending::Repaint;
    case 118: EngineFlex(); return Ending::None;
    case 63:
      PushUndo(false, false);
      c.subjectFit = a == 1 ? ItemFit{} : ItemFit{{0.45f, static_cast<float>(a - 1) * 0.245f, 0.0f, 0.0f}};
      return Ending::Commit;
    case 40:
      if (a == 0) c.visitor.clear();
      else if (a >= 1 && static_cast<size_t>(a) <= VisitorList().size()) c.visitor = VisitorList()[a - 1];
      else return Ending::Commit;
      c.visitorFit = ItemFit{};
      return Ending::Commit;
    case 41: EngineSendVisitorNow(); return Ending::Commit;
    case 42: c.visitorGhost = !c.visitorGhost; return Ending::Commit;

    // Background and props.
    case 29: c.backgroundId = BackgroundIdAt(a); return Ending::Commit;
    case 30: CallPanel(Panels().addBackgroundFile, "AddBackgroundFile"); return Ending::Commit;
    case 33: QuickSwitchBackground(); return Ending::Commit;
    case 150: c.backgroundId = "none"; return Ending::Commit;
    case 82: c.greenScreen = !c.greenScreen; return Ending::Commit;
    case 83: c.screenColor = std::clamp(a, 0, 2); return Ending::Commit;
    case 97: c.maskOpen = !c.maskOpen; SaveSettings(); return Ending::Commit;
    case 98: c.propGroup = a == 1 ? 1 : 0; SaveSettings(); return Ending::Commit;
    case 43:
      if (!InRange(a, ContentLists.props)) return Ending::None;
      AddProp(ContentLists.props[static_cast<size_t>(a)]);
      ApplyChoices();
      SaveSettings();
      return Ending::Repaint;
    case 44: {
      if (!InRange(a, c.placedProps)) return Ending::Commit;
      const int32_t id = FirstPropObject + a;
      c.selectedPreviewObject = c.selectedPreviewObject == id ? -1 : id;
      return Ending::Commit;
    }
    case 45:
      if (!InRange(a, c.placedProps)) return Ending::Commit;
      PushUndo(false, false);
      ClearSelectedProp();
      c.placedProps.erase(c.placedProps.begin() + a);
      return Ending::Commit;
    case 88: return ClearAllProps();
    case 89: CallPanel(Panels().pickPropFile, "PickPropFile"); return Ending::None;
    case 46: CallPanel(Panels().downloadPack, "DownloadPack", a); return Ending::None;
    case 53:
      UiState.settingsPageOpen = false;
      CallPanel(Panels().startUpdateCheck, "StartUpdateCheck", true);
      return Ending::Commit;
    case 92: CallPanel(Panels().addYouTubeLink, "AddYouTubeLink"); return Ending::None;
    case 137: CallPanel(Panels().openWindowPicker, "OpenWindowPicker", 0); return Ending::None;
    case 144:
      if (IsWindowBackground(c.backgroundId)) CallPanel(Panels().editWindowBackground, "EditWindowBackground", c.backgroundId);
      return Ending::None;

    // Slides.
    case 111: {
      // The menu opens under the Add button that was clicked.
      const std::optional<HitRegion> button = FindHitRegion(UiState.lastPointer);
      const gfx::Point at = button ? gfx::Point{button->left, button->bottom} : UiState.lastPointer;
      CallPanel(Panels().addSlidesMenu, "AddSlidesMenu", at);
      return Ending::Commit;
    }
    case 112: CallPanel(Panels().showSlide, "ShowSlide", a); return Ending::Commit;
    case 145:
    case 146: return CallPanel(Panels().stepSlide, "StepSlide", kind == 145 ? -1 : 1) ? Ending::Commit : Ending::None;
    case 113:
      EngineRestartBackgroundVideo();
      EngineSetBackgroundVideoPaused(false);
      return Ending::Repaint;
    case 114: {
      double position = 0, duration = 0;
      EngineBackgroundVideoPosition(position, duration);
      if (duration > 0 && position >= duration - 0.05) {
        EngineRestartBackgroundVideo();
        EngineSetBackgroundVideoPaused(false);
      } else {
        EngineSetBackgroundVideoPaused(!EngineBackgroundVideoPaused());
      }
      return Ending::Repaint;
    }
    case 115:
      PresenterSlides.loop = !PresenterSlides.loop;
      EngineSetSlideLoop(PresenterSlides.loop);
      CallPanel(Panels().savePresenterSettings, "SavePresenterSettings");
      return Ending::Repaint;
    case 116:
      PresenterSlides.advance = !PresenterSlides.advance;
      CallPanel(Panels().savePresenterSettings, "SavePresenterSettings");
      return Ending::Repaint;
    case 147: ZoomSlideAt(0.8f, -1, -1); return Ending::Repaint;
    case 148: ZoomSlideAt(1.25f, -1, -1); return Ending::Repaint;
    case 149: ResetSlideZoom(); return Ending::Repaint;

    // Scenes.
    case 31: return ApplySceneAt(a);
    case 32: CallPanel(Panels().saveScene, "SaveScene"); return Ending::Commit;
    case 34: RemoveAllFilters(); return Ending::Commit;

    // The preview, its objects and the Adjust panel.
    case 64:
      if (!IsPreviewObjectId(a)) return Ending::Commit;
      c.selectedPreviewObject = c.selectedPreviewObject == a ? -1 : a;
      return Ending::Commit;
    case 65: Undo(); return Ending::None;
    case 66: Redo(); return Ending::None;
    case 67: ResetPositions(false); return Ending::Commit;
    case 73: return ClickOnPreview();
    case 74:
      EngineClearTags();
      UiStatusText = "Untagged.";
      return Ending::Commit;
    case 87: SetAssignMode(!UiState.assignMode); return Ending::None;
    case 8:
      if (a < 0 || a > 5) return Ending::Commit;
      CallPanel(Panels().openAdjustPanel, "OpenAdjustPanel");
      c.selectedPreviewObject = a;
      return Ending::Commit;
    case 151:
      if (UiState.adjustOpen) CallPanel(Panels().closeAdjustPanel, "CloseAdjustPanel");
      else CallPanel(Panels().openAdjustPanel, "OpenAdjustPanel");
      return Ending::None;
    case 152: CallPanel(Panels().closeAdjustPanel, "CloseAdjustPanel"); return Ending::None;
    case 155:
      // The Adjust editor's Reset: a picked figure part goes back alone; anything else (nothing
      // picked, You, the visitor, a prop) puts back the figure parts that are shown.
      ResetPositions(c.selectedPreviewObject < 0 || c.selectedPreviewObject > 5);
      return Ending::Commit;
    case 156:
      if (a == 0 || a == 1) UiState.adjustSectionOpen[a] = !UiState.adjustSectionOpen[a];
      return Ending::Repaint;
    case 10:
      PushUndo(false, false);
      if (a >= 0 && a < SliderCount()) ResetSlider(SliderBindings[static_cast<size_t>(a)]);
      return Ending::Commit;
    case 9:
    case 12:
    case 76: return Ending::Commit;
    case 11: ConfirmResetEverything(); return Ending::None;
    case 153:
    case 154: return Ending::None;
    default: break;
  }
  // The cut tool's and the window picker's own ids.
  if ((kind >= 129 && kind <= 135) || (kind >= 138 && kind <= 143)) return Ending::Commit;
  return std::nullopt;
}

// Writes one key of settings.ini, when there is a settings file.
void RememberSetting(std::string_view section, std::string_view key, std::string_view value) {
  if (const std::filesystem::path file = SettingsFilePath(); !file.empty()) WriteSetting(file, section, key, value);
}

const char* Flag(bool on) { return on ? "1" : "0"; }

// The Live card's two boxes, as typed, and put back as the form holds them.
LiveFormTexts TypedLiveForm() {
  return {ServerEdit ? ServerEdit->Text() : std::string(), StreamKeyEdit ? StreamKeyEdit->Text() : std::string()};
}

void ShowLiveForm(const LiveFormTexts& form) {
  if (ServerEdit) ServerEdit->SetText(form.server);
  if (StreamKeyEdit) StreamKeyEdit->SetText(form.key);
}

// Keeps what was typed for the chosen service; a notice (the keyring) goes to the status line.
void KeepLiveForm() {
  LiveFormTexts form = TypedLiveForm();
  if (std::string failure = KeepLiveFormLater(UiLiveService, form); !failure.empty()) UiStatusText = failure;
  ShowLiveForm(form);
}

// The service's address at once; its key when the keyring worker has read it. The key box
// takes the focus then, unless the service needs its server typed first.
void OpenLiveForm(int service) {
  ShowLiveForm({LoadLiveServer(service), std::string()});
  const bool serverFirst = service == 0 || service == 3;
  if (serverFirst && ServerEdit) ServerEdit->Focus();
  LoadLiveKeyLater(service, [service, serverFirst](const std::string& key) {
    if (!UiState.livePanelOpen || UiLiveService != service || !StreamKeyEdit) return;
    StreamKeyEdit->SetText(key);
    if (!serverFirst) StreamKeyEdit->Focus();
  });
}

Ending ToggleLivePanel() {
  UiStateRecord& s = UiState;
  if (UiLiveSince != 0 || UiLiveConnecting) {
    EndLiveStream();
    return Ending::Commit;
  }
  // Closing the card by its own button keeps what was typed, as a click beside it does.
  if (s.livePanelOpen) KeepLiveForm();
  s.livePanelOpen = !s.livePanelOpen;
  if (!s.livePanelOpen) return Ending::Commit;
  // Opening the card is the user acting on the key again: a keyring that could not be used
  // is asked again.
  AskKeyringAgainForLive();
  // TikTok and Custom need the server typed; the others come with theirs.
  OpenLiveForm(UiLiveService);
  return Ending::Commit;
}

Ending ChooseLiveService(int32_t service) {
  KeepLiveForm();
  UiLiveService = std::clamp(service, 0, 3);
  UiState.liveService = UiLiveService;
  RememberSetting("live", "service", std::to_string(UiLiveService));
  OpenLiveForm(UiLiveService);
  return Ending::Commit;
}

Ending GoLiveFromCard(int32_t pictureToStream) {
  LiveFormTexts form = TypedLiveForm();
  UiState.livePanelOpen = false;
  GoLive(form, pictureToStream == 1);
  ShowLiveForm(form);
  if (UiLiveConnecting) {
    UiLiveSince = 0;
    Bands.picturesLeftOutSeen = 0;
    Bands.slowWarningSince = 0;
  }
  return Ending::Commit;
}

Ending RecordLoopSoon() {
  constexpr int LoopCountdownSeconds = 3;
  UiState.unattendedPageOpen = false;
  if (EngineSourceState() != SourceRunning) {
    UiStatusText = "Turn your camera on first: the loop is recorded from it.";
    return Ending::Commit;
  }
  UiState.loopCountdown = LoopCountdownSeconds;
  UiStatusText = "Get ready: sit the way you sit when you're listening.";
  return Ending::Commit;
}

Ending CancelLoopRecording() {
  if (UiState.loopCountdown != 0) UiState.loopCountdown = 0;
  else EngineCancelLoopRecording();
  UiStatusText = "Loop recording cancelled.";
  return Ending::Commit;
}

// The hear (104) or send (105) flag of a mix row: 0 the video file, 1 the clip, 2 the
// background video. The sound threads read the flags as they mix.
Ending ToggleMixFlag(bool hear, int32_t row) {
  static constexpr const char* HearKeys[] = {"videoHear", "clipHear", "bgHear"};
  static constexpr const char* SendKeys[] = {"videoSend", "clipSend", "bgSend"};
  const size_t r = static_cast<size_t>(std::clamp(row, 0, 2));
  soundmix::MixState& mix = soundmix::GetMixState();
  std::atomic<bool>& flag = hear ? mix.hear[r] : mix.send[r];
  const bool on = !flag.load(std::memory_order_acquire);
  flag.store(on, std::memory_order_release);
  RememberSetting("quillvane", hear ? HearKeys[r] : SendKeys[r], Flag(on));
  if (MainWindow) MainWindow->Invalidate();
  return Ending::Commit;
}

// A folder of the user's opened in the desktop's file manager, made first when missing.
void OpenFolder(const std::filesystem::path& folder) {
  if (folder.empty() || !UiToolkit) return;
  std::error_code ignored;  // a folder that exists already is fine
  std::filesystem::create_directories(folder, ignored);
  UiToolkit->OpenWithDesktop(ui::FileUri(folder));
}

// The teleprompter's regions: the window switches to the Script tab itself where a command
// needs a script and there is none, and saves and repaints after.
Ending RunPrompterRegion(int32_t kind, int32_t a) {
  constexpr int32_t ScriptTab = 5;
  constexpr int32_t CommandNew = 6, CommandShowOrScriptTab = 9, CommandFollowOrScriptTab = 10;
  const bool noScript = PrompterScriptId.empty();
  if (kind == 79 && a == CommandFollowOrScriptTab && noScript) {
    UiState.currentTab = ScriptTab;
    return Ending::Repaint;
  }
  if (kind == 79 && a == CommandShowOrScriptTab && noScript && !PrompterShowing) UiState.currentTab = ScriptTab;
  if (kind == 79 && (a < 0 || a > 10)) {
    SaveSettings();
    return Ending::Repaint;
  }
  if (kind == 80 && a < 0) return Ending::Repaint;
  CallPanel(PrompterHook.runAction, "the teleprompter", ActionFromNumber(kind), a);
  SyncPrompterTimer();
  if (kind == 79 && a == CommandNew && PrompterEdit) PrompterEdit->Focus();
  SaveSettings();
  return Ending::Repaint;
}

// The source, recording, live, unattended, sound, teleprompter and page actions.
Ending RunOtherAction(int32_t kind, int32_t a) {
  UiChoicesRecord& c = UiChoices;
  UiStateRecord& s = UiState;
  switch (kind) {
    // Source and camera.
    case 91:
    case 96: PickVideoFile(); return Ending::Commit;
    case 93: EngineSetFilePaused(!EngineFilePaused()); return Ending::Commit;
    case 94: ChooseSourceRow(a); return Ending::Commit;
    case 95: RemoveRecentVideoFile(a); return Ending::Commit;
    case 75: c.mirrorPreview = !c.mirrorPreview; return Ending::Commit;

    // Recording and live.
    case 57: ToggleRecording(); return Ending::Commit;
    case 58:
      c.verticalVideo = !c.verticalVideo;
      UiVerticalChoice = c.verticalVideo;
      EngineSetVertical(c.verticalVideo);
      UiStatusText = c.verticalVideo ? "Vertical: recordings and streams are a tall video. The frame stays where you "
                                       "put it: drag a dimmed side to move it. Your call still gets the whole picture."
                                     : "Recordings are the wide picture again.";
      return Ending::Commit;
    case 59: return ToggleLivePanel();
    case 60: return ChooseLiveService(a);
    case 61: s.livePanelOpen = false; return Ending::Commit;
    case 62: return GoLiveFromCard(a);

    // Unattended.
    case 47:
      s.settingsPageOpen = false;
      s.unattendedPageOpen = !s.unattendedPageOpen;
      if (s.unattendedPageOpen) RefreshLoopInfo();
      return Ending::Commit;
    case 48: {
      static constexpr float LoopLengths[] = {10, 20, 30, 60};
      c.loopSeconds = LoopLengths[std::clamp(a, 0, 3)];
      SaveSettings();
      return Ending::Commit;
    }
    case 49: return RecordLoopSoon();
    case 50:
      s.unattendedPageOpen = false;
      SetUnattended(true);
      return Ending::Commit;
    case 51: SetUnattended(false); return Ending::Commit;
    case 52: return CancelLoopRecording();

    // Sound and voice.
    case 77:
      VoiceMode() = std::clamp(a, 0, 4);
      ApplyVoice(true);
      return Ending::Repaint;
    case 78:
      if (VoiceTestRunning()) StopVoiceTest();
      else StartVoiceTest(ChosenMicrophone);
      return Ending::Repaint;
    case 100: {
      videosound::Player& player = videosound::GetPlayer();
      player.Play(!player.playing.load());
      return Ending::Commit;
    }
    case 101:
      c.muteMicForClip = !c.muteMicForClip;
      soundmix::PushMixOptions(c.micVolume, c.muteMicForClip);
      RememberSetting("quillvane", "muteMicForClip", Flag(c.muteMicForClip));
      return Ending::Commit;
    case 103:
      c.mixerOpen = !c.mixerOpen;
      if (c.mixerOpen) c.audioOutputs = ListAudioOutputs();
      else StopVoiceTest();
      RememberSetting("quillvane", "mixerOpen", Flag(c.mixerOpen));
      if (MainWindow) MainWindow->Invalidate();
      return Ending::Commit;
    case 104:
    case 105: return ToggleMixFlag(kind == 104, a);

    // The teleprompter.
    case 79:
    case 80: return RunPrompterRegion(kind, a);
    case 81:
      c.prompterFont = std::clamp(a, 0, 3);
      SaveSettings();
      return Ending::Repaint;

    // Pages, windows and the application.
    case 3:
      s.settingsPageOpen = !s.settingsPageOpen;
      s.unattendedPageOpen = false;
      StopVoiceTest();
      return Ending::Commit;
    case 4:
      if (a >= 0 && a < static_cast<int32_t>(s.tabScroll.size())) s.currentTab = a;
      return Ending::Commit;
    case 54: OpenFolder(UserFolder()); return Ending::None;
    case 55: OpenFolder(VideosFolder().empty() ? std::filesystem::path() : VideosFolder() / "Quillvane"); return Ending::None;
    case 56:
      // The placeholder draws the button only where the desktop has the page.
      if (!desktop::OpenCameraSettingsPage()) Log("window: the desktop's camera settings page could not be opened");
      return Ending::None;
    case 68:
      ShowMiniWindow(true);
      GrowMiniForPresenter();
      if (MiniShown && MainWindow) MainWindow->Hide();
      return Ending::None;
    case 69:
      if (MainWindow) {
        MainWindow->Show();
        MainWindow->Raise();
      }
      ShowMiniWindow(false);
      return Ending::None;
    case 70:
      c.miniStrip = !c.miniStrip;
      ResizeMiniWindow();
      SaveSettings();
      return Ending::None;
    case 72:
      // The set-up page is seen once: the next start goes straight to the window.
      s.welcomeShowing = false;
      RememberSetting("quillvane", "welcome", "1");
      return Ending::Commit;
    case 85:
      if (!s.phonePageOpen) {
        OpenPhonePage();
        return Ending::Repaint;
      }
      s.settingsPageOpen = false;
      s.unattendedPageOpen = false;
      s.phonePageOpen = false;
      CallPanel(PhoneRemoteHook.phonePage, "ClosePhonePairing", false);
      return Ending::Repaint;
    case 86: CallPanel(PhoneRemoteHook.forgetPhone, "ForgetPhone", a); return Ending::Repaint;
    case 108:
      s.controlsTab = std::clamp(a, 0, 2);
      RememberSetting("quillvane", "controlsTab", a != 0 ? "1" : "0");
      return Ending::Repaint;
    default: break;
  }
  if (Panels().controlsAction && Panels().controlsAction(ActionFromNumber(kind), a)) return Ending::None;
  // An id with no action of its own commits and does nothing else: a phone may send any id.
  return Ending::Commit;
}

// The source and device actions. A menu opens under the button that was clicked; an action
// from elsewhere (the phone, a script) opens it where the last paint drew that button.
std::optional<Ending> RunSourceAction(const HitRegion& region) {
  const bool drawn = region.right > region.left && region.bottom > region.top;
  const auto anchor = [&](gfx::Point& kept) {
    if (drawn) kept = {region.left, region.bottom};
  };
  switch (region.kind) {
    case ActionId::CameraMenu: anchor(MenuAnchors.camera); ShowCameraMenu(); return Ending::None;
    case ActionId::MicrophoneMenu: anchor(MenuAnchors.microphone); ShowMicrophoneMenu(); return Ending::None;
    case ActionId::ChooseCamera: anchor(MenuAnchors.camera); return UseOnlyCamera() ? Ending::Commit : Ending::None;
    default: return std::nullopt;
  }
}

}  // namespace

void OpenPhonePage() {
  UiState.settingsPageOpen = false;
  UiState.unattendedPageOpen = false;
  UiState.phonePageOpen = true;
  if (PhoneRemoteHook.phonePage) PhoneRemoteHook.phonePage(true);
  if (MainWindow) MainWindow->Invalidate();
}

void AddProp(const std::string& name) {
  PushUndo(false, false);
  PropPlacement prop;
  prop.name = name;
  // Side by side from the middle outwards, so a new prop does not hide the one before.
  const size_t n = UiChoices.placedProps.size();
  prop.x = (n % 2 == 0 ? 1.0f : -1.0f) * 0.15f * static_cast<float>((n + 1) / 2);
  UiChoices.placedProps.push_back(std::move(prop));
}

void ResumePendingScene(bool downloadSucceeded) {
  if (pendingSceneId.empty()) return;
  const std::string id = std::exchange(pendingSceneId, std::string());
  if (!downloadSucceeded) return;
  const auto& scenes = ContentLists.scenes;
  for (size_t n = 0; n < scenes.size(); ++n)
    if (scenes[n].id == id) return RunAction(HitRegion{0, 0, 0, 0, ActionId::ApplyScene, static_cast<int32_t>(n)});
}

void RunAction(const HitRegion& region) {
  const int32_t kind = ActionNumber(region.kind);
  Ending ending = Ending::Commit;
  if (kind >= FirstActionId && kind <= LastActionId) {
    std::optional<Ending> choice = RunSourceAction(region);
    if (!choice) choice = RunChoiceAction(kind, region.index);
    ending = choice ? *choice : RunOtherAction(kind, region.index);
  }
  if (ending == Ending::Commit) CommitChoices(true);
  else if (ending == Ending::Repaint && MainWindow) MainWindow->Invalidate();
}
