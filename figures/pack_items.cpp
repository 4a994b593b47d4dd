// Pack folders, item search, catalogs, titles and the JSON key readers.
#include "figures/pack_items.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include "base/base.h"

namespace figures {

namespace fs = std::filesystem;

namespace {

// Maps an item's prefix and name to files on disk and picks single values out of JSON text by
// plain text search. Reading goes through ItemFileIn, which checks the name and the resolved path;
// the folder finders and the titles build on it, while ListItems scans directories and checks the
// names it finds. The key readers work on text already in memory and keep no state, so they can be
// called in any order.
constexpr size_t MaxNameLength = 128;

std::string ReadText(const fs::path& path) {
  std::vector<uint8_t> bytes;
  if (path.empty() || Failed(ReadWholeFile(path, bytes))) return {};
  return std::string(bytes.begin(), bytes.end());
}

// The quotes are part of the search, so the key size does not match inside "oversize".
std::string Needle(std::string_view key) {
  std::string needle;
  needle.reserve(key.size() + 2);
  needle += '"';
  needle += key;
  needle += '"';
  return needle;
}

// The standard conversion of the number at `start` (leading blanks skipped); `end` is where
// it stopped, `start` when nothing was read.
double ConvertNumber(std::string_view text, size_t start, size_t& end) {
  // strtod needs a terminated string; numbers are short, so only a bounded piece is copied.
  constexpr size_t MaxNumberText = 400;
  // substr throws when `start` lies past the end, so callers pass at most text.size(). A colon as
  // the last character gives exactly that: an empty piece, which converts to 0.
  const std::string piece(text.substr(start, MaxNumberText));
  char* stop = nullptr;
  const double value = std::strtod(piece.c_str(), &stop);
  // The stop inside the piece is carried back to the text: "-2.5," at start 10 stops after 4
  // characters, so `end` is 14.
  end = start + static_cast<size_t>(stop - piece.c_str());
  return value;
}

// An unknown user folder must stay empty; joined anyway, it would become a relative path read from
// the current directory.
fs::path PackKindFolder(const char* kind) {
  const fs::path user = UserFolder();
  if (user.empty()) return {};
  return user / "Packs" / kind;
}

// The order decides: an item in `first` hides one of the same name in the pack folder. Only the
// JSON file is looked for, not the pictures beside it.
fs::path FindItemFolder(std::string_view prefix, std::string_view name, const fs::path& first, const fs::path& pack) {
  for (const fs::path& folder : {first, pack})
    if (!folder.empty() && !ItemFileIn(folder, prefix, name, ".json").empty()) return folder;
  return {};
}

}  // namespace

bool IsPlainItemName(std::string_view name) {
  if (name.empty() || name.size() > MaxNameLength) return false;
  // Explicit ranges do not depend on the locale, and bytes above 127 simply fail them.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Only `name` is checked. Prefix and suffix are joined as they come, so they must be the program's
// own constants.
fs::path ItemFileIn(const fs::path& folder, std::string_view prefix, std::string_view name, std::string_view suffix) {
  if (folder.empty() || !IsPlainItemName(name)) return {};
  std::string file(prefix);
  file += name;
  file += suffix;
  const fs::path path = folder / file;
  std::error_code error;
  if (!fs::exists(path, error)) return {};
  // A link inside a downloaded pack must not lead the reader out of its folder.
  const fs::path real = fs::canonical(path, error);
  if (error) return {};
  // The folder is resolved too, since a folder that is itself reached through a link would never
  // equal the parent of the resolved file. A link into a subfolder is refused as well, because its
  // parent differs.
  const fs::path realFolder = fs::canonical(folder, error);
  if (error || real.parent_path() != realFolder) return {};
  return path;
}

std::string ReadItemText(const fs::path& folder, std::string_view prefix, std::string_view name,
                         std::string_view suffix) {
  const fs::path path = ItemFileIn(folder, prefix, name, suffix);
  std::error_code error;
  // A failed file_size returns the largest value, so it is refused like an oversized file. Exactly
  // 4,194,304 bytes still pass.
  if (path.empty() || fs::file_size(path, error) > MaxItemTextBytes || error) return {};
  return ReadText(path);
}

fs::path PropsPackFolder() { return PackKindFolder("props"); }
fs::path VisitorsPackFolder() { return PackKindFolder("visitors"); }
fs::path TorsosPackFolder() { return PackKindFolder("torsos"); }
fs::path FacesPackFolder() { return PackKindFolder("faces"); }

fs::path FindPropFolder(std::string_view name, const fs::path& first) {
  return FindItemFolder("prop_", name, first, PropsPackFolder());
}
fs::path FindVisitorFolder(std::string_view name, const fs::path& first) {
  return FindItemFolder("visitor_", name, first, VisitorsPackFolder());
}
fs::path FindTorsoFolder(std::string_view name, const fs::path& first) {
  return FindItemFolder("torso_", name, first, TorsosPackFolder());
}

std::vector<std::string> ListItems(const std::vector<fs::path>& folders, std::string_view prefix) {
  constexpr std::string_view Suffix = ".json";
  std::vector<std::string> names;
  for (const fs::path& folder : folders) {
    if (folder.empty()) continue;
    std::error_code error;
    // A missing folder sets `error` and the loop does not start; an error on the way ends this
    // folder but keeps the names already found.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string file = it->path().filename().string();
      // "prop_hat.json" has 13 characters, 5 of prefix and 5 of suffix, which leaves "hat".
      // "prop_.json" has just those 10 and is skipped, so a name is never empty.
      if (file.size() <= prefix.size() + Suffix.size() || !file.starts_with(prefix) || !file.ends_with(Suffix))
        continue;
      std::string name = file.substr(prefix.size(), file.size() - prefix.size() - Suffix.size());
      // A name no reader would open is no item to offer.
      if (!IsPlainItemName(name) || std::find(names.begin(), names.end(), name) != names.end()) continue;
      names.push_back(std::move(name));
    }
  }
  // Sorting compares bytes, so "Zebra" comes before "apple".
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ListProps() { return ListItems({ExeFolder(), PropsPackFolder()}, "prop_"); }
std::vector<std::string> ListVisitors() { return ListItems({ExeFolder(), VisitorsPackFolder()}, "visitor_"); }

std::vector<std::string> ListAnimalFacesIn(const fs::path& folder) {
  std::vector<std::string> names = ListItems({folder}, "face_");
  std::erase_if(names, [&](const std::string& name) { return ItemFileIn(folder, "face_", name, ".png").empty(); });
  return names;
}

std::vector<std::string> ListAnimalFaces() { return ListAnimalFacesIn(FacesPackFolder()); }

std::string TitleOf(std::string_view text, std::string_view name) {
  // Escapes are not read: a quote ends the title wherever it stands.
  if (text.size() <= 6) return std::string(name);
  const size_t key = text.find("\"title\"");
  if (key == std::string_view::npos) return std::string(name);
  const size_t colon = text.find(':', key);
  if (colon == std::string_view::npos) return std::string(name);
  // The search starts behind the colon because the key's own closing quote would match first. An
  // empty title "" is returned as empty, not replaced by the name.
  const size_t open = text.find('"', colon + 1);
  if (open == std::string_view::npos) return std::string(name);
  const size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return std::string(name);
  return std::string(text.substr(open + 1, close - open - 1));
}

std::string PropTitle(std::string_view name) {
  const fs::path folder = FindPropFolder(name, ExeFolder());
  if (folder.empty()) return std::string(name);
  return TitleOf(ReadText(ItemFileIn(folder, "prop_", name, ".json")), name);
}

// No folder test is needed: an unknown folder or name gives an empty path, then empty text, and
// TitleOf falls back to the name.
std::string AnimalFaceTitle(std::string_view name) {
  return TitleOf(ReadText(ItemFileIn(FacesPackFolder(), "face_", name, ".json")), name);
}

// A folder that was found proves the name plain, so it can be joined directly. The picture itself
// is not checked for.
fs::path VisitorThumbFile(std::string_view name) {
  const fs::path folder = FindVisitorFolder(name, ExeFolder());
  if (folder.empty()) return {};
  return folder / ("visitor_" + std::string(name) + "_thumb.jpg");
}

fs::path PropThumbFile(std::string_view name) {
  const fs::path folder = FindPropFolder(name, ExeFolder());
  if (folder.empty()) return {};
  return folder / ("prop_" + std::string(name) + "_thumb.jpg");
}

fs::path AnimalFaceThumbFile(std::string_view name) {
  const fs::path folder = FacesPackFolder();
  // No ItemFileIn call stands before this join, so the name is checked here.
  if (folder.empty() || !IsPlainItemName(name)) return {};
  return folder / ("face_" + std::string(name) + "_thumb.jpg");
}

double JsonNumber(std::string_view text, std::string_view key, double fallback) {
  const size_t at = text.find(Needle(key));
  if (at == std::string_view::npos) return fallback;
  const size_t colon = text.find(':', at);
  if (colon == std::string_view::npos) return fallback;
  size_t end = 0;
  return ConvertNumber(text, colon + 1, end);
}

bool JsonBool(std::string_view text, std::string_view key) {
  const size_t at = text.find(Needle(key));
  if (at == std::string_view::npos) return false;
  const size_t colon = text.find(':', at);
  size_t i = colon == std::string_view::npos ? 0 : colon + 1;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return i < text.size() && text[i] == 't';
}

std::string JsonSection(std::string_view text, std::string_view key, char open, char close) {
  const size_t at = text.find(Needle(key));
  if (at == std::string_view::npos) return {};
  const size_t first = text.find(open, at);
  if (first == std::string_view::npos) return {};
  int depth = 0;
  for (size_t i = first; i < text.size(); ++i) {
    if (text[i] == open) {
      ++depth;
    } else if (text[i] == close) {
      // Tested before the decrement: in [1, [2], 3] the inner bracket closes at depth 2 and the
      // outer at depth 1, which returns the text 1, [2], 3. `open` and `close` must differ, or the
      // depth never falls and the result is empty.
      if (depth == 1) return std::string(text.substr(first + 1, i - first - 1));
      --depth;
    }
  }
  return {};
}

std::vector<double> ParseNumbers(std::string_view text) {
  std::vector<double> numbers;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = i;
      const double value = ConvertNumber(text, i, end);
      // Moving on only when something was read keeps the loop from standing still.
      if (end > i) {
        numbers.push_back(value);
        i = end;
        continue;
      }
    }
    ++i;  // a lone minus sign starts no number
  }
  return numbers;
}

bool CheckedCount(double value, int32_t low, int32_t high, int32_t& out) {
  if (!std::isfinite(value)) return false;
  const double whole = std::trunc(value);
  // The range is tested as a double, because casting a value outside int32_t is undefined. 3.9
  // counts as 3; on failure `out` keeps its old value.
  if (whole < low || whole > high) return false;
  out = static_cast<int32_t>(whole);
  return true;
}

bool CheckedMeasure(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

}  // namespace figures
