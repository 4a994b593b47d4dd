// The window's side of the downloads: the packs catalog loaded at start-up and refreshed on
// a worker (again when the window comes back after two minutes), pack downloads started from
// a tile and what the window puts on when one ends, and the update: the check at start-up,
// daily and on request, the offer, the download with its card, and the install that the
// window closes for and the next start runs.
#include "ui/panels/downloads_window.h"

#include <atomic>
#include <thread>

#include "base/base.h"
#include "figures/pack_items.h"
#include "library/downloads.h"
#include "library/library.h"
#include "platform/core/jobs.h"
#include "ui/choices.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// Carries pack downloads and program updates between worker threads and the window. Workers post
// their results as messages, and HandleDownloadsMessage acts on them, so the Update record is not
// touched by the workers. A packs message says by wParam what happened: 0 for a refreshed catalog,
// 1 for progress, 2 for a pack that ended. An update goes from check to offer, download, timer and
// installer, and Update.busy keeps a second check from starting while a worker is out.
constexpr uint32_t MsgUpdateResult = 0x8000 + 2;
constexpr uint32_t MsgPacksResult = 0x8000 + 12;
constexpr int TimerRunInstaller = 7;
constexpr int InstallerDelayMilliseconds = 2500;
constexpr int DailyTicks = 86400;
// One bit above the low byte that holds the result code: an offer the user asked for is 1 + 256 =
// 257, which OnUpdateResult splits again. Result codes must stay below 256.
constexpr int UserAsked = 256;

// ---------------------------------------------------------------------------------------
// Packs.

struct PackResultBlock : ui::PostedBlock {
  PackDownloadResult result;
};

// What every download tells the window, from its own thread.
PackDownloadEvents EventsFor(const ui::WindowHandle& window) {
  // The callbacks hold their own copy of the window handle because they run later and on another
  // thread.
  PackDownloadEvents events;
  // Carries no figure; it only causes a repaint, and the tiles then read the progress for
  // themselves.
  events.progressChanged = [window] { PostAppMessage(window, MsgPacksResult, 1, 0); };
  events.ended = [window](const PackDownloadResult& result) {
    auto block = std::make_unique<PackResultBlock>();
    // Copied into the block because the message is handled after this callback has returned.
    block->result = result;
    std::unique_ptr<ui::PostedBlock> posted = std::move(block);
    PostAppMessage(window, MsgPacksResult, 2, 0, posted);
  };
  return events;
}

void Repaint() {
  if (ui::Window* window = PanelWindow()) window->Invalidate();
}

template <typename Each>
void ForEachFileName(const PackEntry& pack, const Each& each) {
  for (const PackFile& file : pack.files) each(FileNameFromPath(file.path));
}

// The name between a prefix and ".json" of a pack file's name; empty when it is no such file.
std::string ItemName(const std::string& file, std::string_view prefix) {
  constexpr std::string_view Json = ".json";
  // The <= also refuses a name with nothing between prefix and ending, such as "torso_.json".
  // "torso_robot.json" has 16 characters, and taking off 6 and 5 leaves "robot".
  if (file.size() <= prefix.size() + Json.size() || !file.starts_with(prefix) || !file.ends_with(Json)) return {};
  return file.substr(prefix.size(), file.size() - prefix.size() - Json.size());
}

// ItemName answers with an empty name for files of another sort, and those are never listed, so
// callers need no test of their own.
bool Listed(const std::vector<std::string>& list, const std::string& name) {
  return !name.empty() && std::find(list.begin(), list.end(), name) != list.end();
}

