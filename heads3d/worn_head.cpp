// The worn head of one frame: the pose on the wearer's face mesh with its smoothing, the
// eyelids, jaw, morphs and bending that follow the wearer's face, the per-point light, and the
// drawing into the picture of the head's box.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "base/debug_switches.h"
#include "heads3d/internal.h"
#include "platform/pool/pool.h"

namespace {

// Close to unit length (the squares add up to about 1.0), so its dot product with a unit normal is
// the cosine of the angle between them and needs no further division.
constexpr V3 LightDirection{0.2494f, 0.5488f, 0.7982f};
// Boxes up to this many pixels are drawn with 2 × 2 samples a pixel.
constexpr int SupersampleLimit = 250000;

V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(V3 a) { return std::sqrt(Dot(a, a)); }

// The nine values are row by row. RotateBack multiplies by the transpose, which undoes Rotate as
// long as the matrix is a pure rotation; scale has to be kept out of it, as Posed does.
V3 Rotate(const std::array<float, 9>& r, V3 p) {
  return {r[0] * p.x + r[1] * p.y + r[2] * p.z, r[3] * p.x + r[4] * p.y + r[5] * p.z,
          r[6] * p.x + r[7] * p.y + r[8] * p.z};
}
V3 RotateBack(const std::array<float, 9>& r, V3 p) {
  return {r[0] * p.x + r[3] * p.y + r[6] * p.z, r[1] * p.x + r[4] * p.y + r[7] * p.z,
          r[2] * p.x + r[5] * p.y + r[8] * p.z};
}
// Face space to screen space: turn, then scale, then move. Draw undoes this in the opposite order
// to bring the mesh into face space, so a change of order here has to be made there too.
V3 Posed(const HeadPose& pose, V3 p) { return Rotate(pose.rotation, p) * pose.scale + pose.centre; }

// The wearer's skull as an ellipsoid in face space, and the triangles that hide a hat's inside:
// the face mesh's surface, then the ellipsoid's (indices after the 468 face points).
struct Occluder {
  // 11 rings of 20 points, from the bottom pole to the top one.
  std::array<V3, 220> points;
  std::vector<uint32_t> triangles;
};

// A triangulation of the face mesh's points as seen from the front (Bowyer–Watson on the
// reference face's x and y): it covers the face, the eyes and the mouth with it.
std::vector<uint32_t> FaceSurfaceTriangles() {
  struct Triangle {
    int a, b, c;
    // The circumcircle's centre and squared radius, kept with the triangle so that the test for
    // each inserted point needs no square root.
    double cx, cy, r2;
  };
  std::vector<std::array<double, 2>> p(FacePointCount + 3);
  for (int i = 0; i < FacePointCount; ++i) p[i] = {ReferenceFace[i].x, ReferenceFace[i].y};
  // Three far corners form one triangle around the whole face to start from. They take the indices
  // just past the face points, which is how they are recognised and dropped at the end.
  p[FacePointCount] = {-100, -100};
  p[FacePointCount + 1] = {100, -100};
  p[FacePointCount + 2] = {0, 100};
  const auto make = [&](int a, int b, int c) {
    const double ax = p[a][0], ay = p[a][1], bx = p[b][0], by = p[b][1], cx = p[c][0], cy = p[c][1];
    // Four times the signed area, so the three corners must not lie on one line. For (0,0), (2,0),
    // (0,2) it is 8, the centre comes out as (1,1) and the squared radius as 2.
    const double d = 2 * (ax * (by - cy) + bx * (cy - ay) + cx * (ay - by));
    const double a2 = ax * ax + ay * ay, b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    const double ux = (a2 * (by - cy) + b2 * (cy - ay) + c2 * (ay - by)) / d;
    const double uy = (a2 * (cx - bx) + b2 * (ax - cx) + c2 * (bx - ax)) / d;
    return Triangle{a, b, c, ux, uy, (ax - ux) * (ax - ux) + (ay - uy) * (ay - uy)};
  };
  std::vector<Triangle> mesh = {make(FacePointCount, FacePointCount + 1, FacePointCount + 2)};
  std::vector<std::array<int, 2>> edges;
  for (int i = 0; i < FacePointCount; ++i) {
    edges.clear();
    std::vector<Triangle> kept;
    kept.reserve(mesh.size() + 2);
    for (const Triangle& t : mesh) {
      const double dx = p[i][0] - t.cx, dy = p[i][1] - t.cy;
      // A triangle whose circumcircle holds the new point may not stay in the triangulation. It is
      // removed and leaves its three edges, in its own winding, to find the outline of the hole.
      if (dx * dx + dy * dy < t.r2) {
        edges.push_back({t.a, t.b});
        edges.push_back({t.b, t.c});
        edges.push_back({t.c, t.a});
      } else {
        kept.push_back(t);
      }
    }
    // The hole's outline: the edges that only one removed triangle has.
    for (size_t e = 0; e < edges.size(); ++e) {
      // Neighbours of the same winding run along their common edge in opposite directions, so an
      // inner edge is found by its reverse. Joining the remaining edges to the new point in their
      // stored direction keeps the winding for the next insertion.
      bool shared = false;
      for (size_t f = 0; f < edges.size() && !shared; ++f)
        shared = f != e && edges[f][0] == edges[e][1] && edges[f][1] == edges[e][0];
      if (!shared) kept.push_back(make(edges[e][0], edges[e][1], i));
    }
    mesh.swap(kept);
  }
  std::vector<uint32_t> out;
  for (const Triangle& t : mesh) {
    // Triangles that touch one of the three helper corners lie outside the face, and their indices
    // would run into the ellipsoid's points, which start at the same number.
    if (t.a >= FacePointCount || t.b >= FacePointCount || t.c >= FacePointCount) continue;
    out.insert(out.end(), {static_cast<uint32_t>(t.a), static_cast<uint32_t>(t.b), static_cast<uint32_t>(t.c)});
  }
  return out;
}

const Occluder& TheOccluder() {
  // Built on the first call and unchanged afterwards. The language guards the initialisation of a
  // local static, and later calls return the same object.
  static const Occluder occluder = [] {
    Occluder o;
    constexpr float pi = 3.14159265f;
    for (int m = 0; m <= 10; ++m) {
      // Runs from −90° to 90°. At m = 5 the ring is the widest, at y = 0.3; at both ends the
      // cosine is nearly zero and the 20 points practically fall together, so half the triangles
      // there have no area.
      const float phi = (m / 10.0f - 0.5f) * pi;
      for (int j = 0; j < 20; ++j) {
        const float theta = j * 2 * pi / 20;
        o.points[m * 20 + j] = {0.5044f * std::cos(phi) * std::sin(theta), 0.582f * std::sin(phi) + 0.3f,
                                0.6305f * std::cos(phi) * std::cos(theta) - 0.15f};
      }
    }
    o.triangles = FaceSurfaceTriangles();
    for (uint32_t m = 0; m < 10; ++m) {
      for (uint32_t j = 0; j < 20; ++j) {
        // The modulo closes the ring: for m = 0 and j = 19, a is 487 and b is 468, and the two
        // triangles are (487, 468, 507) and (468, 488, 507).
        const uint32_t a = FacePointCount + m * 20 + j, b = FacePointCount + m * 20 + (j + 1) % 20;
        o.triangles.insert(o.triangles.end(), {a, b, a + 20, b, b + 20, a + 20});
      }
    }
    return o;
  }();
  return occluder;
}

// The level of a material's picture that suits a head drawn `extent` pixels large: the first
// no larger than twice that, else the smallest.
const ModelTexture* LevelFor(const ModelMaterial& material, float extent) {
  // The doubling is already in `extent` when DrawOnProcessor calls. Levels have to run from large
  // to small: with 1024, 512 and 256 and an extent of 600, the 512 one is taken. If the level
  // picked has no pixels the result is null; no other level is tried.
  if (material.levels.empty()) return nullptr;
  for (const ModelTexture& level : material.levels)
    if (std::max(level.width, level.height) <= extent) return level.pixels.empty() ? nullptr : &level;
  const ModelTexture& last = material.levels.back();
  return last.pixels.empty() ? nullptr : &last;
}

}  // namespace

