// Torsos: their description, and the body's choice of clip and frame from the face, the
// voice and the presenter's pointer.
#include "engine/torso.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/base.h"
#include "engine/scene_items.h"
#include "figures/pack_items.h"

using figures::CheckedCount;
using figures::JsonBool;
using figures::JsonNumber;
using figures::JsonSection;
using figures::ParseNumbers;

namespace {

constexpr double GestureRest = 3;     // seconds before a gesture may start again
constexpr double PoseHoldAfter = 6;   // seconds a pose stays up after the pointer went
// Lies further before time zero than GestureRest, so a clip missing from lastPlayed counts as
// rested from the very first frame: 0 - (-10) is 10, and 3 is enough.
constexpr double NeverPlayed = -10;

// Needed ahead of clamps and casts, since std::clamp passes NaN through and casting NaN to an
// integer is undefined.
double FiniteOr(double value, double fallback) { return std::isfinite(value) ? value : fallback; }

// The quoted value of the first key `key` in the text; empty when missing.
std::string QuotedValue(std::string_view text, std::string_view key) {
  // The quotes belong to the needle, so a search for clip does not stop at "clips".
  const std::string needle = "\"" + std::string(key) + "\"";
  const size_t at = text.find(needle);
  if (at == std::string_view::npos) return {};
  const size_t colon = text.find(':', at + needle.size());
  if (colon == std::string_view::npos) return {};
  const size_t open = text.find('"', colon + 1);
  if (open == std::string_view::npos) return {};
  const size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, close - open - 1));
}

// A count from the description; 0 when it is no whole number within bounds.
int32_t Count(double value) {
  // The lower bound lets negative counts through, so callers must still set their own minimum, as
  // the clip, pose and column readers do.
  int32_t count = 0;
  return CheckedCount(value, INT32_MIN, MaxItemFrames, count) ? count : 0;
}

// Neck points and angles, one triple of numbers per frame.
void ReadNeck(const std::vector<double>& neck, int32_t frames, std::vector<gfx::Point>& points,
              std::vector<float>& values) {
  // The caller must have checked that neck holds at least 3 * frames numbers; nothing is checked
  // here. Frame 2 takes numbers 6, 7 and 8. A number that is not finite becomes 0, so one bad
  // entry cannot spoil the head's matrix.
  points.resize(static_cast<size_t>(frames));
  values.resize(static_cast<size_t>(frames));
  for (size_t i = 0; i < static_cast<size_t>(frames); ++i) {
    points[i] = {static_cast<float>(FiniteOr(neck[3 * i], 0)), static_cast<float>(FiniteOr(neck[3 * i + 1], 0))};
    values[i] = static_cast<float>(FiniteOr(neck[3 * i + 2], 0));
  }
}

double Seconds(const std::map<std::string, double>& lastPlayed, const std::string& name) {
  const auto it = lastPlayed.find(name);
  return it == lastPlayed.end() ? NeverPlayed : it->second;
}

// Starts a timer when the condition holds (keeping an earlier start), else stops it.
void Hold(double& since, bool condition, double now) {
  // -1 stands for a stopped timer. A condition true at 5.0 s and still true at 5.5 s keeps 5.0,
  // which is how ChooseGesture can ask for half a second without a break; one false frame starts
  // the wait over.
  if (!condition) {
    since = -1;
  } else if (since < 0) {
    since = now;
  }
}

