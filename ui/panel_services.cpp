#include "ui/panel_services.h"

#include <utility>

#include "base/base.h"
#include "ui/pointer_input.h"
#include "ui/window_state.h"

namespace {
PanelServices Services;
}  // namespace

void SetPanelServices(PanelServices services) { Services = std::move(services); }

const PanelServices& Panels() { return Services; }

void PanelNotAvailable(const char* name) { LogNotAvailableYet(name); }

ui::Window* PanelWindow() { return MainWindow.get(); }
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
bool UiVideoFilePlaying() { return UiState.fileSourceActive && !UiState.sourceTurnedOff; }
bool UiUnattendedBusy() { return UiState.unattendedSince != 0 || UiState.loopCountdown > 0; }

void ChainMessageHandler(PanelServices& services, std::function<bool(ui::AppMessage& message)> handler) {
  services.handleMessage = [own = std::move(handler), next = std::move(services.handleMessage)](ui::AppMessage& message) {
    return own(message) || (next && next(message));
  };
}
