// The cut tool page: a full-window page over the main window on which the user trims one of
// their own 3D models with the cut editor (heads3d/cut_edit.h): Erase and Keep brush strokes,
// turning and zooming the view, and the three face dots. Done saves the edits beside the model
// and makes the engine load the worn model again; Cancel throws them away.
//
// UI thread only. The page owns its editor while it is open; the editor reads the model on a
// thread of its own and hands it over inside Poll.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "heads3d/cut_edit.h"
#include "platform/gfx/gfx.h"
#include "platform/ui/ui.h"
#include "ui/panel_services.h"

// Plugs the page into the services.
void InstallCutTool(PanelServices& services);

enum CutToolMode : int32_t { CutTurn = 0, CutKeep = 1, CutErase = 2, CutFace = 3 };
enum CutToolDrag : int32_t { CutNoDrag = 0, CutPainting = 1, CutTurning = 2, CutMovingDot = 3 };

// The page's state, read by the window's routing and by tests.
struct CutToolPage {
  std::unique_ptr<CutEdit> editor;  // none while the page is closed
  std::string modelId;
  int32_t mode = CutErase;
  int32_t lastPoll = 0;  // the paint's last Poll result
  bool ready = false;
  bool needsRender = true;
  bool dotsProposed = false;
  int32_t drag = CutNoDrag;
  int32_t grabbedDot = -1;
  bool hoverValid = false;
  gfx::Point hover;
  double lastHoverPick = 0;
  gfx::Point lastTurn;
  std::vector<uint8_t> pixels;
  gfx::Bitmap bitmap;
  int32_t bitmapGeneration = -1;
  int renderWidth = 0, renderHeight = 0;
  int renderCount = 0;  // renders since the page opened
  float pixelsPerDip = 1;
  gfx::Rect view{}, turnHandle{};
};
const CutToolPage& CutTool();

// Opens the page on the worn model when it is one of the user's own ("mine…").
void OpenCutTool();
// Opens the page on a model file directly, with the model id "(test)".
void OpenCutToolOnFile(const std::filesystem::path& file);
// Done (apply) or Cancel; only while the page is open.
void CloseCutTool(bool apply);
void DrawCutTool(float width, float height);
// The pointer on the page, DIPs of the client area. A press in the turn handle turns.
void CutToolPointerDown(bool turn, float x, float y);
void CutToolPointerMove(float x, float y);
void CutToolPointerUp();
// The page's buttons by region kind (129 to 134) and index.
void CutToolCommand(ActionId kind, int32_t index);
// The wheel over the view zooms; true when the page took it.
bool CutToolWheel(float x, float y, float notches);
// Ctrl+Z, Escape and Enter; true when the key was used.
bool CutToolKey(int32_t key, ui::Modifiers modifiers);
// 0 closed, 1 reading, 2 ready, 3 the model could not be read.
int32_t CutToolPhase();
// The brush radius as a fraction of the model's size; kept while the program runs.
float& CutToolBrushSize();
// The clock of the hover picks (milliseconds); tests put their own here.
extern double (*CutToolClock)();