// The head's move with a pose frame's neck against the first pose's first neck, in camera
// pixels (through the body transform).
// A mirrored pose is drawn turned about the vertical through the first neck point, and its
// neck with it.
gfx::Matrix NeckTransform(const Torso& torso, gfx::Point neck, float angle, const gfx::Matrix& body,
                          bool mirrored = false) {
  if (torso.poses.empty() || torso.poses[0].neckPoints.empty()) return gfx::Matrix::Identity();
  const gfx::Point first = torso.poses[0].neckPoints[0];
  const float turn = angle - torso.poses[0].neckValues[0];
  // Matrices apply from left to right: the first neck goes to the origin, turns there, then moves
  // to the frame's neck. The angles are in radians and Rotation takes degrees, hence the factor.
  gfx::Matrix local = gfx::Matrix::Translation(-first.x, -first.y) * gfx::Matrix::Rotation(turn * 57.29578f) *
                      gfx::Matrix::Translation(neck.x, neck.y);
  if (mirrored) {
    // The flip is its own inverse, so wrapping the move in it mirrors the move and leaves the head
    // itself unflipped. With first.x at 100, a neck that moves to 110 moves to 90 instead.
    const gfx::Matrix flip = gfx::Matrix::Scale(-1, 1, {first.x, 0});
    local = flip * local * flip;
  }
  gfx::Matrix back = body;
  // The head is drawn in camera pixels but the neck is described in torso pixels, so a point goes
  // back through the body, makes the move there and returns. A body transform without an inverse,
  // such as a zero scale, leaves the head where it is.
  if (!back.Invert()) return gfx::Matrix::Identity();
  return back * local * body;
}

}  // namespace

