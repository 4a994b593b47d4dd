// The person cut-out: the reuse rules, the mask models, the shrink and the mask bytes, and
// the edge-blend mask.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/pool/pool.h"
#include "vision/onnx_session.h"
#include "vision/picture_sampling.h"

namespace {

constexpr size_t GridCells = static_cast<size_t>(MaskGridWidth) * MaskGridHeight;
constexpr size_t FineCells = static_cast<size_t>(FineMaskWidth) * FineMaskHeight;
constexpr int MaxReuseStill = 2;      // a still picture reuses the mask at most twice in a row
constexpr int FineTimedFrom = 6;      // fine-model runs 6..35 are timed
constexpr int FineFirstVerdict = 10;
constexpr int FineLastVerdict = 35;

float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

// A model's output is a probability; anything else (not a number, out of range) is made one
// before it reaches the pixel code.
void SanitiseProbabilities(float* values, size_t count) {
  for (size_t i = 0; i < count; ++i) values[i] = std::isfinite(values[i]) ? std::clamp(values[i], 0.0f, 1.0f) : 0.0f;
}

// One erosion pass along lines: the minimum of each cell and its two neighbours that exist.
void ErodeLines(const float* in, float* out, int lines, int length, size_t lineStep, size_t cellStep) {
  for (int line = 0; line < lines; ++line) {
    const float* src = in + line * lineStep;
    float* dst = out + line * lineStep;
    for (int k = 0; k < length; ++k) {
      float m = src[k * cellStep];
      if (k > 0) m = std::min(m, src[(k - 1) * cellStep]);
      if (k + 1 < length) m = std::min(m, src[(k + 1) * cellStep]);
      dst[k * cellStep] = m;
    }
  }
}

}  // namespace

struct PersonCutOut::Tensors {
  ort::FloatTensor gridInput{1, MaskGridHeight, MaskGridWidth, 3};
  ort::FloatTensor gridOutput{1, MaskGridHeight, MaskGridWidth, 1};
  ort::FloatTensor fineInput{1, 3, FineMaskHeight, FineMaskWidth};
  ort::FloatTensor fineOutput{1, 1, FineMaskHeight, FineMaskWidth};
};

void GridFromFineMask(const float* fine, float* grid) {
  for (int i = 0; i < MaskGridHeight; ++i)
    for (int j = 0; j < MaskGridWidth; ++j) {
      const float* a = fine + static_cast<size_t>(2 * i) * FineMaskWidth + 2 * j;
      grid[i * MaskGridWidth + j] = (a[0] + a[1] + a[FineMaskWidth] + a[FineMaskWidth + 1]) * 0.25f;
    }
}

MaskThresholds ThresholdsForEdge(float edge) {
  const float e = std::clamp(Finite(edge), 0.0f, 1.0f);
  MaskThresholds t;
  t.cut = 0.35f * e;
  t.gain = 1.0f / std::max(1.0f - t.cut, 0.2f);
  return t;
}

void ShrinkMask(std::vector<float>& mask, std::vector<float>& scratch, int width, int height, float edge,
                int frameWidth, int frameHeight) {
  edge = Finite(edge);
  if (edge <= 0.01f || width <= 0 || height <= 0 || frameWidth <= 0) return;
  const size_t cells = static_cast<size_t>(width) * height;
  scratch.resize(cells);
  std::vector<float> eroded(cells);
  float s = static_cast<float>(frameHeight) / 1080.0f * 8.0f * edge * static_cast<float>(width) /
            static_cast<float>(frameWidth);
  while (s > 0.01f) {
    ErodeLines(mask.data(), scratch.data(), height, width, width, 1);
    ErodeLines(scratch.data(), eroded.data(), width, height, 1, width);
    const float k = std::min(s, 1.0f);
    for (size_t i = 0; i < cells; ++i) mask[i] += (eroded[i] - mask[i]) * k;
    s -= 1.0f;
  }
}

float EdgeBlendDeviation(float blend) {
  return (16.0f * std::clamp(Finite(blend), 0.0f, 1.0f) + 5.0f) / 1080.0f * 720.0f * 1.5f;
}

