// The face detector: the frame through a 128 × 128 picture, 896 fixed anchors, scores above
// one half kept strongest first, overlapping finds dropped.
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/pool/pool.h"
#include "vision/onnx_session.h"
#include "vision/picture_sampling.h"

namespace {

// The sampler and the mapping back into the frame both work from this side, and it must match the
// model's input and its 128-pixel offsets.
constexpr int InputSide = 128;
constexpr int RowFloats = 16;  // dx, dy, box width, box height, then six key points (x, y)
// How long a place passed to TurnDown keeps hiding finds, in the unit that clock_ returns.
constexpr double TurnedDownMilliseconds = 3000;
constexpr size_t MaxWithSmallFaces = 16;  // normal finds and small faces together

// 16 × 16 cells with 2 anchors each, then 8 × 8 cells with 6 each; rows outer, columns inner.
std::vector<gfx::Point> MakeAnchors() {
  std::vector<gfx::Point> anchors;
  anchors.reserve(FaceDetector::AnchorCount);
  // 16 × 16 × 2 = 512 anchors, then 8 × 8 × 6 = 384, 896 in all. The order must be that of the
  // model's output rows, because one index k picks the score, the box row and the anchor. Anchors
  // 0 and 1 both sit at 0.5 / 16 = 0.03125, anchor 512 at 0.5 / 8 = 0.0625.
  for (const auto& [cells, perCell] : {std::pair{16, 2}, std::pair{8, 6}})
    for (int y = 0; y < cells; ++y)
      for (int x = 0; x < cells; ++x)
        for (int k = 0; k < perCell; ++k)
          anchors.push_back({(static_cast<float>(x) + 0.5f) / static_cast<float>(cells),
                             (static_cast<float>(y) + 0.5f) / static_cast<float>(cells)});
  return anchors;
}

float Distance(gfx::Point a, gfx::Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A small face as a detection: its crop is 1.5 times its size, turned along its eyes.
FaceDetection SmallFaceFind(const SmallFace& face) {
  FaceDetection find;
  find.crop = {face.centreX, face.centreY, 1.5f * face.size, face.angle};
  find.centre = {face.centreX, face.centreY};
  find.width = face.size;
  return find;
}

// The clamp keeps exp within float range: exp(80) is about 5.5e34, while a logit of -100 would
// overflow to infinity. A logit of 0 gives exactly 0.5, which the strict test in RunFaceDetector
// rejects.
float Sigmoid(float logit) { return 1.0f / (1.0f + std::exp(-std::clamp(logit, -80.0f, 80.0f))); }

}  // namespace

struct FaceDetector::Scratch {
  ort::FloatTensor input{1, 3, InputSide, InputSide};
  ort::FloatTensor boxes{AnchorCount, RowFloats};
  ort::FloatTensor scores{AnchorCount};
  std::vector<std::pair<float, int>> kept;
};

void SampleDetectorInput(const CameraPicture& picture, float* planes) {
  const int w = picture.width;
  const int h = picture.height;
  const float side = static_cast<float>(std::max(w, h));
  const float scale = side / InputSide;
  const float xoff = (static_cast<float>(w) - side) / 2;
  const float yoff = (static_cast<float>(h) - side) / 2;
  // Between 1.5 and 4 times smaller, one sample would skip pixels: four are averaged.
  const bool supersample = scale > 1.5f && scale < 4.0f;
  constexpr size_t Plane = InputSide * InputSide;
  pool::ForRows(0, InputSide, 16, [&](int begin, int end) {
    for (int i = begin; i < end; ++i) {
      for (int j = 0; j < InputSide; ++j) {
        float sum[3] = {0, 0, 0};
        if (supersample) {
          for (int b = 0; b < 2; ++b)
            for (int a = 0; a < 2; ++a) {
              float rgb[3];
              // The four samples sit at a quarter and three quarters of the input pixel each way.
              // The - 0.5 turns a position measured from pixel edges into one measured from pixel
              // centres: at scale 2 without offset, j = 0 reads x = 0 and x = 1, exactly the two
              // source pixels it covers.
              SampleRgb(picture, (static_cast<float>(j) + 0.25f + 0.5f * static_cast<float>(a)) * scale - 0.5f + xoff,
                        (static_cast<float>(i) + 0.25f + 0.5f * static_cast<float>(b)) * scale - 0.5f + yoff, rgb);
              for (int c = 0; c < 3; ++c) sum[c] += rgb[c] * 0.25f;
            }
        } else {
          SampleRgb(picture, (static_cast<float>(j) + 0.5f) * scale - 0.5f + xoff,
                    (static_cast<float>(i) + 0.5f) * scale - 0.5f + yoff, sum);
        }
        const size_t at = static_cast<size_t>(i) * InputSide + j;
        // Bytes 0 to 255 become -1 to 1, and each colour goes to a plane of its own, 128 × 128
        // floats apart.
        for (int c = 0; c < 3; ++c) planes[c * Plane + at] = sum[c] / 127.5f - 1.0f;
      }
    }
  });
}

FaceDetector::FaceDetector(FaceModels& models, VisionClock clock)
    : models_(models), clock_(std::move(clock)), anchors_(MakeAnchors()) {}

FaceDetector::~FaceDetector() = default;

// Only notes the place and the time; RunFaceDetector applies the entry and removes it once it has
// expired.
void FaceDetector::TurnDown(gfx::Point centre, float radius) { turnedDown_.push_back({centre, radius, clock_()}); }

// Returns whether any find is left after merging and filtering. The list is cleared first, so an
// incomplete picture leaves it empty, and a missing model throws. runs_ counts those calls too.
bool FaceDetector::RunFaceDetector(const CameraPicture& picture, std::vector<FaceDetection>& list) {
  list.clear();
  ++runs_;
  ModelSession* session = models_.Detector();
  if (!session) throw OnnxError("the face detector is not loaded");
  if (!picture.Complete()) return false;
  if (!scratch_) scratch_ = std::make_unique<Scratch>();
  Scratch& s = *scratch_;

  // These four values must stay the same as in SampleDetectorInput, or the finds land beside the
  // faces.
  const float side = static_cast<float>(std::max(picture.width, picture.height));
  const float scale = side / InputSide;
  const float xoff = (static_cast<float>(picture.width) - side) / 2;
  const float yoff = (static_cast<float>(picture.height) - side) / 2;
  SampleDetectorInput(picture, s.input.Data());
  session->Run({"image"}, {&s.input}, {"out0", "out1"}, {&s.boxes, &s.scores});

  s.kept.clear();
  const float* scores = s.scores.Data();
  for (int k = 0; k < AnchorCount; ++k) {
    const float score = Sigmoid(scores[k]);
    if (score > 0.5f) s.kept.push_back({score, k});
  }
  // Strongest first matters twice: the overlap test below keeps whichever find comes first, and
  // the MaxFinds limit then cuts off the weakest.
  std::sort(s.kept.begin(), s.kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  const float* rows = s.boxes.Data();
  for (const auto& [score, k] : s.kept) {
    if (list.size() >= MaxFinds) break;
    const float* row = rows + static_cast<size_t>(k) * RowFloats;
    const gfx::Point anchor = anchors_[k];
    // Offsets are in 128-pixel units from the anchor; the frame sits centred in the square.
    const auto toFrame = [&](float dx, float dy) {
      // In a 1280 × 720 frame, anchor 0 lies at 0.03125 × 128 = 4. With offsets of 60 both ways
      // this gives x = 64 × 10 = 640 and y = 64 × 10 - 280 = 360, the middle of the frame.
      return gfx::Point{(anchor.x * InputSide + dx) * scale + xoff, (anchor.y * InputSide + dy) * scale + yoff};
    };
    const gfx::Point centre = toFrame(row[0], row[1]);
    const float width = std::max(row[2], row[3]) * scale;
    // The larger of the two widths decides: finds 100 and 60 pixels wide count as one face when
    // their centres are less than 50 pixels apart.
    const bool overlaps = std::any_of(list.begin(), list.end(), [&](const FaceDetection& other) {
      return Distance(centre, other.centre) < 0.5f * std::max(width, other.width);
    });
    if (overlaps) continue;
    const gfx::Point firstEye = toFrame(row[4], row[5]);
    const gfx::Point secondEye = toFrame(row[6], row[7]);
    FaceDetection& find = list.emplace_back();
    // The angle is that of the line from the first eye to the second, 0 when they are level, so
    // the crop turns with the head.
    find.crop = {centre.x, centre.y, 1.5f * width, std::atan2(secondEye.y - firstEye.y, secondEye.x - firstEye.x)};
    find.centre = centre;
    find.width = width;
  }

  // Runs after the normal finds, which therefore win over a small face in the same place, and
  // before the filter below, so that refused places hide small faces too.
  MergeSmallFaces(picture, list);

  // Places the mesh refused lately are not offered again.
  const double now = clock_();
  std::erase_if(turnedDown_, [&](const TurnedDownFind& t) { return now - t.time > TurnedDownMilliseconds; });
  // The radius counts as at least 40 pixels. Only the list is filtered: a small-face track in a
  // refused place lives on and can be offered again when the entry expires.
  std::erase_if(list, [&](const FaceDetection& find) {
    return std::any_of(turnedDown_.begin(), turnedDown_.end(), [&](const TurnedDownFind& t) {
      return Distance(find.centre, t.centre) < std::max(40.0f, t.radius);
    });
  });
  return !list.empty();
}

// MergeSmallFaces reads both values during RunFaceDetector, so they must be set before the run
// they are meant for.
void FaceDetector::SetSmallFaceFrame(bool takePart, int32_t frameIndex) {
  smallFacesTakePart_ = takePart;
  frameIndex_ = frameIndex;
}

// Reading resets both totals, so each call reports only the copies since the previous one.
void FaceDetector::TakeSmallFaceCopies(int32_t& copies, double& milliseconds) {
  copies = std::exchange(copies_, 0);
  milliseconds = std::exchange(copyMs_, 0.0);
}

// Takes finished results into the tracks, then hands over the current picture, then adds the
// tracks to the list. The results taken here come from an earlier picture, and the tracks carry
// them across the frames that bring none.
void FaceDetector::MergeSmallFaces(const CameraPicture& picture, std::vector<FaceDetection>& list) {
  SmallFaceDetector* small = models_.SmallFaces();
  if (!small || !smallFacesTakePart_) {
    smallTracks_.clear();
    // -1 makes the first frame after small faces take part again hand over its picture at once.
    lastHandedFrame_ = -1;
    if (small) small->TakeResults(smallResults_);  // results of another time are thrown away
    return;
  }
  // Misses are counted only when new results arrive, so a track does not age on the frames between
  // them.
  if (small->TakeResults(smallResults_)) {
    // Each track claims the first unclaimed result close enough; what nobody claims starts a
    // track of its own, and a track that misses two results in a row goes.
    claimed_.assign(smallResults_.size(), false);
    bool anyClaimed = false;
    for (SmallFaceTrack& track : smallTracks_) {
      bool claimed = false;
      for (size_t i = 0; i < smallResults_.size() && !claimed; ++i) {
        const SmallFace& r = smallResults_[i];
        if (claimed_[i]) continue;
        if (Distance({r.centreX, r.centreY}, track.find.centre) < std::max(40.0f, std::max(r.size, track.find.width))) {
          claimed_[i] = claimed = true;
          track.find = SmallFaceFind(r);
          track.misses = 0;
        }
      }
      anyClaimed = anyClaimed || claimed;
      if (!claimed) ++track.misses;
    }
    // Several faces that all jumped at once: the picture changed, the tracks start afresh.
    if (!anyClaimed && smallTracks_.size() >= 2 && smallResults_.size() >= 2) smallTracks_.clear();
    // After the tracks were cleared above no result is claimed, so each one starts a new track
    // here.
    for (size_t i = 0; i < smallResults_.size(); ++i)
      if (!claimed_[i]) smallTracks_.push_back({SmallFaceFind(smallResults_[i]), 0});
    std::erase_if(smallTracks_, [](const SmallFaceTrack& t) { return t.misses >= 2; });
  }

  // A picture handed over at frame 10 is followed by the next at frame 13; a frame index that runs
  // backwards hands over at once. A refused hand-over leaves lastHandedFrame_ alone, so the next
  // frame tries again.
  if (lastHandedFrame_ < 0 || frameIndex_ < lastHandedFrame_ || frameIndex_ - lastHandedFrame_ >= 3) {
    const double start = NowMilliseconds();
    if (small->HandOver(picture)) {
      lastHandedFrame_ = frameIndex_;
      copyMs_ += NowMilliseconds() - start;
      ++copies_;
    }
  }

  for (const SmallFaceTrack& track : smallTracks_) {
    if (list.size() >= MaxWithSmallFaces) break;
    const FaceDetection& find = track.find;
    // Tracks added earlier in this loop are in the list as well, so two tracks on one face give a
    // single find.
    const bool overlaps = std::any_of(list.begin(), list.end(), [&](const FaceDetection& other) {
      return Distance(find.centre, other.centre) < 0.5f * std::max(find.width, other.width);
    });
    if (!overlaps) list.push_back(find);
  }
}
