// Settings files of sections and keys ("[section]", "key=value" lines), UTF-8 on disk.
// Section and key names match without regard to ASCII case; blanks around names and values
// are dropped, and a value in matching quotes loses them. A missing file or key reads as the
// default. Every write rewrites the file atomically (a temp file beside it, then a rename),
// keeping all other lines as they were.
//
// Any thread: reads and writes of the process go through one lock, so two writers never lose
// each other's keys. Failures are return values; nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/core.h"

namespace ini {

// The value, or the default when the file, the section or the key is missing. At most
// bufferChars - 1 UTF-16 units are returned, as a reader with a buffer of that size gets.
std::string ReadString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                       std::string_view defaultValue, size_t bufferChars = 4096);

// The value read as a decimal integer (blanks, a sign, digits; what follows is ignored; no
// digits reads as 0), or the default when the key is missing.
int32_t ReadInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                int32_t defaultValue);

// Sets the key (making the file and the section when missing). Line breaks in the value become
// spaces, so a value can never add a line of its own. Fails with the file system's error.
[[nodiscard]] HRESULT WriteString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                    std::string_view value);

// The names of the file's sections in file order, each once (the first spelling kept); empty
// when the file is missing.
std::vector<std::string> ReadSectionNames(const std::filesystem::path& file);

// Removes the section with all its keys; S_OK when there was none.
[[nodiscard]] HRESULT DeleteSection(const std::filesystem::path& file, std::string_view section);

// Removes the key's line from the section; S_OK when there was none.
[[nodiscard]] HRESULT DeleteKey(const std::filesystem::path& file, std::string_view section, std::string_view key);

// True when the file holds lines that are no settings text (a NUL byte, a line of more than
// 64 KB) or is larger than 4 MB. Such lines read as missing, and the next write leaves
// them out.
bool FileIsDamaged(const std::filesystem::path& file);

}  // namespace ini
