// The web player with a real headless Chromium against a stand-in for the video service's
// player script, served on the loopback interface (there is no internet here): the page's
// reports become states and texts, pictures arrive once the video plays, and the page cannot
// take the browser anywhere else. Also the page text, the loopback server and the "--web-test"
// run mode.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/base.h"
#include "base/debug_switches.h"
#include "platform/browser/browser.h"
#include "sources/web_internal.h"
#include "tests/support/program_runner.h"

namespace fs = std::filesystem;

namespace {

// Valid only while a test runs; outside one there is no current test info.
std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// Checks about every 100 ms on the calling thread. The last check after the deadline catches a
// condition that came true during the final sleep. The steady clock keeps the limit independent of
// changes to the system time.
bool WaitFor(const std::function<bool()>& condition, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return condition();
}

// A GET of the address on the loopback server; the whole response.
std::string Get(const std::string& address) {
  const std::string prefix = "http://127.0.0.1:";
  const size_t slash = address.find('/', prefix.size());
  const int port = std::stoi(address.substr(prefix.size(), slash - prefix.size()));
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(socket);
    return {};
  }
  const std::string request = "GET " + address.substr(slash) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  send(socket, request.data(), request.size(), 0);
  std::string response;
  char block[4096];
  // Reads until the server closes the connection or an error occurs, so the response's length is
  // never parsed. A server that kept the connection open would block the test here.
  for (ssize_t n; (n = recv(socket, block, sizeof block, 0)) > 0;) response.append(block, static_cast<size_t>(n));
  close(socket);
  return response;
}

// Stands in for the service's player script. The video id says what the stand-in does:
// "play..." plays (a blue page with a moving white square), "err<code>..." reports that error
// code, "hang..." never says a word, "leave..." first tries to take the browser to another page, then plays.
const char* FakePlayerScript = R"JS(
window.YT = { Player: function(element, options) {
  var self = this, id = options.videoId, t = 0;
  if (id.indexOf('hang') === 0) return;
  var canvas = document.createElement('canvas');
  canvas.width = 1280; canvas.height = 720;
  canvas.style = 'position:fixed;left:0;top:0;width:100%;height:100%';
  document.getElementById(element).appendChild(canvas);
  var g = canvas.getContext('2d');
  function paint() {
    g.fillStyle = '#3366cc'; g.fillRect(0, 0, 1280, 720);
    g.fillStyle = '#ffffff'; g.fillRect((t * 9) % 1200, 20, 40, 40);
    t++; requestAnimationFrame(paint);
  }
  paint();
  this.mute = function() {};
  this.seekTo = function() {};
  this.playVideo = function() {
    if (id.indexOf('err') === 0) { options.events.onError({data: parseInt(id.substr(3))}); return; }
    if (id.indexOf('leave') === 0) {
      var frame = document.createElement('iframe');
      frame.src = OTHER_PAGE + '?frame';
      document.body.appendChild(frame);
      setTimeout(function() { location.href = OTHER_PAGE; }, 200);
    }
    setTimeout(function() { options.events.onStateChange({data: 1}); }, 500);
  };
  setTimeout(function() { options.events.onReady({target: self}); }, 50);
}};
(function ready() {
  if (window.onYouTubeIframeAPIReady) onYouTubeIframeAPIReady(); else setTimeout(ready, 10);
})();
)JS";

class WebPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (browser::FindChromium().empty()) {
      // Both macros return from SetUp and keep the test body from running, but TearDown still
      // runs. A missing browser is an error only where CI is set; elsewhere the test is skipped.
      if (std::getenv("CI")) FAIL() << "Chromium is missing: the web player tests need it (./qv installs it)";
      GTEST_SKIP() << "Chromium is missing";
    }
    std::string error;
    server_ = browser::PageServer::Start(error);
    ASSERT_TRUE(server_) << error;
    // Served by the same working server as the script, so a page that stays away was refused
    // rather than unreachable.
    otherPage_ = server_->Publish("other", "text/html", "<html><body>elsewhere</body></html>");
    std::string script = FakePlayerScript;
    // The script names OTHER_PAGE twice, for the frame and for the page itself. Each replace
    // changes the first one left, so a further use in the script needs another replace. The quotes
    // make the address a JavaScript string.
    script.replace(script.find("OTHER_PAGE"), 10, "'" + otherPage_ + "'");
    script.replace(script.find("OTHER_PAGE"), 10, "'" + otherPage_ + "'");
    SetDebugSwitchForTests(DebugSwitch::WebApiScript, server_->Publish("iframe_api", "text/javascript", script));
    // The process id and the test's name keep simultaneous runs apart; what an earlier run left
    // under the same name is removed first.
    folder_ = fs::temp_directory_path() / ("qv-web-player-" + std::to_string(getpid()) + "-" + TestName());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    SetLogFilePath(folder_ / "test.log");
  }
  void TearDown() override {
    // The switch and the log path outlive the fixture, so both are put back for the tests that
    // follow, the log before its folder goes.
    SetDebugSwitchForTests(DebugSwitch::WebApiScript, std::nullopt);
    SetLogFilePath({});
    fs::remove_all(folder_);
  }
  // Reads the file anew on each call and gives an empty string when there is no log yet.
  std::string LogText() {
    std::ifstream in(folder_ / "test.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::unique_ptr<browser::PageServer> server_;
  std::string otherPage_;
  fs::path folder_;
};

// The player's callback fills this while the test may be reading it, so both sides hold the mutex.
// Only the latest picture's size and one pixel are kept.
struct Pictures {
  std::mutex mutex;
  int count = 0;
  int32_t width = 0, height = 0;
  uint32_t middle = 0;
  void Take(const uint8_t* pixels, int32_t w, int32_t h) {
    std::lock_guard lock(mutex);
    ++count;
    width = w;
    height = h;
    middle = reinterpret_cast<const uint32_t*>(pixels)[static_cast<size_t>(400) * w + 640];
  }
};

// Allows a difference of 12 in each of the three low bytes and ignores the top one. Against
// 3366CC, FF3060D0 is near (3, 6 and 4 apart), while FF3366DA is not, its last byte being 14 away.
bool Near(uint32_t pixel, uint32_t colour) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(int((pixel >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) > 12) return false;
  return true;
}

}  // namespace

TEST_F(WebPlayer, PlaysAndHandsOnPicturesOnceTheVideoHasSettled) {
  webbg::Player player;
  Pictures pictures;
  player.Start("playNicely1", folder_ / "profile", [&](const uint8_t* p, int32_t w, int32_t h) { pictures.Take(p, w, h); });
  EXPECT_EQ(player.State(), 0);
  // Waits for any change rather than for 1, so a failure ends the wait at once and the next check
  // prints its text.
  ASSERT_TRUE(WaitFor([&] { return player.State() != 0; }, 60)) << LogText();
  EXPECT_EQ(player.State(), 1) << player.Error() << LogText();
  ASSERT_TRUE(WaitFor([&] { return player.PictureCount() >= 5; }, 30)) << LogText();
  {
    std::lock_guard lock(pictures.mutex);
    EXPECT_EQ(pictures.width, 1280);
    EXPECT_EQ(pictures.height, 720);
    EXPECT_TRUE(Near(pictures.middle, 0x3366CC)) << std::hex << pictures.middle;
  }
  EXPECT_EQ(player.Error(), "");

  // A second start leaves one player, counted afresh.
  player.Start("playNicely2", folder_ / "profile", {});
  EXPECT_EQ(player.State(), 0);
  EXPECT_EQ(player.PictureCount(), 0);
  // This start got an empty callback, yet its pictures are still counted.
  ASSERT_TRUE(WaitFor([&] { return player.State() == 1 && player.PictureCount() > 0; }, 60)) << LogText();
  player.Stop();
  EXPECT_EQ(player.State(), 1) << "a stop keeps the last state";
}

