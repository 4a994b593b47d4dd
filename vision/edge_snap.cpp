// The edge snap: a guided filter with the colour picture as guide turns the small model's
// coarse person probability into a mask whose border follows the picture's colour edges.
// The statistics and the 3 × 3 solves run on a quarter-resolution grid; only the final
// linear model is evaluated per mask pixel.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/core.h"
#include "platform/pool/pool.h"
#include "vision/smooth_step.h"
#include "vision/internal.h"

namespace {

constexpr int GuidePlanes = 13;
constexpr int CoefficientPlanes = 4;
constexpr int BoxRadius = 2;
constexpr float Epsilon = 0.01f;
constexpr int Chunks = 6;  // lines of a pass, split in this many tasks


// The row pass: each task slides a window sum along its own rows.
template <int N>
void BoxRows(const float* in, float* out, int lines, int length, int radius) {
  constexpr size_t cellStep = N;
  const size_t lineStep = static_cast<size_t>(length) * N;
  const int chunk = std::max(1, (lines + Chunks - 1) / Chunks);
  pool::ForRows(0, lines, chunk, [&](int begin, int end) {
    float sum[N];
    for (int line = begin; line < end; ++line) {
      const float* src = in + line * lineStep;
      float* dst = out + line * lineStep;
      std::fill(sum, sum + N, 0.0f);
      const int first = std::min(radius, length - 1);
      for (int k = 0; k <= first; ++k)
        for (int p = 0; p < N; ++p) sum[p] += src[k * cellStep + p];
      for (int x = 0; x < length; ++x) {
        const int lo = std::max(0, x - radius);
        const int hi = std::min(length - 1, x + radius);
        const float inverse = 1.0f / static_cast<float>(hi - lo + 1);
        for (int p = 0; p < N; ++p) dst[x * cellStep + p] = sum[p] * inverse;
        // Slide the window one cell on.
        const int leaving = x - radius;
        const int entering = x + radius + 1;
        if (leaving >= 0)
          for (int p = 0; p < N; ++p) sum[p] -= src[leaving * cellStep + p];
        if (entering < length)
          for (int p = 0; p < N; ++p) sum[p] += src[entering * cellStep + p];
      }
    }
  });
}

// The column pass, walked row by row so memory is read in order: each task keeps a running
// sum over the window for its own span of columns.
template <int N>
void BoxColumns(const float* in, float* out, int width, int height, int radius) {
  const int chunk = std::max(1, (width + Chunks - 1) / Chunks);
  const size_t rowFloats = static_cast<size_t>(width) * N;
  pool::ForRows(0, width, chunk, [&](int begin, int end) {
    const size_t first = static_cast<size_t>(begin) * N, count = static_cast<size_t>(end - begin) * N;
    std::vector<float> sum(count, 0.0f);
    for (int k = 0; k <= std::min(radius, height - 1); ++k) {
      const float* row = in + k * rowFloats + first;
      for (size_t i = 0; i < count; ++i) sum[i] += row[i];
    }
    for (int y = 0; y < height; ++y) {
      const int lo = std::max(0, y - radius), hi = std::min(height - 1, y + radius);
      const float inverse = 1.0f / static_cast<float>(hi - lo + 1);
      float* dst = out + y * rowFloats + first;
      for (size_t i = 0; i < count; ++i) dst[i] = sum[i] * inverse;
      if (y - radius >= 0) {
        const float* leaving = in + (y - radius) * rowFloats + first;
        for (size_t i = 0; i < count; ++i) sum[i] -= leaving[i];
      }
      if (y + radius + 1 < height) {
        const float* entering = in + (y + radius + 1) * rowFloats + first;
        for (size_t i = 0; i < count; ++i) sum[i] += entering[i];
      }
    }
  });
}

// The mask bytes of a row from the filtered values: the smooth step between 0.15 and 0.85,
// the user's edge thresholds, all four bytes of a pixel alike.
[[gnu::target_clones("avx2", "default")]] void MaskBytes(const float* __restrict q, int w, MaskThresholds thresholds,
                                                         uint8_t* __restrict out) {
  for (int x = 0; x < w; ++x) {
    float v = SmoothStep(std::clamp((q[x] - 0.15f) / 0.7f, 0.0f, 1.0f));
    v = std::clamp((v - thresholds.cut) * thresholds.gain, 0.0f, 1.0f);
    const uint32_t word = static_cast<uint32_t>(static_cast<uint8_t>(v * 255.0f)) * 0x01010101u;
    std::memcpy(out + x * 4, &word, 4);
  }
}

template <int N>
void Box(float* data, float* scratch, int width, int height, int radius) {
  BoxRows<N>(data, scratch, height, width, radius);
  BoxColumns<N>(scratch, data, width, height, radius);
}

}  // namespace

