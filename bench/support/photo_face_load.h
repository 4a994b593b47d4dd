// The photo face that the face benchmarks wear: the shared photograph at 1024 × 1024 loaded as
// a photo face with the real models, and the wearer's face measured in the face frame.
#pragma once

#include <memory>

#include "figures/internal.h"

struct BenchPhotoFace {
  figures::Figures figures;
  Face face;
  bool ready = false;
};

// Made on first use with the models in `modelFolder`; `ready` false when the photograph,
// ffmpeg or the models are missing.
BenchPhotoFace& LoadBenchPhotoFace(const char* modelFolder);

// Frames of the photo face over the face frame at 1280 × 720, the camera picture drawn under
// it: the mouth opens and closes and the head sways, so no two frames are the same.
class BenchPhotoFrames {
 public:
  explicit BenchPhotoFrames(BenchPhotoFace& photo);
  HRESULT DrawNext();  // the drawing's result

 private:
  BenchPhotoFace& photo_;
  gfx::Bitmap camera_, target_;
  gfx::Canvas canvas_;
  figures::PersonScene scene_;
  int frame_ = 0;
  double timeMs_ = 1000;
};
