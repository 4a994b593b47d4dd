// The props and the room visitor as one stage of the frame: what is loaded for the frame's
// choices, the playbacks of placed clip props, and their drawing between the room and the
// person. Private to the engine.
//
// Threads: the engine thread only. The loader reads the files on a thread of its own; what it
// read is taken at the next Step (or WaitForItems).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/preview_boxes.h"
#include "engine/scene_items.h"

class SceneStage {
 public:
  explicit SceneStage(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Once a frame after the choices: takes the loader's finished reads, loads a changed
  // visitor, restarts the visit on the visitor-now request and asks again after failed props
  // now and then.
  void Step(const std::string& visitorName, bool visitorNow, double nowMs);
  // Drops the playbacks of props that left `props` or changed their start's quarter.
  void Sync(const std::vector<PropPlacement>& props);
  // Something of the scene shows with these props placed.
  bool Shown(const std::vector<PropPlacement>& props) const { return !props.empty() || visitor_ != nullptr; }
  bool HasVisitor() const { return visitor_ != nullptr; }

  // What one drawing call borrows from the frame: the canvas inside its drawing pass, the
  // camera frame's size, its transform to the output and the boxes it records into.
  struct Drawing {
    gfx::Canvas& canvas;
    PreviewBoxes& boxes;
    float frameWidth = 0, frameHeight = 0;
    const gfx::Matrix& transform;
  };
  // The props in their order; returns how many are still loading.
  int32_t DrawProps(const Drawing& drawing, const std::vector<PropPlacement>& props, double nowMs);
  // The visitor by its fit, every `every` seconds, see-through as a ghost.
  void DrawVisitor(const Drawing& drawing, const ItemFit& fit, float every, bool ghost, double nowMs);

  // The loaded prop of a placement; null while it is being read or when it cannot be.
  PropItem* LoadProp(const PropPlacement& placement);
  // Waits (up to `milliseconds`) until the loader has nothing left to read and takes what it
  // read; for tests and benchmarks that need every item in place.
  bool WaitForItems(double milliseconds);
  // The clip decoders the scene holds open.
  int32_t ClipDecoders() const;

 private:
  PropLoader& Loader();
  void TakeLoaded();
  void LoadVisitor(const std::string& name);
  void DrawItemShadow(gfx::Canvas& canvas, float x, float y, float radius, float opacity);

  struct LoadedProp {
    std::unique_ptr<PropItem> item;
    bool pending = false;      // a read is queued
    bool failed = false;       // the last read found nothing usable
    std::string failedStamp;   // the files' stamp at that read
    double checkedMs = 0;      // when the failure was last looked at
  };
  std::filesystem::path folder_;
  std::unique_ptr<PropLoader> loader_;
  std::map<std::string, LoadedProp> loadedProps_;
  std::map<std::string, PropPlayback> propPlaybacks_;
  std::unique_ptr<AnimatedItem> visitor_;
  std::string loadedVisitorName_;
  double visitStart_ = -1;  // ms; -1: the next visit starts at the next frame
  gfx::Brush itemShadow_;
  bool itemShadowMade_ = false;
};