// Reads clips before poses and poses before the signature, because each later part is accepted by
// looking up the earlier ones. A bad optional part is dropped and the rest kept; null comes back
// for empty text, no loaded clip or no positive frame width.
std::unique_ptr<Torso> ReadTorso(const std::string& name, std::string_view text, const TorsoClipLoader& loadClip) {
  if (text.empty()) {
    Log("torso %s: no json", name.c_str());
    return nullptr;
  }
  auto torso = std::make_unique<Torso>();
  Torso& t = *torso;
  t.name = name;
  // A side that is not finite or is too large becomes 0, and for the width that makes the final
  // check refuse the torso.
  const auto side = [&](const char* key) {
    const double value = JsonNumber(text, key, 0);
    return std::isfinite(value) && std::fabs(value) <= MaxTorsoFrameSide ? static_cast<float>(value) : 0.0f;
  };
  t.frameW = side("frameW");
  t.frameH = side("frameH");
  t.cols = std::max(1, Count(JsonNumber(text, "cols", 8)));
  // The lower limit also keeps fps usable as a divisor in ReturnPoseFromHere.
  t.fps = std::clamp(FiniteOr(JsonNumber(text, "fps", 15), 15), 0.1, MaxClipFps);
  const std::string head = JsonSection(text, "head", '{', '}');
  t.headX = static_cast<float>(FiniteOr(JsonNumber(head, "x", 0), 0));
  t.headY = static_cast<float>(FiniteOr(JsonNumber(head, "y", 0), 0));
  t.headW = static_cast<float>(std::max(1.0, FiniteOr(JsonNumber(head, "w", 1), 1)));
  t.activity = JsonBool(text, "activity");
  t.fullLength = JsonBool(text, "fullLength");
  t.aimDrop = static_cast<float>(FiniteOr(JsonNumber(text, "aimDrop", 0), 0));
  // The range ends at the frame's full width unless the description gives exactly two numbers in
  // rising order.
  t.grabTo = t.frameW;
  const std::vector<double> grab = ParseNumbers(JsonSection(text, "grab", '[', ']'));
  if (grab.size() == 2 && grab[0] < grab[1]) t.grabFrom = static_cast<float>(grab[0]), t.grabTo = static_cast<float>(grab[1]);
  const std::vector<double> eyes = ParseNumbers(JsonSection(text, "eyes", '[', ']'));
  if (eyes.size() == 4) {
    t.eyeA = {static_cast<float>(eyes[0]), static_cast<float>(eyes[1])};
    t.eyeB = {static_cast<float>(eyes[2]), static_cast<float>(eyes[3])};
    t.hasEyes = true;
  }
  const std::string arms = JsonSection(text, "arms", '{', '}');
  const std::vector<double> shoulders = ParseNumbers(JsonSection(arms, "shoulders", '[', ']'));
  const std::vector<double> sleeve = ParseNumbers(JsonSection(arms, "sleeve", '[', ']'));
  const std::vector<double> skin = ParseNumbers(JsonSection(arms, "skin", '[', ']'));
  // The arms are taken whole or not at all: one list of the wrong length leaves hasArms unset.
  if (shoulders.size() == 4 && sleeve.size() == 3 && skin.size() == 3) {
    t.shoulderA = {static_cast<float>(shoulders[0]), static_cast<float>(shoulders[1])};
    t.shoulderB = {static_cast<float>(shoulders[2]), static_cast<float>(shoulders[3])};
    for (size_t i = 0; i < 3; ++i) {
      t.sleeve[i] = static_cast<float>(FiniteOr(sleeve[i], 0));
      t.skin[i] = static_cast<float>(FiniteOr(skin[i], 0));
    }
    t.hasArms = true;
  }

  // Clips: every quoted string of the "clips" object is a clip name; its count follows it.
  const std::string clips = JsonSection(text, "clips", '{', '}');
  const std::string exits = JsonSection(text, "exits", '{', '}');
  for (size_t open = clips.find('"'); open != std::string::npos;) {
    const size_t close = clips.find('"', open + 1);
    if (close == std::string::npos) break;
    const std::string clip = clips.substr(open + 1, close - open - 1);
    // Moves on to the next name before the count is checked, so that skipping a clip cannot repeat
    // the same name for ever.
    open = clips.find('"', close + 1);
    const int32_t frames = Count(JsonNumber(clips, clip, 0));
    if (frames < 1) continue;
    TorsoClip entry;
    entry.frames = frames;
    // One entry more than there are frames, because the description may name the position just
    // past the last frame: a 30 frame clip accepts 0 to 30.
    entry.exits.assign(static_cast<size_t>(frames) + 1, false);
    for (double n : ParseNumbers(JsonSection(exits, clip, '[', ']')))
      if (n >= 0 && n <= frames) entry.exits[static_cast<size_t>(n)] = true;
    if (loadClip(clip, frames, entry)) t.clips[clip] = std::move(entry);
  }

  // Poses, each object from a '{' to the next '}'.
  const std::string poses = JsonSection(text, "poses", '[', ']');
  for (size_t open = poses.find('{'); open != std::string::npos; open = poses.find('{', open + 1)) {
    const size_t close = poses.find('}', open);
    if (close == std::string::npos) break;
    const std::string_view object = std::string_view(poses).substr(open, close - open + 1);
    TorsoPose pose;
    pose.up = Count(JsonNumber(object, "up", 0));
    pose.angle = static_cast<float>(FiniteOr(JsonNumber(object, "angle", 0.5), 0.5));
    pose.left = JsonBool(object, "left");
    pose.clip = QuotedValue(object, "clip");
    const std::vector<double> neck = ParseNumbers(JsonSection(object, "neck", '[', ']'));
    // A pose needs a rise of at least one frame with a neck for every frame of it, since StepBody
    // and NeckTransform index these lists without checking. It also needs its own clip and an idle
    // clip to be loaded.
    if (pose.up >= 1 && neck.size() >= 3 * static_cast<size_t>(pose.up) && t.HasClip(pose.clip) && t.HasClip("idle")) {
      ReadNeck(neck, pose.up, pose.neckPoints, pose.neckValues);
      // One left pose switches the whole torso to separately drawn sides; without any, the left
      // side is shown by mirroring.
      t.anyPoseLeft = t.anyPoseLeft || pose.left;
      t.poses.push_back(std::move(pose));
    }
  }
  t.hasPoses = !t.poses.empty();

  const std::string signature = JsonSection(text, "signature", '{', '}');
  // The signature depends on poses because NeckTransform measures every head move from the first
  // pose's first neck.
  if (t.hasPoses && signature.find("\"clip\"") != std::string::npos) {
    TorsoSignature& s = t.signature;
    s.clip = QuotedValue(signature, "clip");
    const auto clip = t.clips.find(s.clip);
    const std::vector<double> neck = ParseNumbers(JsonSection(signature, "neck", '[', ']'));
    if (clip != t.clips.end() && clip->second.frames >= 2 && neck.size() >= 3 * static_cast<size_t>(clip->second.frames)) {
      s.frames = clip->second.frames;
      // The held frame defaults to the middle, 15 for a clip of 30 or 31 frames, and is kept
      // within the clip so that it can index the neck lists.
      const double hold = FiniteOr(JsonNumber(signature, "hold", s.frames / 2), s.frames / 2);
      s.hold = static_cast<int32_t>(std::clamp(std::trunc(hold), 0.0, s.frames - 1.0));
      s.holdFor = static_cast<float>(std::clamp(FiniteOr(JsonNumber(signature, "holdFor", 2), 2), 0.0, 3600.0));
      ReadNeck(neck, s.frames, s.neckPoints, s.neckValues);
      t.hasSignature = true;
    }
  }

  Log("torso %s: %zu clips, %.0f x %.0f%s", name.c_str(), t.clips.size(), t.frameW, t.frameH,
      t.hasPoses ? ", poses" : "");
  // Checked after the log line, so a refused torso still leaves its clip count and size in the
  // log, and before the bitmap is made.
  if (t.clips.empty() || t.frameW <= 0) return nullptr;
  t.picture.frame = gfx::Bitmap::Create(static_cast<int>(t.frameW), static_cast<int>(t.frameH));
  return torso;
}

