// What the side-panel tabs share: the gallery pictures, the marks of tiles without one, the
// pack tiles' thumbnail and size, and the Adjust button.
#include <algorithm>
#include <cstring>
#include <map>
#include <system_error>

#include "platform/video/video.h"
#include "ui/panels/side_tabs.h"
#include "ui/toolkit.h"

namespace fs = std::filesystem;

namespace {

struct GalleryPictures {
  int32_t generation = -1;
  std::map<std::string, gfx::Bitmap> byPath;  // an empty bitmap: the file did not load
};

GalleryPictures& Pictures() {
  static GalleryPictures pictures;
  // The window made its drawing resources again: every picture is read anew.
  if (pictures.generation != UiGraphics.renderTargetGeneration) {
    pictures.byPath.clear();
    pictures.generation = UiGraphics.renderTargetGeneration;
  }
  return pictures;
}

const gfx::Brush& Brush(gfx::Colour colour) {
  static gfx::Brush brush = gfx::Brush::Solid(colour);
  brush.SetColour(colour);
  return brush;
}

}  // namespace

const gfx::Bitmap& GalleryPicture(const fs::path& path) {
  static const gfx::Bitmap none;
  if (path.empty()) return none;
  GalleryPictures& pictures = Pictures();
  const auto [entry, made] = pictures.byPath.try_emplace(path.string());
  std::error_code error;
  // A missing file is no fault worth a log line: most tiles simply have no picture yet.
  if (made && fs::is_regular_file(path, error)) (void)LoadPictureBitmap(path, entry->second);
  return entry->second;
}

const gfx::Bitmap& GalleryVideoFrame(const fs::path& path) {
  static const gfx::Bitmap none;
  if (path.empty()) return none;
  const auto [entry, made] = Pictures().byPath.try_emplace(path.string() + "#first frame");
  if (!made) return entry->second;
  std::unique_ptr<video::VideoFile> file;
  std::string error;
  double time = 0;
  if (Failed(video::OpenVideoFile(path, file, error)) || file->ReadFrame(0, time) != S_OK) return entry->second;
  const int32_t w = file->Width(), h = file->Height();
  if (w <= 0 || h <= 0) return entry->second;
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
  if (Failed(file->CopyFrame(frame.data(), static_cast<size_t>(w) * 4))) return entry->second;
  // Every step-th pixel: a tile never shows more than a few hundred.
  const int32_t step = std::max(1, (w + 319) / 320);
  const int32_t tw = w / step, th = h / step;
  std::vector<uint8_t> small(static_cast<size_t>(tw) * th * 4);
  for (int32_t y = 0; y < th; ++y)
    for (int32_t x = 0; x < tw; ++x)
      std::memcpy(&small[(static_cast<size_t>(y) * tw + x) * 4], &frame[(static_cast<size_t>(y) * step * w + x * step) * 4], 4);
  entry->second = gfx::Bitmap::FromMemory(small.data(), tw * 4, tw, th, gfx::AlphaMode::Ignore);
  return entry->second;
}

void ForgetGalleryPicture(const fs::path& path) { Pictures().byPath.erase(path.string()); }

void StrokeLine(gfx::Point from, gfx::Point to, gfx::Colour colour, float width) {
  if (gfx::Canvas* canvas = UiGraphics.canvas) canvas->DrawLine(from, to, Brush(colour), width);
}

void DrawNoneMark(gfx::Point centre) {
  gfx::Canvas* canvas = UiGraphics.canvas;
  if (!canvas) return;
  canvas->DrawEllipse({centre, 13, 13}, Brush(TextColour), 2);
  StrokeLine({centre.x - 9, centre.y - 9}, {centre.x + 9, centre.y + 9}, TextColour, 2);
}

void DrawMissingMark(gfx::Point centre) {
  gfx::Canvas* canvas = UiGraphics.canvas;
  if (!canvas) return;
  canvas->PushAxisAlignedClip({centre.x - 14, centre.y - 14, centre.x + 14, centre.y}, gfx::Antialias::Aliased);
  canvas->FillEllipse({centre, 13, 13}, Brush(TextColour));
  canvas->PopAxisAlignedClip();
  canvas->DrawEllipse({centre, 13, 13}, Brush(TextColour), 2);
}

void DrawGlyph(std::string_view glyph, ui::TextFormat& format, const gfx::Rect& rect, gfx::Colour colour) {
  DrawTextInRect(glyph, format, rect, colour, 1, false);
}

void DrawPackThumbnail(const PackEntry& pack, const gfx::Rect& rect) {
  DrawPictureFitted(GalleryPicture(PackThumbnailPath(pack)), rect, 0.8f);
}

bool PackMissing(const PackEntry& pack) {
  return !PackFilesPresent(pack, pack.files) && !PackFilesPresent(pack, pack.video);
}

std::string PackFilesSizeText(const PackEntry& pack) {
  int64_t bytes = 0;
  for (const PackFile& file : pack.files) bytes += file.size;
  return FormatByteSize(bytes);
}

void DrawAdjustButtonRow(float& y, int32_t item) {
  DrawButton("\uE7C2", "Adjust", 8, item, PanelX, y, 30, 0);
  y += 36;
}
