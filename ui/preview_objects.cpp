// The objects in the preview: picking, dragging, moving, resizing and turning what the engine
// drew, the reset of placements, and the slide view of Presenter mode.
#include "ui/preview_objects.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/base.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/ui.h"
#include "ui/window_state.h"

PreviewObjectTable PreviewObjects;
std::map<int32_t, ObjectBox> RememberedObjectBoxes;
PreviewDragState PreviewDrag;
SlideViewState SlideView;
std::function<uint64_t()> PreviewClock = [] { return static_cast<uint64_t>(NowMilliseconds()); };

namespace {

// A press within this many DIPs of a handle grabs it; the knob stands this far above the box.
constexpr float HandleReach = 14;
constexpr float KnobHeight = 24;
// Travel that turns a press into a drag, and a presenter press outside the band into a band drag.
constexpr float ClickTravel = 4;
constexpr float CutDragTravel = 12;
// A presenter click on empty space outside the band points when released sooner than this.
constexpr uint64_t QuickClickMilliseconds = 350;

constexpr int32_t SelectedNone = -1;

void Repaint() {
  if (MainWindow) MainWindow->Invalidate();
}

int32_t& Selected() { return UiChoices.selectedPreviewObject; }

bool IsFreeObject(int32_t id) { return static_cast<uint32_t>(id) > 5; }

// The prop of an id, null when the id names none.
PropPlacement* PropOf(int32_t id) {
  std::vector<PropPlacement>& props = UiChoices.placedProps;
  if (id < FirstPropObjectId || id - FirstPropObjectId >= static_cast<int64_t>(props.size())) return nullptr;
  return &props[static_cast<size_t>(id - FirstPropObjectId)];
}

ModelFit& ActiveModelFit() { return UiChoices.modelFits.try_emplace(UiChoices.model).first->second; }

bool PreviewSize(float& w, float& h) {
  const gfx::Rect& r = UiState.previewRect;
  w = r.right - r.left;
  h = r.bottom - r.top;
  return w >= 1 && h >= 1;
}

// The point in picture units with the mirror flip; false without a preview.
bool PointInPicture(float x, float y, float& u, float& v) {
  float w = 0, h = 0;
  if (!PreviewSize(w, h)) return false;
  const gfx::Rect& r = UiState.previewRect;
  u = (x - r.left) / w;
  v = (y - r.top) / h;
  if (UiChoices.mirrorPreview) u = 1 - u;
  return true;
}

bool Inside(float u, float v) { return u >= 0 && u <= 1 && v >= 0 && v <= 1; }

// The box the selected object was last seen in: this frame's, else the remembered one.
const ObjectBox* KnownBox(int32_t id) {
  if (const ObjectBox* box = FindPreviewObject(id)) return box;
  const auto remembered = RememberedObjectBoxes.find(id);
  return remembered == RememberedObjectBoxes.end() ? nullptr : &remembered->second;
}

void ClampAdd(float& value, float delta, float low, float high) { value = std::clamp(value + delta, low, high); }

// The limits of one object's fit: scale, horizontal and vertical offset, tilt.
struct FitLimits {
  float scaleLow, scaleHigh, x, yLow, yHigh, tilt;
};
constexpr FitLimits FaceLimits{0.6f, 1.6f, 0.25f, -0.25f, 0.25f, 0.7854f};
constexpr FitLimits PhotoFaceLimits{0.6f, 1.6f, 0.25f, -0.25f, 0.25f, 25};
constexpr FitLimits ModelHeadLimits{0.3f, 3, 1.5f, -1.5f, 1.5f, 180};
constexpr FitLimits WornItemLimits{0.5f, 1.6f, 0.4f, -0.4f, 0.4f, 0.5236f};
constexpr FitLimits BodyLimits{0.6f, 1.5f, 0.6f, -0.6f, 0.6f, 0.5236f};
constexpr FitLimits VisitorLimits{0.3f, 2.5f, 0.6f, -0.5f, 0.5f, 0.7854f};
constexpr FitLimits YouLimits{0.2f, 1, 0.7f, -0.8f, 0.8f, 0.7854f};
constexpr FitLimits PropLimits{0.2f, 3, 0.6f, -1.5f, 0.9f, 45};

// Where one object's placement lives: pointers to its scale, offsets and tilt, and whether
// the tilt is in degrees (stored as seen) or radians (stored with the opposite sign).
struct FitFields {
  float* scale = nullptr;
  float* x = nullptr;
  float* y = nullptr;
  float* tilt = nullptr;
  bool degrees = false;
  FitLimits limits{};
};

FitFields ItemFields(ItemFit& fit, const FitLimits& limits) {
  return {&fit.scale, &fit.x, &fit.y, &fit.turn, false, limits};
}

// The fields of an id; all null for an id that has no fit.
FitFields FieldsOf(int32_t id) {
  UiChoicesRecord& c = UiChoices;
  if (id == 0) {
    if (IsModelHeadActive()) {
      ModelFit& fit = ActiveModelFit();
      return {&fit.scale, &fit.move.x, &fit.move.y, &fit.tilt, true, ModelHeadLimits};
    }
    if (c.faceKind == Photo) {
      PhotoFaceFitRecord& photo = c.photoFaceFit;
      return {&c.faceFit.scale, &photo.x, &photo.y, &photo.tilt, true, PhotoFaceLimits};
    }
    return ItemFields(c.faceFit, FaceLimits);
  }
  if (id >= 1 && id <= 4) return ItemFields(c.wearFits[static_cast<size_t>(id - 1)], WornItemLimits);
  if (id == 5) return ItemFields(c.torsoFit, BodyLimits);
  if (id == 6) return ItemFields(c.visitorFit, VisitorLimits);
  if (id == YouObjectId) return ItemFields(c.subjectFit, YouLimits);
  if (PropPlacement* prop = PropOf(id)) return {&prop->scale, &prop->x, &prop->y, &prop->turn, true, PropLimits};
  return {};
}

// u is in the picture as drawn (flipped back when the preview is mirrored); the engine takes
// the point where it is seen in the output and does the one flip into the drawing itself, so
// the arm reaches where the user pressed with the mirror on or off.
void PointAt(float u, float v) {
  const float seenX = UiChoices.mirrorPreview ? 1 - u : u;
  EnginePointAt(seenX, v);
  SlideView.pointerX = seenX;
  SlideView.pointerY = v;
}

void ClampSlideCentre() {
  const float half = 0.5f / SlideView.zoom;
  SlideView.centreX = std::clamp(SlideView.centreX, half, 1 - half);
  SlideView.centreY = std::clamp(SlideView.centreY, half, 1 - half);
}

void ResetItemFit(ItemFit& fit) { fit = ItemFit{}; }

}  // namespace

