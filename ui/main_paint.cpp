// The paint of the main window: its frame (what comes first and last, the order of the
// bands) and the layout that ties the bands together.
#include <algorithm>

#include "base/base.h"
#include "ui/panel_services.h"
#include "ui/preview_area.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

namespace {

constexpr gfx::Colour WindowBackground = HexColour(0x1E1E1E);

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
  UiGraphics.dumpTexts.clear();  // a dump holds the texts of its own paint only
  canvas.BeginDraw();
  const gfx::Matrix base = canvas.GetTransform();  // the window's scale: DIPs from here on
  canvas.Clear(WindowBackground);

  const SourceState state = EngineSourceState();
  const std::string cameraName = EngineCameraName();
  const bool running = state == SourceRunning || UiState.unattendedSince != 0;

  const float L = W - (SidePanelWidth + 1);
  float y = 12;
  UpdateButtonLabels();
  DrawTopBar(y, L);
  DrawStatusStrip(y, L, running);

  const PreviewLayout layout = LayoutPreview(W, H, y, SourcesRowShows(), VideoFileRowShows(), ControlsRowHeight(L));
  UiState.previewRect = layout.preview;
  DrawPreviewArea(canvas, layout.preview, running, state, cameraName);
  canvas.SetTransform(base);
  // A window too short for the controls lets them run on under the bottom line's band, not
  // through it: what lies there is neither drawn nor clicked.
  const float bandTop = H - BottomLineHeight;
  canvas.PushAxisAlignedClip({0, 0, L, bandTop}, gfx::Antialias::Aliased);
  const int32_t firstControl = HitRegionCount();
  DrawControlsUnderPreview(layout.preview.bottom + 16, L, state, cameraName);
  canvas.PopAxisAlignedClip();
  for (size_t i = static_cast<size_t>(firstControl); i < HitRegions.size(); ++i) {
    HitRegion& region = HitRegions[i];
    region.bottom = std::min(region.bottom, bandTop);
    region.top = std::min(region.top, region.bottom);
  }
  DrawBottomLine(H, L, running);

  // The Adjust panel draws only while it is open.
  if (Panels().drawAdjustPanel) Panels().drawAdjustPanel(W, H, L);
  else if (UiState.adjustOpen) PanelNotAvailable("DrawAdjustPanel");
  DrawSidePanel(W, H, L);
  DrawPopoverCards(L, running);
  DrawFullWindowPages(W, H);

  if (UiGraphics.windowDumpRequest != 0 && !UiGraphics.windowDumpPrefix.empty()) SaveWindowDump();
  const HRESULT ended = canvas.EndDraw();
  UiState.lastEndDraw = ended;
  if (Failed(ended) && ended != UiState.lastDrawingError) {
    UiState.lastDrawingError = ended;
    Log("window: drawing failed %08X", static_cast<unsigned>(ended));
  }
  if (UiState.repaintRequest) {
    UiState.repaintRequest = false;
    if (MainWindow) MainWindow->Invalidate();
  }
  if (UiState.firstPaint) {
    UiState.firstPaint = false;
    const bool visible = MainWindow && MainWindow->Visible() && !MainWindow->Minimised();
    Log("window: first picture drawn (%08X), %s", static_cast<unsigned>(ended),
        visible ? "window visible" : "window hidden or screen off");
  }
}
