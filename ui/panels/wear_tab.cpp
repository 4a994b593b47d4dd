// The Wear tab: a grid of the built-in worn items for each of the four slots.
#include "base/base.h"
#include "library/library.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/side_tabs.h"
#include "ui/toolkit.h"

namespace {

// Lays out one section per slot, top to bottom, moving the caller's y down as it goes. DrawWearTab
// starts a fresh WearGrid for a slot, DrawWearTile places and counts the tiles, and that count
// then gives the height to skip. Section tops are stored for the side tabs, and the item worn in
// the slot gets the accent outline. SlotNames is indexed by the same slot number as the
// catalogue's items.
constexpr const char* SlotNames[4] = {"Hair", "Hat", "Glasses", "Beard"};
constexpr float TileHeight = 74, Gap = 8;

// One slot's grid: tiles are placed in the order they are drawn.
struct WearGrid {
  // Doubles as the next free place, so items that are skipped leave no hole in the grid.
  int32_t count = 0;
  float tileWidth = 0;
  float top = 0;
  int32_t slot = 0;
};

// Fills rows of three. The fifth tile has k = 4, so it lands in column 1 of row 1, 82 below the
// grid's top.
void DrawWearTile(WearGrid& grid, std::string_view label, std::string_view name, const gfx::Bitmap* picture,
                  int32_t index, bool pictureMissing) {
  const int32_t k = grid.count++;
  const float c = grid.tileWidth;
  const float left = PanelX + static_cast<float>(k % 3) * (c + Gap);
  const float top = grid.top + static_cast<float>(k / 3) * (Gap + TileHeight);
  const gfx::Rect tile{left, top, left + c, top + TileHeight};
  FillRoundedRect(tile, White(IsHovered(ActionId::WearItem, index) ? 0.11f : 0.06f), 8);
  const gfx::Rect area{left + 5, top + 5, left + c - 5, top + 49};
  const gfx::Point centre{(area.left + area.right) / 2, (area.top + area.bottom) / 2};
  // The missing mark is for an item without a picture; the none mark is for the tile that takes
  // the item off.
  if (picture && !picture->Empty()) DrawPictureFitted(*picture, area, 1);
  else if (pictureMissing) DrawMissingMark(centre);
  else DrawNoneMark(centre);
  DrawTextInRect(label, SmallFormat, {left + 2, top + 51, left + c - 2, top + 69}, TextColour, 1, false);
  if (WornItemName(grid.slot) == name) StrokeRoundedRect(tile, AccentColour, 8, 3);
  PushHitRegion(tile, ActionId::WearItem, index);
}

}  // namespace

void DrawWearTab(float& y, float contentTop) {
  const UiChoicesRecord& c = UiChoices;
  const float X = PanelX, W = PanelWidth;
  if (!FaceTakesWear(FaceChoice{c.faceKind, c.animalFace, c.wearItems})) {
    DrawTextInRect("Accessories", TitleFormat, MakeRect(X, y, W, 30), TextColour, 0, false);
    y += 44;
    y += DrawLabel("This face doesn't take accessories. Under Faces, pick My face (they go on your real face) or a "
                   "photo face.",
                   DimTextColour, X, y, W) +
         14;
    return;
  }
  std::array<float, 4>& tops = WearSectionTops();
  for (int32_t slot = 0; slot < 4; ++slot) {
    // Stored relative to the content's top, not as a position in the window.
    tops[slot] = y - contentTop;
    DrawTextInRect(SlotNames[slot], HeadingFormat, MakeRect(X, y, W, 24), TextColour, 0, false);
    y += 34;
    // Two gaps of 8 between three tiles account for the 16.
    WearGrid grid{0, (W - 16) / 3, y, slot};
    // Tile numbers are slot × 1000, plus row + 1 for catalogue items: row 41 in slot 2 gives 2042.
    // Rows must stay below 999 or they would run into the next slot's numbers.
    DrawWearTile(grid, slot == 0 ? "My hair" : "None", "", nullptr, slot * 1000, false);
    for (size_t row = 0; row < AccessoryCatalog.size(); ++row) {
      const Accessory& item = AccessoryCatalog[row];
      if (item.slot != slot) continue;
      // Thumbnails are matched to items by row, and their list may be shorter than the catalogue.
      const gfx::Bitmap* picture = row < AccessoryThumbs.size() ? &AccessoryThumbs[row] : nullptr;
      const bool hasPicture = picture && !picture->Empty();
      // An item whose picture did not load is offered only on the user's own face.
      if (!hasPicture && c.faceKind != MyFace) continue;
      DrawWearTile(grid, item.title, item.id, picture, slot * 1000 + static_cast<int32_t>(row) + 1, !hasPicture);
    }
    // Rounds up to whole rows: 7 tiles take 3 rows, which moves y by 3 × 82 - 8 + 10 = 248.
    const int32_t rows = (grid.count + 2) / 3;
    y += static_cast<float>(rows) * (TileHeight + Gap) - Gap + 10;
    if (!WornItemName(slot).empty()) DrawAdjustButtonRow(y, slot + 1);
    if (slot < 3) DrawSeparator(y);
  }
  y += 8;
}
