// The edge snap: a guided filter with the colour picture as guide turns the small model's
// coarse person probability into a mask whose border follows the picture's colour edges.
// The statistics and the 3 × 3 solves run on a quarter-resolution grid, plane by plane so
// the loops run in vectors; only the final linear model is evaluated per mask pixel.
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
// The snap moves the model's edge by at most this many snap cells (4 camera pixels each):
// beyond, the model's own verdict holds, so room edges near the person leave no ghost and
// dark parts inside leave no hole.
constexpr int Reach = 3;
constexpr int RowPlanes = CoefficientPlanes + 2;  // aR, aG, aB, b, then the least and most p


// The box mean across one plane's rows, over the columns spans[2y] to spans[2y + 1] of row y
// (none when the first is past the last): the window is cut at the row's ends; inside, it is
// a fixed sum of 2 × BoxRadius + 1 taps that runs in vectors.
[[gnu::target_clones("avx2", "default")]] void BoxAcross(const float* __restrict in, float* __restrict out, int width,
                                                         int height, const int32_t* __restrict spans) {
  constexpr int R = BoxRadius;
  constexpr float Inverse = 1.0f / (2 * R + 1);
  for (int y = 0; y < height; ++y) {
    const int from = spans[2 * y], to = spans[2 * y + 1] + 1;
    if (from >= to) continue;
    const float* __restrict src = in + static_cast<size_t>(y) * width;
    float* __restrict dst = out + static_cast<size_t>(y) * width;
    const int lo = std::clamp(R, from, to), hi = std::clamp(width - R, lo, to);
    for (int x = lo; x < hi; ++x) {
      float sum = 0;
      for (int k = -R; k <= R; ++k) sum += src[x + k];
      dst[x] = sum * Inverse;
    }
    auto edge = [&](int x) {
      const int first = std::max(0, x - R), last = std::min(width - 1, x + R);
      float sum = 0;
      for (int k = first; k <= last; ++k) sum += src[k];
      dst[x] = sum / static_cast<float>(last - first + 1);
    };
    for (int x = from; x < lo; ++x) edge(x);
    for (int x = hi; x < to; ++x) edge(x);
  }
}

// The box mean down one plane's columns, a row's span of sums at a time (spans as above).
[[gnu::target_clones("avx2", "default")]] void BoxDown(const float* __restrict in, float* __restrict out, int width,
                                                       int height, const int32_t* __restrict spans) {
  constexpr int R = BoxRadius;
  for (int y = 0; y < height; ++y) {
    const int from = spans[2 * y], to = spans[2 * y + 1] + 1;
    if (from >= to) continue;
    const int first = std::max(0, y - R), last = std::min(height - 1, y + R);
    const float inverse = 1.0f / static_cast<float>(last - first + 1);
    float* __restrict dst = out + static_cast<size_t>(y) * width;
    const float* __restrict row = in + static_cast<size_t>(first) * width;
    for (int x = from; x < to; ++x) dst[x] = row[x];
    for (int k = first + 1; k <= last; ++k) {
      row = in + static_cast<size_t>(k) * width;
      for (int x = from; x < to; ++x) dst[x] += row[x];
    }
    for (int x = from; x < to; ++x) dst[x] *= inverse;
  }
}

// The span of row y that the pass across must cover: every span of a row within the box's
// reach of it (two columns a row, as in `spans`).
void AcrossSpans(const int32_t* spans, int width, int height, std::vector<int32_t>& across) {
  across.resize(2 * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    int from = width, to = -1;
    for (int v = std::max(0, y - BoxRadius); v <= std::min(height - 1, y + BoxRadius); ++v)
      if (spans[2 * v] <= spans[2 * v + 1]) from = std::min(from, spans[2 * v]), to = std::max(to, spans[2 * v + 1]);
    across[2 * y] = from, across[2 * y + 1] = to;
  }
}

