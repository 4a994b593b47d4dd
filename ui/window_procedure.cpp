// The main window's events: paint, size, scale, keys, pointer, drops, timers, the messages
// other threads post, and the end of the UI.
#include <exception>

#include "base/base.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/pointer_input.h"
#include "ui/preview_objects.h"
#include "ui/ui.h"
#include "ui/unattended_switch.h"
#include "ui/window_state.h"
#include "media/unattended.h"
#include "sources/sources.h"


void MainWindowEvents::Paint(gfx::Canvas& canvas, const ui::PaintInfo& info) {
  UiGraphics.canvas = &canvas;
  try {
    PaintMainWindow(canvas, static_cast<float>(info.pixelWidth) / info.scale,
                    static_cast<float>(info.pixelHeight) / info.scale);
  } catch (const std::exception& error) {
    // A paint that fails is logged once; the window stays usable.
    if (!UiState.drawingErrorLogged) {
      UiState.drawingErrorLogged = true;
      Log("window: drawing threw: %s", error.what());
    }
  }
  UiGraphics.canvas = nullptr;
}

void MainWindowEvents::Resized(int, int) {
  if (MainWindow) MainWindow->Invalidate();
}

void MainWindowEvents::ScaleChanged(float) {
  // The pictures are made again at the new scale by the next paint.
  DiscardDeviceResources();
  if (MainWindow) MainWindow->Invalidate();
}

void MainWindowEvents::Activated(bool active) {
  constexpr double CatalogRefreshMilliseconds = 120000;
  // The user may have set the camera up in a terminal meanwhile.
  if (active) RefreshCameraState();
  if (!active || NowMilliseconds() - UiState.lastCatalogRefresh <= CatalogRefreshMilliseconds) return;
  UiState.lastCatalogRefresh = NowMilliseconds();
  CallPanel(Panels().startCatalogRefresh, "StartCatalogRefresh");
}

ui::Cursor MainWindowEvents::CursorAt(gfx::Point) {
  return HoveredRegion.kind != ActionId::NoAction ? ui::Cursor::Hand : ui::Cursor::Arrow;
}

bool MainWindowEvents::KeyPressed(int32_t key, ui::Modifiers modifiers) {
  // The window picker takes every key while it is open.
  if (Panels().windowPickerOpen && Panels().windowPickerOpen()) return Panels().windowPickerKey(key);
  if (Panels().cutToolPhase && Panels().cutToolPhase() != 0 && Panels().cutToolKey(key, modifiers)) return true;
  if (modifiers.ctrl && (key == 'Z' || key == 'Y')) {
    if (key == 'Y' || modifiers.shift) Redo();
    else Undo();
    return true;
  }
  if (key == ui::KeyEscape && UiState.assignMode) {
    SetAssignMode(false);
    return true;
  }
  return PresenterKey(key, modifiers);
}

void MainWindowEvents::TextChanged(ui::TextBox& box) {
  if (&box != PrompterEdit.get() || PrompterEditSilent) return;
  PrompterEditChanged();
}

void MainWindowEvents::FilesDropped(const std::vector<std::filesystem::path>& paths) {
  constexpr int ScriptTab = 5;
  if (UiState.currentTab == ScriptTab) {
    ImportDroppedScripts(paths);
    return;
  }
  UiStatusText = "To import a script, drop it on the Script tab.";
  MainWindow->Invalidate();
}

void MainWindowEvents::Destroyed() {
  // Every worker that reports to the window stops before the window goes: the web player and
  // the window capture first (their pictures feed the engine), then a running recording is
  // finished, the engine stops posting, the tray icon goes.
  // Microphones muted for unattended mode are given back before the program goes.
  webbg::StopWebBackground();
  winbg::StopWindowBackground();
  if (UiState.unattendedSince != 0) unattended::RestoreMicrophones();
  EngineStopRecording(true);
  TrayIconObject.reset();
  DestroyMiniWindow();
  MainWindow->KillTimer(TimerHousekeeping);
  MainWindow->KillTimer(TimerAnimation);
  PrompterWindowClosing();
  StopWindowMicMeter();
  EngineSetNotifyWindow(nullptr, 0);
  if (PhoneRemoteHook.windowClosing) PhoneRemoteHook.windowClosing();
  StopKeyringWorker();
  if (UiToolkit) UiToolkit->Quit(0);
}
