// Props and the visitor: their descriptions, where each stands at a given time, and the
// loader thread that reads them.
#include "engine/scene_items.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "base/base.h"
#include "base/debug_switches.h"
#include "figures/pack_items.h"
#include "platform/core/jobs.h"
#include "platform/picture/picture.h"

namespace fs = std::filesystem;
using figures::CheckedCount;
using figures::CheckedMeasure;
using figures::JsonBool;
using figures::JsonNumber;
using figures::JsonSection;
using figures::ParseNumbers;

namespace {

// x mod m in 0..m for m > 0, also for a negative x.
double PositiveMod(double x, double m) {
  // fmod keeps the sign of x, so -1 mod 4 comes out as -1 and becomes 3 here. A tiny negative
  // remainder can round up to m itself when m is added, so a caller that makes an index of the
  // result still has to limit it.
  const double r = std::fmod(x, m);
  return r < 0 ? r + m : r;
}

// A number from a description that feeds drawing: finite, else the fallback.
double Finite(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// A number that is not finite becomes 0 instead of being dropped, so entry i keeps standing for
// frame i. The keys that hold two numbers pass a limit of 3, so that a longer list still fails
// their size() == 2 test.
template <typename T>
std::vector<T> FiniteNumbers(std::string_view section, size_t limit) {
  std::vector<double> numbers = ParseNumbers(section);
  if (numbers.size() > limit) numbers.resize(limit);
  std::vector<T> out;
  out.reserve(numbers.size());
  for (double n : numbers) out.push_back(static_cast<T>(Finite(n, 0)));
  return out;
}

bool SheetOnly() { return DebugSwitchSet(DebugSwitch::SheetOnly); }

// The frame size and count that every item has; false when out of bounds.
bool ReadFrameKeys(std::string_view text, AnimatedItem& item, double defaultCols, double defaultFps) {
  // A missing size reads as 0, and negative sizes within the bounds pass too; ValidSizes turns
  // both away later. A false return can leave the item partly filled.
  const double frameW = JsonNumber(text, "frameW", 0), frameH = JsonNumber(text, "frameH", 0);
  if (!CheckedMeasure(frameW, -MaxItemFrameSide, MaxItemFrameSide) ||
      !CheckedMeasure(frameH, -MaxItemFrameSide, MaxItemFrameSide))
    return false;
  item.frameW = static_cast<float>(frameW);
  item.frameH = static_cast<float>(frameH);
  const double count = JsonNumber(text, "count", 0);
  if (!CheckedCount(count, INT32_MIN, MaxItemFrames, item.count)) return false;
  // cols stays at least 1 because SheetCell divides by it, and fps at least 1 because the
  // durations divide by it. A fraction of a column is cut off: 7.9 gives 7.
  const double cols = Finite(JsonNumber(text, "cols", defaultCols), 1);
  item.cols = static_cast<int32_t>(std::clamp(std::trunc(cols), 1.0, static_cast<double>(MaxItemFrames)));
  item.fps = std::clamp(Finite(JsonNumber(text, "fps", defaultFps), 1), 1.0, MaxClipFps);
  // The count has to be set before this line, as it limits the length of the feet list.
  item.feet = ParseFeet(JsonSection(text, "feet", '[', ']'), std::max(item.count, 0));
  return true;
}

// Asked apart from the reading because the description readers also succeed with a zero or
// negative count or size. The loaders require both before they open a clip or a sheet.
bool ValidSizes(const AnimatedItem& item) { return item.count >= 1 && item.frameW >= 1 && item.frameH >= 1; }

// No path and a picture that does not decode both give an empty bitmap, which the loaders test
// for.
gfx::Bitmap LoadSheet(const fs::path& path) {
  if (path.empty()) return {};
  picture::BgraPicture decoded;
  if (Failed(DecodePictureFile(path, decoded, "engine: "))) return {};
  return gfx::Bitmap::FromMemory(decoded.pixels.data(), decoded.stride, decoded.width, decoded.height,
                                 gfx::AlphaMode::Premultiplied);
}

// Makes the item's clip decoder and its bitmap once the first frame is there.
HRESULT OpenItemClip(AnimatedItem& item, const fs::path& path) {
  // The sizes and the count go straight to the decoder, so ValidSizes must hold before this call.
  // A decoder without a first frame is dropped at once, but when only the bitmap fails the decoder
  // stays in the item and the caller has to clear it.
  item.clip = std::make_shared<ClipDecoder>(path, static_cast<int32_t>(item.frameW), static_cast<int32_t>(item.frameH),
                                            8, false, item.count, 0, item.fps, true);
  if (!item.clip->HasStartFrame()) {
    item.clip.reset();
    return E_FAIL;
  }
  // -1 matches no frame, so the first ItemShowFrame cannot return early and has to copy a picture.
  item.shownFrame = -1;
  item.clipBitmap = gfx::Bitmap::Create(item.clip->Width(), item.clip->Height());
  return item.clipBitmap ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

const FeetEntry* AnimatedItem::FeetAt(int32_t frame) const {
  // The list may be shorter than the animation, so a frame past its end counts as one without
  // feet.
  if (frame < 0 || static_cast<size_t>(frame) >= feet.size() || !feet[static_cast<size_t>(frame)].valid) return nullptr;
  return &feet[static_cast<size_t>(frame)];
}

// Cells run left to right, then down. With 8 columns and frames of 100 x 200, frame 10 is column 2
// of row 1: {200, 200, 300, 400}. cols must not be 0.
gfx::Rect AnimatedItem::SheetCell(int32_t frame) const {
  const float x = static_cast<float>(frame % cols) * frameW, y = static_cast<float>(frame / cols) * frameH;
  return {x, y, x + frameW, y + frameH};
}

// Scans the inside of the array and adds one entry per `null` or bracket pair, passing over commas
// and blanks. An entry that cannot be used is added as invalid, not skipped, so the index stays
// the frame number: "null,[10,20,5]" gives an invalid entry 0 and a valid entry 1.
std::vector<FeetEntry> ParseFeet(std::string_view text, int32_t maxEntries) {
  std::vector<FeetEntry> feet;
  size_t i = 0;
  while (i < text.size() && feet.size() < static_cast<size_t>(std::max(maxEntries, 0))) {
    if (text[i] == 'n') {
      feet.push_back({});
      // Steps over the four letters of null.
      i += 4;
    } else if (text[i] == '[') {
      const size_t close = text.find(']', i);
      // Without a closing bracket the entry takes the rest of the text, and the scan then ends.
      const size_t end = close == std::string_view::npos ? text.size() : close;
      const std::vector<double> n = ParseNumbers(text.substr(i + 1, end - i - 1));
      FeetEntry entry;
      if (n.size() == 3 && std::isfinite(n[0]) && std::isfinite(n[1]) && std::isfinite(n[2])) {
        entry = {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]), true};
      }
      feet.push_back(entry);
      i = end + 1;
    } else {
      ++i;
    }
  }
  return feet;
}

bool ReadVisitorDescription(std::string_view text, AnimatedItem& item) {
  if (text.empty() || !ReadFrameKeys(text, item, 8, 15)) return false;
  item.window = JsonBool(text, "window");
  // The placement tests glide >= 0, so a negative value means no gliding, while 0 does glide.
  item.glide = static_cast<float>(std::clamp(Finite(JsonNumber(text, "glide", -1), -1), -1.0, 1e4));
  const double freeze = Finite(JsonNumber(text, "freeze", item.count - 1.0), item.count - 1.0);
  // PlaceVisitor divides by freeze, so it is at least 1 even for a single frame. With 30 frames, 0
  // becomes 1 and 99 becomes 29.
  item.freeze = static_cast<int32_t>(std::clamp(std::trunc(freeze), 1.0, std::max(item.count - 1.0, 1.0)));
  const size_t perFrame = static_cast<size_t>(std::max(item.count, 0));
  const std::vector<float> box = FiniteNumbers<float>(JsonSection(text, "box", '[', ']'), 3);
  // A width of 0 or less keeps the default of 1, because the glide divides by boxW.
  if (box.size() == 2 && box[1] > 0) item.boxX = box[0], item.boxW = box[1];
  item.cx = FiniteNumbers<float>(JsonSection(text, "cx", '[', ']'), perFrame);
  item.move = FiniteNumbers<double>(JsonSection(text, "move", '[', ']'), perFrame);
  const std::vector<float> fig = FiniteNumbers<float>(JsonSection(text, "fig", '[', ']'), 3);
  if (fig.size() == 2 && fig[1] > 0) item.figY = fig[0], item.figH = fig[1];
  return true;
}

bool ReadPropDescription(std::string_view text, PropItem& item) {
  if (text.empty() || !ReadFrameKeys(text, item, 12, 24)) return false;
  // At least 1, because PlaceProp divides the frame height by it.
  item.srcH = static_cast<float>(std::clamp(Finite(JsonNumber(text, "srcH", 1080), 1080), 1.0, 1e6));
  item.stride = static_cast<float>(std::clamp(Finite(JsonNumber(text, "stride", -1), -1), -1.0, 1e3));
  // Only the sign counts. It is later multiplied into directions and offsets, so it has to be
  // exactly 1 or -1.
  item.faces = Finite(JsonNumber(text, "faces", 1), 1) < 0 ? -1.0f : 1.0f;
  // Goes into propMove, not into the inherited move list, which PlaceVisitor reads.
  item.propMove = FiniteNumbers<double>(JsonSection(text, "move", '[', ']'), static_cast<size_t>(std::max(item.count, 0)));
  const std::vector<float> anchor = FiniteNumbers<float>(JsonSection(text, "anchor", '[', ']'), 3);
  if (anchor.size() == 2) {
    item.anchorX = anchor[0], item.anchorY = anchor[1];
  } else {
    // Without a proper pair the prop stands on the middle of its frame's bottom edge.
    item.anchorX = item.frameW / 2, item.anchorY = item.frameH;
  }
  return true;
}

float QuantisedClipStart(const PropItem& item, float start) {
  if (item.clipPath.empty()) return start;
  const double duration = std::max(item.count, 1) / std::max(item.fps, 1.0);
  const double q = duration / 4;
  const double reduced = PositiveMod(Finite(start, 0), duration);
  return static_cast<float>(std::floor(std::floor(reduced / q) * q * 1000 + 0.5) / 1000);
}

PropPose PlaceProp(const PropItem& item, const PropPlacement& placement, float W, float H, double tMs) {
  PropPose pose;
  const double ms = QuantisedClipStart(item, placement.start) * 1000.0 + tMs;
  const int32_t count = std::max(item.count, 1);
  // The upper limit catches a remainder that was rounded up to count itself.
  pose.frame = std::min(static_cast<int32_t>(PositiveMod(ms / 1000 * item.fps, count)), count - 1);
  const float D = H / item.srcH * placement.scale;
  pose.scale = D;

  float dir = 1, off = 0;
  const bool walks = placement.walk > 0.001f;
  if (walks) {
    // The stride counts in frame heights a second, 0.25 when none is given. A frame 400 high at
    // scale 1 covers 100 pixels a second, about 0.052 of a 1920 wide camera frame.
    const float speed = item.frameH * (item.stride > 0 ? item.stride : 0.25f) * D / W;
    const float half = 0.4f * placement.walk;
    if (speed > 0 && std::isfinite(speed)) {
      // A leg is the time for one crossing from -half to +half. p runs 0..1 on the way out and
      // 1..2 on the way back, and starts a quarter leg in. With half 0.4 and speed 0.1 a leg takes
      // 8 s: at 0 s p is 0.25 and the offset -0.2, and at 6 s p reaches 1, where the prop turns at
      // 0.4.
      const double leg = 2 * half / speed;
      const double p = std::fmod(PositiveMod(ms / 1000, 2 * leg) / leg + 0.25, 2.0);
      // Multiplying both by faces sends a prop that faces left to the left on its first leg, so it
      // is drawn unmirrored on the way out and mirrored on the way back.
      dir = (p < 1 ? 1.0f : -1.0f) * item.faces;
      off = static_cast<float>(((p < 1 ? p : 2 - p) * 2 - 1) * half * item.faces);
      pose.speed = speed;
    }
  }
  pose.mirrored = walks && dir != item.faces;

  const size_t frame = static_cast<size_t>(pose.frame);
  // The frame's own shift in source pixels; a list shorter than the animation gives 0 for the
  // remaining frames.
  const float g = frame < item.propMove.size() ? static_cast<float>(item.propMove[frame]) * D : 0;
  pose.footX = (placement.x + off) * W + W / 2 + (dir == item.faces ? g : -g);
  pose.footY = H * (1 - placement.y);
  pose.left = pose.footX - item.anchorX * D;
  pose.top = pose.footY - item.anchorY * D;
  // Mirroring about footX makes the right edge the left one. With footX 500, left 400 and a drawn
  // width of 300, the right edge 700 lands at 300.
  pose.boxLeft = pose.mirrored ? 2 * pose.footX - (item.frameW * D + pose.left) : pose.left;
  return pose;
}

// Turns the time into a frame b of the visit cycle, lays out the drawn area, then follows one of
// three courses: a move list, a glide, or a plain crossing. The move list wins when a glide is
// given as well. Once b is past the course's last frame, the pose returns with shown still false
// until the cycle starts again.
VisitorPose PlaceVisitor(const AnimatedItem& v, const ItemFit& fit, float every, double visitStartMs, double tMs,
                         float W, float H) {
  VisitorPose pose;
  const int32_t count = v.count;
  if (count < 1 || v.frameW < 1 || v.frameH < 1) return pose;
  const bool glides = v.glide >= 0;
  // A glide plays the frames in, rests on the last one for 0.8 s, and plays them back. With 30
  // frames at 15 fps that is 30 + 12 + 30 = 72 frames, so the period is at least 4.8 s and no
  // visit is cut short.
  const int32_t hold = glides ? static_cast<int32_t>(v.fps * 0.8) : 0;
  const int32_t frames = glides ? 2 * count + hold : count;
  // A day between visits at most, so the frame count of a cycle stays a whole number.
  const double period = std::max(std::clamp(Finite(every, 15), 0.0, 86400.0), frames / v.fps);
  const int32_t b = static_cast<int32_t>(v.fps * PositiveMod((tMs - visitStartMs) / 1000, period));

  float areaW = W, areaH = H, base = H, areaLeft = 0;
  // A window visitor gets a centred area 0.34 of the width, in its frame's proportions, with its
  // bottom edge at half the height.
  if (v.window) {
    areaW = 0.34f * W;
    areaH = v.frameH * areaW / v.frameW;
    base = H / 2;
    areaLeft = (W - areaW) / 2;
  }
  pose.drawnH = fit.scale * areaH;
  pose.drawnW = fit.scale * areaW;
  pose.left = areaLeft + areaW / 2 - pose.drawnW / 2 + fit.x * W;
  pose.top = base - fit.y * W - pose.drawnH;

  if (!v.move.empty()) {
    if (b >= count) return pose;
    const float rise = static_cast<float>(v.fps * 0.4);
    // Fades in and out over 0.4 s. At 15 fps that is 6 frames: b = 0 gives 1/6, b = 5 gives 1, and
    // the last frame gives 1/6 again.
    pose.fade = std::min({(b + 1) / rise, (count - b) / rise, 1.0f});
    pose.scale = v.figH * pose.drawnH / v.frameH;
    pose.y = v.figY * pose.drawnH + pose.top;
    // move holds the figure's centre as a fraction of the drawn width. A list that is too short
    // holds its last value.
    pose.x = static_cast<float>(v.move[std::min(static_cast<size_t>(b), v.move.size() - 1)]) * pose.drawnW + pose.left -
             v.frameW * pose.scale / 2;
    pose.frame = pose.clipFrame = b;
  } else if (glides) {
    if (b >= 2 * count + hold) return pose;
    if (b < count) {
      pose.frame = pose.clipFrame = b;
    } else if (b < count + hold) {
      pose.frame = pose.clipFrame = count - 1;
    } else {
      // The way back counts the animation's frame down while the clip's frame goes on rising. With
      // count 30 and hold 12, b = 42 gives frame 29 and clip frame 30, and b = 71 gives frame 0
      // and clip frame 59.
      pose.frame = 2 * count + hold - b - 1;
      pose.clipFrame = b - hold;
    }
    pose.scale = pose.drawnH / v.frameH;
    // The glide is worked out in units in which the drawn frame is boxW wide, so boxX, cx and
    // glide need no scaling before they are added.
    const float unit = v.frameW * pose.scale / v.boxW;
    const float rest = -0.2f * W / unit;
    // Adding the size of fit.x keeps the end points far out even when the visitor has been moved
    // sideways.
    const float far = (std::fabs(fit.x) + 0.5f) * W / unit + v.glide;
    const float freeze = static_cast<float>(v.freeze);
    float pos = rest;
    if (b < v.freeze) {
      // Runs from -far to rest over the first freeze frames, and the way out mirrors it from rest
      // to +far. With freeze 20, rest -2 and far 6, b = 0 gives -6, b = 10 gives -4 and b = 20
      // rests at -2; going out, frame 10 gives 2 and frame 0 gives 6.
      pos = (rest + far) * b / freeze - far;
    } else if (b >= count + hold && pose.frame < v.freeze) {
      pos = (freeze - pose.frame) * (far - rest) / freeze + rest;
    }
    const size_t f = static_cast<size_t>(pose.frame);
    // Subtracting the frame's own centre takes the figure's drift inside the picture out of the
    // path.
    const float centre = f < v.cx.size() ? v.cx[f] : 0;
    pose.x = pose.drawnW / 2 + pose.left - unit / 2 + (v.boxX + pos - centre) * unit;
    pose.y = pose.top;
  } else {
    if (b >= count) return pose;
    pose.scale = pose.drawnW / v.frameW;
    pose.y = pose.top;
    // More than one frame is needed because the crossing divides by count - 1.
    if (!v.window && pose.drawnW < W && count > 1) {
      const FeetEntry *first = nullptr, *last = nullptr;
      for (const FeetEntry& entry : v.feet) {
        if (!entry.valid) continue;
        if (!first) first = &entry;
        last = &entry;
      }
      // Feet that drift left through the frames make the figure cross to the left. With W 1000, a
      // drawn width of 400 and left 300, x runs from 0 to 600, or back from 600 to 0.
      const float s = first && last->x < first->x ? -1.0f : 1.0f;
      pose.x = (static_cast<float>(b) / (count - 1) - 0.5f) * s * (W - pose.drawnW) + pose.left;
    } else {
      pose.x = pose.left;
    }
    pose.frame = pose.clipFrame = b;
  }
  pose.shown = true;
  return pose;
}

// The decoder answers with the index it really delivers, and that index is what gets remembered.
// After a failed copy shownFrame keeps its old value, so the next call tries again.
bool ItemShowFrame(AnimatedItem& item, int32_t index) {
  if (!item.clip || !item.clipBitmap) return false;
  if (index == item.shownFrame) return true;
  ClipFrame frame;
  const int32_t found = item.clip->GetFrame(index, frame);
  if (found < 0) return false;
  if (found != item.shownFrame) {
    if (Failed(item.clipBitmap.CopyFromMemory(frame->data(), item.clip->Width() * 4))) return false;
    item.frameHold = std::move(frame);
  }
  item.shownFrame = found;
  return true;
}

void ReleaseDecoderLater(std::shared_ptr<ClipDecoder> decoder) {
  if (!decoder) return;
  try {
    // The job takes over this reference, so the caller no longer holds it when the decoder closes.
    StartJob("decoder close", [held = std::move(decoder)]() mutable { held.reset(); });
  } catch (const std::system_error&) {
    // No thread to spare: the decoder goes here instead (its destructor joins).
  }
}

// ---------------------------------------------------------------------------------------
// The loader.

PropLoader::PropLoader(fs::path firstFolder) : firstFolder_(std::move(firstFolder)) {
  // Started in the body, when the members the thread uses have been constructed.
  thread_ = std::thread([this] { Thread(); });
}

PropLoader::~PropLoader() {
  {
    // Set under the lock, so the thread cannot miss it between testing its condition and going to
    // sleep. The join then waits for a read in progress, while requests still queued are dropped.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

// Does not look for duplicates: the same name asked twice is read twice, so SceneStage keeps a
// pending mark for its props.
void PropLoader::Request(Kind kind, const std::string& name, const std::string& failedStamp) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({kind, name, failedStamp});
  }
  wake_.notify_one();
}

std::vector<PropLoader::Finished> PropLoader::TakeFinished() {
  std::lock_guard lock(mutex_);
  std::vector<Finished> taken;
  taken.swap(finished_);
  return taken;
}

// A read leaves reading_ in the same locked step that puts its result in finished_, so false means
// that the results are there to take.
bool PropLoader::Busy() const {
  std::lock_guard lock(mutex_);
  return !queue_.empty() || reading_ > 0;
}

std::string PropLoader::Stamp(Kind kind, const std::string& name, const fs::path& firstFolder) {
  const char* prefix = kind == Kind::Prop ? "prop_" : "visitor_";
  const fs::path folder = kind == Kind::Prop ? figures::FindPropFolder(name, firstFolder)
                                             : figures::FindVisitorFolder(name, firstFolder);
  // Not empty on purpose of the comparison in Thread, where an empty failed stamp means reading
  // regardless. A missing item thus counts as unchanged until its folder turns up.
  if (folder.empty()) return "missing";
  std::string stamp;
  for (const char* suffix : {".json", ".mp4", ".png"}) {
    const fs::path path = figures::ItemFileIn(folder, prefix, name, suffix);
    std::error_code error;
    // A file that has no path adds "0:0;", so adding or removing one of the three changes the
    // stamp.
    const auto size = path.empty() ? 0 : fs::file_size(path, error);
    const auto time = path.empty() || error ? fs::file_time_type() : fs::last_write_time(path, error);
    stamp += std::to_string(size) + ":" + std::to_string(time.time_since_epoch().count()) + ";";
  }
  return stamp;
}

// Tries the video first and falls back to the picture sheet. A clip prop returns with clipPath set
// and no sheet, and the drawing chooses between the two by clipPath.
std::unique_ptr<PropItem> PropLoader::LoadPropNow(const std::string& name, const fs::path& firstFolder) {
  const fs::path folder = figures::FindPropFolder(name, firstFolder);
  auto item = std::make_unique<PropItem>();
  const std::string text = figures::ReadItemText(folder, "prop_", name, ".json");
  const bool read = ReadPropDescription(text, *item);
  const bool usable = read && ValidSizes(*item);
  if (usable && !SheetOnly()) {
    const fs::path clip = figures::ItemFileIn(folder, "prop_", name, ".mp4");
    if (!clip.empty()) {
      bool delivered = false, hardware = false;
      {
        // The probe only tells whether the clip decodes; the drawing makes its own decoders.
        ClipDecoder probe(clip, static_cast<int32_t>(item->frameW), static_cast<int32_t>(item->frameH), 2, true,
                          item->count, 0, item->fps, true);
        delivered = probe.HasStartFrame();
        hardware = probe.Hardware();
      }
      if (delivered) {
        item->clipPath = clip;
        Log("prop %s: %d frames, %.0f x %.0f, video (%s decoding)", name.c_str(), item->count, item->frameW,
            item->frameH, hardware ? "hardware" : "software");
        return item;
      }
      Log("prop %s: its video cannot be read, using the picture", name.c_str());
    }
  }
  if (usable) {
    item->sheet = LoadSheet(figures::ItemFileIn(folder, "prop_", name, ".png"));
    if (item->sheet) {
      Log("prop %s: %d frames, %.0f x %.0f", name.c_str(), item->count, item->frameW, item->frameH);
      return item;
    }
  }
  Log("prop %s: cannot read it", name.c_str());
  return nullptr;
}

// Unlike a prop, the visitor keeps the decoder opened here, already holding frame 0 in its bitmap.
std::unique_ptr<AnimatedItem> PropLoader::LoadVisitorNow(const std::string& name, const fs::path& firstFolder) {
  const fs::path folder = figures::FindVisitorFolder(name, firstFolder);
  const std::string text = figures::ReadItemText(folder, "visitor_", name, ".json");
  if (text.empty()) {
    Log("visitor %s: no json", name.c_str());
    return nullptr;
  }
  auto item = std::make_unique<AnimatedItem>();
  const bool usable = ReadVisitorDescription(text, *item) && ValidSizes(*item);
  const char* glides = item->glide >= 0 ? ", glides" : "";
  if (usable && !SheetOnly()) {
    const fs::path clip = figures::ItemFileIn(folder, "visitor_", name, ".mp4");
    if (!clip.empty() && Succeeded(OpenItemClip(*item, clip)) && ItemShowFrame(*item, 0)) {
      Log("visitor %s: %d frames, %.0f x %.0f, video%s", name.c_str(), item->count, item->frameW, item->frameH, glides);
      return item;
    }
  }
  // A failed attempt can leave a decoder behind, and DrawVisitor would then choose the clip over
  // the sheet.
  item->clip.reset();
  item->clipBitmap = gfx::Bitmap();
  if (usable) {
    item->sheet = LoadSheet(figures::ItemFileIn(folder, "visitor_", name, ".png"));
    if (item->sheet) {
      Log("visitor %s: %d frames, %.0f x %.0f%s", name.c_str(), item->count, item->frameW, item->frameH, glides);
      return item;
    }
  }
  Log("visitor %s: cannot read it", name.c_str());
  return nullptr;
}

// Takes one job at a time and reads it without the lock, so requests and takers do not wait for
// files. A result is queued for failed and unchanged items too, without an item, which lets the
// requester clear its pending mark.
void PropLoader::Thread() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      // Counted in the same locked step as the pop, so Busy sees no gap between queued and
      // reading.
      ++reading_;
    }
    Finished done;
    done.kind = job.kind;
    done.name = job.name;
    try {
      done.stamp = Stamp(job.kind, job.name, firstFolder_);
      // A failed item whose files have not changed is not read (nor logged) again.
      const bool unchanged = !job.failedStamp.empty() && done.stamp == job.failedStamp;
      if (!unchanged) {
        if (job.kind == Kind::Prop) {
          done.prop = LoadPropNow(job.name, firstFolder_);
        } else {
          done.visitor = LoadVisitorNow(job.name, firstFolder_);
        }
      }
    } catch (const std::exception& error) {
      // An exception that left the thread function would end the process. Here it becomes a result
      // without an item.
      Log("prop loader: %s: %s", job.name.c_str(), error.what());
    }
    std::lock_guard lock(mutex_);
    finished_.push_back(std::move(done));
    --reading_;
  }
}