// The box mean of `planes` planes of width × height cells, one after the other in `data`, a
// plane a task, on the cells of each row's span in `spans`, the pass across on those of
// `across`; `scratch` holds as many planes.
void BoxPlanes(float* data, float* scratch, int width, int height, int planes, const int32_t* spans,
               const int32_t* across) {
  const size_t cells = static_cast<size_t>(width) * height;
  pool::ForRows(0, planes, 1, [&](int begin, int end) {
    for (int plane = begin; plane < end; ++plane) {
      BoxAcross(data + plane * cells, scratch + plane * cells, width, height, across);
      BoxDown(scratch + plane * cells, data + plane * cells, width, height, spans);
    }
  });
}

// Each row's span of the cells that need the box means: those within a cell of one whose
// least and most p near it differ (whose mask pixels need the linear model), two columns a row.
void UnsettledSpans(const float* least, const float* most, int width, int height, std::vector<int32_t>& spans) {
  spans.assign(2 * static_cast<size_t>(height), 0);
  std::vector<int32_t> own(2 * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    int from = width, to = -1;
    const float* l = least + static_cast<size_t>(y) * width;
    const float* m = most + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x)
      if (l[x] != m[x]) from = std::min(from, x), to = x;
    own[2 * y] = from, own[2 * y + 1] = to;
  }
  for (int y = 0; y < height; ++y) {
    int from = width, to = -1;
    for (int v = std::max(0, y - 1); v <= std::min(height - 1, y + 1); ++v)
      if (own[2 * v] <= own[2 * v + 1]) from = std::min(from, own[2 * v] - 1), to = std::max(to, own[2 * v + 1] + 1);
    spans[2 * y] = std::max(0, from), spans[2 * y + 1] = std::min(width - 1, to);
  }
}

// The mask bytes of a row from the filtered values: the smooth step between 0.3 and 0.7 (a
// wider one leaves a half-opaque seam of the old room along the person's edge), the user's
// edge thresholds, all four bytes of a pixel alike.
[[gnu::target_clones("avx2", "default")]] void MaskBytes(const float* __restrict q, int w, MaskThresholds thresholds,
                                                         uint8_t* __restrict out) {
  for (int x = 0; x < w; ++x) {
    float v = SmoothStep(std::clamp((q[x] - 0.3f) / 0.4f, 0.0f, 1.0f));
    v = std::clamp((v - thresholds.cut) * thresholds.gain, 0.0f, 1.0f);
    const uint32_t word = static_cast<uint32_t>(static_cast<uint8_t>(v * 255.0f)) * 0x01010101u;
    std::memcpy(out + x * 4, &word, 4);
  }
}

// One grid row of the 13 guide planes (`planeCells` apart) from the colours and p (which is
// plane 3, there already): R, G, B, p, pR, pG, pB, RR, GR, BR, GG, BG, BB.
[[gnu::target_clones("avx2", "default")]] void GuidePlaneRow(const float* __restrict R, const float* __restrict G,
                                                             const float* __restrict B, int n, float* out,
                                                             size_t planeCells) {
  const float* __restrict P = out + 3 * planeCells;
  float* __restrict o[GuidePlanes];
  for (int k = 0; k < GuidePlanes; ++k) o[k] = out + k * planeCells;
  for (int c = 0; c < n; ++c) {
    const float r = R[c], g = G[c], b = B[c], p = P[c];
    o[0][c] = r, o[1][c] = g, o[2][c] = b;
    o[4][c] = p * r, o[5][c] = p * g, o[6][c] = p * b;
    o[7][c] = r * r, o[8][c] = g * r, o[9][c] = b * r, o[10][c] = g * g, o[11][c] = b * g, o[12][c] = b * b;
  }
}

