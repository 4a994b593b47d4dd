// The galleries' picture cache, keyed by file and emptied with every new set of drawing
// resources.
#include "ui/panels/gallery_pictures.h"

#include <map>
#include <system_error>
#include <vector>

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
  std::map<fs::path, gfx::Bitmap> firstFrames;  // an empty bitmap: the video has no thumbnail
};

Pictures& Cache() {
  static Pictures pictures;
  // The window made its drawing resources again: every picture is read anew.
  if (pictures.generation != UiGraphics.renderTargetGeneration) {
    pictures.byFile.clear();
    pictures.firstFrames.clear();
    pictures.generation = UiGraphics.renderTargetGeneration;
  }
  return pictures;
}

constexpr double RetryMilliseconds = 1000;

const gfx::Bitmap& NoPicture() {
  static const gfx::Bitmap none;
  return none;
}

fs::path PackThumbnailFile(const std::string& id) {
  if (!IsPlainFileName(id)) return {};
  const fs::path packs = PacksFolder();
  return packs.empty() ? fs::path() : packs / ("thumb_" + id + ".jpg");
}

}  // namespace

const gfx::Bitmap& GalleryPicture(const fs::path& file) {
  if (file.empty()) return NoPicture();
  Pictures& pictures = Cache();
  const auto [it, made] = pictures.byFile.try_emplace(file);
  Picture& picture = it->second;
  if (picture.bitmap) return picture.bitmap;
  const double now = NowMilliseconds();
  if (!made && now - picture.lastTry < RetryMilliseconds) return picture.bitmap;
  picture.lastTry = now;
  std::error_code error;
  // A missing file is no fault worth a log line: most tiles simply have no picture yet.
  if (!fs::is_regular_file(file, error)) return picture.bitmap;
  const fs::file_time_type changed = fs::last_write_time(file, error);
  if (picture.undecodable && changed == picture.undecodableTime) return picture.bitmap;
  if (Failed(LoadPictureBitmap(file, picture.bitmap)) || !picture.bitmap) {
    picture.bitmap = gfx::Bitmap();
    picture.undecodable = true;
    picture.undecodableTime = changed;
  }
  return picture.bitmap;
}

const gfx::Bitmap& GalleryVideoFrame(const fs::path& file) {
  if (file.empty()) return NoPicture();
  const auto [it, made] = Cache().firstFrames.try_emplace(file);
  // The desktop's thumbnail of the video, else its first picture; tried once per set of
  // drawing resources.
  if (made && Failed(LoadShellThumbnail(file, it->second))) it->second = gfx::Bitmap();
  return it->second;
}

void ForgetGalleryPicture(const fs::path& file) {
  Pictures& pictures = Cache();
  pictures.byFile.erase(file);
  pictures.firstFrames.erase(file);
}

const gfx::Bitmap& PackThumbnail(const PackEntry& entry) { return GalleryPicture(PackThumbnailFile(entry.id)); }
void ForgetPackThumbnail(const std::string& id) { ForgetGalleryPicture(PackThumbnailFile(id)); }
