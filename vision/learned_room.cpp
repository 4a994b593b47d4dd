// The learned room: what the room behind the person looks like, learned from the pixels
// the person has left clear, with the room's mean colour where the person always stood.
#include <algorithm>
#include <cmath>

#include "vision/smooth_step.h"
#include "vision/internal.h"

namespace {

// These sizes fix every per-cell buffer below. DilateGrid and Update index them as y * GW + x, so
// a grid passed in has to hold GW × GH values in row order.
constexpr int GW = MaskGridWidth, GH = MaskGridHeight;
constexpr size_t GridCells = static_cast<size_t>(GW) * GH;
constexpr int HistoryFrames = 3;

// A box mean of radius 3 (7 cells, indices clamped, divided by 7) along rows or columns of
// `planes` interleaved floats.
void Box7(const float* in, float* out, int width, int height, int planes, bool alongRows) {
  const int lines = alongRows ? height : width;
  const int length = alongRows ? width : height;
  const size_t lineStep = alongRows ? static_cast<size_t>(width) * planes : planes;
  const size_t cellStep = alongRows ? planes : static_cast<size_t>(width) * planes;
  for (int line = 0; line < lines; ++line)
    for (int k = 0; k < length; ++k)
      for (int p = 0; p < planes; ++p) {
        float sum = 0;
        // Clamping repeats the edge cell: at k = 0 the seven indices are 0, 0, 0, 0, 1, 2, 3, so
        // the edge counts four times and the divisor stays 7. `in` and `out` must be different
        // buffers, since later cells still read earlier ones.
        for (int i = k - 3; i <= k + 3; ++i) sum += in[line * lineStep + std::clamp(i, 0, length - 1) * cellStep + p];
        out[line * lineStep + k * cellStep + p] = sum / 7.0f;
      }
}

// A pair is one pass along rows into the scratch and one along columns back, so the result always
// ends in `data`. Repeated pairs bring the box closer to a Gaussian.
void BoxPasses(std::vector<float>& data, std::vector<float>& scratch, int width, int height, int planes, int pairs) {
  scratch.resize(data.size());
  for (int pass = 0; pass < pairs; ++pass) {
    Box7(data.data(), scratch.data(), width, height, planes, true);
    Box7(scratch.data(), data.data(), width, height, planes, false);
  }
}


}  // namespace

// Grows set cells into a rectangle of 2 × radius + 1 cells each way, rows first and then columns
// over the row result, which costs far less than testing the whole rectangle. `scratch` must be
// separate from both grids.
void DilateGrid(const uint8_t* in, uint8_t* out, uint8_t* scratch, int radiusX, int radiusY) {
  for (int y = 0; y < GH; ++y)
    for (int x = 0; x < GW; ++x) {
      uint8_t set = 0;
      for (int i = std::max(0, x - radiusX); i <= std::min(GW - 1, x + radiusX) && !set; ++i) set = in[y * GW + i];
      scratch[y * GW + x] = set ? 1 : 0;
    }
  for (int y = 0; y < GH; ++y)
    for (int x = 0; x < GW; ++x) {
      uint8_t set = 0;
      for (int i = std::max(0, y - radiusY); i <= std::min(GH - 1, y + radiusY) && !set; ++i) set = scratch[i * GW + x];
      out[y * GW + x] = set ? 1 : 0;
    }
}

