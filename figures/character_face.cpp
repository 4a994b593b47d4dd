// A character picture worn on the live face: placed by its layout, with a drop shadow, and
// brought to life with the wearer's eyes, brows and mouth, with googly eyes, or with the
// wearer's whole face in the character's colour.
#include <algorithm>
#include <cmath>

#include "figures/internal.h"

namespace figures {

namespace {

constexpr float Degrees = 57.29577951308232f;

float Length(gfx::Point a, gfx::Point b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The angles in this code are radians, while gfx::Matrix::Rotation is given degrees.
gfx::Matrix Rotate(float radians) { return gfx::Matrix::Rotation(radians * Degrees); }

// A colour matrix whose every output channel is the input's luma times L times a tint.
gfx::ColourMatrix LumaTint(float l, const std::array<float, 3>& tint) {
  gfx::ColourMatrix m;
  // Row i is the input channel and column j the output channel. The weights sum to 1, so with l =
  // 2 a grey of 0.5 comes out as exactly the tint. DrawWholeFace relies on this: it passes 1 / the
  // skin's luma, which turns average skin into the tint and keeps lighter and darker parts in
  // proportion.
  const float weights[3] = {0.3f, 0.6f, 0.1f};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = weights[i] * l * tint[j];
  return m;
}

}  // namespace

// Opens a layer that the caller must close with PopLayer. The ellipse is laid out under the canvas
// transform set before the call; callers then switch to the transform of the picture they draw
// through it. The brush keeps its unit radii and this transform afterwards.
void PushSoftEllipseLayer(gfx::Canvas& canvas, gfx::Brush& brush, gfx::Point centre, float radiusX, float radiusY,
                          float angle, float opacity) {
  brush.SetRadii(1, 1);
  brush.SetTransform(gfx::Matrix::Scale(radiusX, radiusY) * Rotate(angle) * gfx::Matrix::Translation(centre.x, centre.y));
  // The larger radius is used both ways so that the bounds hold the ellipse at any angle: radii of
  // 10 and 30 give 32 on each side.
  const float reach = std::max(radiusX, radiusY) + 2;
  gfx::LayerParameters layer;
  layer.contentBounds = gfx::Rect{centre.x - reach, centre.y - reach, centre.x + reach, centre.y + reach};
  layer.opacityBrush = &brush;
  layer.opacity = opacity;
  canvas.PushLayer(layer);
}

// Draws from back to front: arms, character picture, then the wearer's features on top. The point
// x, y is where the layout's anchor lands, size is the width of the character's face before outer
// is applied, and roll is in radians. The whole face takes precedence over googly eyes, and those
// over ringOff_.
void Figures::DrawCharacterFace(const PersonScene& scene, const CharacterPicture& picture, const Face& face,
                                const gfx::Matrix& outer, bool googly, bool whole, float x, float y, float size,
                                float roll) {
  gfx::Canvas& canvas = *scene.canvas;
  const FaceLayout& layout = picture.layout;
  const float w = picture.width, h = picture.height;
  // Layout positions and widths are fractions of the picture. A picture 1000 wide whose face takes
  // 0.5 of it, drawn at size 250, gives u = 0.5; a heightScale of 1.2 then makes v 0.6.
  const float u = size / (layout.faceWidth * w);
  const float v = u * layout.heightScale;
  // Matrices apply from left to right: the anchor goes to the origin first, so scaling and turning
  // happen about it, and the move to x, y comes last.
  const gfx::Matrix placement = gfx::Matrix::Translation(-layout.anchor.x * w, -layout.anchor.y * h) *
                                gfx::Matrix::Scale(u, v) * Rotate(roll) * gfx::Matrix::Translation(x, y);
  // The presenter's arms from the neck.
  if (picture.neck.found) {
    // The shoulders go through placement only, because outer travels separately in arms.transform.
    // Drawing the arms before the picture lets the picture cover their upper ends.
    FaceArms arms;
    arms.leftShoulder = placement.TransformPoint(picture.neck.left);
    arms.rightShoulder = placement.TransformPoint(picture.neck.right);
    arms.colour = {picture.neck.r, picture.neck.g, picture.neck.b};
    arms.size = size;
    arms.roll = roll;
    arms.transform = outer;
    if (!artPass_) DrawFaceArms(scene, arms, false);
  }

  DrawPlacedPicture(canvas, picture, placement * outer);

  // A point one third of the way from the eye to the brow: with the eye at y 300 and the brow at
  // 270 it is 290. It centres the large patches that take in eye and brow together, and is the
  // reference height for the smaller eye patches.
  const gfx::Point e1{(2 * face.leftEye.x + face.leftBrow.x) / 3, (2 * face.leftEye.y + face.leftBrow.y) / 3};
  const gfx::Point e2{(2 * face.rightEye.x + face.rightBrow.x) / 3, (2 * face.rightEye.y + face.rightBrow.y) / 3};
  const gfx::Point leftEyePx{layout.leftEye.x * w, layout.leftEye.y * h};
  const gfx::Point rightEyePx{layout.rightEye.x * w, layout.rightEye.y * h};

  if (whole) {
    // The character's own bitmap serves as the opacity mask, so the wearer's face shows only where
    // the picture is opaque. The brush and the bounds already contain placement, hence the canvas
    // carries outer alone.
    gfx::Brush shape = gfx::Brush::FromBitmap(picture.bitmap);
    shape.SetTransform(placement);
    canvas.SetTransform(outer);
    gfx::LayerParameters layer;
    layer.contentBounds = placement.TransformBounds({0, 0, w, h});
    layer.opacityBrush = &shape;
    canvas.PushLayer(layer);
    const gfx::Point mouthPx{layout.mouth.x * w, layout.mouth.y * h};
    // The three points are handed over already placed, without outer. The last argument is the
    // character's face width in the same units, which limits how large the wearer's face may
    // become.
    DrawWholeFace(scene, face, placement.TransformPoint(leftEyePx), placement.TransformPoint(rightEyePx),
                  placement.TransformPoint(mouthPx), picture.skinColour, outer, 0.3f, picture.head.faceWidth * u);
    canvas.PopLayer();
    return;
  }
  if (googly) {
    // The comparison is by address, so picture has to be the element of characters_ itself and not
    // a copy. A null colour makes DrawGooglyEyes paint its lids with the built-in gradient.
    const bool isMurrel = &picture == &characters_[0];
    DrawGooglyEyes(scene, face, placement, outer, leftEyePx, rightEyePx, isMurrel ? nullptr : &picture.skinColour,
                   roll, 0.23f * size);
  } else if (ringOff_) {
    DrawFeaturePatch(scene, face, e1, leftEyePx, placement, outer, 0.95f * face.eyeWidth, 0.85f * face.eyeWidth, roll,
                     layout.featureScale);
    DrawFeaturePatch(scene, face, e2, rightEyePx, placement, outer, 0.95f * face.eyeWidth, 0.85f * face.eyeWidth, roll,
                     layout.featureScale);
  } else {
    // The wearer's eyes follow their own height relative to the eye anchors.
    const float k = layout.featureScale / (u * layout.heightScale);
    // The factor k turns camera pixels into picture pixels: featureScale takes them to the output,
    // and dividing by the vertical scale takes them back. With an eye 10 pixels below its
    // reference point, featureScale 0.6 and a vertical scale of 0.5, the patch moves down by 12
    // picture pixels.
    const gfx::Point leftDestination{leftEyePx.x, leftEyePx.y + (face.leftEye.y - e1.y) * k};
    const gfx::Point rightDestination{rightEyePx.x, rightEyePx.y + (face.rightEye.y - e2.y) * k};
    DrawFeaturePatch(scene, face, face.leftEye, leftDestination, placement, outer, 0.66f * face.eyeWidth,
                     0.46f * face.eyeWidth, roll, layout.featureScale * 1.35f);
    DrawFeaturePatch(scene, face, face.rightEye, rightDestination, placement, outer, 0.66f * face.eyeWidth,
                     0.46f * face.eyeWidth, roll, layout.featureScale * 1.35f);
    // DrawBrows works in placed coordinates, unlike DrawFeaturePatch, which places its destination
    // itself. That is why the points are transformed here and not above.
    DrawBrows(scene, picture, face, placement, outer, placement.TransformPoint(leftDestination),
              placement.TransformPoint(rightDestination), roll);
  }
  DrawMouth(scene, picture, face, placement, outer, googly || ringOff_, u);
}

void Figures::DrawPlacedPicture(gfx::Canvas& canvas, const CharacterPicture& picture, const gfx::Matrix& toOutput) {
  DrawPlaced(canvas, Placed(), picture.shadowed, picture.shadowMargin, toOutput);
}

// The brows come from the character's browBitmap, not from the camera. A crescent-shaped window
// moves with the wearer's brows, while the bitmap seen through it stays fixed to the character.
void Figures::DrawBrows(const PersonScene& scene, const CharacterPicture& picture, const Face& face,
                        const gfx::Matrix& placement, const gfx::Matrix& outer, gfx::Point leftDestination,
                        gfx::Point rightDestination, float roll) {
  gfx::Canvas& canvas = *scene.canvas;
  // The same enlargement as the eye patches get, so brows and eyes keep their proportions.
  const float b = face.eyeWidth * picture.layout.featureScale * 1.35f;
  float lift = 0;
  // A browOption above -5 overrides the measurement. Otherwise the lift is the change relative to
  // the wearer's usual brow height, and stays 0 until that height is known.
  if (scene.browOption > -5) lift = scene.browOption;
  else if (tracking_.winks.usualBrow > 0) lift = face.browRaise / tracking_.winks.usualBrow - 1;
  // A change of 15 percent counts as a full raise or frown: a usual height of 0.20 and a present
  // one of 0.23 give 1.
  const float browLift = std::clamp(lift / 0.15f, -1.0f, 1.0f);

  // The second ellipse is a little wider and sits 0.18 b lower, so cutting it away leaves an arch
  // that is 0.18 b thick in the middle and thins towards its ends.
  const gfx::Geometry crescent = gfx::Geometry::FromEllipse({{0, 0}, 0.6f * b, 0.24f * b})
                                     .Exclude(gfx::Geometry::FromEllipse({{0, 0.18f * b}, 0.648f * b, 0.24f * b}));
  if (crescent.Empty()) return;
  // The distance above the eye runs from 0.28 b at a full frown through 0.56 b at rest to 0.84 b
  // at a full raise.
  const float upLength = (browLift * 0.28f + 0.56f) * b;
  const gfx::Point up{std::sin(roll) * upLength, -std::cos(roll) * upLength};
  const gfx::Point destinations[2] = {leftDestination, rightDestination};
  for (int i = 0; i < 2; ++i) {
    // The sign mirrors the tilt: a full frown turns the first brow by 0.3 radians and the second
    // by -0.3. A raise adds no tilt, because the minimum with 0 removes it.
    const float sign = i == 0 ? 1.0f : -1.0f;
    const gfx::Point centre{destinations[i].x + up.x, destinations[i].y + up.y};
    // A frown lowers the inner ends of both brows.
    const float angle = roll - sign * std::min(browLift, 0.0f) * 0.3f;
    canvas.SetTransform(Rotate(angle) * gfx::Matrix::Translation(centre.x, centre.y) * outer);
    soft45_.SetRadii(1, 1);
    soft45_.SetTransform(gfx::Matrix::Scale(0.6f * b, 0.24f * b));
    gfx::LayerParameters layer;
    layer.contentBounds = gfx::Rect{-0.65f * b, -0.25f * b, 0.65f * b, 0.45f * b};
    layer.geometricMask = &crescent;
    layer.opacityBrush = &soft45_;
    canvas.PushLayer(layer);
    // The layer was pushed under the crescent's transform. Only now does the canvas take the
    // character's placement, so moving the brow doesn't drag the bitmap along.
    canvas.SetTransform(placement * outer);
    canvas.DrawBitmap(picture.browBitmap, {0, 0, picture.width, picture.height}, 1, gfx::Interpolation::Linear);
    canvas.PopLayer();
  }
  // The brush is a member, so its transform would otherwise outlast this call.
  soft45_.SetTransform(gfx::Matrix::Identity());
}

void Figures::DrawMouth(const PersonScene& scene, const CharacterPicture& picture, const Face& face,
                        const gfx::Matrix& placement, const gfx::Matrix& outer, bool plain, float u) {
  gfx::Canvas& canvas = *scene.canvas;
  const FaceLayout& layout = picture.layout;
  // The opening is stored relative to the mouth's width: 0.5 at a width of 80 is a drop of 40
  // camera pixels. Negative values count as closed.
  const float drop = std::max(0.0f, face.mouthOpen * face.mouthWidth);
  // A closed mouth is nearly flat, and the floor keeps the lips inside the patch: width 80 and
  // height 5 are treated as 20 high.
  const float mouthHeight = std::max(face.mouthHeight, 0.25f * face.mouthWidth);
  // An open mouth moves the patch down by 0.85 of the drop, converted from camera to picture
  // pixels as for the eyes.
  const gfx::Point destination{layout.mouth.x * picture.width,
                       layout.mouth.y * picture.height + drop * 0.85f * layout.featureScale / (layout.heightScale * u)};
  // Until a first skin sample has succeeded there are no gains to use, and the mouth falls through
  // to the plain patch at the end.
  if (!plain && SampleWearerSkin(scene, face, colourGainsFrame_, colourGainsValid_, colourGains_, true,
                                 picture.skinColour)) {
    // A ring of the wearer's skin in the character's colour, then the lips and teeth as they are.
    const gfx::Point onFrame = placement.TransformPoint(destination);
    const gfx::Matrix mouthTransform = gfx::Matrix::Scale(layout.featureScale, layout.featureScale) * Rotate(face.roll) *
                                       gfx::Matrix::Translation(onFrame.x, onFrame.y) * outer;
    canvas.SetTransform(mouthTransform);
    PushSoftEllipseLayer(canvas, soft55_, {0, 0}, 0.72f * face.mouthWidth, 0.85f * mouthHeight, 0, 1);
    // Only 60 percent of the correction is applied: a gain of 2 becomes 1.6 and one of 0.5 becomes
    // 0.7.
    const auto gain = [&](int c) { return (colourGains_[c] - 1) * 0.6f + 1; };
    // The camera picture is moved so that the mouth is at the origin and turned upright;
    // mouthTransform then turns it back by the same roll, scales it and puts it at the
    // destination. The transform changes only after the push, so the ellipse stays centred on the
    // mouth.
    canvas.SetTransform(gfx::Matrix::Translation(-face.mouth.x, -face.mouth.y) * Rotate(-face.roll) * mouthTransform);
    canvas.DrawColourMatrix(*scene.camera, gfx::ColourMatrix::Diagonal(gain(0), gain(1), gain(2), 1));
    canvas.PopLayer();
    // Smaller radii than the tinted ellipse, 0.56 against 0.72 of the width, leave the tinted skin
    // visible as a ring around the untinted lips.
    DrawFeaturePatch(scene, face, face.mouth, destination, placement, outer, 0.56f * face.mouthWidth,
                     0.62f * mouthHeight, face.roll, layout.featureScale);
    return;
  }
  DrawFeaturePatch(scene, face, face.mouth, destination, placement, outer, 0.72f * face.mouthWidth,
                   0.85f * mouthHeight, face.roll, layout.featureScale);
}

// The caller owns the cache: lastFrame, valid and colour belong together. With gains set, colour
// holds per-channel factors from the wearer's skin to the character's; otherwise it holds the
// wearer's skin itself. The two uses therefore need separate caches.
bool Figures::SampleWearerSkin(const PersonScene& scene, const Face& face, int& lastFrame, bool& valid,
                               std::array<float, 3>& colour, bool gains, const std::array<float, 3>& characterSkin) {
  // A new sample is due after six frames, at the first call, or when the frame number has gone
  // backwards. The frame is noted before sampling, so a failed attempt also waits its six frames
  // and the earlier colour stays in use.
  if (lastFrame < 0 || scene.frameNumber - lastFrame >= 6 || scene.frameNumber < lastFrame) {
    lastFrame = scene.frameNumber;
    std::array<float, 3> skin;
    if (SampleSkinColour(scene.camera->Data(), scene.frameWidth, scene.frameHeight, false, face.leftEye, face.rightEye,
                         false, skin)) {
      std::array<float, 3> target = skin;
      // A character channel of 0.6 over a wearer's 0.4 gives a gain of 1.5. The floor of 0.01
      // avoids a division by zero, and the clamp stops dark or tinted samples from producing
      // extreme colours.
      if (gains)
        for (int c = 0; c < 3; ++c) target[c] = std::clamp(characterSkin[c] / std::max(skin[c], 0.01f), 0.5f, 2.0f);
      // The first sample is taken whole; later ones move the value 30 percent of the way, from 1.0
      // towards 2.0 as 1.3, so that changes of light don't make the colour jump.
      for (int c = 0; c < 3; ++c) colour[c] = valid ? colour[c] + (target[c] - colour[c]) * 0.3f : target[c];
      valid = true;
    }
  }
  return valid;
}

// Copies a soft-edged ellipse of the camera picture onto the character. The source and the radii
// are in camera pixels, the destination is in picture pixels, and scale enlarges the result
// without changing how much of the camera picture it takes in.
void Figures::DrawFeaturePatch(const PersonScene& scene, const Face& face, gfx::Point source, gfx::Point destination,
                               const gfx::Matrix& placement, const gfx::Matrix& outer, float radiusX, float radiusY,
                               float angle, float scale) {
  if (radiusX <= 0 || radiusY <= 0) return;
  gfx::Canvas& canvas = *scene.canvas;
  const gfx::Point at = placement.TransformPoint(destination);
  canvas.SetTransform(Rotate(angle) * gfx::Matrix::Scale(scale, scale) * gfx::Matrix::Translation(at.x, at.y) * outer);
  gfx::Brush camera = gfx::Brush::FromBitmap(*scene.camera);
  // The patch is taken upright from the camera picture.
  camera.SetTransform(gfx::Matrix::Translation(-source.x, -source.y) * Rotate(-face.roll));
  // The radii and the transform are both set anew because soft55_ is shared. DrawMouth has just
  // used it through PushSoftEllipseLayer, which leaves unit radii and a transform of its own.
  soft55_.SetRadii(radiusX, radiusY);
  soft55_.SetTransform(gfx::Matrix::Identity());
  canvas.FillGeometry(gfx::Geometry::FromEllipse({{0, 0}, radiusX, radiusY}), camera, &soft55_);
}

// Lays the wearer's face over the character's in two passes: a soft oval in the character's skin
// colour, then both eyes again with a paler tint. The eye and mouth points are already placed but
// lack outer.
void Figures::DrawWholeFace(const PersonScene& scene, const Face& face, gfx::Point leftEye, gfx::Point rightEye, gfx::Point mouth,
                            const std::array<float, 3>& skin, const gfx::Matrix& outer, float strength,
                            float characterFaceWidth) {
  gfx::Canvas& canvas = *scene.canvas;
  // A fixed skin colour stands in until sampling works. The valid flag stays false meanwhile, so
  // the first real sample replaces this colour outright and is not blended with it.
  if (!SampleWearerSkin(scene, face, wholeFaceSkinFrame_, wholeFaceSkinValid_, wholeFaceSkin_, false, skin))
    wholeFaceSkin_ = {0.6f, 0.45f, 0.38f};
  const std::array<float, 3>& wearer = wholeFaceSkin_;
  // Scales the wearer's average skin to a luma of 1 before tinting. The floor limits the gain to
  // 20 for a very dark sample.
  const float l = 1 / std::max(0.3f * wearer[0] + 0.6f * wearer[1] + 0.1f * wearer[2], 0.05f);

  const gfx::Point cameraMid{(face.leftEye.x + face.rightEye.x) / 2, (face.leftEye.y + face.rightEye.y) / 2};
  const gfx::Point characterMid{(leftEye.x + rightEye.x) / 2, (leftEye.y + rightEye.y) / 2};
  const float characterAngle = std::atan2(rightEye.y - leftEye.y, rightEye.x - leftEye.x);
  // Matches the distance from eyes to mouth and enlarges it by a fifth: 60 on the character
  // against 90 in the camera gives 0.8. The floor of 1 guards against points that coincide.
  float k = Length(mouth, characterMid) * 1.2f / std::max(Length(face.mouth, cameraMid), 1.0f);

  // The face oval in camera pixels, in the face's own axes.
  const gfx::Point browMid{(face.leftBrow.x + face.rightBrow.x) / 2, (face.leftBrow.y + face.rightBrow.y) / 2};
  // The forehead is extrapolated from the eyes through the brows: eyes at y 300 and brows at 270
  // put it at 243.
  const gfx::Point forehead{browMid.x + 0.9f * (browMid.x - cameraMid.x), browMid.y + 0.9f * (browMid.y - cameraMid.y)};
  const gfx::Point across = RotateVector({1, 0}, face.roll);
  const gfx::Point down = RotateVector({0, 1}, face.roll);
  const gfx::Point halfway{(forehead.x + face.chin.x) / 2, (forehead.y + face.chin.y) / 2};
  // Only the part along the face's own down axis is kept, so a chin or forehead lying off to one
  // side doesn't shift the oval. The sideways shift comes from face.turn alone.
  const float alongDown = (halfway.x - cameraMid.x) * down.x + (halfway.y - cameraMid.y) * down.y;
  const gfx::Point centre{cameraMid.x + down.x * alongDown + across.x * face.turn,
                  cameraMid.y + down.y * alongDown + across.y * face.turn};
  const float radiusX = 0.48f * face.faceWidth;
  const float radiusY = Length(forehead, face.chin) / 2;
  // Keeps the oval within 85 percent of the character's face width: an oval 192 wide and a
  // character face of 120 limit k to about 0.53. A width of 0 or less sets no limit.
  if (characterFaceWidth > 0) k = std::min(k, 0.85f * characterFaceWidth / std::max(2 * radiusX, 1.0f));

  // From camera to output: the point between the eyes goes to the origin, the wearer's tilt is
  // removed, the size is matched, the character's tilt is added, and the result lands between the
  // character's eyes.
  const gfx::Matrix mapping = gfx::Matrix::Translation(-cameraMid.x, -cameraMid.y) * Rotate(-face.roll) *
                              gfx::Matrix::Scale(k, k) * Rotate(characterAngle) *
                              gfx::Matrix::Translation(characterMid.x, characterMid.y) * outer;
  canvas.SetTransform(Rotate(face.roll) * gfx::Matrix::Translation(centre.x, centre.y) * mapping);
  // At a strength of 0.3 the oval has an opacity of 0.85, so some of the character's own face
  // still shows through.
  PushSoftEllipseLayer(canvas, soft70_, {0, 0}, radiusX, radiusY, 0, 1 - strength / 2);
  canvas.SetTransform(mapping);
  canvas.DrawColourMatrix(*scene.camera, LumaTint(l, skin));
  canvas.PopLayer();

  const float luma = 0.3f * skin[0] + 0.6f * skin[1] + 0.1f * skin[2];
  // Halfway between the skin colour and a grey of equal luma, so eyes look less skin-coloured at
  // the same brightness. Skin of 0.8, 0.5, 0.4 has a luma of 0.58 and gives 0.69, 0.54, 0.49.
  const std::array<float, 3> tint{(skin[0] + luma) / 2, (skin[1] + luma) / 2, (skin[2] + luma) / 2};
  for (const gfx::Point& eye : {face.leftEye, face.rightEye}) {
    const float rx = 0.6f * face.eyeWidth, ry = 0.34f * face.eyeWidth;
    canvas.SetTransform(mapping);
    soft55_.SetRadii(1, 1);
    soft55_.SetTransform(gfx::Matrix::Scale(rx, ry) * Rotate(face.roll) * gfx::Matrix::Translation(eye.x, eye.y));
    const float reach = std::max(rx, ry) + 2;
    gfx::LayerParameters layer;
    layer.contentBounds = gfx::Rect{eye.x - reach, eye.y - reach, eye.x + reach, eye.y + reach};
    layer.opacityBrush = &soft55_;
    canvas.PushLayer(layer);
    canvas.DrawColourMatrix(*scene.camera, LumaTint(l, tint));
    canvas.PopLayer();
  }
  soft55_.SetTransform(gfx::Matrix::Identity());
}

namespace {

// The googly pupils' swing for one frame: pushed against the head's acceleration, pulled
// back to hang, held inside the eye.
void StepGooglyEyes(PersonTracking& t, float r) {
  // The change in head velocity since the last step, in eye radii per frame, so the swing looks
  // alike at any size. The radius must not be 0.
  gfx::Point a{(t.headVelocity.x - t.previousHeadVelocity.x) / r, (t.headVelocity.y - t.previousHeadVelocity.y) / r};
  // After a fresh start the previous velocity has no relation to the present one, and the
  // difference would throw the pupils about.
  if (t.freshStart) a = {};
  t.previousHeadVelocity = t.headVelocity;
  t.freshStart = false;
  for (PersonTracking::GooglyEye& eye : t.googly) {
    // The push is opposite to the acceleration and limited to 0.5, with a constant 0.06 downwards.
    // The spring of 0.02 would balance that only at an offset of 3, so a pupil at rest lies on the
    // lower rim.
    const gfx::Point target{-std::clamp(a.x, -0.5f, 0.5f), 0.06f - std::clamp(a.y, -0.5f, 0.5f)};
    eye.velocity.x += target.x - 0.02f * eye.offset.x - 0.12f * eye.velocity.x;
    eye.velocity.y += target.y - 0.02f * eye.offset.y - 0.12f * eye.velocity.y;
    eye.offset.x += eye.velocity.x;
    eye.offset.y += eye.velocity.y;
    const float length = std::hypot(eye.offset.x, eye.offset.y);
    // A pupil of radius 0.52 at an offset of 0.42 reaches 0.94, just inside the eyeball. Past that
    // it is put back on the rim, and an outward speed is turned inwards at half its size: 0.2
    // becomes -0.1.
    if (length > 0.42f) {
      const gfx::Point unit{eye.offset.x / length, eye.offset.y / length};
      eye.offset = {unit.x * 0.42f, unit.y * 0.42f};
      const float d = eye.velocity.x * unit.x + eye.velocity.y * unit.y;
      if (d > 0) eye.velocity = {eye.velocity.x - 1.5f * d * unit.x, eye.velocity.y - 1.5f * d * unit.y};
    }
  }
}

}  // namespace

void Figures::DrawGooglyEyes(const PersonScene& scene, const Face& face, const gfx::Matrix& placement,
                             const gfx::Matrix& outer, gfx::Point leftEye, gfx::Point rightEye, const std::array<float, 3>* lidColour,
                             float roll, float r) {
  gfx::Canvas& canvas = *scene.canvas;
  PersonTracking& t = tracking_;
  // The pupils swing once a frame; the art layer shows them where the frame's pass left them.
  if (!artPass_) StepGooglyEyes(t, r);

  const WinkState& winks = t.winks;
  // Openness is taken relative to the wearer's usual: 0.35 of it or less is shut, 0.75 or more is
  // open, with a smooth curve between. At 0.55, q and the closure are both 0.5.
  const float q = std::clamp((face.eyeOpen / std::max(winks.eyeOpenness, 0.05f) - 0.35f) / 0.4f, 0.0f, 1.0f);
  const float closure = 1 - (3 - 2 * q) * q * q;
  const gfx::Point onFrame[2] = {placement.TransformPoint(leftEye), placement.TransformPoint(rightEye)};
  const float midX = (onFrame[0].x + onFrame[1].x) / 2;
  const int side = winks.lastWink;
  const float amount = winks.level;

  const gfx::GradientStop lidStops[] = {{0, {201 / 255.0f, 164 / 255.0f, 107 / 255.0f, 1}},
                                        {1, {167 / 255.0f, 125 / 255.0f, 69 / 255.0f, 1}}};
  const gfx::Brush pupil = gfx::Brush::Solid({1 / 15.0f, 1 / 15.0f, 1 / 15.0f, 1});
  const gfx::Brush outline = gfx::Brush::Solid({0, 0, 0, 0.3f});
  const gfx::Brush glint = gfx::Brush::Solid({1, 1, 1, 0.75f});
  for (int i = 0; i < 2; ++i) {
    float eyeClosure = closure;
    if (side != 0) {
      // The side is judged by where the eyes land in the output, not by their index. With a
      // closure of 0.5 and a wink of 0.8, the winking eye closes to 0.8 and the other opens to
      // 0.1.
      const bool winking = side < 0 ? onFrame[i].x < midX : onFrame[i].x >= midX;
      eyeClosure = winking ? std::max(closure, amount) : (1 - amount) * closure;
    }
    canvas.SetTransform(Rotate(roll) * gfx::Matrix::Translation(onFrame[i].x, onFrame[i].y) * outer);
    eyeShadow_.SetTransform(gfx::Matrix::Scale(1.25f * r, 1.25f * r) * gfx::Matrix::Translation(0, 0.12f * r));
    canvas.FillEllipse({{0, 0.12f * r}, 1.25f * r, 1.25f * r}, eyeShadow_);
    eyeball_.SetTransform(gfx::Matrix::Scale(r, r));
    canvas.FillEllipse({{0, 0}, r, r}, eyeball_);
    // The offset is kept in unrotated directions. Turning it back by roll cancels the canvas
    // rotation, so the pupils hang straight down even when the head tilts.
    const gfx::Point offset = RotateVector(tracking_.googly[i].offset, -roll);
    canvas.FillEllipse({{offset.x * r, offset.y * r}, 0.52f * r, 0.52f * r}, pupil);
    if (eyeClosure > 0.02f) {
      // The lid's edge at the middle of the eye: closure 0 puts it at the top, -r, 0.5 at 0.05 r,
      // and 1 at 1.1 r, below the ball. The curve's ends and control point lie 0.25 r above and
      // below, so its middle passes exactly through edge.
      const float edge = (2.1f * eyeClosure - 1) * r;
      gfx::Geometry lid;
      lid.BeginFigure({-r, -r});
      lid.LineTo({r, -r});
      lid.LineTo({r, edge - 0.25f * r});
      lid.QuadraticTo({0, edge + 0.25f * r}, {-r, edge - 0.25f * r});
      lid.EndFigure(true);
      // The lid's outline has square upper corners, so it is clipped to the eyeball.
      const gfx::Geometry ball = gfx::Geometry::FromEllipse({{0, 0}, r, r});
      gfx::LayerParameters layer;
      layer.contentBounds = gfx::Rect{-r - 1, -r - 1, r + 1, r + 1};
      layer.geometricMask = &ball;
      canvas.PushLayer(layer);
      if (lidColour) {
        canvas.FillGeometry(lid, gfx::Brush::Solid({(*lidColour)[0], (*lidColour)[1], (*lidColour)[2], 1}));
      } else {
        canvas.FillGeometry(lid, gfx::Brush::LinearGradient({0, -r}, {0, edge}, lidStops));
      }
      canvas.PopLayer();
    }
    canvas.DrawEllipse({{0, 0}, r, r}, outline, std::max(1.0f, 0.05f * r));
    // The highlight's offset to the upper left turns with the head, unlike the pupil. It is drawn
    // last and therefore lies over a closed lid too.
    canvas.SetTransform(Rotate(-0.6f) * gfx::Matrix::Translation(-0.38f * r, -0.42f * r) * Rotate(roll) *
                        gfx::Matrix::Translation(onFrame[i].x, onFrame[i].y) * outer);
    canvas.FillEllipse({{0, 0}, 0.2f * r, 0.12f * r}, glint);
  }
}

}  // namespace figures
