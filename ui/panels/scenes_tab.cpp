// The Scenes tab: the saved looks as pictures, the name box and its Save button, each
// scene's menu (update, rename, delete), and the quick switches.
#include <algorithm>
#include <cmath>

#include "base/base.h"
#include "library/library.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/side_tabs.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace fs = std::filesystem;

namespace {

// Paints the saved scenes as a two-column grid of clickable pictures with a name field under it,
// and turns the Save button and the tile menu into changes of the scene files. DrawScenesTab
// records the field's place in sceneNameField, and PlaceSceneNameEdit lays the real text box over
// that rectangle, so the paint has to come first. The menu's Rename entry stores an id in
// sceneRenameId, which makes the next SaveScene rename that scene instead of creating one. A
// finished change goes through ScenesChanged, which reloads the list and repaints.
constexpr gfx::Colour FieldColour = HexColour(0x2C2C2E);

// The field the name box covers, as the last paint drew it (DIPs), and the scene being
// renamed (empty: the box names a new scene).
gfx::Rect sceneNameField;
std::string sceneRenameId;

bool IsBuiltin(const std::string& id) { return IsBuiltinScene(id); }

void DrawScenePicture(const SceneEntry& scene, const gfx::Rect& picture) {
  gfx::Canvas* canvas = UiGraphics.canvas;
  if (!canvas) return;
  // The layer holds only the address of this mask, so the mask has to stay alive until the layer
  // is popped.
  const gfx::Geometry mask = gfx::Geometry::FromRoundedRect({picture, 8, 8});
  gfx::LayerParameters layer;
  layer.contentBounds = picture;
  layer.geometricMask = &mask;
  canvas->PushLayer(layer);
  // Black goes down first, so a scene without a picture still shows as a rounded tile.
  FillRect(picture, gfx::Colour{0, 0, 0, 1});
  const fs::path path = ScenePicturePath(scene.id);
  if (IsBuiltin(scene.id)) {
    // A built-in's own picture is drawn as it is, never mirrored.
    if (const gfx::Bitmap& builtin = GalleryPicture(path); !builtin.Empty()) DrawRoundedPicture(builtin, picture, 8);
    // This early return needs a pop of its own; without it the rounded clip would stay on for
    // whatever is painted next.
    canvas->PopLayer();
    return;
  }
  const gfx::Bitmap& own = path.empty() ? GalleryPicture({}) : GalleryPicture(path);
  if (!own.Empty()) {
    // The picture was taken from the output; the preview shows it as the user sees themself.
    const gfx::Matrix before = canvas->GetTransform();
    // Scaling x by -1 about the picture's middle flips it within its own rectangle: between 10 and
    // 110 the middle is 60, and a point at 20 lands at 100.
    if (UiChoices.mirrorPreview)
      canvas->SetTransform(gfx::Matrix::Scale(-1, 1, {(picture.left + picture.right) / 2, 0}) * before);
    canvas->DrawBitmap(own, picture, 1, gfx::Interpolation::Linear);
    canvas->SetTransform(before);
  }
  canvas->PopLayer();
}

void DrawSceneTiles(float& y) {
  const std::vector<SceneEntry>& scenes = ContentLists.scenes;
  // Two tiles and a gap of 10 fill the width: a PanelWidth of 310 gives tiles 150 wide and, at
  // 16:9, 84.375 high.
  const float w = (PanelWidth - 10) / 2, h = w * 9 / 16;
  for (size_t i = 0; i < scenes.size(); ++i) {
    const SceneEntry& scene = scenes[i];
    const int32_t index = static_cast<int32_t>(i);
    const float left = PanelX + static_cast<float>(i % 2) * (w + 10);
    const float top = y + static_cast<float>(i / 2) * (h + 34);
    const gfx::Rect picture = MakeRect(left, top, w, h);
    DrawScenePicture(scene, picture);
    const bool current = scene.id == UiChoices.currentSceneId;
    if (current) StrokeRoundedRect(picture, AccentColour, 8, 3);
    else StrokeRoundedRect(picture, White(IsHovered(ActionId::ApplyScene, index) ? 0.4f : 0.12f), 8, 1);
    DrawTextInRect(scene.name, current ? BodySemiboldFormat : BodyFormat, MakeRect(left, top + h + 3, w, 20),
                   TextColour, 1, false);
    // The region carries the position in the list, not the scene's id, so it is right only until
    // the list is read again and needs the repaint that follows.
    PushHitRegion(MakeRect(left, top, w, h + 24), ActionId::ApplyScene, index);
  }
  // Rows are rounded up, so 3 scenes take 2 rows. Taking off 10 and adding 12 leaves 36 under the
  // last picture instead of 34.
  if (!scenes.empty()) y += static_cast<float>((scenes.size() + 1) / 2) * (h + 34) - 10 + 12;
}

// After a change of the scene files: the list is read again, and every scene picture with it.
void ScenesChanged() {
  RefreshSceneList();
  // An updated scene keeps its id while its picture is saved again, so a picture loaded earlier
  // would otherwise go on showing the old look.
  DiscardDeviceResources();
  if (ui::Window* window = PanelWindow()) window->Invalidate();
}

}  // namespace

