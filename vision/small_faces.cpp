// The small-face detector: face_detector_small.onnx on a 960 × 544 picture of the frame, on a
// thread of its own, so faces far from the camera are found without the engine waiting.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>
#include <utility>

#include "vision/onnx_session.h"

namespace {

constexpr int InW = SmallFaceDetector::InputWidth;
constexpr int InH = SmallFaceDetector::InputHeight;
constexpr size_t Plane = static_cast<size_t>(InW) * InH;
constexpr int Strides[3] = {8, 16, 32};
constexpr float MinScore = 0.7f;
constexpr float MinSize = 20.0f;

// The model gives one row of outputs per cell: with a 960 × 544 input that is 120 × 68 = 8160
// cells at stride 8, 2040 at 16 and 510 at 32.
int Cells(int stride) { return (InW / stride) * (InH / stride); }

}  // namespace

// Fits the whole frame into the top left of the input with one scale for both axes, so faces keep
// their proportions. `planes` must hold 3 × Plane floats; `left` and `right` are working memory
// for the source columns. A 1920 × 1080 frame gives scale 2 and fills 960 × 540, leaving the last
// four rows black.
float SampleSmallFaceInput(const CameraPicture& picture, float* planes, std::vector<int32_t>& left,
                           std::vector<int32_t>& right) {
  const int w = picture.width, h = picture.height;
  const float scale = std::max(static_cast<float>(w) / InW, static_cast<float>(h) / InH);
  const int columns = std::min(static_cast<int>(static_cast<float>(w) / scale), InW);
  const int rows = std::min(static_cast<int>(static_cast<float>(h) / scale), InH);
  // The caller reuses the tensor, so without this the unfilled margin could still show an earlier
  // picture of another shape.
  std::fill(planes, planes + 3 * Plane, 0.0f);
  // Shrinking by more than 1.5 would skip pixels with one sample: four are averaged.
  const bool fourSamples = scale > 1.5f;
  // Rounding in the float product can land on w itself, one past the last column; the clamp keeps
  // the read inside the row.
  const auto column = [&](float x) { return std::min(static_cast<int32_t>(x), w - 1); };
  const auto row = [&](float y) { return std::min(static_cast<int>(y), h - 1); };
  left.assign(InW, 0);
  right.assign(InW, 0);
  for (int x = 0; x < columns; ++x) {
    const float fx = static_cast<float>(x);
    if (fourSamples) {
      // The samples sit at a quarter and three quarters of the source span: at scale 2, input
      // column 0 averages source columns 0 and 1.
      left[x] = column(scale * (fx + 0.25f));
      right[x] = column(scale * (fx + 0.75f));
    } else {
      left[x] = right[x] = column(scale * (fx + 0.5f));
    }
  }
  const size_t stride = static_cast<size_t>(w) * 4;
  // The planes follow the frame's byte order, blue first, and keep the range 0..255.
  float* blue = planes;
  float* green = planes + Plane;
  float* red = planes + 2 * Plane;
  for (int y = 0; y < rows; ++y) {
    const float fy = static_cast<float>(y);
    const int top = fourSamples ? row(scale * (fy + 0.25f)) : row(scale * (fy + 0.5f));
    const int bottom = fourSamples ? row(scale * (fy + 0.75f)) : top;
    const uint8_t* upper = picture.pixels + static_cast<size_t>(top) * stride;
    const uint8_t* lower = picture.pixels + static_cast<size_t>(bottom) * stride;
    const size_t at = static_cast<size_t>(y) * InW;
    if (fourSamples) {
      for (int x = 0; x < columns; ++x) {
        const uint8_t* a = upper + left[x] * 4;
        const uint8_t* b = upper + right[x] * 4;
        const uint8_t* c = lower + left[x] * 4;
        const uint8_t* d = lower + right[x] * 4;
        blue[at + x] = static_cast<float>(a[0] + b[0] + c[0] + d[0]) * 0.25f;
        green[at + x] = static_cast<float>(a[1] + b[1] + c[1] + d[1]) * 0.25f;
        red[at + x] = static_cast<float>(a[2] + b[2] + c[2] + d[2]) * 0.25f;
      }
    } else {
      for (int x = 0; x < columns; ++x) {
        const uint8_t* a = upper + left[x] * 4;
        blue[at + x] = a[0];
        green[at + x] = a[1];
        red[at + x] = a[2];
      }
    }
  }
  // Multiplying a position in the input by this gives frame pixels; with no offset to add, the
  // decoder needs nothing else.
  return scale;
}

