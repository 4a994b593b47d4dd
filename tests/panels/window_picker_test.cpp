// The window picker on a real X server (Xvfb with openbox) with test windows opened by the
// test, each in a process of its own: the choose step lists them with their pictures, a
// click writes the ".window" file and its thumbnail and shows the window live, a browser goes
// on to the crop step, whose picture comes from the window and whose box is written back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "engine/engine.h"
#include "library/library.h"
#include "sources/sources.h"
#include "tests/panels/main_window_fixture.h"
#include "tests/support/private_home.h"
#include "ui/choices.h"
#include "ui/panel_services.h"
#include "ui/panels/panels.h"
#include "ui/panels/window_picker.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/window_state.h"
// Last: Xlib's macros must not meet the headers above.
#include "tests/support/x_desktop.h"

namespace fs = std::filesystem;

namespace {

class WindowPickerTest : public PrivateHomeTest {
 protected:
  void SetUp() override {
    PrivateHomeTest::SetUp();
    for (const char* tool : {"Xvfb", "openbox", "xdotool"}) {
      if (qvtest::HaveProgram(tool)) continue;
      if (std::getenv("CI")) FAIL() << tool << " is missing: the window tests need it (./qv installs it)";
      GTEST_SKIP() << tool << " is missing";
    }
    ASSERT_TRUE(desktop_.Start()) << "no X server with a window manager could be started";
    setenv("DISPLAY", desktop_.Display().c_str(), 1);
    ASSERT_TRUE(qvtest::XdoTool(desktop_, "mousemove 1599 999"));  // the pointer out of every picture
    fs::create_directories(User() / "backgrounds");
    UiChoices = UiChoicesRecord{};
    UiState = UiStateRecord{};
    UiStatusText.clear();
    PresenterSlides = PresenterSlidesRecord{};
    RefreshBackgroundList();
    InstallPanels();
    toolkit_ = ui::Toolkit::CreateOffscreen(1);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    window_ = toolkit_->Windows().at(0);
    window_->Resize(1200, 760);
    window_->PaintNow();
  }
  void TearDown() override {
    if (toolkit_) {
      CloseWindowPicker();
      UiChoices.backgroundId = "none";
      CommitChoices(false);  // stops the window capture
      CloseMainWindow();
    }
    UiGraphics.canvas = nullptr;
    windows_.clear();
    unsetenv("DISPLAY");
    PrivateHomeTest::TearDown();
  }
  fs::path User() const { return home_ / ".local/share/Quillvane"; }

  // A test window under an executable name of the test's choice (the file it runs); an
  // animated one changes its colour every 50 ms.
  void Open(const std::string& exe, const std::string& title, int width, int height, const std::string& colour,
            bool animate = false) {
    const fs::path original = fs::path(QV_BIN_DIR).parent_path() / "tests" / "qv-test-window";
    const fs::path copy = home_ / exe;
    if (!fs::exists(copy)) fs::copy_file(original, copy);
    std::vector<std::string> environment = {"DISPLAY=" + desktop_.Display(), "PATH=/usr/bin:/bin"};
    windows_.push_back(std::make_unique<qvtest::HelperProcess>());
    std::vector<std::string> arguments = {copy.string(), title, std::to_string(width), std::to_string(height), colour};
    if (animate) arguments.push_back("--animate");
    ASSERT_TRUE(windows_.back()->Start(arguments, qvtest::Streams{}, &environment));
    ASSERT_NE(desktop_.WaitForWindow(title, 60), 0u) << title << " did not open";
    ASSERT_TRUE(qvtest::WaitFor([&] {
      for (const winbg::WindowInfo& info : winbg::ListWindows())
        if (info.title == title) return true;
      return false;
    }, 20));
  }
  template <typename Condition>
  bool RunUntil(const Condition& done) {
    return RunToolkitUntil(*toolkit_, done);
  }
  // The window's own paint; its regions are then the ones a click meets.
  std::vector<HitRegion> PaintedRegions(ActionId kind, const char* dump = nullptr) {
    const gfx::Bitmap& picture = window_->PaintNow();
    if (dump) {
      std::vector<uint8_t> pixels(static_cast<size_t>(picture.Width()) * picture.Height() * 4);
      EXPECT_EQ(picture.CopyToMemory(pixels.data(), picture.Width() * 4), S_OK);
      WritePngFile(fs::path(QV_BIN_DIR).parent_path() / "tests" / (std::string("panels_") + dump + ".png"),
                   pixels.data(), picture.Width(), picture.Height());
    }
    std::vector<HitRegion> found;
    for (const HitRegion& r : HitRegions)
      if (r.kind == kind) found.push_back(r);
    return found;
  }
  void ClickOn(const HitRegion& region) {
    window_->Click({(region.left + region.right) / 2, (region.top + region.bottom) / 2});
  }

