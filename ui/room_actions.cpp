// The actions of the background and props, the slides and the scenes.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "library/downloads.h"
#include "ui/action_table.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/preview_objects.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

// The Background quick switch: off, or back to the last background that still exists.
void QuickSwitchBackground() {
  UiChoicesRecord& c = UiChoices;
  // Switching off only changes backgroundId; lastBackground is read here and not written, so it
  // must already hold the background to come back to.
  if (c.backgroundId != "none") {
    c.backgroundId = "none";
    return;
  }
  const std::string& last = c.lastBackground;
  const bool exists = last == "blur" || IsStudioBackground(last) ||
                      std::find(BackgroundList().begin(), BackgroundList().end(), last) != BackgroundList().end();
  // A last background that was deleted, or none at all, gives the blur, so switching on has a
  // visible effect.
  c.backgroundId = exists ? last : "blur";
}

Ending ClearAllProps() {
  UiChoicesRecord& c = UiChoices;
  if (c.placedProps.empty()) return Ending::Nothing;
  const std::string question = "Clear all " + std::to_string(c.placedProps.size()) +
                               " props from your room?\n\nThey leave the room; their tiles stay, and Undo (Ctrl+Z) "
                               "puts them back.";
  // Without a window there is nobody to ask, which counts as Cancel: the props stay and no undo
  // step is made.
  if (!MainWindow || !MainWindow->AskOkCancel("Quillvane", question, ui::MessageKind::Question)) return Ending::Nothing;
  // The undo step has to be taken while the list is still full; after the clear there would be
  // nothing to put back.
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
  // The selected object may be one of the props just cleared, so its selection goes with them.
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
  // The result is an index into PackCatalog, the form the downloadPack hook takes, and holds only
  // as long as the catalog keeps its order. The outer loop runs over the ids, so the face wins
  // wherever it is listed: with the cave at 2 and the face at 5, both missing, the result is 5.
  const std::vector<PackEntry>& catalog = PackCatalog();
  for (const std::string_view id : {"face_evilmurrel", "bg_murrel_cave"})
    for (size_t n = 0; n < catalog.size(); ++n)
      if (catalog[n].id == id && !IsPackInstalled(catalog[n])) return n;
  return std::nullopt;
}

// Whether the scene's face and cave are on disk, whatever the catalog lists now.
bool EvilMurrelContentThere() {
  // The face list is read anew, since a pack may have come down after it was last filled.
  RefreshAnimalFaceList();
  const auto& animals = ContentLists.animalFaces;
  const auto& backgrounds = BackgroundList();
  return std::find(animals.begin(), animals.end(), "evilmurrel") != animals.end() &&
         std::find(backgrounds.begin(), backgrounds.end(), "murrel_cave.mp4") != backgrounds.end();
}

// The built-in "Evil Murrel" scene, with what is on disk once its packs are there.
void ApplyEvilMurrelScene(const std::string& id) {
  UiChoicesRecord& c = UiChoices;
  // The scene is being applied now, so a later download must not apply it a second time over what
  // the user has chosen since.
  pendingSceneId.clear();
  // The fade is started before the first choice changes, so that it begins from the old look.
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
  // The face and the cave are each looked up once more, so an id that is not in its list is never
  // chosen: the fallbacks are the user's own face and no background.
  if (std::find(animals.begin(), animals.end(), "evilmurrel") != animals.end()) {
    c.faceKind = Animal;
    c.animalFace = "evilmurrel";
  } else {
    c.faceKind = MyFace;
  }
  c.floatingHead = true;
  c.subjectFit = ItemFit{};
  // Keeps the user's face scale and zeroes the other three numbers: a scale of 1.2 with any
  // offsets becomes 1.2, 0, 0, 0.
  c.faceFit = ItemFit{c.faceFit.scale, 0, 0, 0};
  const auto& backgrounds = BackgroundList();
  c.backgroundId = std::find(backgrounds.begin(), backgrounds.end(), "murrel_cave.mp4") != backgrounds.end()
                       ? "murrel_cave.mp4"
                       : "none";
  c.currentSceneId = id;
  UiStatusText = "Scene \u201CEvil Murrel\u201D.";
}

