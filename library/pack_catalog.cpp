// The packs catalog: its reader, where pack files go, and its refresh from the web service.
#include <cmath>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/base.h"
#include "library/downloads_internal.h"
#include "library/library.h"
#include "platform/core/jobs.h"

namespace fs = std::filesystem;

namespace {

// Turns the catalog's JSON into PackEntry values, decides where each pack's files belong on disk,
// and keeps the stored catalog.json and thumbnails up to date. LoadPackCatalog and RefreshCatalog
// both go through ParsePackCatalog, which drops a pack as soon as one of its fields or files fails
// a check. Only LoadPackCatalog replaces the list that PackCatalog hands out. RefreshCatalog
// changes the disk alone, so a fetched catalog takes effect in memory at the next LoadPackCatalog.
constexpr size_t MaxPackIdLength = 64;

// There is no lock here. LoadPackCatalog replaces the contents, so an entry reference or iterator
// from PackCatalog must not be kept across a load.
std::vector<PackEntry>& CatalogList() {
  static std::vector<PackEntry> catalog;
  return catalog;
}

// A pack id names files ("thumb_" + id + ".jpg") and keys the downloads, so only plain names.
bool IsPlainPackId(std::string_view id) {
  if (id.empty() || id.size() > MaxPackIdLength) return false;
  for (const char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

bool IsKnownKind(std::string_view kind) {
  return kind == "background" || kind == "prop" || kind == "visitor" || kind == "torso" || kind == "face" ||
         kind == "face_states";
}

// A missing member, or one that is no array, gives an empty list. Each item is kept even when it
// is faulty, so that PackFault drops the whole pack instead of leaving it one file short.
std::vector<PackFile> ReadFiles(const JsonValue& pack, const char* name) {
  std::vector<PackFile> files;
  const JsonValue* list = JsonFindMember(pack, name);
  if (!list || list->kind != JsonValue::Array) return files;
  for (const JsonValue& item : list->items) {
    PackFile file;
    file.path = JsonString(item, "path");
    const JsonValue* size = JsonFindMember(item, "size");
    // A size that is no number, or one no 64-bit count holds, counts as 0.
    if (size && size->kind == JsonValue::Number && std::isfinite(size->number) && std::fabs(size->number) < 9.2e18)
      file.size = static_cast<int64_t>(size->number);
    file.sha256 = JsonString(item, "sha256");
    files.push_back(std::move(file));
  }
  return files;
}

// Why a file of a pack cannot be fetched safely, or null when it can.
const char* FileFault(const PackFile& file) {
  if (file.path.empty()) return "a file without a path";
  if (file.path.find("..") != std::string::npos) return "a path with \"..\"";
  if (!IsPlainFileName(FileNameFromPath(file.path))) return "a path that names no file";
  // Comparing the digest with itself tests only its form: malformed text does not match even
  // itself.
  if (!DigestsMatch(file.sha256, file.sha256)) return "a sha256 that is not 64 hexadecimal digits";
  return nullptr;
}

// Why a pack is dropped, or null when it stands.
const char* PackFault(const PackEntry& pack) {
  if (!IsPlainPackId(pack.id)) return "its id is not a plain name of at most 64 letters, digits, '_' or '-'";
  if (pack.files.empty()) return "it has no files";
  if (!IsKnownKind(pack.kind)) return "its kind is unknown";
  for (const auto* list : {&pack.files, &pack.video})
    for (const PackFile& file : *list)
      if (const char* fault = FileFault(file)) return fault;
  return nullptr;
}

// The last return serves "prop" alone for entries from ParsePackCatalog, since unknown kinds are
// dropped there and "face_states" has become "face". A new kind needs its own line here as well as
// in IsKnownKind.
fs::path KindFolder(std::string_view kind) {
  if (kind == "background") return BackgroundsFolder();
  const fs::path packs = PacksFolder();
  if (packs.empty()) return {};
  if (kind == "visitor") return packs / "visitors";
  if (kind == "torso") return packs / "torsos";
  if (kind == "face") return packs / "faces";
  return packs / "props";
}

bool ReadText(const fs::path& path, std::string& text) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  text.assign(std::istreambuf_iterator<char>(file), {});
  return !file.bad();
}

// Thumbnails "thumb_" + id + ".jpg" of packs the catalog no longer lists go; a name with no
// id, and the thumbnails of the user's own props ("thumb_prop_" + name + ".jpg" beside their
// "props/prop_" + name + ".json"), stay.
void DeleteStaleThumbnails(const fs::path& packsFolder, const std::vector<PackEntry>& packs) {
  std::error_code error;
  // Collected first and removed after the loop, because deleting files while the iterator runs may
  // change what it still visits.
  std::vector<fs::path> stale;
  for (const fs::directory_entry& entry : fs::directory_iterator(packsFolder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 10 || !name.starts_with("thumb_") || !name.ends_with(".jpg")) continue;
    // 10 is the length of "thumb_" plus ".jpg": "thumb_cat.jpg" has 13 characters, so 3 are taken
    // from position 6, giving "cat".
    const std::string id = name.substr(6, name.size() - 10);
    bool listed = false;
    for (const PackEntry& pack : packs) listed = listed || pack.id == id;
    if (listed) continue;
    if (id.starts_with("prop_") && fs::exists(packsFolder / "props" / (id + ".json"), error)) continue;
    stale.push_back(entry.path());
  }
  for (const fs::path& path : stale) fs::remove(path, error);
}

}  // namespace

// On false the list is untouched, as it is cleared only once the "packs" array is found. True can
// still come with an empty list, when the array is empty or no pack passes.
bool ParsePackCatalog(std::string_view text, std::vector<PackEntry>& list) {
  // ParseJson reads from a bare pointer, and a string_view need not end in a zero.
  const std::string terminated(text);
  const char* cursor = terminated.c_str();
  JsonValue root;
  if (!ParseJson(cursor, root) || root.kind != JsonValue::Object) return false;
  const JsonValue* packs = JsonFindMember(root, "packs");
  if (!packs || packs->kind != JsonValue::Array) return false;
  list.clear();
  for (const JsonValue& item : packs->items) {
    PackEntry pack;
    pack.id = JsonString(item, "id");
    pack.kind = JsonString(item, "kind");
    pack.title = JsonString(item, "title");
    pack.thumb = JsonString(item, "thumb");
    pack.group = JsonString(item, "group");
    pack.files = ReadFiles(item, "files");
    pack.video = ReadFiles(item, "video");
    // A pack with only a video list has it moved to files. This must precede PackFault, which
    // drops a pack without files.
    if (pack.files.empty()) pack.files.swap(pack.video);
    if (const char* fault = PackFault(pack)) {
      Log("packs: the catalog's pack \"%s\" is left out: %s", pack.id.substr(0, 80).c_str(), fault);
      continue;
    }
    if (pack.kind == "face_states") pack.kind = "face";
    list.push_back(std::move(pack));
  }
  return true;
}

// Only the file name of the service path is used, so packs of the same kind that name the same
// file share it on disk. The result is empty when there is no folder to put it in.
fs::path PackFilePath(const PackEntry& entry, const PackFile& file) {
  const std::string name = FileNameFromPath(file.path);
  if (!IsPlainFileName(name)) return {};
  const fs::path folder = KindFolder(entry.kind);
  return folder.empty() ? fs::path() : folder / name;
}

// Checks that the files exist, not their size or digest. An empty list counts as absent, otherwise
// every pack without a video list would look installed.
bool PackFilesPresent(const PackEntry& entry, const std::vector<PackFile>& list) {
  if (list.empty()) return false;
  std::error_code error;
  for (const PackFile& file : list) {
    const fs::path path = PackFilePath(entry, file);
    if (path.empty() || !fs::exists(path, error)) return false;
  }
  return true;
}

bool IsPackInstalled(const PackEntry& entry) {
  return PackFilesPresent(entry, entry.files) || PackFilesPresent(entry, entry.video);
}

fs::path PackThumbnailPath(const PackEntry& entry) {
  const fs::path packs = PacksFolder();
  return packs.empty() ? fs::path() : packs / ("thumb_" + entry.id + ".jpg");
}

const std::vector<PackEntry>& PackCatalog() { return CatalogList(); }

// Any failure leaves the list as it was before.
void LoadPackCatalog() {
  const fs::path packs = PacksFolder();
  std::string text;
  std::vector<PackEntry> list;
  if (packs.empty() || !ReadText(packs / "catalog.json", text) || !ParsePackCatalog(text, list)) return;
  CatalogList() = std::move(list);
}

// The callback runs on the refreshing thread, first when the new catalog.json is in place and
// again after the thumbnails. With an empty catalog it runs only once.
void RefreshCatalog(const fs::path& packsFolder, const std::function<void()>& catalogChanged) {
  std::string text;
  std::vector<PackEntry> packs;
  // Parsed before anything is written, so a body that is no catalog never replaces the stored one.
  if (packsFolder.empty() || !FetchContent("catalog.json", &text, {}, {}) || !ParsePackCatalog(text, packs)) return;
  // Written whole beside and renamed, so a reader never sees half a catalog.
  if (Failed(WriteWholeFile(packsFolder / "catalog.json", text.data(), text.size()))) return;
  if (catalogChanged) catalogChanged();
  // Without this return an empty catalog would make every pack's thumbnail count as stale.
  if (packs.empty()) return;
  DeleteStaleThumbnails(packsFolder, packs);
  std::error_code error;
  for (const PackEntry& pack : packs) {
    const fs::path thumbnail = packsFolder / ("thumb_" + pack.id + ".jpg");
    if (pack.thumb.empty() || fs::exists(thumbnail, error)) continue;
    // Fetched under another name and then renamed, because the exists check above would take a
    // half-written thumbnail for a finished one on the next refresh.
    fs::path part = thumbnail;
    part += ".part";
    if (FetchContent(pack.thumb, nullptr, part, {})) {
      fs::rename(part, thumbnail, error);
      if (error) fs::remove(part, error);
    } else {
      fs::remove(part, error);
    }
  }
  if (catalogChanged) catalogChanged();
}

void StartCatalogRefresh(std::function<void()> catalogChanged) {
  // The folder is looked up in the capture, so on the caller's thread, before the job starts.
  StartJob("pack catalog", [folder = PacksFolder(), changed = std::move(catalogChanged)] { RefreshCatalog(folder, changed); });
}
