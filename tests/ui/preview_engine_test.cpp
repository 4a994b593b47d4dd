// A prop dragged with the pointer on the offscreen main window while the real engine runs on
// a video file in this process: the drag moves the prop by as much of the picture as the
// pointer travelled, in the choices the engine reads and in the box of its next frame.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "platform/ui/ui.h"
#include "tests/media/movie_fixtures.h"
#include "tests/support/engine_on_clip.h"
#include "ui/choices.h"
#include "ui/preview_objects.h"
#include "ui/ui.h"
#include "ui/window_state.h"

namespace {

std::optional<ObjectBox> EngineBox(int32_t id) {
  ObjectBox boxes[MaxPreviewObjects];
  const int32_t count = EngineObjectBoxes(boxes, MaxPreviewObjects);
  for (int32_t i = 0; i < count; ++i)
    if (boxes[i].id == id) return boxes[i];
  return std::nullopt;
}

template <typename Condition>
bool WaitFor(Condition condition, int milliseconds = 20000) {
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

float EnginePropX() {
  MutexLock lock(EngineStateMutex);
  return Choices().props.empty() ? -99 : Choices().props[0].x;
}

}  // namespace

TEST(PreviewWithEngine, ADraggedPropFollowsThePointerAcrossThePicture) {
  if (!movietest::HaveFfmpegTools()) GTEST_SKIP() << "no ffmpeg tools";
  const qvtest::EngineOnClip engine("preview-engine-home", false);
  ASSERT_TRUE(engine.WaitUntilRunning()) << "the engine did not start on the file";

  UiChoices = UiChoicesRecord{};
  UiState = UiStateRecord{};
  SaveSuppressed = true;
  UiChoices.mirrorPreview = false;
  PropPlacement plant;
  plant.name = "plant";
  plant.x = -0.3f;
  plant.y = 0.02f;
  plant.scale = 0.6f;
  UiChoices.placedProps = {plant};
  ApplyChoices();
  ASSERT_TRUE(WaitFor([] { return EngineBox(100).has_value(); })) << "the built-in plant is drawn";
  const ObjectBox before = *EngineBox(100);
  // The prop's place counts in picture widths across and heights up.
  EXPECT_NEAR(before.ax, 1, 1e-3);
  EXPECT_NEAR(before.by, -1, 1e-3);

  auto toolkit = ui::Toolkit::CreateOffscreen(1);
  ASSERT_TRUE(OpenMainWindow(*toolkit));
  ui::OffscreenWindow* window = toolkit->Windows().at(0);
  UiState.welcomeShowing = false;
  UiState.previewHasPicture = true;
  window->PaintNow();
  const gfx::Rect& r = UiState.previewRect;
  ASSERT_GT(r.Width(), 100);
  const gfx::Point press{r.left + (before.left + before.right) / 2 * r.Width(),
                         r.top + (before.top * 0.3f + before.bottom * 0.7f) * r.Height()};
  // 200 pixels of the picture to the right, in steps as a hand moves.
  const float travel = 200.0f / 1280 * r.Width();
  window->Press(press);
  for (int i = 1; i <= 5; ++i) window->MovePointer({press.x + travel * i / 5, press.y});
  window->Release({press.x + travel, press.y});
  EXPECT_EQ(UiChoices.selectedPreviewObject, 100);
  EXPECT_NEAR(UiChoices.placedProps[0].x, -0.3f + 200.0f / 1280, 0.01f) << "not clamped at the edge";
  EXPECT_NEAR(UiChoices.placedProps[0].y, 0.02f, 1e-4) << "a level drag keeps the height";
  EXPECT_NEAR(EnginePropX(), UiChoices.placedProps[0].x, 1e-6);
  // The next frames draw it there.
  const float wanted = (before.left + before.right) / 2 + 200.0f / 1280;
  EXPECT_TRUE(WaitFor([&] {
    const std::optional<ObjectBox> box = EngineBox(100);
    return box && std::abs((box->left + box->right) / 2 - wanted) < 0.01f;
  })) << "the frame's box did not follow";
  CloseMainWindow();
  SaveSuppressed = false;
}
