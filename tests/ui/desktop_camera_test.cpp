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

#include "tests/support/desktop_test.h"

namespace fs = std::filesystem;

using qvtest::WaitFor;
using qvtest::XdoTool;

namespace {

using qvtest::PaintRecord;

class DesktopCamera : public qvtest::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    run_ = std::make_unique<qvtest::ProgramRun>(TestName());
    qvtest::DumpWindow(*run_);
  }
  void SkipSetupPage() { qvtest::SkipSetupPage(*run_); }
  fs::path MakeClip() {
    const fs::path clip = run_->Folder() / "clip.mp4";
    EXPECT_TRUE(qvtest::RunQuiet("ffmpeg -y -f lavfi -i testsrc2=size=640x360:rate=30 -t 120 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                                 clip.string() + "'"));
    return clip;
  }
  pid_t StartWindow(const std::vector<std::string>& arguments) { return DesktopTest::StartWindow(*run_, arguments); }
  PaintRecord WaitForPaint(const std::function<bool(const PaintRecord&)>& condition, double seconds) {
    return qvtest::WaitForPaint(*run_, condition, seconds);
  }
  void KeepDump(const std::string& name) { qvtest::KeepDump(*run_, name); }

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
  EXPECT_NE(page.RegionOf(ActionId::CopyCommand), nullptr) << "Copy buttons";
  EXPECT_NE(run_->LogText().find("virtual camera: module not loaded: "), std::string::npos) << run_->LogText();

  // Past the page, the Settings card says the same and leads back to it.
  ASSERT_NE(page.RegionOf(ActionId::StartUsing), nullptr);
  Click(window, *page.RegionOf(ActionId::StartUsing));
  PaintRecord main = WaitForPaint(
      [](const PaintRecord& r) { return !r.Has("#ECECEC Install the camera") && r.Has("#ECECEC VIDEO"); }, 30);
  ASSERT_NE(main.RegionOf(ActionId::ToggleSettingsPage), nullptr) << "the Settings button";
  EXPECT_TRUE(main.Has("#ECECEC VIDEO")) << "the file is the source";
  Click(window, *main.RegionOf(ActionId::ToggleSettingsPage));
  PaintRecord card =
      WaitForPaint([](const PaintRecord& r) { return r.Has("#ECECEC Video Conferencing and Streaming"); }, 20);
  KeepDump("camera_settings_card");
  EXPECT_TRUE(card.Has("#FF9F0A Not ready: v4l2loopback is not loaded"));
  EXPECT_FALSE(card.HasPart(" Enabled"));
  ASSERT_NE(card.RegionOf(ActionId::OpenCameraPage), nullptr);
  Click(window, *card.RegionOf(ActionId::OpenCameraPage));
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
  PaintRecord main =
      WaitForPaint([](const PaintRecord& r) { return r.RegionOf(ActionId::ToggleRecording) != nullptr; }, 30);
  ASSERT_NE(main.RegionOf(ActionId::ToggleRecording), nullptr) << "the window paints behind the dialog";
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
  Click(window, *main.RegionOf(ActionId::ToggleRecording));
  EXPECT_TRUE(run_->WaitForLog("recording: started", 20)) << run_->LogText();
  Click(window, *main.RegionOf(ActionId::ToggleRecording));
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
  EXPECT_EQ(paint.RegionOf(ActionId::CameraPrivacySettings), nullptr) << "no camera settings button";
  desktop_.AskToClose(window);
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(session, 60), 0) << run_->LogText();
  const std::string errors = run_->ErrorText(session);
  const size_t first = errors.find("quillvane: " + message + "\n");
  EXPECT_NE(first, std::string::npos) << errors;
  EXPECT_EQ(errors.find(message, first + message.size()), std::string::npos) << "once, however often the engine retries\n" << errors;
}
