// The folders of the user's content and the paths of what they hold.
#include <cstdlib>
#include <system_error>

#include "base/base.h"
#include "base/debug_switches.h"
#include "library/library.h"

namespace fs = std::filesystem;

namespace {

// user folder/<name>, made on every call; a failure shows where the folder is used.
fs::path ContentFolder(const char* name) {
  const fs::path user = UserFolder();
  // An empty result means there is no user folder; callers test for it before they join anything
  // to the path.
  if (user.empty()) return {};
  fs::path folder = user / name;
  std::error_code ignored;
  // A folder that is already there is no error, and the error_code form keeps a failure from
  // throwing. Only the last level is made, so the user folder itself must exist.
  fs::create_directory(folder, ignored);
  return folder;
}

bool EndsWithLongerThan(std::string_view name, std::string_view ending) {
  // The strict comparison refuses a bare ending: "a.link" matches ".link", but a file named just
  // ".link" does not.
  return name.size() > ending.size() && name.ends_with(ending);
}

}  // namespace

fs::path BackgroundsFolder() { return ContentFolder("backgrounds"); }
fs::path ModelsFolder() { return ContentFolder("models"); }
fs::path FacesFolder() { return ContentFolder("faces"); }
fs::path ScenesFolder() { return ContentFolder("scenes"); }

fs::path PacksFolder() {
  fs::path packs = ContentFolder("Packs");
  if (packs.empty()) return {};
  for (const char* kind : {"props", "visitors", "torsos", "faces"}) {
    std::error_code ignored;
    fs::create_directory(packs / kind, ignored);
  }
  return packs;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is given so that the zero byte belongs to the searched set; without it the text
  // would end after the backslash.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

fs::path FaceThumbPath(std::string_view id) {
  const fs::path user = UserFolder();
  if (user.empty() || !IsPlainFileName(id)) return {};
  return user / "FaceThumbs" / (std::string(id) + ".png");
}

fs::path ScenesFilePath() {
  const fs::path user = UserFolder();
  return user.empty() ? fs::path() : user / "scenes.ini";
}

fs::path ModelFilePath(std::string_view id) {
  if (id == "adjusttest") {
    const std::string testModel = DebugSwitchText(DebugSwitch::AdjustModel);
    // With the switch empty, the id goes on to the ordinary lookup and gives
    // models/adjusttest.glb.
    if (!testModel.empty()) return testModel;
  }
  const std::string file = std::string(id) + ".glb";
  // The id needs its own empty test, because ".glb" alone would pass as a plain file name.
  if (id.empty() || !IsPlainFileName(file)) return {};
  const fs::path models = ModelsFolder();
  return models.empty() ? fs::path() : models / file;
}

bool IsLinkBackground(std::string_view name) { return EndsWithLongerThan(name, ".link"); }
bool IsWindowBackground(std::string_view name) { return EndsWithLongerThan(name, ".window"); }
