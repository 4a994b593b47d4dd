// The main window's pointer: presses matched against the regions of the last paint, the
// drags they start (preview objects, sliders, slides, prop rows), hovering, the wheel, the
// list items' context menus and the touch gestures over the preview.
#include "ui/pointer_input.h"

#include <algorithm>
#include <cmath>

#include "base/base.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/preview_objects.h"
#include "ui/ui.h"
#include "ui/window_state.h"

gfx::Point PressPoint;
PropRowDragState PropRowDrag;
GestureState Gestures;
SlideDragState SlideDrag;
std::vector<gfx::Rect> PropRowRects;

namespace {

// Region kinds the pointer treats apart from plain actions.

// A prop row press becomes a move after this much vertical travel.
constexpr float RowDragTravel = 4;
// One wheel notch scrolls the side panel this far, and resizes the selected object by 5 %.
constexpr float WheelScrollStep = 60;

bool AnyTextBoxShown() {
  for (const auto* box : {SceneNameEdit.get(), ServerEdit.get(), StreamKeyEdit.get(), PrompterEdit.get()})
    if (box && box->Visible()) return true;
  return false;
}

bool InKinds(const std::optional<HitRegion>& region, std::initializer_list<ActionId> kinds) {
  return region && std::find(kinds.begin(), kinds.end(), region->kind) != kinds.end();
}

// One of the kinds, or one from low to high.
bool InKinds(const std::optional<HitRegion>& region, std::initializer_list<ActionId> kinds, ActionId low,
             ActionId high) {
  return InKinds(region, kinds) || (region && region->kind >= low && region->kind <= high);
}

bool WindowPickerShowing() { return Panels().windowPickerOpen && Panels().windowPickerOpen(); }

// A press outside an open page's own controls closes the page and does nothing else.
bool ClosePageOnPress(const std::optional<HitRegion>& region) {
  UiStateRecord& s = UiState;
  if (s.unattendedPageOpen &&
      !InKinds(region, {ActionId::AbsorbClick}, ActionId::ToggleUnattendedPage, ActionId::GoUnattended)) {
    s.unattendedPageOpen = false;
  } else if (s.phonePageOpen &&
             !InKinds(region, {ActionId::AbsorbClick}, ActionId::TogglePhonePage, ActionId::ForgetPhone)) {
    s.phonePageOpen = false;
    if (PhoneRemoteHook.phonePage) PhoneRemoteHook.phonePage(false);
  } else if (s.livePanelOpen && !InKinds(region, {ActionId::AbsorbClick}, ActionId::ToggleVertical, ActionId::GoLive)) {
    LiveFormTexts form{ServerEdit ? ServerEdit->Text() : std::string(), StreamKeyEdit ? StreamKeyEdit->Text() : std::string()};
    if (std::string failure = KeepLiveFormLater(UiLiveService, form); !failure.empty()) UiStatusText = failure;
    s.livePanelOpen = false;
  } else if (s.settingsPageOpen && !InKinds(region, {ActionId::ToggleSettingsPage, ActionId::AbsorbClick,
                                                     ActionId::CheckForUpdates, ActionId::OpenCameraPage})) {
    s.settingsPageOpen = false;
  } else {
    return false;
  }
  MainWindow->Invalidate();
  return true;
}

bool PreviewDragActive() { return PreviewDrag.mode != DragNone; }
bool SliderDragActive() { return DraggedSlider >= 0; }

// The cut tool page takes the pointer while it is open.
bool CutToolOpen() { return Panels().cutToolPhase && Panels().cutToolPhase() != 0; }
bool AdjustDragging() { return Panels().adjustDragging && Panels().adjustDragging(); }
bool CutToolDragging() { return CutToolOpen() && Panels().cutToolDragging && Panels().cutToolDragging(); }

void StartSliderDrag(int32_t index, float x) {
  PushUndo(false, false);
  DraggedSlider = index;
  MainWindow->CapturePointer();
  DragSlider(x);
}

// A press while the cut tool page is open: its view, its slider and its buttons.
void CutToolPress(ui::MouseButton button, gfx::Point at, ui::Modifiers modifiers) {
  const std::optional<HitRegion> region = FindHitRegion(at);
  if (!region) return;
  if (region->kind == ActionId::CutView) {
    if (button == ui::MouseButton::Right || button == ui::MouseButton::Left)
      Panels().cutToolPointerDown(button == ui::MouseButton::Right || modifiers.alt, at.x, at.y);
    return;
  }
  if (button != ui::MouseButton::Left) return;
  if (region->kind == ActionId::Slider && region->index >= 0 && region->index < SliderCount())
    StartSliderDrag(region->index, at.x);
  else if (region->kind >= ActionId::CutMode && region->kind <= ActionId::CutDone)
    Panels().cutToolCommand(region->kind, region->index);
}

// The end of a prop row drag: a click toggles the prop's selection, a drop moves the prop
// (the list shows the last prop first).
void DropPropRow(int32_t source, int32_t drop) {
  UiChoicesRecord& c = UiChoices;
  const int32_t n = static_cast<int32_t>(c.placedProps.size());
  const int32_t place = drop < 0 ? -1 : n - drop;
  const int32_t sourceId = FirstPropObjectId + source;
  if (place < 0) {
    c.selectedPreviewObject = c.selectedPreviewObject == sourceId ? -1 : sourceId;
    return;
  }
  if (place == source || place == source + 1 || source >= n || source < 0) return;
  PushUndo(false, false);
  PropPlacement prop = std::move(c.placedProps[static_cast<size_t>(source)]);
  c.placedProps.erase(c.placedProps.begin() + source);
  const int32_t at = source < place ? place - 1 : place;
  c.placedProps.insert(c.placedProps.begin() + at, std::move(prop));
  if (c.selectedPreviewObject == sourceId) c.selectedPreviewObject = FirstPropObjectId + at;
  ApplyChoices();
}

// The end of whichever drag runs; only a release drops what was dragged.
void EndDrag(bool release) {
  if (release) MainWindow->ReleasePointer();
  if (PreviewDragActive()) {
    PreviewPointerUp();
    return;
  }
  if (SlideDrag.source >= 0) {
    const SlideDragState ended = SlideDrag;
    SlideDrag = {};
    if (release && ended.target == ended.source) {
      CallPanel(Panels().showSlide, "ShowSlide", ended.source);
      CommitChoices(true);
    } else if (release && ended.target >= 0) {
      CallPanel(Panels().moveSlide, "MoveSlide", ended.source, ended.target);
    }
    MainWindow->Invalidate();
    return;
  }
  if (PropRowDrag.source >= 0) {
    const PropRowDragState ended = PropRowDrag;
    PropRowDrag = {};
    if (release) DropPropRow(ended.source, ended.drop);
    SaveSettings();
    MainWindow->Invalidate();
    return;
  }
  if (SliderDragActive()) {
    DraggedSlider = -1;
    SaveSettings();
    MainWindow->Invalidate();
  }
}

}  // namespace

