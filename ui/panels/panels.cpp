#include "ui/panels/panels.h"

#include "ui/panel_services.h"

void InstallPanels() {
  PanelServices services;
  SetPanelServices(std::move(services));
}
