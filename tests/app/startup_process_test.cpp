// Starts the real program and the stop tool as a user's scripts would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/support/program_runner.h"

using qvtest::ProgramRun;

namespace {

std::string TestName() { return ::testing::UnitTest::GetInstance()->current_test_info()->name(); }

}  // namespace

TEST(Startup, HeadlessWaitEndsWithTheStopEvent) {
  ProgramRun run(TestName());
  const pid_t pid = run.Start({"--headless", "--no-camera", "--no-engine"});
  ASSERT_TRUE(run.WaitForLog("starting (headless)", 10)) << run.LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(ProgramRun::StillRunning(pid)) << "it must wait for the stop event";
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(pid, 10), 0);
  const std::string log = run.LogText();
  EXPECT_NE(log.find("starting (headless)\n"), std::string::npos) << log;
  EXPECT_NE(log.find("exiting, code 0\n"), std::string::npos) << log;
}

TEST(Startup, HeadlessInAnotherArgumentCounts) {
  // The raw command line is searched as a substring: a path holding the word counts too.
  ProgramRun run(TestName());
  const pid_t pid = run.Start({"--no-camera", "--no-engine", "--file", "/videos/--headless.mp4"});
  ASSERT_TRUE(run.WaitForLog("starting", 10));
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(pid, 10), 0);
  EXPECT_NE(run.LogText().find("starting (headless)"), std::string::npos) << run.LogText();
}

TEST(Startup, FrameLimitEndsTheRunWithoutTheStopEvent) {
  // No camera here: the engine finds no source and, with a frame limit, stops; the run could
  // not make its frames, so it fails and says why.
  ProgramRun run(TestName());
  const pid_t pid = run.Start({"--headless", "--no-camera", "--camera", "no such camera", "--frames", "5"});
  EXPECT_EQ(ProgramRun::WaitFor(pid, 60), 1);
  const std::string log = run.LogText();
  EXPECT_NE(log.find("engine: no source, stopping"), std::string::npos) << log;
  EXPECT_NE(log.find("engine stopped"), std::string::npos) << log;
  EXPECT_NE(log.find("exiting, code 1"), std::string::npos) << log;
  EXPECT_EQ(run.ErrorText(pid), "quillvane: no source: no camera named \"no such camera\" found\n");
}

TEST(Startup, AVideoFileThatCannotBeReadIsNamedOnStandardErrorOnce) {
  // Without a frame limit the engine keeps trying; the terminal hears it once. (With one the
  // run ends, saying why: the frame road's tests.)
  const std::string said = "quillvane: Can't open missing.mp4: No such file or directory\n";
  ProgramRun run(TestName());
  const pid_t pid = run.Start({"--headless", "--no-camera", "--file", "missing.mp4"});
  ASSERT_TRUE(run.WaitForLog("engine: source", 20)) << run.LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(pid, 20), 0);
  EXPECT_EQ(run.ErrorText(pid), said);
}

TEST(Startup, HeadlessRunSaysOnceWhyTheCameraCouldNotStartAndGoesOn) {
  ProgramRun run(TestName());
  // A section not kept to its owner where the run's would be: the camera cannot be made.
  const int fd = shm_open(run.ObjectName("/QuillvaneFrames.v1").c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0644);
  close(fd);
  const pid_t pid = run.Start({"--headless", "--no-engine"});
  ASSERT_TRUE(run.WaitForLog("could not start the camera: ", 10)) << run.LogText();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(ProgramRun::StillRunning(pid)) << "the run goes on without the camera";
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(pid, 10), 0);
  const std::string errors = run.ErrorText(pid);
  EXPECT_EQ(errors.rfind("quillvane: the Quillvane camera could not be started: The frame section ", 0), 0u) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

TEST(Startup, SecondWindowStartReturnsAtOnce) {
  ProgramRun run(TestName());
  const pid_t first = run.Start({"--no-camera", "--no-engine"});
  // Without a display the first runs on without its window, and says so.
  ASSERT_TRUE(run.WaitForLog("running without a window until quillvane-stop\n", 10)) << run.LogText();
  const std::string before = run.LogText();
  // It returns while the first still runs: it hands over to the first instead of waiting.
  EXPECT_EQ(ProgramRun::WaitFor(run.Start({"--no-camera", "--no-engine"}), 30), 0);
  EXPECT_EQ(run.LogText(), before) << "the second start writes nothing to the log";
  EXPECT_TRUE(ProgramRun::StillRunning(first));
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(first, 10), 0);
  EXPECT_NE(run.LogText().find("exiting, code 0"), std::string::npos);
}

