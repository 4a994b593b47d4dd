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

using Word [[gnu::may_alias]] = uint32_t;  // a BGRA pixel written whole

// A model's output is a probability; anything else (not a number, out of range) is made one
// before it reaches the pixel code.
void SanitiseProbabilities(float* values, size_t count) {
  for (size_t i = 0; i < count; ++i) values[i] = std::isfinite(values[i]) ? std::clamp(values[i], 0.0f, 1.0f) : 0.0f;
}

// One 3 × 3 erosion step of a width × height plane, blended in by k: each cell moves k of
// the way to the least of itself and its neighbours that exist, along the rows (into
// `across`) and then down the columns, whole rows at a time so that the loops run in vectors.
[[gnu::target_clones("avx2", "default")]] void ErodeStep(float* __restrict mask, float* __restrict across, int width,
                                                         int height, float k) {
  const size_t w = static_cast<size_t>(width);
  for (int y = 0; y < height; ++y) {
    const float* __restrict in = mask + y * w;
    float* __restrict out = across + y * w;
    out[0] = width > 1 ? std::min(in[0], in[1]) : in[0];
    for (size_t x = 1; x + 1 < w; ++x) out[x] = std::min(std::min(in[x - 1], in[x]), in[x + 1]);
    if (width > 1) out[w - 1] = std::min(in[w - 2], in[w - 1]);
  }
  for (int y = 0; y < height; ++y) {
    const float* __restrict up = across + static_cast<size_t>(std::max(0, y - 1)) * w;
    const float* __restrict here = across + y * w;
    const float* __restrict down = across + static_cast<size_t>(std::min(height - 1, y + 1)) * w;
    float* __restrict out = mask + y * w;
    for (size_t x = 0; x < w; ++x) out[x] += (std::min(std::min(up[x], here[x]), down[x]) - out[x]) * k;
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

namespace {

// One row's run of cells that are set, [x0, x1), and its place in the pieces' union-find.
struct MaskRun {
  int32_t y, x0, x1;
  int32_t parent;
};

int32_t RootOf(std::vector<MaskRun>& runs, int32_t i) {
  while (runs[i].parent != i) i = runs[i].parent = runs[runs[i].parent].parent;
  return i;
}

// The runs of each row of a width × height plane where `set(value)` holds, joined to the
// runs of the row above that they touch side by side or corner to corner: a run a
// union-find node, so a piece costs no cell-by-cell fill. A piece's root is its first run in
// row order. Value x of row y is plane[y × rowStride + x × step].
template <typename T, typename IsSet>
void JoinRuns(const T* plane, size_t rowStride, size_t step, int width, int height, IsSet set,
              std::vector<MaskRun>& runs) {
  runs.clear();
  size_t above = 0, aboveEnd = 0;  // the row above's runs
  for (int y = 0; y < height; ++y) {
    const size_t first = runs.size();
    const T* row = plane + y * rowStride;
    for (int x = 0; x < width;) {
      if (!set(row[x * step])) {
        ++x;
        continue;
      }
      const int x0 = x;
      while (x < width && set(row[x * step])) ++x;
      const int32_t self = static_cast<int32_t>(runs.size());
      runs.push_back({y, x0, x, self});
      // The runs above that reach [x0 − 1, x]; those ending before it are done with.
      while (above < aboveEnd && runs[above].x1 < x0) ++above;
      for (size_t k = above; k < aboveEnd && runs[k].x0 <= x; ++k) {
        const int32_t a = RootOf(runs, static_cast<int32_t>(k)), b = RootOf(runs, self);
        if (a != b) runs[std::max(a, b)].parent = std::min(a, b);
      }
      if (above < aboveEnd && runs[above].x1 <= x) ++above;
    }
    above = first;
    aboveEnd = runs.size();
  }
}

}  // namespace

int KeepTrackedPeople(float* grid, std::span<const PersonPlace> people, int frameWidth, int frameHeight,
                      std::vector<uint8_t>& dropped) {
  constexpr int GW = MaskGridWidth, GH = MaskGridHeight;
  dropped.assign(GridCells, 0);
  if (frameWidth <= 0 || frameHeight <= 0) return 0;
  thread_local std::vector<MaskRun> runs;
  JoinRuns(grid, GW, 1, GW, GH, [](float value) { return value > PersonLevel; }, runs);
  // Each piece's size at its root, and each cell's piece for the faces' discs.
  thread_local std::vector<int32_t> sizes, label;
  sizes.assign(runs.size(), 0);
  label.assign(GridCells, -1);
  int pieces = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const int32_t root = RootOf(runs, static_cast<int32_t>(i));
    pieces += root == static_cast<int32_t>(i);
    sizes[root] += runs[i].x1 - runs[i].x0;
    std::fill_n(label.begin() + runs[i].y * GW + runs[i].x0, runs[i].x1 - runs[i].x0, root);
  }
  if (pieces <= 1) return 0;
  thread_local std::vector<uint8_t> keep;
  keep.assign(runs.size(), 0);
  bool anyKept = false;
  const float cellsX = static_cast<float>(GW) / frameWidth, cellsY = static_cast<float>(GH) / frameHeight;
  for (const PersonPlace& person : people) {
    if (!std::isfinite(person.centre.x) || !std::isfinite(person.centre.y) || !std::isfinite(person.width)) continue;
    const float cx = person.centre.x * cellsX - 0.5f, cy = person.centre.y * cellsY - 0.5f;
    const float rx = std::max(1.0f, 0.5f * person.width * cellsX), ry = std::max(1.0f, 0.5f * person.width * cellsY);
    const int y0 = std::max(0, static_cast<int>(std::floor(cy - ry))), y1 = std::min(GH - 1, static_cast<int>(std::ceil(cy + ry)));
    const int x0 = std::max(0, static_cast<int>(std::floor(cx - rx))), x1 = std::min(GW - 1, static_cast<int>(std::ceil(cx + rx)));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const float dx = (x - cx) / rx, dy = (y - cy) / ry;
        const int32_t piece = label[y * GW + x];
        if (piece >= 0 && dx * dx + dy * dy <= 1.0f) keep[piece] = 1, anyKept = true;
      }
  }
  // With no face on any piece, the largest (the first of them in row order).
  if (!anyKept) keep[std::max_element(sizes.begin(), sizes.end()) - sizes.begin()] = 1;
  int count = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (keep[RootOf(runs, static_cast<int32_t>(i))]) continue;
    const size_t at = static_cast<size_t>(runs[i].y) * GW + runs[i].x0;
    const int n = runs[i].x1 - runs[i].x0;
    std::fill_n(grid + at, n, 0.0f);
    std::fill_n(dropped.begin() + static_cast<ptrdiff_t>(at), n, uint8_t{1});
    count += n;
  }
  return count;
}