TEST_F(WebPlayer, ThePagesReportsBecomeTheUsersTexts) {
  struct Case {
    const char* id;
    const char* text;
  };
  for (const Case& c : {Case {"err150xxxxx", "That video's owner doesn't let it play outside YouTube. Try another one."},
                        Case {"err2xxxxxxx", "YouTube couldn't play that video (yt2)."}}) {
    webbg::Player player;
    player.Start(c.id, folder_ / "profile", {});
    ASSERT_TRUE(WaitFor([&] { return player.State() == 2; }, 60)) << c.id << LogText();
    EXPECT_EQ(player.Error(), c.text);
    EXPECT_EQ(player.PictureCount(), 0);
  }
  // The remaining texts without a browser.
  EXPECT_EQ(webbg::PageMessageError("yt100"), "That YouTube video is private or was removed.");
  EXPECT_EQ(webbg::PageMessageError("yt101"), webbg::PageMessageError("yt153"));
  EXPECT_EQ(webbg::PageMessageError("noapi"), "Couldn't reach YouTube to play that video.");

  // Only an id of the right form reaches the page.
  webbg::Player player;
  player.Start("x'+alert(1)", folder_ / "profile", {});
  // Checked without a wait: the id is refused inside Start itself.
  EXPECT_EQ(player.State(), 2);
  EXPECT_EQ(player.Error(), "That isn't a YouTube video link.");
}

TEST_F(WebPlayer, AVideoThatNeverReportsFailsAfterTheTimeLimitAndTheLogSaysWhy) {
  webbg::Player player;
  // The last argument is the time limit in seconds. The 60 seconds below are only a ceiling that
  // leaves the browser time to start.
  player.Start("hangForever", folder_ / "profile", {}, 4);
  ASSERT_TRUE(WaitFor([&] { return player.State() != 0; }, 60)) << LogText();
  EXPECT_EQ(player.State(), 2);
  EXPECT_EQ(player.Error(), "YouTube couldn't play that video (timeout).");
  EXPECT_NE(LogText().find("background: the video did not start playing within 4 s; the page never reported"),
            std::string::npos)
      << LogText();
  EXPECT_EQ(player.PictureCount(), 0);
}

TEST_F(WebPlayer, ThePageCannotTakeTheBrowserElsewhere) {
  webbg::Player player;
  player.Start("leaveThis12", folder_ / "profile", {});
  ASSERT_TRUE(WaitFor([&] { return player.State() == 1 && player.PictureCount() > 0; }, 60))
      << player.Error() << LogText();
  const std::string log = LogText();
  EXPECT_NE(log.find("background: the video player refused to load " + otherPage_ + "?frame"), std::string::npos) << log;
  // The line end matters: without it this search would also match the frame's line, where "?frame"
  // follows the same address.
  EXPECT_NE(log.find("background: the video player refused to load " + otherPage_ + "\n"), std::string::npos) << log;
  player.Stop();
}

// Checks the text alone and doesn't use the fixture, so it runs without Chromium too.
TEST(WebPlayerPage, EmbedsTheVideoMutedAndLoopingAndReportsBack) {
  const std::string page = webbg::PlayerPage("dQw4w9WgXcQ", "https://example.test/api");
  for (const char* part : {"<script src=\"https://example.test/api\"", "videoId:'dQw4w9WgXcQ'",
                           "playerVars: { autoplay: 1, mute: 1, controls: 0, loop: 1, playlist: 'dQw4w9WgXcQ'",
                           "playsinline:1,rel:0,disablekb:1,iv_load_policy:3,fs:0", "say('playing')", "say('yt'+e.data)",
                           "e.target.seekTo(0)", "background:#000", "overflow:hidden"})
    EXPECT_NE(page.find(part), std::string::npos) << part;
  // Only a loopback address may stand in for the service's script.
  SetDebugSwitchForTests(DebugSwitch::WebApiScript, "https://elsewhere.test/x.js");
  EXPECT_EQ(webbg::ApiScriptAddress(), "https://www.youtube.com/iframe_api");
  SetDebugSwitchForTests(DebugSwitch::WebApiScript, "http://127.0.0.1:9/x.js");
  EXPECT_EQ(webbg::ApiScriptAddress(), "http://127.0.0.1:9/x.js");
  // No fixture clears the switch here, so the test does it itself.
  SetDebugSwitchForTests(DebugSwitch::WebApiScript, std::nullopt);
}