// The user asked for the pack and it came: the new item goes on at once.
void PutOnDownloadedPack(const PackEntry& pack) {
  // Each branch reads its list from disk again before it looks for the new item, since Listed
  // would not find it in the old one. The choices are committed once, after all files have been
  // gone through.
  UiChoicesRecord& c = UiChoices;
  if (pack.kind == "background") {
    RefreshBackgroundList();
    DiscardDeviceResources();
    // Only the first file of a background pack is put on, under its full file name with the
    // ending.
    if (!pack.files.empty()) c.backgroundId = FileNameFromPath(pack.files.front().path);
  } else if (pack.kind == "torso") {
    RefreshTorsoList();
    DiscardDeviceResources();
    ForEachFileName(pack, [&](const std::string& file) {
      if (const std::string name = ItemName(file, "torso_"); Listed(TorsoList(), name)) {
        c.torso = name;
        // The old fit belonged to the torso worn before. If a pack brings several torsos, the last
        // one listed stays on.
        c.torsoFit = ItemFit{};
      }
    });
  } else if (pack.kind == "face") {
    RefreshAnimalFaceList();
    RefreshAnimalFaceList(c.animalFace);
    DiscardDeviceResources();
    ForEachFileName(pack, [&](const std::string& file) {
      if (const std::string id = ItemName(file, "face_"); Listed(ContentLists.animalFaces, id)) {
        c.animalFace = id;
        c.faceKind = Animal;
        // Comes after the new face is set, because the torso is matched to that face.
        MatchTorsoToFace(c.faceKind, c.animalFace, c.torso, c.torsoFit);
      }
    });
  } else if (pack.kind == "visitor") {
    RefreshVisitorList();
    ForEachFileName(pack, [&](const std::string& file) {
      if (const std::string name = ItemName(file, "visitor_"); Listed(VisitorList(), name)) {
        c.visitor = name;
        c.visitorFit = ItemFit{};
      }
    });
  } else {
    // Any kind not named above is handled as props. The titles are rebuilt in the same order as
    // the names, so one index serves both lists, and every listed prop of the pack is added.
    ContentLists.props = figures::ListProps();
    ContentLists.propTitles.clear();
    for (const std::string& name : ContentLists.props) ContentLists.propTitles.push_back(figures::PropTitle(name));
    ForEachFileName(pack, [&](const std::string& file) {
      if (const std::string name = ItemName(file, "prop_"); Listed(ContentLists.props, name)) AddProp(name);
    });
  }
  CommitChoices(true);
}

void OnPackDownloaded(const PackDownloadResult& result) {
  // The pack is looked up by id, because the catalog may have been loaded again since the download
  // began and its positions may have moved.
  const std::vector<PackEntry>& catalog = PackCatalog();
  const auto pack = std::find_if(catalog.begin(), catalog.end(), [&](const PackEntry& e) { return e.id == result.id; });
  // A pack that left the catalog meanwhile is dropped without a word.
  if (pack == catalog.end()) return;
  // An automatic download ends quietly: nothing is put on and no failure is shown.
  // FinishPackDownload below still runs for it.
  if (!result.automatic) {
    if (result.success) {
      PutOnDownloadedPack(*pack);
    } else {
      UiStatusText = "Couldn't download " + pack->title + ". Check your internet connection and try again.";
      Repaint();
    }
  }
  FinishPackDownload(result, EventsFor(MainWindowHandle()));
}

void OnPacksMessage(const ui::AppMessage& message) {
  if (message.wParam == 0) {
    LoadPackCatalog();
    // The thumbnails on disk may have changed with the catalog.
    DiscardDeviceResources();
    // Needs the catalog just loaded above, so the order matters.
    CompletePartialPacks(EventsFor(MainWindowHandle()));
  } else if (message.wParam == 2) {
    if (const auto* block = dynamic_cast<const PackResultBlock*>(message.block.get())) {
      OnPackDownloaded(block->result);
      // Called after the pack's items are on, and also after a failure, so that a waiting scene
      // learns of both outcomes.
      if (!block->result.automatic) ResumePendingScene(block->result.success);
    }
  }
  Repaint();
}

// ---------------------------------------------------------------------------------------
// The update.

struct UpdateWindowState {
  bool busy = false;
  UpdateInfo pending;       // an offer held back while the unattended mode is busy
  UpdateInfo downloaded;    // what timer 7 installs
  fs::path installer;
  // Held in memory only, so a refused version is offered again after the next start.
  std::string declinedVersion;
  int ticks = 0;
};
UpdateWindowState Update;

struct UpdateBlock : ui::PostedBlock {
  UpdateInfo info;
  fs::path path;
};

// What an update worker posts to the window, CheckForUpdate's answers first; the user's asking
// rides beside it as UserAsked.
enum UpdateResult : int {
  NoNewerVersion = 0,
  NewerVersionOffered = 1,
  CheckFailed = 2,
  UpdateDownloaded = 3,
  DownloadFailed = 4,
};

void PostUpdateResult(const ui::WindowHandle& window, int code, std::unique_ptr<UpdateBlock> block) {
  std::unique_ptr<ui::PostedBlock> posted = std::move(block);
  PostAppMessage(window, MsgUpdateResult, static_cast<uintptr_t>(code), 0, posted);
}

void UpdateCheckThread(ui::WindowHandle window, bool userAsked) {
  auto block = std::make_unique<UpdateBlock>();
  const int result = CheckForUpdate(block->info);
  // Any other answer counts as no newer version. Passed on as it is, a 3 would be taken for a
  // finished download.
  const int code = result == NewerVersionOffered || result == CheckFailed ? result : NoNewerVersion;
  PostUpdateResult(window, code + (userAsked ? UserAsked : 0), std::move(block));
}

