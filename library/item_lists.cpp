// The lists the galleries show, rebuilt from the folders, and the names they print.
#include <sys/stat.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <system_error>

#include "base/base.h"
#include "figures/pack_items.h"
#include "heads3d/heads3d.h"
#include "library/internal.h"
#include "library/library.h"
#include "platform/ini/ini.h"

namespace fs = std::filesystem;

namespace {

// The lists of the UI thread; each Refresh replaces its own whole.
struct Lists {
  std::vector<std::string> ownModels;
  // Unlike the lists, this map is not cleared by a refresh: names of listed models are overwritten
  // and entries of removed models remain.
  std::map<std::string, std::string> modelNames;
  std::vector<std::string> ownFaces;
  std::vector<std::string> backgrounds;
  // Titles run parallel to ids: the same index in both belongs to the same face. The visitor lists
  // below are paired the same way.
  std::vector<std::string> animalFaces, animalFaceTitles;
  std::vector<std::string> torsos;
  std::map<std::string, fs::path> torsoFolders;
  std::vector<std::string> visitors, visitorTitles;
};

Lists& State() {
  static Lists lists;
  return lists;
}

// The names of the plain files (links followed) of a folder, sorted; empty when it cannot be
// listed.
std::vector<std::string> FileNamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  if (folder.empty()) return names;
  std::error_code error;
  // A folder that cannot be opened gives no names; an error on the way ends the walk with the
  // names found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    // An entry whose type cannot be read does not count as a folder, so its name is kept.
    if (it->is_directory(typeError)) continue;
    names.push_back(it->path().filename().string());
  }
  // A directory is walked in no particular order. The sort goes by bytes, which puts capitals
  // before small letters.
  std::sort(names.begin(), names.end());
  return names;
}

// The file's creation time where the file system keeps one, else its last change; 0 when
// neither can be read.
int64_t CreationTime(const fs::path& path) {
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return 0;
  // The mask tells which times the file system really supplied; the creation time must not be read
  // without its bit.
  const statx_timestamp& time = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
  // Nanoseconds since 1970 fit the 64 bits: 1,700,000,000 seconds give 1.7e18, below the limit of
  // about 9.2e18.
  return time.tv_sec * 1'000'000'000LL + time.tv_nsec;
}

// Bytes outside a to z pass unchanged, so UTF-8 letters are not damaged and the user's locale
// plays no part.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AnimalFallbackTitle(const std::string& id) {
  std::string title = id;
  if (!title.empty()) title[0] = AsciiUpper(title[0]);
  return title;
}

std::string VisitorFallbackTitle(const std::string& name) {
  std::string title = name;
  // Every underscore becomes a space and starts a new word: "night_owl" gives "Night Owl".
  bool wordStart = true;
  for (char& c : title) {
    if (c == '_') {
      c = ' ';
      wordStart = true;
    } else {
      if (wordStart) c = AsciiUpper(c);
      wordStart = false;
    }
  }
  return title;
}

}  // namespace

namespace library {

std::string TitleInText(std::string_view text) { return figures::TitleOf(text, {}); }

std::vector<std::string> ListOwnModelsIn(const fs::path& folder) {
  std::vector<std::pair<int64_t, std::string>> found;
  for (const std::string& file : FileNamesIn(folder)) {
    if (!file.starts_with("mine") || !file.ends_with(".glb")) continue;
    // The 4 is the length of ".glb", so "mine.glb" gives the id "mine".
    found.emplace_back(CreationTime(folder / file), file.substr(0, file.size() - 4));
  }
  // Pairs compare by time first and id second. A file whose time could not be read has 0 and comes
  // first.
  std::sort(found.begin(), found.end());
  std::vector<std::string> ids;
  for (auto& [time, id] : found) ids.push_back(std::move(id));
  return ids;
}

void RefreshTorsoListFrom(const std::vector<fs::path>& folders) {
  Lists& lists = State();
  lists.torsos.clear();
  lists.torsoFolders.clear();
  for (const fs::path& folder : folders) {
    if (folder.empty()) continue;
    // Folders are listed one at a time so that the map can record which one each torso came from.
    for (const std::string& name : figures::ListItems({folder}, "torso_")) {
      if (!lists.torsoFolders.emplace(name, folder).second) continue;  // the earlier folder wins
      lists.torsos.push_back(name);
    }
  }
  // Names of all folders are sorted together; which folder came first shows only in the folder
  // map.
  std::sort(lists.torsos.begin(), lists.torsos.end());
}

}  // namespace library