// ---------------------------------------------------------------------------------------
// The table, names and presence.

void RefreshPreviewObjects() {
  PreviewObjects.count = std::clamp(EngineObjectBoxes(PreviewObjects.entries.data(), MaxPreviewObjects), 0,
                                    MaxPreviewObjects);
  for (int32_t i = 0; i < PreviewObjects.count; ++i) {
    const ObjectBox& box = PreviewObjects.entries[static_cast<size_t>(i)];
    RememberedObjectBoxes[box.id] = box;
  }
}

const ObjectBox* FindPreviewObject(int32_t id) {
  for (int32_t i = 0; i < PreviewObjects.count; ++i)
    if (PreviewObjects.entries[static_cast<size_t>(i)].id == id) return &PreviewObjects.entries[static_cast<size_t>(i)];
  return nullptr;
}

std::string PreviewObjectName(int32_t id) {
  static const char* const Names[] = {"Face", "Hair", "Hat", "Glasses", "Beard", "Body", "Visitor", "You"};
  if (id >= 0 && id <= YouObjectId) return Names[id];
  if (id < FirstPropObjectId) return {};
  const PropPlacement* prop = PropOf(id);
  const std::vector<std::string>& names = ContentLists.props;
  if (prop && !names.empty()) {
    const auto found = std::find(names.begin(), names.end(), prop->name);
    const size_t at = static_cast<size_t>(found - names.begin());
    if (found != names.end() && at < ContentLists.propTitles.size()) return ContentLists.propTitles[at];
  }
  return "Prop";
}

bool IsModelHeadActive() { return UiChoices.faceKind == MyFace && !UiChoices.model.empty(); }

bool IsPreviewObjectPresent(int32_t id) {
  if (FindPreviewObject(id)) return true;
  return RememberedObjectBoxes.contains(id) && IsPreviewObjectInUse(id);
}

