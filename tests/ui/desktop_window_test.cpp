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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/desktop_test.h"
#include "tests/support/helper_process.h"

namespace fs = std::filesystem;

using qvtest::WaitFor;
using qvtest::XdoTool;

namespace {

using DesktopWindow = qvtest::DesktopTest;

}  // namespace

TEST_F(DesktopWindow, ShowsTheVideoAnswersAClickRaisesForASecondStartAndClosesCleanly) {
  qvtest::ProgramRun run(TestName());
  const fs::path clip = run.Folder() / "clip.mp4";
  // A bright moving picture, so the preview is told apart from its dark ground; long enough
  // to outlast a slow machine's start.
  ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -y -f lavfi -i testsrc2=size=640x360:rate=30 -t 120 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                               clip.string() + "'"));
  qvtest::SkipSetupPage(run);
  qvtest::DumpWindow(run);
  const pid_t session = StartWindow(run, {"--no-camera", "--file", clip.string()});
  const Window window = desktop_.WaitForWindow("Quillvane", 60);
  ASSERT_NE(window, None) << run.LogText() << run.ErrorText(session);
  ASSERT_TRUE(run.WaitForLog("window: first picture drawn", 30)) << run.LogText();
  EXPECT_NE(run.LogText().find("window visible"), std::string::npos) << run.LogText();
  // Where the preview and the Record button lie, from the window's own paint.
  const qvtest::PaintRecord paint = qvtest::WaitForPaint(
      run,
      [](const qvtest::PaintRecord& r) {
        return r.RegionOf(ActionId::PreviewClick) && r.RegionOf(ActionId::ToggleRecording);
      },
      30);
  ASSERT_NE(paint.RegionOf(ActionId::PreviewClick), nullptr) << run.LogText();
  ASSERT_NE(paint.RegionOf(ActionId::ToggleRecording), nullptr) << run.LogText();
  const qvtest::PaintRecord::Region preview = *paint.RegionOf(ActionId::PreviewClick),
                                    record = *paint.RegionOf(ActionId::ToggleRecording);

  // The preview shows the clip's frames: not its dark ground, and moving.
  const auto previewPixels = [&] {
    std::vector<uint32_t> pixels;
    for (const auto& [u, v] : std::vector<std::pair<float, float>>{{0.1f, 0.2f}, {0.5f, 0.5f}, {0.9f, 0.85f}, {0.3f, 0.9f}})
      pixels.push_back(desktop_.PixelAt(window, static_cast<int>(preview.left + u * (preview.right - preview.left)),
                                        static_cast<int>(preview.top + v * (preview.bottom - preview.top))));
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
  Click(window, record);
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
  Click(window, record);
  ASSERT_TRUE(run.WaitForLog("recording: saved", 60)) << run.LogText();
  for (const fs::directory_entry& entry : fs::directory_iterator(recordings)) {
    if (entry.path().extension() == ".mp4") {
      EXPECT_TRUE(qvtest::RunQuiet("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name '" +
                                   entry.path().string() + "'"))
          << "the stopped recording is a finished file: " << entry.path();
    }
  }

  // A second start brings the first window back and ends at once.
  ASSERT_TRUE(XdoTool(desktop_, "windowminimize --sync " + std::to_string(window)));
  ASSERT_TRUE(WaitFor([&] { return !desktop_.Viewable(window); }, 10));
  const pid_t second = StartWindow(run, {"--no-camera"});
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
  std::vector<std::string> environment = {"DISPLAY=" + desktop_.Display(), "HOME=" + std::string(getenv("HOME")),
                                          "PATH=/usr/bin:/bin", "NO_AT_BRIDGE=1"};
  qvtest::HelperProcess program;
  ASSERT_TRUE(program.Start({"dbus-run-session", "--", helper.string(), output.string()}, {}, &environment));

  // Typed over the pre-filled (selected) text, then Return: OK.
  Window prompt = desktop_.WaitForWindow("Rename script", 60);
  ASSERT_NE(prompt, None);
  // The toolkit's own dialogs follow the window's dark look, whatever the desktop's theme.
  ASSERT_TRUE(WaitFor([&] { return desktop_.Viewable(prompt); }, 20));
  const uint32_t ground = desktop_.PixelAt(prompt, 3, 3);
  EXPECT_LT((ground >> 16) + ((ground >> 8) & 0xFF) + (ground & 0xFF), 3u * 0x60) << std::hex << ground;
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

namespace {

std::string ReadText(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return {};
  std::string text;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

std::string LineAfter(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const size_t end = text.find('\n', at);
  return text.substr(at + key.size(), end - at - key.size());
}

std::vector<Atom> AtomsOf(Display* display, Window window, const char* property) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> atoms;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success && data) {
    atoms.assign(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
    XFree(data);
  }
  return atoms;
}

Window ActiveWindow(Display* display) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Window active = 0;
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0,
                         1, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success && data) {
    if (count == 1) active = *reinterpret_cast<Window*>(data);
    XFree(data);
  }
  return active;
}

