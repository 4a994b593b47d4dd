// The real program on a real X server: Xvfb with openbox, the program inside dbus-run-session,
// all started and ended by their process ids. The offscreen main window of this process stays
// at hand (MainWindowFixture), to find where the real window lays out what a test clicks.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/library/user_folder.h"
#include "tests/panels/main_window_fixture.h"
#include "tests/support/desktop_test.h"

class ProgramOnDesktopTest : public UserFolderTest, public MainWindowFixture {
 protected:
  void SetUp() override {
    UserFolderTest::SetUp();
    qvtest::StartTestDesktop(desktop_, {"ffprobe"});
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
  static void WriteSettings(qvtest::ProgramRun& run, const std::string& more) { qvtest::SkipSetupPage(run, more); }
  // The program of the run on this desktop, with its own session bus.
  pid_t StartOnTheDesktop(qvtest::ProgramRun& run, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {(run.Folder() / "quillvane").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return qvtest::StartInSession(run, desktop_, command);
  }

  qvtest::XDesktop desktop_;
};