  qvtest::XDesktop desktop_;
  std::vector<std::unique_ptr<qvtest::HelperProcess>> windows_;
  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  ui::OffscreenWindow* window_ = nullptr;
};

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int32_t Le32(const std::vector<uint8_t>& bytes, size_t at) {
  int32_t value = 0;
  if (bytes.size() >= at + 4) std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

}  // namespace

TEST_F(WindowPickerTest, AChosenWindowBecomesTheBackgroundWithItsThumbnail) {
  Open("notesapp", "Notes one", 640, 360, "3366CC");
  Open("drawapp", "Sketch", 400, 300, "20CC20");
  OpenWindowPicker(0);
  ASSERT_TRUE(RunUntil([] { return WindowPickerWorkDone(); }));
  const std::vector<HitRegion> tiles = PaintedRegions(ActionId::PickerTile, "picker_choose");
  ASSERT_EQ(tiles.size(), 2u);
  EXPECT_TRUE(PaintedRegions(ActionId::PickerDone).empty()) << "no Done in the choose step";

  // Sorted by app: Drawapp, then Notesapp.
  ClickOn(tiles[1]);
  EXPECT_EQ(WindowPickerStep(), 0) << "any window but a browser just closes the page";
  const std::string name = UiChoices.backgroundId;
  ASSERT_TRUE(IsWindowBackground(name)) << name;
  winbg::WindowTarget target;
  ASSERT_TRUE(winbg::ReadWindowFile(User() / "backgrounds" / name, target));
  EXPECT_EQ(target.exe, "notesapp");
  EXPECT_EQ(target.title, "Notes one");
  EXPECT_FALSE(target.crop);
  EXPECT_NE(target.window, 0u);
  EXPECT_EQ(UiStatusText, "Looking for " + target.app + "\u2026") << "until the capture says more";

  // The thumbnail: the tile's picture (360 wide) scaled to 240, the window's colour.
  const std::vector<uint8_t> bmp = ReadBytes(User() / "backgrounds" / "thumbs" / (name + ".bmp"));
  ASSERT_GT(bmp.size(), 54u);
  EXPECT_EQ(Le32(bmp, 18), 240);
  const int32_t height = -Le32(bmp, 22);
  EXPECT_NEAR(height, 135, 1);
  EXPECT_EQ(bmp.size(), 54u + 240u * static_cast<size_t>(height) * 4);
  const uint8_t* middle = &bmp[54 + (static_cast<size_t>(height / 2) * 240 + 120) * 4];
  EXPECT_EQ(middle[0], 0xCC);
  EXPECT_EQ(middle[1], 0x66);
  EXPECT_EQ(middle[2], 0x33);

  // The capture runs on it and its status reaches the status line.
  EXPECT_EQ(CapturedWindowBackground(), name);
  ASSERT_TRUE(RunUntil([&] {
    CallPanel(Panels().updateWindowBackgroundStatus, "UpdateWindowBackgroundStatus");
    return UiStatusText.rfind("Showing ", 0) == 0;
  })) << UiStatusText;
  EXPECT_EQ(CallPanel(Panels().windowBackgroundProblem, "WindowBackgroundProblem"), "");
}

TEST_F(WindowPickerTest, ABrowserSlideGoesOnToTheCropStep) {
  Open("chrome", "Slides - Browser", 800, 600, "CC2020");
  OpenWindowPicker(1);
  ASSERT_TRUE(RunUntil([] { return WindowPickerWorkDone(); }));
  const std::vector<HitRegion> tiles = PaintedRegions(ActionId::PickerTile);
  ASSERT_EQ(tiles.size(), 1u);
  ClickOn(tiles[0]);
  const std::string name = UiChoices.backgroundId;
  ASSERT_TRUE(IsWindowBackground(name));
  EXPECT_EQ(PresenterSlides.slides, std::vector<std::string>{name}) << "a slide of its own";
  EXPECT_EQ(PresenterSlides.slideOnly, std::vector<std::string>{name});
  ASSERT_EQ(WindowPickerStep(), 2) << "a browser opens the crop step at once";

  ASSERT_TRUE(RunUntil([] { return WindowPickerWorkDone(); }));
  const std::vector<HitRegion> hide = PaintedRegions(ActionId::PickerHideBar, "picker_crop");
  ASSERT_EQ(hide.size(), 1u);
  ClickOn(hide[0]);
  // The bar's 87 DIPs at 96 DPI over the window's 600 pixels.
  EXPECT_NEAR(CurrentCropBox().y, 87.0f / 600, 1e-4);
  EXPECT_NEAR(CurrentCropBox().h, 1 - 87.0f / 600, 1e-4);
  const std::vector<HitRegion> done = PaintedRegions(ActionId::PickerDone);
  ASSERT_EQ(done.size(), 1u);
  ClickOn(done[0]);
  EXPECT_EQ(WindowPickerStep(), 0);
  winbg::WindowTarget target;
  ASSERT_TRUE(winbg::ReadWindowFile(User() / "backgrounds" / name, target));
  EXPECT_TRUE(target.crop);
  EXPECT_NEAR(target.cropY, 0.145f, 0.001f);

  // "Whole window" then "Done" stores no crop at all.
  EditWindowBackground(name);
  ASSERT_EQ(WindowPickerStep(), 2);
  ClickOn(PaintedRegions(ActionId::PickerWholeWindow).at(0));
  ClickOn(PaintedRegions(ActionId::PickerDone).at(0));
  ASSERT_TRUE(winbg::ReadWindowFile(User() / "backgrounds" / name, target));
  EXPECT_FALSE(target.crop);
}

TEST_F(WindowPickerTest, ClosingWhilePicturesAreTakenLeavesTheNextOpeningWhole) {
  Open("notesapp", "Notes one", 640, 360, "3366CC");
  for (int i = 0; i < 5; ++i) {
    OpenWindowPicker(0);
    CloseWindowPicker();  // the worker is left behind, never waited for
    EXPECT_EQ(WindowPickerStep(), 0);
  }
  OpenWindowPicker(0);
  ASSERT_TRUE(RunUntil([] { return WindowPickerWorkDone(); }));
  EXPECT_EQ(PaintedRegions(ActionId::PickerTile).size(), 1u);
  // The wheel keeps a grid that fits at the top.
  window_->TurnWheel({600, 400}, -3);
  EXPECT_EQ(PaintedRegions(ActionId::PickerTile).size(), 1u);
}

// Closing the main window stops the window capture and finishes a running recording: a
// window that changes all the time gives no picture once the main window has gone, and the
// recording has ended by then.
TEST_F(WindowPickerTest, ClosingTheMainWindowStopsTheCaptureAndFinishesTheRecording) {
  Open("notesapp", "Notes one", 320, 180, "3366CC", true);
  OpenWindowPicker(0);
  ASSERT_TRUE(RunUntil([] { return WindowPickerWorkDone(); }));
  ClickOn(PaintedRegions(ActionId::PickerTile).at(0));
  const winbg::Capture& capture = winbg::WindowBackground();
  ASSERT_TRUE(RunUntil([&] { return capture.PictureCount() > 5; })) << "the animated window is captured";
  bool withSound = false;
  ASSERT_TRUE(EngineStartRecording("", withSound));
  ASSERT_TRUE(EngineRecordingRuns());

  window_->Destroy();
  EXPECT_FALSE(EngineRecordingRuns()) << "the close waits for the recording's end";
  const int32_t atClose = capture.PictureCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(capture.PictureCount(), atClose) << "the capture goes with the window";
}
