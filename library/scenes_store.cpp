// Saved scenes: the sections of scenes.ini that hold a whole look, read back with their
// checks, the list the Scenes tab shows, new ids and the preview pictures beside them.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <span>
#include <system_error>

#include "base/base.h"
#include "library/internal.h"
#include "library/library.h"
#include "platform/ini/ini.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* WornSlotKeys[4] = {"hair", "hat", "glasses", "beard"};
// The reads of one value, as a 260-character buffer holds it.
constexpr size_t ValueChars = 260;
// A fit text is at most 95 characters; a scene's props take as much as settings.ini gives
// them, since a room of six props is longer than one value's buffer.
constexpr size_t FitChars = 96;
constexpr size_t PropsChars = 8192;
constexpr size_t NameChars = 128;
constexpr std::string_view BuiltinPrefix = "builtin.";

bool Listed(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A clamp lets NaN through, and a scene file is outside input.
float ClampFinite(float value, float min, float max, float whenNotFinite) {
  return std::isfinite(value) ? std::clamp(value, min, max) : whenNotFinite;
}

// The number at the start of the text as "%f" reads it; 0 when there is none.
float LeadingNumber(std::string_view text) {
  float value = 0;
  library::NumberScanner(text).Float(value);
  return value;
}

// A fit is reset, then taken from the text only when it holds exactly four finite numbers
// with a scale of 0.2..3.
ItemFit ReadFit(std::string_view text) {
  library::NumberScanner scan(text);
  std::array<float, ItemFit::Count> values{};
  float extra = 0;
  for (float& value : values)
    if (!scan.Float(value) || !std::isfinite(value)) return ItemFit{};
  if (scan.Float(extra)) return ItemFit{};
  const ItemFit fit = ItemFit::FromValues(values);
  if (!(fit.scale >= 0.2f && fit.scale <= 3.0f)) return ItemFit{};
  return fit;
}

std::string FixedText(double value, int decimals) {
  std::string text;
  library::AppendFixed(text, value, decimals);
  return text;
}

}  // namespace

void WriteSceneSection(const fs::path& file, std::string_view section, const SceneChoices& c) {
  const auto write = [&](std::string_view key, std::string_view value) {
    (void)ini::WriteString(file, section, key, value);
  };
  write("face", std::to_string(c.faceKind));
  write("face_fit", FormatFit(c.faceFit));
  write("face_id", c.faceKind == Photo ? c.ownFaceId : c.faceKind == Animal ? c.animalFaceId : std::string());
  for (int slot = 0; slot < 4; ++slot) write(WornSlotKeys[slot], c.wornItems[slot]);
  for (int slot = 0; slot < 4; ++slot) write(std::string(WornSlotKeys[slot]) + "_fit", FormatFit(c.wornFits[slot]));
  write("torso", c.torso);
  write("torso_fit", FormatFit(c.torsoFit));
  write("bodyless", c.floatingHead ? "1" : "0");
  write("head", FixedText(c.headSize, 6));
  write("background", c.backgroundId);
  write("props", FormatPropsList(c.props));
  write("subject_fit", FormatFit(c.subjectFit));
  write("look", std::to_string(c.look));
  write("masculine", c.masculine ? "1" : "0");
  write("strength", FixedText(c.lookStrength, 6));
}

