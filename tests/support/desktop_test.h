// The real program's window on a desktop of the test's own: Xvfb with openbox (XDesktop), the
// program inside a session bus of its own (dbus-run-session). Everything is started and ended
// by process id: a run's bus daemon and the program in it end with the run (ProgramRun), also
// when a check has failed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/program_runner.h"
#include "tests/support/x_desktop.h"
#include "ui/action_id.h"

namespace qvtest {

// For a fixture's SetUp: the tools a window test needs and `more` of the test's own (a missing
// one fails the test in CI and skips it elsewhere), then the desktop. False when the test
// will not run.
bool StartTestDesktop(XDesktop& desktop, std::initializer_list<const char*> more = {});

// One paint of the window as its dump gives it (QV_WINDOW_DUMP, written every second): the
// texts the paint drew as "#RRGGBB text", in drawing order, and its hit regions.
struct PaintRecord {
  struct Region {
    int kind = 0, index = 0;
    float left = 0, top = 0, right = 0, bottom = 0;
  };
  std::vector<std::string> texts;
  std::vector<Region> regions;

  bool Has(const std::string& line) const;
  bool HasPart(const std::string& part) const;
  // The text drawn right after `line`; empty when there is none.
  std::string After(const std::string& line) const;
  // The first region of the kind, with the index when one is given; null when there is none.
  const Region* RegionOf(ActionId kind, int index = -1) const;
};
PaintRecord ReadPaintRecord(const std::filesystem::path& file);
// The run's window dumps itself (set before its start).
void DumpWindow(ProgramRun& run);
// The next dump whose paint satisfies the condition; the last one read when none did in time.
PaintRecord WaitForPaint(const ProgramRun& run, const std::function<bool(const PaintRecord&)>& condition, double seconds);
// For a look at what the test saw: QV_KEEP_PICTURES=1 keeps the window's dump as a BMP.
void KeepDump(const ProgramRun& run, const std::string& name);

// Settings for the run's first start that pass over the set-up page, which would cover the
// window; `more` follows the [quillvane] section's line.
void SkipSetupPage(const ProgramRun& run, const std::string& more = {});

// Starts `command` (a program and its arguments; the run's copy of quillvane when empty) on
// the desktop inside a session bus of its own; the process id of dbus-run-session.
pid_t StartInSession(ProgramRun& run, const XDesktop& desktop, const std::vector<std::string>& command);

// A test with a desktop of its own and a run of the program for it.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override { StartTestDesktop(desktop_); }
  // The run's copy of quillvane with the arguments, in a session bus of its own.
  pid_t StartWindow(ProgramRun& run, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {(run.Folder() / "quillvane").string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return StartInSession(run, desktop_, command);
  }
  static std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

  // A click in the middle of a region of the window.
  void Click(Window window, const PaintRecord::Region& region);

  XDesktop desktop_;
};

}  // namespace qvtest
