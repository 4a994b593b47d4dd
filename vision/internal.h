// What the vision module's files share with one another, and with its tests and
// benchmarks: the steps of the face measurement, the still check, the cut-out, the touch-ups
// and the search threads that the public classes of the module run. Threads as there: the free functions use no shared state.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "vision/cutout.h"
#include "vision/looks.h"
#include "vision/tracking.h"
#include "vision/vision.h"

// ---------------------------------------------------------------------------------------
// Face mesh and face measurement.

// Mesh point lists: each eye's contour and the 36-point face oval, clockwise from the top of
// the forehead.
inline constexpr std::array<int, 16> MeshFirstEye = {33, 7, 163, 144, 145, 153, 154, 155, 133, 173, 157, 158, 159, 160, 161, 246};
inline constexpr std::array<int, 16> MeshSecondEye = {263, 249, 390, 373, 374, 380, 381, 382, 362, 398, 384, 385, 386, 387, 388, 466};
inline constexpr std::array<int, 36> MeshFaceOval = {10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288,
                                                     397, 365, 379, 378, 400, 377, 152, 148, 176, 149, 150, 136,
                                                     172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};

// The models' input pictures, sampled straight from the camera frame (also used by the
// benchmarks and tests). Planes R, G, B one after the other.
// Detector: 3 × 128 × 128, byte / 127.5 − 1, the frame centred in a black square.
void SampleDetectorInput(const CameraPicture& picture, float* planes);
// Mesh: 3 × 256 × 256, byte / 255, the turned crop; outside the frame black.
void SampleMeshInput(const CameraPicture& picture, const FaceCrop& crop, float* planes);

// ---------------------------------------------------------------------------------------
// The still check.

// A coarse picture of the frame (64 × 36 cells) and of the face box (28 × 28 cells); each
// cell is the mean of 8 green bytes.
struct StillSnapshot {
  static constexpr int Columns = 64, Rows = 36, FaceCells = 28;
  uint32_t width = 0;
  uint32_t height = 0;
  bool valid = false;
  bool hasFace = false;
  float faceX = 0, faceY = 0, faceSide = 0;
  std::array<uint8_t, Columns * Rows> grid{};
  std::array<uint8_t, FaceCells * FaceCells> faceGrid{};
};

// Takes a snapshot of the picture, with the box around `face` when not null. Frames of
// 63 × 35 pixels or less, and incomplete buffers, give an invalid snapshot.
void TakeStillSnapshot(const CameraPicture& picture, const Face* face, StillSnapshot& snapshot);
// Whether the picture differs from the snapshot: more than 9 cells differ by more than 14,
// in the frame grid or (when asked) in the face grid. An invalid snapshot, another size or
// an incomplete buffer count as changed; asking for the face of a snapshot without one too.
bool PictureChanged(const CameraPicture& picture, const StillSnapshot& snapshot, bool withFace);
// The still check is off only when KX_STILL is exactly "0"; read once.
bool StillCheckEnabled();

// ---------------------------------------------------------------------------------------
// Person cut-out.

constexpr int MaskGridWidth = 256, MaskGridHeight = 144;    // the small model's grid
constexpr int FineMaskWidth = 512, FineMaskHeight = 288;    // the fine or keyed mask

// The 256 × 144 grid of 2 × 2 means of a 512 × 288 mask.
void GridFromFineMask(const float* fineMask, float* grid);

// A grid cell above this belongs to the person: the edge snap and the learned room take
// nothing below it for the person.
constexpr float PersonLevel = 0.3f;

// Keeps of the 256 × 144 grid only the pieces of the person (cells above PersonLevel joined
// side by side or corner to corner) that reach into one of the faces (a disc of half the
// face's width around its centre, in cells of a frame of frameWidth × frameHeight); with no
// face, or none that a piece reaches, only the largest piece. The other pieces' cells become
// 0 and are marked 1 in `dropped` (the rest 0). Returns the number of cells dropped.
int KeepTrackedPeople(float* grid, std::span<const PersonPlace> people, int frameWidth, int frameHeight,
                      std::vector<uint8_t>& dropped);

// The same rule on a mask's BGRA bytes of width × height pixels, at their own resolution:
// pixels that are not clear, joined side by side or corner to corner, make a piece; the
// pieces that reach no tracked face's disc nor the column below it (a face's width either
// side of its centre) become clear; with none reached, all but the largest and those of a
// 25th its size or more.
// Returns the number of pixels cleared.
int KeepTrackedPieces(uint8_t* maskPixels, int width, int height, std::span<const PersonPlace> people, int frameWidth,
                      int frameHeight);

// The thresholds of the user's edge value: mask = clamp((value − cut) × gain, 0, 1).
struct MaskThresholds {
  float cut = 0;
  float gain = 1;
};
MaskThresholds ThresholdsForEdge(float edge);

// The shrink step on a mask of width × height cells, for a camera picture of frameWidth ×
// frameHeight: 3 × 3 erosions worth 8 × edge pixels of a 1080-line picture.
void ShrinkMask(std::vector<float>& mask, std::vector<float>& scratch, int width, int height, float edge,
                int frameWidth, int frameHeight);