std::vector<std::string> ApplyScene(const fs::path& file, std::string_view section, SceneChoices& c,
                                    const SceneLookups& lookups) {
  std::vector<std::string> missing;
  const auto text = [&](std::string_view key, std::string_view missingValue = "", size_t chars = ValueChars) {
    return ini::ReadString(file, section, key, missingValue, chars);
  };

  c.faceKind = std::clamp(ini::ReadInt(file, section, "face", 0), 0, 8);
  const std::string faceId = text("face_id");
  if (c.faceKind == Animal) {
    if (Listed(lookups.animalFaces, faceId)) {
      c.animalFaceId = faceId;
    } else {
      c.faceKind = MyFace;
      missing.push_back("its animal face");
    }
  }
  if (c.faceKind == Photo) {
    if (Listed(lookups.ownFaces, faceId)) {
      c.ownFaceId = faceId;
    } else {
      c.faceKind = MyFace;
      missing.push_back("its face picture");
    }
  }
  c.faceFit = ReadFit(text("face_fit", "", FitChars));

  // Only the catalogue's own items: a name from the file never reaches a picture path.
  for (int slot = 0; slot < 4; ++slot) {
    std::string item = text(WornSlotKeys[slot]);
    if (!item.empty() && figures::Figures::WornItemRow(slot, item) < 0) item.clear();
    c.wornItems[slot] = std::move(item);
    c.wornFits[slot] = ReadFit(text(std::string(WornSlotKeys[slot]) + "_fit", "", FitChars));
  }

  c.torso = text("torso");
  c.torsoFit = ReadFit(text("torso_fit", "", FitChars));
  if (!Listed(lookups.torsos, c.torso)) {
    if (!c.torso.empty() && c.torso != "none") missing.push_back("its torso");
    c.torso.clear();
  }

  c.floatingHead = text("bodyless", "0") == "1";
  c.headSize = ClampFinite(LeadingNumber(text("head", "1")), SceneHeadMin, SceneHeadMax, 1);

  c.backgroundId = text("background", "none");
  if (c.backgroundId != "none" && c.backgroundId != "blur" && !IsStudioBackground(c.backgroundId) &&
      !Listed(lookups.backgrounds, c.backgroundId)) {
    c.backgroundId = "none";
    missing.push_back("its background");
  }

  c.props = ParsePropsList(text("props", "", PropsChars), lookups.propCatalog);

  // Fewer than three numbers, or one that is not finite, leaves the subject where it is.
  const std::string subjectText = text("subject_fit");
  library::NumberScanner subject(subjectText);
  std::array<float, ItemFit::Count> values{};
  int read = 0;
  for (float& value : values) {
    if (!subject.Float(value)) break;
    if (!std::isfinite(value)) {
      read = 0;
      break;
    }
    ++read;
  }
  if (read >= 3) {
    const ItemFit fit = ItemFit::FromValues(std::span(values).first(size_t(read)));
    c.subjectFit = ItemFit{std::clamp(fit.scale, SubjectSizeMin, SubjectSizeMax),
                           std::clamp(fit.x, -SubjectXLimit, SubjectXLimit),
                           std::clamp(fit.y, -SubjectYLimit, SubjectYLimit),
                           std::clamp(fit.turn, -SubjectTiltLimit, SubjectTiltLimit)};
  }

  c.look = std::clamp(ini::ReadInt(file, section, "look", 0), 0, SceneLookMax);
  c.masculine = text("masculine", "0") == "1";
  c.lookStrength = ClampFinite(LeadingNumber(text("strength", "1")), 0, SceneStrengthMax, 1);
  return missing;
}

std::vector<SavedScene> ListSavedScenes(const fs::path& file) {
  std::vector<SavedScene> scenes;
  if (file.empty()) return scenes;
  for (const std::string& section : ini::ReadSectionNames(file)) {
    if (section.starts_with(BuiltinPrefix)) continue;
    scenes.push_back({section, ini::ReadString(file, section, "name", section, NameChars)});
  }
  return scenes;
}

std::string NewSceneId(const fs::path& file, const fs::path& scenesFolder) {
  const std::vector<std::string> sections = file.empty() ? std::vector<std::string>() : ini::ReadSectionNames(file);
  int64_t stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  for (;; ++stamp) {
    const std::string id = "s" + std::to_string(stamp);
    std::error_code error;
    if (Listed(sections, id)) continue;
    if (!scenesFolder.empty() && fs::exists(scenesFolder / (id + ".bmp"), error)) continue;
    return id;
  }
}

void DeleteScene(const fs::path& file, const fs::path& scenesFolder, std::string_view id) {
  if (!file.empty()) (void)ini::DeleteSection(file, id);
  const std::string picture = std::string(id) + ".bmp";
  if (scenesFolder.empty() || !IsPlainFileName(picture)) return;
  std::error_code ignored;
  fs::remove(scenesFolder / picture, ignored);
}

bool WriteSceneThumbnail(const fs::path& path, const std::vector<uint8_t>& frame) {
  constexpr int32_t FrameWidth = 1280, FrameHeight = 720, Step = 4;
  if (frame.size() < size_t(FrameWidth) * FrameHeight * 4 || path.empty()) return false;
  std::vector<uint8_t> bmp(SceneThumbFileBytes, 0);
  const auto put16 = [&](size_t at, uint32_t v) {
    bmp[at] = uint8_t(v);
    bmp[at + 1] = uint8_t(v >> 8);
  };
  const auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, uint32_t(SceneThumbFileBytes));
  put32(10, 54);
  put32(14, 40);
  put32(18, SceneThumbWidth);
  put32(22, SceneThumbHeight);
  put16(26, 1);
  put16(28, 24);
  uint8_t* out = bmp.data() + 54;
  // Bottom-up: the frame's row 716 is the file's first.
  for (int32_t r = SceneThumbHeight - 1; r >= 0; --r) {
    const uint8_t* row = frame.data() + size_t(r) * Step * FrameWidth * 4;
    for (int32_t col = 0; col < SceneThumbWidth; ++col) {
      const uint8_t* pixel = row + size_t(col) * Step * 4;
      *out++ = pixel[0];
      *out++ = pixel[1];
      *out++ = pixel[2];
    }
  }
  return Succeeded(WriteWholeFile(path, bmp.data(), bmp.size()));
}