std::string ClassOf(Display* display, Window window) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return {};
  std::string name = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return name;
}

int WidthOf(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) ? attributes.width : 0;
}

// The window's client area read back in one go, as 0xRRGGBB pixels.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Screenshot TakeScreenshot(Display* connection, Window window) {
  Screenshot shot;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(connection, window, &attributes)) return shot;
  XImage* image = XGetImage(connection, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return shot;
  shot.width = attributes.width;
  shot.height = attributes.height;
  shot.pixels.resize(static_cast<size_t>(shot.width) * shot.height);
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x)
      shot.pixels[static_cast<size_t>(y) * shot.width + x] = static_cast<uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
  XDestroyImage(image);
  return shot;
}

// The clip's flat colour, #C040C0, give or take what its compression does to it.
bool Magenta(uint32_t pixel) {
  const int r = static_cast<int>(pixel >> 16), g = static_cast<int>((pixel >> 8) & 0xFF), b = static_cast<int>(pixel & 0xFF);
  return std::abs(r - 0xC0) + std::abs(g - 0x40) + std::abs(b - 0xC0) < 60;
}

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool Empty() const { return right < left; }
  void Add(int x, int y) {
    left = std::min(left, x), right = std::max(right, x);
    top = std::min(top, y), bottom = std::max(bottom, y);
  }
  int CentreX() const { return (left + right) / 2; }
  int CentreY() const { return (top + bottom) / 2; }
};

// Where the preview shows the clip: the box of its flat colour on the screen.
Box PreviewOnScreen(const Screenshot& shot) {
  Box box;
  for (int y = 0; y < shot.height; y += 2)
    for (int x = 0; x < shot.width; x += 2)
      if (Magenta(shot.At(x, y))) box.Add(x, y);
  return box;
}

// The prop: what is not the clip's colour inside the preview, away from its edges (the
// rounded corners), below the "Loading prop…" pill at its top and above the chips along its
// bottom. Both are 24 DIPs high, 10 DIPs from the edge, whatever the preview's size (a DIP
// is a pixel on this screen).
Box PropOnScreen(const Screenshot& shot, const Box& preview) {
  constexpr int PillBand = 10 + 24 + 2;
  Box box;
  for (int y = preview.top + PillBand; y < preview.bottom - PillBand; ++y)
    for (int x = preview.left + 12; x < preview.right - 12; ++x)
      if (!Magenta(shot.At(x, y))) box.Add(x, y);
  return box;
}

// For a look at what the test saw: QV_KEEP_PICTURES=1 keeps the screenshots as PPM files.
void KeepScreenshot(const Screenshot& shot, const std::string& name) {
  if (!std::getenv("QV_KEEP_PICTURES")) return;
  std::FILE* file = std::fopen((fs::temp_directory_path() / (name + ".ppm")).c_str(), "wb");
  if (!file) return;
  std::fprintf(file, "P6 %d %d 255\n", shot.width, shot.height);
  for (const uint32_t pixel : shot.pixels) {
    const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16), static_cast<unsigned char>(pixel >> 8),
                                  static_cast<unsigned char>(pixel)};
    std::fwrite(rgb, 1, 3, file);
  }
  std::fclose(file);
}

