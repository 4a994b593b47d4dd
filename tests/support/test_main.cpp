// The main of every test program. ctest runs each test in a process of its own, many side by
// side, so each process gets a home and a runtime folder of its own before any test starts:
// the XDG folders are unset and so lie under that home. No two tests, and no test and the
// user, then share a settings file, a content folder, a cache or a socket there. A test
// that moves HOME again (a private home of its own) still may.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  // Listing the tests (ctest does so before each run) needs no folders.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  PrivateFolders folders;
  return RUN_ALL_TESTS();
}
