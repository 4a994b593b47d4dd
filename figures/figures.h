// Faces and figures: what a tracked person becomes in the output frame. The smoothing of
// the face measurements, winks and gaze, the built-in character pictures and their
// measurements, the person's own face through the cut-out, and the character faces drawn
// on the live face (features, googly eyes, whole face).
//
// Threads: everything here runs on the engine thread; a `Figures` object belongs to the
// engine and is touched by nothing else. The measurements are plain functions that any
// thread may call on pixels it owns.
//
// Ownership: pixel pointers are borrowed for the call. `PersonScene` borrows the canvas,
// the camera bitmap and the mask brush from the engine for one call. A `CharacterPicture`
// owns its bitmaps.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/base.h"
#include "platform/gfx/gfx.h"
#include "vision/vision.h"

class PersonCutOut;  // the engine's person cut-out (vision/cutout.h), borrowed by the photo face's load
struct CutOutSettings;

// ---------------------------------------------------------------------------------------
// What the engine chooses for a person and how each figure is placed.

// Placement of a worn item, a face, a body, a visitor or the person. Settings and scenes keep it
// as four numbers in the order of the fields (`Values`, `FromValues`).
struct ItemFit {
  static constexpr size_t Count = 4;

  float scale = 1.0f;
  float x = 0.0f;     // right, in the item's own size unit
  float y = 0.0f;     // up, in the same unit
  float turn = 0.0f;  // degrees for worn items and the body, radians for the face and the person

  std::array<float, Count> Values() const { return {scale, x, y, turn}; }
  // Values past the end of `values` keep their defaults.
  static ItemFit FromValues(std::span<const float> values) {
    ItemFit fit;
    float* fields[Count] = {&fit.scale, &fit.x, &fit.y, &fit.turn};
    for (size_t i = 0; i < std::min(values.size(), Count); ++i) *fields[i] = values[i];
    return fit;
  }
  bool operator==(const ItemFit&) const = default;
};

// One prop placed in the scene.
struct PropPlacement {
  std::string name;   // between "prop_" and ".json"
  float x = 0.0f;     // centre offset from the frame's centre, in frame widths
  float y = 0.2f;     // feet above the bottom edge, in frame heights
  float scale = 1.0f;
  float turn = 0.0f;  // degrees
  float walk = 0.0f;
  float start = 0.0f;  // seconds
  bool operator==(const PropPlacement&) const = default;
};

// How a face's shape is drawn over a character (a character draws ShapeFeatures).
enum ShapeMode : int32_t { ShapeFeatures = 0, ShapeGoogly = 1, ShapeWhole = 2, ShapeMouth = 3 };

// The items of a frame the window can pick and move, by the id the preview knows them by;
// prop n of the scene is PreviewProp + n.
enum PreviewObjectId : int32_t {
  PreviewFace = 0, PreviewHair = 1, PreviewHat = 2, PreviewGlasses = 3, PreviewBeard = 4, PreviewBody = 5,
  PreviewVisitor = 6, PreviewYou = 7, PreviewProp = 100,
};

// What a person's face becomes.
enum Effect : int32_t {
  MyFace = 0, Murrel = 1, Orange = 2, Banana = 3, Kitten = 4, GooglyMurrel = 5, Photo = 6,
  Animal = 7, Broccoli = 8,
};

namespace figures {

// ---------------------------------------------------------------------------------------
// The built-in worn items, in catalogue order (the window's item n is row n - 1): each one's
// kind (0 hair, 1 hat, 2 glasses, 3 beard), name, label, and its picture file beside the
// program (empty for "bald", which has none).
constexpr size_t WornItemCount = 32;
struct WornItemName {
  int32_t kind;
  const char* name;
  const char* label;
};
WornItemName WornItemAt(size_t row);
std::string WornItemFile(size_t row);

// ---------------------------------------------------------------------------------------
// One-Euro smoothing of one value: smooths strongly while the value rests and follows
// quickly when it moves.
class OneEuroFilter {
 public:
  // Beta 0, cutoffs 1 Hz, uninitialised.
  void Init();
  void SetParameters(double beta, double minCutoff, double derivativeCutoff);
  // Forgets the last value: the next call takes its value unchanged.
  void Reset() { initialised_ = false; }
  bool Initialised() const { return initialised_; }
  // The smoothed value for `value` after `dt` seconds.
  double Filter(double value, double dt);