// The per-frame arrays, kept between frames so a frame allocates nothing once the sizes settle.
struct HeadDrawing::Work {
  // Made from the unsmoothed mesh but with the smoothed pose.
  std::vector<V3> faceVectors;   // this frame's face points in face space
  std::vector<V3> bendDeltas;    // Stretch: the bend of each face point against the rest face
  // Depth grows away from the camera, the reverse of face space's z, as the rasteriser expects.
  std::vector<V3> screen;        // per model point: x, y (up), depth
  std::vector<V3> lit;
  // This and vertexColours are filled only when some material has a relief or metal-rough picture;
  // otherwise they may hold an earlier frame's values and must not be passed on.
  std::vector<V3> viewNormals;
  std::vector<V3> vertexColours;
  std::vector<V3> occluder;      // 468 face points and 220 ellipsoid points, screen space
  std::vector<uint8_t> allTwoSided;
  // Borrowed from the model's materials and looked up again in each processor draw, because the
  // level depends on the head's size.
  std::vector<const ModelTexture*> levels;
  std::vector<GpuMaterial> gpuMaterials;
  MouthWindowMask mouthMask;
};

HeadDrawing::HeadDrawing() : work_(std::make_unique<Work>()) { ModelChanged(); }
HeadDrawing::~HeadDrawing() = default;

void HeadDrawing::ModelChanged() {
  ResetFaceFollowing();
  jawAngle_ = mouthAmount_ = blinkAmount_ = 0;
  lidClose_ = {0, 0};
  // DrawOnGraphicsCard compares this number to decide whether its edge fade still fits the model,
  // and hands both numbers to the renderer. Changes to the model's points or triangles have to
  // raise it.
  ++modelGeneration_;
  ++materialGeneration_;
  appliedFit_ = ModelFit{};
  appliedFit_.scale = -1;  // the next frame applies the chosen fit
}

// The empty vectors are themselves the signal: FollowFace and Draw compare their sizes with
// FacePointCount and start again from the current frame when they differ.
void HeadDrawing::ResetFaceFollowing() {
  smoothFace_.clear();
  hasPose_ = false;
  bendFace_.clear();
  neutralFace_.clear();
  neutralCount_ = 0;
  eyeOpenPeak_ = 0;
}

namespace {

bool IsSoftwareRenderer(const std::string& name) {
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "SwiftShader"})
    if (name.find(software) != std::string::npos) return true;
  return false;
}

}  // namespace

// Has an effect only until a path is adopted; the choice is made once, at the latest in the first
// frame that gets as far as drawing.
void HeadDrawing::UseGraphicsCard(bool use) { graphicsCardWanted_ = use; }

HeadDrawingPath::HeadDrawingPath() = default;
HeadDrawingPath::~HeadDrawingPath() = default;
HeadDrawingPath::HeadDrawingPath(HeadDrawingPath&&) noexcept = default;
HeadDrawingPath& HeadDrawingPath::operator=(HeadDrawingPath&&) noexcept = default;

