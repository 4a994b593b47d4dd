// The teleprompter's parts of the main window: the text over the preview, its two buttons,
// the Script tab, the editor's place, and the actions of its regions (PrompterCommand,
// ChooseScript and PrompterFont).
// The window's paint, timer 3, wheel and action dispatcher call these.
//
// Thread: UI thread only, during the window's paint for the drawing functions.
#pragma once

#include <functional>
#include <string>

#include "platform/gfx/gfx.h"
#include "platform/ui/ui.h"
#include "prompter/prompter.h"
#include "ui/action_id.h"

namespace prompter {

// The look of the text: font 0 System, 1 Rounded, 2 Serif, 3 Mono; size in DIPs (16 .. 80);
// line spacing as a share of the size (0 .. 1.5). The play speed is PrompterState's.
struct PrompterLook {
  int32_t font = 0;
  float size = 34;
  float spacing = 0.35f;
};
PrompterLook& Look();

// The script laid out for the width the overlay last painted; null before that or without text.
const PrompterTextLayout* CurrentPrompterLayout();
// Timer 3 (every 15 ms while the teleprompter shows): one step of motion; the window repaints.
void PrompterTimerTick();

// Over the preview rectangle, inside its clip; the buttons after the clip is gone.
void DrawPrompterOverlay(gfx::Canvas& canvas, const gfx::Rect& preview);
void DrawPrompterControls(const gfx::Rect& preview);
// The Script tab at the side panel's x and width (PanelX, PanelWidth) from y, advancing it.
void DrawScriptTab(float& y);
void DrawScriptSlider(float& y, std::string_view label, float* value, const char* valueText, float min, float max);
// The frame this paint reserved for the script editor (empty without a current script), and
// the editor placed over it, or hidden when not visible or scrolled above the clip's top.
gfx::Rect ScriptEditorRect();
void PlaceScriptEdit(ui::TextBox* edit, bool visible, float clipTop, float scale);

// The variables the Script tab's three sliders move (size, line spacing, play speed); by
// default Look()'s and PrompterState's own.
struct LookSliderTargets {
  float* size = nullptr;
  float* spacing = nullptr;
  float* playSpeed = nullptr;
};
void SetLookSliderTargets(const LookSliderTargets& targets);

// Plugs the teleprompter into the main window (its paint, actions, timers, messages and
// editor); called once, before the window opens.
void InstallPrompter();

// What the actions need of the window.
struct PrompterWindowLinks {
  ui::Window* window = nullptr;     // owner of the dialogs
  std::string microphoneId;         // the chosen microphone; empty for the default
  ImportResultPoster postImport;    // hands an import worker's result to the UI thread
  std::function<void()> notifySpeech;    // called on the listening thread: phrases wait
  std::function<void()> showScriptTab;   // switches the side panel to the Script tab
  std::function<void(bool)> runTimer;    // starts (true) or stops timer 3
};

// Runs a region of the teleprompter (PrompterCommand, ChooseScript, PrompterFont); false for
// any other kind. The caller saves the settings and repaints afterwards.
bool RunPrompterAction(ActionId kind, int32_t index, const PrompterWindowLinks& links);
// The right-click menu of script row n: Rename… and Delete….
void ScriptRowMenu(int32_t index, gfx::Point at, const PrompterWindowLinks& links);
// The wheel over the preview while the teleprompter shows: notches away from the user move
// the text back, 48 DIPs a notch.
void PrompterWheel(float notches);
// Asks for a new name, or whether to delete, then does it.
void RenameScript(ui::Window& window, std::string_view id);
void DeleteScript(ui::Window& window, std::string_view id);
// The open-file dialog of "Import…", then the import of what was chosen.
void ChooseScriptToImport(const PrompterWindowLinks& links);

}  // namespace prompter
