// Pictures laid on the frame through a turned and scaled copy of them, remade only when the
// transform has moved on by more than a pixel at the picture's corners.
#include <algorithm>
#include <cmath>

#include "figures/internal.h"

namespace figures {

gfx::Bitmap PaddedCopy(const gfx::Bitmap& picture, int margin) {
  if (picture.Empty()) return {};
  gfx::Bitmap padded = gfx::Bitmap::Create(picture.Width() + 2 * margin, picture.Height() + 2 * margin);
  if (padded.Empty() || Failed(padded.CopyFromBitmap(margin, margin, picture, picture.Bounds()))) return {};
  return padded;
}

void DrawPlaced(gfx::Canvas& canvas, PlacedCopy& copy, const gfx::Bitmap& padded, float margin,
                const gfx::Matrix& toOutput) {
  const float m = margin;
  const gfx::Rect area{-m, -m, padded.Width() - m, padded.Height() - m};
  // The copy serves while no corner of the picture would move by more than a pixel relative
  // to the others; the whole-pixel place adds at most half a pixel more.
  const gfx::Matrix& made = copy.toOutput;
  const float reach = std::max(std::fabs(area.left), std::fabs(area.right)) +
                      std::max(std::fabs(area.top), std::fabs(area.bottom));
  const float drift = std::max({std::fabs(toOutput.m11 - made.m11), std::fabs(toOutput.m12 - made.m12),
                                std::fabs(toOutput.m21 - made.m21), std::fabs(toOutput.m22 - made.m22)});
  if (copy.key != &padded || copy.bitmap.Empty() || drift * reach > 1.0f) {
    const gfx::Rect bounds = toOutput.TransformBounds(area);
    copy.x = static_cast<int>(std::floor(bounds.left)) - 1;
    copy.y = static_cast<int>(std::floor(bounds.top)) - 1;
    const int width = static_cast<int>(std::ceil(bounds.right)) + 1 - copy.x;
    const int height = static_cast<int>(std::ceil(bounds.bottom)) + 1 - copy.y;
    if (copy.bitmap.Width() < width || copy.bitmap.Height() < height || copy.bitmap.Width() > 2 * width ||
        copy.bitmap.Height() > 2 * height)
      copy.bitmap = gfx::Bitmap::Create(width, height);
    copy.key = nullptr;
    if (copy.bitmap.Empty()) {
      // Without a copy the picture is drawn turned, straight onto the frame.
      canvas.SetTransform(toOutput);
      canvas.DrawBitmap(padded, area, 1, gfx::Interpolation::Linear);
      return;
    }
    // The turned copy is made in row bands on the pool; the picture's clear margin repeats
    // beyond its edges, so the copy's corners stay clear.
    const gfx::Matrix sourceToCopy = gfx::Matrix::Translation(-m, -m) * toOutput *
                                     gfx::Matrix::Translation(static_cast<float>(-copy.x), static_cast<float>(-copy.y));
    if (Failed(copy.bitmap.DrawTransformedFrom(padded, sourceToCopy))) {
      copy.bitmap = gfx::Bitmap();
      canvas.SetTransform(toOutput);
      canvas.DrawBitmap(padded, area, 1, gfx::Interpolation::Linear);
      return;
    }
    copy.key = &padded;
    copy.toOutput = toOutput;
  }
  const float x = copy.x + std::round(toOutput.dx - copy.toOutput.dx);
  const float y = copy.y + std::round(toOutput.dy - copy.toOutput.dy);
  canvas.SetTransform(gfx::Matrix::Identity());
  canvas.DrawBitmap(copy.bitmap,
                    {x, y, x + static_cast<float>(copy.bitmap.Width()), y + static_cast<float>(copy.bitmap.Height())}, 1,
                    gfx::Interpolation::Nearest);
}

}  // namespace figures
