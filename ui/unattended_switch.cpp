// Unattended mode from the window: the switch with its checks and the microphones it mutes
// and gives back, the four places that show the mode (tray, title, window icon, mini
// window), and the tray's menu.
#include <algorithm>
#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/base.h"
#include "media/media.h"
#include "media/unattended.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/ui.h"
#include "ui/unattended_switch.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

// UpdateTrayIcon picks between these two tips and cuts the chosen one to TipUnits, so a longer
// text would lose its end rather than overrun the field.
constexpr char TipOff[] = "Quillvane";
constexpr char TipOn[] = "Quillvane: UNATTENDED. The call sees your loop.";
// The status area's tip field holds 128 UTF-16 units with its terminator.
constexpr int TipUnits = 127;

void ShowMainWindowInFront() {
  if (!MainWindow) return;
  MainWindow->Show();
  MainWindow->Raise();
}

// Wraps a command as the HitRegion that RunAction takes, so the tray needs no code of its own for
// these actions. The index matters only to actions on a row, such as ApplyScene.
HitRegion Action(ActionId kind, int32_t index = 0) {
  HitRegion region;
  region.kind = kind;
  region.index = index;
  return region;
}

}  // namespace

// Fills the loop fields of Bands that SetUnattended and TrayMenuEntries read. Those two never look
// at the disk, so a loop recorded or deleted since the last call stays unnoticed until this runs
// again.
void RefreshLoopInfo() {
  unattended::LoopInfo info;
  const std::filesystem::path video = unattended::LoopVideoPath();
  std::error_code error;
  // All three must hold: a path, a regular file there, and readable loop info. The error_code
  // overload turns a file system failure into "not saved" instead of an exception.
  const bool saved = !video.empty() && std::filesystem::is_regular_file(video, error) && unattended::LoadLoopInfo(info);
  Bands.loopSaved = saved;
  Bands.loopSecondsRecorded = saved ? unattended::LoopLength(info) : 0;
  // Cleared before the early return, so a deleted loop leaves no old time behind; it also stays 0
  // when stat fails.
  Bands.loopFileTime = 0;
  if (!saved) return;
  struct stat file{};
  if (stat(video.c_str(), &file) == 0) Bands.loopFileTime = file.st_mtime;
}

// Switches the mode, with unattendedSince as both flag and start time: 0 is off. Asking for the
// present state returns at once, so a second "on" neither mutes again nor restarts the time. A
// refused or failed start leaves unattendedSince at 0.
void SetUnattended(bool on) {
  if (on == (UiState.unattendedSince != 0)) return;
  if (!on) {
    if (!unattended::RestoreMicrophones()) Log("unattended: some microphones could not be given back yet");
    Bands.mutedMics.clear();
    Bands.liveMics.clear();
    Bands.unmutableMics.clear();
    EngineSetUnattended(false);
    UiState.unattendedSince = 0;
    UiStatusText = "LIVE: the call sees your camera and your microphones are back as they were.";
    ShowUnattendedState();
    return;
  }
  // Refused without a status text while a loop is being recorded or counted down to.
  if (EngineLoopRecordingState() != LoopIdle || UiState.loopCountdown != 0) return;
  if (!Bands.loopSaved) {
    UiStatusText = "Record your loop first (Unattended → Record your loop).";
    return;
  }
  if (EngineSourceState() != SourceRunning) {
    UiStatusText = "Turn your camera on first: the loop plays in its place.";
    return;
  }
  // The meter never reads a microphone while its mute changes.
  StopWindowMicMeter();
  unattended::MuteReport report;
  try {
    report = unattended::MuteMicrophones();
  } catch (const std::exception& error) {
    // Muting stopped part of the way: the microphones it had muted are given back, so none
    // stays muted while the mode is off.
    Log("unattended: muting the microphones failed: %s", error.what());
    const bool restored = unattended::RestoreMicrophones();
    StartWindowMicMeter();
    UiStatusText = restored ? "Unattended mode could not start: muting the microphones failed. "
                              "Your microphones are back as they were."
                            : "Unattended mode could not start: muting the microphones failed, and some "
                              "microphones could not be given back. Check them in the sound settings.";
    return;
  }
  unattended::StoreMuteReport(report);
  Bands.mutedMics = report.muted;
  Bands.liveMics = report.inUse;
  Bands.unmutableMics = report.notMuted;
  StartWindowMicMeter();
  if (EngineLoopRecordingState() == LoopIdle) EngineSetUnattended(true);
  // Kept at 1 or more because 0 means off: a clock reading of 0.4 would otherwise be cut to 0 and
  // the mode would look switched off.
  UiState.unattendedSince = static_cast<uint64_t>(std::max(1.0, NowMilliseconds()));
  UiStatusText = "UNATTENDED: the call sees your loop.";
  // Comes after unattendedSince is set, since the tray, title, icon and mini window all take the
  // mode from it.
  ShowUnattendedState();
}

