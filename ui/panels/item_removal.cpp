// Downloaded props and animal faces deleted from the computer again, with what the room and
// the face lose with them.
#include <algorithm>

#include "base/base.h"
#include "figures/pack_items.h"
#include "library/own_items.h"
#include "ui/choices.h"
#include "ui/panels/faces_tab.h"
#include "ui/panels/gallery_pictures.h"
#include "ui/ui.h"

namespace {

// The two lists run side by side, so the title sits at the position of the name. The name itself
// stands in when it is not listed, when the titles are fewer than the names, or when its title is
// empty.
template <typename List>
std::string TitleAt(const std::vector<std::string>& names, const List& titles, const std::string& name) {
  const auto it = std::find(names.begin(), names.end(), name);
  const size_t at = static_cast<size_t>(it - names.begin());
  return it != names.end() && at < titles.size() && !titles[at].empty() ? titles[at] : name;
}

// Saves the settings after a failed deletion too, because by then the caller has already taken the
// item out of the choices.
void ReportDeletion(bool deleted, const std::string& title) {
  UiStatusText = deleted ? "Deleted " + title + " from this computer."
                         : "Couldn't delete all of " + title + "'s files. Try again in a moment.";
  SaveSettings();
  if (ui::Window* window = PanelWindow()) window->Invalidate();
}

// Titles are rebuilt in the order of the props, which TitleAt relies on to pair them by position.
void RefreshPropLists() {
  ContentLists.props = figures::ListProps();
  ContentLists.propTitles.clear();
  for (const std::string& name : ContentLists.props) ContentLists.propTitles.push_back(figures::PropTitle(name));
}

}  // namespace

void DeleteAnimalFace(const std::string& id) {
  RefreshAnimalFaceList(UiChoices.animalFace);
  // The title is looked up before the files go, since the refreshed list may no longer hold it for
  // the closing message.
  const std::string title = TitleAt(AnimalFaceList(), AnimalFaceTitles(), id);
  UiChoicesRecord& c = UiChoices;
  if (c.animalFace == id) {
    PushUndo(false, false);
    c.animalFace.clear();
    // A worn face of another kind stays; just the remembered animal id is emptied then.
    if (c.faceKind == Animal) c.faceKind = MyFace;
    ApplyChoices();
  }
  const bool deleted = DeleteAnimalFaceFiles(PacksFolder() / "faces", id);
  RefreshAnimalFaceList();
  RefreshAnimalFaceList(c.animalFace);
  // The tiles' pictures are read again at the next paint.
  DiscardDeviceResources();
  ReportDeletion(deleted, title);
}

void DeleteProp(const std::string& name) {
  const std::string title = TitleAt(ContentLists.props, ContentLists.propTitles, name);
  UiChoicesRecord& c = UiChoices;
  auto& room = c.placedProps;
  // A prop can stand in the room several times; one undo step covers the removal of all its
  // placements, and none is made when it has no placement.
  const bool inRoom = std::any_of(room.begin(), room.end(), [&](const PropPlacement& p) { return p.name == name; });
  if (inRoom) {
    PushUndo(false, false);
    if (c.selectedPreviewObject >= 100) c.selectedPreviewObject = -1;
    room.erase(std::remove_if(room.begin(), room.end(), [&](const PropPlacement& p) { return p.name == name; }),
               room.end());
    ApplyChoices();
  }
  const bool deleted = DeletePropFiles(PacksFolder() / "props", name);
  RefreshPropLists();
  ForgetPackThumbnail("prop_" + name);
  ReportDeletion(deleted, title);
}
