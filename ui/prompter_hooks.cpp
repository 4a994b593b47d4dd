// The window's side of the teleprompter: its timers, its messages and its script editor,
// passed on to the hooks the teleprompter installed.
#include "base/base.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/ui.h"
#include "ui/window_state.h"

// Passes the teleprompter's window events on to a set of hooks that other code installs through
// SetPrompterHooks. Timers and messages arrive in the two Handle functions, which return true when
// the event was theirs, call the matching hook and have the window redrawn. PrompterShowing
// decides whether the scroll timer runs, so SyncPrompterTimer has to follow a change of it.
static_assert(PrompterSpeechMessage == MsgSpeechEvent && PrompterImportMessage == MsgScriptImported);

PrompterHooks PrompterHook;

void SetPrompterHooks(PrompterHooks hooks) { PrompterHook = std::move(hooks); }

void ShowPrompterStateInWindow(const PrompterWindowState& state) {
  PrompterShowing = state.showing;
  PrompterFollowing = state.following;
  PrompterScriptId = state.scriptId;
  UiChoices.prompterFont = state.font;
}

ui::TextBox* PrompterTextBox() { return PrompterEdit.get(); }

// PrompterEditSilent is true just while SetText runs, so a change made by the program can be told
// from typing.
void SetPrompterEditText(const std::string& text) {
  if (!PrompterEdit) return;
  PrompterEditSilent = true;
  PrompterEdit->SetText(text);
  PrompterEditSilent = false;
}

// A tick each 15 ms is about 66 scroll steps a second, and none while the teleprompter is hidden.
void SyncPrompterTimer() {
  constexpr int PrompterTickMilliseconds = 15;
  if (!MainWindow) return;
  if (PrompterShowing) MainWindow->SetTimer(TimerPrompterScroll, PrompterTickMilliseconds);
  else MainWindow->KillTimer(TimerPrompterScroll);
}

void StartPrompterInWindow() {
  // The timer is synced after the hook, because the hook may change PrompterShowing.
  CallPanel(PrompterHook.start, "LoadScriptList");
  SyncPrompterTimer();
}

bool HandlePrompterTimer(int id) {
  if (id == TimerPrompterScroll) {
    if (!PrompterShowing) {
      MainWindow->KillTimer(TimerPrompterScroll);
      return true;
    }
    CallPanel(PrompterHook.tick, "PrompterTick");
    if (!MainWindow->Minimised()) MainWindow->Invalidate();
    return true;
  }
  if (id == TimerScriptSave) {
    // Stopped first, so that one pause in typing gives one save and not a repeating one.
    MainWindow->KillTimer(TimerScriptSave);
    CallPanel(PrompterHook.saveDue, "SaveCurrentScript");
    MainWindow->Invalidate();  // a failed save says so in the Script tab
    return true;
  }
  return false;
}

bool HandlePrompterMessage(ui::AppMessage& message) {
  if (message.id == MsgSpeechEvent) {
    CallPanel(PrompterHook.speechEvent, "FollowSpeechEvents");
    MainWindow->Invalidate();
    return true;
  }
  if (message.id == MsgScriptImported) {
    CallPanel(PrompterHook.scriptImported, "AddImportedScript", message);
    SaveSettings();
    MainWindow->Invalidate();
    return true;
  }
  return false;
}

void PrompterEditChanged() {
  constexpr int ScriptSaveMilliseconds = 600;
  if (!PrompterEdit) return;
  CallPanel(PrompterHook.textChanged, "OnScriptTextChanged", PrompterEdit->Text());
  // Each keystroke pushes the save back, so a pause in typing writes the file once.
  MainWindow->SetTimer(TimerScriptSave, ScriptSaveMilliseconds);
  MainWindow->Invalidate();
}

void ImportDroppedScripts(const std::vector<std::filesystem::path>& files) {
  CallPanel(PrompterHook.importFiles, "ImportScript", files);
  SaveSettings();
  MainWindow->Invalidate();
}

// A waiting script save is cancelled here, so text typed in the last 600 ms is left to the
// windowClosing hook, which also runs without a window.
void PrompterWindowClosing() {
  if (MainWindow) {
    MainWindow->KillTimer(TimerPrompterScroll);
    MainWindow->KillTimer(TimerScriptSave);
  }
  if (PrompterHook.windowClosing) PrompterHook.windowClosing();
}
