// The real program on a real X server (Xvfb with openbox, the program inside dbus-run-session,
// all started and ended by their process ids): going live from the Live card to a real RTMP
// server on loopback, typed in with the keyboard, and the UI self-test run inside the program
// on a video file it plays by itself. Where the card's boxes and buttons lie comes from the
// window's own layout: this process paints the offscreen main window at the desktop window's
// size and reads what that paint placed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini/ini.h"
#include "tests/library/user_folder.h"
#include "tests/media/nginx_rtmp.h"
#include "tests/panels/program_on_desktop.h"
#include "tests/support/helper_process.h"
#include "tests/support/program_runner.h"
#include "ui/toolkit.h"
#include "ui/ui.h"
#include "ui/window_bands.h"
#include "ui/window_state.h"
// Last: the X headers' macros (None, Bool) would clash with the names above.
#include "tests/support/x_desktop.h"
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

constexpr int CustomService = 3;

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

std::string ReadWhole(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

gfx::Rect RegionOf(ActionId kind, int32_t index) {
  for (const HitRegion& r : HitRegions)
    if (r.kind == kind && r.index == index) return {r.left, r.top, r.right, r.bottom};
  return {};
}

// "mousemove … click 1" on a point of the window's client area.
std::string ClickAt(Window window, float x, float y) {
  return "mousemove --window " + std::to_string(window) + " " + std::to_string(static_cast<int>(x)) + " " +
         std::to_string(static_cast<int>(y)) + " click 1";
}

std::string ClickIn(Window window, const gfx::Rect& rect) {
  return ClickAt(window, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
}

bool NearColour(uint32_t pixel, uint32_t colour) {
  int off = 0;
  for (const int shift : {0, 8, 16})
    off += std::abs(static_cast<int>((pixel >> shift) & 0xFF) - static_cast<int>((colour >> shift) & 0xFF));
  return off <= 24;
}

using ProgramOnTheDesktop = ProgramOnDesktopTest;

}  // namespace

TEST_F(ProgramOnTheDesktop, GoesLiveFromTheLiveCardWithTheKeyKeptOutOfItsFiles) {
  livetest::NginxRtmp server;
  if (!server.Problem().empty()) {
    if (livetest::InCi()) FAIL() << server.Problem();
    GTEST_SKIP() << server.Problem();
  }
  qvtest::ProgramRun run(TestName());
  const fs::path clip = run.Folder() / "clip.mp4";
  ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -nostdin -y -f lavfi -i testsrc2=size=640x360:rate=30 -t 120 "
                               "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + clip.string() + "'"));
  WriteSettings(run, "");
  // The desktop's keyring, as a logged-in user has it: an open login keyring that the secret
  // service started on the session's bus takes the key without asking for a password.
  const fs::path keyrings = run.Folder() / ".local" / "share" / "keyrings";
  Write(keyrings / "login.keyring",
        "[keyring]\ndisplay-name=Login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n");
  Write(keyrings / "default", "login");
  qvtest::DumpWindow(run);
  const pid_t session = StartOnTheDesktop(run, {"--no-camera", "--file", clip.string()});
  const Window window = desktop_.WaitForWindow("Quillvane", 60);
  ASSERT_NE(window, None) << run.LogText() << run.ErrorText(session);
  ASSERT_TRUE(run.WaitForLog("window: first picture drawn", 30)) << run.LogText();

  // The Live button and the card as this window lays them out, with the file that "--file"
  // lists as the playing source: first with the service a first start shows, then with
  // Custom, whose hint sets where the boxes lie.
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(desktop_.Connection(), window, &attributes));
  WindowStartTests startTests;
  startTests.videoFile = clip.string();
  SetWindowStartTests(startTests);
  Open();
  SetWindowStartTests({});
  window_->Resize(static_cast<float>(attributes.width), static_cast<float>(attributes.height));
  UiState.welcomeShowing = false;
  // The program plays the file it was started with: its row and the Sources row show.
  ListPlayingVideoFile(clip.string());
  UiLiveService = 0;
  UiState.livePanelOpen = true;
  window_->PaintNow();
  const gfx::Rect liveButton = Bands.liveButton;
  const gfx::Rect customCell = RegionOf(ActionId::LiveService, CustomService);
  UiLiveService = CustomService;
  window_->PaintNow();
  const gfx::Rect serverBox = Bands.serverField, keyBox = Bands.streamKeyField;
  const gfx::Rect goLive = RegionOf(ActionId::GoLive, 0);
  ASSERT_GT(liveButton.Width(), 20);
  ASSERT_GT(customCell.Width(), 20);
  ASSERT_GT(goLive.Width(), 20);
  ASSERT_LT(goLive.bottom, static_cast<float>(attributes.height)) << "the card lies below the window";
  // The real window has its Live button there: the button's violet (lighter under the pointer).
  const uint32_t buttonPixel = desktop_.PixelAt(window, static_cast<int>(liveButton.left + 6),
                                                static_cast<int>((liveButton.top + liveButton.bottom) / 2));
  ASSERT_TRUE(NearColour(buttonPixel, 0x734DD9) || NearColour(buttonPixel, 0x8560E6))
      << std::hex << buttonPixel << ": no Live button where the layout puts it";

  // Opened from the Live button, Custom chosen, the address and the key typed into their boxes.
  const std::string address = "rtmp://127.0.0.1:" + std::to_string(server.RtmpPort()) + "/live";
  const std::string key = "desk-key-7Q4";
  // The Custom cell's left end, beside its name: the selector's bar (white 0.08 over the card),
  // then the chosen cell's lighter inner (white 0.24 over that).
  const auto customCellPixel = [&] {
    return desktop_.PixelAt(window, static_cast<int>(customCell.left + 4),
                            static_cast<int>((customCell.top + customCell.bottom) / 2));
  };
  ASSERT_TRUE(qvtest::XdoTool(desktop_, ClickIn(window, liveButton)));
  ASSERT_TRUE(qvtest::WaitFor([&] { return NearColour(customCellPixel(), 0x3D3D3F); }, 20))
      << std::hex << customCellPixel() << ": the Live card did not open";
  ASSERT_TRUE(qvtest::XdoTool(desktop_, ClickIn(window, customCell)));
  ASSERT_TRUE(qvtest::WaitFor([&] { return NearColour(customCellPixel(), 0x6C6C6D); }, 20))
      << std::hex << customCellPixel() << ": Custom was not chosen";
  // The key box shows once the keyring has given Custom's key (none yet): the card says it
  // waits until then.
  const qvtest::PaintRecord card = qvtest::WaitForPaint(run, [](const qvtest::PaintRecord& r) {
    return r.HasPart("Any service that gives you a server address") && !r.HasPart("Waiting for the keyring");
  }, 30);
  ASSERT_TRUE(card.HasPart("Any service that gives you a server address")) << run.LogText();
  ASSERT_FALSE(card.HasPart("Waiting for the keyring")) << "the keyring never answered\n" << run.LogText();
  ASSERT_TRUE(qvtest::XdoTool(desktop_, ClickIn(window, serverBox) + " sleep 0.3 type --delay 30 '" + address + "'"));
  ASSERT_TRUE(qvtest::XdoTool(desktop_, ClickIn(window, keyBox) + " sleep 0.3 type --delay 30 '" + key + "'"));
  ASSERT_TRUE(qvtest::XdoTool(desktop_, "sleep 0.3 " + ClickIn(window, goLive)));

  ASSERT_TRUE(run.WaitForLog("live: connecting", 20)) << run.LogText();
  ASSERT_TRUE(run.WaitForLog("live: live", 30)) << run.LogText();
  const fs::path settings = SettingsFile(run);
  EXPECT_EQ(ini::ReadString(settings, "live", "server_Custom", "", 1024), address) << "the typed address is kept";
  EXPECT_EQ(ini::ReadInt(settings, "live", "service", -1), CustomService);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // The same button, now "End", ends the stream.
  const float buttonMiddle = (liveButton.top + liveButton.bottom) / 2;
  ASSERT_TRUE(qvtest::XdoTool(desktop_, ClickAt(window, liveButton.left + 20, buttonMiddle)));
  ASSERT_TRUE(run.WaitForLog("live: ended", 30)) << run.LogText();

  // The server got the picture under the typed key.
  std::vector<livetest::ProbedStream> streams;
  double duration = 0;
  ASSERT_TRUE(qvtest::WaitFor([&] { return livetest::ProbeFile(server.Recording(key), streams, duration); }, 20))
      << "nginx recorded no stream named by the key\n" << run.LogText();
  const livetest::ProbedStream* video = livetest::FindStream(streams, "h264");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->width, 1280);
  EXPECT_EQ(video->height, 720);
  EXPECT_GT(video->frames, 30);

  desktop_.AskToClose(window);
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(session, 60), 0) << run.LogText();
  // The key went to the keyring only: not into the log, settings.ini or any other file the
  // program wrote.
  EXPECT_TRUE(qvtest::WaitFor([&] {
    return ReadWhole(keyrings / "login.keyring").find("Quillvane stream key (Custom)") != std::string::npos;
  }, 20)) << "the keyring holds no stream key\n" << ReadWhole(keyrings / "login.keyring");
  ASSERT_TRUE(fs::exists(settings));
  EXPECT_EQ(ReadWhole(settings).find(key), std::string::npos) << ReadWhole(settings);
  const std::string log = run.LogText();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find(key), std::string::npos) << log;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(run.Folder())) {
    if (!entry.is_regular_file() || entry.is_symlink() || entry.path() == clip) continue;
    if (entry.path().string().starts_with(keyrings.string())) continue;
    EXPECT_EQ(ReadWhole(entry.path()).find(key), std::string::npos) << "the key is in " << entry.path();
  }
}

