// Gaussian blur, colour matrix and drop shadow on premultiplied BGRA bitmaps, in row bands
// on the worker pool.
//
// The blur runs three box passes across and three down. Each pass is an "extended box"
// (a box of radius r with its two next taps at a fractional weight), sized so that the
// three passes together have exactly the requested variance; three boxes stay within a
// few per cent of the true bell curve, and a pass costs the same at any deviation (a
// running sum). Values between passes keep 8 fractional bits.
//
// Wide blurs (a deviation of 4 pixels or more) run on a copy shrunk by 2, 4 or 8 in block
// means, with the deviation reduced so that the variances still add up, and are brought
// back by linear interpolation. The shrunk copy is blurred by at least 2 of its own pixels,
// so it holds nothing fine enough for the interpolation to miss, and the work is 4 to 64
// times smaller. The block grid is fixed to the source, so any area of the result is the
// same as that part of the whole result.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/gfx/internal.h"
#include "platform/pool/pool.h"

namespace gfx {

namespace {

constexpr int PassCount = 3;
// Rows are blurred across in groups of this many, their pixels interleaved so that the
// group's running sums sit side by side for the vectoriser.
constexpr int GroupRows = 4;
// Columns are blurred down in strips this wide, all passes while a strip is in the cache.
constexpr int StripPixels = 32;
// The smallest deviation, in shrunk pixels, that a shrunk copy is blurred with.
constexpr float ShrunkSigma = 2;

struct BoxPass {
  int radius = 0;
  float inner = 1;  // weight of the taps within the radius
  float edge = 0;   // weight of the two taps just beyond it
  int Reach() const { return edge > 0 ? radius + 1 : radius; }
};

using Passes = std::array<BoxPass, PassCount>;

// Per-thread working rows that only grow, so the frame loop does not allocate.
template <typename T>
T* Rows(std::vector<T>& buffer, size_t size) {
  if (buffer.size() < size) buffer.resize(size);
  return buffer.data();
}

Passes BoxPasses(double sigma) {
  Passes passes{};
  const double variance = sigma * sigma / PassCount;
  // The largest box whose variance r(r+1)/3 does not exceed the pass's share; the edge
  // taps make up the rest.
  const int r = std::max(0, static_cast<int>(std::floor((std::sqrt(1 + 12 * variance) - 1) / 2)));
  const double sumSquares = r * (r + 1.0) * (2 * r + 1.0) / 3.0;
  const double alpha =
      std::clamp((variance * (2 * r + 1) - sumSquares) / (2 * ((r + 1.0) * (r + 1.0) - variance)), 0.0, 1.0);
  const double norm = 1.0 / (2 * r + 1 + 2 * alpha);
  for (BoxPass& p : passes) {
    p.radius = r;
    p.inner = static_cast<float>(norm);
    p.edge = static_cast<float>(alpha * norm);
  }
  return passes;
}

int TotalReach(const Passes& passes) {
  int reach = 0;
  for (const BoxPass& p : passes) reach += p.Reach();
  return reach;
}

// The shrink factor for a deviation: 1 (none), 2, 4 or 8.
int ShrinkFactor(float sigma) {
  int f = 1;
  while (f < 8 && sigma / (2 * f) >= ShrunkSigma) f *= 2;
  return f;
}

// One running-sum pass over n positions of `lanes` independent values each. `row(j)`
// gives the values at position j for any j in -r-1 .. n+r (repeated edge rows or zeros
// beyond the ends); `out(j)` where position j's results go.
template <typename RowOf, typename OutOf>
void SlidePass(RowOf row, OutOf out, int n, int lanes, const BoxPass& p, uint32_t* __restrict sum) {
  const int r = p.radius;
  const float inner = p.inner, edge = p.edge;
  for (int l = 0; l < lanes; ++l) sum[l] = 0;
  for (int j = -r; j <= r; ++j) {
    const uint16_t* __restrict src = row(j);
    for (int l = 0; l < lanes; ++l) sum[l] += src[l];
  }
  for (int j = 0; j < n; ++j) {
    const uint16_t* __restrict before = row(j - r - 1);
    const uint16_t* __restrict after = row(j + r + 1);
    const uint16_t* __restrict leaving = row(j - r);
    uint16_t* __restrict o = out(j);
    for (int l = 0; l < lanes; ++l) {
      const uint32_t s = sum[l];
      const uint32_t edges = static_cast<uint32_t>(before[l]) + after[l];
      o[l] = static_cast<uint16_t>(static_cast<float>(s) * inner + static_cast<float>(edges) * edge + 0.5f);
      sum[l] = s + after[l] - leaving[l];
    }
  }
}

// Runs the passes over a w × h picture of C channels that `load(y, out, stride)` gives
// row by row (8.8 fixed point, pixel i of row y at out[i * stride]), and hands the
// results of the kept columns and rows to `emit(row, column, count, values)`, counted
// from the kept rectangle's corner, C values a pixel.
template <int C, typename Load, typename Emit>
void RunPasses(int w, int h, Load load, const PixelRect& keep, const Passes& passes, bool hard,
               EffectScratch::Memory& scratch, Emit emit) {
  const size_t planeRow = static_cast<size_t>(keep.width) * C;
  if (scratch.planeA.size() < planeRow * h) scratch.planeA.resize(planeRow * h);
  uint16_t* plane = scratch.planeA.data();
  int pad = 0;
  for (const BoxPass& p : passes) pad = std::max(pad, p.radius + 1);

  // Across, a group of rows at a time.
  constexpr int Lanes = GroupRows * C;
  const int groups = (h + GroupRows - 1) / GroupRows;
  pool::ForRows(0, groups, 4, [&](int begin, int end) {
    thread_local std::vector<uint16_t> bufferA, bufferB;
    const size_t size = static_cast<size_t>(w + 2 * pad) * Lanes;
    uint16_t* const startA = Rows(bufferA, size) + pad * Lanes;
    uint16_t* const startB = Rows(bufferB, size) + pad * Lanes;
    uint32_t sum[Lanes];
    for (int g = begin; g < end; ++g) {
      uint16_t* a = startA;
      uint16_t* b = startB;
      const int y0 = g * GroupRows;
      for (int k = 0; k < GroupRows; ++k) load(std::min(y0 + k, h - 1), a + k * C, Lanes);
      for (const BoxPass& p : passes) {
        for (int k = 1; k <= pad; ++k)
          for (int l = 0; l < Lanes; ++l) {
            a[-k * Lanes + l] = hard ? a[l] : 0;
            a[(w - 1 + k) * Lanes + l] = hard ? a[(w - 1) * Lanes + l] : 0;
          }
        SlidePass([&](int j) { return a + static_cast<ptrdiff_t>(j) * Lanes; },
                  [&](int j) { return b + static_cast<ptrdiff_t>(j) * Lanes; }, w, Lanes, p, sum);
        std::swap(a, b);
      }
      for (int k = 0; k < GroupRows && y0 + k < h; ++k) {
        uint16_t* to = plane + static_cast<size_t>(y0 + k) * planeRow;
        for (int x = 0; x < keep.width; ++x)
          for (int c = 0; c < C; ++c) to[x * C + c] = a[(keep.x + x) * Lanes + k * C + c];
      }
    }
  });

  // Down, a strip of columns at a time, the last pass straight into `emit`.
  const int stripLanes = StripPixels * C;
  const int strips = (keep.width + StripPixels - 1) / StripPixels;
  pool::ForRows(0, strips, 1, [&](int begin, int end) {
    thread_local std::vector<uint16_t> tempA, tempB, lastRow, zeroRow;
    thread_local std::vector<uint32_t> sums;
    uint16_t* const temp[2] = {Rows(tempA, static_cast<size_t>(h) * stripLanes),
                               Rows(tempB, static_cast<size_t>(h) * stripLanes)};
    uint16_t* const last = Rows(lastRow, stripLanes);
    const uint16_t* const zeros = Rows(zeroRow, stripLanes);  // never written: stays 0
    uint32_t* const sum = Rows(sums, stripLanes);
    for (int strip = begin; strip < end; ++strip) {
      const int x0 = strip * StripPixels;
      const int lanes = std::min(StripPixels, keep.width - x0) * C;
      const uint16_t* input = plane + x0 * C;
      size_t inputStride = planeRow;
      for (int pass = 0; pass < PassCount; ++pass) {
        auto row = [&](int j) -> const uint16_t* {
          if (j < 0 || j >= h) {
            if (!hard) return zeros;
            j = std::clamp(j, 0, h - 1);
          }
          return input + static_cast<size_t>(j) * inputStride;
        };
        if (pass + 1 < PassCount) {
          uint16_t* out = temp[pass % 2];
          SlidePass(row, [&](int j) { return out + static_cast<size_t>(j) * stripLanes; }, h, lanes, passes[pass], sum);
          input = out;
          inputStride = stripLanes;
        } else {
          // Only the kept rows are needed from the last pass; each goes out as it is made.
          int previous = -1;
          SlidePass(
              [&](int j) { return row(j + keep.y); },
              [&](int j) {
                if (previous >= 0) emit(previous, x0, lanes / C, last);
                previous = j;
                return last;
              },
              keep.height, lanes, passes[pass], sum);
          if (previous >= 0) emit(previous, x0, lanes / C, last);
        }
      }
    }
  });
}

// Source pixels of the rectangle `work` (outside the source: zeros) as 8.8 fixed point,
// all four channels or alpha alone.
template <int C>
struct SourceRows {
  const uint8_t* data;
  int width, height, stride;
  bool opaque;
  PixelRect work;

