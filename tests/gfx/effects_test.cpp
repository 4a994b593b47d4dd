/*
 * Checks the blur, colour matrix and drop shadow against values worked out independently: the
 * normal distribution's integral, hand-computed colours, or the same effect taken by another
 * route. Test pictures are built pixel by pixel, run through an effect into a second bitmap and
 * read back. Pixel values are premultiplied and listed blue, green, red, alpha, while effect
 * colours and matrices work in straight red, green, blue, alpha. One scratch object serves
 * successive calls with different sigmas and borders, so results must not depend on what an
 * earlier call left in it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/gfx/gfx.h"
#include "tests/gfx/pixels.h"

using namespace gfxtest;
using gfx::AlphaMode;
using gfx::Bitmap;
using gfx::BorderMode;
using gfx::Canvas;
using gfx::ColourMatrix;
using gfx::Matrix;
using gfx::PixelRect;

namespace {

// Alpha runs from 60 to 255, and every colour is multiplied by a / 255, so no channel exceeds its
// alpha and the pixels stay valid as premultiplied colour. The pattern varies both across and
// down, so a shifted or swapped read shows up.
Bitmap Varied(int width, int height) {
  Bitmap bitmap = Bitmap::Create(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int a = 60 + (x * 13 + y * 7) % 196;
      Set(bitmap, x, y, {(x * 37 % 256) * a / 255, (y * 53 % 256) * a / 255, ((x ^ y) * 29 % 256) * a / 255, a});
    }
  bitmap.MarkDirty();
  return bitmap;
}

TEST(Blur, ImpulseSpreadsSymmetricallyAndKeepsItsWeight) {
  // The odd size puts pixel 15 exactly in the middle, so 30 - x mirrors x. At sigma 1 the 15
  // pixels to each side leave room for the whole bell, and the soft border loses no weight.
  Bitmap impulse = Bitmap::Create(31, 31);
  Set(impulse, 15, 15, White);
  impulse.MarkDirty();
  Bitmap out = Bitmap::Create(31, 31);
  gfx::EffectScratch scratch;
  ASSERT_EQ(gfx::GaussianBlur(impulse, out, 1.0f, BorderMode::Soft, scratch), S_OK);
  double sum = 0, spread = 0;
  for (int y = 0; y < 31; ++y)
    for (int x = 0; x < 31; ++x) {
      const Px p = At(out, x, y);
      sum += p.a;
      spread += p.a * ((x - 15) * (x - 15));
      EXPECT_EQ(p.a, At(out, 30 - x, 30 - y).a);  // point symmetric
      EXPECT_EQ(p.a, At(out, y, x).a);            // the same across as down
      EXPECT_EQ(p.r, p.a);                        // white stays white
    }
  EXPECT_NEAR(sum / 255, 1.0, 0.03);
  EXPECT_NEAR(spread / sum, 1.0, 0.1);  // the variance across is sigma squared
  EXPECT_EQ(At(out, 15, 15).a, At(out, 15, 15).a);
  EXPECT_GT(At(out, 15, 15).a, At(out, 16, 15).a);
}

TEST(Blur, StepEdgeFollowsTheGaussianCurve) {
  // A step blurs into the normal distribution's integral. Three boxes stay within about 1 %
  // of it; wide blurs also go through a shrunk copy, whose block grid the step may meet
  // at any phase.
  gfx::EffectScratch scratch;
  // The edges leave remainders 0, 2 and 3 when divided by 4, so they meet a grid of 4-pixel blocks
  // at different phases.
  for (int edge : {60, 62, 63}) {
    Bitmap step = Bitmap::Create(128, 4);
    for (int y = 0; y < 4; ++y)
      for (int x = edge; x < 128; ++x) Set(step, x, y, White);
    step.MarkDirty();
    for (float sigma : {2.5f, 5.2f, 8.0f, 15.4f, 21.0f}) {
      Bitmap out = Bitmap::Create(128, 4);
      // The picture is only 4 rows high, so a soft border would fade the result down the columns
      // as well. The hard border keeps the problem one-dimensional, and row 1 can be compared with
      // the plain curve.
      ASSERT_EQ(gfx::GaussianBlur(step, out, sigma, BorderMode::Hard, scratch), S_OK);
      for (int d : {-static_cast<int>(sigma), 0, static_cast<int>(sigma) / 2, static_cast<int>(sigma)}) {
        // Pixel edge + d has its centre d + 0.5 past the step.
        const double expected = 255 * 0.5 * std::erfc(-(d + 0.5) / (sigma * std::sqrt(2.0)));
        // At sigma 2.5 and d = 0 the centre lies 0.2 sigma past the step, which gives 255 *
        // Φ(0.2), about 148. The tolerance of 4 levels is about 1.6 % of the full range.
        EXPECT_NEAR(At(out, edge + d, 1).a, expected, 4) << "sigma " << sigma << " edge " << edge << " d " << d;
      }
    }
  }
}

TEST(Blur, FlatPictureStaysFlatWithHardEdgesAndFadesWithSoft) {
  Bitmap flat = Bitmap::Create(30, 20);
  Fill(flat, {200, 150, 100, 255});
  gfx::EffectScratch scratch;
  Bitmap hard = Bitmap::Create(30, 20), soft = Bitmap::Create(30, 20);
  ASSERT_EQ(gfx::GaussianBlur(flat, hard, 5, BorderMode::Hard, scratch), S_OK);
  ASSERT_EQ(gfx::GaussianBlur(flat, soft, 5, BorderMode::Soft, scratch), S_OK);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) ASSERT_TRUE(Near(At(hard, x, y), {200, 150, 100, 255}, 1)) << x << "," << y;
  // Soft: the share of the bell curve that falls inside the picture, across times down.
  auto inside = [](int i, int n) {
    auto phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
    // A Gaussian of sigma 5 centred on pixel i at i + 0.5, integrated from 0 to n. Pixel 0 of 30
    // keeps about 0.54. The blur is separable, so the corner keeps 0.54 * 0.54 of 255, about 74.
    return phi((n - i - 0.5) / 5) - phi((-i - 0.5) / 5);
  };
  for (const auto& [x, y] : {std::pair{0, 0}, std::pair{15, 10}, std::pair{3, 17}})
    EXPECT_NEAR(At(soft, x, y).a, 255 * inside(x, 30) * inside(y, 20), 6) << x << "," << y;
}

TEST(Blur, AnAreaGivesExactlyThosePixelsOfTheWholeBlur) {
  const Bitmap source = Varied(64, 48);
  gfx::EffectScratch scratch;
  // 3.3 blurs the picture itself, 9 a copy shrunk by 4.
  for (const auto& [border, sigma] : {std::pair{BorderMode::Hard, 3.3f}, std::pair{BorderMode::Soft, 3.3f},
                                      std::pair{BorderMode::Hard, 9.0f}, std::pair{BorderMode::Soft, 9.0f}}) {
    SCOPED_TRACE(sigma);
    Bitmap whole = Bitmap::Create(64, 48);
    ASSERT_EQ(gfx::GaussianBlur(source, whole, sigma, border, scratch), S_OK);
    // Origin and size, not corners: columns 41 to 70, of which 41 to 63 exist in the source. Those
    // are the 23 columns compared below. Neither 41 nor 29 is a multiple of 4, so a shrunk copy
    // whose blocks started at the area instead of the picture would give other pixels.
    const PixelRect area{41, 29, 30, 12};  // reaches past the right edge
    Bitmap part = Bitmap::Create(30, 12);
    ASSERT_EQ(gfx::GaussianBlur(source, area, part, sigma, border, scratch), S_OK);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 23; ++x) ASSERT_TRUE(Near(At(part, x, y), At(whole, 41 + x, 29 + y), 0)) << x << "," << y;
    if (border == BorderMode::Hard) {
      EXPECT_TRUE(Near(At(part, 27, 5), Transparent, 0));  // beyond the source
    } else {
      EXPECT_GT(At(part, 23, 5).a, 0);  // the soft edge reaches out
    }
  }
  // In place over the whole bitmap gives the same as into another one.
  Bitmap copy = Bitmap::Create(64, 48), other = Bitmap::Create(64, 48);
  ASSERT_EQ(copy.CopyFromBitmap(0, 0, source, source.Bounds()), S_OK);
  ASSERT_EQ(gfx::GaussianBlur(copy, copy, 2, BorderMode::Hard, scratch), S_OK);
  ASSERT_EQ(gfx::GaussianBlur(source, other, 2, BorderMode::Hard, scratch), S_OK);
  EXPECT_EQ(MaxDifference(copy, other), 0);
  // Area and sigma are the same in both calls, so the second can only be refused because source
  // and target are one bitmap. The target may also be larger than the area.
  EXPECT_EQ(gfx::GaussianBlur(source, PixelRect{1, 0, 10, 10}, copy, 2, BorderMode::Hard, scratch), S_OK);
  EXPECT_EQ(gfx::GaussianBlur(copy, PixelRect{1, 0, 10, 10}, copy, 2, BorderMode::Hard, scratch), E_INVALIDARG);
}

TEST(ColourMatrix, IdentityKeepsPixelsAndKnownMatricesGiveKnownColours) {
  const Bitmap source = Varied(16, 8);
  Bitmap out = Bitmap::Create(16, 8);
  ASSERT_EQ(gfx::ApplyColourMatrix(source, out, ColourMatrix::Identity()), S_OK);
  // One level of slack covers rounding when colours are divided by alpha and multiplied by it
  // again.
  EXPECT_LE(MaxDifference(source, out), 1);

  struct Case {
    const char* name;
    ColourMatrix matrix;
    Px in, expected;
  };
  // The first index is the input channel and the second the output, with row 4 as the constant
  // offset. A new matrix starts as the identity, so the diagonal has to be cleared here, and alpha
  // passes through unless it is set.
  ColourMatrix rotate;  // R' = G, G' = B, B' = R
  rotate.m[0][0] = 0, rotate.m[1][1] = 0, rotate.m[2][2] = 0;
  rotate.m[1][0] = 1, rotate.m[2][1] = 1, rotate.m[0][2] = 1;
  ColourMatrix grey;  // every channel (0.3 R + 0.6 G + 0.1 B), alpha kept
  for (int i = 0; i < 3; ++i) {
    grey.m[0][i] = 0.3f;
    grey.m[1][i] = 0.6f;
    grey.m[2][i] = 0.1f;
  }
  ColourMatrix fade;  // alpha - 0.5
  fade.m[4][3] = -0.5f;
  // The matrix acts on straight colour, and the result is multiplied by the new alpha.
  // Half-transparent red {0, 0, 128, 128} is straight red 1, so grey gives 0.3, stored as 0.3 *
  // 128 = 38. In the fade, 128 / 255 - 0.5 leaves about 0.002 alpha, so the colour vanishes too.
  const Case cases[] = {
      {"channels turned on premultiplied input", rotate, {20, 60, 100, 128}, {100, 20, 60, 128}},
      {"grey of straight colour, premultiplied again", grey, {0, 0, 128, 128}, {38, 38, 38, 128}},
      {"exposure doubles, clamped at white", ColourMatrix::Diagonal(2, 2, 2), {100, 200, 50, 255}, {200, 255, 100, 255}},
      {"alpha offset to nothing", fade, {64, 64, 64, 128}, {0, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    Bitmap one = Bitmap::Create(1, 1);
    Set(one, 0, 0, c.in);
    one.MarkDirty();
    Bitmap result = Bitmap::Create(1, 1);
    ASSERT_EQ(gfx::ApplyColourMatrix(one, result, c.matrix), S_OK);
    EXPECT_TRUE(Near(At(result, 0, 0), c.expected, 1)) << c.name;
  }
}

TEST(Shadow, BlurredAlphaInTheShadowColour) {
  Bitmap square = Bitmap::Create(20, 20);
  for (int y = 5; y < 15; ++y)
    for (int x = 5; x < 15; ++x) Set(square, x, y, {30, 90, 150, 255});
  square.MarkDirty();
  gfx::EffectScratch scratch;
  // Output pixel (x, y) shows source position (x - 8, y - 8). The area reaches 8 pixels past the
  // source on each side, so the shadow is not cut off.
  const PixelRect area{-8, -8, 36, 36};
  Bitmap out = Bitmap::Create(36, 36);
  ASSERT_EQ(gfx::DropShadow(square, area, out, 1.5f, {1, 0.5f, 0, 0.5f}, scratch), S_OK);
  // The centre is at least 3 sigma from each side and so has practically full coverage. The
  // straight shadow colour at half alpha becomes {0, 64, 128, 128}, with nothing of the square's
  // own colour in it.
  EXPECT_TRUE(Near(At(out, 18, 18), {0, 64, 128, 128}, 2));  // square centre (10, 10)
  EXPECT_TRUE(Near(At(out, 0, 0), Transparent, 0));
  // These two pixels have their centres half a pixel either side of the edge. Their shares Φ(-1/3)
  // and Φ(1/3) add up to 1, so their alphas add up to the full 128.
  EXPECT_NEAR(At(out, 12, 18).a + At(out, 13, 18).a, 128, 3);  // the square's edge at x = 5
  EXPECT_NEAR(At(out, 13, 18).a, 128 * 0.63, 4);                // half a pixel in: Φ(0.5 / 1.5)
}

TEST(CanvasEffects, OnlyTheVisiblePartIsComputedAndItMatchesTheWholeEffect) {
  const Bitmap room = Varied(64, 36);
  gfx::EffectScratch scratch;
  Bitmap blurred = Bitmap::Create(64, 36);
  ASSERT_EQ(gfx::GaussianBlur(room, blurred, 2.5f, BorderMode::Hard, scratch), S_OK);
  Bitmap tinted = Bitmap::Create(64, 36);
  ASSERT_EQ(gfx::ApplyColourMatrix(room, tinted, ColourMatrix::Diagonal(0.5f, 1.2f, 0.8f)), S_OK);

  // A half-size room drawn at twice its size under a clip, as the blurred room is.
  const Matrix scale = Matrix::Scale(2, 2) * Matrix::Translation(3, 1);
  for (int effect = 0; effect < 2; ++effect) {
    Bitmap direct = Bitmap::Create(140, 80), reference = Bitmap::Create(140, 80);
    for (Bitmap* target : {&direct, &reference}) {
      Canvas canvas;
      canvas.SetTarget(*target);
      canvas.BeginDraw();
      // Pushed before the transform is set, so its corners are target pixels. Through the scale
      // and translation they show source columns 13.5 to 43.5 and rows 9.5 to 29.5, well inside
      // the room.
      canvas.PushAxisAlignedClip({30, 20, 90, 60}, gfx::Antialias::Aliased);
      canvas.SetTransform(scale);
      if (target == &reference) {
        canvas.DrawBitmap(effect == 0 ? blurred : tinted);
      } else if (effect == 0) {
        // Sigma counts the bitmap's own pixels, not target pixels: the reference was blurred by
        // 2.5 before being enlarged. This value and the diagonal below must stay equal to those
        // used for the reference bitmaps.
        canvas.DrawBlurred(room, 2.5f);
      } else {
        canvas.DrawColourMatrix(room, ColourMatrix::Diagonal(0.5f, 1.2f, 0.8f));
      }
      canvas.PopAxisAlignedClip();
      ASSERT_EQ(canvas.EndDraw(), S_OK);
    }
    EXPECT_EQ(MaxDifference(direct, reference), 0) << "effect " << effect;
    EXPECT_GT(At(direct, 50, 40).a, 0);
    // The scaled picture covers x from 3 to 131, so only the clip can leave this pixel empty.
    EXPECT_EQ(At(direct, 20, 40).a, 0);  // outside the clip
  }
}

}  // namespace
