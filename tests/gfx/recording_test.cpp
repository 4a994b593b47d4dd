/*
 * Draws into recordings and bitmaps and compares single pixels, so that replay, blending, raster
 * sharing, error reporting and shadows are each pinned down by numbers. The usual path is
 * BeginDraw, a Recording as target, some drawing, Close, then a Bitmap as target and the recording
 * drawn or shadowed onto it. Close has to come before the recording is drawn, and a misuse shows
 * up in the result of EndDraw, not at the call that made it.
 */
#include <gtest/gtest.h>

#include "platform/gfx/gfx.h"
#include "tests/gfx/pixels.h"

using namespace gfxtest;
using gfx::Bitmap;
using gfx::Brush;
using gfx::Canvas;
using gfx::Matrix;
using gfx::Recording;

namespace {

void DrawScene(Canvas& canvas) {
  // The scale applies first, then the move: (x, y) goes to (2x + 4, 2y + 3). The rectangle lands
  // on 6 to 14 by 5 to 11 and the ellipse on 14 to 26 by 11 to 19.
  canvas.SetTransform(Matrix::Scale(2, 2) * Matrix::Translation(4, 3));
  canvas.FillRectangle({1, 1, 5, 4}, Brush::Solid({0, 1, 0, 1}));
  canvas.FillEllipse({{8, 6}, 3, 2}, Brush::Solid({1, 0, 0, 0.5f}));
}

TEST(Recording, ReplaysLikeTheDirectDrawingAndMovesWithTheTransform) {
  Bitmap direct = Bitmap::Create(32, 24), replayed = Bitmap::Create(32, 24), moved = Bitmap::Create(32, 24);
  Canvas canvas;
  canvas.SetTarget(direct);
  canvas.BeginDraw();
  DrawScene(canvas);
  ASSERT_EQ(canvas.EndDraw(), S_OK);

  Recording recording;
  canvas.BeginDraw();
  canvas.SetTarget(recording);
  DrawScene(canvas);
  recording.Close();
  canvas.SetTarget(replayed);
  // The recording already holds the scene's own transform, so the canvas goes back to identity;
  // otherwise the scale and move would count twice.
  canvas.SetTransform(Matrix::Identity());
  canvas.DrawRecording(recording);
  canvas.SetTarget(moved);
  canvas.SetTransform(Matrix::Translation(5, 2));
  canvas.DrawRecording(recording);
  ASSERT_EQ(canvas.EndDraw(), S_OK);

  EXPECT_EQ(MaxDifference(direct, replayed), 0);
  // (6, 5) is the rectangle's top left pixel, so a replay moved too far right or down would leave
  // background at (11, 7).
  EXPECT_TRUE(Near(At(moved, 6 + 5, 5 + 2), At(direct, 6, 5), 0));
  const gfx::Rect ink = recording.InkBounds();
  // The rectangle's left edge is 2 × 1 + 4 = 6 and the ellipse's right edge 2 × (8 + 3) + 4 = 26.
  EXPECT_NEAR(ink.left, 6, 1);
  EXPECT_NEAR(ink.right, 26, 1);
}

TEST(Recording, IsLaidDownAsOnePicture) {
  // A copy blend inside replaces what the recording drew there; the whole then blends.
  Recording recording;
  Canvas canvas;
  canvas.BeginDraw();
  canvas.SetTarget(recording);
  canvas.FillRectangle({0, 0, 8, 4}, Brush::Solid({0, 0, 1, 1}));
  canvas.SetPrimitiveBlend(gfx::PrimitiveBlend::Copy);
  canvas.FillRectangle({2, 2, 6, 6}, Brush::Solid({1, 0, 0, 0.5f}));
  canvas.SetPrimitiveBlend(gfx::PrimitiveBlend::SourceOver);
  recording.Close();
  for (const Matrix& at : {Matrix::Identity(), Matrix::Translation(0.5f, 0)}) {  // rasterised and replayed
    Bitmap target = Bitmap::Create(9, 8);
    canvas.SetTarget(target);
    canvas.Clear({1, 1, 1, 1});
    canvas.SetTransform(at);
    canvas.DrawRecording(recording);
    canvas.SetTransform(Matrix::Identity());
    EXPECT_TRUE(Near(At(target, 4, 1), {255, 0, 0, 255}, 1));    // blue only
    // Had the blue stayed beneath, green would be 0 and red about 127 here, instead of 127 and
    // 255.
    EXPECT_TRUE(Near(At(target, 4, 3), {127, 127, 255, 255}, 1));  // half red over white, no blue
    EXPECT_TRUE(Near(At(target, 4, 7), White, 0));
  }
  ASSERT_EQ(canvas.EndDraw(), S_OK);
}

TEST(Recording, EachRecordingDrawsItsOwnPixels) {
  // Shadows and drawings of one recording share its raster; another recording never does.
  Canvas canvas;
  Bitmap target = Bitmap::Create(40, 20);
  canvas.BeginDraw();
  for (int i = 0; i < 2; ++i) {
    // Each recording dies at the end of its turn, so the second may get the same address; its blue
    // must still not come out as the first one's red.
    Recording r;
    canvas.SetTarget(r);
    canvas.FillRectangle({5.0f + 20 * i, 5, 15.0f + 20 * i, 15}, Brush::Solid({i == 0 ? 1.0f : 0.0f, 0, i == 1 ? 1.0f : 0.0f, 1}));
    r.Close();
    canvas.SetTarget(target);
    canvas.DrawShadow(r, 1, {0, 0, 0, 0.3f});
    canvas.DrawRecording(r);
  }
  ASSERT_EQ(canvas.EndDraw(), S_OK);
  EXPECT_TRUE(Near(At(target, 10, 10), {0, 0, 255, 255}, 0));
  EXPECT_TRUE(Near(At(target, 30, 10), {255, 0, 0, 255}, 0));
}

TEST(Recording, ClosedRecordingsTakeNoDrawingAndOpenOnesAreNotDrawn) {
  Recording open;
  Bitmap target = Bitmap::Create(4, 4);
  Canvas canvas;
  canvas.BeginDraw();
  canvas.SetTarget(target);
  canvas.DrawRecording(open);  // not closed yet
  EXPECT_EQ(canvas.EndDraw(), E_INVALIDARG);

  Recording closed;
  closed.Close();
  canvas.BeginDraw();
  canvas.SetTarget(closed);
  canvas.FillRectangle({0, 0, 4, 4}, Brush::Solid({1, 1, 1, 1}));
  EXPECT_TRUE(Failed(canvas.EndDraw()));
  EXPECT_EQ(canvas.TargetRecording(), nullptr);
}

TEST(Recording, ShadowOfARecordingFollowsTheOffset) {
  Recording square;
  Canvas canvas;
  canvas.BeginDraw();
  canvas.SetTarget(square);
  canvas.FillRectangle({10, 10, 20, 20}, Brush::Solid({1, 1, 1, 1}));
  square.Close();
  Bitmap target = Bitmap::Create(40, 40);
  canvas.SetTarget(target);
  canvas.SetTransform(Matrix::Translation(5, 5));
  canvas.DrawShadow(square, 1.5f, {0, 0, 0, 0.5f});
  ASSERT_EQ(canvas.EndDraw(), S_OK);
  EXPECT_NEAR(At(target, 20, 20).a, 128, 2);  // the middle of the moved square
  // Its left edge lies between pixels 14 and 15: the shadow falls off symmetrically.
  EXPECT_NEAR(At(target, 14, 20).a + At(target, 15, 20).a, 128, 3);
  // The moved square spans 15 to 25 and pixel 15 has its centre at 15.5, which gives about 81.
  EXPECT_NEAR(At(target, 15, 20).a, 128 * 0.63, 4);  // half a pixel in: Φ(0.5 / 1.5)
  EXPECT_NEAR(At(target, 24, 20).a, At(target, 15, 20).a, 1);  // the same at the right edge
  // Pixel 9 has its centre 5.5 pixels outside the edge, more than three and a half deviations,
  // where the blur must have ended completely.
  EXPECT_EQ(At(target, 9, 20).a, 0);
  // The square is white but the shadow black: the recording gives the shape, the argument the
  // colour.
  EXPECT_EQ(At(target, 20, 20).b, 0);
}

}  // namespace
