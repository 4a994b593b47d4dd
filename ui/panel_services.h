// The side panels and pages (ui/panels) sit above the window shell: the tabs, the Video,
// Presenter and Audio panels, the Adjust editor and the full-window pages of the cut tool and
// the window picker. They plug their drawing and their operations in here before the window
// opens; the shell calls them through CallPanel, which logs "not available yet" for one that
// is not plugged in. Every entry runs on the UI thread.
#pragma once

#include <array>
#include <cstdint>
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
  std::function<void(float& y)> drawScriptTab;  // the teleprompter's tab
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
  std::function<void(bool show, float tabTop)> placeScriptEdit;  // the teleprompter's text box
  // What the Background tab shows of others' work: a prop being cut out, a window
  // background's problem (empty when none).
  std::function<bool()> ownPropImportRunning;
  std::function<std::string()> windowBackgroundProblem;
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