 private:
  double beta_ = 0, minCutoff_ = 1, derivativeCutoff_ = 1;
  double last_ = 0, derivative_ = 0;
  bool initialised_ = false;
};

// ---------------------------------------------------------------------------------------
// Winks and gaze of one person, learned from the face measurements frame by frame.
struct WinkState {
  bool learned = false;
  float usualLeft = 0, usualRight = 0;  // learned openness of each eye
  float usualRatio = 0;                 // left / right with both eyes open
  float level = 0;                      // 0..1, smoothed presence of a wink
  int wink = 0;                         // 0 none, -1 left eye closed, 1 right eye closed
  int lastWink = 0;                     // side of the last wink until the level dies away
  int candidate = 0, candidateFrames = 0;
  int frameCounter = 0, lastBlinkFrame = -100;
  int offFrames = 0;
  double winkStart = 0, lastTime = 0, candidateStart = 0;
  gfx::Point steadyGaze, heldGaze;
  OneEuroFilter gazeX, gazeY;
  // Slow averages.
  float eyeOpenness = 0;  // smoothed; rises fast, sinks slowly
  gfx::Point slowGaze, quickGaze;
  float usualBrow = 0;
  float usualMouthWidth = 0;

  WinkState();
};


// ---------------------------------------------------------------------------------------
// Character pictures and their measurements.

// Where the features lie on a picture, as fractions of its width (x) and height (y).
struct FaceLayout {
  gfx::Point anchor;
  gfx::Point leftEye;
  gfx::Point rightEye;
  gfx::Point mouth;
  float faceWidth = 0;     // fraction of the width that the live face size covers
  float featureScale = 1;  // scale of the wearer's eye and mouth patches and the brows
  float heightScale = 1;   // vertical scale relative to the horizontal one
  bool borrowHeadHeight = false;  // head top derived from Murrel's
  float lowerLine = -1;    // photo faces only
};


struct NeckMeasure {
  bool found = false;
  gfx::Point left, right;  // in the display size given to MeasureNeck
  float r = 0.8f, g = 0.65f, b = 0.45f;
};

// In picture pixels.
struct HeadMeasure {
  float centreX = 0;
  float top = 0;
  float width = 0;      // halfway between the head top and the eye line
  float faceWidth = 0;  // at the eye line
};


struct CharacterPicture {
  NeckMeasure neck;
  HeadMeasure head;
  gfx::Bitmap bitmap;
  // The bitmap over its drop shadow, shadowMargin larger on every side (and the shadow's
  // drop more at the bottom), so a frame draws both at once.
  gfx::Bitmap shadowed;
  gfx::Bitmap browBitmap;   // the picture darkened, for the brows
  float width = 0, height = 0;
  FaceLayout layout;
  std::array<float, 3> skinColour{0.72f, 0.56f, 0.36f};
  float shadowMargin = 0;

