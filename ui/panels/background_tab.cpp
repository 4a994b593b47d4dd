// The Background tab: what stands behind the user (the backgrounds and their packs), their
// own size and place in the picture, the props in the room and the room's visitor.
#include <algorithm>

#include "base/base.h"
#include "figures/pack_items.h"
#include "library/downloads.h"
#include "library/library.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/side_tabs.h"
#include "ui/toolkit.h"

namespace fs = std::filesystem;

namespace {

// Lays out the tab from top to bottom on each draw: a section draws at y, then moves y down past
// what it used, so the order of calls is the order on screen. Clickable parts are pushed as hit
// regions holding an action and an index, and that index counts in the full list or catalog, not
// among the tiles shown. Sliders work directly on fields of the shared UiChoices, which also says
// what to outline. Packs that aren't on disk yet follow the installed items in the same grid.
constexpr float CellHeight = 68, CellPitch = 76, Gap = 8;
// A pitch is a height plus Gap: 68 + 8 = 76 for cells and 132 + 8 = 140 here. Change them
// together, or rows will overlap or drift apart.
constexpr float SmallTileHeight = 132, SmallTilePitch = 140, SmallPictureHeight = 96;
constexpr gfx::Colour WarningColour = HexColour(0xF0A030);
constexpr gfx::Colour ClearColour = HexColour(0xFF453A);
constexpr gfx::Colour ClearTextColour = HexColour(0xFF6961);

// Takes 30 of height for a 22-high line, which leaves 8 free below it.
void Heading(float& y, std::string_view text) {
  DrawTextInRect(text, HeadingFormat, MakeRect(PanelX, y, PanelWidth, 22), TextColour, 0, false);
  y += 30;
}

// Adds what DrawLabel returns to y, so longer text pushes the rest down; after is the extra space
// below.
void Hint(float& y, std::string_view text, float after) { y += DrawLabel(text, DimTextColour, PanelX, y, PanelWidth) + after; }

// The picture a background cell shows: the studio render, a window's snapshot, or the file.
const gfx::Bitmap& BackgroundPicture(int32_t position, const std::string& id) {
  // Settled before the folder is looked at, so the studio pictures show even when there is no
  // backgrounds folder.
  if (position >= 2 && position <= 4) return GalleryPicture(StudioBackgroundPath(id));
  const fs::path folder = BackgroundsFolder();
  // Static because the function returns a reference, which must stay valid after the call.
  static const gfx::Bitmap none;
  if (folder.empty() || !IsPlainFileName(id)) return none;
  // Windows and links have no media file of their own to show, so their picture is a bitmap in
  // "thumbs" named after the id. This comes before the endings are compared, so an id of this sort
  // is never opened as a file.
  if (IsWindowBackground(id) || IsLinkBackground(id)) return GalleryPicture(folder / "thumbs" / (id + ".bmp"));
  static constexpr const char* Pictures[] = {".jpg", ".jpeg", ".png", ".bmp", ".gif", ".tif", ".tiff", ".webp", ".heic"};
  std::string lower = fs::path(id).extension().string();
  // Makes "A.JPG" match ".jpg". The unsigned char matters: tolower is undefined for negative
  // values, which plain char can hold for non-ASCII bytes.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  for (const char* ending : Pictures)
    if (lower == ending) return GalleryPicture(folder / id);
  static constexpr const char* Videos[] = {".mp4", ".mov", ".m4v", ".avi", ".wmv", ".mkv", ".webm"};
  for (const char* ending : Videos)
    if (lower == ending) return GalleryVideoFrame(folder / id);
  // With any other ending the cell stays blank, but it can still be chosen.
  return none;
}

// A circle with a triangle on top. The triangle's base lies 3 above the circle's centre, where a
// radius of 9 is about 8.5 wide on either side, so its corners at 8 are hidden inside the circle.
void DrawDrop(gfx::Point centre) {
  FillCircle({centre.x, centre.y + 4}, 9, TextColour);
  gfx::Canvas* canvas = UiGraphics.canvas;
  if (!canvas) return;
  gfx::Geometry drop;
  drop.BeginFigure({centre.x, centre.y - 14});
  drop.LineTo({centre.x + 8, centre.y + 1});
  drop.LineTo({centre.x - 8, centre.y + 1});
  drop.EndFigure(true);
  static const gfx::Brush brush = gfx::Brush::Solid(TextColour);
  canvas->FillGeometry(drop, brush);
}

// The position picks the kind of cell: 0 is none, 1 is blur, and from 2 on a picture. It is also
// the index that a click reports.
void DrawBackgroundCell(const gfx::Rect& cell, int32_t position, const std::string& id) {
  if (IsHovered(ActionId::ChooseBackground, position)) FillRoundedRect(cell, White(0.06f), 8);
  const gfx::Point icon{(cell.left + cell.right) / 2, cell.top + 24};
  const gfx::Rect label = MakeRect(cell.left, cell.top + 46, cell.Width(), 18);
  const gfx::Rect inset{cell.left + 3, cell.top + 3, cell.right - 3, cell.bottom - 3};
  if (position == 0) {
    DrawNoneMark(icon);
    DrawTextInRect("None", SmallFormat, label, TextColour, 1, false);
  } else if (position == 1) {
    DrawDrop(icon);
    DrawTextInRect("Blur", SmallFormat, label, TextColour, 1, false);
  } else {
    const gfx::Bitmap& picture = BackgroundPicture(position, id);
    if (!picture.Empty()) {
      DrawRoundedPicture(picture, inset, 7);
      if (IsWindowBackground(id)) {
        const gfx::Rect badge{cell.right - 5 - 20, cell.bottom - 5 - 18, cell.right - 5, cell.bottom - 5};
        FillRoundedRect(badge, gfx::Colour{0, 0, 0, 0.6f}, 4);
        DrawGlyph("\uE7F4", IconFormat, badge, White(1));
      }
    } else if (IsLinkBackground(id) || IsWindowBackground(id)) {
      // Only links and windows get a glyph while their picture is empty; a studio background or a
      // file shows nothing until its picture is there.
      FillRoundedRect(inset, White(0.06f), 7);
      DrawGlyph(IsLinkBackground(id) ? "\uE768" : "\uE7F4", IconMediumFormat, cell, DimTextColour);
    }
  }
  // Drawn last so the picture can't cover it. It compares ids, not positions, so the outline stays
  // with the background when the list changes order.
  if (id == UiChoices.backgroundId) StrokeRoundedRect(cell, AccentColour, 8, 3);
  PushHitRegion(cell, ActionId::ChooseBackground, position);
}

// Index is the pack's place in the whole catalog. A click here asks for the download and doesn't
// choose the background.
void DrawBackgroundPackCell(const gfx::Rect& cell, size_t index, const PackEntry& pack) {
  const int32_t n = static_cast<int32_t>(index);
  if (IsHovered(ActionId::DownloadPack, n)) FillRoundedRect(cell, White(0.06f), 8);
  const gfx::Rect inset{cell.left + 3, cell.top + 3, cell.right - 3, cell.bottom - 3};
  FillRoundedRect(inset, White(0.06f), 7);
  const gfx::Bitmap& thumb = PackThumbnail(pack);
  if (!thumb.Empty()) {
    // Cut to fill like a background's picture, but see-through until it is on disk.
    gfx::Canvas* canvas = UiGraphics.canvas;
    // The layer holds a pointer to this mask, so the mask has to live until PopLayer.
    const gfx::Geometry mask = gfx::Geometry::FromRoundedRect({inset, 7, 7});
    gfx::LayerParameters layer;
    layer.contentBounds = inset;
    layer.geometricMask = &mask;
    layer.opacity = 0.8f;
    if (canvas) {
      canvas->PushLayer(layer);
      DrawRoundedPicture(thumb, inset, 7);
      canvas->PopLayer();
    }
  }
  // Drawn outside the layer, so the size and progress aren't faded along with the picture.
  DrawTileDownloadState(inset, FormatByteSize(PackDownloadSize(pack)), PackDownloadProgress(pack));
  PushHitRegion(cell, ActionId::DownloadPack, n);
}

void DrawBackgroundGrid(float& y) {
  // Three columns with two gaps of 8 between them.
  const float c = (PanelWidth - 16) / 3;
  int32_t k = 0;
  // Hands out the next free cell: k = 4 gives column 1 of row 1. Call it only for something that
  // will be drawn, since a skipped item that took a cell would leave a hole.
  const auto next = [&] {
    const gfx::Rect cell = MakeRect(PanelX + static_cast<float>(k % 3) * (c + Gap),
                                    y + static_cast<float>(k / 3) * CellPitch, c, CellHeight);
    ++k;
    return cell;
  };
  for (int32_t p = 0; p < 5; ++p) DrawBackgroundCell(next(), p, BackgroundIdAt(p));
  const std::vector<std::string>& backgrounds = BackgroundList();
  const std::vector<std::string>& slideOnly = PresenterSlides.slideOnly;
  // binary_search needs slideOnly to be sorted. The position stays 5 + i even when earlier entries
  // are skipped: if backgrounds[0] is for slides only, backgrounds[1] takes the sixth cell but
  // still reports 6.
  for (size_t i = 0; i < backgrounds.size(); ++i)
    if (!std::binary_search(slideOnly.begin(), slideOnly.end(), backgrounds[i]))
      DrawBackgroundCell(next(), 5 + static_cast<int32_t>(i), backgrounds[i]);
  const std::vector<PackEntry>& packs = PackCatalog();
  for (size_t i = 0; i < packs.size(); ++i)
    if (packs[i].kind == "background" && !IsPackInstalled(packs[i])) DrawBackgroundPackCell(next(), i, packs[i]);
  // Rounds up to whole rows, then swaps the last gap for a space of 12: 7 cells make 3 rows, so y
  // moves by 228 - 8 + 12 = 232.
  y += static_cast<float>((k + 2) / 3) * CellPitch - Gap + 12;
}

void DrawAddRow(float& y) {
  struct Button {
    const char* label;
    ActionId kind;
  };
  float x = PanelX;
  bool first = true;
  for (const Button& button : {Button{"Add a background…", ActionId::AddBackgroundFile},
                               Button{MenuItemAddYouTubeLink.label, MenuItemAddYouTubeLink.action},
                               Button{MenuItemShowWindow.label, MenuItemShowWindow.action}}) {
    // Measured before drawing, because whether the button still fits decides which row it goes on.
    const float width = MeasureText(button.label, BodyFormat, false, 400).width + 24;
    // The first button never wraps, so a very wide one can't leave an empty row above it.
    if (!first && x + 8 + width > PanelX + PanelWidth) {
      x = PanelX;
      y += 38;
    } else if (!first) {
      x += 8;
    }
    x = DrawButton("", button.label, button.kind, 0, x, y, 30, 0);
    first = false;
  }
  y += 40;
  Hint(y,
       "Any picture or video (videos loop), a YouTube video (muted, loops), or a window on this computer shown live. "
       "Everyone in the picture stays in front of it. Right-click one to remove it.",
       14);
}

// How far a placement's sliders reach: the size's range (its default is 1) and what its
// larger end is called, and the side and up/down offsets either way.
struct FitReach {
  const char* largest;
  // side and upDown are used both ways, so a side of 0.7 gives a slider from -0.7 to 0.7. The
  // reset size is 1, so it should lie between smallest and biggest.
  float smallest, biggest, side, upDown;
};

// The size, left / right, up / down and tilt sliders of a placement; the side and the turn
// read as the user sees the picture.
void DrawFitSliders(float& y, ItemFit& fit, const FitReach& reach) {
  // Only left / right and tilt take this, since a mirrored picture swaps sides and turning
  // direction but not height or size.
  const int32_t mirrored = UiChoices.mirrorPreview ? 1 : 0;
  // The sliders get the addresses of the fields, so fit must be the stored record; with a copy,
  // the user's changes would be lost.
  DrawSliderWithReset(y, "\uE740", "Size", &fit.scale, "Smaller", reach.largest, 0, reach.smallest, reach.biggest, 1.0f);
  DrawSliderWithReset(y, "\uE8AB", "Left / right", &fit.x, "Left", "Right", mirrored, -reach.side, reach.side, 0);
  DrawSliderWithReset(y, "\uE8CB", "Up / down", &fit.y, "Down", "Up", 0, -reach.upDown, reach.upDown, 0);
  // About a quarter of pi either way. A prop's tilt slider runs from -45 to 45 instead, so the two
  // values can't be exchanged.
  DrawSliderWithReset(y, "\uE7AD", "Tilt", &fit.turn, "\u21BA", "\u21BB", mirrored, -0.7854f, 0.7854f, 0);
}

void DrawYouInThePicture(float& y) {
  UiChoicesRecord& c = UiChoices;
  // With no background or a blurred one this section is left out and y doesn't move.
  if (c.backgroundId == "none" || c.backgroundId == "blur") return;
  Heading(y, "You in the picture");
  DrawFitSliders(y, c.subjectFit, {"Full size", 0.2f, 1.0f, 0.7f, 0.8f});
  y += 6;
  // The corner buttons read as the user sees the picture.
  const int32_t firstIndex = 0, secondIndex = 2;
  const char* firstLabel = c.mirrorPreview ? "Bottom right" : "Bottom left";
  const char* secondLabel = c.mirrorPreview ? "Bottom left" : "Bottom right";
  float x = DrawButton("", firstLabel, ActionId::PlaceSubject, firstIndex, PanelX, y, 30, 0) + 8;
  x = DrawButton("", secondLabel, ActionId::PlaceSubject, secondIndex, x, y, 30, 0) + 8;
  DrawButton("", "Full size", ActionId::PlaceSubject, 1, x, y, 30, 0);
  y += 40;
  Hint(y, "Drag yourself in the preview to move, pinch or use the wheel to resize. Anything you wear comes along.",
       14);
}

// A props or visitors tile: its picture area, the picture fitted, its label; the caller adds
// its marks and region.
struct SmallTile {
  // tile is the whole clickable part, 132 high; area is its top 96, where the picture goes. Both
  // share the same left, top and width.
  gfx::Rect tile, area;
};
SmallTile SmallTileAt(int32_t i, float top) {
  // Four columns with three gaps of 8, so tile 5 lands in column 1, one pitch of 140 below the
  // top.
  const float t = (PanelWidth - 24) / 4;
  const float left = PanelX + static_cast<float>(i % 4) * (t + Gap);
  const float tileTop = top + static_cast<float>(i / 4) * SmallTilePitch;
  return {MakeRect(left, tileTop, t, SmallTileHeight), MakeRect(left, tileTop, t, SmallPictureHeight)};
}

// Opacity fades the picture only. The glyph stands in when the picture is empty, so callers can
// pass an empty bitmap to get an icon tile.
void DrawSmallTilePicture(const SmallTile& tile, bool hovered, const gfx::Bitmap& picture, float opacity,
                          std::string_view glyph, gfx::Colour glyphColour, std::string_view label,
                          gfx::Colour labelColour) {
  FillRoundedRect(tile.area, White(hovered ? 0.14f : 0.06f), 8);
  const float t = tile.tile.Width();
  if (!picture.Empty()) {
    // Keeps 4 free on each side: the area is 96 high, so the picture ends at 92.
    const gfx::Rect fit{tile.area.left + 4, tile.area.top + 4, tile.area.left + t - 4, tile.area.top + 92};
    DrawPictureFitted(picture, fit, opacity);
  } else {
    DrawGlyph(glyph, IconMediumFormat, tile.area, glyphColour);
  }
  // The label runs from 100 to 130, below the picture area and still inside the 132-high tile.
  DrawTextInRect(label, SmallFormat, MakeRect(tile.tile.left, tile.tile.top + 100, t, 30), labelColour, 1, true);
}

// A tile for each pack of the kind (and, when given, of the group) not yet on disk, in
// catalog order from small tile i on; i counts them.
void DrawMissingPackTiles(std::string_view kind, const std::string* group, int32_t& i, float top) {
  const std::vector<PackEntry>& packs = PackCatalog();
  for (size_t n = 0; n < packs.size(); ++n) {
    const PackEntry& pack = packs[n];
    if (pack.kind != kind || !PackMissing(pack)) continue;
    // A pack without a group counts as "General", the same rule as in PackGroupOf, so a prop stays
    // under the same heading once it is downloaded. A null group lets all groups through.
    if (group && (pack.group.empty() ? "General" : pack.group) != *group) continue;
    // i moves on only after the checks above, so packs left out make no holes and the caller can
    // go on from the same count.
    const SmallTile tile = SmallTileAt(i++, top);
    const int32_t index = static_cast<int32_t>(n);
    DrawSmallTilePicture(tile, IsHovered(ActionId::DownloadPack, index), PackThumbnail(pack), 0.8f, "\uE77B",
                         DimTextColour, pack.title, DimTextColour);
    DrawTileDownloadState(tile.area, PackFilesSizeText(pack), PackDownloadProgress(pack));
    PushHitRegion(tile.tile, ActionId::DownloadPack, index);
  }
}

// An item's own picture beside it, else the picture its pack came with in the catalog.
const gfx::Bitmap& ItemOrPackPicture(const std::filesystem::path& own, const std::string& packId) {
  std::error_code error;
  // The error_code form keeps a file that can't be read from throwing in the middle of drawing;
  // the pack's picture is used then.
  if (!own.empty() && std::filesystem::is_regular_file(own, error))
    if (const gfx::Bitmap& picture = GalleryPicture(own); !picture.Empty()) return picture;
  // The entry is a temporary with just the id filled in, so the lookup has nothing else to go by.
  return PackThumbnail(PackEntry{packId});
}

// Titles are matched to names by their place in two parallel lists. A name that is no longer
// listed, or one beyond the end of the titles, reads "Prop", so a placed prop can outlive its
// entry in the list.
std::string PropTitleAt(const std::string& name) {
  const std::vector<std::string>& props = ContentLists.props;
  const auto found = std::find(props.begin(), props.end(), name);
  const size_t at = static_cast<size_t>(found - props.begin());
  return found != props.end() && at < ContentLists.propTitles.size() ? ContentLists.propTitles[at] : "Prop";
}

void DrawPropTiles(float& y) {
  const UiChoicesRecord& c = UiChoices;
  // Any value other than 1 counts as General.
  const std::string group = c.propGroup == 1 ? "Seasonal" : "General";
  DrawChoiceRow(y, {"General", "Seasonal"}, 2, c.propGroup == 1 ? 1 : 0, ActionId::PropGroup);
  int32_t i = 0;
  const std::vector<std::string>& props = ContentLists.props;
  for (size_t n = 0; n < props.size(); ++n) {
    // PackGroupOf answers "General" for ids the catalog doesn't know, so props that came from no
    // pack appear there and not under Seasonal.
    if (PackGroupOf("prop_" + props[n]) != group) continue;
    const SmallTile tile = SmallTileAt(i++, y);
    const int32_t index = static_cast<int32_t>(n);
    const gfx::Bitmap& picture = ItemOrPackPicture(figures::PropThumbFile(props[n]), "prop_" + props[n]);
    DrawSmallTilePicture(tile, IsHovered(ActionId::AddProp, index), picture, 1, "\uE77B", DimTextColour,
                         PropTitleAt(props[n]), TextColour);
    PushHitRegion(tile.tile, ActionId::AddProp, index);
  }
  DrawMissingPackTiles("prop", &group, i, y);
  if (group == "General") {
    const SmallTile tile = SmallTileAt(i++, y);
    const bool importing = CallPanel(Panels().ownPropImportRunning, "OwnPropImportRunning");
    DrawSmallTilePicture(tile, IsHovered(ActionId::AddOwnProp, 0), gfx::Bitmap(), 1, "\uE710", AccentColour,
                         importing ? "Cutting out…" : "Add yours", TextColour);
    // No region while an import runs, so the tile can't be clicked to start another.
    if (!importing) PushHitRegion(tile.tile, ActionId::AddOwnProp, 0);
  }
  // Rounds up to whole rows: 5 tiles take 2 rows, 280 + 4. Only Seasonal can be empty, because
  // General has the "Add yours" tile.
  if (i > 0) y += static_cast<float>((i + 3) / 4) * SmallTilePitch + 4;
  else Hint(y, "No seasonal props right now.", 8);
}

void DrawRoomProps(float& y) {
  const UiChoicesRecord& c = UiChoices;
  std::vector<gfx::Rect>& rows = PropListRows();
  // Cleared before the early return, so no row rectangles from an earlier draw remain once the
  // last prop is gone.
  rows.clear();
  const int32_t count = static_cast<int32_t>(c.placedProps.size());
  if (count == 0) return;
  const float X = PanelX, W = PanelWidth;
  DrawTextInRect("In your room: " + std::to_string(count), BodyFormat, MakeRect(X, y, W - 150, 28), DimTextColour, 0,
                 false);
  const float clearWidth = std::min(MeasureText("Clear all props", BodyFormat, false, 300).width, 300.0f) + 24;
  const gfx::Rect clear = MakeRect(X + W - clearWidth, y, clearWidth, 28);
  FillRoundedRect(
      clear,
      gfx::Colour{ClearColour.r, ClearColour.g, ClearColour.b, IsHovered(ActionId::ClearAllProps, 0) ? 0.35f : 0.18f},
      7);
  DrawTextInRect("Clear all props", BodyFormat, clear, ClearTextColour, 1, false);
  PushHitRegion(clear, ActionId::ClearAllProps, 0);
  y += 36;
  for (int32_t r = 0; r < count; ++r) {
    // With 3 props, rows 0, 1 and 2 show props 2, 1 and 0. The regions below carry the prop's
    // index n, while the row list is in screen order.
    const int32_t n = count - 1 - r;  // the last prop stands in front: it is the top row
    // Props are numbered from 100 in the selection; DrawChosenPropSliders takes the 100 off again.
    const bool selected = c.selectedPreviewObject == 100 + n;
    // The 34 left free holds the 28-wide remove button and a gap of 6, so the two regions don't
    // overlap.
    const gfx::Rect row = MakeRect(X, y, W - 34, 28);
    FillRoundedRect(row,
                    selected ? gfx::Colour{AccentColour.r, AccentColour.g, AccentColour.b, 0.22f}
                             : White(IsHovered(ActionId::SelectRoomProp, n) ? 0.12f : 0.06f),
                    7);
    DrawTextInRect(PropTitleAt(c.placedProps[static_cast<size_t>(n)].name), BodyFormat,
                   MakeRect(X + 10, y, row.Width() - 20, 28), selected ? AccentColour : TextColour, 0, false);
    PushHitRegion(row, ActionId::SelectRoomProp, n);
    rows.push_back(row);
    const gfx::Rect remove = MakeRect(X + W - 28, y, 28, 28);
    FillRoundedRect(remove, White(IsHovered(ActionId::RemoveRoomProp, n) ? 0.16f : 0.06f), 7);
    DrawTextInRect("\u2715", BodyFormat, remove, DimTextColour, 1, false);
    PushHitRegion(remove, ActionId::RemoveRoomProp, n);
    y += 34;
  }
  const auto [dragged, slot] = PropListDrag();
  // A slot is the gap above the row of that number. The gaps just above and below the dragged row
  // would leave it in place, so they get no line: with 3 props, dragging prop 2 (row 0) shows
  // nothing at slots 0 and 1, but a line at slot 2.
  if (dragged >= 0 && slot >= 0 && !rows.empty() && slot != count - 1 - dragged && slot != count - dragged) {
    // Rows are 6 apart, so 3 above a row is the middle of the gap. A slot past the last row puts
    // the line below it.
    const float at = slot < static_cast<int32_t>(rows.size()) ? rows[static_cast<size_t>(slot)].top - 3
                                                               : rows.back().bottom + 3;
    FillRoundedRect({X, at - 1.5f, X + W, at + 1.5f}, AccentColour, 1.5f);
  }
}

void DrawChosenPropSliders(float& y) {
  UiChoicesRecord& c = UiChoices;
  const int32_t n = c.selectedPreviewObject - 100;
  // Selections below 100 aren't props and give a negative n. The upper check covers a selection
  // whose prop has since been removed.
  if (n < 0 || n >= static_cast<int32_t>(c.placedProps.size())) return;
  // A reference into the vector, and the sliders get the addresses of its fields, so no prop may
  // be added or removed while they are drawn.
  PlacedProp& prop = c.placedProps[static_cast<size_t>(n)];
  const int32_t mirrored = c.mirrorPreview ? 1 : 0;
  y += 4;
  DrawTextInRect(PropTitleAt(prop.name), BodySemiboldFormat, MakeRect(PanelX, y, PanelWidth, 20), TextColour, 0, false);
  y += 22;
  DrawSliderWithReset(y, "\uE740", "Size", &prop.scale, "Smaller", "Bigger", 0, 0.2f, 3.0f, 1.0f);
  DrawSliderWithReset(y, "\uE8AB", "Left / right", &prop.x, "Left", "Right", mirrored, -0.7f, 0.7f, 0);
  // Unlike the other placements, the range is uneven and resets to 0.2, not to the middle.
  DrawSliderWithReset(y, "\uE74A", "Up / down", &prop.y, "Down", "Up", 0, -0.2f, 0.9f, 0.2f);
  DrawSliderWithReset(y, "\uE7AD", "Tilt", &prop.turn, "\u21BA", "\u21BB", mirrored, -45, 45, 0);
  DrawSliderWithReset(y, "\uE805", "Walk", &prop.walk, "Stays put", "Far", 0, 0, 1, 0);
}

void DrawVisitors(float& y) {
  UiChoicesRecord& c = UiChoices;
  Heading(y, "Room visitors");
  const std::vector<std::string>& visitors = VisitorList();
  const std::vector<std::string>& titles = VisitorTitles();
  const auto found = std::find(visitors.begin(), visitors.end(), c.visitor);
  // 0 means nobody and visitor n has number n + 1, the same numbers the tiles report. A stored
  // visitor that is no longer listed shows as nobody, but the stored name is left alone.
  const int32_t chosen = c.visitor.empty() || found == visitors.end() ? 0 : static_cast<int32_t>(found - visitors.begin()) + 1;
  int32_t i = 0;
  const auto outline = [&](const SmallTile& tile) {
    StrokeRoundedRect({tile.area.left - 1, tile.area.top - 1, tile.area.right + 1, tile.area.bottom + 1}, AccentColour,
                      8, 2);
  };
  {
    const SmallTile tile = SmallTileAt(i++, y);
    DrawSmallTilePicture(tile, IsHovered(ActionId::ChooseVisitor, 0), gfx::Bitmap(), 1, "\uE711", DimTextColour,
                         "Nobody", TextColour);
    if (chosen == 0) outline(tile);
    PushHitRegion(tile.tile, ActionId::ChooseVisitor, 0);
  }
  for (size_t n = 0; n < visitors.size(); ++n) {
    const SmallTile tile = SmallTileAt(i++, y);
    const int32_t number = static_cast<int32_t>(n) + 1;
    // Shows the visitor's name when the list of titles is shorter than the list of visitors.
    DrawSmallTilePicture(tile, IsHovered(ActionId::ChooseVisitor, number),
                         ItemOrPackPicture(figures::VisitorThumbFile(visitors[n]), "visitor_" + visitors[n]), 1,
                         "\uE77B", DimTextColour, n < titles.size() ? titles[n] : visitors[n], TextColour);
    if (chosen == number) outline(tile);
    PushHitRegion(tile.tile, ActionId::ChooseVisitor, number);
  }
  // Visitors have no groups to pick from, so null shows every missing visitor pack. i runs on,
  // which places them right after the installed ones.
  DrawMissingPackTiles("visitor", nullptr, i, y);
  y += static_cast<float>((i + 3) / 4) * SmallTilePitch + 4;

  // The button and sliders below need a visitor that is really in the list, not just a stored
  // name.
  if (chosen == 0) return;
  DrawButton("", "Send now", ActionId::SendVisitorNow, 0, PanelX, y, 30, 0);
  y += 40;
  DrawFitSliders(y, c.visitorFit, {"Bigger", 0.3f, 2.5f, 0.6f, 0.5f});
  // The value grows as visits get rarer, which is why the low end is "Often".
  DrawSliderWithReset(y, "\uE823", "How often", &c.visitorEvery, "Often", "Rarely", 0, 6, 120, 15);
  DrawToggleRow(y, "Ghost (see-through)", c.visitorGhost, ActionId::ToggleGhostVisitor, AccentColour);
}

}  // namespace