void BoxMeanPlanes(float* data, float* scratch, int width, int height, int planes, int radius) {
  if (width <= 0 || height <= 0) return;
  if (planes == GuidePlanes) {
    Box<GuidePlanes>(data, scratch, width, height, radius);
  } else if (planes == CoefficientPlanes) {
    Box<CoefficientPlanes>(data, scratch, width, height, radius);
  } else if (planes == 1) {
    Box<1>(data, scratch, width, height, radius);
  } else {
    RaiseFailure(E_INVALIDARG, __FILE__, __LINE__, "box mean of an unsupported plane count");
  }
}

void SnapMask(const CameraPicture& picture, const float* grid, int maskWidth, int maskHeight, MaskThresholds thresholds,
              uint8_t* maskPixels, SnapBuffers& b, CutOutStats* stats) {
  if (!picture.Complete() || maskWidth <= 0 || maskHeight <= 0) return;
  const int W = picture.width, H = picture.height;
  const int gw = std::max(8, W / 4), gh = std::max(8, H / 4);
  const size_t cells = static_cast<size_t>(gw) * gh;
  b.guide.resize(cells * GuidePlanes);
  b.guideScratch.resize(cells * GuidePlanes);
  b.coefficients.resize(cells * CoefficientPlanes);
  b.coefficientScratch.resize(cells * CoefficientPlanes);
  const size_t stride = static_cast<size_t>(W) * 4;
  double t = NowMilliseconds();

  // 1. Guide planes, one grid row a task.
  auto guideRow = [&](int a) {
    const float my = std::clamp((a + 0.5f) / gh * MaskGridHeight - 0.5f, 0.0f, 142.999f);
    const int r0 = H * a / gh;
    const int r1 = std::max(H * (a + 1) / gh, r0 + 1);
    const int rowStep = std::max(1, (r1 - r0) / 2);
    const int y0 = static_cast<int>(my);
    const float fy = my - y0;
    const float* g0 = grid + static_cast<size_t>(y0) * MaskGridWidth;
    const float* g1 = g0 + MaskGridWidth;
    float* out = b.guide.data() + static_cast<size_t>(a) * gw * GuidePlanes;
    for (int c = 0; c < gw; ++c) {
      const int c0 = W * c / gw;
      const int c1 = std::max(W * (c + 1) / gw, c0 + 1);
      const int columnStep = std::max(1, (c1 - c0) / 2);
      int sr = 0, sg = 0, sb = 0, count = 0;
      for (int y = r0; y < r1; y += rowStep) {
        const uint8_t* row = picture.pixels + static_cast<size_t>(y) * stride;
        for (int x = c0; x < c1; x += columnStep) {
          sb += row[x * 4];
          sg += row[x * 4 + 1];
          sr += row[x * 4 + 2];
          ++count;
        }
      }
      const float scale = 1.0f / (static_cast<float>(count) * 255.0f);
      const float R = sr * scale, G = sg * scale, B = sb * scale;
      const float mx = std::clamp((c + 0.5f) / gw * MaskGridWidth - 0.5f, 0.0f, 254.999f);
      const int x0 = static_cast<int>(mx);
      const float fx = mx - x0;
      const float v = (g0[x0] * (1 - fx) + g0[x0 + 1] * fx) * (1 - fy) + (g1[x0] * (1 - fx) + g1[x0 + 1] * fx) * fy;
      const float p = SmoothStep(std::clamp((v - 0.3f) / 0.4f, 0.0f, 1.0f));
      float* cell = out + static_cast<size_t>(c) * GuidePlanes;
      const float values[GuidePlanes] = {R, G, B, p, p * R, p * G, p * B, R * R, G * R, B * R, G * G, B * G, B * B};
      std::copy(values, values + GuidePlanes, cell);
    }
  };
  if (gh == 1) {
    guideRow(0);
  } else {
    pool::ForRows(0, gh, 1, [&](int begin, int end) {
      for (int a = begin; a < end; ++a) guideRow(a);
    });
  }
  // 2. Box mean of the 13 planes.
  Box<GuidePlanes>(b.guide.data(), b.guideScratch.data(), gw, gh, BoxRadius);
  double now = NowMilliseconds();
  if (stats) stats->planes += now - t;
  t = now;

  // 3. Solve each cell's linear model of p in the guide's colour.
  pool::ForRows(0, gh, std::max(1, gh / Chunks), [&](int begin, int end) {
    for (size_t i = static_cast<size_t>(begin) * gw; i < static_cast<size_t>(end) * gw; ++i) {
      const float* m = b.guide.data() + i * GuidePlanes;
      const float R = m[0], G = m[1], B = m[2], p = m[3];
      const float srr = m[7] - R * R + Epsilon, sgr = m[8] - G * R, sbr = m[9] - B * R;
      const float sgg = m[10] - G * G + Epsilon, sbg = m[11] - B * G, sbb = m[12] - B * B + Epsilon;
      const float cr = m[4] - R * p, cg = m[5] - G * p, cb = m[6] - B * p;
      // Cofactors of the symmetric matrix [[srr, sgr, sbr], [sgr, sgg, sbg], [sbr, sbg, sbb]].
      const float k00 = sgg * sbb - sbg * sbg, k01 = sbg * sbr - sgr * sbb, k02 = sgr * sbg - sgg * sbr;
      const float k11 = srr * sbb - sbr * sbr, k12 = sgr * sbr - srr * sbg, k22 = srr * sgg - sgr * sgr;
      const float det = srr * k00 + sgr * k01 + sbr * k02;
      float* out = b.coefficients.data() + i * CoefficientPlanes;
      if (std::fabs(det) < 1e-12f) {
        out[0] = out[1] = out[2] = 0;
        out[3] = p;
        continue;
      }
      const float inverse = 1.0f / det;
      const float aR = (k00 * cr + k01 * cg + k02 * cb) * inverse;
      const float aG = (k01 * cr + k11 * cg + k12 * cb) * inverse;
      const float aB = (k02 * cr + k12 * cg + k22 * cb) * inverse;
      out[0] = aR, out[1] = aG, out[2] = aB;
      out[3] = p - (aR * R + aG * G + aB * B);
    }
  });
  // 4. Box mean of the coefficients.
  Box<CoefficientPlanes>(b.coefficients.data(), b.coefficientScratch.data(), gw, gh, BoxRadius);
  now = NowMilliseconds();
  if (stats) stats->solve += now - t;
  t = now;

  // 5. Full size: the smoothed linear model evaluated at one camera pixel per mask pixel.
  const int w = maskWidth, h = maskHeight;
  b.columnCell.resize(w);
  b.columnPixel.resize(w);
  b.columnFraction.resize(w);
  for (int x = 0; x < w; ++x) {
    const float gx = std::clamp((x + 0.5f) * gw / w - 0.5f, 0.0f, gw - 1.001f);
    const int cell = static_cast<int>(gx);
    b.columnCell[x] = cell * CoefficientPlanes;
    b.columnFraction[x] = gx - cell;
    b.columnPixel[x] = std::min(W - 1, static_cast<int>(static_cast<int64_t>(W) * (2 * x + 1) / (2 * w))) * 4;
  }
  const size_t rowFloats = static_cast<size_t>(gw) * CoefficientPlanes;
  b.rowScratch.resize(Chunks * rowFloats);
  const int chunkRows = (h + Chunks - 1) / Chunks;
  pool::ForRows(0, Chunks, 1, [&](int chunkBegin, int chunkEnd) {
    std::vector<float> q(w);
    for (int chunk = chunkBegin; chunk < chunkEnd; ++chunk) {
      float* row = b.rowScratch.data() + chunk * rowFloats;
      for (int y = chunk * chunkRows; y < std::min(h, (chunk + 1) * chunkRows); ++y) {
        const float gy = std::clamp((y + 0.5f) * gh / h - 0.5f, 0.0f, gh - 1.001f);
        const int cy = static_cast<int>(gy);
        const float fy = gy - cy;
        const float* a0 = b.coefficients.data() + cy * rowFloats;
        const float* a1 = a0 + rowFloats;
        for (size_t k = 0; k < rowFloats; ++k) row[k] = a0[k] + (a1[k] - a0[k]) * fy;
        const int cameraRow = std::min(H - 1, static_cast<int>(static_cast<int64_t>(H) * (2 * y + 1) / (2 * h)));
        const uint8_t* camera = picture.pixels + static_cast<size_t>(cameraRow) * stride;
        uint8_t* out = maskPixels + static_cast<size_t>(y) * w * 4;
        // The model's value at each pixel (reads scattered over the row), then the smooth
        // steps and the bytes in a loop of its own that runs in vectors.
        for (int x = 0; x < w; ++x) {
          const float* l = row + b.columnCell[x];
          const float f = b.columnFraction[x];
          const float aR = l[0] + (l[4] - l[0]) * f, aG = l[1] + (l[5] - l[1]) * f;
          const float aB = l[2] + (l[6] - l[2]) * f, bb = l[3] + (l[7] - l[3]) * f;
          const uint8_t* px = camera + b.columnPixel[x];
          q[x] = (aR * px[2] + aG * px[1] + aB * px[0]) / 255.0f + bb;
        }
        MaskBytes(q.data(), w, thresholds, out);
      }
    }
  });
  if (stats) stats->fullSize += NowMilliseconds() - t;
}
