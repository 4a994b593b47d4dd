// The main window's clock and mailbox: the upkeep of timers 1 to 7 and the messages that
// other threads post to the window. Every handler runs on the UI thread; a block posted with
// a message belongs to the window from the moment it is taken and goes with the message.
#include <algorithm>
#include <filesystem>
#include <string>

#include "base/base.h"
#include "library/library.h"
#include "media/media.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/preview_objects.h"
#include "ui/ui.h"
#include "ui/unattended_switch.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

WindowClockRecord WindowClock;

namespace {

constexpr float LoopExtraSeconds = 1.5f;
constexpr double LoopGraceMilliseconds = 5000;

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
  if (ui::Window* mini = MiniWindowObject(); mini && mini->Visible()) mini->Invalidate();
}

// The answer to a click on a face in the preview, worded for Assign mode or for tagging.
void ShowTagResult(TagResult answer) {
  const int32_t result = static_cast<int32_t>(answer);
  static const char* const Assign[] = {"On. Click them again to take it off.", "Off for that person.", "That's you.",
                                       "8 people can wear it at once. Take it off someone first.",
                                       "No face there. Click inside a box.", "That person wears it now."};
  static const char* const Tag[] = {"Tagged: they wear your filter too. Click their face again to undo.", "Untagged.",
                                    "That's you. Click someone else's face to give them your filter.",
                                    "Up to 7 people can be tagged. Click one of them to untag them first.",
                                    "No face there. Click right on someone's face.", "That person wears it now."};
  if (result < 1 || result > 6) return;
  UiStatusText = UiState.assignClickWording ? Assign[result - 1] : Tag[result - 1];
}

// The loop's "get ready" countdown, and a loop recording that never got a picture.
void LoopUpkeep() {
  if (UiState.loopCountdown > 0 && --UiState.loopCountdown == 0) {
    EngineStartLoopRecording(UiChoices.loopSeconds + LoopExtraSeconds);
    Bands.loopRecordingEnds = NowMilliseconds() + static_cast<int64_t>((UiChoices.loopSeconds + LoopExtraSeconds) * 1000);
    UiStatusText = "Recording your loop: look at the screen, small natural movements, don't talk.";
    return;
  }
  if (UiState.loopCountdown == 0 && EngineLoopRecordingState() == LoopRecording &&
      NowMilliseconds() > Bands.loopRecordingEnds + LoopGraceMilliseconds) {
    EngineCancelLoopRecording();
    UiStatusText = "No loop was recorded: no picture came from the camera.";
  }
}

void ShowRecordingResult() {
  std::string path, note;
  const RecordingOutcome recorded = EngineTakeRecordingResult(path, &note);
  // A recording that stopped by itself (a full disk) is no longer shown as running.
  if (recorded != RecordingNone && UiRecordingSince != 0 && !EngineRecordingRuns()) UiRecordingSince = 0;
  if (recorded == RecordingSaved && !note.empty()) {
    UiStatusText = note;
  } else if (recorded == RecordingSaved) {
    const std::filesystem::path file(path);
    UiStatusText = "Saved " + file.filename().string() + " in Videos/Quillvane.";
    // The file shows selected in the desktop's file manager, as a finished recording is looked
    // for there.
    if (UiToolkit) UiToolkit->ShowFileInFolder(file);
  } else if (recorded == 2) {
    UiStatusText = "Nothing was recorded (no picture came through).";
  }
}

// A new own 3D model comes with the fit it was made with; a fit the user never touched
// takes it over, keeping the values that belong to the figure.
void AdoptLoadedModelFit() {
  const int32_t count = EngineModelLoadCount();
  if (count == WindowClock.lastModelLoadCount) return;
  WindowClock.lastModelLoadCount = count;
  std::string name;
  ModelFit loaded;
  const bool ownFit = EngineLoadedModel(name, loaded);
  const std::string& model = UiChoices.model;
  if (!ownFit || model.empty() || !model.starts_with("mine") || name != ModelFilePath(model).string()) return;
  ModelFit& fit = UiChoices.modelFits.try_emplace(model).first->second;
  const bool untouched = fit.scale == 1 && fit.move == V3{} && fit.turn == 0 && fit.tip == 0 && fit.tilt == 0;
  if (!untouched) return;
  fit.scale = loaded.scale;
  fit.move = loaded.move;
  fit.turn = loaded.turn;
  fit.tip = loaded.tip;
  fit.tilt = loaded.tilt;
  fit.detail = loaded.detail;
  EngineSetModelFit(fit);
  SaveSettings();
  MainWindow->Invalidate();
}

