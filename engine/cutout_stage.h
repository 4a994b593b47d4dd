// The person cut-out of each frame as the engine keeps it: the vision cut-out and its run on
// the frame worker beside the tracking, the mask and edge-band bitmaps with their brushes
// (the composition and the person drawing draw through them) and the learned room's plate.
// Private to the engine module. Engine thread only, except that between Begin and End the
// worker alone touches the cut-out, and both threads only read the camera frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/frame_worker.h"
#include "platform/gfx/gfx.h"
#include "vision/cutout.h"

// What one frame's cut-out did.
struct CutOutDone {
  bool maskMade = false;    // the mask bitmap holds this frame's mask
  bool keyed = false;       // the keyer changed the camera picture in place
  double milliseconds = 0;  // the cut-out's own time: the vision work and the upload
};

class CutOutStage {
 public:
  // `models` must outlive the stage.
  explicit CutOutStage(FaceModels& models);
  CutOutStage(const CutOutStage&) = delete;
  CutOutStage& operator=(const CutOutStage&) = delete;

  // The frame loop: starts this frame's cut-out of the camera frame (width × height BGRA,
  // the source's own bytes, kept until End) on the worker before the tracking. Keying
  // changes the camera picture in place, which the tracking must not see: with the green
  // screen on nothing starts, and the composition makes the cut-out itself.
  void Begin(std::vector<uint8_t>& frame, int width, int height, const CutOutSettings& settings);
  // After the tracking: the started cut-out's result, none when none was started.
  std::optional<CutOutDone> End();
  // The frame is left by an error: a started cut-out is waited for, and an error of its own
  // dropped, since the frame's first error is the one reported.
  void Abandon();
  // The frame's cut-out made here and now.
  CutOutDone Make(std::vector<uint8_t>& frame, int width, int height, const CutOutSettings& settings);

  // The learned room, where the wearer's body is cut out without another room: one step a
  // frame from the camera frame and the last cut-out's grid. A forget request starts it
  // afresh at its next step.
  void ForgetRoom() { forgetRoomAsked_ = true; }
  void UpdateCleanPlate(const std::vector<uint8_t>& frame, int width, int height);
  const gfx::Bitmap& Plate() const { return plateBitmap_; }

  // Mask pixels to the camera frame's (frameWidth × frameHeight) pixels.
  gfx::Matrix MaskToCamera(int frameWidth, int frameHeight) const;
  const gfx::Bitmap& Mask() const { return maskBitmap_; }
  gfx::Brush& MaskBrush() { return maskBrush_; }
  // The edge band's brush, holding the mask already; ready when the last made mask has one.
  gfx::Brush& BlendBrush() { return blendBrush_; }
  bool BlendReady() const { return blendReady_; }
  PersonCutOut& CutOut() { return cutOut_; }
  const PersonCutOut& CutOut() const { return cutOut_; }

 private:
  // The live cut-out in its two halves: the vision work, which may run on the worker, and
  // the upload of its masks on the engine thread.
  struct CutOutRun {
    CutOutSettings settings;
    std::vector<uint8_t>* frame = nullptr;
    int width = 0, height = 0;
    PersonCutOut::Step step = PersonCutOut::Step::None;
    bool keyed = false;
    bool blendBuilt = false;
    double milliseconds = 0;
  };
  void RunCutOut(CutOutRun& run);
  CutOutDone FinishCutOut(const CutOutRun& run);
  bool EnsureMaskBitmap(int width, int height);

  PersonCutOut cutOut_;
  // The cut-out of the frame while the engine thread tracks the face: between Begin and End
  // the worker alone touches cutOut_ and pendingCutOut_.
  CutOutRun pendingCutOut_;
  bool cutOutRunning_ = false;
  LearnedRoom learnedRoom_;
  bool forgetRoomAsked_ = false;  // the learned room starts afresh at its next step
  gfx::Bitmap maskBitmap_;
  gfx::Brush maskBrush_;
  gfx::Bitmap blendBitmap_;
  gfx::Brush blendBrush_;
  gfx::Bitmap plateBitmap_;
  bool blendReady_ = false;
  FrameWorker cutOutWorker_;  // last: joined before the members its job uses go
};