namespace {

// out[x] = the least of the `window` bytes from in[x] on, as a fraction of 255.
[[gnu::target_clones("avx2", "default")]] void WindowMinimum(const uint8_t* __restrict in, int width, int window,
                                                             float* __restrict out) {
  for (int x = 0; x < width; ++x) out[x] = in[x];
  for (int k = 1; k < window; ++k)
    for (int x = 0; x < width; ++x) out[x] = std::min(out[x], static_cast<float>(in[x + k]));
  for (int x = 0; x < width; ++x) out[x] /= 255.0f;
}

// out[x] = the mean of the `window` values from in[x] on.
[[gnu::target_clones("avx2", "default")]] void WindowMean(const float* __restrict in, int width, int window,
                                                          float inverse, float* __restrict out) {
  for (int x = 0; x < width; ++x) out[x] = in[x];
  for (int k = 1; k < window; ++k)
    for (int x = 0; x < width; ++x) out[x] += in[x + k];
  for (int x = 0; x < width; ++x) out[x] *= inverse;
}

[[gnu::target_clones("avx2", "default")]] void ColumnMinimum(const float* __restrict in, int width,
                                                             float* __restrict out) {
  for (int x = 0; x < width; ++x) out[x] = std::min(out[x], in[x]);
}

[[gnu::target_clones("avx2", "default")]] void AddRow(const float* __restrict in, int width, float* __restrict out) {
  for (int x = 0; x < width; ++x) out[x] += in[x];
}

// The band's bytes, all four of a pixel equal: trunc(clamp((1 − a) × k, 0, 1) × 255).
[[gnu::target_clones("avx2", "default")]] void BandBytes(const float* __restrict a, size_t cells, float k,
                                                         uint8_t* __restrict out) {
  for (size_t i = 0; i < cells; ++i) {
    const float v = std::clamp((1.0f - a[i]) * k, 0.0f, 1.0f);
    const uint32_t word = static_cast<uint32_t>(static_cast<uint8_t>(v * 255.0f)) * 0x01010101u;
    std::memcpy(out + i * 4, &word, 4);
  }
}

}  // namespace

bool MakeEdgeBlendMask(const uint8_t* maskPixels, int width, int height, float blend, std::vector<float>& planeA,
                       std::vector<float>& planeB, std::vector<uint8_t>& blendPixels) {
  const float b = std::clamp(Finite(blend), 0.0f, 1.0f);
  if (b < 0.01f || width <= 0 || height <= 0) return false;
  const int r = std::max(1, static_cast<int>(std::lround((16.0f * b + 5.0f) / 1080.0f * height)));
  const float k = std::min(1.0f, 1.4f * b);
  const size_t cells = static_cast<size_t>(width) * height;
  planeA.resize(cells);
  planeB.resize(cells);
  blendPixels.resize(cells * 4);
  const int rowGrain = std::max(1, height / 6);
  // Erode by r: minimum along rows into B (the window cut at the row's ends: beyond them
  // the bytes count as 255), then along columns back into A.
  pool::ForRows(0, height, rowGrain, [&](int begin, int end) {
    std::vector<uint8_t> padded(static_cast<size_t>(width) + 2 * r, 255);
    for (int y = begin; y < end; ++y) {
      const uint8_t* src = maskPixels + static_cast<size_t>(y) * width * 4;
      for (int x = 0; x < width; ++x) padded[r + x] = src[x * 4 + 3];
      WindowMinimum(padded.data(), width, 2 * r + 1, planeB.data() + static_cast<size_t>(y) * width);
    }
  });
  pool::ForRows(0, height, rowGrain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      float* dst = planeA.data() + static_cast<size_t>(y) * width;
      std::fill(dst, dst + width, 1.0f);
      for (int i = std::max(0, y - r); i <= std::min(height - 1, y + r); ++i)
        ColumnMinimum(planeB.data() + static_cast<size_t>(i) * width, width, dst);
    }
  });
  // Two passes of a box mean with repeated borders, each along rows then along columns.
  const int r2 = std::max(1, static_cast<int>(std::lround(0.6f * r)));
  const float inverse = 1.0f / static_cast<float>(2 * r2 + 1);
  auto boxRows = [&](const std::vector<float>& in, std::vector<float>& out) {
    pool::ForRows(0, height, rowGrain, [&](int begin, int end) {
      std::vector<float> padded(static_cast<size_t>(width) + 2 * r2);
      for (int y = begin; y < end; ++y) {
        const float* src = in.data() + static_cast<size_t>(y) * width;
        for (int i = 0; i < width + 2 * r2; ++i) padded[i] = src[std::clamp(i - r2, 0, width - 1)];
        WindowMean(padded.data(), width, 2 * r2 + 1, inverse, out.data() + static_cast<size_t>(y) * width);
      }
    });
  };
  auto boxColumns = [&](const std::vector<float>& in, std::vector<float>& out) {
    pool::ForRows(0, height, rowGrain, [&](int begin, int end) {
      for (int y = begin; y < end; ++y) {
        float* dst = out.data() + static_cast<size_t>(y) * width;
        std::fill(dst, dst + width, 0.0f);
        for (int i = y - r2; i <= y + r2; ++i)
          AddRow(in.data() + static_cast<size_t>(std::clamp(i, 0, height - 1)) * width, width, dst);
        for (int x = 0; x < width; ++x) dst[x] *= inverse;
      }
    });
  };
  for (int pass = 0; pass < 2; ++pass) {
    boxRows(planeA, planeB);
    boxColumns(planeB, planeA);
  }
  BandBytes(planeA.data(), cells, k, blendPixels.data());
  return true;
}

