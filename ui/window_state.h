// The main window's own state, private to the ui folder. Everything here lives on the UI
// thread and is touched by nothing else; the engine is reached through its functions only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/vcam/vcam.h"
#include "platform/ui/ui.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

// The private messages that other threads post to the main window.
enum WindowMessage : uint32_t {
  MsgEngineNotify = 0x8000 + 1,  // wParam 0 a new preview frame, 1 the source's state changed
  MsgUpdateResult = 0x8000 + 2,
  MsgTrayIcon = 0x8000 + 3,
  MsgSpeechEvent = 0x8000 + 9,
  MsgPacksResult = 0x8000 + 12,
  MsgScriptImported = 0x8000 + 13,
  MsgRelayEvent = 0x8000 + 20,
  MsgPropImport = 0x8000 + 21,
  MsgCheckModelLimits = 0x8000 + 31,
  MsgModelDownloaded = 0x8000 + 32,
  MsgQuitFromTray = 0x8000 + 42,  // the tray menu's "Quit Quillvane"
};

// The Live card's key through the keyring worker (UI thread). While it is read the card shows
// "Waiting for the keyring…" in place of the key box and UiLiveKeyWaiting holds; `show` gets
// the key. A save's notice (the key kept for this run only) goes to UiStatusText.
extern bool UiLiveKeyWaiting;
void LoadLiveKeyLater(int service, std::function<void(const std::string& key)> show);
void SaveLiveKeyLater(int service, std::string key);
// SaveLiveServer, then the key through the worker (not while it is still being read): the
// failure's text, else empty.
std::string KeepLiveFormLater(int service, LiveFormTexts& form);
// The user opened the Live card: a keyring that could not be used is asked again.
void AskKeyringAgainForLive();

// The window timers by id.
enum WindowTimer : int {
  TimerHousekeeping = 1,    // 1000 ms
  TimerAnimation = 2,       // 66 ms
  TimerPrompterScroll = 3,  // 15 ms
  TimerScriptSave = 4,      // 600 ms, once
  TimerRunInstaller = 7,    // 2500 ms, once
  TimerAssignClickTest = 8, // 4000 ms, once: the "--assign-click" test
};

// The phone remote's hooks (SetPhoneRemoteHooks).
extern PhoneRemoteHooks PhoneRemoteHook;

// The teleprompter's hooks (SetPrompterHooks) and the window's side of them.
extern PrompterHooks PrompterHook;
// Timer 3 runs while the teleprompter shows, and only then.
void SyncPrompterTimer();
// The window has its script editor: the scripts are read and the remembered one is shown.
void StartPrompterInWindow();
// Timers 3 and 4; false for any other.
bool HandlePrompterTimer(int id);
// MsgSpeechEvent and MsgScriptImported; false for any other.
bool HandlePrompterMessage(ui::AppMessage& message);
// The user typed in the script editor.
void PrompterEditChanged();
void ImportDroppedScripts(const std::vector<std::filesystem::path>& files);
void PrompterWindowClosing();

// The toolkit and the main window; null before RunMainWindow made them and after it ended.
extern ui::Toolkit* UiToolkit;
extern std::unique_ptr<ui::Window> MainWindow;

// The four text boxes that pages place over their drawing.
extern std::unique_ptr<ui::TextBox> SceneNameEdit, ServerEdit, StreamKeyEdit, PrompterEdit;
// While set, changes of PrompterEdit are the program's own, not the user's edits.
extern bool PrompterEditSilent;
extern std::unique_ptr<ui::TrayIcon> TrayIconObject;
extern gfx::Bitmap UnattendedDotIcon;

// The side panel's tabs, in the tab bar's order.
enum SideTabIndex : int {
  FacesTab = 0,
  WearTab = 1,
  BodyTab = 2,
  BackgroundTab = 3,
  ScenesTab = 4,
  ScriptTab = 5,
};

// The transient window state that the paint reads and the actions write.
struct UiStateRecord {
  bool settingsPageOpen = false, livePanelOpen = false, phonePageOpen = false, unattendedPageOpen = false;
  bool welcomeShowing = false;
  std::string cameraAppsWarning;
  bool adjustOpen = false, assignMode = false;
  uint64_t unattendedSince = 0;
  bool liveStarting = false;
  int loopCountdown = 0;
  bool fileSourceActive = false, sourceTurnedOff = false;
  bool previewHasPicture = false;
  gfx::Rect previewRect;
  float tabContentHeight = 0, tabVisibleHeight = 0;
  int currentTab = 0;  // a SideTabIndex
  int controlsTab = 0;  // the controls column's sub-tab: 0 Video, 1 Presenter, 2 Shape
  bool firstPaint = true;
  HRESULT lastDrawingError = S_OK;
  HRESULT lastEndDraw = S_OK;
  bool repaintRequest = false;
  bool drawingErrorLogged = false;
  double lastCatalogRefresh = 0;  // NowMilliseconds of the last catalog refresh (program start at first)
  int liveService = 0;
  // The last recording's label state, kept by the paint.
  bool lastSilence = false;

  // What the actions read and keep beside the choices.
  gfx::Point lastPointer;                  // the pointer's last place in the window, DIPs
  std::array<float, 6> tabScroll{};        // each side-panel tab's scroll offset
  std::array<float, 4> wearSectionTops{};  // the Wear tab's Hair, Hat, Glasses, Beard headings
  std::vector<int32_t> lookChoices{0};     // the look of each cell of the Touch-up row
  int32_t mouthChoiceBase = 2;             // the mouth value of the Mouth row's first cell
  bool stepOutCardDismissed = false;
  int32_t roomCaptureCountdown = 0;  // seconds before the empty room is captured
  std::array<bool, 2> adjustSectionOpen{};
  bool assignClickWording = false;  // the last preview click was an Assign click
};
extern UiStateRecord UiState;

