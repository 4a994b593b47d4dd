// The galleries' picture cache, keyed by file and emptied with every new set of drawing
// resources.
#include "ui/panels/gallery_pictures.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include "base/base.h"
#include "library/downloads.h"
#include "library/library.h"
#include "platform/video/video.h"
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
  std::map<fs::path, gfx::Bitmap> firstFrames;  // an empty bitmap: the video did not read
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

gfx::Bitmap ReadFirstFrame(const fs::path& file) {
  std::unique_ptr<video::VideoFile> video;
  std::string error;
  double time = 0;
  if (Failed(video::OpenVideoFile(file, video, error)) || video->ReadFrame(0, time) != S_OK) return {};
  const int32_t w = video->Width(), h = video->Height();
  if (w <= 0 || h <= 0) return {};
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
  if (Failed(video->CopyFrame(frame.data(), static_cast<size_t>(w) * 4))) return {};
  // Every step-th pixel: a tile never shows more than a few hundred.
  const int32_t step = std::max(1, (w + 319) / 320);
  const int32_t tw = w / step, th = h / step;
  std::vector<uint8_t> small(static_cast<size_t>(tw) * th * 4);
  for (int32_t y = 0; y < th; ++y)
    for (int32_t x = 0; x < tw; ++x)
      std::memcpy(&small[(static_cast<size_t>(y) * tw + x) * 4],
                  &frame[(static_cast<size_t>(y) * step * w + static_cast<size_t>(x) * step) * 4], 4);
  return gfx::Bitmap::FromMemory(small.data(), tw * 4, tw, th, gfx::AlphaMode::Ignore);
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
  if (made) it->second = ReadFirstFrame(file);
  return it->second;
}

void ForgetGalleryPicture(const fs::path& file) {
  Pictures& pictures = Cache();
  pictures.byFile.erase(file);
  pictures.firstFrames.erase(file);
}

const gfx::Bitmap& PackThumbnail(const PackEntry& entry) { return GalleryPicture(PackThumbnailFile(entry.id)); }
void ForgetPackThumbnail(const std::string& id) { ForgetGalleryPicture(PackThumbnailFile(id)); }