// Expects four arrays per stride, in the order class, object, box, key points, with 1, 1, 4 and 10
// floats per cell. Returns faces in frame pixels, best score first.
std::vector<SmallFace> DecodeSmallFaces(const std::array<const float*, 12>& outputs, float scale) {
  struct Find {
    float score;
    SmallFace face;
  };
  std::vector<Find> finds;
  for (int level = 0; level < 3; ++level) {
    const int s = Strides[level];
    const int perRow = InW / s;
    const float* cls = outputs[level * 4];
    const float* obj = outputs[level * 4 + 1];
    const float* box = outputs[level * 4 + 2];
    const float* kps = outputs[level * 4 + 3];
    const float f = scale * static_cast<float>(s);
    // A face is at most as wide as the picture: the logarithms of the size are capped there.
    const float maxLog = std::log(static_cast<float>(perRow));
    for (int k = 0; k < Cells(s); ++k) {
      // The geometric mean asks for both scores to be high: 0.9 and 0.4 give 0.6, which is
      // dropped.
      const float score = std::sqrt(std::clamp(cls[k], 0.0f, 1.0f) * std::clamp(obj[k], 0.0f, 1.0f));
      if (!(score >= MinScore)) continue;  // NaN too
      const float* b = box + static_cast<size_t>(k) * 4;
      const float* p = kps + static_cast<size_t>(k) * 10;
      // Just the first two key points are used below, so the other six values are not checked.
      if (!std::all_of(b, b + 4, [](float v) { return std::isfinite(v); }) ||
          !std::all_of(p, p + 4, [](float v) { return std::isfinite(v); }))
        continue;
      // Cells run row by row. At stride 8 and scale 2, cell 125 is column 5, row 1; offsets of 0.5
      // put its centre at 16 × 5.5 = 88, 16 × 1.5 = 24.
      const float c = static_cast<float>(k % perRow), r = static_cast<float>(k / perRow);
      SmallFace face;
      face.centreX = f * (b[0] + c);
      face.centreY = f * (b[1] + r);
      face.size = f * std::max(std::exp(std::min(b[2], maxLog)), std::exp(std::min(b[3], maxLog)));
      // Both points are relative to the same cell, so its column and row cancel out. The angle is
      // in radians, 0 when the points are level and positive when the second is lower.
      face.angle = std::atan2(f * (p[3] - p[1]), f * (p[2] - p[0]));
      if (!std::isfinite(face.centreX) || !std::isfinite(face.centreY) || !(face.size >= MinSize)) continue;
      finds.push_back({score, face});
    }
  }
  // Best first, so a weaker find never displaces a stronger one; equal scores keep their stride
  // and cell order, which makes the result repeatable.
  std::stable_sort(finds.begin(), finds.end(), [](const Find& a, const Find& b) { return a.score > b.score; });
  std::vector<SmallFace> accepted;
  for (const Find& find : finds) {
    if (accepted.size() >= SmallFaceDetector::MaxFinds) break;
    const SmallFace& f = find.face;
    const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&](const SmallFace& a) {
      // Finds from all strides compete here. With sizes 100 and 60 the limit is 50 pixels between
      // centres: 40 apart is the same face, 50 apart is two.
      return std::hypot(f.centreX - a.centreX, f.centreY - a.centreY) < 0.5f * std::max(f.size, a.size);
    });
    if (!overlaps) accepted.push_back(f);
  }
  return accepted;
}

