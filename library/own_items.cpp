// The user's own items on disk: photo faces and 3D models copied in, catalogue models
// downloaded, and downloaded props and animal faces deleted.
#include "library/own_items.h"

#include <unistd.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "base/base.h"
#include "library/internal.h"
#include "library/library.h"
#include "platform/ini/ini.h"

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself and does not follow a link, so a link whose target is gone still
// counts as a taken name. A path whose status cannot be read counts as absent.
bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Copies without ever replacing a file; a copy that fails half-way leaves nothing.
bool CopyNew(const fs::path& source, const fs::path& target) {
  // With copy_options::none an existing target is an error. In that one case the target belongs to
  // someone else and stays; after any other failure it is removed as our own half-written copy.
  std::error_code error;
  if (!fs::is_regular_file(source, error)) return false;
  if (fs::copy_file(source, target, fs::copy_options::none, error)) return true;
  if (error != std::errc::file_exists) fs::remove(target, error);
  return false;
}

// Removes a file; one that is not there counts as removed.
bool RemoveFile(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  return !error;
}

// Runs the attempt once more when the first fails, for files that are only briefly held. It sleeps
// on the calling thread after each failure, so failing twice costs two waits.
template <typename Attempt>
bool TwoAttempts(const Attempt& attempt, std::chrono::milliseconds wait) {
  bool done = false;
  for (int round = 0; round < 2 && !done; ++round) {
    done = attempt();
    if (!done) std::this_thread::sleep_for(wait);
  }
  return done;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Own photo faces.

std::string FreeOwnFaceName(const fs::path& folder, std::string_view pickedName) {
  // The name becomes part of a path below, so a name with a folder in it ends here with an empty
  // result.
  if (!IsPlainFileName(pickedName)) return {};
  // Only the last dot starts the extension, and the number goes before it: when "me.jpg" is taken
  // the next tries are "me 2.jpg" and "me 3.jpg". A name without a dot gets the number at its end.
  const size_t dot = pickedName.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? pickedName : pickedName.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : pickedName.substr(dot);
  std::string name(pickedName);
  // Counting on past any number of copies: a name that is taken is never the answer.
  for (uint32_t n = 2; Exists(folder / name); ++n) name = std::string(stem) + " " + std::to_string(n) + std::string(extension);
  return name;
}

// The free name is only a guess until CopyNew succeeds, since another copy can take it in between.
// If the name exists after a failed copy, a new one is sought, up to three times; if it does not,
// the copying itself failed and trying again is pointless. OwnFaceList is not refreshed here.
std::string CopyInOwnFace(const fs::path& source) {
  const fs::path folder = FacesFolder();
  if (folder.empty()) return {};
  for (int tries = 0; tries < 3; ++tries) {
    const std::string name = FreeOwnFaceName(folder, source.filename().string());
    if (name.empty()) return {};
    if (CopyNew(source, folder / name)) return name;
    // Another copy took the name in between: look again.
    if (!Exists(folder / name)) return {};
  }
  return {};
}

// Removes the photo and what is kept under its full file name: for "me.jpg" the cut-out
// "me.jpg.cut.png", the thumbnail and the settings section "face.me.jpg". Files already gone are
// no obstacle to the rest.
void DeleteOwnFaceFiles(std::string_view id) {
  if (!IsPlainFileName(id)) return;
  const fs::path folder = FacesFolder();
  if (folder.empty()) return;
  const std::string name(id);
  RemoveFile(folder / name);
  RemoveFile(folder / (name + ".cut.png"));
  if (const fs::path thumb = FaceThumbPath(id); !thumb.empty()) RemoveFile(thumb);
  // FreeOwnFaceName can hand out this name again, and a section left behind would give the new
  // photo the old one's fit.
  if (const fs::path settings = SettingsFilePath(); !settings.empty()) (void)ini::DeleteSection(settings, "face." + name);
}

// Asks the list in memory, not the disk, so the answer is as old as the last RefreshOwnFaceList.
bool IsOwnFaceListed(std::string_view id) {
  const auto& list = OwnFaceList();
  return !id.empty() && std::find(list.begin(), list.end(), id) != list.end();
}

// ---------------------------------------------------------------------------------------
// Own 3D models.

std::string FreeOwnModelId(const fs::path& folder, uint32_t seed) {
  // Counts up from the seed and wraps from ffffffff to 00000000. After all 2^32 ids it returns a
  // taken one, which CopyNew then refuses, so no model is overwritten.
  for (uint32_t step = 0;; ++step) {
    char id[16];
    std::snprintf(id, sizeof id, "mine-%08x", seed + step);
    if (!Exists(folder / (std::string(id) + ".glb")) || step == UINT32_MAX) return id;
  }
}

uint32_t OwnModelSeed() {
  // Multiplying by an odd number keeps different 32-bit tick values different while spreading
  // neighbours: 1 gives 2654435761, 2 gives 1013904226. The process id sets apart two processes
  // that ask in the same millisecond.
  const uint32_t ticks = static_cast<uint32_t>(static_cast<uint64_t>(NowMilliseconds()));
  return (ticks * 2654435761u) ^ static_cast<uint32_t>(getpid());
}

std::string CopyInOwnModel(const fs::path& source) {
  const fs::path folder = ModelsFolder();
  if (folder.empty()) return {};
  std::string id;
  for (int tries = 0; tries < 3 && id.empty(); ++tries) {
    const std::string candidate = FreeOwnModelId(folder, OwnModelSeed());
    if (CopyNew(source, folder / (candidate + ".glb"))) id = candidate;
    else if (!Exists(folder / (candidate + ".glb"))) return {};
  }
  if (id.empty()) return {};
  const std::string name = ModelNameFromFileName(source.string());
  ModelNameMap()[id] = name;
  if (const fs::path settings = SettingsFilePath(); !settings.empty())
    (void)ini::WriteString(settings, "modelname", id, name);
  return id;
}

void DeleteOwnModelFiles(std::string_view id) {
  const fs::path path = ModelFilePath(id);
  // "adjusttest" stands for a file named from outside the models folder's own ids, so it must
  // never be deleted here.
  if (path.empty() || id == "adjusttest") return;
  // Built from the id rather than by cutting the extension off the path; the companion files below
  // append their endings to it.
  const std::string stem = (path.parent_path() / std::string(id)).string();
  RemoveFile(path);
  RemoveFile(stem + ".head");
  // The names follow the budgets: ".80k.head", ".150k.head" and ".300k.head". Changing a number in
  // ModelDetailBudget would leave files of the old name behind.
  for (const int32_t level : {0, 1, 2}) RemoveFile(stem + "." + std::to_string(ModelDetailBudget(level) / 1000) + "k.head");
  RemoveFile(stem + ".cut");
  RemoveFile(stem + ".face");
  ModelNameMap().erase(std::string(id));
  if (const fs::path settings = SettingsFilePath(); !settings.empty()) {
    (void)ini::DeleteKey(settings, "modelname", id);
    (void)ini::DeleteKey(settings, "modelfit", id);
  }
}

bool IsOwnModelListed(std::string_view id) {
  const auto& list = OwnModelList();
  return !id.empty() && std::find(list.begin(), list.end(), id) != list.end();
}

// Picks level 0 or 1; level 2 is never a default. The limit lies below 16 GiB so that a machine of
// that size which reports slightly less still gets level 1.
int32_t DefaultModelDetail(bool arm64, uint64_t memoryBytes) {
  constexpr uint64_t BalancedMemory = 0x3E0000000ull;  // 15.5 GiB
  if (arm64) return 0;
  return memoryBytes >= BalancedMemory ? 1 : 0;
}

// Measured once, on the first call, and kept for the life of the process. If sysconf fails the
// memory counts as 0, which gives level 0.
int32_t DefaultModelDetail() {
  static const int32_t level = [] {
    utsname system{};
    const bool arm64 = uname(&system) == 0 && std::string_view(system.machine) == "aarch64";
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
    const uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize) : 0;
    return DefaultModelDetail(arm64, memory);
  }();
  return level;
}

