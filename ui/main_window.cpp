// The life of the UI thread: the main window's start-up, its loop and what it leaves
// behind, the first-start hint about camera apps, and raising the window for a second start.
#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "base/base.h"
#include "base/debug_switches.h"
#include "library/library.h"
#include "platform/ini/ini.h"
#include "platform/ipc/ipc.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/ui.h"
#include "ui/unattended_switch.h"
#include "media/unattended.h"
#include "ui/window_state.h"

ui::Toolkit* UiToolkit = nullptr;
std::unique_ptr<ui::Window> MainWindow;
std::unique_ptr<ui::TextBox> SceneNameEdit, ServerEdit, StreamKeyEdit, PrompterEdit;
bool PrompterEditSilent = false;
std::unique_ptr<ui::TrayIcon> TrayIconObject;
gfx::Bitmap UnattendedDotIcon;
UiStateRecord UiState;
std::vector<uint8_t> PreviewBuffer;

namespace {

// The window's posting end for the listener thread of the single-instance lock.
std::mutex raiseMutex;
ui::WindowHandle raiseHandle;

// Asks the window to come to the front; the UI thread does it.
// Its own number: the panels' repaint request (MsgRepaint) must never raise the window.
constexpr uint32_t MsgRaiseWindow = 0x8000 + 43;
// How often the window looks at the stop event and the stop signals.
constexpr int TimerStopWatch = 41;
constexpr int StopWatchMilliseconds = 100;

MainWindowEvents windowEvents;

std::unique_ptr<ipc::NamedEvent> stopEvent;

// The debug variables are read into buffers of these sizes; a longer value is cut.
std::string DebugVariable(DebugSwitch id, size_t buffer) {
  return std::string(Utf16Prefix(DebugSwitchText(id), buffer - 1));
}

void ApplyDebugVariables() {
  if (const std::string card = DebugVariable(DebugSwitch::UpdateCard, 8); !card.empty()) {
    // The update page as it looks during a download (1) or just before installing (2).
    UpdateProgress.state = std::clamp(std::atoi(card.c_str()), 1, 2);
    UpdateProgress.version = "0.3.99";
    UpdateProgress.fraction = 0.42f;
  }
  if (const std::string file = DebugVariable(DebugSwitch::CutOpen, 260); !file.empty())
    CallPanel(Panels().openCutToolOnFile, "OpenCutToolOnFile", std::filesystem::path(file));
  if (!DebugVariable(DebugSwitch::PresenterTest, 8).empty()) {
    UiPresenterMode = true;
    EngineSetPresenter(true);
  }
  if (const std::string dump = DebugVariable(DebugSwitch::WindowDump, 260); !dump.empty()) {
    // The window as it stands, picture and texts, every second: for tests and bug reports.
    UiGraphics.windowDumpPrefix = dump;
    UiGraphics.windowDumpEverySecond = true;
  }
  if (const std::optional<std::string> sheet = DebugSwitchValue(DebugSwitch::WindowSheet)) {
    // "1…" opens the choose step; anything else the crop step of the first window background.
    if (sheet->starts_with('1')) {
      CallPanel(Panels().openWindowPicker, "OpenWindowPicker", 0);
    } else {
      for (const std::string& name : BackgroundList())
        if (IsWindowBackground(name)) {
          CallPanel(Panels().editWindowBackground, "EditWindowBackground", name);
          break;
        }
    }
  }
  // The self-test reads its own variables; without QV_ADJUST_OPEN it stays unarmed.
  if (Panels().armSelfTest) Panels().armSelfTest();
  else if (!DebugVariable(DebugSwitch::AdjustOpen, 8).empty()) PanelNotAvailable("the UI self-test");
}

int ReadLiveService() {
  const std::filesystem::path settings = SettingsFilePath();
  if (settings.empty()) return 0;
  return std::clamp(ini::ReadInt(settings, "live", "service", 0), 0, 3);
}

bool ReadWelcomeDone() {
  const std::filesystem::path settings = SettingsFilePath();
  return !settings.empty() && ini::ReadInt(settings, "quillvane", "welcome", 0) != 0;
}

ui::TextBoxStyle EditStyle(float scale, int maxLength, const char* cue, bool password, bool multiLine) {
  ui::TextBoxStyle style;
  style.maxLength = maxLength;
  style.cueText = cue;
  style.password = password;
  style.multiLine = multiLine;
  style.fontSizePixels = static_cast<float>(static_cast<int>(14 * scale));
  return style;
}

}  // namespace

void SendMainWindowMouse(uint32_t message, gfx::Point dips) {
  if (!MainWindow) return;
  const float scale = MainWindow->Scale();
  const gfx::Point at{std::round(dips.x * scale) / scale, std::round(dips.y * scale) / scale};
  if (message == 513) windowEvents.PointerPressed(ui::MouseButton::Left, at, {});
  else if (message == 512) windowEvents.PointerMoved(at);
  else if (message == 514) windowEvents.PointerReleased(ui::MouseButton::Left, at);
}