int KeepTrackedPieces(uint8_t* maskPixels, int width, int height, std::span<const PersonPlace> people, int frameWidth,
                      int frameHeight) {
  if (width <= 0 || height <= 0 || frameWidth <= 0 || frameHeight <= 0) return 0;
  thread_local std::vector<MaskRun> runs;
  const size_t w = static_cast<size_t>(width);
  JoinRuns(maskPixels + 3, w * 4, 4, width, height, [](uint8_t alpha) { return alpha != 0; }, runs);
  if (runs.empty()) return 0;
  thread_local std::vector<int64_t> sizes;
  thread_local std::vector<uint8_t> keep;
  sizes.assign(runs.size(), 0);
  keep.assign(runs.size(), 0);
  int pieces = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const int32_t root = RootOf(runs, static_cast<int32_t>(i));
    pieces += root == static_cast<int32_t>(i);
    sizes[root] += runs[i].x1 - runs[i].x0;
  }
  if (pieces <= 1) return 0;
  // A piece is a tracked person's when one of its runs crosses a disc of half the face's
  // width around the face's centre, or the column below it a face's width either side of
  // the centre, in mask pixels: the snap can part the body from the head along a dark
  // collar, and the body hangs below the face.
  bool anyKept = false;
  const float scaleX = static_cast<float>(width) / frameWidth, scaleY = static_cast<float>(height) / frameHeight;
  for (const PersonPlace& person : people) {
    if (!std::isfinite(person.centre.x) || !std::isfinite(person.centre.y) || !std::isfinite(person.width)) continue;
    const float cx = person.centre.x * scaleX, cy = person.centre.y * scaleY;
    const float rx = std::max(1.0f, 0.5f * person.width * scaleX), ry = std::max(1.0f, 0.5f * person.width * scaleY);
    for (size_t i = 0; i < runs.size(); ++i) {
      const float y = runs[i].y + 0.5f, dy = (y - cy) / ry;
      const float half = y >= cy ? 2 * rx : dy * dy <= 1.0f ? rx * std::sqrt(1.0f - dy * dy) : -1.0f;
      if (half >= 0 && runs[i].x0 + 0.5f <= cx + half && runs[i].x1 - 0.5f >= cx - half) {
        keep[RootOf(runs, static_cast<int32_t>(i))] = 1;
        anyKept = true;
      }
    }
  }
  // With no face to go by, the largest piece is the person, and so is a piece of a 25th its
  // size or more: the head or a part of the body that the snap parted from the rest. A piece
  // of the room that the model took for the person is a fringe far smaller.
  if (!anyKept) {
    const int64_t largest = *std::max_element(sizes.begin(), sizes.end());
    for (size_t i = 0; i < runs.size(); ++i) keep[i] = sizes[i] > 0 && 25 * sizes[i] >= largest;
  }
  int cleared = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (keep[RootOf(runs, static_cast<int32_t>(i))]) continue;
    std::memset(maskPixels + (runs[i].y * w + runs[i].x0) * 4, 0, static_cast<size_t>(runs[i].x1 - runs[i].x0) * 4);
    cleared += runs[i].x1 - runs[i].x0;
  }
  return cleared;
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
  float s = static_cast<float>(frameHeight) / 1080.0f * 8.0f * edge * static_cast<float>(width) /
            static_cast<float>(frameWidth);
  while (s > 0.01f) {
    ErodeStep(mask.data(), scratch.data(), width, height, std::min(s, 1.0f));
    s -= 1.0f;
  }
}

