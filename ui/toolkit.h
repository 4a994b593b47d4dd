// The window's drawing toolkit: the palette, the eleven text formats, the drawing resources
// of the main window, the widgets that paint and record where they can be clicked, the
// hit test, and the small text utilities that the panels share.
//
// Immediate mode: every paint empties HitRegions and SliderBindings, draws every visible
// control from the current state and records its clickable rectangle as it goes; the pointer
// is tested against the records of the last paint, the last pushed first. All coordinates
// are DIPs of the main window's client area.
//
// Threads: UI thread only; nothing here is locked.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/gfx/gfx.h"
#include "platform/ui/ui.h"
#include "ui/action_id.h"

// ---------------------------------------------------------------------------------------
// Palette (straight colours).

inline constexpr gfx::Colour TextColour{0.925490f, 0.925490f, 0.925490f, 1};
inline constexpr gfx::Colour DimTextColour{0.611765f, 0.611765f, 0.627451f, 1};
inline constexpr gfx::Colour AccentColour{0.941176f, 0.658824f, 0.231373f, 1};
inline constexpr gfx::Colour SeparatorColour{1, 1, 1, 0.12f};
inline constexpr gfx::Colour GreenColour{0.203922f, 0.780392f, 0.349020f, 1};
// A colour from its hex value and an alpha.
constexpr gfx::Colour HexColour(uint32_t rgb, float alpha = 1) {
  return gfx::Colour{((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f, alpha};
}
constexpr gfx::Colour White(float alpha) { return gfx::Colour{1, 1, 1, alpha}; }

// ---------------------------------------------------------------------------------------
// The eleven text formats, made once at start-up (MakeTextFormats). Their three layout
// settings are shared: every toolkit call sets them before it uses a format.

extern ui::TextFormat TitleFormat, HeadingFormat, BodyFormat, BodySemiboldFormat, SmallFormat, CaptionFormat,
    HeavyFormat, LargeFormat, IconMediumFormat, IconFormat, IconLargeFormat;
// Makes them in their order, each with centred paragraphs and no wrapping. A format whose
// font cannot be had stays empty.
void MakeTextFormats();

// ---------------------------------------------------------------------------------------
// Drawing resources (UiGraphics): the paint's canvas and the pictures made for it.

struct UiGraphicsState {
  gfx::Canvas* canvas = nullptr;  // the paint's canvas while a paint runs, else null
  bool deviceResources = false;   // the preview bitmap and the picture caches are made
  gfx::Bitmap previewBitmap;      // 1280 × 720, alpha ignored
  int32_t renderTargetGeneration = 0;
  std::filesystem::path windowDumpPrefix;  // empty: no dumps
  int32_t windowDumpRequest = 0;           // the dump wanted at the end of the next paint
  bool windowDumpEverySecond = false;      // QV_WINDOW_DUMP: dump 1 again every second
  std::vector<std::string> dumpTexts;      // the texts (with colours) the paint of a wanted dump drew
};
extern UiGraphicsState UiGraphics;

// The built-in faces of the Faces tab, in its order.
struct BuiltInFace {
  int32_t effect;
  const char* label;
  const char* picture;  // in the program's folder; null for "My face"
  gfx::Bitmap bitmap;
};
extern std::array<BuiltInFace, 7> BuiltInFaces;

// The 32 worn items, in catalogue order (item n is row n - 1).
struct Accessory {
  int32_t slot;  // 0 hair, 1 hat, 2 glasses, 3 beard
  const char* id;
  const char* title;
};
extern const std::array<Accessory, 32> AccessoryCatalog;
extern std::vector<gfx::Bitmap> AccessoryThumbs;  // parallel to AccessoryCatalog

// Makes the preview bitmap and loads every cached picture when they are not made; S_OK at
// once when they are. Called at the start of every paint.
[[nodiscard]] HRESULT EnsureRenderTarget();
// Drops the preview bitmap and every cached picture; the next paint makes them again.
void DiscardDeviceResources();
// Reads a picture file (1 byte to 256 MB) into a bitmap; no EXIF turn is applied.
[[nodiscard]] HRESULT LoadPictureBitmap(const std::filesystem::path& path, gfx::Bitmap& out);
// The desktop's thumbnail of any file, 320 × 180 at most.
[[nodiscard]] HRESULT LoadShellThumbnail(const std::filesystem::path& path, gfx::Bitmap& out);
// Writes the window's picture as prefix + "_" + n + ".bmp" (32-bit, rows top to bottom)
// and the texts its paint drew as prefix + "_" + n + ".txt" (one a line: its colour as
// "#RRGGBB", a space, the text with "\n" inside it written as "\\n"), then its hit regions
// ("@kind index left top right bottom", DIPs), and logs the outcome. Inside the paint, with the canvas of the paint.
void SaveWindowDump();

// ---------------------------------------------------------------------------------------
// Hit regions and sliders.

struct HitRegion {
  float left = 0, top = 0, right = 0, bottom = 0;
  ActionId kind = ActionId::NoAction;  // the action a click runs
  int32_t index = 0;  // its argument
};

struct SliderBinding {
  float left = 0, top = 0, right = 0, bottom = 0;  // left and right: the track's ends
  float* value = nullptr;
  float min = 0, max = 1;
  float defaultValue = 0;
  bool negated = false;  // the variable holds the negative of the slider's value
};

extern std::vector<HitRegion> HitRegions;
extern std::vector<SliderBinding> SliderBindings;
// The (kind, index) under the pointer; kind None: nothing.
struct RegionKey {
  ActionId kind = ActionId::NoAction;
  int32_t index = 0;
  bool operator==(const RegionKey&) const = default;
};
extern RegionKey HoveredRegion;
extern int32_t DraggedSlider;  // -1: none
extern float PanelX, PanelWidth;

gfx::Rect MakeRect(float x, float y, float width, float height);
bool PointInRect(const gfx::Rect& rect, float x, float y);
void PushHitRegion(const gfx::Rect& rect, ActionId kind, int32_t index);
// A slider drawn this paint: its index is SliderCount() before the call.
void PushSliderBinding(const SliderBinding& slider);
int32_t HitRegionCount();
int32_t SliderCount();
bool IsHovered(ActionId kind, int32_t index);
// The topmost region under a point (DIPs), or none.
std::optional<HitRegion> FindHitRegion(gfx::Point at);

// ---------------------------------------------------------------------------------------
// Shapes and text, on the paint's canvas.

void FillRect(const gfx::Rect& rect, gfx::Colour colour);
void FillRoundedRect(const gfx::Rect& rect, gfx::Colour colour, float radius);
// The outline stays inside the rectangle.
void StrokeRoundedRect(const gfx::Rect& rect, gfx::Colour colour, float radius, float strokeWidth);
void FillCircle(gfx::Point centre, float radius, gfx::Colour colour);
// alignment: 0 leading, 1 centre, any other trailing. Wrapped text starts at the top,
// one-line text is centred vertically.
void DrawTextInRect(std::string_view text, ui::TextFormat& format, const gfx::Rect& rect, gfx::Colour colour,
                    int alignment, bool wrap);
ui::TextSize MeasureText(std::string_view text, ui::TextFormat& format, bool wrap, float maxWidth);
// A wrapped paragraph in BodyFormat from (x, y); returns its height.
float DrawLabel(std::string_view text, gfx::Colour colour, float x, float y, float maxWidth);

// ---------------------------------------------------------------------------------------
// Widgets. Row widgets take the caller's y cursor and advance it by their height.

float DrawButton(std::string_view icon, std::string_view label, ActionId kind, int32_t index, float x, float y,
                 float height, float fixedWidth);
void DrawToggle(bool on, ActionId kind, bool enabled, float x, float centre);
void DrawToggleRow(float& y, std::string_view label, bool on, ActionId kind, gfx::Colour onColour);
gfx::Rect DrawOptionPair(std::string_view label, ActionId kind, bool enabled, float x, float y, float width);
void DrawChoiceRow(float& y, const std::vector<std::string>& labels, int32_t count, int32_t selected, ActionId kind,
                   const gfx::Colour* selectedColour = nullptr);
void DrawSlider(const gfx::Rect& rect, float* value, float min, float max, float defaultValue, gfx::Colour fill);
void DrawSliderWithReset(float& y, std::string_view icon, std::string_view label, float* value,
                         std::string_view leftText, std::string_view rightText, int32_t flags, float min, float max,
                         float defaultValue);
void DrawLabelledSlider(std::string_view label, float* value, std::string_view leftText, std::string_view rightText,
                        float x, float centre, float width, float defaultValue);
void DrawSeparator(float& y);
void DrawPictureFitted(const gfx::Bitmap& bitmap, const gfx::Rect& rect, float opacity);
void DrawRoundedPicture(const gfx::Bitmap& bitmap, const gfx::Rect& rect, float radius);
void DrawTileDownloadState(const gfx::Rect& tile, std::string_view sizeText, float fraction);

// The slider drag as the window procedure runs it: the variable from a pointer x (DIPs).
void DragSliderTo(const SliderBinding& slider, float x);
void ResetSlider(const SliderBinding& slider);

// The window's one tooltip: shown over the rectangle (DIPs); nothing is sent when the text
// and rectangle are those of the last call.
void UpdateTooltip(const gfx::Rect& rect, const std::string& text);
// Places a text box over a rectangle the paint drew (DIPs), inset as the boxes sit in their
// fields, or hides it.
void PlaceChildWindow(ui::TextBox* box, const gfx::Rect& rect, bool show);

// ---------------------------------------------------------------------------------------
// Small utilities.

// "%lld bytes", "%lld KB" (whole kilobytes rounded half up), "%.1f MB" or "%.2f GB"; units of 1000.
std::string FormatByteSize(int64_t bytes);
// "%d:%02d" of whole seconds (negative counts as 0); minutes are not capped.
std::string FormatMinutesSeconds(double seconds);
// The text cut to n UTF-16 units with "…" as its last when longer (n at least 1).
std::string ShortenText(std::string_view text, int n);
// The items joined with ", ", no separator before the first.
std::string JoinTexts(const std::vector<std::string>& items);
// "Your computer".
std::string YourComputerLabel();
// Exchanges the main window's HitRegions with the list kept for the mini window.
void SwapHitRegionLists();
// The background tab's add menu and the phone's default face-shape option.
struct MenuItem {
  const char* label;
  ActionId action;
};
inline constexpr MenuItem MenuItemAddYouTubeLink{"Add a YouTube link…", ActionId::AddYouTubeLink};
inline constexpr MenuItem MenuItemShowWindow{"Show a window…", ActionId::OpenWindowPicker};
struct FeaturePair {
  const char* id;
  const char* label;
};
inline constexpr FeaturePair DefaultFeaturePair{"features", "Eyes and mouth"};
