// The real window on a real X server: Xvfb with openbox, the program inside dbus-run-session
// (all started and ended by their process ids). The window opens, shows the video file's
// frames, answers a click, comes to the front for a second start, and closes cleanly.
#include <gtest/gtest.h>
// After the test framework: the X headers' macros (None, Bool) would clash with its names.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/helper_process.h"
#include "tests/support/program_runner.h"
#include "tests/support/x_desktop.h"

namespace fs = std::filesystem;

using qvtest::HaveProgram;
using qvtest::WaitFor;
using qvtest::XDesktop;
using qvtest::XdoTool;

namespace {

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

class DesktopWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "dbus-run-session", "ffmpeg"}) {
      if (HaveProgram(tool)) continue;
      if (std::getenv("CI")) FAIL() << tool << " is missing: the window tests need it (./qv installs it)";
      GTEST_SKIP() << tool << " is missing";
    }
    ASSERT_TRUE(desktop_.Start()) << "no X server with a window manager could be started";
  }
  XDesktop desktop_;
};

}  // namespace

TEST_F(DesktopWindow, ShowsTheVideoAnswersAClickRaisesForASecondStartAndClosesCleanly) {
  qvtest::ProgramRun run(TestName());
  const fs::path clip = run.Folder() / "clip.mp4";
  // A bright moving picture, so the preview is told apart from its dark ground; long enough
  // to outlast a slow machine's start.
  ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -y -f lavfi -i testsrc2=size=640x360:rate=30 -t 120 -pix_fmt yuv420p '" +
                               clip.string() + "'"));
  run.SetEnvironment("DISPLAY", desktop_.Display());
  run.SetEnvironment("NO_AT_BRIDGE", "1");
  // Past the first start's set-up page, which would cover the window.
  const fs::path settings = run.Folder() / ".local" / "share" / "Quillvane" / "settings.ini";
  fs::create_directories(settings.parent_path());
  std::FILE* file = std::fopen(settings.c_str(), "w");
  ASSERT_TRUE(file);
  std::fputs("[quillvane]\nwelcome=1\n", file);
  std::fclose(file);
  const fs::path program = run.Folder() / "quillvane";
  const pid_t session = run.StartProgram("dbus-run-session", {"--", program.string(), "--no-camera", "--file",
                                                              clip.string()});
  const Window window = desktop_.WaitForWindow("Quillvane", 60);
  ASSERT_NE(window, None) << run.LogText() << run.ErrorText(session);
  ASSERT_TRUE(run.WaitForLog("window: first picture drawn", 30)) << run.LogText();
  EXPECT_NE(run.LogText().find("window visible"), std::string::npos) << run.LogText();

  // The preview (263.5, 112)-(615.5, 310), with the panels' row under it, shows the clip's
  // frames: not its dark ground, and moving.
  const auto previewPixels = [&] {
    std::vector<uint32_t> pixels;
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{300, 150}, {440, 210}, {580, 280}, {350, 290}})
      pixels.push_back(desktop_.PixelAt(window, x, y));
    return pixels;
  };
  ASSERT_TRUE(WaitFor([&] {
    for (const uint32_t pixel : previewPixels())
      if (pixel != 0x0B0B0D && pixel != 0x1E1E1E) return true;
    return false;
  }, 30)) << "the preview never showed a picture\n" << run.LogText();
  const std::vector<uint32_t> first = previewPixels();
  EXPECT_TRUE(WaitFor([&] { return previewPixels() != first; }, 20)) << "the preview does not follow the video";
  EXPECT_EQ(desktop_.PixelAt(window, 5, 300), 0x1E1E1Eu) << "the window's ground";

  // A click on the Record button (under the preview at its left) starts a recording.
  const std::string onRecord = "mousemove --window " + std::to_string(window) + " 40 343 click 1";
  ASSERT_TRUE(XdoTool(desktop_, onRecord));
  ASSERT_TRUE(run.WaitForLog("recording: started", 20)) << run.LogText();
  // The recording has pictures in its file before the window goes.
  const fs::path recordings = run.Folder() / "Videos" / "Quillvane";
  ASSERT_TRUE(WaitFor([&] {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(recordings, error))
      if (entry.path().extension() == ".mp4" && entry.file_size(error) > 200'000) return true;
    return false;
  }, 60)) << "no recording grew in " << recordings << "\n" << run.LogText();
  // A second click ends it: the file is finished while the window keeps running.
  ASSERT_TRUE(XdoTool(desktop_, onRecord));
  ASSERT_TRUE(run.WaitForLog("recording: saved", 60)) << run.LogText();
  for (const fs::directory_entry& entry : fs::directory_iterator(recordings))
    if (entry.path().extension() == ".mp4")
      EXPECT_TRUE(qvtest::RunQuiet("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name '" +
                                   entry.path().string() + "'"))
          << "the stopped recording is a finished file: " << entry.path();

  // A second start brings the first window back and ends at once.
  ASSERT_TRUE(XdoTool(desktop_, "windowminimize --sync " + std::to_string(window)));
  ASSERT_TRUE(WaitFor([&] { return !desktop_.Viewable(window); }, 10));
  const pid_t second = run.StartProgram("dbus-run-session", {"--", program.string(), "--no-camera"});
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(second, 30), 0) << run.ErrorText(second);
  EXPECT_TRUE(WaitFor([&] { return desktop_.Viewable(window); }, 20)) << "the first window did not come back";
  EXPECT_EQ(desktop_.WindowsNamed("Quillvane").size(), 1u) << "no second window opens";

  // Closed as the title bar's button closes it: the run ends well.
  desktop_.AskToClose(window);
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(session, 60), 0) << run.LogText();
  const std::string log = run.LogText();
  EXPECT_NE(log.find("exiting, code 0"), std::string::npos) << log;
  EXPECT_TRUE(WaitFor([&] { return desktop_.WindowsNamed("Quillvane").empty(); }, 10));
}

