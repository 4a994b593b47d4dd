// Own photo faces: a picture copied into the faces folder and worn at once, and removed again.
#include "base/base.h"
#include "library/own_items.h"
#include "ui/choices.h"
#include "ui/panels/faces_tab.h"
#include "ui/ui.h"

void AddOwnFace() {
  ui::Window* window = PanelWindow();
  if (!window) return;
  const std::vector<std::filesystem::path> chosen = window->ChooseFiles(
      "", {{"Pictures", {"*.jpg", "*.jpeg", "*.png", "*.bmp", "*.gif", "*.tif", "*.tiff", "*.webp", "*.heic"}},
           {"All files", {"*"}}},
      false);
  if (chosen.empty()) return;
  const std::string id = CopyInOwnFace(chosen.front());
  if (id.empty()) {
    UiStatusText = "Couldn't read that picture.";
    return;
  }
  RefreshOwnFaceList();
  // The next paint loads every gallery picture again, the new tile's included.
  DiscardDeviceResources();
  WearOwnPhotoFace(id);
}

void RemoveOwnFace(int32_t index) {
  const std::vector<std::string>& faces = OwnFaceList();
  if (index < 0 || static_cast<size_t>(index) >= faces.size()) return;
  const std::string id = faces[static_cast<size_t>(index)];
  UiChoicesRecord& c = UiChoices;
  if (c.ownFaceId == id) {
    c.ownFaceId.clear();
    if (c.faceKind == Photo) c.faceKind = MyFace;
  }
  // The engine lets go of the photo before its files go.
  ApplyChoices();
  DeleteOwnFaceFiles(id);
  RefreshOwnFaceList();
  DiscardDeviceResources();
}
