// The Video card: the Video and Presenter sub-tabs, the output shape, the camera's picture
// size, mirroring and the cut-out's edge with the green-screen keying.
#include <algorithm>
#include <string>
#include <vector>

#include "base/base.h"
#include "platform/ini/ini.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/controls_column.h"
#include "ui/toolkit.h"
#include "ui/ui.h"

namespace {

// Paints the Video card and answers its two popup menus. A paint pushes hit regions for the
// controls and remembers where the Shape and Camera quality options landed; a later click comes
// back through VideoPanelAction, which opens the menu under the remembered rectangle. Choices are
// read from and written to the shared UiChoices record, so the next paint shows them.
// InstallControlsColumn restores the saved sub-tab and hands the drawing and action functions to
// PanelServices.
constexpr gfx::Colour OnAccentText = HexColour(0x1A1206);

// Where the last paint put the two options, for their menus.
gfx::Rect shapeOption, qualityOption;

// The label is 116 wide, which leaves a gap of 4 before the controls that start at x0 + 120.
void DrawRowLabel(const char* label, float x0, float y) {
  DrawTextInRect(label, BodyFormat, {x0, y, x0 + 116, y + 26}, DimTextColour, 0, false);
}

// The pushed index is the tab number itself: 0 for Video, 1 for Presenter.
void DrawSubTabs(float x0, float y0, int32_t tab) {
  FillRoundedRect({x0, y0, x0 + 200, y0 + 28}, White(0.07f), 7);
  for (int32_t i = 0; i < 2; ++i) {
    const float left = x0 + 100.0f * static_cast<float>(i);
    const gfx::Rect cell{left, y0, left + 100, y0 + 28};
    const gfx::Rect inner{cell.left + 2, cell.top + 2, cell.right - 2, cell.bottom - 2};
    const bool selected = tab == i;
    // The selected cell keeps its accent fill under the pointer; the hover tint is for the other
    // one.
    if (selected) FillRoundedRect(inner, AccentColour, 6);
    else if (IsHovered(ActionId::ControlsTab, i)) FillRoundedRect(inner, White(0.07f), 6);
    DrawTextInRect(i == 0 ? "Video" : "Presenter", BodyFormat, cell, selected ? OnAccentText : TextColour, 1, false);
    PushHitRegion(cell, ActionId::ControlsTab, i);
  }
}

// The knob's radius is 2 less than the track's, so it keeps an even margin at both ends: its
// middle is at x + 11 when off and x + 29 when on.
void DrawMirrorSwitch(float x, float centre, bool on) {
  const gfx::Rect track{x, centre - 11, x + 40, centre + 11};
  FillRoundedRect(track, on ? AccentColour : White(0.18f), 11);
  FillCircle({on ? track.right - 11 : track.left + 11, centre}, 9, White(1));
  PushHitRegion(track, ActionId::ToggleMirror, 0);
}

// Three cells of 58 fill the 174 wide track. A cell's index is the value compared with
// screenColor: 0 Auto, 1 Green, 2 Blue.
void DrawScreenColourCells(float x2, float y5) {
  FillRoundedRect({x2, y5, x2 + 174, y5 + 26}, White(0.07f), 7);
  static constexpr const char* Labels[] = {"Auto", "Green", "Blue"};
  for (int32_t i = 0; i < 3; ++i) {
    const float left = x2 + 58.0f * static_cast<float>(i);
    const gfx::Rect cell{left, y5, left + 58, y5 + 26};
    if (UiChoices.screenColor == i) FillRoundedRect({cell.left + 2, cell.top + 2, cell.right - 2, cell.bottom - 2}, White(0.22f), 6);
    DrawTextInRect(Labels[i], SmallFormat, cell, TextColour, 1, false);
    PushHitRegion(cell, ActionId::ScreenColour, i);
  }
}

// The second column: the cut-out's edge, and the keying while green screen is on.
void DrawEdgeColumn(float x2, float y2, float w2, bool edgeControls) {
  // A writable reference, because the sliders below are handed the addresses of the fields they
  // show.
  UiChoicesRecord& c = UiChoices;
  DrawTextInRect("Cut-out edge", HeadingFormat, {x2, y2, x2 + w2, y2 + 24}, TextColour, 0, false);
  const float y3 = y2 + 28;
  // Without a cut-out there is no outline to adjust, so the hint replaces the whole column,
  // green-screen switch included, even if greenScreen is on.
  if (!edgeControls) {
    DrawTextInRect("Pick a background or turn on Floating head, then tighten or blend the outline here.", BodyFormat,
                   {x2, y3, x2 + w2, y3 + 44}, DimTextColour, 0, true);
    return;
  }
  DrawLabelledSlider("Edge", &c.cutEdge, "Soft", "Tight", x2, y3 + 17, w2, 0.35f);
  DrawLabelledSlider("Blend", &c.cutEdgeBlend, "Off", "Full", x2, y3 + 51, w2, 0.5f);
  const float y4 = y3 + 68;
  // The words are measured so that the switch sits 10 to their right whatever the font's width.
  const float width = MeasureText("Green screen", BodyFormat, false, 300).width;
  DrawTextInRect("Green screen", BodyFormat, {x2, y4 + 4, x2 + width + 4, y4 + 28}, TextColour, 0, false);
  DrawToggle(c.greenScreen, ActionId::ToggleGreenScreen, true, x2 + width + 10, y4 + 16);
  if (!c.greenScreen) return;
  const float y5 = y4 + 34;
  DrawScreenColourCells(x2, y5);
  DrawLabelledSlider("Strength", &c.keyStrength, "Less", "More", x2, y5 + 51, w2, 0.5f);
}

// The gap is divided by the window's scale to stay 4 real pixels: at scale 2 it is 2 units. The
// lower bound on the scale prevents a division by zero.
gfx::Point BelowOption(const gfx::Rect& option) {
  const float scale = PanelWindow() ? PanelWindow()->Scale() : 1.0f;
  return {option.left, option.bottom + 4 / std::max(scale, 0.01f)};  // 4 pixels lower
}

// The action run here flips the shape and does not set one, so it runs just when the chosen entry
// differs from the current shape. Running it for the marked entry would switch away from what the
// user picked.
void ShapeMenu() {
  ui::Window* window = PanelWindow();
  if (!window) return;
  const bool vertical = UiChoices.verticalVideo;
  const int chosen = window->PopupMenu({{"16:9 Wide", 1, !vertical}, {"9:16 Vertical", 2, vertical}}, BelowOption(shapeOption));
  // The marked entry is the shape already in use.
  if ((chosen == 1 && vertical) || (chosen == 2 && !vertical))
    RunAction(HitRegion{0, 0, 0, 0, ActionId::ToggleVertical, 0});
}

void CameraQualityMenu() {
  ui::Window* window = PanelWindow();
  // Camera sizes mean something just while the camera is the source; an empty list of widths also
  // opens no menu.
  if (!window || !UiCameraIsSource()) return;
  const std::vector<int32_t> widths = EngineCameraWidths();
  if (widths.empty()) return;
  UiChoicesRecord& c = UiChoices;
  // Entry numbers start at 1 for Auto and 2 for the first width. With widths 1280 and 1920,
  // choosing the second gives 3, and 3 - 2 is index 1, so 1920 is stored.
  std::vector<ui::MenuEntry> entries{{"Auto", 1, c.cameraQuality == 0}};
  for (size_t i = 0; i < widths.size(); ++i)
    entries.push_back({CameraQualityLabel(widths[i]), static_cast<int>(i) + 2, widths[i] == c.cameraQuality});
  const int chosen = window->PopupMenu(entries, BelowOption(qualityOption));
  // A result of zero or below names no entry and leaves the present quality alone.
  if (chosen <= 0) return;
  c.cameraQuality = chosen == 1 ? 0 : widths[static_cast<size_t>(chosen - 2)];
  // The size is saved under the camera's name, so cameras keep separate values. The name chosen by
  // the user comes first, then the engine's; with neither, or with no settings file, the choice
  // still reaches the engine but is not saved.
  const std::string camera = !c.cameraName.empty() ? c.cameraName : EngineCameraName();
  if (const std::filesystem::path file = SettingsFilePath(); !file.empty() && !camera.empty())
    WriteSetting(file, "camera_quality", camera, std::to_string(c.cameraQuality));
  EngineApplyCameraQuality(c.cameraQuality);  // the engine reopens the camera only for a new value
}

}  // namespace

