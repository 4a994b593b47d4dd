// The main window's drawing resources: the text formats, the preview bitmap, the pictures
// the galleries show, the two picture loaders and the window dump.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "base/base.h"
#include "figures/figures.h"
#include "platform/desktop/desktop.h"
#include "platform/picture/picture.h"
#include "platform/video/video.h"
#include "ui/toolkit.h"
#include "ui/window_state.h"

ui::TextFormat TitleFormat, HeadingFormat, BodyFormat, BodySemiboldFormat, SmallFormat, CaptionFormat, HeavyFormat,
    LargeFormat, IconMediumFormat, IconFormat, IconLargeFormat;

UiGraphicsState UiGraphics;

std::array<BuiltInFace, 7> BuiltInFaces = {{
    {0, "My face", nullptr, {}},
    {1, "Murrel", "murrel.png", {}},
    {5, "Googly murrel", "murrel.png", {}},
    {2, "Orange", "orange.png", {}},
    {3, "Banana", "banana.png", {}},
    {8, "Broccoli", "broccoli.png", {}},
    {4, "Lost kitten", "kitten_face.png", {}},
}};

// The window lists the figures' own catalogue, so the two cannot fall out of step.
const std::array<Accessory, figures::WornItemCount> AccessoryCatalog = [] {
  std::array<Accessory, figures::WornItemCount> rows{};
  for (size_t row = 0; row < rows.size(); ++row) {
    const figures::WornItemName item = figures::WornItemAt(row);
    rows[row] = {item.kind, item.name, item.label};
  }
  return rows;
}();

std::vector<gfx::Bitmap> AccessoryThumbs;

void MakeTextFormats() {
  struct Made {
    ui::TextFormat* format;
    const char* family;
    float size;
    int weight;
  };
  const Made formats[] = {
      {&TitleFormat, "Segoe UI", 22, 700},         {&HeadingFormat, "Segoe UI", 16, 700},
      {&BodyFormat, "Segoe UI", 14, 400},          {&BodySemiboldFormat, "Segoe UI", 14, 600},
      {&SmallFormat, "Segoe UI", 12.5f, 400},      {&CaptionFormat, "Segoe UI", 11, 600},
      {&HeavyFormat, "Segoe UI", 15, 900},         {&LargeFormat, "Segoe UI", 18, 400},
      {&IconMediumFormat, "Segoe Fluent Icons", 18, 400}, {&IconFormat, "Segoe Fluent Icons", 14, 400},
      {&IconLargeFormat, "Segoe Fluent Icons", 34, 400},
  };
  for (const Made& made : formats) {
    *made.format = ui::TextFormat::Create(made.family, made.size, made.weight);
    made.format->paragraph = ui::ParagraphAlignment::Centre;
    made.format->wrap = false;
  }
}

HRESULT EnsureRenderTarget() {
  if (UiGraphics.deviceResources) return S_OK;
  ++UiGraphics.renderTargetGeneration;
  UiGraphics.previewBitmap = gfx::Bitmap::Create(1280, 720, gfx::AlphaMode::Ignore);
  if (UiGraphics.previewBitmap.Empty()) return ReportFailure(E_OUTOFMEMORY, __FILE__, __LINE__, "window: no preview bitmap");
  if (UiState.previewHasPicture && PreviewBuffer.size() >= 1280u * 720 * 4)
    (void)UiGraphics.previewBitmap.CopyFromMemory(PreviewBuffer.data(), 1280 * 4);
  UiGraphics.deviceResources = true;

  // Every picture is loaded anew; a missing one leaves its slot empty and the next is tried.
  const std::filesystem::path exe = ExeFolder();
  for (BuiltInFace& face : BuiltInFaces) {
    face.bitmap = {};
    if (face.picture) (void)LoadPictureBitmap(exe / face.picture, face.bitmap);
  }
  AccessoryThumbs.clear();
  AccessoryThumbs.resize(AccessoryCatalog.size());
  for (size_t i = 0; i < AccessoryCatalog.size(); ++i) {
    const std::string file = figures::WornItemFile(i);
    // "bald" has no picture of its own: it simply has no thumbnail.
    if (!file.empty() && std::filesystem::exists(exe / file)) (void)LoadPictureBitmap(exe / file, AccessoryThumbs[i]);
  }
  return S_OK;
}

void DiscardDeviceResources() {
  UiGraphics.deviceResources = false;
  UiGraphics.previewBitmap = {};
}

HRESULT LoadPictureBitmap(const std::filesystem::path& path, gfx::Bitmap& out) {
  out = {};
  picture::BgraPicture decoded;
  // The decode reports its own failure with the file's name.
  if (const HRESULT hr = DecodePictureFile(path, decoded, "window: "); Failed(hr)) return hr;
  out = gfx::Bitmap::FromMemory(decoded.pixels.data(), decoded.stride, decoded.width, decoded.height,
                                gfx::AlphaMode::Premultiplied);
  return out.Empty() ? E_OUTOFMEMORY : S_OK;
}

