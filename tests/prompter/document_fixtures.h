// What the teleprompter tests share: documents (packages written with libzip), file reading,
// and a user folder of each test's own.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/scoped_variables.h"

namespace prompter_test {

// A zip package of the given entries (name, bytes), as a word processor writes it.
std::string ZipPackage(const std::vector<std::pair<std::string, std::string>>& entries);
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// A folder of the running test's own ("qv-<kind>-<pid>-<test>"), made empty; with
// `asUserData` it is the user's data folder (XDG_DATA_HOME) while the object lives. Removed
// at the end.
class TestFolder {
 public:
  explicit TestFolder(const std::string& kind, bool asUserData = true);
  ~TestFolder();
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
  qvtest::ScopedVariables variables_;
};

// A .docx whose body is the given XML inside <w:body>.
std::string DocxPackage(const std::string& bodyXml);
// An .odt whose office:text holds the given XML, with styles before it.
std::string OdtPackage(const std::string& textXml);

}  // namespace prompter_test
