// What the teleprompter's own files and tests share beyond the public header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace prompter {

// Reading files: the size limits of ReadFileBytes and ReadLargeFileBytes.
constexpr uint64_t MaxScriptFileBytes = 67'108'864;      // 64 MiB
constexpr uint64_t MaxLargeScriptFileBytes = 268'435'455;  // below 256 MiB
bool ReadFileBytesUpTo(const std::filesystem::path& path, uint64_t limit, std::string& bytes);

// Unicode letters and digits, as word splitting and Markdown's '_' rule see them.
bool IsLetterOrDigit(char32_t c);
// The code point at byte i of UTF-8 text and its length in bytes (a bad byte is U+FFFD, 1 byte).
char32_t CodePointAt(std::string_view text, size_t i, size_t& length);
// The code point that ends just before byte i (U+0000 at the start).
char32_t CodePointBefore(std::string_view text, size_t i);

bool IsValidUtf8(std::string_view bytes);
// Windows-1252 bytes (the ANSI code page of Western systems) as UTF-8.
std::string DecodeWindows1252(std::string_view bytes);
// Bytes of the given Windows code page as UTF-8; 1252 when the system has no such converter.
std::string DecodeCodePage(std::string_view bytes, int codePage);

struct TagInfo {
  std::string name;  // lower-cased
  bool closing = false;
  bool selfClosing = false;
  size_t end = 0;  // just after its '>', or the text's length
};
TagInfo ParseTag(std::string_view text, size_t at);

// The package readers' steps, from memory: an entry of a zip archive (true when read whole,
// below 256 MiB), and the text of each package's XML.
bool ReadZipEntry(std::string_view package, const char* entry, std::string& bytes);
std::string DocxXmlToText(std::string_view xml);
std::string OdtXmlToText(std::string_view xml);

// The lower-cased text after the file label's last '.' (empty without one), and the name
// before it (the whole label without one).
struct ImportFileNames {
  std::string fileLabel;
  std::string name;
  std::string extension;
};
ImportFileNames NamesOfImportFile(const std::filesystem::path& path);

// The conversion of one file by its extension, as an import runs it (the worker's kinds too).
std::string ConvertScriptFile(const std::filesystem::path& path, std::string_view extension, std::string& detail);

// A script id: "p" and 16 upper-case hexadecimal digits from the clock, never one in use.
std::string MakeScriptId();

}  // namespace prompter