  bool Loaded() const { return !bitmap.Empty(); }
};


// ---------------------------------------------------------------------------------------
// Photo faces: a photo of a person worn over the wearer's face.

// One loaded photo face. `pixels` and `maskedPixels` are premultiplied BGRA, rows of
// width × 4 bytes; the positions are photo pixels.
struct FacePicture {
  CharacterPicture character;         // its bitmap is the masked photo, made by the remask
  std::vector<uint8_t> pixels;        // the photo, or its cut-out
  std::vector<uint8_t> maskedPixels;  // pixels times the mask
  int32_t width = 0, height = 0;
  bool faceFound = false;
  Face face;                          // the photo's own face
  std::vector<gfx::Point> outline;    // 21 mesh points round the face, one side to the other
  gfx::Point mouthLeft, mouthRight;   // the mouth corners, smaller x first
  float eyeOpenness = 0.3f;           // the photo's own eye openness, 0.22 .. 0.45
  std::array<float, 3> photoSkin{};   // R, G, B 0..1
  bool photoSkinFound = false;
  float neckValue = -1;      // the values the current mask was made with; -1 none yet
  float longHairValue = -1;
  bool hairGateDone = false;
  std::vector<float> hairMask;  // width × height, 0..1; empty when no hair was found
};

// How the wearer tunes the photo face.
struct PhotoFaceTuning {
  float turn = 0;      // radians
  float exposure = 0;  // stops
  float warmth = 0;    // -1..1
  float tan = 0;       // 0..1
  float neck = 0;      // 0..1
  float longHair = 0;  // 0..1
  bool photoEyes = true;   // the photo's own eyes move; off: the wearer's eyes go on it
  bool photoMouth = true;  // likewise the mouth
  bool operator==(const PhotoFaceTuning&) const = default;
};

// Where a photo's cut-out and thumbnail are kept: beside it (".cut.png") and in FaceThumbs
// for a photo in the user's faces folder; for a photo anywhere else, in the user's FaceCache
// folder under its name and a key of its path, size and time, so nothing is ever written
// beside a photo outside the user's folder. Empty paths (no user folder): nothing is kept.
struct PhotoFaceFiles {
  std::filesystem::path cut;
  std::filesystem::path thumb;
};
PhotoFaceFiles PhotoFaceFilesFor(const std::filesystem::path& photo, const std::filesystem::path& userFolder);

// Loads a photo face on the engine thread: the photo (or its kept cut-out) decoded upright
// at most 1024 pixels, its face found and measured, the person cut out once and kept, the
// thumbnail written when missing; logs one "face picture:" line. Null when the picture
// cannot be read. The models, mesh runner and cut-out are the engine's, borrowed between
// frames (their results are overwritten). Throws OnnxError.
std::unique_ptr<FacePicture> LoadFacePicture(const std::filesystem::path& photo, const PhotoFaceFiles& files,
                                             FaceModels& models, FaceMeshRunner& mesh, PersonCutOut& cutOut,
                                             const CutOutSettings& settings);

// ---------------------------------------------------------------------------------------
// Person drawing.

// What the body step of a person's drawing is given and may change: the smoothed face, and
// the person transform, which a full-length body replaces.
struct BodyStep {
  const Face* face = nullptr;
  Effect effect = MyFace;
  double timeMs = 0;
  float centreX = 0, centreY = 0, size = 0, roll = 0, eyeDistance = 0;
  gfx::Matrix personTransform;  // camera pixels to output
  // A sprite face's two eyes where it sits on the person (camera pixels), so a torso with
  // eye points can be fitted to them; none for other faces.
  std::optional<std::array<gfx::Point, 2>> spriteEyes;
  // Set by the step: the person is drawn a second time on the art layer; and how the head
  // moves with a pose's or the signature move's neck (camera pixels, before the person
  // transform), in the frame's pass and on the art layer.
  bool artLayer = false;
  std::optional<gfx::Matrix> head, artHead;
};

// Arms from a face's own shoulders (a character's or a photo's neck, a sprite's shoulders,
// the floating head's), for the engine's arm drawer.
struct FaceArms {
  gfx::Point leftShoulder, rightShoulder;  // camera pixels
  std::array<float, 3> colour{0.86f, 0.66f, 0.52f};
  float size = 1, roll = 0;
  gfx::Matrix transform;  // camera pixels to output
};

// With the mirror on, the window's own picture (which the window and the recordings mirror
// once more) gets some art drawn a second time: arms reaching for the pointer where the
// window shows it, and animal faces whose picture must read the right way round there. The
// engine merges the frame drawn so far into `target` on the first `finish` of a frame; what
// is drawn after that is drawn onto both, the art in its own way on `target`.
struct ArtLayer {
  bool on = false;       // this frame has an art layer
  bool started = false;  // merged: `target` holds the frame so far
  bool armsOn = false;   // arms reach for the pointer on it
  bool flip = true;      // animal faces that ask for it are mirrored on it ("QV_NO_ART_FLIP" unset)
  gfx::Bitmap* target = nullptr;
  std::function<void()> finish;  // merges once; clears `on` when the frame cannot have one
};

// What one person-drawing call borrows from the engine's frame.
struct PersonScene {
  gfx::Canvas* canvas = nullptr;        // inside the frame's drawing pass
  const gfx::Bitmap* camera = nullptr;  // the camera picture, frameWidth × frameHeight
  int frameWidth = 0, frameHeight = 0;
  // The person-mask brush and its bitmap size; null while there is no cut-out, then the
  // own face shows through the face oval alone.
  gfx::Brush* personMask = nullptr;
  int maskWidth = 0, maskHeight = 0;
  // The target already shows the camera picture under the person's transform (nothing cut
  // out, nothing drawn over it): the own face would be drawn over itself, so it is skipped.
  bool cameraUnderPerson = false;
  int frameNumber = 0;
  ShapeMode shapeFaces = ShapeFeatures;
  ItemFit faceFit;
  float headScale = 1;
  float browOption = -9;  // "--brow"; not set when not above -5
  // The worn items: the catalogue row per slot (0 hair, 1 hat, 2 glasses, 3 beard; -1 none,
  // Figures::WornItemRow) and each slot's fit.
  std::array<int32_t, 4> wornRows{-1, -1, -1, -1};
  std::array<ItemFit, 4> wornFits;
  // The face mesh of the person being drawn (its last run), for the head pose; may be null.
  const FaceMesh* mesh = nullptr;
  bool ItemsWorn() const;
  float loudOption = -1;  // "--loud": the microphone level when 0 or more
  float flexOption = -1;  // "--flex": the flex sheet's frame when 0 or more
  // The microphone's level 0..1 for the wide eyes of animal faces; none gives 0.
  std::function<float()> microphoneLevel;
  // Records a preview object box (id, rectangle, its transform, two axis vectors and the
  // transform of the vectors).
  std::function<void(int32_t, const gfx::Rect&, const gfx::Matrix&, gfx::Point, gfx::Point, const gfx::Matrix&)>
      recordBox;
  // The wearer's body under the face (torso, its arms and gestures), when one is loaded; run
  // after the smoothing and before the own face, only for a person drawn with a body.
  std::function<void(BodyStep&)> drawBody;
  // The wearer's 3D head, drawn under the worn items (transform: camera frame to output);
  // none when the person wears no 3D head. Asked again on the art layer, where it lays the
  // head already drawn.
  std::function<void(const gfx::Matrix&)> drawHead;
  // The presenter's arms from a face's shoulders, on the frame or (artPass) on the art layer;
  // none draws no such arms.
  std::function<void(const FaceArms&, bool artPass)> drawArms;
  ArtLayer* artLayer = nullptr;  // none: no art layer
  bool floatingHead = false;     // "Floating head": the own face gets arms from its neck
};

// The smoothing of the own face under worn items: nine points, four sizes and the roll,
// then the head's turn (yaw, pitch, two cheek ratios) and distances (the frontal eye
// distance and the lip point).
struct WornItemFilters {
  std::array<OneEuroFilter, 18> points;
  std::array<OneEuroFilter, 4> scalars;
  OneEuroFilter roll;
  std::array<OneEuroFilter, 4> turns;
  std::array<OneEuroFilter, 3> distances;
  WornItemFilters();
  void Reset();
};

// The per-person state that the tagged people swap in and out around their calls.
struct PersonTracking {
  double lastDrawMs = 0;
  gfx::Point lastCentre;
  bool lastCentreKnown = false;
  gfx::Point headVelocity;
  bool freshStart = true;
  std::array<OneEuroFilter, 7> filters;  // centre x, y, eye mid x, y, size, eye distance, roll
  WinkState winks;
  // The googly eyes' pupils, in eye radii; they start hanging at the bottom of the eye.
  struct GooglyEye {
    gfx::Point offset{0, 0.42f}, velocity;
  };
  std::array<GooglyEye, 2> googly{};
  WornItemFilters wornFilters;
  gfx::Point previousHeadVelocity;

