// The action dispatcher: every click, mini-window command, phone command and internal
// shortcut ends in RunAction with an action id and its argument. Ids and arguments can come
// from outside (the phone, a scene, a pack), so each is checked before it indexes anything;
// an id or an argument that names nothing changes nothing.
#include <filesystem>
#include <string_view>

#include "base/base.h"
#include "ui/action_table.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

bool InActionRange(ActionId id) { return id >= FirstAction && id <= LastAction; }

}  // namespace

const ActionTable& WindowActions() {
  static const ActionTable table = [] {
    ActionTable t;
    AddFaceActions(t);
    AddRoomActions(t);
    AddPreviewActions(t);
    AddSourceActions(t);
    AddSoundActions(t);
    AddPageActions(t);
    return t;
  }();
  return table;
}

void ActionTable::Add(ActionId id, ActionHandler handler) {
  const int32_t n = ActionNumber(id);
  if (!InActionRange(id) || handlers_[static_cast<size_t>(n)]) {
    Log("window: action %d has no room in the table or a handler already", n);
    return;
  }
  handlers_[static_cast<size_t>(n)] = handler;
}

ActionHandler ActionTable::Find(ActionId id) const {
  return InActionRange(id) ? handlers_[static_cast<size_t>(ActionNumber(id))] : nullptr;
}

void ClearSelectedProp() {
  if (UiChoices.selectedPreviewObject >= FirstPropObject) UiChoices.selectedPreviewObject = -1;
}

void RememberSetting(std::string_view section, std::string_view key, std::string_view value) {
  if (const std::filesystem::path file = SettingsFilePath(); !file.empty()) WriteSetting(file, section, key, value);
}

void RunAction(const HitRegion& region) {
  Ending ending = Ending::Commit;
  if (const ActionHandler handler = WindowActions().Find(region.kind)) {
    ending = handler(region);
  } else if (InActionRange(region.kind) && Panels().controlsAction &&
             Panels().controlsAction(region.kind, region.index)) {
    // The controls column's rows whose work needs the panel's own state.
    ending = Ending::Nothing;
  }
  // Anything else (an id of a page that handles it itself, or one that names nothing) only
  // commits: a phone may send any id.
  if (ending == Ending::Commit) CommitChoices(true);
  else if (ending == Ending::Repaint && MainWindow) MainWindow->Invalidate();
}
