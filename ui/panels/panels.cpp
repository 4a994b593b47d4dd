#include "ui/panels/panels.h"

#include "ui/panel_services.h"
#include "ui/panels/downloads_window.h"
#include "ui/panels/faces_tab.h"
#include "ui/panels/presenter_slides.h"
#include "ui/panels/side_tabs.h"

void InstallPanels() {
  PanelServices services;
  InstallPresenterSlides(services);
  InstallSideTabs(services);
  InstallFacesTab(services);
  InstallDownloadsWindow(services);
  SetPanelServices(std::move(services));
}