// The guided filter's solve for `count` cells: from the boxed guide planes (`planeCells`
// apart) the 3 × 3 system of each cell by its cofactors, a cell whose system is singular
// taking a = 0 and b = p; the four coefficient planes (aR, aG, aB, b) likewise apart.
[[gnu::target_clones("avx2", "default")]] void SolveCells(const float* __restrict guide, size_t planeCells,
                                                          size_t count, float* __restrict out) {
  const float* __restrict m[GuidePlanes];
  for (int k = 0; k < GuidePlanes; ++k) m[k] = guide + k * planeCells;
  float* __restrict o0 = out;
  float* __restrict o1 = out + planeCells;
  float* __restrict o2 = out + 2 * planeCells;
  float* __restrict o3 = out + 3 * planeCells;
  for (size_t i = 0; i < count; ++i) {
    const float R = m[0][i], G = m[1][i], B = m[2][i], p = m[3][i];
    const float srr = m[7][i] - R * R + Epsilon, sgr = m[8][i] - G * R, sbr = m[9][i] - B * R;
    const float sgg = m[10][i] - G * G + Epsilon, sbg = m[11][i] - B * G, sbb = m[12][i] - B * B + Epsilon;
    const float cr = m[4][i] - R * p, cg = m[5][i] - G * p, cb = m[6][i] - B * p;
    // Cofactors of the symmetric matrix [[srr, sgr, sbr], [sgr, sgg, sbg], [sbr, sbg, sbb]].
    const float k00 = sgg * sbb - sbg * sbg, k01 = sbg * sbr - sgr * sbb, k02 = sgr * sbg - sgg * sbr;
    const float k11 = srr * sbb - sbr * sbr, k12 = sgr * sbr - srr * sbg, k22 = srr * sgg - sgr * sgr;
    const float det = srr * k00 + sgr * k01 + sbr * k02;
    const float inverse = std::fabs(det) < 1e-12f ? 0.0f : 1.0f / det;
    const float aR = (k00 * cr + k01 * cg + k02 * cb) * inverse;
    const float aG = (k01 * cr + k11 * cg + k12 * cb) * inverse;
    const float aB = (k02 * cr + k12 * cg + k22 * cb) * inverse;
    o0[i] = aR, o1[i] = aG, o2[i] = aB;
    o3[i] = p - (aR * R + aG * G + aB * B);
  }
}

// One line's least and most of `in` within Reach cells either side (cut at its ends), into
// lo and hi, a shift at a time so that the loops run in vectors.
[[gnu::target_clones("avx2", "default")]] void ReachAcross(const float* __restrict in, int n, float* __restrict lo,
                                                           float* __restrict hi) {
  for (int x = 0; x < n; ++x) lo[x] = hi[x] = in[x];
  for (int k = 1; k <= Reach; ++k) {
    for (int x = 0; x + k < n; ++x) lo[x] = std::min(lo[x], in[x + k]), hi[x] = std::max(hi[x], in[x + k]);
    for (int x = k; x < n; ++x) lo[x] = std::min(lo[x], in[x - k]), hi[x] = std::max(hi[x], in[x - k]);
  }
}

// lo and hi of one row: the least and most of the rows of `least` and `most` within Reach.
[[gnu::target_clones("avx2", "default")]] void ReachDown(const float* least, const float* most, int width, int height,
                                                         int y, float* __restrict lo, float* __restrict hi) {
  const size_t w = static_cast<size_t>(width);
  for (size_t x = 0; x < w; ++x) lo[x] = least[y * w + x], hi[x] = most[y * w + x];
  for (int v = std::max(0, y - Reach); v <= std::min(height - 1, y + Reach); ++v) {
    const float* __restrict l = least + v * w;
    const float* __restrict m = most + v * w;
    for (size_t x = 0; x < w; ++x) lo[x] = std::min(lo[x], l[x]), hi[x] = std::max(hi[x], m[x]);
  }
}

// The least and the most of p within Reach cells of each cell (a square, cut at the grid's
// borders), into the planes lo and hi.
void ReachBounds(const float* p, int width, int height, std::vector<float>& scratch, float* lo, float* hi) {
  const size_t cells = static_cast<size_t>(width) * height;
  scratch.resize(2 * cells);
  float* least = scratch.data();
  float* most = least + cells;
  for (int y = 0; y < height; ++y) {
    const size_t at = static_cast<size_t>(y) * width;
    ReachAcross(p + at, width, least + at, most + at);
  }
  for (int y = 0; y < height; ++y) {
    const size_t at = static_cast<size_t>(y) * width;
    ReachDown(least, most, width, height, y, lo + at, hi + at);
  }
}