TEST_F(DesktopWindow, PromptReturnsTheTypedTextAndCancelLeavesItAlone) {
  const fs::path helper = fs::path(QV_BIN_DIR).parent_path() / "tests" / "qv-prompt-window";
  ASSERT_TRUE(fs::exists(helper)) << helper;
  const fs::path output = fs::temp_directory_path() / ("qv-prompt-" + std::to_string(getpid()) + ".txt");
  std::vector<std::string> environment = {"DISPLAY=" + desktop_.Display(), "HOME=/tmp", "PATH=/usr/bin:/bin",
                                          "NO_AT_BRIDGE=1"};
  qvtest::HelperProcess program;
  ASSERT_TRUE(program.Start({"dbus-run-session", "--", helper.string(), output.string()}, {}, &environment));

  // Typed over the pre-filled (selected) text, then Return: OK.
  Window prompt = desktop_.WaitForWindow("Rename script", 60);
  ASSERT_NE(prompt, None);
  ASSERT_TRUE(XdoTool(desktop_, "windowactivate --sync " + std::to_string(prompt)));
  ASSERT_TRUE(XdoTool(desktop_, "type --delay 20 'Opening lines'"));
  ASSERT_TRUE(XdoTool(desktop_, "key Return"));
  // The second prompt is cancelled with Escape.
  ASSERT_TRUE(WaitFor([&] { return desktop_.WindowsNamed("Rename script").size() == 1 &&
                                   desktop_.WindowsNamed("Rename script").front() != prompt; }, 30));
  prompt = desktop_.WaitForWindow("Rename script", 10);
  ASSERT_TRUE(XdoTool(desktop_, "windowactivate --sync " + std::to_string(prompt)));
  ASSERT_TRUE(XdoTool(desktop_, "type --delay 20 'never kept'"));
  ASSERT_TRUE(XdoTool(desktop_, "key Escape"));
  ASSERT_TRUE(program.WaitUntil([&] { return fs::exists(output) && fs::file_size(output) > 0; }, 30));
  std::string text;
  ASSERT_TRUE(WaitFor([&] {
    std::FILE* file = std::fopen(output.c_str(), "r");
    if (!file) return false;
    char buffer[256] = {};
    text.assign(buffer, std::fread(buffer, 1, sizeof buffer - 1, file));
    std::fclose(file);
    return text.find("end") != std::string::npos;
  }, 20)) << text;
  EXPECT_EQ(text, "ok: Opening lines\ncancelled: old name\nend\n");
  std::filesystem::remove(output);
}
