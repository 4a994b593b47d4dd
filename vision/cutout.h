// The person cut-out and the learned room. Threads and failures as in vision/vision.h: engine
// thread only; the runtime's failures are thrown as OnnxError.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "vision/vision.h"

// ---------------------------------------------------------------------------------------
// Person cut-out: the person's opacity mask from the green screen, the fine model or the
// small model with the edge snap; the edge-blend mask; the learned room. Engine thread only;
// the row loops run on the shared worker pool and return when done.

// The cut-out's own steps and working memory.
struct MaskThresholds;
struct SnapBuffers;
class GreenScreenKeyer;
struct StillSnapshot;

// A tracked person's face in the camera picture, pixels.
struct PersonPlace {
  gfx::Point centre;
  float width = 0;
};

// The user's values a cut-out reads once per call. Values that are not finite count as 0.
struct CutOutSettings {
  float edge = 0.35f;       // 0..1: shrink and threshold shift
  float edgeBlend = 0.5f;   // 0..1: the edge-blend band; below 0.01 none
  bool greenScreen = false;
  int32_t screenColour = 0;  // 0 whichever has more samples, 1 green, 2 blue
  float keyStrength = 0.5f;  // 0..1
  bool halfRate = false;     // the governor's every-other-frame mode
  int32_t frameIndex = 0;    // the engine thread's frame index
  int32_t matteChoice = 0;   // "--matte": 1 on, -1 off, 0 automatic
  // The faces the engine tracks (centre and width, camera pixels): the mask keeps only the
  // pieces of the person that hold one; with none, only the largest piece.
  std::vector<PersonPlace> people;
};

// Milliseconds and counts since the last statistics line.
struct CutOutStats {
  double total = 0, model = 0, shrink = 0, planes = 0, solve = 0, fullSize = 0, upload = 0;
  int32_t made = 0, keptStill = 0, keptEveryOther = 0;
  bool fromFine = false;
};

// The Gaussian deviation, in output pixels, of the blurred background of the edge blend.
float EdgeBlendDeviation(float blend);

// The person cut-out's pipeline up to the mask bytes. The engine uploads the bytes into its
// mask bitmap and reports the upload back with EndCall.
class PersonCutOut {
 public:
  enum class Step {
    None,      // no mask (no model, or the small model's picture is missing)
    ModelOnly, // still-picture call: grid (and fineMask) hold the model's result
    Reused,    // the previous mask stays for this frame
    Made,      // MaskPixels hold a new mask; upload it, then call EndCall
  };

  // `models` must outlive the cut-out. The still check is on unless KX_STILL is "0", or as
  // `stillCheck` says.
  explicit PersonCutOut(FaceModels& models);
  PersonCutOut(FaceModels& models, bool stillCheck);
  ~PersonCutOut();
  PersonCutOut(const PersonCutOut&) = delete;
  PersonCutOut& operator=(const PersonCutOut&) = delete;

  // Once per composed frame with live true and `writablePixels` the camera frame's own
  // bytes (keying changes them in place), or once for a still picture with live false and
  // no writable pixels (no keying, no reuse). Throws OnnxError when the small model fails.
  // `keyed` tells whether the keyer changed the picture.
  Step MakeCutOut(const CameraPicture& picture, uint8_t* writablePixels, bool live, const CutOutSettings& settings,
                  bool& keyed);
  // After a Made step: whether the upload succeeded, and its time in ms.
  void EndCall(bool uploaded, double uploadMs);

  // Builds the edge-blend mask of the current mask; false when blend < 0.01.
  bool BuildEdgeBlend(float blend);

  bool Loaded() const { return models_.PersonMaskLoaded(); }
  int MaskWidth() const { return maskWidth_; }
  int MaskHeight() const { return maskHeight_; }
  const std::vector<uint8_t>& MaskPixels() const { return maskPixels_; }
  const std::vector<uint8_t>& BlendPixels() const { return blendPixels_; }
  const std::vector<float>& Grid() const { return grid_; }
  const std::vector<float>& FineMask() const { return fineMask_; }
  bool FineOn() const { return fineOn_; }
  // The sums since the last call; resets them (not the fine-model timing or reuse state).
  CutOutStats TakeStats();

 private:
  bool ReuseAllowed(const CameraPicture& picture, const CutOutSettings& settings);
  // `alone`: no face is tracked beside it, so the model may take two threads.
  void RunSmallModel(const CameraPicture& picture, bool alone);
  // After a live run of the small model: the grid steadied where the picture is unchanged.
  void SteadyUnchangedCells();
  bool RunFineCutOut(const CameraPicture& picture, int32_t matteChoice);
  void MaskFromFine(MaskThresholds thresholds);
  void SetMaskSize(int width, int height);

  struct Tensors;
  FaceModels& models_;
  bool stillCheck_;
  std::unique_ptr<Tensors> tensors_;
  bool fineOn_ = true;
  bool fromFine_ = false;
  int32_t fineRuns_ = 0;
  double fineMs_ = 0;
  CutOutStats stats_;
  double callStart_ = 0;
  std::unique_ptr<StillSnapshot> stillRef_;
  bool lastValid_ = false;
  int32_t reuseRun_ = 0;
  float lastEdge_ = -1, lastBlend_ = -1;  // the values of the last made mask; -1 at start
  std::vector<float> fineMask_, grid_, work_, shrinkScratch_;
  std::vector<float> lastInput_, lastGrid_;  // the small model's last live input and verdict
  std::vector<uint8_t> maskPixels_, blendPixels_, dropped_;
  int maskWidth_ = 0, maskHeight_ = 0;
  std::unique_ptr<SnapBuffers> snap_;
  std::unique_ptr<GreenScreenKeyer> keyer_;
};

// The learned room: a half-size picture of the room without the person, learned from the
// pixels that were clear of the person for the last three frames.
class LearnedRoom {
 public:
  // After a made cut-out: learns from the picture (W × H BGRA) and the 256 × 144 person
  // grid, and remakes the plate. `forget` (the user's request) starts afresh. Returns true
  // when the plate's size changed (a new plate bitmap is needed).
  bool Update(const CameraPicture& picture, const float* grid, bool forget);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The plate as BGRA bytes, alpha 255, Width() × 4 bytes a row.
  const std::vector<uint8_t>& Pixels() const { return platePixels_; }
  int Frames() const { return frames_; }

 private:
  std::array<std::vector<uint8_t>, 3> clearMaps_;
  std::vector<uint8_t> learnedPixels_, learnedFlags_, platePixels_, near_, wide_, person_, scratch_;
  std::vector<float> coverage_, smooth_, smoothScratch_, colourCells_, colourScratch_;
  int width_ = 0, height_ = 0, frames_ = 0;
};
