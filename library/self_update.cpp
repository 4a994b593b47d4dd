// The program's own update: the feed, the signed archive and its unpacking beside the
// running program.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/base.h"
#include "library/downloads_internal.h"
#include "library/library.h"
#include "platform/web/web.h"

// POSIX leaves this declaration to the program; RunProgram passes it on so that a child gets the
// same environment.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A longer feed makes HttpGet fail; it is not cut to this size.
constexpr int64_t FeedByteCap = 4096;
constexpr int64_t UpdateByteCap = 2'147'483'648;
constexpr char BuiltInFeedUrl[] = "https://quillvane.app/windows.txt";
constexpr char PointerFileName[] = "update.txt";
constexpr char UpdateFolderPrefix[] = "quillvane-";

// The public half of the release key; its private half is kept outside the repository.
constexpr char ReleasePublicKeyHex[] = "ab3e87b121256e59450ce45a280a3516e17fe3fb355d0d262f7adea3832ac4ac";

std::string Lower(std::string text) {
  // tolower is undefined for a negative value, which a plain char above 127 can be, hence the
  // cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A version that may name a folder: digits, letters, '.', '-' and '_', and no "..".
bool IsFolderVersion(std::string_view version) {
  if (version.empty() || version.find("..") != std::string_view::npos) return false;
  for (const char c : version)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// Runs a program with its arguments (no shell) and waits for it; true when it exits 0.
bool RunProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for a name without a slash, such as "tar". The argv pointers borrow
  // from arguments, which outlives the call.
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  // A signal can interrupt the wait while the child still runs; without the retry, a running child
  // would be taken for a failed one.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  // A child killed by a signal has no exit code and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool IsExecutableFile(const fs::path& path) {
  std::error_code error;
  // A folder can carry the execute bit too, so access alone would not do.
  return fs::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0;
}

fs::path MakePrivateFolder(const fs::path& parent, const std::string& prefix) {
  // mkdtemp replaces the six X's in place, so this string is both its input and the path returned.
  // An empty path means failure.
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return {};  // made with mode 0700
  return pattern;
}

// The folder that holds the program: a path ending in a separator counts as its folder.
fs::path ProgramFolderOf(const fs::path& folder) {
  fs::path normal = folder.lexically_normal();
  // "/opt/app/" has an empty file name and becomes "/opt/app". Without this, parent_path would
  // give "/opt/app" itself, and updates would land inside the program's folder, not beside it.
  if (normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

}  // namespace

namespace library {

DownloadHooks& Hooks() {
  // Built on first use, so no other file's static initialisation has to come first.
  static DownloadHooks hooks;
  return hooks;
}

std::array<uint8_t, 32> UpdatePublicKey() {
  if (Hooks().updateKeyGiven) return Hooks().updateKey;
  std::array<uint8_t, 32> key{};
  web::HexToBytes(ReleasePublicKeyHex, key.data(), key.size());
  return key;
}

bool UpdateSignatureHolds(const UpdateInfo& info) {
  std::array<uint8_t, 64> signature{};
  return web::HexToBytes(info.signature, signature.data(), signature.size()) &&
         web::VerifyEd25519(UpdatePublicKey(), UpdateSignedText(info), signature);
}

fs::path UpdatePointerFile(const fs::path& programFolder) { return ProgramFolderOf(programFolder) / PointerFileName; }

// Checks the signature, digest and version, unpacks into a staging folder, renames that to its
// final name and writes the pointer file last. The next start is thus never pointed at a folder
// that is still being filled. A failure before the rename removes the staging folder.
InstallResult InstallUpdateBeside(const UpdateInfo& info, const fs::path& archive, const fs::path& programFolder) {
  InstallResult result;
  // Checked again right before unpacking: the archive may have changed since its download.
  if (!UpdateSignatureHolds(info)) return result.failure = "the update's signature is not the release key's", result;
  if (!DigestsMatch(Sha256OfInstaller(archive), info.sha256))
    return result.failure = "the update is not the file its signature names", result;
  if (!IsFolderVersion(info.version)) return result.failure = "the update's version names no folder", result;
  const fs::path folder = ProgramFolderOf(programFolder);
  const fs::path parent = folder.parent_path();
  // Staging sits in the target's own parent, so the rename below need not cross file systems.
  const fs::path staging = MakePrivateFolder(parent, ".quillvane-update-");
  if (staging.empty()) return result.failure = "no folder could be made beside " + folder.string(), result;
  std::error_code error;
  const auto fail = [&](std::string why) {
    fs::remove_all(staging, error);
    result.failure = std::move(why);
    return result;
  };
  // With --no-same-owner the files belong to the user who unpacks them, even when that is root.
  if (!RunProgram({"tar", "-xzf", archive.string(), "-C", staging.string(), "--no-same-owner"}))
    return fail("the update could not be unpacked");
  // The program must lie at the archive's top level, where InstalledUpdateProgram looks for it
  // later.
  if (!IsExecutableFile(staging / "quillvane")) return fail("the update holds no program");
  // mkdtemp gave the folder mode 0700; at 0755 other users can start the program too.
  fs::permissions(staging, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec, error);
  const fs::path target = parent / (UpdateFolderPrefix + info.version);
  // This must come before remove_all, which would otherwise delete the running program's own
  // folder.
  if (target == folder) return fail("the update is the program that runs");
  // A folder left by an earlier install of this version goes first, since rename cannot replace a
  // folder that has files in it.
  fs::remove_all(target, error);
  fs::rename(staging, target, error);
  // The rename has overwritten any earlier error, so only its own result counts here. The message
  // is built before fail runs and reuses error.
  if (error) return fail("the update could not take its place: " + error.message());
  const std::string pointer = UpdateFolderPrefix + info.version + "\n";
  // Staging no longer exists under its old name, so fail is not used; the new folder stays in
  // place without a pointer to it.
  if (Failed(WriteWholeFile(UpdatePointerFile(folder), pointer.data(), pointer.size()))) {
    result.failure = "the next start could not be pointed at the update";
    return result;
  }
  result.installed = true;
  result.program = target / "quillvane";
  return result;
}

// Reads the folder name that InstallUpdateBeside wrote and returns the program in it, or an empty
// path when the pointer is missing, malformed, not newer or names no executable.
fs::path InstalledUpdateProgram(const fs::path& programFolder) {
  std::ifstream file(UpdatePointerFile(programFolder));
  std::string name;
  if (!file || !std::getline(file, name)) return {};
  if (!name.empty() && name.back() == '\r') name.pop_back();
  if (!IsPlainFileName(name) || !name.starts_with(UpdateFolderPrefix)) return {};
  // sizeof counts the terminating zero, hence the 1: "quillvane-1.4.0" leaves "1.4.0".
  const std::string version = name.substr(sizeof UpdateFolderPrefix - 1);
  // Only a strictly newer version qualifies, so a pointer that names the running version cannot
  // make the program start itself again and again.
  if (!IsFolderVersion(version) || CompareVersions(version, ProgramVersion) <= 0) return {};
  const fs::path program = ProgramFolderOf(programFolder).parent_path() / name / "quillvane";
  return IsExecutableFile(program) ? program : fs::path();
}

}  // namespace library

std::string& UpdateFeedUrl() {
  static std::string url = BuiltInFeedUrl;
  return url;
}

void UseDownloadTestHooks(std::string_view updateKeyHex, std::string_view contentServer) {
  library::DownloadHooks& hooks = library::Hooks();
  // A key that does not decode leaves updateKeyGiven false, and UpdatePublicKey stays with the
  // built-in key.
  hooks.updateKeyGiven = web::HexToBytes(updateKeyHex, hooks.updateKey.data(), hooks.updateKey.size());
  hooks.contentServer = std::string(contentServer);
}

std::string UpdateSignedText(const UpdateInfo& info) {
  // Signer and program must build this text byte for byte alike, the last newline included. The
  // digest is lowercased, so its letter case in the feed does not matter.
  return "Quillvane update\n" + info.version + "\n" + Lower(info.sha256) + "\n";
}

bool ParseUpdateFeed(std::string_view text, UpdateInfo& info) {
  // Starts with one empty line, so text without a final newline still yields its last line.
  std::vector<std::string> lines(1);
  for (const char c : text) {
    if (c == '\n') lines.emplace_back();
    else if (c != ' ' && c != '\t' && c != '\r') lines.back() += c;
  }
  // Comparing the digest with itself tests its form: DigestsMatch is false for text that does not
  // decode to 32 bytes. Nothing is written to info before this passes.
  if (lines.size() < 3 || lines[0].empty() || !DigestsMatch(lines[2], lines[2])) return false;
  info.version = lines[0];
  info.installerUrl = lines[1];
  info.sha256 = Lower(lines[2]);
  // The signature line is optional here; CheckForUpdate judges it later.
  info.signature = lines.size() > 3 ? Lower(lines[3]) : std::string();
  return true;
}

// Compares up to four dotted numbers by value, so "1.10" is above "1.9". A missing part reads as
// 0, which makes "1.2" equal to "1.2.0". The copies give strtol the terminating zero a string_view
// may lack.
int CompareVersions(std::string_view a, std::string_view b) {
  const std::string first(a), second(b);
  const char* x = first.c_str();
  const char* y = second.c_str();
  for (int part = 0; part < 4; ++part) {
    char* xEnd = nullptr;
    char* yEnd = nullptr;
    const long xNumber = std::strtol(x, &xEnd, 10), yNumber = std::strtol(y, &yEnd, 10);
    if (xNumber != yNumber) return xNumber > yNumber ? 1 : -1;
    x = xEnd + (*xEnd == '.' ? 1 : 0);
    y = yEnd + (*yEnd == '.' ? 1 : 0);
  }
  return 0;
}

// Returns 1 for a newer signed update, 0 when nothing is newer and 2 on failure, with the reason
// in info.
int CheckForUpdate(UpdateInfo& info) {
  const std::string feed = UpdateFeedUrl();
  const auto fail = [&](const char* why, UpdateRefusal refusal = UpdateRefusal::None) {
    info.failure = why;
    info.refusal = refusal;
    return 2;
  };
  if (!feed.starts_with("https://")) return fail("the update feed's address is not https", UpdateRefusal::NotHttps);
  std::string text;
  if (!HttpGet(feed, &text, nullptr, FeedByteCap, nullptr, nullptr)) return fail("the update feed could not be read");
  if (!ParseUpdateFeed(text, info)) return fail("the update feed is not one");
  // Only the built-in feed is tied to the product's host; a replaced feed address may name
  // another. The closing slash keeps out longer hosts that merely begin with that name.
  if (feed == BuiltInFeedUrl && !info.installerUrl.starts_with(std::string("https://") + ProductWebHost + "/"))
    return fail("the update's address is not on the product's web host");
  if (!info.installerUrl.starts_with("https://"))
    return fail("the update's address is not https", UpdateRefusal::NotHttps);
  // Comes before the signature check, so a feed that offers nothing newer is no failure even when
  // unsigned.
  if (CompareVersions(info.version, ProgramVersion) <= 0) return 0;
  if (!library::UpdateSignatureHolds(info))
    return fail("the update's signature is not the release key's", UpdateRefusal::NotSigned);
  return 1;
}

// On success the archive stays in its private temporary folder for the caller. On failure that
// folder is removed, though path may already have been set.
bool DownloadUpdate(const UpdateInfo& info, fs::path& path, HttpProgress progress, void* context) {
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error) return false;
  // The version becomes part of a file name below, so it must not lead to another folder.
  if (info.version.find_first_of("\\/:") != std::string::npos || info.version.find("..") != std::string::npos)
    return false;
  if (!info.installerUrl.starts_with("https://") || !library::UpdateSignatureHolds(info)) return false;
  const fs::path folder = MakePrivateFolder(temporary, "QuillvaneUpdate-");
  if (folder.empty()) return false;
  path = folder / ("Quillvane-Setup-" + info.version + ".tar.gz");
  // HttpGet also accepts a transfer that ended early; the digest is what rejects a short archive.
  if (HttpGet(info.installerUrl, nullptr, &path, UpdateByteCap, progress, context) &&
      DigestsMatch(Sha256OfInstaller(path), info.sha256))
    return true;
  fs::remove_all(folder, error);
  return false;
}

InstallResult RunInstaller(const UpdateInfo& info, const fs::path& archive) {
  return library::InstallUpdateBeside(info, archive, ExeFolder());
}

void StartInstalledUpdate(char** argv) {
  const fs::path program = library::InstalledUpdateProgram(ExeFolder());
  if (program.empty()) return;
  // On success execv does not return: the update takes over this process, with the same arguments.
  execv(program.c_str(), argv);
  // Not started: this program runs on as it is.
}

namespace {
// Set by RelaunchAfterExit and never cleared, so a request holds for the rest of the run.
std::atomic<bool> relaunchRequested{false};
}  // namespace

void RelaunchAfterExit() { relaunchRequested = true; }
bool RelaunchAfterExitRequested() { return relaunchRequested; }