  SourceRows(const Bitmap& source, const PixelRect& rect)
      : data(source.Data()),
        width(source.Width()),
        height(source.Height()),
        stride(source.Stride()),
        opaque(source.Alpha() == AlphaMode::Ignore),
        work(rect) {}

  void operator()(int y, uint16_t* out, int outStride) const {
    const int sy = work.y + y;
    const bool inRows = sy >= 0 && sy < height;
    const uint8_t* row = data + static_cast<ptrdiff_t>(inRows ? sy : 0) * stride;
    for (int i = 0; i < work.width; ++i) {
      const int x = work.x + i;
      uint16_t* o = out + static_cast<ptrdiff_t>(i) * outStride;
      if (!inRows || x < 0 || x >= width) {
        for (int c = 0; c < C; ++c) o[c] = 0;
        continue;
      }
      const uint8_t* px = row + x * 4;
      if constexpr (C == 4) {
        o[0] = static_cast<uint16_t>(px[0] << 8);
        o[1] = static_cast<uint16_t>(px[1] << 8);
        o[2] = static_cast<uint16_t>(px[2] << 8);
      }
      o[C - 1] = static_cast<uint16_t>((opaque ? 255 : px[3]) << 8);
    }
  }
};

// The source shrunk by f in block means over the shrunk rectangle `work`: edge pixels
// repeat beyond the source (hard) or count as transparent (soft).
template <int C>
struct BlockRows {
  SourceRows<C> source;  // reads whole source rows
  int f, shift;
  bool hard;
  PixelRect work;