struct ProgressContext {
  ui::WindowHandle window;
};

void OnUpdateDownloadProgress(void* context, double fraction) {
  // exchange hands back the previous value, so old and new whole percents can be compared: going
  // from 0.421 to 0.428 repaints nothing, while reaching 0.431 does.
  const float old = UpdateProgress.fraction.exchange(static_cast<float>(std::clamp(fraction, 0.0, 1.0)));
  // About one repaint a percent, not one a block.
  if (static_cast<int>(old * 100) != static_cast<int>(fraction * 100))
    RequestRepaint(static_cast<ProgressContext*>(context)->window);
}

void UpdateDownloadThread(ui::WindowHandle window, UpdateInfo info) {
  // Lives on this thread's stack, so the progress callback may use it only until DownloadUpdate
  // returns.
  ProgressContext context{window};
  auto block = std::make_unique<UpdateBlock>();
  // Travels back with the file's path, so that the installer is later run with the details of the
  // very update that was downloaded.
  block->info = info;
  const bool ok = DownloadUpdate(info, block->path, OnUpdateDownloadProgress, &context);
  PostUpdateResult(window, ok ? UpdateDownloaded : DownloadFailed, std::move(block));
}

// A refused update says why, so the user does not look for a fault in their connection.
std::string UpdateCheckFailedText(UpdateRefusal refusal) {
  switch (refusal) {
    case UpdateRefusal::NotSigned:
      return "An update was offered, but it isn't signed with Quillvane's release key, so it was refused.";
    case UpdateRefusal::NotHttps:
      return "An update was offered, but not over a secure (https) connection, so it was refused.";
    case UpdateRefusal::None: break;
  }
  return "Couldn't check for updates. Check your connection and try again.";
}

std::string TryAgainText(const char* what) {
  return std::string("The update could not be ") + what + ". Try again later, or download it from " + ProductWebHost +
         ".";
}

void Warn(const std::string& text) {
  UiStatusText = text;
  if (ui::Window* window = PanelWindow()) window->ShowMessage("Quillvane update", text, ui::MessageKind::Warning);
}

void OfferUpdate(const UpdateInfo& info, bool userAsked) {
  // The offer waits in Update.pending, and UpdateEverySecond makes it once the unattended mode is
  // no longer busy. There is room for one, so a later offer replaces it.
  if (UiUnattendedBusy()) {
    Update.pending = info;
    return;
  }
  // Cleared before the question is asked, so the every-second check finds nothing left to offer
  // again.
  Update.pending = UpdateInfo{};
  // A refused version is not offered again by the daily check, but a user who asks for updates
  // still gets the question.
  if (!userAsked && info.version == Update.declinedVersion) return;
  ui::Window* window = PanelWindow();
  if (!window) return;
  const std::string question = "Quillvane " + info.version + " is available. You have " + ProgramVersion +
                               ".\n\nUpdate now? Quillvane closes, updates and opens again.";
  if (!window->AskYesNo("Quillvane update", question)) {
    Update.declinedVersion = info.version;
    return;
  }
  Update.busy = true;
  UiStatusText = "Downloading the update\u2026";
  // The state is 1 during the download, 2 once the file has arrived, and 0 again after a failed
  // download or installation.
  UpdateProgress.state = 1;
  UpdateProgress.version = info.version;
  UpdateProgress.fraction = 0;
  window->Invalidate();
  // Started last, because the worker writes to the fraction that was set to 0 above.
  StartJob("update download", UpdateDownloadThread, window->Handle(), info);
}

void OnUpdateResult(uintptr_t wParam, const UpdateBlock* block) {
  const int code = static_cast<int>(wParam & 0xFF);
  const bool userAsked = (wParam & UserAsked) != 0;
  // Cleared before the switch, since OfferUpdate sets it again when the user accepts and a
  // download starts.
  Update.busy = false;
  ui::Window* window = PanelWindow();
  switch (code) {
    case UpdateDownloaded:
      UpdateProgress.state = 2;
      if (block) {
        Update.installer = block->path;
        Update.downloaded = block->info;
      }
      // The installer does not run from this message. The timer leads to RunDownloadedInstaller,
      // which uses the path and details stored just above.
      if (window) window->SetTimer(TimerRunInstaller, InstallerDelayMilliseconds);
      break;
    case DownloadFailed:
      UpdateProgress.state = 0;
      Warn(TryAgainText("downloaded"));
      break;
    case NewerVersionOffered:
      if (userAsked) UiStatusText.clear();
      if (block) OfferUpdate(block->info, userAsked);
      break;
    default:
      // A check the user did not ask for says nothing when it finds no newer version or fails.
      if (!userAsked) break;
      UiStatusText = code == NoNewerVersion ? std::string("You have the latest version (") + ProgramVersion + ")."
                               : UpdateCheckFailedText(block ? block->info.refusal : UpdateRefusal::None);
      // During unattended work the answer stays in the status text only, as a message box would
      // wait for someone to close it.
      if (!UiUnattendedBusy() && window)
        window->ShowMessage("Quillvane update", UiStatusText, ui::MessageKind::Information);
      break;
  }
  Repaint();
}

}  // namespace