// Touches no HeadDrawing, so the path can be chosen apart from one and handed over with
// AdoptDrawingPath. The early returns leave onGraphicsCard and the renderer unset, which means the
// processor, and log the reason.
HeadDrawingPath ChooseHeadDrawingPath(bool graphicsCardWanted) {
  HeadDrawingPath path;
  if (ModelOnProcessor()) {
    path.logLine = "3D models: drawn on the processor (KX_MODEL_CPU)";
    return path;
  }
  if (!graphicsCardWanted) {
    path.logLine = "3D models: drawn on the processor (asked for)";
    return path;
  }
  auto renderer = std::make_unique<GpuHeadRenderer>();
  if (!renderer->Init()) {
    path.logLine = "3D models: drawn on the processor (" + renderer->Error() + ")";
    return path;
  }
  // Mesa's software renderers draw on the processor too, several times slower than our own
  // rasteriser: without a graphics card the head stays on the processor unless asked for.
  const std::string name = renderer->RendererName();
  renderer->LetGo();
  if (IsSoftwareRenderer(name) && !DebugSwitchSet(DebugSwitch::ModelSoftwareGl)) {
    path.logLine = "3D models: drawn on the processor (no graphics card: " + name + ")";
    return path;
  }
  path.onGraphicsCard = true;
  path.renderer = std::move(renderer);
  path.logLine = "3D models: drawn on the graphics card";
  return path;
}

void HeadDrawing::AdoptDrawingPath(HeadDrawingPath path) {
  // The first path adopted stays; a later one is dropped together with its renderer.
  if (drawingChosen_) return;
  drawingChosen_ = true;
  // Both are required, so onGraphicsCard_ implies that a renderer was handed over.
  onGraphicsCard_ = path.onGraphicsCard && path.renderer;
  if (onGraphicsCard_) gpu_ = std::move(path.renderer);
  Log("%s", path.logLine.c_str());
}

void HeadDrawing::ChooseDrawingPath() {
  if (!drawingChosen_) AdoptDrawingPath(ChooseHeadDrawingPath(graphicsCardWanted_));
}

// Smooths the face mesh into smoothFace_ and fits the pose; false when the fit fails.
bool HeadDrawing::FollowFace(const FaceMesh& mesh, double nowMs) {
  std::array<V3, FacePointCount> v;
  // Picture rows run downwards, so y is negated to point up. Depth keeps the mesh's sign here,
  // larger being farther, and is turned round for the fit below.
  for (int i = 0; i < FacePointCount; ++i) v[i] = {mesh.points[i].x, -mesh.points[i].y, mesh.depths[i]};
  // The distance between points 33 and 263 serves as the face's size. Movements are measured
  // against it, so the thresholds mean the same for a near and a far face; the floor of 1 keeps
  // the divisions finite.
  const float d = std::max(1.0f, std::hypot(v[263].x - v[33].x, v[263].y - v[33].y));
  // A gap of 300 ms or a jump of point 1 by half the face's size counts as a new start; smoothing
  // across it would let the head glide from the old place to the new one.
  const bool continues = smoothFace_.size() == FacePointCount && nowMs - smoothTime_ < 300 &&
                         std::hypot(v[1].x - smoothFace_[1].x, v[1].y - smoothFace_[1].y) < 0.5f * d;
  if (continues) {
    // Small moves are damped, large ones followed: jitter stays still, a turn does not lag.
    for (int i = 0; i < FacePointCount; ++i) {
      const V3 delta = v[i] - smoothFace_[i];
      // With d = 100, a move of half a pixel gives 0.3, raised to 0.4; one pixel gives 0.6 and two
      // pixels are followed in full. Depth takes the same factor although it does not count
      // towards the move.
      const float s = std::clamp(60 * std::hypot(delta.x, delta.y) / d, 0.4f, 1.0f);
      smoothFace_[i] = smoothFace_[i] + delta * s;
    }
  } else {
    smoothFace_.assign(v.begin(), v.end());
    // Without this the new pose would be blended with the one from before the break. The learned
    // rest face is kept, since only ResetFaceFollowing clears it.
    hasPose_ = false;
    bendFace_.clear();
  }
  smoothTime_ = nowMs;

  std::array<V3, FacePointCount> fitPoints;
  for (int i = 0; i < FacePointCount; ++i) fitPoints[i] = {smoothFace_[i].x, smoothFace_[i].y, -smoothFace_[i].z};
  const std::optional<FacePose> fitted = FitFacePose(fitPoints);
  // smoothFace_ has already moved on by now, while pose_ still holds the last pose that could be
  // fitted.
  if (!fitted) return false;
  HeadPose pose{fitted->rotation, fitted->offset, fitted->scale};
  const bool rawPose = DebugSwitchSet(DebugSwitch::PoseRaw);
  if (!rawPose && hasPose_) {
    const HeadPose& last = pose_;
    const float move = std::hypot(pose.centre.x - last.centre.x, pose.centre.y - last.centre.y) / d;
    const float sc = std::abs(pose.scale / std::max(last.scale, 1e-6f) - 1);
    const std::array<float, 4> qLast = MatrixToQuaternion(last.rotation);
    std::array<float, 4> q = MatrixToQuaternion(pose.rotation);
    float dot = qLast[0] * q[0] + qLast[1] * q[1] + qLast[2] * q[2] + qLast[3] * q[3];
    // A quaternion and its negative are the same rotation. Taking the sign nearer to the last one
    // makes the blend go the short way round.
    if (dot < 0) {
      for (float& c : q) c = -c;
      dot = -dot;
    }
    const float angle = 2 * std::acos(std::min(1.0f, dot));
    // The largest of the three changes decides, each against its own limit: 4 % of the face's
    // size, 3 % of scale, 0.045 radians. Half a limit gives a = 0.5 and a step of 0.25; at the
    // limit the new pose is taken whole, and the step does not fall below 0.08.
    const float a = std::max({move / 0.04f, sc / 0.03f, angle / 0.045f});
    const float t = std::clamp(a * a, 0.08f, 1.0f);
    pose.centre = last.centre + (pose.centre - last.centre) * t;
    pose.scale = last.scale + (pose.scale - last.scale) * t;
    std::array<float, 4> blended;
    // For nearly equal rotations the sine below approaches zero and the division would lose its
    // precision; a straight blend is as good there.
    if (dot > 0.9995f) {
      for (int k = 0; k < 4; ++k) blended[k] = qLast[k] + (q[k] - qLast[k]) * t;
    } else {
      const float theta = std::acos(dot), s = std::sin(theta);
      const float wa = std::sin((1 - t) * theta) / s, wb = std::sin(t * theta) / s;
      for (int k = 0; k < 4; ++k) blended[k] = wa * qLast[k] + wb * q[k];
    }
    pose.rotation = QuaternionToMatrix(blended);
  }
  pose_ = pose;
  hasPose_ = true;
  return true;
}

