// The real program in headless runs with a chosen background and a "--point" script.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/program_runner.h"

namespace fs = std::filesystem;
using qvtest::ProgramRun;

namespace {

// GoogleTest has a current test only while one runs, so call this from a test body: elsewhere the
// pointer is null.
std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

// The runs only read these files, so every test of the build shares them.
fs::path MakeFile(const std::string& name, const std::string& ffmpegArguments) {
  // Only the extension of the name goes on, ".mp4" for "camera.mp4"; the rest of the name serves
  // the failure message.
  const fs::path file = qvtest::MadeOnce(ffmpegArguments, fs::path(name).extension().string());
  // An ASSERT cannot stand in a function that returns a value, so after a failure the caller goes
  // on with an empty path.
  EXPECT_FALSE(file.empty()) << "ffmpeg could not make " << name;
  return file;
}

}  // namespace

TEST(BackgroundRun, TheChosenBackgroundIsLoadedOrItsFailureLogged) {
  ProgramRun run(TestName());
  const fs::path camera = MakeFile("camera.mp4", "-f lavfi -i testsrc2=size=640x360:rate=30 -t 3 -c:v libx264 "
                                                      "-preset ultrafast -pix_fmt yuv420p");
  // Wider than 1280, so the log line expected below shows the reduced size: 1080 × 1280 / 1920 =
  // 720.
  const fs::path video = MakeFile("room.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=30 -t 1 -c:v libx264 "
                                                   "-preset ultrafast -pix_fmt yuv420p");
  const fs::path photo = MakeFile("room.png", "-f lavfi -i color=c=green:size=320x180 -frames:v 1");
  const fs::path notes = run.Folder() / "notes.mp4";
  // The temporary stream closes at the end of this statement, so the text is in the file before a
  // run opens it.
  std::ofstream(notes) << "no video\n";
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {{"--background", photo.string()}, {}, {"background: cannot"}},
      {{"--background", video.string(), "--point", "0:restart 45:restart"},
       {"background: video 1280 x 720", "background: from its beginning"}, {"background: cannot"}},
      {{"--background", notes.string()}, {"background: cannot play " + notes.string()}, {}},
  };
  for (const Case& c : cases) {
    // Element 1 is the background's path, so each case needs at least two arguments.
    SCOPED_TRACE(c.arguments[1]);
    // The cases share one folder; without this, a line left by the case before could satisfy or
    // break the checks. Removing a file that is not there is no error.
    fs::remove(run.Folder() / "Quillvane.log");
    std::vector<std::string> arguments = {"--headless", "--no-camera", "--file", camera.string(), "--frames", "60"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ASSERT_EQ(ProgramRun::WaitFor(run.Start(arguments), 60), 0) << run.LogText();
    const std::string log = run.LogText();
    for (const std::string& line : c.expected) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    for (const std::string& line : c.absent) EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_NE(log.find("exiting, code 0"), std::string::npos) << log;
  }
  // A file that is not there names nothing: the headless run ends before it starts.
  const std::vector<std::string> missing = {"--headless", "--no-camera", "--file", camera.string(), "--frames", "60",
                                            "--background", (run.Folder() / "missing.png").string()};
  // Unlike notes.mp4, which exists but cannot be played and still ends with code 0, a missing path
  // gives code 2.
  EXPECT_EQ(ProgramRun::WaitFor(run.Start(missing), 60), 2);
}
