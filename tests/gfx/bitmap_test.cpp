/*
 * Checks how bitmaps are created, filled, copied, wrapped and drawn, by comparing pixels exactly,
 * with a tolerance of 0. Several tests start from a picture whose bytes name their own column and
 * row, so a copy from the wrong place shows in the values. Others draw the bitmap onto a second
 * one and read that. Pixels are written in the order blue, green, red, alpha.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/gfx/gfx.h"
#include "tests/gfx/pixels.h"

using namespace gfxtest;
using gfx::AlphaMode;
using gfx::Bitmap;
using gfx::PixelRect;

namespace {

// Pixel (x, y) holds x, y, x + y and 255, so (3, 4) is {3, 4, 7, 255}. Bytes between rows stay
// 0xEE, which stands out if a copy takes padding for pixels. The stride must be at least width ×
// 4.
std::vector<uint8_t> Numbered(int width, int height, int stride) {
  std::vector<uint8_t> pixels(static_cast<size_t>(stride) * height, 0xEE);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = pixels.data() + y * stride + x * 4;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x + y);
      p[3] = 255;
    }
  return pixels;
}

TEST(Bitmap, StartsTransparentAndReadsBackWhatWasCopiedIn) {
  Bitmap bitmap = Bitmap::Create(5, 3);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap.Width(), 5);
  EXPECT_EQ(bitmap.Height(), 3);
  EXPECT_TRUE(Near(At(bitmap, 4, 2), Transparent, 0));

  // Rows with padding between them (stride larger than width × 4).
  const std::vector<uint8_t> in = Numbered(5, 3, 24);
  ASSERT_EQ(bitmap.CopyFromMemory(in.data(), 24), S_OK);
  std::vector<uint8_t> out(5 * 3 * 4);
  ASSERT_EQ(bitmap.CopyToMemory(out.data(), 20), S_OK);
  // Rows start 24 bytes apart going in and 20 coming out, so they are compared one by one, without
  // the 4 bytes of padding.
  for (int y = 0; y < 3; ++y) EXPECT_EQ(0, std::memcmp(out.data() + y * 20, in.data() + y * 24, 20)) << "row " << y;
}

TEST(Bitmap, IgnoredAlphaReadsBackOpaque) {
  std::vector<uint8_t> in = Numbered(4, 2, 16);
  for (size_t i = 3; i < in.size(); i += 4) in[i] = 0;  // cameras often leave the fourth byte 0
  Bitmap bitmap = Bitmap::FromMemory(in.data(), 16, 4, 2, AlphaMode::Ignore);
  ASSERT_TRUE(bitmap);
  std::vector<uint8_t> out(4 * 2 * 4);
  ASSERT_EQ(bitmap.CopyToMemory(out.data(), 16), S_OK);
  // The first pixel's alpha went in as 0. The next check, red of pixel (2, 1), shows that the
  // colours are kept.
  EXPECT_EQ(out[3], 255);
  EXPECT_EQ(out[6 * 4 + 2], in[6 * 4 + 2]);

  // Drawn onto a premultiplied bitmap it covers it fully.
  const Bitmap target = Drawn(4, 2, [&](gfx::Canvas& canvas) { canvas.DrawBitmap(bitmap); });
  // Byte 20 is pixel (1, 1): one row of 16 bytes plus one pixel of 4.
  EXPECT_TRUE(Near(At(target, 1, 1), {in[20], in[21], in[22], 255}, 0));
}

TEST(Bitmap, CopiesAreasBetweenBitmapsAndInMemory) {
  const std::vector<uint8_t> in = Numbered(8, 8, 32);
  Bitmap source = Bitmap::FromMemory(in.data(), 32, 8, 8, AlphaMode::Premultiplied);
  Bitmap dest = Bitmap::Create(6, 6);
  // The area is x, y, width, height. It lands on columns 1 to 4 of rows 2 and 3, so (4, 3) comes
  // from source (6, 5), while (0, 2) and (5, 3) lie just outside and stay clear.
  ASSERT_EQ(dest.CopyFromBitmap(1, 2, source, PixelRect{3, 4, 4, 2}), S_OK);
  EXPECT_TRUE(Near(At(dest, 1, 2), {3, 4, 7, 255}, 0));
  EXPECT_TRUE(Near(At(dest, 4, 3), {6, 5, 11, 255}, 0));
  EXPECT_TRUE(Near(At(dest, 0, 2), Transparent, 0));
  EXPECT_TRUE(Near(At(dest, 5, 3), Transparent, 0));

  // Area read-back and area upload.
  uint8_t two[2 * 4];
  ASSERT_EQ(source.CopyToMemory(PixelRect{6, 7, 2, 1}, two, 8), S_OK);
  EXPECT_EQ(two[0], 6);
  EXPECT_EQ(two[4 + 1], 7);
  const uint8_t red[4] = {0, 0, 200, 200};
  ASSERT_EQ(dest.CopyFromMemory(PixelRect{5, 5, 1, 1}, red, 4), S_OK);
  EXPECT_TRUE(Near(At(dest, 5, 5), {0, 0, 200, 200}, 0));

  // Overlapping copy inside one bitmap moves rows without smearing.
  ASSERT_EQ(source.CopyFromBitmap(0, 1, source, PixelRect{0, 0, 8, 7}), S_OK);
  // Row 7 must hold the old row 6. Copying from the top down in place would carry row 0 all the
  // way and give {2, 0, 2, 255} here.
  EXPECT_TRUE(Near(At(source, 2, 7), {2, 6, 8, 255}, 0));
  EXPECT_TRUE(Near(At(source, 2, 1), {2, 0, 2, 255}, 0));
}

TEST(Bitmap, RefusesAreasOutsideAndEmptyBitmaps) {
  Bitmap a = Bitmap::Create(4, 4);
  Bitmap b = Bitmap::Create(4, 4);
  uint8_t buffer[64] = {};
  // The source area fits, but at the destination 2 + 3 passes the width of 4.
  EXPECT_EQ(a.CopyFromBitmap(2, 2, b, PixelRect{0, 0, 3, 3}), E_INVALIDARG);
  EXPECT_EQ(a.CopyFromBitmap(0, 0, b, PixelRect{-1, 0, 2, 2}), E_INVALIDARG);
  EXPECT_EQ(a.CopyToMemory(PixelRect{3, 0, 2, 1}, buffer, 16), E_INVALIDARG);
  EXPECT_EQ(a.CopyFromMemory(buffer, 8), E_INVALIDARG);  // stride shorter than a row
  Bitmap empty;
  // A bitmap that was never created has its own error, distinct from that for a bad area.
  EXPECT_EQ(empty.CopyToMemory(buffer, 16), E_POINTER);
  // A size that is refused gives a bitmap that tests false.
  EXPECT_FALSE(Bitmap::Create(0, 10));
  EXPECT_FALSE(Bitmap::Create(40000, 10));
}

TEST(Bitmap, WrapSharesTheCallersMemory) {
  // Declared before the wrapper, so it outlives it.
  std::vector<uint8_t> memory(3 * 2 * 4, 0);
  Bitmap wrapped = Bitmap::Wrap(memory.data(), 12, 3, 2, AlphaMode::Premultiplied);
  ASSERT_TRUE(wrapped);
  gfx::Canvas canvas;
  canvas.SetTarget(wrapped);
  canvas.BeginDraw();
  canvas.Clear({0, 0, 1, 1});
  ASSERT_EQ(canvas.EndDraw(), S_OK);
  // The result is read from the caller's vector without any copy back, and only after EndDraw.
  EXPECT_EQ(memory[0], 255);  // blue in the first byte
  EXPECT_EQ(memory[3], 255);
  EXPECT_FALSE(Bitmap::Wrap(memory.data(), 10, 3, 2, AlphaMode::Premultiplied));  // stride not whole pixels
}

TEST(Bitmap, DirectPixelWritesShowInLaterDrawings) {
  Bitmap picture = Bitmap::Create(2, 2);
  Set(picture, 1, 1, {10, 20, 30, 255});
  // Comes after the last direct write and before the drawing that has to show it.
  picture.MarkDirty();
  const Bitmap target = Drawn(2, 2, [&](gfx::Canvas& canvas) { canvas.DrawBitmap(picture); });
  EXPECT_TRUE(Near(At(target, 1, 1), {10, 20, 30, 255}, 0));
  EXPECT_TRUE(Near(At(target, 0, 1), Transparent, 0));
}

}  // namespace
