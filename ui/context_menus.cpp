// The right button: the context menus of list items (props, own models, animal faces,
// scripts, scenes, own faces, slides, backgrounds), popped up at the pointer.
#include <filesystem>

#include "base/base.h"
#include "library/own_items.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/pointer_input.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

namespace fs = std::filesystem;

// Takes an own model off the disk with everything kept for it.
void RemoveOwnModel(const std::string& id) {
  UiChoicesRecord& c = UiChoices;
  // The model in use is let go before its files go.
  if (c.model == id) {
    // Applying the empty choice makes the engine follow before the files are deleted.
    c.model.clear();
    ApplyChoices();
  }
  DeleteOwnModelFiles(id);
  // The fit is dropped from the record before SaveSettings below, so that save no longer finds one
  // for this model.
  c.modelFits.erase(id);
  CallPanel(Panels().eraseModelThumbnail, "EraseModelThumbnail", id);
  RefreshOwnModelList();
  SaveSettings();
  MainWindow->Invalidate();
}

}  // namespace

// Finds the region under the pointer and uses its index to pick the item. The number beside each
// menu entry is what PopupMenu gives back when it is chosen, so any other answer changes nothing.
void ShowContextMenuAt(gfx::Point at) {
  const std::optional<HitRegion> region = FindHitRegion(at);
  if (!region) return;
  const int32_t n = region->index;
  switch (region->kind) {
    case ActionId::ChooseModel: {
      const std::vector<std::string>& models = OwnModelList();
      // Index 0 is not an own model, so the list starts at 1: index 1 is models[0].
      if (n <= 0 || static_cast<size_t>(n - 1) >= models.size()) return;
      // A copy, because RemoveOwnModel refreshes the list this name comes from and still needs the
      // id afterwards.
      const std::string id = models[static_cast<size_t>(n - 1)];
      if (MainWindow->PopupMenu({{"Remove", 1}}, at) == 1) RemoveOwnModel(id);
      return;
    }
    case ActionId::AddProp: {
      const auto& props = ContentLists.props;
      if (n < 0 || static_cast<size_t>(n) >= props.size()) return;
      // Only a prop with its own file in the packs folder gets the menu. The error_code form of
      // exists reports a failed lookup as false instead of throwing.
      const fs::path file = PacksFolder() / "props" / ("prop_" + props[static_cast<size_t>(n)] + ".json");
      std::error_code error;
      if (!fs::exists(file, error)) return;  // a built-in prop cannot be deleted
      if (MainWindow->PopupMenu({{"Delete from this computer", 1}}, at) == 1)
        CallPanel(Panels().deleteProp, "DeleteProp", props[static_cast<size_t>(n)]);
      return;
    }
    case ActionId::AnimalFace:
      if (n < 0 || static_cast<size_t>(n) >= ContentLists.animalFaces.size()) return;
      if (MainWindow->PopupMenu({{"Delete from this computer", 1}}, at) == 1)
        CallPanel(Panels().deleteAnimalFace, "DeleteAnimalFace", ContentLists.animalFaces[static_cast<size_t>(n)]);
      return;
    case ActionId::OwnPhotoFace:
      if (n < 0 || static_cast<size_t>(n) >= OwnFaceList().size()) return;
      if (MainWindow->PopupMenu({{"Remove", 1}}, at) == 1) {
        CallPanel(Panels().removeOwnFace, "RemoveOwnFace", n);
        // The removal may have changed the face in use, so the choices are applied, saved and
        // repainted at once.
        CommitChoices(true);
      }
      return;
    case ActionId::ChooseBackground: {
      // Indices 0 to 4 come before the user's backgrounds and have no menu; index 5 is
      // backgrounds[0].
      if (n <= 4) return;
      const std::vector<std::string>& backgrounds = BackgroundList();
      if (static_cast<size_t>(n - 5) >= backgrounds.size()) return;
      const std::string name = backgrounds[static_cast<size_t>(n - 5)];
      std::vector<ui::MenuEntry> entries;
      // Only a window background can be cropped; the others get "Remove" alone.
      if (IsWindowBackground(name)) entries.push_back({"Crop…", 2});
      entries.push_back({"Remove", 1});
      const int chosen = MainWindow->PopupMenu(entries, at);
      if (chosen == 2) CallPanel(Panels().editWindowBackground, "EditWindowBackground", name);
      else if (chosen == 1) CallPanel(Panels().deleteBackground, "DeleteBackground", name);
      return;
    }
    case ActionId::ApplyScene: CallPanel(Panels().showSceneMenu, "ShowSceneMenu", n, at); return;
    case ActionId::ChooseScript:
      CallPanel(PrompterHook.scriptMenu, "the script menu", n, at);
      // Done whatever the menu returned: the prompter's timer is brought in line, then the
      // settings are saved and the window repainted.
      SyncPrompterTimer();
      SaveSettings();
      MainWindow->Invalidate();
      return;
    case ActionId::ShowSlide: CallPanel(Panels().showSlideMenu, "ShowSlideMenu", n, at); return;
    default: return;
  }
}
