#include "ui/panel_services.h"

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
