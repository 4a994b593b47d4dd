// Downloads of the content library: the web fetcher and file digests every download goes
// through, the packs catalog with its thumbnails, pack downloads checked file by file, and
// the program's own update.
//
// Threads: the fetcher, the digests, the catalog reader, the update check, download and
// install run to their end on the calling thread and touch no shared state; they are called
// from worker threads and headless test threads, never from the UI thread. PackCatalog and
// the functions that start work (LoadPackCatalog, StartCatalogRefresh, DownloadPack,
// CompletePartialPacks, FinishPackDownload) belong to the UI thread. Workers report through
// the functions the caller gives them, on the worker's thread; the caller hands the news on
// to its own thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The product's web service: one HTTPS host on port 443 that serves the packs, their
// thumbnails, the update feed and the update.
inline constexpr char ProductWebHost[] = "quillvane.app";
// The program's own version, compared with the update feed.
inline constexpr char ProgramVersion[] = "0.3.71";

// The process-wide update feed address. A headless update test may replace it before any
// check runs (the start-up honours "--update-feed" only there); read on the checking thread.
std::string& UpdateFeedUrl();

// ---------------------------------------------------------------------------------------
// Web fetching and digests.

// HttpGet's progress: the caller's context and the fraction done, 0 to 1.
using HttpProgress = void (*)(void* context, double fraction);
// FetchContent's progress: bytes so far and the length the server declared (0 when none).
using ContentProgress = std::function<void(int64_t received, int64_t declared)>;

// GET of a full address into the text and/or the file (either may be null). True when the
// server answered 200 and the body was read (and written) without passing byteCap (a body of
// exactly the cap passes). The file is made only after the 200; progress is told only when
// the server declared a length. A file written in part stays; the caller removes it.
bool HttpGet(const std::string& url, std::string* text, const std::filesystem::path* file, int64_t byteCap,
             HttpProgress progress, void* context);
// GET of a content path on the product's web service (a path without a leading '/' lies
// under "/packs/") into the text and/or the file (an empty path writes none). True when the
// server answered 200, every block was received and written, and the count equals the
// declared length when one was declared. A file written in part stays.
bool FetchContent(std::string_view path, std::string* text, const std::filesystem::path& file,
                  const ContentProgress& progress);
// 64 lower-case hexadecimal digits; empty when the file cannot be read. Pack files are read
// in 256 KiB blocks, the update in 1 MiB blocks.
std::string Sha256OfFile(const std::filesystem::path& path);
std::string Sha256OfInstaller(const std::filesystem::path& path);
// Two digests name the same bytes: 64 hexadecimal digits each, equal but for case.
bool DigestsMatch(std::string_view a, std::string_view b);
// The text after the last '/' or '\\'; the whole text when it holds neither.
std::string FileNameFromPath(std::string_view path);

// ---------------------------------------------------------------------------------------
// Packs catalog ("catalog.json" on the service and in the Packs folder).

struct PackFile {
  std::string path;    // content path on the service; its file name is the name on disk
  int64_t size = 0;    // bytes, for progress and the size shown
  std::string sha256;  // 64 hexadecimal digits
};

struct PackEntry {
  std::string id;     // a plain name: letters, digits, '_' and '-', at most 64
  std::string kind;   // "background", "prop", "visitor", "torso" or "face"
  std::string title;
  std::string thumb;  // content path of the thumbnail (JPEG); empty for none
  std::string group;
  std::vector<PackFile> files;
  std::vector<PackFile> video;  // a second list; a pack counts as installed with either
};

// False (list untouched) when the text is no JSON object with a "packs" array; otherwise the
// list holds the valid packs in order (possibly none). A pack that breaks a rule is dropped
// with a log line; the rest stand.
bool ParsePackCatalog(std::string_view text, std::vector<PackEntry>& list);
// Where a pack's file lives: its file name in the folder of the pack's kind (backgrounds,
// Packs/visitors, torsos, faces, else props). Empty without a user folder.
std::filesystem::path PackFilePath(const PackEntry& entry, const PackFile& file);
// False for an empty list; true when every file of the list exists.
bool PackFilesPresent(const PackEntry& entry, const std::vector<PackFile>& list);
bool IsPackInstalled(const PackEntry& entry);
// The thumbnail of a pack: Packs/"thumb_" + id + ".jpg" (it may not exist yet).
std::filesystem::path PackThumbnailPath(const PackEntry& entry);

// The catalog of the galleries, in catalog order. UI thread.
const std::vector<PackEntry>& PackCatalog();
// Reads Packs/catalog.json into PackCatalog; a missing or bad file leaves it as it was.
void LoadPackCatalog();

