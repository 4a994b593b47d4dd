// The Wear, Body, Background and Scenes tabs of the side panel and what they share: the
// tile marks and the pack tiles. Private to the panels; UI thread only.
// Each Draw function paints from the choices at the cursor y (DIPs) from PanelX across
// PanelWidth, pushes the regions of what can be clicked and moves y past what it drew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "library/downloads.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/ui.h"
#include "ui/panels/gallery_pictures.h"

struct PanelServices;

// The marks of a tile without a picture, around a centre: "none" (a circle crossed by a
// diagonal) and "picture missing" (a circle with its upper half filled).
void DrawNoneMark(gfx::Point centre);
void DrawMissingMark(gfx::Point centre);
void StrokeLine(gfx::Point from, gfx::Point to, gfx::Colour colour, float width);
// A glyph of the icon font centred in a rectangle.
void DrawGlyph(std::string_view glyph, ui::TextFormat& format, const gfx::Rect& rect, gfx::Colour colour);
// The pack's thumbnail, fitted in the rectangle at opacity 0.8; nothing without one.
void DrawPackThumbnail(const PackEntry& pack, const gfx::Rect& rect);
// Neither the pack's files nor its video list are on disk.
bool PackMissing(const PackEntry& pack);
// The sum of the sizes of the pack's files, as "12.3 MB".
std::string PackFilesSizeText(const PackEntry& pack);

// The Adjust button under a worn part (item 0 to 5, OpenAdjust); y grows by 36.
void DrawAdjustButtonRow(float& y, int32_t item);

// The Wear tab; contentTop is where the tab's content starts, for the section tops.
void DrawWearTab(float& y, float contentTop);
// The Body tab and the label of a torso by its name.
void DrawBodyTab(float& y);
std::string TorsoLabel(std::string_view name);
// The Background tab and a pack's category ("General" when it has none or is unknown).
void DrawBackgroundTab(float& y);
std::string PackGroupOf(std::string_view packId);
// The Scenes tab, its name box, saving the look as a scene and a scene's menu.
void DrawScenesTab(float& y);
void PlaceSceneNameEdit(bool show, float clipTop);
void SaveScene();
void ShowSceneMenu(int32_t index, gfx::Point at);

void InstallSideTabs(PanelServices& services);
