// Cats: the cat tracker on its own thread (the finder's boxes, then the key points of each
// cat's face), and a cat's face measured from its two eyes and its nose in the Face the
// drawing code reads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "vision/onnx_session.h"

// Turns a camera picture into cats with two eyes, a nose and a score, and such a cat into the
// proportions of a Face. Each search runs through FindCats: the picture is scaled into the
// finder's planes, the finder's rows become boxes, and each box is cropped for the landmark model,
// whose points place two tighter crops. The worker posts the result, which LatestCats and
// Statistics read through WithPosted. Every search reuses the same tensors, so two searches must
// not overlap. MeasureCatFace stands apart and keeps no state.
Face MeasureCatFace(const CatLandmarks& cat) {
  const gfx::Point a = cat.firstEye, b = cat.secondEye, n = cat.nose;
  const float l = std::hypot(b.x - a.x, b.y - a.y);
  const float r = std::atan2(b.y - a.y, b.x - a.x);
  const float cosR = std::cos(r), sinR = std::sin(r);
  const gfx::Point m{(a.x + b.x) / 2, (a.y + b.y) / 2};
  // The nose's offset in the face's own frame: u along the eye line, v down the face.
  const float dx = n.x - m.x, dy = n.y - m.y;
  // Rotating by minus the roll makes the proportions below independent of how the head is tilted.
  const float u = dx * cosR + dy * sinR;
  const float v = -dx * sinR + dy * cosR;
  const float along = 0.75f * u, down = 0.75f * v;
  // A cat's nose sits close under its eyes; the mouth and chin hang at least this far below.
  const float depth = std::max(down, 0.4f * l);
  // Turns face-frame offsets back into picture coordinates, undoing the rotation above. With eyes
  // at (100,100) and (200,100) and the nose at (150,140), l is 100, down is 30 and depth is raised
  // to 40, so the nose lands at y 130, the mouth at 152 and the chin at 168.
  const auto at = [&](float p, float q) { return gfx::Point{m.x + p * cosR - q * sinR, m.y + p * sinR + q * cosR}; };

  Face face;
  face.leftEye = a;
  face.rightEye = b;
  // This is a step up the face's own axis, so the brows stay above the eyes when the head is
  // tilted.
  const gfx::Point browLift{0.28f * l * sinR, -0.28f * l * cosR};
  face.leftBrow = {a.x + browLift.x, a.y + browLift.y};
  face.rightBrow = {b.x + browLift.x, b.y + browLift.y};
  face.mouth = face.innerMouth = at(0.8f * along, 1.3f * depth);
  face.centre = at(0.3f * along, 0.09f * 1.7f * depth);
  face.nose = at(along, down);
  face.chin = at(0.6f * along, 1.7f * depth);
  face.eyeWidth = 0.45f * l;
  face.mouthWidth = 0.6f * l;
  face.mouthHeight = 0.2f * l;
  face.faceWidth = 2.2f * l;
  face.roll = r;
  // Three points say nothing about lids or brows, so these are constants and a blink doesn't show.
  face.eyeOpen = face.leftEyeOpen = face.rightEyeOpen = 0.3f;
  face.browRaise = 0.28f;
  return face;
}