// The result says whether learning started afresh, not whether the plate changed: an ordinary
// frame returns false too. An incomplete picture returns before any state is touched.
bool LearnedRoom::Update(const CameraPicture& picture, const float* grid, bool forget) {
  if (!picture.Complete()) return false;
  const int W = picture.width, H = picture.height;
  // The plate has half the camera's size, so 1280 × 720 gives 640 × 360; the floor of 1 keeps the
  // divisions below valid.
  const int pw = std::max(1, W / 2), ph = std::max(1, H / 2);
  const size_t plateCells = static_cast<size_t>(pw) * ph;
  const bool resized = pw != width_ || ph != height_;
  if (resized || forget) {
    width_ = pw;
    height_ = ph;
    learnedPixels_.assign(plateCells * 4, 0);
    learnedFlags_.assign(plateCells, 0);
    platePixels_.assign(plateCells * 4, 0);
    coverage_.assign(GridCells, 0.0f);
    for (auto& map : clearMaps_) map.assign(GridCells, 0);
    frames_ = 0;
  }

  // Person maps: near keeps learning away from the person, wide keeps dark shadows out.
  person_.resize(GridCells);
  near_.resize(GridCells);
  wide_.resize(GridCells);
  scratch_.resize(GridCells);
  for (size_t i = 0; i < GridCells; ++i) person_[i] = grid[i] > 0.3f ? 1 : 0;
  DilateGrid(person_.data(), near_.data(), scratch_.data(), 7, 7);
  // In cells, near spans 15 × 15 around a person cell and wide spans 57 × 29, so wide covers
  // everything near does.
  DilateGrid(person_.data(), wide_.data(), scratch_.data(), 28, 14);

  // The maps form a ring: frame 3 overwrites slot 0. Until it is full, n is 1 and then 2, so slots
  // not yet written are not read as "never clear".
  std::vector<uint8_t>& current = clearMaps_[frames_ % HistoryFrames];
  for (size_t i = 0; i < GridCells; ++i) current[i] = near_[i] ? 0 : 1;
  const int n = std::min(HistoryFrames, frames_ + 1);
  ++frames_;
  // person_ now says whether the cell was clear in each of the last n frames.
  for (size_t i = 0; i < GridCells; ++i) {
    uint8_t clear = 1;
    for (int m = 0; m < n; ++m) clear &= clearMaps_[m][i];
    // person_ can be reused here because both dilations have already read it.
    person_[i] = clear;
    // Coverage only rises between resets: a cell that was once clear stays covered when the person
    // moves back over it.
    if (clear) coverage_[i] = 1.0f;
  }
  // The blur works on a copy, so coverage_ itself stays 0 or 1 and does not soften further with
  // each frame.
  smooth_ = coverage_;
  BoxPasses(smooth_, smoothScratch_, GW, GH, 1, 2);

  // Room colour cells: the mean colour of the room samples around each place.
  const int cw = std::max(2, W / 32), ch = std::max(2, H / 32);
  colourCells_.assign(static_cast<size_t>(cw) * ch * 4, 0.0f);
  const size_t stride = static_cast<size_t>(W) * 4;
  for (int cy = 0; cy < ch; ++cy)
    for (int cx = 0; cx < cw; ++cx) {
      float* cell = colourCells_.data() + (static_cast<size_t>(cy) * cw + cx) * 4;
      // Four samples stand for a cell: with 1280 pixels over 40 cells, cell 0 reads x = 8 and 24.
      for (float fy : {0.25f, 0.75f})
        for (float fx : {0.25f, 0.75f}) {
          const int x = std::min(W - 1, static_cast<int>((cx + fx) * W / cw));
          const int y = std::min(H - 1, static_cast<int>((cy + fy) * H / ch));
          const int gx = std::min(GW - 1, x * GW / W), gy = std::min(GH - 1, y * GH / H);
          if (near_[gy * GW + gx]) continue;
          const uint8_t* p = picture.pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
          // Sums and a sample count are kept apart, and the division comes after the blur. A cell
          // with four samples then weighs four times one with a single sample, and a cell with
          // none adds nothing.
          cell[0] += p[0], cell[1] += p[1], cell[2] += p[2], cell[3] += 1;
        }
    }
  // Each pass reaches three cells, so three pairs carry colour up to nine cells into the area the
  // person hides.
  BoxPasses(colourCells_, colourScratch_, cw, ch, 4, 3);

  for (int py = 0; py < ph; ++py) {
    const int gy = std::min(GH - 1, py * GH / ph);
    const int y = std::min(H - 1, 2 * py);
    // The bound holds the lower row at 142, so the row after it is at most 143; 254.999 does the
    // same for columns. Both literals belong to the grid's size and must change with it.
    const float sy = std::clamp((py + 0.5f) * GH / ph - 0.5f, 0.0f, 142.999f);
    const float colourY = std::clamp((py + 0.5f) * ch / ph - 0.5f, 0.0f, ch - 1.001f);
    for (int px = 0; px < pw; ++px) {
      const int gx = std::min(GW - 1, px * GW / pw);
      const int x = std::min(W - 1, 2 * px);
      const size_t at = static_cast<size_t>(py) * pw + px;
      const uint8_t* camera = picture.pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
      uint8_t* learned = learnedPixels_.data() + at * 4;
      const bool clear = person_[gy * GW + gx] != 0;
      const bool dark = 0.3f * camera[2] + 0.6f * camera[1] + 0.1f * camera[0] < 51.0f;
      // Dark pixels in the wide zone are not learned, even when clear, as they may be the person's
      // shadow. What was learned there earlier stays.
      if (clear && (!wide_[gy * GW + gx] || !dark)) {
        std::copy_n(camera, 4, learned);
        learnedFlags_[at] = 1;
      }
      float k = 0;
      if (learnedFlags_[at]) {
        const float sx = std::clamp((px + 0.5f) * GW / pw - 0.5f, 0.0f, 254.999f);
        const int x0 = static_cast<int>(sx), y0 = static_cast<int>(sy);
        const float fx = sx - x0, fy = sy - y0;
        const float* s0 = smooth_.data() + static_cast<size_t>(y0) * GW + x0;
        const float s = (s0[0] * (1 - fx) + s0[1] * fx) * (1 - fy) + (s0[GW] * (1 - fx) + s0[GW + 1] * fx) * fy;
        // Smoothed coverage of 0.5 or less gives no learned pixel, 0.98 or more gives it whole,
        // and 0.74 enters the curve at its middle. This hides the seam between learned pixels and
        // room colour.
        k = SmoothStep(std::clamp((s - 0.5f) / 0.48f, 0.0f, 1.0f));
      }
      uint8_t* out = platePixels_.data() + at * 4;
      if (k > 0.995f) {
        std::copy_n(learned, 3, out);
        out[3] = 255;
        continue;
      }
      const float colourX = std::clamp((px + 0.5f) * cw / pw - 0.5f, 0.0f, cw - 1.001f);
      const int cx0 = static_cast<int>(colourX), cy0 = static_cast<int>(colourY);
      const float fx = colourX - cx0, fy = colourY - cy0;
      const float* c00 = colourCells_.data() + (static_cast<size_t>(cy0) * cw + cx0) * 4;
      const float* c10 = c00 + 4;
      const float* c01 = c00 + static_cast<size_t>(cw) * 4;
      const float* c11 = c01 + 4;
      float mixed[4];
      for (int p = 0; p < 4; ++p)
        mixed[p] = (c00[p] * (1 - fx) + c10[p] * fx) * (1 - fy) + (c01[p] * (1 - fx) + c11[p] * fx) * fy;
      // The floor avoids a division by zero where no sample reached; the colour there fades to
      // black.
      const float count = std::max(mixed[3], 0.02f);
      for (int p = 0; p < 3; ++p)
        out[p] = static_cast<uint8_t>(std::clamp(learned[p] * k + mixed[p] / count * (1 - k), 0.0f, 255.0f));
      out[3] = 255;
    }
  }
  return resized || forget;
}
