// Worn items on the wearer's own face: a smoothed copy of the face, the head's pose from the
// face mesh (yaw, pitch, the crown above the forehead, the cheeks' widths as seen), and the
// items drawn on it in their fixed order.
#include <algorithm>
#include <cmath>

#include "figures/worn_items.h"

namespace figures {

namespace {

// Steadies a tracked face, works out how its head is turned, and draws worn items to match. On a
// regular pass DrawMyFaceItems calls SmoothWornHead, which runs the raw face through the filters
// in tracking_.wornFilters and fills a WornHead. That result stays in worn_->head, where the art
// pass reads it back, so a regular pass has to come first. Sizes and positions are worked out in
// the face's own frame, and faceTransform carries them to the person's place.
constexpr float Degrees = 57.29577951308232f;

struct V3 {
  float x = 0, y = 0, z = 0;
  V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  V3 operator*(float k) const { return {x * k, y * k, z * k}; }
  float Dot(const V3& o) const { return x * o.x + y * o.y + z * o.z; }
  V3 Cross(const V3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  float Length() const { return std::sqrt(Dot(*this)); }
  // The floor on the length turns a zero vector into zero instead of dividing by zero.
  V3 Normalised() const { return *this * (1 / std::max(Length(), 0.001f)); }
};

// A mesh point with y pointing up.
V3 MeshPoint(const FaceMesh& mesh, int i) { return {mesh.points[i].x, -mesh.points[i].y, mesh.depths[i]}; }

}  // namespace

WornItemFilters::WornItemFilters() {
  for (size_t i = 0; i < points.size(); ++i) {
    points[i].Init();
    points[i].SetParameters(0.05, 2.0, 1.0);
  }
  for (OneEuroFilter& f : scalars) {
    f.Init();
    f.SetParameters(0.05, 4.0, 1.0);
  }
  roll.Init();
  roll.SetParameters(2.0, 4.0, 1.0);
  for (OneEuroFilter& f : turns) {
    f.Init();
    f.SetParameters(0.6, 3.0, 1.0);
  }
  for (OneEuroFilter& f : distances) {
    f.Init();
    f.SetParameters(0.1, 1.0, 1.0);
  }
}

// Covers the same five groups as the constructor; a group left out here would blend an earlier
// face into the next one.
void WornItemFilters::Reset() {
  for (OneEuroFilter& f : points) f.Reset();
  for (OneEuroFilter& f : scalars) f.Reset();
  roll.Reset();
  for (OneEuroFilter& f : turns) f.Reset();
  for (OneEuroFilter& f : distances) f.Reset();
}

// A negative row means that nothing is worn in that slot.
bool PersonScene::ItemsWorn() const {
  return std::any_of(wornRows.begin(), wornRows.end(), [](int32_t row) { return row >= 0; });
}

void Figures::DrawMyFaceItems(const PersonScene& scene, const Face& face, double dt, const gfx::Matrix& personTransform) {
  if (!scene.ItemsWorn()) return;
  // The items sit on the 3D head, so it goes first.
  if (scene.drawHead) scene.drawHead(personTransform);
  // Smoothed once a frame; the art layer's pass draws the same head.
  WornHead& h = worn_->head;
  // Each call moves the filters on by dt, so smoothing again in the art pass would advance them
  // twice in one frame.
  if (!artPass_) h = SmoothWornHead(scene, face, dt, personTransform);
  if (!h.valid) return;
  const Face& s = h.face;
  const HeadPose& pose = h.pose;
  // The face's own frame: its centre at the origin, its eye line level.
  const gfx::Matrix faceTransform =
      gfx::Matrix::Rotation(s.roll * Degrees) * gfx::Matrix::Translation(s.centre.x, s.centre.y) * personTransform;
  const auto inFace = [&](gfx::Point p) { return RotateVector({p.x - s.centre.x, p.y - s.centre.y}, -s.roll); };
  const float E = pose.frontalEyeDistance;
  // Yaw is the sine of the turn, not an angle. The clamp keeps c at 0.52 or more, so the root
  // stays real.
  const float yaw = std::clamp(pose.yaw, -0.85f, 0.85f);
  const float c = std::sqrt(1 - yaw * yaw);

  // An ellipse of 1.22 by 1.5 eye distances seen at the yaw.
  const float headWidth = E * std::sqrt(1.4884f * c * c + 2.25f * yaw * yaw);
  const float hatWidth = 1.8f * headWidth;
  const gfx::Point outerLip = inFace(s.mouth);
  // The height has a floor tied to the width, so a closed mouth keeps some area: width 50 and
  // height 4 give 7, not 2.48.
  const gfx::Ellipse mouth{outerLip, 0.5f * s.mouthWidth, std::max(0.62f * s.mouthHeight, 0.14f * s.mouthWidth)};
  const float beardGap = 0.9f * h.gap;
  const gfx::Point crown = h.crown;

  const int32_t hairRow = scene.wornRows[HairKind];
  if (hairRow >= 0 && std::string_view(AccessoryCatalogue[hairRow].name) == "bald")
    DrawBald(scene, s, faceTransform, h.leftEye, h.rightEye, crown.x, headWidth, E, yaw);
  // Drawn before the hair, so there is no hair top or width to pass yet.
  DrawWornItem(scene, BeardKind, faceTransform, h.leftEye, h.rightEye, h.lip, nullptr, nullptr, hatWidth, crown.y,
               beardGap, &mouth, &crown.x, &pose);
  float hairTop = 0, hairWidth = 0;
  const bool hair = DrawHair(scene, faceTransform, &hairTop, &hairWidth, crown.x, h.eyeLineY, crown.y, hatWidth,
                             1.9f * headWidth, 0.5f * E);
  // The hat comes last and so lies over the glasses. Both get the hair's measures only if DrawHair
  // returned true.
  for (int slot : {GlassesKind, HatKind})
    DrawWornItem(scene, slot, faceTransform, h.leftEye, h.rightEye, h.lip, hair ? &hairTop : nullptr,
                 hair ? &hairWidth : nullptr, hatWidth, crown.y, beardGap, &mouth, &crown.x, &pose);
}

WornHead Figures::SmoothWornHead(const PersonScene& scene, const Face& face, double dt,
                                 const gfx::Matrix& personTransform) {
  WornItemFilters& f = tracking_.wornFilters;
  WornHead h;

  // The smoothed copy of the face.
  Face& s = h.face;
  s = face;
  // A point's place in this list picks its filters, x at 2i and y at 2i + 1, so nine points use
  // 18. The order must hold from frame to frame, or points would swap histories.
  gfx::Point* points[9] = {&s.leftEye, &s.rightEye, &s.leftBrow, &s.rightBrow, &s.mouth,
                           &s.centre,  &s.innerMouth, &s.nose, &s.chin};
  for (int i = 0; i < 9; ++i) {
    points[i]->x = static_cast<float>(f.points[2 * i].Filter(points[i]->x, dt));
    points[i]->y = static_cast<float>(f.points[2 * i + 1].Filter(points[i]->y, dt));
  }
  float* scalars[4] = {&s.eyeWidth, &s.mouthWidth, &s.mouthHeight, &s.faceWidth};
  for (int i = 0; i < 4; ++i) *scalars[i] = static_cast<float>(f.scalars[i].Filter(*scalars[i], dt));
  s.roll = static_cast<float>(f.roll.Filter(s.roll, dt));

  const gfx::Matrix faceTransform =
      gfx::Matrix::Rotation(s.roll * Degrees) * gfx::Matrix::Translation(s.centre.x, s.centre.y) * personTransform;
  const auto inFace = [&](gfx::Point p) { return RotateVector({p.x - s.centre.x, p.y - s.centre.y}, -s.roll); };
  const gfx::Point leftEye = inFace(s.leftEye), rightEye = inFace(s.rightEye);
  h.leftEye = leftEye, h.rightEye = rightEye;
  h.eyeLineY = (leftEye.y + rightEye.y) / 2;
  // mouthOpen is not filtered, so the gap follows the mouth at once; negative values count as
  // closed.
  h.gap = std::max(0.0f, s.mouthOpen) * s.mouthWidth;
  gfx::Point lip = inFace(s.innerMouth);
  lip.y -= h.gap / 2;
  const float eyeDistance = std::hypot(rightEye.x - leftEye.x, rightEye.y - leftEye.y);
  // Eyes this close give no usable scale. Returning before valid is set makes the caller skip the
  // items, and the turn and distance filters stay untouched.
  if (eyeDistance <= 1) return h;

  // The head's axes from the mesh.
  HeadPose& pose = h.pose;
  // Used when there is no mesh: eyes 60 apart put the crown 78 above the eye line, y pointing down
  // here.
  gfx::Point crown{(leftEye.x + rightEye.x) / 2, h.eyeLineY - 1.3f * eyeDistance};
  if (scene.mesh) {
    const FaceMesh& mesh = *scene.mesh;
    V3 ear = (MeshPoint(mesh, 454) - MeshPoint(mesh, 234));
    // Makes the axis point towards positive x whichever way round the two mesh points lie, so yaw
    // keeps one sign convention.
    if (ear.x < 0) ear = ear * -1;
    ear = ear.Normalised();
    V3 up = MeshPoint(mesh, 10) - MeshPoint(mesh, 152);
    // Taking out the part along the ear axis leaves the two at right angles, so their cross
    // product below is a unit vector too.
    up = (up - ear * up.Dot(ear)).Normalised();
    const V3 eyeA = (MeshPoint(mesh, 263) + MeshPoint(mesh, 362)) * 0.5f;
    const V3 eyeB = (MeshPoint(mesh, 33) + MeshPoint(mesh, 133)) * 0.5f;
    const float span = (eyeA - eyeB).Length();
    pose.yaw = ear.z;
    pose.pitch = -up.z;
    // The cross product points along z when the head is upright and so does not move the crown on
    // screen. With up.z at 0.2 it lowers the crown by 0.2 of the span.
    const V3 top = MeshPoint(mesh, 10) + (up * 0.52f + ear.Cross(up)) * span;
    crown = inFace({top.x, -top.y});
    const gfx::Point lipX = inFace(mesh.points[13]);
    const float cheekA = inFace(mesh.points[132]).x, cheekB = inFace(mesh.points[361]).x;
    const float half = std::max(1.0f, (MeshPoint(mesh, 132) - MeshPoint(mesh, 361)).Length() / 2);
    // Widths are measured from the lip in half face widths. Lip at 10, cheeks at -50 and 40 and
    // half at 50 give 1.2 on the left and 0.6 on the right.
    pose.leftCheek = std::clamp((lipX.x - std::min(cheekA, cheekB)) / half, 0.2f, 1.5f);
    pose.rightCheek = std::clamp((std::max(cheekA, cheekB) - lipX.x) / half, 0.2f, 1.5f);
  }
  h.crown = crown;
  pose.yaw = static_cast<float>(f.turns[0].Filter(pose.yaw, dt));
  pose.pitch = static_cast<float>(f.turns[1].Filter(pose.pitch, dt));
  pose.leftCheek = static_cast<float>(f.turns[2].Filter(pose.leftCheek, dt));
  pose.rightCheek = static_cast<float>(f.turns[3].Filter(pose.rightCheek, dt));
  const float yaw = std::clamp(pose.yaw, -0.85f, 0.85f);
  const float c = std::sqrt(1 - yaw * yaw);
  // Dividing by c undoes the narrowing of a turned face: at a yaw of 0.6, eyes seen 48 apart count
  // as 60. It needs the yaw already smoothed and clamped.
  pose.frontalEyeDistance = static_cast<float>(f.distances[0].Filter(eyeDistance / c, dt));
  // The lip point is smoothed where it lies in the frame, then taken back into the face.
  const gfx::Point lipFrame = faceTransform.TransformPoint(lip);
  gfx::Point smoothLip{static_cast<float>(f.distances[1].Filter(lipFrame.x, dt)),
                       static_cast<float>(f.distances[2].Filter(lipFrame.y, dt))};
  gfx::Matrix back = faceTransform;
  // Invert works in place, hence the copy; if the transform has no inverse, the lip goes through
  // without this last smoothing.
  h.lip = back.Invert() ? back.TransformPoint(smoothLip) : lip;
  h.valid = true;
  return h;
}

}  // namespace figures
