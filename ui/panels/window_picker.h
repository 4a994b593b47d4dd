// The window picker page: choosing one of the user's open windows as a background (or a
// presenter slide) and cropping it, the ".window" files' thumbnails, and the upkeep of the
// running window capture's status. Private to the panels.
//
// Threads: the page's state belongs to the UI thread. One worker at a time takes pictures
// of windows (the tiles' pictures, or the crop step's larger one); it hands them over under
// the picker's own mutex and asks the window to repaint. Closing the page never waits for a
// worker: a window that does not answer would hang the whole window with it. The worker's
// late results are dropped, as it belongs to an opening that is over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sources/sources.h"

struct PanelServices;

// The crop as fractions (0..1) of the window's picture.
struct CropRect {
  float x = 0, y = 0, w = 1, h = 1;
  bool operator==(const CropRect&) const = default;
};

// Crop drag modes: -1 none, 0 moving the box, else the edges held.
inline constexpr int32_t CropLeftEdge = 1, CropRightEdge = 2, CropTopEdge = 4, CropBottomEdge = 8;

// What a press at (fx, fy), fractions of the picture, grabs of the box; tx and ty are the
// grab tolerances as fractions of the picture's width and height.
int32_t CropDragModeAt(const CropRect& box, float fx, float fy, float tx, float ty);
// The box after a drag by (dx, dy) in that mode from the box at the press: a moved box
// stays inside the picture with its size, an edge stops 0.05 short of the opposite one.
CropRect DragCropBox(const CropRect& atPress, int32_t mode, float dx, float dy);
// The top of the crop that hides a browser's bar of barDips at the window's DPI in a window
// windowHeight pixels tall, at most 0.5.
float BrowserBarCrop(float barDips, int32_t dpi, int32_t windowHeight);

// The choose step's grid for a list width: columns and the tile width.
struct PickerGrid {
  int32_t columns = 1;
  float tileWidth = 0;
};
PickerGrid PickerGridFor(float listWidth);

// A ".window" thumbnail: at most 240 wide, nearest-neighbour, as a 32-bit top-down BMP.
// False when it cannot be written or the picture is empty.
bool WriteWindowThumbnail(const std::filesystem::path& path, const std::vector<uint8_t>& pixels, int32_t width,
                          int32_t height);

// The ".window" file name for a time: seconds since 1970 × 1000 + milliseconds; the next free
// number in the folder when that one is taken.
std::string NewWindowFileName(const std::filesystem::path& folder);

// The window background's target as last read or written, by file name; null when the file
// does not read. Read again when older than a few seconds.
const winbg::WindowTarget* WindowTargetOf(const std::string& name);

void OpenWindowPicker(int32_t purpose);
void EditWindowBackground(const std::string& name);
void CloseWindowPicker();
bool WindowPickerOpen();
int32_t WindowPickerStep();  // 0 closed, 1 choose, 2 crop
CropRect CurrentCropBox();
// The current opening's worker has handed over all it will: every tile's picture, or the
// crop step's picture; true while the page is closed.
bool WindowPickerWorkDone();

void InstallWindowPicker(PanelServices& services);
