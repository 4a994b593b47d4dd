// Other programs' windows on a real X server (Xvfb with openbox): test windows of known
// titles, sizes and colours, each in a process of its own, are listed, captured, letterboxed,
// found again after they close and reopen; and the program's "--window-test" run shows one
// as its background.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "sources/window_internal.h"
#include "tests/support/program_runner.h"
#include "tests/support/x_desktop.h"

namespace fs = std::filesystem;
using qvtest::WaitFor;

namespace {

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// The test window program, copied under the executable name a test wants (a link would
// give the target's name, since a process's executable is the file it runs).
fs::path TestWindowProgram(const fs::path& folder, const std::string& exe) {
  const fs::path original = fs::path(QV_BIN_DIR).parent_path() / "tests" / "qv-test-window";
  const fs::path copy = folder / exe;
  if (!fs::exists(copy)) fs::copy_file(original, copy);
  return copy;
}

// What a frame callback saw last, and how often.
struct Seen {
  std::mutex mutex;
  int32_t width = -1, height = -1, count = 0, empties = 0;
  std::vector<uint32_t> pixels;
  void Take(const uint8_t* data, int32_t w, int32_t h) {
    std::lock_guard lock(mutex);
    if (!data) {
      ++empties;
      width = height = 0;
      pixels.clear();
      return;
    }
    width = w;
    height = h;
    pixels.assign(reinterpret_cast<const uint32_t*>(data), reinterpret_cast<const uint32_t*>(data) + size_t(w) * h);
    ++count;
  }
  uint32_t At(int32_t x, int32_t y) {
    std::lock_guard lock(mutex);
    if (x >= width || y >= height || pixels.empty()) return 0;
    return pixels[size_t(y) * width + x];
  }
  bool Sized(int32_t w, int32_t h) {
    std::lock_guard lock(mutex);
    return width == w && height == h;
  }
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string StatusOf(const winbg::Capture& capture) {
  std::string text;
  uint32_t generation = 0;
  capture.ReadStatus(text, generation);
  return text;
}

class WindowCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox", "xdotool"}) {
      if (qvtest::HaveProgram(tool)) continue;
      if (std::getenv("CI")) FAIL() << tool << " is missing: the window tests need it (./qv installs it)";
      GTEST_SKIP() << tool << " is missing";
    }
    ASSERT_TRUE(desktop_.Start()) << "no X server with a window manager could be started";
    folder_ = fs::temp_directory_path() / ("qv-window-capture-" + std::to_string(getpid()) + "-" + TestName());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The listing and the capture of this process look at the test's own X server.
    setenv("DISPLAY", desktop_.Display().c_str(), 1);
    // The pointer is part of a window's picture: it waits in a corner where no window opens.
    ASSERT_TRUE(qvtest::XdoTool(desktop_, "mousemove 1599 999"));
  }
  void TearDown() override {
    windows_.clear();
    fs::remove_all(folder_);
  }

  // Opens a test window in a process of its own and waits until it is listed.
  qvtest::HelperProcess& Open(const std::string& exe, const std::string& title, int width, int height,
                              const std::string& colour, std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments = {TestWindowProgram(folder_, exe).string(), title, std::to_string(width),
                                          std::to_string(height), colour};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    std::vector<std::string> environment = {"DISPLAY=" + desktop_.Display(), "PATH=/usr/bin:/bin"};
    windows_.push_back(std::make_unique<qvtest::HelperProcess>());
    qvtest::Streams streams;
    streams.errorFile = folder_ / (exe + ".errors");
    EXPECT_TRUE(windows_.back()->Start(arguments, streams, &environment));
    EXPECT_NE(desktop_.WaitForWindow(title, 60), 0u) << title << " did not open: " << ReadAll(streams.errorFile);
    return *windows_.back();
  }

  bool Listed(const std::string& title) {
    for (const winbg::WindowInfo& info : winbg::ListWindows())
      if (info.title == title) return true;
    return false;
  }

  qvtest::XDesktop desktop_;
  fs::path folder_;
  std::vector<std::unique_ptr<qvtest::HelperProcess>> windows_;
};

}  // namespace

