// The worn head on the graphics card.
#include "heads3d/internal.h"

struct GpuHeadRenderer::State {};

GpuHeadRenderer::GpuHeadRenderer() = default;
GpuHeadRenderer::~GpuHeadRenderer() = default;

bool GpuHeadRenderer::Init() {
  error_ = "the graphics-card drawing is not available yet";
  return false;
}

bool GpuHeadRenderer::Ready() const { return false; }

bool GpuHeadRenderer::Draw(const GpuHeadRequest&) { return false; }

std::array<int32_t, 2> GpuHeadRenderer::TargetSize() const { return {0, 0}; }
