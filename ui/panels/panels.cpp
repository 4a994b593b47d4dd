/*
 * Passes one PanelServices table through the panels' installers in turn, each given the same table
 * to fill in, and then moves it into SetPanelServices. The table is handed over after the last
 * installer, so it arrives in one piece.
 */
#include "ui/panels/panels.h"

#include "ui/panel_services.h"
#include "ui/panels/controls_column.h"
#include "ui/panels/adjust_editor.h"
#include "ui/panels/cut_tool.h"
#include "ui/panels/downloads_window.h"
#include "ui/panels/faces_tab.h"
#include "ui/panels/link_backgrounds.h"
#include "ui/panels/presenter_slides.h"
#include "ui/panels/side_tabs.h"
#include "ui/panels/window_picker.h"
#include "ui/panels/ui_self_test.h"

void InstallPanels() {
  PanelServices services;
  InstallPresenterSlides(services);
  InstallSideTabs(services);
  InstallFacesTab(services);
  InstallDownloadsWindow(services);
  InstallControlsColumn(services);
  InstallWindowPicker(services);
  InstallLinkBackgrounds(services);
  InstallCutTool(services);
  InstallAdjustEditor(services);
  InstallUiSelfTest(services);
  SetPanelServices(std::move(services));
}
