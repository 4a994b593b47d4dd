// The side panels and pages (ui/panels) sit above the window shell: the tabs, the Video,
// Presenter and Audio panels, the Adjust editor and the full-window pages of the cut tool and
// the window picker. They plug their drawing and their operations in here before the window
// opens; the shell calls them through CallPanel, which logs "ui: <name> is not plugged in" for
// one that is not. Every entry runs on the UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/ui/ui.h"
#include "ui/action_id.h"

struct PanelServices {
  // The tabs: each draws its content from PanelX over PanelWidth and moves the y cursor
  // past it. The Wear tab also gets the cursor's starting value (its section tops).
  std::function<void(float& y)> drawFacesTab, drawBodyTab, drawBackgroundTab, drawScenesTab;
  std::function<void(float& y, float start)> drawWearTab;
  // The Faces tab's rows that the Body tab draws too: Floating head and the head cut-out.
  std::function<void(float& y)> drawFloatingHeadRow, drawHeadCutoutRows;

  // The panels of the controls column and the cards over the preview.
  std::function<void(const gfx::Rect& panel, bool backgroundOrFloatingHead)> drawVideoPanel;
  std::function<void(const gfx::Rect& panel)> drawPresenterPanel;
  std::function<void(const gfx::Rect& panel, bool clipPlaying, bool fileHasSound, bool tallVoicePanel)>
      drawAudioPanel;
  std::function<float(float leftWidth, float y)> drawModelLoadingCard;  // the y below it
  std::function<void(const gfx::Rect& preview)> drawStepOutCard;
  std::function<void(float width, float height, float leftWidth)> drawAdjustPanel;

  // The full-window pages, drawn over the window size while they are open.
  std::function<void(float width, float height)> drawCutTool, drawWindowPicker;

  // The panels' operations that the actions call.
  std::function<void()> addOwnFace, pickModelFile, cancelModelLoad, openCutTool, addBackgroundFile, saveScene,
      addYouTubeLink, addShowingBackgroundAsSlide;
  std::function<void(int32_t n)> wearDownload, removeOwnFace, showSlide;
  std::function<void(const std::string& name)> deleteBackground, editWindowBackground;
  std::function<void(const std::string& name)> deleteProp, deleteAnimalFace, eraseModelThumbnail;
  std::function<void()> pickPropFile;
  std::function<void(const std::filesystem::path& file)> startOwnProp;
  // The Adjust button of a tab, opening the panel on the figure part; it moves y past itself.
  std::function<void(float& y, int32_t part)> drawAdjustButton;
  std::function<void(int32_t n, gfx::Point screen)> showSceneMenu;
  std::function<void(int32_t from, int32_t to)> moveSlide;
  std::function<bool(int32_t step)> stepSlide;  // previous (-1) or next (1); false with no slides
  std::function<int32_t()> availableSlideCount;
  // The slides whose background is on disk, in the slides' order: what ShowSlide numbers.
  std::function<std::vector<std::string>()> availableSlides;
  std::function<void(int32_t n, gfx::Point at)> showSlideMenu;
  std::function<void(gfx::Point at)> addSlidesMenu;
  std::function<void()> savePresenterSettings;
  std::function<void(int32_t step)> openWindowPicker;  // 0 a background, 1 a slide
  std::function<void()> closeWindowPicker;
  std::function<void(ActionId kind, int32_t index, float x, float y)> windowPickerClick;
  // While the window picker is open it takes the keys (true: used or swallowed), the wheel
  // and the crop drag's moves and release (true while a drag runs).
  std::function<bool()> windowPickerOpen;
  std::function<bool(int32_t key)> windowPickerKey;
  std::function<void(float notches)> windowPickerWheel;
  std::function<bool(float x, float y)> windowPickerPointerMove;
  std::function<bool()> windowPickerPointerUp;
  // The controls column's own actions (Video and Audio panels); true when the kind is one of
  // them. It commits or repaints itself.
  std::function<bool(ActionId kind, int32_t index)> controlsAction;
  std::function<void(bool apply)> closeCutTool;
  std::function<void(ActionId kind, int32_t index)> cutToolCommand;
  std::function<void(bool turn, float x, float y)> cutToolPointerDown;
  std::function<void(float x, float y)> cutToolPointerMove;
  std::function<void()> cutToolPointerUp;
  // The cut tool page's routing while it is open: its phase (0 closed, 1 reading, 2 ready,
  // 3 unreadable), whether a drag runs, the wheel and the keys (true when taken), and the
  // start-up's opening on a file.
  std::function<int32_t()> cutToolPhase;
  std::function<bool()> cutToolDragging;
  std::function<bool(float x, float y, float notches)> cutToolWheel;
  std::function<bool(int32_t key, ui::Modifiers modifiers)> cutToolKey;
  std::function<void(const std::filesystem::path& file)> openCutToolOnFile;
  std::function<void()> openAdjustPanel, closeAdjustPanel, adjustMouseDown, adjustMouseUp;
  std::function<void(float x, float y)> adjustMouseMove;
  std::function<bool(float x, float y, float notches)> adjustMouseWheel;
  std::function<bool()> adjustDragging;  // a move, size or tilt drag on the Adjust card runs
  // The UI self-test: armed from the start-up's variables, moved on by every timer message
  // and engine notice.
  std::function<void()> armSelfTest, selfTestTick;

  // The timers' upkeep: the presenter (timer 2) and, once a second, the web and window
  // backgrounds' status; the web background's player follows the chosen ".link" file.
  std::function<void()> presenterTick, updateWebBackgroundStatus, updateWindowBackgroundStatus, webBgSync;
  std::function<void(bool show, float tabTop)> placeSceneNameEdit;
  // What the Background tab shows of others' work: a prop being cut out, a window
  // background's problem (empty when none).
  std::function<bool()> ownPropImportRunning;
  std::function<std::string()> windowBackgroundProblem;