// The rest is counted from the clip's start, not its end, because StepBody stores the start time
// in lastPlayed.
bool ClipRested(const std::map<std::string, double>& lastPlayed, const Torso& torso, double now,
                const std::string& name) {
  return torso.HasClip(name) && now - Seconds(lastPlayed, name) >= GestureRest;
}

// Turns a rising or raised pose round at double speed without a jump. Phase 1 is rising, 2 is up
// and 3 is returning; in phases 0 and 3 nothing changes. fastReturn also tells StepBody to raise a
// pose again once this return ends.
void ReturnPoseFromHere(BodyState& state, const Torso& torso, double now) {
  if ((state.posePhase != 1 && state.posePhase != 2) || torso.poses.empty()) return;
  const size_t index = static_cast<size_t>(std::clamp(state.poseIndex, 0, static_cast<int>(torso.poses.size()) - 1));
  const int32_t g = torso.poses[index].up;
  const double c = state.posePhase == 2 ? g - 1 : std::clamp((now - state.phaseStart) * torso.fps, 0.0, g - 1.0);
  state.posePhase = 3;
  state.fastReturn = true;
  // Dates the return back so that it begins at the height already reached. With a rise of 10
  // frames at 10 fps, stopped at frame 3, the start lies 0.3 s back; PoseFrameNow then gives 6
  // frames at double speed, so frame 16 and neck 3.
  state.phaseStart = now - (g - c - 1) / (2 * torso.fps);
}