TEST(Startup, SignalsEndTheRunAsTheStopEventDoes) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    ProgramRun run(TestName() + sigabbrev_np(signal));
    // No camera to read: the engine keeps trying, so the signal finds it running.
    const pid_t pid = run.Start({"--headless", "--camera", "no such camera"});
    ASSERT_TRUE(run.WaitForLog("engine: source no camera found", 60)) << run.LogText();
    ASSERT_TRUE(run.LeftObjects()) << "the section and the stop event are there while it runs";
    kill(pid, signal);
    EXPECT_EQ(ProgramRun::WaitFor(pid, 20), 0);
    const std::string log = run.LogText();
    EXPECT_NE(log.find(std::string("stopping on SIG") + sigabbrev_np(signal) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("engine stopped"), std::string::npos) << log;
    EXPECT_NE(log.find("camera removed"), std::string::npos) << log;
    EXPECT_NE(log.find("exiting, code 0\n"), std::string::npos) << log;
    EXPECT_FALSE(run.LeftObjects()) << "nothing stays in /dev/shm";
  }
}

TEST(Startup, AStopCutsShortTheTestProceduresStillRunning) {
  ProgramRun run(TestName());
  // The tag test waits for a source that never comes, so the stop finds it waiting.
  const pid_t pid = run.Start({"--headless", "--camera", "no such camera", "--tag", "0.5", "0.5"});
  ASSERT_TRUE(run.WaitForLog("engine: source no camera found", 60)) << run.LogText();
  EXPECT_TRUE(run.Stop());
  EXPECT_EQ(ProgramRun::WaitFor(pid, 20), 0);
  const std::string log = run.LogText();
  const size_t cut = log.find("headless tests: procedures cut short by the run's end: 1\n");
  EXPECT_NE(cut, std::string::npos) << log;
  EXPECT_LT(cut, log.find("engine stopped")) << "the procedure ends before the engine does";
  EXPECT_EQ(log.find("tag test: result"), std::string::npos) << log;
  EXPECT_NE(log.find("exiting, code 0\n"), std::string::npos) << log;
}

TEST(Startup, HelpAndUnknownOptions) {
  ProgramRun run(TestName());
  for (const char* help : {"--help", "-h"}) {
    const pid_t pid = run.Start({help});
    EXPECT_EQ(ProgramRun::WaitFor(pid, 30), 0) << help;
  }
  const pid_t unknown = run.Start({"--headless", "--frobnicate"});
  EXPECT_EQ(ProgramRun::WaitFor(unknown, 30), 2);
  EXPECT_EQ(run.ErrorText(unknown), "quillvane: unknown option \"--frobnicate\" (quillvane --help lists the options)\n");
  const pid_t badNumber = run.Start({"--headless", "--frames", "-5"});
  EXPECT_EQ(ProgramRun::WaitFor(badNumber, 30), 2);
  EXPECT_EQ(run.ErrorText(badNumber), "quillvane: --frames wants a whole number of 0 or more, not \"-5\"\n");
  EXPECT_EQ(run.LogText(), "") << "nothing starts, nothing is logged";
}

TEST(Startup, AHeadlessRunWhoseValuesNameNothingEndsWithTwoAndALineNamingThem) {
  ProgramRun run(TestName());
  struct Case {
    std::vector<std::string> arguments;
    const char* line;
  };
  const Case cases[] = {
      {{"--face", "nosuch"},
       "quillvane: --face \"nosuch\" names nothing: it takes murrel, orange, banana, broccoli, googly, kitten, custom "
       "or none\n"},
      {{"--hair", "nosuch"}, "quillvane: --hair \"nosuch\" names no worn item\n"},
      {{"--background", "missing.png"}, "quillvane: --background \"missing.png\" names no picture or video file\n"},
      {{"--model", "nosuch"}, "quillvane: --model \"nosuch\" names no 3D head (a built-in name or a .glb file)\n"},
      {{"--file"}, "quillvane: --file wants a value after it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    std::vector<std::string> arguments = {"--headless", "--no-camera", "--frames", "5"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const pid_t pid = run.Start(arguments);
    EXPECT_EQ(ProgramRun::WaitFor(pid, 20), 2);
    EXPECT_EQ(run.ErrorText(pid), c.line);
  }
  EXPECT_EQ(run.LogText(), "") << "nothing starts, nothing is logged";
}

