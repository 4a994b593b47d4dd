// The paint of the main window: its frame (what comes first and last, the order of the
// bands) and the layout that ties the bands together, with the preview, the Record button
// and the bottom line.
#include <algorithm>
#include <cinttypes>

#include "base/base.h"
#include "ui/preview_area.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

constexpr gfx::Colour WindowBackground = HexColour(0x1E1E1E);
constexpr float SidePanelWidth = 420;
constexpr float Margin = 16;

std::string ElapsedText(const char* prefix, uint64_t since) {
  const uint64_t elapsed = static_cast<uint64_t>(std::max(0.0, NowMilliseconds() - static_cast<double>(since)));
  char text[64];
  std::snprintf(text, sizeof text, "%s%" PRIu64 ":%02" PRIu64, prefix, elapsed / 60000, (elapsed / 1000) % 60);
  return text;
}

// The Record button's label, and the status text that follows the recording's sound.
std::string RecordLabel() {
  if (UiRecordingSince == 0) return "\u25CF  Record";
  std::string name;
  const bool silent = EngineGetRecordingSound(name);
  if (silent != UiState.lastSilence) {
    UiState.lastSilence = silent;
    UiStatusText = silent ? "No sound from " + name +
                                "! It sends only silence (earbuds in their case do this). Pick another microphone "
                                "under the preview, or in the desktop's sound settings."
                          : std::string(UiVerticalChoice ? "Recording vertical… the call still gets the wide picture."
                                                         : "Recording…") +
                                " Sound from " + name + ".";
  }
  return ElapsedText("\u25A0  Stop  ", UiRecordingSince);
}

// The status strip: what the call receives now.
void DrawSourceChip(float y, float L, bool running) {
  const char* label = !running ? "CAMERA OFF" : UiState.fileSourceActive ? "VIDEO" : "LIVE";
  const float width = MeasureText(label, HeavyFormat, false, 300).width;
  const float chip = std::min(L - 32, width + 52);
  FillRoundedRect(MakeRect(Margin, y, chip, 36), White(0.06f), 10);
  FillCircle({Margin + 19, y + 18}, 5, running ? GreenColour : HexColour(0x8E8E93));
  DrawTextInRect(label, HeavyFormat, MakeRect(Margin + 34, y, width + 4, 36), TextColour, 0, false);
}

// The buttons row under the preview: the Record button.
void DrawButtonsRow(float y) {
  constexpr int32_t ActionRecord = 57;
  const std::string label = RecordLabel();
  const float width = MeasureText(label, BodySemiboldFormat, false, 300).width + 26;
  const gfx::Rect button = MakeRect(Margin, y, width, 34);
  FillRoundedRect(button, HexColour(IsHovered(ActionRecord, 0) ? 0xE5483F : 0xDB2E29), 7);
  DrawTextInRect(label, BodySemiboldFormat, button, White(1), 1, false);
  PushHitRegion(button, ActionRecord, 0);
}

// The bottom line: the frame time and the status line.
void DrawBottomLine(float H, float L, bool running) {
  float x = Margin;
  const float frameTime = EngineFrameMilliseconds();
  if (running && frameTime > 0) {
    const gfx::Colour colour =
        frameTime < 25 ? GreenColour : frameTime < 33 ? HexColour(0xFF9F0A) : HexColour(0xFF453A);
    FillCircle({21, H - 20}, 4, colour);
    const float t = MeasureText("00.0 ms / frame", BodyFormat, false, 300).width;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f ms / frame", frameTime);
    DrawTextInRect(text, BodyFormat, MakeRect(32, H - 40, t + 6, 40), frameTime < 25 ? DimTextColour : colour, 0,
                   false);
    x = t + 50;
  }
  UpdateTooltip({}, "");
  if (!UiStatusText.empty())
    DrawTextInRect(UiStatusText, BodyFormat, {x, H - 40, L - 16, H}, DimTextColour, 0, true);
}

}  // namespace

PreviewLayout LayoutPreview(float W, float H, float y, bool sourcesRow, bool videoFileRow, float controlsRowHeight) {
  const float L = W - (SidePanelWidth + 1);
  const float height = H - y - 16 - 16 - 34 - 8 - 40 - 6 - (sourcesRow ? 36 : 0) - (videoFileRow ? 36 : 0) -
                       (controlsRowHeight + 10);
  // The lower bound wins: a small window keeps a usable preview and overflows downwards.
  const float pw = std::max(std::min(height * 16 / 9, L - 32), 200.0f);
  const float ph = pw * 9 / 16;
  const float left = 16 + (L - 32 - pw) / 2;
  return {L, gfx::Rect{left, y + 16, left + pw, y + 16 + ph}};
}

void PaintMainWindow(gfx::Canvas& canvas, float W, float H) {
  // Without the pictures nothing is drawn, and the regions of the last paint stay.
  if (Failed(EnsureRenderTarget())) return;
  HitRegions.clear();
  SliderBindings.clear();
  canvas.BeginDraw();
  const gfx::Matrix base = canvas.GetTransform();  // the window's scale: DIPs from here on
  canvas.Clear(WindowBackground);

  const SourceState state = EngineSourceState();
  const std::string cameraName = EngineCameraName();
  const bool running = state == SourceRunning || UiState.unattendedSince != 0;

  float y = 12;
  const float L = W - (SidePanelWidth + 1);
  // The top bar's controls are not drawn yet; its band keeps its place.
  y += 48;
  DrawSourceChip(y, L, running);
  y += 36;

  const bool videoFileRow = UiState.fileSourceActive && !UiState.sourceTurnedOff;
  const PreviewLayout layout = LayoutPreview(W, H, y, false, videoFileRow, 0);
  UiState.previewRect = layout.preview;
  DrawPreviewArea(canvas, layout.preview, running, state, cameraName);
  canvas.SetTransform(base);
  DrawButtonsRow(layout.preview.bottom + 16);
  DrawBottomLine(H, L, running);

  // The divider and the side panel's ground.
  PanelX = L + 17;
  PanelWidth = 388;
  FillRect({L, 0, L + 1, H}, SeparatorColour);
  FillRect({L + 1, 0, W, H}, HexColour(0x232325));

  if (UiGraphics.windowDumpRequest != 0 && !UiGraphics.windowDumpPrefix.empty()) SaveWindowDump();
  const HRESULT ended = canvas.EndDraw();
  UiState.lastEndDraw = ended;
  if (Failed(ended) && ended != UiState.lastDrawingError) {
    UiState.lastDrawingError = ended;
    Log("window: drawing failed %08X", static_cast<unsigned>(ended));
  }
  if (UiState.firstPaint) {
    UiState.firstPaint = false;
    const bool visible = MainWindow && MainWindow->Visible() && !MainWindow->Minimised();
    Log("window: first picture drawn (%08X), %s", static_cast<unsigned>(ended),
        visible ? "window visible" : "window hidden or screen off");
  }
}