namespace {

constexpr int Side = CatTracker::FinderSide;
constexpr int LandmarkSide = CatTracker::LandmarkSide;
constexpr int RowFloats = 85;  // box x, y, log width, log height, objectness, 80 classes
constexpr int CatClass = 15;
// One row per grid cell, 3549 in all. The grids fit strides 8, 16 and 32 only while Side is 416
// (416 / 8 = 52); DecodeCatBoxes derives its grids from Side, so the two must change together.
constexpr int Rows = (52 * 52) + (26 * 26) + (13 * 13);
constexpr float MinCatScore = 0.3f;
constexpr float Grey = 114;
constexpr int LandmarkPoints = 9;

// One bilinear sample of channel `channel` (BGRA byte index) at (x, y), both already within
// the picture.
float Bilinear(const CameraPicture& picture, float x, float y, int channel) {
  const int w = picture.width, h = picture.height;
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  // In the last column or row the neighbour is the pixel itself, which keeps the read inside the
  // picture.
  const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const size_t stride = static_cast<size_t>(w) * 4;
  const uint8_t* r0 = picture.pixels + static_cast<size_t>(y0) * stride;
  const uint8_t* r1 = picture.pixels + static_cast<size_t>(y1) * stride;
  const float top = r0[x0 * 4 + channel] * (1 - fx) + r0[x1 * 4 + channel] * fx;
  const float bottom = r1[x0 * 4 + channel] * (1 - fx) + r1[x1 * 4 + channel] * fx;
  return top * (1 - fy) + bottom * fy;
}

}  // namespace

float SampleCatFinderInput(const CameraPicture& picture, float* planes) {
  const int w = picture.width, h = picture.height;
  // The smaller ratio fits the whole picture in without distortion, against the top left corner.
  // At 1280x720 and a Side of 416 it is 0.325, so the picture fills 234 rows and the rest turns
  // grey.
  const float scale = std::min(static_cast<float>(Side) / static_cast<float>(w),
                               static_cast<float>(Side) / static_cast<float>(h));
  constexpr size_t Plane = static_cast<size_t>(Side) * Side;
  const float maxX = static_cast<float>(w - 1), maxY = static_cast<float>(h - 1);
  for (int i = 0; i < Side; ++i) {
    // The half pixels line up pixel centres rather than corners; without them each box would be
    // slightly shifted.
    const float y = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
    for (int j = 0; j < Side; ++j) {
      const float x = (static_cast<float>(j) + 0.5f) / scale - 0.5f;
      const size_t at = static_cast<size_t>(i) * Side + j;
      if (!(x < static_cast<float>(w) && y < static_cast<float>(h))) {
        planes[at] = planes[Plane + at] = planes[2 * Plane + at] = Grey;
        continue;
      }
      const float cx = std::clamp(x, 0.0f, maxX), cy = std::clamp(y, 0.0f, maxY);
      for (int c = 0; c < 3; ++c) planes[c * Plane + at] = Bilinear(picture, cx, cy, c);  // B, G, R
    }
  }
  return scale;
}

// Expects the scale SampleCatFinderInput returned for the same picture, and gives boxes in picture
// pixels, best score first.
std::vector<CatBox> DecodeCatBoxes(const float* rows, float scale) {
  std::vector<CatBox> boxes;
  int k = 0;
  // The row index k runs on across the three grids, so this order must be the order of the model's
  // output.
  for (const int stride : {8, 16, 32}) {
    const int cells = Side / stride;
    const float s = static_cast<float>(stride);
    // A box is at most as large as the input: the logarithms of its size are capped there.
    const float maxLog = std::log(static_cast<float>(cells));
    for (int cell = 0; cell < cells * cells; ++cell, ++k) {
      const float* row = rows + static_cast<size_t>(k) * RowFloats;
      const float score = row[4] * row[5 + CatClass];
      // Written as a negation so that a NaN score is dropped too.
      if (!(score > MinCatScore) || !std::all_of(row, row + 4, [](float v) { return std::isfinite(v); })) continue;
      const float c = static_cast<float>(cell % cells), r = static_cast<float>(cell / cells);
      // Offsets count in cells from the cell's corner. At stride 8, cell 53 is column 1, row 1; an
      // offset of 0.5 gives 12 input pixels, or about 37 picture pixels at scale 0.325.
      const float cx = s * (c + row[0]) / scale, cy = s * (r + row[1]) / scale;
      const float halfW = s * std::exp(std::min(row[2], maxLog)) / scale / 2;
      const float halfH = s * std::exp(std::min(row[3], maxLog)) / scale / 2;
      boxes.push_back({cx - halfW, cy - halfH, cx + halfW, cy + halfH, score});
    }
  }
  std::stable_sort(boxes.begin(), boxes.end(), [](const CatBox& a, const CatBox& b) { return a.score > b.score; });
  std::vector<CatBox> accepted;
  const auto area = [](const CatBox& b) { return (b.x1 - b.x0) * (b.y1 - b.y0); };
  for (const CatBox& box : boxes) {
    if (accepted.size() >= CatTracker::MaxCats) break;
    const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&](const CatBox& a) {
      const float ow = std::min(box.x1, a.x1) - std::max(box.x0, a.x0);
      const float oh = std::min(box.y1, a.y1) - std::max(box.y0, a.y0);
      // Overlap is measured against the smaller box, so a 100x100 box inside a 300x300 one is
      // dropped, though it covers only a ninth of it.
      return ow > 0 && oh > 0 && ow * oh > 0.4f * std::min(area(box), area(a));
    });
    if (!overlaps) accepted.push_back(box);
  }
  return accepted;
}