// Three ways lead through here: "builtin.none" runs the remove-all action, "builtin.evilmurrel"
// may first wait for its packs, and other ids are applied from the scenes file. Picking a scene of
// the first or last kind cancels a wait that is still open. An index outside the list does
// nothing.
Ending ApplySceneAt(int32_t n) {
  const auto& scenes = ContentLists.scenes;
  if (!InRange(n, scenes)) return Ending::Nothing;
  const SceneEntry& scene = scenes[static_cast<size_t>(n)];
  if (scene.id == "builtin.none") {
    pendingSceneId.clear();
    // The nested action ends with its own Commit, so this one returns Nothing and the choices are
    // not committed twice.
    RunAction(HitRegion{0, 0, 0, 0, ActionId::RemoveAllFilters, 0});
    return Ending::Nothing;
  }
  if (scene.id == "builtin.evilmurrel") {
    // Its face and cave come in packs: the first one missing is fetched, and the scene is
    // applied again when it has come (which fetches the other one if that is missing too).
    if (const std::optional<size_t> missing = MissingEvilMurrelPack()) {
      const PackEntry& pack = PackCatalog()[*missing];
      // Remembered before the download is asked for, so that ResumePendingScene finds the id even
      // if the download ends quickly.
      pendingSceneId = scene.id;
      UiStatusText = "Getting " + pack.title + " (" + FormatByteSize(PackDownloadSize(pack)) + ")\u2026";
      // Progress below 0 means this pack is not being fetched. If it already is, pressing the
      // scene again only renews the wait and does not start a second download.
      if (PackDownloadProgress(pack) < 0)
        CallPanel(Panels().downloadPack, "DownloadPack", static_cast<int32_t>(*missing));
      return Ending::Repaint;
    }
    if (!EvilMurrelContentThere()) {
      // The catalog could not be fetched, so the packs cannot be either: the look stays as
      // it is, and the catalog is asked for again for the next try.
      UiStatusText = "Couldn't download " + scene.name + ". Check your internet connection and try again.";
      CallPanel(Panels().startCatalogRefresh, "StartCatalogRefresh");
      return Ending::Repaint;
    }
    // Reached only with both the face and the cave in their lists.
    ApplyEvilMurrelScene(scene.id);
    return Ending::Commit;
  }
  pendingSceneId.clear();
  ApplySavedScene(scene);
  return Ending::Commit;
}

}  // namespace

// Puts the prop at the end of the list, so the ids of the props placed before it, which are built
// from their index, stay right. Applying and saving are left to the caller.
void AddProp(const std::string& name) {
  PushUndo(false, false);
  PropPlacement prop;
  prop.name = name;
  // Side by side from the middle outwards, so a new prop does not hide the one before.
  const size_t n = UiChoices.placedProps.size();
  // The integer division gives the distance and the parity the side: props 0 to 4 get x = 0,
  // -0.15, 0.15, -0.30, 0.30.
  prop.x = (n % 2 == 0 ? 1.0f : -1.0f) * 0.15f * static_cast<float>((n + 1) / 2);
  UiChoices.placedProps.push_back(std::move(prop));
}

// Called when a download has ended, without being told which. After a success the scene action
// runs again and checks the packs afresh, so it waits on if one is still missing; after a failure
// the wait is given up.
void ResumePendingScene(bool downloadSucceeded) {
  if (pendingSceneId.empty()) return;
  // Emptied before the action runs, because ApplySceneAt may set it again for the second pack, and
  // clearing it afterwards would lose that.
  const std::string id = std::exchange(pendingSceneId, std::string());
  if (!downloadSucceeded) return;
  const auto& scenes = ContentLists.scenes;
  // The list may have been refreshed during the download, so the scene is found again by id and
  // not by a remembered index. If it is gone, nothing happens.
  for (size_t n = 0; n < scenes.size(); ++n)
    if (scenes[n].id == id) return RunAction(HitRegion{0, 0, 0, 0, ActionId::ApplyScene, static_cast<int32_t>(n)});
}