  PersonTracking();
};

// A turned and scaled copy of the last placed picture: turning a picture costs far more per
// pixel than laying an upright one at a whole-pixel place, and faces hold still often.
struct PlacedCopy {
  const void* key = nullptr;  // the picture it was made of
  gfx::Bitmap bitmap;
  gfx::Matrix toOutput;  // the transform it was made for
  int x = 0, y = 0;      // where it was laid then
};
// Draws `padded` (a picture with a clear margin of `margin` pixels on every side, so its
// edges repeat nothing) under picture-to-output transform `toOutput` through the copy.
void DrawPlaced(gfx::Canvas& canvas, PlacedCopy& copy, const gfx::Bitmap& padded, float margin,
                const gfx::Matrix& toOutput);
// The picture with a clear margin of `margin` pixels all round; empty when it cannot be made.
gfx::Bitmap PaddedCopy(const gfx::Bitmap& picture, int margin);

struct SpriteFace;
struct WornItems;
struct WornItemPicture;
struct HeadPose;
struct WornHead;
struct PixelSpan;

class Figures {
 public:
  Figures();
  ~Figures();
  // The drawing set-up: the four character pictures are in `folder`. Each is decoded when it
  // is first asked for, so a start where nobody wears one does not wait for them. A missing or
  // broken picture makes only that character unavailable (logged once).
  void LoadCharacters(const std::filesystem::path& folder);
  const CharacterPicture* Character(Effect effect) const;
  // The drawing set-up of the kitten ("kitten_face.png" in `folder`), decoded when first
  // drawn; false when the file is missing. A broken picture is reported when it is decoded,
  // and the kitten then draws nothing.
  bool LoadKitten(const std::filesystem::path& folder);
  // Loads the animal face `name` from the user's faces pack folder when the chosen name
  // changes; an empty name unloads it. A broken face is logged once and not loaded.
  void LoadAnimalFace(const std::string& name);
  // The drawing set-up of the worn items' pictures in `folder`: each missing one is logged
  // ("missing picture %s") and left out; returns how many were found. A picture is decoded
  // when it is first drawn; one that does not decode then is logged the same way, once.
  int LoadWornItems(const std::filesystem::path& folder);
  // The catalogue row of that slot and name, or -1.
  static int32_t WornItemRow(int32_t slot, std::string_view name);
  bool AnimalFaceLoaded() const;
  bool AnimalFaceTakesWornItems() const;
  // The loaded animal face is mirrored on the art layer, so it reads the right way round in
  // the mirrored window.
  bool AnimalFaceFlips() const;
  // The loaded animal face flexes its arms from a sheet of its own, so it gets no drawn arms.
  bool AnimalFaceHasFlexSheet() const;
  // The loaded animal face (empty when none), for what the frame needs to know of it.
  const SpriteFace& LoadedAnimalFace() const { return *animal_; }