// Samples a square of side size, in picture pixels, centred on (cx, cy). Where it reaches past the
// picture, the border pixels repeat.
void SampleCatLandmarkInput(const CameraPicture& picture, float cx, float cy, float size, float* planes) {
  constexpr size_t Plane = static_cast<size_t>(LandmarkSide) * LandmarkSide;
  const float maxX = static_cast<float>(picture.width - 1), maxY = static_cast<float>(picture.height - 1);
  for (int i = 0; i < LandmarkSide; ++i) {
    const float y = std::clamp(((static_cast<float>(i) + 0.5f) / LandmarkSide - 0.5f) * size + cy - 0.5f, 0.0f, maxY);
    for (int j = 0; j < LandmarkSide; ++j) {
      const float x =
          std::clamp(((static_cast<float>(j) + 0.5f) / LandmarkSide - 0.5f) * size + cx - 0.5f, 0.0f, maxX);
      const size_t at = static_cast<size_t>(i) * LandmarkSide + j;
      // Unlike the finder's input, this one is in R, G, B order and scaled to 0..1.
      for (int c = 0; c < 3; ++c) planes[c * Plane + at] = Bilinear(picture, x, y, 2 - c) / 255.0f;  // R, G, B
    }
  }
}

struct CatTracker::Tensors {
  ort::FloatTensor finderInput{1, 3, Side, Side};
  ort::FloatTensor finderOutput{1, Rows, RowFloats};
  ort::FloatTensor landmarkInput{1, 3, LandmarkSide, LandmarkSide};
  ort::FloatTensor landmarkOutput{1, LandmarkPoints * 2};
};

// The newest search's cats, when they were found, and the counts.
struct CatTracker::Answer {
  std::vector<CatLandmarks> cats;
  // So far in the past that LatestCats returns nothing until a first search is posted.
  double time = -1e300;
  double lastSearchMs = 0;
  int32_t searches = 0;
};

CatTracker::CatTracker(std::unique_ptr<ModelSession> finder, std::unique_ptr<ModelSession> landmarks,
                       VisionClock clock)
    : finder_(std::move(finder)), landmarks_(std::move(landmarks)), clock_(std::move(clock)),
      tensors_(std::make_unique<Tensors>()) {
  // Created last, because its callbacks use the models and tensors through this.
  worker_ = std::make_unique<PictureWorker<Answer>>(
      "the cat thread", PictureWorker<Answer>::Rules{HandOverEveryMs, true}, clock_,
      [this](const CameraPicture& picture) { return Search(picture); },
      [this](Answer& posted, Answer&& found, double searchMs) {
        posted.cats = std::move(found.cats);
        posted.lastSearchMs = searchMs;
        ++posted.searches;
        // Age counts from the end of the search, not from when the picture was taken.
        posted.time = clock_();
      });
}

CatTracker::~CatTracker() = default;

bool CatTracker::HandOver(const CameraPicture& picture) { return worker_->HandOver(picture); }

