// Props and the room visitor in the frame: their loading through the loader thread, the
// playbacks of placed clip props, and their drawing under the camera frame's transform.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "engine/scene_stage.h"

namespace {

// Degrees per radian, 180 / pi. The visitor's turn is multiplied by it, while a prop's turn goes
// to the rotation as it is.
constexpr float Degrees = 57.29577951308232f;
// A prop that could not be read is looked at again this often, and read only when its files
// changed.
constexpr double FailedPropCheckMs = 2000;

}  // namespace

// Made at the first request, so a stage without props or a visitor starts no loader thread.
PropLoader& SceneStage::Loader() {
  if (!loader_) loader_ = std::make_unique<PropLoader>(folder_);
  return *loader_;
}

void SceneStage::TakeLoaded() {
  if (!loader_) return;
  for (PropLoader::Finished& done : loader_->TakeFinished()) {
    if (done.kind == PropLoader::Kind::Visitor) {
      // A read for a visitor chosen before the current one is dropped.
      if (done.name != loadedVisitorName_) continue;
      // A failed read leaves no visitor here, and it is not asked for again until the name
      // changes.
      visitor_ = std::move(done.visitor);
      visitStart_ = -1;
      continue;
    }
    // Sync may have erased a failed entry while its new read was under way; the lookup then makes
    // it again, and the next Sync removes it if it failed once more and is still not placed.
    LoadedProp& entry = loadedProps_[done.name];
    entry.pending = false;
    entry.item = std::move(done.prop);
    entry.failed = entry.item == nullptr;
    // The stamp goes back with the next request, so the loader can tell whether the files have
    // changed.
    entry.failedStamp = entry.failed ? done.stamp : std::string();
    entry.checkedMs = NowMilliseconds();
  }
}

void SceneStage::LoadVisitor(const std::string& name) {
  // The old visitor goes at once, so none is drawn until the new read is taken.
  visitor_.reset();
  visitStart_ = -1;
  if (!name.empty()) Loader().Request(PropLoader::Kind::Visitor, name);
}

// The name is updated before results are taken, so a late read of the previous visitor no longer
// matches. nowMs must come from the same clock as NowMilliseconds(), because it is compared with
// the times that TakeLoaded stores.
void SceneStage::Step(const std::string& visitorName, bool visitorNow, double nowMs) {
  if (visitorName != loadedVisitorName_) {
    loadedVisitorName_ = visitorName;
    LoadVisitor(loadedVisitorName_);
  }
  // A negative start makes the next DrawVisitor begin a new cycle at its own time.
  if (visitorNow) visitStart_ = -1;
  TakeLoaded();
  for (auto& [name, entry] : loadedProps_) {
    // failed stays set during the new read, and pending keeps a second request from being queued
    // meanwhile.
    if (!entry.failed || entry.pending || nowMs - entry.checkedMs < FailedPropCheckMs) continue;
    entry.checkedMs = nowMs;
    entry.pending = true;
    Loader().Request(PropLoader::Kind::Prop, name, entry.failedStamp);
  }
}

