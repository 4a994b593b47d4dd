// The pages drawn last, over the whole window: the set-up page of the first start, the
// panels' tool pages (the cut tool and the window picker), and the page of an update that
// downloads or is about to install. The set-up and update pages dim the window and absorb
// every click outside their own controls.
#include <algorithm>
#include <array>
#include <cstdio>

#include "base/base.h"
#include "ui/panel_services.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"

UpdateProgressRecord UpdateProgress;

namespace {

constexpr gfx::Colour PageFill = HexColour(0x2C2C2E);
constexpr gfx::Colour OrangeColour = HexColour(0xFF9F0A);

struct SetupStep {
  const char* title;
  std::string text;
  bool done;
};

// Step 2 is done only when other programs can pick the camera; its text says what is missing.
std::array<SetupStep, 3> SetupSteps() {
  const CameraStateText& camera = CameraSetup.text;
  return {{
      {"Put Quillvane on this computer", "Done. It's installed.", true},
      {"Install the camera", camera.sentence, camera.ready},
      {"Pick \u201CQuillvane\u201D in your call app",
       "In Zoom, Teams, Meet or anything with a camera menu, choose \u201CQuillvane\u201D. Quillvane has to stay "
       "running while you're on the call.",
       false},
  }};
}

void DrawScrim(float W, float H) {
  FillRect({0, 0, W, H}, {0, 0, 0, 0.55f});
  PushHitRegion({0, 0, W, H}, ActionId::AbsorbClick, 0);
}

void DrawPageCard(const gfx::Rect& card) {
  FillRoundedRect(card, PageFill, 14);
  StrokeRoundedRect(card, White(0.14f), 14, 1);
}

void DrawSetupPage(float W, float H) {
  DrawScrim(W, H);
  if (!CameraSetup.read) RefreshCameraState();
  const std::array<SetupStep, 3> steps = SetupSteps();
  // The commands of step 2 need room: the card is wider while it shows them.
  const bool commands = !CameraSetup.text.ready;
  const float c = std::min(commands ? 680.0f : 560.0f, W - 40), u = c - 56, t = u - 80;
  const std::string& warning = UiState.cameraAppsWarning;
  std::array<float, 3> textHeights{}, noteHeights{}, stepHeights{};
  // The lasting commands go first when the card would not fit the window, so its button
  // stays on the screen.
  bool lasting = true;
  float cardHeight = 0, extras = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    cardHeight = 220;
    extras = commands ? DrawCameraStepExtras(0, 0, t, lasting, false) + 6 : 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      const bool note = i == 2 && !warning.empty();
      noteHeights[i] = note ? MeasureText(warning, BodySemiboldFormat, true, t).height : 0;
      textHeights[i] = MeasureText(steps[i].text, BodyFormat, true, t).height;
      stepHeights[i] = (note ? noteHeights[i] + 6 : 0) + textHeights[i] + 48 + 16 + (i == 1 ? extras : 0);
      cardHeight += stepHeights[i];
    }
    if (cardHeight <= H - 20) break;
    lasting = false;
  }
  // Still taller than the window: the wheel scrolls the card, so every line can be reached.
  float& scroll = CameraSetup.setupPageScroll;
  scroll = std::clamp(scroll, 0.0f, std::max(0.0f, cardHeight - (H - 20)));
  const float x = (W - c) / 2, y = std::max(10.0f, (H - cardHeight) / 2) - scroll;
  DrawPageCard(MakeRect(x, y, c, cardHeight));
  DrawTextInRect("Set up Quillvane", TitleFormat, MakeRect(x + 28, y + 28, u, 40), TextColour, 0, false);
  DrawTextInRect("Three steps, about a minute.", BodyFormat, MakeRect(x + 28, y + 68, u, 26), DimTextColour, 0,
                 false);
  float s = y + 112;
  for (size_t i = 0; i < steps.size(); ++i) {
    const SetupStep& step = steps[i];
    FillRoundedRect(MakeRect(x + 28, s, u, stepHeights[i]), White(0.06f), 12);
    FillCircle({x + 61, s + 33}, 17, step.done ? GreenColour : AccentColour);
    DrawTextInRect(step.done ? "\u2713" : std::to_string(i + 1), HeadingFormat, MakeRect(x + 44, s + 16, 34, 34),
                   White(1), 1, false);
    DrawTextInRect(step.title, HeadingFormat, MakeRect(x + 92, s + 16, t, 26), TextColour, 0, false);
    const float textHeight = DrawLabel(step.text, TextColour, x + 92, s + 48, t);
    if (i == 1 && commands) DrawCameraStepExtras(x + 92, s + 48 + textHeight + 10, t, lasting, true);
    if (i == 2 && !warning.empty())
      DrawTextInRect(warning, BodySemiboldFormat, MakeRect(x + 92, s + 48 + textHeight + 6, t, noteHeights[i] + 2),
                     OrangeColour, 0, true);
    s += stepHeights[i] + 12;
  }
  static constexpr char Start[] = "Start using Quillvane";
  const float width = MeasureText(Start, BodySemiboldFormat, false, 400).width + 36;
  const gfx::Rect button = MakeRect(x + c - 28 - width, s + 6, width, 38);
  FillRoundedRect(button, IsHovered(ActionId::StartUsing, 0) ? HexColour(0xF7BC5E) : AccentColour, 8);
  DrawTextInRect(Start, BodySemiboldFormat, button, {0, 0, 0, 1}, 1, false);
  PushHitRegion(button, ActionId::StartUsing, 0);
}

void DrawUpdatePage(float W, float H, int state) {
  DrawScrim(W, H);
  const bool downloading = state == 1;
  const std::string title = (downloading ? "Downloading Quillvane " : "Installing Quillvane ") + UpdateProgress.version;
  const char* body = downloading ? "Quillvane keeps working while the update downloads."
                                 : "Quillvane closes now. The installer shows its progress, then Quillvane opens again "
                                   "by itself. Your desktop may ask for permission first.";
  const float h = MeasureText(body, BodyFormat, true, 416).height;
  const float x = (W - 460) / 2, y = (H - (h + 130)) / 2;
  DrawPageCard(MakeRect(x, y, 460, h + 130));
  DrawTextInRect(title, HeadingFormat, MakeRect(x + 22, y + 22, 416, 26), TextColour, 0, false);
  const float p = y + 60;
  const float fraction = downloading ? UpdateProgress.fraction.load() : 1.0f;
  FillRoundedRect(MakeRect(x + 22, p, 416, 8), White(0.06f), 4);
  // A sliver shows from the start, so the bar reads as a bar before any byte came.
  FillRoundedRect(MakeRect(x + 22, p, 416 * std::clamp(fraction, 0.02f, 1.0f), 8), AccentColour, 4);
  char percent[16];
  std::snprintf(percent, sizeof percent, "%d%%", static_cast<int>(std::clamp(fraction, 0.0f, 1.0f) * 100));
  DrawTextInRect(downloading ? percent : "Downloaded", SmallFormat, MakeRect(x + 22, p + 18, 416, 20), DimTextColour,
                 0, false);
  DrawTextInRect(body, BodyFormat, MakeRect(x + 22, p + 48, 416, h), TextColour, 0, true);
}

}  // namespace

void DrawFullWindowPages(float W, float H) {
  if (UiState.welcomeShowing) DrawSetupPage(W, H);
  // Each tool page draws only while it is open.
  if (Panels().drawCutTool) Panels().drawCutTool(W, H);
  if (Panels().drawWindowPicker) Panels().drawWindowPicker(W, H);
  if (const int state = UpdateProgress.state.load(); state != 0) DrawUpdatePage(W, H, state);
}