void DrawScenesTab(float& y) {
  const UiChoicesRecord& c = UiChoices;
  const float X = PanelX, W = PanelWidth;
  DrawTextInRect("Scenes", TitleFormat, MakeRect(X, y, W, 30), TextColour, 0, false);
  y += 44;
  if (ContentLists.scenes.empty()) {
    y += DrawLabel("Build a look in the other tabs, then save it here. One click brings the whole thing back: filter, "
                   "hair, accessories, body and background.",
                   DimTextColour, X, y, W) +
         12;
  }
  DrawSceneTiles(y);

  const char* label = sceneRenameId.empty() ? "Save scene" : "Rename";
  // The button is as wide as its label plus 24, and the field gets the rest less a gap of 8: a
  // label of 76 makes the button 100, and a W of 310 leaves the field 202.
  const float b = std::min(MeasureText(label, BodyFormat, false, 300).width, 300.0f) + 24;
  sceneNameField = {X, y, X + W - b - 8, y + 30};
  FillRoundedRect(sceneNameField, FieldColour, 6);
  DrawButton("", label, ActionId::SaveScene, 0, X + W - b, y, 30, b);
  y += 44;

  FillRect({X, y, X + W, y + 1}, SeparatorColour);
  y += 13;
  DrawTextInRect("Quick switches", HeadingFormat, MakeRect(X, y, W, 22), TextColour, 0, false);
  y += 30;
  DrawToggleRow(y, "Filters on", c.filtersOn, ActionId::ToggleFilters, GreenColour);
  DrawToggleRow(y, "Background", c.backgroundId != "none", ActionId::QuickSwitchBackground, AccentColour);
  DrawToggleRow(y, "Floating head", c.floatingHead, ActionId::ToggleFloatingHead, AccentColour);
  y += 4;
  DrawButton("", "Remove all filters", ActionId::RemoveAllFilters, 0, X, y, 34, W);
  y += 48;
}

void PlaceSceneNameEdit(bool show, float clipTop) {
  ui::TextBox* box = SceneNameBox();
  ui::Window* window = PanelWindow();
  if (!box) return;
  // The box is a control of its own that the tab's painting cannot clip, so it is hidden whole as
  // soon as the field's top passes above clipTop.
  if (!show || sceneNameField.top < clipTop) {
    if (box->Visible()) box->Hide();
    return;
  }
  // The field is in DIPs and the box in scaled units: at scale 1.5 a field starting at 20 puts the
  // box at (20 + 8) * 1.5 = 42.
  const float s = window ? window->Scale() : 1;
  const gfx::Rect& f = sceneNameField;
  const int left = static_cast<int>((f.left + 8) * s), top = static_cast<int>((f.top + 6) * s);
  const int right = static_cast<int>((f.right - 8) * s), bottom = static_cast<int>((f.bottom - 6) * s);
  int x = 0, yy = 0, width = 0, height = 0;
  box->Bounds(x, yy, width, height);
  if (x != left || yy != top || width != right - left || height != bottom - top || !box->Visible())
    box->Place(left, top, right - left, bottom - top);
}

void SaveScene() {
  ui::TextBox* box = SceneNameBox();
  // The box takes at most 60 characters.
  const std::string text = box ? box->Text() : std::string();
  const fs::path file = ScenesFilePath();
  if (!sceneRenameId.empty()) {
    // An empty box keeps the old name.
    if (!text.empty() && !file.empty()) WriteSetting(file, sceneRenameId, "name", text);
    // Rename mode ends even if nothing was written, so the button goes back to saving new scenes.
    sceneRenameId.clear();
  } else if (!file.empty()) {
    const std::string name = text.empty() ? "Scene " + std::to_string(ContentLists.scenes.size() - 1) : text;
    // The id comes first because the name, the look and the thumbnail are all stored under it.
    const std::string id = NewSceneId(file, ScenesFolder());
    WriteSetting(file, id, "name", name);
    WriteCurrentScene(id);
    SaveSceneThumbnail(id);
    UiChoices.currentSceneId = id;
    UiStatusText = "Saved scene \u201C" + name + "\u201D.";
  }
  if (box) box->SetText("");
  ScenesChanged();
}

void ShowSceneMenu(int32_t index, gfx::Point at) {
  const std::vector<SceneEntry>& scenes = ContentLists.scenes;
  ui::Window* window = PanelWindow();
  if (!window || index < 0 || static_cast<size_t>(index) >= scenes.size()) return;
  // A copy, so that the id and name stay valid whatever happens to the list while the menu is
  // open.
  const SceneEntry scene = scenes[static_cast<size_t>(index)];
  if (IsBuiltin(scene.id)) return;
  const int chosen = window->PopupMenu({{"Update with what's on now", 1}, {"Rename…", 2}, {"Delete", 3}}, at);
  switch (chosen) {
    case 1:
      WriteCurrentScene(scene.id);
      SaveSceneThumbnail(scene.id);
      UiChoices.currentSceneId = scene.id;
      UiStatusText = "Updated scene \u201C" + scene.name + "\u201D.";
      break;
    case 2:
      // Nothing is written yet; the new name reaches the file when SaveScene runs.
      sceneRenameId = scene.id;
      if (ui::TextBox* box = SceneNameBox()) {
        box->SetText(scene.name);
        box->Focus();
      }
      break;
    case 3:
      DeleteScene(ScenesFilePath(), ScenesFolder(), scene.id);
      if (UiChoices.currentSceneId == scene.id) UiChoices.currentSceneId.clear();
      break;
    default: return;  // dismissed: nothing changes
  }
  ScenesChanged();
}

// Besides this tab's functions it plugs in the Wear, Body and Background tabs, so one call serves
// the whole side panel.
void InstallSideTabs(PanelServices& services) {
  services.drawWearTab = DrawWearTab;
  services.drawBodyTab = DrawBodyTab;
  services.drawBackgroundTab = DrawBackgroundTab;
  services.drawScenesTab = DrawScenesTab;
  services.placeSceneNameEdit = PlaceSceneNameEdit;
  services.saveScene = SaveScene;
  services.showSceneMenu = ShowSceneMenu;
}
