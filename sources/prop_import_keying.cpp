// Prop import: the box that holds the object, and the cut of every used frame (mask, soft
// edge, despill, box scaling to straight alpha, colour bleed and the feet measurement).
#include <algorithm>
#include <charconv>
#include <cstring>

#include "sources/prop_import_internal.h"

namespace propimport {

namespace {

// Output frames are never taller than this.
constexpr double TallestOutput = 600;
// A clip's frames are never wider than the engine's clip reader takes.
constexpr double WidestClipFrame = 2048;

// Appends a number with two decimals whatever the process's locale says.
void AppendFixed(std::string& out, double value, int decimals) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  out.append(text, result.ptr);
}

bool SameSize(const Frame& a, const Frame& b) { return a.width == b.width && a.height == b.height; }

}  // namespace

// Finds one box that holds the object in all the frames it scans, then derives from it the crop
// and output size that CutFrame relies on, so it must succeed before CutPass runs. An empty string
// means success.
std::string BoxPass(ImportState& state) {
  const int32_t w = state.first.width, h = state.first.height;
  // The box starts inside out, so the first hit sets every side, and a run without hits leaves
  // maxX at -1 for the check below.
  state.minX = w, state.maxX = -1, state.minY = h, state.maxY = -1;
  const KeySettings key = state.key;
  const bool read = ForEachFrame(state, [&](const Frame& frame) {
    if (!SameSize(frame, state.first)) return;
    // Sampling every second row and column can miss the object's true edge by a pixel, which the
    // margins added below more than cover.
    for (int32_t y = 0; y < h; y += 2) {
      const uint8_t* __restrict row = frame.pixels.data() + static_cast<size_t>(y) * w * 4;
      int32_t rowMin = w, rowMax = -1;
      for (int32_t x = 0; x < w; x += 2) {
        if (KeyAlpha(row + x * 4, key) > 0.05f) {
          rowMin = std::min(rowMin, x);
          rowMax = x;
        }
      }
      // A row without a hit must not reach the lines below, since its y would stretch the box.
      if (rowMax < 0) continue;
      state.minX = std::min(state.minX, rowMin);
      state.maxX = std::max(state.maxX, rowMax);
      state.minY = std::min(state.minY, y);
      state.maxY = std::max(state.maxY, y);
    }
    ++state.boxPassCount;
    state.progress(state.boxPassCount * 0.35 / std::max(1, state.expectedCount));
  });
  if (!read) return VideoUnreadable;
  // The comparison is strict, so hits in a single sampled row or column also count as nothing
  // left.
  if (!(state.minX < state.maxX && state.minY < state.maxY)) return NothingLeft;
  state.touchesEdge = state.minX < 4 || state.minY < 4 || state.maxX > w - 5 || state.maxY > h - 5;
  // The margins are clamped to the frame, and the right and lower ends are exclusive. With w =
  // 1920, minX = 100 and maxX = 300, x0 is 88 and cropW is 314 - 88 = 226.
  state.x0 = std::max(0, state.minX - 12);
  state.y0 = std::max(0, state.minY - 10);
  state.cropW = std::min(w, state.maxX + 14) - state.x0;
  state.cropH = std::min(h, state.maxY + 12) - state.y0;
  // The scale never enlarges. A crop of 226 × 822 gets s = 600 / 822, about 0.73, and so a frame
  // of 165 × 600.
  double s = std::min(1.0, TallestOutput / state.cropH);
  if (!state.picture) s = std::min(s, WidestClipFrame / state.cropW);
  state.frameW = std::max(2, static_cast<int32_t>(state.cropW * s + 0.5));
  state.frameH = std::max(2, static_cast<int32_t>(state.cropH * s + 0.5));
  return {};
}

// Shrinks the mask by one pixel and then blurs it, in place. Across a tall shape, a row 0 1 1 1 1
// 0 erodes to 0 0 1 1 0 0 and blurs to 0, 0.25, 0.75, 0.75, 0.25, 0.
void SoftenMask(float* mask, int32_t width, int32_t height, std::vector<float>& scratch) {
  if (width < 1 || height < 1) return;
  const size_t count = static_cast<size_t>(width) * height;
  scratch.resize(count);
  float* __restrict across = scratch.data();
  // The 3 × 3 minimum, clipped at the edges, is the minimum across of the minimum along.
  for (int32_t y = 0; y < height; ++y) {
    const float* __restrict in = mask + static_cast<size_t>(y) * width;
    float* __restrict out = across + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      float m = in[x];
      if (x > 0) m = std::min(m, in[x - 1]);
      if (x + 1 < width) m = std::min(m, in[x + 1]);
      out[x] = m;
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    const float* __restrict up = across + static_cast<size_t>(y > 0 ? y - 1 : y) * width;
    const float* __restrict middle = across + static_cast<size_t>(y) * width;
    // At the first and last row the missing neighbour is replaced by the row itself, which leaves
    // the minimum unchanged.
    const float* __restrict down = across + static_cast<size_t>(y + 1 < height ? y + 1 : y) * width;
    float* __restrict out = mask + static_cast<size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) out[x] = std::min({up[x], middle[x], down[x]});
  }
  if (width <= 2 || height <= 2) return;
  // The blur reads the eroded mask only; its outermost ring keeps the eroded values.
  std::memcpy(across, mask, count * sizeof(float));
  for (int32_t y = 1; y + 1 < height; ++y) {
    const float* __restrict up = across + static_cast<size_t>(y - 1) * width;
    const float* __restrict middle = across + static_cast<size_t>(y) * width;
    const float* __restrict down = across + static_cast<size_t>(y + 1) * width;
    float* __restrict out = mask + static_cast<size_t>(y) * width;
    for (int32_t x = 1; x + 1 < width; ++x) {
      // The weights add up to 16, so an evenly covered area keeps its value.
      out[x] = (4 * middle[x] + 2 * (middle[x - 1] + middle[x + 1] + up[x] + down[x]) + up[x - 1] + up[x + 1] +
                down[x - 1] + down[x + 1]) *
               (1.0f / 16.0f);
    }
  }
}

