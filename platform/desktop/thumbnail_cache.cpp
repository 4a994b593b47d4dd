// The desktop's thumbnail of a file: the shared cache that file managers fill
// ($XDG_CACHE_HOME/thumbnails), each entry a PNG named by the MD5 of the file's URI that
// says in its text chunks which file, and which version of it, it shows.
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "platform/desktop/desktop.h"

namespace fs = std::filesystem;

namespace desktop {

namespace {

// A thumbnail larger than this is no thumbnail.
constexpr std::streamsize LargestThumbnailBytes = 32 << 20;

uint32_t BigEndian32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The key/value pairs of a PNG's tEXt chunks before its picture data. Empty when the file is
// no PNG or cannot be read.
std::map<std::string, std::string> PngTexts(const fs::path& file) {
  std::map<std::string, std::string> texts;
  std::ifstream in(file, std::ios::binary);
  static constexpr unsigned char Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  unsigned char head[8];
  if (!in.read(reinterpret_cast<char*>(head), 8) || std::memcmp(head, Signature, 8) != 0) return texts;
  std::streamsize read = 8;
  while (in.read(reinterpret_cast<char*>(head), 8)) {
    const uint32_t length = BigEndian32(head);
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    read += 12 + static_cast<std::streamsize>(length);
    if (type == "IDAT" || type == "IEND" || read > LargestThumbnailBytes) break;
    if (type == "tEXt") {
      std::string data(length, '\0');
      if (!in.read(data.data(), length)) break;
      const size_t zero = data.find('\0');
      if (zero != std::string::npos) texts.emplace(data.substr(0, zero), data.substr(zero + 1));
      in.seekg(4, std::ios::cur);  // the CRC
    } else {
      in.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);
    }
  }
  return texts;
}

fs::path ThumbnailFolder() {
  const char* cache = getenv("XDG_CACHE_HOME");
  if (cache && *cache == '/') return fs::path(cache) / "thumbnails";
  const char* home = getenv("HOME");
  if (home && *home) return fs::path(home) / ".cache" / "thumbnails";
  return {};
}

}  // namespace

fs::path CachedThumbnail(const fs::path& file) {
  std::error_code error;
  const fs::path absolute = fs::absolute(file, error);
  struct stat status{};
  if (error || stat(absolute.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  const fs::path folder = ThumbnailFolder();
  if (folder.empty()) return {};
  const std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr), g_free);
  if (!uri) return {};
  const std::unique_ptr<char, decltype(&g_free)> digest(
      g_compute_checksum_for_string(G_CHECKSUM_MD5, uri.get(), -1), g_free);
  if (!digest) return {};
  const std::string name = std::string(digest.get()) + ".png";
  // Larger first: a thumbnail is scaled down for a tile, never up.
  for (const char* size : {"x-large", "xx-large", "large", "normal"}) {
    const fs::path candidate = folder / size / name;
    if (!fs::is_regular_file(candidate, error)) continue;
    const std::map<std::string, std::string> texts = PngTexts(candidate);
    // An entry for another file (a hash collision) or for an older version of this one is stale.
    const auto uriText = texts.find("Thumb::URI"), mtime = texts.find("Thumb::MTime");
    if (uriText == texts.end() || uriText->second != uri.get()) continue;
    if (mtime == texts.end() || mtime->second != std::to_string(static_cast<long long>(status.st_mtime))) continue;
    if (const auto bytes = texts.find("Thumb::Size");
        bytes != texts.end() && bytes->second != std::to_string(static_cast<long long>(status.st_size)))
      continue;
    return candidate;
  }
  return {};
}

}  // namespace desktop