// Sorts a width into a named band, so different widths can share a label: 640 and 1280 both read
// 720p, 1920 and 2560 both read 1080p, and 3840 is the first to read 4K. Zero is the stored value
// for Auto.
const char* CameraQualityLabel(int32_t width) {
  if (width == 0) return "Auto";
  if (width < 1920) return "720p (lighter)";
  if (width < 3840) return "1080p";
  return "4K";
}

void DrawVideoPanel(const gfx::Rect& rect, bool edgeControls) {
  const float x0 = rect.left + 14, y0 = rect.top + 12, w = rect.right - rect.left - 28;
  FillRoundedRect(rect, White(0.05f), 10);
  StrokeRoundedRect(rect, White(0.1f), 10, 1);
  // A value other than 1 counts as the Video tab.
  const int32_t tab = UiControlsTab() == 1 ? 1 : 0;
  DrawSubTabs(x0, y0, tab);
  const float y1 = y0 + 40;
  // The Presenter tab returns before the options are drawn, so their remembered rectangles stay as
  // the last Video paint left them.
  if (tab == 1) {
    DrawPresenterPanel(x0, y1, w);
    return;
  }
  const UiChoicesRecord& c = UiChoices;
  // The two options end at the card's inner edge on a narrow card (the smallest window).
  const float optionWidth = std::clamp(w - 120, 100.0f, 160.0f);
  DrawRowLabel("Shape", x0, y1);
  // The returned rectangle is kept for BelowOption, which places the menu when the click arrives.
  shapeOption = DrawOptionPair(c.verticalVideo ? "9:16 Vertical" : "16:9 Wide", ActionId::ShapeMenu, !UiShapeLocked(),
                               x0 + 120, y1, optionWidth);
  DrawRowLabel("Camera quality", x0, y1 + 34);
  qualityOption = DrawOptionPair(CameraQualityLabel(c.cameraQuality), ActionId::CameraQualityMenu, UiCameraIsSource(),
                                 x0 + 120, y1 + 34, optionWidth);
  DrawRowLabel("Recording size", x0, y1 + 68);
  DrawTextInRect("720p", BodyFormat, {x0 + 130, y1 + 68, x0 + 280, y1 + 94}, DimTextColour, 0, false);
  DrawRowLabel("Mirror", x0, y1 + 102);
  DrawMirrorSwitch(x0 + 120, y1 + 115, c.mirrorPreview);

  // The edge column goes beside the first one if at least 220 is left after 310, that is from a
  // card width of 558. A card 600 wide gives w 572 and a column of 262; a card 500 wide leaves
  // 162, so the column moves below the Mirror row at full width.
  const bool beside = w - 310 >= 220;
  DrawEdgeColumn(beside ? x0 + 310 : x0, beside ? y1 : y1 + 144, beside ? w - 310 : w, edgeControls);
}