  BlockRows(const Bitmap& bitmap, int factor, const PixelRect& shrunk, bool hardEdges)
      : source(bitmap, PixelRect{0, 0, bitmap.Width(), 1}), f(factor), hard(hardEdges), work(shrunk) {
    shift = 8 - 2 * (f == 2 ? 1 : f == 4 ? 2 : 3);  // × 256 / f², exact for f up to 16
  }

  void operator()(int y, uint16_t* out, int outStride) const {
    // Sums down the block's f rows for every source column the shrunk row covers, then
    // across each block's f columns. Columns beyond the source repeat its edge or are 0.
    const int columns = work.width * f;
    const int firstColumn = work.x * f;
    thread_local std::vector<uint16_t> downRow;
    uint16_t* const down = Rows(downRow, static_cast<size_t>(columns) * C);
    std::fill(down, down + static_cast<size_t>(columns) * C, 0);
    const int inside0 = std::clamp(-firstColumn, 0, columns);
    const int inside1 = std::clamp(source.width - firstColumn, inside0, columns);
    for (int k = 0; k < f; ++k) {
      int sy = (work.y + y) * f + k;
      if (sy < 0 || sy >= source.height) {
        if (!hard) continue;
        sy = std::clamp(sy, 0, source.height - 1);
      }
      const uint8_t* row = source.data + static_cast<ptrdiff_t>(sy) * source.stride + firstColumn * 4;
      uint16_t* __restrict d = down;
      if constexpr (C == 4) {
        for (int i = inside0 * 4; i < inside1 * 4; ++i) d[i] += row[i];
        if (source.opaque)
          for (int i = inside0; i < inside1; ++i) d[i * 4 + 3] = static_cast<uint16_t>((k + 1) * 255);
      } else {
        for (int i = inside0; i < inside1; ++i) d[i] += source.opaque ? 255 : row[i * 4 + 3];
      }
    }
    if (hard && inside1 > inside0) {
      for (int i = 0; i < inside0; ++i)
        for (int c = 0; c < C; ++c) down[i * C + c] = down[inside0 * C + c];
      for (int i = inside1; i < columns; ++i)
        for (int c = 0; c < C; ++c) down[i * C + c] = down[(inside1 - 1) * C + c];
    }
    for (int i = 0; i < work.width; ++i) {
      uint32_t sums[C] = {};
      for (int m = 0; m < f; ++m)
        for (int c = 0; c < C; ++c) sums[c] += down[(i * f + m) * C + c];
      for (int c = 0; c < C; ++c) out[static_cast<ptrdiff_t>(i) * outStride + c] = static_cast<uint16_t>(sums[c] << shift);
    }
  }
};

// Blurs `area` of the source into the output's pixels (0, 0) .. (area.width, area.height)
// through write(to, count, values), which turns `count` pixels of C values (8.8 fixed
// point) into premultiplied BGRA bytes at `to`. Returns the part of the area that the
// blur reaches (the rest is left for the caller to clear).
template <int C, typename Write>
PixelRect BlurArea(const Bitmap& source, const PixelRect& area, float sigma, BorderMode border, Bitmap& output,
                   EffectScratch::Memory& scratch, Write write) {
  const bool hard = border == BorderMode::Hard;
  // A hard blur keeps the source's bounds.
  const PixelRect reached = hard ? Intersect(area, source.Bounds()) : area;
  if (reached.Empty()) return {};
  const PixelRect inner{reached.x - area.x, reached.y - area.y, reached.width, reached.height};
  uint8_t* out = output.Data();
  const int stride = output.Stride();

  const int f = ShrinkFactor(sigma);
  if (f == 1) {
    const Passes passes = BoxPasses(sigma);
    const int reach = sigma > 0 ? TotalReach(passes) : 0;
    PixelRect work{reached.x - reach, reached.y - reach, reached.width + 2 * reach, reached.height + 2 * reach};
    if (hard) work = Intersect(work, source.Bounds());
    const PixelRect keep{reached.x - work.x, reached.y - work.y, reached.width, reached.height};
    RunPasses<C>(work.width, work.height, SourceRows<C>(source, work), keep, passes, hard, scratch,
                 [&](int y, int x, int count, const uint16_t* values) {
                   write(out + static_cast<ptrdiff_t>(inner.y + y) * stride + (inner.x + x) * 4, count, values);
                 });
    return inner;
  }

  // The shrunk pixels that interpolation back to full size reads: shrunk pixel i has its
  // centre at f (i + 0.5) in source pixels.
  auto shrunkIndex = [f](int x) { return static_cast<int>(std::floor((x + 0.5) / f - 0.5)); };
  const PixelRect needed{shrunkIndex(reached.x), shrunkIndex(reached.y),
                         shrunkIndex(reached.x + reached.width - 1) + 2 - shrunkIndex(reached.x),
                         shrunkIndex(reached.y + reached.height - 1) + 2 - shrunkIndex(reached.y)};
  // Block means add a box of f pixels (variance (f² - 1) / 12) and interpolation back adds
  // f² / 6 on average over the pixels between shrunk centres; the shrunk blur adds the rest.
  const double ff = static_cast<double>(f) * f;
  const double shrunkVariance = (static_cast<double>(sigma) * sigma - (ff - 1) / 12 - ff / 6) / ff;
  const Passes passes = BoxPasses(std::sqrt(std::max(0.0, shrunkVariance)));
  const int reach = TotalReach(passes);
  PixelRect work{needed.x - reach, needed.y - reach, needed.width + 2 * reach, needed.height + 2 * reach};
  const PixelRect shrunkBounds{0, 0, (source.Width() + f - 1) / f, (source.Height() + f - 1) / f};
  if (hard) work = Intersect(work, shrunkBounds);
  const PixelRect kept = Intersect(needed, work);
  const PixelRect keep{kept.x - work.x, kept.y - work.y, kept.width, kept.height};
  scratch.bytes.resize(std::max(scratch.bytes.size(), static_cast<size_t>(kept.width) * kept.height * 4));
  Bitmap shrunk = Bitmap::Wrap(scratch.bytes.data(), kept.width * 4, kept.width, kept.height, AlphaMode::Premultiplied);
  if (!shrunk) return {};
  uint8_t* shrunkPixels = shrunk.Data();
  RunPasses<C>(work.width, work.height, BlockRows<C>(source, f, work, hard), keep, passes, hard, scratch,
               [&](int y, int x, int count, const uint16_t* values) {
                 write(shrunkPixels + static_cast<ptrdiff_t>(y) * kept.width * 4 + x * 4, count, values);
               });
  shrunk.MarkDirty();

  // Back to full size: bilinear between shrunk pixel centres, edge pixels held beyond them.
  ScaledDraw draw;
  draw.source = shrunk.NativeSurface();
  const float step = 1.0f / static_cast<float>(f);
  draw.destToSource = Matrix::Scale(step, step) *
                      Matrix::Translation(static_cast<float>(area.x) * step - static_cast<float>(kept.x),
                                          static_cast<float>(area.y) * step - static_cast<float>(kept.y));
  draw.replace = true;
  if (!DrawScaledBands(draw, output.NativeSurface(), inner)) return {};
  return inner;
}

HRESULT CheckEffect(const Bitmap& source, const PixelRect& area, const Bitmap& output, const char* name) {
  if (!source || !output) return GFX_FAIL(E_POINTER, std::string(name) + ": an empty bitmap");
  if (area.Empty() || output.Width() < area.width || output.Height() < area.height)
    return GFX_FAIL(E_INVALIDARG, std::string(name) + ": the output is smaller than the area");
  if (source.NativeSurface() == output.NativeSurface() &&
      (area.x != 0 || area.y != 0 || area.width != source.Width() || area.height != source.Height()))
    return GFX_FAIL(E_INVALIDARG, std::string(name) + ": in place only over the whole bitmap");
  return S_OK;
}

// Clears the output rows of `area` outside `inner` (what the effect does not reach).
void ClearOutside(uint8_t* out, int stride, const PixelRect& area, const PixelRect& inner) {
  for (int y = 0; y < area.height; ++y) {
    uint8_t* row = out + static_cast<ptrdiff_t>(y) * stride;
    if (inner.Empty() || y < inner.y || y >= inner.y + inner.height) {
      std::memset(row, 0, static_cast<size_t>(area.width) * 4);
      continue;
    }
    std::memset(row, 0, static_cast<size_t>(inner.x) * 4);
    const int right = inner.x + inner.width;
    std::memset(row + right * 4, 0, static_cast<size_t>(area.width - right) * 4);
  }
}

// One row of the colour matrix `m` (its columns in the memory order B, G, R, A) as planes of
// straight colour in `planes` (8 rows of `w`), so the loops run in vectors.
// `from` and `to` may be the same row: it is read whole before it is written.
[[gnu::target_clones("avx2", "default")]] void ColourMatrixRow(const uint8_t* from, uint8_t* to,
                                                               int w, const float (&m)[5][4], bool opaqueIn,
                                                               bool opaqueOut, float* __restrict planes) {
  float* __restrict r = planes;
  float* __restrict g = r + w;
  float* __restrict b = g + w;
  float* __restrict a = b + w;
  float* __restrict o[4] = {a + w, a + 2 * w, a + 3 * w, a + 4 * w};
  if (opaqueIn) {
    for (int x = 0; x < w; ++x) a[x] = 255;
  } else {
    for (int x = 0; x < w; ++x) a[x] = from[x * 4 + 3];
  }
  for (int x = 0; x < w; ++x) {
    // Un-premultiply (a transparent pixel's colour bytes are 0 and stay 0).
    const float k = 1.0f / (a[x] > 1.0f ? a[x] : 1.0f);
    const float vb = static_cast<float>(from[x * 4 + 0]) * k, vg = static_cast<float>(from[x * 4 + 1]) * k;
    const float vr = static_cast<float>(from[x * 4 + 2]) * k;
    b[x] = vb < 1.0f ? vb : 1.0f;
    g[x] = vg < 1.0f ? vg : 1.0f;
    r[x] = vr < 1.0f ? vr : 1.0f;
    a[x] *= 1.0f / 255;
  }
  for (int c = 0; c < 4; ++c) {
    const float mr = m[0][c], mg = m[1][c], mb = m[2][c], ma = m[3][c], m1 = m[4][c];
    float* __restrict oc = o[c];
    for (int x = 0; x < w; ++x) oc[x] = std::clamp(r[x] * mr + g[x] * mg + b[x] * mb + a[x] * ma + m1, 0.0f, 1.0f);
  }
  const float* __restrict ob = o[0];
  const float* __restrict og = o[1];
  const float* __restrict orr = o[2];
  float* __restrict oa = o[3];
  if (opaqueOut)
    for (int x = 0; x < w; ++x) oa[x] = 1;
  // A whole pixel a write.
  using Word [[gnu::may_alias]] = uint32_t;
  Word* __restrict pixels = reinterpret_cast<Word*>(to);
  for (int x = 0; x < w; ++x) {
    const float alpha = oa[x] * 255;
    const uint32_t vb = static_cast<uint32_t>(static_cast<int>(ob[x] * alpha + 0.5f));
    const uint32_t vg = static_cast<uint32_t>(static_cast<int>(og[x] * alpha + 0.5f));
    const uint32_t vr = static_cast<uint32_t>(static_cast<int>(orr[x] * alpha + 0.5f));
    const uint32_t va = static_cast<uint32_t>(static_cast<int>(alpha + 0.5f));
    pixels[x] = vb | vg << 8 | vr << 16 | va << 24;
  }
}

}  // namespace

EffectScratch::EffectScratch() : memory_(std::make_unique<Memory>()) {}
EffectScratch::~EffectScratch() = default;

HRESULT GaussianBlur(const Bitmap& source, const PixelRect& area, Bitmap& output, float sigma, BorderMode border,
                     EffectScratch& scratch) {
  if (const HRESULT hr = CheckEffect(source, area, output, "blur"); Failed(hr)) return hr;
  if (!std::isfinite(sigma) || sigma < 0) return GFX_FAIL(E_INVALIDARG, "blur: the deviation is not a positive number");
  // The source is read in full before any output row is written, so in place works.
  const PixelRect inner =
      BlurArea<4>(source, area, sigma, border, output, Internal::Memory(scratch), [](uint8_t* to, int count, const uint16_t* v) {
        for (int l = 0; l < count * 4; ++l) to[l] = static_cast<uint8_t>(std::min(255, (v[l] + 128) >> 8));
      });
  uint8_t* out = output.Data();
  ClearOutside(out, output.Stride(), area, inner);
  if (output.Alpha() == AlphaMode::Ignore)
    for (int y = 0; y < area.height; ++y)
      for (int x = 0; x < area.width; ++x) out[static_cast<ptrdiff_t>(y) * output.Stride() + x * 4 + 3] = 255;
  output.MarkDirty();
  return S_OK;
}

HRESULT GaussianBlur(const Bitmap& source, Bitmap& output, float sigma, BorderMode border, EffectScratch& scratch) {
  return GaussianBlur(source, source.Bounds(), output, sigma, border, scratch);
}

HRESULT DropShadow(const Bitmap& source, const PixelRect& area, Bitmap& output, float sigma, Colour colour,
                   EffectScratch& scratch) {
  if (const HRESULT hr = CheckEffect(source, area, output, "shadow"); Failed(hr)) return hr;
  if (!std::isfinite(sigma) || sigma < 0) return GFX_FAIL(E_INVALIDARG, "shadow: the deviation is not a positive number");
  // Premultiplied shadow colour per unit of blurred alpha (8.8 fixed point in, bytes out).
  const float a = std::clamp(colour.a, 0.0f, 1.0f) / 256;
  const float scale[4] = {std::clamp(colour.b, 0.0f, 1.0f) * a, std::clamp(colour.g, 0.0f, 1.0f) * a,
                          std::clamp(colour.r, 0.0f, 1.0f) * a, a};
  const PixelRect inner = BlurArea<1>(source, area, sigma, BorderMode::Soft, output, Internal::Memory(scratch),
                                      [&](uint8_t* to, int count, const uint16_t* v) {
                                        for (int i = 0; i < count; ++i)
                                          for (int c = 0; c < 4; ++c)
                                            to[i * 4 + c] = static_cast<uint8_t>(std::min(255.0f, v[i] * scale[c] + 0.5f));
                                      });
  ClearOutside(output.Data(), output.Stride(), area, inner);
  output.MarkDirty();
  return S_OK;
}

HRESULT ApplyColourMatrix(const Bitmap& source, const PixelRect& area, Bitmap& output, const ColourMatrix& matrix) {
  if (const HRESULT hr = CheckEffect(source, area, output, "colour matrix"); Failed(hr)) return hr;
  const uint8_t* in = source.Data();
  uint8_t* out = output.Data();
  const int inStride = source.Stride(), outStride = output.Stride();
  const PixelRect covered = Intersect(area, source.Bounds());
  const PixelRect inner =
      covered.Empty() ? PixelRect{} : PixelRect{covered.x - area.x, covered.y - area.y, covered.width, covered.height};
  ClearOutside(out, outStride, area, inner);
  if (!inner.Empty()) {
    const bool opaqueIn = source.Alpha() == AlphaMode::Ignore;
    const bool opaqueOut = output.Alpha() == AlphaMode::Ignore;
    // The matrix's columns in memory order of the channels (B, G, R, A).
    float m[5][4];
    for (int i = 0; i < 5; ++i) {
      m[i][0] = matrix.m[i][2];
      m[i][1] = matrix.m[i][1];
      m[i][2] = matrix.m[i][0];
      m[i][3] = matrix.m[i][3];
    }
    const int w = inner.width;
    pool::ForRows(0, inner.height, 32, [&](int begin, int end) {
      std::vector<float> planes(static_cast<size_t>(w) * 8);
      for (int y = begin; y < end; ++y)
        ColourMatrixRow(in + static_cast<ptrdiff_t>(covered.y + y) * inStride + covered.x * 4,
                        out + static_cast<ptrdiff_t>(inner.y + y) * outStride + inner.x * 4, w, m, opaqueIn,
                        opaqueOut, planes.data());
    });
  }
  output.MarkDirty();
  return S_OK;
}

HRESULT ApplyColourMatrix(const Bitmap& source, Bitmap& output, const ColourMatrix& matrix) {
  return ApplyColourMatrix(source, source.Bounds(), output, matrix);
}

}  // namespace gfx
