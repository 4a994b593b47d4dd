// The teleprompter in the main window: the hooks the window calls, with the window's copy of
// the teleprompter's state (the top bar's switches, the settings file) kept in step.
#include "base/base.h"
#include "prompter/prompter.h"
#include "prompter/prompter_window.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/ui.h"

namespace prompter {

namespace {

// An import worker's result on its way to the UI thread.
struct ImportedScriptBlock final : ui::PostedBlock {
  std::unique_ptr<ScriptImportResult> result;
};

// The look lives in the window's choices, which the settings file reads and writes and the
// sliders move; the teleprompter takes it from there before each use.
void TakeLookFromChoices() {
  const UiChoicesRecord& c = UiChoices;
  Look().font = std::clamp(c.prompterFont, 0, 3);
  Look().size = c.prompterSize;
  Look().spacing = c.prompterSpacing;
  Prompter().playSpeed = c.prompterSpeed;
}

// What the window shows and remembers of the teleprompter, after anything may have changed it.
void ShowStateInWindow() {
  ShowPrompterStateInWindow({Prompter().showing, Prompter().following, CurrentScriptId(), Look().font});
}

PrompterWindowLinks WindowLinks() {
  PrompterWindowLinks links;
  links.window = PanelWindow();
  links.microphoneId = ChosenMicrophone;
  const ui::WindowHandle handle = MainWindowHandle();
  links.postImport = [handle](std::unique_ptr<ScriptImportResult> result) {
    std::unique_ptr<ui::PostedBlock> block;
    {
      auto imported = std::make_unique<ImportedScriptBlock>();
      imported->result = std::move(result);
      block = std::move(imported);
    }
    return ui::PostAppMessage(handle, PrompterImportMessage, 0, 0, block);
  };
  links.notifySpeech = [handle] { ui::PostAppMessage(handle, PrompterSpeechMessage); };
  return links;
}

// Runs one of the teleprompter's steps with the look taken from the choices first and the
// window's copy brought up to date after.
template <typename Step>
void Run(Step&& step) {
  TakeLookFromChoices();
  step();
  ShowStateInWindow();
}

}  // namespace

void InstallPrompter() {
  PrompterHooks hooks;
  hooks.start = [] {
    SetLookSliderTargets({&UiChoices.prompterSize, &UiChoices.prompterSpacing, &UiChoices.prompterSpeed});
    ScriptEditorSink() = SetPrompterEditText;
    Run([] {
      StartScriptStore(PrompterScriptId);
      ShowPrompter(PrompterShowing);
    });
  };
  hooks.drawOverlay = [](gfx::Canvas& canvas, const gfx::Rect& preview) {
    Run([&] { DrawPrompterOverlay(canvas, preview); });
  };
  hooks.drawControls = [](const gfx::Rect& preview) { Run([&] { DrawPrompterControls(preview); }); };
  hooks.drawScriptTab = [](float& y) { Run([&] { DrawScriptTab(y); }); };
  hooks.placeScriptEdit = [](bool visible, float clipTop) {
    ui::Window* window = PanelWindow();
    PlaceScriptEdit(PrompterTextBox(), visible, clipTop, window ? window->Scale() : 1.0f);
  };
  hooks.runAction = [](ActionId kind, int32_t index) { Run([&] { RunPrompterAction(kind, index, WindowLinks()); }); };
  hooks.scriptMenu = [](int32_t index, gfx::Point at) { Run([&] { ScriptRowMenu(index, at, WindowLinks()); }); };
  hooks.wheel = [](float notches) { Run([&] { PrompterWheel(notches); }); };
  hooks.tick = [] { Run(PrompterTimerTick); };
  hooks.saveDue = [] {
    if (ScriptSavePending()) SaveCurrentScript();
  };
  hooks.textChanged = [](const std::string& text) { Run([&] { SetScriptTextFromEditor(text); }); };
  hooks.importFiles = [](const std::vector<std::filesystem::path>& files) {
    Run([&] { ImportScript(files, WindowLinks().postImport); });
  };
  hooks.speechEvent = [] { Run([] { HandleSpeechEvents(NowSeconds()); }); };
  hooks.scriptImported = [](ui::AppMessage& message) {
    auto* imported = dynamic_cast<ImportedScriptBlock*>(message.block.get());
    if (!imported || !imported->result) return;
    Run([&] { AddImportedScript(*imported->result); });
  };
  hooks.windowClosing = [] {
    SaveCurrentScript();
    StopSpeechRecognition();
    Prompter().following = false;
    ScriptEditorSink() = nullptr;
    ShowStateInWindow();
  };
  SetPrompterHooks(std::move(hooks));
}

}  // namespace prompter