void DeselectFigurePart() {
  if (Selected() < 0 || Selected() > 5) return;
  Selected() = SelectedNone;
  Repaint();
}

bool PreviewPointToFrame(float x, float y, float& u, float& v) {
  if (!PointInPicture(x, y, u, v)) return false;
  return Inside(u, v);
}

int32_t HitTestPreviewObjects(float u, float v, std::array<int32_t, MaxPreviewObjects>& ids) {
  RefreshPreviewObjects();
  // Widened a little, so thin objects can still be caught.
  constexpr float ReachX = 0.012f, ReachY = 0.02f;
  std::array<int32_t, MaxPreviewObjects> indices{};
  int32_t count = 0;
  for (int32_t i = 0; i < PreviewObjects.count; ++i) {
    const ObjectBox& box = PreviewObjects.entries[static_cast<size_t>(i)];
    if (IsFreeObject(box.id) && u >= box.left - ReachX && u <= box.right + ReachX && v >= box.top - ReachY &&
        v <= box.bottom + ReachY)
      indices[static_cast<size_t>(count++)] = i;
  }
  const auto area = [](int32_t i) {
    const ObjectBox& box = PreviewObjects.entries[static_cast<size_t>(i)];
    return (box.right - box.left) * (box.bottom - box.top);
  };
  // The smallest object under the pointer wins; equal areas keep the table's order.
  std::stable_sort(indices.begin(), indices.begin() + count, [&](int32_t a, int32_t b) { return area(a) < area(b); });
  for (int32_t i = 0; i < count; ++i)
    ids[static_cast<size_t>(i)] = PreviewObjects.entries[static_cast<size_t>(indices[static_cast<size_t>(i)])].id;
  return count;
}

// ---------------------------------------------------------------------------------------
// The drag.

bool PreviewPointerDown(float x, float y, bool altDown) {
  float u = 0, v = 0, w = 0, h = 0;
  if (!PreviewSize(w, h) || !PointInPicture(x, y, u, v) || !Inside(u, v)) return false;
  DeselectFigurePart();
  PreviewDragState& d = PreviewDrag;
  d.downX = d.lastX = u;
  d.downY = d.lastY = v;
  d.moved = false;
  d.downTime = PreviewClock();

  RefreshPreviewObjects();
  if (const ObjectBox* box = FindPreviewObject(Selected())) {
    const bool onKnob = std::fabs(u - (box->left + box->right) / 2) * w < HandleReach &&
                        std::fabs(v - (box->top - KnobHeight / h)) * h < HandleReach;
    if (onKnob) {
      PushUndo(false, false);
      d.mode = DragRotateKnob;
      return true;
    }
    for (const float cornerX : {box->left, box->right})
      for (const float cornerY : {box->top, box->bottom})
        if (std::fabs(u - cornerX) * w < HandleReach && std::fabs(v - cornerY) * h < HandleReach) {
          PushUndo(false, false);
          d.mode = DragScaleCorner;
          return true;
        }
  }

  std::array<int32_t, MaxPreviewObjects> hits{};
  const int32_t hitCount = HitTestPreviewObjects(u, v, hits);
  d.pendingCutDrag = false;
  if (UiChoices.verticalVideo && Selected() < 0 && std::fabs(u - EngineVerticalCentre()) > VerticalBandHalfWidth) {
    if (!UiPresenterMode || hitCount > 0) {
      d.mode = DragVerticalCut;
      return true;
    }
    d.pendingCutDrag = true;
  }

  if (UiPresenterMode && hitCount == 0) {
    if (Selected() >= 0) {
      Selected() = SelectedNone;
      Repaint();
    }
    if (IsSlideZoomed() && altDown) {
      d.mode = DragPanSlide;
      return true;
    }
    d.mode = DragPresenterPointer;
    if (d.pendingCutDrag) return true;  // the travel or the release decides
    PointAt(u, v);
    return true;
  }

  d.clickedAway = false;
  d.wearerTap = EngineWearerFaceOff() && hitCount > 0 &&
                std::all_of(hits.begin(), hits.begin() + hitCount, [](int32_t id) { return id == YouObjectId; });
  if (Selected() >= 0 && hitCount == 0) {
    // A drag that starts beside the selected object still moves it; a plain click lets it go.
    d.selectionWasHit = false;
    d.mode = DragMoveObject;
    d.clickedAway = true;
    PushUndo(false, false);
    return true;
  }
  d.selectionWasHit = std::find(hits.begin(), hits.begin() + hitCount, Selected()) != hits.begin() + hitCount;
  if (!d.selectionWasHit) Selected() = hitCount > 0 ? hits[0] : SelectedNone;
  Repaint();
  if (Selected() >= 0) {
    PushUndo(false, false);
    d.mode = DragMoveObject;
    return true;
  }
  return false;
}