HRESULT PaintMainWindowNow() {
  if (!MainWindow) return E_POINTER;
  const float scale = MainWindow->Scale();
  const int width = std::max(1, MainWindow->PixelWidth()), height = std::max(1, MainWindow->PixelHeight());
  gfx::Bitmap picture = gfx::Bitmap::Create(width, height);
  gfx::Canvas canvas;
  canvas.SetTarget(picture);
  canvas.SetTransform(gfx::Matrix::Scale(scale, scale));
  gfx::Canvas* const painting = UiGraphics.canvas;
  UiGraphics.canvas = &canvas;
  PaintMainWindow(canvas, width / scale, height / scale);
  UiGraphics.canvas = painting;
  return UiState.lastEndDraw;
}

// ---------------------------------------------------------------------------------------
// The camera apps hint.

std::string CameraAppsWarningFor(const std::vector<std::string>& executables) {
  struct App {
    const char* executable;
    const char* shown;
  };
  // Desktop programs that list cameras only when they start. The Windows names stay for the
  // same programs run through a compatibility layer.
  static const App Apps[] = {{"zoom.exe", "Zoom"},       {"zoom", "Zoom"},         {"chrome.exe", "Chrome"},
                             {"chrome", "Chrome"},       {"ms-teams.exe", "Teams"}, {"teams.exe", "Teams"},
                             {"teams-for-linux", "Teams"}, {"msedge.exe", "Edge"},  {"msedge", "Edge"},
                             {"slack.exe", "Slack"},     {"slack", "Slack"},       {"discord.exe", "Discord"},
                             {"discord", "Discord"},     {"firefox.exe", "Firefox"}, {"firefox", "Firefox"},
                             {"firefox-esr", "Firefox"}, {"arc.exe", "Arc"}};
  const auto sameIgnoringCase = [](const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
  };
  std::vector<std::string> names;
  for (const std::string& executable : executables)
    for (const App& app : Apps)
      if (sameIgnoringCase(executable, app.executable) && std::find(names.begin(), names.end(), app.shown) == names.end())
        names.push_back(app.shown);
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += i + 1 == names.size() ? (names.size() == 2 ? " and " : ", and ") : ", ";
    joined += names[i];
  }
  if (joined.empty()) return joined;
  return joined + (names.size() == 1 ? " is open: quit and reopen it so the new camera shows up."
                                     : " are open: quit and reopen them so the new camera shows up.");
}

std::string FindOpenCameraApps() {
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  std::vector<std::string> executables;
  while (dirent* entry = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
    std::string name;
    if (std::getline(comm, name)) executables.push_back(name);
  }
  closedir(proc);
  return CameraAppsWarningFor(executables);
}

gfx::Bitmap MakeUnattendedDotIcon() {
  gfx::Bitmap icon = gfx::Bitmap::Create(32, 32, gfx::AlphaMode::Premultiplied);
  if (icon.Empty()) return icon;
  uint8_t* pixels = icon.Data();
  for (int i = 0; i < 32; ++i)
    for (int j = 0; j < 32; ++j) {
      const double d = 14.5 - std::sqrt((j - 15.5) * (j - 15.5) + (i - 15.5) * (i - 15.5));
      const int alpha = static_cast<int>(std::clamp(d, 0.0, 1.0) * 255);
      uint8_t* p = pixels + i * icon.Stride() + j * 4;
      // Red 214, green 51, blue 33, stored premultiplied.
      p[0] = static_cast<uint8_t>(33 * alpha / 255);
      p[1] = static_cast<uint8_t>(51 * alpha / 255);
      p[2] = static_cast<uint8_t>(214 * alpha / 255);
      p[3] = static_cast<uint8_t>(alpha);
    }
  icon.MarkDirty();
  return icon;
}

// ---------------------------------------------------------------------------------------
// Start-up and end.