// An unknown id and a pack without a group both give "General". The catalog is searched from the
// start on each call, and DrawPropTiles calls this once for each prop on every draw.
std::string PackGroupOf(std::string_view packId) {
  for (const PackEntry& entry : PackCatalog())
    if (entry.id == packId) return entry.group.empty() ? "General" : entry.group;
  return "General";
}

// On return y is the bottom of the tab. The placed props come right before the sliders of the
// chosen one, so a click on a row opens its sliders just below the list.
void DrawBackgroundTab(float& y) {
  Heading(y, "Background");
  DrawBackgroundGrid(y);
  // Takes up space only when there is a problem to show; the text may wrap within 34, and the 40
  // includes a gap of 6.
  if (const std::string problem = CallPanel(Panels().windowBackgroundProblem, "WindowBackgroundProblem");
      !problem.empty()) {
    DrawTextInRect("\u26A0 " + problem, SmallFormat, MakeRect(PanelX, y, PanelWidth, 34), WarningColour, 0, true);
    y += 40;
  }
  DrawAddRow(y);
  DrawYouInThePicture(y);
  Heading(y, "Props");
  DrawPropTiles(y);
  DrawRoomProps(y);
  DrawChosenPropSliders(y);
  Hint(y,
       UiChoices.placedProps.empty()
           ? "Little extras that stay in your room behind you. Add as many as you like. Add yours: a picture or short "
             "video of one thing on a flat green or blue background, like an AI tool makes."
           : "Click one to place it with the sliders, or drag it in the preview. Drag the list to change who stands in "
             "front (top = in front).",
       14);
  DrawVisitors(y);
  Hint(y, "Something shows up in your room behind you. Slide a window visitor over your real window.", 14);
}