  PersonTracking& Tracking() { return tracking_; }

  // The winks of the current person, once a frame before drawing; face may be null. A person
  // wearing the photo face gets the photo's working picture redrawn with their mouth, smile,
  // eyes and wink, on a canvas of its own (so inside the frame's drawing pass too).
  void TrackWinks(const Face* face, Effect effect, double nowMs, bool eyeLog);

  // The photo face: replaces the loaded one (null drops it with its working pictures and
  // the live skin sample); the mask, bitmap and working picture are made by the remask.
  void SetFacePicture(std::unique_ptr<FacePicture> picture);
  const FacePicture* LoadedFacePicture() const { return photo_.get(); }
  // Remakes the mask for these neck and long-hair values (the hair gate once per photo), the
  // bitmap and the neck; the working picture is made when there is none.
  void RemaskFacePicture(float neck, float longHair);
  // A photo face can be drawn: loaded, with its bitmap and working picture.
  bool PhotoFaceReady() const;
  // Tests compare the working picture at the photo's own size with the smaller one drawn.
  void SetPhotoFullSizeForTest(bool on) { photoFullSize_ = on; }
  // Tests compare the mouth's drop made only near the photo's pixels with the whole block's.
  void SetPhotoWholeMouthDropForTest(bool on) { photoWholeMouthDrop_ = on; }
  // The frame's tuning of the photo face, before its winks and drawing.
  void SetPhotoFaceTuning(const PhotoFaceTuning& tuning) { photoTuning_ = tuning; }