void UpdateTrayIcon() {
  if (!TrayIconObject) return;
  const bool on = UiState.unattendedSince != 0;
  static const gfx::Bitmap none;
  TrayIconObject->SetPicture(on ? UnattendedDotIcon : none);
  TrayIconObject->SetTooltip(std::string(Utf16Prefix(on ? TipOn : TipOff, TipUnits)));
}

// Brings every display in step with unattendedSince. The mini window is opened only if it was not
// showing, and MiniShownForUnattended remembers that, so one the user already had open stays when
// the mode ends.
void ShowUnattendedState() {
  const bool on = UiState.unattendedSince != 0;
  UpdateTrayIcon();
  RefreshTrayMenu();
  if (MainWindow) {
    MainWindow->SetTitle(on ? "Quillvane: UNATTENDED" : "Quillvane");
    // The window list's picture stands in for a taskbar overlay.
    static const gfx::Bitmap none;
    MainWindow->SetIcon(on ? UnattendedDotIcon : none);
  }
  if (on && !MiniShown) {
    ShowMiniWindow(true);
    MiniShownForUnattended = true;
  } else if (!on && MiniShownForUnattended) {
    if (ui::Window* mini = MiniWindowObject()) mini->Hide();
    MiniShown = false;
    MiniShownForUnattended = false;
  }
  InvalidateMiniWindow();
}

namespace {

// The tray menu's commands; a saved scene's is FirstSceneCommand + its row. 0 is the greyed
// lines' own.
enum TrayCommand : int {
  BackCommand = 1,
  GoUnattendedCommand = 2,
  FiltersCommand = 3,
  BackgroundCommand = 4,
  FloatingHeadCommand = 5,
  RemoveFiltersCommand = 6,
  MiniPanelCommand = 7,
  OpenCommand = 8,
  UpdatesCommand = 9,
  QuitCommand = 10,
  SetUpCameraCommand = 11,
  // Must stay the highest value, with fixed commands below 100: scene ids count up from here, so
  // row 2 is 102.
  FirstSceneCommand = 100,
};

}  // namespace

// Builds the whole menu afresh from the current state and changes nothing, so RefreshTrayMenu can
// call it just to compare.
std::vector<ui::MenuEntry> TrayMenuEntries() {
  std::vector<ui::MenuEntry> menu;
  // Id 0 matches no case in RunTrayChoice and lies below FirstSceneCommand, so such a line does
  // nothing even if its id arrives.
  const auto greyed = [&](std::string label) { menu.push_back({std::move(label), 0, false, true}); };
  const auto separator = [&] { menu.push_back({"", 0, false, false}); };
  if (UiState.unattendedSince != 0) {
    greyed("UNATTENDED: the call sees your loop");
    if (!Bands.liveMics.empty()) greyed("MIC STILL LIVE: " + JoinTexts(Bands.liveMics));
    menu.push_back({"I'm back (go live)", BackCommand});
  } else {
    greyed("LIVE: the call sees your camera");
    // Tests what SetUnattended would refuse, except the camera: with that off the entry can still
    // be chosen, and the status line then says to turn it on.
    const bool canGo = Bands.loopSaved && UiState.loopCountdown == 0 && EngineLoopRecordingState() == LoopIdle;
    menu.push_back({"Go unattended", canGo ? GoUnattendedCommand : 0, false, !canGo});
  }
  separator();
  const std::vector<SceneEntry>& scenes = ContentLists.scenes;
  for (size_t i = 0; i < scenes.size(); ++i)
    menu.push_back({scenes[i].name, static_cast<int>(FirstSceneCommand + i), scenes[i].id == UiChoices.currentSceneId});
  if (scenes.empty()) greyed("No scenes yet: save one in the Scenes tab");
  separator();
  menu.push_back({"Filters on", FiltersCommand, UiChoices.filtersOn});
  menu.push_back({"Background", BackgroundCommand, UiChoices.backgroundId != "none"});
  menu.push_back({"Floating head", FloatingHeadCommand, UiChoices.floatingHead});
  menu.push_back({"Remove all filters", RemoveFiltersCommand});
  separator();
  menu.push_back({"Mini panel", MiniPanelCommand, MiniShown});
  menu.push_back({"Open Quillvane", OpenCommand});
  separator();
  menu.push_back({"Check for Updates…", UpdatesCommand});
  menu.push_back({"Set Up Camera…", SetUpCameraCommand});
  menu.push_back({"Quit Quillvane", QuitCommand});
  return menu;
}