std::vector<CatLandmarks> CatTracker::LatestCats(double now) {
  return worker_->WithPosted([&](const Answer& posted) {
    // The caller gets its own copy. now must come from the same clock as clock_, or the age means
    // nothing.
    return now - posted.time > StaleMs ? std::vector<CatLandmarks>{} : posted.cats;
  });
}

void CatTracker::Statistics(double& lastSearchMs, int32_t& searches) {
  worker_->WithPosted([&](const Answer& posted) {
    lastSearchMs = posted.lastSearchMs;
    searches = posted.searches;
  });
}

// A failure becomes an empty answer instead of an exception leaving the callback.
CatTracker::Answer CatTracker::Search(const CameraPicture& picture) {
  Answer answer;
  try {
    answer.cats = FindCats(picture);
  } catch (const std::exception& error) {
    // The cats vanish until a search succeeds.
    Log("cats: the models failed: %s", error.what());
    answer.cats.clear();
  }
  return answer;
}

void CatTracker::Landmarks(const CameraPicture& picture, float cx, float cy, float size,
                           std::array<gfx::Point, 9>& points) {
  Tensors& t = *tensors_;
  SampleCatLandmarkInput(picture, cx, cy, size, t.landmarkInput.Data());
  landmarks_->Run({"input"}, {&t.landmarkInput}, {"output"}, {&t.landmarkOutput});
  const float* out = t.landmarkOutput.Data();
  // Outputs are fractions of the crop: 0.75 in a square of 200 centred on 300 is 350 in the
  // picture.
  for (int k = 0; k < LandmarkPoints; ++k)
    points[k] = {(out[2 * k] - 0.5f) * size + cx, (out[2 * k + 1] - 0.5f) * size + cy};
}

std::vector<CatLandmarks> CatTracker::FindCats(const CameraPicture& picture) {
  Tensors& t = *tensors_;
  const float scale = SampleCatFinderInput(picture, t.finderInput.Data());
  finder_->Run({"images"}, {&t.finderInput}, {"output"}, {&t.finderOutput});
  std::vector<CatLandmarks> cats;
  // A NaN would pass through the clamp in the next crop and reach Bilinear's cast to int, which is
  // undefined.
  const auto finite = [](const std::array<gfx::Point, 9>& points) {
    return std::all_of(points.begin(), points.end(), [](gfx::Point p) { return std::isfinite(p.x) && std::isfinite(p.y); });
  };
  for (const CatBox& box : DecodeCatBoxes(t.finderOutput.Data(), scale)) {
    std::array<gfx::Point, 9> points;
    Landmarks(picture, (box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2, std::max(box.x1 - box.x0, box.y1 - box.y0),
              points);
    // Twice more on the square around the points found, which fits the face better.
    bool usable = finite(points);
    for (int pass = 0; pass < 2 && usable; ++pass) {
      float x0 = points[0].x, x1 = x0, y0 = points[0].y, y1 = y0;
      for (const gfx::Point& p : points) {
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
      }
      // The factor leaves a margin around the points, so points spanning 80 by 60 give a square of
      // 128. The floor of 16 keeps bunched points from shrinking the crop to nothing.
      Landmarks(picture, (x0 + x1) / 2, (y0 + y1) / 2, std::max(16.0f, 1.6f * std::max(x1 - x0, y1 - y0)), points);
      usable = finite(points);
    }
    if (!usable) continue;
    gfx::Point first = points[0], second = points[1];
    // Eyes go left to right in the picture, which keeps the roll in MeasureCatFace within a
    // quarter turn either way; swapped eyes would turn the face upside down.
    if (second.x < first.x) std::swap(first, second);
    // Eyes 6 pixels apart or less are dropped, as every size in MeasureCatFace scales with that
    // distance.
    if (std::hypot(second.x - first.x, second.y - first.y) > 6) cats.push_back({first, second, points[2], box.score});
  }
  return cats;
}
