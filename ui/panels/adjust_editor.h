// The Adjust editor and its sliding panel: a small schematic figure on a card, one picture
// per figure part (head, hair, hat, glasses, beard, body), each placed by the same fit that
// places the real item in the picture. A press selects a part, a drag moves it, its corner
// handles size it and its knob tilts it; the rows below set the same fits with sliders.
// The figure comes from "adjust_figure.json" and "adjust_" + part + ".png" beside the program.
//
// UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gfx/gfx.h"
#include "ui/panel_services.h"

void InstallAdjustEditor(PanelServices& services);

// One figure part: its picture and the three pictures made from its coverage, its box on the
// card (0..1 of the card's width and height; all zero without covered cells) and its grid rows.
struct AdjustFigurePiece {
  const char* name;
  int32_t item;  // the Adjust item, -1 for the neck (drawn with the body's transform)
  gfx::Bitmap picture, accentMask, whiteMask, accentGlow;
  float box[4] = {0, 0, 0, 0};
  std::vector<std::string> rows;
};

// What a press on the Adjust card drags.
enum class AdjustDrag : int32_t { None = 0, Move = 1, Size = 2, Tilt = 3 };

struct AdjustEditorState {
  double stamp = 0;  // when the panel last opened or closed; 0 never
  bool animating = false;
  int32_t hoveredPart = -1;
  AdjustDrag dragKind = AdjustDrag::None;
  gfx::Point pressPoint, lastOffset;
  bool moved = false;
  gfx::Point dragCentre;
  float startSize = 0, startTilt = 0, startDistance = 0, startAngle = 0;
  // Placed by the last paint that drew the selection: knob, corners (top-left, top-right,
  // bottom-right, bottom-left), the selection centre, and where the box itself puts the knob.
  gfx::Point knob, knobAnchor, centre;
  std::array<gfx::Point, 4> corners{};
  bool handlesShown = false;
  // The last paint's panel, card box, card origin and width (0 while nothing is drawn).
  gfx::Rect panel{}, cardBox{};
  gfx::Point cardOrigin;
  float cardWidth = 0;
  float scroll = 0, contentHeight = 0, viewHeight = 0;
  // The figure.
  std::array<AdjustFigurePiece, 7> pieces;
  int32_t columns = 1, rows = 1;
  bool loaded = false;
  int32_t picturesGeneration = -1;
  int32_t targetsMade = 0;  // picture sets made so far
};
AdjustEditorState& AdjustEditor();

// Where the figure files are read from (the program's folder unless a test says otherwise).
extern std::filesystem::path AdjustFigureFolder;
// The clock of the slide (milliseconds); tests put their own here.
extern double (*AdjustClock)();

struct AdjustFit {
  float size = 1, tilt = 0, x = 0, y = 0;  // tilt in degrees, as the card shows it
};
AdjustFit GetAdjustItemFit(int32_t item);
gfx::Matrix AdjustItemMatrix(int32_t item);
int32_t HitTestAdjustFigure(float x, float y);
std::string AdjustItemName(int32_t item);
void LoadAdjustFigure();
void OpenAdjustPanel();
void CloseAdjustPanel();
bool AdjustPanelOpen();
// The press on the card, at the window's last pointer position.
void AdjustMouseDown();
void StartAdjustDrag(gfx::Point at, AdjustDrag kind);
// A drag step, or (without a drag) the hover over the card.
void AdjustMouseMove(float x, float y);
void AdjustMouseUp();
bool AdjustMouseWheel(float x, float y, float notches);

// The panel (adjust_panel.cpp): x is the side panel's left edge.
void DrawAdjustPanel(float width, float height, float x);
void DrawAdjustButton(float& y, int32_t item);
