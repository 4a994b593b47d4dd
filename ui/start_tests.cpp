// The window run's test options: what the command line asks the window to show at its start,
// so a test can see a panel, a mode or a click without driving the pointer. UI thread only.
#include <filesystem>
#include <utility>

#include "engine/engine.h"
#include "ui/choices.h"
#include "ui/toolkit.h"
#include "ui/panel_services.h"
#include "ui/pointer_input.h"
#include "ui/source_menus.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

constexpr int AssignClickDelayMs = 4000;  // after the start, when the source gives pictures

WindowStartTests startTests;
// The click the assign-click timer hands over, kept when the options were applied.
float clickX = 0, clickY = 0;

}  // namespace

void SetWindowStartTests(WindowStartTests tests) { startTests = std::move(tests); }

void ApplyWindowStartTests() {
  const WindowStartTests& t = startTests;
  if (!t.videoFile.empty()) ListPlayingVideoFile(t.videoFile);
  if (t.livePanel && !UiState.livePanelOpen) RunAction(HitRegion{0, 0, 0, 0, ActionId::ToggleLive, 0});
  if (t.assignOn) SetAssignMode(true);
  if (t.sourceOff) TurnSourceOff();
  if (!t.ownProp.empty()) CallPanel(Panels().startOwnProp, "StartOwnProp", std::filesystem::path(t.ownProp));
  if (t.assignClick && MainWindow) {
    clickX = t.assignClickX;
    clickY = t.assignClickY;
    MainWindow->SetTimer(TimerAssignClickTest, AssignClickDelayMs);
  }
}

bool VoiceSlidersShownForTest() { return startTests.voicePanel; }

bool HandleStartTestTimer(int id) {
  if (id != TimerAssignClickTest) return false;
  MainWindow->KillTimer(id);
  // As a click on the preview hands it over in Assign mode: no tag, the click waiting.
  EngineAssignClick(clickX, clickY, UiState.assignMode, false);
  return true;
}
