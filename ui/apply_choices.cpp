// The user's choices to the engine: every group handed over in a fixed order, each through
// its setter, and the commit that ends a change (remember, apply, save, repaint).
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "base/base.h"
#include "library/own_items.h"
#include "platform/ini/ini.h"
#include "sources/sources.h"
#include "ui/panel_services.h"
#include "ui/choices.h"
#include "ui/ui.h"
#include "ui/window_state.h"

std::string ModelBeforeLoad;
int32_t EffectBeforeModel = MyFace;

namespace {

// The ".window" background whose window capture runs; empty when none.
std::string windowBackgroundRunning;

void WindowBackgroundSync() {
  const std::string& id = UiChoices.backgroundId;
  const std::string wanted = id.size() > 7 && id.ends_with(".window") && UiChoices.filtersOn ? id : std::string();
  if (wanted == windowBackgroundRunning) return;
  winbg::StopWindowBackground();
  // The old window's last picture must not stay behind the new background.
  if (!windowBackgroundRunning.empty()) EngineSetBackgroundFrame(nullptr, 0, 0);
  windowBackgroundRunning = wanted;
  if (wanted.empty()) return;
  winbg::WindowTarget target;
  if (const std::filesystem::path folder = BackgroundsFolder();
      !folder.empty() && IsPlainFileName(wanted) && winbg::ReadWindowFile(folder / wanted, target)) {
    // Said until the capture's own status takes over.
    UiStatusText = "Looking for " + target.app + "\u2026";
    winbg::StartWindowBackground(target);
  } else {
    UiStatusText = "Couldn't read that window background.";
  }
}

}  // namespace

const std::string& CapturedWindowBackground() { return windowBackgroundRunning; }

int32_t ModelDetailLevel() {
  // Looked up without making an entry: a model without a stored Detail gets the default.
  const auto fit = UiChoices.modelFits.find(UiChoices.model);
  const int32_t stored = fit == UiChoices.modelFits.end() ? 0 : static_cast<int32_t>(fit->second.detail);
  return stored >= 1 && stored <= 3 ? stored - 1 : DefaultModelDetail();
}

std::string ShapeFacesKey() {
  return UiChoices.faceKind == Animal ? "animal-" + UiChoices.animalFace : std::to_string(UiChoices.faceKind);
}

namespace {
// The shape of each face by its key, read from section "shapeFaces" on first use.
std::map<std::string, int32_t> shapeFacesCache;
}  // namespace

int32_t ShapeFacesMode() {
  const std::string key = ShapeFacesKey();
  if (const auto known = shapeFacesCache.find(key); known != shapeFacesCache.end()) return known->second;
  const std::filesystem::path file = SettingsFilePath();
  const int32_t mode = file.empty() ? 0 : std::clamp(ini::ReadInt(file, "shapeFaces", key, 0), 0, 3);
  shapeFacesCache[key] = mode;
  return mode;
}

void SetShapeFacesMode(int32_t mode) {
  const std::string key = ShapeFacesKey();
  shapeFacesCache[key] = std::clamp(mode, 0, 3);
  if (const std::filesystem::path file = SettingsFilePath(); !file.empty())
    WriteSetting(file, "shapeFaces", key, std::to_string(shapeFacesCache[key]));
}

bool IsPreviewObjectInUse(int32_t id) {
  const UiChoicesRecord& c = UiChoices;
  if (id == 0) return c.faceKind != MyFace || !c.model.empty();
  if (id >= 1 && id <= 4) return !WornItemName(id - 1).empty();
  if (id == 5) return !c.torso.empty();
  if (id == 6) return !c.visitor.empty();
  if (id == 7) return c.backgroundId != "none" && c.backgroundId != "blur";
  if (id >= 100) return id - 100 < static_cast<int64_t>(c.placedProps.size());
  return false;
}

