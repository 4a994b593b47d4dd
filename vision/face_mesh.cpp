// The face mesh: 478 points of the face inside a turned square crop, mapped back into the
// frame, and the crop that encloses them for the next frame.
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/pool/pool.h"
#include "vision/onnx_session.h"
#include "vision/picture_sampling.h"

namespace {

constexpr int InputSide = 256;
constexpr float InputHalf = 128.0f;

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
      for (int j = 0; j < InputSide; ++j) {
        const float e = (static_cast<float>(j) + 0.5f - InputHalf) * d;
        float rgb[3];
        SampleRgb(picture, crop.centreX + e * cosA - f * sinA - 0.5f, crop.centreY + e * sinA + f * cosA - 0.5f, rgb);
        const size_t at = static_cast<size_t>(i) * InputSide + j;
        for (int c = 0; c < 3; ++c) planes[c * Plane + at] = rgb[c] / 255.0f;
      }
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
