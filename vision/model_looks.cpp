// The model looks: the face cut out of the camera picture as a steadied 256 × 256 square,
// run through the look's model, and the model's change laid back through a soft face mask.
// The change is steadied too: it follows the model only where the face moved, and holds
// through a blink, so the look does not shimmer.
#include <algorithm>
#include <cmath>

#include "platform/pool/pool.h"
#include "vision/onnx_session.h"
#include "vision/polygon_fill.h"

namespace {

constexpr int Side = ModelLooks::Side;
constexpr int Cells = Side * Side;
constexpr double FreshAfterMs = 300;   // a pause longer than this starts the steadying afresh
constexpr float CropEyeSpans = 2.7f;   // the square's side in eye-corner distances
constexpr int BlurRadius = 18;         // ceil(3σ) of σ = 256 / 45
constexpr float BlurDenominator = 64.726906f;  // 2σ²
constexpr int RowGrain = 16;

constexpr int NosePoints[] = {6, 197, 195, 5, 4, 1, 2, 98, 327, 48, 278, 64, 294, 129, 358};
constexpr int FirstCorner = 33, SecondCorner = 263;

const char* DisplayName(int32_t look) { return look == OldAge ? "Old age" : "Bold Glamour"; }

// The position must lie within 0 .. Side − 1, which callers check: the cast is a floor only from 0
// up, and only the next cell is held at the edge.
inline float Bilinear(const float* plane, float x, float y) {
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = std::min(x0 + 1, Side - 1), y1 = std::min(y0 + 1, Side - 1);
  const float fx = x - x0, fy = y - y0;
  const float top = plane[y0 * Side + x0] + (plane[y0 * Side + x1] - plane[y0 * Side + x0]) * fx;
  const float bottom = plane[y1 * Side + x0] + (plane[y1 * Side + x1] - plane[y1 * Side + x0]) * fx;
  return top + (bottom - top) * fy;
}

float Distance(gfx::Point a, gfx::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

// Made at the first run and reused, so a frame allocates no tensors. The values lie in planes, one
// whole channel after another, hence the c * Cells + cell indexing in Run.
struct ModelLooks::Tensors {
  ort::FloatTensor input{1, 3, Side, Side};
  ort::FloatTensor masculine{1};
  ort::FloatTensor output{3, Side, Side};
};

ModelLooks::ModelLooks(FaceModels& models, std::filesystem::path folder, VisionClock clock)
    : models_(models), folder_(std::move(folder)), clock_(std::move(clock)) {}

ModelLooks::~ModelLooks() = default;

// Fresh Model values also clear `tried`, so the next use of a look opens its file again.
void ModelLooks::Release() {
  look_ = Model{};
  parked_ = Model{};
  tensors_.reset();
}

bool ModelLooks::LoadLookModel() {
  if (look_.tried) return look_.session != nullptr;
  // Set before the file is opened, so a model that fails is tried and logged once rather than on
  // each frame.
  look_.tried = true;
  const char* name = DisplayName(lookInUse_);
  try {
    look_.session = models_.OpenModel(folder_ / (lookInUse_ == OldAge ? "old.onnx" : "glam.onnx"));
    // A second input is taken to be the masculine switch, which Run then passes by name.
    look_.hasMasculine = look_.session->InputCount() >= 2;
    Log("%s model loaded%s", name, look_.hasMasculine ? " (follows Feminine / Masculine)" : "");
  } catch (const OnnxError& error) {
    Log("%s model not loaded: %s", name, error.what());
    look_.session.reset();
    return false;
  }
  return true;
}

void ModelLooks::ApplyModelLook(uint8_t* pixels, int width, int height, const FaceMesh& mesh, bool masculine,
                                int32_t look, float strength) {
  if ((look != BoldGlamour && look != OldAge) || !pixels || width <= 0 || height <= 0) return;
  // There are just two looks, so the parked slot always belongs to the other one and a swap brings
  // back its session. At the very first look both slots are empty.
  if (look != lookInUse_) {
    // Each model stays loaded while the other is in use.
    std::swap(look_, parked_);
    lookInUse_ = look;
    // An empty previous input makes the next Run start afresh, so one look's change never blends
    // into the other's.
    lookPrevInput_.clear();
    eyeBaseline_ = 0;
    hasCrop_ = false;
  }
  const float s = std::min(strength, look == OldAge ? 1.5f : 1.0f);
  // Written as a negated test so that a NaN strength is refused too. It comes before the load, so
  // a look at zero strength does not open its model.
  if (!(s >= 0.005f)) return;
  if (!LoadLookModel()) return;
  const double started = NowMilliseconds();
  try {
    // Only completed runs count. The cost is timed with NowMilliseconds, while clock_ serves the
    // steadying alone.
    if (Run(pixels, width, height, mesh, masculine, s, clock_())) {
      stats_.milliseconds += NowMilliseconds() - started;
      ++stats_.runs;
    }
  } catch (const OnnxError& error) {
    // The sessions run before the first pixel is written, so an error from them leaves the picture
    // whole.
    Log("%s: %s", DisplayName(look), error.what());
  }
}

// The steps depend on each other: steady the crop, sample it, run the model, steady the change,
// build the mask, then write. Sampling has to finish before writing because both use the same
// pixels.
bool ModelLooks::Run(uint8_t* pixels, int width, int height, const FaceMesh& mesh, bool masculine, float s, double now) {
  const auto& points = mesh.points;
  gfx::Point p = points[FirstCorner], q = points[SecondCorner];
  // Ordering the corners by x keeps the angle within −90° to 90°, so the crop is not turned upside
  // down when the mesh's first corner lies on the right.
  if (q.x < p.x) std::swap(p, q);
  float d = Distance(p, q);
  // Too small a face, or a NaN distance, leaves before the steadying state changes.
  if (!(d >= 12)) return false;
  float angle = std::atan2(q.y - p.y, q.x - p.x);
  // The centre moves from the eye line down the face, at right angles to that line. Corners at
  // (100, 100) and (200, 100) give d = 100, a centre of (150, 135) and a square 270 pixels wide.
  gfx::Point centre{(p.x + q.x) / 2 - std::sin(angle) * 0.35f * d, (p.y + q.y) / 2 + std::cos(angle) * 0.35f * d};

  // The crop follows small moves slowly and large ones at once.
  if (hasCrop_ && now - lastLookRun_ < FreshAfterMs) {
    // The largest of the relative size change, the turn in radians and the shift in eye spans
    // decides, so any one of them can make the crop catch up.
    const float e = std::max({std::abs(d - cropSize_) / d, std::abs(angle - cropAngle_),
                              Distance(centre, cropCentre_) / d});
    // With e at 0.01 the crop moves 15% of the way, at 0.05 it moves 57%, and from about 0.086 it
    // jumps all the way.
    const float f = std::min(1.0f, 12 * std::max(0.0f, e - 0.015f) + 0.15f);
    centre = {cropCentre_.x + (centre.x - cropCentre_.x) * f, cropCentre_.y + (centre.y - cropCentre_.y) * f};
    angle = cropAngle_ + (angle - cropAngle_) * f;
    d = cropSize_ + (d - cropSize_) * f;
  }
  // The steadied values are stored, not the measured ones, so small moves that add up to a drift
  // grow in e until the crop follows faster.
  cropCentre_ = centre;
  cropAngle_ = angle;
  cropSize_ = d;
  hasCrop_ = true;

  if (!tensors_) tensors_ = std::make_unique<Tensors>();
  float* input = tensors_->input.Data();
  // Crop cells per picture pixel: an eye span of 100 gives 256 / 270, about 0.95. Dividing by k
  // goes from cells to pixels and multiplying goes back.
  const float k = Side / (CropEyeSpans * d);
  const float cosA = std::cos(angle), sinA = std::sin(angle);
  pool::ForRows(0, Side, RowGrain, [&](int begin, int end) {
    for (int i = begin; i < end; ++i)
      for (int j = 0; j < Side; ++j) {
        const float u = (j + 0.5f - Side / 2) / k, v = (i + 0.5f - Side / 2) / k;
        // Pixel centres lie at half positions, hence the − 0.5 before the cast. The clamp repeats
        // the border pixels where the square hangs over the picture's edge.
        const float x = std::clamp(centre.x + u * cosA - v * sinA - 0.5f, 0.0f, static_cast<float>(width - 1));
        const float y = std::clamp(centre.y + u * sinA + v * cosA - 0.5f, 0.0f, static_cast<float>(height - 1));
        const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
        const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
        const float fx = x - x0, fy = y - y0;
        const uint8_t* a = pixels + (static_cast<size_t>(y0) * width + x0) * 4;
        const uint8_t* b = pixels + (static_cast<size_t>(y0) * width + x1) * 4;
        const uint8_t* c = pixels + (static_cast<size_t>(y1) * width + x0) * 4;
        const uint8_t* e = pixels + (static_cast<size_t>(y1) * width + x1) * 4;
        for (int channel = 0; channel < 3; ++channel) {
          const int byte = 2 - channel;  // BGRA to planes R, G, B
          const float top = a[byte] + (b[byte] - a[byte]) * fx, bottom = c[byte] + (e[byte] - c[byte]) * fx;
          // Rounded to the nearest byte value (it is never negative, so a truncation is a floor).
          input[channel * Cells + i * Side + j] = static_cast<float>(static_cast<int>(top + (bottom - top) * fy + 0.5f)) * (1.0f / 255);
        }
      }
  });

  tensors_->masculine.Data()[0] = masculine ? 1.0f : 0.0f;
  if (look_.hasMasculine)
    look_.session->Run({"image", "masculine"}, {&tensors_->input, &tensors_->masculine}, {"out"}, {&tensors_->output});
  else
    look_.session->Run({"image"}, {&tensors_->input}, {"out"}, {&tensors_->output});

  // Afresh means the first run, the first after a change of look, or one after a pause; the stored
  // change then no longer fits the face.
  const bool fresh = lookPrevInput_.size() != static_cast<size_t>(3 * Cells) || now - lastLookRun_ > FreshAfterMs;
  if (fresh) {
    lookPrevInput_.assign(3 * Cells, 0.0f);
    lookDelta_.assign(3 * Cells, 0.0f);
  }

  // A blink would bake closed lids into the change: the change holds while the eyes are
  // much less open than usual, and for two frames after.
  const float widths = Distance(points[33], points[133]) + Distance(points[263], points[362]);
  const float openings = Distance(points[159], points[145]) + Distance(points[386], points[374]);
  // Both eyes together, relative to their widths, so moving nearer to the camera does not look
  // like opening the eyes.
  const float opening = openings / std::max(1.0f, widths);
  if (fresh || eyeBaseline_ == 0) eyeBaseline_ = opening;
  // Read before the counter is changed below. A closed frame sets it to 2, the next two open
  // frames find 2 and 1 and are held, and the third finds 0.
  const bool held = blinkHold_ > 0;
  // With a usual opening of 0.30, the eyes count as closed below 0.195.
  const bool closed = opening < 0.65f * eyeBaseline_;
  if (closed) {
    blinkHold_ = 2;
  } else {
    // The baseline rises quickly and sinks slowly, so narrowed eyes hardly lower it: from 0.30, an
    // opening of 0.40 gives 0.32, while 0.25 gives 0.2995. Closed frames do not enter it at all.
    eyeBaseline_ += (opening - eyeBaseline_) * (opening > eyeBaseline_ ? 0.2f : 0.01f);
    blinkHold_ = std::max(0, blinkHold_ - 1);
  }
  // A fresh start has no earlier change to hold, so it takes the model's output even with closed
  // eyes.
  const bool blinking = !fresh && (closed || held);

  const float* output = tensors_->output.Data();
  float* delta = lookDelta_.data();
  float* previous = lookPrevInput_.data();
  pool::ForRows(0, Side, RowGrain, [&](int begin, int end) {
    for (int cell = begin * Side; cell < end * Side; ++cell) {
      float change = 0;
      for (int c = 0; c < 3; ++c) change = std::max(change, std::abs(input[c * Cells + cell] - previous[c * Cells + cell]));
      // Camera noise up to 0.06 lets the change move only 12% of the way; a difference of 0.10
      // gives 44%, and 0.17 or more takes the new change whole. During a blink nothing moves.
      const float w = fresh ? 1.0f : blinking ? 0.0f : std::min(1.0f, 0.12f + 8 * std::max(0.0f, change - 0.06f));
      for (int c = 0; c < 3; ++c) {
        const int n = c * Cells + cell;
        // Rounded to byte steps in the same way as the input, so a cell the model leaves alone
        // gives a change of exactly 0.
        const float o = static_cast<float>(static_cast<int>(std::clamp(output[n], 0.0f, 1.0f) * 255 + 0.5f)) * (1.0f / 255);
        // What is steadied is the difference between output and input, not the output picture. The
        // current frame's own detail therefore stays sharp and does not trail behind the face.
        delta[n] += (o - input[n] - delta[n]) * w;
        // Updated even while the change is held, so the next comparison is with the frame just
        // before it.
        previous[n] = input[n];
      }
    }
  });
  // Reached only when the model has run, so a series of failed runs ages like a pause and leads to
  // a fresh start.
  lastLookRun_ = now;

  // The mask gets the same steadied centre, angle and scale as the sampling, so its cells line up
  // with those of the change.
  MakeMask(mesh, centre, angle, k);

  // Back into the frame over the square that holds the crop's circle, cut to the box of the
  // frame pixels that the mask's cells reach.
  const float reach = Side / 2 * 1.4143f / k;
  float left = centre.x - reach, right = centre.x + reach, top = centre.y - reach, bottom = centre.y + reach;
  // Nothing to draw, yet the model ran, so the run still counts in the stats.
  if (maskBox_[0] > maskBox_[2]) return true;  // an empty mask
  float boxLeft = 1e30f, boxRight = -1e30f, boxTop = 1e30f, boxBottom = -1e30f;
  // The box is widened by one cell because Bilinear also blends in neighbours just outside it. All
  // four corners are turned back into the picture, as a rotated box can have its extremes at any
  // of them.
  for (float u : {maskBox_[0] - 1.0f, maskBox_[2] + 1.0f})
    for (float v : {maskBox_[1] - 1.0f, maskBox_[3] + 1.0f}) {
      const float du = (u - 127.5f) / k, dv = (v - 127.5f) / k;
      const float x = centre.x + du * cosA - dv * sinA, y = centre.y + du * sinA + dv * cosA;
      boxLeft = std::min(boxLeft, x), boxRight = std::max(boxRight, x), boxTop = std::min(boxTop, y), boxBottom = std::max(boxBottom, y);
    }
  left = std::max(left, boxLeft), right = std::min(right, boxRight), top = std::max(top, boxTop), bottom = std::min(bottom, boxBottom);
  // The ends are exclusive, hence the + 1. For a face wholly outside the picture the clamps leave
  // an empty range.
  const int x0 = std::clamp(static_cast<int>(std::floor(left)), 0, width),
            x1 = std::clamp(static_cast<int>(std::ceil(right)) + 1, 0, width);
  const int y0 = std::clamp(static_cast<int>(std::floor(top)), 0, height),
            y1 = std::clamp(static_cast<int>(std::ceil(bottom)) + 1, 0, height);
  const float* mask = lookMask_.data();
  pool::ForRows(y0, y1, RowGrain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      uint8_t* row = pixels + static_cast<size_t>(y) * width * 4;
      const float dy = y + 0.5f - centre.y;
      for (int x = x0; x < x1; ++x) {
        const float dx = x + 0.5f - centre.x;
        // The inverse of the sampling turn. Cell centres lie at half positions, so the middle is
        // 128 − 0.5.
        const float U = (dx * cosA + dy * sinA) * k + 127.5f, V = (dy * cosA - dx * sinA) * k + 127.5f;
        // Keeps positions within Bilinear's range; the negated form skips NaN as well.
        if (!(U >= 0 && U <= Side - 1 && V >= 0 && V <= Side - 1)) continue;
        const float m = Bilinear(mask, U, V) * s;
        if (m < 0.002f) continue;
        uint8_t* pixel = row + static_cast<size_t>(x) * 4;
        for (int c = 0; c < 3; ++c) {
          // Rounded half up from an offset that keeps the sum positive (a truncation is then a floor).
          const float value = pixel[2 - c] + Bilinear(delta + c * Cells, U, V) * m * 255;
          // A value of 99.6 becomes 356.1, is cut to 356 and ends as 100. The clamp takes care of
          // changes that leave the byte range.
          pixel[2 - c] = static_cast<uint8_t>(std::clamp(static_cast<int>(value + 256.5f) - 256, 0, 255));
        }
      }
    }
  });
  return true;
}