namespace {

// The frame of the pose in use shown now, and the frame of its rise that the head follows.
struct PoseAt {
  int32_t frame = 0, neck = 0;
};
// A pose clip holds the rise in frames 0 to up - 1 and the return in up to 2 * up - 1. Necks exist
// for the rise alone, so the return reads them backwards: with up at 10, frame 10 uses neck 9 and
// frame 19 uses neck 0. Call it only while a pose is in use.
PoseAt PoseFrameNow(const BodyState& state, int32_t up, double now, double fps) {
  PoseAt at;
  if (state.posePhase == 1) {
    at.frame = at.neck = static_cast<int32_t>(std::clamp((now - state.phaseStart) * fps, 0.0, up - 1.0));
  } else if (state.posePhase == 2) {
    at.frame = at.neck = up - 1;
  } else {
    const double x = (now - state.phaseStart) * fps * (state.fastReturn ? 2 : 1);
    at.frame = x < 1 ? up : std::min(up + static_cast<int32_t>(x), 2 * up - 1);
    at.neck = std::clamp(2 * up - 1 - at.frame, 0, up - 1);
  }
  return at;
}

// The pose nearest to the pointer's elevation seen from the neck, and whether it is mirrored.
std::optional<std::pair<int, bool>> ChoosePose(const Torso& torso, const BodyInputs& in) {
  if (!torso.hasPoses || !in.pointer) return std::nullopt;
  const gfx::Point neck = torso.poses[0].neckPoints[0];
  const gfx::Point origin = in.body.TransformPoint({neck.x, neck.y + torso.aimDrop});
  // Picture y grows downwards, hence origin minus pointer. The absolute x gives both sides the
  // same scale: a pointer 100 across and 100 above is at about 0.785 radians on the left as on the
  // right.
  const float elevation = std::atan2(origin.y - in.pointer->y, std::fabs(in.pointer->x - origin.x));
  const bool left = in.pointer->x < origin.x;
  int best = -1;
  float bestDistance = 0;
  for (size_t i = 0; i < torso.poses.size(); ++i) {
    // With separately drawn sides, only poses of the pointer's side compete. If that side has
    // none, best stays -1 and the first pose is used.
    if (torso.anyPoseLeft && torso.poses[i].left != left) continue;
    const float distance = std::fabs(torso.poses[i].angle - elevation);
    if (best < 0 || distance < bestDistance) best = static_cast<int>(i), bestDistance = distance;
  }
  return std::make_pair(std::max(best, 0), left && !torso.anyPoseLeft);
}

// Whether the wearer is talking: a voice above 10 dB or a mouth that moves.
bool Talking(const BodyState& state) {
  if (!state.voiceHistory.empty() && state.voiceHistory.back().second > 10) return true;
  if (state.mouthHistory.empty()) return false;
  float low = state.mouthHistory.front().second, high = low;
  for (const auto& [time, value] : state.mouthHistory) low = std::min(low, value), high = std::max(high, value);
  // The history covers about the last 0.8 s, so this measures how far the mouth opened and closed
  // lately; a mouth held open does not count as talking.
  return high - low > 0.05f;
}

// The list must not be empty, or size() - 1 wraps round. ChooseGesture checks this first, and
// StepBody keeps the current clip in the list when it is the only one.
std::string PickAtRandom(BodyState& state, const std::vector<std::string>& names) {
  std::uniform_int_distribution<size_t> pick(0, names.size() - 1);
  return names[pick(state.random)];
}

// The gesture that starts now, or empty.
std::string ChooseGesture(BodyState& state, const Torso& torso, double now) {
  // The order is the priority: shrug, celebrate, then point on a voice burst, each only if rested.
  // Talking gestures come last and skip the rest check, so they can follow one another through a
  // long speech.
  const auto rested = [&](const char* name) { return ClipRested(state.lastPlayed, torso, now, name); };
  const auto held = [&](double since, double seconds) { return since >= 0 && now - since >= seconds; };
  if ((held(state.headTiltedSince, 0.5) || held(state.browsRaisedSince, 0.3)) && rested("shrug")) return "shrug";
  if ((held(state.mouthWideSince, 0.4) || held(state.loudVoiceSince, 0.3)) && rested("celebrate")) return "celebrate";
  if (now - state.lastVoiceBurst < 0.6 && rested("point")) return "point";
  if (!Talking(state)) return {};
  std::vector<std::string> candidates;
  for (const char* name : {"explain", "count"})
    if (torso.HasClip(name)) candidates.push_back(name);
  if (candidates.size() < 2 && torso.HasClip("point")) candidates.push_back("point");
  if (candidates.empty())
    for (const auto& [name, clip] : torso.clips)
      if (name != "idle") candidates.push_back(name);
  if (candidates.empty()) return {};
  // The last talking clip is removed only when another remains, so gestures vary where they can
  // and a sole candidate may repeat.
  if (candidates.size() >= 2) std::erase(candidates, state.lastTalkClip);
  state.lastTalkClip = PickAtRandom(state, candidates);
  return state.lastTalkClip;
}

int32_t ClipLength(const Torso& torso, const std::string& clip) {
  const auto it = torso.clips.find(clip);
  return it == torso.clips.end() ? 0 : it->second.frames;
}

}  // namespace

