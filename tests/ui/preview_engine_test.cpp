// A prop, and the cut-out person over a background picture, dragged with the pointer on the
// offscreen main window while the real engine runs on a video file in this process: the drag
// moves the item by as much of the picture as the pointer travelled, in the choices the
// engine reads, in the box of its next frame and, for the person, in the picture itself; and
// the mirrored window over a background picture.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/engine.h"
#include "platform/ui/ui.h"
#include "tests/media/movie_fixtures.h"
#include "tests/support/engine_on_clip.h"
#include "ui/choices.h"
#include "ui/preview_objects.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/window_state.h"
#include "tests/support/scoped_variables.h"

namespace {

std::filesystem::path SharedPhotographs() { return std::filesystem::path(QV_SOURCE_DIR) / ".." / "shared" / "media"; }

// Whether a cut-out person over a background picture can be made here: ffmpeg, the person
// mask model and the shared photographs.
bool HavePersonOverPicture() {
  return movietest::HaveFfmpegTools() && std::filesystem::exists(std::filesystem::path(QV_BIN_DIR) / "person_mask.onnx") &&
         std::filesystem::exists(SharedPhotographs() / "astronaut.png");
}

// In the private home: "person.mp4", the astronaut photograph at 1.4 times over a grey room,
// and the background picture `name` in the user's backgrounds, made by ffmpeg from `picture`
// (its inputs and filters).
bool MakePersonOverPicture(const std::filesystem::path& home, const std::string& picture, const std::string& name) {
  const std::filesystem::path backgrounds = home / ".local" / "share" / "Quillvane" / "backgrounds";
  std::filesystem::create_directories(backgrounds);
  const std::string command =
      "ffmpeg -nostdin -y -loglevel error -loop 1 -framerate 30 -i '" + (SharedPhotographs() / "astronaut.png").string() +
      "' -f lavfi -i color=0x606870:size=1280x720:rate=30 -filter_complex "
      "'[0]scale=717:717[p];[1][p]overlay=281:3,format=yuv420p' -t 3 -r 30 -c:v libx264 -preset ultrafast -crf 12 '" +
      (home / "person.mp4").string() + "' && ffmpeg -nostdin -y -loglevel error " + picture + " -frames:v 1 '" +
      (backgrounds / name).string() + "'";
  return std::system(command.c_str()) == 0;
}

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

// The mean colour (B, G, R) of the 9 × 9 pixels around (x, y) of a 1280 × 720 frame.
std::array<double, 3> MeanAround(const std::vector<uint8_t>& frame, int x, int y) {
  std::array<double, 3> mean{};
  for (int v = y - 4; v <= y + 4; ++v)
    for (int u = x - 4; u <= x + 4; ++u)
      for (int c = 0; c < 3; ++c) mean[c] += frame[(static_cast<size_t>(v) * 1280 + u) * 4 + c] / 81.0;
  return mean;
}

double Farthest(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::max({std::fabs(a[0] - b[0]), std::fabs(a[1] - b[1]), std::fabs(a[2] - b[2])});
}

float EnginePropX() {
  const std::vector<PropPlacement> props = EngineReadChoices().props;
  return props.empty() ? -99 : props[0].x;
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

TEST(PreviewWithEngine, DraggingYouMovesTheCutOutPersonInThePicture) {
  namespace fs = std::filesystem;
  if (!HavePersonOverPicture()) {
    if (std::getenv("CI")) FAIL() << "ffmpeg, person_mask.onnx or the shared photographs are missing";
    GTEST_SKIP() << "no ffmpeg, person_mask.onnx or shared photographs";
  }
  movietest::TempFolder home("preview-you-home");
  const qvtest::ScopedVariables homeVariables{{"HOME", home.Path().c_str()}, {"XDG_DATA_HOME", nullptr}};
  // A magenta background picture in the user's backgrounds.
  const fs::path clip = home.Path() / "person.mp4";
  ASSERT_TRUE(MakePersonOverPicture(home.Path(), "-f lavfi -i color=c=0xC828A0:size=640x360", "room.png"));
  EngineOptions options;
  options.filePath = clip.string();
  const std::shared_ptr<const ManualEvent> ended = EngineStart(options);
  struct Stop {
    ~Stop() { EngineStop(); }
  } stop;
  ASSERT_TRUE(WaitFor([&] { return EngineSourceState() == SourceRunning || ended->IsSet(); }, 60000));
  ASSERT_EQ(EngineSourceState(), SourceRunning);

  UiChoices = UiChoicesRecord{};
  UiState = UiStateRecord{};
  SaveSuppressed = true;
  UiChoices.mirrorPreview = false;
  UiChoices.backgroundId = "room.png";
  ApplyChoices();
  ASSERT_TRUE(WaitFor([] { return EngineBox(YouObjectId).has_value(); })) << "the person over the picture is You";
  const ObjectBox before = *EngineBox(YouObjectId);

  auto toolkit = ui::Toolkit::CreateOffscreen(1);
  ASSERT_TRUE(OpenMainWindow(*toolkit));
  ui::OffscreenWindow* window = toolkit->Windows().at(0);
  // The engine hands preview frames over once the window is there.
  std::vector<uint8_t> still;
  ASSERT_TRUE(WaitFor([&] { return EngineTakePreviewFrame(still); }));
  UiState.welcomeShowing = false;
  UiState.previewHasPicture = true;
  window->PaintNow();
  const gfx::Rect& r = UiState.previewRect;
  ASSERT_GT(r.Width(), 100);
  // On the suit, below the face: 200 pixels of the picture to the right and 100 up.
  const gfx::Point press{r.left + (before.left + before.right) / 2 * r.Width(),
                         r.top + (before.top * 0.3f + before.bottom * 0.7f) * r.Height()};
  const float right = 200.0f / 1280 * r.Width(), up = 100.0f / 720 * r.Height();
  window->Press(press);
  for (int i = 1; i <= 5; ++i) window->MovePointer({press.x + right * i / 5, press.y - up * i / 5});
  window->Release({press.x + right, press.y - up});
  EXPECT_EQ(UiChoices.selectedPreviewObject, YouObjectId);
  // x and y count in frame widths: to the right and up.
  EXPECT_NEAR(UiChoices.subjectFit.x, 200.0f / 1280, 0.005f);
  EXPECT_NEAR(UiChoices.subjectFit.y, 100.0f / 1280, 0.005f);
  EXPECT_EQ(UiChoices.subjectFit.scale, 1.0f);
  {
    EXPECT_EQ(EngineReadChoices().subjectFit, UiChoices.subjectFit);
  }
  // The next frames have the box, and the person, there.
  const float wantedX = (before.left + before.right) / 2 + 200.0f / 1280;
  EXPECT_TRUE(WaitFor([&] {
    const std::optional<ObjectBox> box = EngineBox(YouObjectId);
    return box && std::abs((box->left + box->right) / 2 - wantedX) < 0.01f &&
           std::abs(box->bottom - (1 - 100.0f / 720)) < 0.01f;
  })) << "the frame's box did not follow";
  std::vector<uint8_t> moved;
  // A frame made after the box moved.
  ASSERT_TRUE(WaitFor([&] { return EngineTakePreviewFrame(moved); }));
  ASSERT_TRUE(WaitFor([&] { return EngineTakePreviewFrame(moved); }));
  ASSERT_EQ(moved.size(), still.size());
  // Points on the suit and the face of the photograph: photo (250, 420) and (225, 125).
  for (const auto& [x, y] : {std::pair{631, 591}, std::pair{596, 178}}) {
    EXPECT_LT(Farthest(MeanAround(moved, x + 200, y - 100), MeanAround(still, x, y)), 20) << x << ", " << y;
  }
  CloseMainWindow();
  SaveSuppressed = false;
}

// With the mirror on over a background picture the window shows the person mirrored, as in a
// looking glass, in front of the background the right way round.
TEST(PreviewWithEngine, TheMirroredWindowShowsTheBackgroundTheRightWayRound) {
  namespace fs = std::filesystem;
  if (!HavePersonOverPicture()) {
    if (std::getenv("CI")) FAIL() << "ffmpeg, person_mask.onnx or the shared photographs are missing";
    GTEST_SKIP() << "no ffmpeg, person_mask.onnx or shared photographs";
  }
  movietest::TempFolder home("preview-mirror-home");
  const qvtest::ScopedVariables homeVariables{{"HOME", home.Path().c_str()}, {"XDG_DATA_HOME", nullptr}};
  // A background picture red on the left and blue on the right.
  const fs::path clip = home.Path() / "person.mp4";
  ASSERT_TRUE(MakePersonOverPicture(home.Path(),
                                    "-f lavfi -i color=c=0xFF0000:size=320x360 -f lavfi -i color=c=0x0000FF:size=320x360 "
                                    "-filter_complex hstack",
                                    "halves.png"));
  EngineOptions options;
  options.filePath = clip.string();
  const std::shared_ptr<const ManualEvent> ended = EngineStart(options);
  struct Stop {
    ~Stop() { EngineStop(); }
  } stop;
  ASSERT_TRUE(WaitFor([&] { return EngineSourceState() == SourceRunning || ended->IsSet(); }, 60000));
  ASSERT_EQ(EngineSourceState(), SourceRunning);

  UiChoices = UiChoicesRecord{};
  UiState = UiStateRecord{};
  SaveSuppressed = true;
  UiChoices.mirrorPreview = true;
  UiChoices.backgroundId = "halves.png";
  ApplyChoices();
  ASSERT_TRUE(WaitFor([] { return EngineBox(YouObjectId).has_value(); })) << "the person over the picture";

  auto toolkit = ui::Toolkit::CreateOffscreen(1);
  ASSERT_TRUE(OpenMainWindow(*toolkit));
  ui::OffscreenWindow* window = toolkit->Windows().at(0);
  // Two pictures taken: the second is surely drawn over the background.
  std::vector<uint8_t> frame;
  ASSERT_TRUE(WaitFor([&] { return EngineTakePreviewFrame(frame); }));
  ASSERT_TRUE(WaitFor([&] { return EngineTakePreviewFrame(frame); }));
  UiState.welcomeShowing = false;
  UiState.previewHasPicture = true;
  window->PaintNow();  // makes the window's drawing resources
  // As the window does on the engine's notice.
  ASSERT_FALSE(UiGraphics.previewBitmap.Empty());
  ASSERT_TRUE(Succeeded(UiGraphics.previewBitmap.CopyFromMemory(frame.data(), 1280 * 4)));
  const gfx::Bitmap& painted = window->PaintNow();
  const gfx::Rect& r = UiState.previewRect;
  ASSERT_GT(r.Width(), 100);
  // The painted colour (R, G, B) at a point of the picture as the window shows it.
  auto shown = [&](float u, float v) {
    const int x = static_cast<int>(r.left + u * r.Width()), y = static_cast<int>(r.top + v * r.Height());
    const uint8_t* p = painted.Data() + static_cast<size_t>(y) * painted.Stride() + x * 4;
    return std::array<int, 3>{p[2], p[1], p[0]};
  };
  for (const float v : {0.1f, 0.4f, 0.6f}) {
    const auto left = shown(0.04f, v), right = shown(0.96f, v);
    EXPECT_TRUE(left[0] > 200 && left[2] < 60) << "red on the left at " << v << ": " << left[0] << " " << left[2];
    EXPECT_TRUE(right[0] < 60 && right[2] > 200) << "blue on the right at " << v << ": " << right[0] << " " << right[2];
  }
  // The orange suit (photo point 250, 420, at 631 of the camera's 1280) shows mirrored.
  const auto suit = shown(1 - 631.0f / 1280, 591.0f / 720);
  EXPECT_TRUE(suit[0] > suit[2] + 60 && suit[0] > 150) << suit[0] << " " << suit[1] << " " << suit[2];
  CloseMainWindow();
  SaveSuppressed = false;
}