// Gives the fully transparent pixels near the object its colours while their alpha stays 0.
// Otherwise a scaler that mixes neighbouring pixels without weighing alpha would draw the cleared
// black into the edge.
void BleedColours(uint8_t* pixels, int32_t width, int32_t height) {
  const size_t count = static_cast<size_t>(width) * height;
  std::vector<uint8_t> marked(count), filled(count);
  for (size_t i = 0; i < count; ++i) marked[i] = pixels[i * 4 + 3] != 0;
  // Each pass reaches one pixel further, diagonals included, so colour spreads at most six pixels
  // from the object.
  for (int pass = 0; pass < 6; ++pass) {
    bool any = false;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const size_t at = static_cast<size_t>(y) * width + x;
        if (marked[at]) continue;  // the object itself, or filled by an earlier pass
        int32_t sum[3] = {0, 0, 0}, found = 0;
        for (int32_t ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny) {
          for (int32_t nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx) {
            const size_t near = static_cast<size_t>(ny) * width + nx;
            if (!marked[near]) continue;
            sum[0] += pixels[near * 4];
            sum[1] += pixels[near * 4 + 1];
            sum[2] += pixels[near * 4 + 2];
            ++found;
          }
        }
        if (found == 0) continue;
        for (int c = 0; c < 3; ++c) pixels[at * 4 + c] = static_cast<uint8_t>(sum[c] / found);
        filled[at] = 1;
        any = true;
      }
    }
    // Nothing was filled, so later passes would find the same marks; a wholly transparent frame
    // ends here in its first pass.
    if (!any) break;
    // A pass reads only the marks of the passes before it.
    for (size_t i = 0; i < count; ++i) marked[i] |= filled[i];
  }
}

namespace {

// Step 9.7: where the object stands in the frame, from the lowest rows that hold it.
void MeasureFeet(ImportState& state, const uint8_t* frame) {
  const int32_t w = state.frameW, h = state.frameH;
  // In a frame without solid pixels these values survive: the band falls back to 3 and the entry
  // records the middle column, bottom 0 and width 0.
  int32_t top = h, bottom = 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = frame + static_cast<size_t>(y) * w * 4;
    for (int32_t x = 0; x < w; ++x) {
      // Only alpha above 128 counts, so the faint part of the soft edge does not lower the feet.
      if (row[x * 4 + 3] > 128) {
        top = std::min(top, y);
        bottom = y;
        break;
      }
    }
  }
  // The band is 6 % of the object's height. With top = 50 and bottom = 590 it is 32, so rows 558
  // to 590 are measured.
  const int32_t band = std::max(3, static_cast<int32_t>(0.06 * std::max(0, bottom - top)));
  int32_t leftmost = w, rightmost = 0, counted = 0;
  int64_t columns = 0;
  for (int32_t y = std::max(0, bottom - band); y <= bottom && y < h; ++y) {
    const uint8_t* row = frame + static_cast<size_t>(y) * w * 4;
    for (int32_t x = 0; x < w; ++x) {
      if (row[x * 4 + 3] <= 128) continue;
      leftmost = std::min(leftmost, x);
      rightmost = std::max(rightmost, x);
      ++counted;
      columns += x;
    }
  }
  // This is the mean over all solid pixels in the band, not the midpoint of its extremes, so the
  // side with more pixels pulls it over.
  const double x = counted > 0 ? static_cast<double>(columns) / counted : w * 0.5;
  const int32_t width = std::max(0, rightmost - leftmost);
  // The entries form a comma-separated list without outer brackets, in the same order as
  // outputFrames, each like [82.50,590,40].
  if (!state.feet.empty()) state.feet += ',';
  state.feet += '[';
  AppendFixed(state.feet, x, 2);
  state.feet += ',' + std::to_string(bottom) + ',' + std::to_string(width) + ']';
  // Rows count downwards, so the maximum is the lowest standing point of all frames cut so far.
  state.anchorBottom = std::max(state.anchorBottom, static_cast<double>(bottom));
}

}  // namespace

