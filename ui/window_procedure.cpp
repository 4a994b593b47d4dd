// The main window's events: paint, size, scale, keys, pointer, drops, timers, the messages
// other threads post, and the end of the UI.
#include <exception>

#include "base/base.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/pointer_input.h"
#include "ui/preview_objects.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

// The engine's notices: a new preview frame, or a change of the source's state.
void OnEngineNotify(uintptr_t what) {
  if (what == 1) {
    if (EngineSourceState() != SourceRunning) UiState.previewHasPicture = false;
    MainWindow->Invalidate();
    return;
  }
  if (!EngineTakePreviewFrame(PreviewBuffer)) return;
  UiState.previewHasPicture = true;
  if (!UiGraphics.previewBitmap.Empty() && PreviewBuffer.size() >= 1280u * 720 * 4)
    UiGraphics.previewBitmap.CopyFromMemory(PreviewBuffer.data(), 1280 * 4);
  MainWindow->Invalidate();
}

// Timer 1: the status texts the engine leaves, the empty room's countdown, and the
// recording's result.
void Housekeeping() {
  if (UiState.roomCaptureCountdown > 0 && --UiState.roomCaptureCountdown == 0) EngineCaptureEmptyRoom();
  if (std::string text = EngineTakeStatusText(); !text.empty()) UiStatusText = text;
  std::string path;
  const int32_t recorded = EngineTakeRecordingResult(path);
  if (recorded == 1) {
    const std::filesystem::path file(path);
    UiStatusText = "Saved " + file.filename().string() + " in Videos/Quillvane.";
    // The folder opens in the desktop's file manager, as a finished recording is looked for there.
    if (UiToolkit) UiToolkit->OpenWithDesktop(ui::FileUri(file.parent_path()));
  } else if (recorded == 2) {
    UiStatusText = "Nothing was recorded (no picture came through).";
  }
  if (Panels().everySecond) Panels().everySecond();
  if (PhoneRemoteHook.everySecond) PhoneRemoteHook.everySecond();
  MainWindow->Invalidate();
}

int videoRepaintCounter = 0;

// Timer 2: a video file repaints the window at a quarter of the timer's rate.
void Animation() {
  if (MainWindow->Minimised()) return;
  if (UiState.fileSourceActive && !UiState.sourceTurnedOff && ++videoRepaintCounter % 4 == 0) MainWindow->Invalidate();
}

}  // namespace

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
  if (!active || NowMilliseconds() - UiState.lastCatalogRefresh <= CatalogRefreshMilliseconds) return;
  UiState.lastCatalogRefresh = NowMilliseconds();
  CallPanel(Panels().startCatalogRefresh, "StartCatalogRefresh");
}

ui::Cursor MainWindowEvents::CursorAt(gfx::Point) {
  return HoveredRegion.kind != 0 ? ui::Cursor::Hand : ui::Cursor::Arrow;
}

bool MainWindowEvents::KeyPressed(int32_t key, ui::Modifiers modifiers) {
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
  // Every worker that reports to the window stops before the window goes: a running
  // recording is finished, the engine stops posting, the tray icon goes.
  EngineStopRecording(true);
  TrayIconObject.reset();
  MainWindow->KillTimer(TimerHousekeeping);
  MainWindow->KillTimer(TimerAnimation);
  PrompterWindowClosing();
  EngineSetNotifyWindow(nullptr, 0);
  if (PhoneRemoteHook.windowClosing) PhoneRemoteHook.windowClosing();
  if (UiToolkit) UiToolkit->Quit(0);
}

void MainWindowEvents::Timer(int id) {
  if (HandleWindowOwnTimer(id) || HandlePrompterTimer(id)) return;
  switch (id) {
    case TimerAnimation: Animation(); break;
    case TimerRunInstaller:
      MainWindow->KillTimer(id);
      CallPanel(Panels().runInstaller, "RunInstaller");
      break;
    default: Housekeeping(); break;
  }
}

void MainWindowEvents::MessageArrived(ui::AppMessage& message) {
  if (HandleWindowOwnMessage(message)) return;
  if (message.id == MsgEngineNotify) {
    OnEngineNotify(message.wParam);
    return;
  }
  if (message.id == MsgRepaint) {
    MainWindow->Invalidate();
    return;
  }
  if (message.id == MsgRelayEvent && PhoneRemoteHook.relayEvent) {
    PhoneRemoteHook.relayEvent(message);
    MainWindow->Invalidate();
    return;
  }
  if (HandlePrompterMessage(message)) return;
  if (Panels().handleMessage && Panels().handleMessage(message)) return;
  // Nothing else posts to the window yet; a block that came along is freed with the message.
  LogNotAvailableYet("window message " + std::to_string(message.id - 0x8000));
}