void RefreshOwnModelList() {
  Lists& lists = State();
  lists.ownModels = library::ListOwnModelsIn(ModelsFolder());
  const fs::path settings = SettingsFilePath();
  // A model without a saved name gets an empty entry, which ModelDisplayName treats as no name. A
  // name changed only in the map is lost here for a listed model, so it has to be saved before a
  // refresh.
  for (const std::string& id : lists.ownModels)
    lists.modelNames[id] = ini::ReadString(settings, "modelname", id, "", 96);
}

// The getters hand out the live lists, not copies. A refresh changes what the caller's reference
// shows and invalidates iterators and references to single elements.
const std::vector<std::string>& OwnModelList() { return State().ownModels; }
std::map<std::string, std::string>& ModelNameMap() { return State().modelNames; }

void RefreshOwnFaceList() {
  std::vector<std::string> faces = FileNamesIn(FacesFolder());
  // Files ending in ".cut.png" share the folder but are not faces to choose, so they are left out.
  std::erase_if(faces, [](const std::string& name) { return name.size() > 8 && name.ends_with(".cut.png"); });
  State().ownFaces = std::move(faces);
}

const std::vector<std::string>& OwnFaceList() { return State().ownFaces; }

void RefreshBackgroundList() {
  std::vector<std::string> backgrounds = FileNamesIn(BackgroundsFolder());
  State().backgrounds = std::move(backgrounds);
}

const std::vector<std::string>& BackgroundList() { return State().backgrounds; }

void RefreshAnimalFaceList(std::string& chosenAnimalFaceId) {
  Lists& lists = State();
  lists.animalFaces = figures::ListAnimalFaces();
  lists.animalFaceTitles.clear();
  const fs::path folder = figures::FacesPackFolder();
  for (const std::string& id : lists.animalFaces) {
    std::string title = library::TitleInText(figures::ReadItemText(folder, "face_", id, ".json"));
    // One title is pushed for every id, found or not, since a skipped one would shift all later
    // titles against their ids.
    lists.animalFaceTitles.push_back(title.empty() ? AnimalFallbackTitle(id) : std::move(title));
  }
  // The caller's choice is cleared when its face is no longer there, so that it cannot name a
  // missing item.
  if (std::find(lists.animalFaces.begin(), lists.animalFaces.end(), chosenAnimalFaceId) == lists.animalFaces.end())
    chosenAnimalFaceId.clear();
}

const std::vector<std::string>& AnimalFaceList() { return State().animalFaces; }
const std::vector<std::string>& AnimalFaceTitles() { return State().animalFaceTitles; }

void RefreshTorsoList() {
  const fs::path packs = PacksFolder();
  // The program's own folder comes first, so its torso wins over a pack's of the same name.
  // Without a packs folder an empty path is passed, as joining "torsos" to it would give a path
  // relative to the working directory.
  library::RefreshTorsoListFrom({ExeFolder(), packs.empty() ? fs::path() : packs / "torsos"});
}

const std::vector<std::string>& TorsoList() { return State().torsos; }
const std::map<std::string, fs::path>& TorsoFolderMap() { return State().torsoFolders; }

