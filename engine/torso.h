// Torsos: the body under the wearer's head, read from "torso_<name>.json" with its clips;
// the body's state between frames (expression timers, the gesture being played, the pointing
// pose); and the step that decides, once a frame, which clip and frame the body shows.
// Private to the engine.
//
// Threads: engine thread only; the clip decoders decode on their own threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/clip_decoder.h"
#include "figures/figures.h"
#include "platform/gfx/gfx.h"
#include "vision/vision.h"

struct TorsoClip {
  gfx::Bitmap sheet;                      // a picture sheet, or
  std::shared_ptr<ClipDecoder> decoder;   // a video
  int32_t frames = 0;
  std::vector<bool> exits;  // frames + 1 entries: where the clip may be left
};

struct TorsoPose {
  std::string clip;
  int32_t up = 0;  // frames of the rise; the clip holds the rise, then the return
  float angle = 0.5f;
  bool left = false;
  std::vector<gfx::Point> neckPoints;
  std::vector<float> neckValues;
};

struct TorsoSignature {
  std::string clip;
  int32_t frames = 0;
  int32_t hold = 0;
  float holdFor = 2;
  std::vector<gfx::Point> neckPoints;
  std::vector<float> neckValues;
};

struct Torso {
  std::string name;
  float frameW = 0, frameH = 0;
  float headX = 0, headY = 0, headW = 1;
  int32_t cols = 8;
  double fps = 15;
  bool activity = false;
  float aimDrop = 0;
  float grabFrom = 0, grabTo = 0;
  bool fullLength = false;
  bool hasEyes = false;
  bool hasArms = false;
  gfx::Point shoulderA, shoulderB;
  std::array<float, 3> sleeve{}, skin{};
  gfx::Point eyeA, eyeB;
  std::vector<TorsoPose> poses;
  bool anyPoseLeft = false;
  bool hasSignature = false;
  TorsoSignature signature;
  bool hasPoses = false;
  std::map<std::string, TorsoClip> clips;
  // Playback: the clip shown last and the frame bitmap a video clip's frames are copied into;
  // the art layer's substituted pose has a bitmap of its own.
  std::string shownClip;
  struct Picture {
    gfx::Bitmap frame;
    ClipFrame hold;
    int64_t shown = -1;  // the clip and frame it holds; -1 none
  } picture, artPicture;

  bool HasClip(const std::string& clip) const { return clips.count(clip) != 0; }
};

// Fills a clip's picture (sheet or decoder) for the named clip of `frames` frames; false when
// the clip has neither.
using TorsoClipLoader = std::function<bool(const std::string& clip, int32_t frames, TorsoClip& out)>;
// Reads a torso description. The frame size, counts and lists are checked before anything is
// allocated; a torso with no clip or no frame width gives none. Logs "torso %s: …".
std::unique_ptr<Torso> ReadTorso(const std::string& name, std::string_view text, const TorsoClipLoader& loadClip);

// Largest torso frame side and neck list a description may ask for.
constexpr float MaxTorsoFrameSide = 2048;

// ---------------------------------------------------------------------------------------
// The body's state between frames.

struct BodyState {
  // Gestures.
  std::string currentClip = "idle";
  std::string lastTalkClip;
  double clipStart = -1;
  std::map<std::string, double> lastPlayed;
  // The pointing pose.
  int posePhase = 0;  // 0 rest, 1 rising, 2 holding, 3 returning
  double phaseStart = 0;
  double lastPointing = 0;
  bool fastReturn = false;
  int poseIndex = 0;
  std::optional<std::pair<int, bool>> requested;  // pose and mirror to rise into after a switch
  bool mirrored = false;                          // the pose in use is drawn mirrored
  // The art layer's side of the pose in use, from its own pointer: 1 the left, 0 the right,
  // -1 not chosen yet (at rest); and the pointer it saw last.
  int artLeft = -1;
  std::optional<gfx::Point> artPointer;
  // The signature move.
  double signatureStart = -1;
  int signatureFrame = -1;
  // Expression timers (seconds, -1: not now) and learned baselines (-1: not learned).
  double browsRaisedSince = -1, mouthWideSince = -1, headTiltedSince = -1, loudVoiceSince = -1, lastVoiceBurst = -10;
  float usualBrowRatio = -1, usualMouthRatio = -1;
  std::vector<std::pair<double, float>> mouthHistory, voiceHistory;

  std::mt19937 random{0x51ed2701u};
};

// What the body step reads of the frame.
struct BodyInputs {
  double now = 0;                     // seconds
  std::optional<gfx::Point> pointer;  // the presenter's pointer in camera pixels, y down
  bool pointing = false;              // presenter mode, pointing arms and the pointer shown
  bool pointerHeld = false;           // the user holds the pointer now
  bool pointerPressed = false;        // a new press of the pointer
  bool flexRequested = false;
  gfx::Matrix body;                   // torso pixels to camera pixels
};

struct BodyFrame {
  std::string clip;  // empty: nothing to draw
  int32_t frame = 0;
  bool mirrored = false;
  gfx::Matrix head;  // moves the face with a pose's or the signature's neck (camera pixels)
  bool flexTaken = false;  // the flex request started the signature move
  bool substituted = false;  // the art layer shows another pose than the frame's pass
};

// True when the torso has the clip and it has not started within the last 3 s.
bool ClipRested(const std::map<std::string, double>& lastPlayed, const Torso& torso, double now,
                const std::string& name);
// Starts the return of a rising or held pose from the frame shown now, at double speed.
void ReturnPoseFromHere(BodyState& state, const Torso& torso, double now);
// The body's step for one frame: the flex move, the pointing pose, or the gestures.
BodyFrame StepBody(BodyState& state, const Torso& torso, const BodyInputs& in);
// What the art layer shows of the body this frame, after the frame's step gave `shown`: the
// same clip and frame, but a pose turned to the art layer's own pointer (`in.pointer`, where
// the mirrored window shows it): mirrored the other way, or for a torso with poses of both
// sides the other side's pose nearest in angle at the same point of its rise. A pointer that
// moves to the other side while the pose rises or holds lets the pose return, to be chosen
// again.
BodyFrame StepBodyOnArtLayer(BodyState& state, const Torso& torso, const BodyInputs& in, const BodyFrame& shown);

// Torso picture pixels to camera pixels: the torso's head point under the face, or its eye
// points under a sprite face's eyes, turned with the face, then the body's fit about the
// face's centre.
gfx::Matrix BodyTransform(const Torso& torso, const figures::BodyStep& step, const ItemFit& fit);

// Where the 3D head was drawn last: the x of its anchor and the face's centre x then (camera
// pixels), and when (NowMilliseconds).
struct HeadDrawnAt {
  bool valid = false;
  float headX = 0, faceX = 0;
  double timeMs = 0;
};
// How far a full-length body moves across to stay under a 3D head drawn off the face's centre
// (a head moved by its fit): the head's x less the face's while the record is less than
// 300 ms old, else 0.
float BodyShiftUnderHead(const HeadDrawnAt& at, double nowMs);

// The expression timers from the face, once a frame (voiceLevel < 0: no meter).
void UpdateExpressionTimers(BodyState& state, const Face& face, double now, float voiceLevel, float eyeDistance,
                            float roll);