bool OpenMainWindow(ui::Toolkit& toolkit) {
  UiToolkit = &toolkit;
  // The choices loaded from the settings go to the engine before anything shows.
  ApplyChoices();
  UiState.currentTab = UiChoices.currentTab;
  MakeTextFormats();

  const float scale = toolkit.SystemScale();
  ui::WindowOptions options;
  options.title = "Quillvane";
  options.className = "QuillvaneWindow";
  options.widthDips = static_cast<float>(static_cast<int>(1300 * scale)) / scale;
  options.heightDips = static_cast<float>(static_cast<int>(740 * scale)) / scale;
  options.minWidthDips = static_cast<float>(static_cast<int>(1180 * scale)) / scale;
  options.minHeightDips = static_cast<float>(static_cast<int>(560 * scale)) / scale;
  options.acceptsFiles = true;
  MainWindow = toolkit.CreateWindow(options, windowEvents);
  if (!MainWindow) return false;

  if (!ReadWelcomeDone()) {
    UiState.cameraAppsWarning = FindOpenCameraApps();
    UiState.welcomeShowing = true;
  }
  UnattendedDotIcon = MakeUnattendedDotIcon();
  TrayIconObject = toolkit.CreateTrayIcon("quillvane", "Quillvane");
  UpdateTrayIcon();
  RefreshTrayMenu(true);
  CallPanel(Panels().startUpdateCheck, "StartUpdateCheck", false);
  // A run that ended while unattended left microphones muted: they get their states back.
  unattended::RestoreMicrophones();
  RefreshLoopInfo();
  // The engine reports to the window from here on: the message first, then the window.
  EngineSetNotifyWindow(MainWindow->Handle(), MsgEngineNotify);
  {
    std::lock_guard lock(raiseMutex);
    raiseHandle = MainWindow->Handle();
  }
  MainWindow->Show();
  WindowOpenedWithCamera();
  MainWindow->SetTimer(TimerHousekeeping, 1000);
  MainWindow->SetTimer(TimerAnimation, 66);
  if (Succeeded(ipc::NamedEvent::CreateOrOpen(ipc::ScopedObjectName(ipc::StopEventName), stopEvent)))
    MainWindow->SetTimer(TimerStopWatch, StopWatchMilliseconds);
  if (PhoneRemoteHook.start) PhoneRemoteHook.start(MainWindow->Handle());
  ApplyWindowStartTests();
  CallPanel(Panels().loadPacks, "LoadPackCatalog");
  StartWindowMicMeter();

  const float windowScale = MainWindow->Scale();
  SceneNameEdit = MainWindow->CreateTextBox(EditStyle(windowScale, 60, "Name", false, false));
  ServerEdit = MainWindow->CreateTextBox(EditStyle(windowScale, 1000, "Server (rtmp://… or rtmps://…)", false, false));
  StreamKeyEdit = MainWindow->CreateTextBox(EditStyle(windowScale, 1000, "Stream key", true, false));
  ApplyDebugVariables();
  UiState.liveService = ReadLiveService();
  UiLiveService = UiState.liveService;
  PrompterEdit = MainWindow->CreateTextBox(EditStyle(windowScale, 0, "", false, true));
  StartPrompterInWindow();
  UiState.lastCatalogRefresh = NowMilliseconds();
  return true;
}

void CloseMainWindow() {
  {
    std::lock_guard lock(raiseMutex);
    raiseHandle.reset();
  }
  EndCameraSetUp();
  // The text boxes and the tray go before the window they belong to.
  SceneNameEdit.reset();
  ServerEdit.reset();
  StreamKeyEdit.reset();
  PrompterEdit.reset();
  TrayIconObject.reset();
  DestroyMiniWindow();
  MainWindow.reset();
  DiscardDeviceResources();
  for (BuiltInFace& face : BuiltInFaces) face.bitmap = {};
  AccessoryThumbs.clear();
  stopEvent.reset();
  UiToolkit = nullptr;
}

PhoneRemoteHooks PhoneRemoteHook;

void SetPhoneRemoteHooks(PhoneRemoteHooks hooks) { PhoneRemoteHook = std::move(hooks); }

void WatchForStop() {
  if ((stopEvent && stopEvent->IsSet()) || StopSignal() != 0) {
    if (MainWindow && !MainWindow->Destroyed()) MainWindow->Destroy();
  }
}

int RunMainWindow() {
  std::string error;
  std::unique_ptr<ui::Toolkit> toolkit = ui::Toolkit::OpenDesktop(error);
  if (!toolkit) {
    // Without a desktop the run goes on without its window until it is stopped, as a
    // headless run does.
    Log("window: %s; running without a window until quillvane-stop", error.c_str());
    std::unique_ptr<ipc::NamedEvent> event;
    if (Failed(ipc::NamedEvent::CreateOrOpen(ipc::ScopedObjectName(ipc::StopEventName), event))) return 1;
    constexpr int PollMilliseconds = 50;
    while (!event->Wait(PollMilliseconds) && StopSignal() == 0) {
    }
    return 0;
  }
  if (!OpenMainWindow(*toolkit)) {
    Log("window: the main window could not be made");
    CloseMainWindow();
    return 1;
  }
  const int code = toolkit->Run();
  CloseMainWindow();
  return code;
}

void RaiseMainWindow() {
  std::lock_guard lock(raiseMutex);
  ui::PostAppMessage(raiseHandle, MsgRaiseWindow);
}

bool HandleWindowOwnMessage(ui::AppMessage& message) {
  if (message.id != MsgRaiseWindow) return false;
  if (MainWindow) MainWindow->Raise();
  return true;
}

bool HandleWindowOwnTimer(int id) {
  if (id != TimerStopWatch) return false;
  WatchForStop();
  return true;
}