float EdgeBlendDeviation(float blend) {
  return (16.0f * std::clamp(Finite(blend), 0.0f, 1.0f) + 5.0f) / 1080.0f * 720.0f * 1.5f;
}

bool MakeEdgeBlendMask(const uint8_t* maskPixels, int width, int height, float blend, std::vector<uint8_t>& blendPixels) {
  const float strength = std::clamp(Finite(blend), 0.0f, 1.0f);
  if (strength < 0.01f || width <= 0 || height <= 0) return false;
  // The band is the mask's own passage from room to person, strongest where the mask is
  // half: a band reaching into the person lays the blurred room over the person's own edge,
  // which then looks cut inside the outline, and bands the dark parts near it.
  const uint32_t k = static_cast<uint32_t>(std::lround(std::min(1.0f, 1.4f * strength) * 4 * 256));
  const size_t cells = static_cast<size_t>(width) * height;
  blendPixels.resize(cells * 4);
  Word* __restrict out = reinterpret_cast<Word*>(blendPixels.data());
  const uint8_t* __restrict mask = maskPixels;
  for (size_t i = 0; i < cells; ++i) {
    const uint32_t a = mask[i * 4 + 3];
    // k × 4 a (1 − a) in bytes: a (255 − a) ≤ 65025 / 4, times k ≤ 1024, over 255 × 256.
    const uint32_t v = std::min<uint32_t>(255, (a * (255 - a) * k) / (255 * 256));
    out[i] = v * 0x01010101u;
  }
  return true;
}

PersonCutOut::PersonCutOut(FaceModels& models) : PersonCutOut(models, StillCheckEnabled()) {}

PersonCutOut::PersonCutOut(FaceModels& models, bool stillCheck)
    : models_(models), stillCheck_(stillCheck), stillRef_(std::make_unique<StillSnapshot>()), fineMask_(FineCells),
      grid_(GridCells), snap_(std::make_unique<SnapBuffers>()), keyer_(std::make_unique<GreenScreenKeyer>()) {}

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
    if (sameSettings && reuseRun_ < MaxReuseStill && !PictureChanged(picture, *stillRef_, false)) {
      ++reuseRun_;
      ++stats_.keptStill;
      return true;
    }
    TakeStillSnapshot(picture, nullptr, *stillRef_);
  }
  lastEdge_ = edge;
  lastBlend_ = blend;
  reuseRun_ = 0;
  return false;
}

namespace {

// The sums of each column's B, G, R bytes over the picture rows [y0, y1).
[[gnu::target_clones("avx2", "default")]] void SumColumns(const uint8_t* pixels, size_t stride, int width, int y0,
                                                          int y1, uint32_t* __restrict sums) {
  const int n = width * 4;
  for (int i = 0; i < n; ++i) sums[i] = 0;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* __restrict row = pixels + static_cast<size_t>(y) * stride;
    for (int i = 0; i < n; ++i) sums[i] += row[i];
  }
}

}  // namespace