void PreviewPointerMove(float x, float y) {
  float u = 0, v = 0, w = 0, h = 0;
  if (!PreviewSize(w, h) || !PointInPicture(x, y, u, v)) return;
  PreviewDragState& d = PreviewDrag;
  const float travel = std::hypot((u - d.downX) * w, (v - d.downY) * h);
  if (travel > ClickTravel) d.moved = true;
  switch (d.mode) {
    case DragPresenterPointer:
      if (d.pendingCutDrag && travel > CutDragTravel) {
        d.mode = DragVerticalCut;
        d.pendingCutDrag = false;
      } else if (!d.pendingCutDrag) {
        PointAt(u, v);
      }
      break;
    case DragPanSlide: PanSlide((u - d.lastX) * (UiChoices.mirrorPreview ? -1.0f : 1.0f), v - d.lastY); break;
    case DragVerticalCut:
      EnginePlaceVerticalCut(std::clamp(EngineVerticalCentre() + (u - d.lastX), VerticalBandHalfWidth,
                                        1 - VerticalBandHalfWidth));
      d.lastX = u;
      d.lastY = v;
      Repaint();
      return;
    case DragMoveObject: MoveSelectedObject(u - d.lastX, v - d.lastY); break;
    case DragScaleCorner:
    case DragRotateKnob:
      if (const ObjectBox* box = FindPreviewObject(Selected())) {
        const float cx = (box->left + box->right) / 2, cy = (box->top + box->bottom) / 2;
        const float ax = (d.lastX - cx) * w, ay = (d.lastY - cy) * h;
        const float bx = (u - cx) * w, by = (v - cy) * h;
        if (d.mode == DragScaleCorner) {
          // Near the middle the ratio of distances jumps about; it is not used there.
          if (std::hypot(ax, ay) > ClickTravel) ScaleSelectedObject(std::hypot(bx, by) / std::hypot(ax, ay));
        } else {
          float turn = std::atan2(-by, bx) - std::atan2(-ay, ax);  // y pointing up
          if (turn > std::numbers::pi_v<float>) turn -= 2 * std::numbers::pi_v<float>;
          else if (turn < -std::numbers::pi_v<float>) turn += 2 * std::numbers::pi_v<float>;
          RotateSelectedObject(turn);
        }
      }
      break;
    default: break;
  }
  d.lastX = u;
  d.lastY = v;
}

void PreviewPointerUp() {
  PreviewDragState& d = PreviewDrag;
  if (d.mode == DragPresenterPointer) {
    if (d.pendingCutDrag) {
      d.pendingCutDrag = false;
      d.mode = DragNone;
      if (PreviewClock() - d.downTime >= QuickClickMilliseconds) return;
      PointAt(d.downX, d.downY);
    }
    d.mode = DragNone;
    EngineStopPointing();  // the pointer stays a while after the release
    return;
  }
  if (d.mode == DragPanSlide || d.mode == DragVerticalCut) {
    d.mode = DragNone;
    return;
  }
  const UiChoicesRecord& c = UiChoices;
  // A tap on the wearer whose filter is off makes the person there the wearer again.
  if (d.wearerTap && !d.moved && c.filtersOn && c.faceKind != MyFace) EngineAssignClick(d.lastX, d.lastY, false, false);
  d.wearerTap = false;
  if (d.mode == DragMoveObject && !d.moved) {
    if (d.clickedAway) {
      Selected() = SelectedNone;
    } else if (d.selectionWasHit) {
      // Repeated clicks on a pile step through it, smallest first, and wrap.
      std::array<int32_t, MaxPreviewObjects> hits{};
      const int32_t count = HitTestPreviewObjects(d.lastX, d.lastY, hits);
      if (count > 1) {
        const auto at = std::find(hits.begin(), hits.begin() + count, Selected());
        if (at != hits.begin() + count) Selected() = hits[static_cast<size_t>((at - hits.begin() + 1) % count)];
      }
    }
  }
  d.mode = DragNone;
  SaveSettings();
  Repaint();
}

