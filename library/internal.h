// What the library's own files share, and the folder-taking forms its tests drive.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library/downloads.h"

namespace library {

// The "title" of an item's JSON text by plain text search (no escapes decoded); empty when
// there is none.
std::string TitleInText(std::string_view text);

// The own model ids of a models folder, oldest creation first, equal times by id.
std::vector<std::string> ListOwnModelsIn(const std::filesystem::path& folder);

// RefreshTorsoList over the given folders, searched in order (an empty one is skipped).
void RefreshTorsoListFrom(const std::vector<std::filesystem::path>& folders);

// The studio picture of a table row as rows of blue, green, red and a fourth byte of 255,
// top row first.
std::vector<uint8_t> RenderStudioPixels(size_t row);

}  // namespace library

namespace library {

// Fetches a content path to destination + ".part", checks its SHA-256 when one is given and
// moves it into place; on any failure neither file is left.
bool DownloadCheckedFile(std::string_view contentPath, std::string_view sha256, const std::filesystem::path& destination,
                         const ContentProgress& progress);

// Appends the number with a fixed count of decimals, as "%.Nf" writes it in the C locale
// (the files keep a decimal point whatever the user's language).
void AppendFixed(std::string& out, double value, int decimals);

// Reads numbers one after another as scanf's "%f" and "%d" do: blanks skipped first, then a
// sign and digits; false (nothing taken) when no number stands there.
class NumberScanner {
 public:
  explicit NumberScanner(std::string_view text) : rest_(text) {}
  bool Float(float& out);
  bool Int(int32_t& out);
  std::string_view Rest() const { return rest_; }

 private:
  void SkipBlanks();
  std::string_view rest_;
};

}  // namespace library
