// The real window on Xvfb while the desktop's keyring cannot be used: the program runs on a
// private session bus whose secret service never answers, or fails every call as a keyring
// left locked does. The window must not wait for it, must close without waiting for it, and
// the phone remote and the Live card go on with keys of this run.
#include <gtest/gtest.h>
// After the test framework: the X headers' macros (None, Bool) would clash with its names.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/desktop_test.h"

namespace fs = std::filesystem;

using qvtest::WaitFor;

namespace {

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DesktopKeyring : public qvtest::DesktopTest {
 protected:
  // The program in a private session bus with the stand-in secret service; the phone remote
  // was used before, so its start asks for the room's secret.
  pid_t StartWithKeyring(qvtest::ProgramRun& run, int failAfterMs) {
    // The relay's address is on the loopback, where nothing listens.
    qvtest::SkipSetupPage(run, "[remote]\nroom=00112233445566778899aabbccddeeff\nused=1\nrelay=127.0.0.1:9\n");
    calls_ = run.Folder() / "keyring-calls";
    std::vector<std::string> command = {(fs::path(QV_BUILD_DIR) / "tests" / "silent_secret_service").string(),
                                        "--calls", calls_.string()};
    if (failAfterMs >= 0) command.insert(command.end(), {"--fail-after-ms", std::to_string(failAfterMs)});
    command.insert(command.end(), {"--", (run.Folder() / "quillvane").string(), "--no-camera"});
    return qvtest::StartInSession(run, desktop_, command);
  }

  fs::path calls_;
};

}  // namespace

TEST_F(DesktopKeyring, TheWindowShowsWhileTheKeyringNeverAnswersAndClosesWithoutWaitingForIt) {
  qvtest::ProgramRun run(TestName());
  const pid_t session = StartWithKeyring(run, -1);
  // The remote's start asks the keyring, which keeps the call unanswered (D-Bus gives up
  // only after 25 s).
  ASSERT_TRUE(WaitFor([&] { return !ReadText(calls_).empty(); }, 60)) << run.LogText() << run.ErrorText(session);
  const auto asked = std::chrono::steady_clock::now();
  const Window window = desktop_.WaitForWindow("Quillvane", 20);
  ASSERT_NE(window, None) << run.LogText();
  ASSERT_TRUE(WaitFor([&] { return desktop_.Viewable(window); }, 20));
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  std::printf("the window was mapped %.2f s after the keyring was asked\n", waited);
  EXPECT_LT(waited, 10.0) << "the window waited for the keyring";
  const std::string log = run.LogText();
  EXPECT_NE(log.find("remote: waiting for the keyring"), std::string::npos) << log;
  EXPECT_EQ(log.find("pairings last for this run only"), std::string::npos) << "the keyring has not answered yet";

  // Closing does not wait for the keyring's answer either: the call is given up.
  const auto closing = std::chrono::steady_clock::now();
  desktop_.AskToClose(window);
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(session, 60), 0) << run.LogText();
  const double closed = std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
  std::printf("the program ended %.2f s after the window was asked to close\n", closed);
  EXPECT_LT(closed, 15.0) << "the end waited for the keyring";
  EXPECT_NE(run.LogText().find("exiting, code 0"), std::string::npos) << run.LogText();
}

TEST_F(DesktopKeyring, WithALockedKeyringTheRemoteAndTheLiveCardWorkForTheRun) {
  qvtest::ProgramRun run(TestName());
  const pid_t session = StartWithKeyring(run, 1500);
  const Window window = desktop_.WaitForWindow("Quillvane", 60);
  ASSERT_NE(window, None) << run.LogText() << run.ErrorText(session);
  ASSERT_TRUE(run.WaitForLog("pairings last for this run only", 30)) << run.LogText();
  ASSERT_TRUE(run.WaitForLog("remote: start: 0 paired, used 1", 10)) << run.LogText();
  desktop_.AskToClose(window);
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(session, 60), 0) << run.LogText();
}