// Tries the signature, then the pose, then the clips, and returns at the first that applies. Clip
// time runs on during the first two, so a clip may already have ended when they finish. Times are
// in seconds.
BodyFrame StepBody(BodyState& state, const Torso& torso, const BodyInputs& in) {
  BodyFrame out;
  const double now = in.now, fps = torso.fps;

  // The signature move, on request, when no pose is up.
  if (torso.hasSignature) {
    const TorsoSignature& s = torso.signature;
    // A request made while a pose is in use is not taken, and flexTaken is not set for it.
    if (in.flexRequested && state.signatureStart < 0 && state.posePhase == 0) {
      state.signatureStart = now;
      out.flexTaken = true;
    }
    if (state.signatureStart >= 0) {
      const double u = std::max(0.0, (now - state.signatureStart) * fps);
      const double holdFrames = s.holdFor * fps;
      // Plays to the held frame, stays there, then goes on from it. With hold at 10 and 2 s at 15
      // fps, 30 frames are held: step 5 shows frame 5, step 25 shows 10 and step 45 shows 15.
      const double frame = u <= s.hold ? u : u <= s.hold + holdFrames ? s.hold : u - holdFrames;
      // When the move ends, control falls through to the pose and clips below, so this call still
      // yields a frame.
      if (frame >= s.frames) {
        state.signatureStart = -1;
        state.signatureFrame = -1;
      } else {
        const size_t i = static_cast<size_t>(frame);
        state.signatureFrame = static_cast<int>(i);
        out.clip = s.clip;
        out.frame = static_cast<int32_t>(i);
        out.head = NeckTransform(torso, s.neckPoints[i], s.neckValues[i], in.body);
        return out;
      }
    }
  }

  // The pointing pose.
  if (torso.hasPoses) {
    const std::optional<std::pair<int, bool>> chosen = ChoosePose(torso, in);
    // Aiming at another pose or side with the pointer pressed or held does not swap the picture at
    // once. The wish is stored, the present pose returns quickly, and the stored one rises after
    // it. Moves during the return do not alter the wish.
    if ((in.pointerPressed || in.pointerHeld) && chosen && (state.posePhase == 1 || state.posePhase == 2) &&
        (chosen->first != state.poseIndex || chosen->second != state.mirrored)) {
      state.requested = chosen;
      ReturnPoseFromHere(state, torso, now);
    }
    const int poses = static_cast<int>(torso.poses.size());
    bool riseAgain = false;
    // Reads poseIndex at each call, so after the index changes below it gives the new pose's
    // length.
    const auto g = [&] { return torso.poses[static_cast<size_t>(state.poseIndex)].up; };
    // A return takes as many frames as the rise: 10 frames at 10 fps last 1 s, or 0.5 s when fast.
    // Ending it before the next check lets a new rise start in the same frame, with no idle frame
    // between.
    if (state.posePhase == 3 && (now - state.phaseStart) * fps * (state.fastReturn ? 2 : 1) >= g()) {
      state.posePhase = 0;
      riseAgain = state.fastReturn;
    }
    if (state.posePhase == 0 && (in.pointing || riseAgain)) {
      // The stored wish comes first, then the pose nearest the pointer, then the last pose
      // unmirrored. A return started by StepBodyOnArtLayer stores no wish and so takes the second
      // way.
      const std::pair<int, bool> next = state.requested ? *state.requested : chosen ? *chosen : std::make_pair(state.poseIndex, false);
      state.poseIndex = std::clamp(next.first, 0, poses - 1);
      state.mirrored = !torso.anyPoseLeft && next.second;
      state.requested.reset();
      state.fastReturn = false;
      state.posePhase = 1;
      state.phaseStart = state.lastPointing = now;
      state.artLeft = -1;  // the art layer chooses its side afresh for the new pose
    }
    if (in.pointing) state.lastPointing = now;
    if (state.posePhase == 1 && (now - state.phaseStart) * fps >= g() - 1) state.posePhase = 2;
    if (state.posePhase == 2 && !in.pointing && now - state.lastPointing >= PoseHoldAfter) {
      state.posePhase = 3;
      state.phaseStart = now;
    }
    if (state.posePhase != 0) {
      const TorsoPose& pose = torso.poses[static_cast<size_t>(state.poseIndex)];
      const PoseAt at = PoseFrameNow(state, pose.up, now, fps);
      const size_t neck = static_cast<size_t>(at.neck);
      out.clip = pose.clip;
      out.frame = at.frame;
      out.mirrored = state.mirrored;
      out.head = NeckTransform(torso, pose.neckPoints[neck], pose.neckValues[neck], in.body, out.mirrored);
      return out;
    }
  }

  // Gestures, chosen only where a clip ends or the idle clip may be left.
  int32_t length = ClipLength(torso, state.currentClip);
  // A negative start counts as ended, as does an unknown clip with length 0, so the first call
  // chooses a clip at once.
  double e = state.clipStart >= 0 ? std::max(0.0, (now - state.clipStart) * fps) : length;
  // Also resets length and e, so the frame worked out at the end belongs to the new clip and is
  // its first.
  const auto start = [&](const std::string& clip) {
    state.currentClip = clip;
    state.clipStart = now;
    state.lastPlayed[clip] = now;
    length = ClipLength(torso, clip);
    e = 0;
  };
  if (torso.activity) {
    if (e >= length) {
      std::vector<std::string> names;
      // Leaves out the clip that just ended unless it is the only one.
      for (const auto& [name, clip] : torso.clips)
        if (torso.clips.size() < 2 || name != state.currentClip) names.push_back(name);
      start(PickAtRandom(state, names));
    }
  } else {
    const bool ended = e >= length;
    bool atExit = false;
    // Only idle may be left early, at its marked frames; a gesture plays to its end. With no
    // gesture due at such a frame, idle simply goes on.
    if (state.currentClip == "idle" && !ended) {
      const std::vector<bool>& exits = torso.clips.at("idle").exits;
      const size_t i = static_cast<size_t>(e);
      atExit = i < exits.size() && exits[i];
    }
    if (ended || atExit) {
      const std::string gesture = ChooseGesture(state, torso, now);
      if (!gesture.empty()) {
        start(gesture);
      } else if (ended) {
        // Without an idle clip, the first clip by name fills in.
        start(torso.HasClip("idle") ? std::string("idle") : torso.clips.begin()->first);
      }
    }
  }
  out.clip = state.currentClip;
  // The inner maximum keeps the upper limit from falling below 0 for an empty clip, which
  // std::clamp does not allow.
  out.frame = static_cast<int32_t>(std::clamp(e, 0.0, std::max(length - 1.0, 0.0)));
  return out;
}

