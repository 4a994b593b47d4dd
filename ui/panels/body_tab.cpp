// The Body tab: the animated torsos and their packs, the Floating head switch, the face on
// other people and the head cut-out.
#include <cctype>

#include "base/base.h"
#include "engine/engine.h"
#include "library/downloads.h"
#include "library/library.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/side_tabs.h"
#include "ui/toolkit.h"

namespace {

// Lays out the Body tab from top to bottom: DrawBodyTab moves the running y past each block, and
// the torso section shares a three-column grid. One counter numbers the grid cells, so the None
// tile, the torsos and then the torso packs still missing follow one another without gaps. The
// tiles change no choice themselves; they push a hit region with an action and an index. RowPitch
// has to stay TileHeight plus Gap, or the rows overlap or drift apart.
constexpr float TileHeight = 68, RowPitch = 76, Gap = 8;

std::string Capitalised(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values, so the char is made unsigned first.
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

// Cells fill row by row: k = 4 gives column 1, row 1, so left is PanelX + c + 8 and the top is 76
// below the first row.
gfx::Rect TileRect(int32_t k, float c, float top) {
  const float left = PanelX + static_cast<float>(k % 3) * (c + Gap);
  return MakeRect(left, top + static_cast<float>(k / 3) * RowPitch, c, TileHeight);
}

// The None tile has index 0 and an empty name, so list entry i is drawn and pushed as i + 1. An
// unknown folder or an empty picture falls back to the none mark.
void DrawTorsoTile(const gfx::Rect& tile, int32_t index, const std::string& name) {
  if (IsHovered(ActionId::ChooseTorso, index)) FillRoundedRect(tile, White(0.06f), 8);
  const gfx::Rect area{tile.left + 4, tile.top + 4, tile.right - 4, tile.top + 44};
  const gfx::Bitmap* picture = nullptr;
  if (!name.empty()) {
    const auto folder = TorsoFolderMap().find(name);
    if (folder != TorsoFolderMap().end()) picture = &GalleryPicture(folder->second / ("torso_" + name + "_thumb.jpg"));
  }
  if (picture && !picture->Empty()) DrawPictureFitted(*picture, area, 1);
  else DrawNoneMark({(area.left + area.right) / 2, (area.top + area.bottom) / 2});
  DrawTextInRect(TorsoLabel(name), SmallFormat, MakeRect(tile.left, tile.top + 46, tile.Width(), 18), TextColour, 1,
                 false);
  if (name == UiChoices.torso) StrokeRoundedRect(tile, AccentColour, 8, 3);
  PushHitRegion(tile, ActionId::ChooseTorso, index);
}

// The index is the pack's place in the whole PackCatalog, not its place among the torso packs; it
// travels with the DownloadPack region.
void DrawTorsoPackTile(const gfx::Rect& tile, size_t index, const PackEntry& pack) {
  const int32_t n = static_cast<int32_t>(index);
  if (IsHovered(ActionId::DownloadPack, n)) FillRoundedRect(tile, White(0.06f), 8);
  const gfx::Rect area{tile.left + 4, tile.top + 4, tile.right - 4, tile.top + 44};
  DrawPackThumbnail(pack, area);
  DrawTileDownloadState(area, "", PackDownloadProgress(pack));
  DrawTextInRect(pack.title + " \u00B7 " + PackFilesSizeText(pack), SmallFormat,
                 MakeRect(tile.left, tile.top + 46, tile.Width(), 18), DimTextColour, 1, false);
  PushHitRegion(tile, ActionId::DownloadPack, n);
}

}  // namespace

std::string TorsoLabel(std::string_view name) {
  if (name.empty()) return "None";
  // Both fixed names must be tested before the prefix rule, which would turn "body_builder_big"
  // into "Big F".
  if (name == "body_builder_big") return "Bodybuilder XL";
  if (name == "body_builder") return "Bodybuilder";
  constexpr std::string_view Prefix = "body_";
  if (name.starts_with(Prefix)) {
    const size_t p = name.find('_', Prefix.size());
    // "body_male_chef" becomes "Chef M", and a middle part other than "male" gives F. Without a
    // second underscore, or with nothing after it, the whole name is capitalised instead.
    if (p != std::string_view::npos && p + 1 < name.size()) {
      const std::string_view middle = name.substr(Prefix.size(), p - Prefix.size());
      return Capitalised(name.substr(p + 1)) + (middle == "male" ? " M" : " F");
    }
  }
  return Capitalised(name);
}

void DrawBodyTab(float& y) {
  const float X = PanelX, W = PanelWidth;
  DrawTextInRect("Body", TitleFormat, MakeRect(X, y, W, 30), TextColour, 0, false);
  y += 44;
  CallPanel(Panels().drawFloatingHeadRow, "DrawFloatingHeadRow", y);
  DrawTextInRect("Torso", HeadingFormat, MakeRect(X, y, W, 22), TextColour, 0, false);
  y += 30;

  const float c = (W - 16) / 3;
  int32_t k = 0;
  DrawTorsoTile(TileRect(k++, c, y), 0, "");
  const std::vector<std::string>& torsos = TorsoList();
  for (size_t i = 0; i < torsos.size(); ++i) DrawTorsoTile(TileRect(k++, c, y), static_cast<int32_t>(i) + 1, torsos[i]);
  const std::vector<PackEntry>& packs = PackCatalog();
  for (size_t i = 0; i < packs.size(); ++i)
    if (packs[i].kind == "torso" && PackMissing(packs[i])) DrawTorsoPackTile(TileRect(k++, c, y), i, packs[i]);
  // Adding 2 before dividing rounds up to whole rows: 4 tiles take 2 rows, so y moves by 152 - 8 +
  // 10 = 154.
  y += static_cast<float>((k + 2) / 3) * RowPitch - Gap + 10;

  if (!UiChoices.torso.empty()) DrawAdjustButtonRow(y, 5);
  y += DrawLabel("A little animated body under your head. It gestures while you talk. Replaces your own body.",
                 DimTextColour, X, y, W) +
       14;
  DrawTextInRect("Others in frame", HeadingFormat, MakeRect(X, y, W, 24), TextColour, 0, false);
  y += 28;
  y += DrawLabel("Press Assign above the preview, then click who should wear the face: people and cats (up to 8). "
                 "With Floating head on, people float too.",
                 DimTextColour, X, y, W) +
       8;
  if (const int32_t tagged = EngineTaggedCount(); tagged != 0) {
    DrawButton("", "Take it off everyone else (" + std::to_string(tagged) + ")", ActionId::Untag, 0, X, y, 30, 0);
    y += 38;
  }
  y += 6;
  CallPanel(Panels().drawHeadCutoutRows, "DrawHeadCutoutRows", y);
}
