// The foundation every module above the platform stands on: the log, the text of failure
// codes, the JSON reader, the user's folders and picture files.
// Everything here may be called from any thread unless a function says otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/core.h"

namespace picture {
class Decoder;
struct BgraPicture;
}

// ---------------------------------------------------------------------------------------
// Log. One line per call, "HH:MM:SS.mmm text", appended to the log file with one write, so
// lines from several threads never interleave. Messages start with their area ("engine: ").
// The text is cut at 2047 UTF-16 units. Never fails its caller.

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log file, chosen once by start-up before other threads run. Empty: lines go nowhere
// but to the probe.
void SetLogFilePath(const std::filesystem::path& path);
std::filesystem::path LogFilePath();

// Chooses the log file as start-up does: "Quillvane.log" beside the executable when it can be
// appended to, else a fresh "Quillvane.log" in AppDataFolder. Returns the chosen path.
std::filesystem::path ChooseLogFile(const std::filesystem::path& exeFolder);

// A feature that is not built yet says so: logs "not available yet: <what>" the first time
// it is called for that name (an option, a control function). A call before the log has its
// file is not counted, so its line comes once the file is set.
void LogNotAvailableYet(std::string_view what);

// Failures. A function that can fail returns an HRESULT (S_OK, or the code of what went
// wrong; `Succeeded`, `Failed`) and is [[nodiscard]]: a caller handles the code, passes it
// on, or casts it to void beside a comment that says why the failure does not matter there.
// (Older functions still answer success with a bool.) The text of a failure is logged where
// the failure is found (`ReportFailure`), so callers need not carry it. A step whose failure
// is told in words to someone (the status line, a peer) returns an `Outcome` instead: success
// or the words, also [[nodiscard]].

// "0x%08X " followed by the system's message for the code (no trailing line break).
std::string HresultText(HRESULT hr);

// Installs the callback that logs every raised or reported failure as "ERROR %s".
void InstallFailureLogging();

// ---------------------------------------------------------------------------------------
// JSON. A small recursive-descent reader into a tree. Strings are UTF-8. A value owns its
// whole subtree.

struct JsonMember;

struct JsonValue {
  enum Kind : int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };
  int32_t kind = Null;
  double number = 0;
  bool flag = false;
  std::string text;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Parses one value at cursor (NUL-terminated UTF-8); depth is 0 for the top-level call.
// On success cursor points just past the value. Nothing after the value is examined.
// Never throws for bad input; returns false with cursor where the fault was found.
bool ParseJson(const char*& cursor, JsonValue& out, int depth = 0);
// The value of the first member with exactly this name; null when none or not an object.
const JsonValue* JsonFindMember(const JsonValue& value, const char* name);
// The text of that member when it is a string, else empty.
std::string JsonString(const JsonValue& value, const char* name);
// The UTF-8 text as a JSON string literal: '"' and '\\' escaped with a backslash, bytes below
// 0x20 as "\u00xx", every other byte unchanged.
std::string JsonQuote(std::string_view text);

// ---------------------------------------------------------------------------------------
// Folders. Computed on every call, so a folder deleted while the program runs is made again.

// The folder of the running executable (models and built-in content live here).
std::filesystem::path ExeFolder();
// $XDG_STATE_HOME/Quillvane (default ~/.local/state/Quillvane), created on demand; empty
// when no home folder can be found.
std::filesystem::path AppDataFolder();
// $XDG_DATA_HOME/Quillvane/settings.ini (default ~/.local/share/Quillvane), the folder
// created on demand; empty when no home folder can be found.
std::filesystem::path SettingsFilePath();
// The folder of settings.ini: the user's data (faces, models, backgrounds, Packs …).
std::filesystem::path UserFolder();
// The user's videos folder from ~/.config/user-dirs.dirs (XDG_VIDEOS_DIR), default ~/Videos.
std::filesystem::path VideosFolder();
// $XDG_CACHE_HOME/Quillvane (default ~/.cache/Quillvane), created on demand: data the program
// can make again, dropped freely. Empty when no home folder can be found.
std::filesystem::path CacheFolder();

// Files of at most this size are read whole.
constexpr uint64_t MaxWholeFileBytes = 268'435'456;  // 256 MB
// Reads a whole file of 1 byte to 256 MB. Failures: the errno HRESULT when it cannot be
// opened, EISDIR's for a folder, EFBIG's when larger, E_FAIL when empty, not a plain file
// or short.
[[nodiscard]] HRESULT ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out);
// Writes a file atomically (temp file beside it, then rename).
[[nodiscard]] HRESULT WriteWholeFile(const std::filesystem::path& path, const void* data, size_t size);

// Reads the picture file whole and opens a decoder on the memory copy; the file is closed
// before the decoder is made. Logs nothing.
[[nodiscard]] HRESULT OpenPictureDecoder(const std::filesystem::path& path, std::unique_ptr<picture::Decoder>& out);
// Reads a picture file and decodes its first frame (premultiplied BGRA, upright). A failure
// is reported through the failure callback with the prefix (a module's "figures: ", say)
// and a text that names the fault ("a picture is missing: <path>", "a folder, not a
// picture", "a picture is too large" with its size and the limit, "could not be decoded"
// with the decoder's text), and returned. A picture that decoded with a warning is kept and
// logged as damaged.
[[nodiscard]] HRESULT DecodePictureFile(const std::filesystem::path& path, picture::BgraPicture& out, const char* prefix = "");

// Reads a picture file into premultiplied BGRA bytes (rows of width × 4), turned upright by
// its EXIF orientation and scaled down by area averaging so that its longer side is at most
// maxSide. False on any failure; nothing is logged.
bool DecodePicture(const std::filesystem::path& path, int32_t maxSide, std::vector<uint8_t>& pixels, int32_t& width,
                   int32_t& height);
// Writes premultiplied BGRA bytes (rows of width × 4) as a PNG with straight alpha, each
// colour min(255, c × 255 ÷ alpha) and a pixel of alpha 0 all zero; atomically. False on
// any failure.
bool WritePngFile(const std::filesystem::path& path, const uint8_t* pixels, int32_t width, int32_t height);
