// The galleries' picture cache, keyed by file and emptied with every new set of drawing
// resources.
#include "ui/panels/gallery_pictures.h"

#include <map>
#include <system_error>

#include "base/base.h"
#include "library/downloads.h"
#include "library/library.h"
#include "ui/toolkit.h"

namespace fs = std::filesystem;

namespace {

struct Picture {
  gfx::Bitmap bitmap;
  double lastTry = 0;  // NowMilliseconds of the last failed read
  // A file that could not be decoded is read again only once it changed (the decoder logs
  // every failure).
  bool undecodable = false;
  fs::file_time_type undecodableTime;
};

struct Pictures {
  int32_t generation = -1;
  std::map<fs::path, Picture> byFile;
};

Pictures& Cache() {
  static Pictures pictures;
  if (pictures.generation != UiGraphics.renderTargetGeneration) {
    pictures.byFile.clear();
    pictures.generation = UiGraphics.renderTargetGeneration;
  }
  return pictures;
}

constexpr double RetryMilliseconds = 1000;

}  // namespace

const gfx::Bitmap* WatchedPicture(const fs::path& file) {
  if (file.empty()) return nullptr;
  Pictures& pictures = Cache();
  const auto [it, made] = pictures.byFile.try_emplace(file);
  Picture& picture = it->second;
  if (picture.bitmap) return &picture.bitmap;
  const double now = NowMilliseconds();
  if (!made && now - picture.lastTry < RetryMilliseconds) return nullptr;
  picture.lastTry = now;
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return nullptr;
  const fs::file_time_type changed = fs::last_write_time(file, error);
  if (picture.undecodable && changed == picture.undecodableTime) return nullptr;
  if (Failed(LoadPictureBitmap(file, picture.bitmap)) || !picture.bitmap) {
    picture.undecodable = true;
    picture.undecodableTime = changed;
    return nullptr;
  }
  return &picture.bitmap;
}

void ForgetWatchedPicture(const fs::path& file) { Cache().byFile.erase(file); }

namespace {
fs::path PackThumbnailFile(const std::string& id) {
  if (!IsPlainFileName(id)) return {};
  const fs::path packs = PacksFolder();
  return packs.empty() ? fs::path() : packs / ("thumb_" + id + ".jpg");
}
}  // namespace

const gfx::Bitmap* PackThumbnail(const PackEntry& entry) { return PackThumbnailOf(entry.id); }
const gfx::Bitmap* PackThumbnailOf(const std::string& id) { return WatchedPicture(PackThumbnailFile(id)); }
void ForgetPackThumbnail(const std::string& id) { ForgetWatchedPicture(PackThumbnailFile(id)); }