TEST_F(ProgramOnTheDesktop, TheUiSelfTestPassesInsideTheProgramOnTheFileItPlays) {
  const fs::path media = qvtest::SharedMediaFolder();
  if (media.empty()) return;
  qvtest::ProgramRun run(TestName());
  // A still portrait in a 16:9 picture, so the engine finds a face to wear the figure on.
  const fs::path clip = run.Folder() / "portrait.mp4";
  ASSERT_TRUE(qvtest::RunQuiet("ffmpeg -nostdin -y -loop 1 -framerate 30 -i '" + (media / "astronaut.png").string() +
                               "' -vf 'scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:"
                               "(oh-ih)/2' -t 120 -c:v libx264 -preset ultrafast -crf 16 -pix_fmt yuv420p '" + clip.string() + "'"));
  // The Adjust figure and the character pictures the program draws from.
  for (const fs::directory_entry& entry : fs::directory_iterator(QV_BIN_DIR)) {
    const std::string name = entry.path().filename().string();
    if ((name.starts_with("adjust_") && entry.path().extension() == ".png") || name == "murrel.png")
      fs::create_symlink(entry.path(), run.Folder() / name);
  }
  // The Murrel with a top hat on the Bodybuilder: a head, a hat and a body in the tray.
  WriteSettings(run, "face=1\n[body]\ntorso=body_builder\n[wear]\nhat=tophat\n");
  const fs::path dumps = run.Folder() / "dumps" / "window";
  fs::create_directories(dumps.parent_path());
  run.SetEnvironment("QV_ADJUST_OPEN", "1");
  run.SetEnvironment("QV_ADJUST_FILE", clip.string());
  run.SetEnvironment("QV_ADJUST_DUMP", dumps.string());
  // Late enough for the engine to have found the face on a loaded machine.
  run.SetEnvironment("QV_ADJUST_MOUSE", "15");
  // No file on the command line: the picture comes from the self-test's file alone.
  const pid_t session = StartOnTheDesktop(run, {"--no-camera"});
  const Window window = desktop_.WaitForWindow("Quillvane", 60);
  ASSERT_NE(window, None) << run.LogText() << run.ErrorText(session);
  ASSERT_TRUE(run.WaitForLog("adjust mouse: done", 120)) << run.LogText();
  const std::string log = run.LogText();
  EXPECT_NE(log.find("source: file " + clip.string()), std::string::npos) << log;
  EXPECT_EQ(log.find("QV_ADJUST_FILE"), std::string::npos) << log;
  EXPECT_EQ(log.find("FAIL"), std::string::npos) << log;
  EXPECT_NE(log.find("| 3D head 0 | in the tray: head 1, hat 1, glasses 0, hair 0, beard 0, body 1"),
            std::string::npos)
      << "the engine's boxes of the played file reached the test\n" << log;
  for (const char* check : {"Head drag PASS", "Head drag, live picture (as shown): piece", "Head corner PASS",
                            "Head knob PASS", "Body drag PASS", "Body corner PASS", "Body knob PASS", "Hat drag PASS",
                            "Hat corner PASS", "Hat knob PASS", "empty click PASS", "Reset (head picked) PASS",
                            "Reset (nothing picked) PASS", "target remade PASS"})
    EXPECT_NE(log.find(std::string("adjust mouse: ") + check), std::string::npos) << check << "\n" << log;
  // The dragged head is seen moving in the engine's own picture, the way the pointer went.
  EXPECT_NE(log.find("(seen, same way as the pointer: yes)"), std::string::npos) << log;
  // The timed dumps of seconds 6 and 13 and the head's two during the mouse test.
  for (const int number : {6, 13, 101, 103}) {
    const std::string saved = "window dump: saved " + dumps.string() + "_" + std::to_string(number) + ".bmp";
    EXPECT_NE(log.find(saved), std::string::npos) << saved << "\n" << log;
  }

  desktop_.AskToClose(window);
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(session, 60), 0) << run.LogText();
}
