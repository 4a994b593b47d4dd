// The Faces tab of the real program on a real X server (Xvfb with openbox, the program inside
// dbus-run-session, all started and ended by their process ids): a click on a face tile puts
// that face on the person in the preview. Where the tile and the preview lie comes from the
// window's own layout: this process paints the offscreen main window, panels and all, at the
// desktop window's size over an equally empty user folder, and reads the regions it pushed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ini/ini.h"
#include "tests/library/user_folder.h"
#include "tests/panels/program_on_desktop.h"
#include "tests/support/helper_process.h"
#include "tests/support/program_runner.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/window_state.h"
// Last: the X headers' macros (None, Bool) would clash with the names above.
#include "tests/support/x_desktop.h"
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// The window's pixels over a rectangle of its client area, as 0xRRGGBB rows.
struct Grab {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

Grab GrabRect(Display* connection, Window window, const gfx::Rect& rect) {
  Grab grab;
  const int x = static_cast<int>(rect.left), y = static_cast<int>(rect.top);
  const int w = static_cast<int>(rect.right) - x, h = static_cast<int>(rect.bottom) - y;
  XImage* image = XGetImage(connection, window, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                            ZPixmap);
  if (!image) return grab;
  grab.width = w;
  grab.height = h;
  for (int row = 0; row < h; ++row)
    for (int column = 0; column < w; ++column)
      grab.pixels.push_back(static_cast<uint32_t>(XGetPixel(image, column, row)) & 0xFFFFFF);
  XDestroyImage(image);
  return grab;
}

// Whether most of a grab is a picture rather than the preview's dark ground.
bool ShowsAPicture(const Grab& grab) {
  constexpr uint32_t Ground = 0x0B0B0D;
  size_t picture = 0;
  for (const uint32_t pixel : grab.pixels)
    for (const int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((Ground >> shift) & 0xFF)) > 40) {
        ++picture;
        break;
      }
  return !grab.pixels.empty() && picture * 2 > grab.pixels.size();
}

// The share of pixels (0..1) of which one colour channel moved by more than 40 between two
// grabs of the same rectangle.
double ChangedShare(const Grab& a, const Grab& b) {
  if (a.pixels.empty() || a.pixels.size() != b.pixels.size()) return 1;
  size_t changed = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    for (const int shift : {0, 8, 16}) {
      const int ca = static_cast<int>((a.pixels[i] >> shift) & 0xFF), cb = static_cast<int>((b.pixels[i] >> shift) & 0xFF);
      if (std::abs(ca - cb) > 40) {
        ++changed;
        break;
      }
    }
  return static_cast<double>(changed) / static_cast<double>(a.pixels.size());
}

// The share of a grab (0..1) in the murrel's sky blue: blue well above red.
double MurrelBlueShare(const Grab& grab) {
  size_t blue = 0;
  for (const uint32_t pixel : grab.pixels) {
    const int r = static_cast<int>(pixel >> 16), b = static_cast<int>(pixel & 0xFF);
    blue += b > 150 && b > r + 60;
  }
  return grab.pixels.empty() ? 0 : static_cast<double>(blue) / static_cast<double>(grab.pixels.size());
}

class FacesOnTheDesktop : public ProgramOnDesktopTest {
 protected:
  // The regions and the preview of the main window painted here at the given size, with the
  // choices a first start has and the video file that the program's "--file" lists as its
  // playing source (its position row and the Sources row take room from the preview).
  void PaintLayout(float width, float height, const fs::path& videoFile) {
    WindowStartTests startTests;
    startTests.videoFile = videoFile.string();
    SetWindowStartTests(startTests);
    Open();
    SetWindowStartTests({});
    window_->Resize(width, height);
    UiState.welcomeShowing = false;
    UiState.currentTab = 0;
    window_->PaintNow();
  }
};

}  // namespace

