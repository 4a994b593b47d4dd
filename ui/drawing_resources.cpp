// The main window's drawing resources: the text formats, the preview bitmap, the pictures
// the galleries show, the two picture loaders and the window dump.
#include <cstring>
#include <fstream>

#include "base/base.h"
#include "platform/picture/picture.h"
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

const std::array<Accessory, 32> AccessoryCatalog = {{
    {0, "swept", "Swept"},          {0, "spiky", "Spiky"},           {0, "bob", "Black bob"},
    {0, "wavy", "Long wavy"},       {0, "pixie", "Platinum pixie"},  {0, "afro", "Afro"},
    {0, "mullet", "Mullet"},        {0, "elvis", "Elvis"},           {0, "bowl", "Bowl cut"},
    {0, "bald", "Bald"},            {1, "tophat", "Top hat"},        {1, "santa", "Santa hat"},
    {1, "cowboy", "Cowboy hat"},    {1, "cap", "Cap"},               {1, "party", "Party hat"},
    {1, "crown", "Crown"},          {1, "beanie", "Beanie"},         {1, "wizard", "Wizard hat"},
    {2, "aviator", "Aviators"},     {2, "classic", "Classic square"}, {2, "round", "Round"},
    {2, "black", "Thick frames"},   {2, "star", "Stars"},            {2, "wire", "Gold wire"},
    {2, "browline", "Browline"},    {2, "crystal", "Clear frames"},  {2, "cateye", "Cat-eye"},
    {3, "full", "Full beard"},      {3, "goatee", "Short beard"},    {3, "handlebar", "Handlebar"},
    {3, "santa", "Santa beard"},    {3, "pencil", "Pencil"},
}};

std::vector<gfx::Bitmap> AccessoryThumbs;

std::string AccessoryFile(const Accessory& item) {
  static const char* const SlotNames[] = {"hat", "glasses", "beard"};
  if (item.slot == 0) return std::string("wig_") + item.id + ".png";
  if (item.slot < 1 || item.slot > 3) return {};
  return std::string("acc_") + SlotNames[item.slot - 1] + "_" + item.id + ".png";
}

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
    UiGraphics.previewBitmap.CopyFromMemory(PreviewBuffer.data(), 1280 * 4);
  UiGraphics.deviceResources = true;

  // Every picture is loaded anew; a missing one leaves its slot empty and the next is tried.
  const std::filesystem::path exe = ExeFolder();
  for (BuiltInFace& face : BuiltInFaces) {
    face.bitmap = {};
    if (face.picture) LoadPictureBitmap(exe / face.picture, face.bitmap);
  }
  AccessoryThumbs.clear();
  AccessoryThumbs.resize(AccessoryCatalog.size());
  for (size_t i = 0; i < AccessoryCatalog.size(); ++i) {
    const std::string file = AccessoryFile(AccessoryCatalog[i]);
    // "bald" has no picture of its own: it simply has no thumbnail.
    if (!file.empty() && std::filesystem::exists(exe / file)) LoadPictureBitmap(exe / file, AccessoryThumbs[i]);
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

HRESULT LoadShellThumbnail(const std::filesystem::path& path, gfx::Bitmap& out) {
  out = {};
  (void)path;
  LogNotAvailableYet("LoadShellThumbnail");
  return E_NOTIMPL;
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
  target->CopyToMemory(file.data() + 54, w * 4);
  std::filesystem::path name = UiGraphics.windowDumpPrefix;
  name += "_" + std::to_string(n) + ".bmp";
  if (Succeeded(WriteWholeFile(name, file.data(), file.size()))) Log("window dump: saved %s", name.string().c_str());
  else Log("window dump: could not write %s", name.string().c_str());
}