// The edge snap's working memory, kept between frames.
struct SnapBuffers {
  std::vector<float> guide, guideScratch;
  std::vector<float> coefficients;  // planes aR, aG, aB, b, then the least and most p near each cell
  std::vector<float> rowScratch, columnFraction, guideFraction;
  std::vector<int32_t> columnCell, columnPixel, guideColumns;
  std::vector<int32_t> spans, acrossSpans;  // per grid row, the columns that need the box means
};

// The small model's 256 × 144 mask (`grid`) snapped to the colour edges of the picture: a
// guided filter on a quarter-resolution grid, evaluated per pixel of the maskWidth ×
// maskHeight mask; writes BGRA bytes (all four equal) into `maskPixels`. Adds its times to
// `stats` when given.
void SnapMask(const CameraPicture& picture, const float* grid, int maskWidth, int maskHeight, MaskThresholds thresholds,
              uint8_t* maskPixels, SnapBuffers& buffers, CutOutStats* stats = nullptr);

// Green-screen keying from colour: the screen colour measured every 15 frames, the mask,
// and the spill removed from the picture in place.
class GreenScreenKeyer {
 public:
  // `pixels` is the BGRA picture of width × height (at least width × height × 4 bytes),
  // changed in place when a screen is found. Fills fineMask (512 × 288) and grid (256 × 144)
  // and returns true when a screen colour was found.
  bool Key(uint8_t* pixels, int width, int height, int32_t frameIndex, int32_t colourChoice, float strength,
           float* fineMask, float* grid);
  bool ScreenFound() const { return screenFound_; }
  const std::array<float, 3>& KeyColour() const { return keyColour_; }

 private:
  void MeasureScreen(const uint8_t* pixels, int width, int height, int32_t colourChoice);

  std::array<float, 3> keyColour_{};
  bool screenFound_ = false;
  int32_t keyFrame_ = -100;
};

// The edge-blend mask of a mask's BGRA bytes: min(1, 1.4 blend) × 4 m (1 − m) of the mask's
// opacity m, so 0 wherever the mask is 0 or 1 and strongest on its half-opaque edge. False
// (nothing written) when blend < 0.01.
bool MakeEdgeBlendMask(const uint8_t* maskPixels, int width, int height, float blend, std::vector<uint8_t>& blendPixels);

// On a 256 × 144 byte grid: out = 1 where any cell within radiusX columns, then on that
// result within radiusY rows, is set.
void DilateGrid(const uint8_t* in, uint8_t* out, uint8_t* scratch, int radiusX, int radiusY);

// ---------------------------------------------------------------------------------------
// Small-face detector.

// The model's 3 × 544 × 960 input: planes B, G, R with values 0..255, the picture scaled by
// 1 / scale into the top-left corner and the rest 0. Above a scale of 1.5 each input pixel
// is the mean of four source pixels, else one. `left` and `right` receive the source columns
// of each input column (960 each). Returns the scale, max(w / 960, h / 544).
float SampleSmallFaceInput(const CameraPicture& picture, float* planes, std::vector<int32_t>& left,
                           std::vector<int32_t>& right);
// The finds in the model's outputs, in the order cls, obj, bbox, kps for strides 8, 16 and 32:
// a score √(cls × obj) of 0.7 or more and a size of 20 px or more, strongest first, at most
// 16, none closer than half the larger size to a stronger one. Rows with values that are not
// finite are dropped and the size's logarithms capped at the picture's width, so no find is
// infinite.
std::vector<SmallFace> DecodeSmallFaces(const std::array<const float*, 12>& outputs, float scale);

// ---------------------------------------------------------------------------------------
// Cat tracker.

// A cat's face as a Face, so the drawing code can put a filter on it: eyes, brows, nose,
// mouth, chin, centre and size from the three points; every other field 0.
Face MeasureCatFace(const CatLandmarks& cat);

// One box of the cat finder, frame pixels, and its score.
struct CatBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float score = 0;
};
// The finder's 3 × 416 × 416 input: planes B, G, R with values 0..255, the picture scaled by
// min(416 / w, 416 / h) into the top-left corner (bilinear) and the rest grey 114. Returns
// the scale.
float SampleCatFinderInput(const CameraPicture& picture, float* planes);
// The cat boxes of the finder's 3549 rows of 85: objectness × the cat class above 0.3,
// strongest first, at most 3, none overlapping a stronger one by more than 40 % of the smaller
// box. Rows with values that are not finite are dropped and the sizes' logarithms capped at
// the input's side, so no box is infinite.
std::vector<CatBox> DecodeCatBoxes(const float* rows, float scale);
// The landmark model's 3 × 224 × 224 input: planes R, G, B with values 0..1, the square of
// side `size` around (cx, cy), bilinear, coordinates clamped into the picture.
void SampleCatLandmarkInput(const CameraPicture& picture, float cx, float cy, float size, float* planes);

// ---------------------------------------------------------------------------------------
// Bystanders and Assign: the boxes of the output picture.

