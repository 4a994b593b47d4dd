// Props and the room visitor: the items read from their pack descriptions, where each is
// drawn at a given time, and the loader thread that reads and probes them, so that reading
// files and waiting for a clip's first frame never happen on the engine thread. Private to
// the engine.
//
// Threads: the items and the placement functions belong to whoever holds them (the loader
// thread while it reads an item, then the engine thread). PropLoader's Request and
// TakeFinished are called by the engine thread; its own thread does the reading.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/clip_decoder.h"
#include "figures/figures.h"
#include "platform/gfx/gfx.h"

// Where a figure's feet are in one frame, source pixels.
struct FeetEntry {
  float x = 0, y = 0, w = 0;
  bool valid = false;
};

// Limits on what a description may ask for before anything is allocated.
constexpr int32_t MaxItemFrames = 100'000;
constexpr float MaxItemFrameSide = 4096;

// The visitor, and the first part of every prop.
struct AnimatedItem {
  gfx::Bitmap sheet;
  float frameW = 0, frameH = 0;
  int32_t cols = 8;
  int32_t count = 0;
  double fps = 15;
  // Visitor fields.
  bool window = false;
  float glide = -1;
  int32_t freeze = 0;
  float boxX = 0, boxW = 1;
  std::vector<float> cx;
  std::vector<double> move;
  float figY = 0, figH = 1;
  std::vector<FeetEntry> feet;
  // A clip item's decoder and the frame last copied into clipBitmap.
  std::shared_ptr<ClipDecoder> clip;
  int32_t shownFrame = -1;
  gfx::Bitmap clipBitmap;
  ClipFrame frameHold;

  // The frame's feet when the list has a valid entry for it, else null.
  const FeetEntry* FeetAt(int32_t frame) const;
  // The sheet's cell of a frame, in sheet pixels.
  gfx::Rect SheetCell(int32_t frame) const;
};

struct PropItem : AnimatedItem {
  float srcH = 1080;
  float anchorX = 0, anchorY = 0;
  float stride = -1;
  float faces = 1;
  std::vector<double> propMove;
  std::filesystem::path clipPath;  // empty for a sheet prop
};

// The playback of one placed clip prop.
struct PropPlayback {
  float start = 0;  // the quantised start it was made for
  std::shared_ptr<ClipDecoder> clip;
  gfx::Bitmap bitmap;
  ClipFrame frameHold;
  int32_t uploaded = -1;
};

// The "feet" array's text: one entry per frame, `null` or [x, y, w]; at most maxEntries.
std::vector<FeetEntry> ParseFeet(std::string_view text, int32_t maxEntries);
// The keys of "visitor_<name>.json" and of "prop_<name>.json" into the item; false when the
// text is empty or its sizes or counts are out of bounds (the item then stays unusable).
bool ReadVisitorDescription(std::string_view text, AnimatedItem& item);
bool ReadPropDescription(std::string_view text, PropItem& item);

// A clip prop's start offset reduced to its clip's length and snapped down to a quarter of
// it, in milliseconds; a sheet prop's start unchanged.
float QuantisedClipStart(const PropItem& item, float start);

// Where prop `placement` stands at time tMs (milliseconds) on a W × H camera frame.
struct PropPose {
  int32_t frame = 0;
  float scale = 1;  // D: source pixels to camera pixels
  float footX = 0, footY = 0;
  float left = 0, top = 0;
  float boxLeft = 0;  // the drawn box's left, mirrored with the figure
  bool mirrored = false;
  float speed = 0;  // camera-frame widths a second while it walks
};
PropPose PlaceProp(const PropItem& item, const PropPlacement& placement, float W, float H, double tMs);

// Where the visitor is at time tMs of a visit cycle that started at visitStartMs.
struct VisitorPose {
  bool shown = false;
  int32_t frame = 0;      // the animation's frame (feet, sheet cell)
  int32_t clipFrame = 0;  // the clip's frame (a glide's way back is the clip's second half)
  float scale = 1;        // D
  float x = 0, y = 0;     // where the frame's top left is drawn
  float left = 0, top = 0, drawnW = 0, drawnH = 0;
  float fade = 1;
};
VisitorPose PlaceVisitor(const AnimatedItem& visitor, const ItemFit& fit, float every, double visitStartMs,
                         double tMs, float W, float H);

// Reads props and visitors on a thread of its own: the description, then for a clip item a
// probe of its clip (up to 3 s for the first frame), else its picture sheet. Logs what it
// found, once per reading. A finished read comes back through TakeFinished with the item,
// or none when it cannot be read, and the stamp of its files; a request that names the
// stamp of a failed read comes back only when the files changed since.
class PropLoader {
 public:
  enum class Kind { Prop, Visitor };
  struct Finished {
    Kind kind = Kind::Prop;
    std::string name;
    std::string stamp;  // the sizes and times of the item's files when it was read
    std::unique_ptr<PropItem> prop;
    std::unique_ptr<AnimatedItem> visitor;
  };

  // firstFolder: where built-in items lie (the executable's folder); the packs folder after it.
  explicit PropLoader(std::filesystem::path firstFolder);
  ~PropLoader();
  PropLoader(const PropLoader&) = delete;
  PropLoader& operator=(const PropLoader&) = delete;

  // Engine thread. Queues a read; with a failed read's stamp, only reads when it changed.
  void Request(Kind kind, const std::string& name, const std::string& failedStamp = {});
  std::vector<Finished> TakeFinished();
  // True while a request is queued or being read.
  bool Busy() const;

  // The stamp of an item's files, "" when its description is not found.
  static std::string Stamp(Kind kind, const std::string& name, const std::filesystem::path& firstFolder);
  // The reading itself, on the caller's thread.
  static std::unique_ptr<PropItem> LoadPropNow(const std::string& name, const std::filesystem::path& firstFolder);
  static std::unique_ptr<AnimatedItem> LoadVisitorNow(const std::string& name,
                                                      const std::filesystem::path& firstFolder);

 private:
  struct Job {
    Kind kind;
    std::string name;
    std::string failedStamp;
  };
  void Thread();

  const std::filesystem::path firstFolder_;
  // Guarded by mutex_: the queue, what is being read, the finished reads and the stop flag.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  int32_t reading_ = 0;
  std::vector<Finished> finished_;
  bool stop_ = false;
  std::thread thread_;
};

// A clip item's frame `index` in its clipBitmap (the decoder may give a slightly earlier
// one); false when the item has no clip or nothing to show yet.
bool ItemShowFrame(AnimatedItem& item, int32_t index);

// Drops a decoder on a short thread of its own, so a decode thread that takes time to stop
// never holds up the caller.
void ReleaseDecoderLater(std::shared_ptr<ClipDecoder> decoder);