// Runs one menu choice, then refreshes the menu and both windows, because nearly every command
// changes a tick or a label.
void RunTrayChoice(int id) {
  if (!MainWindow || MainWindow->Destroyed()) return;
  switch (id) {
    case BackCommand: SetUnattended(false); break;
    // The loop file may have changed since the menu was built, so it is read again before
    // SetUnattended relies on loopSaved.
    case GoUnattendedCommand: RefreshLoopInfo(); SetUnattended(true); break;
    case FiltersCommand: RunAction(Action(ActionId::ToggleFilters)); break;
    case BackgroundCommand: RunAction(Action(ActionId::QuickSwitchBackground)); break;
    case FloatingHeadCommand: RunAction(Action(ActionId::ToggleFloatingHead)); break;
    case RemoveFiltersCommand: RunAction(Action(ActionId::RemoveAllFilters)); break;
    case MiniPanelCommand:
      ShowMiniWindow(!MiniShown);
      // Once the user has toggled the mini window by hand it is theirs, and leaving unattended
      // mode no longer hides it.
      MiniShownForUnattended = false;
      break;
    case OpenCommand: ShowMainWindowInFront(); break;
    case UpdatesCommand:
      CallPanel(Panels().startUpdateCheck, "StartUpdateCheck", true);
      ShowMainWindowInFront();
      break;
    case QuitCommand:
      // The tray's own menu is still running this choice: the window goes once it has returned.
      ui::PostAppMessage(MainWindow->Handle(), MsgQuitFromTray);
      return;
    case SetUpCameraCommand:
      UiState.cameraAppsWarning.clear();
      UiState.welcomeShowing = true;
      ShowMainWindowInFront();
      break;
    default:
      // The scene list can shrink after the menu was built. With two scenes left, id 102 gives row
      // 2, which is out of range and ignored.
      if (id >= FirstSceneCommand && static_cast<size_t>(id - FirstSceneCommand) < ContentLists.scenes.size())
        RunAction(Action(ActionId::ApplyScene, id - FirstSceneCommand));
      break;
  }
  // Checked a second time because the command just run may have ended the window.
  if (!MainWindow || MainWindow->Destroyed()) return;
  RefreshTrayMenu();
  MainWindow->Invalidate();
  InvalidateMiniWindow();
}

// Hands the tray a new menu only when an entry differs, the tray icon is another object, or force
// is set. The last menu and its icon are kept between calls; shownOn is only compared, never
// followed.
void RefreshTrayMenu(bool force) {
  static std::vector<ui::MenuEntry> shown;
  static const ui::TrayIcon* shownOn = nullptr;
  if (!TrayIconObject) return;
  std::vector<ui::MenuEntry> menu = TrayMenuEntries();
  const auto same = [](const ui::MenuEntry& a, const ui::MenuEntry& b) {
    return a.label == b.label && a.id == b.id && a.checked == b.checked && a.greyed == b.greyed;
  };
  // The four-iterator form of std::equal also compares lengths, so an added or removed scene
  // counts as a change.
  if (!force && shownOn == TrayIconObject.get() && std::equal(menu.begin(), menu.end(), shown.begin(), shown.end(), same))
    return;
  TrayIconObject->SetMenu(menu, [](int id) { RunTrayChoice(id); });
  // Moved only after SetMenu has been given the entries, as the move leaves menu without them.
  shown = std::move(menu);
  shownOn = TrayIconObject.get();
}