float PropXInSettings(const fs::path& settings) {
  std::FILE* file = std::fopen(settings.c_str(), "r");
  if (!file) return -99;
  char line[512];
  float x = -99;
  while (std::fgets(line, sizeof line, file))
    if (std::sscanf(line, "list=plant %f", &x) == 1) break;
  std::fclose(file);
  return x;
}

}  // namespace

TEST_F(DesktopWindow, MiniWindowFloatsOnTopShowsThePreviewAndItsButtonsActWhileTheTrayIsOnTheBus) {
  const fs::path helper = fs::path(QV_BIN_DIR).parent_path() / "tests" / "qv-mini-window";
  ASSERT_TRUE(fs::exists(helper)) << helper;
  const fs::path home = fs::temp_directory_path() / ("qv-mini-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  const fs::path output = home / "out.txt";
  std::vector<std::string> environment = {"DISPLAY=" + desktop_.Display(), "HOME=" + home.string(),
                                          "PATH=/usr/bin:/bin", "NO_AT_BRIDGE=1"};
  qvtest::HelperProcess program;
  ASSERT_TRUE(program.Start({"dbus-run-session", "--", helper.string(), output.string()}, {}, &environment));
  ASSERT_TRUE(WaitFor([&] { return ReadText(output).find("shown") != std::string::npos; }, 60)) << ReadText(output);
  Display* x = desktop_.Connection();
  Window mini = None, main = None;
  ASSERT_TRUE(WaitFor([&] {
    for (Window w : desktop_.WindowsNamed("Quillvane")) {
      if (ClassOf(x, w) == "QuillvaneMini" && desktop_.Viewable(w)) mini = w;
      else if (ClassOf(x, w) == "QuillvaneWindow") main = w;
    }
    return mini != None && main != None;
  }, 30));

  // Kept above the other windows, out of the taskbar, and it did not take the focus.
  const std::vector<Atom> state = AtomsOf(x, mini, "_NET_WM_STATE");
  EXPECT_NE(std::find(state.begin(), state.end(), XInternAtom(x, "_NET_WM_STATE_ABOVE", False)), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), XInternAtom(x, "_NET_WM_STATE_SKIP_TASKBAR", False)), state.end());
  EXPECT_NE(ActiveWindow(x), mini);

  // The preview (12, 12)-(248, 144.75) of the 260-DIP-wide panel shows the picture.
  ASSERT_TRUE(WaitFor([&] { return desktop_.PixelAt(mini, 130, 78) == 0x00E600u; }, 20))
      << std::hex << desktop_.PixelAt(mini, 130, 78);
  EXPECT_EQ(desktop_.PixelAt(mini, 5, 300), 0x1E1E1Eu) << "the panel's ground";

  // "Strip" (the middle button under the Filters row) makes the low, wide bar, and the click
  // leaves the focus where it was.
  const Window activeBefore = ActiveWindow(x);
  ASSERT_TRUE(XdoTool(desktop_, "mousemove --window " + std::to_string(mini) + " 130 202 click 1"));
  EXPECT_TRUE(WaitFor([&] { return WidthOf(x, mini) == 640; }, 20)) << WidthOf(x, mini);
  EXPECT_EQ(ActiveWindow(x), activeBefore);
  // "Full" in the strip brings the main window back and hides the strip.
  ASSERT_TRUE(XdoTool(desktop_, "mousemove --window " + std::to_string(mini) + " 100 92 click 1"));
  EXPECT_TRUE(WaitFor([&] { return !desktop_.Viewable(mini); }, 20));
  EXPECT_TRUE(desktop_.Viewable(main));

  // The tray icon's item is on the session bus under the program's name.
  const std::string bus = LineAfter(ReadText(output), "bus: ");
  const std::string name = LineAfter(ReadText(output), "name: ");
  ASSERT_FALSE(bus.empty());
  ASSERT_FALSE(name.empty());
  std::string introspection;
  const std::string command = "DBUS_SESSION_BUS_ADDRESS='" + bus + "' gdbus introspect --session --recurse --dest '" +
                              name + "' --object-path / 2>&1";
  if (std::FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) introspection.append(buffer, n);
    pclose(pipe);
  }
  EXPECT_NE(introspection.find("interface org.kde.StatusNotifierItem"), std::string::npos) << introspection;

  // Closing the main window ends the program, the mini window with it.
  desktop_.AskToClose(main);
  program.WaitUntil([] { return false; }, 30);
  EXPECT_FALSE(program.Running());
  fs::remove_all(home);
}

