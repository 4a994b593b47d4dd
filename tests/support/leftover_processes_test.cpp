// What a test leaves behind is ended at the end of its process: a program started with an
// environment of the test's own, and the child it left when it ended (a daemon whose parent a
// failing test killed), both found by the test process's mark.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/helper_process.h"

namespace {

// The pid the shell wrote, once it is there.
pid_t ReadPid(const std::string& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Whether the process runs that program: a forked shell is still "sh" until its exec.
bool Runs(pid_t pid, const std::string& program) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (in >> name && name == program) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(LeftoverProcesses, AnOrphanOfAProgramTheTestStartedIsEnded) {
  const std::string file = testing::TempDir() + "leftover-" + std::to_string(getpid()) + ".pid";
  // The shell leaves a sleeper behind and ends; its environment is one of the test's own making.
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin"};
  qvtest::HelperProcess shell;
  ASSERT_TRUE(shell.Start({"sh", "-c", "sleep 300 >/dev/null 2>&1 & echo $! > '" + file + "'"}, {}, &environment));
  const pid_t orphan = ReadPid(file);
  ASSERT_GT(orphan, 0);
  shell.WaitUntil([] { return false; }, 10);
  ASSERT_EQ(kill(orphan, 0), 0) << "the sleeper runs on without its shell";
  ASSERT_TRUE(Runs(orphan, "sleep"));

  const std::vector<std::string> ended = qvtest::EndLeftoverProcesses();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0], "sleep (" + std::to_string(orphan) + ")");
  for (int i = 0; i < 200 && kill(orphan, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(kill(orphan, 0), 0) << "the sleeper is gone";
  EXPECT_TRUE(qvtest::EndLeftoverProcesses().empty());
  std::remove(file.c_str());
}

}  // namespace
