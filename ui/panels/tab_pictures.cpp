// What the side-panel tabs share: the marks of tiles without a picture, the pack tiles'
// thumbnail and size, and the Adjust button.
#include "ui/panels/side_tabs.h"
#include "ui/toolkit.h"

namespace {

// Draws the marks and small pieces that the tabs share on their tiles, and works out a pack's size
// and whether its files are gone. Lines and marks are painted with one static brush that is
// recoloured at each request, so a reference from Brush has to be used before the next call
// changes its colour. Without a canvas the lines and marks are left out.
const gfx::Brush& Brush(gfx::Colour colour) {
  static gfx::Brush brush = gfx::Brush::Solid(colour);
  brush.SetColour(colour);
  return brush;
}

}  // namespace

void StrokeLine(gfx::Point from, gfx::Point to, gfx::Colour colour, float width) {
  if (gfx::Canvas* canvas = UiGraphics.canvas) canvas->DrawLine(from, to, Brush(colour), width);
}

void DrawNoneMark(gfx::Point centre) {
  gfx::Canvas* canvas = UiGraphics.canvas;
  if (!canvas) return;
  canvas->DrawEllipse({centre, 13, 13}, Brush(TextColour), 2);
  StrokeLine({centre.x - 9, centre.y - 9}, {centre.x + 9, centre.y + 9}, TextColour, 2);
}

void DrawMissingMark(gfx::Point centre) {
  gfx::Canvas* canvas = UiGraphics.canvas;
  if (!canvas) return;
  // The clip ends at the centre's y, so the full disc fills only its upper half. It is popped
  // before the outline, which has to be a whole ring.
  canvas->PushAxisAlignedClip({centre.x - 14, centre.y - 14, centre.x + 14, centre.y}, gfx::Antialias::Aliased);
  canvas->FillEllipse({centre, 13, 13}, Brush(TextColour));
  canvas->PopAxisAlignedClip();
  canvas->DrawEllipse({centre, 13, 13}, Brush(TextColour), 2);
}

void DrawGlyph(std::string_view glyph, ui::TextFormat& format, const gfx::Rect& rect, gfx::Colour colour) {
  DrawTextInRect(glyph, format, rect, colour, 1, false);
}

void DrawPackThumbnail(const PackEntry& pack, const gfx::Rect& rect) {
  DrawPictureFitted(PackThumbnail(pack), rect, 0.8f);
}

bool PackMissing(const PackEntry& pack) {
  return !PackFilesPresent(pack, pack.files) && !PackFilesPresent(pack, pack.video);
}

std::string PackFilesSizeText(const PackEntry& pack) {
  int64_t bytes = 0;
  for (const PackFile& file : pack.files) bytes += file.size;
  return FormatByteSize(bytes);
}

void DrawAdjustButtonRow(float& y, int32_t item) {
  DrawButton("\uE7C2", "Adjust", ActionId::OpenAdjust, item, PanelX, y, 30, 0);
  y += 36;
}
