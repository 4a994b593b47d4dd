// The teleprompter's regions as the window's action dispatcher runs them.
#include <algorithm>

#include "prompter/prompter_window.h"

namespace prompter {

namespace {

// The pointer reaches into the list itself and is null for an unknown id, so callers copy what
// they need before the list changes.
const ScriptEntry* Entry(std::string_view id) {
  for (const ScriptEntry& entry : ScriptList())
    if (entry.id == id) return &entry;
  return nullptr;
}

void Show(bool show, const PrompterWindowLinks& links) {
  ShowPrompter(show);
  if (links.runTimer) links.runTimer(show);
}

// Voice following runs with the overlay up: a hidden teleprompter is shown first, just as hiding
// it ends following.
void ToggleFollowing(const PrompterWindowLinks& links) {
  if (!Prompter().showing) Show(true, links);
  ToggleFollowVoice(links.microphoneId, links.notifySpeech);
}

}  // namespace

void RenameScript(ui::Window& window, std::string_view id) {
  const ScriptEntry* entry = Entry(id);
  // A copy, because the dialog edits this string; the list keeps its name until the user confirms.
  std::string name = entry ? entry->name : std::string();
  if (!window.AskForText("Rename script", "Rename", name)) return;
  RenameScriptTo(id, name);
}

void DeleteScript(ui::Window& window, std::string_view id) {
  const ScriptEntry* entry = Entry(id);
  const std::string name = entry ? entry->name : std::string();
  if (!window.AskYesNo("Delete \u201C" + name + "\u201D?",
                       "The script is removed from Quillvane. A file you imported it from is not touched."))
    return;
  RemoveScript(id);
}

void ChooseScriptToImport(const PrompterWindowLinks& links) {
  if (!links.window) return;
  const std::vector<ui::FileFilter> filters = {
      {"Scripts (text, Word, PDF, RTF, Markdown, web page, OpenDocument)",
       {"*.txt", "*.text", "*.md", "*.markdown", "*.rtf", "*.docx", "*.doc", "*.pdf", "*.odt", "*.html", "*.htm"}},
      {"All files", {"*"}}};
  const std::vector<std::filesystem::path> chosen = links.window->ChooseFiles("Import a script", filters, true);
  if (!chosen.empty()) ImportScript(chosen, links.postImport);
}

bool RunPrompterAction(ActionId kind, int32_t index, const PrompterWindowLinks& links) {
  PrompterState& p = Prompter();
  if (kind == ActionId::ChooseScript) {
    // A row outside the list selects nothing, yet the action still counts as handled.
    if (index >= 0 && index < static_cast<int32_t>(ScriptList().size())) SelectScript(ScriptList()[index].id);
    return true;
  }
  if (kind == ActionId::PrompterFont) {
    Look().font = std::clamp(index, 0, 3);
    return true;
  }
  if (kind != ActionId::PrompterCommand) return false;
  // Copied, not referenced: renaming and deleting take the id as a view, and a deletion changes
  // which script is current.
  const std::string current = CurrentScriptId();
  switch (index) {
    case 0: Show(!p.showing, links); break;
    case 1: ToggleFollowing(links); break;
    case 2:
      // Shown before playing starts, which also resets the tick clock so the first step is an
      // ordinary one.
      if (!p.showing) Show(true, links);
      TogglePrompterPlay();
      break;
    case 3: RewindPrompter(); break;
    case 4: Show(false, links); break;
    case 5: ChooseScriptToImport(links); break;
    case 6: AddScript("", ""); break;
    case 7:
      if (!current.empty() && links.window) RenameScript(*links.window, current);
      break;
    case 8:
      if (!current.empty() && links.window) DeleteScript(*links.window, current);
      break;
    case 9: {
      // Read before Show, since p refers to the live state that Show flips.
      const bool wasHidden = !p.showing;
      Show(!p.showing, links);
      if (wasHidden && current.empty() && links.showScriptTab) links.showScriptTab();
      break;
    }
    case 10:
      // Without a script there is nothing to follow, so the user is sent to the Script tab
      // instead.
      if (current.empty()) {
        if (links.showScriptTab) links.showScriptTab();
      } else if (p.following) {
        // Switching off goes straight to the toggle, with no need to show the overlay.
        ToggleFollowVoice(links.microphoneId, links.notifySpeech);
      } else {
        ToggleFollowing(links);
      }
      break;
    default: break;
  }
  return true;
}

void ScriptRowMenu(int32_t index, gfx::Point at, const PrompterWindowLinks& links) {
  if (!links.window || index < 0 || index >= static_cast<int32_t>(ScriptList().size())) return;
  // The id is copied because deleting the script removes the list entry that a view would point
  // into.
  const std::string id = ScriptList()[index].id;
  const int chosen = links.window->PopupMenu({{"Rename\u2026", 1}, {"Delete\u2026", 2}}, at);
  if (chosen == 1) RenameScript(*links.window, id);
  else if (chosen == 2) DeleteScript(*links.window, id);
}

void PrompterWheel(float notches) {
  // A positive notch moves back towards the start: two notches take an offset of 200 to 104.
  ScrollPrompterBy(notches * 48.0, NowSeconds(), CurrentPrompterLayout());
}

}  // namespace prompter
