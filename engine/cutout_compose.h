// The person cut out over the room in one pass: each output pixel is the room (a picture of
// the output's size, or a smaller one scaled up), the camera picture through the person mask
// over it, and in the edge band the blurred room over that. Private to the engine module; the
// functions use no shared state and run their rows on the shared worker pool.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gfx/gfx.h"

// A BGRA picture read by the composition; the caller keeps the pixels for the call.
struct ComposePlane {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  explicit operator bool() const { return pixels && width > 0 && height > 0; }
};

struct CutOutLayers {
  ComposePlane camera;       // any size, laid over cameraArea
  ComposePlane room;         // any size, laid over the whole output or (roomOnCamera) over cameraArea
  ComposePlane mask;         // the person's opacity in each pixel's alpha byte; any size, over cameraArea
  ComposePlane blend;        // the edge band's strength, as the mask; none = no edge blend
  ComposePlane blurredRoom;  // the room blurred, usually smaller, laid as the room; read only in the band
  gfx::Rect cameraArea;      // in output pixels, covering the output; empty = the output exactly
  bool roomOnCamera = false;  // the room is the camera's own (blurred), so it lies where the camera lies
  // The person moved, scaled or turned: camera, mask and band lie over the camera frame's
  // rectangle (0, 0, frameWidth, frameHeight) under `placement` (camera frame to output
  // pixels) in place of cameraArea, and nothing of the person shows outside it. The room
  // and the blurred room stay where they are.
  bool placed = false;
  gfx::Matrix placement;
  float frameWidth = 0, frameHeight = 0;
};

// A second picture made in the same pass: the same person over a room of its own (the
// window's picture over the mirrored background). Its planes lie as the room and the blurred
// room of the layers and have their sizes.
struct PreviewLayers {
  ComposePlane room;
  ComposePlane blurredRoom;
  uint8_t* out = nullptr;
  int outStride = 0;
};

// Writes width × height opaque BGRA pixels: room + (camera − room) × mask, then
// + (blurred − that) × blend where the band is not zero (the band holds the mask already).
// Every picture is scaled to where it lies (bilinear, the centres of its pixels kept, its
// edges held). A placed person is sampled through the inverse of its placement, only in the
// part of each row it covers. With `preview`, its picture too.
void ComposeCutOut(const CutOutLayers& layers, uint8_t* out, int outStride, int width, int height,
                   const PreviewLayers* preview = nullptr);

// A Gaussian blur kept at low resolution: the picture shrunk by `factor` in block means,
// then blurred so that the block means, the blur and the bilinear scaling back add up to the
// deviation asked for (in the picture's own pixels), as gfx::GaussianBlur does with its
// wide blurs. `out` is made or reused at the shrunk size.
class LowResolutionBlur {
 public:
  // The shrink factor that gfx::GaussianBlur takes for a deviation: 1, 2, 4 or 8.
  static int FactorFor(float sigma);
  [[nodiscard]] HRESULT Make(const ComposePlane& picture, float sigma, int factor);
  const gfx::Bitmap& Picture() const { return out_; }
  int Factor() const { return factor_; }
  ComposePlane Plane() const;

 private:
  gfx::Bitmap out_;
  gfx::EffectScratch scratch_;
  int factor_ = 1;
};
