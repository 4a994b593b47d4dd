// The lists that the content library does not keep (animal faces as ids, scenes, props), and
// the paths the choices name.
#include <algorithm>
#include <system_error>

#include "base/base.h"
#include "figures/pack_items.h"
#include "library/library.h"
#include "platform/ini/ini.h"
#include "ui/choices.h"

namespace fs = std::filesystem;

ContentListsRecord ContentLists;
PresenterSlidesRecord PresenterSlides;

void RefreshAnimalFaceList() { ContentLists.animalFaces = figures::ListAnimalFaces(); }

bool IsBuiltinScene(std::string_view id) { return id.starts_with("builtin."); }

fs::path ScenePicturePath(const std::string& id) {
  // The built-ins' pictures ship beside the program; the user's scenes have theirs taken
  // from the output when they were saved.
  if (IsBuiltinScene(id)) {
    const std::string file = "scene_" + id.substr(8) + ".jpg";
    return IsPlainFileName(file) ? ExeFolder() / file : fs::path();
  }
  const fs::path folder = ScenesFolder();
  if (folder.empty() || !IsPlainFileName(id + ".bmp")) return {};
  return folder / (id + ".bmp");
}

void RefreshSceneList() {
  ContentLists.scenes = {{"builtin.none", "None"}, {"builtin.evilmurrel", "Evil Murrel"}};
  for (SavedScene& scene : ListSavedScenes(ScenesFilePath()))
    ContentLists.scenes.push_back({std::move(scene.id), std::move(scene.name)});
  // The scene of the last run is taken back once; later refreshes follow the user's changes.
  static bool restored = false;
  const fs::path file = SettingsFilePath();
  if (restored || file.empty()) return;
  restored = true;
  const std::string id = ini::ReadString(file, "quillvane", "scene", "", 128);
  for (const SceneEntry& scene : ContentLists.scenes)
    if (scene.id == id) UiChoices.currentSceneId = id;
}

fs::path ModelFileOfChoice(const std::string& id) {
  if (id.empty() || !figures::IsPlainItemName(id)) return {};
  // The user's imported models are "mine…" files of their folder; the others are built in.
  if (id.rfind("mine", 0) != 0) return ModelPathForChoice(id, ExeFolder());
  const fs::path folder = ModelsFolder();
  return folder.empty() ? fs::path() : folder / (id + ".glb");
}

fs::path BackgroundFilePath() { return BackgroundFilePath(UiChoices.backgroundId); }

std::string WornItemName(int32_t slot) {
  if (slot < 0 || slot > 3) return {};
  const UiChoicesRecord& c = UiChoices;
  const bool takesWear =
      c.faceKind != Kitten && (c.faceKind != Animal || figures::AnimalFaceTakesWornItems(c.animalFace));
  if (!takesWear) return {};
  const std::string& item = c.wearItems[slot];
  if (slot == 0 && item == "bald" && c.faceKind != MyFace) return {};
  return item;
}
