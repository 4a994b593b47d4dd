#include "base/base.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "platform/picture/picture.h"

namespace fs = std::filesystem;

namespace {

fs::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/')
    return entry->pw_dir;
  return {};
}

// An XDG base folder: the variable when it holds an absolute path (relative ones are invalid
// by the XDG rules), else the default under the home folder.
fs::path XdgFolder(const char* variable, const char* homeRelative) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
  const fs::path home = HomeFolder();
  return home.empty() ? fs::path() : home / homeRelative;
}

fs::path ProductFolder(const char* variable, const char* homeRelative) {
  const fs::path base = XdgFolder(variable, homeRelative);
  if (base.empty()) return {};
  fs::path folder = base / "Quillvane";
  std::error_code ignored;  // an existing folder is fine; a failure shows at first use
  fs::create_directories(folder, ignored);
  return folder;
}

}  // namespace

fs::path ExeFolder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : exe.parent_path();
}

fs::path AppDataFolder() { return ProductFolder("XDG_STATE_HOME", ".local/state"); }

fs::path SettingsFilePath() {
  const fs::path folder = ProductFolder("XDG_DATA_HOME", ".local/share");
  return folder.empty() ? fs::path() : folder / "settings.ini";
}

fs::path UserFolder() { return SettingsFilePath().parent_path(); }

fs::path CacheFolder() { return ProductFolder("XDG_CACHE_HOME", ".cache"); }

fs::path VideosFolder() {
  const fs::path home = HomeFolder();
  const fs::path config = XdgFolder("XDG_CONFIG_HOME", ".config");
  std::ifstream dirs(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    // The file's own format: XDG_VIDEOS_DIR="$HOME/Videos" or an absolute path in quotes.
    constexpr std::string_view key = "XDG_VIDEOS_DIR=\"";
    if (line.rfind(key, 0) != 0) continue;
    const size_t close = line.find('"', key.size());
    if (close == std::string::npos) continue;
    std::string value = line.substr(key.size(), close - key.size());
    if (value.rfind("$HOME", 0) == 0) {
      if (home.empty()) continue;
      std::string rest = value.substr(5);
      while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
      // "$HOME/" alone means the desktop is disabled for videos: use the default.
      if (rest.empty()) break;
      return home / rest;
    }
    if (!value.empty() && value[0] == '/') return value;
  }
  return home.empty() ? fs::path() : home / "Videos";
}

HRESULT ReadWholeFile(const fs::path& path, std::vector<uint8_t>& out) {
  out.clear();
  // Without O_NONBLOCK a pipe where the file should be would hold the open until something
  // writes to it; the check below then refuses it. A plain file reads as usual.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return HresultFromLastErrno();
  struct stat info;
  HRESULT hr = S_OK;
  if (fstat(fd, &info) != 0) {
    hr = HresultFromLastErrno();
  } else if (S_ISDIR(info.st_mode)) {
    hr = HresultFromErrno(EISDIR);
  } else if (!S_ISREG(info.st_mode) || info.st_size <= 0) {
    hr = E_FAIL;
  } else if (static_cast<uint64_t>(info.st_size) > MaxWholeFileBytes) {
    hr = HresultFromErrno(EFBIG);
  } else {
    try {
      out.resize(static_cast<size_t>(info.st_size));
    } catch (const std::bad_alloc&) {
      hr = E_OUTOFMEMORY;
    }
    size_t done = 0;
    while (Succeeded(hr) && done < out.size()) {
      const ssize_t got = read(fd, out.data() + done, out.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) hr = E_FAIL;  // a failed or short read
      else done += static_cast<size_t>(got);
    }
  }
  const int savedErrno = errno;  // the close must not change what the caller may read
  close(fd);
  errno = savedErrno;
  if (Failed(hr)) out.clear();
  return hr;
}

HRESULT WriteWholeFile(const fs::path& path, const void* data, size_t size) {
  return picture::WriteFileAtomically(path, std::span<const uint8_t>(static_cast<const uint8_t*>(data), size));
}

HRESULT OpenPictureDecoder(const fs::path& path, std::unique_ptr<picture::Decoder>& out) {
  out.reset();
  std::vector<uint8_t> bytes;
  const HRESULT hr = ReadWholeFile(path, bytes);
  if (Failed(hr)) return hr;
  return picture::Decoder::Open(std::move(bytes), out);
}

HRESULT DecodePictureFile(const fs::path& path, picture::BgraPicture& out, const char* prefix) {
  out = picture::BgraPicture();
  // Each failure names its real fault: no file, a folder, a file too large or empty, a
  // picture too large to take, or bytes that do not decode.
  std::vector<uint8_t> bytes;
  HRESULT hr = ReadWholeFile(path, bytes);
  if (Failed(hr)) {
    std::string what;
    if (hr == HresultFromErrno(ENOENT)) what = "a picture is missing: " + path.string();
    else if (hr == HresultFromErrno(EISDIR)) what = "a folder, not a picture: " + path.string();
    else if (hr == HresultFromErrno(EFBIG)) what = "a picture file is over 256 MB: " + path.string();
    else if (hr == E_FAIL) what = "a picture file is empty or could not be read whole: " + path.string();
    else what = "cannot read the picture " + path.string() + ": " + SystemMessage(hr);
    return ReportFailure(hr, __FILE__, __LINE__, prefix + what);
  }
  std::unique_ptr<picture::Decoder> decoder;
  std::string message;
  hr = picture::Decoder::Open(std::move(bytes), decoder, &message);
  if (Succeeded(hr)) hr = decoder->DecodeFrame(0, out, &message);
  if (Failed(hr)) {
    const std::string what = hr == picture::E_PICTURE_TOO_LARGE ? "a picture is too large: " : "a picture could not be decoded: ";
    return ReportFailure(hr, __FILE__, __LINE__,
                         prefix + what + path.string() + (message.empty() ? "" : ": " + message));
  }
  // Decoded with a warning: damaged data may show as flat colour, which is worth a line.
  if (!message.empty()) Log("%sa picture is damaged: %s: %s", prefix, path.c_str(), message.c_str());
  return S_OK;
}
