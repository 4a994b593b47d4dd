// ".window" files: which window a background shows and how it is cropped, one JSON object
// on one line. They come from the user's folder and from packs, so they are read as
// untrusted: sizes, strings and numbers are checked before they reach the capture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "base/base.h"
#include "sources/window_internal.h"

namespace winbg {

namespace {

// A ".window" file holds three short texts and five numbers; anything larger is no such file.
constexpr size_t MaxWindowFileBytes = 65536;
// Executable and app names are file names; a title is what a listing keeps.
constexpr size_t MaxNameUnits = 260;
constexpr size_t MaxTitleUnits = 511;

using File = std::unique_ptr<FILE, decltype(&std::fclose)>;

std::string Limited(const std::string& text, size_t units) { return std::string(Utf16Prefix(text, units)); }

// A crop number from the file: finite and within the picture, else the default.
float CropNumber(const JsonValue& item, float fallback) {
  if (item.kind != JsonValue::Number || !std::isfinite(item.number)) return fallback;
  return static_cast<float>(std::clamp(item.number, 0.0, 1.0));
}

}  // namespace

bool WriteWindowFile(const std::filesystem::path& path, const WindowTarget& target) {
  std::string text = "{\"exe\":" + JsonQuote(target.exe) + ",\"app\":" + JsonQuote(target.app) +
                     ",\"title\":" + JsonQuote(target.title);
  if (target.crop) {
    char crop[160];
    std::snprintf(crop, sizeof crop, ",\"crop\":[%.5f,%.5f,%.5f,%.5f]", target.cropX, target.cropY, target.cropW,
                  target.cropH);
    text += crop;
  }
  text += ",\"hwnd\":" + std::to_string(target.window) + "}";
  File file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  std::fwrite(text.data(), 1, text.size(), file.get());
  return true;
}

bool ReadWindowFile(const std::filesystem::path& path, WindowTarget& target) {
  File file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  std::string text;
  char block[4096];
  for (size_t got; (got = std::fread(block, 1, sizeof block, file.get())) > 0;) {
    text.append(block, got);
    if (text.size() > MaxWindowFileBytes) return false;
  }
  JsonValue root;
  const char* cursor = text.c_str();
  if (!ParseJson(cursor, root) || root.kind != JsonValue::Object) return false;

  target = WindowTarget();
  target.exe = Limited(JsonString(root, "exe"), MaxNameUnits);
  target.app = Limited(JsonString(root, "app"), MaxNameUnits);
  target.title = Limited(JsonString(root, "title"), MaxTitleUnits);
  if (const JsonValue* id = JsonFindMember(root, "hwnd"); id && id->kind == JsonValue::Number) {
    // A number outside what a window id can be (negative, fractional, huge, not finite) names
    // no window rather than reaching an undefined conversion.
    const double value = id->number;
    if (std::isfinite(value) && value >= 0 && value < 18446744073709551616.0) target.window = static_cast<uint64_t>(value);
  }
  if (const JsonValue* crop = JsonFindMember(root, "crop");
      crop && crop->kind == JsonValue::Array && crop->items.size() == 4) {
    target.crop = true;
    target.cropX = CropNumber(crop->items[0], 0);
    target.cropY = CropNumber(crop->items[1], 0);
    target.cropW = CropNumber(crop->items[2], 0);
    target.cropH = CropNumber(crop->items[3], 0);
  }
  return !target.exe.empty();
}

}  // namespace winbg