// ---------------------------------------------------------------------------------------

void LoadPacksAtStart() {
  // The catalog already on disk is loaded first, so there are packs to show before the refresh
  // answers with its own message.
  LoadPackCatalog();
  StartCatalogRefreshForWindow();
}

void StartCatalogRefreshForWindow() {
  const ui::WindowHandle window = MainWindowHandle();
  if (!window) return;
  StartCatalogRefresh([window] { PostAppMessage(window, MsgPacksResult, 0, 0); });
}

void DownloadPackFromTile(int32_t index) {
  // Tested before the conversion to size_t, which would turn a negative index into a huge one.
  if (index < 0) return;
  const ui::WindowHandle window = MainWindowHandle();
  if (!window) return;
  DownloadPack(static_cast<size_t>(index), false, EventsFor(window));
  Repaint();
}

void StartUpdateCheck(bool userAsked) {
  // A request made while a check or a download is running is dropped, the user's own included.
  if (Update.busy) return;
  const ui::WindowHandle window = MainWindowHandle();
  if (!window) return;
  Update.busy = true;
  if (userAsked) UiStatusText = "Checking for updates\u2026";
  StartJob("update check", UpdateCheckThread, window, userAsked);
}

void UpdateEverySecond() {
  // Counts calls and not clock time: at one call a second, the first daily check comes 86400
  // seconds after the start.
  if (++Update.ticks >= DailyTicks) {
    Update.ticks = 0;
    StartUpdateCheck(false);
  }
  if (!Update.pending.version.empty() && !UiUnattendedBusy() && !Update.busy) {
    // A copy is needed: OfferUpdate takes a reference and clears Update.pending, which would empty
    // the offer it is about to show.
    const UpdateInfo offer = Update.pending;
    OfferUpdate(offer, false);
  }
}

void RunDownloadedInstaller() {
  ui::Window* window = PanelWindow();
  // The timer would fire again and start the installer a second time.
  if (window) window->KillTimer(TimerRunInstaller);
  const InstallResult result = RunInstaller(Update.downloaded, Update.installer);
  std::error_code error;
  // The whole folder around the installer goes, whether or not it succeeded, so nothing else may
  // be kept there. A failure to delete is ignored.
  fs::remove_all(Update.installer.parent_path(), error);
  if (result.installed) {
    Log("update: installed %s; the program starts it once this window has closed", result.program.c_str());
    // The relaunch is arranged before the window is destroyed, while the program is still running
    // normally.
    RelaunchAfterExit();
    if (window) window->Destroy();
    return;
  }
  Log("update: not installed: %s", result.failure.c_str());
  UpdateProgress.state = 0;
  Warn(TryAgainText("installed"));
  Repaint();
}

bool UpdateBusy() { return Update.busy; }

void ForgetUpdateState() {
  Update = UpdateWindowState{};
  UpdateProgress.state = 0;
  UpdateProgress.version.clear();
  UpdateProgress.fraction = 0;
}

bool HandleDownloadsMessage(ui::AppMessage& message) {
  if (message.id == MsgPacksResult) {
    OnPacksMessage(message);
    return true;
  }
  if (message.id == MsgUpdateResult) {
    // A message without an update block gives a null pointer here, which OnUpdateResult allows
    // for.
    OnUpdateResult(message.wParam, dynamic_cast<const UpdateBlock*>(message.block.get()));
    return true;
  }
  return false;
}

void InstallDownloadsWindow(PanelServices& services) {
  services.startUpdateCheck = StartUpdateCheck;
  services.loadPacks = LoadPacksAtStart;
  services.startCatalogRefresh = StartCatalogRefreshForWindow;
  services.downloadPack = DownloadPackFromTile;
  services.runInstaller = RunDownloadedInstaller;
  // The handler installed earlier is copied into the new one before being replaced, so both run,
  // this one first. Installing twice would count every second twice.
  services.everySecond = [next = services.everySecond] {
    UpdateEverySecond();
    if (next) next();
  };
  ChainMessageHandler(services, HandleDownloadsMessage);
}
