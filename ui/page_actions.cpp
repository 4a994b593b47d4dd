// The actions of the window's pages, its windows and the application.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>

#include "media/media.h"
#include "platform/desktop/desktop.h"
#include "ui/action_table.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/source_menus.h"
#include "ui/ui.h"
#include "ui/unattended_switch.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

// A folder of the user's opened in the desktop's file manager, made first when missing.
void OpenFolder(const std::filesystem::path& folder) {
  // Returns before touching the disk, so an empty path neither creates a folder nor opens one.
  if (folder.empty() || !UiToolkit) return;
  std::error_code ignored;  // a folder that exists already is fine
  std::filesystem::create_directories(folder, ignored);
  UiToolkit->OpenWithDesktop(ui::FileUri(folder));
}

}  // namespace

// Clears the other two page flags along with setting its own, so at most one of the three is set
// afterwards. The hook is tested here directly, so the page opens quietly even when nothing is
// plugged in.
void OpenPhonePage() {
  UiState.settingsPageOpen = false;
  UiState.unattendedPageOpen = false;
  UiState.phonePageOpen = true;
  if (PhoneRemoteHook.phonePage) PhoneRemoteHook.phonePage(true);
  if (MainWindow) MainWindow->Invalidate();
}

void AddPageActions(ActionTable& table) {
  table.Add(ActionId::ToggleSettingsPage, [](const HitRegion&) {
    UiStateRecord& s = UiState;
    s.settingsPageOpen = !s.settingsPageOpen;
    s.unattendedPageOpen = false;
    // Runs on opening as well as on closing, so a voice test is stopped whichever way the page
    // switches.
    StopVoiceTest();
    return Ending::Commit;
  });
  table.Add(ActionId::ChooseTab, [](const HitRegion& r) {
    UiStateRecord& s = UiState;
    // A region whose index has no entry in tabScroll leaves the current tab as it was; the action
    // still commits.
    if (r.index >= 0 && r.index < static_cast<int32_t>(s.tabScroll.size())) s.currentTab = r.index;
    return Ending::Commit;
  });
  table.Add(ActionId::OpenDataFolder, [](const HitRegion&) {
    OpenFolder(UserFolder());
    return Ending::Nothing;
  });
  table.Add(ActionId::OpenRecordingsFolder, [](const HitRegion&) {
    // The empty case is tested before the join: an empty path joined with a name is a relative
    // path, which OpenFolder would accept and create under the current directory.
    OpenFolder(VideosFolder().empty() ? std::filesystem::path() : VideosFolder() / "Quillvane");
    return Ending::Nothing;
  });
  table.Add(ActionId::CameraPrivacySettings, [](const HitRegion&) {
    // The placeholder draws the button only where the desktop has the page.
    if (!desktop::OpenCameraSettingsPage()) Log("window: the desktop's camera settings page could not be opened");
    return Ending::Nothing;
  });
  table.Add(ActionId::MiniWindow, [](const HitRegion&) {
    ShowMiniWindow(true);
    GrowMiniForPresenter();
    // Hides the main window only once the mini window is really shown; otherwise a failed mini
    // window would leave the user with neither.
    if (MiniShown && MainWindow) MainWindow->Hide();
    return Ending::Nothing;
  });
  table.Add(ActionId::FullWindow, [](const HitRegion&) {
    // The reverse order of MiniWindow: the main window comes up before the mini one goes, so one
    // of them stays on screen throughout.
    if (MainWindow) {
      MainWindow->Show();
      MainWindow->Raise();
    }
    ShowMiniWindow(false);
    return Ending::Nothing;
  });
  table.Add(ActionId::ToggleMiniStrip, [](const HitRegion&) {
    UiChoices.miniStrip = !UiChoices.miniStrip;
    ResizeMiniWindow();
    SaveSettings();
    return Ending::Nothing;
  });
  table.Add(ActionId::StartUsing, [](const HitRegion&) {
    // The set-up page is seen once: the next start goes straight to the window.
    UiState.welcomeShowing = false;
    RememberSetting("quillvane", "welcome", "1");
    return Ending::Commit;
  });
  table.Add(ActionId::TogglePhonePage, [](const HitRegion&) {
    UiStateRecord& s = UiState;
    if (!s.phonePageOpen) {
      OpenPhonePage();
      return Ending::Repaint;
    }
    s.settingsPageOpen = false;
    s.unattendedPageOpen = false;
    s.phonePageOpen = false;
    // The page flag is already down when the hook hears of the closing, and a hook that is not
    // plugged in is logged instead of called.
    CallPanel(PhoneRemoteHook.phonePage, "ClosePhonePairing", false);
    return Ending::Repaint;
  });
  table.Add(ActionId::ForgetPhone, [](const HitRegion& r) {
    CallPanel(PhoneRemoteHook.forgetPhone, "ForgetPhone", r.index);
    return Ending::Repaint;
  });
  table.Add(ActionId::ControlsTab, [](const HitRegion& r) {
    UiState.controlsTab = std::clamp(r.index, 0, 2);
    RememberSetting("quillvane", "controlsTab", r.index != 0 ? "1" : "0");
    return Ending::Repaint;
  });
}