// Buffers kept between searches. The order of `outputs` must match both the names given to Run and
// the indexing in DecodeSmallFaces.
struct SmallFaceDetector::Tensors {
  ort::FloatTensor input{1, 3, InH, InW};
  std::array<ort::FloatTensor, 12> outputs{
      ort::FloatTensor{1, Cells(8), 1},  ort::FloatTensor{1, Cells(8), 1},  ort::FloatTensor{1, Cells(8), 4},
      ort::FloatTensor{1, Cells(8), 10}, ort::FloatTensor{1, Cells(16), 1}, ort::FloatTensor{1, Cells(16), 1},
      ort::FloatTensor{1, Cells(16), 4}, ort::FloatTensor{1, Cells(16), 10}, ort::FloatTensor{1, Cells(32), 1},
      ort::FloatTensor{1, Cells(32), 1}, ort::FloatTensor{1, Cells(32), 4}, ort::FloatTensor{1, Cells(32), 10}};
  std::vector<int32_t> left, right;
};

// One search's finds (when it succeeded), or the finds not taken yet, with the counts.
struct SmallFaceDetector::Answer {
  std::vector<SmallFace> faces;
  // Tells a search that found no faces from one that failed or has already been taken.
  bool ready = false;
  SmallFaceStats stats;
};

SmallFaceDetector::SmallFaceDetector(std::unique_ptr<ModelSession> session)
    : session_(std::move(session)), tensors_(std::make_unique<Tensors>()) {
  worker_ = std::make_unique<PictureWorker<Answer>>(
      "the small-face thread", PictureWorker<Answer>::Rules{}, NowMilliseconds,
      [this](const CameraPicture& picture) { return Search(picture); },
      [](Answer& posted, Answer&& found, double searchMs) {
        // A newer success replaces finds not yet taken, even with an empty list; a failure leaves
        // them in place but is still counted below.
        if (found.ready) {
          posted.faces = std::move(found.faces);
          posted.ready = true;
        }
        ++posted.stats.searches;
        posted.stats.searchMs += searchMs;
        posted.stats.pictureMs += found.stats.pictureMs;
      });
}

SmallFaceDetector::~SmallFaceDetector() = default;

bool SmallFaceDetector::HandOver(const CameraPicture& picture) { return worker_->HandOver(picture); }

// Hands out each result once. On false `list` is untouched; true with an empty list means the
// search saw no faces.
bool SmallFaceDetector::TakeResults(std::vector<SmallFace>& list) {
  return worker_->WithPosted([&](Answer& posted) {
    if (!posted.ready) return false;
    list = std::move(posted.faces);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    posted.faces.clear();
    posted.ready = false;
    return true;
  });
}

SmallFaceStats SmallFaceDetector::TakeStats() {
  // Reading and resetting in one step means each total covers just the searches since the previous
  // call.
  return worker_->WithPosted([](Answer& posted) { return std::exchange(posted.stats, SmallFaceStats{}); });
}

SmallFaceDetector::Answer SmallFaceDetector::Search(const CameraPicture& picture) {
  Answer answer;
  const double start = NowMilliseconds();
  try {
    Tensors& t = *tensors_;
    const float scale = SampleSmallFaceInput(picture, t.input.Data(), t.left, t.right);
    // Taken before Run, so it measures the sampling alone and survives a failing model.
    answer.stats.pictureMs = NowMilliseconds() - start;
    auto& o = t.outputs;
    session_->Run({"input"}, {&t.input},
                  {"cls_8", "obj_8", "bbox_8", "kps_8", "cls_16", "obj_16", "bbox_16", "kps_16", "cls_32", "obj_32",
                   "bbox_32", "kps_32"},
                  {&o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7], &o[8], &o[9], &o[10], &o[11]});
    std::array<const float*, 12> data;
    for (size_t i = 0; i < o.size(); ++i) data[i] = o[i].Data();
    answer.faces = DecodeSmallFaces(data, scale);
    // Set last, so an exception in any earlier step leaves the answer marked as not ready.
    answer.ready = true;
  } catch (const std::exception& error) {
    Log("small faces: the model failed: %s", error.what());
  }
  return answer;
}
