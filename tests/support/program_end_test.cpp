// What the test helpers start ends with them, by process id: a session bus started with
// dbus-run-session leaves neither its daemon nor the program inside it running (holding the
// test's output open) when the test stops early, nor when a wait for it runs out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/helper_process.h"
#include "tests/support/program_runner.h"
#include "tests/support/x_desktop.h"

namespace {

// The process's children, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; file >> child;) children.push_back(child);
  return children;
}

// Gone, or dead and waiting only for its new parent to reap it.
bool Ended(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), {});
  const size_t state = stat.rfind(')');
  return stat.empty() || (state != std::string::npos && stat.compare(state + 2, 1, "Z") == 0);
}

// The bus daemon and the program inside a dbus-run-session, once both run.
std::vector<pid_t> SessionProcesses(pid_t session) {
  std::vector<pid_t> found;
  qvtest::WaitFor([&] {
    found = ChildrenOf(session);
    return found.size() == 2;
  }, 20);
  return found;
}

}  // namespace

TEST(ProgramEnd, ARunEndsTheSessionBusAndTheProgramInsideItWhenTheTestStopsEarly) {
  if (!qvtest::HaveProgram("dbus-run-session")) GTEST_SKIP() << "no dbus-run-session";
  std::vector<pid_t> inside;
  {
    qvtest::ProgramRun run("session-bus");
    const pid_t session = run.StartProgram("dbus-run-session", {"--", "/bin/sleep", "600"});
    inside = SessionProcesses(session);
    ASSERT_EQ(inside.size(), 2u) << "dbus-run-session started no daemon and program";
  }  // as a failed ASSERT leaves it
  for (const pid_t pid : inside) EXPECT_TRUE(qvtest::WaitFor([&] { return Ended(pid); }, 10)) << pid << " runs on";
}

TEST(ProgramEnd, AWaitThatRunsOutEndsWhatTheProgramStarted) {
  if (!qvtest::HaveProgram("dbus-run-session")) GTEST_SKIP() << "no dbus-run-session";
  qvtest::ProgramRun run("session-wait");
  const pid_t session = run.StartProgram("dbus-run-session", {"--", "/bin/sleep", "600"});
  const std::vector<pid_t> inside = SessionProcesses(session);
  ASSERT_EQ(inside.size(), 2u);
  EXPECT_EQ(qvtest::ProgramRun::WaitFor(session, 0.2), -1);
  for (const pid_t pid : inside) EXPECT_TRUE(qvtest::WaitFor([&] { return Ended(pid); }, 10)) << pid << " runs on";
}

TEST(ProgramEnd, AHelperStoppedEndsWhatItStarted) {
  if (!qvtest::HaveProgram("dbus-run-session")) GTEST_SKIP() << "no dbus-run-session";
  std::vector<pid_t> inside;
  {
    qvtest::HelperProcess helper;
    ASSERT_TRUE(helper.Start({"dbus-run-session", "--", "/bin/sleep", "600"}));
    // The helper is this test's only child.
    std::vector<pid_t> children;
    ASSERT_TRUE(qvtest::WaitFor([&] { return (children = ChildrenOf(getpid())).size() == 1; }, 10));
    inside = SessionProcesses(children[0]);
    ASSERT_EQ(inside.size(), 2u);
  }
  for (const pid_t pid : inside) EXPECT_TRUE(qvtest::WaitFor([&] { return Ended(pid); }, 10)) << pid << " runs on";
}