TEST_F(FacesOnTheDesktop, ChoosingAFaceTileWearsItInThePreview) {
  const fs::path media = qvtest::SharedMediaFolder();
  if (media.empty()) return;
  qvtest::ProgramRun run(TestName());
  // The portrait, still, in a 16:9 picture: the preview changes only when the face does.
  const fs::path clip = run.Folder() / "portrait.mp4";
  ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -nostdin -y -loop 1 -framerate 30 -i '" + (media / "astronaut.png").string() +
                               "' -vf 'scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:"
                               "(oh-ih)/2' -t 120 -c:v libx264 -preset ultrafast -crf 16 -pix_fmt yuv420p '" + clip.string() + "'"));
  // The character pictures the program draws the faces from.
  for (const char* picture : {"murrel.png", "orange.png", "banana.png", "broccoli.png"})
    fs::create_symlink(fs::path(QV_BIN_DIR) / picture, run.Folder() / picture);
  // With the person's own face on.
  WriteSettings(run, "face=0\n");
  const pid_t session = StartOnTheDesktop(run, {"--no-camera", "--file", clip.string()});
  const Window window = desktop_.WaitForWindow("Quillvane", 60);
  ASSERT_NE(window, None) << run.LogText() << run.ErrorText(session);
  ASSERT_TRUE(run.WaitForLog("window: first picture drawn", 30)) << run.LogText();

  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(desktop_.Connection(), window, &attributes));
  PaintLayout(static_cast<float>(attributes.width), static_cast<float>(attributes.height), clip);
  // The Murrel tile: before the murrel faces of the packs catalog, so no catalog moves it.
  const auto murrel = std::find_if(HitRegions.begin(), HitRegions.end(),
                                   [](const HitRegion& r) { return r.kind == ActionId::BuiltInFace && r.index == 1; });
  ASSERT_NE(murrel, HitRegions.end()) << "no Murrel tile in the Faces tab";
  const gfx::Rect tile{murrel->left, murrel->top, murrel->right, murrel->bottom};
  const gfx::Rect preview = UiState.previewRect;
  ASSERT_GT(preview.Width(), 100);
  ASSERT_LT(tile.bottom, static_cast<float>(attributes.height)) << "the tile lies below the window";
  // Where the face is: the picture's upper middle, mirrored or not.
  const float u = preview.Width() / 1280, v = preview.Height() / 720;
  const gfx::Rect face{preview.left + 450 * u, preview.top + 20 * v, preview.left + 830 * u, preview.top + 360 * v};

  // The person shows as the video gives them: the picture comes, settles and stays.
  Grab before;
  ASSERT_TRUE(qvtest::WaitFor([&] {
    const Grab now = GrabRect(desktop_.Connection(), window, face);
    const bool settled = ShowsAPicture(now) && !before.pixels.empty() && ChangedShare(before, now) < 0.005;
    before = now;
    return settled;
  }, 60)) << "the preview never settled on the portrait\n" << run.LogText();
  const std::string onTile = "mousemove --window " + std::to_string(window) + " " +
                             std::to_string(static_cast<int>((tile.left + tile.right) / 2)) + " " +
                             std::to_string(static_cast<int>(tile.top + (tile.right - tile.left) / 2)) + " click 1";
  ASSERT_TRUE(qvtest::XdoTool(desktop_, onTile));
  // The face in the preview becomes the murrel, blue where the person has none.
  ASSERT_LT(MurrelBlueShare(before), 0.01);
  double share = 0, blue = 0;
  EXPECT_TRUE(qvtest::WaitFor([&] {
    const Grab now = GrabRect(desktop_.Connection(), window, face);
    share = ChangedShare(before, now);
    blue = MurrelBlueShare(now);
    return share > 0.1 && blue > 0.03;
  }, 30)) << "the face in the preview did not become the murrel (" << share << " of it changed, " << blue
          << " is blue)\n" << run.LogText();
  // The tile is the chosen one: its ring, 3 DIPs wide along its edge, is drawn in the accent
  // colour (found within a pixel of where this layout puts it).
  const auto channel = [](float value) { return static_cast<int>(value * 255 + 0.5f); };
  const auto offAccent = [&](uint32_t pixel) {
    return std::abs(static_cast<int>(pixel >> 16) - channel(AccentColour.r)) +
           std::abs(static_cast<int>((pixel >> 8) & 0xFF) - channel(AccentColour.g)) +
           std::abs(static_cast<int>(pixel & 0xFF) - channel(AccentColour.b));
  };
  int nearest = 3 * 255;
  for (int dx = 1; dx <= 3; ++dx)
    nearest = std::min(nearest, offAccent(desktop_.PixelAt(window, static_cast<int>(tile.left) + dx,
                                                           static_cast<int>((tile.top + tile.bottom) / 2))));
  EXPECT_LE(nearest, 30) << "no ring around the chosen tile";
  EXPECT_EQ(ini::ReadInt(SettingsFile(run), "quillvane", "face", -1), 1) << "the Murrel is kept for the next start";

  desktop_.AskToClose(window);
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(session, 60), 0) << run.LogText();
}