// The refresh: fetches the catalog; when it parses, stores it as it arrived in the Packs
// folder, tells catalogChanged, deletes thumbnails of packs no longer listed (not those of
// the user's own props), fetches the missing ones and tells catalogChanged again. A failure
// changes nothing and tells nothing. RefreshCatalog runs on the calling thread;
// StartCatalogRefresh on a detached worker.
void RefreshCatalog(const std::filesystem::path& packsFolder, const std::function<void()>& catalogChanged);
void StartCatalogRefresh(std::function<void()> catalogChanged);

// ---------------------------------------------------------------------------------------
// Pack downloads. Each file is fetched to its place + ".part" and moved into place once its
// SHA-256 matched; a file already in place counts when its digest matches.

struct PackDownloadResult {
  std::string id;
  bool success = false;
  bool automatic = false;  // the program started it by itself
};

// What a download tells, on its own thread: progressChanged at most every 100 ms per file,
// ended once at the end.
struct PackDownloadEvents {
  std::function<void()> progressChanged;
  std::function<void(const PackDownloadResult&)> ended;
};

// Starts downloading the pack at that index of PackCatalog on a detached thread; nothing for
// an index out of range or a pack already downloading. UI thread.
void DownloadPack(size_t index, bool automatic, const PackDownloadEvents& events);
// The fraction done (0 to 1) of a pack being downloaded, -1 when it is not.
float PackDownloadProgress(const PackEntry& entry);
// The sum of the sizes of the pack's files list.
int64_t PackDownloadSize(const PackEntry& entry);
// Starts at most one automatic download: the first prop pack whose video list is on disk
// but not its files, and that is not downloading.
void CompletePartialPacks(const PackDownloadEvents& events);
// The library's part of a download's end: after an automatic success, the ".png" files of
// the pack's video list are deleted and the next partial pack is started. What a download
// that the user asked for puts on is the window's part. UI thread.
void FinishPackDownload(const PackDownloadResult& result, const PackDownloadEvents& events);

// ---------------------------------------------------------------------------------------
// Self-update. The feed holds four lines: the version, the update's https address, its
// SHA-256 and the Ed25519 signature (128 hexadecimal digits) of UpdateSignedText by the
// release key. The update is a gzipped tar archive of the program's folder.

// Why a check found no update to offer: the feed could not be had, or it offered one that
// is refused for want of a release signature or of https.
enum class UpdateRefusal { None, NotSigned, NotHttps };

struct UpdateInfo {
  std::string version;
  std::string installerUrl;
  std::string sha256;     // lower case
  std::string signature;  // lower case
  std::string failure;    // why a check or download failed, for the log; empty otherwise
  UpdateRefusal refusal = UpdateRefusal::None;  // set by a check that refused what it found
};

// The text the release key signs for an update.
std::string UpdateSignedText(const UpdateInfo& info);
// Reads a feed's text: false when it has fewer than four lines, an empty version, or a
// digest or signature of the wrong length. Spaces, tabs and '\r' are dropped anywhere.
bool ParseUpdateFeed(std::string_view text, UpdateInfo& info);
// 1 when the first version is newer, -1 when older, 0 when the same (up to four numbers).
int CompareVersions(std::string_view a, std::string_view b);

// 1 a newer version is offered (its signature checked), 0 none, 2 the check failed.
int CheckForUpdate(UpdateInfo& info);
// Downloads the update into a private folder of its own (0700) in the temporary folder and
// checks its digest and signature; the path is set either way. False (the file deleted) on
// any failure.
bool DownloadUpdate(const UpdateInfo& info, std::filesystem::path& path, HttpProgress progress, void* context);

struct InstallResult {
  bool installed = false;
  std::filesystem::path program;  // the new folder's "quillvane"
  std::string failure;           // why not, for the log
};
// Checks the downloaded update's digest and signature once more, then unpacks it beside the
// running program's folder into "quillvane-" + version and makes the next start use it.
InstallResult RunInstaller(const UpdateInfo& info, const std::filesystem::path& archive);
// Called first at start-up: when the program's folder names a newer installed update, the
// process becomes that program with the same arguments. Returns only when it does not.
void StartInstalledUpdate(char** argv);
// Asks the end of the run to start the installed update (StartInstalledUpdate once the run is
// over); whether it was asked. Any thread.
void RelaunchAfterExit();
bool RelaunchAfterExitRequested();

// The start-up's switches for a headless download test: the key that update signatures are
// checked against (64 hexadecimal digits) and where connections to the product's web host
// go ("127.0.0.1:port"; the certificate is still checked for the host). Only a headless test
// run sets them.
void UseDownloadTestHooks(std::string_view updateKeyHex, std::string_view contentServer);