// Where the change applies: the face oval drawn in a little, the nose kept mostly its own for
// Old age, the eyes half their own for Bold Glamour, blurred soft.
void ModelLooks::MakeMask(const FaceMesh& mesh, gfx::Point centre, float angle, float k) {
  const float cosA = std::cos(angle), sinA = std::sin(angle);
  // Picture to crop with cell edges at whole numbers, so there is no half-cell shift here; the
  // ellipse test adds 0.5 to reach a cell's centre instead.
  const auto inCrop = [&](int index) {
    const float dx = mesh.points[index].x - centre.x, dy = mesh.points[index].y - centre.y;
    return gfx::Point{(dx * cosA + dy * sinA) * k + Side / 2, (dy * cosA - dx * sinA) * k + Side / 2};
  };
  lookMask_.assign(Cells, 0.0f);
  lookScratch_.resize(Cells);
  std::array<gfx::Point, MeshFaceOval.size()> oval;
  gfx::Point mean;
  for (size_t i = 0; i < oval.size(); ++i) {
    oval[i] = inCrop(MeshFaceOval[i]);
    mean.x += oval[i].x / oval.size(), mean.y += oval[i].y / oval.size();
  }
  // Each outline point moves 5% towards the mean, from 100 cells away to 95, which leaves room for
  // the blur to fade near the face's edge.
  for (gfx::Point& point : oval) point = {mean.x + 0.95f * (point.x - mean.x), mean.y + 0.95f * (point.y - mean.y)};
  std::vector<float> crossings;
  ScanFillPolygons({oval}, Side, Side, crossings, [&](int y, int begin, int end) {
    std::fill(lookMask_.begin() + y * Side + begin, lookMask_.begin() + y * Side + end, 1.0f);
  });

  // Cells already in the mask inside an ellipse (radii along x and y) take a value.
  const auto ellipse = [&](gfx::Point middle, float rx, float ry, float value) {
    if (!(rx > 0 && ry > 0)) return;
    const int top = std::max(0, static_cast<int>(std::floor(middle.y - ry))), bottom = std::min(Side, static_cast<int>(std::ceil(middle.y + ry)) + 1);
    const int left = std::max(0, static_cast<int>(std::floor(middle.x - rx))), right = std::min(Side, static_cast<int>(std::ceil(middle.x + rx)) + 1);
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        const float u = (x + 0.5f - middle.x) / rx, v = (y + 0.5f - middle.y) / ry;
        float& cell = lookMask_[y * Side + x];
        if (u * u + v * v <= 1 && cell > 0) cell = value;
      }
  };
  struct Box {
    float left = 1e30f, right = -1e30f, top = 1e30f, bottom = -1e30f;
    void Add(gfx::Point p) { left = std::min(left, p.x), right = std::max(right, p.x), top = std::min(top, p.y), bottom = std::max(bottom, p.y); }
    float Width() const { return right - left; }
    float Height() const { return bottom - top; }
    gfx::Point Middle() const { return {(left + right) / 2, (top + bottom) / 2}; }
  };
  if (lookInUse_ == OldAge) {
    Box nose;
    for (int index : NosePoints) nose.Add(inCrop(index));
    // Radii a little over half the box let the ellipse reach past the nose points; 30% of the
    // change remains there.
    ellipse(nose.Middle(), 0.62f * nose.Width(), 0.56f * nose.Height(), 0.3f);
  } else {
    for (std::span<const int> eye : {std::span<const int>(MeshFirstEye), std::span<const int>(MeshSecondEye)}) {
      Box box;
      for (int index : eye) box.Add(inCrop(index));
      const float w = box.Width();
      // Shifted up towards the brow and sized by the eye's width alone, so a blink does not shrink
      // it: a width of 40 cells gives radii of 34 and 24 and a shift of 4.8.
      if (w >= 2) ellipse({box.Middle().x, box.Middle().y - 0.12f * w}, 0.85f * w, 0.6f * w, 0.5f);
    }
  }

  // A Gaussian of σ = 256 / 45 cells, along rows into the scratch, then down columns back.
  std::array<float, 2 * BlurRadius + 1> weights;
  float total = 0;
  for (int m = -BlurRadius; m <= BlurRadius; ++m) total += weights[m + BlurRadius] = std::exp(-m * m / BlurDenominator);
  // Weights that sum to 1 keep the inside of the mask at its value and only soften the borders.
  for (float& w : weights) w /= total;
  pool::ForRows(0, Side, RowGrain, [&](int begin, int end) {
    std::array<float, Side + 2 * BlurRadius> padded;
    for (int y = begin; y < end; ++y) {
      const float* row = lookMask_.data() + y * Side;
      // The row is copied with its end cells repeated 18 times on each side, so the loops below
      // need no clamp per cell.
      for (int x = 0; x < Side + 2 * BlurRadius; ++x) padded[x] = row[std::clamp(x - BlurRadius, 0, Side - 1)];
      float* __restrict out = lookScratch_.data() + y * Side;
      for (int x = 0; x < Side; ++x) out[x] = 0;
      for (int m = 0; m <= 2 * BlurRadius; ++m) {
        const float w = weights[m];
        // The weight loop is outermost so that each inner loop is a plain sweep over a row.
        // __restrict promises that the two rows do not overlap, which holds because one lies in
        // the scratch or padding and the other in the target.
        const float* __restrict in = padded.data() + m;
        for (int x = 0; x < Side; ++x) out[x] += w * in[x];
      }
    }
  });
  // May start only when the first pass is complete: a row here reads scratch rows up to 18 away,
  // which other workers may have written.
  pool::ForRows(0, Side, RowGrain, [&](int begin, int end) {
    for (int y = begin; y < end; ++y) {
      float* __restrict out = lookMask_.data() + y * Side;
      for (int x = 0; x < Side; ++x) out[x] = 0;
      for (int m = -BlurRadius; m <= BlurRadius; ++m) {
        const float w = weights[m + BlurRadius];
        const float* __restrict in = lookScratch_.data() + std::clamp(y + m, 0, Side - 1) * Side;
        for (int x = 0; x < Side; ++x) out[x] += w * in[x];
      }
    }
  });
  // The cells that can reach the picture (m × strength ≥ 0.002 needs m above 0.001).
  maskBox_ = {Side, Side, -1, -1};
  // The box starts reversed, so a mask with no such cell keeps left above right, which Run checks.
  // At the highest strength, 1.5, the smallest useful weight is 0.002 / 1.5, about 0.0013, so
  // 0.001 loses nothing.
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x)
      if (lookMask_[y * Side + x] > 0.001f) {
        maskBox_[0] = std::min(maskBox_[0], x), maskBox_[1] = std::min(maskBox_[1], y);
        maskBox_[2] = std::max(maskBox_[2], x), maskBox_[3] = std::max(maskBox_[3], y);
      }
}

LookStats ModelLooks::TakeStats() {
  // Copied before the reset, so each call reports only the time and runs since the one before.
  const LookStats stats = stats_;
  stats_ = {};
  return stats;
}
