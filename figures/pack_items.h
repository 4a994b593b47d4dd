// Pack items: the folders of props, visitors, torsos and animal faces, the search for the
// folder that holds an item, the catalogs the galleries and the phone list, the items'
// titles and thumbnails, and the small key readers with which every pack item reader takes
// values out of its JSON text without building a tree.
//
// An item is a group of files named by its kind's prefix and its name ("prop_<name>.json",
// "visitor_<name>.json", "torso_<name>.json", "face_<name>.json") with its pictures or clips
// beside it. Built-in items lie beside the executable, downloaded and the user's own ones in
// the kind's folder under the user's Packs folder.
//
// Names come from settings, scenes, the phone and downloaded packs, so a name reaches a file
// name only when it is a plain name (IsPlainItemName) and the file it names lies inside its
// folder; any other name finds nothing.
//
// Threads: every function may be called from any thread. Nothing here creates a folder,
// logs or throws: missing folders, files and keys give empty results or the defaults.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace figures {

// Letters and digits of ASCII, '_' and '-', 1 to 128 of them: no separator, no "..", no NUL.
bool IsPlainItemName(std::string_view name);

// The file folder / (prefix + name + suffix) when the name is plain, the file exists and,
// with links followed, still lies in that folder; empty otherwise.
std::filesystem::path ItemFileIn(const std::filesystem::path& folder, std::string_view prefix, std::string_view name,
                                 std::string_view suffix);

// Descriptions are small: a larger one is no item of ours.
constexpr uint64_t MaxItemTextBytes = 4 << 20;
// The whole text of the item's file ItemFileIn finds; empty when it is missing, unreadable or
// larger than MaxItemTextBytes.
std::string ReadItemText(const std::filesystem::path& folder, std::string_view prefix, std::string_view name,
                         std::string_view suffix);

// The kinds' folders under the user's Packs folder; empty when the user's folder is not known.
std::filesystem::path PropsPackFolder();
std::filesystem::path VisitorsPackFolder();
std::filesystem::path TorsosPackFolder();
std::filesystem::path FacesPackFolder();

// The first of `first` (the caller passes ExeFolder) and the kind's pack folder that holds
// the item's JSON file; empty when neither does. Animal faces are looked for in
// FacesPackFolder only.
std::filesystem::path FindPropFolder(std::string_view name, const std::filesystem::path& first);
std::filesystem::path FindVisitorFolder(std::string_view name, const std::filesystem::path& first);
std::filesystem::path FindTorsoFolder(std::string_view name, const std::filesystem::path& first);

// Sorted item names: the executable's folder first, then the pack folder, each name once.
std::vector<std::string> ListProps();
std::vector<std::string> ListVisitors();
// The animal faces of FacesPackFolder that have their "face_<name>.png"; sorted.
std::vector<std::string> ListAnimalFaces();

// The "title" of the item's JSON; the name itself when there is none.
std::string PropTitle(std::string_view name);
std::string AnimalFaceTitle(std::string_view name);
// The visitor's thumbnail beside its JSON; empty when the visitor is not found.
std::filesystem::path VisitorThumbFile(std::string_view name);
// A prop's own gallery picture, "prop_<name>_thumb.jpg" beside it; empty when it is not found.
std::filesystem::path PropThumbFile(std::string_view name);
// Where the animal face's thumbnail lies, whether it exists or not; empty for a name that is
// not plain.
std::filesystem::path AnimalFaceThumbFile(std::string_view name);

// The catalogs over given folders, for the functions above and their tests.
std::vector<std::string> ListItems(const std::vector<std::filesystem::path>& folders, std::string_view prefix);
std::vector<std::string> ListAnimalFacesIn(const std::filesystem::path& folder);
// The title inside a JSON text, or `name` when it has none.
std::string TitleOf(std::string_view text, std::string_view name);

// ---------------------------------------------------------------------------------------
// Key readers over a JSON text. Each finds the first occurrence of the quoted key anywhere
// in the text (inside strings and nested objects too).

// The number after the first colon at or after the key (0 when that is no number); the
// default when the key or the colon is missing. May be infinite or NaN: callers check.
double JsonNumber(std::string_view text, std::string_view key, double fallback);
// Whether the first non-blank character after the key's colon is 't'; false when absent.
bool JsonBool(std::string_view text, std::string_view key);
// The text strictly between the first `open` at or after the key and its matching `close`.
std::string JsonSection(std::string_view text, std::string_view key, char open, char close);
// Every number of the text in order, read at each '-' or digit.
std::vector<double> ParseNumbers(std::string_view text);

// A count read from a pack: true, with `out`, when the value is finite and `low` ≤ its whole
// part ≤ `high`.
bool CheckedCount(double value, int32_t low, int32_t high, int32_t& out);
// A measure read from a pack: finite and within [low, high].
bool CheckedMeasure(double value, double low, double high);

}  // namespace figures
