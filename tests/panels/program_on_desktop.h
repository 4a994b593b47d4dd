// The real program on a real X server: Xvfb with openbox, the program inside dbus-run-session,
// all started and ended by their process ids. The offscreen main window of this process stays
// at hand (MainWindowFixture), to find where the real window lays out what a test clicks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/library/user_folder.h"
#include "tests/panels/main_window_fixture.h"
#include "tests/support/helper_process.h"
#include "tests/support/program_runner.h"
#include "tests/support/x_desktop.h"

class ProgramOnDesktopTest : public UserFolderTest, public MainWindowFixture {
 protected:
  void SetUp() override {
    UserFolderTest::SetUp();
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "dbus-run-session", "ffmpeg", "ffprobe"}) {
      if (qvtest::HaveProgram(tool)) continue;
      if (std::getenv("CI")) FAIL() << tool << " is missing: the window tests need it (./qv installs it)";
      GTEST_SKIP() << tool << " is missing";
    }
    ASSERT_TRUE(desktop_.Start()) << "no X server with a window manager could be started";
  }
  void TearDown() override {
    Close();
    UserFolderTest::TearDown();
  }

  static std::filesystem::path SettingsFile(qvtest::ProgramRun& run) {
    return run.Folder() / ".local" / "share" / "Quillvane" / "settings.ini";
  }
  // The program's settings before its start; past the first start's set-up page, which would
  // cover the window.
  static void WriteSettings(qvtest::ProgramRun& run, const std::string& more) {
    Write(SettingsFile(run), "[quillvane]\nwelcome=1\n" + more);
  }
  // The program of the run on this desktop, with its own session bus.
  pid_t StartOnTheDesktop(qvtest::ProgramRun& run, const std::vector<std::string>& arguments) {
    run.SetEnvironment("DISPLAY", desktop_.Display());
    run.SetEnvironment("NO_AT_BRIDGE", "1");
    std::vector<std::string> all = {"--", (run.Folder() / "quillvane").string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run.StartProgram("dbus-run-session", all);
  }

  qvtest::XDesktop desktop_;
};
