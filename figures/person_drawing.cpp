// One tracked person in the output frame: the smoothing of the face, the own face through
// the cut-out, the face box, and the dispatch to the face that the person wears.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "base/debug_switches.h"
#include "figures/photo_face.h"
#include "figures/sprite_faces.h"
#include "figures/worn_items.h"

namespace figures {

namespace {

// Smooths one person's face measurements, lets a callback draw the body, puts the camera's own
// face back through a soft oval, applies the user's fit and then draws the face the effect asks
// for. DrawPerson runs these steps in that order and hands the values on in one Smoothed record.
// tracking_ carries the filters, the last centre and the wink state from frame to frame. While an
// art layer is running, the drawing steps are repeated on it with that layer's own transform.
// Character pictures are decoded on first use from the folder that LoadCharacters noted.
constexpr float Degrees = 57.29577951308232f;

// The values index both PersonTracking's filters and the rows of its parameter table, so a change
// of order here must be made there too.
enum Filter { CentreX, CentreY, EyeMidX, EyeMidY, Size, EyeDistance, Roll };

// A white brush, opaque out to `core` of its unit radius, then fading to transparent.
gfx::Brush SoftRoundBrush(float core) {
  // With `core` 0.8 the opacity is full up to 80 % of the radius and half at 90 %. The colour
  // stays white to the edge, so only the opacity fades.
  const gfx::GradientStop stops[] = {{0, {1, 1, 1, 1}}, {core, {1, 1, 1, 1}}, {1, {1, 1, 1, 0}}};
  return gfx::Brush::RadialGradient({0, 0}, {0, 0}, 1, 1, stops);
}

}  // namespace

// With y growing downwards a positive angle turns clockwise on the screen: (1, 0) turned by a
// quarter circle becomes (0, 1), which points down.
gfx::Point RotateVector(gfx::Point v, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {v.x * c - v.y * s, v.x * s + v.y * c};
}

// One frame's values for one person. A pass on the art layer works on a copy whose personTransform
// is replaced by artTransform, so drawing code reads personTransform in both passes.
struct Figures::Smoothed {
  float centreX, centreY, size, roll, eyeMidX, eyeMidY, eyeDistance;
  double dt;
  gfx::Matrix personTransform;
  // The person is drawn again on the art layer, under its own person transform there.
  bool artLayer = false;
  gfx::Matrix artTransform;
};

PersonTracking::PersonTracking() {
  // Centre and eyes follow with little lag; size and eye distance are held steadier; the
  // roll follows quickly.
  const double parameters[7][3] = {{0.05, 1, 1}, {0.05, 1, 1}, {0.05, 1, 1}, {0.05, 1, 1},
                                   {0.02, 1, 1}, {0.02, 1, 1}, {0.5, 1, 1}};
  for (size_t i = 0; i < filters.size(); ++i) {
    filters[i].Init();
    filters[i].SetParameters(parameters[i][0], parameters[i][1], parameters[i][2]);
  }
}

// The brushes are built once on a unit circle or unit line; drawing then only has to set radii and
// transform, as DrawOwnFace does with soft80_.
Figures::Figures() : kitten_(std::make_unique<SpriteFace>()), animal_(std::make_unique<SpriteFace>()) {
  ringOff_ = DebugSwitchSet(DebugSwitch::RingOff);
  soft72_ = SoftRoundBrush(0.72f);
  InitWornItems();
  soft45_ = SoftRoundBrush(0.45f);
  soft55_ = SoftRoundBrush(0.55f);
  soft70_ = SoftRoundBrush(0.7f);
  soft80_ = SoftRoundBrush(0.8f);
  const gfx::GradientStop ball[] = {
      {0, {1, 1, 1, 1}}, {0.75f, {242 / 255.0f, 242 / 255.0f, 242 / 255.0f, 1}}, {1, {207 / 255.0f, 207 / 255.0f, 207 / 255.0f, 1}}};
  eyeball_ = gfx::Brush::RadialGradient({0, 0}, {-0.3f, -0.35f}, 1, 1, ball);
  const gfx::GradientStop shade[] = {{0, {0, 0, 0, 0.35f}}, {0.72f, {0, 0, 0, 0.35f}}, {1, {0, 0, 0, 0}}};
  eyeShadow_ = gfx::Brush::RadialGradient({0, 0}, {0, 0}, 1, 1, shade);
  solid_ = gfx::Brush::Solid({0, 0, 0, 1});
  // The photo face's mouth and eyes.
  const auto radial = [](std::initializer_list<gfx::GradientStop> stops) {
    // The span points into the list's temporary array, which lives until the end of the statement
    // that calls the lambda, long enough for the brush to be made.
    return gfx::Brush::RadialGradient({0, 0}, {0, 0}, 1, 1, std::span<const gfx::GradientStop>(stops.begin(), stops.size()));
  };
  const auto linear = [](std::initializer_list<gfx::GradientStop> stops) {
    return gfx::Brush::LinearGradient({0, 0}, {0, 1}, std::span<const gfx::GradientStop>(stops.begin(), stops.size()));
  };
  mouthInterior_ = radial({{0, {0.3f, 0.07f, 0.08f, 1}}, {1, {0.09f, 0.02f, 0.03f, 1}}});
  tongue_ = radial({{0, {0.62f, 0.26f, 0.27f, 1}}, {0.88f, {0.44f, 0.14f, 0.15f, 1}}, {1, {0.42f, 0.12f, 0.13f, 0}}});
  // Clear up to 0.6 of the radius and darkening only from there, so the rim shades the edge and
  // leaves the middle visible.
  mouthRim_ = radial({{0, {0.05f, 0.01f, 0.01f, 0}}, {0.6f, {0.05f, 0.01f, 0.01f, 0}}, {1, {0.05f, 0.01f, 0.01f, 0.8f}}});
  teeth_ = radial({{0, {0.9f, 0.87f, 0.8f, 1}}, {1, {0.45f, 0.38f, 0.34f, 1}}});
  mouthShade_ = linear({{0, {0, 0, 0, 0.3f}}, {1, {0, 0, 0, 0}}});
  lashes_ = radial({{0, {0.18f, 0.13f, 0.12f, 1}}, {0.4f, {0.18f, 0.13f, 0.12f, 1}}, {1, {0.18f, 0.13f, 0.12f, 0}}});
  eyeFade_ = linear({{0, {1, 1, 1, 0}}, {1, {1, 1, 1, 1}}});
}

// Deleting the SpriteFace members through unique_ptr needs the complete type, which is known here.
Figures::~Figures() = default;

// Nothing is read yet. Clearing the decoded flags makes CharacterAt load each picture again from
// the new folder; pointers handed out by Character before now see emptied pictures.
void Figures::LoadCharacters(const std::filesystem::path& folder) {
  charactersFolder_ = folder;
  characters_ = {};
  charactersDecoded_ = {};
}

// Although const, this fills characters_ and charactersDecoded_ on first use, so it counts as a
// write when threads are considered. Without a folder it returns the empty picture and leaves the
// flag unset.
const CharacterPicture& Figures::CharacterAt(size_t index) const {
  // The row number is the index that Character passes in. The assertion below guards the number of
  // rows, not their order.
  static const struct {
    const char* file;
    const FaceLayout* layout;
  } pictures[] = {{"murrel.png", &MurrelLayout}, {"orange.png", &OrangeLayout}, {"banana.png", &BananaLayout},
                  {"broccoli.png", &BroccoliLayout}};
  static_assert(std::size(pictures) == std::tuple_size_v<decltype(characters_)>);
  if (!charactersDecoded_[index] && !charactersFolder_.empty()) {
    // The others borrow Murrel's head height, so Murrel comes first.
    if (index != 0) (void)CharacterAt(0);
    // Set before the load, so a missing or broken file is tried once and not again in every frame.
    charactersDecoded_[index] = true;
    // A missing picture takes away only its own character; the load has logged why, once.
    (void)LoadCharacterPicture(charactersFolder_ / pictures[index].file, *pictures[index].layout, &characters_[0],
                               characters_[index]);
  }
  return characters_[index];
}

// Null means that the effect has no character picture. The two Murrel effects share one picture
// and differ only in how DrawFaceByEffect draws it.
const CharacterPicture* Figures::Character(Effect effect) const {
  switch (effect) {
    case Murrel:
    case GooglyMurrel: return &CharacterAt(0);
    case Orange: return &CharacterAt(1);
    case Banana: return &CharacterAt(2);
    case Broccoli: return &CharacterAt(3);
    default: return nullptr;
  }
}

void Figures::TrackWinks(const Face* face, Effect effect, double nowMs, bool eyeLog) {
  // The qualifier is needed: inside the class the member of the same name hides the free function.
  figures::TrackWinks(tracking_.winks, face, nowMs, eyeLog);
  // The photo face's working picture is redrawn here, per person, on a canvas of its own, so
  // it never opens a drawing pass inside the frame's.
  if (effect == Photo && face && PhotoFaceReady()) RedrawPhotoLayer(*face);
}

// Meant to be called once per person and frame, since each call with a face advances the filters.
// The body comes first because it decides the transform under which the face is drawn, and the fit
// comes after the own face so that it changes only the replacement.
void Figures::DrawPerson(const PersonScene& scene, const Face* face, Effect effect, double timeMs, bool withBody,
                         const gfx::Matrix& frameTransform, bool bodyOnly, bool bystander, bool skipOwnFace) {
  PersonTracking& t = tracking_;
  if (!face) {
    // Forgetting everything lets the next face start at its own place instead of gliding there
    // from where the last one vanished.
    t.lastDrawMs = 0;
    t.lastCentreKnown = false;
    t.headVelocity = {};
    t.freshStart = true;
    for (OneEuroFilter& f : t.filters) f.Reset();
    t.wornFilters.Reset();
    return;
  }
  // The own face alone, without worn items or a body, draws nothing.
  if (effect == MyFace && !withBody && !scene.ItemsWorn()) return;

  drawTimeMs_ = timeMs;
  Smoothed s;
  // Seconds since the last drawing. The first frame counts as 1/30, a pause of a second only as
  // 0.2, and equal or backward times as 0.001, which keeps the division by `dt` below finite.
  s.dt = t.lastDrawMs > 0 ? std::clamp((timeMs - t.lastDrawMs) / 1000.0, 0.001, 0.2) : 1.0 / 30;
  t.lastDrawMs = timeMs;
  const float eyeDistance = std::hypot(face->rightEye.x - face->leftEye.x, face->rightEye.y - face->leftEye.y);
  auto smooth = [&](Filter i, float value) { return static_cast<float>(t.filters[i].Filter(value, s.dt)); };
  s.centreX = smooth(CentreX, face->centre.x);
  s.centreY = smooth(CentreY, face->centre.y);
  s.eyeMidX = smooth(EyeMidX, (face->leftEye.x + face->rightEye.x) / 2);
  s.eyeMidY = smooth(EyeMidY, (face->leftEye.y + face->rightEye.y) / 2);
  s.size = smooth(Size, face->faceWidth);
  s.roll = smooth(Roll, face->roll);
  s.eyeDistance = smooth(EyeDistance, eyeDistance);

  // The velocity is the way per thirtieth of a second, whatever the frame rate: 10 units in 1/15 s
  // give 10 / 2 = 5. Without a known last centre there is nothing to measure from.
  if (t.lastCentreKnown) {
    t.headVelocity = {static_cast<float>((s.centreX - t.lastCentre.x) / (s.dt * 30)),
                      static_cast<float>((s.centreY - t.lastCentre.y) / (s.dt * 30))};
  }
  t.lastCentre = {s.centreX, s.centreY};
  t.lastCentreKnown = true;
  bystander_ = bystander;
  s.personTransform = frameTransform;
  s.artTransform = frameTransform;
  // The callback also answers through `body`: personTransform, head, artHead and artLayer are read
  // back after the call.
  if (withBody && !bystander && scene.drawBody) {
    BodyStep body;
    body.face = face;
    body.effect = effect;
    body.timeMs = timeMs;
    body.centreX = s.centreX, body.centreY = s.centreY, body.size = s.size, body.roll = s.roll;
    body.eyeDistance = s.eyeDistance;
    body.personTransform = s.personTransform;
    if (const SpriteFace* sprite = LoadedSprite(effect)) {
      // The layout's eyes are fractions of the picture: 0.25 of a 400 wide picture is pixel 100,
      // which the placement then carries into the frame. The face fit is not yet in these values.
      const gfx::Matrix placement = SpriteFaceTransform(*sprite, s.eyeMidX, s.eyeMidY, s.eyeDistance, s.roll);
      const AnimalFace& f = sprite->layout;
      body.spriteEyes = std::array<gfx::Point, 2>{
          placement.TransformPoint({f.leftEye.x * sprite->width, f.leftEye.y * sprite->height}),
          placement.TransformPoint({f.rightEye.x * sprite->width, f.rightEye.y * sprite->height})};
    }
    // In these products the left matrix acts first, so the head's bend happens in the person's own
    // space before the person is placed.
    scene.drawBody(body);
    // The face follows the neck of a bending body, in each pass its own.
    s.personTransform = body.head ? *body.head * body.personTransform : body.personTransform;
    s.artTransform = body.artHead ? *body.artHead * body.personTransform : body.personTransform;
    s.artLayer = body.artLayer;
  }
  // A bystander drawn after the art layer began is on it too.
  if (bystander && scene.artLayer && scene.artLayer->started) s.artLayer = true;

  // The floating head's own arms from under its chin.
  if (effect == MyFace && scene.floatingHead && !bystander && !bodyOnly) {
    // For an upright face of size 100 the shoulders lie 30 to each side of the centre and 55 below
    // it; the roll turns them with the head.
    const gfx::Point left = RotateVector({-0.3f * s.size, 0.55f * s.size}, s.roll);
    const gfx::Point right = RotateVector({0.3f * s.size, 0.55f * s.size}, s.roll);
    FaceArms arms;
    arms.leftShoulder = {s.centreX + left.x, s.centreY + left.y};
    arms.rightShoulder = {s.centreX + right.x, s.centreY + right.y};
    arms.size = s.size;
    arms.roll = s.roll;
    arms.transform = s.personTransform;
    DrawFaceArms(scene, arms, false);
  }

  // When the camera picture already lies under the person and no body is asked for, the own face
  // needs no second drawing.
  if (!skipOwnFace && !(scene.cameraUnderPerson && !withBody))
    DrawWithArtLayer(scene, s, [&](const Smoothed& pass) { DrawOwnFace(scene, pass); });
  if (bodyOnly) return;

  // Face fit: the user's scale, offset and turn of the replacement face.
  const ItemFit& fit = scene.faceFit;
  // The size is scaled first, so the offset is measured in scaled face widths: size 100, scale 1.5
  // and x 0.2 move the face by 30. The minus sign makes a positive y move it up, along the rolled
  // face.
  s.size *= fit.scale;
  s.eyeDistance *= fit.scale;
  const gfx::Point offset = RotateVector({fit.x * s.size, -fit.y * s.size}, s.roll);
  s.centreX += offset.x, s.centreY += offset.y;
  s.eyeMidX += offset.x, s.eyeMidY += offset.y;
  // The point between the eyes is turned about the centre along with the roll, so that faces
  // placed by the eyes and faces placed by the centre turn alike.
  if (effect != MyFace && effect != Photo && fit.turn != 0) {
    s.roll += fit.turn;
    const gfx::Point mid = RotateVector({s.eyeMidX - s.centreX, s.eyeMidY - s.centreY}, fit.turn);
    s.eyeMidX = s.centreX + mid.x, s.eyeMidY = s.centreY + mid.y;
  }

  const bool boxed = effect == Murrel || effect == Orange || effect == Banana || effect == GooglyMurrel ||
                     effect == Photo || effect == Broccoli;
  if (boxed && scene.recordBox) {
    // `a` and `b` are one face width along the face's own right and up directions. They carry the
    // roll, which the box itself does not: at size 100 it is always 124 wide and 160 high.
    const gfx::Point a = {RotateVector({s.size, 0}, s.roll).x, RotateVector({s.size, 0}, s.roll).y};
    const gfx::Point b = {RotateVector({0, -s.size}, s.roll).x, RotateVector({0, -s.size}, s.roll).y};
    scene.recordBox(PreviewFace,
                    {s.centreX - 0.62f * s.size, s.centreY - 0.8f * s.size, s.centreX + 0.62f * s.size,
                     s.centreY + 0.8f * s.size},
                    s.personTransform, a, b, s.personTransform);
  }
  // Sprite faces go on the art layer their own way.
  if (effect == Kitten || effect == Animal) DrawSprite(scene, *face, effect, s);
  else DrawWithArtLayer(scene, s, [&](const Smoothed& pass) { DrawFaceByEffect(scene, *face, effect, pass); });
}

// scene.artLayer must not be null; callers test it first. Flushing before each change of target
// keeps pending drawing on the bitmap it was meant for. The transform is saved because `draw` sets
// its own, and artPass_ holds only while `draw` runs, so calls must not be nested.
void Figures::OnArtLayer(const PersonScene& scene, const std::function<void()>& draw) {
  gfx::Canvas& canvas = *scene.canvas;
  gfx::Bitmap* target = canvas.TargetBitmap();
  if (!target || !scene.artLayer->target) return;
  const gfx::Matrix transform = canvas.GetTransform();
  canvas.Flush();
  canvas.SetTarget(*scene.artLayer->target);
  artPass_ = true;
  draw();
  artPass_ = false;
  canvas.Flush();
  canvas.SetTarget(*target);
  canvas.SetTransform(transform);
}

// `draw` may run twice, so it must take its transform from the argument and not from a captured
// record; otherwise the second pass would land where the first did.
void Figures::DrawWithArtLayer(const PersonScene& scene, const Smoothed& s,
                               const std::function<void(const Smoothed&)>& draw) {
  draw(s);
  if (!s.artLayer || !scene.artLayer || !scene.artLayer->started) return;
  Smoothed art = s;
  art.personTransform = s.artTransform;
  OnArtLayer(scene, [&] { draw(art); });
}

void Figures::DrawFaceArms(const PersonScene& scene, const FaceArms& arms, bool artPass) {
  // bystander_ is set by DrawPerson for the person at hand, so arms must be drawn within that
  // call.
  if (bystander_ || !scene.drawArms) return;
  scene.drawArms(arms, artPass);
}

void Figures::DrawSpriteArms(const PersonScene& scene, Effect kind, const Smoothed& s, bool artPass) {
  const SpriteFace* sprite = LoadedSprite(kind);
  // An animal face with a flex sheet has its arms in its own picture.
  if (!sprite || !sprite->neck.found || !sprite->flexSheet.Empty()) return;
  const gfx::Matrix placement = SpriteFaceTransform(*sprite, s.eyeMidX, s.eyeMidY, s.eyeDistance, s.roll);
  FaceArms arms;
  // Unlike the layout's eyes, the neck points are already in picture pixels and go through the
  // placement unscaled.
  arms.leftShoulder = placement.TransformPoint(sprite->neck.left);
  arms.rightShoulder = placement.TransformPoint(sprite->neck.right);
  arms.colour = {sprite->neck.r, sprite->neck.g, sprite->neck.b};
  arms.size = s.size;
  arms.roll = s.roll;
  arms.transform = s.personTransform;
  DrawFaceArms(scene, arms, artPass);
}

// Sprites do not use DrawWithArtLayer because the layer has to be finished before the arms, and
// because the second pass may show the animal flipped. Within each pass the arms come before the
// face, so the face covers their upper ends.
void Figures::DrawSprite(const PersonScene& scene, const Face& face, Effect effect, const Smoothed& s) {
  if (scene.artLayer) scene.artLayer->finish();
  DrawSpriteArms(scene, effect, s, false);
  DrawFaceByEffect(scene, face, effect, s);
  if (!scene.artLayer || !scene.artLayer->started) return;
  // The art layer was merged before the arms, so they are drawn there again, reaching for
  // the pointer where the window shows it.
  Smoothed art = s;
  art.personTransform = s.artTransform;
  OnArtLayer(scene, [&] {
    DrawSpriteArms(scene, effect, art, true);
    // Set only for this one drawing and cleared right after it, so the next drawing on the frame
    // is not flipped.
    spriteFlip_ = effect == Animal && scene.artLayer->flip && animal_->flips;
    DrawFaceByEffect(scene, face, effect, art);
    spriteFlip_ = false;
  });
}

// The whole camera picture is drawn at its own place and the layers cut it down to the head, so
// the face lands where the camera saw it.
void Figures::DrawOwnFace(const PersonScene& scene, const Smoothed& s) {
  gfx::Canvas& canvas = *scene.canvas;
  canvas.SetTransform(s.personTransform);
  const float headScale = scene.headScale;
  const float rx = s.size * 0.62f * headScale, ry = s.size * 0.86f * headScale;
  soft80_.SetRadii(rx, ry);
  soft80_.SetTransform(gfx::Matrix::Rotation(s.roll * Degrees) * gfx::Matrix::Translation(s.centreX, s.centreY));
  // The oval's brush is clear outside its ellipse, so the layer is bounded by it.
  const float reach = std::max(rx, ry) + 2;
  const gfx::Rect oval{s.centreX - reach, s.centreY - reach, s.centreX + reach, s.centreY + reach};
  bool masked = false;
  if (scene.personMask && scene.maskWidth > 0 && scene.maskHeight > 0) {
    // The mask has its own resolution and is stretched over the frame: a 256 wide mask on a 1280
    // wide frame is scaled by 5. The test for positive sizes keeps this from dividing by zero.
    scene.personMask->SetTransform(gfx::Matrix::Scale(static_cast<float>(scene.frameWidth) / scene.maskWidth,
                                                      static_cast<float>(scene.frameHeight) / scene.maskHeight));
    gfx::LayerParameters mask;
    mask.contentBounds = oval;
    mask.opacityBrush = scene.personMask;
    canvas.PushLayer(mask);
    masked = true;
  }
  gfx::LayerParameters layer;
  layer.contentBounds = oval;
  layer.opacityBrush = &soft80_;
  // Nested in the mask's layer, so a pixel shows only as far as both the mask and the oval let it.
  canvas.PushLayer(layer);
  canvas.DrawBitmap(*scene.camera, {0, 0, static_cast<float>(scene.frameWidth), static_cast<float>(scene.frameHeight)},
                    1, gfx::Interpolation::Linear);
  canvas.PopLayer();
  if (masked) canvas.PopLayer();
  // The brush is shared, so this person's placement must not stay on it.
  soft80_.SetTransform(gfx::Matrix::Identity());
}

// Draws in one pass under the transform in `s`. A character without a loaded picture draws
// nothing, and worn items follow the face so that they lie on top.
void Figures::DrawFaceByEffect(const PersonScene& scene, const Face& face, Effect effect, const Smoothed& s) {
  switch (effect) {
    case Murrel:
    case Orange:
    case Banana:
    case Broccoli:
    case GooglyMurrel: {
      const CharacterPicture* picture = Character(effect);
      if (!picture || !picture->Loaded()) return;
      // GooglyMurrel is googly whatever the scene's setting and is never drawn whole; the other
      // characters follow shapeFaces.
      const bool googly = effect == GooglyMurrel || scene.shapeFaces == ShapeGoogly;
      const bool whole = effect != GooglyMurrel && scene.shapeFaces == ShapeWhole;
      DrawCharacterFace(scene, *picture, face, s.personTransform, googly, whole, s.centreX, s.centreY, s.size, s.roll);
      if (scene.ItemsWorn()) WearOnCharacter(scene, *picture, face, s.personTransform, s.centreX, s.centreY, s.size, s.roll);
      return;
    }
    case Kitten:
    case Animal:
      // The sprite's arms and its art layer are DrawSprite's.
      DrawSpriteFace(scene, effect, face, s.personTransform, s.eyeMidX, s.eyeMidY, s.eyeDistance, s.roll);
      if (effect == Animal && AnimalFaceTakesWornItems() && scene.ItemsWorn())
        WearOnSprite(scene, effect, face, s.personTransform, s.eyeMidX, s.eyeMidY, s.eyeDistance, s.roll);
      return;
    case MyFace:
      // The own face has already been drawn by DrawOwnFace, so only the worn items are left.
      DrawMyFaceItems(scene, face, s.dt, s.personTransform);
      return;
    case Photo:
      // DrawPerson leaves the fit's turn out for this effect; the photo's own turn is added here
      // instead.
      DrawPhotoFace(scene, face, s.personTransform, s.centreX, s.centreY, s.size, s.roll + photoTuning_.turn);
      return;
    default:
      return;
  }
}

}  // namespace figures