// The six coefficient and bound rows (aR, aG, aB, b, least p, most p; `planeStride` apart in
// `rows`) and the camera row's colours (R, G, B, `colourStride` apart) to the filtered values
// q of `count` pixels, each held between its bounds.
[[gnu::target_clones("avx2", "default")]] void EvaluateRow(const float* __restrict rows, size_t planeStride,
                                                           const float* __restrict colours, size_t colourStride,
                                                           int count, float* __restrict q) {
  const float *aR = rows, *aG = rows + planeStride, *aB = rows + 2 * planeStride, *b = rows + 3 * planeStride;
  const float *lo = rows + 4 * planeStride, *hi = rows + 5 * planeStride;
  const float *R = colours, *G = colours + colourStride, *B = colours + 2 * colourStride;
  for (int x = 0; x < count; ++x)
    q[x] = std::clamp((aR[x] * R[x] + aG[x] * G[x] + aB[x] * B[x]) * (1.0f / 255) + b[x], lo[x], hi[x]);
}

// One plane's row between two grid rows (by fy) over the grid columns [first, last], then
// widened through the column tables to the mask pixels [x0, x1).
[[gnu::target_clones("avx2", "default")]] void WidenPlaneRow(const float* __restrict row0,
                                                             const float* __restrict row1, float fy, int first,
                                                             int last, const int32_t* __restrict cell,
                                                             const float* __restrict fraction, int x0, int x1,
                                                             float* __restrict between, float* __restrict out) {
  for (int c = first; c <= last; ++c) between[c] = row0[c] + (row1[c] - row0[c]) * fy;
  for (int x = x0; x < x1; ++x) {
    const float a = between[cell[x]], n = between[cell[x] + 1];
    out[x] = a + (n - a) * fraction[x];
  }
}

// Which grid columns of the rows cy and cy + 1 are settled: the least and the most p near
// each of the four cells around the column's span are one and the same value, so every mask
// pixel there is that value whatever its colour. `settled` gets that value, or −1.
[[gnu::target_clones("avx2", "default")]] void SettledColumns(const float* __restrict least,
                                                              const float* __restrict most, int gw, int cy,
                                                              float* __restrict settled) {
  const float* __restrict l0 = least + static_cast<size_t>(cy) * gw;
  const float* __restrict m0 = most + static_cast<size_t>(cy) * gw;
  const float* __restrict l1 = l0 + gw;
  const float* __restrict m1 = m0 + gw;
  for (int c = 0; c + 1 < gw; ++c) {
    const float v = l0[c];
    const bool same = (m0[c] == v) & (l0[c + 1] == v) & (m0[c + 1] == v) & (l1[c] == v) & (m1[c] == v) &
                      (l1[c + 1] == v) & (m1[c + 1] == v);
    settled[c] = same ? v : -1.0f;
  }
  settled[gw - 1] = -1.0f;
}

}  // namespace

