// The camera other programs pick, in the real program's window on a real X server (Xvfb with
// openbox, the program inside dbus-run-session): with no loopback device the set-up page and
// the Settings card say the camera is not ready and how to fix it; a camera that cannot start
// is said in a dialog and the window goes on working; a --file that cannot be read is said in
// the preview and on standard error. The texts come from the window's own dumps (QV_WINDOW_DUMP:
// the texts a paint drew, with their colours, and its hit regions).
#include <gtest/gtest.h>
// After the test framework: the X headers' macros (None, Bool) would clash with its names.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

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

// One paint of the window as its dump gives it: texts as "#RRGGBB text", and regions.
struct PaintRecord {
  std::vector<std::string> texts;
  struct Region {
    int kind = 0, index = 0;
    float left = 0, top = 0, right = 0, bottom = 0;
  };
  std::vector<Region> regions;

  bool Has(const std::string& line) const { return std::find(texts.begin(), texts.end(), line) != texts.end(); }
  bool HasPart(const std::string& part) const {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  }
  std::string After(const std::string& line) const {
    const auto found = std::find(texts.begin(), texts.end(), line);
    return found == texts.end() || found + 1 == texts.end() ? std::string() : *(found + 1);
  }
  const Region* RegionOf(int kind) const {
    for (const Region& r : regions)
      if (r.kind == kind) return &r;
    return nullptr;
  }
};

PaintRecord ReadPaintRecord(const fs::path& file) {
  PaintRecord record;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("@", 0) == 0) {
      PaintRecord::Region r;
      if (std::sscanf(line.c_str(), "@%d %d %f %f %f %f", &r.kind, &r.index, &r.left, &r.top, &r.right, &r.bottom) == 6)
        record.regions.push_back(r);
    } else {
      record.texts.push_back(line);
    }
  }
  return record;
}

class DesktopCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "dbus-run-session", "ffmpeg"}) {
      if (HaveProgram(tool)) continue;
      if (std::getenv("CI")) FAIL() << tool << " is missing: the window tests need it (./qv installs it)";
      GTEST_SKIP() << tool << " is missing";
    }
    ASSERT_TRUE(desktop_.Start()) << "no X server with a window manager could be started";
    run_ = std::make_unique<qvtest::ProgramRun>(TestName());
    run_->SetEnvironment("DISPLAY", desktop_.Display());
    run_->SetEnvironment("NO_AT_BRIDGE", "1");
    run_->SetEnvironment("QV_WINDOW_DUMP", (run_->Folder() / "window").string());
  }
  void SkipSetupPage() {
    const fs::path settings = run_->Folder() / ".local" / "share" / "Quillvane" / "settings.ini";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "[quillvane]\nwelcome=1\n";
  }
  fs::path MakeClip() {
    const fs::path clip = run_->Folder() / "clip.mp4";
    EXPECT_TRUE(qvtest::RunQuiet("ffmpeg -y -f lavfi -i testsrc2=size=640x360:rate=30 -t 120 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                                 clip.string() + "'"));
    return clip;
  }
  pid_t StartWindow(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--", (run_->Folder() / "quillvane").string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run_->StartProgram("dbus-run-session", all);
  }
  // The next dump whose paint satisfies the condition (the window dumps itself every second).
  PaintRecord WaitForPaint(const std::function<bool(const PaintRecord&)>& condition, double seconds) {
    PaintRecord record;
    WaitFor([&] {
      record = ReadPaintRecord(run_->Folder() / "window_1.txt");
      return condition(record);
    }, seconds);
    return record;
  }
  // For a look at what the test saw: QV_KEEP_PICTURES=1 keeps the window's dump as a BMP.
  void KeepDump(const std::string& name) {
    if (!std::getenv("QV_KEEP_PICTURES")) return;
    std::error_code error;
    fs::copy_file(run_->Folder() / "window_1.bmp", fs::temp_directory_path() / (name + ".bmp"),
                  fs::copy_options::overwrite_existing, error);
  }
  void Click(Window window, const PaintRecord::Region& region) {
    const int x = static_cast<int>((region.left + region.right) / 2), y = static_cast<int>((region.top + region.bottom) / 2);
    ASSERT_TRUE(XdoTool(desktop_, "mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                                      std::to_string(y) + " click 1"));
  }

  XDesktop desktop_;
  std::unique_ptr<qvtest::ProgramRun> run_;
};

}  // namespace

TEST_F(DesktopCamera, WithoutADeviceTheSetupPageAndTheSettingsCardSayItIsNotReadyAndHowToFixIt) {
  if (fs::exists("/sys/module/v4l2loopback")) GTEST_SKIP() << "v4l2loopback is loaded here";
  const fs::path clip = MakeClip();
  const pid_t session = StartWindow({"--file", clip.string()});
  const Window window = desktop_.WaitForWindow("Quillvane", 60);
  ASSERT_NE(window, None) << run_->LogText() << run_->ErrorText(session);

  PaintRecord page = WaitForPaint([](const PaintRecord& r) { return r.Has("#ECECEC Install the camera"); }, 30);
  KeepDump("camera_setup_page");
  ASSERT_TRUE(page.Has("#ECECEC Install the camera")) << run_->LogText();
  EXPECT_EQ(page.After("#ECECEC Done. It's installed."), "#FFFFFF 2") << "step 2 is not shown as done";
  EXPECT_FALSE(page.Has("#ECECEC Done. The Quillvane camera is installed."));
  EXPECT_TRUE(page.HasPart("The camera needs the v4l2loopback module"));
  EXPECT_TRUE(page.Has("#ECECEC sudo modprobe v4l2loopback card_label=Quillvane exclusive_caps=1"));
  EXPECT_TRUE(page.HasPart("/etc/modprobe.d/quillvane.conf"));
  EXPECT_NE(page.RegionOf(201), nullptr) << "Copy buttons";
  EXPECT_NE(run_->LogText().find("virtual camera: module not loaded: "), std::string::npos) << run_->LogText();

  // Past the page, the Settings card says the same and leads back to it.
  ASSERT_NE(page.RegionOf(72), nullptr);
  Click(window, *page.RegionOf(72));
  PaintRecord main = WaitForPaint(
      [](const PaintRecord& r) { return !r.Has("#ECECEC Install the camera") && r.Has("#ECECEC VIDEO"); }, 30);
  ASSERT_NE(main.RegionOf(3), nullptr) << "the Settings button";
  EXPECT_TRUE(main.Has("#ECECEC VIDEO")) << "the file is the source";
  Click(window, *main.RegionOf(3));
  PaintRecord card =
      WaitForPaint([](const PaintRecord& r) { return r.Has("#ECECEC Video Conferencing and Streaming"); }, 20);
  KeepDump("camera_settings_card");
  EXPECT_TRUE(card.Has("#FF9F0A Not ready: v4l2loopback is not loaded"));
  EXPECT_FALSE(card.HasPart(" Enabled"));
  ASSERT_NE(card.RegionOf(203), nullptr);
  Click(window, *card.RegionOf(203));
  page = WaitForPaint([](const PaintRecord& r) { return r.Has("#ECECEC Install the camera"); }, 20);
  EXPECT_TRUE(page.Has("#ECECEC Install the camera")) << "the card's button opens the set-up page";

  desktop_.AskToClose(window);
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(session, 60), 0) << run_->LogText();
}

TEST_F(DesktopCamera, ACameraThatCannotStartIsSaidInADialogAndTheWindowGoesOn) {
  // Another user's section (here: one not kept to its owner) in the run's place: the camera
  // cannot be made.
  const std::string section = run_->ObjectName("/QuillvaneFrames.v1");
  const int fd = shm_open(section.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0644);
  close(fd);
  SkipSetupPage();
  const fs::path clip = MakeClip();
  const pid_t session = StartWindow({"--file", clip.string()});
  ASSERT_TRUE(WaitFor([&] { return desktop_.WindowsNamed("Quillvane").size() == 2; }, 60))
      << "the window and its dialog\n" << run_->LogText() << run_->ErrorText(session);
  EXPECT_NE(run_->LogText().find("could not start the camera: "), std::string::npos) << run_->LogText();
  EXPECT_NE(run_->ErrorText(session).find("quillvane: the Quillvane camera could not be started: The frame section"),
            std::string::npos)
      << run_->ErrorText(session);

  // The dialog is the window that is not the main one: the one without the window's dumps.
  PaintRecord main = WaitForPaint([](const PaintRecord& r) { return r.RegionOf(57) != nullptr; }, 30);
  ASSERT_NE(main.RegionOf(57), nullptr) << "the window paints behind the dialog";
  Window dialog = None, window = None;
  for (const Window w : desktop_.WindowsNamed("Quillvane")) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(desktop_.Connection(), w, &attributes);
    (attributes.width >= 1000 ? window : dialog) = w;
  }
  ASSERT_NE(dialog, None);
  ASSERT_NE(window, None);
  ASSERT_TRUE(XdoTool(desktop_, "windowactivate --sync " + std::to_string(dialog) + " key Return"));
  ASSERT_TRUE(WaitFor([&] { return desktop_.WindowsNamed("Quillvane").size() == 1; }, 20)) << "the dialog closes";

  // The window works on: the preview shows the file and the Record button records.
  ASSERT_TRUE(run_->WaitForLog("window: first picture drawn", 30)) << run_->LogText();
  Click(window, *main.RegionOf(57));
  EXPECT_TRUE(run_->WaitForLog("recording: started", 20)) << run_->LogText();
  Click(window, *main.RegionOf(57));
  EXPECT_TRUE(run_->WaitForLog("recording: saved", 60)) << run_->LogText();
  desktop_.AskToClose(window);
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(session, 60), 0) << run_->LogText();
  const std::string errors = run_->ErrorText(session);
  size_t said = 0;
  for (size_t at = errors.find("could not be started"); at != std::string::npos; at = errors.find("could not be started", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << errors;
}

TEST_F(DesktopCamera, AFileThatCannotBeReadIsSaidInThePreviewAndOnStandardError) {
  SkipSetupPage();
  const pid_t session = StartWindow({"--no-camera", "--file", (run_->Folder() / "missing.mp4").string()});
  const Window window = desktop_.WaitForWindow("Quillvane", 60);
  ASSERT_NE(window, None) << run_->LogText() << run_->ErrorText(session);
  const std::string message = "Can't open missing.mp4: No such file or directory";
  const PaintRecord paint = WaitForPaint([&](const PaintRecord& r) { return r.HasPart(message); }, 30);
  KeepDump("missing_file");
  EXPECT_TRUE(paint.Has("#9C9CA0 " + message)) << "the preview's placeholder says it";
  EXPECT_FALSE(paint.HasPart("is not sending video")) << "never the camera-busy text";
  EXPECT_FALSE(paint.HasPart("Bluetooth")) << "no Windows path";
  EXPECT_TRUE(paint.HasPart("missing.mp4  \u25BE")) << "the source chip names the file";
  EXPECT_EQ(paint.RegionOf(56), nullptr) << "no camera settings button";
  desktop_.AskToClose(window);
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(session, 60), 0) << run_->LogText();
  const std::string errors = run_->ErrorText(session);
  const size_t first = errors.find("quillvane: " + message + "\n");
  EXPECT_NE(first, std::string::npos) << errors;
  EXPECT_EQ(errors.find(message, first + message.size()), std::string::npos) << "once, however often the engine retries\n" << errors;
}