TEST_F(WindowCapture, ListsTheWindowsThatMayBeShown) {
  Open("alphanotes", "Alpha draft", 640, 360, "CC2020");
  Open("alphanotes", "alpha another", 400, 300, "20CC20");
  Open("betaview", "Beta picture", 500, 500, "2020CC");
  Open("smalltool", "Too narrow", 239, 400, "808080");
  Open("helpertool", "A palette", 400, 400, "808080", {"--utility"});
  Open("hiddenapp", "Minimised one", 400, 400, "808080");
  const Window hidden = desktop_.WaitForWindow("Minimised one", 10);
  ASSERT_TRUE(qvtest::XdoTool(desktop_, "windowminimize --sync " + std::to_string(hidden)));

  std::vector<winbg::WindowInfo> listed;
  ASSERT_TRUE(WaitFor([&] {
    listed = winbg::ListWindows();
    return listed.size() == 3;
  }, 20)) << "listed " << listed.size();
  // Sorted by app name, then by title without regard to case.
  EXPECT_EQ(listed[0].title, "alpha another");
  EXPECT_EQ(listed[1].title, "Alpha draft");
  EXPECT_EQ(listed[2].title, "Beta picture");
  EXPECT_EQ(listed[1].exe, "alphanotes");
  EXPECT_EQ(listed[1].app, "Alphanotes") << "no desktop entry: the file name with a capital";
  EXPECT_EQ(listed[1].width, 640);
  EXPECT_EQ(listed[1].height, 360);
  EXPECT_EQ(listed[2].app, "Betaview");

  // A still picture for the picker: never enlarged, the window's own colour.
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  ASSERT_TRUE(winbg::SnapshotWindow(listed[2].window, 360, pixels, width, height));
  EXPECT_EQ(width, 360);
  EXPECT_EQ(height, 360);
  const uint8_t* middle = &pixels[(size_t(180) * width + 180) * 4];
  EXPECT_EQ(middle[0], 0xCC);
  EXPECT_EQ(middle[1], 0x20);
  EXPECT_EQ(middle[2], 0x20);
  EXPECT_EQ(middle[3], 0xFF);
  EXPECT_FALSE(winbg::SnapshotWindow(0x7FFFFFFF, 360, pixels, width, height)) << "no such window";
}

TEST_F(WindowCapture, ShowsTheWindowLetterboxedAndFindsItAgainAfterItReopens) {
  qvtest::HelperProcess& first = Open("notesapp", "Draft one", 500, 500, "3366CC");
  winbg::WindowTarget target;
  target.exe = "notesapp";
  target.app = "Notesapp";
  target.title = "Draft one";
  winbg::Capture capture;
  Seen seen;
  capture.Start(target, [&](const uint8_t* p, int32_t w, int32_t h) { seen.Take(p, w, h); });

  // 500 × 500 on a 889 × 500 frame: 194 dark columns on the left.
  ASSERT_TRUE(WaitFor([&] { return seen.Sized(889, 500); }, 20)) << StatusOf(capture);
  EXPECT_EQ(StatusOf(capture), "Showing Notesapp: Draft one as your background.");
  EXPECT_EQ(seen.At(193, 250), 0xFF1C1C1Fu) << "the frame's dark ground";
  EXPECT_EQ(seen.At(194, 0), 0xFFFFFFFFu) << "the window's white corner, upright";
  EXPECT_EQ(seen.At(194 + 250, 250), 0xFF3366CCu);
  const std::optional<winbg::WindowTarget> learnt = capture.TakeUpdatedTarget();
  ASSERT_TRUE(learnt) << "the window's id is learnt";
  EXPECT_EQ(learnt->window, desktop_.WaitForWindow("Draft one", 1));
  EXPECT_GE(capture.PictureCount(), 1);

  // A crop while it runs: the last picture comes again with it, the right half only.
  const int32_t before = capture.PictureCount();
  capture.SetCrop(true, 0.5f, 0, 0.5f, 1);
  EXPECT_GT(capture.PictureCount(), before);
  EXPECT_TRUE(seen.Sized(889, 500)) << "250 × 500 on the same 16:9 frame";
  EXPECT_EQ(seen.At(318, 250), 0xFF1C1C1Fu);
  EXPECT_EQ(seen.At(319, 0), 0xFF3366CCu) << "the window's middle column, no corner";

  // Closed: the picture is taken away and the status asks for the window.
  first.Stop();
  ASSERT_TRUE(WaitFor([&] { return StatusOf(capture).starts_with("Open "); }, 20)) << StatusOf(capture);
  EXPECT_EQ(StatusOf(capture), "Open Notesapp (its window can't be minimised) to show it as your background.");
  EXPECT_GE(seen.empties, 1);

  // Reopened under another title: shown again without help, and the target remembers it.
  Open("notesapp", "Draft two", 640, 360, "CC6633");
  ASSERT_TRUE(WaitFor([&] { return seen.Sized(640, 360); }, 20)) << "its right half, 320 × 360 on a 16:9 frame; "
                                                                 << StatusOf(capture);
  EXPECT_EQ(StatusOf(capture), "Showing Notesapp: Draft two as your background.");
  const std::optional<winbg::WindowTarget> updated = capture.TakeUpdatedTarget();
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->title, "Draft two");
  EXPECT_EQ(updated->window, desktop_.WaitForWindow("Draft two", 1));
  EXPECT_FALSE(capture.TakeUpdatedTarget()) << "given once";
  capture.Stop();
}