// Frame pixels of a w × h camera frame and the output picture's fractions: the frame covers
// the 1280 × 720 picture, centred. A face of centre c and size z shows as the square box of
// side 1.5 z around it.
PersonBox FaceBoxInOutput(gfx::Point centre, float size, int frameWidth, int frameHeight, int32_t wearsFilter);
gfx::Point OutputPointInFrame(float fx, float fy, int frameWidth, int frameHeight);

// ---------------------------------------------------------------------------------------
// Touch-ups.

// What a touch-up does, each 0 (nothing) to 1.5.
struct TouchUpParameters {
  float smooth = 0, brighten = 0, slimFace = 0, slimNose = 0, enlargeEyes = 0, plumpLips = 0, brows = 0, liner = 0,
        sculpt = 0, lips = 0, underEye = 0, blush = 0, shadow = 0;
  float jaw = 0;  // jaw shading and widening, for a masculine face only
};
// The parameters of a look (all 0 for looks other than Natural, Glam and Bold) at a strength
// (negative counts as 0), for a masculine face or not.
TouchUpParameters LookParameters(int32_t look, bool masculine, float strength);

// ---------------------------------------------------------------------------------------
// Worker threads of the detectors that run beside the engine thread.

// Starts `body` on a thread of its own; a thread the system refuses raises a failure that
// names `what`.
std::thread StartWorkerThread(std::function<void()> body, const char* what);
// Sets `stop` under `mutex`, wakes the worker and joins it.
void StopWorkerThread(std::mutex& mutex, bool& stop, std::condition_variable& wake, std::thread& thread);

// The thread of a search that runs beside the engine thread on copies of the camera picture:
// one picture waits at the most, a new one is taken at most once every `everyMs` (and, unless
// `whileSearching`, none while a search runs), and each search's answer is posted under the
// worker's lock. The engine thread hands pictures over and reads the posted answer, holding
// the lock for a copy or a swap only; `search` runs on the worker thread without it. The
// thread lives as long as the object, so its owner makes it last and it goes first.
template <typename Answer>
class PictureWorker {
 public:
  struct Rules {
    double everyMs = 0;
    bool whileSearching = false;
  };
  // Searches one picture; it catches its own failures (an answer says what is left).
  using Search = std::function<Answer(const CameraPicture&)>;
  // Folds one search's answer and its milliseconds into the posted answer, under the lock.
  using Post = std::function<void(Answer& posted, Answer&& found, double searchMs)>;

  // Starts the thread; raises a failure naming `what` when the system refuses it. `clock`
  // times the hand-overs when `rules.everyMs` is above 0.
  PictureWorker(const char* what, Rules rules, VisionClock clock, Search search, Post post)
      : rules_(rules), clock_(std::move(clock)), search_(std::move(search)), post_(std::move(post)) {
    thread_ = StartWorkerThread([this] { Run(); }, what);
  }
  ~PictureWorker() { StopWorkerThread(mutex_, stop_, wake_, thread_); }
  PictureWorker(const PictureWorker&) = delete;
  PictureWorker& operator=(const PictureWorker&) = delete;

  // Copies the picture in and wakes the thread; false (nothing copied) when the rules refuse it.
  bool HandOver(const CameraPicture& picture) {
    if (!picture.Complete()) return false;
    const double now = rules_.everyMs > 0 ? clock_() : 0;
    std::lock_guard lock(mutex_);
    if (waiting_ || (searching_ && !rules_.whileSearching) || now - lastHandOver_ < rules_.everyMs) return false;
    waitingPixels_.assign(picture.pixels, picture.pixels + static_cast<size_t>(picture.width) * picture.height * 4);
    waitingWidth_ = picture.width;
    waitingHeight_ = picture.height;
    lastHandOver_ = now;
    waiting_ = true;
    wake_.notify_one();
    return true;
  }
  // Calls `read` with the posted answer under the lock and returns what it returns.
  template <typename Read>
  auto WithPosted(Read&& read) {
    std::lock_guard lock(mutex_);
    return read(posted_);
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return waiting_ || stop_; });
      if (stop_) return;
      std::swap(waitingPixels_, workingPixels_);
      const CameraPicture picture{workingPixels_.data(), waitingWidth_, waitingHeight_, workingPixels_.size()};
      waiting_ = false;
      searching_ = true;
      lock.unlock();

      const double start = NowMilliseconds();
      Answer found = search_(picture);
      const double searchMs = NowMilliseconds() - start;

      lock.lock();
      searching_ = false;
      post_(posted_, std::move(found), searchMs);
    }
  }

  const Rules rules_;
  const VisionClock clock_;
  const Search search_;
  const Post post_;
  std::vector<uint8_t> workingPixels_;  // the worker thread's alone
  std::mutex mutex_;  // guards everything below between the engine thread and the worker
  std::condition_variable wake_;
  std::vector<uint8_t> waitingPixels_;
  int waitingWidth_ = 0, waitingHeight_ = 0;
  bool waiting_ = false, searching_ = false, stop_ = false;
  double lastHandOver_ = -1e300;
  Answer posted_{};
  std::thread thread_;  // last: started when everything it uses is made
};