  // Draws one person: own face through the cut-out, then the face `effect` chooses. `face`
  // null resets the smoothing and draws nothing.
  void DrawPerson(const PersonScene& scene, const Face* face, Effect effect, double timeMs, bool withBody,
                  const gfx::Matrix& frameTransform, bool bodyOnly, bool bystander, bool skipOwnFace);

 private:
  struct Smoothed;
  void DrawOwnFace(const PersonScene& scene, const Smoothed& s);
  void DrawFaceByEffect(const PersonScene& scene, const Face& face, Effect effect, const Smoothed& s);
  // Draws once on the current target, then, when the person is drawn on the art layer too,
  // again there with the art layer's person transform.
  void DrawWithArtLayer(const PersonScene& scene, const Smoothed& s, const std::function<void(const Smoothed&)>& draw);
  // Runs `draw` with the canvas on the art layer's target and the art pass marked; the
  // target and the transform are restored afterwards.
  void OnArtLayer(const PersonScene& scene, const std::function<void()>& draw);
  // The sprite face with its arms and worn items; on the art layer its arms reach for the
  // pointer as the window shows it and a face that asks for it is mirrored.
  void DrawSprite(const PersonScene& scene, const Face& face, Effect effect, const Smoothed& s);
  void DrawSpriteArms(const PersonScene& scene, Effect kind, const Smoothed& s, bool artPass);
  // The presenter's arms from a face's shoulders, for the wearer only.
  void DrawFaceArms(const PersonScene& scene, const FaceArms& arms, bool artPass);
  void DrawCharacterFace(const PersonScene& scene, const CharacterPicture& picture, const Face& face,
                         const gfx::Matrix& outer, bool googly, bool whole, float x, float y, float size,
                         float roll);
  void DrawFeaturePatch(const PersonScene& scene, const Face& face, gfx::Point source, gfx::Point destination,
                        const gfx::Matrix& placement, const gfx::Matrix& outer, float radiusX, float radiusY,
                        float angle, float scale);
  void DrawBrows(const PersonScene& scene, const CharacterPicture& picture, const Face& face,
                 const gfx::Matrix& placement, const gfx::Matrix& outer, gfx::Point leftDestination, gfx::Point rightDestination,
                 float roll);
  void DrawMouth(const PersonScene& scene, const CharacterPicture& picture, const Face& face,
                 const gfx::Matrix& placement, const gfx::Matrix& outer, bool plain, float u);
  void DrawWholeFace(const PersonScene& scene, const Face& face, gfx::Point leftEye, gfx::Point rightEye, gfx::Point mouth,
                     const std::array<float, 3>& skin, const gfx::Matrix& outer, float strength,
                     float characterFaceWidth);
  void DrawGooglyEyes(const PersonScene& scene, const Face& face, const gfx::Matrix& placement,
                      const gfx::Matrix& outer, gfx::Point leftEye, gfx::Point rightEye, const std::array<float, 3>* lidColour,
                      float roll, float radius);
  // Sprite faces: the kitten (kind Kitten) or the loaded animal face (kind Animal) on the
  // wearer's eye midpoint, eye distance and roll.
  void DrawSpriteFace(const PersonScene& scene, Effect kind, const Face& face, const gfx::Matrix& outer, float eyeMidX,
                      float eyeMidY, float eyeDistance, float roll);
  void DrawSoftPicture(gfx::Canvas& canvas, gfx::Brush& picture, gfx::Point centre, float radiusX, float radiusY,
                       float opacity);
  // Photo faces: the working picture's redraw for a person, its mouth and eyes, and the
  // photo placed on the frame with the live features and the worn items.
  void RedrawPhotoLayer(const Face& face);
  // The working picture for the size the photo was last drawn at: made anew (and laid whole)
  // when none is there or that size has moved far from it; false when it cannot be made.
  bool MakePhotoWorkingPicture();
  // Notes the working pixels that an area (under the photo canvas's transform) changes, so
  // the next redraw restores them from the photo.
  void MarkPhotoDirty(const gfx::Rect& area);
  void PushPhotoSoftLayer(gfx::Brush& brush, gfx::Point centre, float radiusX, float radiusY, float angle);
  // The photo drawn on the working picture through a transform of photo pixels.
  void DrawPhotoBase(const gfx::Matrix& photoTransform);
  void AnimatePhotoMouth(const FacePicture& picture, const Face& face);
  void AnimatePhotoEyes(const FacePicture& picture, const Face& face, float open, float smile);
  void DrawPhotoFace(const PersonScene& scene, const Face& face, const gfx::Matrix& personTransform, float x, float y,
                     float size, float angle);
  void DrawWarpBand(gfx::Canvas& canvas, const SpriteFace& sprite, float sourceTop, float sourceBottom,
                    float destinationTop, float destinationBottom);
  static void DrawMouthHole(gfx::Canvas& canvas, float x, float y, float width, float drop);
  // The brow lift -1..1: "--brow" above -5, else the brow raise against its usual height.
  float BrowLift(const PersonScene& scene, const Face& face) const;
  // Worn items: on the own face with its head pose, on a character, on a sprite.
  void DrawMyFaceItems(const PersonScene& scene, const Face& face, double dt, const gfx::Matrix& personTransform);
  WornHead SmoothWornHead(const PersonScene& scene, const Face& face, double dt, const gfx::Matrix& personTransform);
  void WearOnCharacter(const PersonScene& scene, const CharacterPicture& picture, const Face& face,
                       const gfx::Matrix& outer, float x, float y, float size, float roll);
  void WearOnSprite(const PersonScene& scene, Effect kind, const Face& face, const gfx::Matrix& outer, float eyeMidX,
                    float eyeMidY, float eyeDistance, float roll);
  // Beard, hair, glasses and hat in the frame of a picture (character or sprite).
  void WearItems(const PersonScene& scene, const gfx::Matrix& outer, gfx::Point leftEye, gfx::Point rightEye,
                 gfx::Point mouth, const gfx::Ellipse* mouthEllipse, float headCentreX, float headTop, float headWidth,
                 float faceWidth, float eyeLineY, float jawDrop);
  bool DrawHair(const PersonScene& scene, const gfx::Matrix& outer, float* hairTop, float* hairWidth, float x,
                float eyeLineY, float headTopY, float headWidth, float faceWidth, float liftUnit);
  void DrawWornItem(const PersonScene& scene, int slot, const gfx::Matrix& outer, gfx::Point leftEye, gfx::Point rightEye,
                    gfx::Point mouth, const float* hairTop, const float* hairWidth, float headWidth, float headTop,
                    float jawDrop, const gfx::Ellipse* mouthEllipse, const float* centreX, const HeadPose* pose);
  void DrawBald(const PersonScene& scene, const Face& face, const gfx::Matrix& outer, gfx::Point leftEye,
                gfx::Point rightEye, float crownX, float headWidth, float frontalEyeDistance, float yaw);
  // The picture of the slot's item, decoded on first use; null when none or it does not load.
  const WornItemPicture* WornItemPictureFor(const PersonScene& scene, int slot);
  // An item's picture under its matrix, through the slot's placed copy.
  void DrawItemPicture(gfx::Canvas& canvas, int slot, const WornItemPicture& picture, const gfx::Matrix& matrix);
  void RecordItemBox(const PersonScene& scene, int kind, const gfx::Matrix& matrix, const WornItemPicture& picture,
                     float size, const gfx::Matrix& outer);
  // The mean colour (0..1) of a square of the camera picture; false when it leaves the picture.
  static bool SampleCameraPatch(const PersonScene& scene, gfx::Point centre, float side, std::array<float, 3>& colour);
  void InitWornItems();
  // Samples the wearer's skin at most every 6 frames into `colour`, smoothed.
  bool SampleWearerSkin(const PersonScene& scene, const Face& face, int& lastFrame, bool& valid,
                        std::array<float, 3>& colour, bool gains, const std::array<float, 3>& characterSkin);