// Levels outside 0..2 are held to the nearest end: -1 gives 80000, 7 gives 300000.
int32_t ModelDetailBudget(int32_t level) {
  constexpr int32_t Budgets[3] = {80000, 150000, 300000};
  return Budgets[std::clamp(level, 0, 2)];
}

// ---------------------------------------------------------------------------------------
// The head-model catalogue.

const std::array<CatalogueModel, 2> HeadModelCatalogue{{{"Sunlit_Seaside", ""}, {"Elderly_Man_Bust", ""}}};

std::string CatalogueModelPath(size_t row) {
  return row < HeadModelCatalogue.size() ? "/models/" + std::string(HeadModelCatalogue[row].name) + ".glb" : "";
}
std::string CatalogueModelPicturePath(size_t row) {
  return row < HeadModelCatalogue.size() ? "/models/" + std::string(HeadModelCatalogue[row].name) + ".png" : "";
}

// The row is tested before ModelsFolder is called, because that call creates the folder.
fs::path CatalogueModelDownloadPath(size_t row) {
  const fs::path folder = row < HeadModelCatalogue.size() ? ModelsFolder() : fs::path();
  return folder.empty() ? fs::path() : folder / (std::string(HeadModelCatalogue[row].name) + ".glb");
}

fs::path CatalogueModelPictureFile(size_t row) {
  const fs::path folder = row < HeadModelCatalogue.size() ? ModelsFolder() : fs::path();
  return folder.empty() ? fs::path() : folder / ("dl_" + std::string(HeadModelCatalogue[row].name) + ".png");
}

