// The camera that other programs pick, as the window shows it: the state read from made-up
// machines (sysfs, /dev, the kernel's module list), the texts and commands of each state, the
// set-up page's step 2 and the Settings card on the offscreen main window, read back from the
// window's own paint records (the texts of a window dump, with their colours).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/desktop/desktop.h"
#include "platform/ui/ui.h"
#include "ui/preview_area.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"
#include "tests/vcam/fake_machine.h"
#include "tests/support/scoped_variables.h"

namespace fs = std::filesystem;

using vcamtest::FakeMachine;

namespace {

// In the form in which a window dump starts its lines, so a colour, a space and a text make up a
// full line to look for.
constexpr char GreenText[] = "#34C759", OrangeText[] = "#FF9F0A";
const std::string LoadLine = "sudo modprobe v4l2loopback card_label=Quillvane exclusive_caps=1";
// In the order in which the page lists them; the set-up test finds their Copy buttons by that
// order.
const std::vector<std::string> LastingLines = {
    "echo v4l2loopback | sudo tee /etc/modules-load.d/quillvane.conf",
    "echo options v4l2loopback card_label=Quillvane exclusive_caps=1 | sudo tee /etc/modprobe.d/quillvane.conf"};

}  // namespace

TEST(CameraStateTexts, EachStateSaysWhatIsMissingAndTheCommandsThatFixIt) {
  struct Case {
    const char* name;
    // Changes a made-up machine that starts out empty, so a case lists only what differs from a
    // fresh system.
    std::function<void(FakeMachine&)> setUp;
    bool fed;  // this run's bridge writes to video4
    bool ready;
    // Only a part of the sentence is compared, whereas the commands must match exactly, because a
    // user pastes them into a terminal.
    const char* sentencePart;
    std::vector<std::string> commands;
    bool lasting;
    const char* card;
    bool canLoad;
  };
  const Case cases[] = {
      {"fresh system", [](FakeMachine&) {}, false, false, "v4l2loopback module, which is not installed",
       {"sudo apt install v4l2loopback-dkms", LoadLine}, true, "Not ready: v4l2loopback is not loaded", true},
      {"installed, not loaded", [](FakeMachine& m) { m.ListModule("updates/dkms/v4l2loopback.ko:"); }, false, false,
       "installed but not loaded", {LoadLine}, true, "Not ready: v4l2loopback is not loaded", true},
      {"loaded with another label",
       [](FakeMachine& m) {
         // The module is already loaded here, and loading it again would not change the label. So
         // the commands unload it first, and the plain load is not offered.
         m.LoadModule();
         m.AddDevice("video4", "OBS Virtual Camera");
       },
       false, false, "none of its cameras is named \u201CQuillvane\u201D", {"sudo modprobe -r v4l2loopback", LoadLine},
       true, "Not ready: no camera named Quillvane", false},
      {"device that cannot be written",
       [](FakeMachine& m) {
         // A folder in the place of the device node makes opening it for writing fail with "Is a
         // directory", whatever rights the test runs with.
         m.LoadModule();
         m.AddDevice("video4", "Quillvane", FakeMachine::NodeKind::Folder);
       },
       false, false, "video4) can't be opened: Is a directory.", {}, false, "Not ready: the camera can't be opened",
       false},
      {"device writable, not fed",
       [](FakeMachine& m) {
         // The same machine as in the ready case. Only the fed flag differs, which shows that a
         // writable camera alone does not count as ready.
         m.LoadModule();
         m.AddDevice("video4", "Quillvane");
       },
       false, false, "this run does not send to it", {}, false, "Not ready: not sending to the camera", false},
      {"ready",
       [](FakeMachine& m) {
         m.LoadModule();
         m.AddDevice("video4", "Quillvane");
       },
       true, true, "Done. The Quillvane camera is installed.", {}, false, "Enabled", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so modules and devices do not carry over from the one before.
    FakeMachine machine("texts");
    c.setUp(machine);
    // An empty path stands for a run that writes to no camera. The empty list means that no
    // program holds the device, and the last argument is the user name for the group command.
    const CameraStateText text =
        CameraStateTextFor(machine.Read(c.fed ? machine.Node("video4") : fs::path()), {}, "robin");
    EXPECT_EQ(text.ready, c.ready);
    EXPECT_NE(text.sentence.find(c.sentencePart), std::string::npos) << text.sentence;
    EXPECT_EQ(text.commands, c.commands);
    // Both branches need the same type, so the empty list is spelled out as a vector.
    EXPECT_EQ(text.lastingCommands, c.lasting ? LastingLines : std::vector<std::string>{});
    EXPECT_EQ(text.cardLabel, c.card);
    EXPECT_EQ(text.canLoadModule, c.canLoad);
  }
}

TEST(CameraStateTexts, ABusyDeviceNamesItsHoldersAndAForbiddenOneTheGroupToJoin) {
  // The status is filled in by hand, because a busy or forbidden device cannot be brought about
  // reliably with plain files, for instance when the tests run as root.
  vcam::CameraStatus status;
  status.state = vcam::CameraState::DeviceNotOpenable;
  status.device = "/dev/video4";
  status.openError = EBUSY;
  CameraStateText text = CameraStateTextFor(status, {"obs", "zoom"}, "robin");
  EXPECT_EQ(text.sentence,
            "The camera \u201CQuillvane\u201D (/dev/video4) is held by obs, zoom. Close it, then come back to this window.");
  // Closing the other program is the remedy, so there is no command to copy.
  EXPECT_TRUE(text.commands.empty());
  // The same error with no known holder: the sentence falls back to the system's own text for it.
  text = CameraStateTextFor(status, {}, "robin");
  EXPECT_NE(text.sentence.find("can't be opened: Device or resource busy."), std::string::npos) << text.sentence;
  status.openError = EACCES;
  text = CameraStateTextFor(status, {}, "robin");
  EXPECT_NE(text.sentence.find("can't be opened: Permission denied."), std::string::npos) << text.sentence;
  // Missing rights are the one opening error here that brings a command, built with the user name
  // passed in.
  EXPECT_EQ(text.commands, std::vector<std::string>{"sudo usermod -aG video robin"});
}

namespace {

// The offscreen main window with its camera state read from a made-up machine through the
// start-up's hook, and the texts of its paints read from window dumps.
class CameraWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before the window opens, as the opening already reads the camera state. The lambda
    // reads the machine and the fed path when it is called, so a test can change them later and
    // the next read sees it.
    SetVirtualCameraHooks({[this] { return machine_.Read(feeding_); }, startFailure_});
    CameraSetup = CameraSetupRecord{};
    toolkit_ = ui::Toolkit::CreateOffscreen(1);
    ASSERT_TRUE(OpenMainWindow(*toolkit_));
    window_ = toolkit_->Windows().at(0);
    // Closed at the start, so a test opens just the page it is about.
    UiState.welcomeShowing = false;
    // The dumps land in the made-up machine's folder, apart from those of other tests.
    UiGraphics.windowDumpPrefix = machine_.Node("window");
  }
  void TearDown() override {
    UiState.settingsPageOpen = UiState.welcomeShowing = false;
    CloseMainWindow();
    UiGraphics.windowDumpPrefix.clear();
    // The hook holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    SetVirtualCameraHooks({});
    CameraSetup = CameraSetupRecord{};
  }
  // The window's texts as its next paint draws them, each as "#RRGGBB text".
  std::vector<std::string> PaintedTexts() {
    // The request number becomes part of the file's name, "window" plus "_1.txt". The request has
    // to be made before the paint that answers it.
    UiGraphics.windowDumpRequest = 1;
    window_->PaintNow();
    std::ifstream in(machine_.Node("window_1.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Compares whole lines, so a text in the wrong colour does not count as found.
  static bool Has(const std::vector<std::string>& texts, const std::string& line) {
    return std::find(texts.begin(), texts.end(), line) != texts.end();
  }
  // The text drawn right after `line`, or empty.
  static std::string After(const std::vector<std::string>& texts, const std::string& line) {
    const auto found = std::find(texts.begin(), texts.end(), line);
    // The end is tested before the step to the next line, since stepping past the end is not
    // allowed. A line that is missing and a line that is last both give an empty string.
    return found == texts.end() || found + 1 == texts.end() ? std::string() : *(found + 1);
  }
  // Keeps the window's picture in the build folder for a person to look at.
  void KeepPicture(const std::string& name) {
    const gfx::Bitmap& picture = window_->PaintNow();
    // The width is widened before multiplying, so the product is not computed in int. Each pixel
    // takes four bytes.
    std::vector<uint8_t> pixels(static_cast<size_t>(picture.Width()) * picture.Height() * 4);
    EXPECT_EQ(picture.CopyToMemory(pixels.data(), picture.Width() * 4), S_OK);
    std::ofstream file(fs::path(QV_BIN_DIR).parent_path() / "tests" / ("window_camera_" + name + ".ppm"),
                       std::ios::binary);
    file << "P6\n" << picture.Width() << " " << picture.Height() << "\n255\n";
    // The bitmap stores blue, green, red and alpha, while the picture file wants red, green and
    // blue, so the bytes are written as 2, 1, 0 and the fourth is left out.
    for (size_t i = 0; i < pixels.size(); i += 4) file << pixels[i + 2] << pixels[i + 1] << pixels[i];
  }
  // Finds what the latest paint left in the global list, so a paint must come first. The regions
  // are copied, which keeps them usable after a click has caused a new paint.
  static std::vector<HitRegion> RegionsOf(ActionId kind) {
    std::vector<HitRegion> found;
    for (const HitRegion& r : HitRegions)
      if (r.kind == kind) found.push_back(r);
    return found;
  }
  static gfx::Point Centre(const HitRegion& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // Turns the made-up machine into one with the camera ready and fed.
  void MakeReady() {
    // Changes only the machine. The window shows it after it has become active again and read the
    // state anew.
    machine_.LoadModule();
    machine_.AddDevice("video4", "Quillvane");
    feeding_ = machine_.Node("video4");
  }

  FakeMachine machine_{"window"};
  // Empty while this run sends to no camera; it has to equal the device's node for the camera to
  // count as ready.
  fs::path feeding_;
  std::string startFailure_;
  std::unique_ptr<ui::OffscreenToolkit> toolkit_;
  // Owned by the toolkit, so it has to be fetched again whenever the toolkit is replaced.
  ui::OffscreenWindow* window_ = nullptr;
};

}  // namespace

TEST_F(CameraWindow, SetupPageShowsStepTwoUndoneWithCommandsToCopyUntilTheCameraIsReady) {
  UiState.welcomeShowing = true;
  std::vector<std::string> texts = PaintedTexts();
  // The step's badge is drawn right after the text of step 1, so the line that follows tells the
  // step's state: its number while undone, a tick once done.
  EXPECT_EQ(After(texts, "#ECECEC Done. It's installed."), "#FFFFFF 2") << "step 2 is not done";
  EXPECT_TRUE(Has(texts, "#ECECEC The camera needs the v4l2loopback module, which is not installed."));
  const std::vector<std::string> commands = {"sudo apt install v4l2loopback-dkms", LoadLine, LastingLines[0],
                                             LastingLines[1]};
  for (const std::string& command : commands) EXPECT_TRUE(Has(texts, "#ECECEC " + command)) << command;
  EXPECT_TRUE(Has(texts, "#9C9CA0 To keep the camera after a restart:"));
  EXPECT_TRUE(RegionsOf(ActionId::SetUpCamera).empty()) << "no pkexec here, no button";
  KeepPicture("setup_not_installed");

  // Each Copy button puts its own line on the clipboard and says so.
  const std::vector<HitRegion> copies = RegionsOf(ActionId::CopyCommand);
  // Asserted, because the buttons are then picked by index: button 1 belongs to the load line and
  // button 3 to the second lasting line.
  ASSERT_EQ(copies.size(), commands.size());
  window_->Click(Centre(copies[1]));
  EXPECT_EQ(toolkit_->ClipboardText(), LoadLine);
  texts = PaintedTexts();
  // Exactly one button may show the confirmation; the others keep their usual text.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "#ECECEC Copied"), 1);
  window_->Click(Centre(copies[3]));
  EXPECT_EQ(toolkit_->ClipboardText(), LastingLines[1]);

  // The smallest window keeps the page's own button on the screen: the lasting lines go.
  window_->Resize(1180, 560);
  texts = PaintedTexts();
  // Only the first lasting line is looked for, as a sign that the block was left out for lack of
  // height.
  EXPECT_FALSE(Has(texts, "#ECECEC " + LastingLines[0]));
  ASSERT_EQ(RegionsOf(ActionId::StartUsing).size(), 1u);
  EXPECT_LE(RegionsOf(ActionId::StartUsing)[0].bottom, 560);
  KeepPicture("setup_small_window");
  window_->Resize(1300, 740);

  // Set up in a terminal meanwhile: the window sees it when it becomes active again.
  MakeReady();
  // Made inactive first, so that the next call is a real change to active, as when the user
  // returns from the terminal.
  window_->SetActive(false);
  window_->SetActive(true);
  texts = PaintedTexts();
  EXPECT_EQ(After(texts, "#ECECEC Done. It's installed."), "#FFFFFF \u2713");
  EXPECT_TRUE(Has(texts, "#ECECEC Done. The Quillvane camera is installed."));
  EXPECT_TRUE(RegionsOf(ActionId::CopyCommand).empty());
  KeepPicture("setup_ready");
}

TEST_F(CameraWindow, SettingsCardSaysEnabledInGreenOnlyWhenReadyElseLeadsToTheSetupPage) {
  UiState.settingsPageOpen = true;
  std::vector<std::string> texts = PaintedTexts();
  EXPECT_TRUE(Has(texts, std::string(OrangeText) + " Not ready: v4l2loopback is not loaded"));
  EXPECT_FALSE(Has(texts, std::string(GreenText) + " Enabled"));
  const std::vector<HitRegion> show = RegionsOf(ActionId::OpenCameraPage);
  // The button is clicked by index below, so there must be exactly one.
  ASSERT_EQ(show.size(), 1u);
  KeepPicture("card_not_ready");
  window_->Click(Centre(show[0]));
  EXPECT_TRUE(UiState.welcomeShowing);
  // The two pages take turns: opening the set-up page from the card must also close the settings.
  EXPECT_FALSE(UiState.settingsPageOpen);

  UiState.welcomeShowing = false;
  UiState.settingsPageOpen = true;
  MakeReady();
  // The machine was changed behind the window's back, and becoming active is what makes it read
  // the state again.
  window_->SetActive(true);
  texts = PaintedTexts();
  EXPECT_TRUE(Has(texts, std::string(GreenText) + " Enabled"));
  EXPECT_TRUE(RegionsOf(ActionId::OpenCameraPage).empty());
  KeepPicture("card_ready");
}

TEST_F(CameraWindow, SetUpButtonLoadsTheModuleThroughPkexecAndSaysWhenSecureBootRefusesIt) {
  // A pkexec that runs its command, and a modprobe that answers as under Secure Boot.
  const fs::path bin = machine_.Node("bin");
  fs::create_directories(bin);
  const auto script = [&](const char* name, const std::string& text) {
    // The stream is a temporary that closes at the end of this statement. The file is therefore
    // complete before it is made executable, and a script still open for writing could not be run.
    std::ofstream(bin / name) << text;
    fs::permissions(bin / name, fs::perms::owner_all);
  };
  // Runs the command it was given with the test's own rights, so no password is asked for and the
  // real system is left alone.
  script("pkexec", "#!/bin/sh\nexec \"$@\"\n");
  // The refusal goes to the error output with exit code 1, the way a failing modprobe reports it.
  script("modprobe", "#!/bin/sh\necho \"modprobe: ERROR: could not insert 'v4l2loopback': Key was rejected by "
                     "service\" >&2\nexit 1\n");
  // Copied into a string before the variable is set, because the pointer from getenv may no longer
  // hold after that.
  const std::string path = std::getenv("PATH");
  // The scripts' folder goes in front, so they are found before any real tools, while the rest of
  // the path still serves other programs.
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  // The window remembers that it has looked for pkexec. Without this reset it would keep the
  // answer from before the script existed.
  CameraSetup.pkexecLooked = false;
  UiState.welcomeShowing = true;
  window_->SetActive(true);  // reads the state again, and finds pkexec
  // Painted only for its regions: the button can be found and clicked once it has been drawn.
  PaintedTexts();
  const std::vector<HitRegion> button = RegionsOf(ActionId::SetUpCamera);
  ASSERT_EQ(button.size(), 1u);
  window_->Click(Centre(button[0]));
  EXPECT_TRUE(CameraSetup.setUpRunning);
  // The click only starts the command, and its result arrives through the toolkit's pending work.
  // 500 rounds of 10 ms wait at least 5 seconds before the test gives up.
  for (int i = 0; i < 500 && CameraSetup.setUpRunning; ++i) {
    toolkit_->RunPending();
    usleep(10'000);
  }
  // Put back before the assertion below, which leaves the test at once when it fails.
  setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(CameraSetup.setUpRunning);
  const std::vector<std::string> texts = PaintedTexts();
  bool said = false;
  for (const std::string& text : texts)
    said = said || (text.rfind(OrangeText, 0) == 0 && text.find("Secure Boot refused the module") != std::string::npos);
  EXPECT_TRUE(said) << "the page says plainly that Secure Boot refused it";
  KeepPicture("setup_secure_boot");
}

TEST_F(CameraWindow, AStartFailureIsShownInADialogOnceTheWindowIsOpen) {
  // SetUp has already opened a window without a failure, so that one is closed and the start is
  // played again with the failure text in place.
  CloseMainWindow();
  startFailure_ = "The frame section /QuillvaneFrames.v1 cannot be made: Access is denied.";
  SetVirtualCameraHooks({[this] { return machine_.Read(feeding_); }, startFailure_});
  toolkit_ = ui::Toolkit::CreateOffscreen(1);
  ASSERT_TRUE(OpenMainWindow(*toolkit_));
  // The old pointer belonged to the toolkit just replaced.
  window_ = toolkit_->Windows().at(0);
  // The dialog is not shown during the opening itself but from the pending work, so this has to
  // run before the messages are counted.
  toolkit_->RunPending();
  ASSERT_EQ(window_->ShownMessages().size(), 1u);
  EXPECT_EQ(window_->ShownMessages()[0], "Quillvane: The Quillvane camera could not be started.\n\n" + startFailure_);
  toolkit_->RunPending();
  EXPECT_EQ(window_->ShownMessages().size(), 1u) << "shown once";
}

TEST_F(CameraWindow, OtherStatesKeepTheirPicturesAndTheButtonOnTheScreen) {
  struct Case {
    const char* name;
    std::function<void(FakeMachine&)> setUp;
  };
  const Case cases[] = {
      {"installed", [](FakeMachine& m) { m.ListModule("updates/dkms/v4l2loopback.ko:"); }},
      {"other_label",
       [](FakeMachine& m) {
         m.LoadModule();
         m.AddDevice("video2", "OBS Virtual Camera");
       }},
      {"not_openable",
       [](FakeMachine& m) {
         m.LoadModule();
         m.AddDevice("video4", "Quillvane", FakeMachine::NodeKind::Folder);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one machine and build on each other: the last one still has the camera with
    // the other label on video2 beside its own on video4.
    c.setUp(machine_);
    UiState.welcomeShowing = true;
    // The window's usual size and the smallest one; the points stand for width and height.
    for (const gfx::Point size : {gfx::Point{1300, 740}, gfx::Point{1180, 560}}) {
      window_->Resize(size.x, size.y);
      window_->SetActive(true);
      window_->PaintNow();
      ASSERT_EQ(RegionsOf(ActionId::StartUsing).size(), 1u);
      // Where the card is taller than the window, the wheel brings its end into view.
      if (RegionsOf(ActionId::StartUsing)[0].bottom > size.y) {
        // The position lies inside the window at both sizes, so the turn reaches the page.
        window_->TurnWheel({650, 300}, -20);
        window_->PaintNow();
        EXPECT_GE(RegionsOf(ActionId::CopyCommand).at(0).top, -200) << "not scrolled past the card";
      }
      EXPECT_LE(RegionsOf(ActionId::StartUsing).at(0).bottom, size.y) << "the page's button can be reached";
      // Turned back up, so the next size starts from the top of the page again.
      window_->TurnWheel({650, 300}, 20);
    }
    window_->Resize(1300, 740);
    KeepPicture(std::string("setup_") + c.name);
    UiState.welcomeShowing = false;
    UiState.settingsPageOpen = true;
    KeepPicture(std::string("card_") + c.name);
    UiState.settingsPageOpen = false;
  }
}

TEST(CameraBusyPlaceholder, FitsThePreviewAndOffersTheDesktopsCameraPageWhereItHasOne) {
  // A desktop whose settings have a camera page, as GNOME's do.
  const fs::path data = fs::temp_directory_path() / ("qv-camera-page-" + std::to_string(getpid()));
  fs::create_directories(data / "applications");
  std::ofstream(data / "applications" / "gnome-camera-panel.desktop")
      << "[Desktop Entry]\nType=Application\nName=Camera\nExec=true\nOnlyShowIn=GNOME;\n";
  // Points into the test's own folder, so entries in the real user's data folder cannot decide the
  // outcome.
  const std::string dataHome = (data / "home").string();
  // The strings behind these pointers are declared before this object and so outlive it.
  const qvtest::ScopedVariables desktopVariables{
      {"XDG_DATA_DIRS", data.c_str()}, {"XDG_DATA_HOME", dataHome.c_str()}, {"XDG_CURRENT_DESKTOP", "GNOME"}};
  EXPECT_TRUE(desktop::HasCameraSettingsPage());

  // The text formats are globals that the main window's tests may have made already; run alone,
  // this test has to make them itself.
  if (BodyFormat.Empty()) MakeTextFormats();
  // Large enough for the widest preview, which ends at 16 + 1000 = 1016 across and 100 + 562 = 662
  // down.
  gfx::Bitmap target = gfx::Bitmap::Create(1200, 800);
  gfx::Canvas canvas;
  canvas.SetTarget(target);
  canvas.BeginDraw();
  UiGraphics.canvas = &canvas;
  // While a dump is requested, drawn texts are recorded in the global list that the checks below
  // read.
  UiGraphics.windowDumpRequest = 1;
  // From the smallest preview the window makes (200 wide) to a large one.
  for (const gfx::Rect preview : {MakeRect(16, 100, 200, 112.5f), MakeRect(16, 100, 352, 198), MakeRect(16, 100, 1000, 562)}) {
    SCOPED_TRACE(preview.Width());
    // Both lists are emptied for each preview, or a button or text from the size before would be
    // found again.
    HitRegions.clear();
    UiGraphics.dumpTexts.clear();
    DrawPreviewArea(canvas, preview, false, SourceNoFrames, "USB Cam");
    const auto button = std::find_if(HitRegions.begin(), HitRegions.end(),
                                     [](const HitRegion& r) { return r.kind == ActionId::CameraPrivacySettings; });
    // The two larger previews must have the button. At 200 wide it may be left out, but if it is
    // drawn it has to fit as well.
    if (preview.Width() > 300) {
      ASSERT_NE(button, HitRegions.end()) << "the desktop has the page: the button is drawn";
    }
    if (button != HitRegions.end()) {
      EXPECT_GE(button->top, preview.top);
      EXPECT_LE(button->bottom, preview.bottom) << "the text and the button fit the preview";
    }
    // Kept in the build folder for a person to look at.
    canvas.Flush();
    std::ofstream file(fs::path(QV_BIN_DIR).parent_path() / "tests" /
                           ("window_camera_busy_" + std::to_string(static_cast<int>(preview.Width())) + ".ppm"),
                       std::ios::binary);
    file << "P6\n" << target.Width() << " " << target.Height() << "\n255\n";
    std::vector<uint8_t> pixels(static_cast<size_t>(target.Width()) * target.Height() * 4);
    EXPECT_EQ(target.CopyToMemory(pixels.data(), target.Width() * 4), S_OK);
    for (size_t i = 0; i < pixels.size(); i += 4) file << pixels[i + 2] << pixels[i + 1] << pixels[i];
    // Exactly one text must name the camera, so a message drawn twice fails as much as a missing
    // one.
    EXPECT_EQ(std::count_if(UiGraphics.dumpTexts.begin(), UiGraphics.dumpTexts.end(),
                            [](const std::string& t) { return t.find("USB Cam is not sending video.") != std::string::npos; }),
              1);
    for (const std::string& text : UiGraphics.dumpTexts)
      EXPECT_EQ(text.find("Bluetooth"), std::string::npos) << "no Windows path: " << text;
  }
  // The request, the texts and the canvas pointer are globals, and the canvas is local to this
  // test, so they are reset before it goes.
  UiGraphics.windowDumpRequest = 0;
  UiGraphics.dumpTexts.clear();
  EXPECT_EQ(canvas.EndDraw(), S_OK);
  UiGraphics.canvas = nullptr;
  fs::remove_all(data);
}