void ApplyChoices() {
  UiChoicesRecord& c = UiChoices;
  if (c.selectedPreviewObject >= 0 && c.selectedPreviewObject <= 5 && !IsPreviewObjectInUse(c.selectedPreviewObject))
    c.selectedPreviewObject = -1;

  // A model load that the user may cancel goes back to the face worn before the first of a
  // run of loads.
  if (!c.model.empty() && c.model != c.startModel && !ReadModelStatus().active) {
    EffectBeforeModel = c.faceKind;
    ModelBeforeLoad = c.startModel;
  }
  // A face and a model cannot both be worn: the one chosen last wins.
  if (c.faceKind != MyFace && !c.model.empty()) {
    if (c.model == c.startModel) c.model.clear();
    else c.faceKind = MyFace;
  }
  c.startModel = c.model;

  EngineSetFaceKind(static_cast<Effect>(c.faceKind));
  EngineSetShapeFace(static_cast<ShapeMode>(ShapeFacesMode()));
  EngineSetFiltersOn(c.filtersOn);

  const PhotoFaceFitRecord& photo = c.photoFaceFit;
  EngineSetFaceFit(c.faceKind == Photo ? ItemFit{c.faceFit.scale, photo.x, photo.y, 0.0f} : c.faceFit);
  const std::filesystem::path faceFile = c.ownFaceId.empty() ? std::filesystem::path() : FacesFolder() / c.ownFaceId;
  EngineSetPhotoFace(faceFile.string(),
                     figures::PhotoFaceTuning{-photo.tilt * std::numbers::pi_v<float> / 180.0f, photo.brightness,
                                              photo.warmth, photo.tan, photo.neck, photo.longHair,
                                              photo.photoEyes != 0, photo.photoMouth != 0});
  EngineSetAnimalFace(c.animalFace);
  EngineSetLook(c.look, c.masculine, c.lookStrength);
  EngineSetPaint(c.paint);

  EngineSetModelBudget(c.model.rfind("mine", 0) == 0 ? ModelDetailBudget(ModelDetailLevel()) : 0);
  EngineSetModel(ModelFileOfChoice(c.model).string());
  EngineSetModelFit(c.modelFits.try_emplace(c.model).first->second);

  EngineSetBackground(BackgroundFilePath().string(), c.backgroundId == "blur");
  if (Panels().webBgSync) Panels().webBgSync();
  else if (IsLinkBackground(c.backgroundId)) PanelNotAvailable("WebBgSync");
  WindowBackgroundSync();

  EngineSetVisitor(c.visitor, c.visitorFit);
  EngineSetVisitorTiming(c.visitorEvery, c.visitorGhost);
  EngineSetProps(c.placedProps);
  EngineSetTorso(c.torso, c.torsoFit);
  EngineSetSubjectFit(c.subjectFit);
  EngineSetBodyless(c.floatingHead);
  EngineSetHeadSize(c.headSize);
  EngineSetEdge(std::clamp(c.cutEdge, 0.0f, 1.0f));
  EngineSetEdgeBlend(std::clamp(c.cutEdgeBlend, 0.0f, 1.0f));
  EngineSetGreenScreen(c.greenScreen, c.screenColor, c.keyStrength);
  for (int32_t slot = 0; slot < 4; ++slot) EngineSetWornItem(slot, WornItemName(slot), c.wearFits[slot]);
}

void CommitChoices(bool save) {
  if (UiChoices.backgroundId != "none") UiChoices.lastBackground = UiChoices.backgroundId;
  ApplyChoices();
  if (save) SaveSettings();
  if (MainWindow) MainWindow->Invalidate();
}

void ChangeChoices(const std::function<void(UiChoicesRecord& choices)>& change, bool save) {
  change(UiChoices);
  CommitChoices(save);
}

void WearOwnPhotoFace(const std::string& id) {
  SaveFaceFit();
  UiChoices.ownFaceId = id;
  LoadFaceFit();
  UiChoices.faceKind = Photo;
}
