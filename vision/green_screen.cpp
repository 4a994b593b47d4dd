// Green-screen keying: the person mask from the distance to the screen's chroma, and the
// screen's colour cast taken out of the picture.
#include <algorithm>
#include <cmath>

#include "platform/pool/pool.h"
#include "vision/smooth_step.h"
#include "vision/internal.h"

namespace {

constexpr int SampleColumns = 64, SampleRows = 36;
constexpr int MeasureEvery = 15;     // frames between two measurements of the screen colour
// Out of 64 × 36 = 2304 samples, so a screen needs 116 of them, about 5 % of the picture.
constexpr int MinScreenSamples = 115;
// On the 0 to 1 scale: the screen's channel must lead both others by at least 31 byte steps, as 30
// / 255 is about 0.118.
constexpr float ScreenMargin = 0.12f;

struct Chroma {
  float cb, cr;
};

// Each row of weights sums to 0, so a grey of any brightness has no chroma beyond rounding.
Chroma ChromaOf(float r, float g, float b) {
  return {-0.1687f * r - 0.3313f * g + 0.5f * b, 0.5f * r - 0.4187f * g - 0.0813f * b};
}

// The luma the key divides by, lifted so dark pixels do not blow the chroma up.
float KeyLuma(float r, float g, float b) { return 0.299f * r + 0.587f * g + 0.114f * b + 0.08f; }


}  // namespace

// Averages the samples that are clearly green or clearly blue. When too few are found, keyColour_
// keeps its old value but screenFound_ turns false, and Key stops there.
void GreenScreenKeyer::MeasureScreen(const uint8_t* pixels, int width, int height, int32_t colourChoice) {
  int greenCount = 0, blueCount = 0;
  double green[3] = {0, 0, 0}, blue[3] = {0, 0, 0};
  const size_t stride = static_cast<size_t>(width) * 4;
  for (int i = 0; i < SampleRows; ++i) {
    // Takes the middle of each sampling cell: at height 720 the rows run from 10 to 710, so no
    // clamp is needed.
    const int y = static_cast<int>((i + 0.5) * height / SampleRows);
    for (int j = 0; j < SampleColumns; ++j) {
      const int x = static_cast<int>((j + 0.5) * width / SampleColumns);
      const uint8_t* p = pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
      const float b = p[0] / 255.0f, g = p[1] / 255.0f, r = p[2] / 255.0f;
      if (g - std::max(r, b) > ScreenMargin) {
        ++greenCount;
        green[0] += r, green[1] += g, green[2] += b;
      }
      if (b - std::max(r, g) > ScreenMargin) {
        ++blueCount;
        blue[0] += r, blue[1] += g, blue[2] += b;
      }
    }
  }
  // Choice 2 forces blue and 1 forces green; any other value takes the colour with more samples,
  // green on a tie.
  const bool useBlue = colourChoice == 2 || (colourChoice != 1 && blueCount > greenCount);
  const int count = useBlue ? blueCount : greenCount;
  const double* sums = useBlue ? blue : green;
  // This test also keeps the division below from meeting a count of 0.
  screenFound_ = count > MinScreenSamples;
  if (screenFound_)
    for (int c = 0; c < 3; ++c) keyColour_[c] = static_cast<float>(sums[c] / count);
}

