/*
 * Starts a window test's desktop, launches the program on it and reads back what its window drew.
 * A test calls StartTestDesktop first, then prepares its run with DumpWindow and SkipSetupPage,
 * which have to come before StartInSession because they set the environment and settings the
 * program starts with. From then on the two sides meet in the run's folder: WaitForPaint reads the
 * dump file there until a condition holds, and the regions it returns tell Click where to press.
 */
#include "tests/support/desktop_test.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace qvtest {

bool StartTestDesktop(XDesktop& desktop, std::initializer_list<const char*> more) {
  std::vector<const char*> tools = {"Xvfb", "openbox", "xdotool", "dbus-run-session", "ffmpeg"};
  tools.insert(tools.end(), more.begin(), more.end());
  // Fatal failures and skips, so that the test's body does not run after its SetUp.
  for (const char* tool : tools) {
    if (HaveProgram(tool)) continue;
    // FAIL and GTEST_SKIP return from the function they stand in without a value, which a function
    // returning bool does not allow; hence the lambdas called on the spot.
    if (std::getenv("CI")) [&] { FAIL() << tool << " is missing: the window tests need it (./qv installs it)"; }();
    else [&] { GTEST_SKIP() << tool << " is missing"; }();
    return false;
  }
  if (desktop.Start()) return true;
  [] { FAIL() << "no X server with a window manager could be started"; }();
  return false;
}

bool PaintRecord::Has(const std::string& line) const { return std::find(texts.begin(), texts.end(), line) != texts.end(); }

bool PaintRecord::HasPart(const std::string& part) const {
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

std::string PaintRecord::After(const std::string& line) const {
  // Only the first match counts: when the line was drawn twice, the answer is what followed the
  // earlier one.
  const auto found = std::find(texts.begin(), texts.end(), line);
  return found == texts.end() || found + 1 == texts.end() ? std::string() : *(found + 1);
}

const PaintRecord::Region* PaintRecord::RegionOf(ActionId kind, int index) const {
  for (const Region& r : regions)
    if (r.kind == ActionNumber(kind) && (index < 0 || r.index == index)) return &r;
  return nullptr;
}

PaintRecord ReadPaintRecord(const fs::path& file) {
  PaintRecord record;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // Texts begin with their "#RRGGBB" colour, so a leading "@" marks a region. One that does not
    // give all six numbers is dropped.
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

void DumpWindow(ProgramRun& run) { run.SetEnvironment("QV_WINDOW_DUMP", (run.Folder() / "window").string()); }

PaintRecord WaitForPaint(const ProgramRun& run, const std::function<bool(const PaintRecord&)>& condition, double seconds) {
  PaintRecord record;
  WaitFor([&] {
    // Each look replaces the whole record, so texts and regions of different dumps never mix.
    record = ReadPaintRecord(run.Folder() / "window_1.txt");
    return condition(record);
  }, seconds);
  return record;
}

void KeepDump(const ProgramRun& run, const std::string& name) {
  if (!std::getenv("QV_KEEP_PICTURES")) return;
  std::error_code error;
  fs::copy_file(run.Folder() / "window_1.bmp", fs::temp_directory_path() / (name + ".bmp"),
                fs::copy_options::overwrite_existing, error);
}

void DesktopTest::Click(Window window, const PaintRecord::Region& region) {
  // The middle, cut to whole pixels: left 10 and right 21 give 15.5, so x is 15.
  const int x = static_cast<int>((region.left + region.right) / 2), y = static_cast<int>((region.top + region.bottom) / 2);
  ASSERT_TRUE(XdoTool(desktop_, "mousemove --window " + std::to_string(window) + " " + std::to_string(x) + " " +
                                    std::to_string(y) + " click 1"));
}

void SkipSetupPage(const ProgramRun& run, const std::string& more) {
  const fs::path settings = run.Folder() / ".local" / "share" / "Quillvane" / "settings.ini";
  fs::create_directories(settings.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the program can start.
  std::ofstream(settings) << "[quillvane]\nwelcome=1\n" << more;
}

pid_t StartInSession(ProgramRun& run, const XDesktop& desktop, const std::vector<std::string>& command) {
  run.SetEnvironment("DISPLAY", desktop.Display());
  // GTK's accessibility bridge stays off: it would start a bus of its own.
  run.SetEnvironment("NO_AT_BRIDGE", "1");
  std::vector<std::string> arguments = {"--"};
  if (command.empty()) arguments.push_back((run.Folder() / "quillvane").string());
  arguments.insert(arguments.end(), command.begin(), command.end());
  return run.StartProgram("dbus-run-session", arguments);
}

}  // namespace qvtest