// Adapts the frame from StepBody for a layer with its own pointer. Both share one pose phase and
// clock, so they rise and return together, but this layer picks its own side. It clears flexTaken
// so that one request is not reported twice.
BodyFrame StepBodyOnArtLayer(BodyState& state, const Torso& torso, const BodyInputs& in, const BodyFrame& shown) {
  BodyFrame out = shown;
  out.flexTaken = false;
  // The signature move and the gestures look the same on the art layer.
  if (!torso.hasPoses || state.posePhase == 0 || state.signatureStart >= 0) return out;
  const TorsoPose& pose = torso.poses[static_cast<size_t>(state.poseIndex)];
  const bool shownLeft = torso.anyPoseLeft ? pose.left : state.mirrored;

  // The side, from this layer's own pointer: chosen as the pose rises, kept while it is up.
  std::optional<bool> pointerLeft;
  if (const std::optional<std::pair<int, bool>> chosen = ChoosePose(torso, in))
    pointerLeft = torso.anyPoseLeft ? torso.poses[static_cast<size_t>(chosen->first)].left : chosen->second;
  // StepBody sets -1 at each new rise. With no pointer on this layer, the side opposite the shown
  // one is taken.
  if (state.artLeft < 0) state.artLeft = pointerLeft ? *pointerLeft : !shownLeft;
  const bool moved = in.pointer && (!state.artPointer || in.pointer->x != state.artPointer->x ||
                                    in.pointer->y != state.artPointer->y);
  state.artPointer = in.pointer;
  // The pointer itself must have moved, because the side is judged from the neck and a wearer
  // walking past a resting pointer would otherwise turn the pose. The old side stays during the
  // return; the next rise chooses again.
  if (moved && pointerLeft && *pointerLeft != (state.artLeft == 1) && (state.posePhase == 1 || state.posePhase == 2))
    ReturnPoseFromHere(state, torso, in.now);
  const bool left = state.artLeft == 1;

  const PoseAt at = PoseFrameNow(state, pose.up, in.now, torso.fps);
  if (!torso.anyPoseLeft) {
    const size_t neck = static_cast<size_t>(at.neck);
    out.frame = at.frame;
    out.mirrored = left;
    out.head = NeckTransform(torso, pose.neckPoints[neck], pose.neckValues[neck], in.body, left);
    return out;
  }
  if (pose.left == left) return out;
  // The other side's pose nearest in angle, at the same point of its rise or return.
  int best = -1;
  for (size_t i = 0; i < torso.poses.size(); ++i) {
    if (torso.poses[i].left != left) continue;
    if (best < 0 || std::fabs(torso.poses[i].angle - pose.angle) <
                        std::fabs(torso.poses[static_cast<size_t>(best)].angle - pose.angle))
      best = static_cast<int>(i);
  }
  // When all poses face the other way, the shown frame is used as it is.
  if (best < 0) return out;
  const TorsoPose& other = torso.poses[static_cast<size_t>(best)];
  const auto proportional = [](int32_t value, int32_t from, int32_t to) {
    // Scales a position between clips of different length. From a rise of 10 to one of 15, frame
    // 12 of 20 becomes 18 of 30 and neck 7 becomes 11, which is also the neck that frame 18 has in
    // the longer clip.
    return std::clamp(static_cast<int32_t>(std::lround(static_cast<double>(value) * to / std::max(from, 1))), 0, to - 1);
  };
  const size_t neck = static_cast<size_t>(proportional(at.neck, pose.up, other.up));
  out.clip = other.clip;
  out.frame = proportional(at.frame, 2 * pose.up, 2 * other.up);
  out.mirrored = false;
  out.head = NeckTransform(torso, other.neckPoints[neck], other.neckValues[neck], in.body);
  out.substituted = true;
  return out;
}