// Returns true for the two menu actions it handles. False tells the caller to offer the action
// elsewhere.
bool VideoPanelAction(ActionId kind, int32_t index) {
  (void)index;
  switch (kind) {
    case ActionId::ShapeMenu:
      // The lock is checked again at the click, since the option was painted earlier and the shape
      // may have been locked since.
      if (!UiShapeLocked()) ShapeMenu();
      break;
    case ActionId::CameraQualityMenu: CameraQualityMenu(); break;
    default: return false;
  }
  if (ui::Window* window = PanelWindow()) window->Invalidate();
  return true;
}

void InstallControlsColumn(PanelServices& services) {
  // Restores the sub-tab of the last run. Without a settings file the current value stays.
  if (const std::filesystem::path file = SettingsFilePath(); !file.empty())
    UiControlsTab() = ini::ReadInt(file, "quillvane", "controlsTab", 0) == 1 ? 1 : 0;
  services.drawVideoPanel = DrawVideoPanel;
  // Here the Presenter controls get a card of their own, with the same side margins of 14 and 52
  // left free at the top.
  services.drawPresenterPanel = [](const gfx::Rect& card) {
    DrawPresenterPanel(card.left + 14, card.top + 52, card.right - card.left - 28);
  };
  services.drawAudioPanel = DrawAudioPanel;
  // The audio panel is asked just when the video panel did not take the action.
  services.controlsAction = [](ActionId kind, int32_t index) {
    return VideoPanelAction(kind, index) || AudioPanelAction(kind, index);
  };
}