TEST_F(DesktopWindow, APropDraggedWithThePointerMovesInThePreview) {
  qvtest::ProgramRun run(TestName());
  const fs::path clip = run.Folder() / "flat.mp4";
  ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -y -f lavfi -i color=c=0xC040C0:size=1280x720:rate=30 -t 120 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                               clip.string() + "'"));
  // The built-in plant stands a little right of the middle of the picture, well off the floor.
  qvtest::SkipSetupPage(run, "[props]\nlist=plant 0.2 0.4 0.8\n");
  const fs::path settings = run.Folder() / ".local" / "share" / "Quillvane" / "settings.ini";
  const pid_t session = StartWindow(run, {"--no-camera", "--file", clip.string()});
  const Window window = desktop_.WaitForWindow("Quillvane", 60);
  ASSERT_NE(window, None) << run.LogText() << run.ErrorText(session);
  ASSERT_TRUE(run.WaitForLog("window: first picture drawn", 30)) << run.LogText();

  // Where the preview and the plant are, read from the window as it is laid out now.
  Screenshot before;
  Box preview, prop;
  ASSERT_TRUE(WaitFor([&] {
    before = TakeScreenshot(desktop_.Connection(), window);
    preview = PreviewOnScreen(before);
    if (preview.Empty() || preview.right - preview.left < 200) return false;
    prop = PropOnScreen(before, preview);
    return !prop.Empty() && prop.bottom - prop.top > 10;
  }, 40)) << "the preview never showed the clip with the plant\n" << run.LogText();
  KeepScreenshot(before, "prop-before");
  const float previewWidth = static_cast<float>(preview.right - preview.left);
  // The preview is mirrored: the plant at 0.2 right of the middle stands left of it on the screen.
  EXPECT_LT(prop.CentreX(), (preview.left + preview.right) / 2);

  // Pressed on the plant and dragged 120 pixels to the right, as a hand does.
  const std::string target = "--window " + std::to_string(window) + " ";
  const int x = prop.CentreX(), y = prop.CentreY(), travel = 120;
  std::string drag = "mousemove " + target + std::to_string(x) + " " + std::to_string(y) + " mousedown 1";
  for (int step = 1; step <= 6; ++step)
    drag += " sleep 0.05 mousemove " + target + std::to_string(x + travel * step / 6) + " " + std::to_string(y);
  drag += " sleep 0.1 mouseup 1";
  ASSERT_TRUE(XdoTool(desktop_, drag));

  // The choice is saved on release: mirrored, right on the screen is left in the picture.
  const float wanted = 0.2f - travel / previewWidth;
  EXPECT_TRUE(WaitFor([&] { return std::abs(PropXInSettings(settings) - wanted) < 0.02f; }, 20))
      << "saved x " << PropXInSettings(settings) << ", wanted " << wanted << "\n" << run.LogText();
  // And the plant stands there in the preview's next frames.
  Box moved;
  EXPECT_TRUE(WaitFor([&] {
    const Screenshot after = TakeScreenshot(desktop_.Connection(), window);
    KeepScreenshot(after, "prop-after");
    moved = PropOnScreen(after, preview);
    return !moved.Empty() && std::abs(moved.CentreX() - (prop.CentreX() + travel)) < 12;
  }, 20)) << "the plant is at " << moved.CentreX() << ", it was at " << prop.CentreX();

  desktop_.AskToClose(window);
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(session, 60), 0) << run.LogText();
}