TEST(WebPlayerPage, TheThumbnailIsEveryFourthPixelOfTheFirstPicture) {
  std::vector<uint32_t> picture(1280 * 720, 0xFF102030);
  // The pixel at column 8, row 4: both divided by 4 give (2, 1). Its neighbours keep the
  // background colour, so a thumbnail made by averaging would fail the check below.
  picture[4 * 1280 + 8] = 0xFFABCDEF;  // becomes (2, 1) of the thumbnail
  // Neither folder exists yet, so the writer has to create them.
  const fs::path path = fs::temp_directory_path() / ("qv-thumb-" + std::to_string(getpid())) / "thumbs" / "x.link.bmp";
  ASSERT_TRUE(webbg::WriteQuarterThumbnail(path, reinterpret_cast<uint8_t*>(picture.data()), 1280, 720));
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bmp((std::istreambuf_iterator<char>(in)), {});
  // The headers take 14 + 40 = 54 bytes and the pixels 320 × 180 × 4 = 230400. Rows of four-byte
  // pixels need no padding.
  ASSERT_EQ(bmp.size(), 54u + 320u * 180u * 4u);
  int32_t height = 0;
  // A BMP stores its height at byte 22, and a negative one means that the first row is the top
  // one. The pixel offset below relies on that: 54 + 322 × 4 = 1342.
  std::memcpy(&height, &bmp[22], 4);
  EXPECT_EQ(height, -180) << "rows top-down";
  uint32_t pixel = 0;
  std::memcpy(&pixel, &bmp[54 + (1 * 320 + 2) * 4], 4);
  EXPECT_EQ(pixel & 0xFFFFFF, 0xABCDEFu);
  fs::remove_all(path.parent_path().parent_path());
}