// A video file is the source: one picked in the window, or the command line's (--file),
// which only the engine knows of.
inline bool FileIsTheSource() {
  double position = 0, duration = 0;
  return UiState.fileSourceActive || EngineFilePosition(position, duration);
}

// The UI's copy of the engine's latest frame (1280 × 720 BGRA).
extern std::vector<uint8_t> PreviewBuffer;

// The window procedure's events, the paint and the action dispatcher.
class MainWindowEvents : public ui::WindowEvents {
 public:
  void Paint(gfx::Canvas& canvas, const ui::PaintInfo& info) override;
  void Resized(int pixelWidth, int pixelHeight) override;
  void ScaleChanged(float scale) override;
  void PointerMoved(gfx::Point at) override;
  void PointerPressed(ui::MouseButton button, gfx::Point at, ui::Modifiers modifiers) override;
  void PointerReleased(ui::MouseButton button, gfx::Point at) override;
  void PointerLeft() override;
  void CaptureLost() override;
  void Wheel(gfx::Point at, float notches) override;
  void Gesture(const ui::GestureEvent& gesture) override;
  bool KeyPressed(int32_t key, ui::Modifiers modifiers) override;
  void Activated(bool active) override;
  void Destroyed() override;
  void FilesDropped(const std::vector<std::filesystem::path>& paths) override;
  void Timer(int id) override;
  void MessageArrived(ui::AppMessage& message) override;
  ui::Cursor CursorAt(gfx::Point at) override;
  void TextChanged(ui::TextBox& box) override;
};

// Paints the whole main window on the canvas (DIPs; W × H the window's size in DIPs).
void PaintMainWindow(gfx::Canvas& canvas, float width, float height);
// The first-start hint about apps that must be restarted to see the new camera.
std::string FindOpenCameraApps();
// The same from a list of executable names (in the order the processes were met).
std::string CameraAppsWarningFor(const std::vector<std::string>& executables);
// The 32 × 32 soft red-orange disc of the tray and the taskbar while unattended.
gfx::Bitmap MakeUnattendedDotIcon();

// The start-up of the window on a toolkit, up to its loop: false when the window cannot be
// made. CloseMainWindow lets go of the window and its resources after the loop.
bool OpenMainWindow(ui::Toolkit& toolkit);
void CloseMainWindow();
// The window's own message (raise for a second start) and timer (the stop watch); false
// for any other.
bool HandleWindowOwnMessage(ui::AppMessage& message);
bool HandleWindowOwnTimer(int id);
// The window run's test options (SetWindowStartTests), once the window and its timers exist;
// and their timer, false for any other.
void ApplyWindowStartTests();
bool HandleStartTestTimer(int id);
// "--voice-panel": the custom voice's sliders show whatever voice is chosen.
bool VoiceSlidersShownForTest();

// ---------------------------------------------------------------------------------------
// The camera that other programs pick (camera_setup.cpp).

constexpr uint32_t MsgCameraFailureShown = 0x8000 + 45;

// What the window says of a camera state: the set-up page's step 2 text, the commands that
// fix it now and those that make it last after a restart (each a line to copy), and the
// Settings card's status.
struct CameraStateText {
  std::string sentence;
  std::vector<std::string> commands;
  std::vector<std::string> lastingCommands;
  std::string cardLabel;
  bool ready = false;
  bool canLoadModule = false;  // loading the module is what is missing: pkexec can do it
};
// `holders`: the programs that hold the device (for a busy device); `user`: the login name
// the commands name.
CameraStateText CameraStateTextFor(const vcam::CameraStatus& status, const std::vector<std::string>& holders,
                                   const std::string& user);

struct CameraSetupRecord {
  bool read = false;  // the state was read at least once
  vcam::CameraStatus status;
  std::vector<std::string> holders;
  CameraStateText text;
  std::filesystem::path pkexec;  // empty: no pkexec here, no set-up button
  bool pkexecLooked = false;
  bool setUpRunning = false;
  std::string setUpError;  // why the last set-up failed, shown under the commands
  int32_t copiedRow = -1;
  double copiedAt = -1e12;
  // How far the set-up page is scrolled (DIPs) when its card is taller than the window.
  float setupPageScroll = 0;
};
extern CameraSetupRecord CameraSetup;

// Reads the state again (through the start-up's hook when there is one) and repaints when
// it changed. At the window's start and each time it becomes active.
void RefreshCameraState();
// The window has opened: the first reading, and the start failure's dialog posted.
void WindowOpenedWithCamera();
// MsgCameraSetUpDone and MsgCameraFailureShown; false for any other.
bool HandleCameraMessage(ui::AppMessage& message);
// The clicks of the kinds above; false for any other kind.
bool RunCameraClick(const HitRegion& region);
void StartCameraSetUp();
// Joins the set-up worker (at the window's end).
void EndCameraSetUp();
// Step 2's commands (the lasting ones too when `lasting`), set-up button and last failure
// under its text, from (x, y) in `width`; returns their height. Measures only when `draw`
// is false.
float DrawCameraStepExtras(float x, float y, float width, bool lasting, bool draw);
// The Settings card's status row at (x, y), 288 wide, and how much taller than the one line
// of a ready camera it is.
void DrawCameraCardStatus(float x, float y);
float CameraCardStatusExtra();

// The layout of the left area: its width L and the preview's rectangle, from the window's
// size in DIPs, the y cursor after the status strip and the optional rows.
struct PreviewLayout {
  float leftWidth = 0;
  gfx::Rect preview;
};
PreviewLayout LayoutPreview(float W, float H, float y, bool sourcesRow, bool videoFileRow, float controlsRowHeight);
