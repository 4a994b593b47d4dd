// The face measurement: eyes, brows, mouth, outline and irises of the mesh, measured in the
// face's own frame (along and across the eye line).
#include <algorithm>
#include <cmath>
#include <limits>

#include "vision/internal.h"

namespace {

using PointSet = std::span<const int>;

// First and second name the mesh's sides, not left and right in the picture; MeasureFace decides
// that. Only means and extents are taken of these sets, so their order does not matter.
constexpr int FirstBrow[] = {70, 63, 105, 66, 107, 55, 65, 52, 53, 46};
constexpr int SecondBrow[] = {300, 293, 334, 296, 336, 285, 295, 282, 283, 276};
constexpr int OuterLips[] = {61, 146, 91, 181, 84, 17, 314, 405, 321, 375, 291, 409, 270, 269, 267, 0, 37, 39, 40, 185};
constexpr int InnerLips[] = {78, 95, 88, 178, 87, 14, 317, 402, 318, 324, 308, 415, 310, 311, 312, 13, 82, 81, 80, 191};
constexpr PointSet FirstEye = MeshFirstEye, SecondEye = MeshSecondEye, FaceOval = MeshFaceOval;
constexpr int NoseTip = 2, FaceTop = 10, Chin = 152;
constexpr int FirstIris = 468, SecondIris = 473;
// The lid openings read points up to 386.
constexpr size_t LidPointsNeeded = 387;

float Distance(gfx::Point a, gfx::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The points of a set that the list holds.
class Points {
 public:
  explicit Points(std::span<const gfx::Point> points) : points_(points) {}

  // A negative index turns into a huge unsigned value and so counts as missing.
  bool Has(int index) const { return static_cast<size_t>(index) < points_.size(); }
  // A missing point reads as a default point instead of going out of bounds, so callers that must
  // tell the two apart ask Has first.
  gfx::Point At(int index) const { return Has(index) ? points_[static_cast<size_t>(index)] : gfx::Point{}; }

  // Missing points are left out of the count as well as the sum, so a short list gives the mean of
  // what it holds.
  gfx::Point Mean(PointSet set) const {
    gfx::Point sum;
    int count = 0;
    for (int index : set) {
      if (!Has(index)) continue;
      sum.x += points_[index].x, sum.y += points_[index].y;
      ++count;
    }
    return count ? gfx::Point{sum.x / static_cast<float>(count), sum.y / static_cast<float>(count)} : gfx::Point{};
  }

 private:
  std::span<const gfx::Point> points_;
};

// Offsets from the eyes' midpoint turned by −roll: u along the eye line, v across it.
struct FaceFrame {
  gfx::Point origin;
  float cosR = 1, sinR = 0;

  // With a roll of 90° (cosR 0, sinR 1) an offset of (0, 10) becomes (10, 0): a step down the
  // picture lies along the eye line.
  gfx::Point Turn(gfx::Point offset) const { return {offset.x * cosR + offset.y * sinR, -offset.x * sinR + offset.y * cosR}; }
  gfx::Point At(gfx::Point point) const { return Turn({point.x - origin.x, point.y - origin.y}); }
};

struct Extent {
  // The limits start reversed so that the first point sets both ends. Until then `any` is false
  // and the sizes read 0 rather than a huge negative number.
  float uMin = std::numeric_limits<float>::max(), uMax = std::numeric_limits<float>::lowest();
  float vMin = std::numeric_limits<float>::max(), vMax = std::numeric_limits<float>::lowest();
  bool any = false;

  float Width() const { return any ? uMax - uMin : 0.0f; }
  float Height() const { return any ? vMax - vMin : 0.0f; }
  float MiddleU() const { return any ? (uMin + uMax) / 2 : 0.0f; }
};

Extent ExtentOf(const Points& points, PointSet set, const FaceFrame& frame) {
  Extent extent;
  for (int index : set) {
    if (!points.Has(index)) continue;
    const gfx::Point p = frame.At(points.At(index));
    extent.uMin = std::min(extent.uMin, p.x), extent.uMax = std::max(extent.uMax, p.x);
    extent.vMin = std::min(extent.vMin, p.y), extent.vMax = std::max(extent.vMax, p.y);
    extent.any = true;
  }
  return extent;
}

}  // namespace

// The order matters: the eyes give the roll and the origin, these make the frame, and the extents
// are measured in that frame so that a tilted head does not change widths and heights.
Face MeasureFace(std::span<const gfx::Point> list) {
  const Points points(list);
  Face face;
  const gfx::Point firstEye = points.Mean(FirstEye), secondEye = points.Mean(SecondEye);
  const gfx::Point firstBrow = points.Mean(FirstBrow), secondBrow = points.Mean(SecondBrow);
  // Left and right go by position in the picture. The brows follow the eyes' swap rather than
  // their own x, so each brow stays with its eye.
  const bool swapped = firstEye.x > secondEye.x;
  face.leftEye = swapped ? secondEye : firstEye;
  face.rightEye = swapped ? firstEye : secondEye;
  face.leftBrow = swapped ? secondBrow : firstBrow;
  face.rightBrow = swapped ? firstBrow : secondBrow;

  // The left eye never has the larger x, so the roll stays within −90° to 90°.
  face.roll = std::atan2(face.rightEye.y - face.leftEye.y, face.rightEye.x - face.leftEye.x);
  FaceFrame frame;
  frame.origin = {(face.leftEye.x + face.rightEye.x) / 2, (face.leftEye.y + face.rightEye.y) / 2};
  frame.cosR = std::cos(face.roll);
  frame.sinR = std::sin(face.roll);

  const Extent eyeA = ExtentOf(points, FirstEye, frame);
  const Extent eyeB = ExtentOf(points, SecondEye, frame);
  face.eyeWidth = (eyeA.Width() + eyeB.Width()) / 2;
  // Each eye is measured against its own width before averaging: 9 high and 30 wide gives 0.3. The
  // floor of 1 pixel guards against an eye of no width.
  face.eyeOpen = (eyeA.Height() / std::max(eyeA.Width(), 1.0f) + eyeB.Height() / std::max(eyeB.Width(), 1.0f)) / 2;

  const Extent outer = ExtentOf(points, OuterLips, frame);
  face.mouthWidth = outer.Width();
  face.mouthHeight = outer.Height();
  // The inner lips' height over the outer lips' width: 12 over 60 gives 0.2.
  face.mouthOpen = ExtentOf(points, InnerLips, frame).Height() / std::max(face.mouthWidth, 1.0f);
  face.mouth = points.Mean(OuterLips);
  face.innerMouth = points.Mean(InnerLips);

  const Extent oval = ExtentOf(points, FaceOval, frame);
  face.faceWidth = oval.Width();
  // The frame's origin is the eyes' midpoint, so this is how many pixels the outline's middle lies
  // to one side of it; 0 means the two agree.
  face.turn = oval.MiddleU();

  const gfx::Point top = points.At(FaceTop), chin = points.At(Chin);
  face.centre = {(top.x + chin.x) / 2, (top.y + chin.y) / 2};

  // Holding the second iris implies holding the first, which has the lower index. Without irises
  // the gaze keeps its initial value.
  if (points.Has(SecondIris)) {
    gfx::Point leftIris = points.At(FirstIris), rightIris = points.At(SecondIris);
    // Ordered by x like the eyes, so each iris is compared with the eye on its own side.
    if (rightIris.x < leftIris.x) std::swap(leftIris, rightIris);
    // Turn and not At, because the offset is already taken from the eye's centre.
    const gfx::Point a = frame.Turn({leftIris.x - face.leftEye.x, leftIris.y - face.leftEye.y});
    const gfx::Point b = frame.Turn({rightIris.x - face.rightEye.x, rightIris.y - face.rightEye.y});
    const float eyeWidth = std::max(face.eyeWidth, 1.0f);
    // In eye widths: both irises 3 pixels along with eyes 30 wide gives 0.1. Equal and opposite
    // offsets cancel.
    face.gaze = {(a.x + b.x) / 2 / eyeWidth, (a.y + b.y) / 2 / eyeWidth};
  }

  if (list.size() >= LidPointsNeeded) {
    // Plain distances between lid points and eye corners need no frame, as roll does not change
    // them.
    const float openA = Distance(points.At(159), points.At(145)) / std::max(Distance(points.At(33), points.At(133)), 1.0f);
    const float openB =
        Distance(points.At(386), points.At(374)) / std::max(Distance(points.At(263), points.At(362)), 1.0f);
    // Comparing the sums of the corners' x is the same as comparing their midpoints.
    const bool firstOnLeft = points.At(33).x + points.At(133).x < points.At(263).x + points.At(362).x;
    face.leftEyeOpen = firstOnLeft ? openA : openB;
    face.rightEyeOpen = firstOnLeft ? openB : openA;
  }

  // Dividing by the eye distance removes the face's size: brows 20 pixels from eyes that are 80
  // apart give 0.25.
  face.browRaise = (Distance(face.leftBrow, face.leftEye) + Distance(face.rightBrow, face.rightEye)) / 2 /
                   std::max(Distance(face.rightEye, face.leftEye), 1.0f);
  face.nose = points.At(NoseTip);
  face.chin = chin;
  return face;
}