  // The shadowed picture drawn under picture-to-output transform `toOutput`, from a copy
  // already turned and scaled when one is near enough.
  void DrawPlacedPicture(gfx::Canvas& canvas, const CharacterPicture& picture, const gfx::Matrix& toOutput);

  // Decoded on first use (Character, Murrel), which a const reader may be.
  const CharacterPicture& CharacterAt(size_t index) const;
  SpriteFace& Sprite(Effect kind) const;
  mutable std::array<CharacterPicture, 4> characters_;  // Murrel, Orange, Banana, Broccoli
  mutable std::array<bool, 4> charactersDecoded_{};
  std::filesystem::path charactersFolder_;
  mutable bool kittenDecoded_ = true;
  std::filesystem::path kittenFolder_;
  PlacedCopy placed_;
  PersonTracking tracking_;
  bool ringOff_ = false;  // QV_RING_OFF, read once

  // Between frames.
  std::array<float, 3> colourGains_{1, 1, 1};
  int colourGainsFrame_ = -1;
  bool colourGainsValid_ = false;
  std::array<float, 3> wholeFaceSkin_{0.6f, 0.45f, 0.38f};
  int wholeFaceSkinFrame_ = -1;
  bool wholeFaceSkinValid_ = false;

  // The photo face, its working picture (the photo with an eighth more below for the
  // lowered jaw, at about twice the size it is drawn) and the canvas that redraws it, the
  // tuned copy, the copy with the jaw's stretch, the mouth warp's rows. The base is the
  // masked photo at the working size that each redraw restores the changed areas from.
  std::unique_ptr<FacePicture> photo_;
  gfx::Bitmap photoLayer_, tunedLayer_, stretchedLayer_, photoBase_;
  std::vector<uint8_t> photoBasePixels_;    // photoBase_'s rows, packed: the mouth warp's source
  std::vector<PixelSpan> photoBaseInk_;     // per row of photoBase_, where it is not clear
  float photoScale_ = 0;                    // working pixels a photo pixel; 0: not made yet
  float photoDrawnScale_ = 0;               // frame pixels a photo pixel where it was last drawn
  std::vector<gfx::PixelRect> photoDirty_;  // what the last redraw changed
  bool photoFullSize_ = false;
  bool photoWholeMouthDrop_ = false;
  gfx::Canvas photoCanvas_;
  PhotoFaceTuning photoTuning_;
  std::array<float, 3> photoSkinGains_{1, 1, 1};
  int photoSkinFrame_ = -1;
  bool photoSkinGainsValid_ = false;

