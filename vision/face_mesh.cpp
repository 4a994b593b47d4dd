// The face mesh: 478 points of the face inside a turned square crop, mapped back into the
// frame, and the crop that encloses them for the next frame.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/pool/pool.h"
#include "vision/onnx_session.h"

namespace {

constexpr int InputSide = 256;
constexpr float InputHalf = 128.0f;

// One row of the crop: the frame position starts at (x0, y0) and moves by (dx, dy) a
// sample. Bilinear, the weights taking the division by 255 with them; a sample outside the
// frame is black. No branch: the position is clamped into the frame and the outside
// samples weighted by 0, so the loop runs in vectors.
[[gnu::target_clones("avx2", "default")]] void SampleCropRow(const uint8_t* __restrict pixels, int w, int h,
                                                             float x0, float y0, float dx, float dy,
                                                             float* __restrict red, float* __restrict green,
                                                             float* __restrict blue) {
  constexpr float ToUnit = 1.0f / 255;
  const float maxX = static_cast<float>(w - 1), maxY = static_cast<float>(h - 1);
  const uint32_t* __restrict frame = reinterpret_cast<const uint32_t*>(pixels);
  for (int j = 0; j < InputSide; ++j) {
    const float x = x0 + static_cast<float>(j) * dx, y = y0 + static_cast<float>(j) * dy;
    const float inside = x >= 0.0f && y >= 0.0f && x <= maxX && y <= maxY ? ToUnit : 0.0f;
    // (0 first, so that a position that is not a number reads pixel 0.)
    const float cx = std::min(std::max(0.0f, x), maxX), cy = std::min(std::max(0.0f, y), maxY);
    const int xa = static_cast<int>(cx), ya = static_cast<int>(cy);
    const float fx = cx - static_cast<float>(xa), fy = cy - static_cast<float>(ya);
    const int xb = std::min(xa + 1, w - 1), yb = std::min(ya + 1, h - 1);
    const uint32_t a = frame[ya * w + xa], b = frame[ya * w + xb];
    const uint32_t c = frame[yb * w + xa], e = frame[yb * w + xb];
    const float wa = (1 - fx) * (1 - fy) * inside, wb = fx * (1 - fy) * inside;
    const float wc = (1 - fx) * fy * inside, we = fx * fy * inside;
    auto channel = [&](int shift) {
      return wa * static_cast<float>(a >> shift & 255) + wb * static_cast<float>(b >> shift & 255) +
             wc * static_cast<float>(c >> shift & 255) + we * static_cast<float>(e >> shift & 255);
    };
    red[j] = channel(16);  // BGRA in memory
    green[j] = channel(8);
    blue[j] = channel(0);
  }
}

}  // namespace

struct FaceMeshRunner::Scratch {
  ort::FloatTensor input{1, 3, InputSide, InputSide};
  ort::FloatTensor points{MeshPointCount, 3};
  ort::FloatTensor presence{1};
};

void SampleMeshInput(const CameraPicture& picture, const FaceCrop& crop, float* planes) {
  const float d = crop.side / InputSide;
  const float cosA = std::cos(crop.angle);
  const float sinA = std::sin(crop.angle);
  constexpr size_t Plane = static_cast<size_t>(InputSide) * InputSide;
  pool::ForRows(0, InputSide, 16, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const float f = (static_cast<float>(i) + 0.5f - InputHalf) * d;
      // Along a row of the crop, the frame position moves by (d cos, d sin) a pixel.
      const float e0 = (0.5f - InputHalf) * d;
      const float x0 = crop.centreX + e0 * cosA - f * sinA - 0.5f;
      const float y0 = crop.centreY + e0 * sinA + f * cosA - 0.5f;
      float* red = planes + static_cast<size_t>(i) * InputSide;
      SampleCropRow(picture.pixels, picture.width, picture.height, x0, y0, d * cosA, d * sinA, red, red + Plane,
                    red + 2 * Plane);
    }
  });
}

FaceMeshRunner::FaceMeshRunner(FaceModels& models) : models_(models) {}

FaceMeshRunner::~FaceMeshRunner() = default;

float FaceMeshRunner::RunFaceMesh(const CameraPicture& picture, const FaceCrop& crop) {
  ModelSession* session = models_.Mesh();
  if (!session) throw OnnxError("the face mesh is not loaded");
  if (!picture.Complete()) return 0.0f;
  if (!scratch_) scratch_ = std::make_unique<Scratch>();
  Scratch& s = *scratch_;
  SampleMeshInput(picture, crop, s.input.Data());
  session->Run({"image"}, {&s.input}, {"out0", "out1"}, {&s.points, &s.presence});

  const float d = crop.side / InputSide;
  const float cosA = std::cos(crop.angle);
  const float sinA = std::sin(crop.angle);
  const float* out = s.points.Data();
  for (int k = 0; k < MeshPointCount; ++k) {
    const float x = (out[k * 3] - InputHalf) * d;
    const float y = (out[k * 3 + 1] - InputHalf) * d;
    mesh_.points[k] = {crop.centreX + x * cosA - y * sinA, crop.centreY + x * sinA + y * cosA};
    mesh_.depths[k] = out[k * 3 + 2] * d;
  }
  const float logit = std::clamp(s.presence.Data()[0], -80.0f, 80.0f);
  return 1.0f / (1.0f + std::exp(-logit));
}

FaceCrop NextFaceCrop(const FaceMesh& mesh) {
  const gfx::Point first = mesh.points[33];
  const gfx::Point second = mesh.points[263];
  const float a = std::atan2(second.y - first.y, second.x - first.x);
  const float cosA = std::cos(a);
  const float sinA = std::sin(a);
  float uMin = std::numeric_limits<float>::max(), uMax = std::numeric_limits<float>::lowest();
  float vMin = uMin, vMax = uMax;
  for (const gfx::Point& p : mesh.points) {
    const float u = p.x * cosA + p.y * sinA;
    const float v = -p.x * sinA + p.y * cosA;
    uMin = std::min(uMin, u), uMax = std::max(uMax, u);
    vMin = std::min(vMin, v), vMax = std::max(vMax, v);
  }
  const float um = (uMin + uMax) / 2;
  const float vm = (vMin + vMax) / 2;
  return {um * cosA - vm * sinA, um * sinA + vm * cosA, 1.5f * std::max(uMax - uMin, vMax - vMin), a};
}