std::string CatalogueModelTitle(size_t row) {
  return row < HeadModelCatalogue.size() ? ModelNameFromFileName(std::string(HeadModelCatalogue[row].name) + ".glb")
                                         : std::string();
}

// Downloads beside the destination under the added ending ".part" and renames only after the
// digest matches, so the destination never shows a half-written file. On any failure after the
// first test both paths are removed, including a file that was at the destination before.
bool library::DownloadCheckedFile(std::string_view contentPath, std::string_view sha256, const fs::path& destination,
                                  const ContentProgress& progress) {
  if (destination.empty()) return false;
  fs::path part = destination;
  part += ".part";
  bool ok = FetchContent(contentPath, nullptr, part, progress);
  // An empty `sha256` skips the comparison, as DownloadPicture asks for.
  if (ok && !sha256.empty()) ok = DigestsMatch(Sha256OfFile(part), sha256);
  std::error_code error;
  if (ok) {
    fs::rename(part, destination, error);
    ok = !error;
  }
  if (!ok) {
    fs::remove(part, error);
    fs::remove(destination, error);
  }
  return ok;
}

bool DownloadCatalogueModel(size_t row, const fs::path& destination, const ContentProgress& progress) {
  if (row >= HeadModelCatalogue.size()) return false;
  return library::DownloadCheckedFile(CatalogueModelPath(row), HeadModelCatalogue[row].sha256, destination, progress);
}

bool DownloadPicture(std::string_view contentPath, const fs::path& destination) {
  return library::DownloadCheckedFile(contentPath, "", destination, nullptr);
}

// ---------------------------------------------------------------------------------------
// Deleting downloaded items.

bool DeletePropFiles(const fs::path& propsFolder, std::string_view name, std::chrono::milliseconds retryWait) {
  // An empty folder path would make the search run in the wrong place, and a name that is not
  // plain could match nothing meant; both are refused without a retry.
  if (propsFolder.empty() || !IsPlainFileName(name)) return false;
  const std::string base = "prop_" + std::string(name);
  return TwoAttempts(
      [&] {
        // The matches are collected first and removed afterwards, so the folder does not change
        // while it is being listed.
        std::vector<fs::path> files;
        std::error_code error;
        for (fs::directory_iterator it(propsFolder, error), end; !error && it != end; it.increment(error)) {
          const std::string file = it->path().filename().string();
          // "cup" owns prop_cup.json and prop_cup_thumb.jpg, never prop_cupboard.json.
          if (file.starts_with(base + ".") || file == base + "_thumb.jpg") files.push_back(it->path());
        }
        // A listing that broke off counts as a failure even if every file found is removed, so the
        // second attempt lists again. No match at all is success.
        bool all = !error;
        // RemoveFile stands before `all`, so one failure does not keep the remaining files from
        // being tried.
        for (const fs::path& file : files) all = RemoveFile(file) && all;
        return all;
      },
      retryWait);
}

bool DeleteAnimalFaceFiles(const fs::path& facesFolder, std::string_view id, std::chrono::milliseconds retryWait) {
  if (facesFolder.empty() || !IsPlainFileName(id)) return false;
  // Whole endings are matched instead of a prefix, since an id may itself continue with '_':
  // deleting "cat" must leave "face_cat_big.png" alone. A new kind of face file has to be added
  // here to be deleted.
  static constexpr const char* Endings[] = {".png",      ".json",      "_thumb.jpg", "_half.png",
                                            "_open.png", "_shut.png",  "_wide.png",  "_brows.png",
                                            "_plain.png", "_mouth.png", "_flex.png"};
  const std::string base = "face_" + std::string(id);
  return TwoAttempts(
      [&] {
        bool all = true;
        for (const char* ending : Endings) {
          const fs::path file = facesFolder / (base + ending);
          if (Exists(file)) all = RemoveFile(file) && all;
        }
        return all;
      },
      retryWait);
}