void PersonCutOut::RunSmallModel(const CameraPicture& picture, bool alone) {
  ModelSession* session = alone && models_.PersonMaskAlone() ? models_.PersonMaskAlone() : models_.PersonMask();
  float* input = tensors_->gridInput.Data();
  const int W = picture.width, H = picture.height;
  const float sx = static_cast<float>(W) / MaskGridWidth;
  const float sy = static_cast<float>(H) / MaskGridHeight;
  // Each cell is the mean of the camera pixels it covers: a single sample passes the
  // camera's noise on whole, and the model's verdict near the edge then flickers from frame
  // to frame. A picture smaller than the grid is sampled between its pixels.
  const bool means = W >= MaskGridWidth && H >= MaskGridHeight;
  pool::ForRows(0, MaskGridHeight, 12, [&](int begin, int end) {
    thread_local std::vector<uint32_t> sums;
    if (means && sums.size() < static_cast<size_t>(W) * 4) sums.resize(static_cast<size_t>(W) * 4);
    for (int i = begin; i < end; ++i) {
      float* cells = input + static_cast<size_t>(i) * MaskGridWidth * 3;
      if (!means) {
        const float y = sy * (i + 0.5f) - 0.5f;
        for (int j = 0; j < MaskGridWidth; ++j) {
          float rgb[3];
          SampleRgb(picture, sx * (j + 0.5f) - 0.5f, y, rgb);
          for (int c = 0; c < 3; ++c) cells[j * 3 + c] = rgb[c] / 255.0f;
        }
        continue;
      }
      const int y0 = H * i / MaskGridHeight, y1 = H * (i + 1) / MaskGridHeight;
      SumColumns(picture.pixels, static_cast<size_t>(W) * 4, W, y0, y1, sums.data());
      for (int j = 0; j < MaskGridWidth; ++j) {
        const int x0 = W * j / MaskGridWidth, x1 = W * (j + 1) / MaskGridWidth;
        uint32_t b = 0, g = 0, r = 0;
        for (int x = x0; x < x1; ++x) b += sums[x * 4], g += sums[x * 4 + 1], r += sums[x * 4 + 2];
        const float scale = 1.0f / (static_cast<float>((x1 - x0) * (y1 - y0)) * 255.0f);
        cells[j * 3] = static_cast<float>(r) * scale;
        cells[j * 3 + 1] = static_cast<float>(g) * scale;
        cells[j * 3 + 2] = static_cast<float>(b) * scale;
      }
    }
  });
  session->Run({"input_1"}, {&tensors_->gridInput}, {"segment_back"}, {&tensors_->gridOutput});
  std::copy_n(tensors_->gridOutput.Data(), GridCells, grid_.data());
  SanitiseProbabilities(grid_.data(), GridCells);
}

void PersonCutOut::SteadyUnchangedCells() {
  const float* input = tensors_->gridInput.Data();
  const size_t values = GridCells * 3;
  if (lastInput_.size() == values) {
    // A cell whose picture changed by less than the camera's noise keeps half of its last
    // verdict: the model's own wavering there would make the edge flicker on a still
    // picture, and a moving person changes the cells it crosses by far more.
    constexpr float Noise = 6.0f / 255;
    for (size_t i = 0; i < GridCells; ++i) {
      const float change = std::max({std::fabs(input[i * 3] - lastInput_[i * 3]),
                                     std::fabs(input[i * 3 + 1] - lastInput_[i * 3 + 1]),
                                     std::fabs(input[i * 3 + 2] - lastInput_[i * 3 + 2])});
      const float keep = 0.5f * std::max(0.0f, 1.0f - change / Noise);
      grid_[i] += (lastGrid_[i] - grid_[i]) * keep;
    }
  }
  lastInput_.assign(input, input + values);
  lastGrid_.assign(grid_.begin(), grid_.end());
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
      keyer_->Key(writablePixels, picture.width, picture.height, settings.frameIndex, settings.screenColour,
                 settings.keyStrength, fineMask_.data(), grid_.data())) {
    fine = keyed = true;
  } else if (models_.PersonMatte() && fineOn_ && RunFineCutOut(picture, settings.matteChoice)) {
    fine = true;
  } else {
    RunSmallModel(picture, settings.people.empty());
    if (live) SteadyUnchangedCells();
  }
  double now = NowMilliseconds();
  stats_.model += now - callStart_;
  fromFine_ = fine;
  if (!live) return Step::ModelOnly;

  // Pieces of the room the model took for a person stay in the room; a keyed screen is exact.
  if (!keyed && KeepTrackedPeople(grid_.data(), settings.people, picture.width, picture.height, dropped_) > 0 && fine)
    for (int i = 0; i < FineMaskHeight; ++i)
      for (int j = 0; j < FineMaskWidth; ++j)
        if (dropped_[static_cast<size_t>(i / 2) * MaskGridWidth + j / 2]) fineMask_[static_cast<size_t>(i) * FineMaskWidth + j] = 0;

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
    SnapMask(picture, work_.data(), maskWidth_, maskHeight_, thresholds, maskPixels_.data(), *snap_, &stats_);
  }
  // The snap and the shrink can cut a piece off the person, or leave a piece of the room
  // that the grid joined to the person only through cells they took away: it goes too.
  if (!keyed) KeepTrackedPieces(maskPixels_.data(), maskWidth_, maskHeight_, settings.people, picture.width, picture.height);
  return Step::Made;
}

bool PersonCutOut::BuildEdgeBlend(float blend) {
  return MakeEdgeBlendMask(maskPixels_.data(), maskWidth_, maskHeight_, blend, blendPixels_);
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
