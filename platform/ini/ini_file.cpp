#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/ini/ini.h"

namespace ini {

namespace {

std::mutex g_fileMutex;  // one read-modify-write of a settings file at a time in this process

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A settings file is a few kilobytes of text; a larger one, a line longer than any value, or
// a line with a NUL byte in it is damage (a cut write, a binary file saved over it), read as
// missing so it cannot stall every read or reach a value. A write keeps only the lines read.
constexpr size_t MaxFileBytes = 4u << 20;
constexpr size_t MaxLineBytes = 64u << 10;

struct Lines {
  std::vector<std::string> lines;
  bool damaged = false;
};

Lines ReadLines(const std::filesystem::path& file) {
  Lines read;
  // Anything but a plain file reads as missing: opened without O_NONBLOCK, a pipe would wait
  // for a writer for ever.
  const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return read;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return read;
  }
  // Only as much as the file holds is read, and never more than one byte past the limit.
  const off_t size = info.st_size;
  std::string text(size > 0 ? std::min<size_t>(static_cast<size_t>(size), MaxFileBytes + 1) : 0, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);
  if (text.size() > MaxFileBytes) {
    read.damaged = true;
    text.resize(MaxFileBytes);
  }
  // A byte-order mark at the start belongs to no name.
  size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > MaxLineBytes || line.find('\0') != std::string_view::npos) read.damaged = true;
    else read.lines.emplace_back(line);
    start = end + 1;
  }
  return read;
}

// "[name]" lines: the section's name, else none.
bool SectionName(std::string_view line, std::string_view& name) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return false;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = Trim(line.substr(1, close - 1));
  return true;
}

// "key=value" lines of a section: the key's name and its value.
bool KeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  key = Trim(line.substr(0, equals));
  value = Trim(line.substr(equals + 1));
  return !key.empty() && key.front() != ';';
}

// Where the key's line is (or -1), and the line after the section's last entry (or -1 when
// there is no such section).
struct Place {
  int keyLine = -1;
  int sectionEnd = -1;
};

Place Find(const std::vector<std::string>& lines, std::string_view section, std::string_view key) {
  Place place;
  bool inside = false;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    std::string_view name;
    if (SectionName(lines[i], name)) {
      if (inside) break;
      inside = SameName(name, section);
      if (inside) place.sectionEnd = i + 1;
      continue;
    }
    if (!inside) continue;
    std::string_view k, v;
    if (!Trim(lines[i]).empty()) place.sectionEnd = i + 1;
    if (place.keyLine < 0 && KeyLine(lines[i], k, v) && SameName(k, key)) place.keyLine = i;
  }
  return place;
}

std::string Unquoted(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// Writes the lines to a temp file beside the file and renames it over, so a crash leaves
// the old file or the new one, never half of one.
HRESULT WriteLines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";

  const std::filesystem::path temporary = file.string() + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return HresultFromErrno(errno ? errno : EACCES);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return HresultFromErrno(EIO);
    }
  }
  std::error_code renamed;
  std::filesystem::rename(temporary, file, renamed);
  if (renamed) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return HresultFromErrno(renamed.value());
  }
  return S_OK;
}

}  // namespace

std::string ReadString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                       std::string_view defaultValue, size_t bufferChars) {
  std::string value;
  {
    std::lock_guard lock(g_fileMutex);
    const std::vector<std::string> lines = ReadLines(file).lines;
    const Place place = Find(lines, section, key);
    std::string_view k, v;
    if (place.keyLine >= 0 && KeyLine(lines[place.keyLine], k, v)) value = Unquoted(v);
    else value = std::string(Trim(defaultValue));
  }
  if (bufferChars == 0) return {};
  return std::string(Utf16Prefix(value, bufferChars - 1));
}

int32_t ReadInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
                int32_t defaultValue) {
  // A marker no settings value holds tells a missing key from an empty one.
  static constexpr char Missing[] = "\x01missing";
  const std::string text = ReadString(file, section, key, Missing);
  if (text == Missing) return defaultValue;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

HRESULT WriteString(const std::filesystem::path& file, std::string_view section, std::string_view key,
                    std::string_view value) {
  std::string clean(value);
  for (char& c : clean)
    if (c == '\r' || c == '\n') c = ' ';
  const std::string line = std::string(key) + "=" + clean;

  std::lock_guard lock(g_fileMutex);
  std::vector<std::string> lines = ReadLines(file).lines;
  const Place place = Find(lines, section, key);
  if (place.keyLine >= 0) {
    lines[place.keyLine] = line;
  } else if (place.sectionEnd >= 0) {
    lines.insert(lines.begin() + place.sectionEnd, line);
  } else {
    if (!lines.empty() && !Trim(lines.back()).empty()) lines.emplace_back();
    lines.push_back("[" + std::string(section) + "]");
    lines.push_back(line);
  }
  return WriteLines(file, lines);
}

std::vector<std::string> ReadSectionNames(const std::filesystem::path& file) {
  std::lock_guard lock(g_fileMutex);
  const Lines read = ReadLines(file);
  std::vector<std::string> names;
  for (const std::string& line : read.lines) {
    std::string_view name;
    if (!SectionName(line, name)) continue;
    const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return SameName(n, name); });
    if (!known) names.emplace_back(name);
  }
  return names;
}

HRESULT DeleteSection(const std::filesystem::path& file, std::string_view section) {
  std::lock_guard lock(g_fileMutex);
  Lines read = ReadLines(file);
  std::vector<std::string> kept;
  bool inside = false, found = false;
  for (std::string& line : read.lines) {
    std::string_view name;
    if (SectionName(line, name)) {
      inside = SameName(name, section);
      found = found || inside;
    }
    if (!inside) kept.push_back(std::move(line));
  }
  if (!found) return S_OK;
  while (!kept.empty() && Trim(kept.back()).empty()) kept.pop_back();
  return WriteLines(file, kept);
}

HRESULT DeleteKey(const std::filesystem::path& file, std::string_view section, std::string_view key) {
  std::lock_guard lock(g_fileMutex);
  std::vector<std::string> lines = ReadLines(file).lines;
  const Place place = Find(lines, section, key);
  if (place.keyLine < 0) return S_OK;
  lines.erase(lines.begin() + place.keyLine);
  return WriteLines(file, lines);
}

bool FileIsDamaged(const std::filesystem::path& file) {
  std::lock_guard lock(g_fileMutex);
  return ReadLines(file).damaged;
}

}  // namespace ini
