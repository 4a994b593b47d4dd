// The studio backdrops: a soft radial gradient from a lighter centre to darker edges,
// rendered once into the user folder and then loaded like any picture.
#include <atomic>
#include <cmath>
#include <system_error>

#include "base/base.h"
#include "library/internal.h"
#include "library/library.h"
#include "platform/picture/picture.h"

namespace fs = std::filesystem;

const std::array<StudioBackground, 3> StudioBackgrounds = {{
    {"studio.grey", {96, 96, 98}, {20, 19, 18}},
    {"studio.blue", {40, 120, 255}, {6, 28, 110}},
    {"studio.pink", {255, 95, 170}, {120, 18, 70}},
}};

namespace {

int32_t StudioRow(std::string_view id) {
  for (size_t i = 0; i < StudioBackgrounds.size(); ++i)
    if (id == StudioBackgrounds[i].id) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

namespace library {

std::vector<uint8_t> RenderStudioPixels(size_t row) {
  const StudioBackground& studio = StudioBackgrounds[row];
  const float halfDiagonal = 0.5f * std::sqrt(float(StudioWidth) * StudioWidth + float(StudioHeight) * StudioHeight);
  std::vector<uint8_t> pixels(size_t(StudioWidth) * StudioHeight * 4);
  uint8_t* at = pixels.data();
  for (int32_t i = 0; i < StudioHeight; ++i) {
    const float dy = i + 0.5f - StudioHeight / 2;
    for (int32_t j = 0; j < StudioWidth; ++j, at += 4) {
      const float dx = j + 0.5f - StudioWidth / 2;
      const float t = std::min(1.0f, std::sqrt(dx * dx + dy * dy) / halfDiagonal);
      // Blue, green, red in memory; the table is red, green, blue.
      for (int c = 0; c < 3; ++c) {
        const float centre = studio.centre[2 - c], edge = studio.edge[2 - c];
        at[c] = static_cast<uint8_t>(centre + t * (edge - centre) + 0.5f);
      }
      at[3] = 255;
    }
  }
  return pixels;
}

}  // namespace library

bool IsStudioBackground(std::string_view id) { return StudioRow(id) >= 0; }

std::string BackgroundIdAt(int32_t position) {
  if (position == 1) return "blur";
  if (position >= 2 && position <= 4) return StudioBackgrounds[position - 2].id;
  const std::vector<std::string>& list = BackgroundList();
  if (position >= 5 && size_t(position - 5) < list.size()) return list[position - 5];
  return "none";
}

fs::path StudioBackgroundPath(std::string_view id) {
  const fs::path user = UserFolder();
  if (user.empty() || !IsPlainFileName(std::string(id) + ".bmp")) return {};
  const fs::path folder = user / "studio";
  std::error_code error;
  fs::create_directory(folder, error);
  const fs::path path = folder / (std::string(id) + ".bmp");
  // A file cut short by a crash or a full disk would show as a broken backdrop for good: one
  // not of the rendered size is made again. A file of another id is the user's own.
  const int32_t row = StudioRow(id);
  const uintmax_t size = fs::file_size(path, error);
  if (!error && (row < 0 || size == StudioFileBytes)) return path;
  if (row < 0) return {};
  const std::vector<uint8_t> pixels = library::RenderStudioPixels(row);
  const HRESULT hr =
      picture::WriteBmp(path, pixels.data(), StudioWidth, StudioHeight, StudioWidth * 4, picture::BmpKind::BottomUp24);
  if (Failed(hr)) {
    // Every paint asks again, so the failure is said once a run.
    static std::array<std::atomic<bool>, 3> said{};
    if (!said[row].exchange(true))
      Log("background: the studio background %s could not be written: %s", path.c_str(), HresultText(hr).c_str());
    return {};
  }
  return path;
}

fs::path BackgroundFilePath(std::string_view backgroundId) {
  if (backgroundId == "none" || backgroundId == "blur") return {};
  if (IsStudioBackground(backgroundId)) return StudioBackgroundPath(backgroundId);
  if (!IsPlainFileName(backgroundId)) return {};
  const fs::path folder = BackgroundsFolder();
  return folder.empty() ? fs::path() : folder / std::string(backgroundId);
}