// ---------------------------------------------------------------------------------------
// The edits.

void MoveSelectedObject(float du, float dv) {
  const ObjectBox* box = KnownBox(Selected());
  if (!box) return;
  const float det = box->ax * box->by - box->ay * box->bx;
  if (std::fabs(det) < 1e-9f) return;
  // The drag along the item's own axes (the inverse of the matrix of its two axis vectors).
  const float p = (box->by * du - box->bx * dv) / det;
  const float q = (box->ax * dv - box->ay * du) / det;
  const FitFields f = FieldsOf(Selected());
  if (f.x) {
    ClampAdd(*f.x, p, -f.limits.x, f.limits.x);
    ClampAdd(*f.y, q, f.limits.yLow, f.limits.yHigh);
  }
  ApplyChoices();
  Repaint();
}

void ScaleSelectedObject(float factor) {
  if (Selected() < 0 || !(factor > 0)) return;
  const FitFields f = FieldsOf(Selected());
  if (f.scale) *f.scale = std::clamp(*f.scale * factor, f.limits.scaleLow, f.limits.scaleHigh);
  ApplyChoices();
  Repaint();
}

void RotateSelectedObject(float angle) {
  if (Selected() < 0) return;
  const FitFields f = FieldsOf(Selected());
  if (f.tilt) {
    if (f.degrees) *f.tilt = std::clamp(*f.tilt + angle * 180 / std::numbers::pi_v<float>, -f.limits.tilt, f.limits.tilt);
    else *f.tilt = std::clamp(*f.tilt - angle, -f.limits.tilt, f.limits.tilt);
  }
  ApplyChoices();
  Repaint();
}

void ResetPositions(bool figurePartsOnly) {
  UiChoicesRecord& c = UiChoices;
  const int32_t selected = Selected();
  const bool all = selected < 0;
  if (!figurePartsOnly && all && !c.currentSceneId.empty() && c.currentSceneId != "builtin.none") {
    const auto& scenes = ContentLists.scenes;
    const auto scene = std::find_if(scenes.begin(), scenes.end(),
                                    [&](const SceneEntry& entry) { return entry.id == c.currentSceneId; });
    if (scene != scenes.end()) {
      // The scene's own placements come back with the scene.
      PushUndo(false, false);
      RunAction(HitRegion{0, 0, 0, 0, ActionId::ApplyScene, static_cast<int32_t>(scene - scenes.begin())});
      return;
    }
  }
  PushUndo(false, false);
  // A figure part goes back when the Adjust panel's Reset finds it present, or when this
  // reset covers it.
  const auto covers = [&](int32_t id) {
    return figurePartsOnly ? IsPreviewObjectPresent(id) : all || selected == id;
  };
  if (!figurePartsOnly && (all || selected == YouObjectId)) ResetItemFit(c.subjectFit);
  if (covers(0)) {
    if (IsModelHeadActive()) {
      ModelFit& fit = ActiveModelFit();
      fit.scale = 1;
      fit.move.x = fit.move.y = fit.tilt = 0;
    } else {
      ResetItemFit(c.faceFit);
      c.photoFaceFit.x = c.photoFaceFit.y = c.photoFaceFit.tilt = 0;
    }
  }
  for (int32_t id = 1; id <= 4; ++id)
    if (covers(id)) ResetItemFit(c.wearFits[static_cast<size_t>(id - 1)]);
  if (covers(5)) ResetItemFit(c.torsoFit);
  if (!figurePartsOnly) {
    if (all || selected == 6) ResetItemFit(c.visitorFit);
    for (size_t n = 0; n < c.placedProps.size(); ++n) {
      if (!all && selected != FirstPropObjectId + static_cast<int32_t>(n)) continue;
      PropPlacement& prop = c.placedProps[n];
      // Side by side in a row of nine, starting on the side the user sees as left.
      prop.turn = 0;
      prop.x = (0.4f - static_cast<float>(n % 9) * 0.1f) * (c.mirrorPreview ? 1.0f : -1.0f);
      prop.y = 0.03f;
      prop.scale = prop.name == "elf_boxer" ? 0.75f : prop.name == "elf_squats" ? 0.7f : 0.8f;
    }
  }
  UiStatusText = all ? "Everything is back in its starting place." : "Back in its starting place.";
}

