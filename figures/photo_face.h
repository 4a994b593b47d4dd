// The photo face's steps, shared by its files and tests: the loading's canvas and thumbnail,
// the mask and the hair gate, and the drawing's numbers. Threads as in figures/figures.h.
#pragma once

#include <array>
#include <span>
#include <utility>

#include "figures/internal.h"

namespace figures {

// ---------------------------------------------------------------------------------------
// Loading.

// The face finder works on 16:9 pictures: the size of the transparent canvas a photo of
// width × height is centred on.
struct PhotoCanvas {
  int32_t width = 0, height = 0;
  int32_t offsetX = 0, offsetY = 0;
};
PhotoCanvas PhotoCanvasFor(int32_t width, int32_t height);

// The mesh points that run round the face (one side, the chin, the other side).
extern const std::array<int, 21> FaceOutlinePoints;

// Writes the 320 × 320 thumbnail of `photo` to `thumb` when it does not exist yet: a square
// around the face (measured in a picture `measuredWidth` pixels wide) over dark grey.
void MakeFaceThumb(const std::filesystem::path& photo, const std::filesystem::path& thumb, const Face& face,
                   int32_t measuredWidth);

// ---------------------------------------------------------------------------------------
// Mask and hair.

// Sets the mask pixels (width × height floats) inside the polygons to 1, even-odd rule,
// pixels whose centres lie inside.
void FillPolygonRows(const std::vector<std::vector<gfx::Point>>& polygons, int width, int height, float* mask);
// Separable maximum (dilation) or minimum (erosion) over a square window of the radius, in
// place; the window is cut at the edges. A radius below 1 does nothing.
void MaxMinFilter(std::vector<float>& grid, int width, int height, int radius, bool useMax);
// The median colour (R, G, B bytes) of a patch in face widths across (u) and down (v) from
// the photo's eye midpoint; false with 60 pixels or fewer to read.
bool SamplePatchColour(const FacePicture& picture, float uFrom, float uTo, float vFrom, float vTo,
                       std::array<float, 3>& colour);
// Finds the hair beside the face by its colour, once per picture: fills `hairMask` or
// leaves it empty. With KX_MASKDUMP set to a folder, a mask that was made goes to
// "sides.png" there.
void HairGate(FacePicture& picture);
// The mask of the photo for the neck and long-hair values into `maskedPixels` (the whole
// photo without a found face); runs the hair gate when it has not run.
void MaskFacePicture(FacePicture& picture, float neck, float longHair);

// ---------------------------------------------------------------------------------------
// Drawing.

// x² (3 − 2x) of x clamped to 0..1.
inline float SmoothStep01(float x) {
  x = x < 0 ? 0 : x > 1 ? 1 : x;
  return x * x * (3 - 2 * x);
}
// The mouth's opening and smile amounts of the live face, 0..1; the smile needs the learned
// usual mouth width (0: not learned).
std::pair<float, float> MouthOpenAndSmile(const Face& liveFace, float usualMouthWidth);
// The colour gains R, G, B of the tuning's exposure, warmth and tan.
std::array<float, 3> PhotoTuningGains(const PhotoFaceTuning& tuning);
// Whether the tuning changes the photo's colours at all.
bool PhotoTuned(const PhotoFaceTuning& tuning);
// The gains that bring the live skin to the photo's: photo ÷ live, 0.5 .. 2.
std::array<float, 3> SkinGains(const std::array<float, 3>& photoSkin, const std::array<float, 3>& liveSkin);
// The vertical stretch of the photo below its eye line for the live mouth's opening.
float JawFollow(float liveMouthOpen);
// The photo's own mouth opened like the live one: its width (the corner distance ÷ 0.98),
// how far its lower lip drops (photo pixels) and how much of the opening shows (0..1).
struct PhotoMouthOpening {
  float width = 0, drop = 0, amount = 0;
};
PhotoMouthOpening OpenPhotoMouth(const FacePicture& picture, float liveMouthOpen);

// A band of the jaw's stretch: photo rows from `fromY` down, drawn through the vertical
// stretch `extra` (photo pixels to photo pixels).
struct PhotoJawBand {
  float fromY = 0;
  gfx::Matrix extra;
};
// The stretch of up to three bands, the first reaching up without end: one continuous,
// growing map of photo rows.
class PhotoJawStretch {
 public:
  explicit PhotoJawStretch(std::span<const PhotoJawBand> bands);
  float SourceY(float drawnY) const;  // the photo row drawn at drawnY
  float DrawnY(float sourceY) const;  // where the photo row sourceY is drawn
  // The same stretch in the rows of a working picture `scale` of its pixels a photo pixel.
  gfx::RowStretch WorkingRows(float scale) const;

 private:
  struct Piece {
    float fromY = 0, toY = 0, slope = 1;
  };
  std::array<Piece, 3> bands_{};
  size_t count_ = 0;
};
// The half-open columns [from, to) of one row; empty when from ≥ to.
struct PixelSpan {
  int from = 0, to = 0;
};
// Per row of premultiplied pixels (rows of width × 4 bytes, packed) the columns from its first
// pixel that is not clear to its last; empty where the whole row is clear. Rows on the pool.
std::vector<PixelSpan> InkSpans(const uint8_t* pixels, int width, int height);
// The columns within [left, right) of each row from `top` down of a picture whose rows hold
// `ink` that a warp can change when each pixel samples from at most `rowsAbove` rows above it
// to the row below and `columnsAside` columns either way: those whose samples can reach a pixel
// that is not clear, which includes the row's own. Elsewhere a clear pixel stays clear.
std::vector<PixelSpan> MouthDropSpans(std::span<const PixelSpan> ink, int top, int left, int right, int rowsAbove,
                                      int columnsAside);
// The working picture `source` (`scale` of its pixels a photo pixel) with the stretch made in
// its top rows of `out` (made anew, with room to spare, when too small): each row sampled
// linearly between the two source rows about it, clear beyond the source. Rows on the worker
// pool. Returns the rows made; 0 when `out` cannot be made.
int StretchPhotoRows(const gfx::Bitmap& source, float scale, const PhotoJawStretch& stretch, gfx::Bitmap& out);

}  // namespace figures