void RefreshVisitorList() {
  Lists& lists = State();
  lists.visitors = figures::ListVisitors();
  lists.visitorTitles.clear();
  const fs::path exe = ExeFolder();
  for (const std::string& name : lists.visitors) {
    // Each visitor's folder is looked up by name, where the animal faces all share one folder.
    const fs::path folder = figures::FindVisitorFolder(name, exe);
    std::string title = library::TitleInText(figures::ReadItemText(folder, "visitor_", name, ".json"));
    lists.visitorTitles.push_back(title.empty() ? VisitorFallbackTitle(name) : std::move(title));
  }
}

const std::vector<std::string>& VisitorList() { return State().visitors; }
const std::vector<std::string>& VisitorTitles() { return State().visitorTitles; }

std::string ModelDisplayName(std::string_view id) {
  const auto& names = State().modelNames;
  // The search uses find because indexing the map would add an empty entry for each unknown id.
  if (const auto it = names.find(std::string(id)); it != names.end() && !it->second.empty()) return it->second;
  return id == "mine" ? "Yours" : "Model";
}

// Turns a file's name into one fit to show: "Meshy_AI_red_fox_0412.glb" loses its ending, then the
// prefix, then "_0412", and becomes "red fox".
std::string ModelNameFromFileName(std::string_view path) {
  const size_t separator = path.find_last_of("/\\");
  std::string name(separator == std::string_view::npos ? path : path.substr(separator + 1));
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
  constexpr std::string_view Generator = "Meshy_AI_";
  if (name.starts_with(Generator)) name.erase(0, Generator.size());
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Adding to i instead of subtracting from the size keeps a name shorter than three characters
  // from wrapping the unsigned bound.
  for (size_t i = 0; i + 3 < name.size(); ++i) {
    // Three digits are required, so "fox_v2" and "fox_12" stay whole.
    if (name[i] == '_' && digit(name[i + 1]) && digit(name[i + 2]) && digit(name[i + 3])) {
      name.resize(i);  // a generator's time stamp, and whatever follows it
      break;
    }
  }
  // Underscores may be replaced only now, since the prefix and time stamp tests above look for
  // them.
  std::replace(name.begin(), name.end(), '_', ' ');
  std::replace(name.begin(), name.end(), '-', ' ');
  while (!name.empty() && name.back() == ' ') name.pop_back();
  constexpr size_t MaxShown = 28;
  // The length is counted in UTF-16 units, not bytes, so an accented letter of two bytes counts as
  // one.
  if (Utf16Length(name) > MaxShown) name = std::string(Utf16Prefix(name, MaxShown));
  return name.empty() ? "Model" : name;
}

std::string ModelImportErrorText(std::string_view chosenModelId) {
  // The limit is published after the count, so reading it first sees a count at least as new.
  const int32_t limit = RefusedModelLimit.load(std::memory_order_acquire);
  const int32_t triangles = RefusedModelTriangles.load(std::memory_order_acquire);
  const auto& names = State().modelNames;
  std::string name = "That model";
  if (const auto it = names.find(std::string(chosenModelId)); it != names.end() && !it->second.empty()) name = it->second;
  char text[512];
  // Without both numbers there is no size to compare, so the text speaks of an unreadable model
  // instead.
  if (triangles <= 0 || limit <= 0) {
    std::snprintf(text, sizeof text,
                  "Quillvane could not read %s. It needs to be a 3D model saved as .glb, with triangles.", name.c_str());
  } else {
    const double millions = triangles / 1e6, limitMillions = limit / 1e6;
    // A long name cannot overrun the buffer: snprintf cuts the text to fit and still ends it with
    // a zero.
    std::snprintf(text, sizeof text,
                  "%s has %.1f million triangles. This computer can import models up to %.1f million.\n\n"
                  "In Meshy, use Remesh to bring it under %.1f million (1 million is plenty for a head on a call), "
                  "then download it and import it again.",
                  name.c_str(), millions, limitMillions, limitMillions);
  }
  return text;
}