TEST_F(WindowCapture, FollowsAChangingWindowAndStartsOnce) {
  Open("movingapp", "Moving", 320, 180, "00FF00", {"--animate"});
  winbg::WindowTarget target;
  target.exe = "movingapp";
  target.app = "Movingapp";
  winbg::Capture capture;
  // With no callback the pictures are still counted; a second start leaves one capture.
  capture.Start(target, {});
  Seen seen;
  capture.Start(target, [&](const uint8_t* p, int32_t w, int32_t h) { seen.Take(p, w, h); });
  ASSERT_TRUE(WaitFor([&] { return seen.Sized(320, 180); }, 20)) << StatusOf(capture);
  // The window swaps green and magenta: both arrive.
  bool green = false, magenta = false;
  ASSERT_TRUE(WaitFor([&] {
    const uint32_t pixel = seen.At(160, 90);
    green = green || pixel == 0xFF00FF00u;
    magenta = magenta || pixel == 0xFFFF00FFu;
    return green && magenta;
  }, 20)) << "green " << green << ", magenta " << magenta;
  EXPECT_TRUE(capture.TakeUpdatedTarget()) << "the window's id and title were learnt";
  capture.Stop();
  const int32_t count = capture.PictureCount();
  usleep(200'000);
  EXPECT_EQ(capture.PictureCount(), count) << "nothing arrives after the stop";
}

TEST_F(WindowCapture, WindowTestRunShowsTheWindowAsTheBackground) {
  // Its colour swaps with its inverse, so pictures keep coming.
  Open("slideshow", "Quarterly slides", 640, 360, "E0A030", {"--animate"});
  qvtest::ProgramRun run(TestName());
  run.SetEnvironment("DISPLAY", desktop_.Display());
  const fs::path dump = run.Folder() / "frame.bmp";
  const fs::path camera = qvtest::MadeOnce(
      "-f lavfi -i color=c=gray:size=640x360:rate=30 -t 10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p", ".mp4");
  ASSERT_FALSE(camera.empty());
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", camera.string(), "--frames", "200", "--dump-at",
                               "180", "--dump", dump.string(), "--window-test", "slideshow|Quarterly slides"});
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(pid, 120), 0) << run.LogText();
  const std::string log = run.LogText();
  EXPECT_NE(log.find("window test: offered Slideshow (slideshow) \"Quarterly slides\" 640x360"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[window] Showing slideshow: Quarterly slides as your background."), std::string::npos) << log;
  EXPECT_NE(log.find("[window] "), std::string::npos);
  EXPECT_NE(log.find(" frames/s, window 640x360, picture 640x360"), std::string::npos) << log;
  EXPECT_NE(log.find("window test: "), std::string::npos);
  EXPECT_EQ(log.find("window test: 0 pictures in all"), std::string::npos) << log;
  EXPECT_NE(log.find(" pictures in all"), std::string::npos) << log;

  // The saved frame shows the window's colour where the flat camera picture has no person.
  std::ifstream in(dump, std::ios::binary);
  std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(bmp.size(), 54u + 1280u * 720u * 4u) << log;
  const uint8_t* corner = &bmp[54 + (size_t(600) * 1280 + 1100) * 4];
  const bool colour = std::abs(corner[0] - 0x30) < 12 && std::abs(corner[1] - 0xA0) < 12 && std::abs(corner[2] - 0xE0) < 12;
  const bool inverse = std::abs(corner[0] - 0xCF) < 12 && std::abs(corner[1] - 0x5F) < 12 && std::abs(corner[2] - 0x1F) < 12;
  EXPECT_TRUE(colour || inverse) << int(corner[0]) << " " << int(corner[1]) << " " << int(corner[2]);
}
