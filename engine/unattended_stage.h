// Unattended mode's stage: the loop's recording on request, and its player with the fade that
// puts it in place of the camera picture. Private to the engine module; engine thread only,
// a finished recorder goes whole to its save thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/unattended.h"

class UnattendedStage {
 public:
  // The loop cancel request: the recording in progress is dropped.
  void TakeCancel();
  // Once a frame, after the frame's picture is in the camera frame (width × height BGRA) and
  // before tracking: the loop's recording and the loop's picture over the camera's.
  void Step(std::vector<uint8_t>& frame, int width, int height);
  // A loop player exists: the loop shows, or fades in or out.
  bool Playing() const { return loopPlayer_ != nullptr; }
  // The size of the loop's pictures; with a player only.
  uint32_t LoopWidth() const { return loopPlayer_->info.width; }
  uint32_t LoopHeight() const { return loopPlayer_->info.height; }

 private:
  // The loop picture of this frame softened, sized and blended over the camera frame.
  void ShowLoopPicture(const std::vector<uint8_t>& picture, double now, std::vector<uint8_t>& frame, int width,
                       int height);

  std::shared_ptr<unattended::Recorder> loopRecorder_;
  std::unique_ptr<unattended::LoopPlayer> loopPlayer_;
  double loopFade_ = 0;   // 0 … 1: how far the loop has replaced the camera
  double loopClock_ = 0;  // seconds: the step's time while a player exists
  std::vector<uint8_t> loopSoft_;
  std::vector<uint8_t> loopScaled_;
  std::vector<uint32_t> loopSoftWork_;
};