  // The downloads: the update check (true when the user asked), the packs catalog at start-up
  // and its refresh when the window comes back, a pack tile's download, timer 1's upkeep
  // (chained like handleMessage) and timer 7's install. The update page reads UpdateProgress.
  std::function<void(bool userAsked)> startUpdateCheck;
  std::function<void()> loadPacks, startCatalogRefresh, everySecond, runInstaller;
  std::function<void(int32_t index)> downloadPack;

  // A message posted to the main window that the shell does not handle itself; true when an
  // entry took it. Installers chain it: each handles its own ids and passes the rest on.
  std::function<bool(ui::AppMessage& message)> handleMessage;
};

// A pack download that was not automatic ended: the built-in scene waiting for it, if any,
// stops waiting and, when the download succeeded, is applied again. UI thread.
void ResumePendingScene(bool downloadSucceeded);

// Puts an installer's own message handler in front of the chain installed so far: it sees
// each message first and passes on what it does not take.
void ChainMessageHandler(PanelServices& services, std::function<bool(ui::AppMessage& message)> handler);

// The main window, for the panels' menus and dialogs; null while there is none.
ui::Window* PanelWindow();
// A mouse message handed to the main window's own pointer handling at once, as the desktop
// would send it: 513 a left press, 512 a move with the left button held, 514 the release; the
// point in DIPs goes through the window's whole pixels. Nothing without a window.
void SendMainWindowMouse(uint32_t message, gfx::Point dips);
// Makes a video file the source, as a row of the Video panel's sources does: it joins the
// run's recent files and the engine reopens on it. UI thread.
void PlayVideoFileAsSource(const std::string& path);
// Paints the main window at once into a picture of its size; the paint's EndDraw result.
[[nodiscard]] HRESULT PaintMainWindowNow();
// The rows of the room's props list as the Background tab last drew them (top row first),
// and the prop row drag the window runs on them: the prop held and its drop slot (-1: none).
std::vector<gfx::Rect>& PropListRows();
std::pair<int32_t, int32_t> PropListDrag();
// The Scenes tab's name box, made with the window; null while there is none.
ui::TextBox* SceneNameBox();
// The tops of the Wear tab's four sections below the tab's start, as its last paint drew them.
std::array<float, 4>& WearSectionTops();

// The main window's posting end for the panels' workers (empty while there is no window),
// and the repaint a worker asks for through it (any thread; nothing once the window is gone).
inline constexpr uint32_t MsgRepaint = 0x8000 + 40;
ui::WindowHandle MainWindowHandle();
void RequestRepaint(const ui::WindowHandle& window);

// The window's own state that the Faces tab reads and writes. UI thread.
std::vector<int32_t>& UiLookCells();  // the look of each cell of the Touch up row
int32_t& UiMouthChoiceBase();         // the mouth mode of the 3D model's Mouth row's first cell
int32_t UiRoomCaptureCountdown();     // seconds before the empty room is captured; 0 none
bool UiStepOutCardDismissed();
bool UiVideoFilePlaying();  // a video file is the source
// The unattended mode is on, or its loop is about to be recorded.
bool UiUnattendedBusy();

// The controls column's state for its panels. UI thread.
int32_t& UiControlsTab();  // 0 Video, 1 Presenter
bool UiShapeLocked();      // a recording runs, or a live stream runs or is being started
bool UiCameraIsSource();   // the camera is on and no video file plays
float& UiSlideVideoPosition();  // the Presenter panel's position slider, 0..1
float& UiClipPosition();        // the Audio panel's clip position slider, 0..1
// The desktop's clipboard text; empty when there is none.
std::string PanelClipboardText();
// The slide tile held by a slide drag and its drop target (-1, -1 while none is held).
std::pair<int32_t, int32_t> HeldSlide();
// The ".window" background whose capture runs now; empty when none.
const std::string& CapturedWindowBackground();
// What the Adjust editor and the UI self-test use of the window's state (UI thread): the
// Adjust panel's open flag and its "3D" and "Colour" sections, the pointer's last place in
// DIPs, and one more paint after the one that runs (a slide that goes on).
bool& UiAdjustOpen();
std::array<bool, 2>& UiAdjustSectionsOpen();
gfx::Point UiLastPointer();
void RepaintAfterThisPaint();
// The objects in the preview as the window keeps them (ui/preview_objects.h has the whole
// set): the engine's boxes copied in, whether a 3D head is worn, whether an object is shown,
// letting go of a selected figure part, and the edits of the selected object (each applies
// the choices and repaints; radians counter-clockwise for the turn).
struct ObjectBox;
void RefreshPreviewObjects();
const ObjectBox* FindPreviewObject(int32_t id);
bool IsModelHeadActive();
bool IsPreviewObjectPresent(int32_t id);
void DeselectFigurePart();
void MoveSelectedObject(float du, float dv);
void ScaleSelectedObject(float factor);
void RotateSelectedObject(float angle);

// Replaces the whole set; the panels module calls it once, before the window opens.
void SetPanelServices(PanelServices services);
const PanelServices& Panels();

// Logs "ui: <name> is not plugged in", once per name.
void PanelNotAvailable(const char* name);

// Calls a panel entry, or says it is not available when it is empty (a result is then the
// type's zero).
template <typename F, typename... Args>
auto CallPanel(const std::function<F>& entry, const char* name, Args&&... args) {
  using Result = typename std::function<F>::result_type;
  if (entry) return entry(std::forward<Args>(args)...);
  PanelNotAvailable(name);
  if constexpr (!std::is_void_v<Result>) return Result{};
}
