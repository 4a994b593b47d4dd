// Sprite and animal faces inside the figures module: the layout numbers of a sprite face,
// the reading of an animal face's "face_<name>.json", and the loaded pictures with their
// animation state. Engine thread only, like the rest of the module.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "figures/internal.h"

namespace figures {

// A centre (x of the width, y of the height) with two radii (both of the width).
struct SpriteBox {
  float x = 0, y = 0, w = 0, h = 0;
};

// The layout and animation numbers of one sprite face, as fractions of its picture: x of
// the width, y of the height, radii and sizes of the width unless said otherwise. The
// defaults are the kitten's.
struct AnimalFace {
  gfx::Point leftEye{0.365f, 0.63f}, rightEye{0.694f, 0.625f};
  float eyeRadiusX = 0.066f, eyeRadiusY = 0.056f;
  gfx::Point mouth{0.545f, 0.875f};
  float mouthWidth = 0.13f;  // of the drawn mouth hole
  float jaw = 0.08f;         // how far the lower part moves down at full opening
  float spacing = 1.7f;      // the picture's eye distance in the wearer's eye distances
  float down = 0.34f;        // the eyes' drop below the wearer's eye midpoint, in eye distances
  float lidShift = 2.8f, lidShade = 1.0f;
  gfx::Point leftBrow, rightBrow;
  float browRadiusX = 0, browRadiusY = 0;
  SpriteBox mouthBox;      // w 0: no mouth pictures
  float eyeBoxW = 0, eyeBoxH = 0;  // the "shut" picture at each eye
  SpriteBox wideBox;
  float loudLow = 0.72f, loudHigh = 0.9f;
  float wideEyeW = 0, wideEyeH = 0;
  std::array<float, 4> fries{};  // pivots of the brows picture's halves
  bool browsPicture = false;
  float warpTop = 0, warpLip = 0, warpBottom = 0;  // y fractions
  int32_t mouthFrameCount = 0, mouthFrameColumns = 1;
  float mouthFrameX = 0, mouthFrameY = 0, mouthCellW = 0, mouthCellH = 0;
  int32_t flexFrameCount = 0, flexFrameColumns = 1;
  float flexTop = 0, flexHeight = 0, flexPieceWidth = 0, flexInset = 0;
};

// Six numbers of a frame sheet: count, columns, then four sizes.
struct SheetNumbers {
  bool given = false;  // the key holds six numbers
  int32_t count = 0, columns = 1;
  std::array<float, 4> sizes{};
};

// What an animal face's JSON asks for. The sheets' and the brows picture's numbers are
// taken into the layout only when their pictures load.
struct AnimalFaceFile {
  AnimalFace layout;
  SheetNumbers mouthFrames, flexFrames;
  bool hasFries = false;
  std::array<float, 4> fries{};
};

// Reads the numbers of a "face_<name>.json" over the kitten's defaults. False, with the
// reason, when a number is not finite or out of its range: the face is refused whole,
// before anything is loaded for it.
bool ReadAnimalFaceFile(std::string_view text, AnimalFaceFile& file, std::string& refusal);

// The states an animal face may have pictures for, in their loading order.
enum SpriteState { StateHalf, StateOpen, StateShut, StateWide, StatePlain, SpriteStateCount };

// The clear margin round a sprite's or a worn item's picture for its placed copy.
constexpr int PictureMargin = 2;

// A loaded sprite face: the kitten or the current animal face.
struct SpriteFace {
  AnimalFace layout;
  gfx::Bitmap bitmap;
  gfx::Bitmap padded;  // the picture with a clear margin, for its placed copy
  PlacedCopy placed, placedArt;  // the frame's copy and the art layer's
  gfx::Brush brush;
  float width = 0, height = 0;
  HeadMeasure head;
  NeckMeasure neck;
  std::array<float, 3> skin{0.8f, 0.6f, 0.4f};
  gfx::Bitmap mouthSheet, flexSheet, brows;
  std::array<gfx::Bitmap, SpriteStateCount> states;
  std::array<gfx::Brush, SpriteStateCount> stateBrushes;
  bool takesWornItems = false;
  bool flips = false;  // mirrored on the art layer's pass
  // Between frames.
  float mouthLevel = 0, wideAmount = 0;
  double nextFlex = 0, flexStart = -1;  // seconds; -1: not flexing

  bool Loaded() const { return !bitmap.Empty(); }
  bool Has(SpriteState state) const { return !states[state].Empty(); }
};

// The frame of the flex sheet at time `t` (seconds), or from the "--flex" value when it is
// 0 or more; advances the face's flex schedule. 0 shows the picture itself.
int FlexFrame(SpriteFace& sprite, double t, float flexOption);

// Maps the picture's pixels onto the person: its eye midpoint on the wearer's, scaled to
// the face's spacing, turned by the roll and dropped by `down` eye distances.
gfx::Matrix SpriteFaceTransform(const SpriteFace& sprite, float eyeMidX, float eyeMidY, float eyeDistance, float roll);

}  // namespace figures
