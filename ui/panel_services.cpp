#include "ui/panel_services.h"

#include "base/base.h"

namespace {
PanelServices Services;
}  // namespace

void SetPanelServices(PanelServices services) { Services = std::move(services); }

const PanelServices& Panels() { return Services; }

void PanelNotAvailable(const char* name) { LogNotAvailableYet(name); }
