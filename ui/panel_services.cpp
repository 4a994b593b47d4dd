/*
 * Keeps the one set of panel callbacks and gives the panels a way into the window's state.
 * SetPanelServices replaces the stored set, the shell reads it through Panels, and CallPanel turns
 * to PanelNotAvailable for an empty entry. Accessors returning a mutable reference let a panel
 * write straight into the shell's state; the others hand out pointers, copies or answers worked
 * out at the call. ChainMessageHandler changes the set passed to it, not the stored one.
 */
#include "ui/panel_services.h"

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "base/base.h"
#include "ui/pointer_input.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {
PanelServices Services;
}  // namespace

void SetPanelServices(PanelServices services) { Services = std::move(services); }

const PanelServices& Panels() { return Services; }

void PanelNotAvailable(const char* name) {
  // Once a name: a missing panel is asked for on every paint.
  static std::set<std::string, std::less<>> logged;
  if (logged.insert(name).second) Log("ui: %s is not plugged in", name);
}

ui::Window* PanelWindow() { return MainWindow.get(); }
void PlayVideoFileAsSource(const std::string& path) { PlayVideoFile(path); }
std::array<float, 4>& WearSectionTops() { return UiState.wearSectionTops; }
std::vector<gfx::Rect>& PropListRows() { return PropRowRects; }
std::pair<int32_t, int32_t> PropListDrag() { return {PropRowDrag.source, PropRowDrag.drop}; }
ui::TextBox* SceneNameBox() { return SceneNameEdit.get(); }

ui::WindowHandle MainWindowHandle() { return MainWindow ? MainWindow->Handle() : ui::WindowHandle(); }

void RequestRepaint(const ui::WindowHandle& window) { PostAppMessage(window, MsgRepaint); }

std::vector<int32_t>& UiLookCells() { return UiState.lookChoices; }
int32_t& UiMouthChoiceBase() { return UiState.mouthChoiceBase; }
int32_t UiRoomCaptureCountdown() { return UiState.roomCaptureCountdown; }
bool UiStepOutCardDismissed() { return UiState.stepOutCardDismissed; }
// With the source turned off both this and UiCameraIsSource are false, so one is not the opposite
// of the other.
bool UiVideoFilePlaying() { return UiState.fileSourceActive && !UiState.sourceTurnedOff; }
bool UiUnattendedBusy() { return UiState.unattendedSince != 0 || UiState.loopCountdown > 0; }
int32_t& UiControlsTab() { return UiState.controlsTab; }
bool UiShapeLocked() { return UiRecordingSince != 0 || UiLiveSince != 0 || UiLiveConnecting || UiState.liveStarting; }
bool UiCameraIsSource() { return !UiState.sourceTurnedOff && !UiState.fileSourceActive; }
float& UiSlideVideoPosition() { return SlideVideoPositionSlider; }
float& UiClipPosition() { return ClipPositionSlider; }
std::pair<int32_t, int32_t> HeldSlide() { return {SlideDrag.source, SlideDrag.target}; }
std::string PanelClipboardText() { return UiToolkit ? UiToolkit->ClipboardText() : std::string(); }
bool& UiAdjustOpen() { return UiState.adjustOpen; }
std::array<bool, 2>& UiAdjustSectionsOpen() { return UiState.adjustSectionOpen; }
gfx::Point UiLastPointer() { return UiState.lastPointer; }
void RepaintAfterThisPaint() { UiState.repaintRequest = true; }

void ChainMessageHandler(PanelServices& services, std::function<bool(ui::AppMessage& message)> handler) {
  // The old handler is moved into next before the field is assigned, so nothing is lost.
  // Installing A and then B gives B each message first and A only those for which B returns false.
  // The new handler must not be empty, since own is called untested.
  services.handleMessage = [own = std::move(handler), next = std::move(services.handleMessage)](ui::AppMessage& message) {
    return own(message) || (next && next(message));
  };
}