void SnapMask(const CameraPicture& picture, const float* grid, int maskWidth, int maskHeight, MaskThresholds thresholds,
              uint8_t* maskPixels, SnapBuffers& b, CutOutStats* stats) {
  if (!picture.Complete() || maskWidth <= 0 || maskHeight <= 0) return;
  const int W = picture.width, H = picture.height;
  const int gw = std::max(8, W / 4), gh = std::max(8, H / 4);
  const size_t cells = static_cast<size_t>(gw) * gh;
  b.guide.resize(cells * GuidePlanes);
  b.guideScratch.resize(cells * GuidePlanes);
  b.coefficients.resize(cells * RowPlanes);
  const size_t stride = static_cast<size_t>(W) * 4;
  double t = NowMilliseconds();

  // 1. Guide planes, one grid row a task: the cells' colours and probabilities, then the 13
  // planes (colour, probability, their products) of the row, each plane apart.
  float* const guide = b.guide.data();
  // Per grid column: the camera columns sampled (about two of the cell's) and where the
  // column lies in the model's grid.
  b.guideColumns.resize(static_cast<size_t>(gw) * 3);
  b.guideFraction.resize(gw);
  for (int c = 0; c < gw; ++c) {
    const int c0 = W * c / gw;
    const int c1 = std::max(W * (c + 1) / gw, c0 + 1);
    const float mx = std::clamp((c + 0.5f) / gw * MaskGridWidth - 0.5f, 0.0f, 254.999f);
    b.guideColumns[c * 3] = c0;
    b.guideColumns[c * 3 + 1] = std::min(c1 - 1, c0 + std::max(1, (c1 - c0) / 2));  // the second, or c0 again
    b.guideColumns[c * 3 + 2] = static_cast<int32_t>(mx);
    b.guideFraction[c] = mx - static_cast<float>(static_cast<int>(mx));
  }
  // p first, for the whole grid: its bounds tell which cells need the colour planes at all.
  auto pRow = [&](int a) {
    float* __restrict P = guide + 3 * cells + static_cast<size_t>(a) * gw;
    const float my = std::clamp((a + 0.5f) / gh * MaskGridHeight - 0.5f, 0.0f, 142.999f);
    const int y0 = static_cast<int>(my);
    const float fy = my - y0;
    const float* g0 = grid + static_cast<size_t>(y0) * MaskGridWidth;
    const float* g1 = g0 + MaskGridWidth;
    const int32_t* columns = b.guideColumns.data();
    for (int c = 0; c < gw; ++c) {
      const int x0 = columns[c * 3 + 2];
      const float fx = b.guideFraction[c];
      const float value = (g0[x0] * (1 - fx) + g0[x0 + 1] * fx) * (1 - fy) + (g1[x0] * (1 - fx) + g1[x0 + 1] * fx) * fy;
      P[c] = SmoothStep(std::clamp((value - 0.3f) / 0.4f, 0.0f, 1.0f));
    }
  };
  pool::ForRows(0, gh, 8, [&](int begin, int end) {
    for (int a = begin; a < end; ++a) pRow(a);
  });
  // The bounds of the model's own p, before the box mean changes it. Working memory of the
  // calling thread (one call at a time on each).
  float* const coefficients = b.coefficients.data();
  thread_local std::vector<float> boundsScratch;
  ReachBounds(guide + 3 * cells, gw, gh, boundsScratch, coefficients + 4 * cells, coefficients + 5 * cells);
  UnsettledSpans(coefficients + 4 * cells, coefficients + 5 * cells, gw, gh, b.spans);
  AcrossSpans(b.spans.data(), gw, gh, b.acrossSpans);
  // The colour planes of each row over the columns its pass across reads.
  auto guideRow = [&](int a) {
    const int from = std::max(0, b.acrossSpans[2 * a] - BoxRadius);
    const int to = std::min(gw - 1, b.acrossSpans[2 * a + 1] + BoxRadius);
    if (from > to) return;
    thread_local std::vector<float> values;
    if (values.size() < static_cast<size_t>(gw) * 3) values.resize(static_cast<size_t>(gw) * 3);
    float* __restrict R = values.data();
    float* __restrict G = R + gw;
    float* __restrict B = G + gw;
    const int r0 = H * a / gh;
    const int r1 = std::max(H * (a + 1) / gh, r0 + 1);
    const int rowStep = std::max(1, (r1 - r0) / 2);
    // The rows sampled: r0 and r0 + rowStep while inside the cell.
    const uint8_t* rowA = picture.pixels + static_cast<size_t>(r0) * stride;
    const bool two = r0 + rowStep < r1;
    const uint8_t* rowB = two ? rowA + static_cast<size_t>(rowStep) * stride : rowA;
    const int32_t* columns = b.guideColumns.data();
    for (int c = from; c <= to; ++c) {
      const int u = columns[c * 3] * 4, v = columns[c * 3 + 1] * 4;
      const int sb = rowA[u] + rowA[v] + rowB[u] + rowB[v];
      const int sg = rowA[u + 1] + rowA[v + 1] + rowB[u + 1] + rowB[v + 1];
      const int sr = rowA[u + 2] + rowA[v + 2] + rowB[u + 2] + rowB[v + 2];
      constexpr float Scale = 1.0f / (4 * 255.0f);
      R[c] = static_cast<float>(sr) * Scale, G[c] = static_cast<float>(sg) * Scale, B[c] = static_cast<float>(sb) * Scale;
    }
    GuidePlaneRow(R + from, G + from, B + from, to - from + 1, guide + static_cast<size_t>(a) * gw + from, cells);
  };
  pool::ForRows(0, gh, 1, [&](int begin, int end) {
    for (int a = begin; a < end; ++a) guideRow(a);
  });
  // 2. Box mean of the 13 planes, only where the mask needs the linear model.
  BoxPlanes(guide, b.guideScratch.data(), gw, gh, GuidePlanes, b.spans.data(), b.acrossSpans.data());
  double now = NowMilliseconds();
  if (stats) stats->planes += now - t;
  t = now;

  // 3. Solve each cell's linear model of p in the guide's colour, into 4 planes.
  // A cell whose least and most p near it are one value has p flat over its whole box: its
  // model is that value with no colour term, and needs no solve.
  pool::ForRows(0, gh, std::max(1, gh / Chunks), [&](int begin, int end) {
    const float* least = coefficients + 4 * cells;
    const float* most = coefficients + 5 * cells;
    for (size_t i = static_cast<size_t>(begin) * gw, rowEnd = i; i < static_cast<size_t>(end) * gw; i = rowEnd) {
      rowEnd = (i / gw + 1) * gw;
      for (size_t j = i; j < rowEnd;) {
        size_t k = j + 1;
        if (least[j] == most[j]) {
          while (k < rowEnd && least[k] == most[k]) ++k;
          for (size_t c = j; c < k; ++c) {
            coefficients[c] = coefficients[cells + c] = coefficients[2 * cells + c] = 0;
            coefficients[3 * cells + c] = least[c];
          }
        } else {
          while (k < rowEnd && least[k] != most[k]) ++k;
          SolveCells(guide + j, cells, k - j, coefficients + j);
        }
        j = k;
      }
    }
  });
  // 4. Box mean of the coefficients; the two bound planes follow them.
  BoxPlanes(coefficients, b.guideScratch.data(), gw, gh, CoefficientPlanes, b.spans.data(), b.acrossSpans.data());
  now = NowMilliseconds();
  if (stats) stats->solve += now - t;
  t = now;

  // 5. Full size: the smoothed linear model evaluated at one camera pixel per mask pixel,
  // plane by plane along each row.
  const int w = maskWidth, h = maskHeight;
  b.columnCell.resize(w);
  b.columnPixel.resize(w);
  b.columnFraction.resize(w);
  for (int x = 0; x < w; ++x) {
    const float gx = std::clamp((x + 0.5f) * gw / w - 0.5f, 0.0f, gw - 1.001f);
    const int cell = static_cast<int>(gx);
    b.columnCell[x] = cell;
    b.columnFraction[x] = gx - cell;
    b.columnPixel[x] = std::min(W - 1, static_cast<int>(static_cast<int64_t>(W) * (2 * x + 1) / (2 * w))) * 4;
  }
  // Each chunk's rows: the six planes, the three colours and q, each w long, one grid row,
  // and the settled values of the grid columns. Only the pixels near the model's edge need
  // the linear model: elsewhere the bounds hold p to a single value.
  const size_t chunkFloats = static_cast<size_t>(w) * (RowPlanes + 4) + 2 * static_cast<size_t>(gw);
  b.rowScratch.resize(Chunks * chunkFloats);
  const int chunkRows = (h + Chunks - 1) / Chunks;
  pool::ForRows(0, Chunks, 1, [&](int chunkBegin, int chunkEnd) {
    for (int chunk = chunkBegin; chunk < chunkEnd; ++chunk) {
      float* rows = b.rowScratch.data() + chunk * chunkFloats;
      float* colours = rows + static_cast<size_t>(w) * RowPlanes;
      float* q = colours + static_cast<size_t>(w) * 3;
      float* between = q + w;
      float* settled = between + gw;
      int settledRow = -1;  // the grid row whose columns `settled` holds
      // The runs of the last row, as (x0, x1, settled): a row of the same grid row has the
      // same runs and the same bytes in its settled ones.
      thread_local std::vector<int32_t> runs;
      const uint8_t* lastOut = nullptr;
      for (int y = chunk * chunkRows; y < std::min(h, (chunk + 1) * chunkRows); ++y) {
        const float gy = std::clamp((y + 0.5f) * gh / h - 0.5f, 0.0f, gh - 1.001f);
        const int cy = static_cast<int>(gy);
        const float fy = gy - cy;
        const bool sameRuns = cy == settledRow && lastOut;
        if (cy != settledRow) SettledColumns(coefficients + 4 * cells, coefficients + 5 * cells, gw, cy, settled);
        settledRow = cy;
        const int cameraRow = std::min(H - 1, static_cast<int>(static_cast<int64_t>(H) * (2 * y + 1) / (2 * h)));
        const uint8_t* camera = picture.pixels + static_cast<size_t>(cameraRow) * stride;
        uint8_t* out = maskPixels + static_cast<size_t>(y) * w * 4;
        // The pixels whose columns are not settled: the linear model at this row.
        auto evaluate = [&](int x0, int x1) {
          const int first = b.columnCell[x0], last = b.columnCell[x1 - 1] + 1;
          for (int k = 0; k < RowPlanes; ++k) {
            const float* row0 = coefficients + k * cells + static_cast<size_t>(cy) * gw;
            WidenPlaneRow(row0, row0 + gw, fy, first, last, b.columnCell.data(), b.columnFraction.data(), x0, x1,
                          between, rows + static_cast<size_t>(k) * w);
          }
          for (int x = x0; x < x1; ++x) {
            const uint8_t* px = camera + b.columnPixel[x];
            colours[x] = px[2], colours[w + x] = px[1], colours[2 * w + x] = px[0];
          }
          EvaluateRow(rows + x0, static_cast<size_t>(w), colours + x0, static_cast<size_t>(w), x1 - x0, q + x0);
          MaskBytes(q + x0, x1 - x0, thresholds, out + x0 * 4);
        };
        if (sameRuns) {
          std::memcpy(out, lastOut, static_cast<size_t>(w) * 4);
          for (size_t r = 0; r < runs.size(); r += 3)
            if (!runs[r + 2]) evaluate(runs[r], runs[r + 1]);
          lastOut = out;
          continue;
        }
        runs.clear();
        for (int x0 = 0; x0 < w;) {
          // A run of pixels whose columns are all settled on one value, or all not settled.
          const float value = settled[b.columnCell[x0]];
          int x1 = x0 + 1;
          if (value >= 0) {
            while (x1 < w && settled[b.columnCell[x1]] == value) ++x1;
            MaskBytes(&value, 1, thresholds, out + x0 * 4);
            const uint32_t word = out[x0 * 4] * 0x01010101u;
            for (int x = x0 + 1; x < x1; ++x) std::memcpy(out + x * 4, &word, 4);
            runs.insert(runs.end(), {x0, x1, 1});
            x0 = x1;
            continue;
          }
          while (x1 < w && settled[b.columnCell[x1]] < 0) ++x1;
          evaluate(x0, x1);
          runs.insert(runs.end(), {x0, x1, 0});
          x0 = x1;
        }
        lastOut = out;
      }
    }
  });
  if (stats) stats->fullSize += NowMilliseconds() - t;
}