void SetAssignMode(bool on) {
  if (UiState.assignMode == on) return;
  UiState.assignMode = on;
  EngineSetAssignMode(on);
  if (on) {
    UiChoices.selectedPreviewObject = -1;
    UiStatusText = UiChoices.faceKind == MyFace ? "Pick a face first, then click the people who should wear it."
                                                : "Click a person to put the filter on them or take it off. Green = "
                                                  "wearing it.";
  }
  if (MainWindow) MainWindow->Invalidate();
}

void MainWindowEvents::PointerPressed(ui::MouseButton button, gfx::Point at, ui::Modifiers modifiers) {
  if (CutToolOpen()) {
    UiState.lastPointer = at;
    CutToolPress(button, at, modifiers);
    return;
  }
  if (button == ui::MouseButton::Right) {
    ShowContextMenuAt(at);
    return;
  }
  if (button != ui::MouseButton::Left) return;
  // A text box the user types in keeps the keyboard.
  if (!AnyTextBoxShown()) MainWindow->FocusWindow();
  UiState.lastPointer = at;
  const std::optional<HitRegion> region = FindHitRegion(at);
  PressPoint = at;
  const UiStateRecord& s = UiState;
  if (WindowPickerShowing()) {
    // Only the picker's own controls answer; everything beneath is covered.
    if (region && region->kind >= ActionId::PickerTile && region->kind <= ActionId::PickerFrame)
      Panels().windowPickerClick(region->kind, region->index, at.x, at.y);
    return;
  }

  if (s.assignMode && !InKinds(region, {ActionId::PreviewClick, ActionId::ToggleAssign})) SetAssignMode(false);
  const bool pageOpen = s.unattendedPageOpen || s.settingsPageOpen || s.phonePageOpen;
  if (region && region->kind == ActionId::AdjustCard && !pageOpen && !s.livePanelOpen) {
    CallPanel(Panels().adjustMouseDown, "AdjustMouseDown");
    if (AdjustDragging()) MainWindow->CapturePointer();
    return;
  }
  if (region && region->kind == ActionId::PreviewClick && !s.assignMode && !pageOpen) {
    if (PreviewPointerDown(at.x, at.y, modifiers.alt)) {
      if (PreviewDragActive()) MainWindow->CapturePointer();
      return;
    }
  }
  if (ClosePageOnPress(region)) return;
  if (!region || region->kind == ActionId::AbsorbClick) return;
  if (region->kind == ActionId::ShowSlide) {
    SlideDrag = {region->index, region->index};
    MainWindow->CapturePointer();
    MainWindow->Invalidate();
    return;
  }
  if (region->kind == ActionId::SelectRoomProp) {
    PropRowDrag = {region->index, -1, at.y};
    MainWindow->CapturePointer();
    return;
  }
  if (region->kind == ActionId::Slider && region->index >= 0 && region->index < SliderCount()) {
    StartSliderDrag(region->index, at.x);
    return;
  }
  if (RunCameraClick(*region)) return;
  RunAction(*region);
}

