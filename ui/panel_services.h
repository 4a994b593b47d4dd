// The side panels and pages (ui/panels) sit above the window shell: the tabs, the Video,
// Presenter and Audio panels, the Adjust editor and the full-window pages of the cut tool and
// the window picker. They plug their drawing and their operations in here before the window
// opens; the shell calls them through CallPanel, which logs "not available yet" for one that
// is not plugged in. Every entry runs on the UI thread.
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
  std::function<void(int32_t n, gfx::Point at)> showSlideMenu;
  std::function<void(gfx::Point at)> addSlidesMenu;
  std::function<void()> savePresenterSettings;
  std::function<void(int32_t step)> openWindowPicker;  // 0 a background, 1 a slide
  std::function<void()> closeWindowPicker;
  std::function<void(int32_t kind, float x, float y)> windowPickerClick;
  std::function<void(bool apply)> closeCutTool;
  std::function<void(int32_t kind)> cutToolCommand;
  std::function<void(bool turn, float x, float y)> cutToolPointerDown;
  std::function<void(float x, float y)> cutToolPointerMove;
  std::function<void()> cutToolPointerUp;
  std::function<void()> openAdjustPanel, closeAdjustPanel, adjustMouseDown, adjustMouseUp;
  std::function<void(float x, float y)> adjustMouseMove;
  std::function<bool(float x, float y, float notches)> adjustMouseWheel;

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

// The main window, for the panels' menus and dialogs; null while there is none.
ui::Window* PanelWindow();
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

// Replaces the whole set; the panels module calls it once, before the window opens.
void SetPanelServices(PanelServices services);
const PanelServices& Panels();

// Logs "not available yet: <name>", once per name.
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
