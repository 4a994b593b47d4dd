// A cat's face measured from its two eyes and its nose, in the Face the drawing code reads.
#include <algorithm>
#include <cmath>

#include "vision/internal.h"

Face MeasureCatFace(const CatLandmarks& cat) {
  const gfx::Point a = cat.firstEye, b = cat.secondEye, n = cat.nose;
  const float l = std::hypot(b.x - a.x, b.y - a.y);
  const float r = std::atan2(b.y - a.y, b.x - a.x);
  const float cosR = std::cos(r), sinR = std::sin(r);
  const gfx::Point m{(a.x + b.x) / 2, (a.y + b.y) / 2};
  // The nose's offset in the face's own frame: u along the eye line, v down the face.
  const float dx = n.x - m.x, dy = n.y - m.y;
  const float u = dx * cosR + dy * sinR;
  const float v = -dx * sinR + dy * cosR;
  const float along = 0.75f * u, down = 0.75f * v;
  // A cat's nose sits close under its eyes; the mouth and chin hang at least this far below.
  const float depth = std::max(down, 0.4f * l);
  const auto at = [&](float p, float q) { return gfx::Point{m.x + p * cosR - q * sinR, m.y + p * sinR + q * cosR}; };

  Face face;
  face.leftEye = a;
  face.rightEye = b;
  const gfx::Point browLift{0.28f * l * sinR, -0.28f * l * cosR};
  face.leftBrow = {a.x + browLift.x, a.y + browLift.y};
  face.rightBrow = {b.x + browLift.x, b.y + browLift.y};
  face.mouth = face.innerMouth = at(0.8f * along, 1.3f * depth);
  face.centre = at(0.3f * along, 0.09f * 1.7f * depth);
  face.nose = at(along, down);
  face.chin = at(0.6f * along, 1.7f * depth);
  face.eyeWidth = 0.45f * l;
  face.mouthWidth = 0.6f * l;
  face.mouthHeight = 0.2f * l;
  face.faceWidth = 2.2f * l;
  face.roll = r;
  face.eyeOpen = face.leftEyeOpen = face.rightEyeOpen = 0.3f;
  face.browRaise = 0.28f;
  return face;
}