namespace {

constexpr int32_t ThumbnailWidth = 320, ThumbnailHeight = 180;

// A picture file decoded upright and scaled down by area averaging to fit the thumbnail box.
bool DecodeThumbnailPicture(const std::filesystem::path& path, gfx::Bitmap& out) {
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  if (!DecodePicture(path, ThumbnailWidth, pixels, width, height)) return false;
  // A tall picture is still too high at 320 across: it is read again with a shorter side.
  if (height > ThumbnailHeight &&
      !DecodePicture(path, std::max(1, std::max(width, height) * ThumbnailHeight / height), pixels, width, height))
    return false;
  out = gfx::Bitmap::FromMemory(pixels.data(), width * 4, width, height, gfx::AlphaMode::Premultiplied);
  return !out.Empty();
}

// A video's first picture, scaled by the decoder to fit the thumbnail box.
bool DecodeThumbnailVideo(const std::filesystem::path& path, gfx::Bitmap& out) {
  std::unique_ptr<video::VideoFile> file;
  std::string error;
  if (Failed(video::OpenVideoFile(path, file, error))) return false;
  const int32_t w = file->Width(), h = file->Height();
  if (w <= 0 || h <= 0) return false;
  const double factor = std::min({1.0, static_cast<double>(ThumbnailWidth) / w, static_cast<double>(ThumbnailHeight) / h});
  const int32_t tw = std::max(2, static_cast<int32_t>(w * factor)), th = std::max(2, static_cast<int32_t>(h * factor));
  double time = 0;
  if ((tw != w || th != h) && Failed(file->SetOutput(tw, th, file->Info().rotation))) return false;
  if (file->ReadFrame(0, time) != S_OK) return false;
  std::vector<uint8_t> frame(static_cast<size_t>(file->Width()) * file->Height() * 4);
  if (Failed(file->CopyFrame(frame.data(), static_cast<size_t>(file->Width()) * 4))) return false;
  out = gfx::Bitmap::FromMemory(frame.data(), file->Width() * 4, file->Width(), file->Height(), gfx::AlphaMode::Ignore);
  return !out.Empty();
}

}  // namespace

HRESULT LoadShellThumbnail(const std::filesystem::path& path, gfx::Bitmap& out) {
  out = {};
  // The desktop's own thumbnail when its cache holds one for this version of the file, else
  // one made here from a picture or a video. Other files have none: no icon stands in.
  const std::filesystem::path cached = desktop::CachedThumbnail(path);
  if (!cached.empty() && DecodeThumbnailPicture(cached, out)) return S_OK;
  if (DecodeThumbnailPicture(path, out) || DecodeThumbnailVideo(path, out)) return S_OK;
  out = {};
  return ReportFailure(E_FAIL, __FILE__, __LINE__, "window: no thumbnail for " + path.string());
}

void SaveWindowDump() {
  const int32_t n = UiGraphics.windowDumpRequest;
  UiGraphics.windowDumpRequest = 0;
  gfx::Canvas* canvas = UiGraphics.canvas;
  gfx::Bitmap* target = canvas ? canvas->TargetBitmap() : nullptr;
  if (!target || target->Empty()) {
    Log("window dump: the picture could not be read");
    return;
  }
  canvas->Flush();
  const int w = target->Width(), h = target->Height();
  std::vector<uint8_t> file(54 + static_cast<size_t>(w) * h * 4, 0);
  const auto put16 = [&](size_t at, uint16_t v) { std::memcpy(file.data() + at, &v, 2); };
  const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
  file[0] = 'B', file[1] = 'M';
  put32(2, static_cast<uint32_t>(file.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(-h));  // rows top to bottom
  put16(26, 1);
  put16(28, 32);
  if (Failed(target->CopyToMemory(file.data() + 54, w * 4))) {
    Log("window dump: the picture could not be read");
    return;
  }
  std::string texts;
  for (const std::string& text : UiGraphics.dumpTexts) {
    for (const char c : text) texts += c == '\n' ? std::string("\\n") : std::string(1, c);
    texts += '\n';
  }
  UiGraphics.dumpTexts.clear();
  // Then where the paint can be clicked, for a test that clicks the window.
  for (const HitRegion& region : HitRegions) {
    char line[96];
    std::snprintf(line, sizeof line, "@%d %d %.1f %.1f %.1f %.1f\n", ActionNumber(region.kind), region.index,
                  region.left, region.top, region.right, region.bottom);
    texts += line;
  }
  std::filesystem::path textName = UiGraphics.windowDumpPrefix;
  textName += "_" + std::to_string(n) + ".txt";
  std::filesystem::path name = UiGraphics.windowDumpPrefix;
  name += "_" + std::to_string(n) + ".bmp";
  // The picture last: a reader that sees it finds the texts of the same paint.
  if (Succeeded(WriteWholeFile(textName, texts.data(), texts.size())) &&
      Succeeded(WriteWholeFile(name, file.data(), file.size())))
    Log("window dump: saved %s", name.string().c_str());
  else Log("window dump: could not write %s", name.string().c_str());
}