PersonCutOut::PersonCutOut(FaceModels& models) : PersonCutOut(models, StillCheckEnabled()) {}

PersonCutOut::PersonCutOut(FaceModels& models, bool stillCheck)
    : models_(models), stillCheck_(stillCheck), fineMask_(FineCells), grid_(GridCells) {}

PersonCutOut::~PersonCutOut() = default;

void PersonCutOut::SetMaskSize(int width, int height) {
  if (width == maskWidth_ && height == maskHeight_ && !maskPixels_.empty()) return;
  maskWidth_ = width;
  maskHeight_ = height;
  maskPixels_.assign(static_cast<size_t>(width) * height * 4, 0);
}

bool PersonCutOut::ReuseAllowed(const CameraPicture& picture, const CutOutSettings& settings) {
  // The two values are compared themselves: no single number made of both tells every pair apart.
  const float edge = Finite(settings.edge), blend = Finite(settings.edgeBlend);
  const bool sameSettings = lastValid_ && edge == lastEdge_ && blend == lastBlend_;
  if (sameSettings && settings.halfRate && reuseRun_ < 1) {
    ++reuseRun_;
    ++stats_.keptEveryOther;
    return true;
  }
  if (stillCheck_) {
    if (sameSettings && reuseRun_ < MaxReuseStill && !PictureChanged(picture, stillRef_, false)) {
      ++reuseRun_;
      ++stats_.keptStill;
      return true;
    }
    TakeStillSnapshot(picture, nullptr, stillRef_);
  }
  lastEdge_ = edge;
  lastBlend_ = blend;
  reuseRun_ = 0;
  return false;
}

void PersonCutOut::RunSmallModel(const CameraPicture& picture) {
  ModelSession* session = models_.PersonMask();
  float* input = tensors_->gridInput.Data();
  const float sx = static_cast<float>(picture.width) / MaskGridWidth;
  const float sy = static_cast<float>(picture.height) / MaskGridHeight;
  pool::ForRows(0, MaskGridHeight, 12, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      const float y = sy * (i + 0.5f) - 0.5f;
      for (int j = 0; j < MaskGridWidth; ++j) {
        float rgb[3];
        SampleRgb(picture, sx * (j + 0.5f) - 0.5f, y, rgb);
        float* cell = input + (static_cast<size_t>(i) * MaskGridWidth + j) * 3;
        for (int c = 0; c < 3; ++c) cell[c] = rgb[c] / 255.0f;
      }
    }
  });
  session->Run({"input_1"}, {&tensors_->gridInput}, {"segment_back"}, {&tensors_->gridOutput});
  std::copy_n(tensors_->gridOutput.Data(), GridCells, grid_.data());
  SanitiseProbabilities(grid_.data(), GridCells);
}

bool PersonCutOut::RunFineCutOut(const CameraPicture& picture, int32_t matteChoice) {
  const double start = NowMilliseconds();
  try {
    const int W = picture.width, H = picture.height;
    if (W < 2 || H < 2) return false;
    const size_t stride = static_cast<size_t>(W) * 4;
    float* planes = tensors_->fineInput.Data();
    pool::ForRows(0, FineMaskHeight, 24, [&](int begin, int end) {
      for (int i = begin; i < end; ++i) {
        const int y = std::clamp(static_cast<int>(static_cast<float>(H) / FineMaskHeight * (i + 0.5f) - 0.5f), 0, H - 2);
        const uint8_t* row0 = picture.pixels + static_cast<size_t>(y) * stride;
        const uint8_t* row1 = row0 + stride;
        for (int j = 0; j < FineMaskWidth; ++j) {
          const int x =
              std::clamp(static_cast<int>(static_cast<float>(W) / FineMaskWidth * (j + 0.5f) - 0.5f), 0, W - 2);
          const size_t at = static_cast<size_t>(i) * FineMaskWidth + j;
          for (int c = 0; c < 3; ++c) {
            const int byte = 2 - c;
            const int sum = row0[x * 4 + byte] + row0[x * 4 + 4 + byte] + row1[x * 4 + byte] + row1[x * 4 + 4 + byte];
            planes[c * FineCells + at] = static_cast<float>(sum) / 510.0f - 1.0f;
          }
        }
      }
    });
    models_.PersonMatte()->Run({"input"}, {&tensors_->fineInput}, {"output"}, {&tensors_->fineOutput});
    std::copy_n(tensors_->fineOutput.Data(), FineCells, fineMask_.data());
    SanitiseProbabilities(fineMask_.data(), FineCells);
    GridFromFineMask(fineMask_.data(), grid_.data());
  } catch (const OnnxError& error) {
    Log("fine cut-out model failed, using the small one: %s", error.what());
    fineOn_ = false;
    return false;
  }
  ++fineRuns_;
  if (fineRuns_ >= FineTimedFrom && fineRuns_ <= FineLastVerdict) fineMs_ += NowMilliseconds() - start;
  const char* tooSlow = "too slow here: using the small model with edge snap";
  if (fineRuns_ == FineFirstVerdict && fineMs_ / 5 > 32 && matteChoice != 1) {
    Log("fine cut-out model: %.1f ms a frame, %s", fineMs_ / 5, tooSlow);
    fineOn_ = false;
  } else if (fineRuns_ == FineLastVerdict) {
    const double m = fineMs_ / 30;
    const bool keep = m <= 16 || matteChoice == 1;
    Log("fine cut-out model: %.1f ms a frame, %s", m, keep ? "kept" : tooSlow);
    if (!keep) fineOn_ = false;
  }
  return true;
}