// Feeds the timers and histories that ChooseGesture reads. Brows and mouth are compared with the
// wearer's own usual values, learned here, rather than with fixed sizes.
void UpdateExpressionTimers(BodyState& state, const Face& face, double now, float voiceLevel, float eyeDistance,
                            float roll) {
  std::erase_if(state.mouthHistory, [&](const auto& entry) { return now - entry.first > 0.8; });
  state.mouthHistory.emplace_back(now, face.mouthOpen);

  if (voiceLevel >= 0) {
    std::erase_if(state.voiceHistory, [&](const auto& entry) { return now - entry.first > 1.5; });
    double mean = 0;
    for (const auto& [time, level] : state.voiceHistory) mean += level;
    if (!state.voiceHistory.empty()) mean /= static_cast<double>(state.voiceHistory.size());
    // The mean leaves out the present level, which is added afterwards. Over a mean of 5, a level
    // of 15 is a burst; over a mean of 8 it is not. With no history the mean is 0, so anything
    // above 14 counts.
    if (voiceLevel > 14 && voiceLevel - mean > 8) state.lastVoiceBurst = now;
    state.voiceHistory.emplace_back(now, voiceLevel);
    Hold(state.loudVoiceSince, voiceLevel > 24, now);
  } else {
    // A negative level means no voice reading; clearing keeps Talking from acting on an old one.
    state.voiceHistory.clear();
    state.loudVoiceSince = -1;
  }

  // Dividing by the eye distance makes the ratios independent of how near the face is; the minimum
  // of 1 prevents division by zero.
  const float eyes = std::max(1.0f, eyeDistance);
  const float brow = (std::hypot(face.leftBrow.x - face.leftEye.x, face.leftBrow.y - face.leftEye.y) +
                      std::hypot(face.rightBrow.x - face.rightEye.x, face.rightBrow.y - face.rightEye.y)) /
                     2 / eyes;
  if (state.usualBrowRatio < 0) state.usualBrowRatio = brow;
  const bool raised = brow > 1.15f * state.usualBrowRatio;
  Hold(state.browsRaisedSince, raised, now);
  // The usual value follows slowly and only while the brows are not raised, or brows held up would
  // soon become the norm. From 0.40, a reading of 0.42 moves it to 0.4004, while one above 0.46
  // starts the timer instead.
  if (!raised) state.usualBrowRatio += 0.02f * (brow - state.usualBrowRatio);

  const float mouth = face.mouthWidth / eyes;
  if (state.usualMouthRatio < 0) state.usualMouthRatio = mouth;
  const bool wide = mouth > 1.12f * state.usualMouthRatio;
  Hold(state.mouthWideSince, wide, now);
  // An open mouth does not teach the usual width either, so speech does not shift it.
  if (!wide && face.mouthOpen < 0.08f) state.usualMouthRatio += 0.02f * (mouth - state.usualMouthRatio);

  Hold(state.headTiltedSince, std::fabs(roll) > 0.2f, now);
}