// Looks every 5 ms. After a timeout nothing is taken, and finished reads wait for the next
// TakeLoaded. Only the reads are waited for, not the first frames of the playbacks that DrawProps
// makes.
bool SceneStage::WaitForItems(double milliseconds) {
  const double until = NowMilliseconds() + milliseconds;
  while (loader_ && loader_->Busy()) {
    if (NowMilliseconds() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  TakeLoaded();
  return true;
}

// Asks for a prop once and returns null until its item has come back. A failed prop also gives
// null without a new request, since Step does the repeats. The item belongs to loadedProps_ and
// stays there after the prop leaves the scene, so placing it again needs no reading.
PropItem* SceneStage::LoadProp(const PropPlacement& placement) {
  LoadedProp& entry = loadedProps_[placement.name];
  if (entry.item) return entry.item.get();
  if (!entry.pending && !entry.failed) {
    entry.pending = true;
    Loader().Request(PropLoader::Kind::Prop, placement.name);
  }
  return nullptr;
}

// Keeps a playback while some placement of its name still snaps to the start it was made for. In a
// 2 s clip, moving the start from 0.6 to 0.9 keeps the decoder, as both snap to 0.5; moving it to
// 1.1 drops it, and the next DrawProps makes another.
void SceneStage::Sync(const std::vector<PropPlacement>& props) {
  const auto placed = [&](const std::string& name) {
    return std::any_of(props.begin(), props.end(),
                       [&](const PropPlacement& p) { return p.name == name; });
  };
  for (auto it = propPlaybacks_.begin(); it != propPlaybacks_.end();) {
    bool keep = false;
    const auto loaded = loadedProps_.find(it->first);
    if (loaded != loadedProps_.end() && loaded->second.item) {
      for (const PropPlacement& p : props)
        if (p.name == it->first && QuantisedClipStart(*loaded->second.item, p.start) == it->second.start) keep = true;
    }
    if (keep) {
      ++it;
      continue;
    }
    // Moved out before the erase, which would otherwise let go of the decoder on this thread.
    ReleaseDecoderLater(std::move(it->second.clip));
    it = propPlaybacks_.erase(it);
  }
  // A failed prop taken out of the scene is read afresh when it is placed again.
  std::erase_if(loadedProps_, [&](const auto& entry) { return entry.second.failed && !placed(entry.first); });
}

int32_t SceneStage::ClipDecoders() const {
  int32_t decoders = visitor_ && visitor_->clip ? 1 : 0;
  for (const auto& [name, playback] : propPlaybacks_) decoders += playback.clip ? 1 : 0;
  return decoders;
}

// One brush serves all shadows, so its centre, radii and opacity are set before each fill. The
// ellipse is flat: a radius of 100 gives a half height of 16.
void SceneStage::DrawItemShadow(gfx::Canvas& canvas, float x, float y, float radius, float opacity) {
  if (!itemShadowMade_) {
    const gfx::GradientStop stops[] = {{0, {0, 0, 0, 0.42f}}, {1, {0, 0, 0, 0}}};
    itemShadow_ = gfx::Brush::RadialGradient({0, 0}, {0, 0}, 1, 1, stops);
    itemShadowMade_ = true;
  }
  itemShadow_.SetCentre({x, y});
  itemShadow_.SetRadii(radius, 0.16f * radius);
  itemShadow_.SetOpacity(opacity);
  canvas.FillEllipse({{x, y}, radius, 0.16f * radius}, itemShadow_);
}

// Draws in list order, so later props cover earlier ones. The result counts props whose read is
// pending, a failed one being checked again included, and clip props that have no picture yet.
int32_t SceneStage::DrawProps(const Drawing& drawing, const std::vector<PropPlacement>& props, double nowMs) {
  gfx::Canvas& canvas = drawing.canvas;
  const gfx::Matrix& transform = drawing.transform;
  const float W = drawing.frameWidth, H = drawing.frameHeight;
  int32_t loading = 0;
  for (size_t i = 0; i < props.size(); ++i) {
    const PropPlacement& placement = props[i];
    PropItem* item = LoadProp(placement);
    if (!item) {
      if (loadedProps_[placement.name].pending) ++loading;
      continue;
    }
    const PropPose pose = PlaceProp(*item, placement, W, H, nowMs);
    const gfx::Bitmap* picture = &item->sheet;
    gfx::Rect cell = item->SheetCell(pose.frame);
    const gfx::Rect* source = &cell;
    if (!item->clipPath.empty()) {
      auto [found, made] = propPlaybacks_.try_emplace(placement.name);
      PropPlayback& playback = found->second;
      // Noted only when the playback is made, because Sync compares it with the placement's
      // present start to find out whether the playback is out of date.
      if (made) playback.start = QuantisedClipStart(*item, placement.start);
      if (!playback.clip) {
        // Made one frame ahead of the frame wanted and without waiting, so adding a prop never
        // holds up a frame; it shows from the first frame it has decoded.
        playback.clip = std::make_shared<ClipDecoder>(item->clipPath, static_cast<int32_t>(item->frameW),
                                                      static_cast<int32_t>(item->frameH), 4, true, item->count,
                                                      (pose.frame + 1) % item->count, item->fps, false);
        playback.bitmap = gfx::Bitmap::Create(playback.clip->Width(), playback.clip->Height());
        playback.uploaded = -1;
      }
      ClipFrame frame;
      const int32_t given = playback.clip->GetFrame(pose.frame, frame);
      // Copies only when the decoder gives another frame than the one in the bitmap. If the copy
      // fails, uploaded stays as it was and the earlier picture is drawn.
      if (given >= 0 && given != playback.uploaded && playback.bitmap &&
          Succeeded(playback.bitmap.CopyFromMemory(frame->data(), playback.clip->Width() * 4))) {
        playback.uploaded = given;
        playback.frameHold = std::move(frame);
      }
      // With no frame given the prop is left out of this picture, but it counts as loading only if
      // it has never had one.
      if (given < 0 || playback.uploaded < 0) {
        if (playback.uploaded < 0) ++loading;
        continue;
      }
      picture = &playback.bitmap;
      // A clip's bitmap holds just one frame, so it is drawn whole, while a sheet needs its cell.
      source = nullptr;
    }

    const float D = pose.scale;
    const float drawnW = item->frameW * D, drawnH = item->frameH * D;
    // The axes say how far the prop goes per +1 of its place, which counts in frame widths
    // across and frame heights up, whatever the prop's own size.
    drawing.boxes.Record(PreviewProp + static_cast<int32_t>(i),
                    {std::max(0.0f, pose.boxLeft), std::max(0.0f, pose.top), std::min(W, pose.boxLeft + drawnW),
                     std::min(H, pose.top + drawnH)},
                    transform, {W, 0}, {0, -H}, transform);

    canvas.SetTransform(transform);
    // Without feet for this frame the shadow lies under the anchor and is sized from the drawn
    // width.
    float shadowX = pose.footX, radius = std::max(6.0f, drawnW * 0.35f);
    if (const FeetEntry* feet = item->FeetAt(pose.frame)) {
      radius = std::max(6.0f, feet->w * D * 0.55f);
      shadowX = feet->x * D + pose.left;
      // The feet are measured in the unmirrored picture, so they are reflected about footX like
      // the box: with footX 500, 460 becomes 540.
      if (pose.mirrored) shadowX = 2 * pose.footX - shadowX;
    }
    // Drawn before the prop and without its turn, so the shadow stays flat beneath it.
    DrawItemShadow(canvas, shadowX, pose.footY, radius, 1);

    gfx::Matrix place = gfx::Matrix::Identity();
    // The mirroring comes first, then the turn about the foot point, then the camera's transform.
    // The foot point stays in place under the first two.
    if (pose.mirrored) place = gfx::Matrix::Scale(-1, 1, {pose.footX, 0});
    if (placement.turn != 0) place = place * gfx::Matrix::Rotation(-placement.turn, {pose.footX, pose.footY});
    canvas.SetTransform(place * transform);
    canvas.DrawBitmap(*picture, {pose.left, pose.top, pose.left + drawnW, pose.top + drawnH}, 1,
                       gfx::Interpolation::Linear, source);
    canvas.SetTransform(transform);
  }
  // Runs after the drawing and also for an empty list, which releases the remaining playbacks.
  Sync(props);
  return loading;
}

void SceneStage::DrawVisitor(const Drawing& drawing, const ItemFit& fit, float every, bool ghost, double nowMs) {
  if (!visitor_) return;
  gfx::Canvas& canvas = drawing.canvas;
  const gfx::Matrix& transform = drawing.transform;
  AnimatedItem& v = *visitor_;
  // The cycle starts at the first drawing after a load or a restart, so time spent reading does
  // not use up the visit.
  if (visitStart_ < 0) visitStart_ = nowMs;
  const float W = drawing.frameWidth, H = drawing.frameHeight;
  const VisitorPose pose = PlaceVisitor(v, fit, every, visitStart_, nowMs, W, H);
  if (!pose.shown) return;
  const float D = pose.scale;
  const FeetEntry* feet = v.FeetAt(pose.frame);

  gfx::Rect box{std::max(0.0f, pose.left), std::max(0.0f, pose.top), std::min(W, pose.left + pose.drawnW),
                std::min(H, pose.top + pose.drawnH)};
  if (feet) {
    // With known feet the box closes in on the figure instead of spanning the whole drawn area.
    // Feet 100 wide at scale 0.5 in an area 1000 high give max(60, 120) = 120 to either side.
    const float half = std::max(feet->w * D * 1.2f, pose.drawnH * 0.12f);
    box.left = std::max(0.0f, feet->x * D + pose.x - half);
    box.right = std::min(W, feet->x * D + pose.x + half);
  }
  // The visitor's place counts in frame widths both ways, so its axes are a frame width long.
  drawing.boxes.Record(PreviewVisitor, box, transform, {W, 0}, {0, -W}, transform);

  canvas.SetTransform(transform);
  // Pushed before the turn is set, so the clip stays upright while the visitor turns inside it. No
  // return may come between here and the pop at the end.
  if (v.window)
    canvas.PushAxisAlignedClip({pose.left, pose.top, pose.left + pose.drawnW, pose.top + pose.drawnH},
                                gfx::Antialias::Aliased);
  const float opacity = pose.fade * (ghost ? 0.45f : 1.0f);
  if (feet) DrawItemShadow(canvas, feet->x * D + pose.x, feet->y * D + pose.y, std::max(8.0f, feet->w * D * 0.55f), opacity);
  if (fit.turn != 0) {
    // Turns about the feet's x when it is known, else about the middle of the area, and at half
    // the area's height in both cases.
    const gfx::Point centre{feet ? feet->x * D + pose.x : pose.left + pose.drawnW / 2, pose.top + pose.drawnH / 2};
    canvas.SetTransform(gfx::Matrix::Rotation(fit.turn * Degrees, centre) * transform);
  }
  // Uses the frame's size times D, not the drawn area, because a move list scales the figure
  // within that area.
  const gfx::Rect destination{pose.x, pose.y, pose.x + v.frameW * D, pose.y + v.frameH * D};
  if (v.clip) {
    // The clip takes clipFrame and the sheet takes frame; the two differ on a glide's way back.
    // Without a frame to show, only the shadow is drawn.
    if (ItemShowFrame(v, pose.clipFrame))
      canvas.DrawBitmap(v.clipBitmap, destination, opacity, gfx::Interpolation::Linear);
  } else {
    const gfx::Rect cell = v.SheetCell(pose.frame);
    canvas.DrawBitmap(v.sheet, destination, opacity, gfx::Interpolation::Linear, &cell);
  }
  canvas.SetTransform(transform);
  if (v.window) canvas.PopAxisAlignedClip();
}