// Turns one source frame into one entry of outputFrames, using the crop and size from BoxPass. A
// frame of another size is skipped there as well, because the box would not fit it.
void CutFrame(ImportState& state, const Frame& frame) {
  if (!SameSize(frame, state.first)) return;
  const int32_t cropW = state.cropW, cropH = state.cropH, frameW = state.frameW, frameH = state.frameH;
  const KeySettings key = state.key;
  const size_t sourceStride = static_cast<size_t>(frame.width) * 4;
  // From here on rows and columns are relative to the crop, so the pixels and the mask share the
  // same indices.
  const uint8_t* source = frame.pixels.data() + static_cast<size_t>(state.y0) * sourceStride + state.x0 * 4;

  state.mask.resize(static_cast<size_t>(cropW) * cropH);
  float* __restrict mask = state.mask.data();
  for (int32_t i = 0; i < cropH; ++i) {
    const uint8_t* row = source + i * sourceStride;
    float* out = mask + static_cast<size_t>(i) * cropW;
    for (int32_t j = 0; j < cropW; ++j) out[j] = KeyAlpha(row + j * 4, key);
  }
  if (!key.transparent) SoftenMask(mask, cropW, cropH, state.maskCopy);

  // The source columns of each output column; the rows are found the same way per output row.
  std::vector<int32_t> firstColumn(frameW), endColumn(frameW);
  // Rounding down both ends makes neighbouring boxes meet without gaps. For 226 columns onto 165,
  // outputs 0, 1 and 2 take columns 0, 1 and 2 to 3. At least one column is taken even where the
  // minimum size of 2 enlarges the crop.
  for (int32_t ox = 0; ox < frameW; ++ox) {
    const auto c0 = static_cast<int32_t>(int64_t{ox} * cropW / frameW);
    const auto c1 = std::max(c0 + 1, static_cast<int32_t>(int64_t{ox + 1} * cropW / frameW));
    firstColumn[ox] = std::min(c0, cropW);
    endColumn[ox] = std::min(c1, cropW);
  }

  std::vector<uint8_t> output(static_cast<size_t>(frameW) * frameH * 4);
  for (int32_t oy = 0; oy < frameH; ++oy) {
    const auto r0 = std::min(cropH, static_cast<int32_t>(int64_t{oy} * cropH / frameH));
    const auto r1 = std::min(cropH, std::max(r0 + 1, static_cast<int32_t>(int64_t{oy + 1} * cropH / frameH)));
    uint8_t* out = output.data() + static_cast<size_t>(oy) * frameW * 4;
    for (int32_t ox = 0; ox < frameW; ++ox, out += 4) {
      float sums[4] = {0, 0, 0, 0};
      for (int32_t r = r0; r < r1; ++r) {
        const uint8_t* pixel = source + r * sourceStride;
        const float* maskRow = mask + static_cast<size_t>(r) * cropW;
        for (int32_t c = firstColumn[ox]; c < endColumn[ox]; ++c) {
          float colour[3] = {float(pixel[c * 4]), float(pixel[c * 4 + 1]), float(pixel[c * 4 + 2])};
          // The key colour that shines through the object's edge is taken out of it.
          if (!key.transparent) colour[key.key] = std::min(colour[key.key], std::max(colour[key.other1], colour[key.other2]));
          const float m = maskRow[c];
          sums[0] += m * colour[0];
          sums[1] += m * colour[1];
          sums[2] += m * colour[2];
          sums[3] += m * 255.0f;
        }
      }
      const int32_t n = std::max(1, (endColumn[ox] - firstColumn[ox]) * (r1 - r0));
      const float meanAlpha = sums[3] / n;
      const auto alpha = static_cast<uint8_t>(std::min(255.0f, meanAlpha + 0.5f));
      // Leaving here also keeps a zero or tiny meanAlpha out of the division below.
      if (alpha == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      // Back from premultiplied: the output keeps straight alpha.
      const float unpremultiply = 255.0f / (meanAlpha * n);
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(std::min(255.0f, sums[c] * unpremultiply + 0.5f));
      out[3] = alpha;
    }
  }
  BleedColours(output.data(), frameW, frameH);
  MeasureFeet(state, output.data());
  state.outputFrames.push_back(std::move(output));
  // BoxPass reports progress up to 0.35 and this part goes on to 0.9 when the expected count
  // holds.
  state.progress(0.35 + static_cast<double>(state.outputFrames.size()) * 0.55 / std::max(1, state.expectedCount));
}

// Goes through the frames a second time, now that the box is known. A read failure is reported
// even if some frames were already cut.
std::string CutPass(ImportState& state) {
  const bool read = ForEachFrame(state, [&](const Frame& frame) { CutFrame(state, frame); });
  state.mask = {};
  state.maskCopy = {};
  if (!read) return VideoUnreadable;
  if (state.outputFrames.empty()) return NothingCut;
  return {};
}

}  // namespace propimport