void PersonCutOut::MaskFromFine(MaskThresholds thresholds) {
  SetMaskSize(FineMaskWidth, FineMaskHeight);
  for (size_t i = 0; i < FineCells; ++i) {
    const float v = std::clamp((work_[i] - thresholds.cut) * thresholds.gain, 0.0f, 1.0f);
    std::memset(maskPixels_.data() + i * 4, static_cast<uint8_t>(v * 255.0f), 4);
  }
}

PersonCutOut::Step PersonCutOut::MakeCutOut(const CameraPicture& picture, uint8_t* writablePixels, bool live,
                                            const CutOutSettings& settings, bool& keyed) {
  keyed = false;
  if (!models_.PersonMaskLoaded() || !picture.Complete()) {
    if (live) lastValid_ = false;
    return Step::None;
  }
  if (!tensors_) tensors_ = std::make_unique<Tensors>();
  const bool fineTiming = models_.PersonMatte() && fineOn_ && fineRuns_ < FineLastVerdict;
  if (live && !settings.greenScreen && !fineTiming && ReuseAllowed(picture, settings)) return Step::Reused;
  // A still picture overwrites the grid and the fine mask, so the next live frame makes its
  // own mask instead of reusing one that no longer matches them.
  lastValid_ = false;

  callStart_ = NowMilliseconds();
  // Keying changes the camera picture, so it belongs to the live frame only.
  bool fine = false;
  if (live && settings.greenScreen && writablePixels &&
      keyer_.Key(writablePixels, picture.width, picture.height, settings.frameIndex, settings.screenColour,
                 settings.keyStrength, fineMask_.data(), grid_.data())) {
    fine = keyed = true;
  } else if (models_.PersonMatte() && fineOn_ && RunFineCutOut(picture, settings.matteChoice)) {
    fine = true;
  } else {
    RunSmallModel(picture);
  }
  double now = NowMilliseconds();
  stats_.model += now - callStart_;
  fromFine_ = fine;
  if (!live) return Step::ModelOnly;

  const float edge = Finite(settings.edge);
  const MaskThresholds thresholds = ThresholdsForEdge(edge);
  double t = now;
  if (fine) {
    work_.assign(fineMask_.begin(), fineMask_.end());
    ShrinkMask(work_, shrinkScratch_, FineMaskWidth, FineMaskHeight, edge, picture.width, picture.height);
  } else {
    work_.assign(grid_.begin(), grid_.end());
    ShrinkMask(work_, shrinkScratch_, MaskGridWidth, MaskGridHeight, edge, picture.width, picture.height);
  }
  now = NowMilliseconds();
  stats_.shrink += now - t;
  if (fine) {
    MaskFromFine(thresholds);
  } else {
    const int k = std::max(1, (picture.width + 639) / 640);
    SetMaskSize(std::max(16, picture.width / k), std::max(16, picture.height / k));
    SnapMask(picture, work_.data(), maskWidth_, maskHeight_, thresholds, maskPixels_.data(), snap_, &stats_);
  }
  return Step::Made;
}

bool PersonCutOut::BuildEdgeBlend(float blend) {
  return MakeEdgeBlendMask(maskPixels_.data(), maskWidth_, maskHeight_, blend, blendA_, blendB_, blendPixels_);
}

void PersonCutOut::EndCall(bool uploaded, double uploadMs) {
  stats_.upload += uploadMs;
  stats_.total += NowMilliseconds() - callStart_;
  stats_.fromFine = fromFine_;
  lastValid_ = uploaded;
  ++stats_.made;
}

CutOutStats PersonCutOut::TakeStats() {
  CutOutStats taken = stats_;
  taken.fromFine = fromFine_;
  stats_ = CutOutStats{};
  return taken;
}