// The result points into picture_ and is overwritten by the next call. Null means there is nothing
// to show: no mesh, an empty model, a failed fit, or a box that is missing, not finite or too
// small.
const HeadPicture* HeadDrawing::Draw(HeadModel3D& model, const HeadFrame& frame) {
  if (!frame.mesh || model.points.empty() || model.indices.empty()) return nullptr;
  Work& w = *work_;
  const HeadTestValues& test = GetHeadTestValues();

  // Compares the whole structure, so a change in one field applies the fit again. The scale of −1
  // set by ModelChanged forces this for a new model; while loading, the fit waits.
  if (!frame.loading && std::memcmp(&appliedFit_, &frame.fit, sizeof(ModelFit)) != 0) {
    appliedFit_ = frame.fit;
    ApplyModelFit(model, frame.fit);
    ++modelGeneration_;
  }
  if (model.rigRebuildAt > 0 && frame.nowMs >= model.rigRebuildAt) {
    model.rigRebuildAt = 0;
    BuildJawRig(model);
    ++modelGeneration_;
  }
  const double start = NowMilliseconds();

  if (!FollowFace(*frame.mesh, frame.nowMs)) return nullptr;
  const HeadPose& pose = pose_;
  headAnchorX_ = Posed(pose, model.fitAnchor).x;

  // Light of 0.31 gives half brightness, 0.62 and more gives full; zero or less counts as unknown
  // and gives 0.6.
  const float k = frame.faceLight > 0 ? std::min(1.0f, frame.faceLight / 0.62f) : 0.6f;
  const float amb = model.foreign ? 0.8f : 0.42f, dir = model.foreign ? 0.26f : 0.68f;
  const bool materialsLit = std::any_of(model.materials.begin(), model.materials.end(), [](const ModelMaterial& m) {
    return m.reliefTexture >= 0 || m.metalRoughTexture >= 0;
  });

  const size_t n = model.points.size();
  const int mode = MouthMode(model);
  // Four weights and four indices belong to each point. The sizes are checked once here because
  // the loop over the points reads them without checking.
  const bool tied = model.faceTied && model.tieWeights.size() >= n * 4 && model.tieIndices.size() >= n * 4 &&
                    model.facePoints.size() >= FacePointCount;
  const bool follows = tied || mode == 1 || mode == 2;

  // The wearer's face in face space, and what it says of the eyes and the mouth.
  float jawUsed = 0;
  bool bending = false;
  if (follows) {
    w.faceVectors.resize(FacePointCount);
    const float s = pose.scale;
    for (int i = 0; i < FacePointCount; ++i) {
      // Taken from the frame's mesh and not from smoothFace_: the eyes and the mouth get their own
      // smoothing below, and the head's movement is already removed by the pose.
      const V3 p{frame.mesh->points[i].x, -frame.mesh->points[i].y, -frame.mesh->depths[i]};
      w.faceVectors[i] = RotateBack(pose.rotation, (p - pose.centre) * (1 / s));
    }
    const std::vector<V3>& vec = w.faceVectors;
    const bool rawBend = DebugSwitchSet(DebugSwitch::BendRaw);
    if (!rawBend) {
      // Five percent of the distance between points 33 and 263. A point that moves half of that is
      // followed by a quarter, one that moves all of it at once; the square keeps small jitter at
      // the floor of 0.1.
      const float r = 0.05f * std::max(1e-4f, Length(vec[33] - vec[263]));
      if (bendFace_.size() == FacePointCount) {
        for (int i = 0; i < FacePointCount; ++i) {
          const V3 delta = vec[i] - bendFace_[i];
          bendFace_[i] = bendFace_[i] + delta * std::clamp(Dot(delta, delta) / (r * r), 0.1f, 1.0f);
        }
      } else {
        bendFace_ = vec;
      }
    }
    const std::vector<V3>& x = rawBend ? vec : bendFace_;
    const float e = Length(x[13] - x[14]);
    // The less open eye, from the unsmoothed points, so a short blink is not flattened by the
    // smoothing.
    const float o = std::min(Length(vec[145] - vec[159]), Length(vec[374] - vec[386]));
    // The peak sinks by a thousandth a frame, so one reading that was too wide does not block the
    // learning of the rest face for good.
    eyeOpenPeak_ = std::max(o, 0.999f * eyeOpenPeak_);
    if (neutralFace_.size() != FacePointCount) {
      neutralFace_ = x;
      neutralCount_ = 0;
    }
    // Learns only while the lips are nearly closed and the eyes are open to more than 70 % of
    // their peak; otherwise speech or a blink would become the rest face and cancel the movement
    // it is compared with.
    if (e < 0.035f && o > 0.7f * eyeOpenPeak_) {
      // The rest face learns fast from the first calm frames, then slowly.
      const float rate = neutralCount_ < 8 ? 0.5f : 0.03f;
      for (int i = 0; i < FacePointCount; ++i) neutralFace_[i] = neutralFace_[i] + (x[i] - neutralFace_[i]) * rate;
      ++neutralCount_;
    }
    const std::vector<V3>& rest = neutralFace_;
    if (tied) {
      constexpr int lids[2][2] = {{145, 159}, {374, 386}};
      for (int side = 0; side < 2; ++side) {
        const float open = std::max(1e-4f, Length(rest[lids[side][0]] - rest[lids[side][1]]));
        const float c = Length(x[lids[side][0]] - vec[lids[side][1]]);
        // Closing starts when the gap falls below 80 % of the rest gap and is complete at 30 %. A
        // gap at half the rest gives (0.8 − 0.5) × 2 = 0.6.
        lidClose_[side] = std::clamp((0.8f - c / open) * 2, 0.0f, 1.0f);
      }
      if (test.lidHold >= 0) lidClose_ = {test.lidHold, test.lidHold};
    }
    // The opening beyond the rest face, less a small dead zone, so that noise around closed lips
    // moves nothing.
    const float g = std::max(0.0f, e - Length(rest[13] - rest[14]) - 0.006f);
    if (mode == 2) {
      // Opening divided by radius is an angle in radians, held to 0.5236, which is 30°. With a
      // radius of 0.5, an opening of 0.1 gives 0.23, about 13°.
      const float target = std::min(0.5236f, g * 1.15f / model.jawRadius);
      jawAngle_ += (target - jawAngle_) * 0.6f;
      // The held value is in degrees. jawAngle_ keeps following the wearer meanwhile, so letting
      // go of the hold does not start from an old angle.
      jawUsed = test.jawHold >= 0 ? test.jawHold * 0.017453292f : jawAngle_;
    } else if (mode == 1) {
      mouthAmount_ += (std::min(1.0f, g / 0.26f) - mouthAmount_) * 0.6f;
      const float restOpen =
          std::max(1e-4f, std::min(Length(rest[145] - rest[159]), Length(rest[374] - rest[386])));
      blinkAmount_ = std::clamp((0.8f - o / restOpen) * 2, 0.0f, 1.0f);
      if (test.shapeHold >= 0) mouthAmount_ = test.shapeHold;
    } else if (mode == 3 && tied) {
      bending = true;
      w.bendDeltas.resize(FacePointCount);
      for (int i = 0; i < FacePointCount; ++i) w.bendDeltas[i] = x[i] - rest[i];
      if (test.stretchOpen >= 0) {
        // y points up, so this takes the points that lie below a line just above point 14 in the
        // rest face and moves them down.
        for (int i = 0; i < FacePointCount; ++i)
          if (rest[i].y < rest[14].y + 0.01f) w.bendDeltas[i].y -= test.stretchOpen;
      }
      // The model's eyes may open wider or narrower than the wearer's: its lids move in proportion.
      const std::vector<V3>& f = model.facePoints;
      const float modelOpen = (Length(f[145] - f[159]) + Length(f[374] - f[386])) / 2;
      const float wearerOpen = std::max(1e-4f, (Length(rest[145] - rest[159]) + Length(rest[374] - rest[386])) / 2);
      // A model opening of 0.15 against the wearer's 0.10 gives 1.5: the listed lid points then
      // travel half as far again. The limits keep a poor measurement from throwing the lids about.
      const float lidScale = std::clamp(modelOpen / wearerOpen, 0.8f, 2.2f);
      for (int i : {159, 160, 161, 158, 157, 173, 246, 386, 385, 384, 387, 388, 398, 466}) w.bendDeltas[i].y *= lidScale;
    }
  }
  const bool jawTurns = jawUsed > 0.0005f && model.rigWeights.size() == n;

  // The lid data is made when a lid first closes. A lidPointCount equal to the number of points
  // marks it as present; the arrays' sizes are tested once more below before they are read.
  if (tied && mode != 1 && model.lidPointCount != static_cast<int32_t>(n) &&
      (lidClose_[0] > 0.001f || lidClose_[1] > 0.001f))
    MakeLidDrop(model);
  const bool lids = tied && mode != 1 && model.lidPointCount == static_cast<int32_t>(n) &&
                    model.lidDrop.size() == n && model.lidSide.size() == n &&
                    (lidClose_[0] > 0.001f || lidClose_[1] > 0.001f);
  const bool morphs = mode == 1 && (mouthAmount_ > 0.001f || blinkAmount_ > 0.001f);

  // Every point posed, deformed and lit.
  w.screen.resize(n);
  w.lit.resize(n);
  if (materialsLit) {
    w.viewNormals.resize(n);
    w.vertexColours.resize(n);
  }
  const std::array<float, 9>& fr = model.fitRotation;
  const float f = model.fitScale;
  // The second column of the fit's rotation, which is where the fit turns the y axis. The lid drop
  // runs along it and is multiplied by the fit's scale.
  const V3 lidAxis{fr[1], fr[4], fr[7]};
  const float cosJaw = std::cos(jawUsed), sinJaw = std::sin(jawUsed);
  const float cosHalf = std::cos(jawUsed / 2), sinHalf = std::sin(jawUsed / 2);
  // Each band writes only the entries of its own points and reads the shared values prepared
  // above, so the bands need no lock. Lids, bending and morphs come before the jaw's turn, so they
  // turn with it.
  pool::ForRows(0, static_cast<int>(n), 2048, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      V3 p = model.points[i];
      if (lids) p = p + lidAxis * (model.lidDrop[i] * lidClose_[model.lidSide[i] & 1] * f);
      if (bending) {
        V3 sum{};
        for (int j = 0; j < 4; ++j) {
          const float weight = model.tieWeights[i * 4 + j];
          // The modulo keeps the index within bendDeltas whatever the model holds.
          if (weight > 0) sum = sum + w.bendDeltas[model.tieIndices[i * 4 + j] % FacePointCount] * weight;
        }
        p = p + Rotate(fr, sum) * f;
      }
      if (morphs) {
        V3 shape{};
        // Morph arrays may be shorter than the point list; points past their end stay as they are.
        if (static_cast<size_t>(i) < model.mouthMorph.size()) shape = shape + model.mouthMorph[i] * mouthAmount_;
        if (static_cast<size_t>(i) < model.blinkMorph.size()) shape = shape + model.blinkMorph[i] * blinkAmount_;
        p = p + Rotate(fr, shape) * f;
      }
      V3 normal = i < static_cast<int>(model.normals.size()) ? model.normals[i] : V3{0, 0, 1};
      float push = 0;
      if (jawTurns && model.rigWeights[i] != 0) {
        // Weight 0 stays still, 2 turns by half the angle, other values by the whole. The half
        // turn lies between the still and the turned parts.
        const bool half = model.rigWeights[i] == 2;
        const float c = half ? cosHalf : cosJaw, s = half ? sinHalf : sinJaw;
        const float py = model.jawPivot.y, pz = model.jawPivot.z;
        const float y = p.y - py, z = p.z - pz;
        // A turn about the pivot in the y–z plane: for a positive angle, points in front of the
        // pivot go down. The normal takes the same turn without the pivot, being a direction.
        p.y = y * c + py - z * s;
        p.z = y * s + pz + z * c;
        normal = {normal.x, normal.y * c - normal.z * s, normal.y * s + normal.z * c};
        push = (half ? 0.5f : 1.0f) * 0.3f * pose.scale;
      }
      const V3 q = Posed(pose, p);
      // push brings turned points nearer in depth without moving them on screen, so they win
      // against the parts that stay still.
      w.screen[i] = {q.x, q.y, -q.z - push};
      V3 m = Rotate(pose.rotation, normal);
      // Normals that point away from the camera are turned round, so a surface seen from behind is
      // lit as if from its front.
      if (m.z < 0) m = m * -1;
      const V3 colour = i < static_cast<int>(model.colours.size()) ? model.colours[i] : V3{1, 1, 1};
      w.lit[i] = colour * ((std::max(0.0f, Dot(m, LightDirection)) * dir + amb) * k);
      if (materialsLit) {
        w.viewNormals[i] = m;
        w.vertexColours[i] = colour * k;
      }
    }
  });

  float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
  for (const V3& p : w.screen) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  HeadPicture& out = picture_;
  out.hasBox = minX <= maxX && minY <= maxY;
  if (out.hasBox) {
    const std::array<float, 9>& r = pose.rotation;
    // Back to picture coordinates, where y runs down: the highest point, maxY, becomes the top
    // edge.
    out.box = {minX, -maxY, maxX, -minY};
    out.axisX = {r[0] * pose.scale, -r[3] * pose.scale};
    out.axisY = {r[1] * pose.scale, -r[4] * pose.scale};
  }

  // The box of the head, held to the frame (with margins while the picture is zoomed or moved).
  const int marginX = frame.wideMargins ? frame.frameWidth / 4 : 0;
  const int marginY = frame.wideMargins ? frame.frameHeight / 2 : 0;
  // The sum is not finite if one of the four is not. This has to come before the conversions to
  // int, which are undefined for such values.
  if (!out.hasBox || !std::isfinite(minX + maxX + minY + maxY)) return nullptr;
  // The frame covers screen rows −frameHeight to 0. For 1280 × 720 with wide margins the rows are
  // held to −1080 to 360 and the columns to −320 to 1600.
  const int row0 = std::max(static_cast<int>(std::floor(minY)) - 1, -frame.frameHeight - marginY);
  const int row1 = std::min(static_cast<int>(std::ceil(maxY)) + 1, marginY);
  const int col0 = std::max(static_cast<int>(std::floor(minX)) - 1, -marginX);
  const int col1 = std::min(static_cast<int>(std::ceil(maxX)) + 1, frame.frameWidth + marginX);
  const int width = col1 - col0, height = row1 - row0;
  if (width <= 3 || height <= 3) return nullptr;
  out.left = col0;
  out.top = -row1;
  out.width = width;
  out.height = height;
  // One spare column on the right, and one spare row below, beyond the width and height that are
  // drawn. Code that walks the rows has to use the stride.
  out.stride = (width + 1) * 4;
  // Cleared by the drawing path: the processor's resolve writes every pixel of the box itself.
  out.pixels.resize(static_cast<size_t>(out.stride) * (height + 1));

  // A hat is hidden by the wearer's own head: the face mesh and the skull go into the depth first.
  const Occluder& occluder = TheOccluder();
  const bool hat = !tied;
  if (hat) {
    w.occluder.resize(FacePointCount + occluder.points.size());
    // Sets the wearer's head back by a little over a hundredth of its scale, so hat surfaces lying
    // close to the skin are not swallowed by it.
    const float back = 0.012f * pose.scale;
    for (int i = 0; i < FacePointCount; ++i) w.occluder[i] = {smoothFace_[i].x, smoothFace_[i].y, back + smoothFace_[i].z};
    for (size_t i = 0; i < occluder.points.size(); ++i) {
      const V3 q = Posed(pose, occluder.points[i]);
      w.occluder[FacePointCount + i] = {q.x, q.y, back - q.z};
    }
  }

  ChooseDrawingPath();
  const int allTriangles = static_cast<int>(model.indices.size() / 3);
  // Triangles past rigBaseTriangles take part only while the jaw is turned; a count of zero or
  // less means the model has no such split.
  const int triangleCount = jawTurns || model.rigBaseTriangles <= 0 ? allTriangles
                                                                     : std::min(allTriangles, model.rigBaseTriangles);
  out.onGraphicsCard = false;
  out.uploadMs = out.drawMs = 0;
  bool drawn = false;
  if (onGraphicsCard_) {
    std::fill(out.pixels.begin(), out.pixels.end(), 0);
    drawn = DrawOnGraphicsCard(model, triangleCount, jawTurns || model.rigBaseTriangles <= 0, hat, materialsLit);
    // A draw that failed may have left part of a picture behind.
    if (!drawn) std::fill(out.pixels.begin(), out.pixels.end(), 0);
  }
  if (!drawn) DrawOnProcessor(model, triangleCount, hat, materialsLit, maxX - minX, maxY - minY);

  // The mouth windows and the colour grade work on the finished picture.
  HeadBox box{out.pixels.data(), width + 1, height + 1, out.stride, static_cast<float>(col0), static_cast<float>(row1)};
  // The hole is cut before the colours are graded, while the stretched mouth is drawn after, so
  // its pixels do not pass through the grading.
  if (mode == 4) CutMouthHole(box, MouthCorners(model, pose, w.screen, tied));
  GradeHeadColours(out.pixels.data(), width + 1, height + 1, out.stride, frame.fit);
  if (mode == 3 && bending) DrawStretchMouth(box, model, pose, w.bendDeltas, frame, w.screen, w.mouthMask);
  lastDrawMs_ = NowMilliseconds() - start;
  return &out;
}