// The picture is changed in place, so the order matters: the screen is measured and the mask made
// from the untouched colours, and only then is the spill removed. When it returns false, the
// pixels, fineMask and grid are left as they were.
bool GreenScreenKeyer::Key(uint8_t* pixels, int width, int height, int32_t frameIndex, int32_t colourChoice,
                           float strength, float* fineMask, float* grid) {
  if (!pixels || width <= 0 || height <= 0) return false;
  // keyFrame_ starts at -100, so frame 0 measures at once, and so does an index that runs
  // backwards. A measurement that finds no screen also waits its 15 frames before the next.
  if (frameIndex - keyFrame_ >= MeasureEvery || keyFrame_ > frameIndex) {
    keyFrame_ = frameIndex;
    MeasureScreen(pixels, width, height, colourChoice);
  }
  if (!screenFound_) return false;

  const float kr = keyColour_[0], kg = keyColour_[1], kb = keyColour_[2];
  const Chroma key = ChromaOf(kr, kg, kb);
  const float keyLuma = KeyLuma(kr, kg, kb);
  const float keyCb = key.cb / keyLuma, keyCr = key.cr / keyLuma;
  // The key's own distance from grey sets the scale of the thresholds. The floor keeps band above
  // 0 for a nearly grey key, since the mask divides by it.
  const float K = std::max(std::hypot(keyCb, keyCr), 0.05f);
  const float s = std::clamp(std::isfinite(strength) ? strength : 0.0f, 0.0f, 1.0f);
  // At strength 0.5 the mask is 0 up to 0.35 K and full from 0.65 K; at strength 1 the limits are
  // 0.55 K and 0.85 K. A grey pixel lies at distance K unless the floor applies, so it stays with
  // the person even at full strength.
  const float r0 = (0.4f * s + 0.15f) * K;
  const float band = 0.3f * K;
  const float keyLength = std::max(std::hypot(key.cb, key.cr), 0.01f);
  const float uCb = key.cb / keyLength, uCr = key.cr / keyLength;
  const size_t stride = static_cast<size_t>(width) * 4;

  pool::ForRows(0, FineMaskHeight, 24, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      // The min guards against float rounding reaching one row past the picture.
      const int y = std::min(height - 1, static_cast<int>(static_cast<float>(height) * (i + 0.5f) / FineMaskHeight));
      const uint8_t* row = pixels + static_cast<size_t>(y) * stride;
      for (int j = 0; j < FineMaskWidth; ++j) {
        const int x = std::min(width - 1, static_cast<int>((j + 0.5f) * width / FineMaskWidth));
        const uint8_t* p = row + static_cast<size_t>(x) * 4;
        const float b = p[0] / 255.0f, g = p[1] / 255.0f, r = p[2] / 255.0f;
        const Chroma c = ChromaOf(r, g, b);
        const float l = KeyLuma(r, g, b);
        const float inverseLuma = 1.0f / l;
        // Dividing by luma lets a shaded part of the screen stay close to the key, where its plain
        // chroma would have shrunk with the light.
        const float dCb = c.cb * inverseLuma - keyCb, dCr = c.cr * inverseLuma - keyCr;
        const float d = std::sqrt(dCb * dCb + dCr * dCr);
        fineMask[static_cast<size_t>(i) * FineMaskWidth + j] = SmoothStep(std::clamp((d - r0) / band, 0.0f, 1.0f));
      }
    }
  });
  GridFromFineMask(fineMask, grid);

  // Spill: the part of each pixel's chroma along the key's direction is taken out. Worked in
  // byte units (the same sums, scaled by 255) so a pixel costs no divisions.
  const float tR = -0.1687f * uCb + 0.5f * uCr, tG = -0.3313f * uCb - 0.4187f * uCr, tB = 0.5f * uCb - 0.0813f * uCr;
  // Each band writes only its own picture rows. The mask pass has to be finished by now, because
  // it reads these same pixels.
  pool::ForRows(0, height, 16, [&](int begin, int end) {
    auto toByte = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
    for (int y = begin; y < end; ++y) {
      uint8_t* p = pixels + static_cast<size_t>(y) * stride;
      for (int x = 0; x < width; ++x, p += 4) {
        // Equal channels have no chroma at all; float noise must not make them move.
        if (p[0] == p[1] && p[1] == p[2]) continue;
        const float b = p[0], g = p[1], r = p[2];
        const float t = r * tR + g * tG + b * tB;
        // Chroma at right angles to the key's or pointing away from it holds no spill, so such
        // pixels keep their exact bytes.
        if (!(t > 0)) continue;
        const Chroma c = ChromaOf(r, g, b);
        const float cb = c.cb - t * uCb, cr = c.cr - t * uCr;
        // Without the 0.08 lift of KeyLuma, since this luma rebuilds the pixel and must keep its
        // brightness. With a pure green key, a pixel of pure green 255 loses all its chroma and
        // becomes grey at 0.587 × 255, stored as 149. The fourth byte is not touched.
        const float luma = 0.299f * r + 0.587f * g + 0.114f * b;
        p[2] = toByte(luma + 1.402f * cr);
        p[1] = toByte(luma - 0.344136f * cb - 0.714136f * cr);
        p[0] = toByte(luma + 1.772f * cb);
      }
    }
  });
  return true;
}
