// Worn items inside the figures module: the 32-row catalogue, the measurement of a hair
// picture's opening, the loaded pictures and the placement helpers. Engine thread only.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "figures/internal.h"

namespace figures {

enum WornKind : int32_t { HairKind = 0, HatKind = 1, GlassesKind = 2, BeardKind = 3, WornKindCount = 4 };

// One row of the catalogue. Width and offset mean, by kind: hair, its width in Murrel picture
// widths per head and its top above the head; a hat, its width in head widths and how far
// its lower edge lies below the head top; glasses, their width in eye distances and the row
// (of the height) that lies on the eye line; a beard, its width in eye distances and the row
// on the mouth line, with jawLine the row below which it stretches with the open jaw.
struct Accessory {
  int32_t kind;
  const char* name;
  const char* label;
  float width;
  float offset;
  float jawLine;
};
extern const std::array<Accessory, WornItemCount> AccessoryCatalogue;

// The row of that kind and name, or -1.
int32_t FindAccessory(int32_t kind, std::string_view name);
// The picture's file name beside the executable; empty for a row without one ("bald").
std::string AccessoryFile(const Accessory& row);
// 2.0 for "swept", "spiky" and "pixie", 1.8 "elvis", 1.6 "wavy", 1.5 "afro", else 1.0.
float HairLift(std::string_view name);

// A hair picture's face opening, as fractions of its width.
struct WigOpening {
  float top = 0;
  float width = 0;  // 0: none found
  float centre = 0.5f;
};
// Premultiplied BGRA, rows of width × 4 bytes; alpha above 128 is hair.
WigOpening MeasureWigOpening(const uint8_t* pixels, int width, int height);

// A catalogue picture found at the drawing set-up and decoded the first time it is drawn, so a
// start with nothing worn reads no picture.
struct WornItemPicture {
  bool decoded = false;  // tried: `bitmap` is empty when the picture would not load
  gfx::Bitmap bitmap;
  gfx::Bitmap padded;  // with a clear margin, for the placed copy
  float width = 0, height = 0;
  WigOpening opening;
  std::vector<uint8_t> pixels;  // beards only: for the jaw stretch
};

// Draws a picture centred on position + (fit x, −fit y) × unit, its width fit scale × drawn
// width, turned by the fit's turn about its centre.
gfx::Matrix ItemMatrix(gfx::Point position, const ItemFit& fit, float pictureWidth, float pictureHeight,
                       float drawnWidth, float unit);

// The head pose of the own face, for the beard's halves.
struct HeadPose {
  float yaw = 0, pitch = 0;
  float frontalEyeDistance = 0;
  float leftCheek = 1, rightCheek = 1;
};

// The own face's head under worn items, smoothed once a frame: the smoothed face, its
// points in the face's own frame (centre at the origin, eye line level), and the pose.
struct WornHead {
  bool valid = false;
  Face face;
  gfx::Point leftEye, rightEye, crown, lip;  // lip: the smoothed lip point
  float eyeLineY = 0, gap = 0;
  HeadPose pose;
};

// Fills `out` (as wide as the beard, taller by its stretch room) with the beard's rows, those
// from `mouthRow` down pulled down by up to `drop` rows in the middle columns, easing in over
// `ramp` rows. Returns the rows used.
int StretchBeard(const WornItemPicture& beard, float mouthRow, float drop, float ramp, gfx::Bitmap& out);

// The figures' worn-item state: the loaded pictures by file name, the stretched beard, the
// bald cap's skin colour and the brushes.
struct WornItems {
  std::filesystem::path folder;                     // where the pictures are decoded from
  std::map<std::string, WornItemPicture> pictures;  // by file name: each one found in `folder`
  std::array<PlacedCopy, 4> placed, placedArt;  // per slot: the frame's and the art layer's
  gfx::Bitmap stretched;  // the beard pulled down with the jaw
  const WornItemPicture* stretchedFor = nullptr;
  std::array<float, 3> baldColour{0, 0, 0};
  bool baldValid = false;
  int baldFrame = -1;
  gfx::Brush edge;  // clear out to 0.72 of its radius: the mouth shows through a beard
  gfx::Brush faceGuard, shine, fade;
  WornHead head;  // of the current person's drawing; the art layer's pass reuses it
};

}  // namespace figures