void HeadDrawing::DrawOnProcessor(const HeadModel3D& model, int triangleCount, bool hat, bool materialsLit,
                                  float extentX, float extentY) {
  Work& w = *work_;
  HeadPicture& out = picture_;
  // A box of 500 × 500 is the largest square with four samples a pixel, which is a million
  // samples; beyond it the sample count falls back to one a pixel.
  const int ss = out.width * out.height <= SupersampleLimit ? 2 : 1;
  const int bandWidth = out.width * ss, bandHeight = out.height * ss;
  // Uses the head's full extent and not the clipped box, so a head partly out of the frame does
  // not switch to a coarser picture.
  const float extent = 2 * std::max(extentX, extentY) * ss;
  w.levels.resize(model.materials.size());
  for (size_t m = 0; m < model.materials.size(); ++m) w.levels[m] = LevelFor(model.materials[m], extent);
  // At 2 × 2 samples each sample keeps its triangle and each pixel is shaded once per
  // triangle that won some of it; at one sample the colours are drawn as they come.
  const size_t samples = static_cast<size_t>(bandWidth) * bandHeight;
  bandDepth_.resize(samples);
  RasterTarget target{bandWidth, bandHeight, nullptr, bandDepth_.data()};
  if (ss == 2) {
    // Cleared band by band as it is drawn.
    bandTriangles_.resize(samples);
    target.triangles = bandTriangles_.data();
  } else {
    std::fill(bandDepth_.begin(), bandDepth_.end(), 1e30f);
    bandColour_.assign(static_cast<size_t>(bandWidth) * bandHeight * 4, 0);
    target.colour = bandColour_.data();
  }
  // The box's bottom-left corner is screen (left, −top − height).
  RasterView view;
  view.originX = static_cast<float>(out.left);
  // Equals the box's lowest screen row, because top was stored as the negative of the upper one.
  // It maps the bottom-left corner to sample (0, 0).
  view.originY = static_cast<float>(-out.top - out.height);
  view.scale = static_cast<float>(ss);
  RasterMesh depthOnly;
  if (hat) {
    const Occluder& occluder = TheOccluder();
    // Marks the hiding triangles as two-sided, so their winding does not matter.
    w.allTwoSided.assign(occluder.triangles.size() / 3, 1);
    depthOnly.triangles = occluder.triangles.data();
    depthOnly.triangleCount = static_cast<int>(occluder.triangles.size() / 3);
    depthOnly.positions = w.occluder.data();
    depthOnly.twoSided = w.allTwoSided.data();
    // With one sample the hiding depth must be in place before the model is drawn; with four,
    // RasterizeAndResolve receives both meshes below.
    if (ss == 1) RasterizeInBands(target, depthOnly, view);
  }
  const size_t triangles = model.indices.size() / 3;
  RasterMesh mesh;
  mesh.triangles = model.indices.data();
  mesh.triangleCount = triangleCount;
  mesh.positions = w.screen.data();
  mesh.lit = w.lit.data();
  mesh.uv = model.texCoords.size() == model.points.size() * 2 ? model.texCoords.data() : nullptr;
  // Materials are passed on only with texture coordinates, which textured and mouth triangles
  // need. The sizes are compared with the full triangle count, even when fewer are drawn.
  mesh.triangleMaterial = model.triangleMaterial.size() == triangles && mesh.uv ? model.triangleMaterial.data() : nullptr;
  mesh.twoSided = model.triangleTwoSided.size() == triangles ? model.triangleTwoSided.data() : nullptr;
  mesh.textures = w.levels.data();
  mesh.textureCount = static_cast<int>(w.levels.size());
  if (materialsLit) {
    mesh.normals = w.viewNormals.data();
    mesh.vcol = w.vertexColours.data();
    mesh.materials = model.materials.data();
  }
  view.amb = 0.62f;
  view.dif = 0.46f;
  view.up = view.low = -1;
  if (ss == 2) {
    // The resolve writes every pixel of the box; only the column and the row past it are cleared.
    uint8_t* const pixels = out.pixels.data();
    if (!mesh.triangles || !mesh.positions) {
      std::fill(out.pixels.begin(), out.pixels.end(), 0);  // nothing to draw: the resolve writes nothing
      return;
    }
    for (int y = 0; y < out.height; ++y) std::memset(pixels + static_cast<size_t>(y) * out.stride + out.width * 4, 0, 4);
    std::memset(pixels + static_cast<size_t>(out.height) * out.stride, 0, static_cast<size_t>(out.stride));
    RasterizeAndResolve(target, hat ? &depthOnly : nullptr, mesh, view, out.pixels.data(), out.stride);
    return;
  }
  std::fill(out.pixels.begin(), out.pixels.end(), 0);
  RasterizeInBands(target, mesh, view);

  // Down to the box picture at one sample: the outline pixels at half strength so the edge is
  // not stair-stepped.
  const int width = out.width, height = out.height;
  uint8_t* const __restrict box = out.pixels.data();
  const uint8_t* const __restrict band = bandColour_.data();
  const int stride = out.stride;
  pool::ForRows(0, height, 16, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      uint8_t* o = box + static_cast<size_t>(y) * stride;
      const uint8_t* s = band + static_cast<size_t>(y) * bandWidth * 4;
      for (int x = 0; x < width; ++x, o += 4, s += 4) {
        if (s[3] == 0) continue;
        // s[-1] and s[7] are the alphas of the left and right neighbours, the other two those of
        // the rows above and below. The border tests come first so that none is read outside the
        // band.
        const bool inside = x > 0 && y > 0 && x + 1 < width && y + 1 < height && s[-1] != 0 && s[7] != 0 &&
                            s[3 - bandWidth * 4] != 0 && s[3 + bandWidth * 4] != 0;
        if (inside) {
          o[0] = s[0], o[1] = s[1], o[2] = s[2], o[3] = 255;
        } else {
          // Colour and alpha are halved together, so the colour stays multiplied by its alpha: 200
          // becomes 100 at alpha 127.
          o[0] = s[0] / 2, o[1] = s[1] / 2, o[2] = s[2] / 2, o[3] = 127;
        }
      }
    }
  });
}

