// The main of every test program. ctest runs each test in a process of its own, many side by
// side, so each process gets a home and a runtime folder of its own before any test starts:
// the XDG folders are unset and so lie under that home. No two tests, and no test and the
// user, then share a settings file, a content folder, a cache or a socket there. A test
// that moves HOME again (a private home of its own) still may. At the end, whatever the
// process started and is still there is ended (qvtest::EndLeftoverProcesses).
//
// With QV_TEST_COSTS naming a file, each process adds a line to it at its end: its tests, the
// wall seconds, and the processor seconds of the process and of the children it waited for
// (the programs and servers it started), which tools/suite_costs.py sums.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/helper_process.h"

namespace fs = std::filesystem;

namespace {

class PrivateFolders : public ::testing::Environment {
 public:
  PrivateFolders() {
    folder_ = fs::temp_directory_path() / ("qv-test-" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "home");
    fs::create_directories(folder_ / "runtime");
    // A runtime folder is the user's alone; programs refuse one that others may enter.
    fs::permissions(folder_ / "runtime", fs::perms::owner_all);
    setenv("HOME", (folder_ / "home").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder_ / "runtime").c_str(), 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) unsetenv(name);
  }
  ~PrivateFolders() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

 private:
  fs::path folder_;
};

double Seconds(const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

void AddCostLine(const char* file, std::chrono::steady_clock::time_point start, int code) {
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char line[1024];
  const int size = std::snprintf(line, sizeof line, "%s\t%.3f\t%.3f\t%.3f\t%d\n",
                                 ::testing::GTEST_FLAG(filter).c_str(), wall,
                                 Seconds(self.ru_utime) + Seconds(self.ru_stime),
                                 Seconds(children.ru_utime) + Seconds(children.ru_stime), code);
  // One write of a short line with O_APPEND: the lines of processes side by side never mix.
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (size > 0) (void)!write(fd, line, static_cast<size_t>(size) < sizeof line ? size : sizeof line - 1);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  // Listing the tests (ctest does so before each run) needs no folders.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  const auto start = std::chrono::steady_clock::now();
  // What this process starts carries its id, so that what is left of it at the end is found.
  setenv(qvtest::OwnerVariable, std::to_string(getpid()).c_str(), 1);
  int code;
  {
    PrivateFolders folders;
    code = RUN_ALL_TESTS();
    const std::vector<std::string> left = qvtest::EndLeftoverProcesses();
    if (!left.empty()) {
      std::string names;
      for (const std::string& name : left) names += " " + name;
      std::fprintf(stderr, "test: ended %zu processes its tests left behind:%s\n", left.size(), names.c_str());
    }
  }
  if (const char* costs = getenv("QV_TEST_COSTS"); costs && *costs) AddCostLine(costs, start, code);
  return code;
}