// The body follows the voice: the level above a floor that drops at once and rises slowly.
void FollowVoiceLevel(bool minimised) {
  if (!minimised && WindowClock.micMeterRunning && MicMeterState() && !UiChoices.torso.empty()) {
    const float db = MicMeterLevel() * 60 - 60;
    WindowClock.voiceFloor = db < WindowClock.voiceFloor ? db : WindowClock.voiceFloor + 0.03f;
    EngineSetVoiceLevel(std::max(db - WindowClock.voiceFloor, 0.0f));
  } else {
    EngineSetVoiceLevel(-1);
  }
}

}  // namespace

void StartWindowMicMeter() {
  StartMicMeter(ChosenMicrophone);
  WindowClock.micMeterRunning = true;
}

void StopWindowMicMeter() {
  if (!WindowClock.micMeterRunning) return;
  StopMicMeter();
  WindowClock.micMeterRunning = false;
}

void HousekeepingTick() {
  CallPanel(Panels().updateWebBackgroundStatus, "UpdateWebBackgroundStatus");
  CallPanel(Panels().updateWindowBackgroundStatus, "UpdateWindowBackgroundStatus");
  if (PhoneRemoteHook.everySecond) PhoneRemoteHook.everySecond();
  if (UiState.roomCaptureCountdown > 0 && --UiState.roomCaptureCountdown == 0) EngineCaptureEmptyRoom();
  LoopUpkeep();
  if (std::string text = EngineTakeStatusText(); !text.empty()) {
    UiStatusText = text;
    RefreshLoopInfo();
  }
  // The engine leaves unattended mode by itself when its loop cannot play.
  if (UiState.unattendedSince != 0 && !EngineUnattendedActive()) SetUnattended(false);
  if (MiniShown) InvalidateMiniWindow();
  ShowTagResult(EngineTakeTagResult());
  ShowRecordingResult();
  // The daily update check, a pending offer and the downloads' upkeep.
  if (Panels().everySecond) Panels().everySecond();
  RefreshTrayMenu();
  if (UiGraphics.windowDumpEverySecond) UiGraphics.windowDumpRequest = 1;
  MainWindow->Invalidate();
}

void AnimationTick() {
  CallPanel(Panels().presenterTick, "PresenterTick");
  const bool minimised = MainWindow->Minimised();
  if (minimised) {
    StopWindowMicMeter();
  } else {
    if (!WindowClock.micMeterRunning) StartWindowMicMeter();
    if (MicMeterState()) MainWindow->Invalidate();
  }
  AdoptLoadedModelFit();
  FollowVoiceLevel(minimised);
  if (minimised) return;
  // The cut tool's reading progress moves, and the end of the reading is seen.
  if (Panels().cutToolPhase && Panels().cutToolPhase() == 1) MainWindow->Invalidate();
  if (UiState.fileSourceActive && !UiState.sourceTurnedOff && ++WindowClock.videoRepaintCounter % 4 == 0)
    MainWindow->Invalidate();
}

void MainWindowEvents::Timer(int id) {
  if (Panels().selfTestTick) Panels().selfTestTick();
  if (HandleWindowOwnTimer(id) || HandlePrompterTimer(id) || HandleStartTestTimer(id)) return;
  switch (id) {
    case TimerAnimation: AnimationTick(); break;
    case TimerRunInstaller:
      MainWindow->KillTimer(id);
      CallPanel(Panels().runInstaller, "RunInstaller");
      break;
    default: HousekeepingTick(); break;
  }
}

void MainWindowEvents::MessageArrived(ui::AppMessage& message) {
  if (HandleWindowOwnMessage(message) || HandlePrompterMessage(message) || HandleCameraMessage(message)) return;
  if (RunKeyringAnswer(message)) {
    MainWindow->Invalidate();
    return;
  }
  switch (message.id) {
    case MsgEngineNotify:
      if (Panels().selfTestTick) Panels().selfTestTick();
      OnEngineNotify(message.wParam);
      return;
    case MsgRepaint: MainWindow->Invalidate(); return;
    case MsgTrayIcon:
      // The status area opens its menu itself; a click only asks for the menu to be current.
      RefreshLoopInfo();
      RefreshTrayMenu();
      return;
    case MsgQuitFromTray: MainWindow->Destroy(); return;
    default: break;
  }
  if (message.id == MsgRelayEvent && PhoneRemoteHook.relayEvent) {
    PhoneRemoteHook.relayEvent(message);
    MainWindow->Invalidate();
    return;
  }
  // Updates, packs, prop import and model downloads belong to the panels.
  if (Panels().handleMessage && Panels().handleMessage(message)) return;
  // Nobody's message: a block that came along is freed with it.
}