  std::unique_ptr<SpriteFace> kitten_, animal_;
  std::unique_ptr<WornItems> worn_;
  double drawTimeMs_ = 0;  // the time of the current DrawPerson call
  bool bystander_ = false;  // the current DrawPerson call draws a tagged bystander
  // Drawing a second time on the art layer: what moves between frames (googly eyes, the
  // sprites' mouth and wide eyes, the worn items' smoothing) is not stepped again, and the
  // placed copies are kept apart from the frame's.
  bool artPass_ = false;
  bool spriteFlip_ = false;  // the sprite being drawn is mirrored about its eyes' midpoint
  PlacedCopy placedArt_;
  PlacedCopy& Placed() { return artPass_ ? placedArt_ : placed_; }
  // The kitten or the loaded animal face for that effect; null for other effects or when
  // its picture is not loaded.
  const SpriteFace* LoadedSprite(Effect effect) const;

  // Drawing resources.
  gfx::Brush soft45_, soft55_, soft70_, soft72_, soft80_;
  gfx::Brush eyeball_, eyeShadow_, solid_;
  gfx::Brush mouthInterior_, tongue_, mouthRim_, teeth_, mouthShade_, lashes_, eyeFade_;
  std::vector<uint8_t> scratchPixels_;
};


// Whether the animal face of that name wears the hair, hat, glasses and beard.
bool AnimalFaceTakesWornItems(std::string_view name);

}  // namespace figures