void MainWindowEvents::PointerMoved(gfx::Point at) {
  UiState.lastPointer = at;
  if (Panels().windowPickerPointerMove && Panels().windowPickerPointerMove(at.x, at.y)) return;
  if (CutToolDragging()) {
    Panels().cutToolPointerMove(at.x, at.y);
    return;
  }
  if (CutToolOpen() && !SliderDragActive()) Panels().cutToolPointerMove(at.x, at.y);  // the brush circle
  if (AdjustDragging()) {
    Panels().adjustMouseMove(at.x, at.y);
    return;
  }
  if (PreviewDragActive()) {
    PreviewPointerMove(at.x, at.y);
    return;
  }
  if (SliderDragActive()) {
    DragSlider(at.x);
    return;
  }
  if (SlideDrag.source >= 0) {
    const std::optional<HitRegion> region = FindHitRegion(at);
    if (region && region->kind == ActionId::ShowSlide && region->index != SlideDrag.target) {
      SlideDrag.target = region->index;
      MainWindow->Invalidate();
    }
    return;
  }
  if (PropRowDrag.source >= 0) {
    if (PropRowDrag.drop < 0 && std::fabs(at.y - PropRowDrag.pressY) < RowDragTravel) return;
    const int32_t drop = static_cast<int32_t>(std::count_if(PropRowRects.begin(), PropRowRects.end(), [&](const gfx::Rect& row) {
      return (row.top + row.bottom) / 2 < at.y;
    }));
    if (drop != PropRowDrag.drop) {
      PropRowDrag.drop = drop;
      MainWindow->Invalidate();
    }
    return;
  }
  if (Panels().adjustMouseMove) Panels().adjustMouseMove(at.x, at.y);  // the part under the pointer
  RegionKey hovered;
  if (const std::optional<HitRegion> region = FindHitRegion(at); region && region->kind != ActionId::AbsorbClick)
    hovered = {region->kind, region->index};
  if (hovered == HoveredRegion) return;
  HoveredRegion = hovered;
  MainWindow->Invalidate();
}

void MainWindowEvents::PointerReleased(ui::MouseButton button, gfx::Point) {
  if (CutToolDragging() && (button == ui::MouseButton::Left || button == ui::MouseButton::Right)) {
    MainWindow->ReleasePointer();
    Panels().cutToolPointerUp();
    return;
  }
  if (button != ui::MouseButton::Left) return;
  if (Panels().windowPickerPointerUp && Panels().windowPickerPointerUp()) return;
  if (AdjustDragging()) {
    MainWindow->ReleasePointer();
    Panels().adjustMouseUp();
    return;
  }
  EndDrag(true);
}