TEST(PageServer, ServesOnlyWhatWasPublished) {
  std::string error;
  std::unique_ptr<browser::PageServer> server = browser::PageServer::Start(error);
  ASSERT_TRUE(server) << error;
  const std::string address = server->Publish("page", "text/plain", "hello");
  EXPECT_TRUE(address.starts_with(server->Origin() + "/"));
  // The 34 includes the slash, so at least 33 characters must follow it.
  EXPECT_GE(address.size(), server->Origin().size() + 34) << "an unguessable path";
  const std::string answer = Get(address);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhello")) << answer;
  // The name given to Publish is not an address by itself, and the next check shows that a path
  // which merely begins with a published one isn't enough either.
  EXPECT_TRUE(Get(server->Origin() + "/page").starts_with("HTTP/1.1 404"));
  EXPECT_TRUE(Get(address + "x").starts_with("HTTP/1.1 404"));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(browser::DecodeBase64("aGVsbG8gd29ybGQ=", bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello world");
  // The first bad input has a character outside the Base64 alphabet, the second goes on after its
  // padding.
  EXPECT_FALSE(browser::DecodeBase64("aGVs!G8=", bytes));
  EXPECT_FALSE(browser::DecodeBase64("aGVsbG8=x", bytes));
  browser::LaunchOptions options;
  options.program = "/nonexistent/chromium";
  // A program that can't be started gives a null browser and a text in the error rather than an
  // exception.
  EXPECT_FALSE(browser::HeadlessBrowser::Launch(options, error));
  EXPECT_EQ(error, "Chromium is not installed");
}

TEST(HeadlessBrowser, RunsWithItsOwnProfileAndAPasswordStoreOutsideTheKeyring) {
  const fs::path folder = fs::temp_directory_path() / ("qv-browser-args-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  // A stand-in for Chromium that writes down what it was started with.
  const fs::path program = folder / "chromium";
  // One argument per line lets the checks below match a whole argument between two line ends. The
  // exec turns the shell into the sleep, so the launched process stays alive under the same id
  // until it is ended, or for 20 seconds at most.
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << (folder / "arguments").string()
                         << "'\nexec sleep 20\n";
  fs::permissions(program, fs::perms::owner_all);
  browser::LaunchOptions options;
  options.program = program;
  options.profileFolder = folder / "profile";
  std::string error;
  std::unique_ptr<browser::HeadlessBrowser> browser = browser::HeadlessBrowser::Launch(options, error);
  ASSERT_TRUE(browser) << error;
  std::string arguments;
  // The script writes while the test reads, so the file is read again until about:blank appears in
  // it. The captured text then serves the checks that follow.
  ASSERT_TRUE(WaitFor([&] {
    std::ifstream in(folder / "arguments");
    arguments.assign(std::istreambuf_iterator<char>(in), {});
    return arguments.find("about:blank") != std::string::npos;
  }, 10));
  EXPECT_NE(arguments.find("\n--password-store=basic\n"), std::string::npos) << arguments;
  EXPECT_NE(arguments.find("\n--user-data-dir=" + (folder / "profile").string() + "\n"), std::string::npos) << arguments;
  EXPECT_TRUE(fs::is_directory(folder / "profile"));
  // Ends the browser before its profile folder is deleted.
  browser.reset();
  fs::remove_all(folder);
}

// The empty quotes in the log show that no id was found in the link. No fixture is used, so the
// test isn't skipped where Chromium is missing.
TEST(WebTestRun, ALinkThatIsNoVideoEndsWithCodeOne) {
  qvtest::ProgramRun run(TestName());
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(run.Start({"--web-test", "https://example.com/watch"}), 30), 1);
  EXPECT_NE(run.LogText().find("web test: id ''"), std::string::npos) << run.LogText();
}

TEST_F(WebPlayer, WebTestRunLogsItsSecondsAndKeepsTheLastPicture) {
  qvtest::ProgramRun run(TestName());
  // The fixture set the switch in this process only; the program runs in another one and gets the
  // script's address through its environment.
  run.SetEnvironment("QV_WEB_API_SCRIPT", DebugSwitchText(DebugSwitch::WebApiScript));
  // Chromium keeps a socket in TMPDIR, and a socket's path must stay short: the run's own
  // folder, named after the test, is too long for it.
  char shortFolder[] = "/tmp/qvweb-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so the path must be a writable array and not a
  // literal.
  ASSERT_NE(mkdtemp(shortFolder), nullptr);
  const fs::path temporary = shortFolder;
  run.SetEnvironment("TMPDIR", temporary.string());
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(run.Start({"--web-test", "https://youtu.be/playForTest"}), 90), 0)
      << run.LogText();
  const std::string log = run.LogText();
  EXPECT_NE(log.find("web test: id 'playForTest'"), std::string::npos) << log;
  EXPECT_NE(log.find("web test:  1 s state 0, 0 pictures this second"), std::string::npos) << log;
  EXPECT_NE(log.find("web test: 22 s state 1, "), std::string::npos) << log;
  EXPECT_NE(log.find("web test: last picture 1280 x 720, average level "), std::string::npos) << log;
  // The program puts its folder under TMPDIR, which is why the picture is looked for in the short
  // folder and not in the run's own.
  EXPECT_TRUE(fs::exists(temporary / "QuillvaneWebTest" / "web.bmp")) << log;
  fs::remove_all(temporary);
}