// Each handler gets the pressed region, whose index says which tile, slide or scene was meant, and
// returns an Ending that tells the caller what is left to do. Indexes into the lists of props and
// scenes are checked first, since a region drawn earlier can outlast its entry.
void AddRoomActions(ActionTable& table) {
  // Background and props.
  table.Add(ActionId::ChooseBackground, [](const HitRegion& r) {
    UiChoices.backgroundId = BackgroundIdAt(r.index);
    return Ending::Commit;
  });
  table.Add(ActionId::AddBackgroundFile, [](const HitRegion&) {
    CallPanel(Panels().addBackgroundFile, "AddBackgroundFile");
    return Ending::Commit;
  });
  table.Add(ActionId::QuickSwitchBackground, [](const HitRegion&) {
    QuickSwitchBackground();
    return Ending::Commit;
  });
  table.Add(ActionId::StopWindowBackground, [](const HitRegion&) {
    UiChoices.backgroundId = "none";
    return Ending::Commit;
  });
  table.Add(ActionId::ToggleGreenScreen, [](const HitRegion&) {
    UiChoices.greenScreen = !UiChoices.greenScreen;
    return Ending::Commit;
  });
  table.Add(ActionId::ScreenColour, [](const HitRegion& r) {
    UiChoices.screenColor = std::clamp(r.index, 0, 2);
    return Ending::Commit;
  });
  table.Add(ActionId::ToggleMask, [](const HitRegion&) {
    UiChoices.maskOpen = !UiChoices.maskOpen;
    SaveSettings();
    return Ending::Commit;
  });
  table.Add(ActionId::PropGroup, [](const HitRegion& r) {
    // Anything but 1 counts as group 0, so the stored value stays a valid group.
    UiChoices.propGroup = r.index == 1 ? 1 : 0;
    SaveSettings();
    return Ending::Commit;
  });
  table.Add(ActionId::AddProp, [](const HitRegion& r) {
    if (!InRange(r.index, ContentLists.props)) return Ending::Nothing;
    AddProp(ContentLists.props[static_cast<size_t>(r.index)]);
    // This handler applies and saves by itself, so it ends with Repaint and not with Commit.
    ApplyChoices();
    SaveSettings();
    return Ending::Repaint;
  });
  table.Add(ActionId::SelectRoomProp, [](const HitRegion& r) {
    UiChoicesRecord& c = UiChoices;
    if (!InRange(r.index, c.placedProps)) return Ending::Commit;
    const int32_t id = FirstPropObject + r.index;
    // A second press on the selected prop takes the selection away; -1 stands for nothing
    // selected.
    c.selectedPreviewObject = c.selectedPreviewObject == id ? -1 : id;
    return Ending::Commit;
  });
  table.Add(ActionId::RemoveRoomProp, [](const HitRegion& r) {
    UiChoicesRecord& c = UiChoices;
    if (!InRange(r.index, c.placedProps)) return Ending::Commit;
    PushUndo(false, false);
    // Selection is by index, and erasing moves the later props down by one: with prop 2 removed, a
    // selection of prop 3 would suddenly mean the former prop 4.
    ClearSelectedProp();
    c.placedProps.erase(c.placedProps.begin() + r.index);
    return Ending::Commit;
  });
  table.Add(ActionId::ClearAllProps, [](const HitRegion&) { return ClearAllProps(); });
  table.Add(ActionId::AddOwnProp, [](const HitRegion&) {
    CallPanel(Panels().pickPropFile, "PickPropFile");
    return Ending::Nothing;
  });
  table.Add(ActionId::DownloadPack, [](const HitRegion& r) {
    CallPanel(Panels().downloadPack, "DownloadPack", r.index);
    return Ending::Nothing;
  });
  table.Add(ActionId::CheckForUpdates, [](const HitRegion&) {
    UiState.settingsPageOpen = false;
    CallPanel(Panels().startUpdateCheck, "StartUpdateCheck", true);
    return Ending::Commit;
  });
  table.Add(ActionId::AddYouTubeLink, [](const HitRegion&) {
    CallPanel(Panels().addYouTubeLink, "AddYouTubeLink");
    return Ending::Nothing;
  });
  table.Add(ActionId::OpenWindowPicker, [](const HitRegion&) {
    CallPanel(Panels().openWindowPicker, "OpenWindowPicker", 0);
    return Ending::Nothing;
  });
  table.Add(ActionId::EditWindowBackground, [](const HitRegion&) {
    if (IsWindowBackground(UiChoices.backgroundId))
      CallPanel(Panels().editWindowBackground, "EditWindowBackground", UiChoices.backgroundId);
    return Ending::Nothing;
  });

  // Slides.
  table.Add(ActionId::AddSlidesMenu, [](const HitRegion&) {
    // The menu opens under the Add button that was clicked.
    const std::optional<HitRegion> button = FindHitRegion(UiState.lastPointer);
    // If no region lies under the pointer any more, the menu opens at the pointer itself.
    const gfx::Point at = button ? gfx::Point{button->left, button->bottom} : UiState.lastPointer;
    CallPanel(Panels().addSlidesMenu, "AddSlidesMenu", at);
    return Ending::Commit;
  });
  table.Add(ActionId::ShowSlide, [](const HitRegion& r) {
    CallPanel(Panels().showSlide, "ShowSlide", r.index);
    return Ending::Commit;
  });
  table.Add(ActionId::PreviousSlide, [](const HitRegion&) {
    // Commits only when the call reports true; otherwise nothing is applied or saved.
    return CallPanel(Panels().stepSlide, "StepSlide", -1) ? Ending::Commit : Ending::Nothing;
  });
  table.Add(ActionId::NextSlide, [](const HitRegion&) {
    return CallPanel(Panels().stepSlide, "StepSlide", 1) ? Ending::Commit : Ending::Nothing;
  });
  table.Add(ActionId::RestartSlideVideo, [](const HitRegion&) {
    EngineRestartBackgroundVideo();
    EngineSetBackgroundVideoPaused(false);
    return Ending::Repaint;
  });
  table.Add(ActionId::PlayPauseSlideVideo, [](const HitRegion&) {
    double position = 0, duration = 0;
    EngineBackgroundVideoPosition(position, duration);
    // Within the last 0.05 s the video counts as ended, so Play starts it over: with a length of
    // 60 s that is from 59.95 s on. A length of 0 means no known end and goes to the plain pause
    // switch.
    if (duration > 0 && position >= duration - 0.05) {
      EngineRestartBackgroundVideo();
      // Unpaused as well, because a restarted video that was paused would stand still on its first
      // picture.
      EngineSetBackgroundVideoPaused(false);
    } else {
      EngineSetBackgroundVideoPaused(!EngineBackgroundVideoPaused());
    }
    return Ending::Repaint;
  });
  table.Add(ActionId::ToggleSlideLoop, [](const HitRegion&) {
    PresenterSlides.loop = !PresenterSlides.loop;
    // The loop setting is handed to the engine at once, unlike advance below, which is only kept
    // in PresenterSlides and saved.
    EngineSetSlideLoop(PresenterSlides.loop);
    CallPanel(Panels().savePresenterSettings, "SavePresenterSettings");
    return Ending::Repaint;
  });
  table.Add(ActionId::ToggleSlideAdvance, [](const HitRegion&) {
    PresenterSlides.advance = !PresenterSlides.advance;
    CallPanel(Panels().savePresenterSettings, "SavePresenterSettings");
    return Ending::Repaint;
  });
  table.Add(ActionId::ZoomSlideOut, [](const HitRegion&) {
    // 0.8 and 1.25 are reciprocals, so one step out and one step in give the old zoom again, as
    // long as no limit is hit.
    ZoomSlideAt(0.8f, -1, -1);
    return Ending::Repaint;
  });
  table.Add(ActionId::ZoomSlideIn, [](const HitRegion&) {
    ZoomSlideAt(1.25f, -1, -1);
    return Ending::Repaint;
  });
  table.Add(ActionId::ResetSlideZoom, [](const HitRegion&) {
    ResetSlideZoom();
    return Ending::Repaint;
  });

  // Scenes.
  table.Add(ActionId::ApplyScene, [](const HitRegion& r) { return ApplySceneAt(r.index); });
  table.Add(ActionId::SaveScene, [](const HitRegion&) {
    CallPanel(Panels().saveScene, "SaveScene");
    return Ending::Commit;
  });
  table.Add(ActionId::RemoveAllFilters, [](const HitRegion&) {
    RemoveAllFilters();
    return Ending::Commit;
  });
}
