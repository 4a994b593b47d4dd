// The lists of the user's items that stored ids are checked against, read from their folders
// each time they are refreshed, and the paths the choices name.
#include <algorithm>
#include <system_error>

#include "base/base.h"
#include "figures/pack_items.h"
#include "platform/ini/ini.h"
#include "ui/choices.h"

ContentListsRecord ContentLists;

namespace {

namespace fs = std::filesystem;

fs::path UserSubfolder(const char* name) {
  const fs::path user = UserFolder();
  if (user.empty()) return {};
  std::error_code ignored;
  fs::create_directories(user / name, ignored);
  return user / name;
}

bool HasEnding(std::string_view name, std::string_view ending) {
  return name.size() >= ending.size() && name.substr(name.size() - ending.size()) == ending;
}

// The plain files of a folder whose names pass `keep`, sorted.
template <typename Keep>
std::vector<std::string> FilesIn(const fs::path& folder, Keep keep) {
  std::vector<std::string> names;
  std::error_code error;
  if (folder.empty()) return names;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    if (!it->is_regular_file(ignored)) continue;
    std::string name = it->path().filename().string();
    if (keep(name)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool IsPictureName(std::string_view name) {
  std::string lower(name);
  for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  // A photo's kept cut-out lies beside it and is no face of its own.
  if (HasEnding(lower, ".cut.png")) return false;
  for (const char* ending : {".png", ".jpg", ".jpeg", ".webp", ".bmp", ".gif", ".tif", ".tiff", ".heic"})
    if (HasEnding(lower, ending)) return true;
  return false;
}

struct Studio {
  const char* id;
  const char* name;
};
constexpr Studio Studios[] = {{"studio.grey", "Grey"}, {"studio.blue", "Blue"}, {"studio.pink", "Pink"}};

}  // namespace

fs::path FacesFolder() { return UserSubfolder("faces"); }
fs::path BackgroundsFolder() { return UserSubfolder("backgrounds"); }
fs::path ModelsFolder() { return UserSubfolder("models"); }

void RefreshOwnFaceList() { ContentLists.ownFaces = FilesIn(FacesFolder(), IsPictureName); }

void RefreshAnimalFaceList() { ContentLists.animalFaces = figures::ListAnimalFaces(); }

void RefreshOwnModelList() {
  std::vector<std::string> ids;
  for (const std::string& name : FilesIn(ModelsFolder(), [](std::string_view n) {
         return n.rfind("mine", 0) == 0 && HasEnding(n, ".glb");
       }))
    ids.push_back(name.substr(0, name.size() - 4));
  ContentLists.ownModels = std::move(ids);
}

void RefreshBackgroundList() {
  // Every file of the folder is a background; its kind comes from its ending when it is shown.
  ContentLists.backgrounds = FilesIn(BackgroundsFolder(), [](std::string_view name) { return name.front() != '.'; });
}

void RefreshVisitorList() { ContentLists.visitors = figures::ListVisitors(); }

void RefreshTorsoList() {
  ContentLists.torsos = figures::ListItems({ExeFolder(), figures::TorsosPackFolder()}, "torso_");
}

void RefreshSceneList() {
  ContentLists.scenes = {{"builtin.none", "None"}, {"builtin.evilmurrel", "Evil Murrel"}};
  LogNotAvailableYet("saved scenes");
  const fs::path file = SettingsFilePath();
  if (file.empty()) return;
  const std::string id = ini::ReadString(file, "quillvane", "scene", "", 128);
  for (const SceneEntry& scene : ContentLists.scenes)
    if (scene.id == id) UiChoices.currentSceneId = id;
}

fs::path ModelFilePath(const std::string& id) {
  if (id.empty() || !figures::IsPlainItemName(id)) return {};
  // The user's imported models are "mine…" files of their folder; the others are built in.
  if (id.rfind("mine", 0) != 0) return ModelPathForChoice(id, ExeFolder());
  const fs::path folder = ModelsFolder();
  return folder.empty() ? fs::path() : folder / (id + ".glb");
}

bool IsStudioBackground(std::string_view id) {
  return std::any_of(std::begin(Studios), std::end(Studios), [&](const Studio& s) { return id == s.id; });
}

bool IsWindowBackground(std::string_view name) { return HasEnding(name, ".window"); }

fs::path BackgroundFilePath() {
  const std::string& id = UiChoices.backgroundId;
  if (id == "none" || id == "blur" || id.empty()) return {};
  if (IsStudioBackground(id)) {
    const fs::path folder = UserSubfolder("studio");
    if (folder.empty()) return {};
    const fs::path picture = folder / (id + ".bmp");
    std::error_code ignored;
    if (!fs::exists(picture, ignored)) LogNotAvailableYet("the studio backgrounds' pictures");
    return picture;
  }
  // Only a file of the backgrounds folder itself: an id from a scene or the phone names no
  // other place.
  if (id.find('/') != std::string::npos || id == "." || id == "..") return {};
  const fs::path folder = BackgroundsFolder();
  return folder.empty() ? fs::path() : folder / id;
}

std::string BackgroundIdAt(int32_t position) {
  if (position == 0) return "none";
  if (position == 1) return "blur";
  if (position >= 2 && position <= 4) return Studios[position - 2].id;
  const int64_t index = static_cast<int64_t>(position) - 5;
  if (index < 0 || index >= static_cast<int64_t>(ContentLists.backgrounds.size())) return "none";
  return ContentLists.backgrounds[static_cast<size_t>(index)];
}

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