// ---------------------------------------------------------------------------------------
// The slide view.

bool SlideZoomAvailable() {
  const std::string& background = UiChoices.backgroundId;
  if (!UiPresenterMode || background != SlideView.background) {
    SlideView.background = background;
    SlideView.zoom = 1;
    SlideView.centreX = SlideView.centreY = 0.5f;
    SlideView.pointerX = SlideView.pointerY = -1;
    if (!UiPresenterMode) return false;
  }
  return !background.empty() && background != "none" && background != "blur";
}

bool IsSlideZoomed() { return SlideZoomAvailable() && SlideView.zoom > 1.001f; }

bool ZoomSlideAt(float factor, float x, float y) {
  if (!SlideZoomAvailable()) return false;
  if (x < 0) {
    if (SlideView.pointerX >= 0) {
      x = SlideView.pointerX;
      y = SlideView.pointerY;
    } else {
      x = y = 0.5f;
    }
  }
  const float z = SlideView.zoom;
  const float zoomed = std::clamp(z * factor, 1.0f, 4.0f);
  // The slide point under (x, y) stays under it.
  const float sx = (x - 0.5f) / z + SlideView.centreX, sy = (y - 0.5f) / z + SlideView.centreY;
  if (zoomed <= 1.001f) {
    SlideView.zoom = 1;
    SlideView.centreX = SlideView.centreY = 0.5f;
  } else {
    SlideView.zoom = zoomed;
    SlideView.centreX = sx - (x - 0.5f) / zoomed;
    SlideView.centreY = sy - (y - 0.5f) / zoomed;
    ClampSlideCentre();
  }
  EngineSetSlideTest(SlideView.zoom, SlideView.centreX, SlideView.centreY);
  return true;
}

void PanSlide(float dx, float dy) {
  if (!SlideZoomAvailable() || SlideView.zoom <= 1.001f) return;
  SlideView.centreX -= dx / SlideView.zoom;
  SlideView.centreY -= dy / SlideView.zoom;
  ClampSlideCentre();
  EngineSetSlideTest(SlideView.zoom, SlideView.centreX, SlideView.centreY);
}

void ResetSlideZoom() {
  SlideView.zoom = 1;
  SlideView.centreX = SlideView.centreY = 0.5f;
  SlideView.pointerX = SlideView.pointerY = -1;
  EngineSetSlideTest(1, 0.5f, 0.5f);
}

bool PresenterKey(int32_t key, ui::Modifiers modifiers) {
  if (!UiPresenterMode || modifiers.ctrl || modifiers.alt) return false;
  if (SlideZoomAvailable()) {
    switch (key) {
      case ui::KeyPlus:
      case ui::KeyAdd: ZoomSlideAt(1.25f, -1, -1); return true;
      case ui::KeyMinus:
      case ui::KeySubtract: ZoomSlideAt(0.8f, -1, -1); return true;
      case '0':
      case ui::KeyNumpad0: ResetSlideZoom(); return true;
      default: break;
    }
    if (IsSlideZoomed() && Selected() < 0) {
      switch (key) {
        case ui::KeyLeft: PanSlide(0.1f, 0); return true;
        case ui::KeyRight: PanSlide(-0.1f, 0); return true;
        case ui::KeyUp: PanSlide(0, 0.1f); return true;
        case ui::KeyDown: PanSlide(0, -0.1f); return true;
        default: break;
      }
    }
  }
  int32_t n = -1;
  if (key >= '1' && key <= '9') n = key - '1';
  else if (key >= ui::KeyNumpad0 + 1 && key <= ui::KeyNumpad0 + 9) n = key - (ui::KeyNumpad0 + 1);
  if (n < 0) return false;
  if (n >= CallPanel(Panels().availableSlideCount, "ListAvailableSlides")) return false;
  RunAction(HitRegion{0, 0, 0, 0, ActionId::ShowSlide, n});
  return true;
}