void MainWindowEvents::CaptureLost() {
  if (Panels().windowPickerPointerUp && Panels().windowPickerPointerUp()) return;
  if (CutToolDragging()) {
    Panels().cutToolPointerUp();
    return;
  }
  if (AdjustDragging()) {
    Panels().adjustMouseUp();
    return;
  }
  if (MainWindow) EndDrag(false);
}

void MainWindowEvents::PointerLeft() {
  if (HoveredRegion.kind == ActionId::NoAction) return;
  HoveredRegion.kind = ActionId::NoAction;
  MainWindow->Invalidate();
}

void MainWindowEvents::Wheel(gfx::Point at, float notches) {
  UiStateRecord& s = UiState;
  // The tool pages draw over the set-up page, so they take the wheel first.
  if (WindowPickerShowing()) {
    Panels().windowPickerWheel(notches);
    return;
  }
  if (CutToolOpen()) {
    Panels().cutToolWheel(at.x, at.y, notches);
    return;
  }
  if (s.welcomeShowing) {
    // The paint keeps the scroll within the card.
    CameraSetup.setupPageScroll -= notches * 40;
    MainWindow->Invalidate();
    return;
  }
  if (PrompterShowing && PointInRect(s.previewRect, at.x, at.y)) {
    CallPanel(PrompterHook.wheel, "ScrollPrompterBy", notches);
    MainWindow->Invalidate();
    return;
  }
  if (s.adjustOpen && CallPanel(Panels().adjustMouseWheel, "AdjustMouseWheel", at.x, at.y, notches)) return;
  float u = 0, v = 0;
  const bool inPreview = PreviewPointToFrame(at.x, at.y, u, v);
  if (inPreview) DeselectFigurePart();
  const int32_t selected = UiChoices.selectedPreviewObject;
  if (selected < 0 && SlideZoomAvailable()) {
    if (inPreview) {
      ZoomSlideAt(std::pow(1.1f, notches), UiChoices.mirrorPreview ? 1 - u : u, v);
      return;
    }
  } else if (selected >= 0 && inPreview) {
    PushUndo(true, false);  // wheel steps within 700 ms make one undo step
    ScaleSelectedObject(1 + 0.05f * notches);
    SaveSettings();
    return;
  }
  const float most = std::max(0.0f, s.tabContentHeight - s.tabVisibleHeight);
  const size_t tab = static_cast<size_t>(std::clamp(s.currentTab, 0, static_cast<int>(s.tabScroll.size()) - 1));
  s.tabScroll[tab] = std::clamp(s.tabScroll[tab] - notches * WheelScrollStep, 0.0f, most);
  MainWindow->Invalidate();
}

void MainWindowEvents::Gesture(const ui::GestureEvent& gesture) {
  float u = 0, v = 0;
  GestureState& g = Gestures;
  const bool pinch = gesture.kind == ui::GestureKind::Pinch;
  bool& active = pinch ? g.pinching : g.turning;
  if (gesture.phase == ui::GesturePhase::Begin) {
    // A gesture that starts outside the preview is not the preview's, up to its end.
    active = PreviewPointToFrame(gesture.at.x, gesture.at.y, u, v);
    if (!active) return;
    DeselectFigurePart();
    if (UiChoices.selectedPreviewObject < 0) {
      std::array<int32_t, MaxPreviewObjects> hits{};
      RefreshPreviewObjects();
      if (HitTestPreviewObjects(u, v, hits) > 0) UiChoices.selectedPreviewObject = hits[0];
    }
    // Two fingers pinch and turn at once: one undo step for both.
    if (!(pinch ? g.turning : g.pinching)) PushUndo(false, false);
    if (pinch) g.lastScale = gesture.value;
    else g.lastAngle = gesture.value;
    MainWindow->Invalidate();
    return;
  }
  if (!active) return;
  const bool selected = UiChoices.selectedPreviewObject >= 0;
  if (pinch) {
    if (g.lastScale > 0 && gesture.value > 0 && selected) ScaleSelectedObject(gesture.value / g.lastScale);
    g.lastScale = gesture.value;
  } else {
    // The picture is shown mirrored, so a turn on the screen is the other way in the picture.
    if (selected) RotateSelectedObject((gesture.value - g.lastAngle) * (UiChoices.mirrorPreview ? -1.0f : 1.0f));
    g.lastAngle = gesture.value;
  }
  if (gesture.phase == ui::GesturePhase::End) {
    active = false;
    SaveSettings();
  }
}