bool HeadDrawing::DrawOnGraphicsCard(const HeadModel3D& model, int triangleCount, bool drawAll, bool hat,
                                     bool materialsLit) {
  Work& w = *work_;
  HeadPicture& out = picture_;
  const size_t n = model.points.size(), triangles = model.indices.size() / 3;
  // The request hands over both arrays without a null case. Returning false makes Draw use the
  // processor for this frame.
  if (model.triangleMaterial.size() != triangles || model.triangleTwoSided.size() != triangles) return false;
  // The edge fade depends on the model and not on the pose, so it is computed again only when the
  // generation or the point count changes.
  if (fadeGeneration_ != modelGeneration_ || fade_.size() != n) {
    fade_ = EdgeFade(model, n);
    fadeGeneration_ = modelGeneration_;
  }
  w.gpuMaterials.resize(model.materials.size());
  for (size_t m = 0; m < model.materials.size(); ++m) {
    const ModelMaterial& material = model.materials[m];
    GpuMaterial& g = w.gpuMaterials[m];
    g = GpuMaterial{};
    // The card gets the first level, whereas the processor picks one by size. The pixels are
    // borrowed from the model and stay null for a material without a picture.
    if (!material.levels.empty() && !material.levels.front().pixels.empty()) {
      g.pixels = material.levels.front().pixels.data();
      g.width = material.levels.front().width;
      g.height = material.levels.front().height;
    }
    g.reliefTexture = material.reliefTexture;
    g.metalRoughTexture = material.metalRoughTexture;
    g.metallic = material.metallic;
    g.roughness = material.roughness;
    g.reliefScale = material.reliefScale;
  }
  GpuHeadRequest request;
  request.modelGeneration = modelGeneration_;
  request.materialGeneration = materialGeneration_;
  request.pointCount = static_cast<int32_t>(n);
  request.positions = w.screen.data();
  request.lit = w.lit.data();
  if (materialsLit) {
    request.normals = w.viewNormals.data();
    request.vertexColours = w.vertexColours.data();
  }
  request.texCoords = model.texCoords.size() == n * 2 ? model.texCoords.data() : nullptr;
  request.fade = fade_.data();
  request.indices = model.indices.data();
  request.triangleCount = static_cast<int32_t>(triangles);
  request.closedTriangles = model.rigBaseTriangles;
  // The whole triangle list and the closed count go to the renderer, so opening the jaw changes
  // this flag and not the model's data.
  request.drawAll = drawAll;
  (void)triangleCount;  // the card keeps all triangles and picks by drawAll
  request.triangleMaterial = model.triangleMaterial.data();
  request.triangleTwoSided = model.triangleTwoSided.data();
  request.materials = w.gpuMaterials.data();
  request.materialCount = static_cast<int32_t>(w.gpuMaterials.size());
  if (hat) {
    const Occluder& occluder = TheOccluder();
    request.occluderPositions = w.occluder.data();
    request.occluderPointCount = static_cast<int32_t>(w.occluder.size());
    request.occluderIndices = occluder.triangles.data();
    request.occluderTriangleCount = static_cast<int32_t>(occluder.triangles.size() / 3);
  }
  request.originX = out.left;
  request.originY = -out.top - out.height;
  request.width = out.width;
  request.height = out.height;
  request.out = out.pixels.data();
  request.outStride = out.stride;
  // A failed draw leaves gpu_ in place, so the next frame tries the card again.
  if (!gpu_ || !gpu_->Draw(request)) return false;
  out.onGraphicsCard = true;
  out.uploadMs = gpu_->UploadMs();
  out.drawMs = gpu_->DrawMs();
  return true;
}
