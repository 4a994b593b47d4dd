// The preview area: the engine's latest picture, mirrored as the user sees themself, the band
// of the vertical picture, the overlays, and the placeholder that offers the next step when
// there is no picture; the red frame of unattended mode over all of it.
#include "ui/preview_area.h"

#include <algorithm>
#include <utility>

#include "base/base.h"
#include "platform/desktop/desktop.h"
#include "platform/video/video.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/preview_objects.h"
#include "ui/ui.h"
#include "ui/window_state.h"

CameraListing CameraList;

namespace {

constexpr gfx::Colour LoopRed = HexColour(0xD63321);
constexpr gfx::Colour PlaceholderTitle = HexColour(0xECECEC);
constexpr double CameraListingMilliseconds = 2000;

// The vertical band: shades outside it (under the mirror, like the picture), then its outline
// and the drag hint on the screen.
void DrawVerticalBandShades(const gfx::Rect& p) {
  const float c = EngineVerticalCentre();
  const float bandLeft = p.left + p.Width() * std::max(0.0f, c - VerticalBandHalfWidth);
  const float bandRight = p.left + p.Width() * std::min(1.0f, c + VerticalBandHalfWidth);
  const gfx::Colour shade{0, 0, 0, 0.55f};
  FillRect({p.left, p.top, bandLeft, p.bottom}, shade);
  FillRect({bandRight, p.top, p.right, p.bottom}, shade);
}

void DrawVerticalBandOutline(const gfx::Rect& p) {
  float c = EngineVerticalCentre();
  if (UiChoices.mirrorPreview) c = 1 - c;
  const float bandLeft = p.left + p.Width() * std::max(0.0f, c - VerticalBandHalfWidth);
  const float bandRight = p.left + p.Width() * std::min(1.0f, c + VerticalBandHalfWidth);
  StrokeRoundedRect({bandLeft, p.top, bandRight, p.bottom}, White(0.9f), 0, 2);  // inset 1 DIP
  if (UiChoices.selectedPreviewObject != -1) return;
  static constexpr char Hint[] = "\u2190  Drag to move frame  \u2192";
  const float hintWidth = MeasureText(Hint, BodySemiboldFormat, false, 600).width;
  const float middle = (p.top + p.bottom) / 2;
  for (const auto& [from, to] : {std::pair{p.left, bandLeft}, std::pair{bandRight, p.right}})
    if (to - from >= hintWidth + 16)
      DrawTextInRect(Hint, BodySemiboldFormat, {from, middle - 12, to, middle + 12}, White(0.9f), 1, false);
}

void DrawLoadingPropPill(const gfx::Rect& p) {
  static constexpr char Text[] = "Loading prop\u2026";
  const float width = MeasureText(Text, SmallFormat, false, 300).width + 24;
  const gfx::Rect pill = MakeRect(p.left + (p.Width() - width) / 2, p.top + 10, width, 26);
  FillRoundedRect(pill, {0, 0, 0, 0.6f}, 13);
  DrawTextInRect(Text, SmallFormat, pill, White(1), 1, false);
}

void DrawPicture(gfx::Canvas& canvas, const gfx::Rect& p) {
  const gfx::Matrix screen = canvas.GetTransform();
  if (UiChoices.mirrorPreview) {
    const float centre = (p.left + p.right) / 2;
    canvas.SetTransform(gfx::Matrix::Scale(-1, 1, {centre, 0}) * screen);
  }
  canvas.DrawBitmap(UiGraphics.previewBitmap, p, 1, gfx::Interpolation::Linear);
  if (UiChoices.verticalVideo) DrawVerticalBandShades(p);
  canvas.SetTransform(screen);
  if (UiChoices.verticalVideo) DrawVerticalBandOutline(p);
  if (PrompterShowing) CallPanel(PrompterHook.drawOverlay, "DrawPrompterOverlay", canvas, p);
  if (UiState.assignMode) DrawAssignBanner(p.left, p.top, p.Width(), p.Height());
  else DrawSelectionBox(p.left, p.top, p.Width(), p.Height());
  CallPanel(Panels().drawStepOutCard, "DrawStepOutCard", p);
  if (!UiState.assignMode && !UiChoices.placedProps.empty() && EnginePropsLoading() >= 1) DrawLoadingPropPill(p);
}

// The programs that hold the camera of this name open, looked up at most every 2 s while the
// camera-busy placeholder shows (a look through every process's open files).
const std::vector<std::string>& CameraHolders(const std::string& cameraName) {
  static std::string lookedFor;
  static double lookedAt = -1e12;
  static std::vector<std::string> holders;
  if (cameraName == lookedFor && NowMilliseconds() - lookedAt <= CameraListingMilliseconds) return holders;
  lookedFor = cameraName;
  lookedAt = NowMilliseconds();
  holders.clear();
  // Named as the engine picks it: the first device whose name holds the wanted one.
  for (const video::CameraDevice& camera : video::ListCameraDevices(
           "/sys/class/video4linux", "/dev", [](const std::filesystem::path&) { return true; })) {
    if (!cameraName.empty() && camera.name.find(cameraName) == std::string::npos) continue;
    holders = video::ProgramsHoldingDevice(camera.node);
    break;
  }
  return holders;
}

// Whether the desktop has a camera settings page for the placeholder's button: asked once.
bool DesktopHasCameraPage() {
  static const bool has = desktop::HasCameraSettingsPage();
  return has;
}

void DrawPlaceholder(const gfx::Rect& p, SourceState state, const std::string& cameraName) {
  std::string title;
  // A video file that cannot be read says so, whatever the state after it reads.
  const std::string fileProblem = state != SourceTurnedOff ? EngineFileProblem() : std::string();
  if (!fileProblem.empty()) title = fileProblem;
  else if (state == SourceTurnedOff) title = "No Video Source";
  else if (state == SourceNoCamera) title = "No camera found.\nPlug one in, then pick it under the picture.";
  else if (state == SourceNoFrames)
    title = (cameraName.empty() ? std::string("The camera") : cameraName) +
            " is not sending video.\nAnother app may be using it. In that app, choose Quillvane as the camera, or "
            "close it.";
  else title = "Starting the camera";
  // The camera busy: the programs that hold it, and the desktop's camera page where it has one.
  const bool busy = fileProblem.empty() && state == SourceNoFrames;
  std::string hint;
  if (busy) {
    const std::vector<std::string>& holders = CameraHolders(cameraName);
    if (!holders.empty()) hint = JoinTexts(holders) + (holders.size() == 1 ? " is using it." : " are using it.");
  }
  bool settingsButton = busy && DesktopHasCameraPage();
  const float pw = p.Width(), ph = p.Height();
  float hintHeight = hint.empty() ? 0 : MeasureText(hint, BodyFormat, true, pw - 120).height;
  const auto extraHeight = [&] {
    return busy ? (hint.empty() ? 0 : hintHeight + 14) + (settingsButton ? 12 + 30 : 0)
                : state == SourceTurnedOff && fileProblem.empty() ? 82 : 0;
  };
  // A small preview takes the title in a smaller type, then leaves out the busy camera's
  // hint and button, so what it says stays inside it.
  ui::TextFormat* titleFormat = &LargeFormat;
  float titleHeight = 0, margin = 40;
  for (const auto& [format, side] : {std::pair{&LargeFormat, 40.0f}, {&BodyFormat, 40.0f}, {&SmallFormat, 40.0f},
                                     {&SmallFormat, 10.0f}}) {
    titleFormat = format;
    margin = side;
    titleHeight = MeasureText(title, *format, true, pw - 2 * side).height;
    if (titleHeight + 4 + extraHeight() <= ph - 8) break;
  }
  if (busy && titleHeight + 4 + extraHeight() > ph - 8) {
    hint.clear();
    hintHeight = 0;
  }
  if (busy && titleHeight + 4 + extraHeight() > ph - 8) settingsButton = false;
  const float extra = extraHeight();
  const float titleTop = p.top + (ph - titleHeight - extra) / 2;
  DrawTextInRect(title, *titleFormat, MakeRect(p.left + margin, titleTop, pw - 2 * margin, titleHeight + 4),
                 state == SourceTurnedOff ? PlaceholderTitle : DimTextColour, 1, true);
  const float titleBottom = titleTop + titleHeight + 4;
  if (state == SourceTurnedOff && fileProblem.empty()) {
    DrawTextInRect("Choose a camera or play a video to get started.", BodyFormat,
                   MakeRect(p.left + 40, titleBottom + 10, pw - 80, 22), DimTextColour, 1, false);
    if (NowMilliseconds() - CameraList.listedAt > CameraListingMilliseconds) {
      CameraList.names = EngineListCameras();
      CameraList.listedAt = NowMilliseconds();
    }
    const std::string first = CameraList.names.size() == 1 ? CameraList.names[0] : "Choose a camera";
    const float firstWidth =
        CameraList.names.empty() ? 0 : MeasureText(first, BodyFormat, false, 600).width + 28;
    static constexpr char Play[] = "Play a video file\u2026";
    const float playWidth = MeasureText(Play, BodyFormat, false, 600).width + 28;
    const float gap = firstWidth > 0 ? 12 : 0;
    float x = p.left + (pw - (firstWidth + gap + playWidth)) / 2;
    const float y = titleBottom + 48;
    if (firstWidth > 0) x += DrawButton("", first, ActionId::ChooseCamera, 0, x, y, 34, firstWidth) + gap;
    DrawButton("", Play, ActionId::PickVideoFile, 0, x, y, 34, playWidth);
  } else if (busy) {
    float bottom = titleBottom;
    if (!hint.empty()) {
      const gfx::Rect hintRect = MakeRect(p.left + 60, titleBottom + 14, pw - 120, hintHeight + 4);
      DrawTextInRect(hint, BodyFormat, hintRect, DimTextColour, 1, true);
      bottom = hintRect.bottom;
    }
    if (settingsButton) {
      static constexpr char Settings[] = "Open camera settings";
      const float width = MeasureText(Settings, BodyFormat, false, 600).width + 24;
      DrawButton("", Settings, ActionId::CameraPrivacySettings, 0, p.left + (pw - width) / 2, bottom + 12, 30, width);
    }
  }
  if (PrompterShowing && UiGraphics.canvas)
    CallPanel(PrompterHook.drawOverlay, "DrawPrompterOverlay", *UiGraphics.canvas, p);
}

void DrawLoopFrame(const gfx::Rect& p) {
  StrokeRoundedRect(p, LoopRed, 8, 6);  // its stroke's middle 3 DIPs in
  static constexpr char Text[] = "LOOP PLAYING";
  const float width = MeasureText(Text, HeadingFormat, false, 400).width + 26;
  const gfx::Rect pill = MakeRect(p.left + 14, p.top + 14, width, 30);
  FillRoundedRect(pill, LoopRed, 15);
  DrawTextInRect(Text, HeadingFormat, pill, White(1), 1, false);
}

}  // namespace

void DrawPreviewArea(gfx::Canvas& canvas, const gfx::Rect& preview, bool running, SourceState state,
                     const std::string& cameraName) {
  // Before every overlay, so the overlays' own regions win over it.
  if (running) PushHitRegion(preview, ActionId::PreviewClick, 0);
  const gfx::Geometry clip = gfx::Geometry::FromRoundedRect({preview, 10, 10});
  gfx::LayerParameters layer;
  layer.contentBounds = preview;
  layer.geometricMask = &clip;
  canvas.PushLayer(layer);
  FillRect(preview, HexColour(0x0B0B0D));
  if (UiState.previewHasPicture && running) DrawPicture(canvas, preview);
  else DrawPlaceholder(preview, state, cameraName);
  canvas.PopLayer();
  if (PrompterShowing) CallPanel(PrompterHook.drawControls, "DrawPrompterControls", preview);
  if (UiState.unattendedSince != 0) DrawLoopFrame(preview);
}
